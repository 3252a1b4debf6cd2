// The session-level requests: database directories and the cursors made on
// them, table lists, passwords, transactions, backup and restore, and what
// the configuration holds for the session's user (request_context.h has
// the pattern).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/server/base_thread.h"
#include "engine/server/config/configuration.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/file.h"
#include "platform/path_map.h"

namespace engine {

namespace {

// The directory behind `handle` loses this handle's use: its cursors and
// statements go first (they belong to the directory, and a handle's are its
// client's; a statement frees its own result cursor), then one close of the
// directory, which frees it at its last.
void CloseDirectoryHandle(TRequestContext& context, uint32_t handle) {
  std::vector<TSessionHandles::TEntry> removed = context.Handles().Remove(handle);
  for (const TSessionHandles::TEntry& entry : removed) {
    if (entry.Kind == THandleKind::Cursor && !entry.StatementOwned) delete static_cast<TDataCursor*>(entry.Object);
  }
  for (const TSessionHandles::TEntry& entry : removed) {
    if (entry.Kind != THandleKind::Statement) continue;
    context.Session().Account().Drop(entry.Object);
    delete static_cast<TQueryStatement*>(entry.Object);
  }
  auto* directory = static_cast<TDataDirectory*>(removed.back().Object);
  directory->Session().CloseDirectory(directory, true);
}

// A list of table names (name_list.h), each a plain table name.
std::vector<std::string> ReadTableNames(TRequestContext& context) {
  std::vector<std::string> names = ReadNameList(context.Params());
  for (const std::string& name : names) context.CheckTableName(name);
  return names;
}

// Stepped progress (callback kind 4) and log messages (kind 5) of a
// directory's backup or restore go to the client while installed, when it
// asked for them; the directory's events are cleared again on every path.
// The events' owner data is the session, as the engine session hands it to
// its directories.
class TDirectoryReports {
 public:
  TDirectoryReports(TRequestContext& context, TDataDirectory& directory, bool progress, bool log)
      : directory_(directory) {
    void* session = &context.Session();
    if (progress) directory_.SetProgressEvent(TProgressEvent{&Progress, session});
    if (log) directory_.SetLogEvent(TLogEvent{&Log, session});
  }
  ~TDirectoryReports() {
    directory_.SetProgressEvent({});
    directory_.SetLogEvent({});
  }
  TDirectoryReports(const TDirectoryReports&) = delete;
  TDirectoryReports& operator=(const TDirectoryReports&) = delete;

 private:
  static TBaseThread* Thread(void* session) {
    TBaseThread* thread = static_cast<TServerSession*>(session)->Thread;
    return thread != nullptr && thread->IsCurrentThread() ? thread : nullptr;
  }
  static void Progress(void* session, const std::string& text, uint16_t percent) {
    if (TBaseThread* thread = Thread(session)) {
      thread->SendCallback(ckSteppedProgress, [&](TFrame& frame) {
        frame.WriteString(text);
        frame.WriteU16(percent);
      });
    }
  }
  static void Log(void* session, const std::string& text) {
    if (TBaseThread* thread = Thread(session)) {
      thread->SendCallback(ckLogMessage, [&](TFrame& frame) { frame.WriteString(text); });
    }
  }

