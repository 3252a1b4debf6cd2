/*
 * Sets up, describes and tears down one open database. A local directory checks its folder, works
 * out its location and then opens its lock layer, whose answer decides ReadOnly; a remote one
 * stops after storing its names and reaches its tables through RunServerRequest. Cursors and
 * statements register themselves as plain pointers, and whatever is still registered at the end is
 * deleted here, ahead of the tables and the lock layer.
 */
#include "engine/storage/data_directory.h"

#include <algorithm>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "platform/file.h"
#include "platform/path_map.h"

namespace engine {

namespace {

// Strips one delimiter at most: "data//" becomes "data/".
std::string WithoutTrailingDelimiter(std::string_view path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return std::string(path);
}

void Remove(std::vector<TDirectoryMember*>& list, TDirectoryMember* member) {
  auto at = std::find(list.begin(), list.end(), member);
  if (at != list.end()) list.erase(at);
}

// Destroys the members still registered; each one's destructor unregisters
// it from a list that no longer holds it.
void DestroyMembers(std::vector<TDirectoryMember*>& list) {
  // The swap empties the registered list first, so a destructor that unregisters itself cannot
  // erase from the vector being walked.
  std::vector<TDirectoryMember*> members;
  members.swap(list);
  for (TDirectoryMember* member : members) delete member;
}

}  // namespace

bool IsMemoryDatabaseName(std::string_view name) {
  return CompareShortText(TrimBlanks(name), kMemoryDatabaseName) == 0;
}

std::string DirectoryLocation(std::string_view path, bool in_memory) {
  if (in_memory) return std::string(path);
  return platform::CanonicalLocalPath(WithoutTrailingDelimiter(path));
}

// Trims again after the extension is gone: with extension ".dat", "Orders .dat" leaves "Orders "
// and so compares equal to "Orders". The result is reduced to its sign.
int CompareDataTableName(std::string_view a, std::string_view b, std::string_view extension) {
  const std::string left = RemoveFileExt(TrimBlanks(a), extension);
  const std::string right = RemoveFileExt(TrimBlanks(b), extension);
  const int order = CompareShortText(TrimBlanks(left), TrimBlanks(right));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Cuts before trimming, because the constructor stores the raw first 60 characters. A 61-character
// name therefore still matches the directory opened under it.
bool SameDatabaseName(std::string_view kept, std::string_view name) {
  return CompareShortText(TrimBlanks(kept.substr(0, kMaxDatabaseNameLength)),
                          TrimBlanks(name.substr(0, kMaxDatabaseNameLength))) == 0;
}

TDataDirectory::TDataDirectory(TDataSession& session, std::string_view name, std::string_view path)
    : session_(session),
      name_(name.substr(0, kMaxDatabaseNameLength)),
      path_(path.substr(0, kMaxSessionPathLength)) {
  // A remote directory keeps an empty location_ and a null locks_, and ReadOnly stays false.
  if (session_.IsRemote()) return;
  if (!IsInMemory()) {
    // A directory that is not there is no database: opening it as an empty
    // read-only one would hide the mistake.
    platform::FileInfo info;
    if (!platform::FileSystem::Default()->Stat(path_, &info) || !info.is_directory) {
      const std::string database = GetPath();
      session_.Engine().RaiseError(DUVEZE_OSENOENT, {.DatabaseName = database, .TableName = database});
    }
    // IsFolder later compares this pair, which recognises the folder under another spelling of its
    // path.
    folder_device_ = info.device;
    folder_inode_ = info.inode;
  }
  location_ = DirectoryLocation(path_, IsInMemory());
  locks_ = std::make_unique<TDataDirectoryLocks>(*this);
  locks_->OpenLockFile();
  // Asked only after OpenLockFile, since a lock file that could not be used is what makes the
  // directory read-only.
  ReadOnly = locks_->LockNothing();
  // Commit records that writers which died left without a journal naming
  // them go here; the others go with the last of their journals.
  if (!IsInMemory() && !ReadOnly) ClearCommitRecords(session_.Engine(), Path());
}

TDataDirectory::~TDataDirectory() {
  // An exception leaving a destructor would end the process, so a failed rollback is reported and
  // the teardown goes on. The true argument is no_request.
  if (!IsRemote() && InTransaction) {
    try {
      Rollback(true);
    } catch (const std::exception& error) {
      ReportSwallowedException(std::string("duveze TDataDirectory.Destroy: ") + error.what());
    }
  }
  AttachedComponent.reset();
  DestroyMembers(statements_);
  DestroyMembers(cursors_);
  // First entry first; each table writes what it still holds as it goes.
  std::vector<TDataTable*> tables;
  // Tables is already empty while its objects are being deleted, and TransactionTables is cleared
  // because its pointers would dangle.
  tables.swap(Tables);
  TransactionTables.clear();
  for (TDataTable* table : tables) delete table;
  // Goes last, as the tables deleted above may still write.
  locks_.reset();
}

// In-memory and remote directories never recorded a folder, so their device and inode are both 0;
// the last two tests keep them from matching such an info.
bool TDataDirectory::IsFolder(const platform::FileInfo& info) const {
  return info.is_directory && info.device == folder_device_ && info.inode == folder_inode_ && !IsInMemory() &&
         !IsRemote();
}

// A session that serves a remote client gets the name, so error texts sent to that client do not
// carry the server's local path.
std::string TDataDirectory::GetPath() const {
  if (!session_.IsRemote() && !session_.ServesRemoteClient()) return WithoutTrailingDelimiter(path_);
  return name_;
}

bool TDataDirectory::IsInMemory() const { return IsMemoryDatabaseName(name_); }

bool TDataDirectory::IsRemote() const { return session_.IsRemote(); }

uint16_t TDataDirectory::ProgressPercentStep() const { return session_.ProgressPercentStep(); }

int64_t TDataDirectory::GetServerVersion() const { return session_.ServerVersion; }

void TDataDirectory::CheckWritable(std::string_view table_name) const {
  if (!ReadOnly) return;
  const std::string database = GetPath();
  session_.Engine().RaiseError(DUVEZE_OSEACCES, {.DatabaseName = database, .TableName = table_name});
}

// Puts ServerHandle ahead of whatever `write` adds; an empty `write` sends the handle alone. The
// last callback returns true for the two kinds it consumed and false for any other.
void TDataDirectory::RunServerRequest(TRequestCode code, const std::function<void(TFrame&)>& write,
                                      const std::function<void(TFrame&)>& read) {
  session_.RunRequest(
      code,
      [&](TFrame& request) {
        request.WriteU32(ServerHandle);
        if (write) write(request);
      },
      read,
      [this](uint16_t kind, TFrame& reply) {
        if (kind == ckSteppedProgress) {
          // The text is read in its own statement because C++ leaves the order of argument
          // evaluation open, and it precedes the percentage in the frame.
          const std::string text = reply.ReadString();
          DoRemoteProgress(text, reply.ReadU16());
          return true;
        }
        if (kind == ckLogMessage) {
          DoLogMessage(reply.ReadString());
          return true;
        }
        return false;
      });
}

void TDataDirectory::GetTableNames(std::vector<std::string>& list) {
  list.clear();
  if (IsRemote()) {
    RunServerRequest(REQUEST_GETTABLENAMES, {}, [&](TFrame& reply) { list = ReadNameList(reply); });
    return;
  }
  TDataEngine& engine = session_.Engine();
  engine.GetFileList(IsInMemory(), path_ + "*" + engine.TableDataExtension, list, false);
}

void TDataDirectory::IncUseCount() {
  // Stops at 65,535; wrapping to 0 would make a directory in use look unused.
  if (use_count_ < UINT16_MAX) ++use_count_;
}

void TDataDirectory::DecUseCount() {
  // An extra release leaves 0 instead of wrapping to 65,535.
  if (use_count_ > 0) --use_count_;
}

void TDataDirectory::AddCursor(TDirectoryMember* cursor) { cursors_.push_back(cursor); }
void TDataDirectory::RemoveCursor(TDirectoryMember* cursor) { Remove(cursors_, cursor); }
void TDataDirectory::AddStatement(TDirectoryMember* statement) { statements_.push_back(statement); }
void TDataDirectory::RemoveStatement(TDirectoryMember* statement) { Remove(statements_, statement); }

void TDataDirectory::SetCallbackData(void* data) {
  // An unset progress event is left alone, so one assigned later brings its own Data.
  if (on_progress_.Assigned()) on_progress_.Data = data;
  for (TDirectoryMember* cursor : cursors_) cursor->SetCallbackData(data);
  for (TDirectoryMember* statement : statements_) statement->SetCallbackData(data);
}

void TDataDirectory::DoLogMessage(const std::string& text) {
  if (on_log_message_.Assigned()) on_log_message_(text);
}

}  // namespace engine
