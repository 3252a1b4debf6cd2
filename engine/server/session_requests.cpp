// The session-level requests: database directories and the cursors made on
// them (request_context.h has the pattern).
#include <memory>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/server/request_context.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine {

namespace {

// The directory behind `handle` loses this handle's use: its cursors go
// first (they belong to the directory, and a handle's cursors are its
// client's), then one close of the directory, which frees it at its last.
void CloseDirectoryHandle(TRequestContext& context, uint32_t handle) {
  std::vector<TSessionHandles::TEntry> removed = context.Handles().Remove(handle);
  for (const TSessionHandles::TEntry& entry : removed) {
    if (entry.Kind == THandleKind::Cursor && !entry.StatementOwned) delete static_cast<TDataCursor*>(entry.Object);
  }
  auto* directory = static_cast<TDataDirectory*>(removed.back().Object);
  directory->Session().CloseDirectory(directory, true);
}

}  // namespace

void HandleOpenDataDir(TRequestContext& context) {
  TFrame& params = context.Params();
  const std::string name = params.ReadString();
  const bool keep_tables_open =
      context.ClientVersion() >= kVersionOpenDirectoryMode && params.Remaining() > 0 && params.ReadBool();
  TServerSession& session = context.Session();
  TDataSession& engine_session = session.EngineSession();
  // "Memory" is the private in-memory database of this user and client
  // process, with every right; any other name the configuration's
  // directory for the user (11294 when it has none) with the user's rights.
  const bool memory = IsMemoryDatabaseName(name);
  const std::string path = session.DatabaseDirectory(name);
  const uint32_t rights = session.DatabaseRights(name);
  TDataDirectory& directory = engine_session.OpenDirectory(name, path, keep_tables_open, false, !memory);
  uint32_t handle = 0;
  try {
    handle = context.AddHandle(THandleKind::Directory, &directory);
  } catch (...) {
    engine_session.CloseDirectory(&directory, true);
    throw;
  }
  try {
    directory.Rights = rights;
    directory.Flags = directory.ReadOnly ? 1 : 0;
    TFrame& reply = context.BeginReply();
    reply.WriteU32(handle);
    reply.WriteU8(directory.Flags);
    context.FinishReply();
  } catch (...) {
    CloseDirectoryHandle(context, handle);
    throw;
  }
}

void HandleCloseDataDir(TRequestContext& context) {
  uint32_t handle = 0;
  context.ReadDirectory(&handle);
  CloseDirectoryHandle(context, handle);
  context.ReplyDone();
}

void HandleCreateCursor(TRequestContext& context) {
  uint32_t directory_handle = 0;
  TDataDirectory& directory = context.ReadDirectory(&directory_handle);
  auto cursor = std::make_unique<TDataCursor>(directory, false);
  const uint32_t handle = context.AddHandle(THandleKind::Cursor, cursor.get(), directory_handle);
  try {
    TFrame& reply = context.BeginReply();
    reply.WriteU32(handle);
    context.FinishReply();
  } catch (...) {
    context.Handles().Remove(handle);
    throw;
  }
  cursor.release();  // the directory's now, and the handle's
}

}  // namespace engine
