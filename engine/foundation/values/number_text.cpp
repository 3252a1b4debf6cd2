/*
 * Converts booleans, floats, currency and integers to text and back. ScanNumber splits a float or
 * currency text into views of its parts, from which ParseFloat and ParseCurrency build the value;
 * integers have a plain digit loop of their own, and FloatText and CurrencyText do the writing.
 * The public routines are thin wrappers that fix the separator to ".", pass on the caller's, or
 * turn a failed parse into a raised error. The parsers set their output argument only on success.
 * The buffer routines at the end replace a text by its stored value in the same bytes, or the
 * reverse, so they finish converting before they write.
 */
#include "engine/foundation/values/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/scalar.h"
#include "engine/foundation/text/text_scan.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// The two field types that ImportNumberText and ExportNumberText handle; they return false for
// other codes.
constexpr uint8_t kFloatType = 7;
constexpr uint8_t kDecimalType = 8;

// Exponents are saturated here while scanning; far beyond any double or
// currency exponent, far below int64 overflow when combined with lengths.
constexpr int64_t kExponentCap = 100000;

// Refuses characters that ScanNumber gives another meaning. A digit would be swallowed by the
// whole part before the separator test, and "E" or a sign would make the text ambiguous.
bool IsUsableSeparator(char c) {
  return !IsBlankChar(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' &&
         c != 'E' && c != 'e';
}

// A number text split into its parts; see the header for the grammar.
struct NumberParts {
  // Kept apart from the digits: both parsers work on the magnitude and apply the sign last.
  bool negative = false;
  bool has_sign = false;       // "+" or "-" written
  // The views in this struct point into the caller's text, which must outlive them.
  std::string_view whole;      // digits before the separator (maybe empty)
  std::string_view fraction;   // digits after it (maybe empty)
  int64_t exponent = 0;        // saturated at +/-kExponentCap
  std::string_view body;       // the trimmed text after the sign
};

// Moves pos past a run of digits, possibly none, and tells whether there was at least one.
// ScanNumber ignores the result for the whole part and the fraction, since either may be empty,
// but not for the exponent.
bool ScanDigits(std::string_view text, size_t& pos) {
  const size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  return pos > start;
}

// Walks the text once from left to right: sign, whole digits, separator, fraction, exponent. On
// failure parts may be half filled, so callers use it only after a true result. Blanks are trimmed
// at the ends only, so "- 5" fails.
bool ScanNumber(std::string_view text, char separator, NumberParts& parts) {
  text = TrimBlanks(text);
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    parts.has_sign = true;
    parts.negative = text[pos] == '-';
    ++pos;
  }
  // Starts exactly at the whole digits, so the separator, if written, is at index whole.size() of
  // body. ParseFloat relies on this.
  parts.body = text.substr(pos);
  size_t start = pos;
  ScanDigits(text, pos);
  parts.whole = text.substr(start, pos - start);
  if (pos < text.size() && text[pos] == separator) {
    ++pos;
    start = pos;
    ScanDigits(text, pos);
    parts.fraction = text.substr(start, pos - start);
  }
  // ".5" and "5." pass, but a lone separator or sign does not.
  if (parts.whole.empty() && parts.fraction.empty()) return false;
  if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    start = pos;
    if (!ScanDigits(text, pos)) return false;
    int64_t exponent = 0;
    for (size_t i = start; i < pos; ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      // Clamping after each digit keeps the next step at 1000009 or less, so an exponent of any
      // length cannot overflow.
      if (exponent > kExponentCap) exponent = kExponentCap;
    }
    parts.exponent = exponent_negative ? -exponent : exponent;
  }
  // Anything left over, such as a second separator or a "." when the separator is ",", makes the
  // text invalid.
  return pos == text.size();
}

// Decimal exponent of the first non-zero digit (value = d.ddd x 10^result);
// false when every digit is zero.
bool LeadingExponent(const NumberParts& parts, int64_t& result) {
  for (size_t i = 0; i < parts.whole.size(); ++i) {
    if (parts.whole[i] != '0') {
      // For "0120E3" the "1" is at i = 1 of 4 digits: 4 - 1 - 1 + 3 = 5, as 120000 is 1.2 x 10^5.
      result = static_cast<int64_t>(parts.whole.size() - 1 - i) + parts.exponent;
      return true;
    }
  }
  for (size_t i = 0; i < parts.fraction.size(); ++i) {
    if (parts.fraction[i] != '0') {
      // For "0.05" the "5" is at i = 1 of the fraction, which gives -2.
      result = -static_cast<int64_t>(i + 1) + parts.exponent;
      return true;
    }
  }
  return false;
}

