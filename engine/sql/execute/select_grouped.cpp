// Aggregate SELECTs: GROUP BY, and aggregates over the whole selection.
//
// Groups are gathered in memory, one accumulator record per distinct GROUP
// BY key (the visible images of the key columns, result_values.h), then
// finished (averages, expressions over aggregates), filtered by HAVING and
// written to the result table, whose primary index orders them. RUNSUM
// needs that order: with it, the groups are written with their averages
// finished, and the running sums, expressions and HAVING follow in a pass
// over the records in the order they were written in.
//
// Without GROUP BY there is exactly one result row, also over no rows (its
// counts, AVG and STDDEV 0, its other aggregates NULL). COUNT(*) of one
// unconditioned table is its record count; MIN or MAX of a column that leads a case-sensitive
// index is read from the index's end, past NULLs; when every value is NULL
// the row holds NULL. A case-insensitive index does not order by the
// column's values ('a' would come before 'B'), so it is never used.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/result_values.h"
#include "engine/sql/execute/select_loop.h"

namespace engine {

namespace {

// A group record without any row: counts 0, every other aggregate NULL.
void InitEmptyGroup(TDataQuery& block, uint8_t* record) {
  TDataCursor& result = *block.ResultCursor;
  result.InitNewRecord(record);
  const int32_t zero = 0;
  for (const auto& column : block.ResultFields) {
    if (column->AggregateKind == kAggregateCount) {
      result.SetTableFieldData(column->ResultColumnNumber, record, &zero, false);
    }
    if (column->CompanionCount != 0) result.SetTableFieldData(column->CompanionCount, record, &zero, false);
  }
}

// The single-row shortcut; false when it does not apply here.
bool SelectFromIndexEnd(TDataQuery& block, uint8_t* record) {
  if (block.SingleRowShortcut == 0 || block.SourceTables.size() != 1 || block.ResultFields.size() != 1) return false;
  if (block.Where != nullptr || block.ScanExpressionPresent != 0 || block.RowConditionPresent != 0) return false;
  TSourceTable& source = *block.SourceTables.front();
  if (!source.IsOpen() || source.ResidualCondition != nullptr || !source.Joins.empty()) return false;
  TDataCursor& cursor = *source.Cursor;
  TDataCursor& result = *block.ResultCursor;
  const TResultField& column = *block.ResultFields.front();
  if (column.AggregateKind == kAggregateCount && column.ColumnName == "*" && column.Computed == 0) {
    InitEmptyGroup(block, record);
    const int32_t count = static_cast<int32_t>(cursor.GetRecordCount());
    result.SetTableFieldData(column.ResultColumnNumber, record, &count, false);
    return true;
  }
  if (column.AggregateKind != kAggregateMin && column.AggregateKind != kAggregateMax) return false;
  TExpToken* argument = column.Expression != nullptr ? column.Expression->GetArgument(0) : nullptr;
  if (argument == nullptr || column.FieldNumber == 0) return false;
  const uint8_t last = std::min<uint8_t>(cursor.GetIndexCount(), kMaxIndexDefinitions - 2);
  int index = -1;
  for (uint8_t n = 0; n <= last && index < 0; ++n) {
    const TIndexDefinition& definition = cursor.GetIndexDef(n);
    if (definition.FieldCount() > 0 && (n == 0 || !definition.Name().empty()) &&
        definition.FieldNumber(0) == column.FieldNumber && !definition.CaseInsensitive()) {
      index = n;
    }
  }
  if (index < 0) return false;
  const bool descending = cursor.GetIndexDef(static_cast<uint8_t>(index)).FieldDescending(0);
  const bool from_start = (column.AggregateKind == kAggregateMin) != descending;
  block.PrepareRowIteration();
  cursor.SelectIndex(static_cast<uint8_t>(index));
  if (from_start) {
    cursor.SetToBegin();
  } else {
    cursor.SetToEnd();
  }
  result.InitNewRecord(record);
  uint8_t* buffer = source.RecordBuffer.data();
  const TFieldDefinition& field = result.GetTableFieldDef(column.ResultColumnNumber);
  for (;;) {
    const TEngineErrorCode code = from_start ? cursor.GetNextRecord(buffer) : cursor.GetPriorRecord(buffer);
    if (code == DUVEZE_EOF || code == DUVEZE_BOF) break;
    if (code != 0) cursor.RaiseError(code);
    if (buffer[0] != 0) continue;
    block.EvaluateOnSources(argument);
    if (argument->IsNull != 0) continue;
    StoreNodeValue(result, field, record, *argument);
    break;
  }
  return true;
}

struct TKeyHash {
  size_t operator()(const std::string& key) const noexcept { return std::hash<std::string>()(key); }
};

}  // namespace

void TDataQuery::SelectOneGroup() {
  TDataCursor& result = *ResultCursor;
  uint8_t* group = WorkRecord.data();
  uint8_t* row = WorkRecord2.data();
  if (!SelectFromIndexEnd(*this, group)) {
    bool first = true;
    const bool done = ForEachSelectedRow(*this, [&] {
      uint8_t* target = first ? group : row;
      result.InitNewRecord(target);
      FillResultRecord(target);
      if (!first) MergeGroupRecord(group, row);
      first = false;
      return true;
    });
    if (!done) return;
    if (first) InitEmptyGroup(*this, group);
    FinishAverages(group);
  }
  FillAggregateExpressions(group);
  result.AppendRecord(group, AppendWithoutHash());
}

void TDataQuery::SelectGrouped() {
  TDataCursor& result = *ResultCursor;
  const size_t size = result.RecordSize();
  uint8_t* row = WorkRecord.data();
  std::unordered_map<std::string, size_t, TKeyHash> index;
  std::vector<uint8_t> groups;
  std::string key;
  const bool done = ForEachSelectedRow(*this, [&] {
    result.InitNewRecord(row);
    FillResultRecord(row);
    FillExpressionColumns(row);
    key.clear();
    for (const auto& item : GroupByFields) AppendFieldImage(result.GetTableFieldDef(item->ResultColumn), row, key);
    const auto [at, added] = index.try_emplace(key, groups.size() / size);
    if (added) {
      groups.insert(groups.end(), row, row + size);
    } else {
      MergeGroupRecord(groups.data() + at->second * size, row);
    }
    return true;
  });
  if (!done) return;
  index.clear();

  const TDataCursor::TAppendOptions options = AppendWithoutHash();
  const size_t count = groups.size() / size;
  if (RunSumUsed == 0) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* group = groups.data() + i * size;
      FinishAverages(group);
      FillAggregateExpressions(group);
      if (HavingPresent != 0 && !EvaluateHaving(group)) continue;
      result.AppendRecord(group, options);
    }
  } else {
    // Averages are finished before the records are written: the result
    // order can rest on them, and a record whose key changes while the
    // pass below walks the order would move past it.
    for (size_t i = 0; i < count; ++i) {
      uint8_t* group = groups.data() + i * size;
      FinishAverages(group);
      result.AppendRecord(group, options);
    }
    groups.clear();
    // The records in result order, fixed before any of them is rewritten.
    std::vector<uint32_t> order;
    order.reserve(count);
    result.SelectIndex(0);
    result.SetToBegin();
    while (result.GetNextRecord(row) == 0) order.push_back(TDataCursor::GetRecordLink(row));
    // Running sums over the previous records, then the expressions over
    // them.
    uint8_t* previous = WorkRecord2.data();
    bool have_previous = false;
    result.SelectIndex(kNaturalOrder);  // records reached by their physical number
    for (const uint32_t number : order) {
      result.GotoPhysicalRecord(number);
      if (result.GetCurrentRecord(row, false) != 0) continue;
      if (have_previous) {
        for (const auto& column : ResultFields) {
          if (column->AggregateKind != kAggregateRunSum) continue;
          const TFieldDefinition& field = result.GetTableFieldDef(column->ResultColumnNumber);
          if (previous[field.Offset()] != 1) continue;
          if (row[field.Offset()] != 1) {
            std::memcpy(row + field.Offset(), previous + field.Offset(), field.PhysicalSize() + 1u);
          } else {
            AddFieldValue(field, row, previous);
          }
        }
      }
      FillAggregateExpressions(row);
      std::memcpy(previous, row, size);
      have_previous = true;
      if (HavingPresent != 0 && !EvaluateHaving(row)) {
        result.DeleteRecord(row);
      } else {
        result.ModifyRecord(row);
      }
    }
    result.SelectIndex(0);
  }
  if (TopCount >= 0 && SetMembers.empty()) {
    result.SelectIndex(0);
    TrimResult(result, row, TopCount);
  }
}

}  // namespace engine
