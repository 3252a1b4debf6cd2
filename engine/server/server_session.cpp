/*
 * Ties an engine session to each data session of the server and answers the engine's questions
 * about it. The constructor installs plain functions as hooks with the session as their data
 * pointer; a call from the engine goes through them to the session's methods, a right check or the
 * attached connection thread. OnLogin passes the user name on to the engine session, the account
 * and the private in-memory database. The destructor lets go in a fixed order: engine session,
 * memory database, account.
 */
#include "engine/server/server_session.h"

#include <string>
#include <utility>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/memory_release.h"
#include "platform/path_map.h"

namespace engine {

namespace {

TServerSession& Owner(void* data) { return *static_cast<TServerSession*>(data); }

void DatabaseDirectoryThunk(void* data, const std::string& database, std::string& directory) {
  directory = Owner(data).DatabaseDirectory(database);
}

void DatabaseRightsThunk(void* data, const std::string& database, uint32_t& rights) {
  rights = Owner(data).DatabaseRights(database);
}

// kRightToChangeRows is met by one right of a set, so it is compared before `right` is taken as a
// bit number. Numbers 0 to 10 become a TDatabaseRight; a larger one, or a null cursor, returns
// without a check.
void RightCheckThunk(void* data, TDataCursor* cursor, uint8_t right) {
  if (cursor == nullptr) return;
  if (right == kRightToChangeRows) return CheckAnyRight(kRowChangeRights, Owner(data).UserName, cursor->Database());
  if (right >= kDatabaseRightCount) return;
  CheckDatabaseRight(static_cast<TDatabaseRight>(right), Owner(data).UserName, cursor->Database());
}

void PasswordThunk(void* data, bool& go_on) {
  TBaseThread* thread = Owner(data).Thread;
  // The tests run left to right: the thread is used only when attached, and asked only when it is
  // the current one. Otherwise go_on is false.
  go_on = thread != nullptr && thread->IsCurrentThread() && thread->AskPassword();
}

void ProcedureProgressThunk(void* data, const std::string& status, uint16_t percent, bool& abort) {
  TBaseThread* thread = Owner(data).Thread;
  if (thread != nullptr && thread->IsCurrentThread()) thread->ProcedureProgress(status, percent, abort);
}

}  // namespace

void CheckDatabaseRight(TDatabaseRight right, std::string_view user_name, const TDataDirectory& directory) {
  CheckDatabaseRight(right, user_name, directory.Rights, directory.Name(), directory.Session().Engine());
}

void CheckDatabaseRight(TDatabaseRight right, std::string_view user_name, uint32_t rights,
                        std::string_view database_name, TDataEngine& engine) {
  // Shifts the wanted bit down to bit 0: drDelete is 3, so rights 0b1011 give 1 and return, while
  // 0b0111 give 0 and raise.
  if ((rights >> right) & 1u) return;
  engine.RaiseError(DUVEZE_REMOTENOTAUTH, {.UserName = user_name, .DatabaseName = database_name});
}

void CheckAnyRight(uint32_t rights, std::string_view user_name, const TDataDirectory& directory) {
  // One common bit is enough: Insert and Update (0b110) against directory rights of Read and
  // Update (0b101) leave 0b100 and pass. An empty set asks for nothing and passes too.
  if (rights == 0 || (directory.Rights & rights) != 0) return;
  directory.Session().Engine().RaiseError(DUVEZE_REMOTENOTAUTH,
                                          {.UserName = user_name, .DatabaseName = directory.Name()});
}

bool AcceptableClientIdentity(std::string_view identity) {
  for (const char c : identity) {
    // A plain char may be signed: byte 0xC3 of UTF-8 text would then be -61 and count as below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

// handles_ is declared before account_ and so built first; it only stores the address of account_
// at this point.
TServerSession::TServerSession(TDataServer& server)
    : TBaseSession(server), handles_(server.MaxSessionHandles(), &account_), account_(server.Accounts()) {
  TDataEngine& engine = server.Engine();
  engine_session_ = &engine.AddSession();
  try {
    engine_session_->SetPrivateDir(platform::CanonicalLocalPath(server.Configuration().TempDirectory()));
    engine_session_->SetDatabaseDirectoryHook(TDatabaseDirectoryHook{&DatabaseDirectoryThunk, this});
    engine_session_->SetDatabaseRightsHook(TDatabaseRightsHook{&DatabaseRightsThunk, this});
    engine_session_->SetRightCheckHook(TRightCheckHook{&RightCheckThunk, this});
    engine_session_->SetPasswordHook(TPasswordHook{&PasswordThunk, this});
    engine_session_->SetProcedureProgressHook(TProcedureProgressHook{&ProcedureProgressThunk, this});
    engine_session_->SetLockWaitCancel(&server.LockWaitsCancelled());
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the engine session added above
    // has to be removed here.
    engine.RemoveSession(engine_session_);
    throw;
  }
}

TServerSession::~TServerSession() {
  // Read before Release, after which the tables may be gone and their size with them.
  const int64_t memory_tables = memory_database_.empty() ? 0 : Server().MemoryDatabases().Used(memory_database_);
  Server().Engine().RemoveSession(engine_session_);
  // The engine session's handles are closed: its memory tables can go.
  if (!memory_database_.empty()) Server().MemoryDatabases().Release(memory_database_);
  // Its statements are freed: what they kept, and the tables when they
  // went, go back to the system.
  const int64_t kept = account_.Held(TAccountKind::Memory) + memory_tables;
  account_.Close();
  if (kept >= kGiveBackAfter) platform::GiveFreedMemoryBack();
}

void TServerSession::OnConnect() { user_data_ = Server().DoServerConnect(Encrypted, Address); }
void TServerSession::OnReconnect() {
  // The hooks are bound to this session, whichever thread now serves it.
  engine_session_->SetHookOwner(this);
  Server().DoServerReconnect(Encrypted, Address, user_data_);
}

void TServerSession::OnLogin() {
  engine_session_->SessionName = UserName + "_" + std::to_string(SessionID());
  engine_session_->UserName = UserName;
  account_.Open(UserName);
  const std::string memory_database = MemoryDirectory();
  // A repeated login with the same user and identity skips this, and the session stays counted
  // once. For a change, the new database is acquired first: if that throws, memory_database_ still
  // names the one the session holds.
  if (memory_database_ != memory_database) {
    TMemoryDatabases& databases = Server().MemoryDatabases();
    databases.Acquire(memory_database, UserName);
    if (!memory_database_.empty()) databases.Release(memory_database_);
    memory_database_ = memory_database;
  }
  Server().DoServerLogin(UserName, user_data_);
}

void TServerSession::OnLogout() { Server().DoServerLogout(user_data_); }
void TServerSession::OnDisconnect() { Server().DoServerDisconnect(user_data_, LastAddress); }

bool TServerSession::HoldsSharedState() const {
  for (const std::unique_ptr<TDataDirectory>& directory : engine_session_->Directories()) {
    if (directory->InTransaction || !directory->Tables.empty()) return true;
  }
  // Kept statements and results, and Memory tables, cost the server memory
  // or disk as long as the session is kept.
  if (account_.Held(TAccountKind::Memory) > 0 || account_.Held(TAccountKind::TempDisk) > 0) return true;
  // Used is asked for the whole database, which other sessions of this user and client process
  // share, so their tables count here too.
  return !memory_database_.empty() && Server().MemoryDatabases().Used(memory_database_) > 0;
}

std::string TServerSession::MemoryDirectory() const {
  // The identity holds no separator, so the pair names one directory.
  return ClientIdentity + "\\" + UserName;
}

std::string TServerSession::DatabaseDirectory(const std::string& database_name) const {
  if (IsMemoryDatabaseName(database_name)) return MemoryDirectory();
  std::string directory;
  if (!Server().Configuration().GetDatabaseDirectory(UserName, database_name, directory)) {
    Server().Engine().RaiseError(DUVEZE_REMOTENODB, {.DatabaseName = database_name});
  }
  return directory;
}

uint32_t TServerSession::DatabaseRights(const std::string& database_name) const {
  // Must make the same test as DatabaseDirectory, so that the private directory and its full
  // rights (2047, all eleven bits) go together.
  if (IsMemoryDatabaseName(database_name)) return kAllDatabaseRights;
  return Server().Configuration().GetDatabaseUserRights(UserName, database_name);
}

}  // namespace engine
