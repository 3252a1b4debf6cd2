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
//
// Stack: the costliest level (a function argument or CASE condition holding
// an IN list whose item opens the next level) takes about 4.4 KB in the
// sanitizer build and 1.5 KB optimised, so a parse at the limit needs about
// 5 MB and 1.7 MB. Threads that parse keep the default 8 MB stack.
inline constexpr uint32_t kMaxExpressionDepth = 1100;

// Every WHEN of a CASE with a selector gets its own copy of the selector.
// The nodes so copied while one text is parsed may number this allowance
// plus one per byte of the text; more is refused with the invalid-expression
// error at the WHEN. Without the bound a short text (a long selector under
// many WHENs) would make nodes in the square of its length.
inline constexpr uint32_t kCaseCopyAllowance = 16384;

// What one sub-query adds to the nesting: the SQL engine's statement parser
// runs between the two expression levels and needs stack of its own, so at
// most 68 sub-queries nest. SQL counts the same for a parenthesised SELECT
// and for each "(" before a table reference.
inline constexpr uint32_t kSubQueryNestingCost = 16;

// The largest text an expression computes (REPEAT, concatenation): sizes
// the verifier derives from its operands are capped here, so no expression
// text can ask for an unbounded value buffer.
inline constexpr uint32_t kMaxComputedTextSize = 64u * 1024 * 1024;

}  // namespace engine
