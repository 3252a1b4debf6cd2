// Where a cursor stands and how it moves: index choice, the first and last
// record, steps in index or natural order, the current record and the
// re-finding of the position after another cursor or process changed the
// table.
//
// Position: BOF alone before the first visible record, EOF alone after
// the last, both when there is none; otherwise on a record. In index order
// the tree's position and current_key_ (the key of the current record)
// name it; in natural order NaturalRecord. The record image is the current
// record as last loaded.
//
// Visibility: a record is visible when it is active. Deleted slots (status
// 1) are never visible, in natural order or through a stale index entry.
//
// Every public operation checks for changes first and ends with EndRead,
// also on failure.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursors/cursor_reading.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/text/collation.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint8_t kForward = 1;
constexpr uint8_t kBackward = 2;

}  // namespace

// The table's three change counters: they move when a load re-reads a
// table another process changed.
using TChangeCounts = std::array<uint32_t, 3>;
static TChangeCounts TableChangeCounts(TDataTable& table) {
  return {table.GetDataChangeCount(), table.GetIndexChangeCount(), table.GetBlobChangeCount()};
}

bool TDataCursor::LoadRecord(uint32_t number, uint8_t* image, uint8_t direction) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  for (int attempt = 0;; ++attempt) {
    if (number < 1 || number > GetPhysicalRecordCount()) return false;
    TRecord* record = nullptr;
    if (!GetRecordBuffer(static_cast<int32_t>(number), direction != 0, direction, true, record)) {
      // Another process changed the table: the table dropped its buffers.
      if (attempt >= kMaxRestarts) table_->DataFile().BuffersCorrupt();
      continue;
    }
    const bool active = record->GetStatus() != kRecordDeleted;
    if (image) CopyStoredRecord(record->Data(), image);
    loaded_record_ = number;
    loaded_change_count_ = table_->GetDataChangeCount();
    std::memcpy(loaded_hash_.data(), record->Data() + 9, loaded_hash_.size());
    ReleaseRecordBuffer(record);
    return active;
  }
}

void TDataCursor::SetCurrentKeyFromImage() {
  if (index_number_ == kNaturalOrder || index_number_ >= kIndexSlotCount) return;
  BuildKey(record_image_.data(), current_key_.data());
}

void TDataCursor::ResetPosition() {
  bof_ = eof_ = true;
  key_list_index_ = -1;
  NaturalRecord = 0;
  if (tree_) tree_->ResetPosition();
  std::fill(record_image_.begin(), record_image_.end(), 0);
}

// The first (last) visible record; false for none.
bool TDataCursor::MoveToEnd(bool first) {
  if (IsNaturalOrder()) {
    const uint32_t n = NextActiveRecord(first ? 0 : GetPhysicalRecordCount() + 1, first);
    if (n == 0) return false;
    NaturalRecord = n;
    // The walk loaded it already.
    std::memcpy(record_image_.data(), work_record_.data(), record_size_);
    return true;
  }
  if (KeyListInUse()) {
    const int64_t size = static_cast<int64_t>(filter_state_->FilteredKeys.size());
    for (int64_t at = first ? 0 : size - 1; at >= 0 && at < size; at += first ? 1 : -1) {
      key_list_index_ = at;
      if (SettleVisible()) return true;
    }
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    bool restart = false;
    bool found = false;
    if (ranges_active_) {
      // The first entry not below the low key; the last not above the high.
      found = tree_->SeekKey((first ? range_low_key_ : range_high_key_).data(), layout_.KeyLength, restart);
      if (!restart && !first) {
        if (!found) {
          found = tree_->GotoLast(restart);
        } else if (CompareKeys(tree_->CurrentKey(), range_high_key_.data(), layout_.KeyLength) > 0) {
          found = tree_->StepPriorEntry(restart);
        }
      }
      if (!restart && found) {
        const uint8_t* key = tree_->CurrentKey();
        if (CompareKeys(key, range_low_key_.data(), layout_.KeyLength) < 0 ||
            CompareKeys(key, range_high_key_.data(), layout_.KeyLength) > 0) {
          found = false;
        }
      }
    } else {
      found = first ? tree_->GotoFirst(restart) : tree_->GotoLast(restart);
    }
    if (restart) {
      if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      continue;
    }
    if (!found) return false;
    const TChangeCounts seen = TableChangeCounts(*table_);
    const bool loaded = LoadRecord(tree_->CurrentRecord(), record_image_.data(), 0);
    if (TableChangeCounts(*table_) != seen) {
      // The load found the table changed: the entry read before may be stale.
      if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      continue;
    }
    if (loaded && InView(tree_->CurrentRecord(), record_image_.data())) {
      SetCurrentKeyFromImage();
      return true;
    }
    return Step(first);
  }
}

