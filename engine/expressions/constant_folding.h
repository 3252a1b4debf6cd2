// Constant folding: before a filter or a statement's condition runs, its
// verified tree is copied with every subtree that reads no row data
// evaluated once and replaced by a constant in the type of the value it is
// compared with, and equality with a prefix pattern turned into a kind-3
// text comparison that an index can serve. A CASE is folded inside its WHEN
// and THEN lists, entry by entry, so each result stays with its condition.
//
// A constant that cannot be represented exactly in its target type (an
// integer column compared with 2.5, a smallint with 100000) keeps the
// comparison's meaning: = becomes always false and <> always true; a
// constant cut downwards turns < into <= and >= into >, one cut upwards
// turns > into >= and <= into <; an inexact IN element is dropped (an
// empty list makes IN false and NOT IN true); BETWEEN with an inexact
// bound becomes the two comparisons joined by AND (NOT BETWEEN: NOT of
// that AND). `Converted` marks every clamped constant.
//
// "Always true" and "always false" are the comparisons TRUE = TRUE and
// TRUE <> TRUE of two boolean constants (kind 6, type 4, size 2, value 1).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_evaluator.h"

namespace engine {

// A new folded tree (the caller frees it); the input keeps its shape, only
// the value buffers of its constant subtrees are written by evaluating
// them. `no_partial_compare`: a trailing "*" of an = or <> constant is an
// ordinary character; `case_insensitive`: such comparisons ignore case.
// SQL passes 1 and 0, filters their options. Kinds 3, 7 and above 8 give
// null.
TExpToken* FoldConstants(TExpToken* tree, void* context, TColumnCallback callback, uint8_t no_partial_compare,
                         uint8_t case_insensitive, uint32_t locale);

// A new constant holding `node`'s value (evaluated for row 0), converted
// into `type_node`'s type unless it is a string or of that type already.
TExpToken* EvaluateToConstant(const TExpToken& type_node, TExpToken& node, uintptr_t row, uint32_t locale,
                              TColumnCallback callback, void* context);

// Converts a constant value between the comparable types, clamping into
// the target's range (and setting `out_of_range`) where it does not fit.
// Pairs outside the table leave `target` unchanged. `source` and `target`
// may not overlap.
void ConvertConstantClamped(TFieldDataType source_type, const void* source, TFieldDataType target_type,
                            bool& out_of_range, void* target, uint8_t target_scale);

// Whether `text` is a prefix followed only by wildcards `w` (escape `e`, 0
// for none), the form a kind-3 prefix comparison serves.
bool IsTrailingWildcardPattern(std::string_view text, char w, char e);

}  // namespace engine
