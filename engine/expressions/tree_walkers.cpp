/*
 * Answers yes/no questions about expression trees and makes small edits to them in place. The
 * questions that descend into a tree share one recursive template, Search, and differ in two
 * callables: one decides whether a node is the answer, the other whether its children are visited.
 * The edits rewrite an operator code or relink Left, Right and Parent pointers, and nodes keep
 * their source Line and Column when moved.
 */
#include "engine/expressions/tree_walkers.h"

#include <utility>

namespace engine {

bool IsUpperLowerCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && (node->Code == kOpUpper || node->Code == kOpLower);
}

bool IsUpperLowerOfColumn(const TExpToken* node) {
  // The count is tested before GetArgument(0), so a call without arguments stops here.
  return IsUpperLowerCall(node) && node->ArgumentCount() == 1 && node->GetArgument(0) != nullptr &&
         node->GetArgument(0)->Kind == kKindReference;
}

bool IsTextSearchCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && node->Code == kOpTextSearch;
}

bool IsCaseList(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction &&
         (node->Code == kOpCaseWhenList || node->Code == kOpCaseThenList);
}

namespace {

// Pre-order search: `hit` answers for a node (true ends the walk); `enter`
// says whether a node's children are looked at.
template <typename Hit, typename Enter>
bool Search(const TExpToken* node, const Hit& hit, const Enter& enter) {
  if (node == nullptr) return false;
  if (hit(*node)) return true;
  // Asked only after `hit`, so a node whose children are skipped can still be the answer itself;
  // ContainsNotOperator depends on this order.
  if (!enter(*node)) return false;
  switch (node->Kind) {
    case kKindUnaryOperator: return Search(node->Left, hit, enter);
    case kKindBinaryOperator:
    case kKindCompareOperator: return Search(node->Left, hit, enter) || Search(node->Right, hit, enter);
    case kKindPredicate:
    case kKindFunction:
      for (const TExpToken* arg : node->Arguments) {
        if (Search(arg, hit, enter)) return true;
      }
      return false;
    default: return false;
  }
}

bool Always(const TExpToken&) { return true; }

}  // namespace

bool ContainsReference(const TExpToken* tree) {
  return Search(tree, [](const TExpToken& n) { return n.Kind == kKindReference; }, Always);
}

bool ContainsNonAggregateReference(const TExpToken* tree) {
  return Search(
      tree, [](const TExpToken& n) { return n.Kind == kKindReference; },
      [](const TExpToken& n) {
        // SUM(a) + b gives true because of b, while SUM(a) alone gives false: the call is not
        // entered, so a is not seen.
        return !((n.Kind == kKindPredicate || n.Kind == kKindFunction) && IsAggregateCode(n.Code));
      });
}

bool ContainsConstant(const TExpToken* tree) {
  return Search(tree, [](const TExpToken& n) { return n.Kind == kKindConstant; }, Always);
}

bool ContainsNotOperator(const TExpToken* tree) {
  return Search(
      tree, [](const TExpToken& n) { return n.Kind == kKindUnaryOperator && n.Code == kOpNot; },
      [](const TExpToken& n) { return n.Kind != kKindUnaryOperator; });
}

bool ContainsTextSearch(const TExpToken* tree) {
  return Search(tree, [](const TExpToken& n) { return IsTextSearchCall(&n); }, Always);
}

bool ContainsAggregate(const TExpToken* tree) {
  return Search(
      tree, [](const TExpToken& n) { return n.Kind == kKindFunction && IsAggregateCode(n.Code); },
      [](const TExpToken& n) { return n.Kind != kKindCompareOperator; });
}

TExpToken* FindReference(TExpToken* tree) {
  TExpToken* found = nullptr;
  Search(
      tree,
      [&found](const TExpToken& n) {
        if (n.Kind != kKindReference) return false;
        // Search hands out const nodes; the cast only restores the access the caller's own pointer
        // already had.
        found = const_cast<TExpToken*>(&n);
        return true;
      },
      Always);
  return found;
}

TExpToken* LastTokenNode(TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  switch (tree->Kind) {
    case kKindUnaryOperator: return tree->Left != nullptr ? LastTokenNode(tree->Left) : tree;
    case kKindBinaryOperator:
    case kKindCompareOperator: {
      // Both sides are compared by position because Right need not be later in the source: once
      // ReverseComparison has turned a > 5 into 5 < a, the Left node 5 has the greater column and
      // is the answer.
      TExpToken* left = LastTokenNode(tree->Left);
      TExpToken* right = LastTokenNode(tree->Right);
      if (left == nullptr) return right != nullptr ? right : tree;
      if (right == nullptr) return left;
      if (left->Line != right->Line) return left->Line > right->Line ? left : right;
      return left->Column > right->Column ? left : right;
    }
    default: return tree;
  }
}

// Mirrors for exchanged operands, which is not negation: > becomes <, not <=.
void MirrorOperator(TExpToken& node) {
  switch (node.Code) {
    case kOpGreater: node.Code = kOpLess; break;
    case kOpLess: node.Code = kOpGreater; break;
    case kOpGreaterEqual: node.Code = kOpLessEqual; break;
    case kOpLessEqual: node.Code = kOpGreaterEqual; break;
    default: break;
  }
}

// Parent links stay valid, since both operands remain under the same node.
void SwapOperands(TExpToken& node) { std::swap(node.Left, node.Right); }

TExpToken& ReverseComparison(TExpToken& node) {
  MirrorOperator(node);
  SwapOperands(node);
  return node;
}

void ExchangeTreeNodes(TExpToken& a, TExpToken& b) {
  TExpToken* pa = a.Parent;
  TExpToken* pb = b.Parent;
  if (pa == nullptr || pb == nullptr) return;
  // Both links are found before either is written. For siblings a (Left) and b (Right), writing
  // first would make pb->Left equal &b, and b's link would be taken for Left. A node that is not
  // its parent's Left is assumed to be its Right, so neither may hang in Arguments, nor may one
  // contain the other.
  TExpToken** link_a = pa->Left == &a ? &pa->Left : &pa->Right;
  TExpToken** link_b = pb->Left == &b ? &pb->Left : &pb->Right;
  *link_a = &b;
  *link_b = &a;
  std::swap(a.Parent, b.Parent);
}

// The reference moves the caller's root to the new node, so successive calls build a left-deep
// chain: c1, c2, c3 become (c1 AND c2) AND c3, one level higher per call after the first.
void AppendAndCondition(TExpToken*& tree, TExpToken* condition) {
  if (tree == nullptr) {
    tree = condition;
    return;
  }
  auto* node = new TExpToken();
  node->Text = "AND";
  node->Kind = kKindBinaryOperator;
  node->Code = kOpAnd;
  node->DataType = kTypeBoolean;
  node->SetValueSize(2);
  node->Left = tree;
  node->Right = condition;
  tree->Parent = node;
  if (condition != nullptr) condition->Parent = node;
  tree = node;
}

}  // namespace engine