// One visible record on; false (position unchanged) at the end.
bool TDataCursor::Step(bool forward) {
  if (IsNaturalOrder()) {
    const uint32_t n = NextActiveRecord(NaturalRecord, forward);
    if (n == 0) return false;
    NaturalRecord = n;
    // The walk loaded it already.
    std::memcpy(record_image_.data(), work_record_.data(), record_size_);
    return true;
  }
  if (KeyListInUse()) {
    const int64_t size = static_cast<int64_t>(filter_state_->FilteredKeys.size());
    const int64_t kept_index = key_list_index_;
    for (int64_t at = key_list_index_ + (forward ? 1 : -1); at >= 0 && at < size; at += forward ? 1 : -1) {
      key_list_index_ = at;
      if (SettleVisible()) return true;
    }
    key_list_index_ = kept_index;
    return false;
  }
  int restarts = 0;
  // The leaf under the position changed: the position is found again by
  // the current key before the next step. Every search or load that meets
  // a change again starts that over, bounded by kMaxRestarts.
  bool reseek = false;
  // Bounded by the entries the index can hold: every step moves on.
  for (;;) {
    if (reseek) {
      if (++restarts > kMaxRestarts) table_->IndexFile().BuffersCorrupt();
      SaveChangeCounters();
      reseek = false;
      bool again = false;
      const bool found = tree_->SeekKey(current_key_.data(), layout_.KeyLength, again);
      if (again) {
        reseek = true;
        continue;
      }
      // The entry the search stands on is an answer of its own (rather
      // than the start of the next step) when it lies in the direction of
      // travel: forward on a greater key, backward on the last key when
      // every key is below the current one.
      bool candidate = false;
      if (!found) {
        if (forward) return false;
        const bool last = tree_->GotoLast(again);
        if (again) {
          reseek = true;
          continue;
        }
        if (!last) return false;
        candidate = true;
      } else if (forward && CompareKeys(tree_->CurrentKey(), current_key_.data(), layout_.KeyLength) != 0) {
        candidate = true;
      }
      if (candidate) {
        const TChangeCounts seen = TableChangeCounts(*table_);
        bool loaded = LoadRecord(tree_->CurrentRecord(), record_image_.data(), 0);
        if (TableChangeCounts(*table_) != seen) {
          reseek = true;
          continue;
        }
        if (loaded) loaded = InView(tree_->CurrentRecord(), record_image_.data());
        if (loaded) {
          SetCurrentKeyFromImage();
          return true;
        }
        // Not visible: the step below moves on from it.
      }
    }
    bool restart = false;
    bool moved = false;
    const uint8_t* bound = ranges_active_ ? (forward ? range_high_key_ : range_low_key_).data() : nullptr;
    if (filters_active_ && bound) {
      moved = forward ? tree_->StepNextVisibleEntryInRange(filter_bitmap_, bound, restart)
                      : tree_->StepPriorVisibleEntryInRange(filter_bitmap_, bound, restart);
    } else if (filters_active_) {
      moved = forward ? tree_->StepNextVisibleEntry(filter_bitmap_, restart)
                      : tree_->StepPriorVisibleEntry(filter_bitmap_, restart);
    } else if (bound) {
      moved = forward ? tree_->StepNextEntryInRange(bound, restart) : tree_->StepPriorEntryInRange(bound, restart);
    } else {
      moved = forward ? tree_->StepNextEntry(restart) : tree_->StepPriorEntry(restart);
    }
    bool loaded = false;
    if (!restart && moved) {
      // A load that finds the table changed (and refreshes it) may have
      // followed a stale entry to a slot another record now holds: the
      // position is found again instead. The load reads ahead the records
      // the leaf names next in the direction of travel when they lie
      // side by side in the data file (GetReadAheadCount), as a natural
      // walk does: one read for the run instead of one for each record.
      const TChangeCounts seen = TableChangeCounts(*table_);
      loaded = LoadRecord(tree_->CurrentRecord(), record_image_.data(), forward ? kForward : kBackward);
      restart = TableChangeCounts(*table_) != seen;
      if (loaded && !restart) loaded = InView(tree_->CurrentRecord(), record_image_.data());
    }
    if (restart) {
      reseek = true;
      continue;
    }
    if (!moved) return false;
    if (loaded) {
      SetCurrentKeyFromImage();
      return true;
    }
  }
}

