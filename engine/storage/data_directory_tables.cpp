// The directory's tables: one shared TDataTable per table name, in Tables
// sorted by CompareDataTableName.
#include <algorithm>
#include <memory>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/foundation/wire/frame.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/replacement_intent.h"
#include "platform/random_name.h"

namespace engine {

namespace {

// Temporary names are tried this often before the directory gives up.
constexpr uint32_t kTempNameTries = 65536;

}  // namespace

bool TDataDirectory::FindTable(std::string_view name, size_t& index) const {
  const std::string_view extension = session_.Engine().TableDataExtension;
  size_t low = 0;
  size_t high = Tables.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = CompareDataTableName(Tables[middle]->Name(), name, extension);
    if (order == 0) {
      index = middle;
      return true;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  index = low;
  return false;
}

namespace {

[[noreturn]] void RaiseAccess(TDataDirectory& directory, std::string_view table) {
  const std::string database = directory.GetPath();
  directory.Session().Engine().RaiseError(DUVEZE_OSEACCES, {.DatabaseName = database, .TableName = table});
}

// Closes an idle table object for good, also when the directory keeps
// tables open.
void CloseForGood(TDataDirectory& directory, TDataTable& table, bool discard_temporary = false) {
  if (!table.IsOpen()) return;
  const bool keep = directory.KeepTablesOpen;
  directory.KeepTablesOpen = false;
  try {
    table.Close(discard_temporary, true);
  } catch (...) {
    directory.KeepTablesOpen = keep;
    throw;
  }
  directory.KeepTablesOpen = keep;
}

}  // namespace

TDataTable& TDataDirectory::OpenTable(std::string_view name, std::string_view display_name, bool exclusive,
                                      bool temporary, bool keep_count_a, bool keep_count_b, bool no_open,
                                      bool verify, bool repair) {
  auto join = [&](TDataTable& table) {
    if (keep_count_a == keep_count_b) table.IncSecondUseCount();
    if (InTransaction && !TableListTransaction && !keep_count_a) table.StartTransaction();
  };
  size_t index = 0;
  if (FindTable(name, index)) {
    TDataTable& table = *Tables[index];
    if (no_open) return table;
    const bool unused = table.OpenCount() == 0 && !table.InTransaction();
    // A kept table nobody uses is as good as closed: asked for exclusively,
    // it is closed for good and opened anew with exclusive files.
    if (unused && KeepTablesOpen && exclusive) CloseForGood(*this, table);
    // Held from its creation, but asked for otherwise than it was made
    // (shared, or as a lasting table): closed, and opened anew as asked.
    if (unused && table.HeldFromCreation() && (!exclusive || !temporary)) CloseForGood(*this, table);
    if (unused && (!KeepTablesOpen || !table.IsOpen())) {
      table.SetExclusive(exclusive);
      table.SetTemporary(temporary);
      table.SetOpenerName(display_name);
      table.Open(false, verify, repair);
      join(table);
      return table;
    }
    if (table.Exclusive() || exclusive) {
      // Only an exclusive table that just its transaction holds may be had
      // again; a shared one in a transaction keeps shared files.
      const bool reopen = table.OpenCount() == 0 && table.InTransaction() && table.Exclusive();
      if (!reopen) RaiseAccess(*this, table.GetTableName());
    }
    table.Open(false, verify, repair);
    if (keep_count_a == keep_count_b) table.IncSecondUseCount();
    return table;
  }
  auto table = std::make_unique<TDataTable>(*this, name, display_name, exclusive, temporary, ReadOnly);
  table->Open(no_open, verify, repair);
  if (!no_open) {
    join(*table);
  } else if (InTransaction && !TableListTransaction && !keep_count_a) {
    table->StartTransaction();
  }
  Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(index), table.get());
  return *table.release();
}

void TDataDirectory::CloseTable(TDataTable* table, bool discard_temporary, bool keep_count_a, bool keep_count_b,
                                bool force) {
  const auto at = std::find(Tables.begin(), Tables.end(), table);
  if (at == Tables.end()) {
    // Not ours: the object may be gone, so only the database is named.
    const std::string database = GetPath();
    session_.Engine().RaiseError(DUVEZE_OSENOENT, {.DatabaseName = database});
  }
  auto release = [&] {
    Tables.erase(std::find(Tables.begin(), Tables.end(), table));
    delete table;
  };
  if (force) {
    table->Close(discard_temporary, true);
    if (table->OpenCount() == 0 && !table->InTransaction()) release();
    return;
  }
  if (table->OpenCount() > 0) table->Close(discard_temporary, false);
  // A table held from its creation waits open for its creator's open.
  if (table->HeldFromCreation() && table->IsOpen()) return;
  if (table->OpenCount() == 0 && !table->InTransaction() && (!KeepTablesOpen || table->Exclusive())) {
    // Kept tables stay open; anything else is closed already.
    if (table->IsOpen()) CloseForGood(*this, *table, discard_temporary);
    release();
  } else if (keep_count_a == keep_count_b) {
    table->DecSecondUseCount();
  }
}

TDataTable& TDataDirectory::CreateTable(std::string_view name, bool temporary,
                                        std::span<const TFieldDefinition> fields, const TTableIndexes& indexes,
                                        const TTableProperties& properties) {
  // The name GetTempTableName just found free (its data file in every
  // case) is spelled by nobody else: its files need no look for a case
  // variant.
  const bool fresh_name = temporary && !fresh_temp_name_.empty() &&
                          CompareDataTableName(name, fresh_temp_name_, session_.Engine().TableDataExtension) == 0;
  fresh_temp_name_.clear();
  CheckWritable(name);
  // A write and a swap a dead program left half done are settled before
  // the name is used: neither journal nor record may act on files made
  // afterwards.
  if (!temporary) SettleTableJournal(name, true);
  SettleReplacementOnOpen(*this, name, nullptr);
  size_t index = 0;
  TDataTable* table = nullptr;
  std::unique_ptr<TDataTable> fresh;
  if (FindTable(name, index)) {
    table = Tables[index];
    if (table->OpenCount() > 0 || table->InTransaction()) RaiseAccess(*this, table->GetTableName());
    CloseForGood(*this, *table);
  } else {
    fresh = std::make_unique<TDataTable>(*this, name, std::string_view(), true, temporary, ReadOnly);
    table = fresh.get();
  }
  table->SetExclusive(true);
  table->SetTemporary(temporary);
  table->CreateFiles(fields, indexes, properties, fresh_name);
  if (fresh) Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(index), fresh.release());
  return *table;
}

