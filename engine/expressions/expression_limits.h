// Bounds of expression trees built from outside text.
#pragma once

#include <cstdint>

namespace engine {

// The deepest nesting the parser follows (parentheses, function arguments,
// CASE parts, sub-queries) and the greatest height of a tree it builds (a
// leaf has height 1; each operator, predicate or function adds 1). Deeper
// text is refused with the invalid-expression error, so no text can exhaust
// the stack of the parser or of the recursive tree walkers above it. A
// left-deep AND chain over every field of a table (1,024) fits.
inline constexpr uint32_t kMaxExpressionDepth = 2048;

// What one sub-query adds to the nesting: the SQL engine's statement parser
// runs between the two expression levels and needs stack of its own, so at
// most 255 sub-queries nest.
inline constexpr uint32_t kSubQueryNestingCost = 8;

// The largest text an expression computes (REPEAT, concatenation): sizes
// the verifier derives from its operands are capped here, so no expression
// text can ask for an unbounded value buffer.
inline constexpr uint32_t kMaxComputedTextSize = 64u * 1024 * 1024;

}  // namespace engine
