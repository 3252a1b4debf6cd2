/*
 * Gives remote cursors the server calls that create, open, close and free their counterparts, and
 * installs one shared object for them. The handle returned by CreateCursor is what the later
 * requests identify the cursor by. Each request holds the session's lock until its reply has been
 * read to the end. Opening also counts the cursor in its table object, and that count decides
 * whether the next reply is expected to hold the table's headers.
 */
#include "engine/cursors/remote_cursor_client.h"

#include <optional>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/cursors/remote_cursor_request.h"
#include "engine/cursors/remote_cursor_state.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

class TRemoteCursorClient final : public TRemoteCursorCalls {
 public:
  uint32_t CreateCursor(TDataCursor& cursor, uint32_t directory_handle) override {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    // The request is built by hand because the cursor has no server handle yet for
    // BeginCursorRequest to write.
    session.CheckConnected();
    session.SetRequestCode(REQUEST_CREATECURSOR);
    session.BeginRequest();
    session.Request.WriteU32(directory_handle);
    Exchange(session);
    const uint32_t handle = session.Reply.ReadU32();
    session.Reply.CheckEnd();
    return handle;
  }

  void OpenCursor(TDataCursor& cursor, bool from_reply) override {
    TDataSession& session = cursor.GetSession();
    // Empty when the reply is already in hand; the caller must then keep other requests off the
    // session until this returns.
    std::optional<TRequestLockScope> lock;
    if (!from_reply) {
      lock.emplace(session);
      BeginCursorRequest(session, REQUEST_OPENCURSOR, cursor);
      session.Request.WriteString(cursor.TableName());
      WriteOpenOptions(session.Request, cursor);
      Exchange(session);
    }
    TDataTable& table = *cursor.Table();
    // The server sends the table's headers with the open that finds no
    // other remote cursor of this directory open on the table, as counted
    // here.
    if (table.RemoteCursorOpens == 0) table.LoadRemoteHeaders(ReadTableInformation(session.Reply, session.ServerVersion));
    cursor.SetUpRemoteOpen();
    ReadCursorState(session.Reply, cursor);
    session.Reply.ReadU8();  // the server cursor's open flag
    session.Reply.CheckEnd();
    // Counted only once the whole reply has been read, so an open that raises earlier leaves the
    // count unchanged.
    ++table.RemoteCursorOpens;
    cursor.RemoteOpenCounted = true;
  }

  void CloseCursor(TDataCursor& cursor) override { Simple(cursor, REQUEST_CLOSECURSOR); }
  void FreeCursor(TDataCursor& cursor) override {
    // Handle 0 means that no server cursor was created, so there is nothing to free and nothing is
    // sent.
    if (cursor.RemoteHandle != 0) Simple(cursor, REQUEST_FREECURSOR);
  }

 private:
  // A request with the handle alone and an empty reply.
  static void Simple(TDataCursor& cursor, TRequestCode code) {
    TDataSession& session = cursor.GetSession();
    TRequestLockScope lock(session);
    BeginCursorRequest(session, code, cursor);
    Exchange(session);
    session.Reply.CheckEnd();
  }
};

}  // namespace

void InstallRemoteCursorCalls() {
  // A static object because only its address is handed over, which must stay valid after this
  // function returns; calling again installs the same object.
  static TRemoteCursorClient client;
  SetRemoteCursorCalls(&client);
}

}  // namespace engine
