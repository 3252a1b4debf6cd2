// The platform's 34-byte packed decimal (BCD) and its conversions to and from
// currency. This is the one place that knows the layout:
//
//   byte 0       precision: the number of digits held, 0..64
//   byte 1       bit 7 the sign (set = negative), bits 0-5 the number of
//                decimal places (0..63); bit 6 is written as 0, ignored on read
//   bytes 2..33  the digits, two per byte, high nibble first, most significant
//                digit first; the first `precision` nibbles hold the value,
//                the rest are written as 0 and ignored on read
//
// The value is the `precision` digits read as a whole number, divided by
// 10^places. Precision 0 holds no digits and is zero; a zero with the sign bit
// set is zero.
//
// Currency is the platform's fixed-point type: an int64_t holding the value
// times 10,000 (four exact decimal places, about +/-9.22e14).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kBcdSize = 34;
inline constexpr int kBcdMaxPrecision = 64;
inline constexpr int kBcdMaxPlaces = 63;

struct Bcd {
  uint8_t bytes[kBcdSize] = {};
};

// Writes `currency` as a BCD of `precision` digits with `places` decimal
// places, right-aligned (leading zeros fill the precision). With fewer than
// four places the dropped digits round half away from zero; with more, zeros
// are appended. Fails, leaving `out` unchanged, when precision is outside
// 0..64, places is outside 0..63 or above the precision, or the value needs
// more than `precision` digits.
bool CurrToBcd(int64_t currency, Bcd& out, int precision = 32, int places = 4);

// Reads a BCD as currency. Decimal places beyond four round half away from
// zero. Fails, leaving `out` unchanged, when the precision is above 64, a digit
// nibble within the precision is above 9, or the value (after rounding) lies
// outside the currency range.
bool BcdToCurr(const Bcd& bcd, int64_t& out);

// The value as plain decimal text: "-" for a negative non-zero value, the
// whole digits without leading zeros ("0" when none), then "." and the
// fraction digits without trailing zeros when any. Precision above 64 reads
// as 64 and a digit nibble above 9 as 9.
std::string BcdToText(const Bcd& bcd);

// Reads plain decimal text (an optional sign, digits, at most one "."; no
// blanks or exponent) as a BCD holding exactly its digits (leading zeros of
// the whole part dropped) and places. False, leaving `out` unchanged, for
// other text or more than 64 digits.
bool TextToBcd(const std::string& text, Bcd& out);

// Orders two BCDs by value, digit for digit (no rounding through a binary
// float): -1, 0 or 1. Precision and places do not matter, only the value; a
// zero is zero whatever its sign. Precision above 64 reads as 64 and a digit
// nibble above 9 as 9, as the text conversions read them.
int CompareBcd(const Bcd& a, const Bcd& b);

}  // namespace platform
