// Splitting a WHERE clause.
//
// The AND-ed parts of the clause go where they are cheapest to test:
//   - a part over one table stays in WHERE, where the optimiser turns it
//     into a filter on that table's cursor;
//   - an equality or ordering between columns of two tables becomes an
//     inner-join condition from the table placed first to the other one
//     (turned round, or one tree of conditioned joins re-rooted at its
//     table, where the other already hangs from a table), unless it would
//     close a cycle of the tree or hang a table below an outer join;
//   - anything else that mixes tables goes to the scan expression, which
//     is tested on every complete row combination.
// A part that moves is cut out of the tree: an AND whose two sides both
// moved disappears, an AND with one side moved is replaced by the other.
//
// Tables are named by correlation name; the tables an expression involves
// are a ";"-separated list (CollectCorrelationNames).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_chain.h"
#include "engine/sql/query_owner.h"

namespace engine {

namespace {

bool IsComparison(const TExpToken* node) {
  return node != nullptr && (node->Kind == kKindBinaryOperator || node->Kind == kKindCompareOperator) &&
         node->Code >= kOpEqual && node->Code <= kOpLessEqual;
}

std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> list;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) list.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

bool ContainsName(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return CompareShortText(n, name) == 0; });
}

bool Contains(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  return std::all_of(inner.begin(), inner.end(), [&](const std::string& n) { return ContainsName(outer, n); });
}

std::string JoinNames(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& name : list) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

}  // namespace

bool TDataQuery::IsJoinComparison(const TExpToken* node) const {
  if (!IsComparison(node) || node->Left == nullptr || node->Right == nullptr) return false;
  if (node->Left->Kind != kKindReference || node->Right->Kind != kKindReference) return false;
  const TSourceTable* left = ReferenceTable(*node->Left);
  const TSourceTable* right = ReferenceTable(*node->Right);
  return left != nullptr && right != nullptr && left != right;
}

bool TDataQuery::ContainsJoinComparison(const TExpToken* tree, uint32_t depth) const {
  if (tree == nullptr || depth > kMaxVerifyDepth) return false;
  if (IsJoinComparison(tree)) return true;
  if (ContainsJoinComparison(tree->Left, depth + 1) || ContainsJoinComparison(tree->Right, depth + 1)) return true;
  for (const TExpToken* argument : tree->Arguments) {
    if (ContainsJoinComparison(argument, depth + 1)) return true;
  }
  return false;
}

std::string TDataQuery::CollectCorrelationNames(const TExpToken* tree, bool& mixing, uint32_t depth) const {
  if (tree == nullptr || depth > kMaxVerifyDepth) return {};
  if (tree->Kind == kKindReference) {
    if (tree->ColumnName.empty()) return {};  // the sub-query operand of IN
    const TSourceTable* table = ReferenceTable(*tree);
    return table != nullptr ? table->CorrelationName() : std::string();
  }
  if (tree->Kind == kKindConstant) return {};
  // The operands: left, right, then the arguments in order.
  std::vector<const TExpToken*> operands;
  if (tree->Left != nullptr) operands.push_back(tree->Left);
  if (tree->Right != nullptr) operands.push_back(tree->Right);
  for (const TExpToken* argument : tree->Arguments) {
    if (argument != nullptr) operands.push_back(argument);
  }
  const bool column_pair = IsComparison(tree) && tree->Left != nullptr && tree->Right != nullptr &&
                           tree->Left->Kind == kKindReference && tree->Right->Kind == kKindReference;
  std::vector<std::string> names;
  for (const TExpToken* operand : operands) {
    const std::vector<std::string> more = SplitNames(CollectCorrelationNames(operand, mixing, depth + 1));
    if (more.empty()) continue;
    if (names.empty()) {
      names = more;
    } else if (Contains(names, more)) {
      // The larger set counts.
    } else if (Contains(more, names)) {
      names = more;
    } else {
      if (!column_pair) mixing = true;
      for (const std::string& name : more) {
        if (!ContainsName(names, name)) names.push_back(name);
      }
    }
  }
  return JoinNames(names);
}

void TDataQuery::MoveToScan(TExpToken* part) {
  AppendAndCondition(ScanExpression, part);
  ScanExpressionPresent = 1;
}

