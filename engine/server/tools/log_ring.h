// The server program's memory of recent log records: the newest `capacity`
// records as the server handed them to the log hook, which the
// administration port's log requests read. Records are numbered from 1, the
// oldest kept first; once full, each new record drops the oldest, so the
// numbers shift by one.
//
// Security records (IsSecurityRecord: the server's start and stop, its
// configuration file, logins and refused logins) that the newest `capacity`
// no longer hold are kept apart, the newest `capacity` of them, and come
// first in the numbering (they are older than every other record kept). So
// a flood of other lines, however long, cannot push them out; only newer
// security records can.
//
// Memory: grows to 2 x `capacity` records of kServerLogRecordSize bytes
// and is then reused; adding never allocates after that.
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
  explicit TLogRing(size_t capacity) : recent_(capacity), security_(capacity) {}

  void Add(const TServerLogRecord& record);
  int32_t Count();
  // Record `number`; false, leaving `record` as it is, outside 1..Count().
  bool Get(int32_t number, TServerLogRecord& record);

 private:
  // The newest `capacity` records given to Put, oldest first.
  class TRing {
   public:
    explicit TRing(size_t capacity) : capacity_(capacity) {}
    // Adds `record`; when full, the oldest makes room and is copied to
    // `dropped` (true returned).
    bool Put(const TServerLogRecord& record, TServerLogRecord& dropped);
    size_t Size() const { return records_.size(); }
    // `index` 0 is the oldest; below Size().
    const TServerLogRecord& At(size_t index) const;

   private:
    const size_t capacity_;
    std::vector<TServerLogRecord> records_;
    size_t oldest_ = 0;  // index of the oldest once full
  };

  std::mutex lock_;
  TRing recent_;    // under lock_: every record
  TRing security_;  // under lock_: the security records recent_ dropped
};

}  // namespace engine::server_program
