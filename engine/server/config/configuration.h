// TConfiguration: the database server's configuration store (settings,
// users, databases, procedures, scheduled events), the file it is kept in
// (config_file.h gives the bytes) and every check and change the server
// makes on it.
//
// Thread-safety: every public method takes the store's one re-entrant lock,
// so any thread may call any of them; a method that changes the store marks
// it modified and saves the file before it returns, still under the lock.
//
// Files: the store lives in FileName() (the server names it "<name>.scf");
// each save writes the new file beside it ("<file>.new"), syncs it, copies
// the file it replaces to the backup ("<name>.scb", written beside and moved
// into place the same way), then moves the new file over the old one and
// syncs the folder. A crash at any step therefore leaves the file as it was
// before or after the save, complete. Every file a save writes is readable
// and writable by its owner only: it holds the users' passwords. All file
// access goes through platform::FileSystem::Default().
//
// A file that cannot be read is never overwritten by a load and never merged
// with defaults: LoadFromFile reports it and leaves the store as it was; the
// caller decides whether to go on with SetDefaults().
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/server/config/config_records.h"

namespace engine {

class TDataEngine;

// The settings GetConfig copies out and SetConfig replaces together.
struct TConfigSettings {
  bool DenyLogins = false;
  uint16_t MaxConnections = 0;
  uint16_t ConnectionTimeout = 0;
  uint16_t DeadSessionInterval = 0;
  uint16_t DeadSessionExpiry = 0;
  uint16_t MaxDeadSessions = 0;
  std::string TempDirectory;
  std::vector<std::string> AllowedAddresses;
  std::vector<std::string> BlockedAddresses;
};

// Whether `address` may connect: some pattern of `allowed` matches it and
// none of `blocked` does (pattern_precedence.h's PatternMatches). A blocked
// address stays refused even when the allowed list names it exactly.
bool AddressAllowedBy(const std::vector<std::string>& allowed, const std::vector<std::string>& blocked,
                      std::string_view address);

enum class TConfigLoadResult {
  kLoaded,      // the file was read
  kMissing,     // no file: the store holds the defaults
  kUnreadable,  // damaged, truncated, another password, newer: store unchanged
  kTooOld,      // a version older than 4.00: store unchanged
};

class TConfiguration {
 public:
  // A store with the settings of a new one (no users, no "*" pattern), the
  // engine's default password, not modified. `engine` does the ciphering and
  // compression and must outlive the store.
  TConfiguration(TDataEngine& engine, std::string file_name);
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // --- The store and its file ------------------------------------------------
  const std::string& FileName() const { return file_name_; }
  // "<name>.scb" for "<name>.scf" (any other name gets ".scb" appended).
  std::string BackupFileName() const;
  // Changes the password the file is enciphered with when `password` differs
  // from the current one other than in case.
  void SetPassword(std::string_view password);
  std::string Password();

  // Reads the file. kLoaded replaces the whole store with the file's contents;
  // kMissing puts the defaults in (SetDefaults); both clear Modified. The
  // other results change nothing; `message` says why the file was refused.
  TConfigLoadResult LoadFromFile(std::string* message = nullptr);
  // Writes the store when it is modified (Modified stays set). True when
  // written or nothing to write; false when any step failed, with the reason
  // in `message` and LastSaveError(), the file then still the previous one.
  bool SaveToFile(std::string* message = nullptr);
  // The reason of the last failed save since the last good one; empty when
  // the last save succeeded.
  std::string LastSaveError();
  // Called with the reason after every failed save, under the store's lock
  // (so it must not call back into the store); what it raises is dropped.
  // A server logs the reason there. Set before any other thread uses the
  // store.
  void SetOnSaveFailed(std::function<void(const std::string& reason)> hook) { on_save_failed_ = std::move(hook); }
  // Adds the defaults: the "*" pattern, the default settings and the user
  // "Admin" with its default password. Marks nothing modified.
  void SetDefaults();
  // Creates TempDirectory with its missing parents (mode 0700); false when
  // it cannot. The default folder (platform::UserTempDirectoryName), when
  // its name is taken by something that is not this user's private folder,
  // is replaced by one fresh private folder beside it, which the store
  // keeps (and saves). No other call makes a folder.
  bool CheckTempDirectory();
  bool Modified();
  // The version of the file last loaded (a Currency); 4.25 until then.
  int64_t Version();
  // True while the user "Admin" exists with the default password, so the
  // server can warn at every start.
  bool IsDefaultAdminPassword();

