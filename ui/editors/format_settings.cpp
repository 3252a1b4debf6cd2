/*
 * Keeps the process-wide format settings and fills them from the facts the platform reports for a
 * locale. The settings are first read on first use, for the locale set by then; later refreshes
 * and explicit settings overwrite the same object. A fact the platform does not supply leaves the
 * default in place, so a partly known locale still yields a complete set.
 */
#include "ui/editors/format_settings.h"

#include "platform/locale_formats.h"

namespace ui::editors {

namespace {

uint32_t user_locale = 0x0409;

TcxFormatSettings& Current() {
  static TcxFormatSettings settings = FormatSettingsForLocale(user_locale);
  return settings;
}

// Tells a missing fact from an empty one: no value gives the fallback, an empty text gives '\0',
// and "," gives ','. Of a longer text just the first byte is kept.
char FirstChar(const std::optional<std::string>& s, char fallback) {
  if (!s) return fallback;
  return s->empty() ? '\0' : (*s)[0];
}

}  // namespace

const TcxFormatSettings& cxFormatSettings() { return Current(); }
void SetFormatSettings(const TcxFormatSettings& settings) { Current() = settings; }
void SetUserLocale(uint32_t lcid) {
  user_locale = lcid;
  RefreshFormatSettings();
}
// Replaces the whole object, so values put in by SetFormatSettings are lost. References from
// cxFormatSettings stay valid and show the new values.
void RefreshFormatSettings() { Current() = FormatSettingsForLocale(user_locale); }

TcxFormatSettings FormatSettingsForLocale(uint32_t lcid) {
  TcxFormatSettings s;
  platform::LocaleFormatFacts f;
  // On failure the defaults are returned whole, Locale included, so Locale equals lcid just when
  // the facts were read.
  if (!platform::ReadLocaleFormatFacts(lcid, f)) return s;
  s.Locale = lcid;
  if (f.currency_symbol) s.CurrencyString = *f.currency_symbol;
  if (f.currency_format) s.CurrencyFormat = static_cast<uint8_t>(*f.currency_format);
  if (f.negative_currency_format) s.NegCurrFormat = static_cast<uint8_t>(*f.negative_currency_format);
  if (f.currency_decimals) s.CurrencyDecimals = static_cast<uint8_t>(*f.currency_decimals);
  s.ThousandSeparator = FirstChar(f.thousands_separator, s.ThousandSeparator);
  s.DecimalSeparator = FirstChar(f.decimal_separator, s.DecimalSeparator);
  s.DateSeparator = FirstChar(f.date_separator, s.DateSeparator);
  s.TimeSeparator = FirstChar(f.time_separator, s.TimeSeparator);
  if (f.short_date_format) s.ShortDateFormat = *f.short_date_format;
  if (f.long_date_format) s.LongDateFormat = *f.long_date_format;
  if (f.am_text) s.TimeAMString = *f.am_text;
  if (f.pm_text) s.TimePMString = *f.pm_text;
  // With neither fact known this gives "h:mm AMPM" and "h:mm:ss AMPM"; a 24-hour clock with
  // leading zero gives "HH:mm" and "HH:mm:ss".
  const bool twelve = f.twelve_hour_clock.value_or(true);
  const bool lead = f.hour_leading_zero.value_or(false);
  const std::string hour = twelve ? (lead ? "hh" : "h") : (lead ? "HH" : "H");
  const std::string marker = twelve ? " AMPM" : "";
  s.ShortTimeFormat = hour + ":mm" + marker;
  s.LongTimeFormat = hour + ":mm:ss" + marker;
  // Has to follow the AM and PM assignments above, because a 24-hour locale may still supply those
  // texts.
  if (!twelve) {
    s.TimeAMString.clear();
    s.TimePMString.clear();
  }
  if (f.first_day_of_week) s.FirstDayOfWeek = *f.first_day_of_week;
  for (int i = 0; i < 12; ++i) {
    if (f.short_month_names[i]) s.ShortMonthNames[i] = *f.short_month_names[i];
    if (f.long_month_names[i]) s.LongMonthNames[i] = *f.long_month_names[i];
  }
  return s;
}

}  // namespace ui::editors
