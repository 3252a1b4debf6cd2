// Appending, modifying and deleting records with every index of the table
// kept right, in one frame: the read-only check, the record-error hook's
// retries, the triggers, the table's write lock outside a transaction, the
// body, the flush, the new position and the release of the locks.
//
// Every check that can refuse a change (read-only, digest, constraints,
// unique keys) runs before the first buffer is changed. A failure after
// that, outside a transaction and without exclusive access, drops every
// unwritten buffer, writes back what the failed flush overwrote (the
// table's edit images) and re-reads the headers; in a transaction or with
// exclusive access, where the change's writes stay in memory, it puts back
// the headers and every unit the change fetched as they were in memory.
// Either way the table is as before, so a retry applies the change once
// and a commit writes only the changes that succeeded.
//
// A statement's temporary result table while the statement fills it is the
// exception (FillingResult): nobody else sees it yet, and the statement fails with a
// change of it that fails, so its changes keep no images (copying the index pages each append touches
// cost a quarter of a SELECT). Its cache writes to its file when full,
// as any table's. A failed change of it empties it and raises, without the
// record-error hook, whose retry or skip could not be honoured.
#include <cstring>
#include <exception>
#include <functional>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote_cursor_calls.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/block.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint8_t kInsert = 0;
constexpr uint8_t kUpdate = 1;
constexpr uint8_t kDelete = 2;

}  // namespace

// The indexes a change maintains: 0 and the secondary ones.
static uint8_t LastIndex(TDataTable& table) {
  const uint8_t count = table.GetIndexCount();
  return count < kTextIndex ? count : kTextIndex - 1;
}

bool TDataCursor::SelectEditIndex(uint8_t index) {
  const TIndexDefinition* definition = table_->GetIndexDef(index);
  if (!definition || definition->FieldCount() == 0) return false;
  SetupKeyLayout(table_->IndexFile(), index, edit_layout_);
  if (!edit_tree_) edit_tree_ = std::make_unique<TIndexTree>(table_->IndexFile(), this);
  edit_tree_->SetLayout(edit_layout_);
  return true;
}

void TDataCursor::CheckDigest(const uint8_t* record, uint32_t number) {
  const bool active = LoadRecord(number, old_record_.data(), 0);
  if (Exclusive || table_->Exclusive()) {
    if (!active) Raise(DUVEZE_KEYORRECDELETED);
    return;
  }
  TMD5Digest seen{};
  TMD5Digest stored{};
  std::memcpy(seen.data(), record + 9, seen.size());
  std::memcpy(stored.data(), old_record_.data() + 9, stored.size());
  if (!active || !SameMD5Digest(seen, stored)) Raise(DUVEZE_KEYORRECDELETED);
}

// The record's changed open BLOBs written with new stamps, and every BLOB
// field of `record` in its stored form.
bool TDataCursor::WriteRecordBlobs(uint8_t* record) {
  StampChangedBlobs(record);
  const bool written = WriteChangedBlobs();
  ResolveBlobFields(record, false);
  return written;
}

// A BLOB reference in `record` must still be the stored one, first block
// and stamp (an open BLOB's, as it was opened): the digest leaves BLOBs out.
void TDataCursor::CheckBlobReferences(const uint8_t* record) {
  if (Exclusive || table_->Exclusive() || table_->GetBlobFieldCount() == 0) return;
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field || field->DataType() != kTypeBlob) continue;
    const uint32_t at = field->Offset() + 1u;
    if (at + 8 > record_size_) continue;
    const int32_t value = static_cast<int32_t>(platform::LoadLE32(record + at));
    uint32_t first = static_cast<uint32_t>(value);
    uint32_t stamp = platform::LoadLE32(record + at + 4);
    if (value < 0) {
      const TBlobBuffer* blob = FindOpenBlob(value);
      if (!blob) Raise(DUVEZE_INVALIDBLOBHANDLE);
      first = blob->FirstBlock;
      stamp = blob->BlobStamp;
    }
    if (first != platform::LoadLE32(old_record_.data() + at) || stamp != platform::LoadLE32(old_record_.data() + at + 4)) {
      Raise(DUVEZE_KEYORRECDELETED);
    }
  }
}

