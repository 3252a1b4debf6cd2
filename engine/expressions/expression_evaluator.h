// The evaluator: computes a verified expression tree's value for the
// current row. Filters call it once per record, SQL once per row.
//
// EvaluateExpression walks the tree depth first and leaves every node's
// result in that node's own value buffer and null flag; the root holds the
// tree's value. Row data is reached only through the column callback. AND
// and OR evaluate their right operand only when the left one does not
// decide; IN lists stop at the first match; CASE, IF, IFNULL and COALESCE
// evaluate only the branch they pass on.
//
// Bad values give NULL, never an error: a missing operand or argument, a
// math domain error or non-finite result (SQRT(-1), LOG(0), ACOS(2)), a
// computed text above kMaxComputedTextSize. Texts are read only up to their
// first zero byte within ValueSize. The one error of its own: a column
// reference met without a callback raises engine error 11949. Errors of
// the callback, of sub-queries and of custom functions pass through.
//
// Not thread-safe: evaluation writes into the tree, which one thread uses
// at a time. The recursion follows the tree's height, which the parser, the
// verifier and the stream reader bound by kMaxExpressionDepth.
#pragma once

#include <cstdint>

#include "engine/expressions/exp_token.h"

namespace engine {

// Fills a reference node's value buffer, size and null flag for the row.
// `context` and `row` are the caller's, handed through untouched (a filter
// passes its record, SQL its row).
using TColumnCallback = void (*)(void* context, uintptr_t row, TExpToken& node);

void EvaluateExpression(TExpToken* node, uintptr_t row, void* context, uint32_t locale, TColumnCallback callback);

// EXTRACT (codes 51-60) of `source`'s date, time or timestamp into
// `result` as a 32-bit integer; NULL for a NULL source, 0 for a part the
// type does not hold or a value of another type.
void ExtractDatePart(const TExpToken& source, TExpToken& result);

}  // namespace engine
