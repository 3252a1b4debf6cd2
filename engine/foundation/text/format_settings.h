// The format settings record (`TLocaleSettings`): currency, number and date
// separators, date and time formats, the morning and afternoon markers,
// month and day names, in the run-time library's terms (its date and time
// format letters, "AMPM" for the 12-hour clock), and the two-digit-year
// window. A locale fills the record (GetLocaleSettingsFor, locales.h); the
// locale-dependent text conversions (date_format.h) read it.
//
// A default-constructed record holds the fixed settings of locale 0, the
// engine's neutral "ANSI Standard" locale, as GetLocaleSettingsFor(0) gives
// them ("." decimal separator, "-" date separator, "yyyy-mm-dd" dates, ":"
// times, "AM"/"PM", English names), and a window of 50 years.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace engine {

struct TLocaleSettings {
  TLocaleSettings();

  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;   // 0..15, as Windows numbers negative amounts
  char ThousandSeparator = 0;
  char DecimalSeparator = 0;
  uint8_t CurrencyDecimals = 0;
  char DateSeparator = 0;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = 0;
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
  // A year written with one or two digits lands in the hundred years that
  // begin this many years before the current year; 0 places it in the
  // current century. Not a locale setting: GetLocaleSettingsFor leaves it.
  int TwoDigitYearCenturyWindow = 50;

  bool operator==(const TLocaleSettings&) const = default;
};

// Locale 0's settings, for callers that have no locale of their own.
const TLocaleSettings& DefaultFormatSettings();

// The process-wide format settings, locale 0's until set. Each call copies
// the whole record under one lock, so a reader never sees a record half
// replaced. Table upgrade swaps them (TDataEngine::SaveGlobalLocaleSettings
// and SetGlobalLocaleSettings) while it holds the engine's settings lock.
void GetGlobalFormatSettings(TLocaleSettings& settings);
void SetGlobalFormatSettings(const TLocaleSettings& settings);

// The DecimalSeparator of the process-wide settings, without copying the
// record: for conversions that run once per value.
char GlobalDecimalSeparator();

}  // namespace engine
