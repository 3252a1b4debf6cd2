// The join tree of a query block.
//
// Shape: every source table owns the joins that leave it; each table but
// the driver is the joined table of exactly one join once the redundant
// joins are gone, so the joins form a tree rooted at the driver. A table's
// position is its depth plus one until the sources are sorted and numbered
// 1, 2, ... for execution.
//
// Join types: 0 cartesian (no condition), 1 inner, 2 left outer (every row
// of the owning table is kept), 3 right outer (every row of the joined
// table is kept). Execution walks the tree from the driver, so a RIGHT
// OUTER join is turned into a LEFT OUTER join from its target by
// re-rooting the tree there. The loop binds a table's joins in their
// order, the tree below each before the next: the joins are put in an
// order where a join's conditions read only tables bound before it, where
// the tree allows one.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_chain.h"
#include "engine/sql/query_owner.h"

namespace engine {

namespace {

bool IsComparisonNode(const TExpToken& node) {
  return (node.Kind == kKindBinaryOperator || node.Kind == kKindCompareOperator) && node.Code >= kOpEqual &&
         node.Code <= kOpLessEqual;
}

bool IsAndOr(const TExpToken& node) {
  return node.Kind == kKindBinaryOperator && (node.Code == kOpAnd || node.Code == kOpOr);
}

TSourceTable* Higher(TSourceTable* a, TSourceTable* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  return b->Position > a->Position ? b : a;
}

}  // namespace

// ReverseComparison with the operator's text kept in step with its code,
// so plan texts and result names show what is compared.
void TurnComparison(TExpToken& node) {
  ReverseComparison(node);
  const char* text = nullptr;
  switch (node.Code) {
    case kOpGreater: text = ">"; break;
    case kOpLess: text = "<"; break;
    case kOpGreaterEqual: text = ">="; break;
    case kOpLessEqual: text = "<="; break;
    default: return;
  }
  node.Text = std::string(text);
}

namespace {

// Turns every column-to-column comparison of a join condition round, so
// that after a join is reversed its new owner's column stands on the left.
void ReverseComparisons(TExpToken* tree) {
  std::vector<TExpToken*> pending{tree};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (IsAndOr(*node) || (node->Kind == kKindUnaryOperator && node->Code == kOpNot)) {
      pending.push_back(node->Left);
      pending.push_back(node->Right);
    } else if (IsComparisonNode(*node) && node->Left != nullptr && node->Right != nullptr &&
               node->Left->Kind == kKindReference && node->Right->Kind == kKindReference) {
      TurnComparison(*node);
    }
  }
}

}  // namespace

TSourceTable* TDataQuery::FindCorrelation(std::string_view correlation_name) const {
  if (correlation_name.empty()) return FirstSourceTable();
  for (const auto& table : SourceTables) {
    if (CompareShortText(table->CorrelationName(), correlation_name) == 0) return table.get();
  }
  return nullptr;
}

bool TDataQuery::FindSourceColumn(std::string_view correlation_name, std::string_view column_name, bool allow_empty,
                                  TSourceTable*& table, uint16_t& field_number) const {
  table = nullptr;
  field_number = 0;
  if (!correlation_name.empty()) {
    TSourceTable* named = FindCorrelation(correlation_name);
    if (named == nullptr) return false;
    if (column_name == "*" || (allow_empty && column_name.empty())) {
      table = named;
      return true;
    }
    const uint16_t number = named->FindField(column_name);
    if (number == 0) return false;
    table = named;
    field_number = number;
    return true;
  }
  if (column_name == "*" || (allow_empty && column_name.empty())) {
    table = FirstSourceTable();
    return table != nullptr;
  }
  for (const auto& source : SourceTables) {
    const uint16_t number = source->FindField(column_name);
    if (number != 0) {
      table = source.get();
      field_number = number;
      return true;
    }
  }
  return false;
}

TSourceTable* TDataQuery::ReferenceTable(const TExpToken& node) const {
  if (node.SourceTable != nullptr) {
    for (const auto& table : SourceTables) {
      if (table.get() == node.SourceTable) return table.get();
    }
    return nullptr;  // a table of another block: an outer reference
  }
  if (!node.TableName.empty()) return FindCorrelation(node.TableName);
  TSourceTable* table = nullptr;
  uint16_t field = 0;
  return FindSourceColumn({}, node.ColumnName, false, table, field) ? table : nullptr;
}