  TDataDirectory& directory_;
};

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

namespace engine {

void HandleDeleteMemoryTables(TRequestContext& context) {
  // Only the session's own in-memory database, named as the client names
  // it: no other directory, and no pattern.
  const std::string name = context.Params().ReadString();
  if (!IsMemoryDatabaseName(name)) context.RaiseInvalidRequest();
  TDataEngine& engine = context.Session().EngineSession().Engine();
  const std::string directory = WithTrailingDelimiter(context.Session().MemoryDirectory());
  std::vector<std::string> files;
  for (const std::string* extension :
       {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension,
        &engine.TableDataBackupExtension, &engine.TableIndexBackupExtension, &engine.TableBlobBackupExtension,
        &engine.TableDataUpgradeExtension, &engine.TableIndexUpgradeExtension, &engine.TableBlobUpgradeExtension,
        &engine.TableDataTempExtension, &engine.TableIndexTempExtension, &engine.TableBlobTempExtension}) {
    engine.GetFileList(true, directory + "*" + *extension, files, true);
    // Each name deleted in this directory alone, whatever else the mask met.
    for (const std::string& file : files) engine.DeleteFile(directory + file, true);
  }
  context.ReplyDone();
}

void HandleGetTableNames(TRequestContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  std::vector<std::string> names;
  directory.GetTableNames(names);
  WriteNameList(context.BeginReply(), names);
  context.FinishReply();
}

void HandleAddPassword(TRequestContext& context) {
  const std::string password = context.Params().ReadString();
  context.Session().EngineSession().AddPassword(password);
  context.ReplyDone();
}

void HandleDeletePassword(TRequestContext& context) {
  const std::string password = context.Params().ReadString();
  context.Session().EngineSession().RemovePassword(password);
  context.ReplyDone();
}

void HandleDeleteAllPasswords(TRequestContext& context) {
  context.Session().EngineSession().RemoveAllPasswords();
  context.ReplyDone();
}

void HandleStartTransaction(TRequestContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  std::vector<std::string> tables;
  if (context.ClientVersion() >= kVersionTransactionTables) tables = ReadTableNames(context);
  context.Hold(kHoldTransaction, directory);
  directory.StartTransaction(false, tables);
  context.ReplyDone();
}

void HandleCommitTransaction(TRequestContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  const bool force_flush = context.Params().ReadBool();
  const bool final = context.Params().ReadBool();
  directory.Commit(force_flush, final, false);
  context.ReplyDone();
}

void HandleRollbackTransaction(TRequestContext& context) {
  context.ReadDirectory().Rollback(false);
  context.ReplyDone();
}

void HandleBackup(TRequestContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  TFrame& params = context.Params();
  const std::string file_name = params.ReadString();
  const std::string description = params.ReadString();
  const uint8_t level = params.ReadU8();
  const std::vector<std::string> tables = ReadTableNames(context);
  const bool progress = params.ReadBool();
  const bool log = params.ReadBool();
  if (level > 9) context.RaiseInvalidRequest();
  const std::string file = context.DatabaseFileName(directory, file_name);
  bool done = false;
  {
    TDirectoryReports reports(context, directory, progress, log);
    done = directory.Backup(file, description, level, tables, progress, log);
  }
  context.BeginReply().WriteBool(done);
  context.FinishReply();
}

void HandleBackupInfo(TRequestContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  const std::string file_name = context.Params().ReadString();
  const std::string file = context.DatabaseFileName(directory, file_name);
  std::string description;
  double backup_time = 0;
  std::vector<std::string> tables;
  const bool valid = directory.GetBackupInfo(file, description, backup_time, tables);
  TFrame& reply = context.BeginReply();
  reply.WriteBool(valid);
  reply.WriteString(description);
  reply.WriteDouble(backup_time);
  WriteNameList(reply, tables);
  context.FinishReply();
}

void HandleRestore(TRequestContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  TFrame& params = context.Params();
  const std::string file_name = params.ReadString();
  const std::vector<std::string> tables = ReadTableNames(context);
  const bool progress = params.ReadBool();
  const bool log = params.ReadBool();
  const std::string file = context.DatabaseFileName(directory, file_name);
  bool done = false;
  {
    TDirectoryReports reports(context, directory, progress, log);
    done = directory.Restore(file, tables, progress, log);
  }
  context.BeginReply().WriteBool(done);
  context.FinishReply();
}

void HandleTableExists(TRequestContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  const std::string name = context.ReadTableName();
  const bool exists = directory.TableExists(name, false, false);
  context.BeginReply().WriteBool(exists);
  context.FinishReply();
}

void HandleSetOwnPassword(TRequestContext& context) {
  TFrame& params = context.Params();
  const std::string user = params.ReadString();
  const std::string password = params.ReadString();
  // Proof that the sender knows the current password: a password proof
  // over this connection's challenge, or, without one, a login accepted on
  // this very connection (a session taken by reconnecting has neither).
  TMD5Digest proof{};
  const bool has_proof = params.Remaining() > 0;
  if (has_proof) params.ReadFixed(proof.data(), proof.size());
  TServerThread& thread = context.Thread();
  TDataServer& server = thread.Server();
  TConfiguration& configuration = server.Configuration();
  // Only one's own password, whatever rights one has.
  if (CompareShortText(user, context.UserName()) != 0) {
    server.Engine().RaiseError(DUVEZE_REMOTENOUSER, {.UserName = user});
  }
  bool proved = !has_proof && thread.LoggedInHere();
  if (has_proof && thread.ChallengeLogin()) {
    std::string current;
    std::string description;
    uint16_t max_connections = 0;
    bool administrator = false;
    proved = configuration.GetUser(context.UserName(), current, max_connections, administrator, description) &&
             SameDigestConstantTime(proof, PasswordProof(current, thread.Challenge(), context.UserName()));
  }
  if (!proved) server.Engine().RaiseError(DUVEZE_REMOTEINVLOGIN, {.UserName = user});
  if (!configuration.SetUserPassword(context.UserName(), password)) {
    server.Engine().RaiseError(DUVEZE_REMOTENOUSER, {.UserName = user});
  }
  context.ReplyDone();
}

void HandleGetDatabaseNames(TRequestContext& context) {
  std::vector<std::string> names;
  context.Thread().Server().Configuration().GetDatabaseNames(context.UserName(), true, names);
  WriteNameList(context.BeginReply(), names);
  context.FinishReply();
}

void HandleGetProcedureNames(TRequestContext& context) {
  std::vector<std::string> names;
  context.Thread().Server().Configuration().GetProcedureNames(context.UserName(), true, names);
  WriteNameList(context.BeginReply(), names);
  context.FinishReply();
}

void HandleGetDatabaseUser(TRequestContext& context) {
  TFrame& params = context.Params();
  const std::string database = params.ReadString();
  const std::string user = params.ReadString();
  TDataServer& server = context.Thread().Server();
  TConfiguration& configuration = server.Configuration();
  // Only one's own rights, whatever rights one has.
  if (CompareShortText(user, context.UserName()) != 0) {
    server.Engine().RaiseError(DUVEZE_REMOTENODBUSER, {.UserName = user, .DatabaseName = database});
  }
  std::string description, directory;
  if (!configuration.GetDatabase(database, description, directory)) {
    server.Engine().RaiseError(DUVEZE_REMOTENODB, {.DatabaseName = database});
  }
  const uint32_t rights = configuration.GetDatabaseUserRights(context.UserName(), database);
  if (rights == 0) server.Engine().RaiseError(DUVEZE_REMOTENODBUSER, {.UserName = user, .DatabaseName = database});
  context.BeginReply().WriteU32(rights & kAllDatabaseRights);
  context.FinishReply();
}

}  // namespace engine
