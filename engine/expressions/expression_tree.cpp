#include "engine/expressions/expression_tree.h"

#include <memory>
#include <utility>
#include <vector>

namespace engine {

namespace {

using TreePtr = std::unique_ptr<TExpToken, TExpressionDeleter>;

// One node of the original and the slot of its copy's parent that receives
// the node's copy.
struct PendingCopy {
  const TExpToken* source;
  TExpToken** slot;
  TExpToken* copy_parent;
  const TExpToken* source_parent;
};

}  // namespace

TExpToken* CopyExpression(const TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  TExpToken* root = nullptr;
  TreePtr guard;  // owns the copy made so far
  std::vector<PendingCopy> pending;
  pending.push_back({tree, &root, nullptr, nullptr});
  while (!pending.empty()) {
    const PendingCopy item = pending.back();
    pending.pop_back();
    auto* node = new TExpToken();
    // Linked in at once, so that the guard frees it when a later step fails.
    *item.slot = node;
    if (guard == nullptr) guard.reset(node);
    node->Assign(*item.source);
    // The copy refers to no node of the original: operands and arguments are
    // filled in by their own copies.
    node->Left = nullptr;
    node->Right = nullptr;
    std::fill(node->Arguments.begin(), node->Arguments.end(), nullptr);
    if (item.copy_parent != nullptr && item.source->Parent == item.source_parent) node->Parent = item.copy_parent;
    const TExpToken* source = item.source;
    for (size_t i = source->Arguments.size(); i-- > 0;) {
      if (source->Arguments[i] != nullptr) pending.push_back({source->Arguments[i], &node->Arguments[i], node, source});
    }
    if (source->Right != nullptr) pending.push_back({source->Right, &node->Right, node, source});
    if (source->Left != nullptr) pending.push_back({source->Left, &node->Left, node, source});
  }
  return guard.release();
}

void FreeExpression(TExpToken*& tree) noexcept {
  // The nodes still to free form a list threaded through their Parent
  // links, which no longer matter: no allocation, no recursion.
  TExpToken* list = tree;
  tree = nullptr;
  if (list != nullptr) list->Parent = nullptr;
  auto push = [&list](TExpToken* node) {
    if (node == nullptr) return;
    node->Parent = list;
    list = node;
  };
  while (list != nullptr) {
    TExpToken* node = list;
    list = node->Parent;
    push(node->Left);
    push(node->Right);
    for (TExpToken*& argument : node->Arguments) {
      push(argument);
      argument = nullptr;
    }
    delete node;
  }
}

bool TreesEqual(const TExpToken* a, const TExpToken* b) {
  std::vector<std::pair<const TExpToken*, const TExpToken*>> pending;
  pending.emplace_back(a, b);
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    if ((x->Left == nullptr) != (y->Left == nullptr) || (x->Right == nullptr) != (y->Right == nullptr)) return false;
    if (x->Arguments.size() != y->Arguments.size()) return false;
    if (!x->SameAs(*y)) return false;
    if (x->Left != nullptr) pending.emplace_back(x->Left, y->Left);
    if (x->Right != nullptr) pending.emplace_back(x->Right, y->Right);
    for (size_t i = 0; i < x->Arguments.size(); ++i) pending.emplace_back(x->Arguments[i], y->Arguments[i]);
  }
  return true;
}

}  // namespace engine
