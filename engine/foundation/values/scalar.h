// Small numeric helpers of the engine and of the SQL functions (rounding,
// powers, integer parts, minimum and maximum) and the character classes of the
// expression scanner and full-text word splitting.
//
// "Extended" values are long double (80-bit on x86-64). No helper has
// undefined behaviour for any argument: wrapping is explicit, results that do
// not fit are defined below for each helper.
#pragma once

#include <cstdint>

#include "engine/foundation/values/currency.h"
#include "platform/bcd.h"

namespace engine {

// ---- Integers and ordering ----

// value + 1, except that INT32_MAX is followed by 1 (counters that must stay
// positive and never hit 0).
int32_t IncWithWrap(int32_t value);

// -value; INT32_MIN, which has no positive counterpart, wraps to itself.
int32_t NegateInt(int32_t value);

// n when n is a multiple of m, else the next multiple of m above n (toward
// +infinity, negative n included). Returns n unchanged when m <= 0 or when
// that multiple is above INT64_MAX.
int64_t RoundUpToMultiple(int64_t n, int64_t m);

// The larger or smaller of two values. With a NaN, MaxFloat and MinFloat
// return `b`.
constexpr int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
constexpr int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
constexpr int64_t MaxLargeInt(int64_t a, int64_t b) { return a > b ? a : b; }
constexpr int64_t MinLargeInt(int64_t a, int64_t b) { return a < b ? a : b; }
constexpr uint16_t MaxWord(uint16_t a, uint16_t b) { return a > b ? a : b; }
constexpr uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
constexpr int16_t MaxSmallInt(int16_t a, int16_t b) { return a > b ? a : b; }
constexpr int16_t MinSmallInt(int16_t a, int16_t b) { return a < b ? a : b; }
constexpr Currency MaxCurrency(Currency a, Currency b) { return a > b ? a : b; }
constexpr Currency MinCurrency(Currency a, Currency b) { return a < b ? a : b; }
constexpr long double MaxFloat(long double a, long double b) { return a > b ? a : b; }
constexpr long double MinFloat(long double a, long double b) { return a < b ? a : b; }
constexpr uint8_t MaxByte(uint8_t a, uint8_t b) { return a > b ? a : b; }

// ---- Extended rounding and powers ----
//
// Rounding to decimal places works on the value's shortest decimal form (of
// the double when the value is exactly one, as SQL floats are), not on its
// binary approximation: RoundFloat(2, 0.29) is 0.29, not 0.28, and
// RoundFloatHalfUp(2, 1.005) is 1.01. A result from a double is the double
// nearest the decimal result. Decimals above 20 count as 20. Values too large
// to have digits beyond the kept places, and infinities, come back unchanged;
// 0 and NaN give 0.

// Drops the digits beyond `decimals` (cuts toward zero).
long double RoundFloat(uint8_t decimals, long double value);

// Rounds to `decimals` places, halves away from zero.
long double RoundFloatHalfUp(uint8_t decimals, long double value);

// The integer part, cut toward zero (infinities and NaN unchanged).
long double FloatIntPart(long double value);

// base^exponent by repeated multiplication: 1 for exponent 0; base itself for
// exponent 1, a zero base or a NaN base.
long double FloatPower(uint8_t exponent, long double base);

// ---- Currency rounding and powers ----
// Decimals above 4 count as 4.

// Drops the digits beyond `decimals` (cuts toward zero).
Currency RoundCurrency(uint8_t decimals, Currency value);

// Rounds to `decimals` places, halves away from zero. When rounding away from
// zero would leave the currency range, the value is cut instead (the nearest
// representable result).
Currency RoundCurrencyHalfUp(uint8_t decimals, Currency value);

// The integer part, cut toward zero.
Currency CurrencyIntPart(Currency value);

// Like FloatPower, each multiplication rounded (halves away from zero) back
// to four places; a result beyond the currency range saturates at the end of
// its sign.
Currency CurrencyPower(uint8_t exponent, Currency base);

// ---- Decimal (BCD) values ----

// Writes `value` as a BCD of precision 32 with `decimals` places (see
// platform/bcd.h for rounding). Fails only when the value needs more than 32
// digits at that many places or decimals is above 32.
bool CurrencyToBcd(Currency value, platform::Bcd& bcd, uint8_t decimals);

// Reads a BCD as currency; precision 0 gives 0. Fails, leaving `value`
// unchanged, for a malformed BCD or one outside the currency range.
bool BcdToCurrency(const platform::Bcd& bcd, Currency& value);

// Reads an older table format's decimal number, whose last decimal digit is
// the count of decimal places of the digits before it: 252 is 0.25, 52 is
// 0.05, -451 is -4.5. Places beyond four round halves away from zero. Fails,
// leaving `value` unchanged, when the number is outside the currency range.
bool PackedDecimalToCurr(int64_t packed, Currency& value);

// ---- Character classes (8-bit text, Windows-1252) ----

// "A".."Z", "a".."z", "_" or a code from 128 to 254.
constexpr bool IsIdentStartChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (u >= 128 && u <= 254);
}

constexpr bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsIdentChar(char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

// "!", "$" or "@".
constexpr bool IsIdentSpecialChar(char c) { return c == '!' || c == '$' || c == '@'; }

// * + , - . / (42-47), : ; < = > (58-62), \ (92) and ` (96).
constexpr bool IsSymbolChar(char c) {
  return (c >= 42 && c <= 47) || (c >= 58 && c <= 62) || c == 92 || c == 96;
}

}  // namespace engine
