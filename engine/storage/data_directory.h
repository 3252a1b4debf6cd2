// One open database of a session: a directory on disk, the in-memory
// database "Memory", or a database on a server.
//
// A directory registers the cursors and statements that work in it, owns
// its lock layer (a local directory: directory_locks.h), holds its shared
// table objects (data_table.h), one per table name, and runs transactions
// over all its tables or a list of them. The session creates it on the
// first open of its database and frees it at the last close
// (TDataSession::OpenDirectory / CloseDirectory).
//
// Remote directories: what needs the server (table lists and existence,
// transactions, backup and restore) is a request through the session with
// the directory's server handle first (RunServerRequest).
//
// A local directory on disk must exist: creating the object raises 11010
// naming its path otherwise. Its lock file is opened when it is created; a
// directory whose lock file cannot be created, opened or read works without
// locks and is read-only.
//
// Thread-safety: none; a directory is used by its session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/safe_object.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/storage/directory_member.h"
#include "engine/storage/method.h"
#include "engine/storage/work_files.h"

namespace platform {
struct FileInfo;
}  // namespace platform

namespace engine {

class TDataSession;
class TFrame;
class TDataTable;
class TDataDirectoryLocks;
struct TTableIndexes;
struct TTableProperties;

// Backup and restore report through these: a text and a percentage, and a
// log line.
using TProgressEvent = TMethod<const std::string& /*text*/, uint16_t /*percent*/>;
using TLogEvent = TMethod<const std::string& /*text*/>;

inline constexpr size_t kMaxDatabaseNameLength = 60;

// Whether `name` names the database of a directory that keeps `kept`: both
// as a directory keeps them (the first 60 characters), trimmed, compared
// with CompareShortText.
bool SameDatabaseName(std::string_view kept, std::string_view name);
// The order of a directory's Tables: names trimmed, without the data
// extension `extension`, compared with CompareShortText. -1, 0 or 1.
int CompareDataTableName(std::string_view a, std::string_view b, std::string_view extension);

// Whether `name` names the in-memory database "Memory" (trimmed, compared
// with CompareShortText).
bool IsMemoryDatabaseName(std::string_view name);
// Where a local directory of `path` lies, for telling open directories
// apart: the canonical local path of a directory on disk (without its
// trailing delimiter); the path as given for an in-memory database.
std::string DirectoryLocation(std::string_view path, bool in_memory);

class TDataDirectory final : public TSafeObject {
 public:
  // Keeps the first 60 characters of `name` and `path` as given (the session
  // treats the path first). A local directory makes its lock layer and opens
  // its lock file; ReadOnly is the layer's lock-nothing flag.
  TDataDirectory(TDataSession& session, std::string_view name, std::string_view path);
  // Rolls back an active transaction (local only), then frees the attached
  // component, every registered statement, every registered cursor, every
  // table (first entry first) and the lock layer.
  ~TDataDirectory() override;
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  const std::string& Name() const { return name_; }
  // With its trailing delimiter; empty for an in-memory database opened
  // without a path and for a remote directory.
  const std::string& Path() const { return path_; }
  // Where the directory lies, for telling two open directories apart: the
  // canonical local path of a directory on disk, the path of an in-memory
  // database.
  const std::string& Location() const { return location_; }
  // Whether `info` (a Stat of a path) is the folder this local directory
  // found at its path when it was made: a path that names it still needs
  // no resolving to its Location again.
  bool IsFolder(const platform::FileInfo& info) const;

  // The name of the database in error texts: for a local directory of a
  // session that does not serve a remote client, the path without its
  // trailing delimiter; otherwise the name.
  std::string GetPath() const;
  // The name is "Memory" (case ignored).
  bool IsInMemory() const;
  bool IsRemote() const;
  uint16_t ProgressPercentStep() const;
  int64_t GetServerVersion() const;
  // Raises 11013 naming `table_name` and the database when ReadOnly is set.
  void CheckWritable(std::string_view table_name) const;
  // Clears `list` and fills it with the names of the directory's tables
  // (their data files, without the extension): from the engine's in-memory
  // registry for the in-memory database, else from the disk. A remote
  // directory asks its server.
  void GetTableNames(std::vector<std::string>& list);

