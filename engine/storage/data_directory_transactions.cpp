// Transactions of a directory: over all its tables (the database
// transaction lock holds every slot's transaction byte from start to end,
// each commit takes the database write lock for its writes) or over a named
// list of tables (each holds its own transaction byte, taken in ascending
// slot order, and its own write lock while it writes).
//
// A commit writes table by table, without a journal: when one fails, the
// tables written before it stay written, and the transaction stays active
// for the caller's rollback, which drops what was not written.
#include <algorithm>
#include <exception>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"

namespace engine {

namespace {

constexpr size_t kListNameLength = 60;

uint32_t SlotOf(const TDataTable* table) { return table->Locks() ? table->Locks()->Slot() : 0; }

}  // namespace

void TDataDirectory::StartTransaction(bool no_request, std::span<const std::string> tables) {
  if (ReadOnly || InTransaction) return;
  if (IsRemote() && !no_request) {
    // The request goes to the server, which the remote client sends.
    session_.CheckConnected();
    session_.RaiseConnectionLost();
  }
  const bool remote = IsRemote();
  if (!tables.empty()) {
    TableListTransaction = true;
    try {
      for (const std::string& name : tables) {
        if (!TableExists(name, true, false)) OpenTable(name, {}, false, false, false, false, true, true);
      }
    } catch (...) {
      TableListTransaction = false;
      throw;
    }
    const std::string& extension = session_.Engine().TableDataExtension;
    try {
      TransactionTables.clear();
      for (TDataTable* table : Tables) {
        const std::string own = ExtractFileNameNoExt(table->Name(), extension).substr(0, kListNameLength);
        for (const std::string& name : tables) {
          const std::string listed = ExtractFileNameNoExt(name, extension).substr(0, kListNameLength);
          if (CompareShortText(TrimBlanks(own), TrimBlanks(listed)) == 0) TransactionTables.push_back(table);
        }
      }
      // One order for every process: no deadlock between two lists.
      std::stable_sort(TransactionTables.begin(), TransactionTables.end(),
                       [](const TDataTable* a, const TDataTable* b) { return SlotOf(a) < SlotOf(b); });
      for (TDataTable* table : TransactionTables) table->StartTransaction();
      InTransaction = true;
    } catch (...) {
      for (auto it = TransactionTables.rbegin(); it != TransactionTables.rend(); ++it) {
        try {
          (*it)->RollbackTransaction(false);
        } catch (...) {
          // The start's own failure is the one to report.
        }
      }
      TransactionTables.clear();
      InTransaction = false;
      TableListTransaction = false;
      throw;
    }
    return;
  }
  TableListTransaction = false;
  if (!remote && locks_) locks_->TransactionLockDatabase();
  try {
    for (TDataTable* table : Tables) table->StartTransaction();
    InTransaction = true;
  } catch (...) {
    for (TDataTable* table : Tables) {
      try {
        table->RollbackTransaction(false);
      } catch (...) {
      }
    }
    if (!remote && locks_) {
      try {
        locks_->TransactionUnlockDatabase();
      } catch (...) {
      }
    }
    InTransaction = false;
    throw;
  }
}

void TDataDirectory::Commit(bool force_flush, bool final, bool no_request) {
  if (ReadOnly || !InTransaction) return;
  if (IsRemote() && !no_request) {
    session_.CheckConnected();
    session_.RaiseConnectionLost();
  }
  const bool remote = IsRemote();
  if (TableListTransaction) {
    for (auto it = TransactionTables.rbegin(); it != TransactionTables.rend(); ++it) {
      (*it)->CommitTransaction(force_flush, final);
    }
  } else {
    if (!remote && locks_) locks_->WriteLockDatabase();
    try {
      for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) (*it)->CommitTransaction(force_flush, final);
    } catch (...) {
      if (!remote && locks_) {
        try {
          locks_->WriteUnlockDatabase();
        } catch (...) {
        }
      }
      throw;
    }
    if (!remote && locks_) locks_->WriteUnlockDatabase();
    if (final && !remote && locks_) locks_->TransactionUnlockDatabase();
  }
  if (final) {
    InTransaction = false;
    TableListTransaction = false;
    TransactionTables.clear();
    ReleaseTransactionTables();
  }
}

void TDataDirectory::Rollback(bool no_request) {
  if (ReadOnly || !InTransaction) return;
  if (IsRemote() && !no_request) {
    session_.CheckConnected();
    session_.RaiseConnectionLost();
  }
  const bool remote = IsRemote();
  // Every table is rolled back and every lock given back, whatever fails
  // on the way; the first failure is reported at the end.
  std::exception_ptr failure;
  auto step = [&](auto&& body) {
    try {
      body();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // A table whose changes could not be dropped stays in the transaction
  // (nothing of it is written there), and so does the directory, with its
  // database transaction lock: the caller rolls back again.
  const std::vector<TDataTable*>& members = TableListTransaction ? TransactionTables : Tables;
  for (auto it = members.rbegin(); it != members.rend(); ++it) step([&] { (*it)->RollbackTransaction(); });
  if (std::any_of(members.begin(), members.end(), [](const TDataTable* table) { return table->InTransaction(); })) {
    std::rethrow_exception(failure);
  }
  if (!TableListTransaction && !remote && locks_) step([&] { locks_->TransactionUnlockDatabase(); });
  InTransaction = false;
  TableListTransaction = false;
  TransactionTables.clear();
  step([&] { ReleaseTransactionTables(); });
  if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::CommitActiveTransaction() {
  if (InTransaction) Commit(true, true, false);
}

void TDataDirectory::ReleaseTransactionTables() {
  for (size_t i = Tables.size(); i > 0; --i) {
    if (i > Tables.size()) continue;
    TDataTable* table = Tables[i - 1];
    if (table->OpenCount() == 0) CloseTable(table, true, false, false, false);
  }
}

}  // namespace engine
