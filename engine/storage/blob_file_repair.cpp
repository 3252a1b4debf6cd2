// Verification and repair of the BLOB file's header.
#include <algorithm>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/header_check.h"
#include "engine/storage/table_file_support.h"
#include "platform/byte_order.h"

namespace engine {

void TBlobFile::VerifyHeader() {
  // Verification and repair share CheckHeader; the check's mode and this callback, which raises
  // 8961, are what tell them apart.
  THeaderCheck check(THeaderCheck::TMode::Verify, owner_, nullptr, [this] { Raise(DUVEZE_HEADERCORRUPT); });
  CheckHeader(check);
}

bool TBlobFile::RepairHeader(TDataCursor* cursor, bool report_only) {
  if (!report_only) FlushBuffers(false);  // the blocks as they are, before the file is cut
  THeaderCheck check(report_only ? THeaderCheck::TMode::Report : THeaderCheck::TMode::Fix, owner_, cursor,
                     [this] { Raise(DUVEZE_HEADERCORRUPT); });
  CheckHeader(check);
  return check.Clean();
}

// Works out the corrected values first and stores them only when fixing, so verifying or reporting
// leaves the header image alone.
void TBlobFile::CheckHeader(THeaderCheck& check) {
  if (stamp_damaged_) check.Fault("Invalid format or signature in BLOB file header");
  const uint32_t next_block =
      CheckUnitCount(check, *this, GetNextBlock(), owner_ && owner_->ForceBufferFlush(),
                     "BLOB blocks not aligned on even block size boundaries", "Physical BLOB block count not correct");
  uint32_t free_head = GetFreeBlockHead();
  // The free head is tested against the checked block count, not the stored one: with next_block
  // 11, blocks up to 10 can be valid. The test for 0 keeps the subtraction from wrapping.
  if (!IsValidUnitNumber(free_head, next_block == 0 ? 0 : next_block - 1)) {
    check.Fault("Invalid free BLOB block pointer in header");
    free_head = 0;
  }
  if (!check.Fixing()) return;
  SetU32(blob_header::kNextBlock, next_block);
  SetU32(blob_header::kFreeBlockHead, free_head);
  header_[blob_header::kVersion] = kTableFileVersion;
  if (stamp_damaged_) CopyFormatStamp(data_.HeaderImage().data(), header_.data());
  // Cleared once the stamp is replaced, so a later check of the same open file does not report it
  // again.
  stamp_damaged_ = false;
  MarkChanged();
  FreeBuffers();  // blocks beyond a cut end are gone
  ResetBuffers();
}

}  // namespace engine
