// The row loops of a block: a nested-loop join over the sources.
//
// Stepping. Every source reads its table in the cursor's order into its
// own record buffer. A source accepts a record whose status byte (the
// buffer's first byte) is 0 and for which the condition of the join that
// leads to it and its residual condition hold, both evaluated on the
// current record of every source. A combination is one accepted record of
// the driver and, for each join, one accepted record of the joined table
// (recursively); an unmatched LEFT OUTER join gives one combination with
// the joined table (and the tables below it) unmatched, whose columns read
// NULL. The innermost (last) join moves first.
#include <cstring>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/sub_query_values.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

void MarkUnmatched(TSourceTable& table) {
  table.Unmatched = 1;
  for (const auto& join : table.Joins) MarkUnmatched(*join->JoinedTable);
}

bool IsTrue(const TExpToken& node) { return node.IsNull == 0 && platform::LoadLE16(node.Value()) != 0; }

// Positions join `join` for the current record of its owner, on the
// joined table's first combination (its last when `last`).
bool PositionJoin(TDataQuery& block, TJoin& join, bool last = false) {
  TSourceTable& joined = *join.JoinedTable;
  if (join.Owner->Unmatched != 0) {
    MarkUnmatched(joined);
    return true;
  }
  if (last ? block.JoinLast(joined) : block.JoinFirst(joined)) return true;
  if (join.JoinType == kJoinLeftOuter) {
    MarkUnmatched(joined);
    return true;
  }
  return false;
}

bool PositionJoins(TDataQuery& block, TSourceTable& source, bool last = false) {
  for (const auto& join : source.Joins) {
    if (!PositionJoin(block, *join, last)) return false;
  }
  return true;
}

// Advances the combination of the joins 0..k of `source` (moves it back
// when `backward`); false when it is exhausted.
bool AdvanceJoin(TDataQuery& block, TSourceTable& source, size_t k, bool backward = false) {
  TSourceTable& joined = *source.Joins[k]->JoinedTable;
  if (joined.Unmatched == 0 && (backward ? block.JoinPrior(joined) : block.JoinNext(joined))) return true;
  while (k > 0) {
    if (!AdvanceJoin(block, source, k - 1, backward)) return false;
    if (PositionJoin(block, *source.Joins[k], backward)) return true;
  }
  return false;
}

// Whether the record just read into the source's buffer belongs to the
// rows: not deleted, and passing the incoming join's condition (unless a
// join filter already shows only the records it accepts) and the residual
// condition. Forward and backward stepping share it.
bool AcceptsRecord(TDataQuery& block, TSourceTable& source) {
  if (source.RecordBuffer[0] != 0) return false;
  if (source.IncomingJoin != nullptr && source.IncomingJoin->Filter == nullptr &&
      !block.EvaluateCondition(source.IncomingJoin->Condition)) {
    return false;
  }
  return block.EvaluateCondition(source.ResidualCondition);
}

}  // namespace

void TDataQuery::PrepareRowIteration() {
  for (const auto& source : SourceTables) {
    source->IncomingJoin = nullptr;
    source->Unmatched = 0;
    source->EndOfTable = 0;
    if (source->IsOpen() && source->RecordBuffer.empty()) source->AllocateRecordBuffer();
  }
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) join->JoinedTable->IncomingJoin = join.get();
  }
}

void TDataQuery::ReadSourceField(void* context, uintptr_t /*row*/, TExpToken& node) {
  auto* block = static_cast<TDataQuery*>(context);
  auto* source = dynamic_cast<TSourceTable*>(node.SourceTable);
  if (source == nullptr && block != nullptr) source = block->ReferenceTable(node);
  if (source == nullptr) {
    node.IsNull = 1;
    return;
  }
  // A row of an enclosing block read while sub-queries collect their
  // values makes each of them, up to the block that owns the source,
  // depend on that row: an inner sub-query collects while the one around
  // it collects too. This holds when the row has no value there (a LEFT
  // JOIN's unmatched side, no row read yet): the next row may have one.
  for (TDataQuery* collecting = block; collecting != nullptr && collecting != source->Query;
       collecting = collecting->ParentBlock) {
    if (collecting->SubQueryValues != nullptr && collecting->SubQueryValues->Collecting) {
      collecting->SubQueryValues->Correlated = true;
    }
  }
  if (source->Unmatched != 0 || !source->IsOpen() || source->RecordBuffer.empty()) {
    node.IsNull = 1;
    return;
  }
  TDataCursor::ResolveFilterColumn(source->Cursor.get(), reinterpret_cast<uintptr_t>(source->RecordBuffer.data()),
                                   node);
}

bool TDataQuery::EvaluateCondition(TExpToken* condition) {
  if (condition == nullptr) return true;
  EvaluateExpression(condition, 0, this, LocaleID, &TDataQuery::ReadSourceField);
  return IsTrue(*condition);
}

