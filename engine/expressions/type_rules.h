// Typing rules of the expression language: the operand types each operator,
// argument list and cast accepts, and the data type and sub-type of an
// operator's result. The verifier checks operands against these sets
// (TExpressionVerifier::CheckType and the checks built on it); the
// operators of value_operators.h compute every combination admitted here.
//
// Abbreviations in the comments: integer kinds = smallint, integer, word,
// largeint; numbers = the integer kinds, float and BCD; the sub-type sets
// kS0, kSN, kSI, kSS, kST of type_set.h. The string rule chooses the set of a
// right operand by its own type: a string must be a string with kSS; any
// other value must be a string or BLOB with kST (so a string meets a memo
// or a plain BLOB, never a graphic).
//
// All functions are pure; std::nullopt means "not checked".
#pragma once

#include <optional>

#include "engine/expressions/data_types.h"
#include "engine/expressions/expression_codes.h"
#include "engine/expressions/type_set.h"

namespace engine {

// --- Unary operators ---------------------------------------------------------------
// NOT (9): boolean with kS0. Unary minus and plus (15, 16): numbers with kSN.
std::optional<TTypeSet> UnaryOperandSet(TExpOperatorCode code);
// NOT: boolean; minus and plus: the operand's type and sub-type.
TFieldDataType UnaryResultType(TExpOperatorCode code, TFieldDataType operand_type);
TFieldSubType UnaryResultSubType(TExpOperatorCode code, TFieldSubType operand_sub_type);

// --- Binary operators ------------------------------------------------------------------
// The left operand is checked against BinaryLeftSet(code), then the right
// one against BinaryRightSet(code, left's type and sub-type, right's type).
// Codes: comparisons 3-8, AND and OR 10 and 11, + - * / 17-20, MOD 72;
// other codes are not checked. An untyped left operand (a NULL allowed by
// the caller) leaves the right one unchecked; a left type without a row in
// the rules makes the right set empty ("fails").
std::optional<TTypeSet> BinaryLeftSet(TExpOperatorCode code);
std::optional<TTypeSet> BinaryRightSet(TExpOperatorCode code, TFieldDataType left_type, TFieldSubType left_sub_type,
                                       TFieldDataType right_type);

// Comparisons, AND and OR give boolean. The others look the pair up as
// (left, right), then as (right, left); 0 when neither gives a type:
//   +          string, string: string; string, BLOB or BLOB, BLOB: BLOB
//   + -        date, time or timestamp with an integer kind: that type
//   + - *      two of smallint, integer, word: integer;
//              largeint with an integer kind: largeint
//   + - * /    float with a number: float;
//              BCD with an integer kind or BCD: BCD
//   -          date, date and time, time: integer;
//              date, time or timestamp with timestamp: float
//   /          two integer kinds: float
//   MOD        two of smallint, integer, word: integer;
//              largeint with an integer kind: largeint
TFieldDataType BinaryResultType(TExpOperatorCode code, TFieldDataType left_type, TFieldDataType right_type);
// Tried as (left, right), then (right, left): for + a BLOB operand gives
// memo, two strings plain; for + - * / a money operand (float, sub-type 21)
// with a number gives money; everything else plain.
TFieldSubType BinaryResultSubType(TExpOperatorCode code, TFieldDataType left_type, TFieldSubType left_sub_type,
                                  TFieldDataType right_type, TFieldSubType right_sub_type);

// --- Argument lists --------------------------------------------------------------------
// The first value must be kAnyValue; the second is checked against
// CompatibleSecondSet(first's type and sub-type, second's type), unchecked
// when the first is untyped.
std::optional<TTypeSet> CompatibleSecondSet(TFieldDataType first_type, TFieldSubType first_sub_type,
                                            TFieldDataType second_type);

// --- Casts --------------------------------------------------------------------------------
// The CAST node must be kAnyValue; its source is checked against
// CastSourceSet(target type): not checked for string, BLOB, bytes and
// varbytes targets.
std::optional<TTypeSet> CastSourceSet(TFieldDataType target_type);

}  // namespace engine
