// Transactions of a directory: over all its tables (the database
// transaction lock holds every slot's transaction byte from start to end,
// each commit takes the database write lock for its writes) or over a named
// list of tables (each holds its own transaction byte, taken in ascending
// slot order, and its own write lock while it writes).
//
// A commit writes table by table under one undo record (write_undo.h) for
// all of them, each table's writes journaled (commit_journal.h): when a
// write fails, every table written so far is put back, so the files hold
// all of the transaction or none of it (and after a crash, the next
// openers roll the journals back); memory holds its changes as before the commit, and the transaction
// stays active for the caller's rollback (or another commit). Only once
// every table is written does each give back its locks and held records.
#include <algorithm>
#include <exception>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/path_names.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/name_list.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"

namespace engine {

namespace {

constexpr size_t kListNameLength = 60;

uint32_t SlotOf(const TDataTable* table) { return table->Locks() ? table->Locks()->Slot() : 0; }

// Writes the members' changes, last to first (a table listed twice once),
// as one: all of them or, after a failure, none. Each journaled table's
// journal names one commit record when more than one table takes part, so
// that a crash leaves all of them rolled back or none (commit_journal.h):
// the record's removal is the moment the commit is done. Then each ends its
// commit; a failure there passes on once every table was ended.
void CommitTables(TDataEngine& engine, const std::vector<TDataTable*>& members, bool force_flush, bool final) {
  std::vector<TDataTable*> writers;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if ((*it)->InTransaction() && std::find(writers.begin(), writers.end(), *it) == writers.end()) {
      writers.push_back(*it);
    }
  }
  const size_t journaled =
      static_cast<size_t>(std::count_if(writers.begin(), writers.end(), [](TDataTable* t) { return t->Journaled(); }));
  TCommitRecord record(engine);
  TWriteUndo undo;
  std::vector<TDataTable*> asked;
  bool recorded = false;
  std::exception_ptr failure;
  try {
    if (journaled > 1) {
      const TDataTable& first = **std::find_if(writers.begin(), writers.end(), [](TDataTable* t) { return t->Journaled(); });
      record.Create(first.DataFile().FileName,
                    force_flush || first.Session().ForceBufferFlush());
    }
    for (TDataTable* table : writers) {
      asked.push_back(table);
      if (!table->WriteCommit(force_flush, undo, record.Leaf(), table == writers.back())) asked.pop_back();
    }
    // Every table is written: the commit is done once the record goes,
    // or, without one, once the table's journal is cleared. Each data
    // file's write mark says written before, and done after
    // (commit_journal.h); none says written before every table is, so
    // that a record lost with a table of the commit unwritten is never
    // taken for a done commit by the tables written before it.
    recorded = record.Created();
    if (recorded) {
      for (TDataTable* table : asked) table->MarkWriteDone(true);
      try {
        record.Remove();
      } catch (...) {
        // The record gone, the commit is done: its folder's sync failing
        // passes on once every table was ended, nothing is put back.
        if (!record.Deleted()) throw;
        failure = std::current_exception();
      }
    } else {
      for (TDataTable* table : asked) table->EndJournal(TDataTable::TJournalEnd::Done);
    }
  } catch (...) {
    for (TDataTable* table : asked) table->ReopenWriteMark();
    const TEngineFile* failed = undo.Restore();
    for (TDataTable* table : asked) table->UndoCommitWrite(undo);
    // Put back whole, the journals are cleared; otherwise they stay, with
    // the record, for the next openers to roll every table back.
    for (TDataTable* table : asked) {
      table->EndJournal(failed ? TDataTable::TJournalEnd::Kept : TDataTable::TJournalEnd::PutBack);
    }
    if (!failed) {
      try {
        record.Remove();
      } catch (...) {
        // A record without journals names nothing.
      }
    }
    if (failed) {
      for (TDataTable* table : asked) {
        if (table->OwnsFile(failed)) table->RaiseNeedsRepair();
      }
    }
    throw;
  }
  undo.Drop();
  // The record gone, the journals undo nothing.
  if (recorded) {
    for (TDataTable* table : asked) table->EndJournal(TDataTable::TJournalEnd::Finished);
  }
  for (TDataTable* table : asked) {
    try {
      table->EndCommit(final);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void TDataDirectory::StartTransaction(bool no_request, std::span<const std::string> tables) {
  if (ReadOnly || InTransaction) return;
  if (IsRemote() && !no_request) {
    RunServerRequest(REQUEST_STARTTRANS, [&](TFrame& request) {
      if (session_.ServerVersion < kVersionTransactionTables) return;
      WriteNameList(request, tables);
    });
  }
  const bool remote = IsRemote();
  if (!tables.empty()) {
    TableListTransaction = true;
    // Tables opened here for the list only are closed again when the start
    // fails, as a final commit closes them.
    auto release_opened = [this] {
      try {
        ReleaseTransactionTables();
      } catch (...) {
        // The start's own failure is the one to report.
      }
    };
    try {
      for (const std::string& name : tables) {
        if (!TableExists(name, true, false)) OpenTable(name, {}, false, false, false, false, true, true);
      }
    } catch (...) {
      TableListTransaction = false;
      release_opened();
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
      release_opened();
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
    RunServerRequest(REQUEST_COMMITTRANS, [&](TFrame& request) {
      request.WriteBool(force_flush);
      request.WriteBool(final);
    });
  }
  const bool remote = IsRemote();
  // A remote directory's tables write nothing here.
  const auto commit = [&](const std::vector<TDataTable*>& members) {
    if (remote) {
      for (auto it = members.rbegin(); it != members.rend(); ++it) (*it)->CommitTransaction(force_flush, final);
    } else {
      CommitTables(session_.Engine(), members, force_flush, final);
    }
  };
  if (TableListTransaction) {
    commit(TransactionTables);
  } else {
    if (!remote && locks_) locks_->WriteLockDatabase();
    try {
      commit(Tables);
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
  if (IsRemote() && !no_request) RunServerRequest(REQUEST_ROLLBACKTRANS, {});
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
