// Small tests and edits of expression trees for the constant folder, the
// filter optimiser and the SQL engine. Every routine is null-safe and
// recurses at most as deep as the tree is high (kMaxExpressionDepth for
// trees the parser, the verifier or the stream reader made).
#pragma once

#include "engine/expressions/exp_token.h"

namespace engine {

// A function call (kind 8) of UPPER (31) or LOWER (32).
bool IsUpperLowerCall(const TExpToken* node);
// As IsUpperLowerCall, with exactly one argument, a column reference.
bool IsUpperLowerOfColumn(const TExpToken* node);
// A function call of TEXTSEARCH (94).
bool IsTextSearchCall(const TExpToken* node);
// The WHEN list (107) or THEN list (108) of a CASE: a list of values, not
// a value, so it is never evaluated or replaced on its own, only entry by
// entry (each result must stay with its condition).
bool IsCaseList(const TExpToken* node);

// Whether the tree holds a column reference (kind 5); ...outside the
// arguments of aggregates (21-27); a constant (kind 6); a NOT (a kind-1
// node answers for itself, its operand is not looked at); a TEXTSEARCH
// call; an aggregate call (kind-3 nodes are not looked into). Kinds 1 look
// into their operand, 2 and 3 into both, 4 and 8 into every argument.
bool ContainsReference(const TExpToken* tree);
bool ContainsNonAggregateReference(const TExpToken* tree);
bool ContainsConstant(const TExpToken* tree);
bool ContainsNotOperator(const TExpToken* tree);
bool ContainsTextSearch(const TExpToken* tree);
bool ContainsAggregate(const TExpToken* tree);

// The first column reference in pre-order (left before right, arguments in
// order); null when none.
TExpToken* FindReference(TExpToken* tree);
// The node that comes last in the source text: for operators (kinds 1-3)
// the latest of their operands' answers by Line, then Column, the right
// one on a tie; any other node itself.
TExpToken* LastTokenNode(TExpToken* tree);

// > and < exchange, >= and <= exchange; other codes stay.
void MirrorOperator(TExpToken& node);
// Exchanges Left and Right.
void SwapOperands(TExpToken& node);
// MirrorOperator, then SwapOperands: a > 5 becomes 5 < a. Returns `node`.
TExpToken& ReverseComparison(TExpToken& node);
// Puts `a` where `b` was in b's parent and `b` where `a` was in a's parent
// (Left or Right links) and exchanges their Parent links. Both nodes have
// parents.
void ExchangeTreeNodes(TExpToken& a, TExpToken& b);
// An empty tree becomes `condition`; otherwise a new AND node (kind 2, code
// 10, boolean) takes the tree as Left and `condition` as Right and becomes
// the tree.
void AppendAndCondition(TExpToken*& tree, TExpToken* condition);

}  // namespace engine
