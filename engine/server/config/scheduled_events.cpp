/*
 * Decides at which minutes events are due and carries out the due ones on threads. The due rules
 * are pure functions over whole-minute numbers: EventDueWithin steps back through a span and asks
 * EventDueAt about each minute. ScanAt feeds them copies of the configuration's events and passes
 * each stamp to RunScheduledEvent, which claims the event in the configuration, lists the run and
 * starts Execute. Execute reports the outcome to the configuration and sets the finished flag, by
 * which a later scan finds and joins the thread.
 */
#include "engine/server/config/scheduled_events.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/date_arithmetic.h"
#include "engine/server/config/configuration.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"

namespace engine {

namespace {

constexpr int64_t kMinutesPerDay = 24 * 60;

enum TScheduleKind : uint8_t { skOnce = 0, skHourly = 1, skDaily = 2, skWeekly = 3, skMonthly = 4 };

bool DayOf(double date_time, int64_t& day) {
  DaySplit split;
  if (!SplitDateTime(date_time, split)) return false;
  day = split.day;
  return true;
}

bool MinuteOfDay(double date_time, int64_t& minute) {
  DaySplit split;
  if (!SplitDateTime(date_time, split)) return false;
  minute = split.ms / kMSecsPerMinute;
  return true;
}

// The inverse of DateTimeMinute. Floored division keeps minutes before day 0 right: -1 becomes day
// -1, minute 1439.
double MinuteDateTime(int64_t minute) {
  return ComposeDateTime(FloorDiv(minute, kMinutesPerDay), FloorMod(minute, kMinutesPerDay) * kMSecsPerMinute);
}

// Weeks run Sunday to Saturday; day 1 (1899-12-31) is a Sunday.
int64_t WeekOf(int64_t day) { return FloorDiv(day - 1, 7); }

bool SameEventName(const std::string& a, const std::string& b) { return CompareShortText(a, b) == 0; }

std::string EventLine(const std::string& name, const char* what) { return "Scheduled event " + name + " " + what; }

}  // namespace

// The time of day is cut, not rounded: day 2 at 10:30:59 gives 2 * 1440 + 630 = 3510.
bool DateTimeMinute(double date_time, int64_t& minute) {
  DaySplit split;
  if (!SplitDateTime(date_time, split)) return false;
  minute = split.day * kMinutesPerDay + split.ms / kMSecsPerMinute;
  return true;
}

std::optional<double> EventDueAt(const TConfigEvent& event, int64_t minute) {
  // Also lets the switch below treat its default case as monthly.
  if (event.ScheduleKind > skMonthly) return std::nullopt;
  int64_t start = 0, end = 0, first_day = 0, last_day = 0;
  // Only the time part of StartTime and EndTime and only the day part of StartDate and EndDate
  // count. One that cannot be split keeps the event from being due.
  if (!MinuteOfDay(event.StartTime, start) || !MinuteOfDay(event.EndTime, end) || !DayOf(event.StartDate, first_day) ||
      !DayOf(event.EndDate, last_day)) {
    return std::nullopt;
  }
  // The time window holding `minute`, and the day it opened on.
  const int64_t day = FloorDiv(minute, kMinutesPerDay);
  const int64_t time = FloorMod(minute, kMinutesPerDay);
  int64_t open_day = day;
  // With a window of 22:00 to 02:00 (start 1320, end 120), 23:00 belongs to today's window, 01:00
  // to yesterday's, and 12:00 to none.
  if (start <= end) {
    if (time < start || time > end) return std::nullopt;
  } else if (time < start) {
    if (time > end) return std::nullopt;
    open_day = day - 1;  // the part after midnight of yesterday's window
  }
  if (open_day < first_day || open_day > last_day) return std::nullopt;
  const int64_t opened = open_day * kMinutesPerDay + start;

  if (event.ScheduleKind == skOnce) {
    // Compared with 0.0 directly, not through never_run, so a LastRun that is no valid date-time
    // still blocks a one-time event.
    if (event.LastRun != 0.0) return std::nullopt;
    return MinuteDateTime(opened);
  }
  int64_t last_run = 0;
  const bool never_run = event.LastRun == 0.0 || !DateTimeMinute(event.LastRun, last_run);
  if (event.ScheduleKind == skHourly) {
    // With Interval 2 and a last run at 10:15, the next is due from 12:15 on.
    if (!never_run && minute - last_run < int64_t{event.Interval} * 60) return std::nullopt;
    return MinuteDateTime(minute);
  }
  // Daily, weekly and monthly: one run per window.
  if (!never_run && last_run >= opened) return std::nullopt;
  const int64_t last_run_day = FloorDiv(last_run, kMinutesPerDay);
  switch (event.ScheduleKind) {
    case skDaily:
      // With Interval 3 and a last run on day 100, day 103 is the next one due. Intervals 0 and 1
      // both allow every day.
      if (!never_run && open_day - last_run_day < event.Interval) return std::nullopt;
      break;
    case skWeekly: {
      if (!event.DaysOfWeek[static_cast<size_t>(SundayDayOfWeek(open_day) - 1)]) return std::nullopt;
      // With Interval 2 and a run on Monday, a ticked Friday of that week gives 0 and runs, next
      // week gives 1 and is skipped, and the week after gives 2 and runs.
      const int64_t weeks = never_run ? 0 : WeekOf(open_day) - WeekOf(last_run_day);
      if (weeks != 0 && weeks < event.Interval) return std::nullopt;
      break;
    }
    default: {  // monthly
      const CivilDate date = CivilFromDay(open_day);
      if (!event.Months[static_cast<size_t>(date.month - 1)]) return std::nullopt;
      // A DayOfMonth of 31 skips the shorter months; it does not move to their last day.
      const bool day_matches = event.DayOfMonth >= 1 && event.DayOfMonth <= 31
                                   ? date.day == event.DayOfMonth
                                   : MatchMonthlyWeekday(event.DayOfMonth, event.DayOfWeek,
                                                         static_cast<double>(open_day));
      if (!day_matches) return std::nullopt;
      break;
    }
  }
  return MinuteDateTime(opened);
}

// For (1000, 1005] this tries 1005 down to 1001; for (0, 1000] the bound of 180 stops it at 821.
std::optional<double> EventDueWithin(const TConfigEvent& event, int64_t after_minute, int64_t to_minute) {
  const int64_t oldest = std::max(after_minute + 1, to_minute - kMaxEventCatchUpMinutes + 1);
  if (oldest > to_minute) return EventDueAt(event, to_minute);
  for (int64_t minute = to_minute; minute >= oldest; --minute) {
    if (std::optional<double> stamp = EventDueAt(event, minute)) return stamp;
  }
  return std::nullopt;
}

// --- The scan and the runs ---------------------------------------------------------------

TScheduledEvents::TScheduledEvents(TConfiguration& configuration, THooks hooks)
    : configuration_(configuration), hooks_(std::move(hooks)) {}

TScheduledEvents::~TScheduledEvents() {
  {
    // Set under the lock before WaitForRuns empties the list, so RunScheduledEvent cannot add a
    // run that nobody would join.
    std::lock_guard<std::mutex> lock(runs_lock_);
    stopping_ = true;
  }
  WaitForRuns();
}

void TScheduledEvents::Scan() { ScanAt(platform::LocalDateTime()); }

void TScheduledEvents::ScanAt(double now) {
  std::lock_guard<std::mutex> scan_lock(scan_lock_);
  ReapFinished();
  int64_t now_minute = 0;
  if (!DateTimeMinute(now, now_minute)) return;
  // The minutes since the previous scan; only this one on the first scan and
  // after the clock went back.
  const int64_t after = scanned_ && last_scan_minute_ < now_minute ? last_scan_minute_ : now_minute - 1;
  scanned_ = true;
  last_scan_minute_ = now_minute;

  std::vector<std::string> names;
  configuration_.GetEventNames(names);
  for (const std::string& name : names) {
    TConfigEvent event;
    // GetEvent fails for an event deleted since the names were read. The Running test only saves
    // work, as BeginEventRun makes the binding one.
    if (!configuration_.GetEvent(name, event) || event.Running) continue;
    if (std::optional<double> stamp = EventDueWithin(event, after, now_minute)) RunScheduledEvent(name, *stamp);
  }
}

void TScheduledEvents::ForgetPreviousScan() {
  std::lock_guard<std::mutex> scan_lock(scan_lock_);
  scanned_ = false;
}

bool TScheduledEvents::RunScheduledEvent(const std::string& event_name, double run_stamp) {
  {
    // A run of an event deleted and added again under the same name may
    // still be going: the new one waits for it.
    std::lock_guard<std::mutex> lock(runs_lock_);
    if (stopping_) return false;
    for (const auto& run : runs_) {
      if (!run->Finished() && SameEventName(run->EventName(), event_name)) return false;
    }
  }
  // From here the event is marked running, so a path that starts no thread must reach the reset
  // below, or the event would stay blocked.
  if (!configuration_.BeginEventRun(event_name, run_stamp)) return false;
  auto run = std::make_unique<TScheduledEventThread>(event_name, run_stamp);
  TScheduledEventThread& started = *run;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(runs_lock_);
    // Tested again because the lock was released around BeginEventRun and destruction may have
    // begun meanwhile.
    if (!stopping_) {
      // Listed before the thread starts, and under the lock until thread_ is assigned, so that a
      // joining method never meets a run without its thread, however quickly it finishes.
      runs_.push_back(std::move(run));
      try {
        started.thread_ = std::thread([this, &started] { Execute(started); });
        return true;
      } catch (const std::system_error& error) {
        runs_.pop_back();
        failure = error.what();
      }
    }
  }
  configuration_.SetEventRunning(event_name, false);
  if (!failure.empty()) Log(2, EventLine(event_name, "error [") + failure + "]");
  return false;
}

