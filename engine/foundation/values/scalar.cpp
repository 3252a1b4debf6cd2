#include "engine/foundation/values/scalar.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace engine {

int32_t IncWithWrap(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? 1 : value + 1;
}

int32_t NegateInt(int32_t value) {
  // Unsigned negation, then modular conversion back (well defined since C++20).
  return static_cast<int32_t>(0U - static_cast<uint32_t>(value));
}

int64_t RoundUpToMultiple(int64_t n, int64_t m) {
  if (m <= 0) return n;
  const int64_t remainder = n % m;  // sign of n; |remainder| < m
  if (remainder == 0) return n;
  // For negative n the multiple above is n - remainder (toward zero); for
  // positive n it is n + (m - remainder).
  if (remainder < 0) return n - remainder;
  const int64_t step = m - remainder;
  if (n > std::numeric_limits<int64_t>::max() - step) return n;
  return n + step;
}

// ---- Extended rounding ----

namespace {

constexpr int kMaxFloatDecimals = 20;

// A finite non-zero value as significant digits: value = 0.d1d2...dn * 10^point.
struct DecimalForm {
  bool negative = false;
  bool from_double = false;
  char digits[48];
  int count = 0;
  int point = 0;
};

// Shortest digits that read back as the value: those of the double when the
// value is exactly one (so 0.29 gives "29", not the "28999999999999998" of its
// binary approximation), those of the extended value otherwise.
void ToDecimal(long double value, DecimalForm& form) {
  char text[64];
  std::to_chars_result r;
  const bool fits_double = std::fabs(value) <= static_cast<long double>(DBL_MAX);
  if (fits_double && static_cast<long double>(static_cast<double>(value)) == value) {
    form.from_double = true;
    r = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                      std::chars_format::scientific);
  } else {
    r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  }
  // Scientific form: [-]d[.ddd]e(+|-)xx
  const char* p = text;
  const char* end = r.ptr;
  form.negative = (*p == '-');
  if (form.negative) ++p;
  form.count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') form.digits[form.count++] = *p;
  }
  int exponent = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  form.point = exponent + 1;
}

// Reads back `digits` * 10^exponent, as a double when the input was one.
long double FromDecimal(const DecimalForm& form, const char* digits, int count, int exponent,
                        long double fallback) {
  char text[96];
  char* p = text;
  if (form.negative) *p++ = '-';
  std::memcpy(p, digits, static_cast<size_t>(count));
  p += count;
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, exponent).ptr;
  if (form.from_double) {
    double result;
    if (std::from_chars(text, p, result).ec != std::errc()) return fallback;
    return result;
  }
  long double result;
  if (std::from_chars(text, p, result).ec != std::errc()) return fallback;
  return result;
}

// Rounds the decimal form of `value` to `decimals` places: cuts, or rounds
// halves away from zero.
long double RoundDecimal(uint8_t decimals, long double value, bool half_up) {
  if (value == 0 || std::isnan(value)) return 0;
  if (std::isinf(value)) return value;
  const int places = std::min<int>(decimals, kMaxFloatDecimals);
  DecimalForm form;
  ToDecimal(value, form);
  // Digits d1..dk are at or above the last kept place.
  const int kept = form.point + places;
  if (kept >= form.count) return value;  // nothing beyond the kept places
  if (kept < 0) return 0;
  char digits[48];
  int count = kept;
  std::memcpy(digits, form.digits, static_cast<size_t>(kept));
  if (half_up && form.digits[kept] >= '5') {
    int i = count - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      // All nines (or nothing kept): the carry adds a leading 1; the last
      // kept place stays where it was.
      std::memmove(digits + 1, digits, static_cast<size_t>(count));
      digits[0] = '1';
      ++count;
    }
  }
  if (count == 0) return 0;
  return FromDecimal(form, digits, count, form.point - kept, value);
}

}  // namespace

long double RoundFloat(uint8_t decimals, long double value) {
  return RoundDecimal(decimals, value, false);
}

long double RoundFloatHalfUp(uint8_t decimals, long double value) {
  return RoundDecimal(decimals, value, true);
}