// Stays on the current record when it is still visible, else takes the
// next visible one, else the last with EOF; false when none is left.
bool TDataCursor::StandOn() {
  stood_on_successor_ = false;
  if (IsNaturalOrder()) {
    if (NaturalRecord != 0 && LoadRecord(NaturalRecord, record_image_.data(), 0) &&
        InView(NaturalRecord, record_image_.data())) {
      return true;
    }
  } else if (KeyListInUse()) {
    bool found = false;
    const size_t at = SearchKeyList(current_key_.data(), layout_.KeyLength, found);
    const auto& keys = filter_state_->FilteredKeys;
    if (at < keys.size()) {
      key_list_index_ = static_cast<int64_t>(at);
      if (SettleVisible()) {
        stood_on_successor_ = !found;
        return true;
      }
      if (Step(true)) {
        stood_on_successor_ = true;
        return true;
      }
    }
  } else {
    for (int attempt = 0;; ++attempt) {
      bool restart = false;
      const bool found = tree_->SeekKey(current_key_.data(), layout_.KeyLength, restart);
      if (restart) {
        if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
        SaveChangeCounters();
        continue;
      }
      const TChangeCounts seen = TableChangeCounts(*table_);
      bool loaded = found && LoadRecord(tree_->CurrentRecord(), record_image_.data(), 0);
      if (TableChangeCounts(*table_) != seen) {
        if (attempt >= kMaxRestarts) table_->IndexFile().BuffersCorrupt();
        SaveChangeCounters();
        continue;
      }
      if (loaded) loaded = InView(tree_->CurrentRecord(), record_image_.data());
      // Past the range's end nothing follows.
      if (found && ranges_active_ && CompareKeys(tree_->CurrentKey(), range_high_key_.data(), layout_.KeyLength) > 0) {
        break;
      }
      if (loaded) {
        stood_on_successor_ = CompareKeys(tree_->CurrentKey(), current_key_.data(), layout_.KeyLength) != 0;
        SetCurrentKeyFromImage();
        return true;
      }
      if (found && Step(true)) {
        stood_on_successor_ = true;
        return true;
      }
      break;
    }
  }
  if (IsNaturalOrder() && Step(true)) {
    stood_on_successor_ = true;
    return true;
  }
  if (MoveToEnd(false)) {
    bof_ = false;
    eof_ = true;
    return true;
  }
  ResetPosition();
  return false;
}

TEngineErrorCode TDataCursor::CopyResult(uint8_t* buffer) {
  TEngineErrorCode code = 0;
  if (bof_ && eof_) {
    code = DUVEZE_NOCURRREC;
  } else if (bof_) {
    code = DUVEZE_BOF;
  } else if (eof_) {
    code = DUVEZE_EOF;
  }
  if (buffer) {
    if (code != 0) {
      ClearRecordBuffer(buffer);
    } else {
      HandOutImage(buffer);
    }
  }
  return code;
}

// The image keeps the stored values; the caller's copy gets the
// calculated ones.
void TDataCursor::HandOutImage(uint8_t* out) {
  std::memcpy(out, record_image_.data(), record_size_);
  CalculateFields(out);
}

