/*
 * Sleeps out the pause between lock tries in short slices, looking at the caller's flag and the
 * calling thread's flag before each one; the scope object sets the thread's flag and puts the
 * former one back when it ends.
 */
#include "engine/storage/lock_wait.h"

#include <algorithm>
#include <thread>

#include "engine/storage/data_session.h"

namespace engine {

namespace {

thread_local const std::atomic<bool>* thread_stop = nullptr;

bool Set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_acquire); }

}  // namespace

LockWaitStopScope::LockWaitStopScope(const std::atomic<bool>* stop) : previous_(thread_stop) {
  if (stop != nullptr) thread_stop = stop;
}

LockWaitStopScope::~LockWaitStopScope() { thread_stop = previous_; }

bool PauseBeforeLockRetry(const std::atomic<bool>* cancel, uint32_t milliseconds) {
  auto left = std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Tested before the time left, so a flag set during the last slice, or before a pause of 0
    // milliseconds, still gives false.
    if (Set(cancel) || Set(thread_stop)) return false;
    if (left.count() <= 0) return true;
    const auto slice = std::min(left, kLockPauseSlice);
    std::this_thread::sleep_for(slice);
    left -= slice;
  }
}

bool PauseBeforeLockRetry(const TDataSession& session, uint32_t milliseconds) {
  return PauseBeforeLockRetry(session.LockWaitCancel(), milliseconds);
}

}  // namespace engine
