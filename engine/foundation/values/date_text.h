// The engine's fixed text forms of dates, times and timestamps. They do not
// depend on any locale: SQL literals, filter expressions, the stream form of
// expressions and values handed over as text all use them.
//
//   date       year, month and day zero-padded to 4, 2 and 2 digits, joined
//              by "-": 2024-03-07.
//   time       hour and minute zero-padded to 2 digits, joined by ":"; then,
//              only when the seconds are not 0, ":" and the seconds padded to
//              2; then, only when seconds are written and the milliseconds
//              are not 0, "." and the milliseconds as a plain number without
//              padding (7 ms gives ".7", 30 ms ".30"). In 12-hour form the
//              hour runs 12, 1 .. 11 and " AM" or " PM" follows.
//   timestamp  the date form, one blank, the time form.
//
// Reading:
//   date       the text up to the first "-" is the year, up to the next "-"
//              the month, the rest the day; each a plain decimal number with
//              optional blanks around it (2024-3-7 reads as 2024-03-07).
//   time       "AM" or else "PM" is removed wherever it stands (any case) and
//              makes the text 12-hour; then hours ":" minutes, optionally
//              ":" seconds, optionally "." milliseconds read as a plain
//              number (".7" is 7 ms). In 12-hour texts hour 12 is 0 for AM
//              and stays 12 for PM; other PM hours gain 12.
//   timestamp  a time alone when the text up to the first blank holds ":"
//              ("12:30", "12:30 PM"); else, with a blank, the date form
//              before the first blank and the time form after it; else a
//              date.
// Blanks (bytes 0..32) around the whole text are ignored. Dates run from
// 0001-01-01 to 9999-12-31; every part out of range fails.
//
// Values are the platform's date-times (days since 1899-12-30, see
// calendar.h); a time is a date-time of day 0.
//
// Failures raise EConvertError with "'<text>' is not a valid date", "... time"
// or "... date and time", naming the whole text given to the routine. Writing
// a value outside the supported dates (or NaN) raises EConvertError
// "Invalid date and time value".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

std::string DateToEngineStr(double date);
// 24-hour form when use_24_hour is 1, 12-hour form for any other value.
void TimeToEngineStr(uint8_t use_24_hour, std::string& text, double time);
void DateTimeToEngineStr(uint8_t use_24_hour, std::string& text, double value);

double EngineStrToDate(std::string_view text);
double EngineStrToTime(std::string_view text);
double EngineStrToDateTime(std::string_view text);
bool TryEngineStrToDate(std::string_view text, double& date);
bool TryEngineStrToTime(std::string_view text, double& time);
bool TryEngineStrToDateTime(std::string_view text, double& value);

// True when the matching reader above accepts the text.
bool IsDateText(std::string_view text);
bool IsTimeText(std::string_view text);
bool IsDateTimeText(std::string_view text);

// Reads the zero-terminated text at the start of `buffer` (`size` bytes; the
// whole buffer when no zero byte is found) as a date (type 2), time (10) or
// timestamp (11) in the engine's form and writes the stored value over it:
// a 32-bit day number (1 = 0001-01-01), 32-bit milliseconds since midnight
// or a double of day number x 86,400,000 + milliseconds. False, leaving the
// buffer unchanged, for another type, a buffer too small for the stored
// value, or text that does not read.
bool TextToDateTimeValue(char* buffer, size_t size, uint8_t data_type);

}  // namespace engine
