// The user's format settings as the editors read them: separators, date
// and time formats, month names, AM/PM texts, currency settings and the
// first day of the week. They are built from the locale table's facts
// (platform/locale_formats.h) for the user's locale, which is English
// (United States) unless SetUserLocale names another; tests fix them with
// SetFormatSettings. Texts are Windows-1252. GUI thread only.
//
// Format letters are the platform's: d dd ddd dddd, m/M mm mmm mmmm,
// yy yyyy, h hh, n nn, s ss, z zzz, AM/PM A/P AMPM, "/" and ":" for the
// separators, literal text in quotes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ui::editors {

struct TcxFormatSettings {
  uint32_t Locale = 0x0409;
  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;      // the sixteen Windows forms
  uint8_t CurrencyDecimals = 2;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  char DateSeparator = '/';       // 0: none
  char TimeSeparator = ':';       // 0: none
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
  // The locale's first day of the week, numbered from Monday (0) to
  // Sunday (6).
  int FirstDayOfWeek = 6;
};

// The current settings.
const TcxFormatSettings& cxFormatSettings();
void SetFormatSettings(const TcxFormatSettings& settings);
// The settings of a locale of the locale table (fall-backs from the
// defaults above where the locale gives no value); the defaults for an
// unknown locale.
TcxFormatSettings FormatSettingsForLocale(uint32_t lcid);
// Makes `lcid` the user's locale and re-reads its settings.
void SetUserLocale(uint32_t lcid);
// Re-reads the user's locale's settings (a locale change).
void RefreshFormatSettings();

}  // namespace ui::editors
