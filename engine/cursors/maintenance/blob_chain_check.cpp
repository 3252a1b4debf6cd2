// The check of one BLOB chain for verify and repair, and of the free-block
// chain once every live chain was walked.
//
// A walk marks each block it keeps in the run's block marks, so that a chain
// met again (its own, or another record's) ends the walk: every walk is
// bounded by the blocks the file holds, and no block belongs to two chains
// after a repair. Blocks of a chain that is cut or dropped lose their mark
// and go to the free chain when the repair rebuilds it.
//
// A chain holds exactly the value's total size (kept in its first block):
// every block with a successor is full, the last holds the rest (1 to a
// block's capacity); the last block's unused tail is the only slack the
// format has. The links and stamps are checked before the total: a chain
// whose links hold is the better witness of the value, so a total that
// disagrees with it (zeroed, short, long) is the finding, and a repair
// gives the first block the chain's size rather than cutting the value to
// the total or dropping it.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/block.h"
#include "engine/storage/data_table.h"

namespace engine {

namespace {

// Blocks of the BLOB file on disk, at most what its header claims.
uint32_t BlocksOnDisk(TBlobFile& file, uint32_t claimed) {
  if (claimed == 0 || !file.Opened()) return 0;
  const int64_t size = file.GetSize();
  const uint64_t area = file.GetBufferAreaOffset();
  const uint32_t unit = file.GetDiskBufferSize();
  if (unit == 0 || size <= 0 || static_cast<uint64_t>(size) <= area) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>((static_cast<uint64_t>(size) - area) / unit, claimed));
}

}  // namespace

bool TDataCursor::VerifyBlobChain(bool verify_only, uint32_t& first_block, uint32_t stamp, uint32_t number,
                                  uint32_t record_id, bool upgrading) {
  if (first_block == 0) return true;
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  const bool fix = !verify_only;
  // Outside a run the marks serve this walk alone and go with it.
  const bool own_marks = repair_block_marks_.empty();
  struct TOwnMarks {
    std::vector<uint32_t>& marks;
    bool own;
    ~TOwnMarks() {
      if (own) marks.clear();
    }
  } drop_marks{repair_block_marks_, false};
  if (own_marks) {
    repair_block_marks_.assign(size_t{BlocksOnDisk(table_->BlobFile(), GetBlobBlockCount())} + 1, 0);
    drop_marks.own = true;
  }
  const uint32_t limit = static_cast<uint32_t>(repair_block_marks_.size() - 1);
  if (++repair_walk_ == 0) repair_walk_ = 1;
  const uint32_t walk = repair_walk_;
  bool sound = true;
  auto report = [&](const char* finding) {
    std::string text = std::string(finding) + " in BLOB file for physical record # " + std::to_string(number) +
                       " (logical record ID of " + std::to_string(static_cast<int32_t>(record_id)) + ")";
    if (fix) text += ", error fixed";
    if (text.size() > 255) text.resize(255);
    DoLogMessage(text);
    sound = false;
  };
  auto fetch = [&](uint32_t block_number, uint32_t ahead) {
    TBlock* block = nullptr;
    BlobReadAhead = std::max<uint32_t>(ahead, 1);
    const bool got = GetBlobBlock(static_cast<int32_t>(block_number), ahead > 1, 1, block);
    BlobReadAhead = 1;
    if (!got || !block) table_->BlobFile().BuffersCorrupt();
    return block;
  };

  const uint32_t first = first_block;
  // A first block outside the file, or one another chain holds already.
  if (first > limit || repair_block_marks_[first] != 0) {
    report("Invalid BLOB offset");
    if (fix) first_block = 0;
    return false;
  }
  TBlock* current = fetch(first, 1);
  if (current->GetBlobStamp() != stamp) {
    if (upgrading && fix) {
      current->SetBlobStamp(stamp);
    } else {
      ReleaseBlobBlock(current);
      report("Invalid BLOB offset");
      if (fix) first_block = 0;
      return false;
    }
  }
  // A total past the signed range reads as no total at all.
  const int64_t total = static_cast<int32_t>(current->GetBlobSize());
  if (fix) current->SetPriorBlock(0);
  repair_block_marks_[first] = walk;
  const uint32_t capacity = current->DataCapacity();
  const uint64_t blocks_needed =
      total <= 0 ? 1 : (static_cast<uint64_t>(total) + capacity - 1) / std::max<uint32_t>(capacity, 1);
  uint32_t current_number = first;
  uint64_t walked = 1;
  int64_t accumulated = 0;
  try {
    while (current->GetNextBlock() != 0) {
      const uint32_t next = current->GetNextBlock();
      // A block with a successor is full.
      if (current->GetUsedSize() != capacity) {
        report("Invalid block size");
        if (fix) current->SetNextBlock(0);
        break;
      }
      if (next < 1 || next > limit) {
        report("Invalid intra-block pointer");
        if (fix) current->SetNextBlock(0);
        break;
      }
      if (repair_block_marks_[next] == walk) {
        report("Recursive intra-block pointer");
        if (fix) current->SetNextBlock(0);
        break;
      }
      if (repair_block_marks_[next] != 0) {
        // A block of another record's chain.
        report("Invalid intra-block pointer");
        if (fix) current->SetNextBlock(0);
        break;
      }
      const uint64_t ahead = blocks_needed > walked ? blocks_needed - walked : 1;
      TBlock* following = fetch(next, static_cast<uint32_t>(std::min<uint64_t>(ahead, 64)));
      if (following->GetBlobStamp() != stamp) {
        if (upgrading && fix) {
          following->SetBlobStamp(stamp);
        } else {
          ReleaseBlobBlock(following);
          report("Invalid intra-block pointer");
          if (fix) current->SetNextBlock(0);
          break;
        }
      }
      accumulated += current->GetUsedSize();
      if (fix) following->SetPriorBlock(current_number);
      ReleaseBlobBlock(current);
      current = following;
      current_number = next;
      repair_block_marks_[next] = walk;
      ++walked;
    }
    // The block that ends the chain counts, also where a walk was cut.
    uint32_t used = current->GetUsedSize();
    if (used > capacity) {
      report("Invalid block size");
      if (fix) current->SetUsedSize(static_cast<uint16_t>(capacity));
      used = capacity;
    }
    accumulated += used;
    // A stored value is never empty (an empty one keeps no chain).
    if (accumulated != total || accumulated == 0) {
      report("BLOB size mismatch");
      if (fix) {
        if (accumulated == 0) {
          first_block = 0;
        } else if (current_number == first) {
          current->SetBlobSize(static_cast<uint32_t>(accumulated));
        } else {
          TBlock* head = fetch(first, 1);
          head->SetBlobSize(static_cast<uint32_t>(accumulated));
          ReleaseBlobBlock(head);
        }
      }
    }
  } catch (...) {
    ReleaseBlobBlock(current);
    throw;
  }
  ReleaseBlobBlock(current);
  if (fix && first_block == 0) {
    // The value is dropped: its blocks are free again.
    for (uint32_t& mark : repair_block_marks_) {
      if (mark == walk) mark = 0;
    }
  }
  return sound;
}

}  // namespace engine