void TDataDirectory::RenameTable(std::string_view name, TDataDirectory& new_directory, std::string_view new_name,
                                 bool to_backup) {
  CheckWritable(name);
  // The files move whole, and without a journal left under the old name.
  SettleTableJournal(name);
  SettleReplacementOnOpen(*this, name, nullptr);
  // The new name's journal and record too: a swap left half done there may
  // have no data file under the name, and files renamed to it would pass
  // for moves already made; a journal there would act on them.
  if (!to_backup) new_directory.SettleTableJournal(new_name);
  SettleReplacementOnOpen(new_directory, new_name, nullptr);
  size_t index = 0;
  if (!FindTable(name, index)) {
    TDataTable temporary(*this, name, std::string_view(), false, false, ReadOnly);
    temporary.RenameFiles(new_directory, new_name, to_backup);
    return;
  }
  TDataTable* table = Tables[index];
  if (table->OpenCount() > 0 || table->InTransaction()) RaiseAccess(*this, table->GetTableName());
  CloseForGood(*this, *table);
  table->RenameFiles(new_directory, new_name, to_backup);
  Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(index));
  size_t target = 0;
  // The object follows its files: to its new name here, or away with them
  // (another directory, the backup names, a name another object holds).
  if (&new_directory != this || to_backup || FindTable(new_name, target)) {
    delete table;
    return;
  }
  table->SetName(new_name);
  table->SetOpenerName({});
  Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(target), table);
}

