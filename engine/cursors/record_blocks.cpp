// Record blocks: several records read, refreshed, added, updated or deleted
// in one call. Every block runs on the cursor's own operations, record by
// record (GetNextRecord / GetPriorRecord, SetToBookmark, GetCurrentRecord,
// AppendRecord, ModifyRecord, DeleteRecord and the BLOB calls), so that a
// block sees and does exactly what those calls would, filters, ranges,
// change detection and locks included; what a block adds is the slot
// layout, the read lock held over a read and the per-record results.
//
// A slot that failed because another cursor, session or process changed or
// deleted its record holds status byte 1, DUVEZE_KEYORRECDELETED as a
// little-endian u32 at +1, and zeros in every other byte.
#include <cstring>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_record_blocks.h"
#include "engine/cursors/transfer_progress.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_session.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusChanged = 1;

bool ChangedElsewhere(const EDUVEZEEngineError& error) { return error.ErrorCode == DUVEZE_KEYORRECDELETED; }

}  // namespace

void TDataCursor::RequireOpenBlock() const {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
}

void TDataCursor::MarkRecordChanged(uint8_t* record) const {
  ClearRecordBuffer(record);
  record[0] = kStatusChanged;
  platform::StoreLE32(record + 1, DUVEZE_KEYORRECDELETED);
}

void TDataCursor::RecordBookmark(const uint8_t* record, uint8_t* out) const {
  if (IsNaturalOrder()) {
    platform::StoreLE32(out, GetRecordLink(record));
  } else {
    BuildKey(record, out);
  }
}

// --- Reads --------------------------------------------------------------------------------------------
//
// A read holds the table's read lock from its first record to its last.
// The lock is taken by the block's first move, whose change check
// (CheckForChanges) takes in what another process changed and applies the
// filters and range again; a hold that refreshed before it would save the
// change counters first, and the check would then keep stale filters.

TEngineErrorCode TDataCursor::FillRecordBlock(bool forward, uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                              uint32_t& filled) {
  const size_t record_size = record_size_;
  const size_t key_length = BookmarkLength();
  filled = 0;
  TEngineErrorCode code = 0;
  while (filled < count) {
    // Backward, the slots fill from the last towards the first.
    const size_t slot = forward ? filled : count - 1 - filled;
    uint8_t* record = records + slot * record_size;
    code = forward ? GetNextRecord(record) : GetPriorRecord(record);
    if (code != 0) break;
    CopyBookmark(bookmarks + slot * key_length);
    ++filled;
  }
  if (!forward && filled < count) {
    // The records read lie at the end: slot 0 takes the first of them.
    const size_t unfilled = count - filled;
    std::memmove(records, records + unfilled * record_size, filled * record_size);
    std::memmove(bookmarks, bookmarks + unfilled * key_length, filled * key_length);
  }
  std::memset(records + filled * record_size, 0, (count - filled) * record_size);
  std::memset(bookmarks + filled * key_length, 0, (count - filled) * key_length);
  return code;
}

TEngineErrorCode TDataCursor::ReadNextRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                                  uint32_t& filled) {
  RequireOpenBlock();
  if (IsRemote()) return RemoteReadRecordBlock(*this, {REQUEST_READNEXTRECORDBLOCK}, count, records, bookmarks, filled);
  TReadLockHold hold(*this, false);
  return FillRecordBlock(true, count, records, bookmarks, filled);
}

TEngineErrorCode TDataCursor::ReadPriorRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                                   uint32_t& filled) {
  RequireOpenBlock();
  if (IsRemote()) {
    return RemoteReadRecordBlock(*this, {REQUEST_READPRIORRECORDBLOCK}, count, records, bookmarks, filled);
  }
  TReadLockHold hold(*this, false);
  return FillRecordBlock(false, count, records, bookmarks, filled);
}

TEngineErrorCode TDataCursor::ReadFirstRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                                   uint32_t& filled) {
  RequireOpenBlock();
  if (IsRemote()) {
    return RemoteReadRecordBlock(*this, {REQUEST_READFIRSTRECORDBLOCK}, count, records, bookmarks, filled);
  }
  TReadLockHold hold(*this, false);
  SetBeforeFirst();
  return FillRecordBlock(true, count, records, bookmarks, filled);
}

TEngineErrorCode TDataCursor::ReadLastRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                                  uint32_t& filled) {
  RequireOpenBlock();
  if (IsRemote()) return RemoteReadRecordBlock(*this, {REQUEST_READLASTRECORDBLOCK}, count, records, bookmarks, filled);
  TReadLockHold hold(*this, false);
  SetToEnd();
  return FillRecordBlock(false, count, records, bookmarks, filled);
}

