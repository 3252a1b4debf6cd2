#include "engine/storage/lock_wait.h"

#include <algorithm>
#include <thread>

#include "engine/storage/data_session.h"

namespace engine {

bool PauseBeforeLockRetry(const std::atomic<bool>* cancel, uint32_t milliseconds) {
  auto left = std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return false;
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
