/*
 * Routes each request code of a connection to the code that answers it. DispatchRequest tries, in
 * this order, the connection requests, a test handler, logout and session parameters, and the
 * table of data requests; the first match ends the search, and an unmatched code gets the
 * unknown-request reply. FreesNothing tells which requests may run nested inside a waiting one,
 * and DoneConnection detaches the session at the end.
 */
#include "engine/server/server_thread.h"

#include "engine/foundation/core/request_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/requests/request_rights.h"
#include "engine/server/server_session.h"

namespace engine {

TServerSession* TServerThread::ServerSession() const { return static_cast<TServerSession*>(Session().get()); }

void TServerThread::DispatchRequest(uint16_t code) {
  if (DispatchConnectionRequest(code)) return;
  // Comes before the switch and the table, so a handler set for a code takes the place of the
  // regular one.
  if (TTestRequestHandler handler = Server().TestRequestHandler(code)) {
    Guarded([&] { handler(*this); });
    return;
  }
  switch (code) {
    case REQUEST_LOGOUT:
      Guarded([&] { HandleLogout(); });
      return;
    case REQUEST_SESSIONPARAMS:
      Guarded([&] { HandleSessionParams(); });
      return;
    default:
      break;
  }
  if (const TDataRequestRow* row = FindDataRequest(code)) {
    Guarded([&] {
      TRequestContext context(*this, row);
      context.CheckRights();
      row->Handler(context);
    });
    return;
  }
  ReplyUnknownRequest();
}

void TServerThread::DoneConnection() {
  // A log hook that fails must not keep the session attached.
  try {
    Log(llInformation, lcConnectionClosed, "Connection closed");
  } catch (...) {
  }
  // A connection that ended without a session attached has nothing to give back.
  if (TServerSession* session = ServerSession()) {
    session->ReleaseUserConnection();
    Server().DisconnectSession(*session);
  }
}

bool TServerThread::FreesNothing(uint16_t code) const {
  // Reads and positioning only: a nested request must not close, free or
  // change what the waiting request works on.
  switch (code) {
    case REQUEST_SESSIONPARAMS:
    case REQUEST_GETTABLENAMES:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_SETTOCURSOR:
    case REQUEST_GETCURRECORD:
    case REQUEST_CLONECURRECORD:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_FIND:
    case REQUEST_LOCATE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TABLEEXISTS:
    case REQUEST_TABLESIZE:
    case REQUEST_GETBLOB:
    case REQUEST_GETBLOBSIZE:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
      return true;
    // A code not listed counts as one that may free or change something, so a new request stays
    // out until it is added above.
    default:
      return false;
  }
}

}  // namespace engine
