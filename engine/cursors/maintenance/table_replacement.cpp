// The swap of a rebuilt table into place (table_replacement.h).
#include "engine/cursors/maintenance/table_replacement.h"

#include <array>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/text/path_names.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/replacement_intent.h"
#include "engine/storage/work_files.h"

namespace engine {

namespace {

// The data, index and BLOB file names of a table, bare.
std::array<std::string, 3> NamesOf(const TDataEngine& engine, std::string_view name, bool backup) {
  const std::string& data = engine.TableDataExtension;
  if (backup) {
    return {ForceFileExt(name, data, engine.TableDataBackupExtension),
            ForceFileExt(name, data, engine.TableIndexBackupExtension),
            ForceFileExt(name, data, engine.TableBlobBackupExtension)};
  }
  return {ForceFileExt(name, data, engine.TableDataExtension), ForceFileExt(name, data, engine.TableIndexExtension),
          ForceFileExt(name, data, engine.TableBlobExtension)};
}

}  // namespace

TReplacementHold::TReplacementHold(TDataDirectory& directory, std::string_view table_name) {
  if (!directory.Locks()) return;
  entry_ = &directory.Locks()->GetTableLocks(TableLockName(directory.Session().Engine(), table_name));
  took_ = entry_->WriteLock(false);
}

TReplacementHold::~TReplacementHold() {
  if (!took_) return;
  try {
    entry_->WriteUnlock(false);
  } catch (const std::exception& error) {
    ReportSwallowedException(error.what());
  }
}

void ReplaceTableFiles(TDataDirectory& directory, std::string_view table_name, std::string_view work_name,
                       bool keep_backup) {
  TDataEngine& engine = directory.Session().Engine();
  const bool in_memory = directory.IsInMemory();
  size_t index = 0;
  for (const std::string_view name : {table_name, work_name}) {
    if (!directory.FindTable(ForceFileExt(name, engine.TableDataExtension, engine.TableDataExtension), index)) {
      continue;
    }
    // A table object that only a directory keeping tables open holds
    // (nobody uses it) is closed for good; one in use refuses the swap.
    TDataTable* held = directory.Tables[index];
    if (held->OpenCount() > 0 || held->InTransaction()) {
      engine.RaiseError(DUVEZE_OSEACCES, {.DatabaseName = directory.GetPath(), .TableName = name});
    }
    directory.CloseTable(held, false, false, false, true);
  }
  // A write a dead program left half done in the old files is rolled
  // back, so that its journal does not stay to act on the new ones; a
  // record left for this name is settled before a new one is written.
  directory.SettleTableJournal(table_name);
  SettleReplacement(directory, table_name);
  const std::string& path = directory.Path();
  const std::array<std::string, 3> table = NamesOf(engine, table_name, false);
  const std::array<std::string, 3> work = NamesOf(engine, work_name, false);
  auto exists = [&](const std::string& name) { return engine.FileExists(path + name, in_memory); };
  if (!exists(work[0])) {
    engine.RaiseError(DUVEZE_OSENOENT, {.DatabaseName = directory.GetPath(), .TableName = path + work[0]});
  }

  // 1. The new table on the device before anything of the old one moves.
  if (!in_memory) {
    for (const std::string& file : work) {
      if (exists(file)) ForceFileToDevice(engine, path + file);
    }
  }

  // The moves. Files that go once the new table is in place: the old
  // table's without a backup, else an earlier backup's.
  const std::array<std::string, 3> spare = NamesOf(engine, TableWorkName(directory, table_name), false);
  const std::array<std::string, 3> aside = keep_backup ? NamesOf(engine, table_name, true) : spare;
  TReplacementIntent intent;
  if (keep_backup) {
    for (size_t n = 0; n < 3; ++n) {
      if (!exists(aside[n])) continue;
      intent.Moves.push_back({aside[n], spare[n]});
      intent.Leaving.push_back(spare[n]);
    }
  }
  // The data file moves first and comes back last, so a table under its
  // name always has its data file.
  for (size_t n = 0; n < 3; ++n) {
    if (!exists(table[n])) continue;
    intent.Moves.push_back({table[n], aside[n]});
    if (!keep_backup) intent.Leaving.push_back(spare[n]);
  }
  for (size_t n = 3; n-- > 0;) {
    if (exists(work[n])) intent.Moves.push_back({work[n], table[n]});
  }

  // 2. to 6.
  TFileSwap swap(directory, table_name, std::move(intent));
  swap.Begin();
  swap.Make();
  swap.Finish();
}

}  // namespace engine
