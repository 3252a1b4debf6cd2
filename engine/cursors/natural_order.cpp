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

#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"

namespace engine {

namespace {

constexpr uint8_t kForward = 1;
constexpr uint8_t kBackward = 2;
// A count that keeps meeting changes of other processes gives up after
// this many fresh starts.
constexpr int kMaxRecounts = 8;

}  // namespace

bool TDataCursor::ActiveRecordsHold() const {
  return table_ && table_->ActiveRecordsValid && table_->ActiveRecordsChangeCount == table_->GetDataChangeCount() &&
         table_->ActiveRecords.Size() == static_cast<int32_t>(GetPhysicalRecordCount());
}

TRecordsBitmap& TDataCursor::ActiveRecords() {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  TRecordsBitmap& active = table_->ActiveRecords;
  for (int attempt = 0; !ActiveRecordsHold(); ++attempt) {
    if (attempt > kMaxRecounts) table_->DataFile().BuffersCorrupt();
    table_->ActiveRecordsValid = false;
    const uint32_t last = GetPhysicalRecordCount();
    if (last > static_cast<uint32_t>(TRecordsBitmap::kMaxSize)) table_->DataFile().BuffersCorrupt();
    active.SetSize(static_cast<int32_t>(last));
    active.ClearAll();
    bool complete = true;
    for (uint32_t n = 1; n <= last; ++n) {
      TRecord* record = nullptr;
      if (!GetRecordBuffer(static_cast<int32_t>(n), true, kForward, false, record)) {
        // Another process changed the table: the table dropped its
        // buffers; count again.
        complete = false;
        break;
      }
      if (record->GetStatus() != kRecordDeleted) active.SetBit(static_cast<int32_t>(n));
      ReleaseRecordBuffer(record);
    }
    if (!complete || GetPhysicalRecordCount() != last) continue;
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
