// Dates and times as text under user-given formats and locale settings: the
// delimited-text import and export of table data and the locale validators.
//
// Writing (FormatDateTime) follows the classic date-time format letters,
// case-insensitive except inside "am/pm" and "a/p":
//   d dd        day without / with leading zero
//   ddd dddd    short / long day name;  ddddd short date format,
//               dddddd (or more) long date format
//   m mm        month without / with leading zero, or the minute when the
//               letter before it (other characters skipped) was h
//   mmm mmmm    short / long month name
//   yy yyyy     two-digit year / four-digit year (y and yy: two, 3+: four)
//   h hh        hour without / with leading zero; on the 12-hour clock when
//               an am/pm marker follows before the next h
//   n nn, s ss  minute, second without / with leading zero
//   z zzz       millisecond without / with padding to 3 digits
//   t tt        short / long time format;  c  short date format, and when
//               the time is not 00:00:00.000 a blank and the long time format
//   am/pm a/p   "am"/"pm" or "a"/"p", in the case written in the format
//   ampm        the settings' morning or afternoon text
//   /  :        the settings' date or time separator
//   "..." '...' the characters between the quotes, as they are
// Any other character is copied. An empty format means "c". Formats named
// inside formats (c, t, ddddd) are expanded two levels deep at most.
//
// Reading with a format:
//   ParseDateWithFormat: the letters D, M and Y (any case) and blanks are
//     format letters; the first other character of the format is the
//     separator. The order of day, month and year is the order in which the
//     letters first appear; each must appear. The text holds three decimal
//     numbers split at the separator, the last being the rest of the text.
//     A "/" separator also splits at the settings' date separator, and a
//     ":" (in time formats) at their time separator, since FormatDateTime
//     writes those in its place.
//     A year written with fewer than 3 digits lands in the two-digit-year
//     window of the settings relative to CurrentYear.
//   ParseTimeWithFormat: the letters H, M (or N), S, Z, A and P and blanks
//     are format letters; "AM" or "PM" in the format (any case) marks the
//     12-hour clock and its M is no part. The first other character is the
//     separator. Hours, minutes, seconds and milliseconds come in the order
//     their letters first appear; a part missing from the format is 0. Each
//     part is the text up to the separator; when no separator is left but a
//     "." is, the text before the "." is the part and the rest goes to the
//     next one; the last part is the rest of the text. On the 12-hour clock
//     "AM" or "PM" (any case) is removed from each part and sets the hour
//     adjustment of calendar.h.
//   ParseDateTimeWithFormats: the text up to the first blank with the date
//     format, the rest with the time format; all four must be non-empty.
//
// Reading with the locale settings (StrTo... / IsLocale...Text): a date is
// two or three numbers split at the settings' date separator, in the order
// of the first of D, M and Y in the short date format; with two numbers the
// year is the current one; short years as above. A time is an hour, then ":"
// (the settings' time separator) and minutes, optionally seconds and, after
// the decimal separator, milliseconds; or an hour alone with a marker. A
// marker (the settings' morning or afternoon text, or "AM"/"PM", any case)
// may stand before or after and puts the hour on the 12-hour clock (1..12).
// A date and time is a date, one or more blanks and a time; or either alone.
// Blanks around numbers and around the whole text are ignored.
//
// Failures raise EConvertError ("'<text>' is not a valid date", "... time",
// "... date and time"); the Try and Is forms, Import and Export never raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/text/format_settings.h"

namespace engine {

// The year of today's local date.
int CurrentYear();

// The date-time `value` as text under `format`. Raises EConvertError
// "Invalid date and time value" for NaN, infinities and dates outside
// 0001-01-01 .. 9999-12-31.
std::string FormatDateTime(std::string_view format, double value,
                           const TLocaleSettings& settings = DefaultFormatSettings());

double ParseDateWithFormat(std::string_view text, std::string_view format,
                           const TLocaleSettings& settings = DefaultFormatSettings());
double ParseTimeWithFormat(std::string_view text, std::string_view format,
                           const TLocaleSettings& settings = DefaultFormatSettings());
double ParseDateTimeWithFormats(std::string_view text, std::string_view date_format,
                                std::string_view time_format,
                                const TLocaleSettings& settings = DefaultFormatSettings());
bool TryParseDateWithFormat(std::string_view text, std::string_view format,
                            const TLocaleSettings& settings, double& date);
bool TryParseTimeWithFormat(std::string_view text, std::string_view format,
                            const TLocaleSettings& settings, double& time);
bool TryParseDateTimeWithFormats(std::string_view text, std::string_view date_format,
                                 std::string_view time_format, const TLocaleSettings& settings,
                                 double& value);

double StrToDate(std::string_view text, const TLocaleSettings& settings);
double StrToTime(std::string_view text, const TLocaleSettings& settings);
double StrToDateTime(std::string_view text, const TLocaleSettings& settings);
bool TryStrToDate(std::string_view text, const TLocaleSettings& settings, double& date);
bool TryStrToTime(std::string_view text, const TLocaleSettings& settings, double& time);
bool TryStrToDateTime(std::string_view text, const TLocaleSettings& settings, double& value);

bool IsLocaleDateText(std::string_view text, const TLocaleSettings& settings);
bool IsLocaleTimeText(std::string_view text, const TLocaleSettings& settings);
bool IsLocaleDateTimeText(std::string_view text, const TLocaleSettings& settings);

// Field buffers (`size` bytes; stored forms as in TextToDateTimeValue of
// date_text.h). Import reads the zero-terminated text at the start of the
// buffer with ParseDateWithFormat (type 2), ParseTimeWithFormat (10) or
// ParseDateTimeWithFormats (11) and writes the stored value over it. Export
// turns the stored value into text with FormatDateTime: type 2 with the date
// format, 10 with the time format, 11 with both joined by a blank; and
// writes it zero-terminated. False, leaving the buffer unchanged, for
// another type, a buffer too small, text that does not read, or a stored
// value outside the supported dates.
bool ImportDateTimeText(char* buffer, size_t size, uint8_t data_type, std::string_view date_format,
                        std::string_view time_format,
                        const TLocaleSettings& settings = DefaultFormatSettings());
bool ExportDateTimeText(char* buffer, size_t size, uint8_t data_type, std::string_view date_format,
                        std::string_view time_format,
                        const TLocaleSettings& settings = DefaultFormatSettings());

}  // namespace engine
