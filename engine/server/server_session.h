// TServerSession: a data session of the server. Besides what every session
// keeps (base_session.h) it owns an engine session, on which the requests
// of its client run, and the user data the engine's connect notification
// returned.
//
// The engine session's private directory is the configured temporary
// directory. Its hooks ask the server: the directory and rights of a
// database for the session's user ("Memory" is a private in-memory database
// of this user and client process, with every right, whose tables go with
// the last session of that user and process), the right checks of
// the request handlers and SQL statements, and, through the attached
// connection thread, the client's table password (callback kind 0) and a
// server procedure's progress (kind 7).
//
// Thread-safety: as TBaseSession; the engine session and the user
// connection belong to the attached thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/server/base_session.h"
#include "engine/server/session_handles.h"
#include "engine/server/user_accounts.h"

namespace engine {

class TDataDirectory;
class TDataEngine;
class TDataSession;

// The rights of a user on a database: bits 0 to 10 of a 32-bit set.
enum TDatabaseRight : uint8_t {
  drRead = 0,
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
  drRename = 7,
  drMaintain = 8,
  drBackup = 9,
  drRestore = 10,
};
inline constexpr uint8_t kDatabaseRightCount = 11;
inline constexpr uint32_t kAllDatabaseRights = (1u << kDatabaseRightCount) - 1;
// The rights that change a table's rows or structure: all but Read and
// Backup. Taking a table for oneself (an exclusive open, a table lock that
// keeps others from writing) needs one of them.
inline constexpr uint32_t kTableChangeRights = kAllDatabaseRights & ~((1u << drRead) | (1u << drBackup));

// Raises 11288 naming `user_name` and the directory's database unless the
// directory's rights set holds `right`.
void CheckDatabaseRight(TDatabaseRight right, std::string_view user_name, const TDataDirectory& directory);
// The same for the rights `rights` of the database `database_name`, which
// the user has no directory of open.
void CheckDatabaseRight(TDatabaseRight right, std::string_view user_name, uint32_t rights,
                        std::string_view database_name, TDataEngine& engine);
inline void CheckReadRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drRead, user, d); }
// Raises 11288 as CheckDatabaseRight does unless the directory's rights set
// holds one of kTableChangeRights.
void CheckTableChangeRight(std::string_view user_name, const TDataDirectory& directory);
inline void CheckInsertRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drInsert, user, d); }
inline void CheckUpdateRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drUpdate, user, d); }
inline void CheckDeleteRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drDelete, user, d); }
inline void CheckCreateRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drCreate, user, d); }
inline void CheckAlterRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drAlter, user, d); }
inline void CheckDropRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drDrop, user, d); }
inline void CheckRenameRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drRename, user, d); }
inline void CheckMaintainRight(std::string_view user, const TDataDirectory& d) {
  CheckDatabaseRight(drMaintain, user, d);
}
inline void CheckBackupRight(std::string_view user, const TDataDirectory& d) { CheckDatabaseRight(drBackup, user, d); }
inline void CheckRestoreRight(std::string_view user, const TDataDirectory& d) {
  CheckDatabaseRight(drRestore, user, d);
}

// A client identity the server accepts: no path separator, no ':' and no
// control character, so it can name a private in-memory directory.
bool AcceptableClientIdentity(std::string_view identity);

class TServerSession final : public TBaseSession {
 public:
  // Makes the engine session (the engine's session factory must be
  // installed) with its private directory and hooks.
  explicit TServerSession(TDataServer& server);
  // Frees the engine session.
  ~TServerSession() override;

  TDataSession& EngineSession() const { return *engine_session_; }
  // The handles of the objects the client opened (request_context.h); the
  // objects go with the engine session, the table with the session.
  TSessionHandles& Handles() { return handles_; }
  // What the session keeps between requests, charged to its user's
  // accounts from the login on (user_accounts.h), given back with the
  // session.
  TSessionAccount& Account() { return account_; }
  void* UserData() const { return user_data_; }

  // The engine's connect, reconnect, login, logout and disconnect events.
  // Login also names the engine session ("<user>_<session id>") and gives
  // it the user; reconnection binds the engine session's hooks anew.
  void OnConnect() override;
  void OnReconnect() override;
  void OnLogin() override;
  void OnLogout() override;
  void OnDisconnect() override;
  // A directory of the engine session with an open table or a transaction,
  // Memory tables of this user and client process holding memory, or
  // anything charged to the session's account (statements, results).
  bool HoldsSharedState() const override;

  // The in-memory directory of "Memory" for this user and client process.
  std::string MemoryDirectory() const;
  // The hooks' answers (see the file comment).
  std::string DatabaseDirectory(const std::string& database_name) const;
  uint32_t DatabaseRights(const std::string& database_name) const;

 private:
  TDataSession* engine_session_ = nullptr;
  void* user_data_ = nullptr;
  TSessionHandles handles_;
  TSessionAccount account_;
  // The in-memory database this session counts as a user of (the server's
  // MemoryDatabases) since its login; empty before.
  std::string memory_database_;
};

}  // namespace engine