namespace {

// Whether the join and residual conditions of the tree below `table` read
// only tables of that tree, `at` and the tables above `at`: hung below
// `at`, the tree is bound before the rest of `at`'s tree and the trees
// after it, whose rows its outer joins could not read yet.
bool TreeReadsOnlyItsWay(const TDataQuery& block, TSourceTable& table, const TSourceTable& at) {
  std::vector<const TSourceTable*> allowed{&table};
  for (size_t i = 0; i < allowed.size() && allowed.size() <= block.SourceTables.size(); ++i) {
    for (const auto& join : allowed[i]->Joins) allowed.push_back(join->JoinedTable);
  }
  const size_t tree = allowed.size();
  const TSourceTable* above = &at;
  for (size_t guard = 0; above != nullptr && guard <= block.SourceTables.size(); ++guard) {
    allowed.push_back(above);
    const TJoin* parent = ParentJoin(block, *above);
    above = parent != nullptr ? parent->Owner : nullptr;
  }
  for (size_t i = 0; i < tree; ++i) {
    std::vector<const TExpToken*> conditions{allowed[i]->ResidualCondition};
    for (const auto& join : allowed[i]->Joins) conditions.push_back(join->Condition);
    for (const TExpToken* condition : conditions) {
      for (const TSourceTable* read : ReferencedTables(block, condition)) {
        if (std::find(allowed.begin(), allowed.end(), read) == allowed.end()) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Rule 1's join comparison between two tables: true when it became a join
// condition, false when it goes to the scan expression.
bool TDataQuery::PlaceJoinComparison(TExpToken& comparison) {
  TSourceTable* left = FindCorrelation(ReferenceTable(*comparison.Left)->CorrelationName());
  TSourceTable* right = FindCorrelation(ReferenceTable(*comparison.Right)->CorrelationName());
  if (left == nullptr || right == nullptr) {
    Owner->Verifier().RaiseError(comparison.Line, comparison.Column,
                                 "Internal error: cannot validate table correlation names involved in join");
  }
  if (right->Position < left->Position) {
    TurnComparison(comparison);
    std::swap(left, right);
  }
  if (!left->HasJoin(right, kJoinInner)) {
    auto inner_target = [this](const TSourceTable* table) {
      for (const auto& source : SourceTables) {
        if (source->HasJoin(table, kJoinInner)) return true;
      }
      return false;
    };
    if (left->HasJoin(right, kJoinLeftOuter) || right->HasJoin(left, kJoinLeftOuter)) return false;
    if (right->HasJoin(left, kJoinInner)) {
      TurnComparison(comparison);
      std::swap(left, right);
    } else if (inner_target(right)) {
      if (left->Reaches(right, true)) return false;
      if (inner_target(left)) {
        // Both hang in trees of conditioned joins. Two trees are joined by
        // making one of the two tables the top of its own tree (the other
        // tree when the first holds the table being changed, which stays
        // the driver); within one tree the comparison closes a cycle and
        // is tested once all its tables are bound.
        bool turned = false;
        if (!JoinConditionedTrees(*left, *right, turned)) return false;
        if (turned) {
          TurnComparison(comparison);
          std::swap(left, right);
        }
      } else if (StatementKind != kStatementSelect && left == FirstSourceTable()) {
        // The first table is the one being changed and stays the driver:
        // the tables above R are hung below it instead.
        if (!ReRootConditionedTree(*right)) return false;
      } else {
        TurnComparison(comparison);
        std::swap(left, right);
      }
    }
  }
  // A table hangs from one table only: when another table's conditioned
  // join (a LEFT OUTER one, which can be neither merged nor turned round)
  // already leads to R, the comparison is tested on the joined rows.
  for (const auto& source : SourceTables) {
    if (source.get() == left) continue;
    for (const auto& join : source->Joins) {
      if (join->JoinedTable == right && join->JoinType != kJoinCartesian) return false;
    }
  }
  // Nor does a table come to hang below an outer join: where that join
  // stands unmatched the comparison would not be tested at all. And R must
  // not lead to L already: the comparison closes a cycle of the tree.
  if (UnderOuterJoin(*left) || right->Reaches(left, true)) return false;
  // Nor does R's tree come before a table its own conditions read.
  if (!TreeReadsOnlyItsWay(*this, *right, *left)) return false;
  left->AddJoin(kJoinInner, &comparison, right);
  right->Position = left->Position + 1;
  SetPositionsBelow(*right);
  JoinsPresent = 1;
  return true;
}

namespace {

// The conditioned join leading to `table`; null for a top.
TJoin* ConditionedParent(const TDataQuery& block, const TSourceTable& table) {
  for (const auto& source : block.SourceTables) {
    for (const auto& join : source->Joins) {
      if (join->JoinType != kJoinCartesian && join->JoinedTable == &table) return join.get();
    }
  }
  return nullptr;
}

}  // namespace

TSourceTable* TDataQuery::ConditionedTop(TSourceTable& table) const {
  TSourceTable* at = &table;
  for (size_t guard = 0; guard <= SourceTables.size(); ++guard) {
    TJoin* parent = ConditionedParent(*this, *at);
    if (parent == nullptr) break;
    at = parent->Owner;
  }
  return at;
}

bool TDataQuery::UnderOuterJoin(const TSourceTable& table) const {
  const TSourceTable* at = &table;
  for (size_t guard = 0; guard <= SourceTables.size(); ++guard) {
    const TJoin* parent = ConditionedParent(*this, *at);
    if (parent == nullptr) return false;
    if (parent->JoinType != kJoinInner) return true;
    at = parent->Owner;
  }
  return false;
}

bool TDataQuery::JoinConditionedTrees(TSourceTable& left, TSourceTable& right, bool& turned) {
  turned = false;
  const TSourceTable* left_top = ConditionedTop(left);
  const TSourceTable* right_top = ConditionedTop(right);
  if (left_top == right_top) return false;
  const TSourceTable* target = StatementKind != kStatementSelect ? FirstSourceTable() : nullptr;
  // R's tree is turned to hang from R, then R from L; else the mirror. A
  // tree never comes to hang below an outer join: its rows would stand
  // unmatched where the comparison rejects them.
  if (right_top != target && !UnderOuterJoin(left) && ReRootConditionedTree(right)) return true;
  if (left_top != target && !UnderOuterJoin(right) && ReRootConditionedTree(left)) {
    turned = true;
    return true;
  }
  return false;
}

// Examines one part of the WHERE tree in `slot`; true when the part left
// the tree (slot is then null).
bool TDataQuery::SplitPart(TExpToken*& slot, uint32_t depth) {
  TExpToken* node = slot;
  if (node == nullptr) return false;
  if (depth > kMaxVerifyDepth) return false;
  bool mixing = false;
  if (node->Kind == kKindBinaryOperator && node->Code == kOpAnd) {
    const bool left_moved = SplitPart(node->Left, depth + 1);
    const bool right_moved = SplitPart(node->Right, depth + 1);
    if (left_moved && right_moved) {
      FreeExpression(slot);
      return true;
    }
    if (left_moved || right_moved) {
      TExpToken* kept = left_moved ? node->Right : node->Left;
      node->Left = node->Right = nullptr;
      kept->Parent = node->Parent;
      FreeExpression(slot);
      slot = kept;
    }
    return false;
  }
  auto move = [&]() {
    slot = nullptr;
    node->Parent = nullptr;
    MoveToScan(node);
    return true;
  };
  if (IsComparison(node) && node->Left != nullptr && node->Right != nullptr &&
      node->Left->Kind == kKindReference && node->Right->Kind == kKindReference &&
      !node->Left->ColumnName.empty() && !node->Right->ColumnName.empty()) {
    const TSourceTable* left = ReferenceTable(*node->Left);
    const TSourceTable* right = ReferenceTable(*node->Right);
    if (left == nullptr || right == nullptr || left == right) return false;  // one table (or an outer one)
    slot = nullptr;
    node->Parent = nullptr;
    if (!PlaceJoinComparison(*node)) MoveToScan(node);
    return true;
  }
  const std::vector<std::string> tables = SplitNames(CollectCorrelationNames(node, mixing, 0));
  const bool one_table = !mixing && tables.size() <= 1;
  if (IsComparison(node)) {
    if (node->Right != nullptr && node->Left != nullptr && node->Left->Kind != kKindReference &&
        node->Right->Kind == kKindReference) {
      TurnComparison(*node);
    }
    return one_table ? false : move();
  }
  if (node->Kind == kKindBinaryOperator && node->Code == kOpOr) {
    return one_table && !ContainsJoinComparison(node, 0) ? false : move();
  }
  if (node->Kind == kKindUnaryOperator && node->Code == kOpNot) {
    return one_table && !ContainsJoinComparison(node, 0) ? false : move();
  }
  return one_table ? false : move();
}

void TDataQuery::SplitWhere() {
  if (Where == nullptr) return;
  SplitPart(Where, 0);
  WherePresent = Where != nullptr ? 1 : 0;
}

}  // namespace engine
