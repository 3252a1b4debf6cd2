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
// NULL. The innermost (last) join moves first. Parts of the scan
// expression and of the row condition are tested where the last of their
// tables is bound (PlaceRowConditions); a join whose tests read a table of
// an earlier join of the same owner is tried again for that join's next
// combination before the owner's record is given up.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_chain.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/execute/sub_query_values.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

void MarkUnmatched(TSourceTable& table) {
  table.Unmatched = 1;
  for (const auto& join : table.Joins) MarkUnmatched(*join->JoinedTable);
}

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

// Positions every join of `source` on its first (last) combination. A
// join that finds no rows fails the owner's record, unless what it reads
// includes the tables of the joins before it: then the next combination
// of those may give it rows.
bool PositionJoins(TDataQuery& block, TSourceTable& source, bool last = false) {
  for (size_t k = 0; k < source.Joins.size();) {
    if (PositionJoin(block, *source.Joins[k], last)) {
      ++k;
      continue;
    }
    if (k == 0 || source.Joins[k]->JoinedTable->ReadsEarlierJoins == 0) return false;
    if (!AdvanceJoin(block, source, k - 1, last)) return false;
  }
  return true;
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
  if (!block.EvaluateCondition(source.ResidualCondition)) return false;
  for (TExpToken* part : source.LevelConditions) {
    if (!block.EvaluateCondition(part)) return false;
  }
  return true;
}

// Whether a rejected record of `table` only removes combinations: no LEFT
// OUTER join lies on the way up to the driver, which would produce the
// unmatched combination instead.
bool RejectsOnlyItsRows(const TSourceTable& table) {
  const TSourceTable* at = &table;
  for (size_t guard = 0; at->IncomingJoin != nullptr && guard < 4096; ++guard) {
    if (at->IncomingJoin->JoinType == kJoinLeftOuter) return false;
    at = at->IncomingJoin->Owner;
  }
  return true;
}

}  // namespace

void TDataQuery::ForgetPlacedConditions() noexcept {
  if (RowConditionsPlaced == 0) return;
  RowConditionsPlaced = 0;
  FinalScanParts.clear();
  FinalRowParts.clear();
  const uintptr_t mark = reinterpret_cast<uintptr_t>(this);
  for (const auto& source : SourceTables) {
    source->LevelConditions.clear();
    source->ReadsEarlierJoins = 0;
    if (!source->IsOpen() || !source->Cursor->Opened()) continue;
    std::vector<TFilter*> placed;
    for (const auto& filter : source->Cursor->FilterState().Filters) {
      if (!filter->IsCallback && filter->UserData == mark) placed.push_back(filter.get());
    }
    for (TFilter* filter : placed) {
      try {
        source->Cursor->DropFilter(filter);
      } catch (...) {
        // A cursor that cannot drop it any more shows no rows to anyone.
      }
    }
  }
}

void TDataQuery::PlaceRowConditions() {
  // A single table's loop tests them on its rows as before: each row it
  // stands on counts for the progress reports.
  if (RowConditionsPlaced != 0 || !BlockHasJoins(*this)) return;
  RowConditionsPlaced = 1;
  std::vector<TExpToken*> scan_parts;
  std::vector<TExpToken*> row_parts;
  if (ScanExpressionPresent != 0) CollectAndParts(ScanExpression, scan_parts);
  if (RowConditionPresent != 0) CollectAndParts(RowCondition, row_parts);
  const std::vector<TSourceTable*> bound = BindingOrder(*this);
  // Parts over one joined table, to become that table's filter.
  std::vector<std::pair<TSourceTable*, TExpToken*>> filtered;
  auto place = [&](TExpToken* part, std::vector<TExpToken*>& final_parts) {
    TSourceTable* level = nullptr;
    const std::vector<TSourceTable*> tables = ReferencedTables(*this, part);
    size_t last = 0;
    for (TSourceTable* table : tables) {
      const auto at = std::find(bound.begin(), bound.end(), table);
      if (at == bound.end()) {
        level = nullptr;
        break;
      }
      const size_t index = static_cast<size_t>(at - bound.begin()) + 1;
      if (index > last) {
        last = index;
        level = table;
      }
    }
    if (level == nullptr || !level->IsOpen() || HoldsSubQuery(part) || !RejectsOnlyItsRows(*level)) {
      final_parts.push_back(part);
      return;
    }
    if (tables.size() == 1 && level->IncomingJoin != nullptr && ReadsOnly(part, level) &&
        level->Cursor->FilterState().Filters.size() + 1 < kMaxCursorFilters) {
      filtered.push_back({level, part});
      return;
    }
    level->LevelConditions.push_back(part);
  };
  for (TExpToken* part : scan_parts) place(part, FinalScanParts);
  for (TExpToken* part : row_parts) place(part, FinalRowParts);
  // One filter per table over all its parts, so that many parts do not
  // run into the cursor's limit of filters.
  for (size_t i = 0; i < filtered.size(); ++i) {
    TSourceTable* table = filtered[i].first;
    if (table == nullptr) continue;
    std::unique_ptr<TExpToken, TExpressionDeleter> expression;
    for (size_t j = i; j < filtered.size(); ++j) {
      if (filtered[j].first != table) continue;
      TExpToken* combined = expression.release();
      AppendAndCondition(combined, CopyExpression(filtered[j].second));
      expression.reset(combined);
      filtered[j].first = nullptr;
    }
    TDataCursor& cursor = *table->Cursor;
    TFilter* filter = cursor.AddFilter(0, {}, true, false, false, false, nullptr, true, expression.get());
    expression.release();
    filter->UserData = reinterpret_cast<uintptr_t>(this);
    cursor.ActivateFilter(filter);
  }
  MarkReadsOfEarlierJoins(bound);
}

