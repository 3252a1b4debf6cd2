// A gate that test code running on other threads waits at until the test
// opens it, counting the threads that arrived. Every wait is bounded, so a
// failing test ends instead of hanging. Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/testing/test_time.h"

namespace platform::testing {

class Gate {
 public:
  // Generous: the bound only ends a failing test.
  static inline const std::chrono::milliseconds kBound = Scaled(kEventDeadline);

  // Counts the caller as arrived and waits until the gate is open (false
  // when the bound passed first).
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, kBound, [&] { return open_; });
  }
  // Waits until `count` threads have arrived; false when the bound passed.
  bool AwaitArrived(int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return arrived_ >= count; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

}  // namespace platform::testing
