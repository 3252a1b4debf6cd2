// Scheduled events: the rule of each kind at chosen local times, the scan's
// making up of missed minutes, a month simulated minute by minute across a
// daylight-saving change each way, the runs (their log lines, LastRun kept
// in the file, one run at a time) and the server's part: the scan's timer,
// the engine's hook, and freeing the server while an event runs.
#include "engine/server/config/scheduled_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <latch>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/values/calendar.h"
#include "engine/server/config/configuration.h"
#include "engine/server/tests/server_fixture.h"
#include "platform/testing/gate.h"
#include "platform/testing/temp_dir.h"

namespace engine::events_test {
namespace {

using platform::testing::Gate;

// A day number counted on the local calendar. Minute, At and the year and month loops build on it,
// so two moments can be subtracted without any thought of time zones.
int64_t Day(int year, int month, int day) { return DayFromCivil(year, month, day); }
// The same day number as a date-time. The whole part of such a double counts days and the fraction
// is the time of day, so the month test can floor `now` back to its day and add 30.0 / 86400 for
// half a minute.
double Date(int year, int month, int day) { return static_cast<double>(Day(year, month, day)); }
// Minutes of the wall clock, 1440 to each day whatever daylight saving does: 02:00 is the day's
// first minute plus 120. EventDueAt and EventDueWithin take moments in this unit.
int64_t Minute(int year, int month, int day, int hour, int minute) {
  return Day(year, month, day) * 1440 + hour * 60 + minute;
}
// The expected stamps are built here and compared with EXPECT_EQ, not with a tolerance, so the
// rules must yield exactly the double that ComposeDateTime gives for the same day and
// milliseconds.
double At(int year, int month, int day, int hour, int minute, int second = 0) {
  return ComposeDateTime(Day(year, month, day), ((hour * 60 + minute) * 60 + second) * kMSecsPerSecond);
}
// A time of day alone: day 0 and the milliseconds since midnight, so 10:00:30 is 36,030,000 ms.
// The time windows of events are given this way, without a date.
double Time(int hour, int minute, int second = 0) { return ComposeDateTime(0, ((hour * 60 + minute) * 60 + second) * 1000); }
// The way back from Minute: minute 630 of a day becomes 10:30, or 37,800,000 ms. The floor forms
// keep the minute of the day within 0..1439 even for a minute before day 0.
double MinuteAt(int64_t minute) { return ComposeDateTime(FloorDiv(minute, 1440), FloorMod(minute, 1440) * 60000); }

// An event of `kind` with the time window start..end, every weekday and month
// ticked and a date window around every date used here.
TConfigEvent Event(uint8_t kind, double start, double end, uint16_t interval = 1) {
  // LastRun keeps its default, which the rules read as never run. DayOfMonth and DayOfWeek are
  // left alone too, so a monthly event must set them itself.
  TConfigEvent event;
  event.ScheduleKind = kind;
  event.StartDate = Date(2000, 1, 1);
  event.EndDate = Date(2099, 12, 31);
  event.StartTime = start;
  event.EndTime = end;
  event.Interval = interval;
  // With every day and month ticked, these filters decide nothing until a case narrows them, so a
  // failing case points at the one thing it changed.
  event.DaysOfWeek.fill(true);
  event.Months.fill(true);
  return event;
}
// Takes the event by value: the change is made to a copy, and a base event such as `once` can
// serve many cases of one table.
TConfigEvent With(TConfigEvent event, const std::function<void(TConfigEvent&)>& change) {
  change(event);
  return event;
}

// One row of a rule table. The expected stamp is the value a run would leave in LastRun: the
// opening of the window for kinds 0, 2, 3 and 4, but the minute looked at for kind 1.
struct RuleCase {
  const char* what;
  TConfigEvent event;
  int64_t minute;
  std::optional<double> stamp;  // nothing: not due
};

void CheckRules(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    const std::optional<double> stamp = EventDueAt(c.event, c.minute);
    // Both sides must agree on due or not due before either value is read. A mismatch returns from
    // this helper, so the later rows of the same table go unchecked, while a wrong stamp lets them
    // go on.
    ASSERT_EQ(stamp.has_value(), c.stamp.has_value()) << c.what;
    if (stamp) {
      EXPECT_EQ(*stamp, *c.stamp) << c.what;
    }
  }
}

// Kind 0 is due in any minute of its window, both ends included, as long as LastRun is empty. A
// run two days earlier already rules it out.
TEST(EventRules, Once) {
  const TConfigEvent once = Event(0, Time(10, 0), Time(12, 0));
  // An end before the start makes a window across midnight that belongs to the day it opened:
  // 00:30 on the 4th is stamped 23:00 on the 3rd.
  const TConfigEvent night = Event(0, Time(23, 0), Time(1, 0));
  CheckRules({
      {"never run, inside both windows", once, Minute(2027, 3, 3, 11, 0), At(2027, 3, 3, 10, 0)},
      {"the first minute of the window", once, Minute(2027, 3, 3, 10, 0), At(2027, 3, 3, 10, 0)},
      {"the end minute is inside", once, Minute(2027, 3, 3, 12, 0), At(2027, 3, 3, 10, 0)},
      {"before the window", once, Minute(2027, 3, 3, 9, 59), std::nullopt},
      {"after the window", once, Minute(2027, 3, 3, 12, 1), std::nullopt},
      {"run before", With(once, [](TConfigEvent& e) { e.LastRun = At(2027, 3, 1, 10, 0); }),
       Minute(2027, 3, 3, 11, 0), std::nullopt},
      {"empty date window", With(once, [](TConfigEvent& e) {
         // The start lies after the end, so no day is inside and the event is not due even though
         // its time window is open.
         e.StartDate = Date(2027, 3, 5);
         e.EndDate = Date(2027, 3, 1);
       }),
       Minute(2027, 3, 3, 11, 0), std::nullopt},
      {"before the date window", With(once, [](TConfigEvent& e) { e.StartDate = Date(2027, 3, 4); }),
       Minute(2027, 3, 3, 11, 0), std::nullopt},
      {"the last day of the date window, given with a time", With(once, [](TConfigEvent& e) {
         // This end is 06:00 on the 3rd, yet 11:00 that day is still due: only the day of EndDate
         // counts, and the whole of it is inside.
         e.EndDate = Date(2027, 3, 3) + 0.25;
       }),
       Minute(2027, 3, 3, 11, 0), At(2027, 3, 3, 10, 0)},
      {"start equal to end with seconds: open for that minute",
       Event(0, Time(10, 0, 30), Time(10, 0, 30)), Minute(2027, 3, 3, 10, 0), At(2027, 3, 3, 10, 0)},
      {"start equal to end: the minute after", Event(0, Time(10, 0, 30), Time(10, 0, 30)),
       Minute(2027, 3, 3, 10, 1), std::nullopt},
      {"across midnight, before midnight", night, Minute(2027, 3, 3, 23, 30), At(2027, 3, 3, 23, 0)},
      {"across midnight, after midnight: the window opened yesterday", night, Minute(2027, 3, 4, 0, 30),
       At(2027, 3, 3, 23, 0)},
      {"across midnight, the end minute", night, Minute(2027, 3, 4, 1, 0), At(2027, 3, 3, 23, 0)},
      {"across midnight, in the day", night, Minute(2027, 3, 4, 12, 0), std::nullopt},
      {"unknown kind", Event(5, Time(0, 0), Time(23, 59)), Minute(2027, 3, 3, 11, 0), std::nullopt},
  });
}

// Kind 1 counts whole minutes from LastRun and is due once they reach the interval times 60. With
// interval 2 and a run at 08:00, 09:59 is 119 minutes on and too early, 10:00 is 120 and due. Days
// play no part, so 23:00 to 01:00 counts as two hours as well.
TEST(EventRules, Hourly) {
  const TConfigEvent every2 = Event(1, Time(0, 0), Time(23, 59), 2);
  // Returns a changed copy, so `every2` itself stays an event that has not run.
  const auto last = [](TConfigEvent event, double last_run) {
    event.LastRun = last_run;
    return event;
  };
  // Two edges follow from the subtraction. A LastRun ahead of the clock gives a negative distance
  // and holds the event back until the clock has passed it by the interval; interval 0 makes a
  // distance of 0 enough. A NaN needs a rule of its own, as every ordering comparison with it is
  // false.
  CheckRules({
      {"never run", every2, Minute(2027, 3, 3, 10, 7), At(2027, 3, 3, 10, 7)},
      {"one minute short", last(every2, At(2027, 3, 3, 8, 0)), Minute(2027, 3, 3, 9, 59), std::nullopt},
      {"two hours on", last(every2, At(2027, 3, 3, 8, 0)), Minute(2027, 3, 3, 10, 0), At(2027, 3, 3, 10, 0)},
      {"whole minutes: a LastRun at 08:00:59 counts from 08:00", last(every2, At(2027, 3, 3, 8, 0, 59)),
       Minute(2027, 3, 3, 10, 0), At(2027, 3, 3, 10, 0)},
      {"across midnight", last(every2, At(2027, 3, 2, 23, 0)), Minute(2027, 3, 3, 1, 0), At(2027, 3, 3, 1, 0)},
      {"LastRun after now (the clock went back)", last(every2, At(2027, 3, 3, 12, 0)), Minute(2027, 3, 3, 10, 0),
       std::nullopt},
      {"interval 0: due at every scan, the LastRun minute too",
       last(Event(1, Time(0, 0), Time(23, 59), 0), At(2027, 3, 3, 10, 0)), Minute(2027, 3, 3, 10, 0),
       At(2027, 3, 3, 10, 0)},
      {"outside the time window", Event(1, Time(9, 0), Time(17, 0)), Minute(2027, 3, 3, 18, 0), std::nullopt},
      {"after the date window", With(every2, [](TConfigEvent& e) { e.EndDate = Date(2027, 3, 2); }),
       Minute(2027, 3, 3, 10, 0), std::nullopt},
      {"a LastRun that is no date-time counts as never run", last(every2, std::nan("")),
       Minute(2027, 3, 3, 10, 0), At(2027, 3, 3, 10, 0)},
  });
}

// Kind 2 counts days between window openings, not hours. After a run stamped on the 3rd, interval
// 3 finds the 5th two days on and refuses, and the 6th three days on and accepts. Interval 0 acts
// like 1 here: unlike the hourly kind, it does not run twice in one window.
TEST(EventRules, Daily) {
  const auto daily = [](uint16_t interval, double last_run) {
    TConfigEvent event = Event(2, Time(2, 0), Time(4, 0), interval);
    event.LastRun = last_run;
    return event;
  };
  const TConfigEvent ran = daily(1, At(2027, 3, 3, 2, 0));  // completed at 02:10: stamped at 02:00
  // A window from 23:00 to 01:00. At 00:30 on the 4th it is still the window of the 3rd, so a run
  // stamped 23:00 on the 3rd closes it, while one stamped on the 2nd leaves it due.
  const auto night = [](double last_run) {
    TConfigEvent event = Event(2, Time(23, 0), Time(1, 0));
    event.LastRun = last_run;
    return event;
  };
  CheckRules({
      {"never run", daily(1, 0), Minute(2027, 3, 3, 3, 0), At(2027, 3, 3, 2, 0)},
      {"the same window after its run", ran, Minute(2027, 3, 3, 3, 0), std::nullopt},
      {"the next day before its window", ran, Minute(2027, 3, 4, 1, 59), std::nullopt},
      {"the next day from the window's start", ran, Minute(2027, 3, 4, 2, 0), At(2027, 3, 4, 2, 0)},
      {"the next day at the end minute", ran, Minute(2027, 3, 4, 4, 0), At(2027, 3, 4, 2, 0)},
      {"interval 3, two days on", daily(3, At(2027, 3, 3, 2, 0)), Minute(2027, 3, 5, 2, 30), std::nullopt},
      {"interval 3, three days on", daily(3, At(2027, 3, 3, 2, 0)), Minute(2027, 3, 6, 2, 30),
       At(2027, 3, 6, 2, 0)},
      {"interval 0 still runs once a window", daily(0, At(2027, 3, 3, 2, 0)), Minute(2027, 3, 3, 3, 0),
       std::nullopt},
      {"interval 0, the next day", daily(0, At(2027, 3, 3, 2, 0)), Minute(2027, 3, 4, 2, 0), At(2027, 3, 4, 2, 0)},
      {"LastRun ahead of the window (the clock went back)", daily(1, At(2027, 3, 4, 2, 0)),
       Minute(2027, 3, 3, 3, 0), std::nullopt},
      {"across midnight, run in the window before midnight", night(At(2027, 3, 3, 23, 0)),
       Minute(2027, 3, 4, 0, 30), std::nullopt},
      {"across midnight, not run since the day before", night(At(2027, 3, 2, 23, 0)), Minute(2027, 3, 4, 0, 30),
       At(2027, 3, 3, 23, 0)},
      {"across midnight, the next evening", night(At(2027, 3, 3, 23, 0)), Minute(2027, 3, 4, 23, 0),
       At(2027, 3, 4, 23, 0)},
      {"the date window is the opening day's: last day", With(night(0), [](TConfigEvent& e) {
         // 00:30 on the 4th lies past this end date, but its window opened on the 3rd, the last
         // day allowed, so the event is due.
         e.EndDate = Date(2027, 3, 3);
       }),
       Minute(2027, 3, 4, 0, 30), At(2027, 3, 3, 23, 0)},
      {"the date window is the opening day's: first day", With(night(0), [](TConfigEvent& e) {
         // The same minute with the first day set to the 4th: the day of the clock is inside the
         // date window, the opening day is not, and the opening day decides.
         e.StartDate = Date(2027, 3, 4);
       }),
       Minute(2027, 3, 4, 0, 30), std::nullopt},
  });
}

// Kind 3 needs a ticked day and counts calendar weeks from LastRun's week to the window's. Further
// ticked days in the week of the last run stay due whatever the interval; a later week must be at
// least the interval away.
TEST(EventRules, Weekly) {
  // March 2027: the 1st is a Monday.
  const auto weekly = [](uint16_t interval, double last_run, std::array<bool, 7> days) {
    TConfigEvent event = Event(3, Time(6, 0), Time(8, 0), interval);
    event.LastRun = last_run;
    event.DaysOfWeek = days;
    return event;
  };
  // Index 0 is Sunday, so the flags at 1, 3 and 5 are Monday, Wednesday and Friday.
  const std::array<bool, 7> mon_wed_fri{false, true, false, true, false, true, false};
  const std::array<bool, 7> sunday{true, false, false, false, false, false, false};
  const TConfigEvent ran_monday = weekly(1, At(2027, 3, 1, 6, 0), mon_wed_fri);
  // Ran on Monday the 1st with interval 2: Friday the 5th is in the same week and due, the 8th is
  // one week on and refused, the 15th is two weeks on and due.
  const TConfigEvent every2 = weekly(2, At(2027, 3, 1, 6, 0), mon_wed_fri);
  // The Saturday rows show that weeks are counted by their Sundays and not by seven days passed.
  // From Saturday the 6th, Sunday the 7th is already one week on, and the 14th is two weeks on
  // after only eight days, which satisfies interval 2.
  CheckRules({
      {"another ticked day of the same week", ran_monday, Minute(2027, 3, 3, 7, 0), At(2027, 3, 3, 6, 0)},
      {"the day it ran", ran_monday, Minute(2027, 3, 1, 7, 0), std::nullopt},
      {"a day not ticked", ran_monday, Minute(2027, 3, 2, 7, 0), std::nullopt},
      {"the next week", ran_monday, Minute(2027, 3, 8, 6, 0), At(2027, 3, 8, 6, 0)},
      {"interval 2, the same week", every2, Minute(2027, 3, 5, 7, 0), At(2027, 3, 5, 6, 0)},
      {"interval 2, the next week", every2, Minute(2027, 3, 8, 7, 0), std::nullopt},
      {"interval 2, two weeks on", every2, Minute(2027, 3, 15, 7, 0), At(2027, 3, 15, 6, 0)},
      {"Sunday is the first flag", weekly(1, 0, sunday), Minute(2027, 3, 7, 7, 0), At(2027, 3, 7, 6, 0)},
      {"Sunday only, on a Saturday", weekly(1, 0, sunday), Minute(2027, 3, 6, 7, 0), std::nullopt},
      {"weeks begin on Sunday: Saturday to the next Sunday is one week", weekly(2, At(2027, 3, 6, 6, 0), sunday),
       Minute(2027, 3, 7, 7, 0), std::nullopt},
      {"weeks begin on Sunday: two weeks on", weekly(2, At(2027, 3, 6, 6, 0), sunday), Minute(2027, 3, 14, 7, 0),
       At(2027, 3, 14, 6, 0)},
      {"no day ticked", weekly(1, 0, {}), Minute(2027, 3, 3, 7, 0), std::nullopt},
  });
}

// Kind 4 reads DayOfMonth in two ways: up to 31 it is a plain date and DayOfWeek is not needed; 32
// to 35 mean the first to fourth, and 36 the last, of the weekday in DayOfWeek, where 1 is Sunday
// and 7 Saturday.
TEST(EventRules, Monthly) {
  const auto monthly = [](uint8_t day_of_month, uint8_t day_of_week, double last_run) {
    TConfigEvent event = Event(4, Time(10, 0), Time(12, 0));
    event.DayOfMonth = day_of_month;
    event.DayOfWeek = day_of_week;
    event.LastRun = last_run;
    return event;
  };
  const TConfigEvent ides = monthly(15, 0, 0);
  const TConfigEvent ran = monthly(15, 0, At(2027, 3, 15, 10, 0));
  // Months starts with January, and flags left out of a braced list are false: {false, true} ticks
  // February alone and {false, false, true} March alone. The Fridays of March 2027 are the 5th,
  // 12th, 19th and 26th, so code 36 with weekday 6 accepts the 26th and refuses the 19th.
  CheckRules({
      {"its day, never run", ides, Minute(2027, 3, 15, 10, 30), At(2027, 3, 15, 10, 0)},
      {"once a window: later in the window it ran in", ran, Minute(2027, 3, 15, 11, 0), std::nullopt},
      {"the next month", ran, Minute(2027, 4, 15, 10, 0), At(2027, 4, 15, 10, 0)},
      {"another day", ides, Minute(2027, 3, 16, 10, 30), std::nullopt},
      {"its month not ticked", With(ides, [](TConfigEvent& e) { e.Months = {false, true}; }),
       Minute(2027, 3, 15, 10, 30), std::nullopt},
      {"its month ticked", With(ides, [](TConfigEvent& e) { e.Months = {false, false, true}; }),
       Minute(2027, 3, 15, 10, 30), At(2027, 3, 15, 10, 0)},
      {"last Friday (36, 6)", monthly(36, 6, 0), Minute(2027, 3, 26, 11, 0), At(2027, 3, 26, 10, 0)},
      {"an earlier Friday (36, 6)", monthly(36, 6, 0), Minute(2027, 3, 19, 11, 0), std::nullopt},
      {"first Monday (32, 2)", monthly(32, 2, 0), Minute(2027, 3, 1, 11, 0), At(2027, 3, 1, 10, 0)},
      {"29 February of a leap year", monthly(29, 0, 0), Minute(2028, 2, 29, 11, 0), At(2028, 2, 29, 10, 0)},
      {"after the date window", With(ides, [](TConfigEvent& e) { e.EndDate = Date(2027, 3, 14); }),
       Minute(2027, 3, 15, 10, 30), std::nullopt},
      {"outside the time window", ides, Minute(2027, 3, 15, 9, 59), std::nullopt},
  });
}

// Each day of a year at 10:30: on how many days a monthly rule is due, and
// that a weekday code names the wanted weekday once in each month.
TEST(EventRules, MonthlyDaysOverAYear) {
  struct Case {
    uint8_t day_of_month;
    uint8_t day_of_week;
    int year;
    int due_days;
  };
  // A month too short for its date is skipped, not moved to its last day: the 31st comes 7 times,
  // the 30th 11 times, the 29th 11 times or 12 in a leap year. A date of 0 or 37, or a weekday of
  // 0 or 8 with a weekday code, is accepted as input but due on no day.
  const std::vector<Case> cases = {
      {31, 0, 2027, 7},  {30, 0, 2027, 11}, {29, 0, 2027, 11}, {29, 0, 2028, 12},
      {36, 6, 2027, 12}, {32, 1, 2028, 12}, {35, 7, 2027, 12}, {0, 0, 2027, 0},
      {37, 1, 2027, 0},  {36, 0, 2027, 0},  {36, 8, 2027, 0},
  };
  for (const Case& c : cases) {
    TConfigEvent event = Event(4, Time(10, 0), Time(12, 0));
    event.DayOfMonth = c.day_of_month;
    event.DayOfWeek = c.day_of_week;
    std::map<int, int> due_in_month;
    int due_days = 0;
    for (int64_t day = Day(c.year, 1, 1); day < Day(c.year + 1, 1, 1); ++day) {
      // 10:30 lies inside the window and LastRun stays empty, so only the day of the month and the
      // weekday decide, and each day is judged on its own.
      if (!EventDueAt(event, day * 1440 + 10 * 60 + 30)) continue;
      ++due_days;
      ++due_in_month[CivilFromDay(day).month];
      if (c.day_of_month >= 32) {
        EXPECT_EQ(SundayDayOfWeek(day), c.day_of_week) << int{c.day_of_month};
        if (c.day_of_month == 36) {
          // The last such weekday of a month is the one whose date a week later falls in another
          // month: 26 March plus 7 is 2 April.
          EXPECT_NE(CivilFromDay(day + 7).month, CivilFromDay(day).month);
        } else {
          // Days 1..7 give 0 and match code 32; days 22..28 give 3 and match code 35.
          EXPECT_EQ((CivilFromDay(day).day - 1) / 7, c.day_of_month - 32);
        }
      }
    }
    EXPECT_EQ(due_days, c.due_days) << int{c.day_of_month} << "/" << int{c.day_of_week} << " in " << c.year;
    // The map holds only months with a due day, so this shows at most one in each. Together with a
    // total of 12 it means one in every month.
    for (const auto& [month, count] : due_in_month) EXPECT_EQ(count, 1) << "month " << month;
  }
}

// The scan's look back over the minutes since the previous scan.
TEST(EventRules, MissedMinutesAreMadeUpWithinTheBound) {
  // Start equal to end leaves a window of the single minute 02:00, so it is found only if the look
  // back really visits that minute.
  const TConfigEvent one_minute = Event(2, Time(2, 0), Time(2, 0));
  // Interval 0 makes every minute of the range due, which leaves the choice between them to the
  // search.
  const TConfigEvent hourly = Event(1, Time(0, 0), Time(23, 59), 0);
  const int64_t two = Minute(2027, 3, 3, 2, 0);
  struct Case {
    const char* what;
    TConfigEvent event;
    // The minute of the previous scan, itself left out of the search because that scan has looked
    // at it.
    int64_t after;
    // The minute of this scan, which is included.
    int64_t to;
    std::optional<double> stamp;
  };
  // The search covers at most kMaxEventCatchUpMinutes minutes ending with `to`. When `to` is 02:00
  // plus the bound less 1, 02:00 is the oldest minute still visited; one minute later it drops
  // out. When `after` lies past `to`, only `to` itself is looked at. Among several due minutes the
  // latest wins, so a gap leads to one run and not to one for each minute.
  const std::vector<Case> cases = {
      {"a late scan catches a one-minute window", one_minute, two - 1, two + 3, At(2027, 3, 3, 2, 0)},
      {"the previous scan already looked at it", one_minute, two, two + 3, std::nullopt},
      {"the clock jumped an hour forward over it", one_minute, two - 1, two + 60, At(2027, 3, 3, 2, 0)},
      {"within the bound", one_minute, two - 1, two + kMaxEventCatchUpMinutes - 1, At(2027, 3, 3, 2, 0)},
      {"beyond the bound", one_minute, two - 1, two + kMaxEventCatchUpMinutes, std::nullopt},
      {"the clock went back: only now", one_minute, two + 10, two, At(2027, 3, 3, 2, 0)},
      {"the clock went back past the window", one_minute, two + 10, two + 5, std::nullopt},
      {"the newest due minute gives the stamp", hourly, two - 5, two, At(2027, 3, 3, 2, 0)},
  };
  for (const Case& c : cases) {
    const std::optional<double> stamp = EventDueWithin(c.event, c.after, c.to);
    ASSERT_EQ(stamp.has_value(), c.stamp.has_value()) << c.what;
    if (stamp) {
      EXPECT_EQ(*stamp, *c.stamp) << c.what;
    }
  }
}

// --- The scan and its runs ----------------------------------------------------------

struct Logged {
  // 0 for the started and completed lines, 1 for a run that did not complete, 2 for one that
  // raised.
  uint8_t Level;
  std::string Message;
  // Lets whole logs be compared as vectors, so an extra, missing or misplaced line fails a test as
  // well as a wrong one.
  bool operator==(const Logged&) const = default;
};

// Drives the scheduler by hand: the tests call ScanAt with a time of their own, so no timer is
// involved. The hooks are called while the test goes on, which is why what they record is kept
// behind a mutex and read through copying helpers.
class ScheduledEventsTest : public ::testing::Test {
 protected:
  ScheduledEventsTest() : config(engine, dir / "server.scf") { MakeEvents(); }

