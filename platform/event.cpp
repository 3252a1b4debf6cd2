#include "platform/event.h"

#include <chrono>

namespace platform {

namespace {
// The longest wait measured on the clock (about 139 years): its nanoseconds
// added to the steady clock stay within 64 bits. Anything longer is forever.
constexpr int64_t kLongestTimedWaitMs = int64_t{1} << 42;
}  // namespace

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    ++generation_;
  }
  changed_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

void Event::Pulse() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
    ++generation_;
  }
  changed_.notify_all();
}

Event::WaitResult Event::Wait(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t start = generation_;
  auto woken = [&] { return signalled_ || generation_ != start; };
  if (timeout_ms < 0 || timeout_ms > kLongestTimedWaitMs) {
    changed_.wait(lock, woken);
    return WaitResult::kSignalled;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), woken) ? WaitResult::kSignalled
                                                                                : WaitResult::kTimedOut;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

}  // namespace platform
