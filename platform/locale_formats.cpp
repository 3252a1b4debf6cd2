#include "platform/locale_formats.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <string_view>

#include "platform/cp1252.h"
#include "platform/locale_table.h"

namespace platform {

namespace {

constexpr char16_t kCurrencySign = 0x00A4;

bool IsSpaceLike(UChar32 c) { return c == 0x20 || c == 0xA0 || c == 0x202F || c == 0x2007 || c == 0x2009; }

// A text in Windows-1252. The narrow and thin no-break spaces some locales
// group digits with become the code page's no-break space, and the
// full-width yen sign the yen sign; direction marks carry no text and are
// dropped. Any other character without a byte makes
// the whole value unusable.
std::optional<std::string> ToCp1252(const icu::UnicodeString& text) {
  std::string out;
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (c == 0x200E || c == 0x200F || c == 0x061C) continue;
    if (c == 0x202F || c == 0x2007 || c == 0x2009) c = 0xA0;
    if (c == 0xFFE5) c = 0xA5;
    uint8_t byte = 0;
    if (c == 0 || !UnicodeToCp1252(static_cast<char32_t>(c), byte)) return std::nullopt;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

bool IsAsciiLetter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An ICU date-time pattern in the system's format letters.
std::optional<std::string> ConvertPattern(const icu::UnicodeString& pattern) {
  icu::UnicodeString out;
  const int32_t n = pattern.length();
  for (int32_t i = 0; i < n;) {
    const char16_t c = pattern.charAt(i);
    if (c == '\'') {  // quoted literal (or '' for a quote): copied as it stands
      int32_t j = i + 1;
      while (j < n && pattern.charAt(j) != '\'') ++j;
      out.append(pattern, i, std::min(j + 1, n) - i);
      i = j + 1;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      out.append(c);
      ++i;
      continue;
    }
    int32_t count = 1;
    while (i + count < n && pattern.charAt(i + count) == c) ++count;
    i += count;
    const char* field = nullptr;
    switch (c) {
      case 'y': case 'Y': case 'u': field = count == 2 ? "yy" : "yyyy"; break;
      case 'M': case 'L': field = count == 1 ? "M" : count == 2 ? "MM" : count == 3 ? "MMM" : "MMMM"; break;
      case 'd': field = count == 1 ? "d" : "dd"; break;
      case 'E': case 'c': case 'e': field = count >= 4 ? "dddd" : count == 3 || c == 'E' ? "ddd" : nullptr; break;
      case 'G': field = "gg"; break;
      case 'h': case 'K': field = count == 1 ? "h" : "hh"; break;
      case 'H': case 'k': field = count == 1 ? "H" : "HH"; break;
      case 'm': field = count == 1 ? "m" : "mm"; break;
      case 's': field = count == 1 ? "s" : "ss"; break;
      case 'a': case 'b': case 'B': field = "tt"; break;
      default: break;  // fields the system's formats do not have are left out
    }
    if (field) out.append(icu::UnicodeString(field, -1, US_INV));
  }
  return ToCp1252(out);
}

// The character right after the first field of a pattern, when it is
// neither a letter nor a quote: the separator between its fields.
std::optional<std::string> FirstSeparator(const icu::UnicodeString& pattern) {
  const int32_t n = pattern.length();
  int32_t i = 0;
  while (i < n && IsAsciiLetter(pattern.charAt(i))) ++i;
  if (i == 0 || i >= n || pattern.charAt(i) == '\'') return std::nullopt;
  return ToCp1252(icu::UnicodeString(pattern.charAt(i)));
}

// The positive (and negative) part of a number pattern, split at the ';'
// outside quotes.
void SplitPattern(const icu::UnicodeString& pattern, icu::UnicodeString& positive, icu::UnicodeString& negative) {
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    if (c == '\'') quoted = !quoted;
    if (c == ';' && !quoted) {
      positive = pattern.tempSubString(0, i);
      negative = pattern.tempSubString(i + 1);
      return;
    }
  }
  positive = pattern;
  negative.remove();
}

// A currency pattern reduced to "$", "1.1", "-", "(", ")" and " " in the
// order they stand, as the system describes currency formats.
std::string CurrencyShape(const icu::UnicodeString& part) {
  std::string shape;
  bool in_number = false;
  bool quoted = false;
  for (int32_t i = 0; i < part.length(); ++i) {
    const char16_t c = part.charAt(i);
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    const bool number_char = c == '#' || c == ',' || c == '.' || (c >= '0' && c <= '9');
    if (number_char) {
      if (!in_number) shape += "1.1";
      in_number = true;
      continue;
    }
    in_number = false;
    if (c == kCurrencySign) {
      if (shape.empty() || shape.back() != '$') shape += '$';
    } else if (c == '-' || c == 0x2212) {
      shape += '-';
    } else if (c == '(' || c == ')') {
      shape += static_cast<char>(c);
    } else if (IsSpaceLike(c)) {
      if (shape.empty() || shape.back() != ' ') shape += ' ';
    }
  }
  return shape;
}

std::optional<int> IndexOfShape(std::string_view shape, std::initializer_list<std::string_view> shapes) {
  int index = 0;
  for (std::string_view s : shapes) {
    if (s == shape) return index;
    ++index;
  }
  return std::nullopt;
}

void ReadCurrency(const icu::Locale& locale, LocaleFormatFacts& facts) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    // A locale without a country has no currency: its symbol is then the
    // generic currency sign, which is no value at all.
    const icu::UnicodeString& symbol = symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol);
    if (symbol != icu::UnicodeString(kCurrencySign)) facts.currency_symbol = ToCp1252(symbol);
    facts.thousands_separator = ToCp1252(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
    facts.decimal_separator = ToCp1252(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  }
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createCurrencyInstance(locale, status));
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  if (U_FAILURE(status) || !decimal) return;
  facts.currency_decimals = decimal->getMaximumFractionDigits();
  icu::UnicodeString pattern, positive, negative;
  decimal->toPattern(pattern);
  SplitPattern(pattern, positive, negative);
  const std::string shape = CurrencyShape(positive);
  facts.currency_format = IndexOfShape(shape, {"$1.1", "1.1$", "$ 1.1", "1.1 $"});
  // Without its own negative part, a pattern's negative amount is the
  // positive one led by the minus sign.
  const std::string negative_shape = negative.isEmpty() ? "-" + shape : CurrencyShape(negative);
  facts.negative_currency_format =
      IndexOfShape(negative_shape, {"($1.1)", "-$1.1", "$-1.1", "$1.1-", "(1.1$)", "-1.1$", "1.1-$", "1.1$-",
                                    "-1.1 $", "-$ 1.1", "1.1 $-", "$ 1.1-", "$ -1.1", "1.1- $", "($ 1.1)",
                                    "(1.1 $)"});
}