void TDataCursor::CheckUniqueKeys(const uint8_t* record, const uint8_t* old_record) {
  std::vector<uint8_t>& key = edit_key_;
  std::vector<uint8_t>& old_key = edit_old_key_;
  for (uint8_t n = 0; n <= LastIndex(*table_); ++n) {
    const TIndexDefinition* definition = table_->GetIndexDef(n);
    if (!definition || !definition->Unique() || !SelectEditIndex(n)) continue;
    engine::BuildKey(edit_layout_, record, GetRecordLink(record), key.data());
    if (old_record) {
      engine::BuildKey(edit_layout_, old_record, GetRecordLink(old_record), old_key.data());
      if (engine::CompareKeys(edit_layout_, key.data(), old_key.data(), edit_layout_.KeyLength) == 0) continue;
    }
    if (edit_tree_->KeyExists(key.data())) RaiseIndex(DUVEZE_KEYVIOL, definition->Name());
  }
}

void TDataCursor::LockForEdit(uint32_t number) {
  if (TakesNoLocks() || table_->IsRecordLocked(number)) return;
  LockRecord(number, true);
  record_locked_by_edit_ = true;
  edit_locked_record_ = number;
}

void TDataCursor::ReleaseEditLock() {
  if (!record_locked_by_edit_) return;
  record_locked_by_edit_ = false;
  if (table_ && table_->IsRecordLocked(edit_locked_record_)) UnlockRecord(edit_locked_record_);
}

