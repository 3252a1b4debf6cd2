#include "engine/foundation/date_arithmetic.h"

#include <cmath>

namespace engine {

namespace {

// Day numbers count from 1899-12-30 (day 0, a Saturday).
constexpr int64_t kMinDay = -693593;  // 0001-01-01
constexpr int64_t kMaxDay = 2958465;  // 9999-12-31

// A date-time as a whole day and milliseconds since midnight.
struct DaySplit {
  int64_t day;
  int64_t ms;  // 0 .. kMSecsPerDay - 1
};

// Splits a date-time; false for NaN, infinities and days outside
// kMinDay..kMaxDay.
bool Split(double value, DaySplit& out) {
  // The wide pre-check keeps the conversion below defined.
  if (!std::isfinite(value) || value < kMinDay - 2.0 || value > kMaxDay + 2.0) return false;
  const double whole = std::trunc(value);
  int64_t day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMSecsPerDay));
  if (ms >= kMSecsPerDay) {  // rounded up to midnight: the next day begins
    ms -= kMSecsPerDay;
    ++day;
  }
  if (day < kMinDay || day > kMaxDay) return false;
  out = {day, ms};
  return true;
}

int64_t FloorMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

int64_t FloorDiv(int64_t a, int64_t m) { return (a - FloorMod(a, m)) / m; }

// Proleptic Gregorian calendar <-> day numbers, by 400-year eras whose years
// start on 1 March (so the leap day ends a year).
constexpr int64_t kEpochShift = 693899;  // 0000-03-01 is day -kEpochShift

int64_t DayFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                  // 0..399
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0..365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // 0..146096
  return era * 146097 + doe - kEpochShift;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil CivilFromDay(int64_t day) {
  const int64_t z = day + kEpochShift;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                      // 0..146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365
  const int64_t mp = (5 * doy + 2) / 153;                                    // 0..11, March first
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Sunday 1 to Saturday 7.
int SundayDayOfWeek(int64_t day) { return static_cast<int>(FloorMod(day + 6, 7)) + 1; }

int64_t WeekOneStart(int64_t year) {
  const int64_t jan4 = DayFromCivil(year, 1, 4);
  return jan4 - FloorMod(jan4 + 5, 7);  // back to its Monday
}

int64_t Diff(double later, double earlier, int64_t unit_ms) {
  DaySplit a, b;
  if (!Split(later, a) || !Split(earlier, b)) return 0;
  // Exact in 64 bits: the day span is below 2^22 and a day is below 2^27 ms.
  const int64_t ms = (a.day - b.day) * kMSecsPerDay + (a.ms - b.ms);
  return ms / unit_ms;  // cuts toward zero
}

}  // namespace

int64_t DateTimeSecondsDiff(double later, double earlier) { return Diff(later, earlier, kMSecsPerSecond); }
int64_t DateTimeHoursDiff(double later, double earlier) { return Diff(later, earlier, kMSecsPerHour); }
int64_t DateTimeDaysDiff(double later, double earlier) { return Diff(later, earlier, kMSecsPerDay); }
int64_t DateTimeWeeksDiff(double later, double earlier) { return Diff(later, earlier, 7 * kMSecsPerDay); }

int MondayDayOfWeek(double date) {
  DaySplit s;
  if (!Split(date, s)) return 0;
  return static_cast<int>(FloorMod(s.day + 5, 7)) + 1;
}

int DayOfYearNumber(double date) {
  DaySplit s;
  if (!Split(date, s)) return 0;
  return static_cast<int>(s.day - DayFromCivil(CivilFromDay(s.day).year, 1, 1) + 1);
}

double ISOWeekOneStart(int year) { return static_cast<double>(WeekOneStart(year)); }

int ISOWeekNumber(double date) {
  DaySplit s;
  if (!Split(date, s)) return 0;
  const int64_t year = CivilFromDay(s.day).year;
  int64_t reference = WeekOneStart(year + 1);
  if (s.day < reference) reference = WeekOneStart(year);
  if (s.day < reference) reference = WeekOneStart(year - 1);
  const int64_t n = s.day - reference + 1;  // 1..371
  return static_cast<int>((n + 6) / 7);
}

bool MatchMonthlyWeekday(uint8_t code, uint8_t weekday, double date) {
  if (code < 32 || code > 36 || weekday < 1 || weekday > 7) return false;
  DaySplit s;
  if (!Split(date, s)) return false;
  const Civil c = CivilFromDay(s.day);
  const int64_t first = s.day - (c.day - 1);
  int occurrence;  // day of the month
  if (code == 36) {
    const int64_t next_first = c.month == 12 ? DayFromCivil(c.year + 1, 1, 1) : DayFromCivil(c.year, c.month + 1, 1);
    const int64_t last = next_first - 1;
    const int last_day = static_cast<int>(last - first + 1);
    occurrence = last_day - static_cast<int>(FloorMod(SundayDayOfWeek(last) - weekday, 7));
  } else {
    // The first such weekday falls on day 1..7; the fourth is at most day 28,
    // so every month has one.
    const int first_match = 1 + static_cast<int>(FloorMod(weekday - SundayDayOfWeek(first), 7));
    occurrence = first_match + 7 * (code - 32);
  }
  return occurrence == c.day;
}

int64_t MSecsToYears(int64_t ms) { return ms / kMSecsPerYear; }
int64_t MSecsToDays(int64_t ms) { return ms % kMSecsPerYear / kMSecsPerDay; }
int64_t MSecsToHours(int64_t ms) { return ms % kMSecsPerYear % kMSecsPerDay / kMSecsPerHour; }
int64_t MSecsToMinutes(int64_t ms) { return ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour / kMSecsPerMinute; }
int64_t MSecsToSeconds(int64_t ms) {
  return ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour % kMSecsPerMinute / kMSecsPerSecond;
}
int64_t MSecsToMSecs(int64_t ms) {
  return ms % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour % kMSecsPerMinute % kMSecsPerSecond;
}

}  // namespace engine