void TDataDirectory::DeleteTable(std::string_view name) {
  CheckWritable(name);
  // No journal stays to act on a table made anew under the name.
  SettleTableJournal(name, true);
  SettleReplacementOnOpen(*this, name, nullptr);
  size_t index = 0;
  if (!FindTable(name, index)) {
    TDataTable temporary(*this, name, std::string_view(), false, false, ReadOnly);
    temporary.DeleteFiles();
    return;
  }
  TDataTable* table = Tables[index];
  if (table->OpenCount() > 0 || table->InTransaction()) RaiseAccess(*this, table->GetTableName());
  CloseForGood(*this, *table);
  table->DeleteFiles();
  Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(index));
  delete table;
}

void TDataDirectory::SettleTableJournal(std::string_view name, bool replacing) {
  TDataTable probe(*this, name, std::string_view(), false, false, ReadOnly);
  probe.SettleJournal(replacing);
}

bool TDataDirectory::TableExists(std::string_view name, bool list_only, bool temporary) {
  TDataEngine& engine = session_.Engine();
  const std::string file =
      ForceFileExt(name, engine.TableDataExtension, temporary ? engine.TableDataTempExtension : engine.TableDataExtension);
  size_t index = 0;
  if (FindTable(file, index)) return true;
  if (list_only) return false;
  if (IsRemote()) {
    bool exists = false;
    RunServerRequest(
        REQUEST_TABLEEXISTS, [&](TFrame& request) { request.WriteString(name); },
        [&](TFrame& reply) { exists = reply.ReadBool(); });
    return exists;
  }
  // A swap a dead program left half done may have no data file under the
  // name: it is settled first, as an opener would, so that the answer is
  // the table's and not that of the swap's state.
  if (!temporary) SettleReplacementOnOpen(*this, name, nullptr);
  return engine.FileExists(path_ + file, IsInMemory());
}

std::string TDataDirectory::GetTempTableName() {
  // A random name: processes that share the private directory never pick
  // the same one, and nobody can plant a file or a link under it before
  // the table is made (its files are then made exclusively, CreateTable).
  const std::string& extension = session_.Engine().TableDataExtension;
  for (uint32_t counter = 0; counter < kTempNameTries; ++counter) {
    std::string candidate(1, 't');
    candidate += platform::RandomNameText();
    candidate += extension;
    if (!TableExists(candidate, false, true)) {
      if (!IsRemote() && !IsInMemory()) fresh_temp_name_ = candidate;
      return candidate;
    }
  }
  RaiseAccess(*this, "t");
}

void TDataDirectory::DoRemoteProgress(const std::string& text, uint16_t percent) {
  if (!on_progress_.Assigned()) return;
  if (IsRemote()) {
    on_progress_(text, percent);
    return;
  }
  const size_t cut = text.find_last_of("\\/:");
  const std::string file = cut == std::string::npos ? text : text.substr(cut + 1);
  const size_t dot = file.find_last_of('.');
  if (dot == std::string::npos) return;
  const std::string_view extension = std::string_view(file).substr(dot);
  const std::string base = file.substr(0, dot);
  const TDataEngine& engine = session_.Engine();
  std::string_view kind;
  if (CompareShortText(extension, engine.TableDataExtension) == 0) {
    kind = " (data)";
  } else if (CompareShortText(extension, engine.TableIndexExtension) == 0) {
    kind = " (indexes)";
  } else if (CompareShortText(extension, engine.TableBlobExtension) == 0) {
    kind = " (BLOBs)";
  } else {
    return;
  }
  on_progress_(base + std::string(kind), percent);
}

}  // namespace engine