void TScheduledEvents::Execute(TScheduledEventThread& run) {
  // Event threads run below normal priority, best effort.
  platform::LowerCurrentThreadPriority();
  const std::string& name = run.EventName();
  // An exception leaving a thread's function would terminate the process, so a failing hook ends
  // here as a log line.
  try {
    Log(0, EventLine(name, "started"));
    if (hooks_.Run && hooks_.Run(name)) {
      // An event deleted (or added again) meanwhile is not this run's.
      configuration_.CompleteEventRun(name, run.RunStamp());
      Log(0, EventLine(name, "completed"));
    } else {
      Log(1, EventLine(name, "did not complete"));
    }
  } catch (const std::exception& error) {
    Log(2, EventLine(name, "error [") + error.what() + "]");
  } catch (...) {
    Log(2, EventLine(name, "error [unknown exception]"));
  }
  // Must follow CompleteEventRun, which needs the running mark, and precede finished_: until that
  // flag is set, RunScheduledEvent refuses the same name, so this cannot clear the mark of a newer
  // run.
  configuration_.SetEventRunning(name, false);
  run.finished_.store(true, std::memory_order_release);
}

void TScheduledEvents::Log(uint8_t level, const std::string& message) {
  if (!hooks_.Log) return;
  try {
    hooks_.Log(level, message);
  } catch (...) {
    // The log's own failure must not end a run half way.
  }
}

void TScheduledEvents::ReapFinished() {
  std::list<std::unique_ptr<TScheduledEventThread>> finished;
  {
    std::lock_guard<std::mutex> lock(runs_lock_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      if ((*it)->Finished()) {
        // Taken before the splice, after which the iterator walks the other list.
        auto next = std::next(it);
        finished.splice(finished.end(), runs_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock; these threads have nothing left to do but return.
  for (auto& run : finished) run->thread_.join();
}

size_t TScheduledEvents::RunCount() {
  std::lock_guard<std::mutex> lock(runs_lock_);
  return runs_.size();
}

// Must not be called from a Run hook, whose thread would then join itself. Runs started after the
// swap are not waited for.
void TScheduledEvents::WaitForRuns() {
  std::list<std::unique_ptr<TScheduledEventThread>> all;
  {
    std::lock_guard<std::mutex> lock(runs_lock_);
    all.swap(runs_);
  }
  for (auto& run : all) run->thread_.join();
}

}  // namespace engine
