/*
 * Records the faults found in a table file's header and works out the next unit number from the
 * file's real length. CheckUnitCount hands what it finds to Fault, which raises or logs by mode,
 * and cuts the file itself when fixing.
 */
#include "engine/storage/header_check.h"

#include <algorithm>
#include <stdexcept>

#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/data_file.h"

namespace engine {

void THeaderCheck::Fault(const std::string& text, std::string_view fixed_ending) {
  clean_ = false;
  if (mode_ == TMode::Verify) {
    raise_();
    throw std::logic_error("header verification did not raise");
  }
  // Set before the owner test, so an unfixable fault is remembered even when there is no owner to
  // log it.
  if (mode_ == TMode::Fix && fixed_ending == kErrorCannotBeFixed) unfixable_ = true;
  if (!owner_) return;
  if (mode_ == TMode::Report) {
    owner_->DoLogMessage(cursor_, text);
  } else {
    owner_->DoLogMessage(cursor_, text + std::string(fixed_ending));
  }
}

uint32_t CheckUnitCount(THeaderCheck& check, TBufferedFile& file, uint32_t next_unit, bool flush,
                        std::string_view partial, std::string_view count) {
  const uint32_t unit = file.GetDiskBufferSize();
  if (!check.Repairing() || unit == 0) return next_unit;
  const uint64_t area = file.GetBufferAreaOffset();
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(file.GetSize(), 0));
  const uint64_t bytes = file_size > area ? file_size - area : 0;
  // With 4096-byte units after a 1000-byte header, a 10000-byte file has 9000 bytes of units: 2
  // whole ones and 808 bytes over. A fix cuts it to 9192 bytes, and the next unit number becomes
  // 3.
  const uint64_t whole = bytes / unit;
  if (bytes % unit != 0) {
    check.Fault(std::string(partial));
    if (check.Fixing()) {
      file.SetSize(static_cast<int64_t>(area + whole * unit));
      if (flush) file.Flush();
    }
  }
  if (next_unit != whole + 1) {
    check.Fault(std::string(count));
    next_unit = static_cast<uint32_t>(std::min<uint64_t>(whole + 1, UINT32_MAX));
  }
  return next_unit;
}

}  // namespace engine