  // --- Backup and restore (data_directory_backup.cpp) -------------------------
  // Local directories log every step through the log event and report each
  // file's progress through DoRemoteProgress; a failure is logged as the
  // last line ("Error during backup of database ..." or "... restore ...")
  // and gives false. An active transaction is committed first. The two Want
  // flags tell a server which reports to send back; a local directory makes
  // them when its events are set.
  //
  // Writes the tables (names without path or data extension) into the
  // backup file `file_name` at compression level 0..9. The new file is
  // written beside `file_name` and put in its place when complete: a failed
  // backup leaves a previous one as it was.
  bool Backup(std::string_view file_name, std::string_view description, uint8_t level,
              const std::vector<std::string>& tables, bool want_progress, bool want_log);
  // The description, time and table names of a backup file; false (and
  // `tables` empty) when it cannot be read or is not valid.
  bool GetBackupInfo(std::string_view file_name, std::string& description, double& backup_time,
                     std::vector<std::string>& tables);
  // Restores the backup's tables named in `tables` into this directory,
  // under the directory's path and this engine's extensions. Nothing is put
  // in place before the whole backup has been read; a table open in this
  // process or held by another, or with a file marked read-only, is refused
  // (11013), and so is every table of a read-only directory.
  bool Restore(std::string_view file_name, const std::vector<std::string>& tables, bool want_progress,
               bool want_log);

  uint16_t UseCount() const { return use_count_; }
  void IncUseCount();
  void DecUseCount();  // not below 0

  // Registration of the cursors and statements working in the directory;
  // removing one that is not registered does nothing.
  void AddCursor(TDirectoryMember* cursor);
  void RemoveCursor(TDirectoryMember* cursor);
  void AddStatement(TDirectoryMember* statement);
  void RemoveStatement(TDirectoryMember* statement);
  size_t CursorCount() const { return cursors_.size(); }
  size_t StatementCount() const { return statements_.size(); }
  // Gives `data` to the progress event as its owner data (when the event is
  // set) and to every registered cursor and statement.
  void SetCallbackData(void* data);

  void SetProgressEvent(TProgressEvent event) { on_progress_ = event; }
  void SetLogEvent(TLogEvent event) { on_log_message_ = event; }
  const TProgressEvent& ProgressEvent() const { return on_progress_; }
  // Calls the log event with `text` when one is set.
  void DoLogMessage(const std::string& text);

  // --- Tables ---------------------------------------------------------------
  // Binary search of Tables: true and its index, or false and the index
  // where `name` belongs.
  bool FindTable(std::string_view name, size_t& index) const;
  // The shared table object of `name`, opened (and its open counted unless
  // `no_open`). An idle object (no opens, no transaction, tables not kept
  // open) takes the flags asked; another is refused with 11013 when it or
  // the caller wants it exclusive. A new object is inserted once it opened
  // (freed, list unchanged, when that fails). The second use count goes up
  // when `keep_count_a` equals `keep_count_b`; a table opened while a
  // transaction over all tables runs joins it unless `keep_count_a`.
  // An idle kept table asked for exclusively is closed for good and opened
  // anew; an idle table in a transaction cannot be had exclusively (11013).
  // A cursor passes its statement-owned flag as `keep_count_a`, its
  // natural-order flag as `keep_count_b`, its skip-open-count flag as
  // `no_open` and its join-transaction flag as `verify`; a verification or
  // repair passes `repair` (TDataTable::Open).
  TDataTable& OpenTable(std::string_view name, std::string_view display_name, bool exclusive, bool temporary,
                        bool keep_count_a, bool keep_count_b, bool no_open, bool verify, bool repair = false);
  // One close of `table` (11010 when it is not in Tables). The object goes
  // when nothing holds it any more (no opens, no transaction, and tables not
  // kept open or the table exclusive); with `force` the close is not counted.
  void CloseTable(TDataTable* table, bool discard_temporary, bool keep_count_a, bool keep_count_b, bool force);
  // Makes the table's files and returns its object, open once and
  // exclusive. 11013 in a read-only directory or when the table is open or
  // in a transaction. On failure no file is left and Tables is unchanged.
  TDataTable& CreateTable(std::string_view name, bool temporary, std::span<const TFieldDefinition> fields,
                          const TTableIndexes& indexes, const TTableProperties& properties);
  // Renames the table's files into `new_directory` as `new_name` (to the
  // backup extensions with `to_backup`). 11013 when read-only or open; an
  // idle kept object is closed first; the object follows its new name, or
  // leaves Tables when its files moved to another directory.
  void RenameTable(std::string_view name, TDataDirectory& new_directory, std::string_view new_name, bool to_backup);
  // Deletes the table's files; 11013 when read-only or open.
  void DeleteTable(std::string_view name);
  // A dead writer's half-done write in the table's files rolled back
  // (TDataTable::SettleJournal), for an operation that replaces them from
  // outside the table; the caller may hold the table's write lock. With
  // `replacing` (a delete, a create or restore over it) a journal the
  // rollback refuses is deleted instead.
  void SettleTableJournal(std::string_view name, bool replacing = false);
  // Whether the table is in Tables, or (unless `list_only`) its data file
  // exists; `temporary` names the temporary data extension.
  bool TableExists(std::string_view name, bool list_only, bool temporary);
  // A table name no table of the directory has: "t" and 16 random
  // hexadecimal digits, which nobody can tell in advance. 11013 when 65,536
  // draws are all taken. The next CreateTable of it as a temporary table
  // makes its files exclusively, never through a link, readable by their
  // owner only, and without looking for case variants again: a file found
  // under the name fails the creation.
  std::string GetTempTableName();
  // The progress event for a file `text` of a local directory: its table
  // name and " (data)", " (indexes)" or " (BLOBs)" by extension (nothing
  // for another extension); a remote directory passes the text on.
  void DoRemoteProgress(const std::string& text, uint16_t percent);

