// Reading the date texts of a list column, for sorting by date.
//
// A text is a date, optionally followed by a time:
//   date: two or three fields split by the date separator, each a number, or
//         (when the format names the month with "mmm") the month as a short
//         month name, case ignored. The order of day, month and year comes
//         from the first of the letters d, m, y in the short date format;
//         a first field of three or four digits is always the year
//         (year-month-day). Two fields are day and month (or month and day)
//         of the current year. A year written with one or two digits lies in
//         the hundred years that start `two_digit_year_century_window` years
//         before the current year (window 50 in 2025: 75 -> 1975, 74 ->
//         2074); with window 0 it is in the current century.
//   time: hours, then optionally ":" minutes, ":" seconds and "."
//         milliseconds (":" being the time separator), then optionally the
//         AM or PM text; hours alone need the AM or PM text.
// Blanks may stand before each field and at the end; nothing else may.
//
// Values are the platform's date-times: days since 1899-12-30, the fraction
// the time of day (for days before that date the fraction is subtracted).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace listview {

struct TListDateSettings {
  char date_separator = '/';
  std::string short_date_format = "M/d/yyyy";
  char time_separator = ':';
  std::string time_am = "AM";
  std::string time_pm = "PM";
  std::array<std::string, 12> short_month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int two_digit_year_century_window = 50;
};

// The settings of the user's locale (the C locale reads month/day/year).
TListDateSettings UserLocaleDateSettings();

// The process-wide settings, first those of the user's locale.
TListDateSettings ProcessDateSettings();
void SetProcessDateSettings(const TListDateSettings& settings);

// Reads `text` as a date and time with `settings` in year `current_year`
// (for two-field dates and two-digit years). False when it is not one.
bool TryParseListDateTime(std::string_view text, const TListDateSettings& settings, int current_year,
                          double& result);

// A list column's date text as a date-time: tried with the process-wide
// settings, then with the user locale's settings (century window 50, the
// date separator taken from the text: its first character that is neither
// a blank nor a digit) and its short date format, then with "M/d/yyyy",
// "d-mmm-yyyy", "dd-MMM-yy" and "dd/mmm/yy". An empty or unreadable text is
// the current local date and time.
double ParseListDate(std::string_view text);

// The calendar day of a date-time (days since 1899-12-30).
int64_t DateTimeDay(double date_time);

// Days since 1899-12-30 of a valid Gregorian date.
int64_t DayNumber(int year, int month, int day);

}  // namespace listview
