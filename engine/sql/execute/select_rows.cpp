// SELECT execution: the flow from a prepared block to its result cursor,
// and the executors of plain rows, DISTINCT and the identity value.
//
// A live result is the driver's own cursor, the WHERE clause its filter.
// A canned result is the block's result table, emptied and refilled by
// every execution: one record per accepted combination of source rows
// (or per group), its primary index giving the result order.
//
// TOP t. Without ORDER BY, or with one an index of the driver serves, the
// scan stops after t rows, t distinct ones under DISTINCT (unless HAVING,
// grouping or a set operation still needs the later rows). With an ORDER BY the result table
// sorts, the table never holds more than t records: a new record that
// sorts before the last one replaces it, any other is dropped.
//
// With one source and a result ordered by record identifier only, the
// result records keep their source records' identifiers, so the result
// lists the rows in the table's own order; the cursor's KeepRecordIDs is
// cleared again whatever happens.
#include <algorithm>
#include <cstring>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_codes.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_chain.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/result_values.h"
#include "engine/sql/execute/select_loop.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint16_t kRecordIdKeyField = 65535;

// Compares two result records over the primary index's key fields before
// the record identifier, in index order (descending fields reversed).
int CompareOrderKeys(const TDataQuery& block, const uint8_t* a, const uint8_t* b) {
  const TDataCursor& result = *block.ResultCursor;
  const TIndexDefinition& primary = result.GetIndexDef(0);
  for (uint8_t i = 0; i < primary.FieldCount(); ++i) {
    const uint16_t number = primary.FieldNumber(i);
    if (number == kRecordIdKeyField) break;
    const int order = CompareFieldValues(result.GetTableFieldDef(number), a, b, block.LocaleID,
                                         primary.CaseInsensitive());
    if (order != 0) return primary.FieldDescending(i) ? -order : order;
  }
  return 0;
}

// Clears KeepRecordIDs when the scope ends, also by an exception.
class TKeepRecordIds {
 public:
  TKeepRecordIds(TDataCursor& cursor, bool keep) : cursor_(cursor) { cursor.KeepRecordIDs = keep; }
  ~TKeepRecordIds() { cursor_.KeepRecordIDs = false; }
  TKeepRecordIds(const TKeepRecordIds&) = delete;
  TKeepRecordIds& operator=(const TKeepRecordIds&) = delete;

 private:
  TDataCursor& cursor_;
};

// The shared loop of SelectRows and SelectDistinct.
void SelectPlainRows(TDataQuery& block, bool distinct) {
  TDataCursor& result = *block.ResultCursor;
  TSourceTable* driver = block.DriverTable();
  if (driver == nullptr || !driver->IsOpen()) return;
  const TIndexDefinition& primary = result.GetIndexDef(0);
  const bool keep_ids = block.SourceTables.size() == 1 && primary.FieldCount() == 1 &&
                        primary.FieldNumber(0) == kRecordIdKeyField;
  TKeepRecordIds keep(result, keep_ids);
  if (block.OrderByIndexed != 0) driver->Cursor->SelectIndex(block.OrderingIndex);

  const int32_t top = block.TopCount;
  const bool no_members = block.SetMembers.empty();
  const bool top_insert = top >= 0 && no_members && (block.OrderByPresent == 0 || block.OrderByIndexed == 0);
  // Rows arrive in the result order when no ORDER BY is asked or an index
  // serves it, so the first t written (distinct ones under DISTINCT) are
  // the answer.
  const bool top_stop = top >= 0 && no_members && block.HavingPresent == 0 && block.GroupByPresent == 0 &&
                        (block.OrderByPresent == 0 || block.OrderByIndexed != 0);
  uint8_t* work = block.WorkRecord.data();
  uint8_t* last = block.WorkRecord2.data();
  const TDataCursor::TAppendOptions options = AppendWithoutHash();
  TRowImages images;
  std::string image;
  TRowImages::TDigest digest{};
  int64_t written = 0;
  int64_t held = 0;

  ForEachSelectedRow(block, [&] {
    if (block.MaxRowCount >= 0 && block.MaxRowCount <= written) return false;
    if (top_stop && written == top) return false;
    result.InitNewRecord(work);
    block.FillResultRecord(work);
    block.FillExpressionColumns(work);
    if (distinct) {
      images.Describe(block, work, image, digest);
      if (images.Find(digest, image) != nullptr) return true;
      std::memcpy(work + 9, digest.data(), digest.size());
    }
    if (keep_ids) TDataCursor::SetRecordID(work, TDataCursor::GetRecordID(driver->RecordBuffer.data()));
    if (top_insert && held >= top) {
      if (top <= 0) return true;
      result.SetToEnd();
      if (result.GetPriorRecord(last) != 0 || CompareOrderKeys(block, work, last) >= 0) return true;
      result.AppendRecord(work, options);
      result.SetToEnd();
      if (result.GetPriorRecord(last) == 0) result.DeleteRecord(last);
    } else {
      result.AppendRecord(work, options);
      ++held;
    }
    if (distinct) images.Add(digest, image, TDataCursor::GetRecordLink(work));
    ++written;
    return true;
  });
}

