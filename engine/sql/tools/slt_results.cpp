/*
 * Turns query values into the text a script compares. The steps build on each other: FormatValue
 * prints each value, SortValues orders the printed strings, and HashValues, ResultLines and
 * ResultMatches expect that sorted list. Sorting and hashing therefore see text and not numbers,
 * and a change to a printed form changes digests as well.
 */
#include "engine/sql/tools/slt_results.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "engine/foundation/crypto/md5.h"

namespace engine::slt {

namespace {

// A real truncated toward zero, saturating at the int64 range (NaN: 0).
int64_t TruncateReal(double value) {
  if (std::isnan(value)) return 0;
  // The constant rounds to 2^63 as a double, the first value too large for int64_t. Both bounds
  // are tested before the cast, because casting a real outside the range is undefined.
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

std::string Printed(const char* format, double value) {
  char text[400];  // "%.3f" of the largest double is 313 characters
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string FormatValue(const Value& value, char type) {
  using Kind = Value::Kind;
  if (value.kind == Kind::kNull) return "NULL";
  switch (type) {
    case 'I':
      switch (value.kind) {
        case Kind::kInteger: return std::to_string(value.integer);
        case Kind::kReal: return std::to_string(TruncateReal(value.real));
        default: {
          errno = 0;
          // Text without a leading number gives 0, and "12abc" gives 12.
          const long long parsed = std::strtoll(value.text.c_str(), nullptr, 10);
          return std::to_string(parsed);
        }
      }
    case 'R':
      switch (value.kind) {
        case Kind::kInteger: return Printed("%.3f", static_cast<double>(value.integer));
        case Kind::kReal: return Printed("%.3f", value.real);
        default: return Printed("%.3f", std::strtod(value.text.c_str(), nullptr));
      }
    default:
      switch (value.kind) {
        case Kind::kInteger: return std::to_string(value.integer);
        case Kind::kReal: {
          std::string text = Printed("%.15g", value.real);
          // Only digits and a minus sign means the real printed like an integer: 2.0 prints as "2"
          // and becomes "2.0". A form such as "1e+20" has other characters and stays.
          if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
          return text;
        }
        default: {
          if (value.text.empty()) return "(empty)";
          std::string text = value.text;
          for (char& c : text) {
            const auto byte = static_cast<unsigned char>(c);
            // The replacement is per byte, so a two-byte UTF-8 character becomes "@@".
            if (byte < 0x20 || byte > 0x7e) c = '@';
          }
          return text;
        }
      }
  }
}

void SortValues(std::vector<std::string>& values, size_t columns, SortMode mode) {
  if (mode == SortMode::kValueSort) {
    std::sort(values.begin(), values.end());
    return;
  }
  if (mode != SortMode::kRowSort || columns == 0 || values.size() % columns != 0) return;
  const size_t rows = values.size() / columns;
  // Row numbers are sorted instead of the rows. With two columns, 2 b 10 a gives the order 1, 0
  // and so 10 a 2 b, since "10" sorts before "2" as text.
  std::vector<size_t> order(rows);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::lexicographical_compare(values.begin() + a * columns, values.begin() + (a + 1) * columns,
                                        values.begin() + b * columns, values.begin() + (b + 1) * columns);
  });
  std::vector<std::string> sorted;
  sorted.reserve(values.size());
  for (size_t row : order) {
    for (size_t c = 0; c < columns; ++c) sorted.push_back(std::move(values[row * columns + c]));
  }
  values = std::move(sorted);
}

std::string HashValues(const std::vector<std::string>& values) {
  TMD5Context context;
  MD5Init(context);
  for (const std::string& value : values) {
    MD5Update(context, value.data(), value.size());
    // The line end keeps the value boundaries in the digest: "ab", "c" and "a", "bc" hash
    // differently.
    MD5Update(context, "\n", 1);
  }
  TMD5Digest digest;
  MD5Final(digest, context);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::vector<std::string> ResultLines(const std::vector<std::string>& values, uint32_t threshold) {
  // Exactly threshold values are still listed in full; one more gives the digest line.
  if (threshold > 0 && values.size() > threshold) {
    return {std::to_string(values.size()) + " values hashing to " + HashValues(values)};
  }
  return values;
}

bool ResultMatches(const std::vector<std::string>& expected, const std::vector<std::string>& values, size_t columns) {
  if (expected == values) return true;
  // A digest line is recognised by its wording, whatever threshold is in force.
  if (expected.size() == 1 && expected[0].find(" values hashing to ") != std::string::npos) {
    return expected[0] == std::to_string(values.size()) + " values hashing to " + HashValues(values);
  }
  // The row form needs at least two columns; with one it would equal the plain list compared
  // above. Values 1 a 2 b in two columns match the lines "1 a" and "2 b".
  if (columns < 2 || values.size() % columns != 0 || expected.size() != values.size() / columns) return false;
  for (size_t row = 0; row < expected.size(); ++row) {
    std::string line;
    for (size_t c = 0; c < columns; ++c) line += (c ? " " : "") + values[row * columns + c];
    if (line != expected[row]) return false;
  }
  return true;
}

}  // namespace engine::slt