  // --- Settings -----------------------------------------------------------------
  TConfigSettings GetConfig();
  // Replaces the settings; returns the ones it replaced, read under the
  // same lock, so a caller tells what it changed, not what another did.
  TConfigSettings SetConfig(const TConfigSettings& settings);
  bool DenyLogins();
  uint16_t MaxConnections();
  uint16_t ConnectionTimeout();
  uint16_t DeadSessionInterval();
  uint16_t DeadSessionExpiry();
  uint16_t MaxDeadSessions();
  std::string TempDirectory();

  // --- Access checks ------------------------------------------------------------
  // AddressAllowedBy the store's two lists.
  bool IsAddressAllowed(std::string_view address);
  // The user exists and `password` equals its password byte for byte.
  bool CheckLogin(std::string_view user_name, std::string_view password);
  bool IsAdministrator(std::string_view user_name);
  // Users with the administrator flag.
  size_t AdministratorCount();
  // Counts a login of the user when it has room below its MaxConnections.
  bool AcquireUserConnection(std::string_view user_name);
  void ReleaseUserConnection(std::string_view user_name);
  // The database's directory as a full path (a relative one is taken from
  // the configuration file's folder), when the database exists and the user
  // is an administrator or may read it.
  bool GetDatabaseDirectory(std::string_view user_name, std::string_view database_name, std::string& directory);
  // All rights for an administrator, else those of the database's entry
  // that applies to the user (pattern_precedence.h: the user's own entry,
  // else the most specific matching pattern); none when the database or a
  // match is missing.
  uint32_t GetDatabaseUserRights(std::string_view user_name, std::string_view database_name);
  bool IsProcedureAllowed(std::string_view user_name, std::string_view procedure_name);

  // --- Name lists (appended to `names`, in list order) --------------------------
  void GetUserNames(std::vector<std::string>& names);
  void GetDatabaseNames(std::string_view user_name, bool only_accessible, std::vector<std::string>& names);
  void GetProcedureNames(std::string_view user_name, bool only_accessible, std::vector<std::string>& names);
  bool GetDatabaseUserNames(std::string_view database_name, std::vector<std::string>& names);
  bool GetProcedureUserNames(std::string_view procedure_name, std::vector<std::string>& names);
  void GetEventNames(std::vector<std::string>& names);

  // --- Users (false: exists on add, missing otherwise) --------------------------
  bool AddUser(std::string_view user_name, std::string_view password, uint16_t max_connections,
               bool administrator, std::string_view description);
  // An empty `password` keeps the stored one: the administration port hands
  // no password out, so a client changing the other fields sends none.
  bool ModifyUser(std::string_view user_name, std::string_view password, uint16_t max_connections,
                  bool administrator, std::string_view description);
  bool SetUserPassword(std::string_view user_name, std::string_view password);
  // Leaves database and procedure entries naming the user.
  bool DeleteUser(std::string_view user_name);
  bool GetUser(std::string_view user_name, std::string& password, uint16_t& max_connections, bool& administrator,
               std::string& description);

