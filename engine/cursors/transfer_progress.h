// Progress of the cursor's import, export and stream operations: the
// percentage of the work done is reported through the cursor's progress
// hook each time it grew by the session's percent step, and 100 once at
// the end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_session.h"

namespace engine {

class TTransferProgress {
 public:
  explicit TTransferProgress(TDataCursor& cursor)
      : cursor_(cursor), step_(std::max<uint32_t>(cursor.GetSession().ProgressPercentStep(), 1)) {}
  void Report(uint64_t done, uint64_t total) {
    const uint32_t percent = total == 0 ? 100 : static_cast<uint32_t>(std::min<uint64_t>(done * 100 / total, 100));
    if (percent >= last_ + step_ && percent < 100) {
      last_ = percent;
      cursor_.DoProgress(static_cast<uint8_t>(percent));
    }
  }
  void Finish() {
    if (finished_) return;
    finished_ = true;
    cursor_.DoProgress(100);
  }

 private:
  TDataCursor& cursor_;
  uint32_t step_;
  uint32_t last_ = 0;
  bool finished_ = false;
};

}  // namespace engine
