/*
 * Keeps a map of locked ranges per file in step with the steps its callers pass in. Lock looks for
 * a clash, runs the step and then records the range; Unlock finds the exact range, runs the step
 * and then erases it. One mutex covers each whole sequence, and a file left without ranges loses
 * its entry.
 */
#include "platform/range_lock_table.h"

#include <atomic>
#include <cerrno>

namespace platform {

RangeLockTable& RangeLockTable::Instance() {
  static RangeLockTable* table = new RangeLockTable;  // never destroyed: handles may outlive statics
  return *table;
}

uint64_t RangeLockTable::NewOwner() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool RangeLockTable::Lock(const FileKey& file, uint64_t owner, int64_t first, int64_t last,
                          LockStep acquire) {
  std::lock_guard<std::mutex> guard(mutex_);
  Ranges& ranges = files_[file];
  // The only range that can overlap is the last one starting at or before
  // `last`: every earlier one ends before it begins.
  auto after = ranges.upper_bound(last);
  // With [0,9] and [20,29] held, a request for [5,12] finds the range at 0, and 9 >= 5 is a clash;
  // [10,19] passes, as 9 < 10.
  if (after != ranges.begin() && std::prev(after)->second.last >= first) {
    if (ranges.empty()) files_.erase(file);
    errno = EAGAIN;
    return false;
  }
  if (!acquire()) {
    int error = errno;
    if (ranges.empty()) files_.erase(file);
    errno = error;
    return false;
  }
  ranges.emplace_hint(after, first, Held{last, owner});
  return true;
}

bool RangeLockTable::Unlock(const FileKey& file, uint64_t owner, int64_t first, int64_t last,
                            LockStep release) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto ranges = files_.find(file);
  if (ranges == files_.end()) {
    errno = EINVAL;
    return false;
  }
  auto held = ranges->second.find(first);
  if (held == ranges->second.end() || held->second.last != last || held->second.owner != owner) {
    errno = EINVAL;
    return false;
  }
  // A failed release keeps the range recorded, with errno as the step left it.
  if (!release()) return false;
  ranges->second.erase(held);
  if (ranges->second.empty()) files_.erase(ranges);
  return true;
}

void RangeLockTable::ReleaseOwner(const FileKey& file, uint64_t owner) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto ranges = files_.find(file);
  if (ranges == files_.end()) return;
  std::erase_if(ranges->second, [owner](const auto& entry) { return entry.second.owner == owner; });
  if (ranges->second.empty()) files_.erase(ranges);
}

}  // namespace platform
