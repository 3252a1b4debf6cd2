#include "ui/editors/value_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/classlib/typed_variant.h"

namespace ui::editors {

namespace {

// ---- Numbers

// The sections of a format, split at ";" outside quotes.
std::vector<std::string> SplitSections(const std::string& format) {
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : format) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' && sections.size() < 3) {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

struct SectionShape {
  int int_placeholders = 0;  // "0" and "#" before the point
  int int_zeros = 0;         // placeholders from the first "0" before the point to the point
  int min_decimals = 0;      // "0"s after the point up to the last "0"
  int max_decimals = 0;      // every placeholder after the point
  bool has_point = false;
  bool grouping = false;
  bool scientific = false;
  int exp_digits = 0;
};

SectionShape Analyse(const std::string& s) {
  SectionShape shape;
  char quote = 0;
  bool first_zero_seen = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') &&
               !shape.scientific) {
      shape.scientific = true;
      i += 2;
      while (i < s.size() && s[i] == '0') {
        ++shape.exp_digits;
        ++i;
      }
      --i;
    } else if (shape.scientific) {
      continue;
    } else if (c == '.' && !shape.has_point) {
      shape.has_point = true;
    } else if (c == ',' && !shape.has_point) {
      shape.grouping = true;
    } else if (c == '0' || c == '#') {
      if (shape.has_point) {
        ++shape.max_decimals;
        if (c == '0') shape.min_decimals = shape.max_decimals;
      } else {
        ++shape.int_placeholders;
        if (c == '0') first_zero_seen = true;
        if (first_zero_seen) ++shape.int_zeros;
      }
    }
  }
  if (shape.exp_digits > 4) shape.exp_digits = 4;
  return shape;
}

// The 17 significant decimal digits of |value| (finite) and the power of
// ten of the first: |value| ~ d0.d1d2... x 10^exponent.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

DecimalDigits ToDecimalDigits(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16e", std::fabs(value));
  DecimalDigits d;
  const char* p = buf;
  for (; *p != 0 && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits += *p;
  }
  if (*p == 'e') d.exponent = std::atoi(p + 1);
  if (d.digits.empty()) d.digits = "0";
  return d;
}

// The digits, with digits[0] weighing 10^exponent, as "int.frac" with
// exactly `decimals` fraction digits (no point when 0), rounded half away
// from zero, so 2.5 gives 3 and 0.125 gives 0.13.
std::string FixedFromDigits(const std::string& digits, int exponent, int decimals) {
  // Keep the digits down to 10^-decimals.
  int keep = exponent + 1 + decimals;
  std::string kept;
  if (keep < 0) {
    kept.clear();
  } else if (keep >= static_cast<int>(digits.size())) {
    kept = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
  } else {
    kept = digits.substr(0, static_cast<size_t>(keep));
    if (digits[static_cast<size_t>(keep)] >= '5') {
      int i = keep - 1;
      for (; i >= 0; --i) {
        if (kept[static_cast<size_t>(i)] == '9') {
          kept[static_cast<size_t>(i)] = '0';
        } else {
          ++kept[static_cast<size_t>(i)];
          break;
        }
      }
      if (i < 0) {
        kept.insert(kept.begin(), '1');
        ++keep;
      }
    }
  }
  // `kept` holds the digits from the leading one down to 10^-decimals.
  const int total = static_cast<int>(kept.size());
  if (total < decimals + 1) kept.insert(0, static_cast<size_t>(decimals + 1 - total), '0');
  std::string int_part = kept.substr(0, kept.size() - static_cast<size_t>(decimals));
  while (int_part.size() > 1 && int_part[0] == '0') int_part.erase(0, 1);
  if (decimals == 0) return int_part;
  return int_part + "." + kept.substr(kept.size() - static_cast<size_t>(decimals));
}

// |value| (finite) with exactly `decimals` fraction digits, rounded on its
// 17 significant decimal digits.
std::string FixedDigits(double value, int decimals) {
  const DecimalDigits d = ToDecimalDigits(value);
  return FixedFromDigits(d.digits, d.exponent, decimals);
}

