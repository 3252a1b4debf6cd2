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
//
// A block of at most kSearchedSources sources then also tries every other
// candidate (the same rules; the record count no longer has to be lower)
// and keeps the cheapest order by its estimate when that is less than half
// the estimate of the order chosen above: the estimates are rough, and a
// new driver changes the order of the rows, so a small gain leaves that
// order. Larger blocks keep the choice above alone, its candidates ranked
// (and compared with the driver) by their estimated rows instead of their
// record counts.
//
// The estimate (OrderCost) follows the nested loop in binding order: the
// driver is read once; a joined table whose join condition an index serves
// costs one probe per combination of the tables before it, one whose
// condition no index serves is read whole per combination; a conditioned
// join is taken to find about one row per combination (a key), a cartesian
// one multiplies the combinations by its rows. It reads only the levels
// and the record counts, so two spellings of one condition (an equality
// the join hash answers, or the same inside an OR) get the same order. A
// table's rows are its visible records (the filters of pass 1 applied), a
// tenth of them per equality of one of its columns with a constant that no
// index serves (nothing estimates those better), at least one: a table
// with such an equality is bound first where the joins allow it.
#include <algorithm>
#include <map>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/constant_folding.h"
#include "engine/expressions/expression_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/prepare/folded_where_parts.h"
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

// Blocks of up to this many sources try every candidate driver.
constexpr size_t kSearchedSources = 8;
// The share of a table's rows an unserved equality with a constant keeps.
constexpr double kConstantEqualityShare = 0.1;
// A searched order replaces the chosen one when its estimate is below
// this share of the chosen one's.
constexpr double kSearchGain = 0.5;

using TRows = std::map<const TSourceTable*, double>;

// Whether `node` is an equality of a column of `table` with an operand
// that reads no column of the block.
bool ConstantEquality(const TDataQuery& block, const TExpToken& node, const TSourceTable& table) {
  if ((node.Kind != kKindBinaryOperator && node.Kind != kKindCompareOperator) || node.Code != kOpEqual) return false;
  auto column = [&](const TExpToken* side) {
    return side != nullptr && side->Kind == kKindReference && !side->ColumnName.empty() &&
           block.ReferenceTable(*side) == &table;
  };
  auto constant = [&](const TExpToken* side) {
    return side != nullptr && !HoldsSubQuery(side) && ReferencedTables(block, side).empty();
  };
  return (column(node.Left) && constant(node.Right)) || (column(node.Right) && constant(node.Left));
}

// Every source's estimated rows (see the header), from `counts`.
TRows EstimatedRows(TDataQuery& block, const std::map<const TSourceTable*, uint32_t>& counts) {
  TRows rows;
  for (const auto& [table, count] : counts) rows[table] = count;
  std::vector<TExpToken*> parts;
  CollectAndParts(block.Where, parts);
  for (TExpToken* part : parts) {
    const std::vector<TSourceTable*> reads = ReferencedTables(block, part);
    if (reads.size() != 1 || !reads.front()->IsOpen() || !ConstantEquality(block, *part, *reads.front())) {
      continue;
    }
    TSourceTable& table = *reads.front();
    // Folded once for the optimisation's passes as well when one runs.
    std::unique_ptr<TExpToken, TExpressionDeleter> own;
    TExpToken* folded = nullptr;
    if (block.FoldedWhere != nullptr) {
      folded = block.FoldedWhere->Look(*part);
    } else {
      own.reset(FoldConstants(part, &block, &TDataQuery::ReadSourceField, 1, 0, block.LocaleID));
      folded = own.get();
    }
    if (folded == nullptr || table.Cursor->GetFilterOptimizeLevel(folded, false) != 0) continue;
    rows[&table] *= kConstantEqualityShare;
  }
  for (auto& [table, estimate] : rows) estimate = std::max(estimate, 1.0);
  return rows;
}