// Deletes every record of `result`, in index order as it reads them, a
// run of them at a time: they are read first, then deleted while the
// cursor stands before the first record or after the last one, so that no
// delete has to look for the record that follows it. `images` is scratch
// (at most 64 records or 256 KB).
void DeleteHeldRecords(TDataCursor& result, std::vector<uint8_t>& images) {
  const size_t size = std::max<size_t>(result.RecordSize(), 1);
  const size_t run = std::clamp<size_t>((size_t{256} << 10) / size, 1, 64);
  images.resize(run * size);
  for (;;) {
    result.SetToBegin();
    size_t read = 0;
    while (read < run && result.GetNextRecord(images.data() + read * size) == 0) ++read;
    // A full run leaves the cursor on its last record; a short one after
    // the last record of the table.
    if (read == run) result.SetToBegin();
    for (size_t i = 0; i < read; ++i) result.DeleteRecord(images.data() + i * size);
    if (read < run) return;
  }
}

}  // namespace

void TrimResult(TDataCursor& result, uint8_t* buffer, int64_t keep) {
  int64_t count = result.GetRecordCount();
  while (count > std::max<int64_t>(keep, 0)) {
    result.SetToEnd();
    if (result.GetPriorRecord(buffer) != 0) break;
    result.DeleteRecord(buffer);
    --count;
  }
}

void TDataQuery::SelectRows() { SelectPlainRows(*this, false); }

void TDataQuery::SelectDistinct() { SelectPlainRows(*this, true); }

void TDataQuery::SelectIdentity() {
  // The session's last autoincrement value, the one row's one field.
  uint8_t* work = WorkRecord.data();
  ResultCursor->InitNewRecord(work);
  if (const TDataSession* session = Owner->GetSession(); session != nullptr) {
    uint8_t value[4];
    platform::StoreLE32(value, session->LastAutoIncValue);
    ResultCursor->SetTableFieldData(1, work, value, false);
  }
  ResultCursor->AppendRecord(work, AppendWithoutHash());
}