void TDataCursor::RunEdit(uint8_t kind, uint8_t* record, bool refind, bool unlock_after,
                          const std::function<void(TEditResult&)>& body) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (ReadOnly) Raise(DUVEZE_OSEACCES);
  if (IsRemote()) Raise(DUVEZE_REMOTEUNKNOWN);
  TDataEngine& engine = GetSession().Engine();
  work_record_.resize(record_size_);
  old_record_.resize(record_size_);
  edit_key_.resize(kKeyBufferSize);
  edit_old_key_.resize(kKeyBufferSize);
  edit_caller_record_.resize(record_size_);
  for (;;) {
    // A failed change hands the caller's record back as it came: a retry
    // (or a caller trying again) starts from the same digest and the same
    // open BLOB handles, not from what the failed attempt made of them.
    std::memcpy(edit_caller_record_.data(), record, record_size_);
    // Set once the change is made: a failure after it (a refused record
    // unlock) is reported as it is, without the record-error hook, whose
    // retry answer would make the change a second time.
    bool made = false;
    const bool scratch = FillingResult && StatementOwned && Temporary;
    try {
      if (!SuppressTriggers) engine.DoTrigger(static_cast<uint8_t>(kind * 2), GetSession(), record, *this, database_);
      const bool outside = !table_->InTransaction();
      // A write lock the caller holds across several changes (a stream
      // load handing out RecordIDs) is the caller's to give back.
      const bool own_write = outside && !write_locked_;
      if (own_write) BeginWrite();
      const bool undo = outside && !(Exclusive || table_->Exclusive());
      // The after-trigger reports a change that was made, once: a failed
      // change fires none (its record-error hook is asked instead, and a
      // retry that succeeds fires it then). It fires outside the
      // record-error handling (below): its failure is the trigger's own,
      // raised to the caller as it is, and a retry answer could otherwise
      // apply the change a second time.
      auto finally = [&](bool failed) {
        // Under the pessimistic protocol a modify keeps the record locked
        // unless asked; everything else gives it back now.
        // The write lock goes also when the record's unlock is refused; the
        // first failure passes on once both were tried.
        const bool pessimistic = GetSession().LockProtocol() == lpPessimistic;
        std::exception_ptr unlock_failure;
        try {
          if (failed || !pessimistic || kind != kUpdate || unlock_after) ReleaseEditLock();
        } catch (...) {
          unlock_failure = std::current_exception();
        }
        if (own_write) EndWrite();
        if (unlock_failure) std::rethrow_exception(unlock_failure);
      };
      try {
        TEditResult result;
        struct TBlobState {
          TBlobBuffer* Blob;
          uint32_t FirstBlock;
          uint32_t BlobStamp;
          bool Modified;
        };
        std::vector<TBlobState> blob_states;
        for (auto& blob : open_blobs_) blob_states.push_back({blob.get(), blob->FirstBlock, blob->BlobStamp, blob->Modified});
        // In a transaction or for a table used alone the change's writes
        // stay in memory: what it fetched is kept there instead.
        if (undo) {
          table_->BeginEditImages();
        } else if (!scratch) {
          table_->BeginMemoryEditImages();
        }
        // The active-record bitmap follows the change when it held before it.
        const bool active_held = ActiveRecordsHold();
        if (!active_held) table_->ActiveRecordsValid = false;
        active_noted_ = false;
        try {
          body(result);
          FlushBuffers(false, true, result.IndexChanged, result.BlobWritten);
          // Done once the table's journal is cleared.
          if (undo) table_->EndEditJournal();
          if (active_held) table_->ActiveRecordsChangeCount = table_->GetDataChangeCount();
        } catch (...) {
          // The change is undone below; a bit it changed would be wrong.
          if (active_noted_) table_->ActiveRecordsValid = false;
          // Nothing of the change stays, in memory or on disk.
          // The open BLOBs name their chains as before the change.
          for (const TBlobState& state : blob_states) {
            state.Blob->FirstBlock = state.FirstBlock;
            state.Blob->BlobStamp = state.BlobStamp;
            state.Blob->Modified = state.Modified;
          }
          if (scratch) {
            DropScratchResult();
          } else if (!undo) {
            try {
              table_->RestoreMemoryEditImages();
            } catch (...) {
              // Only a buffer still held could stop it; the change's own
              // error is the one reported.
              table_->EndEditImages();
            }
          } else {
            try {
              table_->RestoreEditImages();
            } catch (...) {
              // The fault outlasted the change: the files may need repair
              // (the change's own error is reported); memory holds nothing
              // of the change.
              try {
                table_->DiscardBuffers(false, true, true);
              } catch (...) {
              }
            }
          }
          SaveChangeCounters();
          std::memcpy(record, edit_caller_record_.data(), record_size_);
          throw;
        }
        table_->EndEditImages();
        if (kind != kDelete && table_->GetBlobFieldCount() > 0) FreeAllBlobs(true, true);
        try {
          AfterOwnChange(result.Number, kind == kDelete, refind);
        } catch (...) {
          // The change is written: a position that cannot be found again
          // now is looked for by the next move, and the change is not
          // reported as failed (a retry would apply it twice).
          ResetPosition();
        }
      } catch (...) {
        try {
          finally(true);
        } catch (...) {
          // The change's own failure is the one to report.
        }
        throw;
      }
      made = true;
      finally(false);
    } catch (...) {
      if (SuppressTriggers || made || scratch) throw;
      uint8_t answer = 0;
      if (stream_callback_) {
        TStreamRecordError arguments;
        arguments.Kind = kind;
        arguments.Error = std::current_exception();
        arguments.Record = record;
        arguments.Stored = kind == kInsert ? nullptr : old_record_.data();
        uint32_t asked = 0;
        DoStreamCallback(asked, &arguments, record);
        answer = static_cast<uint8_t>(asked);
      } else {
        answer = engine.DoRecordError(kind, GetSession(), std::current_exception(), record, *this, database_);
      }
      if (answer == 1) return;
      if (answer == 2) continue;
      throw;
    }
    if (kind == kDelete && table_->GetBlobFieldCount() > 0) {
      // The BLOBs the delete triggers opened stay readable to the
      // after-trigger and are given back then: the record is gone.
      struct TFreeBlobs {
        TDataCursor& cursor;
        ~TFreeBlobs() { cursor.FreeAllBlobs(true, true); }
      } free_blobs{*this};
      if (!SuppressTriggers) engine.DoTrigger(static_cast<uint8_t>(kind * 2 + 1), GetSession(), record, *this, database_);
      return;
    }
    if (!SuppressTriggers) engine.DoTrigger(static_cast<uint8_t>(kind * 2 + 1), GetSession(), record, *this, database_);
    return;
  }
}

void TDataCursor::DropScratchResult() noexcept {
  try {
    EmptyTable();
  } catch (...) {
    // Only a buffer still held could stop it; the change's own error is
    // the one reported, and the statement empties its result again before
    // it fills it.
  }
}