void TDataQuery::MarkReadsOfEarlierJoins(const std::vector<TSourceTable*>& bound) {
  // Each table's place in the binding order, and what its incoming join
  // and its placed conditions read, as places.
  const size_t count = bound.size();
  auto place_of = [&](const TSourceTable* table) {
    return static_cast<size_t>(std::find(bound.begin(), bound.end(), table) - bound.begin());
  };
  std::vector<std::vector<size_t>> reads(count);
  for (size_t i = 0; i < count; ++i) {
    TSourceTable& table = *bound[i];
    table.ReadsEarlierJoins = 0;
    auto add = [&](const TExpToken* tree) {
      for (const TSourceTable* read : ReferencedTables(*this, tree)) reads[i].push_back(place_of(read));
    };
    if (table.IncomingJoin != nullptr) add(table.IncomingJoin->Condition);
    for (const TExpToken* part : table.LevelConditions) add(part);
  }
  // Subtree sizes: a table's subtree is the run of places from its own.
  std::vector<size_t> size(count, 1);
  for (size_t i = count; i-- > 1;) {
    const TJoin* join = bound[i]->IncomingJoin;
    if (join != nullptr) size[place_of(join->Owner)] += size[i];
  }
  for (size_t i = 1; i < count; ++i) {
    const TJoin* join = bound[i]->IncomingJoin;
    if (join == nullptr) continue;
    const size_t earlier = place_of(join->Owner) + 1;
    for (size_t r = i; r < i + size[i] && r < count && bound[i]->ReadsEarlierJoins == 0; ++r) {
      for (const size_t read : reads[r]) {
        if (read >= earlier && read < i) bound[i]->ReadsEarlierJoins = 1;
      }
    }
  }
}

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
  PlaceRowConditions();
}

void TDataQuery::ReadSourceField(void* context, uintptr_t /*row*/, TExpToken& node) {
  auto* block = static_cast<TDataQuery*>(context);
  auto* source = dynamic_cast<TSourceTable*>(node.SourceTable);
  if (source == nullptr && block != nullptr) source = block->ReferenceTable(node);
  if (source == nullptr) {
    node.SetNullZeroed();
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
  // The unmatched side of a LEFT OUTER join reads NULL everywhere: its
  // record buffer still holds the last record read, which a reader of
  // the value that does not look at the flag would otherwise see.
  if (source->Unmatched != 0 || !source->IsOpen() || source->RecordBuffer.empty()) {
    node.SetNullZeroed();
    return;
  }
  TDataCursor::ResolveFilterColumn(source->Cursor.get(), reinterpret_cast<uintptr_t>(source->RecordBuffer.data()),
                                   node);
}

bool TDataQuery::EvaluateCondition(TExpToken* condition) {
  if (condition == nullptr) return true;
  EvaluateExpression(condition, 0, this, LocaleID, &TDataQuery::ReadSourceField);
  return condition->IsTrue();
}

void TDataQuery::EvaluateOnSources(TExpToken* expression) {
  EvaluateExpression(expression, 0, this, LocaleID, &TDataQuery::ReadSourceField);
}

void TDataQuery::EvaluateConstant(TExpToken* expression) {
  // No callback: a column reference raises the evaluator's own error.
  EvaluateExpression(expression, 0, this, LocaleID, nullptr);
}

namespace {

bool AllHold(TDataQuery& block, const std::vector<TExpToken*>& parts) {
  for (TExpToken* part : parts) {
    if (!block.EvaluateCondition(part)) return false;
  }
  return true;
}

}  // namespace

bool TDataQuery::EvaluateScanExpression() {
  if (ScanExpressionPresent == 0) return true;
  return RowConditionsPlaced != 0 ? AllHold(*this, FinalScanParts) : EvaluateCondition(ScanExpression);
}

// The WHERE parts the split left on single tables are tested here on the
// whole combination, together with the row condition, unless the
// optimiser has turned them into filters and row conditions.
bool TDataQuery::EvaluateRowCondition() {
  if (WhereApplied == 0 && Where != nullptr && !EvaluateCondition(Where)) return false;
  if (RowConditionPresent == 0) return true;
  return RowConditionsPlaced != 0 ? AllHold(*this, FinalRowParts) : EvaluateCondition(RowCondition);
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
