// The swap of a rebuilt table into place (table_replacement.h).
#include "engine/cursors/table_replacement.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/io/engine_file.h"
#include "engine/foundation/text/path_names.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/file.h"

namespace engine {

namespace {

struct TFileNames {
  std::array<std::string, 3> Normal;
  std::array<std::string, 3> Backup;
};

TFileNames NamesOf(const TDataEngine& engine, const std::string& path, std::string_view name) {
  const std::string& data = engine.TableDataExtension;
  TFileNames names;
  names.Normal = {path + ForceFileExt(name, data, engine.TableDataExtension),
                  path + ForceFileExt(name, data, engine.TableIndexExtension),
                  path + ForceFileExt(name, data, engine.TableBlobExtension)};
  names.Backup = {path + ForceFileExt(name, data, engine.TableDataBackupExtension),
                  path + ForceFileExt(name, data, engine.TableIndexBackupExtension),
                  path + ForceFileExt(name, data, engine.TableBlobBackupExtension)};
  return names;
}

class TReplacement {
 public:
  TReplacement(TDataDirectory& directory) : directory_(directory), engine_(directory.Session().Engine()) {
    in_memory_ = directory.IsInMemory();
  }

  [[noreturn]] void Raise(TEngineErrorCode code, std::string_view file) {
    engine_.RaiseError(code, {.DatabaseName = directory_.GetPath(), .TableName = file});
  }
  [[noreturn]] void RaiseOS(std::string_view file) {
    engine_.SetOSError();
    Raise(DUVEZE_WRITEERR, file);
  }

  bool Exists(const std::string& file) { return engine_.FileExists(file, in_memory_); }

  void Rename(const std::string& from, const std::string& to) {
    if (const int32_t result = engine_.RenameFile(from, in_memory_, to); result < 0) {
      Raise(static_cast<TEngineErrorCode>(-result), from);
    }
    moves_.emplace_back(from, to);
  }

  void Delete(const std::string& file) {
    if (const int32_t result = engine_.DeleteFile(file, in_memory_); result < 0) {
      Raise(static_cast<TEngineErrorCode>(-result), file);
    }
  }

  void ForceToDevice(const std::string& file) {
    if (in_memory_) return;
    TEngineFile handle(engine_);
    handle.FileName = file;
    handle.Open();
    try {
      handle.Flush();
    } catch (...) {
      handle.Close();
      throw;
    }
    handle.Close();
  }

  void SyncFolder() {
    if (in_memory_) return;
    if (!platform::FileSystem::Default()->SyncFolder(platform::FolderOf(directory_.Path()))) {
      RaiseOS(directory_.Path());
    }
  }

  // Every rename made so far undone, the last first; a failure is reported
  // and the rest still tried.
  void Undo() noexcept {
    for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
      try {
        if (const int32_t result = engine_.RenameFile(it->second, in_memory_, it->first); result < 0) {
          ReportSwallowedException("duveze ReplaceTableFiles: " + it->second + " could not be moved back");
        }
      } catch (const std::exception& error) {
        ReportSwallowedException(error.what());
      }
    }
    moves_.clear();
    try {
      SyncFolder();
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
  }

  void Keep() { moves_.clear(); }

 private:
  TDataDirectory& directory_;
  TDataEngine& engine_;
  bool in_memory_ = false;
  std::vector<std::pair<std::string, std::string>> moves_;
};

}  // namespace

void ReplaceTableFiles(TDataDirectory& directory, std::string_view table_name, std::string_view work_name,
                       bool keep_backup) {
  TDataEngine& engine = directory.Session().Engine();
  TReplacement replacement(directory);
  size_t index = 0;
  for (const std::string_view name : {table_name, work_name}) {
    if (!directory.FindTable(ForceFileExt(name, engine.TableDataExtension, engine.TableDataExtension), index)) {
      continue;
    }
    // A table object that only a directory keeping tables open holds
    // (nobody uses it) is closed for good; one in use refuses the swap.
    TDataTable* held = directory.Tables[index];
    if (held->OpenCount() > 0 || held->InTransaction()) replacement.Raise(DUVEZE_OSEACCES, name);
    directory.CloseTable(held, false, false, false, true);
  }
  const std::string& path = directory.Path();
  const TFileNames table = NamesOf(engine, path, table_name);
  const TFileNames work = NamesOf(engine, path, work_name);
  if (!replacement.Exists(work.Normal[0])) replacement.Raise(DUVEZE_OSENOENT, work.Normal[0]);

  // 1. The new table on the device before anything of the old one moves.
  for (const std::string& file : work.Normal) {
    if (replacement.Exists(file)) replacement.ForceToDevice(file);
  }
  replacement.SyncFolder();

  std::array<std::string, 3> aside;
  // Files that go once the new table is in place: the old table's without
  // a backup, else an earlier backup's.
  std::array<std::string, 3> leaving;
  const std::array<std::string, 3> spare = NamesOf(engine, path, directory.GetTempTableName()).Normal;
  if (keep_backup) {
    aside = table.Backup;
  } else {
    aside = spare;
    leaving = spare;
  }

  try {
    // An earlier backup moves to the spare names, and comes back with the
    // rest when the swap fails.
    if (keep_backup) {
      for (size_t n = 0; n < 3; ++n) {
        if (!replacement.Exists(aside[n])) continue;
        replacement.Rename(aside[n], spare[n]);
        leaving[n] = spare[n];
      }
    }
    // 2. and 3. The data file moves first and comes back last, so a table
    // under its name always has its data file.
    for (size_t n = 0; n < 3; ++n) {
      if (replacement.Exists(table.Normal[n])) replacement.Rename(table.Normal[n], aside[n]);
    }
    for (size_t n = 3; n-- > 0;) {
      if (replacement.Exists(work.Normal[n])) replacement.Rename(work.Normal[n], table.Normal[n]);
    }
    // 4.
    replacement.SyncFolder();
  } catch (...) {
    replacement.Undo();
    throw;
  }
  replacement.Keep();
  if (std::all_of(leaving.begin(), leaving.end(), [](const std::string& file) { return file.empty(); })) return;
  // 5. The files set aside, now that the new table is in place for good.
  // Each file on its own: one that cannot go does not keep the others.
  for (const std::string& file : leaving) {
    try {
      if (!file.empty() && replacement.Exists(file)) replacement.Delete(file);
    } catch (const std::exception& error) {
      ReportSwallowedException(error.what());
    }
  }
  try {
    replacement.SyncFolder();
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
}

}  // namespace engine