void TDataQuery::EvaluateOnSources(TExpToken* expression) {
  EvaluateExpression(expression, 0, this, LocaleID, &TDataQuery::ReadSourceField);
}

void TDataQuery::EvaluateConstant(TExpToken* expression) {
  // No callback: a column reference raises the evaluator's own error.
  EvaluateExpression(expression, 0, this, LocaleID, nullptr);
}

bool TDataQuery::EvaluateScanExpression() {
  return ScanExpressionPresent == 0 || EvaluateCondition(ScanExpression);
}

// The WHERE parts the split left on single tables are tested here on the
// whole combination, together with the row condition, unless the
// optimiser has turned them into filters and row conditions.
bool TDataQuery::EvaluateRowCondition() {
  if (WhereApplied == 0 && Where != nullptr && !EvaluateCondition(Where)) return false;
  return RowConditionPresent == 0 || EvaluateCondition(RowCondition);
}

bool TDataQuery::SourceNext(TSourceTable& source) {
  TDataCursor& cursor = *source.Cursor;
  uint8_t* buffer = source.RecordBuffer.data();
  for (;;) {
    const TEngineErrorCode code = cursor.GetNextRecord(buffer);
    if (code == DUVEZE_EOF) {
      source.EndOfTable = 1;
      return false;
    }
    // Only the end of the table ends the loop: any other answer is an
    // error of the statement, never a silent end of its rows.
    if (code != 0) cursor.RaiseError(code);
    if (!AcceptsRecord(*this, source)) continue;
    ++source.RecordsVisited;
    return true;
  }
}

bool TDataQuery::SourceFirst(TSourceTable& source) {
  if (source.IncomingJoin != nullptr) source.IncomingJoin->ApplyJoinFilter();
  // SourceNext reads the first record at once.
  source.Cursor->SetBeforeFirst();
  source.EndOfTable = 0;
  source.Unmatched = 0;
  return SourceNext(source);
}

bool TDataQuery::JoinFirst(TSourceTable& source) {
  if (!SourceFirst(source)) return false;
  for (;;) {
    if (PositionJoins(*this, source)) return true;
    if (!SourceNext(source)) return false;
  }
}

bool TDataQuery::JoinNextDriver(TSourceTable& source) {
  for (;;) {
    if (!SourceNext(source)) return false;
    if (PositionJoins(*this, source)) return true;
  }
}

bool TDataQuery::JoinNext(TSourceTable& source) {
  if (source.Joins.empty()) return SourceNext(source);
  if (AdvanceJoin(*this, source, source.Joins.size() - 1)) return true;
  return JoinNextDriver(source);
}

bool TDataQuery::SourcePrior(TSourceTable& source) {
  TDataCursor& cursor = *source.Cursor;
  uint8_t* buffer = source.RecordBuffer.data();
  for (;;) {
    const TEngineErrorCode code = cursor.GetPriorRecord(buffer);
    if (code == DUVEZE_BOF) {
      source.BeginOfTable = 1;
      return false;
    }
    if (code != 0) cursor.RaiseError(code);
    if (!AcceptsRecord(*this, source)) continue;
    return true;
  }
}

bool TDataQuery::SourceLast(TSourceTable& source) {
  if (source.IncomingJoin != nullptr) source.IncomingJoin->ApplyJoinFilter();
  source.Cursor->SetToEnd();
  source.BeginOfTable = 0;
  source.Unmatched = 0;
  return SourcePrior(source);
}

bool TDataQuery::JoinLast(TSourceTable& source) {
  if (!SourceLast(source)) return false;
  for (;;) {
    if (PositionJoins(*this, source, true)) return true;
    if (!SourcePrior(source)) return false;
  }
}

bool TDataQuery::JoinPrior(TSourceTable& source) {
  if (source.Joins.empty()) return SourcePrior(source);
  if (AdvanceJoin(*this, source, source.Joins.size() - 1, true)) return true;
  for (;;) {
    if (!SourcePrior(source)) return false;
    if (PositionJoins(*this, source, true)) return true;
  }
}

bool TDataQuery::LastRow() {
  PrepareRowIteration();
  TSourceTable* driver = DriverTable();
  return driver != nullptr && driver->IsOpen() && JoinLast(*driver);
}

bool TDataQuery::PriorRow() {
  TSourceTable* driver = DriverTable();
  return driver != nullptr && JoinPrior(*driver);
}

bool TDataQuery::FirstRow() {
  PrepareRowIteration();
  TSourceTable* driver = DriverTable();
  return driver != nullptr && driver->IsOpen() && JoinFirst(*driver);
}

bool TDataQuery::NextRow() {
  TSourceTable* driver = DriverTable();
  return driver != nullptr && JoinNext(*driver);
}

bool TDataQuery::NextRowAfterDelete() {
  TSourceTable* driver = DriverTable();
  return driver != nullptr && JoinNextDriver(*driver);
}

}  // namespace engine
