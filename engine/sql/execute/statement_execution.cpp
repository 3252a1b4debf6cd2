// Execution of a prepared block: the dispatcher, the transaction
// statements and the executors of the table statements (kinds 5-17).
//
// The table statements work on the block's result cursor, which
// preparation created over the named table. Each opens it exclusive and
// neither statement-owned nor temporary; IF EXISTS on a missing table does
// nothing. The cursor's progress, stepped-progress, data-lost and log events
// are relayed to the statement's callbacks while an operation runs.
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/table_definition.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/statement_execution.h"
#include "engine/storage/data_directory.h"
#include "engine/foundation/io/os_layer.h"

namespace engine {

namespace {

// Installs the relays of the cursor's events for one operation.
class TEventRelay {
 public:
  // saved_ takes its copy of the hooks in the initialiser list, before the body overwrites them.
  // The lambdas capture nothing and reach the owner through Data, so both the cursor and the owner
  // must outlive the relay.
  TEventRelay(TDataCursor& cursor, TQueryOwner& owner) : cursor_(cursor), saved_(cursor.Hooks) {
    cursor.Hooks.Progress.Routine = [](void* data, uint8_t percent) {
      static_cast<TQueryOwner*>(data)->ReportProgress(percent);
    };
    cursor.Hooks.Progress.Data = &owner;
    cursor.Hooks.SteppedProgress.Routine = [](void* data, const std::string& step, uint8_t percent) {
      static_cast<TQueryOwner*>(data)->ReportSteppedProgress(step, percent);
    };
    cursor.Hooks.SteppedProgress.Data = &owner;
    // go_on and stop_asking are passed on by reference, so what the owner's callback answers
    // reaches the cursor that raised the event.
    cursor.Hooks.DataLost.Routine = [](void* data, TDataLossCause cause, const std::string& text, bool& go_on,
                                       bool& stop_asking) {
      static_cast<TQueryOwner*>(data)->ReportDataLost(static_cast<uint8_t>(cause), text, go_on, stop_asking);
    };
    cursor.Hooks.DataLost.Data = &owner;
    cursor.Hooks.LogMessage.Routine = [](void* data, const std::string& text) {
      static_cast<TQueryOwner*>(data)->ReportLog(text);
    };
    cursor.Hooks.LogMessage.Data = &owner;
  }
  // Puts back the whole saved set, also when the operation throws, so no hook keeps pointing at
  // the owner.
  ~TEventRelay() { cursor_.Hooks = saved_; }
  TEventRelay(const TEventRelay&) = delete;
  TEventRelay& operator=(const TEventRelay&) = delete;

 private:
  TDataCursor& cursor_;
  TCursorEventHooks saved_;
};

// Opens the result cursor for a table statement and closes it again when
// the scope ends.
class TOpenTarget {
 public:
  // The flags are set before OpenCursor so that they hold for this open, and they are not put back
  // when the scope ends. If OpenCursor throws, the destructor does not run, as the object was
  // never completed.
  TOpenTarget(TDataCursor& cursor, bool exclusive) : cursor_(cursor) {
    cursor.Exclusive = exclusive;
    cursor.StatementOwned = false;
    cursor.Temporary = false;
    cursor.ReadOnly = false;
    cursor.OpenCursor(false);
  }
  // An exception leaving a destructor would end the program, hence the catch-all. The Opened test
  // covers a cursor that the operation has already closed.
  ~TOpenTarget() {
    try {
      if (cursor_.Opened()) cursor_.CloseCursor(false);
    } catch (...) {
      // The operation's own error, if any, is the one that passes on.
    }
  }
  TOpenTarget(const TOpenTarget&) = delete;
  TOpenTarget& operator=(const TOpenTarget&) = delete;