long double FloatIntPart(long double value) { return std::trunc(value); }

long double FloatPower(uint8_t exponent, long double base) {
  if (exponent == 0) return 1;
  if (exponent == 1 || base == 0 || std::isnan(base)) return base;
  long double result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

// ---- Currency rounding ----

namespace {

constexpr int kCurrencyPlaces = 4;
constexpr Currency kPlaceUnits[] = {10000, 1000, 100, 10, 1};  // by kept places

Currency PlaceUnit(uint8_t decimals) {
  return kPlaceUnits[std::min<int>(decimals, kCurrencyPlaces)];
}

}  // namespace

Currency RoundCurrency(uint8_t decimals, Currency value) {
  const Currency unit = PlaceUnit(decimals);
  return value - value % unit;  // % truncates toward zero
}

Currency RoundCurrencyHalfUp(uint8_t decimals, Currency value) {
  const Currency unit = PlaceUnit(decimals);
  const Currency remainder = value % unit;  // |remainder| < unit, sign of value
  const Currency cut = value - remainder;
  const Currency magnitude = remainder < 0 ? -remainder : remainder;
  if (magnitude * 2 < unit) return cut;
  if (remainder > 0) {
    if (cut > std::numeric_limits<Currency>::max() - unit) return cut;
    return cut + unit;
  }
  if (cut < std::numeric_limits<Currency>::min() + unit) return cut;
  return cut - unit;
}

Currency CurrencyIntPart(Currency value) { return value - value % kCurrencyScale; }

Currency CurrencyPower(uint8_t exponent, Currency base) {
  if (exponent == 0) return kCurrencyScale;
  if (exponent == 1 || base == 0) return base;
  constexpr __int128 kMax = std::numeric_limits<Currency>::max();
  constexpr __int128 kMin = std::numeric_limits<Currency>::min();
  __int128 result = kCurrencyScale;
  for (int i = 0; i < exponent; ++i) {
    const __int128 product = result * base;  // |product| < 2^126
    __int128 quotient = product / kCurrencyScale;
    const __int128 remainder = product % kCurrencyScale;
    if (remainder * 2 >= kCurrencyScale) ++quotient;
    if (remainder * 2 <= -kCurrencyScale) --quotient;
    if (quotient > kMax || quotient < kMin) {
      // Out of range only when |base| >= 1, so the magnitude never shrinks
      // again: saturate at the end the final sign points to.
      const bool negative = base < 0 && exponent % 2 == 1;
      return negative ? std::numeric_limits<Currency>::min() : std::numeric_limits<Currency>::max();
    }
    result = quotient;
  }
  return static_cast<Currency>(result);
}

// ---- Decimal (BCD) values ----

namespace {
constexpr int kBcdKeyPrecision = 32;
}

bool CurrencyToBcd(Currency value, platform::Bcd& bcd, uint8_t decimals) {
  return platform::CurrToBcd(value, bcd, kBcdKeyPrecision, decimals);
}

bool BcdToCurrency(const platform::Bcd& bcd, Currency& value) { return platform::BcdToCurr(bcd, value); }

bool PackedDecimalToCurr(int64_t packed, Currency& value) {
  const bool negative = packed < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(packed)
                                      : static_cast<uint64_t>(packed);
  const int places = static_cast<int>(magnitude % 10);
  const uint64_t digits = magnitude / 10;  // < 10^18
  const uint64_t limit = negative ? (uint64_t{1} << 63) : static_cast<uint64_t>(INT64_MAX);
  uint64_t units;  // ten-thousandths
  if (places <= kCurrencyPlaces) {
    uint64_t scale = 1;
    for (int i = places; i < kCurrencyPlaces; ++i) scale *= 10;
    if (digits > limit / scale) return false;
    units = digits * scale;
  } else {
    uint64_t scale = 1;
    for (int i = kCurrencyPlaces; i < places; ++i) scale *= 10;
    units = digits / scale;
    if ((digits % scale) * 2 >= scale) ++units;  // far below the limit
  }
  value = negative ? static_cast<Currency>(0 - units) : static_cast<Currency>(units);
  return true;
}

}  // namespace engine
