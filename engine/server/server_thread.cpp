#include "engine/server/server_thread.h"

#include <algorithm>
#include <iterator>

#include "engine/foundation/core/request_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/request_context.h"
#include "engine/server/server_session.h"

namespace engine {

namespace {

struct TDataRequestRow {
  TRequestCode Code;
  TRequestHandler Handler;
};

// The data requests of a logged-in client, ascending by code.
constexpr TDataRequestRow kDataRequests[] = {
    {REQUEST_OPENDATADIR, &HandleOpenDataDir},
    {REQUEST_CLOSEDATADIR, &HandleCloseDataDir},
    {REQUEST_CREATECURSOR, &HandleCreateCursor},
    {REQUEST_OPENCURSOR, &HandleOpenCursor},
    {REQUEST_CLOSECURSOR, &HandleCloseCursor},
    {REQUEST_FREECURSOR, &HandleFreeCursor},
    {REQUEST_OPENBLOB, &HandleOpenBlob},
    {REQUEST_FREEBLOB, &HandleFreeBlob},
    {REQUEST_FREEALLBLOBS, &HandleFreeAllBlobs},
    {REQUEST_GETBLOB, &HandleGetBlob},
    {REQUEST_PUTBLOB, &HandlePutBlob},
    {REQUEST_TRUNCATEBLOB, &HandleTruncateBlob},
    {REQUEST_GETBLOBSIZE, &HandleGetBlobSize},
    {REQUEST_ADDEXPRFILTER, &HandleAddExprFilter},
    {REQUEST_ADDCALLBACKFILTER, &HandleAddCallbackFilter},
    {REQUEST_DROPFILTER, &HandleDropFilter},
    {REQUEST_ACTIVATEFILTER, &HandleActivateFilter},
    {REQUEST_DEACTIVATEFILTER, &HandleDeactivateFilter},
};
static_assert(std::is_sorted(std::begin(kDataRequests), std::end(kDataRequests),
                             [](const TDataRequestRow& a, const TDataRequestRow& b) { return a.Code < b.Code; }));

TRequestHandler DataRequestHandler(TRequestCode code) {
  const auto* at = std::lower_bound(std::begin(kDataRequests), std::end(kDataRequests), code,
                                    [](const TDataRequestRow& row, TRequestCode wanted) { return row.Code < wanted; });
  return at != std::end(kDataRequests) && at->Code == code ? at->Handler : nullptr;
}

}  // namespace

TServerSession* TServerThread::ServerSession() const { return static_cast<TServerSession*>(Session().get()); }

template <typename Handler>
void TServerThread::Guarded(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    ErrorReply(std::current_exception());
  }
}

void TServerThread::Refuse(uint16_t code, uint8_t category, std::string_view message) {
  Log(llWarning, category, message);
  ReplyEmpty(code);
}

void TServerThread::DispatchRequest(uint16_t code) {
  if (code == REQUEST_PING) return;
  if (code == REQUEST_CONNECTPARAMS || code == REQUEST_RECONNECT) {
    // Only the first request of a connection may attach it to a session.
    if (RequestNumber() != 1) {
      ReplyUnknownRequest();
      return;
    }
    bool accepted = false;
    Guarded([&] { accepted = code == REQUEST_CONNECTPARAMS ? HandleConnectParams() : HandleReconnect(); });
    if (!accepted) CloseAfterReply = true;
    return;
  }
  if (!CheckSessionValid()) return;
  if (code == REQUEST_LOGIN) {
    if (LoggedIn()) {
      ReplyUnknownRequest();
    } else {
      Guarded([&] { HandleLogin(); });
    }
    return;
  }
  if (!CheckLoggedIn()) return;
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
  if (TRequestHandler handler = DataRequestHandler(code)) {
    Guarded([&] {
      TRequestContext context(*this);
      handler(context);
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
    default:
      return false;
  }
}

}  // namespace engine
