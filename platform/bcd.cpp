/*
 * Converts packed decimals to and from currency and text, and orders them by value. The currency
 * conversions do integer arithmetic on an unsigned magnitude, with the sign kept apart, and refuse
 * what does not fit. Text output and comparison instead go through PartsOf, which clamps bad input
 * and strips meaningless zeros, so equal values get equal parts. The functions that can fail
 * assign their output only as the last step before returning true.
 */
#include "platform/bcd.h"

#include <cstdint>
#include <string>

namespace platform {

namespace {

constexpr uint8_t kSignBit = 0x80;
constexpr uint8_t kPlacesMask = 0x3F;
constexpr int kCurrencyPlaces = 4;

constexpr uint64_t kPowersOf10[] = {1, 10, 100, 1000, 10000};

// Digit 5, for example, is the low nibble of byte 4, and digit 63 the low nibble of byte 33. The
// index must be below 64 to stay inside the array.
int Nibble(const Bcd& bcd, int index) {
  const uint8_t byte = bcd.bytes[2 + index / 2];
  return (index % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

// Replaces one nibble and keeps its neighbour. The digit must fit four bits, or an odd index would
// spill into the high nibble.
void SetNibble(Bcd& bcd, int index, int digit) {
  uint8_t& byte = bcd.bytes[2 + index / 2];
  if (index % 2 == 0) {
    byte = static_cast<uint8_t>((byte & 0x0F) | (digit << 4));
  } else {
    byte = static_cast<uint8_t>((byte & 0xF0) | digit);
  }
}

}  // namespace

// Scales the magnitude to the wanted places, then writes its digits against the right end. For
// 12350 (1.2350) with precision 5 and places 2, unit is 100 and remainder 50, so 123 rounds up to
// 124; three digits start at index 2, giving 00124, or 1.24.
bool CurrToBcd(int64_t currency, Bcd& out, int precision, int places) {
  if (precision < 0 || precision > kBcdMaxPrecision || places < 0 ||
      places > kBcdMaxPlaces || places > precision) {
    return false;
  }
  const bool negative = currency < 0;
  // Unsigned negation keeps INT64_MIN exact.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currency)
                                : static_cast<uint64_t>(currency);
  int appended_zeros = 0;
  if (places < kCurrencyPlaces) {
    const uint64_t unit = kPowersOf10[kCurrencyPlaces - places];
    const uint64_t remainder = magnitude % unit;
    magnitude /= unit;
    if (remainder * 2 >= unit) ++magnitude;  // cannot overflow: magnitude <= 2^63 / 10
  } else {
    appended_zeros = places - kCurrencyPlaces;
  }

  // Digits of the magnitude, least significant first.
  int digits[20];
  int count = 0;
  for (uint64_t rest = magnitude; rest != 0; rest /= 10) digits[count++] = static_cast<int>(rest % 10);
  // Zero needs no digits, so it fits even precision 0.
  const int total = (magnitude == 0) ? 0 : count + appended_zeros;
  if (total > precision) return false;

  Bcd result;
  result.bytes[0] = static_cast<uint8_t>(precision);
  // A negative amount that rounds to zero loses its sign: -4 with 3 places becomes plain 0.
  result.bytes[1] = static_cast<uint8_t>(places | ((negative && magnitude != 0) ? kSignBit : 0));
  // Right-aligned: the last significant digit sits at nibble precision - 1 - appended_zeros.
  const int first = precision - total;
  // Only the significant digits are written; leading and appended zeros are already there because
  // Bcd starts zeroed.
  for (int i = 0; i < count; ++i) {
    SetNibble(result, first + i, digits[count - 1 - i]);
  }
  out = result;
  return true;
}

// Digits 12345 with precision 5 and 5 places (0.12345) give kept = 4: 1234 is accumulated, the
// fifth digit rounds it up, and the result is 1235, or 0.1235. When places exceeds precision + 4,
// kept is negative, no digit counts, and the result is 0.
bool BcdToCurr(const Bcd& bcd, int64_t& out) {
  const int precision = bcd.bytes[0];
  if (precision > kBcdMaxPrecision) return false;
  const int places = bcd.bytes[1] & kPlacesMask;
  const bool negative = (bcd.bytes[1] & kSignBit) != 0;
  // The negative range reaches one further, so INT64_MIN can be read back.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : static_cast<uint64_t>(INT64_MAX);

  // Digit i weighs 10^(precision - 1 - i - places) units, i.e.
  // 10^(precision + 3 - i - places) ten-thousandths: the first `kept` digits
  // are whole ten-thousandths, the digit at index `kept` decides the rounding.
  const int kept = precision + kCurrencyPlaces - places;
  uint64_t magnitude = 0;
  bool overflow = false;
  bool round_up = false;
  for (int i = 0; i < precision; ++i) {
    const int digit = Nibble(bcd, i);
    if (digit > 9) return false;
    if (i < kept) {
      // Tests magnitude * 10 + digit > limit without computing the product, which could wrap. The
      // flag stays set, so later wrapped values do no harm.
      if (magnitude > (limit - static_cast<uint64_t>(digit)) / 10) overflow = true;
      magnitude = magnitude * 10 + static_cast<uint64_t>(digit);
    } else if (i == kept) {
      round_up = digit >= 5;
    }
  }
  if (overflow) return false;
  // Fewer than four places: scale up to ten-thousandths.
  for (int i = precision; i < kept; ++i) {
    if (magnitude > limit / 10) return false;
    magnitude *= 10;
  }
  if (round_up) {
    // Rounding is the last step that can leave the range, as when the kept digits equal the limit
    // exactly.
    if (magnitude == limit) return false;
    ++magnitude;
  }
  // Modular conversion (well defined since C++20) maps 2^63 to INT64_MIN.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

namespace {

// The value as a magnitude split at the decimal point: whole digits without
// leading zeros, fraction digits without trailing zeros.
struct DecimalParts {
  bool negative = false;
  std::string whole, fraction;
};

// Never fails: precision and digits are clamped, which also keeps Nibble within the array.
DecimalParts PartsOf(const Bcd& bcd) {
  const int precision = bcd.bytes[0] > kBcdMaxPrecision ? kBcdMaxPrecision : bcd.bytes[0];
  const int places = bcd.bytes[1] & kPlacesMask;
  std::string digits;
  for (int i = 0; i < precision; ++i) {
    const int digit = Nibble(bcd, i);
    digits.push_back(static_cast<char>('0' + (digit > 9 ? 9 : digit)));
  }
  DecimalParts parts;
  if (places >= precision) {
    // Restores the zeros between the point and the first held digit: digits 25 with 4 places
    // become 0025.
    parts.fraction = std::string(static_cast<size_t>(places - precision), '0') + digits;
  } else {
    parts.whole = digits.substr(0, static_cast<size_t>(precision - places));
    parts.fraction = digits.substr(static_cast<size_t>(precision - places));
  }
  const size_t lead = parts.whole.find_first_not_of('0');
  parts.whole.erase(0, lead == std::string::npos ? parts.whole.size() : lead);
  const size_t trail = parts.fraction.find_last_not_of('0');
  parts.fraction.resize(trail == std::string::npos ? 0 : trail + 1);
  // Decided after stripping, so a zero is never negative and compares equal to any other zero.
  parts.negative = (bcd.bytes[1] & kSignBit) != 0 && !(parts.whole.empty() && parts.fraction.empty());
  return parts;
}

// Orders two magnitudes.
int CompareMagnitudes(const DecimalParts& a, const DecimalParts& b) {
  // Without leading zeros, the longer whole part is the larger number; at equal length, text order
  // is numeric order.
  if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
  const int w = a.whole.compare(b.whole);
  if (w != 0) return w < 0 ? -1 : 1;
  const int f = a.fraction.compare(b.fraction);  // no trailing zeros: plain text order
  return f < 0 ? -1 : (f > 0 ? 1 : 0);
}

}  // namespace

std::string BcdToText(const Bcd& bcd) {
  const DecimalParts parts = PartsOf(bcd);
  std::string s = parts.whole.empty() ? "0" : parts.whole;
  if (!parts.fraction.empty()) s += "." + parts.fraction;
  return parts.negative ? "-" + s : s;
}

// Gathers the digits without the point and counts those after it. "007.50" gives 00750 with 2
// places, is trimmed to 750, and is stored with precision 3.
bool TextToBcd(const std::string& text, Bcd& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  // -1 means no point seen yet, which is also how a second point is recognised and refused.
  int places = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (places >= 0) ++places;
    } else if (c == '.' && places < 0) {
      places = 0;
    } else {
      return false;  // exponents and other text are refused
    }
  }
  // Refuses empty text, a lone sign and a lone point; "5." and ".5" pass.
  if (digits.empty()) return false;
  if (places < 0) places = 0;
  // Leading zeros of the whole part go, but one whole digit stays.
  size_t drop = 0;
  while (digits.size() - drop > static_cast<size_t>(places) + 1 && digits[drop] == '0') ++drop;
  digits.erase(0, drop);
  // The places test still matters within 64 digits: a point followed by 64 digits has one place
  // too many.
  if (digits.size() > static_cast<size_t>(kBcdMaxPrecision) || places > kBcdMaxPlaces) return false;
  Bcd bcd;
  bcd.bytes[0] = static_cast<uint8_t>(digits.size());
  bcd.bytes[1] = static_cast<uint8_t>(places | (negative ? kSignBit : 0));
  for (size_t k = 0; k < digits.size(); ++k) SetNibble(bcd, static_cast<int>(k), digits[k] - '0');
  out = bcd;
  return true;
}

int CompareBcd(const Bcd& a, const Bcd& b) {
  const DecimalParts x = PartsOf(a), y = PartsOf(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  const int magnitude = CompareMagnitudes(x, y);
  // Among negatives the larger magnitude is the smaller value: -3 orders before -2.
  return x.negative ? -magnitude : magnitude;
}

}  // namespace platform