TEngineErrorCode TDataCursor::ReadAbsoluteRecordBlock(uint32_t after, uint32_t count, uint8_t* records,
                                                      uint8_t* bookmarks, uint32_t& filled) {
  RequireOpenBlock();
  if (IsRemote()) {
    TRemoteBlockRead read{REQUEST_READABSOLUTERECORDBLOCK};
    read.After = after;
    return RemoteReadRecordBlock(*this, read, count, records, bookmarks, filled);
  }
  TReadLockHold hold(*this, false);
  if (StatementOwned && NaturalOrderOpen) {
    // A statement's result read in natural order: the position is walked
    // to from the nearer end.
    const uint64_t visible = GetRecordCount();
    if (uint64_t{after} * 2 > visible) {
      SetToEnd();
      // The first step back lands on the last record, the visible count.
      for (uint64_t at = visible + 1; at > after; --at) {
        if (GetPriorRecord(nullptr) != 0) break;
      }
    } else {
      SetBeforeFirst();
      for (uint32_t at = 0; at < after; ++at) {
        if (GetNextRecord(nullptr) != 0) break;
      }
    }
  } else if (after == 0) {
    // SetToRecNo takes 0 for the first record: the block starts before it.
    SetBeforeFirst();
  } else {
    SetToRecNo(after);
  }
  return FillRecordBlock(true, count, records, bookmarks, filled);
}

TEngineErrorCode TDataCursor::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool return_to_bookmark,
                                                      uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                                      uint32_t& filled) {
  RequireOpenBlock();
  if (IsRemote()) {
    TRemoteBlockRead read{REQUEST_READBOOKMARKRECORDBLOCK};
    read.Offset = offset;
    read.Bookmark = bookmark;
    read.ReturnToBookmark = return_to_bookmark;
    return RemoteReadRecordBlock(*this, read, count, records, bookmarks, filled);
  }
  const std::vector<uint8_t> mark(bookmark, bookmark + BookmarkLength());
  TReadLockHold hold(*this, false);
  TEngineErrorCode code = 0;
  try {
    SetToBookmark(mark);
    // One record before the first one wanted: the fill steps on from it.
    // An end met ends the steps; the fill then starts from that end.
    const int64_t steps = int64_t{offset} - 1;
    for (int64_t at = 0; at < steps; ++at) {
      if (GetNextRecord(nullptr) != 0) break;
    }
    for (int64_t at = 0; at > steps; --at) {
      if (GetPriorRecord(nullptr) != 0) break;
    }
    code = FillRecordBlock(true, count, records, bookmarks, filled);
  } catch (...) {
    if (return_to_bookmark) {
      try {
        SetToBookmark(mark);
      } catch (...) {
        // The read's own failure is the one to report.
      }
    }
    throw;
  }
  if (return_to_bookmark) SetToBookmark(mark);
  return code;
}

uint32_t TDataCursor::RefreshRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks) {
  RequireOpenBlock();
  if (IsRemote()) return RemoteRefreshRecordBlock(*this, count, records, bookmarks);
  const size_t key_length = BookmarkLength();
  std::vector<uint8_t> mark(key_length);
  TReadLockHold hold(*this, false);
  // Under strict change detection every search below checks for changes
  // under the read lock itself.
  if (!GetSession().StrictChangeDetection()) Refresh();
  uint32_t found = 0;
  for (uint32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = records + size_t{slot} * record_size_;
    uint8_t* bookmark = bookmarks + slot * key_length;
    std::memcpy(mark.data(), bookmark, key_length);
    if (!SetToBookmark(mark) || GetCurrentRecord(record, false) != 0) {
      MarkRecordChanged(record);
      continue;
    }
    record[0] = kStatusDone;
    CopyBookmark(bookmark);
    ++found;
  }
  return found;
}

// --- Changes ------------------------------------------------------------------------------------------

void TDataCursor::CheckBlockValues(std::span<const TBlockFieldValue> values) const {
  if (values.size() != field_count_) Raise(DUVEZE_REMOTEINVREQUEST);
  for (uint16_t n = 1; n <= field_count_; ++n) {
    const TBlockFieldValue& value = values[n - 1];
    if (value.Null) continue;
    const TFieldDefinition& definition = GetFieldDesc(n).Definition;
    const bool fits = definition.DataType() == kTypeBlob ? value.Data.size() <= static_cast<size_t>(INT32_MAX)
                                                         : value.Data.size() == definition.PhysicalSize();
    if (!fits) Raise(DUVEZE_REMOTEINVREQUEST);
  }
}

