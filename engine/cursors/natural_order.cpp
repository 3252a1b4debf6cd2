// Natural order: the records in physical order, walked over the bitmap of
// the table's active (not deleted) records, so that a walk never shows a
// deleted slot and steps over runs of them without loading each.
//
// The bitmap belongs to the shared table, so that every cursor of the
// process uses one count. It is counted by one pass over the data file and
// then kept by the edits of this process's cursors (an append sets its
// record's bit, a delete clears it); each edit that found it holding
// stamps it with the data change counter the edit left. Any other change
// (another process's, a rebuild, an undone edit) leaves the counter apart
// from the stamp, and the next walk counts again.
//
// A bit is a hint checked by the load: a record found deleted under a set
// bit (a change not yet seen) is passed over and its bit cleared.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"

namespace engine {

namespace {

constexpr uint8_t kForward = 1;
constexpr uint8_t kBackward = 2;
// A count that keeps meeting changes of other processes gives up after
// this many fresh starts.
constexpr int kMaxRecounts = 8;
// Bytes of the data file read at a time while counting.
constexpr uint32_t kActiveScanBytes = 1u << 20;

}  // namespace

bool TDataCursor::ActiveRecordsHold() const {
  return table_ && table_->ActiveRecordsValid && table_->ActiveRecordsChangeCount == table_->GetDataChangeCount() &&
         table_->ActiveRecords.Size() == static_cast<int32_t>(GetPhysicalRecordCount());
}

// One pass over the data file in large reads, taking only each record's
// status: a unit the cache holds is taken from there (it may be changed
// and not written yet), one a transaction set aside from its work file,
// any other from the file (deciphered first when the table is encrypted).
// Units beyond the end of the file can only be cached or set aside ones
// (appended, not written yet): past a short read only those count, so a
// header that claims more records than the file holds costs no more than
// the file.
TRecordsBitmap& TDataCursor::ActiveRecords() {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  TRecordsBitmap& active = table_->ActiveRecords;
  TDataFile& file = table_->DataFile();
  for (int attempt = 0; !ActiveRecordsHold(); ++attempt) {
    if (attempt > kMaxRecounts) file.BuffersCorrupt();
    table_->ActiveRecordsValid = false;
    // The change check a cache miss makes: another process's change drops
    // the stale buffers and re-reads the headers first.
    if (!table_->StrictChangeDetection(this) && table_->BeginRead(this)) continue;
    const uint32_t last = GetPhysicalRecordCount();
    if (last > static_cast<uint32_t>(TRecordsBitmap::kMaxSize)) file.BuffersCorrupt();
    const uint32_t disk = file.GetDiskBufferSize();
    if (disk == 0 || disk > kMaxUnitSize) file.BuffersCorrupt();
    // The header's count comes from the disk (re-read after another
    // writer's change, unchecked): every record is in the file or cached
    // (appended, not written yet), so a larger count is a damaged header,
    // refused before the bitmap is sized by it.
    const int64_t size = file.GetSize();
    const uint64_t area = file.GetBufferAreaOffset();
    const uint64_t on_disk = size > 0 && static_cast<uint64_t>(size) > area ? (static_cast<uint64_t>(size) - area) / disk : 0;
    if (last > on_disk + static_cast<uint64_t>(file.BufferCount()) + file.SpilledUnits()) file.BuffersCorrupt();
    active.SetSize(static_cast<int32_t>(last));
    active.ClearAll();
    // Reads of at most kActiveScanBytes, sized to the table when it is
    // smaller: the area is zero-filled when it grows, and a fresh cursor on
    // a small table must not pay for a megabyte.
    const uint32_t units = std::clamp<uint32_t>(kActiveScanBytes / disk, 1, std::max<uint32_t>(last, 1));
    scan_area_.resize(static_cast<size_t>(units) * disk);
    const bool encrypted = table_->IsEncrypted();
    TRecord& scratch = ScratchRecord(0);
    const auto mark = [&](uint32_t n, uint8_t status) {
      if (status != kRecordDeleted) active.SetBit(static_cast<int32_t>(n));
    };
    // The cached numbers in ascending order, met in step with the pass: a
    // lookup in the cache only for units it holds, not one per record. The
    // pass neither loads nor drops a buffer, so the list stays true.
    std::vector<int32_t> cached_numbers = file.RecencyOrder();
    std::sort(cached_numbers.begin(), cached_numbers.end());
    size_t next_cached = 0;
    const auto cached_unit = [&](uint32_t unit) -> const TBuffer* {
      while (next_cached < cached_numbers.size() && cached_numbers[next_cached] < static_cast<int64_t>(unit)) {
        ++next_cached;
      }
      if (next_cached == cached_numbers.size() || cached_numbers[next_cached] != static_cast<int64_t>(unit)) {
        return nullptr;
      }
      return file.CachedBuffer(static_cast<int32_t>(unit));
    };
    uint32_t n = 1;
    while (n <= last) {
      const uint32_t count = std::min(units, last - n + 1);
      const int64_t position = static_cast<int64_t>(file.GetBufferAreaOffset()) + static_cast<int64_t>(n - 1) * disk;
      const int32_t got = file.ReadAt(position, scan_area_.data(), static_cast<int32_t>(count * disk), true);
      const uint32_t whole = got > 0 ? static_cast<uint32_t>(got) / disk : 0;
      file.ReadSpilledImages(static_cast<int32_t>(n), static_cast<int32_t>(count), scan_area_.data());
      for (uint32_t i = 0; i < count; ++i, ++n) {
        if (const TBuffer* cached = cached_unit(n)) {
          mark(n, cached->Data()[0]);
        } else if (i < whole || file.IsSpilled(static_cast<int32_t>(n))) {
          const uint8_t* image = scan_area_.data() + static_cast<size_t>(i) * disk;
          if (encrypted) {
            scratch.ReadFrom(image);
            mark(n, scratch.Data()[0]);
          } else {
            mark(n, image[0]);
          }
        }
      }
      if (whole < count && static_cast<int64_t>(file.HighestSpilled()) < static_cast<int64_t>(n)) break;
    }
    if (n <= last) {
      for (size_t i = next_cached; i < cached_numbers.size(); ++i) {
        const int32_t cached = cached_numbers[i];
        if (cached < static_cast<int32_t>(n) || cached > static_cast<int32_t>(last)) continue;
        if (const TBuffer* buffer = file.CachedBuffer(cached)) mark(static_cast<uint32_t>(cached), buffer->Data()[0]);
      }
    }
    if (GetPhysicalRecordCount() != last) continue;
    table_->ActiveRecordsChangeCount = table_->GetDataChangeCount();
    table_->ActiveRecordsValid = true;
  }
  return active;
}

void TDataCursor::NoteRecordActive(uint32_t number, bool active) {
  if (!table_ || !table_->ActiveRecordsValid) return;
  active_noted_ = true;
  TRecordsBitmap& bits = table_->ActiveRecords;
  if (number > static_cast<uint32_t>(TRecordsBitmap::kMaxSize)) {
    table_->ActiveRecordsValid = false;
    return;
  }
  if (static_cast<int32_t>(number) > bits.Size()) bits.SetSize(static_cast<int32_t>(number));
  if (active) {
    bits.SetBit(static_cast<int32_t>(number));
  } else {
    bits.ClearBit(static_cast<int32_t>(number));
  }
}

uint32_t TDataCursor::NextActiveRecord(uint32_t from, bool forward) {
  for (int32_t n = static_cast<int32_t>(std::min<uint32_t>(from, static_cast<uint32_t>(INT32_MAX)));;) {
    if (filters_active_) {
      // Only the visible records are visited: those the filters' bitmap
      // holds, each still loaded to see it is there.
      n = static_cast<int32_t>(std::min<int64_t>(n, filter_bitmap_.Size() + 1LL));
      if (!(forward ? filter_bitmap_.FindNext(n) : filter_bitmap_.FindPrior(n))) return 0;
      if (n < 1 || static_cast<uint32_t>(n) > GetPhysicalRecordCount()) return 0;
      if (LoadRecord(static_cast<uint32_t>(n), work_record_.data(), forward ? kForward : kBackward)) {
        return static_cast<uint32_t>(n);
      }
      continue;
    }
    TRecordsBitmap& active = ActiveRecords();
    if (!(forward ? active.FindNext(n) : active.FindPrior(n))) return 0;
    if (LoadRecord(static_cast<uint32_t>(n), work_record_.data(), forward ? kForward : kBackward)) {
      return static_cast<uint32_t>(n);
    }
    // Deleted under a set bit: a change not seen yet. When the load did
    // not find the table changed (the bitmap then counts afresh), the bit
    // is put right here.
    if (ActiveRecordsHold()) active.ClearBit(n);
  }
}

}  // namespace engine
