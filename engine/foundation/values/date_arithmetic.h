// Calendar and interval routines over date-time values.
//
// A date-time is a double of days since 1899-12-30 00:00, the fraction being
// the time of day. Before that day the whole part is the day and the fraction,
// taken without its sign, the time: -1.25 is 1899-12-29 06:00.
//
// Every routine first splits a value into a whole day and whole milliseconds
// since midnight (the fraction rounded to the millisecond; 24:00:00.000 after
// rounding is 00:00 of the next day), so days and times are exact integers.
//
// Supported values: days 0001-01-01 (-693593) to 9999-12-31 (2958465),
// proleptic Gregorian calendar. A value outside that range, or NaN or an
// infinity, gives 0 from every routine below that returns a number and false
// from MatchMonthlyWeekday.
#pragma once

#include <cstdint>

#include "engine/foundation/values/calendar.h"  // kMSecsPerSecond .. kMSecsPerDay

namespace engine {

// A year of 365 days, as the millisecond-splitting routines count it.
inline constexpr int64_t kMSecsPerYear = 365 * kMSecsPerDay;

// ---- Differences ----
//
// Every difference is `later` minus `earlier`, in whole units, cut toward
// zero: positive when `later` is after `earlier`, negative when it is before.
// The day difference and the time-of-day difference are added before the cut,
// so 23:00 to 01:00 of the next day is 2 hours, and 12:00 to 11:00 of the next
// day is 0 days.

int64_t DateTimeSecondsDiff(double later, double earlier);
int64_t DateTimeHoursDiff(double later, double earlier);
int64_t DateTimeDaysDiff(double later, double earlier);
int64_t DateTimeWeeksDiff(double later, double earlier);

// ---- Calendar ----

// Monday 1 to Sunday 7.
int MondayDayOfWeek(double date);

// 1 January is 1.
int DayOfYearNumber(double date);

// The Monday (as a date-time at 00:00) that begins ISO week 1 of `year`: the
// Monday of the week that holds 4 January. Computed for any year on the
// proleptic Gregorian calendar.
double ISOWeekOneStart(int year);

// ISO 8601 week number, 1 to 53. The first days of January can belong to the
// last week of the year before, and the last days of December to week 1.
int ISOWeekNumber(double date);

// Monthly weekday test of the schedules. `weekday` is Sunday 1 to Saturday 7.
// Codes 32, 33, 34 and 35: true when `date` is the first, second, third or
// fourth `weekday` of its month; 36: the last `weekday` of its month. Any other
// code or weekday gives false, so a valid pair is true on exactly one day of
// each month.
bool MatchMonthlyWeekday(uint8_t code, uint8_t weekday, double date);

// ---- Millisecond splitting ----
//
// A signed millisecond count split into years of 365 days, days, hours,
// minutes, seconds and milliseconds; each division cuts toward zero, so every
// part of a negative count is 0 or negative.

int64_t MSecsToYears(int64_t ms);
int64_t MSecsToDays(int64_t ms);
int64_t MSecsToHours(int64_t ms);
int64_t MSecsToMinutes(int64_t ms);
int64_t MSecsToSeconds(int64_t ms);
int64_t MSecsToMSecs(int64_t ms);

}  // namespace engine