 private:
  TDataCursor& cursor_;
};

// Sets the same flags as an exclusive TOpenTarget but opens nothing: create, drop and rename hand
// the cursor over without opening it here.
void PrepareForTable(TDataCursor& cursor) {
  cursor.Exclusive = true;
  cursor.StatementOwned = false;
  cursor.Temporary = false;
  cursor.ReadOnly = false;
}

}  // namespace

// A block without a directory or result cursor counts as having no table, so an IF EXISTS
// statement then ends quietly.
bool TDataQuery::TargetExists() const {
  if (Directory == nullptr || ResultCursor == nullptr) return false;
  return Directory->TableExists(ResultCursor->TableName(), false, false);
}

// Starts from a fresh definition, so nothing the caller left in it survives. Fields keep the order
// of FieldDefinitions.
void TDataQuery::BuildTableDefinition(TTableDefinition& definition) const {
  definition = TTableDefinition{};
  definition.LocaleID = LocaleID;
  definition.UserMajorVersion = UserMajorVersion;
  definition.UserMinorVersion = UserMinorVersion;
  definition.Encrypted = Encrypted != 0;
  definition.Password = Password;
  definition.Description = Description;
  definition.IndexPageSize = IndexPageSize;
  definition.BlobBlockSize = BlobBlockSize;
  // The target is unsigned, so a negative value becomes 0 instead of wrapping to a huge number: -1
  // gives 0, 25 gives 25.
  definition.LastAutoInc = LastAutoIncValue >= 0 ? static_cast<uint32_t>(LastAutoIncValue) : 0;
  // The flags tell a list that was given from one left out: a given list replaces the default of
  // TTableDefinition even when it is empty, and one left out keeps that default.
  if (StopWordsGiven != 0 || SpaceCharsGiven != 0 || IncludeCharsGiven != 0) {
    if (StopWordsGiven != 0) definition.StopWords = StopWords;
    if (SpaceCharsGiven != 0) definition.SpaceChars = SpaceChars;
    if (IncludeCharsGiven != 0) definition.IncludeChars = IncludeChars;
  }
  for (size_t i = 0; i < FieldDefinitions.size(); ++i) definition.Fields.push_back(FieldDefinitionAt(i));
  // Definition 0 is the primary index, 1 to LastIndexSlot are the secondary ones and the last
  // definition is the text index. With LastIndexSlot 2, places 1 and 2 are filled and
  // SecondaryCount is 2; with 0 the loop does not run.
  definition.Indexes.Places[kPrimaryIndex] = IndexDefinitionAt(0);
  for (uint8_t slot = 1; slot <= LastIndexSlot; ++slot) definition.Indexes.Places[slot] = IndexDefinitionAt(slot);
  definition.Indexes.SecondaryCount = LastIndexSlot;
  definition.Indexes.Places[kTextIndex] = IndexDefinitionAt(kMaxIndexDefinitions - 1);
}

void TDataQuery::ExecuteCreateTable() {
  if (IfNotExists != 0 && TargetExists()) return;
  TTableDefinition definition;
  BuildTableDefinition(definition);
  PrepareForTable(*ResultCursor);
  ResultCursor->CreateTable(definition, false);
}

void TDataQuery::ExecuteEmptyTable() {
  if (IfExists != 0 && !TargetExists()) return;
  TOpenTarget open(*ResultCursor, true);
  // The count has to be taken before the rows go. When IF EXISTS returns early, the 0 set by
  // ExecuteStatement stands.
  RowsAffected = static_cast<int32_t>(ResultCursor->GetRecordCount());
  ResultCursor->EmptyTable();
}

void TDataQuery::ExecuteDropTable() {
  if (IfExists != 0 && !TargetExists()) return;
  PrepareForTable(*ResultCursor);
  ResultCursor->DeleteTable();
}

void TDataQuery::ExecuteRenameTable() {
  if (IfExists != 0 && !TargetExists()) return;
  PrepareForTable(*ResultCursor);
  ResultCursor->RenameTable(NewTableName);
}

void TDataQuery::ExecuteCreateIndex() {
  if (IfExists != 0 && !TargetExists()) return;
  // CREATE INDEX keeps its one index in definition 0, the place that CREATE TABLE uses for the
  // primary index.
  const TIndexDefinition index = IndexDefinitionAt(0);
  {
    // The name is looked up under a non-exclusive open, so an index that is already there ends the
    // statement without exclusive access. The inner scope closes the cursor before it is opened
    // again below.
    TOpenTarget shared(*ResultCursor, false);
    if (IfNotExists != 0 && ResultCursor->IndexExists(index.Name())) return;
  }
  TOpenTarget open(*ResultCursor, true);
  // Declared after the open, so it is destroyed first: the hooks are restored before the cursor
  // closes.
  TEventRelay relay(*ResultCursor, *Owner);
  ResultCursor->AddSecondaryIndex(index, false);
}

void TDataQuery::ExecuteDropIndex() {
  if (IfExists != 0 && !TargetExists()) return;
  TOpenTarget open(*ResultCursor, true);
  // The primary index is told by this reserved name and not looked up with IndexExists. With IF
  // EXISTS, a table that has just the default primary index is left as it is.
  if (CompareShortText(IndexName, "PRIMARY") == 0) {
    if (IfExists != 0 && ResultCursor->IsDefaultPrimaryIndex()) return;
    ResultCursor->DeleteIndex("");
    return;
  }
  if (IfExists != 0 && !ResultCursor->IndexExists(IndexName)) return;
  ResultCursor->DeleteIndex(IndexName);
}

void TDataQuery::ExecuteTransactionStatement() {
  TDataDirectory* directory = Owner->StatementDirectory();
  // This relies on RaiseTableError not returning, since the next line dereferences the directory.
  // The checks in the switch below rely on it too.
  if (directory == nullptr) Owner->RaiseTableError("No database for transaction statement");
  const std::string path = directory->GetPath();
  switch (StatementKind) {
    case kStatementStartTransaction:
      if (directory->InTransaction) Owner->RaiseTableError("Transaction already in progress for " + path + " database");
      // Without a table list the overload that takes none is called; otherwise the list is passed
      // on.
      if (TransactionTables != nullptr) {
        directory->StartTransaction(false, *TransactionTables);
      } else {
        directory->StartTransaction(false);
      }
      break;
    case kStatementRollback:
      if (!directory->InTransaction) Owner->RaiseTableError("No transaction in progress for " + path + " database");
      directory->Rollback(false);
      break;
    case kStatementCommit:
      if (!directory->InTransaction) Owner->RaiseTableError("No transaction in progress for " + path + " database");
      directory->Commit(Flush != 0, true, false);
      break;
    default: break;
  }
}

// Recursive: nested blocks finish before this one starts, and their time counts in this block's as
// well as in their own. An exception leaves before the time and the plan footer are written.
void ExecuteStatement(TDataQuery& block, TDataCursor*& result) {
  const uint32_t start = TickCount();
  const bool plan = block.PlanRequested();
  if (plan) block.WritePlanHeader();
  // For an IN sub-query this call merely marks its values as out of date, so that the first test
  // in this execution reads them afresh.
  for (const auto& sub : block.SubQueries) {
    // The SELECT of INSERT ... SELECT is read row by row by its INSERT.
    if (sub->BlockRole == kBlockRoleInsertSelect) continue;
    TDataCursor* ignored = nullptr;
    ExecuteStatement(*sub, ignored);
  }
  for (const auto& member : block.SetMembers) {
    TDataCursor* ignored = nullptr;
    ExecuteStatement(*member, ignored);
  }
  // Reset before the dispatch, so that an executor that returns early leaves a null result and 0
  // rows, not those of an earlier execution.
  result = nullptr;
  block.RowsAffected = 0;
  switch (block.StatementKind) {
    case kStatementCreateTable: block.ExecuteCreateTable(); break;
    case kStatementEmptyTable: block.ExecuteEmptyTable(); break;
    case kStatementDropTable: block.ExecuteDropTable(); break;
    case kStatementRenameTable: block.ExecuteRenameTable(); break;
    case kStatementCreateIndex: block.ExecuteCreateIndex(); break;
    case kStatementDropIndex: block.ExecuteDropIndex(); break;
    case kStatementStartTransaction:
    case kStatementRollback:
    case kStatementCommit: block.ExecuteTransactionStatement(); break;
    case kStatementBackup:
    case kStatementRestore: break;
    case kStatementInsert:
    case kStatementUpdate:
    case kStatementDelete: block.ExecuteChange(); break;
    case kStatementAlterTable: block.ExecuteAlterTable(); break;
    case kStatementOptimizeTable: block.ExecuteOptimizeTable(); break;
    case kStatementExportTable: block.ExecuteExportTable(); break;
    case kStatementImportTable: block.ExecuteImportTable(); break;
    case kStatementVerifyTable: block.ExecuteVerifyTable(); break;
    case kStatementRepairTable: block.ExecuteRepairTable(); break;
    case kStatementUpgradeTable: block.ExecuteUpgradeTable(); break;
    case kStatementSelect:
      if (block.BlockRole == kBlockRoleSubQuery) {
        // Its rows are read when the outer block first tests them.
        block.ExecuteSubQuery();
        break;
      }
      block.ExecuteSelect(result);
      break;
    default: break;
  }
  const uint32_t end = TickCount();
  // Ticks are milliseconds: 250 of them give 0.25. Testing for inequality, not for a larger end,
  // still lets TicksBetween handle a counter that wrapped.
  block.ExecutionTime = end != start ? static_cast<double>(TicksBetween(start, end)) / 1000.0 : 0.0;
  if (plan) block.WritePlanFooter();
}

}  // namespace engine
