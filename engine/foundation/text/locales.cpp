/*
 * Turns a locale id into the data the engine needs: a table of the 256 character codes in sort
 * order, and the format settings for numbers, money, dates and times. Locale 0 is answered from
 * constants here, without asking the platform. For other ids the order comes from sorting with
 * LocaleCharCompare, and the settings come from the platform's facts, each missing one replaced by
 * its own fall-back. TDataLocale builds its table once and hands out copies.
 */
#include "engine/foundation/text/locales.h"

#include <span>
#include <string_view>

#include "engine/foundation/text/collation.h"
#include "platform/locale_formats.h"
#include "platform/locale_table.h"
#include "platform/quick_sort.h"

namespace engine {

namespace {

// NamesOr pairs these with the locale's names by index, so months must start with January and days
// with Sunday. The array sizes must equal those of the settings fields, or the templates do not
// compile.
constexpr std::string_view kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};

// The first character of a separator the locale gives, else the fall-back.
char SeparatorOr(const std::optional<std::string>& value, char fallback) {
  return value && !value->empty() ? (*value)[0] : fallback;
}

// The range is tested before narrowing: 256 cast to a byte would become 0 instead of giving the
// fall-back.
uint8_t NumberOr(const std::optional<int>& value, uint8_t fallback) {
  return value && *value >= 0 && *value <= 255 ? static_cast<uint8_t>(*value) : fallback;
}

// Falls back name by name, so a locale that lacks one month name keeps its other eleven. A name
// that is given but empty is kept.
template <size_t N>
void NamesOr(std::array<std::string, N>& names, const std::array<std::optional<std::string>, N>& given,
             const std::string_view (&fallback)[N]) {
  for (size_t i = 0; i < N; ++i) names[i] = given[i] ? *given[i] : std::string(fallback[i]);
}

template <size_t N>
void EnglishNames(std::array<std::string, N>& names, const std::string_view (&english)[N]) {
  for (size_t i = 0; i < N; ++i) names[i] = std::string(english[i]);
}

}  // namespace

void BuildSortTable(uint32_t locale, TSortTable& table) {
  // The identity is laid down first because the sort below rewrites only positions 31 and up; for
  // locale 0 it is already the result.
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
  if (locale == 0) return;
  // Entries carry the locale with their character, as the list's items do.
  struct Entry {
    uint32_t locale;
    uint8_t character;
  };
  // 225 is 256 - 31, the codes 31 to 255. Code 65 starts in entries[34], and whatever ends up in
  // entries[34] after the sort is written to table[65].
  std::array<Entry, 225> entries{};
  for (int c = 31; c < 256; ++c) entries[static_cast<size_t>(c - 31)] = Entry{locale, static_cast<uint8_t>(c)};
  platform::QuickSort(std::span<Entry>(entries), [](const Entry& a, const Entry& b) {
    return LocaleCharCompare(a.locale, static_cast<char>(a.character), static_cast<char>(b.character));
  });
  // The table maps a position to a character, not a character to its rank; a caller that wants
  // ranks must invert it.
  for (size_t i = 0; i < entries.size(); ++i) table[31 + i] = entries[i].character;
}

bool IsValidLocaleID(uint32_t locale) { return platform::FindLocaleEntry(locale) != nullptr; }

void GetLocaleSettingsFor(uint32_t locale, TLocaleSettings& settings) {
  // These values are separate from the fall-backs further down and differ from them in places: 2
  // currency decimals here against 0 there, '-' against '/' in dates.
  if (locale == 0) {
    settings.CurrencyString.clear();
    settings.CurrencyFormat = 0;
    settings.NegCurrFormat = 0;
    settings.ThousandSeparator = ',';
    settings.DecimalSeparator = '.';
    settings.CurrencyDecimals = 2;
    settings.DateSeparator = '-';
    settings.ShortDateFormat = "yyyy-mm-dd";
    settings.LongDateFormat = "dddd, mmmm dd, yyyy";
    settings.TimeSeparator = ':';
    settings.TimeAMString = "AM";
    settings.TimePMString = "PM";
    settings.ShortTimeFormat = "hh:mm";
    settings.LongTimeFormat = "hh:mm:ss";
    EnglishNames(settings.ShortMonthNames, kShortMonths);
    EnglishNames(settings.LongMonthNames, kLongMonths);
    EnglishNames(settings.ShortDayNames, kShortDays);
    EnglishNames(settings.LongDayNames, kLongDays);
    return;
  }
  platform::LocaleFormatFacts facts;
  platform::ReadLocaleFormatFacts(locale, facts);  // an unknown id gives no facts: every fall-back
  // value_or replaces only a missing text, so an empty currency symbol given by the locale stays
  // empty. SeparatorOr, in contrast, also replaces an empty separator.
  settings.CurrencyString = facts.currency_symbol.value_or("$");
  settings.CurrencyFormat = NumberOr(facts.currency_format, 0);
  settings.NegCurrFormat = NumberOr(facts.negative_currency_format, 0);
  settings.ThousandSeparator = SeparatorOr(facts.thousands_separator, ',');
  settings.DecimalSeparator = SeparatorOr(facts.decimal_separator, '.');
  settings.CurrencyDecimals = NumberOr(facts.currency_decimals, 0);
  settings.DateSeparator = SeparatorOr(facts.date_separator, '/');
  settings.ShortDateFormat = facts.short_date_format.value_or("M/d/yyyy");
  settings.LongDateFormat = facts.long_date_format.value_or("dddd, MMMM dd, yyyy");
  settings.TimeSeparator = SeparatorOr(facts.time_separator, ':');
  settings.TimeAMString = facts.am_text.value_or("AM");
  settings.TimePMString = facts.pm_text.value_or("PM");
  // Without either fact the short format is "h:mm AMPM"; with a leading zero and a 24-hour clock
  // it is "hh:mm".
  const std::string hour = facts.hour_leading_zero.value_or(false) ? "hh" : "h";
  const std::string suffix = facts.twelve_hour_clock.value_or(true) ? " AMPM" : "";
  settings.ShortTimeFormat = hour + ":mm" + suffix;
  settings.LongTimeFormat = hour + ":mm:ss" + suffix;
  NamesOr(settings.ShortMonthNames, facts.short_month_names, kShortMonths);
  NamesOr(settings.LongMonthNames, facts.long_month_names, kLongMonths);
  NamesOr(settings.ShortDayNames, facts.short_day_names, kShortDays);
  NamesOr(settings.LongDayNames, facts.long_day_names, kLongDays);
}

void TDataLocale::GetSortTable(TSortTable& table) const {
  // LocaleID is read only by the call that builds, so changing it later does not change the table.
  // Other threads wait here until the build is done; after that table_ is never written again, so
  // the copy below needs no lock.
  std::call_once(built_, [this] { BuildSortTable(LocaleID, table_); });
  table = table_;
}

}  // namespace engine
