// Backup and restore of a local database directory's tables (backup_file.h
// holds the file's layout).
//
// Both replace files the way every file of the engine is replaced: the new
// file is written completely beside its target, forced to the device and
// renamed over the target, and the folder is synced (TFileRegistry::
// ReplaceFile). A failed backup leaves the previous backup file as it was.
// A restore reads the whole backup, writing the chosen tables' files beside
// their targets, before it puts any of them in place: a damaged backup
// changes no file. Targets are the directory's path, the table's name and
// this engine's extensions, never a name the backup carries; a table that a
// handle holds open, in this process or another, or whose file is marked
// read-only, is refused (11013).
//
// Lock order: backup holds the database transaction lock (readers go on, no
// transaction and no write outside one can start); restore holds the
// database transaction lock and, inside it, the database write lock.
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/io/os_layer.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/format_settings.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/storage/backup_file.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/work_files.h"
#include "platform/clock.h"

namespace engine {

namespace {

// The current local date and time in the default date-time text.
std::string NowText() {
  TLocaleSettings settings;
  GetGlobalFormatSettings(settings);
  return FormatDateTime("c", platform::LocalDateTime(), settings);
}

// The part of `path` behind its last "\", "/" or ":".
std::string BareFileName(std::string_view path) {
  const size_t at = path.find_last_of("\\/:");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// A name beside `target` (in its folder, or its in-memory registry) that no
// file has yet: the target's name, a tag, the process id and a counter.
// 11013 naming the target when 65,536 names are taken.
std::string BesideName(TDataEngine& engine, const std::string& target, bool in_memory, std::string_view tag) {
  const std::string prefix = target + "." + std::string(tag) + std::to_string(CurrentProcessID()) + "_";
  for (uint32_t counter = 0; counter <= UINT16_MAX; ++counter) {
    std::string name = prefix + std::to_string(counter);
    if (!engine.FileExists(name, in_memory)) return name;
  }
  engine.RaiseError(DUVEZE_OSEACCES, {.TableName = target});
}

void RaiseIfNegative(TDataEngine& engine, int32_t result, std::string_view file_name) {
  if (result < 0) engine.RaiseError(static_cast<TEngineErrorCode>(-result), {.TableName = file_name});
}

// One of the database-wide locks, given back at the end of its scope. A
// failure to give it back raises on the way out of a completed operation
// and is swallowed while another error passes.
class TDatabaseLock {
 public:
  using TStep = void (TDataDirectoryLocks::*)();
  TDatabaseLock(TDataDirectoryLocks& locks, TStep lock, TStep unlock) : locks_(locks), unlock_(unlock) {
    (locks_.*lock)();
    held_ = true;
  }
  ~TDatabaseLock() {
    if (!held_) return;
    try {
      (locks_.*unlock_)();
    } catch (...) {
    }
  }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;
  void Release() {
    held_ = false;
    (locks_.*unlock_)();
  }

 private:
  TDataDirectoryLocks& locks_;
  TStep unlock_;
  bool held_ = false;
};

// Files written beside their targets and put in their places together. A
// file not put in place is deleted when the object goes. The files of a
// table (Create with its name) change places as one swap guarded by an
// intent record (replacement_intent.h): a program that dies half-way
// leaves the old table or the restored one, never a mix.
class TBesideFiles {
 public:
  TBesideFiles(TDataEngine& engine, bool in_memory) : engine_(engine), in_memory_(in_memory) {}
  ~TBesideFiles() {
    for (const TItem& item : items_) {
      if (!item.placed) engine_.DeleteFile(item.beside, in_memory_);
    }
  }
  TBesideFiles(const TBesideFiles&) = delete;
  TBesideFiles& operator=(const TBesideFiles&) = delete;

  // A new empty file beside `target`, opened in `file`; `table`, when set,
  // is the table of `directory` the target belongs to, and the file is one
  // of its work files (work_files.h).
  void Create(TEngineFile& file, const std::string& target, std::string_view tag, TDataDirectory* directory = nullptr,
              std::string_view table = {}) {
    if (directory) {
      const size_t dot = target.find_last_of('.');
      const std::string extension = dot == std::string::npos ? std::string() : target.substr(dot);
      file.FileName = directory->Path() + TableWorkName(*directory, table, extension);
    } else {
      file.FileName = BesideName(engine_, target, in_memory_, tag);
    }
    file.InMemory = in_memory_;
    file.Exclusive = true;
    file.CreateFile();
    items_.push_back({file.FileName, target, std::string(table), directory, false});
  }

  // Puts every file in the place of its target, in the order created. No
  // target may be held open by any handle, in this process or another, nor
  // be read-only: each existing one is first opened for exclusive use, so
  // that a table in use or marked read-only is refused (11013) before any
  // of its files, or another table's, changes.
  void PutInPlace() {
    for (const TItem& item : items_) {
      if (!engine_.FileExists(item.target, in_memory_)) continue;
      std::shared_ptr<TBaseFile> file;
      bool read_only_attribute = false;
      bool read_only = false;
      const int32_t handle =
          engine_.OpenFile(item.target, in_memory_, file, read_only_attribute, read_only, true, false, false);
      RaiseIfNegative(engine_, handle, item.target);
      engine_.CloseFile(file.get(), in_memory_, handle);
      if (read_only_attribute || read_only) engine_.RaiseError(DUVEZE_OSEACCES, {.TableName = item.target});
    }
    for (size_t first = 0; first < items_.size();) {
      size_t end = first + 1;
      if (items_[first].directory) {
        while (end < items_.size() && items_[end].directory == items_[first].directory &&
               items_[end].table == items_[first].table) {
          ++end;
        }
        SwapTable(first, end);
      } else {
        TItem& item = items_[first];
        RaiseIfNegative(engine_, engine_.ReplaceFile(item.beside, in_memory_, item.target), item.target);
        item.placed = true;
      }
      first = end;
    }
  }

 private:
  struct TItem {
    std::string beside;
    std::string target;
    std::string table;
    TDataDirectory* directory;
    bool placed;
  };

  // Items [first, end), the files of one table, in place as one swap: the
  // old files aside to spare names (the data file first), the new ones to
  // their names (the data file last), then the old ones deleted.
  void SwapTable(size_t first, size_t end) {
    TDataDirectory& directory = *items_[first].directory;
    const std::string& path = directory.Path();
    const std::string spare = TableWorkName(directory, items_[first].table);
    const std::string& data = engine_.TableDataExtension;
    auto bare = [&](const std::string& name) { return name.substr(path.size()); };
    // A write a dead program left half done in the old files is rolled
    // back, so that its journal does not stay to act on the restored ones;
    // a swap left half done here is settled first: the record written below
    // would take the place of the one that knows where the table's files
    // are.
    directory.SettleTableJournal(items_[first].table, true);
    SettleReplacement(directory, items_[first].table);
    TReplacementIntent intent;
    for (size_t n = first; n < end; ++n) {
      const TItem& item = items_[n];
      if (!in_memory_) ForceFileToDevice(engine_, item.beside);
      if (!engine_.FileExists(item.target, in_memory_)) continue;
      const std::string target = bare(item.target);
      const size_t dot = target.find_last_of('.');
      const std::string aside = ForceFileExt(spare, data, dot == std::string::npos ? "" : target.substr(dot));
      intent.Moves.push_back({target, aside});
      intent.Leaving.push_back(aside);
    }
    for (size_t n = end; n-- > first;) intent.Moves.push_back({bare(items_[n].beside), bare(items_[n].target)});
    TFileSwap swap(directory, items_[first].table, std::move(intent));
    swap.Begin();
    swap.Make();
    for (size_t n = first; n < end; ++n) items_[n].placed = true;
    swap.Finish();
  }

  TDataEngine& engine_;
  bool in_memory_;
  std::vector<TItem> items_;
};

// A table opened for its backup, closed again at the end of its scope.
class TOpenedTable {
 public:
  TOpenedTable(TDataDirectory& directory, const std::string& name)
      : directory_(directory), table_(&directory.OpenTable(name, "", false, false, true, false, false, true)) {}
  ~TOpenedTable() {
    try {
      directory_.CloseTable(table_, false, true, false, false);
    } catch (...) {
    }
  }
  TOpenedTable(const TOpenedTable&) = delete;
  TOpenedTable& operator=(const TOpenedTable&) = delete;
  TDataTable& operator*() const { return *table_; }
  TDataTable* operator->() const { return table_; }

 private:
  TDataDirectory& directory_;
  TDataTable* table_;
};

}  // namespace

bool TDataDirectory::Backup(std::string_view file_name, std::string_view description, uint8_t level,
                            const std::vector<std::string>& tables, bool want_progress, bool want_log) {
  CommitActiveTransaction();
  // A local directory reports through its events when they are set; the
  // flags only tell a server which reports to send back.
  if (IsRemote()) {
    bool done = false;
    RunServerRequest(
        REQUEST_BACKUP,
        [&](TFrame& request) {
          request.WriteString(file_name);
          request.WriteString(description);
          request.WriteU8(level);
          WriteNameList(request, tables);
          request.WriteBool(want_progress);
          request.WriteBool(want_log);
        },
        [&](TFrame& reply) { done = reply.ReadBool(); });
    return done;
  }
  TDataEngine& engine = session_.Engine();
  const std::string path = GetPath();
  const std::string backup_name(file_name);
  DoLogMessage("Backup of database " + path + " started at " + NowText());
  try {
    TDatabaseLock transaction_lock(*locks_, &TDataDirectoryLocks::TransactionLockDatabase,
                                   &TDataDirectoryLocks::TransactionUnlockDatabase);
    TBesideFiles output(engine, false);
    TEngineFile backup(engine);
    output.Create(backup, backup_name, "~bak");
    DoLogMessage("Backup file " + backup_name + " created");

    TBackupHeader header;
    header.Digest = engine.SignatureDigest();
    header.BackupTime = platform::LocalDateTime();
    header.Description = std::string(description);
    for (const std::string& name : tables) {
      header.TableNames.push_back(ExtractFileNameNoExt(name, engine.TableDataExtension));
    }
    TBackupWriter writer(backup);
    writer.WriteHeader(header);

    const uint16_t step = ProgressPercentStep();
    TFileProgress progress;
    if (ProgressEvent().Assigned()) {
      progress = [this](const std::string& file, uint16_t percent) { DoRemoteProgress(file, percent); };
    }
    // Appends one file of the table; the size recorded is the length of the
    // file the section copies, which cannot change under the transaction
    // lock.
    auto append = [&](TEngineFile& file, const std::string& table, const char* part, uint32_t* blob_fields) {
      TBackupFileHead head;
      head.FileName = BareFileName(file.FileName);
      head.Size = static_cast<uint64_t>(file.GetSize());
      if (blob_fields) {
        head.BlobFieldCount = *blob_fields;
        writer.WriteDataHead(head);
      } else {
        writer.WriteFileHead(head);
      }
      DoLogMessage("Backing up table " + table + part + std::to_string(head.Size) + " bytes");
      file.BackupToFile(backup, level, progress, step);
      if (static_cast<uint64_t>(file.GetSize()) != head.Size) {
        const std::string error_name = file.GetErrorName();
        engine.RaiseError(DUVEZE_READERR, {.DatabaseName = path, .TableName = error_name});
      }
    };
    for (const std::string& name : header.TableNames) {
      DoLogMessage("Starting backup of table " + name);
      TOpenedTable table(*this, name);
      uint32_t blob_fields = table->GetBlobFieldCount();
      append(table->DataFile(), name, " (data) ", &blob_fields);
      append(table->IndexFile(), name, " (index) ", nullptr);
      if (blob_fields > 0) append(table->BlobFile(), name, " (BLOBs) ", nullptr);
      DoLogMessage("Backup of table " + name + " completed");
    }
    backup.Close();
    output.PutInPlace();
    transaction_lock.Release();
    DoLogMessage("Backup of database " + path + " completed at " + NowText());
    return true;
  } catch (const std::exception& error) {
    DoLogMessage("Error during backup of database " + path + " - " + error.what());
    return false;
  }
}

bool TDataDirectory::GetBackupInfo(std::string_view file_name, std::string& description, double& backup_time,
                                   std::vector<std::string>& tables) {
  tables.clear();
  if (IsRemote()) {
    bool valid = false;
    RunServerRequest(
        REQUEST_BACKUPINFO, [&](TFrame& request) { request.WriteString(file_name); },
        [&](TFrame& reply) {
          valid = reply.ReadBool();
          description = reply.ReadString();
          backup_time = reply.ReadDouble();
          tables = ReadNameList(reply);
        });
    return valid;
  }
  TDataEngine& engine = session_.Engine();
  try {
    TEngineFile backup(engine);
    backup.FileName = std::string(file_name);
    backup.Exclusive = true;
    backup.ReadOnly = true;
    backup.Open();
    TBackupHeader header;
    TBackupReader(backup, GetPath()).ReadHeader(header, engine.SignatureDigest());
    description = std::move(header.Description);
    backup_time = header.BackupTime;
    tables = std::move(header.TableNames);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDataDirectory::Restore(std::string_view file_name, const std::vector<std::string>& tables,
                             bool want_progress, bool want_log) {
  CommitActiveTransaction();
  if (IsRemote()) {
    bool done = false;
    RunServerRequest(
        REQUEST_RESTORE,
        [&](TFrame& request) {
          request.WriteString(file_name);
          WriteNameList(request, tables);
          request.WriteBool(want_progress);
          request.WriteBool(want_log);
        },
        [&](TFrame& reply) { done = reply.ReadBool(); });
    return done;
  }
  TDataEngine& engine = session_.Engine();
  const std::string path = GetPath();
  const std::string backup_name(file_name);
  DoLogMessage("Restore of database " + path + " started at " + NowText());
  try {
    // A table this process uses keeps its files: refused before anything is
    // read. One kept open only because KeepTablesOpen is set is closed for
    // good, before the database locks are taken (closing gives back its own
    // table locks).
    for (const std::string& wanted : tables) {
      const std::string name = RemoveFileExt(TrimBlanks(wanted), engine.TableDataExtension);
      CheckWritable(name);
      size_t at = 0;
      if (!FindTable(wanted, at)) continue;
      TDataTable* table = Tables[at];
      if (table->OpenCount() == 0 && !table->InTransaction()) {
        const bool keep = KeepTablesOpen;
        KeepTablesOpen = false;
        try {
          CloseTable(table, false, true, false, true);
        } catch (...) {
          KeepTablesOpen = keep;
          throw;
        }
        KeepTablesOpen = keep;
      }
      if (FindTable(wanted, at)) engine.RaiseError(DUVEZE_OSEACCES, {.DatabaseName = path, .TableName = name});
    }
    TDatabaseLock transaction_lock(*locks_, &TDataDirectoryLocks::TransactionLockDatabase,
                                   &TDataDirectoryLocks::TransactionUnlockDatabase);
    TEngineFile backup(engine);
    backup.FileName = backup_name;
    backup.Exclusive = true;
    backup.ReadOnly = true;
    backup.Open();
    DoLogMessage("Backup file " + backup_name + " read");
    TDatabaseLock write_lock(*locks_, &TDataDirectoryLocks::WriteLockDatabase,
                             &TDataDirectoryLocks::WriteUnlockDatabase);

    TBackupReader reader(backup, path);
    TBackupHeader header;
    reader.ReadHeader(header, engine.SignatureDigest());

    const std::string& data_extension = engine.TableDataExtension;
    const uint16_t step = ProgressPercentStep();
    // Every file restored waits beside its target until the whole backup
    // has been read: a damaged section anywhere changes no table.
    TBesideFiles files(engine, IsInMemory());
    for (size_t section = 0; section < header.TableNames.size(); ++section) {
      TBackupFileHead data;
      reader.ReadDataHead(data);
      // Trimmed as the names compare, so that the blanks that let a stored
      // name match the one asked for lead to no other file.
      const std::string stored(TrimBlanks(RemoveFileExt(TrimBlanks(data.FileName), data_extension)));
      const bool wanted = std::any_of(tables.begin(), tables.end(), [&](const std::string& name) {
        return CompareDataTableName(name, data.FileName, data_extension) == 0;
      });
      TBackupFileHead index;
      TBackupFileHead blob;
      if (!wanted) {
        backup.SkipInFile(backup, data.Size);
        reader.ReadFileHead(index);
        backup.SkipInFile(backup, index.Size);
        if (data.BlobFieldCount > 0) {
          reader.ReadFileHead(blob);
          backup.SkipInFile(backup, blob.Size);
        }
        continue;
      }

      // The table's name as the backup spells it (a bare name, equal to the
      // one asked for but for case).
      const std::string& name = stored;
      DoLogMessage("Starting restore of table " + name);
      if (!IsBareBackupName(name)) reader.RaiseNotValid();  // nothing but the extension

      // Every file goes to the directory under the table's name and this
      // engine's extensions, whatever the backup calls it; a section that
      // names another table's file is refused.
      const std::string base = Path() + name;
      auto restore = [&](const TBackupFileHead& head, const std::string& extension, const char* part) {
        const std::string target = ForceFileExt(base, data_extension, extension);
        TEngineFile file(engine);
        files.Create(file, target, "~rst", this, name);
        DoLogMessage("Restoring table " + name + part + std::to_string(head.Size) + " bytes");
        TFileProgress progress;
        if (ProgressEvent().Assigned()) {
          progress = [this, &target](const std::string&, uint16_t percent) { DoRemoteProgress(target, percent); };
        }
        file.RestoreFromFile(backup, head.Size, progress, step);
        file.Close();
      };
      auto check_name = [&](const TBackupFileHead& head) {
        if (CompareShortText(TrimBlanks(RemoveFileExt(TrimBlanks(head.FileName), "")), name) != 0) {
          reader.RaiseNotValid();
        }
      };
      restore(data, data_extension, " (data) ");
      reader.ReadFileHead(index);
      check_name(index);
      restore(index, engine.TableIndexExtension, " (indexes) ");
      if (data.BlobFieldCount > 0) {
        reader.ReadFileHead(blob);
        check_name(blob);
        restore(blob, engine.TableBlobExtension, " (BLOBs) ");
      }
      DoLogMessage("Restore of table " + name + " completed");
    }
    files.PutInPlace();
    write_lock.Release();
    backup.Close();
    transaction_lock.Release();
    DoLogMessage("Restore of database " + path + " completed at " + NowText());
    return true;
  } catch (const std::exception& error) {
    DoLogMessage("Error during restore of database " + path + " - " + error.what());
    return false;
  }
}

}  // namespace engine
