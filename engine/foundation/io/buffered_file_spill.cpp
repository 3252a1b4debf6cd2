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
  WriteRuns(set_aside_list_, disk, &TBufferedFile::SetAsideRun);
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

void TBufferedFile::SetAsideRun(const std::vector<TBuffer*>& list, size_t first, size_t count, uint32_t disk) {
  if (write_area_.size() < count * disk) write_area_.resize(count * disk);
  size_t stored = 0;
  try {
    // WriteTo leaves the buffer clean; its disk image, if it keeps one, is
    // still the table file's.
    for (; stored < count; ++stored) list[first + stored]->WriteTo(write_area_.data() + stored * disk);
    spill_->Put(table_ ? table_->GetWorkDirectory() : TempDirectory(), list[first]->number_,
                static_cast<int32_t>(count), disk, write_area_.data());
  } catch (...) {
    // Not set aside: the changes stay in memory.
    for (size_t i = 0; i < std::min(stored + 1, count); ++i) list[first + i]->SetDirty(true);
    throw;
  }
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

bool TBufferedFile::WriteSpilled() {
  if (!spill_ || spill_->Empty()) return false;
  const int32_t last = GetLastBufferNumber();
  const uint32_t disk = GetDiskBufferSize();
  if (disk == 0 || disk > kMaxUnitSize) BuffersCorrupt();
  const int32_t max_units = static_cast<int32_t>(std::max<int64_t>(kMaxWriteBytes / disk, 1));
  bool wrote = false;
  spill_->ForEachRun([&](int32_t first, int32_t count) {
    if (first > last) return;
    count = std::min(count, last - first + 1);
    for (int32_t done = 0; done < count;) {
      const int32_t part = std::min(count - done, max_units);
      const size_t bytes = static_cast<size_t>(part) * disk;
      const int64_t position = CheckedUnitPosition(first + done, static_cast<int64_t>(bytes));
      if (write_area_.size() < bytes) write_area_.resize(bytes);
      spill_->Get(first + done, part, disk, write_area_.data());
      // A cached buffer of these units may keep the bytes the table file
      // held before: no longer its disk image once the write starts.
      for (int32_t n = first + done; n < first + done + part; ++n) {
        if (TBuffer* cached = Lookup(n)) cached->image_generation_ = 0;
      }
      WriteAt(position, write_area_.data(), static_cast<int32_t>(bytes));
      if (table_) table_->MarkChanged();
      Count(writes_);
      wrote = true;
      done += part;
    }
  });
  return wrote;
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

void TBufferedFile::DropSpilledChanges() {
  if (spill_) spill_->Clear();
}

}  // namespace engine