void TDataQuery::OpenSources() {
  uint32_t position = 0;
  for (const auto& table : SourceTables) {
    table->Open(LiveRequest != 0);
    table->Position = ++position;
  }
  if (!LocaleGiven && !SourceTables.empty()) LocaleID = SourceTables.front()->Cursor->GetLocaleID();
}

void TDataQuery::OpenAutoIncSources() {
  for (const auto& table : AutoIncTables) table->Open(false);
}

void TDataQuery::ChainSources() {
  for (size_t i = 0; i + 1 < SourceTables.size(); ++i) {
    SourceTables[i]->AddJoin(kJoinCartesian, nullptr, SourceTables[i + 1].get());
  }
}

void TDataQuery::AttachJoinExpressions() {
  TExpressionVerifier& verifier = Owner->Verifier();
  for (auto& expression : JoinExpressions) {
    TSourceTable* joined = expression->JoinedTable;
    TExpToken* condition = expression->Condition;
    const uint32_t line = condition != nullptr ? condition->Line : joined->Line;
    const uint32_t column = condition != nullptr ? condition->Column : joined->Column;
    // The partner: of the tables the condition names besides the joined
    // one, the one placed last. The highest position any reference takes
    // is checked against the joined table's as well.
    TSourceTable* found = nullptr;
    uint32_t highest = 0;
    std::vector<TExpToken*> pending{condition};
    size_t visited = 0;
    while (!pending.empty()) {
      TExpToken* node = pending.back();
      pending.pop_back();
      if (node == nullptr || ++visited > (1u << 20)) continue;
      if (node->Kind == kKindReference) {
        TSourceTable* table = ReferenceTable(*node);
        if (table != nullptr) highest = std::max(highest, table->Position);
        continue;
      }
      if (IsComparisonNode(*node) && node->Left != nullptr && node->Right != nullptr &&
          node->Left->Kind == kKindReference && node->Right->Kind == kKindReference) {
        TSourceTable* left = ReferenceTable(*node->Left);
        TSourceTable* right = ReferenceTable(*node->Right);
        if (left == joined && right != nullptr && right != joined) {
          TurnComparison(*node);
          std::swap(left, right);
        }
        if (left != nullptr && left != joined) found = Higher(found, left);
        if (right != nullptr && right != joined) found = Higher(found, right);
      } else if (node->Kind == kKindPredicate || node->Kind == kKindFunction) {
        // The first argument and the first further one naming another table.
        TSourceTable* first = nullptr;
        for (size_t i = 0; i < node->Arguments.size(); ++i) {
          TExpToken* argument = node->Arguments[i];
          TExpToken* reference = FindReference(argument);
          TSourceTable* table = reference != nullptr ? ReferenceTable(*reference) : nullptr;
          if (i == 0) {
            first = table;
          } else if (table != nullptr && table != first) {
            if (first != nullptr && first != joined) found = Higher(found, first);
            if (table != joined) found = Higher(found, table);
            break;
          }
        }
      }
      pending.push_back(node->Left);
      pending.push_back(node->Right);
      for (TExpToken* argument : node->Arguments) pending.push_back(argument);
    }
    if (found == nullptr) {
      verifier.RaiseError(line, column, "JOIN clause expression for table " + joined->CorrelationName() + " is invalid");
    }
    if (joined->Position <= found->Position || highest > joined->Position) {
      verifier.RaiseError(line, column,
                          "Table correlation name " + found->CorrelationName() + " in JOIN clause " +
                              "expression is invalid");
    }
    expression->Condition = nullptr;
    found->AddJoin(expression->JoinType, condition, joined);
  }
  JoinExpressions.clear();
}

