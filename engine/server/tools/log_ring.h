// The server program's memory of recent log records: the newest `capacity`
// records as the server handed them to the log hook, which the
// administration port's log requests read. Records are numbered from 1, the
// oldest kept first; once full, each new record drops the oldest, so the
// numbers shift by one.
//
// Security records (IsSecurityRecord: the server's start and stop, its
// configuration and administration changes, logins and refused logins)
// that the newest `capacity` no longer hold are kept apart and come first
// in the numbering, in the order they were added (they are older than
// every other record kept). So a flood of other lines, however long,
// cannot push them out. Refused logins (IsRefusedLoginRecord), which any
// peer can cause, have a share of their own: the newest capacity / 4 of
// them (at least 1); those pushed out of it are counted, not kept, and one
// summary record stands first for them ("N older refused logins were not
// kept ...", dated as the newest of them). Every other security record is
// kept among the newest `capacity` of its kinds, so refusals can never
// push out a login, a start or an administration change.
//
// Memory: grows to 2 x `capacity` + the share of records of
// kServerLogRecordSize bytes and is then reused; adding never allocates
// after that.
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
  explicit TLogRing(size_t capacity);

  void Add(const TServerLogRecord& record);
  int32_t Count();
  // Record `number`; false, leaving `record` as it is, outside 1..Count().
  bool Get(int32_t number, TServerLogRecord& record);

 private:
  struct TItem {
    uint64_t Sequence = 0;  // the order of Add
    TServerLogRecord Record{};
  };
  // The newest `capacity` items given to Put, oldest first.
  class TRing {
   public:
    explicit TRing(size_t capacity) : capacity_(capacity) {}
    // Adds `item`; when full, the oldest makes room and is copied to
    // `dropped` (true returned).
    bool Put(const TItem& item, TItem& dropped);
    size_t Size() const { return items_.size(); }
    // `index` 0 is the oldest; below Size().
    const TItem& At(size_t index) const;

   private:
    const size_t capacity_;
    std::vector<TItem> items_;
    size_t oldest_ = 0;  // index of the oldest once full
  };

  // Under lock_: the kept security record at `index` of both stores
  // merged in the order of their addition.
  const TServerLogRecord& KeptSecurityRecord(size_t index) const;

  std::mutex lock_;
  uint64_t added_ = 0;        // under lock_
  TRing recent_;              // under lock_: every record
  TRing security_;            // under lock_: the security records but refused logins recent_ dropped
  TRing refusals_;            // under lock_: the refused logins recent_ dropped, their share
  uint64_t refusals_lost_ = 0;  // under lock_: refused logins refusals_ dropped
  TServerLogRecord lost_summary_{};  // under lock_: their summary, when refusals_lost_ > 0
};

}  // namespace engine::server_program
