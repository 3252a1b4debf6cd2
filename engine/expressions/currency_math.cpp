#include "engine/expressions/currency_math.h"

#include <cmath>

namespace engine {

Int128 DivideHalfEven(Int128 numerator, Int128 denominator) {
  Int128 quotient = numerator / denominator;
  const Int128 remainder = numerator % denominator;
  if (remainder == 0) return quotient;
  const Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  const Int128 magnitude = denominator < 0 ? -denominator : denominator;
  if (twice > magnitude || (twice == magnitude && (quotient & 1) != 0)) {
    quotient += (numerator < 0) == (denominator < 0) ? 1 : -1;
  }
  return quotient;
}

bool FloatToCurrency(double value, Currency& out) {
  if (!std::isfinite(value)) return false;
  if (value == 0) {
    out = 0;
    return true;
  }
  // value = mantissa x 2^exponent with a 53-bit integer mantissa.
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  const auto mantissa = static_cast<int64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  Int128 scaled = static_cast<Int128>(mantissa) * kCurrencyUnit;  // below 2^67
  if (exponent >= 0) return false;  // |value| >= 2^52: beyond 2^63 ten-thousandths
  if (-exponent >= 100) {
    scaled = 0;  // far below half a ten-thousandth
  } else {
    scaled = DivideHalfEven(scaled, Int128{1} << -exponent);
  }
  return FitCurrency(scaled, out);
}

double CurrencyToFloat(Currency value) {
  // Both operands are exact doubles below 2^53, so the division rounds once.
  constexpr Currency kExact = Currency{1} << 53;
  if (value > -kExact && value < kExact) return static_cast<double>(value) / 10000.0;
  return static_cast<double>(static_cast<long double>(value) / 10000.0L);
}

}  // namespace engine
