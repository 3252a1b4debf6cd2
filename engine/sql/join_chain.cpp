/*
 * Answers questions about the join tree of one query block and about the expression trees its
 * clauses hold. The join walks either climb from a table through ParentJoin, which searches the
 * sources' joins anew at each step, or descend from the driver in BindingOrder. Expression trees
 * that are only inspected go through EachNode; CollectAndParts keeps its own stack because it may
 * free nodes on the way, and ReadsOnly recurses under a depth limit. No state outlives a call, and
 * only CollectAndParts with `detach` changes a tree.
 */
#include "engine/sql/join_chain.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/expressions/expression_tree.h"
#include "engine/sql/query_nodes.h"

namespace engine {

namespace {

// Visits every node of `tree` without recursion; `visit` returns false to stop.
// The nodes still to visit lie in a small array on the stack, and beyond
// it in a vector, so that the conditions of a statement (walked at every
// execution) cost no allocation. Invariant: the vector holds nodes only
// while the array is full, and its nodes are the newest, so that taking
// from the vector first keeps the order last in, first out.
template <typename Visit>
void EachNode(const TExpToken* tree, Visit visit) {
  std::array<const TExpToken*, 64> near;
  size_t near_count = 0;
  std::vector<const TExpToken*> far;
  auto push = [&](const TExpToken* node) {
    if (node == nullptr) return;
    if (near_count < near.size()) {
      near[near_count++] = node;
    } else {
      far.push_back(node);
    }
  };
  push(tree);
  // Testing the array alone is enough: while the vector holds a node the array is full, so the
  // count cannot be 0.
  while (near_count > 0) {
    const TExpToken* node;
    if (!far.empty()) {
      node = far.back();
      far.pop_back();
    } else {
      node = near[--near_count];
    }
    if (!visit(*node)) return;
    // Pushed in reverse, so that the arguments come off first to last, then Left, then Right.
    // ReferencedTables takes its order of appearance from this.
    push(node->Right);
    push(node->Left);
    for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) push(*it);
  }
}

}  // namespace

TJoin* ParentJoin(const TDataQuery& block, const TSourceTable& table) {
  for (const auto& source : block.SourceTables) {
    for (const auto& join : source->Joins) {
      if (join->JoinedTable == &table) return join.get();
    }
  }
  return nullptr;
}

bool BelowLeftOuterJoin(const TDataQuery& block, const TSourceTable& table) {
  const TSourceTable* at = &table;
  // Each round climbs one join, so a tree of n tables reaches the driver within n + 1 rounds; the
  // guard ends the climb if the links ever form a loop.
  for (size_t guard = 0; guard <= block.SourceTables.size(); ++guard) {
    const TJoin* join = ParentJoin(block, *at);
    if (join == nullptr) return false;
    if (join->JoinType == kJoinLeftOuter) return true;
    if (join->JoinType != kJoinInner) return false;
    at = join->Owner;
  }
  return false;
}

bool BlockHasJoins(const TDataQuery& block) {
  return std::any_of(block.SourceTables.begin(), block.SourceTables.end(),
                     [](const auto& source) { return !source->Joins.empty(); });
}

std::vector<TSourceTable*> BindingOrder(const TDataQuery& block) {
  std::vector<TSourceTable*> bound;
  TSourceTable* driver = block.DriverTable();
  if (driver == nullptr) return bound;
  std::vector<TSourceTable*> pending{driver};
  while (!pending.empty() && bound.size() <= block.SourceTables.size()) {
    TSourceTable* table = pending.back();
    pending.pop_back();
    if (std::find(bound.begin(), bound.end(), table) != bound.end()) continue;
    bound.push_back(table);
    // Pushed last to first, so the first join is followed down to its end before the second. With
    // driver a joined to b and c, and b joined to d, the result is a, b, d, c.
    for (auto join = table->Joins.rbegin(); join != table->Joins.rend(); ++join) pending.push_back((*join)->JoinedTable);
  }
  return bound;
}

bool HoldsSubQuery(const TExpToken* tree) {
  bool found = false;
  EachNode(tree, [&](const TExpToken& node) {
    if (node.Kind == kKindPredicate && (node.Code == kOpInSubQuery || node.Code == kOpNotInSubQuery)) found = true;
    return !found;
  });
  return found;
}

void CollectAndParts(TExpToken* tree, std::vector<TExpToken*>& parts, bool detach) {
  std::vector<TExpToken*> pending{tree};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == kKindBinaryOperator && node->Code == kOpAnd) {
      pending.push_back(node->Right);
      pending.push_back(node->Left);
      if (detach) {
        // Both children already wait in `pending`; without clearing the links, FreeExpression
        // would be handed a node that still leads to them.
        node->Left = node->Right = nullptr;
        FreeExpression(node);
      }
      continue;
    }
    if (detach) node->Parent = nullptr;
    parts.push_back(node);
  }
}

bool ReadsOnly(const TExpToken* tree, const TSourceTable* table, uint32_t depth) {
  if (tree == nullptr) return true;
  // A tree nested deeper than this is answered with false, the cautious reply: it merely does not
  // become a cursor filter.
  if (depth > 256) return false;
  if (tree->Kind == kKindReference && !tree->ColumnName.empty() && tree->SourceTable != table) return false;
  if (!ReadsOnly(tree->Left, table, depth + 1) || !ReadsOnly(tree->Right, table, depth + 1)) return false;
  for (const TExpToken* argument : tree->Arguments) {
    if (!ReadsOnly(argument, table, depth + 1)) return false;
  }
  return true;
}

std::vector<TSourceTable*> ReferencedTables(const TDataQuery& block, const TExpToken* tree) {
  std::vector<TSourceTable*> tables;
  EachNode(tree, [&](const TExpToken& node) {
    if (node.Kind == kKindReference && !node.ColumnName.empty()) {
      TSourceTable* table = block.ReferenceTable(node);
      if (table != nullptr && std::find(tables.begin(), tables.end(), table) == tables.end()) {
        tables.push_back(table);
      }
    }
    return true;
  });
  return tables;
}

}  // namespace engine
