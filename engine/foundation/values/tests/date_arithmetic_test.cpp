#include "engine/foundation/values/date_arithmetic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

namespace engine {
namespace {

namespace chr = std::chrono;

// A date-time built with the standard library's calendar.
double Dt(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  const auto days = chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}}.time_since_epoch().count();
  return static_cast<double>(days + 25569) + ((h * 60 + mi) * 60 + s + ms / 1000.0) / 86400.0;
}

TEST(DateArithmetic, CalendarTable) {
  struct Case {
    double date;
    int iso_week, monday_dow, day_of_year;
  };
  const Case cases[] = {
      {Dt(2021, 1, 1), 53, 5, 1},          // a Friday: last week of 2020
      {Dt(2021, 1, 3, 23, 59), 53, 7, 3},  // Sunday
      {Dt(2021, 1, 4), 1, 1, 4},           // Monday: week 1 begins
      {Dt(2020, 12, 31), 53, 4, 366},
      {Dt(2024, 12, 29), 52, 7, 364},
      {Dt(2024, 12, 31, 12), 1, 2, 366},  // a Tuesday in week 1 of 2025
      {Dt(2026, 1, 1), 1, 4, 1},
      {Dt(1899, 12, 30), 52, 6, 364},  // day 0
      {-1.25, 52, 5, 363},             // 1899-12-29 06:00: negative whole day, positive time
      {Dt(1, 1, 1), 1, 1, 1},
      {Dt(9999, 12, 31, 23, 59, 59, 999), 52, 5, 365},
      // 23:59:59.9999 rounds to midnight of the next day.
      {Dt(2021, 1, 3) + (86400000 - 0.1) / 86400000.0, 1, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(ISOWeekNumber(c.date), c.iso_week);
    EXPECT_EQ(MondayDayOfWeek(c.date), c.monday_dow);
    EXPECT_EQ(DayOfYearNumber(c.date), c.day_of_year);
  }
  EXPECT_EQ(ISOWeekOneStart(2021), Dt(2021, 1, 4));
  EXPECT_EQ(ISOWeekOneStart(2020), Dt(2019, 12, 30));
  EXPECT_EQ(ISOWeekOneStart(2026), Dt(2025, 12, 29));
}

// Every day of several centuries against the C library's ISO week (%V),
// Monday-based weekday (%u) and day of the year (%j).
TEST(DateArithmetic, CalendarAgreesWithCLibrary) {
  for (double day = Dt(1890, 1, 1); day <= Dt(2110, 12, 31); day += 1) {
    const std::time_t t = static_cast<std::time_t>((day - 25569) * 86400);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    char text[16];
    ASSERT_GT(std::strftime(text, sizeof text, "%V %u %j", &tm), 0u);
    int week = 0, dow = 0, doy = 0;
    ASSERT_EQ(std::sscanf(text, "%d %d %d", &week, &dow, &doy), 3);
    // Noon of the day; before day 0 the fraction counts without its sign.
    const double noon = day >= 0 ? day + 0.5 : day - 0.5;
    ASSERT_EQ(ISOWeekNumber(noon), week) << "day " << day;
    ASSERT_EQ(MondayDayOfWeek(noon), dow) << "day " << day;
    ASSERT_EQ(DayOfYearNumber(noon), doy) << "day " << day;
  }
}

TEST(DateArithmetic, MonthlyWeekdayCodes) {
  // March 2024 begins on a Friday; February 2024 has 29 days; December 2023
  // ends on a Sunday. Weekdays: Sunday 1 .. Saturday 7.
  struct Case {
    uint8_t code, weekday;
    double date;
    bool match;
  };
  const Case cases[] = {
      {32, 6, Dt(2024, 3, 1), true},  {32, 6, Dt(2024, 3, 8), false}, {33, 6, Dt(2024, 3, 8), true},
      {32, 2, Dt(2024, 3, 4), true},  {32, 2, Dt(2024, 3, 11), false}, {34, 2, Dt(2024, 3, 18), true},
      {35, 2, Dt(2024, 3, 25), true}, {36, 2, Dt(2024, 3, 25), true},  {36, 6, Dt(2024, 3, 29), true},
      {36, 6, Dt(2024, 3, 22), false}, {35, 6, Dt(2024, 3, 22), true}, {36, 5, Dt(2024, 2, 29), true},
      {35, 5, Dt(2024, 2, 22), true}, {36, 1, Dt(2023, 12, 31, 18), true}, {32, 1, Dt(2023, 12, 3), true},
      // The time of day does not matter; other codes and weekdays never match.
      {32, 6, Dt(2024, 3, 1, 23, 59), true}, {31, 6, Dt(2024, 3, 1), false}, {37, 6, Dt(2024, 3, 29), false},
      {32, 0, Dt(2024, 3, 3), false},  {36, 8, Dt(2024, 3, 31), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchMonthlyWeekday(c.code, c.weekday, c.date), c.match)
        << "code " << int(c.code) << " weekday " << int(c.weekday) << " date " << c.date;
  }

  // Each valid pair matches exactly one day of every month, and that day has
  // the weekday asked for.
  for (int month = 1; month <= 24; ++month) {
    const int y = 2023 + (month - 1) / 12;
    const unsigned m = static_cast<unsigned>((month - 1) % 12 + 1);
    const unsigned last = static_cast<unsigned>(
        chr::year_month_day_last{chr::year{y} / chr::month{m} / chr::last}.day());
    for (uint8_t code = 32; code <= 36; ++code) {
      for (uint8_t weekday = 1; weekday <= 7; ++weekday) {
        int matches = 0;
        for (unsigned d = 1; d <= last; ++d) {
          if (!MatchMonthlyWeekday(code, weekday, Dt(y, m, d))) continue;
          ++matches;
          EXPECT_EQ(MondayDayOfWeek(Dt(y, m, d)) % 7 + 1, weekday);
          if (code == 36) {
            EXPECT_GT(d + 7, last);
          } else {
            EXPECT_EQ((d - 1) / 7, code - 32u);
          }
        }
        EXPECT_EQ(matches, 1) << y << "-" << m << " code " << int(code) << " weekday " << int(weekday);
      }
    }
  }
}

TEST(DateArithmetic, DifferencesAreLaterMinusEarlierCutTowardZero) {
  struct Case {
    int64_t (*diff)(double, double);
    double later, earlier;
    int64_t want;
  };
  const Case cases[] = {
      {DateTimeSecondsDiff, Dt(2024, 5, 1, 10, 0, 1, 900), Dt(2024, 5, 1, 10), 1},
      {DateTimeSecondsDiff, Dt(2024, 5, 1, 10), Dt(2024, 5, 1, 10, 0, 2, 500), -2},
      {DateTimeSecondsDiff, 0.25, -1.25, 86400},  // across day 0: 1899-12-29 06:00 to 1899-12-30 06:00
      {DateTimeDaysDiff, Dt(2024, 5, 2, 23), Dt(2024, 5, 1), 1},
      {DateTimeDaysDiff, Dt(2024, 5, 2, 11), Dt(2024, 5, 1, 12), 0},
      {DateTimeHoursDiff, Dt(2024, 5, 2, 1), Dt(2024, 5, 1, 23), 2},
      {DateTimeHoursDiff, Dt(2024, 5, 1, 23), Dt(2024, 5, 2, 1), -2},
      {DateTimeWeeksDiff, Dt(2024, 3, 15, 9, 59), Dt(2024, 3, 1, 10), 1},
      {DateTimeWeeksDiff, Dt(2024, 3, 15, 10), Dt(2024, 3, 1, 10), 2},
      {DateTimeWeeksDiff, Dt(2024, 3, 1, 10), Dt(2024, 3, 15, 10), -2},
      // A never-run event (0.0) is many hours before any current time.
      {DateTimeHoursDiff, Dt(2024, 5, 1), 0.0, 45413 * 24},
      // The extremes of the supported range.
      {DateTimeSecondsDiff, Dt(9999, 12, 31, 23, 59, 59), Dt(1, 1, 1), (2958465LL + 693593) * 86400 + 86399},
  };
  for (const Case& c : cases) EXPECT_EQ(c.diff(c.later, c.earlier), c.want) << c.later << " - " << c.earlier;
}

TEST(DateArithmetic, UnsupportedValuesGiveZeroOrFalse) {
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), Dt(1, 1, 1) - 1, Dt(9999, 12, 31) + 1, 1e300};
  for (double v : bad) {
    SCOPED_TRACE(v);
    EXPECT_EQ(DateTimeSecondsDiff(v, 0.0), 0);
    EXPECT_EQ(DateTimeWeeksDiff(45000.0, v), 0);
    EXPECT_EQ(MondayDayOfWeek(v), 0);
    EXPECT_EQ(DayOfYearNumber(v), 0);
    EXPECT_EQ(ISOWeekNumber(v), 0);
    EXPECT_FALSE(MatchMonthlyWeekday(32, 2, v));
  }
}