  void MakeEvents() {
    TScheduledEvents::THooks hooks;
    hooks.Run = [this](const std::string& name) {
      {
        // Held only while the name is recorded. `run` may wait at a gate, and a test calls Calls()
        // meanwhile; with the lock still held, both would wait for ever.
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(name);
      }
      // `run` is read without the lock, so a test may assign it only while no run is under way,
      // that is before a scan or after WaitForRuns.
      return run ? run(name) : true;
    };
    hooks.Log = [this](uint8_t level, const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex);
      log.push_back({level, message});
    };
    events = std::make_unique<TScheduledEvents>(config, hooks);
  }

  size_t Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
  // Returns a copy, so the caller can compare it while a run adds further lines.
  std::vector<Logged> Log() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
  }
  TConfigEvent Stored(const std::string& name) {
    TConfigEvent event;
    // A missing event fails the test here but does not stop it: the caller then gets a default
    // event, and its own checks may fail too.
    EXPECT_TRUE(config.GetEvent(name, event)) << name;
    return event;
  }
  // ScanAt starts the runs without waiting for them; after the wait, their log lines and LastRun
  // can be checked. With a gate still closed this would not return, so the gate tests call ScanAt
  // alone.
  void ScanAndWait(double now) {
    events->ScanAt(now);
    events->WaitForRuns();
  }

  // The order of these members matters: `config` is built from `engine` and a path in `dir`, so
  // both must come before it.
  platform::testing::TempDir dir;
  TDataEngine engine;
  TConfiguration config;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Logged> log;
  // What the hook does beyond recording the call; completes when empty.
  std::function<bool(const std::string&)> run;
  // Declared last and so destroyed first: its destructor waits for the runs, which still use the
  // mutex, the records, `run` and `config`.
  std::unique_ptr<TScheduledEvents> events;
};


