// Setting a transaction's changed units aside in a work file, so that the
// memory a transaction holds is bounded by a setting rather than by what it
// changes (see "Setting aside" in buffered_file.h).
#include <algorithm>
#include <cstring>

#include "engine/foundation/io/buffered_file.h"
#include "engine/foundation/io/engine_services.h"
#include "engine/foundation/io/os_layer.h"

namespace engine {

void TBufferedFile::NoteChanged(TBuffer* buffer, bool changed) {
  // Also for a changed buffer whose block grew (an index page gaining
  // entries): it counts what it holds now.
  const int64_t charge = changed ? buffer->charged_ + kChangedBufferOverhead : 0;
  // Changed now: its buffer holds it again, the copy set aside is stale.
  if (changed && buffer->change_charge_ == 0 && spill_) spill_->Forget(buffer->number_);
  changed_bytes_ += charge - buffer->change_charge_;
  AddChangedMemory(charge - buffer->change_charge_);
  buffer->change_charge_ = charge;
}

bool TBufferedFile::SpillDue() {
  // Cheap first: the process-wide total, then this file's own share (a
  // file with little of it leaves the setting aside to the others), then
  // the transaction. Never while a batch read loads its units: the
  // buffers it loaded must stay until it ends.
  if (changed_bytes_ == 0 || batch_size_ != 0) return false;
  const int64_t limit = engine_.TransactionMemoryLimit();
  if (TotalChangedMemory() <= limit || changed_bytes_ < limit / 8) return false;
  return InTransaction() && !InMemory && File() != nullptr;
}

void TBufferedFile::SpillChanges() {
  CollectChanged(true, set_aside_list_);
  if (set_aside_list_.empty()) return;
  const uint32_t disk = GetDiskBufferSize();
  if (disk == 0 || disk > kMaxUnitSize) BuffersCorrupt();
  if (!spill_) spill_ = std::make_unique<TChangeSpill>(engine_);
  WriteRuns(set_aside_list_, disk, TRunJoin::OverGaps, &TBufferedFile::SetAsideRun);
  set_aside_list_.clear();
  // The buffers set aside are clean now: the cache keeps what it keeps
  // outside a transaction beside the changes still held (the most recently
  // used, which the next changes are likely to touch again) and frees the
  // others, which the work file holds.
  const int32_t keep = std::max(GetMaxBufferCount(), 0);
  while (count_ - unusable_count_ > static_cast<size_t>(keep) && FreeOldestBuffer()) {
  }
  capacity_ = static_cast<int32_t>(std::min<size_t>(std::max<size_t>(count_, static_cast<size_t>(keep)), INT32_MAX));
}

void TBufferedFile::SetAsideRun(const std::vector<TBuffer*>& list, const TRun& run, uint32_t disk) {
  const size_t bytes = static_cast<size_t>(run.Units) * disk;
  if (write_area_.size() < bytes) write_area_.resize(bytes);
  uint8_t* area = write_area_.data();
  // The units of the gaps set aside before are written again with the
  // bytes they hold, read first in one read (the list's units among them
  // are overwritten next): a write that fails part-way leaves each of
  // their bytes as it was. Whatever the area holds goes to the other gap
  // units, never read back.
  if (run.HeldFirst != 0) {
    spill_->Get(run.HeldFirst, run.HeldLast - run.HeldFirst + 1, disk,
                area + static_cast<size_t>(run.HeldFirst - run.Start) * disk);
  }
  size_t stored = 0;
  try {
    // WriteTo leaves the buffer clean; its disk image, if it keeps one, is
    // still the table file's.
    for (; stored < run.Count; ++stored) {
      TBuffer* buffer = list[run.First + stored];
      buffer->WriteTo(area + static_cast<size_t>(buffer->number_ - run.Start) * disk);
    }
    spill_->Open(table_ ? table_->GetWorkDirectory() : TempDirectory());
    spill_->Write(run.Start, run.Units, disk, area);
  } catch (...) {
    // Not set aside: the changes stay in memory.
    for (size_t i = 0; i < std::min(stored + 1, run.Count); ++i) list[run.First + i]->SetDirty(true);
    throw;
  }
  for (size_t i = 0; i < run.Count; ++i) spill_->Hold(list[run.First + i]->number_);
}

TBuffer* TBufferedFile::ReadBack(uint8_t context, int32_t number) {
  const uint32_t disk = GetDiskBufferSize();
  if (disk == 0 || disk > kMaxUnitSize) BuffersCorrupt();
  TBuffer* buffer = AllocBuffer(context, number);
  try {
    if (read_area_.size() < disk) read_area_.resize(disk);
    spill_->Get(number, 1, disk, read_area_.data());
    buffer->ReadFrom(read_area_.data());  // clean: the work file holds it
  } catch (...) {
    Remove(buffer);
    throw;
  }
  Count(reads_);
  return buffer;
}

void TBufferedFile::ReadSpilledImages(int32_t first, int32_t count, uint8_t* area) {
  if (!spill_ || spill_->Empty() || count <= 0 || first < 1) return;
  const uint32_t disk = GetDiskBufferSize();
  if (disk == 0 || disk > kMaxUnitSize) BuffersCorrupt();
  const int64_t end = std::min<int64_t>(int64_t{first} + count, int64_t{spill_->Highest()} + 1);
  for (int64_t n = first; n < end;) {
    if (!spill_->Holds(static_cast<int32_t>(n))) {
      ++n;
      continue;
    }
    int64_t run_end = n + 1;
    while (run_end < end && spill_->Holds(static_cast<int32_t>(run_end))) ++run_end;
    spill_->Get(static_cast<int32_t>(n), static_cast<int32_t>(run_end - n), disk,
                area + static_cast<size_t>(n - first) * disk);
    n = run_end;
  }
}

void TBufferedFile::DropSpilledChanges(bool keep_work_file) {
  if (!spill_) return;
  if (keep_work_file) {
    spill_->ForgetAll();
  } else {
    spill_->Clear();
  }
}

}  // namespace engine