bool DatePattern(icu::DateFormat* format, icu::UnicodeString& pattern) {
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format);
  if (!simple) return false;
  simple->toPattern(pattern);
  return true;
}

void ReadDates(const icu::Locale& locale, LocaleFormatFacts& facts) {
  icu::UnicodeString pattern;
  std::unique_ptr<icu::DateFormat> short_date(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  if (DatePattern(short_date.get(), pattern)) {
    facts.date_separator = FirstSeparator(pattern);
    // Short dates keep all four digits of the year.
    icu::UnicodeString widened;
    for (int32_t i = 0; i < pattern.length(); ++i) {
      const char16_t c = pattern.charAt(i);
      if (c == 'y' || c == 'u') {
        while (i + 1 < pattern.length() && pattern.charAt(i + 1) == c) ++i;
        widened.append(u"yyyy");
      } else {
        widened.append(c);
      }
    }
    facts.short_date_format = ConvertPattern(widened);
  }
  std::unique_ptr<icu::DateFormat> long_date(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  if (DatePattern(long_date.get(), pattern)) facts.long_date_format = ConvertPattern(pattern);

  std::unique_ptr<icu::DateFormat> short_time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  if (DatePattern(short_time.get(), pattern)) {
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
      const char16_t c = pattern.charAt(i);
      if (c == '\'') quoted = !quoted;
      if (quoted || (c != 'h' && c != 'H' && c != 'k' && c != 'K')) continue;
      int32_t count = 1;
      while (i + count < pattern.length() && pattern.charAt(i + count) == c) ++count;
      facts.twelve_hour_clock = c == 'h' || c == 'K';
      facts.hour_leading_zero = count >= 2;
      if (i + count < pattern.length() && !IsAsciiLetter(pattern.charAt(i + count)) &&
          pattern.charAt(i + count) != '\'')
        facts.time_separator = ToCp1252(icu::UnicodeString(pattern.charAt(i + count)));
      break;
    }
  }

  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) return;
  int32_t count = 0;
  const icu::UnicodeString* am_pm = symbols.getAmPmStrings(count);
  if (count >= 2) {
    facts.am_text = ToCp1252(am_pm[0]);
    facts.pm_text = ToCp1252(am_pm[1]);
  }
  // Names as they stand alone (nominative), as the system lists them.
  using Symbols = icu::DateFormatSymbols;
  const icu::UnicodeString* months = symbols.getMonths(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
  for (int32_t m = 0; m < 12 && m < count; ++m) facts.short_month_names[m] = ToCp1252(months[m]);
  months = symbols.getMonths(count, Symbols::STANDALONE, Symbols::WIDE);
  for (int32_t m = 0; m < 12 && m < count; ++m) facts.long_month_names[m] = ToCp1252(months[m]);
  // Weekday arrays run from index 1 (Sunday) to 7.
  const icu::UnicodeString* days = symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
  for (int32_t d = 0; d < 7 && d + 1 < count; ++d) facts.short_day_names[d] = ToCp1252(days[d + 1]);
  days = symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::WIDE);
  for (int32_t d = 0; d < 7 && d + 1 < count; ++d) facts.long_day_names[d] = ToCp1252(days[d + 1]);
}

}  // namespace

bool ReadLocaleFormatFacts(uint32_t lcid, LocaleFormatFacts& facts) {
  facts = LocaleFormatFacts{};
  const LocaleEntry* entry = FindLocaleEntry(lcid);
  if (!entry) return false;
  const icu::Locale locale(entry->icu_name);
  ReadCurrency(locale, facts);
  ReadDates(locale, facts);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  if (U_SUCCESS(status) && calendar) {
    const UCalendarDaysOfWeek first = calendar->getFirstDayOfWeek(status);
    if (U_SUCCESS(status)) facts.first_day_of_week = (static_cast<int>(first) + 5) % 7;  // UCAL_SUNDAY is 1
  }
  // An empty name or separator is no value at all.
  auto drop_empty = [](std::optional<std::string>& v) {
    if (v && v->empty()) v.reset();
  };
  drop_empty(facts.thousands_separator);
  drop_empty(facts.decimal_separator);
  drop_empty(facts.date_separator);
  drop_empty(facts.time_separator);
  for (auto& v : facts.short_month_names) drop_empty(v);
  for (auto& v : facts.long_month_names) drop_empty(v);
  for (auto& v : facts.short_day_names) drop_empty(v);
  for (auto& v : facts.long_day_names) drop_empty(v);
  return true;
}

}  // namespace platform
