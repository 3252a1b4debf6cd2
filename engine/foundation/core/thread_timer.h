// A timer that runs its handler on a worker thread of its own, for code
// without a message loop (the database server's sweeps, a remote session's
// ping).
//
// The timer runs exactly while Interval is not 0, Enabled is true and a
// handler is set. Each change of one of the three replaces the worker: the
// old worker is told to stop and a new one starts at once; setters never
// wait for a handler call in progress. A worker waits Interval milliseconds,
// calls the handler, and waits again, so the period is the interval plus the
// handler's run time and missed periods are not made up.
//
// Stopping is a flag the worker reads under its lock, so a stop is never
// lost: once a setter has stopped a worker, that worker starts no further
// handler call (one already under way finishes).
//
// Destruction stops every worker and waits until none is inside the handler,
// so nothing the handler uses may go before the timer; do not destroy a
// timer while holding a lock its handler takes. A handler may destroy its own
// timer: the destructor then waits for the other workers only, and the
// calling worker ends when the handler returns, touching nothing of the
// timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

struct TTimerThread;
struct TTimerThreadState;

class TThreadTimer {
 public:
  using TTimerEvent = std::function<void(TThreadTimer& timer)>;

  TThreadTimer();  // Interval 1000 ms, disabled, no handler
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  uint32_t Interval() const;
  bool Enabled() const;
  // Each restarts the worker when the value changes.
  void SetInterval(uint32_t milliseconds);
  void SetEnabled(bool enabled);
  // Always restarts the worker, even with the same handler.
  void SetOnTimer(TTimerEvent handler);

  // Calls the handler with this timer, when one is set.
  void DoTimer();

 private:
  void UpdateTimer();  // with mutex_ held
  void Fire(TTimerThreadState& state);
  void StopCurrent();  // with mutex_ held
  void ReapFinished(std::vector<std::unique_ptr<TTimerThread>>& finished);  // with mutex_ held

  mutable std::mutex mutex_;
  uint32_t interval_ = 1000;
  bool enabled_ = false;
  TTimerEvent on_timer_;
  bool destroying_ = false;
  TTimerThread* current_ = nullptr;                      // the running worker, if any
  std::vector<std::unique_ptr<TTimerThread>> workers_;   // current and stopped, not yet joined
};

}  // namespace engine
