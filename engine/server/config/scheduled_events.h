// Scheduled events: the rules that say when an event of the configuration is
// due, the scan that applies them once a minute, and the run of each due
// event on a thread of its own.
//
// Time. Every rule works on the local wall-clock time in whole minutes
// (a date-time cut to its minute): a window's end minute is part of it, and
// a window whose start equals its end is open for that one minute. A time
// window whose start is after its end runs across midnight; it belongs to
// the day on which it opened, and the date window, the weekday and the
// month are those of that day.
//
// Each event kind, at a minute M inside its time window:
//   0 once     never run (LastRun exactly 0.0), and the date window holds.
//   1 hourly   never run, or at least Interval whole hours from LastRun to M
//              (a LastRun after M fails); and the date window. Interval 0
//              runs at every scan.
//   2 daily    the date window; not run in this window yet (LastRun before
//              the window's opening), and never run or at least Interval
//              days from LastRun's day to the window's day.
//   3 weekly   the date window; the window's weekday ticked in DaysOfWeek;
//              not run in this window yet; and the weeks (Sunday to
//              Saturday) from LastRun's week to the window's week are 0 (the
//              week already running) or at least Interval.
//   4 monthly  the date window; the window's month ticked in Months; its
//              day of the month equal to DayOfMonth (1..31), or it is the
//              first..fourth or last DayOfWeek of its month (DayOfMonth 32..36;
//              any other code never matches); not run in this window yet.
//   Any other kind never runs. A LastRun that is not a valid date-time counts
//   as never run (kinds 1 to 4).
// The stamp of a run, which becomes LastRun when it completes, is M itself
// for an hourly event and the opening minute of the window for the others,
// so one window gives at most one completed run.
//
// The scan. It looks at every whole minute after the previous scan's
// minute up to now (at most kMaxEventCatchUpMinutes of them), newest first,
// and starts an event at most once, for the newest minute at which it is
// due. A late scan, or one after the clock jumped forward (a daylight-saving
// change), therefore still catches a window it would have stepped over; a
// gap longer than the bound (the machine slept) is not made up. When the
// clock went back, only the current minute is looked at, and a window
// already run (LastRun at or after its opening) or an hourly LastRun in the
// future keeps the event from running twice.
//
// A run. The scan marks the event running in the configuration (test and
// set under its lock, with the run's stamp) before the run's thread starts,
// so an event never runs twice at once. The thread logs "Scheduled event
// <name> started", calls the Run hook, and on completion stores LastRun
// (the configuration saves itself at once; an event deleted or added again
// meanwhile is left as it is) and logs "... completed"; a run
// that did not complete logs "... did not complete" and leaves LastRun; an
// exception logs "... error [<message>]". In every case the event is marked
// idle again when the thread ends.
//
// Lifetime. The runs' threads belong to this object: finished ones are
// joined at the next scan, and destruction stops new runs and joins every
// running one, waiting for its Run hook to return. Whoever owns the
// configuration and the hooks' targets therefore frees this object first.
//
// Thread-safety: every method may be called from any thread; scans are
// serialised. Locks, outermost first: the scan lock, the configuration's
// lock (never held while a hook runs), the log hook's own; the run list's
// lock is held for no call out of this object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "engine/server/config/config_records.h"

namespace engine {

class TConfiguration;

// The longest span of missed minutes a scan makes up.
inline constexpr int64_t kMaxEventCatchUpMinutes = 180;

// Whole minutes since 1899-12-30 00:00 of a date-time (cut toward the past);
// false for NaN, infinities and dates outside the supported range.
bool DateTimeMinute(double date_time, int64_t& minute);

// The run stamp of `event` when it is due at `minute`, else nothing.
std::optional<double> EventDueAt(const TConfigEvent& event, int64_t minute);

// The run stamp for the newest minute in (after_minute, to_minute] at which
// `event` is due, looking at no more than kMaxEventCatchUpMinutes minutes;
// only to_minute when after_minute is not before it.
std::optional<double> EventDueWithin(const TConfigEvent& event, int64_t after_minute, int64_t to_minute);

class TScheduledEventThread;

class TScheduledEvents {
 public:
  struct THooks {
    // Does the event's work; true when it completed. May raise.
    std::function<bool(const std::string& event_name)> Run;
    // Writes one line of the scheduled-event category (level 0
    // information, 1 warning, 2 error). May raise; the run goes on.
    std::function<void(uint8_t level, const std::string& message)> Log;
  };

  // `configuration` must outlive this object.
  TScheduledEvents(TConfiguration& configuration, THooks hooks);
  // Joins every run (see Lifetime).
  ~TScheduledEvents();
  TScheduledEvents(const TScheduledEvents&) = delete;
  TScheduledEvents& operator=(const TScheduledEvents&) = delete;

  // One scan at the local time now.
  void Scan();
  // One scan as if the local time were `now` (a date-time).
  void ScanAt(double now);
  // The next scan looks at its own minute only: the minutes since the
  // previous one (while the main server was stopped) are not made up.
  void ForgetPreviousScan();

  // Starts a run of `event_name` with `run_stamp` unless the event is
  // missing, already running, or this object is being destroyed; true when
  // a thread was started.
  bool RunScheduledEvent(const std::string& event_name, double run_stamp);

  // Runs whose thread has not been joined yet (finished or not).
  size_t RunCount();
  // Joins every run started so far; the caller makes sure their hooks
  // return.
  void WaitForRuns();

 private:
  friend class TScheduledEventThread;
  void Execute(TScheduledEventThread& run);
  void Log(uint8_t level, const std::string& message);
  // Joins the finished runs.
  void ReapFinished();

  TConfiguration& configuration_;
  THooks hooks_;

  std::mutex scan_lock_;
  bool scanned_ = false;  // under scan_lock_
  int64_t last_scan_minute_ = 0;

  std::mutex runs_lock_;
  bool stopping_ = false;  // under runs_lock_
  std::list<std::unique_ptr<TScheduledEventThread>> runs_;
};

// One run of an event: its name, stamp and thread. Owned by the
// TScheduledEvents that started it.
class TScheduledEventThread {
 public:
  TScheduledEventThread(std::string event_name, double run_stamp)
      : event_name_(std::move(event_name)), run_stamp_(run_stamp) {}
  const std::string& EventName() const { return event_name_; }
  double RunStamp() const { return run_stamp_; }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  friend class TScheduledEvents;
  const std::string event_name_;
  const double run_stamp_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace engine