// Reads the words that ScanNumber cannot. "NAN" is compared before a sign is taken off, so "-NAN"
// fails while "-INF" is read.
bool ParseSpecialFloat(std::string_view text, double& value) {
  text = TrimBlanks(text);
  if (EqualsNoCase(text, "NAN")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (EqualsNoCase(text, "INF")) {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

bool ParseFloat(std::string_view text, char separator, double& value) {
  if (!IsUsableSeparator(separator)) return false;
  NumberParts parts;
  // The words are tried only after the number grammar fails; parts is not used on that path.
  if (!ScanNumber(text, separator, parts)) return ParseSpecialFloat(text, value);

  // from_chars reads "." texts without a "+"; other separators are swapped
  // in a copy (on the stack for every sensible length).
  std::string_view body = parts.body;
  char local[128];
  std::string heap;
  if (separator != '.') {
    char* copy = local;
    // The copy needs no terminating zero, since from_chars gets both ends; exactly 128 characters
    // still fit on the stack.
    if (body.size() > sizeof local) {
      heap.assign(body);
      copy = heap.data();
    }
    std::memcpy(copy, body.data(), body.size());
    // Only this one position can hold the separator, because ScanNumber has accepted the whole
    // text.
    const size_t at = parts.whole.size();
    if (at < body.size() && body[at] == separator) copy[at] = '.';
    body = std::string_view(copy, body.size());
  }
  double result = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), result,
                                         std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves result unset, so the
  // size of the number must be found from its digits.
  if (ec == std::errc::result_out_of_range) {
    int64_t leading = 0;
    // "1E400" has leading exponent 400 and fails; "0.001E-400" has -403 and becomes zero.
    if (!LeadingExponent(parts, leading) || leading >= 0) return false;  // too large
    result = 0.0;                                                         // too small
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return false;
  }
  // The sign also goes onto a zero, so "-0" yields negative zero, which FloatText writes as "0".
  value = parts.negative ? -result : result;
  return true;
}

// Exact decimal to currency: the digits shifted four places, the next digit
// rounding half away from zero.
bool ParseCurrency(std::string_view text, char separator, Currency& value) {
  if (!IsUsableSeparator(separator)) return false;
  NumberParts parts;
  if (!ScanNumber(text, separator, parts)) return false;
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // -2^63 is allowed
  // The magnitude is built unsigned against a limit that depends on the sign, because the negative
  // side reaches one unit further.
  const uint64_t limit = parts.negative ? kMaxMagnitude : kMaxMagnitude - 1;
  // Scaled places: the digit at index k of whole+fraction stands for
  // 10^(places - 1 - k) units of 1/10000.
  const int64_t places = static_cast<int64_t>(parts.whole.size()) + parts.exponent + 4;
  const int64_t count = static_cast<int64_t>(parts.whole.size() + parts.fraction.size());
  auto digit_at = [&](int64_t k) -> int {
    const auto w = static_cast<int64_t>(parts.whole.size());
    return k < w ? parts.whole[k] - '0' : parts.fraction[k - w] - '0';
  };
  uint64_t magnitude = 0;
  // A negative places, as in "1E-9", keeps no digit and skips the rounding below, so the value is
  // zero.
  const int64_t kept = places < count ? places : count;
  for (int64_t k = 0; k < kept; ++k) {
    const int d = digit_at(k);
    // Tests magnitude * 10 + d <= limit without computing a product that could overflow.
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  // "1E2" has places 7 and count 1, so 1 is multiplied by ten six times to 1000000 units, which is
  // 100. A zero magnitude is left out because it would never reach the limit, and "0E100000" would
  // run through the whole exponent.
  if (places > count && magnitude != 0) {
    // Trailing zeros implied by the exponent; the range ends the loop within
    // 19 steps.
    for (int64_t k = count; k < places; ++k) {
      if (magnitude > limit / 10) return false;
      magnitude *= 10;
    }
  }
  // Only the first dropped digit decides, which is enough for rounding half away from zero. With
  // places 0, as in "5E-5", no digit is kept but the 5 still rounds up to one unit, 0.0001.
  if (places >= 0 && places < count && digit_at(places) >= 5) {
    // Rounding up can itself leave the range, so the limit is tested once more.
    if (magnitude == limit) return false;
    ++magnitude;
  }
  // Negating in unsigned arithmetic also works for a magnitude of 2^63, which has no positive
  // signed counterpart.
  value = parts.negative ? static_cast<Currency>(0 - magnitude) : static_cast<Currency>(magnitude);
  return true;
}

// Takes digits only: a separator or an exponent fails, even in "1.0" or "1E3". The limit and the
// negation work as in ParseCurrency.
bool ParseInteger(std::string_view text, int64_t& value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Without this test a blank text or a lone sign would read as zero.
  if (text.empty()) return false;
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
  const uint64_t limit = negative ? kMaxMagnitude : kMaxMagnitude - 1;
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Takes the shortest digits and the exponent from to_chars, then lays them out again in plain or
// "E" notation. The special values leave first, since the code below expects a digit string with
// an "e".
void FloatText(double value, char separator, std::string& out) {
  out.clear();
  if (std::isnan(value)) {
    out = "NAN";
    return;
  }
  if (std::isinf(value)) {
    out = value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    out = "0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
  char sci[40];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, at
  // most 17, so both sci and digits have room to spare.
  const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const std::string_view s(sci, static_cast<size_t>(r.ptr - sci));
  const size_t e_pos = s.find('e');
  char digits[24];
  int count = 0;
  size_t i = 0;
  const bool negative = s[0] == '-';
  if (negative) ++i;
  for (; i < e_pos; ++i) {
    if (s[i] != '.') digits[count++] = s[i];
  }
  int exponent = 0;
  const char* e_begin = s.data() + e_pos + 1;
  // from_chars accepts a "-" but not a "+", which to_chars writes for exponents of zero and up.
  if (*e_begin == '+') ++e_begin;
  std::from_chars(e_begin, s.data() + s.size(), exponent);

  if (negative) out.push_back('-');
  if (exponent < -4 || exponent > 14) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back(separator);
      out.append(digits + 1, count - 1);
    }
    out.push_back('E');
    out.append(std::to_string(exponent));
  } else if (exponent < 0) {
    out.push_back('0');
    out.push_back(separator);
    // 0.00025 arrives as digits "25" with exponent -4, so three zeros go between the separator and
    // the digits.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, count);
  } else {
    const int whole = exponent + 1;
    // Pads with zeros when the digits run out before the units place: 1200 has digits "12" and
    // exponent 3, so four places are written. For 123.5 the digits beyond the third follow the
    // separator.
    for (int k = 0; k < whole; ++k) out.push_back(k < count ? digits[k] : '0');
    if (count > whole) {
      out.push_back(separator);
      out.append(digits + whole, count - whole);
    }
  }
}

// Writes whole units, then up to four decimals: -125000 units give 12 and a remainder of 5000,
// which is cut to "5", so the text is "-12.5".
void CurrencyText(Currency value, char separator, std::string& out) {
  out.clear();
  const bool negative = value < 0;
  // Converting before negating avoids signed overflow for the lowest value.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (negative) out.push_back('-');
  out.append(std::to_string(magnitude / kCurrencyScale));
  auto fraction = static_cast<unsigned>(magnitude % kCurrencyScale);
  // A non-zero remainder also guarantees that the loop trimming trailing zeros stops at a digit.
  if (fraction != 0) {
    char places[4];
    int n = 4;
    for (int k = 3; k >= 0; --k) {
      places[k] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    while (places[n - 1] == '0') --n;
    out.push_back(separator);
    out.append(places, n);
  }
}

}  // namespace

// ---- Booleans ----

void BoolToEngineStr(bool value, std::string& text) { text = value ? "True" : "False"; }

// Unlike the number readers, this does not trim blanks.
bool TryEngineStrToBool(std::string_view text, bool& value) {
  if (EqualsNoCase(text, "TRUE")) {
    value = true;
    return true;
  }
  if (EqualsNoCase(text, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

bool EngineStrToBool(std::string_view text) {
  bool value = false;
  // RaiseConvertError throws, so the default value is never returned for a bad text; the other
  // raising routines follow the same pattern.
  if (!TryEngineStrToBool(text, value)) RaiseConvertError(kInvalidBooleanMessage, {text});
  return value;
}

// ---- Engine number forms ----

std::string FloatToEngineStr(double value) {
  std::string text;
  FloatText(value, '.', text);
  return text;
}

std::string CurrToEngineStr(Currency value) {
  std::string text;
  CurrencyText(value, '.', text);
  return text;
}

bool TryEngineStrToFloat(std::string_view text, double& value) { return ParseFloat(text, '.', value); }

bool TryEngineStrToCurr(std::string_view text, Currency& value) {
  return ParseCurrency(text, '.', value);
}

// Going through the Sep routine gives both the same error message.
double EngineStrToFloat(std::string_view text) { return StrToFloatSep(text, '.'); }

Currency EngineStrToCurr(std::string_view text) { return StrToCurrSep(text, '.'); }

// ---- Integers ----

bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInteger(text, value); }

// Parses at 64 bits and then narrows, so a text such as "2147483648" is refused and not wrapped.
bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t wide = 0;
  if (!ParseInteger(text, wide) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

int32_t EngineStrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) RaiseConvertError(kInvalidIntegerMessage, {text});
  return value;
}

int64_t EngineStrToInt64(std::string_view text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) RaiseConvertError(kInvalidIntegerMessage, {text});
  return value;
}

// ---- Validators ----

namespace {
// Signs and outer blanks are allowed as in ParseInteger: IsWordText accepts " +7 " but not "65536"
// or "-1".
bool IntegerTextIn(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  return ParseInteger(text, value) && value >= low && value <= high;
}
}  // namespace

bool IsWordText(std::string_view text) { return IntegerTextIn(text, 0, 65535); }
bool IsSmallIntText(std::string_view text) { return IntegerTextIn(text, -32768, 32767); }
bool IsIntegerText(std::string_view text) {
  return IntegerTextIn(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}
bool IsLargeIntText(std::string_view text) {
  int64_t value = 0;
  return ParseInteger(text, value);
}
bool IsBooleanText(std::string_view text) {
  bool value = false;
  return TryEngineStrToBool(text, value);
}
bool IsFloatText(std::string_view text) {
  double value = 0;
  return ParseFloat(text, '.', value);
}
bool IsCurrencyText(std::string_view text) {
  Currency value = 0;
  return ParseCurrency(text, '.', value);
}

// ---- With a caller's decimal separator ----

std::string FloatToStrSep(char separator, double value) {
  std::string text;
  // Returns an empty text for a refused separator; no number produces one, so callers can tell the
  // cases apart.
  if (IsUsableSeparator(separator)) FloatText(value, separator, text);
  return text;
}

std::string CurrToStrSep(char separator, Currency value) {
  std::string text;
  if (IsUsableSeparator(separator)) CurrencyText(value, separator, text);
  return text;
}

bool TryStrToFloatSep(std::string_view text, char separator, double& value) {
  return ParseFloat(text, separator, value);
}

bool TryStrToCurrSep(std::string_view text, char separator, Currency& value) {
  return ParseCurrency(text, separator, value);
}

double StrToFloatSep(std::string_view text, char separator) {
  double value = 0;
  if (!ParseFloat(text, separator, value)) RaiseConvertError(kInvalidFloatMessage, {text});
  return value;
}

Currency StrToCurrSep(std::string_view text, char separator) {
  Currency value = 0;
  if (!ParseCurrency(text, separator, value)) RaiseConvertError(kInvalidFloatMessage, {text});
  return value;
}

// ---- Field buffers ----

bool ImportNumberText(char* buffer, size_t size, uint8_t data_type, uint8_t decimals, char separator) {
  if (buffer == nullptr) return false;
  // This view lies inside buffer, so it must not be read again once the value has been stored.
  const std::string_view text = BufferText(buffer, size);
  if (data_type == kFloatType) {
    double value = 0;
    // The size test matters because a short text can sit in a buffer with fewer bytes than a
    // double.
    if (size < sizeof value || !ParseFloat(text, separator, value)) return false;
    platform::StoreLEDouble(buffer, value);
    return true;
  }
  if (data_type == kDecimalType) {
    Currency value = 0;
    platform::Bcd bcd;
    // All conversions go to locals first, so a failure at any step leaves the buffer's text as it
    // was.
    if (size < sizeof bcd.bytes || !ParseCurrency(text, separator, value) ||
        !CurrencyToBcd(value, bcd, decimals)) {
      return false;
    }
    std::memcpy(buffer, bcd.bytes, sizeof bcd.bytes);
    return true;
  }
  return false;
}

bool ExportNumberText(char* buffer, size_t size, uint8_t data_type, char separator) {
  if (buffer == nullptr || !IsUsableSeparator(separator)) return false;
  std::string text;
  if (data_type == kFloatType) {
    double value = 0;
    // Guards the read of the stored value; whether the text fits is decided separately by
    // WriteBufferText.
    if (size < sizeof value) return false;
    value = platform::LoadLEDouble(buffer);
    FloatText(value, separator, text);
  } else if (data_type == kDecimalType) {
    platform::Bcd bcd;
    Currency value = 0;
    if (size < sizeof bcd.bytes) return false;
    std::memcpy(bcd.bytes, buffer, sizeof bcd.bytes);
    if (!BcdToCurrency(bcd, value)) return false;
    CurrencyText(value, separator, text);
  } else {
    return false;
  }
  // The text was built in its own string, so overwriting the stored value here is harmless.
  return WriteBufferText(text, buffer, size);
}

}  // namespace engine