  // --- Databases ------------------------------------------------------------------
  // A non-empty directory whose full path is not a directory is created with
  // its parents; when that fails the result is false with `directory_failed`.
  // The directory is stored with "/" turned into "\".
  bool AddDatabase(std::string_view database_name, std::string_view description, std::string_view directory,
                   bool& directory_failed);
  bool ModifyDatabase(std::string_view database_name, std::string_view description, std::string_view directory,
                      bool& directory_failed);
  bool DeleteDatabase(std::string_view database_name);
  bool GetDatabase(std::string_view database_name, std::string& description, std::string& directory);
  // False when the database is missing or the pattern already attached.
  bool AddDatabaseUser(std::string_view database_name, std::string_view user_pattern, uint32_t rights);
  bool ModifyDatabaseUser(std::string_view database_name, std::string_view user_pattern, uint32_t rights);
  bool DeleteDatabaseUser(std::string_view database_name, std::string_view user_pattern);
  bool GetDatabaseUser(std::string_view database_name, std::string_view user_pattern, uint32_t& rights);

  // --- Procedures -----------------------------------------------------------------
  bool AddProcedure(std::string_view procedure_name, std::string_view description);
  bool ModifyProcedure(std::string_view procedure_name, std::string_view description);
  bool DeleteProcedure(std::string_view procedure_name);
  bool GetProcedure(std::string_view procedure_name, std::string& description);
  bool AddProcedureUser(std::string_view procedure_name, std::string_view user_pattern, uint32_t rights);
  bool ModifyProcedureUser(std::string_view procedure_name, std::string_view user_pattern, uint32_t rights);
  bool DeleteProcedureUser(std::string_view procedure_name, std::string_view user_pattern);
  bool GetProcedureUser(std::string_view procedure_name, std::string_view user_pattern, uint32_t& rights);

  // --- Events ---------------------------------------------------------------------
  // Add and modify take the schedule of `event`; a new event has LastRun 0,
  // a modified one keeps its LastRun and Running state.
  bool AddEvent(std::string_view event_name, const TConfigEvent& event);
  bool ModifyEvent(std::string_view event_name, const TConfigEvent& event);
  bool DeleteEvent(std::string_view event_name);
  bool GetEvent(std::string_view event_name, TConfigEvent& event);
  // Running (with the stamp its run began at) is not stored; LastRun is.
  bool SetEventRunning(std::string_view event_name, bool running, double run_stamp = 0);
  // Test and set in one step: marks the event running with `run_stamp` and
  // returns true only when it exists and was not running.
  bool BeginEventRun(std::string_view event_name, double run_stamp);
  bool SetEventLastRun(std::string_view event_name, double last_run);
  // The completion of the run BeginEventRun began with `run_stamp`:
  // LastRun := run_stamp (saved), only while the event is still marked
  // running with that stamp; false (nothing changed) for an event deleted,
  // or deleted and added again, since.
  bool CompleteEventRun(std::string_view event_name, double run_stamp);

  // A copy of the whole store, for tests and the administration requests.
  TConfigurationData Snapshot();

  // Holds the store's lock (re-entrant) for the caller's lifetime of the
  // result, so a test and the change it guards are one step for every
  // other thread.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(lock_); }

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;
  // Marks the store modified and saves it; the caller holds the lock.
  void Changed();
  // Changed() when `changed`; returns `changed`.
  bool Saved(bool changed);
  bool WriteFile(std::string& message);
  bool ChangeDatabase(TConfigDatabase& database, std::string_view description, std::string_view directory,
                      bool& directory_failed);
  uint32_t RightsLocked(const TConfigUserRights& users, std::string_view user_name);
  bool IsAdministratorLocked(std::string_view user_name);

  std::recursive_mutex lock_;
  TDataEngine& engine_;
  const std::string file_name_;
  std::string password_;
  TMD5Digest password_digest_{};
  std::vector<uint8_t> cipher_;
  int64_t version_ = kConfigVersionCurrent;
  TConfigurationData data_;
  bool modified_ = false;
  std::string last_save_error_;
  std::function<void(const std::string& reason)> on_save_failed_;
};

}  // namespace engine