void TDataCursor::AfterOwnChange(uint32_t number, bool deleted, bool refind) {
  SaveChangeCounters();
  ViewAfterOwnChange(number, deleted);
  if (deleted) {
    after_own_delete_ = false;
    if (!bof_ && !eof_) after_own_delete_ = StandOn() && stood_on_successor_ && !eof_;
    return;
  }
  if (!refind) {
    // Kept in place. Under the filtered key list the place is a position
    // in the list, which the change may have taken the record's entry out
    // of or moved it in: the cursor stands again by its current key (the
    // record's old one), on the entry after it when that is gone, as after
    // a delete, so that the next step neither passes over an entry nor
    // repeats one.
    if (KeyListInUse() && number == NaturalRecord && !bof_ && !eof_) {
      after_own_delete_ = StandOn() && stood_on_successor_ && !eof_;
    }
    return;
  }
  // On the record just written: no longer on a deleted record's successor.
  after_own_delete_ = false;
  if (!LoadRecord(number, record_image_.data(), 0)) return;
  NaturalRecord = number;
  bof_ = eof_ = false;
  if (!IsNaturalOrder() && index_number_ < kIndexSlotCount) {
    SetCurrentKeyFromImage();
    bool restart = false;
    if (KeyListInUse()) {
      // Under the filtered key list the position is the record's entry
      // there (a hidden record has none: the check below moves on).
      if (InView(number, record_image_.data())) StandOn();
    } else if (!tree_->SeekKey(current_key_.data(), layout_.KeyLength, restart)) {
      StandOn();
    }
  }
  // A record the cursor's range or filters hide is not stood on: the cursor
  // takes the one after it, which the next forward move answers.
  if (!InView(number, record_image_.data())) after_own_delete_ = StandOn() && stood_on_successor_ && !eof_;
}

// A remote cursor's change, checked here as RunEdit checks a local one.
// Only the refind and unlock options travel: the others are the engine's
// own.
static TRemoteCursorCalls& RemoteEdit(const TDataCursor& cursor) {
  if (!cursor.Opened() || !cursor.Table()) cursor.RaiseError(DUVEZE_TABLEOPEN);
  if (cursor.ReadOnly) cursor.RaiseError(DUVEZE_OSEACCES);
  return RemoteCalls(cursor);
}

void TDataCursor::AppendRecord(uint8_t* record, const TAppendOptions& options) {
  if (IsRemote()) return RemoteEdit(*this).AppendRecord(*this, record, options.Refind);
  // Passed by reference: a std::function of the lambda itself would be
  // allocated on every change.
  const auto body = [&](TEditResult& result) {
    uint8_t* work = work_record_.data();
    std::memcpy(work, record, record_size_);
    if (!options.KeepLink) platform::StoreLE32(work + 1, 0);
    if (!StoredHeaderMode) work[0] = 0;
    if (!options.KeepAutoInc) AssignAutoIncValues(work, false);
    if (has_checked_fields_) CheckRecord(work);
    AssignRecordID(work, false);
    if (options.ComputeHash) {
      TMD5Digest digest{};
      ComputeRecordHash(work, digest);
      std::memcpy(work + 9, digest.data(), digest.size());
    }
    // Full-text words before the BLOBs are written (memo texts from their
    // buffers).
    const bool text_fields = HasTextFields();
    if (text_fields) CollectTextFields(work, text_new_);
    if (!options.SkipUniqueChecks) CheckUniqueKeys(work, nullptr);
    if (table_->GetBlobFieldCount() > 0) result.BlobWritten = WriteRecordBlobs(work);

    TRecord* slot = nullptr;
    AllocateRecord(slot);
    const uint32_t number = static_cast<uint32_t>(slot->Number());
    platform::StoreLE32(work + 1, number);
    std::memcpy(slot->Data(), work, stored_record_size_);
    slot->SetDirty(true);
    NoteRecordActive(number, slot->GetStatus() != kRecordDeleted);
    ReleaseRecordBuffer(slot);
    table_->IncRecordCount();
    AssignAutoIncValues(work, true);
    AssignRecordID(work, true);
    for (uint8_t n = 0; n <= LastIndex(*table_); ++n) {
      if (!SelectEditIndex(n)) continue;
      engine::BuildKey(edit_layout_, work, number, edit_key_.data());
      edit_tree_->InsertKey(edit_key_.data(), number);
    }
    if (text_fields) AddCollectedTextKeys(number, GetRecordID(work));
    if (FillingResult && FillLimit != 0 &&
        table_->GetDataFileSize() + table_->GetIndexFileSize() + table_->GetBlobFileSize() > FillLimit) {
      FillLimitPassed = true;
      Raise(DUVEZE_OSENOMEM);
    }
    std::memcpy(record, work, record_size_);
    // What the table now holds (an identity or autoincrement value given
    // here) shows in the caller's calculated fields.
    CalculateFields(record);
    result.Number = number;
  };
  RunEdit(kInsert, record, options.Refind, true, std::cref(body));
}

