// A manual-reset event built on a condition variable with a predicate, so a
// wake-up can never be lost: `Set` stays signalled until `Reset`; `Pulse`
// wakes every thread already waiting (each waiter watches a generation number
// that the pulse advances) and leaves the event not signalled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Event {
 public:
  enum class WaitResult { kSignalled, kTimedOut };

  void Set();
  void Reset();
  void Pulse();
  // Waits until the event is set or pulsed; a negative timeout, or one of
  // more than a century, waits forever.
  WaitResult Wait(int64_t timeout_ms);
  bool IsSet() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
  uint64_t generation_ = 0;
};

}  // namespace platform
