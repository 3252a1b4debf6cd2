// Civil calendar (proleptic Gregorian) and the engine's day and time forms.
//
// Three day counts meet here:
//   - date-time day: the whole part of a date-time (a double of days since
//     1899-12-30 00:00, the fraction being the time of day); 0 is 1899-12-30.
//     Before that day the whole part is the day and the fraction, taken
//     without its sign, the time: -1.25 is 1899-12-29 06:00.
//   - engine day number: the stored form of a date, 1 = 0001-01-01; it is the
//     date-time day plus kDayNumberOffset.
//   - stored timestamp: a double of milliseconds, engine day number times
//     86,400,000 plus the milliseconds of the day.
//
// Supported dates run from 0001-01-01 to 9999-12-31.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr int64_t kMinDateTimeDay = -693593;  // 0001-01-01
inline constexpr int64_t kMaxDateTimeDay = 2958465;  // 9999-12-31
inline constexpr int64_t kDayNumberOffset = 693594;  // engine day number of 1899-12-30
inline constexpr int64_t kMinDayNumber = kMinDateTimeDay + kDayNumberOffset;  // 1
inline constexpr int64_t kMaxDayNumber = kMaxDateTimeDay + kDayNumberOffset;  // 3652059
inline constexpr int64_t kMSecsPerSecond = 1000;
inline constexpr int64_t kMSecsPerMinute = 60 * kMSecsPerSecond;
inline constexpr int64_t kMSecsPerHour = 60 * kMSecsPerMinute;
inline constexpr int64_t kMSecsPerDay = 24 * kMSecsPerHour;

// Division rounding toward minus infinity, and its non-negative remainder
// (m > 0): FloorMod(-1, 7) is 6.
constexpr int64_t FloorMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}
constexpr int64_t FloorDiv(int64_t a, int64_t m) { return (a - FloorMod(a, m)) / m; }

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// A date-time as a whole date-time day and milliseconds since midnight.
struct DaySplit {
  int64_t day;
  int64_t ms;  // 0 .. kMSecsPerDay - 1
};

// The parts of a time of day given in milliseconds since midnight.
struct TimeOfDay {
  int64_t hour;
  int64_t minute;
  int64_t second;
  int64_t msec;
};

constexpr TimeOfDay SplitTimeOfDay(int64_t ms_of_day) {
  return {ms_of_day / kMSecsPerHour, ms_of_day / kMSecsPerMinute % 60, ms_of_day / kMSecsPerSecond % 60,
          ms_of_day % kMSecsPerSecond};
}

// The weekday of a date-time day, Sunday 1 to Saturday 7 (day 0, 1899-12-30,
// is a Saturday).
constexpr int SundayDayOfWeek(int64_t day) { return static_cast<int>(FloorMod(day + 6, 7)) + 1; }

bool IsLeapYear(int64_t year);

// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int64_t year, int month);

// Date-time day of a civil date. Any year, month 1..12 and day 1..31 give a
// defined result; callers validate first (TryEncodeDate does).
int64_t DayFromCivil(int64_t year, int64_t month, int64_t day);

// Civil date of a date-time day; any day within +/-2^40 is exact.
CivilDate CivilFromDay(int64_t day);

// The date-time day of year/month/day; false for a year outside 1..9999 or
// a month or day that does not exist.
bool TryEncodeDate(int64_t year, int64_t month, int64_t day, int64_t& date_time_day);

// Milliseconds since midnight; false when hour is outside 0..23, minute or
// second outside 0..59 or millisecond outside 0..999.
bool TryEncodeTime(int64_t hour, int64_t minute, int64_t second, int64_t msec, int64_t& ms_of_day);

// The hour of a 12-hour clock text on the 24-hour clock: hour 12 is 0 in the
// morning (pm_offset 0) and stays 12 in the afternoon (pm_offset 12); any
// other hour gains the offset. The caller range-checks the result.
constexpr int64_t AdjustTwelveHour(int64_t hour, int64_t pm_offset) {
  if (hour == 12) return pm_offset == 0 ? 0 : 12;
  return hour + pm_offset;
}

// Splits a date-time, its fraction rounded to the millisecond (24:00:00.000
// after rounding is 00:00 of the next day). False for NaN, infinities and
// days outside the supported dates.
bool SplitDateTime(double value, DaySplit& out);

// The date-time of a day and a time of day, with the sign convention above
// (for days before 1899-12-30 the time is subtracted), so that SplitDateTime
// gives the same day and time back.
double ComposeDateTime(int64_t day, int64_t ms_of_day);

// A stored timestamp rounded to the millisecond and split into a date-time
// day and a time of day. False for NaN, infinities and days outside the
// supported dates.
bool SplitStoredTimestamp(double timestamp, DaySplit& out);

// The stored timestamp of a date-time day and a time of day.
double ComposeStoredTimestamp(int64_t day, int64_t ms_of_day);

// Field data types of the temporal values and their stored forms:
//   date (2)       32-bit day number (1 = 0001-01-01)
//   time (10)      32-bit milliseconds since midnight
//   timestamp (11) the stored timestamp, a double
inline constexpr uint8_t kDateFieldType = 2;
inline constexpr uint8_t kTimeFieldType = 10;
inline constexpr uint8_t kTimestampFieldType = 11;

// Writes the stored form of `value` (its day for a date, its time for a
// time) at the start of a buffer of `size` bytes. False, writing nothing,
// for another type or a buffer too small.
bool WriteStoredDateTime(char* buffer, size_t size, uint8_t data_type, const DaySplit& value);

// Reads a stored form back (a date at time 0, a time on day 0). False for
// another type, a buffer too small or a stored value outside the supported
// dates and times.
bool ReadStoredDateTime(const char* buffer, size_t size, uint8_t data_type, DaySplit& value);

}  // namespace engine