void TDataCursor::ModifyRecord(uint8_t* record, bool unlock, bool skip_unique_checks, bool refind) {
  if (IsRemote()) return RemoteEdit(*this).ModifyRecord(*this, record, unlock, refind);
  const auto body = [&](TEditResult& result) {
    uint32_t number = GetRecordLink(record);
    if (number == 0) number = GetPhysicalRecordNumber();
    if (number == 0) Raise(DUVEZE_NOCURRREC);
    CheckDigest(record, number);
    CheckBlobReferences(record);
    LockForEdit(number);
    uint8_t* work = work_record_.data();
    std::memcpy(work, record, record_size_);
    if (has_checked_fields_) CheckRecord(work);
    if (!KeepRecordIDs) SetRecordID(work, GetRecordID(old_record_.data()));
    platform::StoreLE32(work + 1, number);
    if (!StoredHeaderMode) {
      work[0] = 0;
      TMD5Digest digest{};
      ComputeRecordHash(work, digest);
      std::memcpy(work + 9, digest.data(), digest.size());
    }
    // Old and new full-text words before the BLOBs are rewritten.
    const bool text_fields = HasTextFields();
    if (text_fields) {
      CollectTextFields(old_record_.data(), text_old_);
      CollectTextFields(work, text_new_);
    }
    if (!skip_unique_checks) CheckUniqueKeys(work, old_record_.data());
    if (table_->GetBlobFieldCount() > 0) result.BlobWritten = WriteRecordBlobs(work);

    TRecord* stored = nullptr;
    if (!GetRecordBuffer(static_cast<int32_t>(number), false, 0, false, stored)) table_->DataFile().BuffersCorrupt();
    if (stored->GetStatus() == kRecordDeleted) {
      ReleaseRecordBuffer(stored);
      Raise(DUVEZE_KEYORRECDELETED);
    }
    std::memcpy(stored->Data(), work, stored_record_size_);
    stored->SetDirty(true);
    ReleaseRecordBuffer(stored);
    AssignRecordID(work, true);
    result.IndexChanged = false;
    for (uint8_t n = 0; n <= LastIndex(*table_); ++n) {
      if (!SelectEditIndex(n)) continue;
      engine::BuildKey(edit_layout_, old_record_.data(), number, edit_old_key_.data());
      engine::BuildKey(edit_layout_, work, number, edit_key_.data());
      if (engine::CompareKeys(edit_layout_, edit_old_key_.data(), edit_key_.data(), edit_layout_.KeyLength) == 0 &&
          std::memcmp(edit_old_key_.data(), edit_key_.data(), edit_layout_.KeyLength) == 0) {
        continue;
      }
      edit_tree_->ReplaceKey(edit_old_key_.data(), edit_key_.data(), number);
      result.IndexChanged = true;
    }
    if (text_fields) UpdateCollectedTextKeys(number, GetRecordID(old_record_.data()), GetRecordID(work));
    std::memcpy(record, work, record_size_);
    // What the table now holds (an identity or autoincrement value given
    // here) shows in the caller's calculated fields.
    CalculateFields(record);
    result.Number = number;
  };
  RunEdit(kUpdate, record, refind, unlock, std::cref(body));
}

