// The server program's memory of recent log records.
#include "engine/server/tools/log_ring.h"

#include <algorithm>
#include <string>

#include "engine/server/log_record.h"

namespace engine::server_program {

namespace {

// Keeps the latest log records and saves the security records among those pushed out. Add hands a
// dropped refused login to refusals_ and any other dropped security record to security_, so a
// flood of refusals fills only its own share: 2 places for a capacity of 10, 1 for 3. Refusals
// pushed out of that share are counted in one summary record. Get numbers the summary first, then
// both kept rings merged by sequence, then the recent records, and Count adds up the same parts
// under the same lock.
size_t RefusalShare(size_t capacity) { return capacity == 0 ? 0 : std::max<size_t>(capacity / 4, 1); }

}  // namespace

TLogRing::TLogRing(size_t capacity)
    : recent_(capacity), security_(capacity), refusals_(RefusalShare(capacity)) {}

// Returns true only when a full ring had to give up its oldest item, which is then in `dropped`.
// With a capacity of 0 the item is not stored and false is returned.
bool TLogRing::TRing::Put(const TItem& item, TItem& dropped) {
  if (capacity_ == 0) return false;
  if (items_.size() < capacity_) {
    items_.push_back(item);
    return false;
  }
  dropped = items_[oldest_];
  items_[oldest_] = item;
  oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
  return true;
}

// Index 0 is the oldest item, and the index must be below the size, so one subtraction is enough
// to wrap: with 3 items and oldest_ at 2, index 2 gives 4 and then slot 1.
const TLogRing::TItem& TLogRing::TRing::At(size_t index) const {
  const size_t at = oldest_ + index;
  return items_[at < items_.size() ? at : at - items_.size()];
}

void TLogRing::Add(const TServerLogRecord& record) {
  std::lock_guard<std::mutex> lock(lock_);
  TItem dropped;
  // The sequence number given here stays with the item in whichever ring it moves to. Items leave
  // recent_ oldest first, so each kept ring ascends by sequence, which KeptSecurityRecord relies
  // on.
  if (!recent_.Put({++added_, record}, dropped)) return;
  const uint8_t category = dropped.Record[kLogCategoryOffset];
  if (!IsSecurityRecord(category)) return;
  TItem lost;
  if (!IsRefusedLoginRecord(category)) {
    security_.Put(dropped, lost);
    return;
  }
  // Past its share a refusal is counted, never kept in another's place.
  if (!refusals_.Put(dropped, lost)) return;
  ++refusals_lost_;
  // Refusals are lost oldest first, so the one just lost is the newest of them and lends the
  // summary its time.
  const TLogEntry newest = ReadLogRecord(lost.Record);
  lost_summary_ = MakeLogRecord(newest.EventDateTime, llWarning, lcInvalidLogin,
                                std::to_string(refusals_lost_) +
                                    " older refused logins were not kept (past their share of the log); "
                                    "the newest of them was at this time",
                                {});
}

int32_t TLogRing::Count() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int32_t>((refusals_lost_ > 0 ? 1 : 0) + security_.Size() + refusals_.Size() + recent_.Size());
}

// Called with lock_ held and an index below the two sizes together. With security sequences 2, 5,
// 9 and refusals 3, 4, index 3 settles on one from security_ and two from refusals_, and returns
// 5.
const TServerLogRecord& TLogRing::KeptSecurityRecord(size_t index) const {
  // The index-th of two runs each ascending by sequence: the count taken
  // from security_ is the smallest `from_security` such that the next of
  // refusals_ comes before the next of security_ (a binary search).
  size_t low = index > refusals_.Size() ? index - refusals_.Size() : 0;
  // These bounds keep both counts within their rings, so At is never asked for a missing item.
  size_t high = std::min(index, security_.Size());
  while (low < high) {
    const size_t from_security = (low + high) / 2;
    const size_t from_refusals = index - from_security;
    // Too few from security_ when its next comes before refusals_' last taken.
    if (from_refusals > 0 && security_.At(from_security).Sequence < refusals_.At(from_refusals - 1).Sequence) {
      low = from_security + 1;
    } else {
      high = from_security;
    }
  }
  const size_t from_security = low;
  const size_t from_refusals = index - from_security;
  if (from_refusals >= refusals_.Size()) return security_.At(from_security).Record;
  if (from_security >= security_.Size()) return refusals_.At(from_refusals).Record;
  const TItem& a = security_.At(from_security);
  const TItem& b = refusals_.At(from_refusals);
  return a.Sequence < b.Sequence ? a.Record : b.Record;
}

// Numbers start at 1, and false leaves `record` untouched. With a summary, 4 kept and 10 recent
// records, 1 is the summary, 2 to 5 are the kept ones and 6 is the oldest recent one.
bool TLogRing::Get(int32_t number, TServerLogRecord& record) {
  std::lock_guard<std::mutex> lock(lock_);
  const size_t summary = refusals_lost_ > 0 ? 1 : 0;
  const size_t kept = security_.Size() + refusals_.Size();
  if (number < 1 || static_cast<size_t>(number) > summary + kept + recent_.Size()) return false;
  size_t index = static_cast<size_t>(number) - 1;
  if (index < summary) {
    record = lost_summary_;
    return true;
  }
  index -= summary;
  record = index < kept ? KeptSecurityRecord(index) : recent_.At(index - kept).Record;
  return true;
}

}  // namespace engine::server_program
