/*
 * Answers calendar and interval questions about date-time doubles in integer arithmetic. Routines
 * that take a date split it with SplitDateTime first and return 0 or false when that fails, and
 * then work on day numbers, where a weekday is a remainder by 7. The millisecond routines at the
 * end take a plain count and peel off one unit after another.
 */
#include "engine/foundation/values/date_arithmetic.h"

#include "engine/foundation/values/calendar.h"

namespace engine {

namespace {

int64_t WeekOneStart(int64_t year) {
  // 4 January lies in week 1 by definition. For 1900 it is day 5, a Thursday: FloorMod(10, 7) is
  // 3, so the week starts on day 2, 1 January.
  const int64_t jan4 = DayFromCivil(year, 1, 4);
  return jan4 - FloorMod(jan4 + 5, 7);  // back to its Monday
}

int64_t Diff(double later, double earlier, int64_t unit_ms) {
  DaySplit a, b;
  if (!SplitDateTime(later, a) || !SplitDateTime(earlier, b)) return 0;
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
  if (!SplitDateTime(date, s)) return 0;
  return static_cast<int>(FloorMod(s.day + 5, 7)) + 1;
}

int DayOfYearNumber(double date) {
  DaySplit s;
  if (!SplitDateTime(date, s)) return 0;
  return static_cast<int>(s.day - DayFromCivil(CivilFromDay(s.day).year, 1, 1) + 1);
}

double ISOWeekOneStart(int year) { return static_cast<double>(WeekOneStart(year)); }

int ISOWeekNumber(double date) {
  DaySplit s;
  if (!SplitDateTime(date, s)) return 0;
  const int64_t year = CivilFromDay(s.day).year;
  // The next year is tried first, since late December may already be in its week 1: 31 December
  // 1900 is day 366, the start of week 1 of 1901. Early January may fall back to the year before.
  int64_t reference = WeekOneStart(year + 1);
  if (s.day < reference) reference = WeekOneStart(year);
  if (s.day < reference) reference = WeekOneStart(year - 1);
  const int64_t n = s.day - reference + 1;  // 1..371
  return static_cast<int>((n + 6) / 7);
}

bool MatchMonthlyWeekday(uint8_t code, uint8_t weekday, double date) {
  if (code < 32 || code > 36 || weekday < 1 || weekday > 7) return false;
  DaySplit s;
  if (!SplitDateTime(date, s)) return false;
  const CivilDate c = CivilFromDay(s.day);
  const int64_t first = s.day - (c.day - 1);
  int occurrence;  // day of the month
  if (code == 36) {
    const int64_t next_first = c.month == 12 ? DayFromCivil(c.year + 1, 1, 1) : DayFromCivil(c.year, c.month + 1, 1);
    const int64_t last = next_first - 1;
    const int last_day = static_cast<int>(last - first + 1);
    // Steps back from the last day of the month to the wanted weekday: with a Wednesday (4) at the
    // end and Sunday (1) wanted, 3 days.
    occurrence = last_day - static_cast<int>(FloorMod(SundayDayOfWeek(last) - weekday, 7));
  } else {
    // The first such weekday falls on day 1..7; the fourth is at most day 28,
    // so every month has one.
    const int first_match = 1 + static_cast<int>(FloorMod(weekday - SundayDayOfWeek(first), 7));
    occurrence = first_match + 7 * (code - 32);
  }
  return occurrence == c.day;
}

// The six parts add up to the whole count: 90,061,001 ms is 0 years, 1 day, 1 hour, 1 minute, 1
// second and 1 ms.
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