  // --- Transactions ------------------------------------------------------------
  // Over all tables (`tables` empty) or the named ones. Nothing when
  // read-only or in a transaction already. A failed start leaves no table
  // in a transaction and gives back what it took.
  void StartTransaction(bool no_request, std::span<const std::string> tables = {});
  // Writes the changes so far; `final` ends the transaction. A failure
  // passes on with the transaction still active (the caller rolls back).
  void Commit(bool force_flush, bool final, bool no_request);
  void Rollback(bool no_request);
  void CommitActiveTransaction();
  // Closes the tables with no opens that only the transaction kept.
  void ReleaseTransactionTables();

  // A remote directory's request (TDataSession::RunRequest) with the
  // server handle as its first parameter; the callbacks the server sends
  // while it works are served: stepped progress (kind 4) goes to
  // DoRemoteProgress, log messages (kind 5) to DoLogMessage.
  void RunServerRequest(TRequestCode code, const std::function<void(TFrame&)>& write,
                        const std::function<void(TFrame&)>& read = {});

  // The lock layer; null for a remote directory.
  TDataDirectoryLocks* Locks() const { return locks_.get(); }
  // The work files its one listing of the folder found (work_files.h).
  TWorkFileList& WorkFiles() { return work_files_; }

  // --- State the other engine layers keep ---------------------------------
  uint32_t ServerHandle = 0;     // the server's handle of a remote directory
  // The server answered the directory's last close: it freed the
  // directory's cursors with it, so they no longer tell it of their own.
  bool ServerClosed = false;
  bool ReadOnly = false;         // no table may be created, renamed or deleted
  bool KeepTablesOpen = false;   // tables stay open when their last cursor closes
  bool InTransaction = false;
  bool TableListTransaction = false;  // the active transaction names its tables
  // The open and kept tables, sorted by CompareDataTableName and owned by
  // the directory (OpenTable, CloseTable, CreateTable fill and empty it), and
  // the tables of a transaction over a table list, sorted by lock slot.
  std::vector<TDataTable*> Tables;
  std::vector<TDataTable*> TransactionTables;
  // A server's rights set of the session's user (bits 0..10) and the flag
  // byte returned to the client on opening.
  uint32_t Rights = 0;
  uint8_t Flags = 0;
  // The database component attached for callbacks; owned, freed first.
  std::unique_ptr<TComponentAttachment> AttachedComponent;

 private:
  TDataSession& session_;
  std::string name_;
  std::string path_;
  std::string location_;
  std::string fresh_temp_name_;  // the last GetTempTableName, until a CreateTable
  uint64_t folder_device_ = 0;  // the folder at path_ when made; local only
  uint64_t folder_inode_ = 0;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  TWorkFileList work_files_;
  std::vector<TDirectoryMember*> cursors_;
  std::vector<TDirectoryMember*> statements_;
  uint16_t use_count_ = 0;
  TProgressEvent on_progress_;
  TLogEvent on_log_message_;
};

}  // namespace engine