// The estimated work of the present order (see the header); the joins'
// levels are those JoinOrderLevel left.
double OrderCost(const TDataQuery& block, const TRows& rows) {
  double combinations = 0;
  double cost = 0;
  for (TSourceTable* table : BindingOrder(block)) {
    const auto found = rows.find(table);
    const double own = found == rows.end() ? 1.0 : found->second;
    const TJoin* join = ParentJoin(block, *table);
    if (join == nullptr) {
      cost += own;
      combinations = own;
    } else if (join->Condition == nullptr) {
      cost += combinations * own;
      combinations *= own;
    } else {
      cost += join->OptimizeLevel > 0 ? combinations : combinations * own;
    }
  }
  return cost;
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
  const bool searched = SourceTables.size() <= kSearchedSources;
  const TRows rows = NoJoinOptimize == 0 && !residual ? EstimatedRows(*this, counts) : TRows{};
  // Beyond the searched size the rule ranks by the estimated rows, so that
  // a constant equality moves its table first there too.
  TRows size = rows;
  if (searched || rows.empty()) {
    for (const auto& [table, count] : counts) size[table] = count;
  }
  auto eligible = [&](TSourceTable& table) {
    const TJoin* parent = ParentJoin(*this, table);
    if (parent == nullptr || parent->JoinType != kJoinInner || BelowLeftOuterJoin(*this, table)) return false;
    return target == nullptr || !HangsFrom(*this, table, *target);
  };
  // Re-roots the tree at `candidate` and orders its joins; true when the
  // order keeps the level and reads every table bound; else the tree is
  // `driver`'s again as `snapshot` holds it.
  auto try_driver = [&](TSourceTable& candidate, TSourceTable& driver, const TOrderSnapshot& snapshot) {
    if (!ReRootJoinTree(candidate)) return false;
    SortSourcesByPosition();
    const uint8_t new_level = JoinOrderLevel();
    if ((level != 2 || new_level == 2) && (level != 1 || new_level != 0)) {
      if (!ConditionsInOrder(*this)) OrderJoinsByReads();
      if (ConditionsInOrder(*this)) return true;
    }
    ReRootJoinTree(driver);
    snapshot.Restore(*this);
    JoinOrderLevel();
    return false;
  };
  TriedDrivers.clear();
  bool tried = false;
  bool kept = false;
  for (size_t round = 0; round < SourceTables.size() && NoJoinOptimize == 0 && !residual; ++round) {
    TSourceTable* driver = DriverTable();
    TSourceTable* candidate = nullptr;
    for (const auto& source : SourceTables) {
      TSourceTable* table = source.get();
      if (!eligible(*table)) continue;
      if (std::find(TriedDrivers.begin(), TriedDrivers.end(), table) != TriedDrivers.end()) continue;
      if (candidate == nullptr || size[table] < size[candidate]) candidate = table;
    }
    if (candidate == nullptr || candidate == driver || driver == nullptr || size[candidate] >= size[driver]) break;
    tried = true;
    TriedDrivers.push_back(candidate);
    if (try_driver(*candidate, *driver, TOrderSnapshot(*this))) {
      kept = true;
      break;
    }
  }
  TSourceTable* chosen = DriverTable();
  if (searched && NoJoinOptimize == 0 && !residual && chosen != nullptr) {
    std::vector<TSourceTable*> others;
    for (const auto& source : SourceTables) {
      if (source.get() != chosen && eligible(*source)) others.push_back(source.get());
    }
    double best = OrderCost(*this, rows) * kSearchGain;
    TSourceTable* cheapest = nullptr;
    const TOrderSnapshot snapshot(*this);
    for (TSourceTable* other : others) {
      // Every table after the driver costs at least one step per
      // combination, and there are at least as many as the driver's rows.
      const auto own = rows.find(other);
      if (own != rows.end() && own->second * static_cast<double>(SourceTables.size()) >= best) continue;
      if (!try_driver(*other, *chosen, snapshot)) continue;
      const double cost = OrderCost(*this, rows);
      if (cost < best) {
        best = cost;
        cheapest = other;
      }
      ReRootJoinTree(*chosen);
      snapshot.Restore(*this);
      JoinOrderLevel();
    }
    if (cheapest != nullptr && try_driver(*cheapest, *chosen, snapshot)) {
      tried = true;
      kept = true;
    }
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