TEST(DateArithmetic, MillisecondSplitting) {
  const int64_t y = kMSecsPerYear;
  struct Case {
    int64_t ms;
    int64_t years, days, hours, minutes, seconds, msecs;
  };
  const Case cases[] = {
      {90'000'000, 0, 1, 1, 0, 0, 0},  // a day and an hour
      {y + 2 * kMSecsPerDay + 3 * kMSecsPerHour + 4 * kMSecsPerMinute + 5 * kMSecsPerSecond + 6, 1, 2, 3, 4, 5, 6},
      {-(y + 2 * kMSecsPerDay + 3 * kMSecsPerHour + 4 * kMSecsPerMinute + 5 * kMSecsPerSecond + 6), -1, -2, -3, -4,
       -5, -6},
      {366 * kMSecsPerDay - 1, 1, 0, 23, 59, 59, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(MSecsToYears(c.ms), c.years);
    EXPECT_EQ(MSecsToDays(c.ms), c.days);
    EXPECT_EQ(MSecsToHours(c.ms), c.hours);
    EXPECT_EQ(MSecsToMinutes(c.ms), c.minutes);
    EXPECT_EQ(MSecsToSeconds(c.ms), c.seconds);
    EXPECT_EQ(MSecsToMSecs(c.ms), c.msecs);
  }
  // At the ends of the range the parts still add back up to the count.
  for (int64_t ms : {INT64_MIN, INT64_MAX}) {
    const int64_t rest = MSecsToDays(ms) * kMSecsPerDay + MSecsToHours(ms) * kMSecsPerHour +
                         MSecsToMinutes(ms) * kMSecsPerMinute + MSecsToSeconds(ms) * kMSecsPerSecond +
                         MSecsToMSecs(ms);
    EXPECT_EQ(ms - MSecsToYears(ms) * y, rest);
  }
}

}  // namespace
}  // namespace engine
