// The server program's memory of recent log records.
#include "engine/server/tools/log_ring.h"

namespace engine::server_program {

void TLogRing::Add(const TServerLogRecord& record) {
  if (capacity_ == 0) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (records_.size() < capacity_) {
    records_.push_back(record);
    return;
  }
  records_[oldest_] = record;
  oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
}

int32_t TLogRing::Count() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int32_t>(records_.size());
}

bool TLogRing::Get(int32_t number, TServerLogRecord& record) {
  std::lock_guard<std::mutex> lock(lock_);
  if (number < 1 || static_cast<size_t>(number) > records_.size()) return false;
  const size_t index = oldest_ + static_cast<size_t>(number) - 1;
  record = records_[index < records_.size() ? index : index - records_.size()];
  return true;
}

}  // namespace engine::server_program
