// The cursor requests: opening, closing and freeing a client's cursor
// (request_context.h has the pattern; remote_cursor_state.h the blocks).
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_state.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// The user may not insert, update nor delete in the cursor's database.
bool ReadOnlyForUser(const TDataDirectory& directory) {
  return (directory.Rights & kRowChangeRights) == 0;
}

// The cursor of the request's handle, which its client may close and free
// (a statement's own cursor goes with its statement).
TSessionHandles::TEntry& ClientCursorEntry(TRequestContext& context, uint32_t handle) {
  TSessionHandles::TEntry& entry = context.Entry(handle, THandleKind::Cursor);
  if (entry.StatementOwned) context.RaiseInvalidRequest();
  return entry;
}

}  // namespace

uint32_t OtherRemoteOpens(TRequestContext& context, uint32_t owner, uint32_t self, const TDataTable* table) {
  uint32_t count = 0;
  context.Handles().ForEach(THandleKind::Cursor, owner, [&](uint32_t handle, const TSessionHandles::TEntry& entry) {
    if (handle != self && entry.RemoteOpened && static_cast<TDataCursor*>(entry.Object)->Table() == table) ++count;
  });
  return count;
}

void HandleOpenCursor(TRequestContext& context) {
  uint32_t handle = 0;
  TDataCursor& cursor = context.ReadCursor(&handle);
  TSessionHandles::TEntry& entry = context.Entry(handle, THandleKind::Cursor);
  TFrame& params = context.Params();
  const std::string table_name = params.ReadString();
  const bool exclusive = params.ReadBool();
  const bool read_only = params.ReadBool();
  // A client opens a closed cursor only; anything else would put the two
  // ends' counts of open cursors apart.
  if (cursor.Opened()) context.RaiseInvalidRequest();
  // An exclusive open shuts every other session out of the table.
  if (exclusive) context.Hold(kHoldExclusiveOpen, cursor.Database());
  cursor.SetTableName(table_name);
  cursor.Exclusive = exclusive;
  cursor.ReadOnly = read_only;
  cursor.OpenCursor(false);
  try {
    // Its buffers, known once open: a cursor the account cannot hold is
    // closed again.
    context.KeepCursor(handle);
    const bool first = OtherRemoteOpens(context, entry.Owner, handle, cursor.Table()) == 0;
    TFrame& reply = context.BeginReply();
    if (first) WriteTableInformation(reply, cursor, ReadOnlyForUser(cursor.Database()), context.ClientVersion());
    WriteCursorState(reply, cursor);
    reply.WriteBool(cursor.Opened());
    context.FinishReply();
  } catch (...) {
    cursor.CloseCursor(true);
    throw;
  }
  entry.RemoteOpened = true;
}

void HandleCloseCursor(TRequestContext& context) {
  const uint32_t handle = context.ReadHandle();
  TSessionHandles::TEntry& entry = ClientCursorEntry(context, handle);
  entry.RemoteOpened = false;
  static_cast<TDataCursor*>(entry.Object)->CloseCursor(false);
  // Closing dropped every filter and BLOB of the cursor: their handles,
  // and what they were charged, go too.
  std::vector<uint32_t> gone;
  for (const THandleKind kind : {THandleKind::Blob, THandleKind::Filter}) {
    context.Handles().ForEach(kind, handle, [&](uint32_t below, const TSessionHandles::TEntry&) { gone.push_back(below); });
  }
  for (const uint32_t below : gone) context.Handles().Remove(below);
  context.ReplyDone();
}

void HandleFreeCursor(TRequestContext& context) {
  const uint32_t handle = context.ReadHandle();
  // Sent again after its reply was lost: it was done.
  if (context.Handles().WasFreed(handle, THandleKind::Cursor)) return context.ReplyDone();
  ClientCursorEntry(context, handle);
  for (const TSessionHandles::TEntry& removed : context.Handles().Free(handle)) {
    if (removed.Kind == THandleKind::Cursor) delete static_cast<TDataCursor*>(removed.Object);
  }
  context.ReplyDone();
}

}  // namespace engine
