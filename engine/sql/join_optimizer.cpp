// Join ordering: the driver of the nested loop moves to the table with the
// fewest (visible) records when the join conditions stay at least as well
// served by indexes.
//
// The combined level of an order is the filter level of every join
// condition in that order's direction, combined as the cursor combines AND
// operands. A candidate is an INNER join's target that no LEFT OUTER join
// lies above through inner joins, not tried before, and, outside a SELECT,
// neither the table being changed nor a table hanging from it: a changing
// statement's target keeps the driver's place. The joins of the new tree
// are ordered by what their conditions read; the new order is kept when
// its level is no worse (2 stays 2, 1 does not fall to 0) and every join
// condition reads only tables the loop binds before its joined table; else
// the tree is rooted at the previous driver again, the earlier table and
// join order restored. No driver is tried when a source has a residual
// condition, or when an ORDER BY is served by the declared driver's index.
#include <algorithm>
#include <map>

#include "engine/cursors/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_chain.h"
#include "engine/sql/plan_text.h"
#include "engine/sql/query_nodes.h"

namespace engine {

namespace {

// The table order and every table's join order, to return to after a
// rejected re-root.
class TOrderSnapshot {
 public:
  explicit TOrderSnapshot(const TDataQuery& block) {
    for (const auto& source : block.SourceTables) {
      tables_.push_back(source.get());
      std::vector<const TSourceTable*> joined;
      for (const auto& join : source->Joins) joined.push_back(join->JoinedTable);
      joins_[source.get()] = joined;
    }
  }
  void Restore(TDataQuery& block) const {
    auto rank = [this](const TSourceTable* table) {
      return std::find(tables_.begin(), tables_.end(), table) - tables_.begin();
    };
    std::stable_sort(block.SourceTables.begin(), block.SourceTables.end(),
                     [&](const auto& a, const auto& b) { return rank(a.get()) < rank(b.get()); });
    uint32_t position = 0;
    for (const auto& source : block.SourceTables) {
      source->Position = ++position;
      const auto found = joins_.find(source.get());
      if (found == joins_.end()) continue;
      const std::vector<const TSourceTable*>& order = found->second;
      auto join_rank = [&](const TSourceTable* table) {
        return std::find(order.begin(), order.end(), table) - order.begin();
      };
      std::stable_sort(source->Joins.begin(), source->Joins.end(), [&](const auto& a, const auto& b) {
        return join_rank(a->JoinedTable) < join_rank(b->JoinedTable);
      });
    }
  }

 private:
  std::vector<const TSourceTable*> tables_;
  std::map<const TSourceTable*, std::vector<const TSourceTable*>> joins_;
};

bool HangsFrom(const TDataQuery& block, const TSourceTable& table, const TSourceTable& top) {
  const TSourceTable* at = &table;
  for (size_t guard = 0; guard <= block.SourceTables.size(); ++guard) {
    if (at == &top) return true;
    const TJoin* join = ParentJoin(block, *at);
    if (join == nullptr) return false;
    at = join->Owner;
  }
  return false;
}

// Every join condition reads only tables the loop binds before its joined
// table, or that table. Positions do not tell: two joins of one table bind
// their tables in the joins' order, whatever places the tables got.
bool ConditionsInOrder(const TDataQuery& block) {
  const std::vector<TSourceTable*> bound = BindingOrder(block);
  for (const auto& source : block.SourceTables) {
    for (const auto& join : source->Joins) {
      if (join->Condition == nullptr) continue;
      const auto joined = std::find(bound.begin(), bound.end(), join->JoinedTable);
      if (joined == bound.end()) return false;
      for (const TSourceTable* table : ReferencedTables(block, join->Condition)) {
        if (std::find(bound.begin(), joined + 1, table) == joined + 1) return false;
      }
    }
  }
  return true;
}

}  // namespace

uint8_t TDataQuery::JoinOrderLevel() {
  uint8_t level = 2;
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      if (join->Condition == nullptr) continue;
      // Built for the join's present direction, then forgotten again.
      join->ResetFilter();
      std::unique_ptr<TExpToken, TExpressionDeleter> expression(join->BuildFilterExpression());
      uint8_t join_level = 0;
      if (expression != nullptr && join->JoinedTable->IsOpen()) {
        join_level = join->JoinedTable->Cursor->GetFilterOptimizeLevel(expression.get(), false);
      }
      join->ResetFilter();
      join->OptimizeLevel = join_level;
      level = TDataCursor::CombineOptimizeLevels(level, join_level);
    }
  }
  return level;
}

void TDataQuery::OptimizeJoinOrder() {
  if (!BlockHasJoins(*this)) return;
  const bool plan = PlanRequested();
  const uint8_t level = JoinOrderLevel();
  if (plan) {
    AddPlanLine("Join Ordering");
    AddPlanLine(std::string(13, '-'));
    AddPlanLine("");
    AddPlanLine(JoinDescription());
    AddPlanLine("");
    if (NoJoinOptimize == 0) {
      AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the "
                  "joins in their declared order");
      AddPlanLine("");
    }
  }
  const TSourceTable* target = StatementKind != kStatementSelect ? FirstSourceTable() : nullptr;
  std::map<const TSourceTable*, uint32_t> counts;
  for (const auto& source : SourceTables) counts[source.get()] = source->IsOpen() ? source->Cursor->GetRecordCount() : 0;
  // An ORDER BY served by the declared driver's index needs that driver.
  const bool residual = OrderByIndexed != 0 ||
                        std::any_of(SourceTables.begin(), SourceTables.end(),
                                    [](const auto& source) { return source->ResidualCondition != nullptr; });
  TriedDrivers.clear();
  bool tried = false;
  bool kept = false;
  for (size_t round = 0; round < SourceTables.size() && NoJoinOptimize == 0 && !residual; ++round) {
    TSourceTable* driver = DriverTable();
    TSourceTable* candidate = nullptr;
    for (const auto& source : SourceTables) {
      TSourceTable* table = source.get();
      const TJoin* parent = ParentJoin(*this, *table);
      if (parent == nullptr || parent->JoinType != kJoinInner || BelowLeftOuterJoin(*this, *table)) continue;
      if (std::find(TriedDrivers.begin(), TriedDrivers.end(), table) != TriedDrivers.end()) continue;
      if (target != nullptr && HangsFrom(*this, *table, *target)) continue;
      if (candidate == nullptr || counts[table] < counts[candidate]) candidate = table;
    }
    if (candidate == nullptr || candidate == driver || driver == nullptr || counts[candidate] >= counts[driver]) break;
    tried = true;
    TriedDrivers.push_back(candidate);
    const TOrderSnapshot snapshot(*this);
    if (!ReRootJoinTree(*candidate)) continue;
    SortSourcesByPosition();
    const uint8_t new_level = JoinOrderLevel();
    if ((level != 2 || new_level == 2) && (level != 1 || new_level != 0)) {
      if (!ConditionsInOrder(*this)) OrderJoinsByReads();
      if (ConditionsInOrder(*this)) {
        kept = true;
        break;
      }
    }
    ReRootJoinTree(*driver);
    snapshot.Restore(*this);
    JoinOrderLevel();
  }
  if (!plan) return;
  if (kept) {
    AddPlanLine("Optimized Join Ordering");
    AddPlanLine(std::string(23, '-'));
    AddPlanLine("");
    AddPlanLine(JoinDescription());
  } else if (!tried && NoJoinOptimize != 0) {
    AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
  } else {
    AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
  }
  AddPlanLine("");
}

}  // namespace engine