// A record as the data file holds it (StoredRecordSize bytes) into a
// cursor record: the calculated area after it is cleared.
void TDataCursor::CopyStoredRecord(const uint8_t* stored, uint8_t* image) const {
  std::memcpy(image, stored, stored_record_size_);
  std::memset(image + stored_record_size_, 0, record_size_ - stored_record_size_);
}

uint32_t TDataCursor::GetPhysicalRecordNumber() const {
  if (IsRemote()) return bof_ || eof_ ? 0 : remote_physical_record_;
  if (bof_ || eof_ || record_image_.size() < kRecordHeaderSize) return 0;
  return GetRecordLink(record_image_.data());
}

void TDataCursor::TakeRemoteState(uint32_t sequence_number, uint32_t physical_record, uint32_t record_count,
                                  std::span<const uint8_t> bookmark, bool bof, bool eof) {
  remote_sequence_number_ = sequence_number;
  remote_physical_record_ = physical_record;
  remote_record_count_ = record_count;
  bof_ = bof;
  eof_ = eof;
  if (IsNaturalOrder()) {
    NaturalRecord = bookmark.size() >= 4 ? platform::LoadLE32(bookmark.data()) : 0;
  } else {
    const size_t length = std::min(bookmark.size(), current_key_.size());
    std::copy_n(bookmark.data(), length, current_key_.begin());
  }
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
  if (buffer) std::memset(buffer, 0, record_size_);
}

// --- Index choice ----------------------------------------------------------------------------

void TDataCursor::SetIndexName(std::string_view name) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (index_number_ < kIndexSlotCount) {
    const TIndexDefinition* current = table_->GetIndexDef(index_number_);
    if (current && CompareShortText(current->Name(), name) == 0) return;
  }
  if (IsRemote()) {
    RemoteCalls(*this).SetIndexName(*this, name);
    return;
  }
  const int index = IndexNumberOfName(name);
  if (index < 0) RaiseIndex(DUVEZE_INVALIDINDEXNAME, name);
  SwitchIndex(static_cast<uint8_t>(index));
}

int TDataCursor::IndexNumberOfName(std::string_view name) const {
  if (!table_) return -1;
  const uint8_t count = table_->GetIndexCount();
  for (uint8_t n = 0; n <= count && n < kTextIndex; ++n) {
    const TIndexDefinition* definition = table_->GetIndexDef(n);
    if (!definition || definition->Name().empty()) continue;
    if (CompareShortText(definition->Name(), name) == 0) return n;
  }
  return -1;
}

void TDataCursor::SwitchIndex(uint8_t index) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (index >= kNoIndex) index = kNaturalOrder;
  // No request carries it: its one user, the SQL engine, runs on the
  // server in a remote session.
  if (IsRemote()) Raise(DUVEZE_REMOTEUNKNOWN);
  if (index == index_number_) return;
  Reading(*this, [&] {
    CheckForChanges();
    // A range belongs to the index it was set on.
    const bool had_range = ranges_active_;
    ranges_active_ = false;
    SelectIndex(index);
    if (had_range) {
      ApplyFiltersAndRanges();
    } else {
      BuildFilteredKeyList();
    }
    // The current record's key in the new order.
    if (!bof_ && !eof_) {
      NaturalRecord = GetRecordLink(record_image_.data());
      SetCurrentKeyFromImage();
      RestorePosition();
    } else {
      if (tree_) tree_->ResetPosition();
    }
    return 0;
  });
}

// --- Moves ---------------------------------------------------------------------------------------

void TDataCursor::SetToBegin() { SetToEdge(true); }

void TDataCursor::SetToEnd() { SetToEdge(false); }

void TDataCursor::SetBeforeFirst() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  // GetNextRecord from here finds the first visible record as it does
  // after SetToBegin; GetPriorRecord finds none, as there.
  bof_ = true;
  eof_ = false;
  stood_on_successor_ = false;
  after_own_delete_ = false;
  key_list_index_ = -1;
  NaturalRecord = 0;
  if (tree_) tree_->ResetPosition();
}

