// Exact arithmetic on currency values (ten-thousandths in an int64) for
// value conversions and operators. Intermediate results are 128-bit, so no
// product or quotient can overflow before its range is checked; rounding
// to a whole number of ten-thousandths is half to even, as the processor's
// default rounding of an exact result.
#pragma once

#include <cstdint>

#include "engine/foundation/values/currency.h"

namespace engine {

using Int128 = __int128;

inline constexpr Int128 kCurrencyUnit = kCurrencyScale;

// `value` as currency; false when it lies outside the int64 range.
inline bool FitCurrency(Int128 value, Currency& out) {
  if (value < INT64_MIN || value > INT64_MAX) return false;
  out = static_cast<Currency>(value);
  return true;
}

// numerator / denominator rounded half to even; denominator != 0 and both
// magnitudes below 2^126.
Int128 DivideHalfEven(Int128 numerator, Int128 denominator);

// The double times 10,000, rounded half to even from its exact binary
// value; false for NaN, infinities and results outside the currency range.
bool FloatToCurrency(double value, Currency& out);

// The currency value divided by 10,000 as the nearest double.
double CurrencyToFloat(Currency value);

}  // namespace engine
