// The format settings a locale gives (currency, separators, date and time
// formats, month and day names), read from ICU for the locales of the locale
// table. No user overrides exist here: a locale always gives the same values.
//
// Texts are Windows-1252. Date formats use the system's format letters: d dd
// (day), ddd dddd (day name), M MM MMM MMMM (month), yy yyyy (year), gg
// (era), with literal text in single quotes. A field is empty (nullopt) when
// the locale gives no value or its value has no Windows-1252 form; the caller
// then uses its own fall-back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct LocaleFormatFacts {
  std::optional<std::string> currency_symbol;
  // Where the symbol stands: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  std::optional<int> currency_format;
  // The negative amount, numbered as Windows numbers it: 0 "($1.1)",
  // 1 "-$1.1", 2 "$-1.1", 3 "$1.1-", 4 "(1.1$)", 5 "-1.1$", 6 "1.1-$",
  // 7 "1.1$-", 8 "-1.1 $", 9 "-$ 1.1", 10 "1.1 $-", 11 "$ 1.1-",
  // 12 "$ -1.1", 13 "1.1- $", 14 "($ 1.1)", 15 "(1.1 $)".
  std::optional<int> negative_currency_format;
  std::optional<std::string> thousands_separator;
  std::optional<std::string> decimal_separator;
  std::optional<int> currency_decimals;
  std::optional<std::string> date_separator;
  std::optional<std::string> short_date_format;  // four-digit years
  std::optional<std::string> long_date_format;
  std::optional<std::string> time_separator;
  std::optional<std::string> am_text;
  std::optional<std::string> pm_text;
  std::optional<bool> hour_leading_zero;
  std::optional<bool> twelve_hour_clock;
  std::array<std::optional<std::string>, 12> short_month_names;  // January first
  std::array<std::optional<std::string>, 12> long_month_names;
  std::array<std::optional<std::string>, 7> short_day_names;  // Sunday first
  std::array<std::optional<std::string>, 7> long_day_names;
  // The first day of the week, numbered from Monday (0) to Sunday (6).
  std::optional<int> first_day_of_week;
};

// Fills `facts` for `lcid`; false, leaving every field empty, when `lcid` is
// not in the locale table.
bool ReadLocaleFormatFacts(uint32_t lcid, LocaleFormatFacts& facts);

}  // namespace platform
