// Whole-tree operations: deep copy, freeing and structural equality.
//
// A tree owns each of its nodes exactly once (no node is reachable twice).
// None of these routines recurses, so a tree of any height is safe.
#pragma once

#include "engine/expressions/exp_token.h"

namespace engine {

// A new tree equal to `tree` (null for null). Each node is a new node
// assigned from its original (TExpToken::Assign: Line and Column are not
// carried); operands and arguments are copies in turn, null argument
// entries stay null. A Parent link that points at the original parent of a
// node points at the copy of that parent; the root keeps its Parent. On
// failure nothing of the copy is left and the error passes on.
TExpToken* CopyExpression(const TExpToken* tree);

// Frees every node of `tree` (operands and arguments first) and sets `tree`
// to null; nothing for null. Never throws.
void FreeExpression(TExpToken*& tree) noexcept;

// Both null, or the same shape (operands present on the same sides, equal
// argument counts, null argument entries at the same places) with every
// pair of corresponding nodes TExpToken::SameAs.
bool TreesEqual(const TExpToken* a, const TExpToken* b);

// Frees a tree when it goes out of scope: the parser's way to keep partial
// trees from leaking when an error passes through.
struct TExpressionDeleter {
  void operator()(TExpToken* tree) const noexcept { FreeExpression(tree); }
};

}  // namespace engine
