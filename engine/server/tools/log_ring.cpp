// The server program's memory of recent log records.
#include "engine/server/tools/log_ring.h"

#include "engine/server/log_record.h"

namespace engine::server_program {

bool TLogRing::TRing::Put(const TServerLogRecord& record, TServerLogRecord& dropped) {
  if (capacity_ == 0) return false;
  if (records_.size() < capacity_) {
    records_.push_back(record);
    return false;
  }
  dropped = records_[oldest_];
  records_[oldest_] = record;
  oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
  return true;
}

const TServerLogRecord& TLogRing::TRing::At(size_t index) const {
  const size_t at = oldest_ + index;
  return records_[at < records_.size() ? at : at - records_.size()];
}

void TLogRing::Add(const TServerLogRecord& record) {
  std::lock_guard<std::mutex> lock(lock_);
  TServerLogRecord dropped;
  if (!recent_.Put(record, dropped) || !IsSecurityRecord(dropped[kLogCategoryOffset])) return;
  TServerLogRecord ignored;
  security_.Put(dropped, ignored);
}

int32_t TLogRing::Count() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int32_t>(security_.Size() + recent_.Size());
}

bool TLogRing::Get(int32_t number, TServerLogRecord& record) {
  std::lock_guard<std::mutex> lock(lock_);
  if (number < 1 || static_cast<size_t>(number) > security_.Size() + recent_.Size()) return false;
  const size_t index = static_cast<size_t>(number) - 1;
  record = index < security_.Size() ? security_.At(index) : recent_.At(index - security_.Size());
  return true;
}

}  // namespace engine::server_program