void TDataQuery::ExecuteSelect(TDataCursor*& result) {
  result = nullptr;
  RowsAffected = 0;
  Aborted = 0;
  // The optimiser's preparation (PrepareExecution) drops the filters of a
  // canned result's open sources itself, its joins' first.
  const bool optimised = ResultIsLive == 0 && ResultCursor != nullptr && BlockRole != kBlockRoleSubQuery;
  // Every SELECT block, a live one and a sub-query too, reads its
  // parameters' current types.
  VerifyConditionsAgain();
  if (!optimised) ForgetPlacedConditions();
  for (const auto& source : SourceTables) {
    if (!source->IsOpen() || (optimised && source->Cursor->Opened())) continue;
    source->Cursor->DropFilter(nullptr);
    source->EndOfTable = 0;
  }
  if (ResultIsLive != 0) {
    TSourceTable* driver = FirstSourceTable();
    if (driver == nullptr || !driver->IsOpen()) Owner->RaiseTableError("SELECT without an open source table");
    TDataCursor& cursor = *driver->Cursor;
    if (Where != nullptr) {
      cursor.ActivateFilter(cursor.AddFilter(0, "", false, false, true, false, nullptr, false, Where));
    }
    cursor.SetToBegin();
    RowsAffected = static_cast<int32_t>(cursor.GetRecordCount());
    ResultCursor = &cursor;
    result = &cursor;
    ExecutedMark = 1;
    return;
  }
  if (ResultCursor == nullptr) Owner->RaiseTableError("SELECT without a result table");
  // The sources' read windows span the filters' evaluation and the row
  // loop: a lookup whose filter and row both miss the cache takes each
  // table's read lock and checks its header once, not once for each. The
  // loop takes them over (ForEachSelectedRow); the work after it keeps no
  // read lock.
  TReadLockWindow window;
  struct TLending {
    TDataQuery& Block;
    ~TLending() { Block.FilterWindows = nullptr; }
  } lending{*this};
  FilterWindows = &window;
  if (BlockRole != kBlockRoleSubQuery) {
    // The optimiser turns WHERE and the join conditions into filters where
    // indexes serve them and may choose another driver; what it cannot
    // place is tested per row.
    PrepareExecution();
    PlanTablesInvolved();
    OpenSourceWindows(*this, window);
    OptimizeWhereAndJoins();
    PlanResultSetGeneration();
    // A sub-query's WHERE that reads its one table only becomes that
    // table's filter, so that an index can narrow the rows the loop visits
    // (the loop still tests every row it gets).
  } else if (Where != nullptr && SourceTables.size() == 1 && SubQueries.empty() && AutoIncTables.empty() &&
      SourceTables.front()->IsOpen() &&
      SourceTables.front()->Joins.empty() && ReadsOnly(Where, SourceTables.front().get())) {
    TDataCursor& driver = *SourceTables.front()->Cursor;
    driver.ActivateFilter(driver.AddFilter(0, "", false, false, true, false, nullptr, false, Where));
  }
  TDataCursor& cursor = *ResultCursor;
  cursor.DropFilter(nullptr);
  cursor.SelectIndex(0);
  // The last execution's records go as the fill's appends do, keeping no
  // images: the statement empties and refills its own result, which a
  // failure leaves empty.
  struct TFilling {
    TDataCursor& Cursor;
    explicit TFilling(TDataCursor& cursor) : Cursor(cursor) { Cursor.FillingResult = true; }
    ~TFilling() { Cursor.FillingResult = false; }
  } filling(cursor);
  // A few records of the last execution go one by one; emptying the
  // table flushes all its files.
  if (const uint32_t held = cursor.GetRecordCount(); held > 4096) {
    cursor.EmptyTable();
  } else if (held > 0) {
    DeleteHeldRecords(cursor, HeldRecords);
  }
  WorkRecord.assign(cursor.RecordSize(), 0);
  WorkRecord2.assign(cursor.RecordSize(), 0);
  if (IdentityQuery != 0) {
    SelectIdentity();
  } else if (GroupByPresent != 0) {
    SelectGrouped();
  } else if (HasAggregateColumns != 0) {
    SelectOneGroup();
  } else {
    if (Distinct != 0) {
      SelectDistinct();
    } else {
      SelectRows();
    }
  }
  ApplySetOperations();
  cursor.SelectIndex(0);
  cursor.SetToBegin();
  RowsAffected = static_cast<int32_t>(cursor.GetRecordCount());
  result = &cursor;
  ExecutedMark = 1;
}

void TDataQuery::SaveResult(std::string_view database_name, std::string_view table_name, bool copy_indexes) {
  TDataCursor* cursor = ResultIsLive != 0 && FirstSourceTable() != nullptr ? FirstSourceTable()->Cursor.get()
                                                                           : ResultCursor;
  if (cursor == nullptr) Owner->RaiseTableError("No result to save");
  const TCursorEventHooks saved = cursor->Hooks;
  cursor->Hooks.Progress.Routine = [](void* data, uint8_t percent) {
    static_cast<TQueryOwner*>(data)->ReportProgress(percent);
  };
  cursor->Hooks.Progress.Data = Owner;
  try {
    cursor->CopyTable(database_name, table_name, copy_indexes);
  } catch (...) {
    cursor->Hooks = saved;
    throw;
  }
  cursor->Hooks = saved;
}

}  // namespace engine
