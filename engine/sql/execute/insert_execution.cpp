// INSERT ... VALUES and INSERT ... SELECT.
//
// INSERT ... SELECT reads the SELECT's rows straight from its sources
// (the nested-loop join of its block, its WHERE, its TOP) and evaluates
// the values on each row, in the order of the SELECT's driver (a live
// SELECT's ORDER BY is served by the driver's index). A SELECT whose rows
// only its result table gives (grouping, aggregates, DISTINCT, set
// operations, HAVING, any ORDER BY of a canned result) is executed into
// that table first, and its records are inserted in the table's order:
// the values are the result columns of each record. When the SELECT reads
// the target table, all its rows are evaluated before the first is
// appended (or they are in the result table already), so that the
// statement never reads the rows it inserts.
//
// Buffered row values, per value: null byte, data type, sub-type, scale,
// u32 size (native order, memory only), then the value's bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/execute/implicit_transaction.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/select_loop.h"
#include "engine/sql/execute/statement_execution.h"

namespace engine {

namespace {

// Whether `block` or a block nested in it reads `table`.
bool ReadsTable(const TDataQuery& block, const void* table, uint32_t depth = 0) {
  if (depth > 64) return true;
  for (const auto& source : block.SourceTables) {
    if (source->IsOpen() && static_cast<const void*>(source->Cursor->Table()) == table) return true;
  }
  for (const auto& sub : block.SubQueries) {
    if (ReadsTable(*sub, table, depth + 1)) return true;
  }
  return false;
}

// A reference of an INSERT value: a column of the SELECT's sources, or a
// result column of the SELECT by its number.
void ReadSelectColumn(void* context, uintptr_t row, TExpToken& node) {
  auto* select = static_cast<TDataQuery*>(context);
  if (node.SourceTable != nullptr) {
    TDataQuery::ReadSourceField(select, row, node);
    return;
  }
  for (const auto& column : select->ResultFields) {
    if (column->ResultColumnNumber != node.FieldNumber || column->Hidden != 0) continue;
    if (column->Computed == 0 && column->SourceTable != nullptr && column->FieldNumber != 0) {
      const uint16_t number = node.FieldNumber;
      node.SourceTable = column->SourceTable;
      node.FieldNumber = column->FieldNumber;
      TDataQuery::ReadSourceField(select, row, node);
      node.SourceTable = nullptr;
      node.FieldNumber = number;
      return;
    }
    if (column->Expression != nullptr) {
      select->EvaluateOnSources(column->Expression);
      node.CopyValue(*column->Expression);
      return;
    }
    break;
  }
  node.SetNullZeroed();
}

void AppendValue(std::vector<uint8_t>& rows, const TExpToken& value) {
  const uint32_t size = value.IsNull != 0 ? 0 : std::min(value.ValueSize(), value.ValueCapacity());
  const size_t at = rows.size();
  rows.resize(at + 8 + size);
  uint8_t* out = rows.data() + at;
  out[0] = value.IsNull;
  out[1] = value.DataType;
  out[2] = value.SubType;
  out[3] = value.Scale;
  std::memcpy(out + 4, &size, 4);
  if (size > 0) std::memcpy(out + 8, value.Value(), size);
}

size_t LoadValue(const std::vector<uint8_t>& rows, size_t at, TExpToken& value) {
  const uint8_t* in = rows.data() + at;
  uint32_t size = 0;
  std::memcpy(&size, in + 4, 4);
  value.IsNull = in[0];
  value.DataType = in[1];
  value.SubType = in[2];
  value.Scale = in[3];
  value.SetValueSize(size);
  if (size > 0) std::memcpy(value.Value(), in + 8, size);
  return at + 8 + size;
}

}  // namespace

void TDataQuery::EvaluateOnRecord(TExpToken* expression, TDataQuery& select) {
  EvaluateExpression(expression, 0, &select, select.LocaleID, &ReadSelectColumn);
}

namespace {

// A result record the INSERT's values read their result columns from.
struct TResultRow {
  TDataCursor* cursor;
  const uint8_t* record;
};

void ReadResultColumn(void* context, uintptr_t /*row*/, TExpToken& node) {
  const auto* row = static_cast<const TResultRow*>(context);
  if (node.SourceTable != nullptr || node.FieldNumber == 0) {
    node.SetNullZeroed();
    return;
  }
  node.IsNull = 0;
  TDataCursor::ResolveFilterColumn(row->cursor, reinterpret_cast<uintptr_t>(row->record), node);
}

// INSERT ... SELECT through the SELECT's result table: the SELECT is
// executed into it, then each of its records is inserted, the values
// reading the record's result columns.
void InsertFromResult(TDataQuery& insert, TDataQuery& select) {
  TSourceTable* target = insert.FirstSourceTable();
  TDataCursor& cursor = *target->Cursor;
  uint8_t* record = target->RecordBuffer.data();
  // Its sub-queries, set members and executor fill its result table (with
  // its own plan section); the executor gives its parameters their
  // current types.
  TDataCursor* rows = nullptr;
  ExecuteStatement(select, rows);
  if (rows == nullptr) insert.Owner->RaiseTableError("INSERT without the rows of its SELECT");
  // Stopped while the SELECT or one of its set members (executed before
  // it) ran: nothing of its partial rows is inserted.
  bool stopped = select.Aborted != 0;
  for (const auto& member : select.SetMembers) stopped = stopped || member->Aborted != 0;
  if (stopped) {
    insert.RowsAffected = 0;
    return;
  }
  std::vector<uint8_t> fetched(rows->RecordSize());
  TResultRow row{rows, fetched.data()};
  const size_t count = std::min(insert.UpdateFields.size(), insert.UpdateValues.size());

  TImplicitTransaction transaction(insert, *target);
  TLoopProgress progress(insert, rows->GetRecordCount());
  uint8_t abort = 0;
  rows->SetToBegin();
  while (abort == 0) {
    const TEngineErrorCode code = rows->GetNextRecord(fetched.data());
    if (code == DUVEZE_EOF) break;
    if (code != 0) rows->RaiseError(code);
    progress.StepRow(abort);
    if (abort != 0) break;
    if (fetched[0] == 1) continue;  // a deleted record
    cursor.InitNewRecord(record);
    try {
      for (size_t i = 0; i < count; ++i) {
        TExpToken* value = insert.UpdateValues[i]->Value;
        if (value == nullptr) continue;
        EvaluateExpression(value, 0, &row, select.LocaleID, &ReadResultColumn);
        insert.StoreUpdateValue(i, *value, cursor, record, "INSERT");
      }
      cursor.AppendRecord(record);
    } catch (...) {
      insert.FreeRowBlobs();
      if (rows->OpenBlobCount() > 0) rows->FreeAllBlobs();
      throw;
    }
    insert.FreeRowBlobs();
    if (rows->OpenBlobCount() > 0) rows->FreeAllBlobs();
    transaction.RowChanged();
  }
  transaction.Finish(abort != 0);
  if (abort == 0) progress.Finish(abort);
}

}  // namespace

void TDataQuery::ExecuteInsertValues() {
  TSourceTable* target = FirstSourceTable();
  if (target == nullptr || !target->IsOpen()) Owner->RaiseTableError("INSERT without an open target table");
  if (target->RecordBuffer.empty()) target->AllocateRecordBuffer();
  RowsAffected = 0;
  TDataCursor& cursor = *target->Cursor;
  uint8_t* record = target->RecordBuffer.data();
  cursor.InitNewRecord(record);
  try {
    for (size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
      TExpToken* value = UpdateValues[i]->Value;
      if (value == nullptr) continue;
      EvaluateConstant(value);
      StoreUpdateValue(i, *value, cursor, record, "INSERT");
    }
    cursor.AppendRecord(record);
  } catch (...) {
    FreeRowBlobs();
    throw;
  }
  FreeRowBlobs();
  RowsAffected = 1;
}

void TDataQuery::ExecuteInsertSelect() {
  TSourceTable* target = FirstSourceTable();
  if (target == nullptr || !target->IsOpen()) Owner->RaiseTableError("INSERT without an open target table");
  if (target->RecordBuffer.empty()) target->AllocateRecordBuffer();
  TDataQuery& select = *SubQueries.front();
  const bool needs_result = select.GroupByPresent != 0 || select.Distinct != 0 || !select.SetMembers.empty() ||
                            select.HasAggregateColumns != 0 || select.AggregateExpression != 0 ||
                            select.ImplicitGrouping != 0 || select.Having != nullptr ||
                            (select.OrderByPresent != 0 && select.ResultIsLive == 0);
  if (needs_result) {
    InsertFromResult(*this, select);
    return;
  }
  // The SELECT's own sub-queries, then its common preparation: it is read
  // here row by row, not executed into a result.
  for (const auto& sub : select.SubQueries) {
    TDataCursor* ignored = nullptr;
    ExecuteStatement(*sub, ignored);
  }
  select.PrepareExecution(true, false);

  TDataCursor& cursor = *target->Cursor;
  uint8_t* record = target->RecordBuffer.data();
  const size_t count = std::min(UpdateFields.size(), UpdateValues.size());
  auto insert = [&](auto&& fill) {
    cursor.InitNewRecord(record);
    try {
      for (size_t i = 0; i < count; ++i) fill(i);
      cursor.AppendRecord(record);
    } catch (...) {
      FreeRowBlobs();
      throw;
    }
    FreeRowBlobs();
  };
  const bool buffered = ReadsTable(select, cursor.Table());
  std::vector<uint8_t> rows;
  size_t buffered_rows = 0;

  TImplicitTransaction transaction(*this, *target);
  TReadLockWindow window;
  OpenSourceWindows(select, window);
  TSourceTable* driver = select.DriverTable();
  TLoopProgress progress(*this, driver != nullptr && driver->IsOpen() ? driver->Cursor->GetRecordCount() : 0);
  uint8_t abort = 0;
  int64_t taken = 0;
  // The progress callback gives the sources' read locks back, and another
  // process may commit meanwhile: it runs before a move, never between a
  // row's move and its values' evaluation, so that a row's memo columns
  // are read with its record.
  const auto next_row = [&] {
    progress.Step(driver->Cursor->GetPhysicalRecordNumber(), abort);
    return abort == 0 && select.NextRow();
  };
  bool row = select.FirstRow();
  while (row && abort == 0) {
    if (!select.EvaluateScanExpression() || !select.EvaluateRowCondition()) {
      select.FreeRowBlobs();
      row = next_row();
      continue;
    }
    if (select.TopCount >= 0 && taken >= select.TopCount) break;
    ++taken;
    if (buffered) {
      for (size_t i = 0; i < count; ++i) {
        TExpToken* value = UpdateValues[i]->Value;
        EvaluateOnRecord(value, select);
        AppendValue(rows, *value);
      }
      ++buffered_rows;
    } else {
      insert([&](size_t i) {
        TExpToken* value = UpdateValues[i]->Value;
        EvaluateOnRecord(value, select);
        StoreUpdateValue(i, *value, cursor, record, "INSERT");
      });
      transaction.RowChanged();
    }
    select.FreeRowBlobs();
    row = next_row();
  }
  if (buffered && abort == 0) {
    std::vector<std::unique_ptr<TExpToken>> values;
    for (size_t i = 0; i < count; ++i) values.push_back(std::make_unique<TExpToken>());
    size_t at = 0;
    for (size_t n = 0; n < buffered_rows; ++n) {
      insert([&](size_t i) {
        at = LoadValue(rows, at, *values[i]);
        values[i]->Text = UpdateValues[i]->Value->Text;
        StoreUpdateValue(i, *values[i], cursor, record, "INSERT");
      });
      transaction.RowChanged();
    }
  }
  transaction.Finish(abort != 0);
  if (abort == 0) progress.Finish(abort);
}

}  // namespace engine
