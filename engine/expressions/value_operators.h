// The operators of expression trees on evaluated operands: each reads its
// operand nodes' values and null flags and writes the result node's value
// and null flag. The result node's type, size and scale were fixed by the
// verifier; the operators never change them. The result node is neither
// operand. Value forms: value_buffer.h.
//
// NULL. Values are two-valued: a NULL operand makes arithmetic NULL, while
// comparisons give a boolean (NULL = NULL is true, 5 > NULL false). NOT,
// AND, OR and text orderings read the value, not the null flag; the engine
// zero-fills a buffer wherever it makes a value NULL, so a NULL text reads
// as the empty one. A result made NULL is zero-filled over the result size,
// except where division or MOD meet a zero divisor and where unary minus
// meets NULL. A computed value clears the result's null flag.
//
// No operator raises. Integer arithmetic wraps at its width; division and
// MOD by zero, a float result that is not finite, and a decimal result
// outside the currency range give NULL; an operand pair the type rules do
// not admit leaves the result untouched. Booleans are stored as 1 or 0.
#pragma once

#include <cstdint>

#include "engine/expressions/exp_token.h"

namespace engine {

// NOT (9): 1 when the operand's 16-bit value word is 0, else 0; never NULL.
// Unary minus (15): NULL stays NULL (buffer untouched); date, integer and
// time negate 32 bits, smallint and word 16 bits, largeint 64 bits, float
// and timestamp the double, BCD its currency value (at the operand's
// scale). Unary plus (16): NULL gives NULL; numbers, dates and times are
// copied. Text, boolean and bytes operands leave the result untouched.
void ApplyUnaryOperator(TExpOperatorCode code, const TExpToken& operand, TExpToken& result);

// The binary operators; only the low 7 bits of `code` count. `locale`
// orders texts (LocaleCompareText, case counted, whole texts).
//  + - * (17-19)  a float operand: double; else a BCD operand: BCD in
//                 exact currency arithmetic (a product of two BCDs rounded
//                 half to even to four places), at the BCD operand's scale
//                 (the larger when both are BCD, as the verifier sets the
//                 result's scale); else a largeint: 64
//                 bits; else 32 bits (smallint sign-, word zero-extended).
//                 + with text on both sides concatenates (the result was
//                 sized beforehand) and ignores null flags.
//  / (20)         integers and floats: the double quotient; integer / BCD:
//                 BCD at the divisor's scale; BCD / integer: BCD at the
//                 dividend's scale; BCD / BCD: at the larger scale; BCD
//                 with float: double. Quotients in the
//                 currency form round half to even.
//  MOD (72)       integers only, truncated division (the sign follows the
//                 dividend), 64 bits when a largeint takes part; the most
//                 negative value MOD -1 is 0.
//  dates          date +/- integer kind, integer kind + date: day numbers
//                 (32 bits, a largeint by its low 32 bits); time the same
//                 in milliseconds; timestamp +/- integer kind, integer kind
//                 + timestamp: double; date - date (days) and time - time
//                 (ms): 32 bits; timestamp - time, - timestamp, - date
//                 (its midnight): double milliseconds.
//  AND OR (10,11) on the operands' 16-bit words, never NULL.
//  = <> > < >= <= (3-8)
//                 = and <>: one NULL operand makes = false and <> true, two
//                 make = true and <> false. Orderings: a NULL operand makes
//                 them false unless the left operand is text. Then texts
//                 by the locale (an untyped NULL right of a text reads as
//                 the empty text); numbers by value (integers and decimals
//                 exactly, a float with an integer exactly, a float with a
//                 decimal as doubles, the decimal read as its nearest
//                 double); booleans with booleans or integers by being
//                 zero or not (= and <> only); dates, times and timestamps
//                 on one time line; bytes by their bytes over the left
//                 size (= and <> only; an ordering with bytes on the left
//                 is false). A NaN equals nothing and orders false.
void ApplyBinaryOperator(TExpOperatorCode code, const TExpToken& left, const TExpToken& right, uint32_t locale,
                         TExpToken& result);

// The text comparison of a folded node (kind 3), = (3) or <> (4): one NULL
// operand makes = false and <> true, two make = true and <> false; else
// the texts compare under `locale` over `compare_length` characters (0:
// whole texts), ignoring case when `ignore_case` is not 0. An untyped NULL
// on the left counts as NULL; any other operand outside the text types
// leaves the result untouched.
void CompareTextValues(TExpOperatorCode code, uint32_t compare_length, uint8_t ignore_case, uint32_t locale,
                       TExpToken& result, const TExpToken& right, const TExpToken& left);

}  // namespace engine