// Runs `free` on another thread while a hook waits at `gate`, then opens
// the gate: true when the hook had returned (set `returned`) by the time
// `free` came back.
bool FreedAfterTheHookReturned(Gate& gate, const std::atomic<bool>& returned, const std::function<void()>& free) {
  std::atomic<bool> returned_first{false};
  // `free` blocks until the hook ends, and the hook waits for the gate this thread opens, so
  // calling both from one thread would hang.
  std::thread freer([&] {
    free();
    // Read as soon as `free` is back: it is false only if `free` came back while the hook was
    // still going.
    returned_first = returned.load();
  });
  gate.Open();
  // Joined before returning, since the other thread refers to the locals and arguments of this
  // call.
  freer.join();
  return returned_first.load();
}

TEST_F(ScheduledEventsTest, EachOutcomeOfARunIsLoggedAndOnlyACompletedOneKeepsLastRun) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> run;
    std::vector<Logged> lines;
    bool completed;
  };
  const std::vector<Case> cases = {
      {"completed", [](const std::string&) { return true; },
       {{0, "Scheduled event Nightly started"}, {0, "Scheduled event Nightly completed"}}, true},
      {"not completed", [](const std::string&) { return false; },
       {{0, "Scheduled event Nightly started"}, {1, "Scheduled event Nightly did not complete"}}, false},
      {"raised", [](const std::string&) -> bool { throw std::runtime_error("disk full"); },
       {{0, "Scheduled event Nightly started"}, {2, "Scheduled event Nightly error [disk full]"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is ignored because the first round has nothing to delete. Adding the event anew
    // clears the LastRun of the round before, which would otherwise close the 02:00 window.
    config.DeleteEvent("Nightly");
    ASSERT_TRUE(config.AddEvent("Nightly", Event(2, Time(2, 0), Time(4, 0))));
    ClearLog();
    run = c.run;
    // The calls add up over the rounds, so each round checks the increase.
    const size_t calls_before = Calls();
    ScanAndWait(At(2027, 3, 3, 2, 10, 41));
    EXPECT_EQ(Calls(), calls_before + 1);
    EXPECT_EQ(Log(), c.lines);
    TConfigEvent stored = Stored("Nightly");
    EXPECT_FALSE(stored.Running);
    // The scan comes at 02:10:41, but the stamp is the window's opening. A run that fails leaves
    // LastRun empty, and an exception must clear Running just as a normal return does.
    EXPECT_EQ(stored.LastRun, c.completed ? At(2027, 3, 3, 2, 0) : 0.0);

    // The file has it at once: a store loaded from it now sees the same.
    TConfiguration reloaded(engine, dir / "server.scf");
    ASSERT_EQ(reloaded.LoadFromFile(), TConfigLoadResult::kLoaded);
    TConfigEvent loaded;
    ASSERT_TRUE(reloaded.GetEvent("NIGHTLY", loaded));
    EXPECT_EQ(loaded.LastRun, stored.LastRun);

    // The next scan in the window: only a run that did not complete goes again.
    ScanAndWait(At(2027, 3, 3, 2, 11, 41));
    // After a completed run LastRun is 02:00 and the window is closed. After the other two it is
    // still due at 02:11, so the hook is called a second time.
    EXPECT_EQ(Calls(), calls_before + (c.completed ? 1 : 2));
  }
}

TEST_F(ScheduledEventsTest, ARunningEventIsNotStartedAgainUntilItsRunEnds) {
  // With interval 0 the schedule allows a run at every scan, so only the run under way can hold
  // the next one back.
  ASSERT_TRUE(config.AddEvent("Busy", Event(1, Time(0, 0), Time(23, 59), 0)));  // due at every scan
  Gate gate;
  run = [&](const std::string&) {
    gate.Wait();
    return true;
  };
  events->ScanAt(At(2027, 3, 3, 10, 0, 5));
  // Once the hook stands at the gate the run is known to have begun and cannot end, so the checks
  // below do not depend on timing.
  ASSERT_TRUE(gate.AwaitArrived());
  TConfigEvent stored = Stored("busy");
  EXPECT_TRUE(stored.Running);
  // The scan's 10:00:05 is cut to its minute.
  EXPECT_EQ(stored.RunStamp, At(2027, 3, 3, 10, 0));

  // Due by its rule, but skipped and not queued: the hook is called once up to here and once more
  // for the 10:02 scan.
  events->ScanAt(At(2027, 3, 3, 10, 1, 5));
  // Starts from many threads at once: none gets through while it runs.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The stamp 1.0 is unlike any scan's, so a start that got through would also show in the
    // LastRun checked below.
    threads.emplace_back([&] { started += events->RunScheduledEvent("BUSY", 1.0) ? 1 : 0; });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(started.load(), 0);
  EXPECT_EQ(Calls(), 1u);

  gate.Open();
  events->WaitForRuns();
  stored = Stored("busy");
  EXPECT_FALSE(stored.Running);
  EXPECT_EQ(stored.LastRun, At(2027, 3, 3, 10, 0));
  ScanAndWait(At(2027, 3, 3, 10, 2, 5));
  EXPECT_EQ(Calls(), 2u);
  EXPECT_EQ(Stored("busy").LastRun, At(2027, 3, 3, 10, 2));
}

// The start is a test and set: of many threads let go at once, one starts
// the run. Repeated, since a race shows only now and then.
TEST_F(ScheduledEventsTest, OnlyOneOfManyConcurrentStartsRuns) {
  ASSERT_TRUE(config.AddEvent("Race", Event(1, Time(0, 0), Time(23, 59), 0)));
  for (int round = 0; round < 50; ++round) {
    // Each round has a fresh closed gate. The hook holds its own share of it, so the gate outlives
    // this scope until `run` is assigned again.
    auto gate = std::make_shared<Gate>();
    run = [gate](const std::string&) {
      gate->Wait();
      return true;
    };
    constexpr int kThreads = 8;
    std::latch go(kThreads);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // All eight threads must arrive before one goes on, which brings their starts as close
        // together as possible.
        go.arrive_and_wait();
        // RunScheduledEvent only starts the run: it comes back while the hook still waits at the
        // closed gate, with true for the winner and false for the other seven.
        started += events->RunScheduledEvent("race", 2.0) ? 1 : 0;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(started.load(), 1) << "round " << round;
    // Opened only after every start has been answered. Earlier, the first run could end and a late
    // thread rightly start a second one, making the count 2.
    gate->Open();
    events->WaitForRuns();
  }
  EXPECT_EQ(Calls(), 50u);
}

TEST_F(ScheduledEventsTest, ALateScanMakesUpTheMinutesSinceThePreviousScanOnly) {
  // A window of the one minute 02:00, scans at 01:59 and then at 02:03.
  struct Case {
    const char* what;
    bool forget;  // the main server was stopped and started in between
    size_t runs;
  };
  const std::vector<Case> cases = {{"made up", false, 1}, {"not made up after a restart", true, 0}};
  for (const Case& c : cases) {
    config.DeleteEvent("Tick");
    ASSERT_TRUE(config.AddEvent("Tick", Event(2, Time(2, 0), Time(2, 0))));
    const size_t before = Calls();
    // Not yet due; this scan only leaves 01:59 as the minute the next one looks back to.
    ScanAndWait(At(2027, 3, 3, 1, 59, 50));
    // Without a previous scan, the one at 02:03 looks at 02:03 alone and misses the window; with
    // it, 02:00 to 02:03 are visited and 02:00 is found.
    if (c.forget) events->ForgetPreviousScan();
    ScanAndWait(At(2027, 3, 3, 2, 3, 10));
    EXPECT_EQ(Calls() - before, c.runs) << c.what;
    EXPECT_EQ(Stored("Tick").LastRun, c.runs ? At(2027, 3, 3, 2, 0) : 0.0) << c.what;
    // The next case must start without this one's 02:03 as its previous scan.
    events->ForgetPreviousScan();
  }
}

TEST_F(ScheduledEventsTest, BeginningARunIsATestAndSet) {
  ASSERT_TRUE(config.AddEvent("One", Event(2, Time(2, 0), Time(4, 0))));
  // Here the store is used without the scheduler. Beginning sets Running and the stamp in one
  // step, and the answer tells the caller whether the run is its own.
  EXPECT_TRUE(config.BeginEventRun("one", 7.5));
  EXPECT_FALSE(config.BeginEventRun("ONE", 8.5)) << "already running";
  TConfigEvent stored = Stored("One");
  EXPECT_TRUE(stored.Running);
  EXPECT_EQ(stored.RunStamp, 7.5) << "the refused begin keeps the first stamp";
  // Clearing the flag is what lets the next begin through; the stamp of the earlier run does not
  // prevent it.
  EXPECT_TRUE(config.SetEventRunning("one", false));
  EXPECT_TRUE(config.BeginEventRun("one", 9.5));
  EXPECT_FALSE(config.BeginEventRun("missing", 1.0));
}

TEST_F(ScheduledEventsTest, AnEventDeletedOrAddedAgainWhileItRunsIsLeftAlone) {
  ASSERT_TRUE(config.AddEvent("Temp", Event(2, Time(2, 0), Time(4, 0))));
  Gate gate;
  run = [&](const std::string&) {
    gate.Wait();
    return true;
  };
  events->ScanAt(At(2027, 3, 3, 2, 30));
  ASSERT_TRUE(gate.AwaitArrived());
  ASSERT_TRUE(config.DeleteEvent("Temp"));
  ASSERT_TRUE(config.AddEvent("TEMP", Event(2, Time(2, 0), Time(4, 0))));
  // Deleting the event and adding it again, even in other letter case, does not let a second run
  // of the same name start beside the first.
  EXPECT_FALSE(events->RunScheduledEvent("temp", 3.0)) << "the old run still goes";
  gate.Open();
  events->WaitForRuns();
  // The completed old run finds the new event and must not break it.
  EXPECT_FALSE(Stored("temp").Running);
  ASSERT_TRUE(config.DeleteEvent("temp"));
  // The next day's window would be due for an event of this kind, so a leftover of the deleted one
  // would show as a second call.
  events->ScanAt(At(2027, 3, 4, 2, 30));  // no event: nothing to run
  events->WaitForRuns();
  EXPECT_EQ(Calls(), 1u);
}

// An event deleted and added again while a run of the old one goes is a
// new event: the old run's completion is not its run. Once added again it
// runs in its window; daily added again it runs in the window the old one
// ran in.
TEST_F(ScheduledEventsTest, AnEventAddedAgainWhileTheOldOneRunsKeepsItsOwnLastRun) {
  // These two kinds would both be held back by a LastRun taken over from the old run: once by any
  // LastRun at all, daily by one stamped in the same window.
  for (const uint8_t kind : {uint8_t{0}, uint8_t{2}}) {
    SCOPED_TRACE(int{kind});
    ASSERT_TRUE(config.AddEvent("Temp", Event(kind, Time(2, 0), Time(4, 0))));
    Gate gate;
    run = [&](const std::string&) { return gate.Wait(); };
    events->ScanAt(At(2027, 3, 3, 2, 30));
    ASSERT_TRUE(gate.AwaitArrived());
    ASSERT_TRUE(config.DeleteEvent("Temp"));
    ASSERT_TRUE(config.AddEvent("Temp", Event(kind, Time(2, 0), Time(4, 0))));
    gate.Open();
    events->WaitForRuns();
    // The old run was stamped 02:00 and has completed, but the new event must still count as not
    // having run.
    EXPECT_EQ(Stored("Temp").LastRun, 0.0);
    // The hook now completes at once. The old function also refers to this round's gate, which is
    // gone when the round ends.
    run = nullptr;
    const size_t before = Calls();
    // One minute later in the same window, so a run here proves that the window is still open to
    // the new event.
    ScanAndWait(At(2027, 3, 3, 2, 31));
    EXPECT_EQ(Calls(), before + 1) << "the new event did not run";
    ASSERT_TRUE(config.DeleteEvent("Temp"));
  }
}

TEST_F(ScheduledEventsTest, DestructionWaitsForTheRunsUnderWay) {
  ASSERT_TRUE(config.AddEvent("Long", Event(2, Time(2, 0), Time(4, 0))));
  Gate gate;
  std::atomic<bool> returned{false};
  run = [&](const std::string&) {
    gate.Wait();
    // Set as the hook's last act, so the thread that frees the scheduler can tell whether it
    // waited long enough.
    returned = true;
    return true;
  };
  events->ScanAt(At(2027, 3, 3, 2, 30));
  ASSERT_TRUE(gate.AwaitArrived());
  EXPECT_TRUE(FreedAfterTheHookReturned(gate, returned, [&] { events.reset(); }));
  // The log belongs to the fixture and outlives the scheduler. The line is written after the hook
  // returns, so this shows that destruction waits for the end of the whole run and not just of the
  // hook.
  EXPECT_EQ(Log().back(), (Logged{0, "Scheduled event Long completed"}));
}

// A month of scans, one at each wall-clock minute (30 seconds in), as the
// local clock shows it across a daylight-saving change: forward, the hour
// from 02:00 does not exist; back, the hour from 02:00 comes twice. The
// runs of each event counted per day.
TEST_F(ScheduledEventsTest, AMonthMinuteByMinuteAcrossADaylightSavingChange) {
  struct Case {
    const char* what;
    int year;
    int month;
    int change_day;  // a Sunday, the last of its month
    bool forward;
  };
  const std::vector<Case> cases = {
      {"clocks go forward", 2027, 3, 28, true},
      {"clocks go back", 2027, 10, 31, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store's file is never written here (its folder does not exist):
    // the month makes hundreds of saves the test does not look at.
    TConfiguration month_config(engine, dir / "absent/server.scf");
    TConfigEvent once = Event(0, Time(12, 0), Time(12, 0));
    // One day and one minute of it, 12:00 on the 10th, are all this event has.
    once.StartDate = once.EndDate = Date(c.year, c.month, 10);
    ASSERT_TRUE(month_config.AddEvent("once", once));
    ASSERT_TRUE(month_config.AddEvent("hourly", Event(1, Time(0, 0), Time(23, 59), 1)));
    // 02:30 falls in the changed hour. Going forward, that minute is not shown, and the scan at
    // 03:00 must find it by looking back to 01:59; going back, it comes twice and must run once.
    ASSERT_TRUE(month_config.AddEvent("daily", Event(2, Time(2, 30), Time(2, 30), 1)));
    TConfigEvent weekly = Event(3, Time(9, 0), Time(17, 0), 1);
    weekly.DaysOfWeek = {false, true, false, false, true, false, false};  // Monday, Thursday
    ASSERT_TRUE(month_config.AddEvent("weekly", weekly));
    TConfigEvent monthly = Event(4, Time(2, 0), Time(3, 0));
    // The change day is the last Sunday of its month, so this event too has its window in the
    // changed hour.
    monthly.DayOfMonth = 36;  // the last Sunday
    monthly.DayOfWeek = 1;
    ASSERT_TRUE(month_config.AddEvent("monthly", monthly));

    double now = 0;  // changed only while no run goes
    std::mutex runs_lock;
    std::map<std::string, std::map<int, int>> runs;  // event, day of the month -> runs
    // Log is left empty, so these runs go without their lines being recorded.
    TScheduledEvents::THooks hooks;
    hooks.Run = [&](const std::string& name) {
      std::lock_guard<std::mutex> lock(runs_lock);
      // Counts under the day the simulated clock shows. The subscripts create missing entries as
      // 0, which the checks after the loop rely on for days without a run.
      ++runs[name][CivilFromDay(static_cast<int64_t>(std::floor(now))).day];
      return true;
    };
    TScheduledEvents month_events(month_config, hooks);

    const int days = DaysInMonth(c.year, c.month);
    for (int day = 1; day <= days; ++day) {
      for (int minute = 0; minute < 1440; ++minute) {
        const bool changing = day == c.change_day;
        // The clock shows 01:59 and then 03:00: minutes 120 to 179 have no scan.
        if (changing && c.forward && minute >= 120 && minute < 180) continue;
        const int64_t wall = Minute(c.year, c.month, day, 0, 0) + minute;
        // Half a minute in, so that rounding of the double cannot move the scan into a
        // neighbouring minute.
        now = MinuteAt(wall) + 30.0 / 86400;
        month_events.ScanAt(now);
        month_events.WaitForRuns();
        // After the first 02:59 the clock shows 02:00 again: the hour is scanned a second time
        // before the outer loop goes on with 03:00.
        if (changing && !c.forward && minute == 179) {
          for (int again = 120; again < 180; ++again) {
            now = MinuteAt(Minute(c.year, c.month, day, 0, 0) + again) + 30.0 / 86400;
            month_events.ScanAt(now);
            month_events.WaitForRuns();
          }
        }
      }
    }

    for (int day = 1; day <= days; ++day) {
      SCOPED_TRACE(day);
      const int weekday = SundayDayOfWeek(Day(c.year, c.month, day));
      EXPECT_EQ(runs["once"][day], day == 10 ? 1 : 0);
      // Forward, the run after 01:00 is at 03:00, which gives 23 that day. Back, the second 02:00
      // is 0 minutes after the LastRun of the first and 03:00 is 60, so the repeated hour adds no
      // run and the day keeps 24.
      EXPECT_EQ(runs["hourly"][day], day == c.change_day && c.forward ? 23 : 24);
      EXPECT_EQ(runs["daily"][day], 1);
      // Here days count from 1 for Sunday, so 2 and 5 are the Monday and Thursday ticked above at
      // index 1 and 4.
      EXPECT_EQ(runs["weekly"][day], weekday == 2 || weekday == 5 ? 1 : 0);
      EXPECT_EQ(runs["monthly"][day], day == c.change_day ? 1 : 0);
    }
  }
}

// --- The server's scan ----------------------------------------------------------------

class ServerEventsTest : public server_test::ServerFixture {};

// The scan follows the main server and not the life of the server object: stopping turns it off,
// and starting again turns it on without a new server.
TEST_F(ServerEventsTest, TheScanRunsWhileTheMainServerRuns) {
  EXPECT_TRUE(server_->EventScanEnabled());
  engine_.StopMainServer();
  EXPECT_FALSE(server_->EventScanEnabled());
  engine_.StartMainServer();
  EXPECT_TRUE(server_->EventScanEnabled());
}

TEST_F(ServerEventsTest, ARunCallsTheEnginesHookAndLogsItsLinesAsTheServersOwn) {
  // Needs no lock, since the test reads it only after WaitForRuns.
  std::vector<std::string> hook_calls;
  // The engine's hook reports through `completed`, where the scheduler's own hook returns a bool;
  // the completed line below shows that the server passes it on.
  engine_.SetOnServerScheduledEvent([&](const std::string& name, bool& completed) {
    hook_calls.push_back(name);
    completed = true;
  });
  TConfiguration& config = server_->Configuration();
  ASSERT_TRUE(config.AddEvent("Nightly", Event(2, Time(2, 0), Time(4, 0))));
  server_->ScheduledEvents().ScanAt(At(2027, 3, 3, 2, 10));
  server_->ScheduledEvents().WaitForRuns();
  EXPECT_EQ(hook_calls, std::vector<std::string>{"Nightly"});
  for (const char* line : {"Scheduled event Nightly started", "Scheduled event Nightly completed"}) {
    const std::vector<TLogEntry> entries = LogEntries(line);
    ASSERT_EQ(entries.size(), 1u) << line;
    EXPECT_EQ(entries[0].Category, lcScheduledEvent);
    EXPECT_EQ(entries[0].Level, llInformation);
    EXPECT_EQ(entries[0].ServerVersion, 42500);
    // A scheduled run belongs to no client, so its lines carry session 0 and an empty address.
    EXPECT_EQ(entries[0].Context.SessionID, 0u);
    EXPECT_EQ(entries[0].Context.ClientAddress, "");
  }
  TConfigEvent stored;
  ASSERT_TRUE(config.GetEvent("nightly", stored));
  EXPECT_EQ(stored.LastRun, At(2027, 3, 3, 2, 0));
}

TEST_F(ServerEventsTest, FreeingTheServerWaitsForAnEventStillRunning) {
  Gate gate;
  std::atomic<bool> returned{false};
  engine_.SetOnServerScheduledEvent([&](const std::string&, bool& completed) {
    gate.Wait();
    completed = true;
    // Set after `completed`, as the last thing the hook does.
    returned = true;
  });
  ASSERT_TRUE(server_->Configuration().AddEvent("Long", Event(2, Time(2, 0), Time(4, 0))));
  // Kept in a variable so that the connection is still open when the engine shuts down, which must
  // then deal with a client and a run at once.
  auto client = LoggedInClient();  // a connection open too
  server_->ScheduledEvents().ScanAt(At(2027, 3, 3, 2, 10));
  ASSERT_TRUE(gate.AwaitArrived());
  EXPECT_TRUE(FreedAfterTheHookReturned(gate, returned, [&] { engine_.Shutdown(); }));
  // Counted after the shutdown: the run was allowed to finish and write its line, and wrote it
  // once.
  EXPECT_EQ(LogCount("Scheduled event Long completed"), 1u);
}

}  // namespace
}  // namespace engine::events_test
