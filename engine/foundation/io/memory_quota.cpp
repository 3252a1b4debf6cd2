/*
 * Counts bytes against a limit with atomics alone, taking no lock, and carries each change up the
 * chain of parents.
 */
#include "engine/foundation/io/memory_quota.h"

#include <algorithm>

namespace engine {

bool TMemoryQuota::Charge(int64_t bytes) {
  int64_t used = used_.load();
  do {
    if (bytes > limit_.load() - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  // This level is charged first, so a refusal further up has to be taken back here.
  if (parent_ && !parent_->Charge(bytes)) {
    used_.fetch_sub(bytes);
    return false;
  }
  return true;
}

void TMemoryQuota::Add(int64_t bytes) {
  used_.fetch_add(bytes);
  if (parent_) parent_->Add(bytes);
}

void TMemoryQuota::Release(int64_t bytes) {
  int64_t used = used_.load();
  while (!used_.compare_exchange_weak(used, std::max<int64_t>(used - bytes, 0))) {
  }
  if (parent_) parent_->Release(bytes);
}

}  // namespace engine
