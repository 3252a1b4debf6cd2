// The server program's memory of recent log records: the newest `capacity`
// records as the server handed them to the log hook, which the
// administration port's log requests read. Records are numbered from 1, the
// oldest kept first; once full, each new record drops the oldest, so the
// numbers shift by one.
//
// Memory: grows to `capacity` records of kServerLogRecordSize bytes and is
// then reused; adding never allocates after that.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/foundation/core/data_engine.h"

namespace engine::server_program {

inline constexpr uint32_t kDefaultLogRecords = 10000;
inline constexpr uint32_t kMaxLogRecords = 1000000;

class TLogRing {
 public:
  // `capacity` 0 keeps nothing.
  explicit TLogRing(size_t capacity) : capacity_(capacity) {}

  void Add(const TServerLogRecord& record);
  int32_t Count();
  // Record `number`; false, leaving `record` as it is, outside 1..Count().
  bool Get(int32_t number, TServerLogRecord& record);

 private:
  const size_t capacity_;
  std::mutex lock_;
  std::vector<TServerLogRecord> records_;  // under lock_
  size_t oldest_ = 0;                      // under lock_; index of number 1 once full
};

}  // namespace engine::server_program