// Before the first record (`first`) or after the last one.
void TDataCursor::SetToEdge(bool first) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).SetToEdge(*this, first);
  Reading(*this, [&] {
    CheckForChanges();
    if (MoveToEnd(first)) {
      bof_ = first;
      eof_ = !first;
    } else {
      ResetPosition();
    }
  });
}

TEngineErrorCode TDataCursor::GetNextRecord(uint8_t* buffer) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).ReadRecord(*this, buffer, true);
  const bool after_own_delete = after_own_delete_;
  return Reading(*this, [&]() -> TEngineErrorCode {
    CheckForChanges();
    bool moved = false;
    if (bof_) {
      moved = MoveToEnd(true);
    } else if (!eof_) {
      // The current record went (deleted here or elsewhere) and the cursor
      // stood on the next one: that one is the answer.
      moved = stood_on_successor_ || after_own_delete || Step(true);
    }
    stood_on_successor_ = false;
    if (!moved) {
      if (bof_) {
        ResetPosition();
      } else {
        eof_ = true;
      }
      ClearRecordBuffer(buffer);
      return DUVEZE_EOF;
    }
    bof_ = eof_ = false;
    return CopyResult(buffer);
  });
}

TEngineErrorCode TDataCursor::GetPriorRecord(uint8_t* buffer) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).ReadRecord(*this, buffer, false);
  return Reading(*this, [&]() -> TEngineErrorCode {
    CheckForChanges();
    bool moved = false;
    if (eof_) {
      moved = MoveToEnd(false);
    } else if (!bof_) {
      moved = Step(false);
    }
    if (!moved) {
      if (eof_) {
        ResetPosition();
      } else {
        bof_ = true;
      }
      ClearRecordBuffer(buffer);
      return DUVEZE_BOF;
    }
    bof_ = eof_ = false;
    return CopyResult(buffer);
  });
}

TEngineErrorCode TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).GetCurrentRecord(*this, buffer, lock);
  return Reading(*this, [&]() -> TEngineErrorCode {
    CheckForChanges();
    if (bof_ || eof_) return CopyResult(buffer);
    if (!lock) {
      StandOn();
      return CopyResult(buffer);
    }
    const uint32_t number = GetPhysicalRecordNumber();
    TMD5Digest seen{};
    std::memcpy(seen.data(), (buffer ? buffer : record_image_.data()) + 9, seen.size());
    const bool pessimistic = GetSession().LockProtocol() == lpPessimistic;
    const bool locks = pessimistic && !TakesNoLocks();
    if (locks) {
      LockRecord(number, true);
      record_locked_by_edit_ = true;
      edit_locked_record_ = number;
    }
    // The comparison is with the record as stored now, read after the lock
    // was had: an image read before it may already be stale.
    const bool active = LoadRecord(number, record_image_.data(), 0);
    TMD5Digest stored{};
    std::memcpy(stored.data(), record_image_.data() + 9, stored.size());
    if (!(Exclusive || table_->Exclusive()) && (!active || !SameMD5Digest(seen, stored))) {
      if (locks) {
        record_locked_by_edit_ = false;
        UnlockRecord(number);
      }
      if (!active) StandOn();
      Raise(DUVEZE_KEYORRECDELETED);
    }
    return CopyResult(buffer);
  });
}