void TDataQuery::RemoveRedundantJoins() {
  auto conditioned_targets = [this](const TSourceTable* target, const TJoin* except) {
    size_t count = 0;
    for (const auto& table : SourceTables) {
      for (const auto& join : table->Joins) {
        if (join.get() != except && join->JoinType != kJoinCartesian && join->JoinedTable == target) ++count;
      }
    }
    return count;
  };
  for (const auto& table : SourceTables) {
    for (size_t i = table->Joins.size(); i-- > 0;) {
      TJoin& join = *table->Joins[i];
      if (join.JoinType != kJoinCartesian) {
        if (conditioned_targets(join.JoinedTable, &join) != 0) {
          const uint32_t line = join.Condition != nullptr ? join.Condition->Line : join.JoinedTable->Line;
          const uint32_t column = join.Condition != nullptr ? join.Condition->Column : join.JoinedTable->Column;
          Owner->Verifier().RaiseError(line, column,
                                       "Table correlation name " + join.JoinedTable->CorrelationName() +
                                           " is the target of multiple " +
                                           "join conditions in the WHERE or JOIN clause");
        }
        continue;
      }
      if (conditioned_targets(join.JoinedTable, nullptr) != 0 || join.JoinedTable->Position == 1) {
        table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

TSourceTable* TDataQuery::DriverTable() const {
  for (const auto& table : SourceTables) {
    bool joined = false;
    for (const auto& other : SourceTables) {
      for (const auto& join : other->Joins) joined = joined || join->JoinedTable == table.get();
    }
    if (!joined) return table.get();
  }
  return FirstSourceTable();
}

void TDataQuery::SetJoinPositions() {
  TSourceTable* driver = DriverTable();
  if (driver == nullptr) return;
  // Breadth first from the driver; each table is placed once, so a
  // malformed list cannot loop.
  std::vector<TSourceTable*> placed{driver};
  driver->Position = 1;
  for (size_t at = 0; at < placed.size(); ++at) {
    for (const auto& join : placed[at]->Joins) {
      TSourceTable* joined = join->JoinedTable;
      if (joined == nullptr || std::find(placed.begin(), placed.end(), joined) != placed.end()) continue;
      joined->Position = placed[at]->Position + 1;
      placed.push_back(joined);
    }
  }
}

void TDataQuery::SortSourcesByPosition() {
  std::stable_sort(SourceTables.begin(), SourceTables.end(),
                   [](const auto& a, const auto& b) { return a->Position < b->Position; });
  uint32_t position = 0;
  for (const auto& table : SourceTables) table->Position = ++position;
}

bool TDataQuery::ReRootJoinTree(TSourceTable& target) { return ReRoot(target, false); }

bool TDataQuery::ReRootConditionedTree(TSourceTable& target) { return ReRoot(target, true); }

bool TDataQuery::ReRoot(TSourceTable& target, bool conditioned_only) {
  // The path from the driver down to the target, as (owner, join index).
  struct Step {
    TSourceTable* owner;
    size_t join;
  };
  std::vector<Step> path;
  TSourceTable* at = &target;
  for (size_t guard = 0; guard <= SourceTables.size(); ++guard) {
    TSourceTable* parent = nullptr;
    size_t index = 0;
    for (const auto& table : SourceTables) {
      for (size_t i = 0; i < table->Joins.size(); ++i) {
        if (conditioned_only && table->Joins[i]->JoinType == kJoinCartesian) continue;
        if (table->Joins[i]->JoinedTable == at) {
          parent = table.get();
          index = i;
        }
      }
    }
    if (parent == nullptr) break;
    path.push_back({parent, index});
    at = parent;
  }
  for (const Step& step : path) {
    const uint8_t type = step.owner->Joins[step.join]->JoinType;
    if (type == kJoinLeftOuter || (conditioned_only && type == kJoinRightOuter)) return false;
  }
  // Reverse the joins from the target upward. Indexes stay valid: each
  // step removes a join from a table no later step reads from by index
  // before it (the owners along a tree path are distinct).
  for (const Step& step : path) {
    std::unique_ptr<TJoin> join = std::move(step.owner->Joins[step.join]);
    step.owner->Joins.erase(step.owner->Joins.begin() + static_cast<std::ptrdiff_t>(step.join));
    TSourceTable* child = join->JoinedTable;
    const uint8_t type = join->JoinType == kJoinRightOuter ? kJoinLeftOuter : join->JoinType;
    TExpToken* condition = join->Condition;
    join->Condition = nullptr;
    ReverseComparisons(condition);
    child->Joins.push_back(std::make_unique<TJoin>(child, step.owner, condition, type));
  }
  if (conditioned_only) {
    SetPositionsBelow(target);
  } else {
    SetJoinPositions();
  }
  return true;
}

void TDataQuery::SetPositionsBelow(TSourceTable& table) {
  std::vector<TSourceTable*> placed{&table};
  for (size_t at = 0; at < placed.size(); ++at) {
    for (const auto& join : placed[at]->Joins) {
      TSourceTable* joined = join->JoinedTable;
      if (joined == nullptr || std::find(placed.begin(), placed.end(), joined) != placed.end()) continue;
      joined->Position = placed[at]->Position + 1;
      placed.push_back(joined);
    }
  }
}

void TDataQuery::TidyJoins() {
  RemoveRedundantJoins();
  for (const auto& table : SourceTables) {
    std::erase_if(table->Joins, [](const std::unique_ptr<TJoin>& join) { return join->JoinType == kJoinCartesian; });
  }
  std::vector<TSourceTable*> tops;
  for (const auto& table : SourceTables) {
    bool joined = false;
    for (const auto& other : SourceTables) {
      for (const auto& join : other->Joins) joined = joined || join->JoinedTable == table.get();
    }
    if (!joined) tops.push_back(table.get());
  }
  std::stable_sort(tops.begin(), tops.end(), [](const TSourceTable* a, const TSourceTable* b) {
    return a->Position < b->Position;
  });
  if (StatementKind != kStatementSelect && !SourceTables.empty()) {
    auto first = std::find(tops.begin(), tops.end(), SourceTables.front().get());
    if (first != tops.end()) std::rotate(tops.begin(), first, first + 1);
  }
  OrderTopsByScanParts(tops);
  OrderJoinsByReads();
  for (size_t i = 0; i + 1 < tops.size(); ++i) tops[i]->AddJoin(kJoinCartesian, nullptr, tops[i + 1]);
  SetJoinPositions();
}

void TDataQuery::OrderJoinsByReads() {
  for (const auto& source : SourceTables) {
    std::vector<std::unique_ptr<TJoin>>& joins = source->Joins;
    const size_t count = joins.size();
    if (count < 2) continue;
    // The tables of the tree below each join, and the tables its join
    // conditions read.
    std::vector<std::vector<const TSourceTable*>> trees(count);
    std::vector<std::vector<const TSourceTable*>> reads(count);
    for (size_t i = 0; i < count; ++i) {
      std::vector<const TExpToken*> conditions{joins[i]->Condition};
      trees[i].push_back(joins[i]->JoinedTable);
      for (size_t at = 0; at < trees[i].size() && trees[i].size() <= SourceTables.size(); ++at) {
        for (const auto& join : trees[i][at]->Joins) {
          trees[i].push_back(join->JoinedTable);
          conditions.push_back(join->Condition);
        }
      }
      for (const TExpToken* condition : conditions) {
        for (const TSourceTable* table : ReferencedTables(*this, condition)) reads[i].push_back(table);
      }
    }
    auto reads_tree = [&](size_t i, size_t j) {
      return std::any_of(reads[i].begin(), reads[i].end(), [&](const TSourceTable* table) {
        return std::find(trees[j].begin(), trees[j].end(), table) != trees[j].end();
      });
    };
    // Each next join is the first in order whose tree reads no tree still
    // to come.
    std::vector<size_t> order;
    std::vector<bool> placed(count, false);
    while (order.size() < count) {
      size_t next = count;
      for (size_t i = 0; i < count && next == count; ++i) {
        if (placed[i]) continue;
        bool ready = true;
        for (size_t j = 0; j < count && ready; ++j) ready = placed[j] || j == i || !reads_tree(i, j);
        if (ready) next = i;
      }
      if (next == count) {
        for (size_t i = 0; i < count; ++i) {
          if (!placed[i]) order.push_back(i);
        }
        break;
      }
      order.push_back(next);
      placed[next] = true;
    }
    std::vector<std::unique_ptr<TJoin>> ordered;
    for (const size_t i : order) ordered.push_back(std::move(joins[i]));
    joins = std::move(ordered);
  }
}

void TDataQuery::OrderTopsByScanParts(std::vector<TSourceTable*>& tops) const {
  if (tops.size() < 3 || ScanExpression == nullptr) return;
  // The trees each part of the scan expression reads.
  std::vector<TExpToken*> parts;
  CollectAndParts(ScanExpression, parts);
  std::vector<std::vector<const TSourceTable*>> part_tops;
  for (const TExpToken* part : parts) {
    std::vector<const TSourceTable*> read;
    for (TSourceTable* table : ReferencedTables(*this, part)) {
      const TSourceTable* top = ConditionedTop(*table);
      if (std::find(read.begin(), read.end(), top) == read.end()) read.push_back(top);
    }
    if (read.size() > 1) part_tops.push_back(std::move(read));
  }
  if (part_tops.empty()) return;
  // The other trees each tree's own join conditions and residual
  // conditions read (an outer join's condition can read a tree before it):
  // a tree never moves before one of those.
  std::vector<std::vector<const TSourceTable*>> needs(tops.size());
  for (size_t i = 0; i < tops.size(); ++i) {
    std::vector<const TSourceTable*> tree{tops[i]};
    for (size_t at = 0; at < tree.size() && tree.size() <= SourceTables.size(); ++at) {
      for (const auto& join : tree[at]->Joins) tree.push_back(join->JoinedTable);
    }
    for (const TSourceTable* table : tree) {
      std::vector<const TExpToken*> conditions{table->ResidualCondition};
      for (const auto& join : table->Joins) conditions.push_back(join->Condition);
      for (const TExpToken* condition : conditions) {
        for (TSourceTable* read : ReferencedTables(*this, condition)) {
          const TSourceTable* top = ConditionedTop(*read);
          if (top != tops[i] && std::find(needs[i].begin(), needs[i].end(), top) == needs[i].end()) {
            needs[i].push_back(top);
          }
        }
      }
    }
  }
  // Greedy: the next tree is the first one in order that completes a part
  // with the trees before it and reads no tree after it, so that the part
  // rejects its rows as soon as they are bound; else the next one in order.
  for (size_t placed = 1; placed + 1 < tops.size(); ++placed) {
    auto bound = [&](const TSourceTable* top) {
      return std::find(tops.begin(), tops.begin() + static_cast<std::ptrdiff_t>(placed), top) !=
             tops.begin() + static_cast<std::ptrdiff_t>(placed);
    };
    for (size_t next = placed; next < tops.size(); ++next) {
      const bool completes = std::any_of(part_tops.begin(), part_tops.end(), [&](const auto& read) {
        return std::find(read.begin(), read.end(), tops[next]) != read.end() &&
               std::all_of(read.begin(), read.end(),
                           [&](const TSourceTable* top) { return top == tops[next] || bound(top); });
      });
      if (completes && std::all_of(needs[next].begin(), needs[next].end(), bound)) {
        std::rotate(needs.begin() + static_cast<std::ptrdiff_t>(placed), needs.begin() + static_cast<std::ptrdiff_t>(next),
                    needs.begin() + static_cast<std::ptrdiff_t>(next) + 1);
        std::rotate(tops.begin() + static_cast<std::ptrdiff_t>(placed), tops.begin() + static_cast<std::ptrdiff_t>(next),
                    tops.begin() + static_cast<std::ptrdiff_t>(next) + 1);
        break;
      }
    }
  }
}

void TDataQuery::ResolveRightOuterJoins() {
  std::vector<const TSourceTable*> re_rooted;
  for (;;) {
    TSourceTable* target = nullptr;
    for (const auto& table : SourceTables) {
      for (const auto& join : table->Joins) {
        if (join->JoinType == kJoinRightOuter && target == nullptr) target = join->JoinedTable;
      }
    }
    if (target == nullptr) return;
    // Outside a SELECT the first table is the one being changed and must
    // stay the driver; a table is re-rooted at most once, and a re-root
    // that would make a new RIGHT OUTER join is refused: both would leave
    // a RIGHT OUTER join behind for ever.
    const bool refused = StatementKind != kStatementSelect ||
                         std::find(re_rooted.begin(), re_rooted.end(), target) != re_rooted.end() ||
                         !ReRootJoinTree(*target);
    if (refused) {
      Owner->Verifier().RaiseError(target->Line, target->Column,
                                   std::string(target->TableName()) + " table cannot be the " +
                                       "target of a RIGHT OUTER JOIN");
    }
    re_rooted.push_back(target);
  }
}

}  // namespace engine