void TDataCursor::SetBlockValues(std::span<const TBlockFieldValue> values, uint8_t* record,
                                 std::vector<uint16_t>& opened) {
  for (uint16_t n = 1; n <= field_count_; ++n) {
    const TBlockFieldValue& value = values[n - 1];
    const TFieldDescriptor& descriptor = GetFieldDesc(n);
    if (descriptor.Definition.DataType() != kTypeBlob) {
      SetFieldData(n, record, value.Null ? nullptr : value.Data.data(), value.Null);
      continue;
    }
    if (descriptor.IsCalculated()) continue;
    // A new value replaces the old one whole; writing the record writes it
    // into the old chain, which it may lengthen or shorten.
    OpenBlob(n, record, false, kBlobOpenWrite, false);
    opened.push_back(n);
    TruncateBlob(n, record, 0);
    if (!value.Null && !value.Data.empty()) {
      PutBlob(n, record, 0, static_cast<uint32_t>(value.Data.size()), value.Data.data());
    }
  }
}

void TDataCursor::FreeBlockBlobs(uint8_t* record, const std::vector<uint16_t>& opened) noexcept {
  for (uint16_t n : opened) {
    try {
      const TFieldDefinition& definition = GetFieldDesc(n).Definition;
      if (FindOpenBlob(static_cast<int32_t>(platform::LoadLE32(record + definition.Offset() + 1)))) {
        FreeBlob(n, record, false);
      }
    } catch (...) {
      // The failure that brought us here is the one to report.
    }
  }
}

uint32_t TDataCursor::AddRecordBlock(std::span<const TBlockFieldValue> values, uint8_t* record, uint8_t* bookmark) {
  RequireOpenBlock();
  CheckBlockValues(values);
  if (IsRemote()) return RemoteAddRecordBlock(*this, values, record, bookmark);
  InitNewRecord(record);
  std::vector<uint16_t> opened;
  try {
    SetBlockValues(values, record, opened);
    AppendRecord(record);
  } catch (...) {
    FreeBlockBlobs(record, opened);
    throw;
  }
  // Written and freed by the append; not when a record-error hook had it
  // skipped.
  FreeBlockBlobs(record, opened);
  record[0] = kStatusDone;
  RecordBookmark(record, bookmark);
  return 1;
}

uint32_t TDataCursor::UpdateRecordBlock(std::span<const TBlockFieldValue> values, uint8_t* record, uint8_t* bookmark) {
  RequireOpenBlock();
  // Before the record is locked: the modify would refuse it only then.
  if (ReadOnly) Raise(DUVEZE_OSEACCES);
  CheckBlockValues(values);
  if (IsRemote()) return RemoteUpdateRecordBlock(*this, values, record, bookmark);
  const std::vector<uint8_t> mark(bookmark, bookmark + BookmarkLength());
  if (!SetToBookmark(mark) || GetPhysicalRecordNumber() != GetRecordLink(record)) {
    MarkRecordChanged(record);
    return 0;
  }
  try {
    // The record as the caller read it against the stored one, and locked
    // under the pessimistic protocol; `record` takes the stored one.
    GetCurrentRecord(record, true);
  } catch (const EDUVEZEEngineError& error) {
    if (!ChangedElsewhere(error)) throw;
    MarkRecordChanged(record);
    return 0;
  }
  std::vector<uint16_t> opened;
  try {
    SetBlockValues(values, record, opened);
    ModifyRecord(record);
  } catch (const EDUVEZEEngineError& error) {
    FreeBlockBlobs(record, opened);
    CancelRecord();
    if (!ChangedElsewhere(error)) throw;
    MarkRecordChanged(record);
    return 0;
  } catch (...) {
    FreeBlockBlobs(record, opened);
    CancelRecord();
    throw;
  }
  FreeBlockBlobs(record, opened);
  record[0] = kStatusDone;
  RecordBookmark(record, bookmark);
  return 1;
}

uint32_t TDataCursor::DeleteRecordBlock(uint32_t count, uint8_t* records, const uint8_t* bookmarks) {
  RequireOpenBlock();
  if (IsRemote()) return RemoteDeleteRecordBlock(*this, count, records, bookmarks);
  const size_t key_length = BookmarkLength();
  std::vector<uint8_t> mark(key_length);
  uint32_t deleted = 0;
  for (uint32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = records + size_t{slot} * record_size_;
    std::memcpy(mark.data(), bookmarks + slot * key_length, key_length);
    // The bookmark must lead to the record the caller read: DeleteRecord
    // goes by the record's own physical number.
    if (!SetToBookmark(mark) || GetPhysicalRecordNumber() != GetRecordLink(record)) {
      MarkRecordChanged(record);
      continue;
    }
    try {
      DeleteRecord(record);
    } catch (const EDUVEZEEngineError& error) {
      if (!ChangedElsewhere(error)) throw;
      MarkRecordChanged(record);
      continue;
    }
    record[0] = kRecordDeleted;
    ++deleted;
  }
  return deleted;
}

}  // namespace engine