TEngineErrorCode TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  const bool remote = opened_ && table_ && IsRemote();
  std::vector<TRemoteBlobValue> values;
  TEngineErrorCode code = 0;
  if (remote) {
    code = RemoteCalls(*this).CloneCurrentRecord(*this, buffer, values);
    if (code != 0 || !buffer || values.empty()) return code;
  } else {
    // Before the first or after the last record there is none to copy.
    code = GetCurrentRecord(buffer, false);
    if (code != 0) return DUVEZE_NOCURRREC;
    if (!buffer || table_->GetBlobFieldCount() == 0) return code;
  }
  // Each stored BLOB of the copy becomes an open BLOB of its own: the same
  // bytes, no chain yet, changed, so that appending the copy writes a new
  // chain and the original's stays as it is.
  std::vector<uint16_t> opened;
  try {
    if (remote) {
      for (const TRemoteBlobValue& value : values) {
        OpenClonedBlob(value.Field, buffer, &value.Bytes);
        opened.push_back(value.Field);
      }
    } else {
      for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
        const TFieldDefinition* field = table_->GetFieldDef(n);
        if (!field || field->DataType() != kTypeBlob) continue;
        const uint32_t at = field->Offset() + 1u;
        if (at + 8 > record_size_ || buffer[field->Offset()] == 0) continue;
        if (static_cast<int32_t>(platform::LoadLE32(buffer + at)) <= 0) continue;
        OpenClonedBlob(n, buffer, nullptr);
        opened.push_back(n);
      }
    }
  } catch (...) {
    for (uint16_t n : opened) {
      try {
        FreeBlob(n, buffer, true);
      } catch (...) {
      }
    }
    ClearRecordBuffer(buffer);
    throw;
  }
  return code;
}

void TDataCursor::OpenClonedBlob(uint16_t field, uint8_t* buffer, const std::vector<uint8_t>* value) {
  uint32_t handle = 0;
  if (value) {
    // The server's twin is opened on a record of no row, so it starts
    // empty and names no stored chain; the value came with the clone.
    std::vector<uint8_t> none(record_size_, 0);
    handle = OpenBlob(field, none.data(), true, kBlobOpenWrite, false);
    const uint32_t at = BlobField(field, true).Offset() + 1u;
    platform::StoreLE32(buffer + at, static_cast<uint32_t>(-static_cast<int32_t>(handle)));
  } else {
    handle = OpenBlob(field, buffer, true, kBlobOpenWrite, false);
  }
  MakeBlobNew(handle);
  if (value) {
    TBlobBuffer* blob = FindOpenBlob(-static_cast<int32_t>(handle));
    blob->SetSize(static_cast<uint32_t>(value->size()));
    if (!value->empty()) std::memcpy(blob->Data(), value->data(), value->size());
  }
}

// --- Change detection -----------------------------------------------------------------------------

void TDataCursor::CheckForChanges() {
  stood_on_successor_ = false;
  after_own_delete_ = false;
  if (!opened_ || !table_ || IsRemote()) return;
  // A read window's re-take comes first: what it saw is checked below.
  bool changed = read_windows_ > 0 && KeepReadWindow();
  if (GetSession().StrictChangeDetection() || ReadsRowsWhole()) changed = BeginRead() || changed;
  if (!AutoRefresh || Exclusive || table_->Exclusive() || table_read_only_) return;
  if (changed || CountersChanged()) {
    SaveChangeCounters();
    ApplyFiltersAndRanges();
    RestorePosition();
  }
}

void TDataCursor::Refresh() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).Refresh(*this);
  Reading(*this, [&] {
    const bool changed = BeginRead();
    if (changed || CountersChanged()) {
      SaveChangeCounters();
      ApplyFiltersAndRanges();
      RestorePosition();
    }
    return 0;
  });
}

void TDataCursor::RefreshPosition() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  SaveChangeCounters();
  ApplyFiltersAndRanges();
  RestorePosition();
}

void TDataCursor::RestorePosition() {
  if (!opened_ || !table_) return;
  if (bof_ && eof_) return;
  if (bof_ || eof_) {
    // Before the first or after the last: the next move finds its record
    // afresh; only an emptied table changes the state. Under a filter the
    // visible count tells, without a walk to the first visible record.
    if (filters_active_) {
      if (VisibleCount() <= 0) ResetPosition();
      return;
    }
    // Without a key range every record is visible: the table's record
    // count tells, without loading the first record and the records read
    // ahead with it (a whole cache's worth on a freshly opened table).
    if (!ranges_active_ || IsNaturalOrder()) {
      if (table_->GetRecordCount() == 0) ResetPosition();
      return;
    }
    if (!MoveToEnd(bof_)) ResetPosition();
    return;
  }
  StandOn();
}

// --- New records ---------------------------------------------------------------------------------------

}  // namespace engine