std::string Group(const std::string& digits, char separator) {
  if (separator == 0 || digits.size() <= 3) return digits;
  std::string out;
  const size_t lead = digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (i + 3 - lead) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// Writes |value| by one section; `negative` adds the minus sign. When
// given, `nonzero` tells whether the rounded number has a non-zero digit.
std::string FormatSection(const std::string& s, double value, bool negative, const TcxFormatSettings& settings,
                          bool* nonzero = nullptr) {
  const SectionShape shape = Analyse(s);
  int exponent = 0;
  std::string text;
  if (shape.scientific && value != 0) {
    // The exponent comes from the exact decimal digits (no division by a
    // power of ten, which subnormal values would underflow).
    const int int_count = shape.int_placeholders > 0 ? shape.int_placeholders : 1;
    const DecimalDigits d = ToDecimalDigits(value);
    exponent = d.exponent - (int_count - 1);
    text = FixedFromDigits(d.digits, int_count - 1, shape.max_decimals);
    // Rounding may carry into a new digit: renormalise once.
    if (static_cast<int>(text.find('.') == std::string::npos ? text.size() : text.find('.')) > int_count) {
      ++exponent;
      text = FixedFromDigits(d.digits, int_count - 2, shape.max_decimals);
    }
  } else {
    text = FixedDigits(value, shape.max_decimals);
  }
  const size_t point = text.find('.');
  std::string int_digits = text.substr(0, point);
  std::string decimals = point == std::string::npos ? std::string() : text.substr(point + 1);
  while (static_cast<int>(decimals.size()) > shape.min_decimals && decimals.back() == '0') decimals.pop_back();
  if (nonzero != nullptr) *nonzero = text.find_first_of("123456789") != std::string::npos;
  if (int_digits == "0") int_digits.clear();
  while (static_cast<int>(int_digits.size()) < shape.int_zeros) int_digits.insert(int_digits.begin(), '0');
  if (shape.grouping) int_digits = Group(int_digits, settings.ThousandSeparator);

  std::string out;
  if (negative) out += '-';
  // Integer placeholders consume digits from the right; the first takes
  // every digit beyond the placeholders (all of them when grouping).
  const int digit_count = static_cast<int>(int_digits.size());
  int placeholder = 0;
  size_t decimal_index = 0;
  bool after_point = false;
  bool after_exponent = false;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        out += c;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if ((c == 'E' || c == 'e') && shape.scientific && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      out += c;
      const bool always = s[i + 1] == '+';
      if (exponent < 0) {
        out += '-';
      } else if (always) {
        out += '+';
      }
      std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
      while (static_cast<int>(e.size()) < shape.exp_digits) e.insert(e.begin(), '0');
      out += e;
      after_exponent = true;
      i += 2;
      while (i < s.size() && s[i] == '0') ++i;
      --i;
    } else if (after_exponent && (c == '0' || c == '#' || c == '.' || c == ',')) {
      // The analysis counted no digits here: the exponent ended the number.
    } else if (c == '.' && !after_point) {
      after_point = true;
      // Without integer placeholders the integer digits stand before the point.
      if (shape.int_placeholders == 0) out += int_digits;
      if (!decimals.empty()) out += settings.DecimalSeparator;
    } else if (c == ',' && !after_point) {
      // Grouping is applied to the digits themselves.
    } else if (c == '0' || c == '#') {
      if (after_point) {
        if (decimal_index < decimals.size()) out += decimals[decimal_index];
        ++decimal_index;
      } else if (shape.grouping) {
        if (placeholder++ == 0) out += int_digits;
      } else {
        const int first = digit_count - shape.int_placeholders;
        if (placeholder == 0 && first > 0) out += int_digits.substr(0, static_cast<size_t>(first));
        const int index = first + placeholder;
        if (index >= 0) out += int_digits[static_cast<size_t>(index)];
        ++placeholder;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Dates

struct DateParts {
  int year, month, day, hour, minute, second, msec, day_of_week;  // day_of_week 0 Sunday
};

DateParts Decode(double value) {
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) {
    throw platform::classlib::EConvertError("Invalid argument to date encode");
  }
  int64_t days = static_cast<int64_t>(std::floor(value));
  double fraction = std::fabs(value - static_cast<double>(days));
  // Before the epoch the fraction counts forward from midnight of the
  // day its integer part names (the platform's convention).
  if (value < 0) {
    days = static_cast<int64_t>(std::ceil(value));
    fraction = std::fabs(value - static_cast<double>(days));
  }
  int64_t ms = static_cast<int64_t>(std::llround(fraction * 86400000.0));
  if (ms >= 86400000) ms = 86399999;
  // Civil date of the day number (days since 1970-01-01 from the epoch
  // 1899-12-30, which is day -25569).
  int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  DateParts p{};
  p.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  p.year = static_cast<int>(yoe + era * 400 + (p.month <= 2 ? 1 : 0));
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  const int64_t unix_days = days - 25569;
  p.day_of_week = static_cast<int>(((unix_days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return p;
}

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

bool StartsNoCase(const std::string& s, size_t i, const char* word) {
  for (size_t k = 0; word[k] != 0; ++k) {
    if (i + k >= s.size()) return false;
    char c = s[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[k]) return false;
  }
  return true;
}

class DateWriter {
 public:
  DateWriter(const DateParts& p, const TcxFormatSettings& s) : p_(p), s_(s) {}

  void Run(const std::string& f, int level) {
    // Nested formats (c, ddddd, t ...) name the settings' own formats; a
    // bound keeps a self-naming setting from recursing without end.
    if (level > 2) return;
    size_t i = 0;
    while (i < f.size()) {
      const char raw = f[i];
      const char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 32) : raw;
      size_t n = 1;
      while (i + n < f.size() && ((f[i + n] & ~0x20) == c) && c >= 'A' && c <= 'Z') ++n;
      if (raw == '\'' || raw == '"') {
        size_t end = f.find(raw, i + 1);
        if (end == std::string::npos) end = f.size();
        out_ += f.substr(i + 1, end - i - 1);
        i = end + 1;
        continue;
      }
      if (c == 'A' && (StartsNoCase(f, i, "AMPM") || StartsNoCase(f, i, "AM/PM") || StartsNoCase(f, i, "A/P"))) {
        const bool pm = p_.hour >= 12;
        if (StartsNoCase(f, i, "AMPM")) {
          out_ += pm ? s_.TimePMString : s_.TimeAMString;
          i += 4;
        } else if (StartsNoCase(f, i, "AM/PM")) {
          out_ += pm ? f.substr(i + 3, 2) : f.substr(i, 2);
          i += 5;
        } else {
          out_ += pm ? f.substr(i + 2, 1) : f.substr(i, 1);
          i += 3;
        }
        continue;
      }
      switch (c) {
        case 'C':
          Run(s_.ShortDateFormat, level + 1);
          if (p_.hour != 0 || p_.minute != 0 || p_.second != 0 || p_.msec != 0) {
            out_ += ' ';
            Run(s_.LongTimeFormat, level + 1);
          }
          n = 1;
          break;
        case 'D':
          if (n == 1 || n == 2) out_ += Pad(p_.day, static_cast<int>(n));
          if (n == 3) out_ += kShortDays[p_.day_of_week];
          if (n == 4) out_ += kLongDays[p_.day_of_week];
          if (n == 5) Run(s_.ShortDateFormat, level + 1);
          if (n >= 6) {
            Run(s_.LongDateFormat, level + 1);
            n = 6;
          }
          break;
        case 'M':
          if (last_was_hour_ && n <= 2) {
            out_ += Pad(p_.minute, static_cast<int>(n));
          } else if (n <= 2) {
            out_ += Pad(p_.month, static_cast<int>(n));
          } else if (n == 3) {
            out_ += s_.ShortMonthNames[static_cast<size_t>(p_.month - 1)];
          } else {
            out_ += s_.LongMonthNames[static_cast<size_t>(p_.month - 1)];
            n = 4;
          }
          break;
        case 'Y':
          if (n <= 2) {
            out_ += Pad(p_.year % 100, 2);
          } else {
            out_ += Pad(p_.year, 4);
          }
          break;
        case 'H': {
          int h = p_.hour;
          if (HasAmPm(f, i)) {
            h %= 12;
            if (h == 0) h = 12;
          }
          out_ += Pad(h, n >= 2 ? 2 : 1);
          if (n > 2) n = 2;
          last_was_hour_ = true;
          i += n;
          continue;
        }
        case 'N':
          out_ += Pad(p_.minute, n >= 2 ? 2 : 1);
          if (n > 2) n = 2;
          break;
        case 'S':
          out_ += Pad(p_.second, n >= 2 ? 2 : 1);
          if (n > 2) n = 2;
          break;
        case 'Z':
          out_ += Pad(p_.msec, n >= 3 ? 3 : 1);
          if (n > 3) n = 3;
          break;
        case 'T':
          Run(n >= 2 ? s_.LongTimeFormat : s_.ShortTimeFormat, level + 1);
          if (n > 2) n = 2;
          break;
        case '/':
          if (s_.DateSeparator != 0) out_ += s_.DateSeparator;
          break;
        case ':':
          if (s_.TimeSeparator != 0) out_ += s_.TimeSeparator;
          break;
        default:
          out_ += raw;
          n = 1;
          break;
      }
      // Minutes follow an hour across separators and spaces.
      if (c >= 'A' && c <= 'Z') last_was_hour_ = false;
      i += n;
    }
  }

  std::string Text() const { return out_; }

 private:
  // Whether an am/pm marker follows in this format (12-hour clock).
  static bool HasAmPm(const std::string& f, size_t from) {
    for (size_t k = from; k < f.size(); ++k) {
      if (StartsNoCase(f, k, "AMPM") || StartsNoCase(f, k, "AM/PM") || StartsNoCase(f, k, "A/P")) return true;
    }
    return false;
  }

  const DateParts& p_;
  const TcxFormatSettings& s_;
  std::string out_;
  bool last_was_hour_ = false;
};

}  // namespace

std::string FormatFloat(const std::string& format, double value, const TcxFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const std::vector<std::string> sections = SplitSections(format);
  if (value == 0 && sections.size() >= 3 && !sections[2].empty()) return FormatSection(sections[2], 0, false, settings);
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
    return FormatSection(sections[1], -value, false, settings);
  }
  // An empty (or missing) positive section gives the general form.
  if (sections[0].empty()) {
    std::string text = platform::classlib::VarToText(platform::classlib::TypedVariant::Double(value));
    for (char& c : text) {
      if (c == '.') c = settings.DecimalSeparator;
    }
    return text;
  }
  bool nonzero = false;
  const std::string out = FormatSection(sections[0], std::fabs(value), false, settings, &nonzero);
  // A negative value that rounds to zero shows no sign.
  return value < 0 && nonzero ? "-" + out : out;
}

std::string FormatDateTime(const std::string& format, double value, const TcxFormatSettings& settings) {
  const DateParts parts = Decode(value);
  DateWriter writer(parts, settings);
  writer.Run(format.empty() ? std::string("c") : format, 0);
  return writer.Text();
}

std::string DateTimeToStr(double value, const TcxFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

}  // namespace ui::editors