void TDataCursor::DeleteRecord(uint8_t* record, bool refind) {
  if (IsRemote()) return RemoteEdit(*this).DeleteRecord(*this, record, refind);
  const auto body = [&](TEditResult& result) {
    uint32_t number = GetRecordLink(record);
    if (number == 0) number = GetPhysicalRecordNumber();
    if (number == 0) Raise(DUVEZE_NOCURRREC);
    CheckDigest(record, number);
    LockForEdit(number);
    // The stored words, memo content included, before its chain is freed.
    const bool text_fields = HasTextFields();
    if (text_fields) CollectTextFields(old_record_.data(), text_old_);
    for (uint8_t n = 0; n <= LastIndex(*table_); ++n) {
      if (!SelectEditIndex(n)) continue;
      engine::BuildKey(edit_layout_, old_record_.data(), number, edit_key_.data());
      edit_tree_->DeleteKey(edit_key_.data(), number);
    }
    if (text_fields) RemoveCollectedTextKeys(number, GetRecordID(old_record_.data()));
    table_->DecRecordCount();
    result.BlobWritten = FreeRecordBlobChains(old_record_.data());
    TRecord* stored = nullptr;
    if (!GetRecordBuffer(static_cast<int32_t>(number), false, 0, false, stored)) table_->DataFile().BuffersCorrupt();
    const bool raw = RawCopy;
    RawCopy = raw || StoredHeaderMode;
    try {
      FreeRecord(*stored);
    } catch (...) {
      RawCopy = raw;
      ReleaseRecordBuffer(stored);
      throw;
    }
    RawCopy = raw;
    ReleaseRecordBuffer(stored);
    NoteRecordActive(number, false);
    result.Number = number;
  };
  RunEdit(kDelete, record, refind, true, std::cref(body));
}

void TDataCursor::CancelRecord() {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  if (IsRemote()) return RemoteCalls(*this).CancelRecord(*this);
  if (GetSession().LockProtocol() == lpPessimistic) ReleaseEditLock();
}

// Frees the block chain of every BLOB field of `record`; true when any
// block was freed. A chain is walked at most as many blocks as the file
// holds, each link checked to lie in the file (8963 otherwise).
bool TDataCursor::FreeRecordBlobChains(const uint8_t* record) {
  if (table_->GetBlobFieldCount() == 0) return false;
  bool freed = false;
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field || field->DataType() != kTypeBlob) continue;
    const uint32_t at = field->Offset() + 1u;
    if (at + 8 > record_size_ || record[field->Offset()] == 0) continue;
    const int32_t first = static_cast<int32_t>(platform::LoadLE32(record + at));
    if (first <= 0) continue;
    FreeBlobChain(static_cast<uint32_t>(first));
    freed = true;
  }
  return freed;
}

void TDataCursor::FreeBlobChain(uint32_t first) {
  const uint32_t last = GetBlobBlockCount();
  // Checked whole before the first block goes: every block after the first
  // links back to the one before it and repeats its stamp. A link damaged
  // into another value's chain (or the free chain) would otherwise hand
  // blocks still in use to the free chain.
  uint32_t stamp = 0;
  uint32_t prior = 0;
  for (uint32_t walked = 0, number = first; number != 0; ++walked) {
    if (number > last || walked >= last) Raise(DUVEZE_MEMOCORRUPT);
    TBlock* block = nullptr;
    if (!GetBlobBlock(static_cast<int32_t>(number), false, 0, block)) Raise(DUVEZE_MEMOCORRUPT);
    const bool linked = walked == 0 || (block->GetPriorBlock() == prior && block->GetBlobStamp() == stamp);
    if (walked == 0) stamp = block->GetBlobStamp();
    const uint32_t next = block->GetNextBlock();
    ReleaseBlobBlock(block);
    if (!linked) Raise(DUVEZE_MEMOCORRUPT);
    prior = number;
    number = next;
  }
  uint32_t number = first;
  for (uint32_t walked = 0; number != 0; ++walked) {
    if (number > last || walked >= last) Raise(DUVEZE_MEMOCORRUPT);
    TBlock* block = nullptr;
    if (!GetBlobBlock(static_cast<int32_t>(number), false, 0, block)) Raise(DUVEZE_MEMOCORRUPT);
    const uint32_t next = block->GetNextBlock();
    try {
      FreeBlobBlock(*block);
    } catch (...) {
      ReleaseBlobBlock(block);
      throw;
    }
    ReleaseBlobBlock(block);
    number = next;
  }
}

}  // namespace engine
