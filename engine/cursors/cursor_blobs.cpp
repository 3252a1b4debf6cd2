// BLOB values of a cursor's records: open BLOBs in memory, their block
// chains in the BLOB file, and the moves between a record's stored form of
// a BLOB field and its open form.
//
// A BLOB field's data (after the presence byte) is two u32 words: the
// first block of the value's chain (0 = no value) and the BLOB stamp that
// every block of the chain repeats. While this cursor has the BLOB open the
// first word holds the negated handle of its TBlobBuffer. Every block
// carries prior and next links, the used byte count and the stamp; the
// first block also the value's total size.
//
// Nothing read from the BLOB file is trusted: links must lie in the file,
// walks end after as many blocks as the file holds, and a total size is
// bounded by what the chain could hold before it is allocated (8963).
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_blob_filter_client.h"
#include "engine/expressions/data_types.h"
#include "engine/expressions/exp_token.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/block.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr size_t kMaxOpenBlobs = 128;
// Where a record holds its RecordHash, and the bytes of a BLOB field: the
// presence byte, the first block and the stamp.
constexpr size_t kRowHashAt = 9;
constexpr size_t kBlobReferenceBytes = 1 + 8;

// A pinned block, released when it goes.
class TBlockRef {
 public:
  explicit TBlockRef(TDataCursor& cursor) : cursor_(cursor) {}
  ~TBlockRef() { Reset(); }
  TBlockRef(const TBlockRef&) = delete;
  TBlockRef& operator=(const TBlockRef&) = delete;
  void Reset() {
    if (block_) cursor_.ReleaseBlobBlock(block_);
    block_ = nullptr;
  }
  TBlock*& Slot() {
    Reset();
    return block_;
  }
  TBlock* operator->() const { return block_; }
  TBlock& operator*() const { return *block_; }
  void Swap(TBlockRef& other) { std::swap(block_, other.block_); }

 private:
  TDataCursor& cursor_;
  TBlock* block_ = nullptr;
};

// Ends the cursor's read when it goes.
class TEndReadScope {
 public:
  explicit TEndReadScope(TDataCursor& cursor) : cursor_(cursor) {}
  ~TEndReadScope() {
    try {
      cursor_.EndRead();
    } catch (...) {
    }
  }
  TEndReadScope(const TEndReadScope&) = delete;
  TEndReadScope& operator=(const TEndReadScope&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace

const TFieldDefinition& TDataCursor::BlobField(uint16_t field, bool by_table) const {
  const TFieldDefinition* definition = nullptr;
  if (by_table) {
    definition = table_ ? table_->GetFieldDefByNumber(field) : nullptr;
  } else if (const TFieldDescriptor* descriptor = FieldDescriptor(field)) {
    definition = &descriptor->Definition;
  }
  if (!definition || definition->DataType() != kTypeBlob ||
      static_cast<uint32_t>(definition->Offset()) + 9 > record_size_) {
    RaiseField(DUVEZE_OUTOFRANGE, std::to_string(field));
  }
  return *definition;
}

TBlobBuffer* TDataCursor::FindOpenBlob(int32_t value) const {
  if (value >= 0 || value == INT32_MIN) return nullptr;
  const uint32_t handle = static_cast<uint32_t>(-value);
  for (const auto& blob : open_blobs_) {
    if (blob->Handle() == handle) return blob.get();
  }
  return nullptr;
}

TBlobBuffer& TDataCursor::ResolveBlob(uint16_t field, const uint8_t* record, bool by_table) const {
  const TFieldDefinition& definition = BlobField(field, by_table);
  TBlobBuffer* blob = FindOpenBlob(static_cast<int32_t>(platform::LoadLE32(record + definition.Offset() + 1)));
  if (!blob) Raise(DUVEZE_INVALIDBLOBHANDLE);
  return *blob;
}

// --- Chains ---------------------------------------------------------------------------------------

uint32_t TDataCursor::CheckedBlock(uint32_t number) {
  if (number < 1 || number > GetBlobBlockCount()) Raise(DUVEZE_MEMOCORRUPT);
  return number;
}

bool TDataCursor::ReadBlobChain(TBlobBuffer& blob) {
  blob.SetSize(0);
  if (blob.FirstBlock == 0) {
    blob.Modified = false;
    return true;
  }
  const uint32_t last = GetBlobBlockCount();
  const uint32_t capacity = GetBlobBlockCapacity();
  if (blob.FirstBlock > last) return false;
  TBlockRef block(*this);
  if (!GetBlobBlock(static_cast<int32_t>(blob.FirstBlock), true, 1, block.Slot())) return false;
  if (block->GetBlobStamp() != blob.BlobStamp) return false;
  const uint32_t total = block->GetBlobSize();
  if (capacity == 0 || static_cast<uint64_t>(total) > static_cast<uint64_t>(last) * capacity) {
    Raise(DUVEZE_MEMOCORRUPT);
  }
  blob.SetSize(total);
  uint32_t done = 0;
  for (uint32_t walked = 1;; ++walked) {
    const uint32_t count = std::min(capacity, total - done);
    done += block->ReadData(0, count, blob.Data() + done);
    if (done >= total) break;
    const uint32_t next = block->GetNextBlock();
    if (next == 0) break;
    if (walked >= last) Raise(DUVEZE_MEMOCORRUPT);
    CheckedBlock(next);
    if (!GetBlobBlock(static_cast<int32_t>(next), true, 1, block.Slot())) return false;
    if (block->GetBlobStamp() != blob.BlobStamp) return false;
  }
  if (done < total) Raise(DUVEZE_ENDOFBLOB);
  blob.Modified = false;
  blob.Decompress();
  return true;
}

void TDataCursor::WriteBlobChain(TBlobBuffer& blob) {
  if (blob.Size() == 0) {
    if (blob.FirstBlock != 0) FreeBlobChain(blob.FirstBlock);
    blob.FirstBlock = 0;
    blob.Modified = false;
    return;
  }
  const uint32_t capacity = GetBlobBlockCapacity();
  if (capacity == 0) Raise(DUVEZE_MEMOCORRUPT);
  blob.Compress();
  struct TExpand {
    TBlobBuffer& blob;
    ~TExpand() {
      try {
        blob.Decompress();
      } catch (...) {
      }
    }
  } expand{blob};
  const uint32_t total = blob.Size();
  TBlockRef block(*this);
  uint32_t old_total = 0;
  // The old chain's stamp: a block it links to is reused only when it links
  // back and repeats the stamp, never one of another chain.
  uint32_t old_stamp = 0;
  if (blob.FirstBlock != 0 && blob.FirstBlock <= GetBlobBlockCount()) {
    if (!GetBlobBlock(static_cast<int32_t>(blob.FirstBlock), false, 0, block.Slot())) Raise(DUVEZE_MEMOCORRUPT);
    old_total = block->GetBlobSize();
    old_stamp = block->GetBlobStamp();
  } else {
    AllocBlobBlock(block.Slot());
    blob.FirstBlock = static_cast<uint32_t>(block->Number());
  }
  (void)old_total;
  block->SetPriorBlock(0);
  block->SetBlobStamp(blob.BlobStamp);
  block->SetBlobSize(total);
  uint32_t done = 0;
  const uint32_t last_before = GetBlobBlockCount();
  for (uint32_t walked = 1;; ++walked) {
    const uint32_t count = std::min(capacity, total - done);
    block->WriteData(0, count, blob.Data() + done);
    block->SetDirty(true);
    done += count;
    const uint32_t next = block->GetNextBlock();
    if (done >= total) {
      // The rest of an old, longer chain goes.
      block->SetNextBlock(0);
      block->SetDirty(true);
      if (next != 0) FreeBlobChain(CheckedBlock(next));
      break;
    }
    if (walked > last_before + total / capacity + 1) Raise(DUVEZE_MEMOCORRUPT);
    TBlockRef following(*this);
    if (next != 0) {
      if (!GetBlobBlock(static_cast<int32_t>(CheckedBlock(next)), false, 0, following.Slot())) {
        Raise(DUVEZE_MEMOCORRUPT);
      }
      if (following->GetPriorBlock() != static_cast<uint32_t>(block->Number()) ||
          following->GetBlobStamp() != old_stamp) {
        Raise(DUVEZE_MEMOCORRUPT);
      }
    } else {
      AllocBlobBlock(following.Slot());
      block->SetNextBlock(static_cast<uint32_t>(following->Number()));
      block->SetDirty(true);
    }
    following->SetPriorBlock(static_cast<uint32_t>(block->Number()));
    following->SetBlobStamp(blob.BlobStamp);
    following->SetBlobSize(0);
    block.Swap(following);
  }
  if (done < total) Raise(DUVEZE_ENDOFBLOB);
  blob.Modified = false;
}

// --- Open BLOBs -------------------------------------------------------------------------------------

uint32_t TDataCursor::OpenBlob(uint16_t field, uint8_t* record, bool by_table, uint8_t mode, bool temporary) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  const bool remote = IsRemote();
  const TFieldDefinition& definition = BlobField(field, by_table);
  uint8_t* at = record + definition.Offset() + 1;
  std::optional<TEndReadScope> end;
  if (!remote) {
    // A read under way (a move reading its record's memos, a filter's
    // walk) keeps the byte it holds: the value is of its record's commit.
    if (!HoldsReadByte()) end.emplace(*this);
    RefreshUnderReadLock();
  }
  const int32_t value = static_cast<int32_t>(platform::LoadLE32(at));
  if (TBlobBuffer* open = FindOpenBlob(value)) {
    if (mode == kBlobOpenWrite && open->Temporary && !temporary) {
      open->Temporary = false;
    } else {
      open->IncOpenCount();
    }
    return open->Handle();
  }
  if (value < 0) Raise(DUVEZE_INVALIDBLOBOFFSET);
  if (open_blobs_.size() >= kMaxOpenBlobs) Raise(DUVEZE_OPENBLOBLIMIT);
  auto blob = std::make_unique<TBlobBuffer>(GetSession().Engine(), this);
  blob->Field = definition;
  blob->FieldNumber = field;
  blob->FirstBlock = static_cast<uint32_t>(value);
  blob->BlobStamp = platform::LoadLE32(at + 4);
  blob->PhysicalRecord = GetRecordLink(record);
  blob->OpenMode = mode;
  blob->Temporary = temporary;
  if (remote) {
    // The server reads the stored chain; the value comes with its reply,
    // and the row it read the value with.
    std::vector<uint8_t> row;
    RemoteOpenBlob(*this, field, record, by_table, mode, temporary, *blob, row);
    if (GetRecordLink(record) != 0 && GetRecordID(row.data()) == GetRecordID(record) &&
        !SameStoredRow(definition, record, row.data())) {
      AdoptStoredRow(definition, record, row.data(), *blob);
    }
  } else {
    TakeStoredRow(definition, record, *blob);
    if (!ReadBlobChain(*blob)) {
      // Another cursor may have rewritten the value: the stored record
      // names its chain now.
      const uint32_t number = blob->PhysicalRecord;
      std::vector<uint8_t> stored(record_size_);
      if (number == 0 || !LoadRecord(number, stored.data(), 0) ||
          GetRecordID(stored.data()) != GetRecordID(record)) {
        Raise(DUVEZE_KEYORRECDELETED);
      }
      std::memcpy(at, stored.data() + definition.Offset() + 1, 8);
      record[definition.Offset()] = stored[definition.Offset()];
      blob->FirstBlock = platform::LoadLE32(at);
      blob->BlobStamp = platform::LoadLE32(at + 4);
      if (static_cast<int32_t>(blob->FirstBlock) < 0 || !ReadBlobChain(*blob)) Raise(DUVEZE_MEMOCORRUPT);
    }
  }
  blob->IncOpenCount();
  const uint32_t handle = blob->Handle();
  if (handle == 0 || handle > static_cast<uint32_t>(INT32_MAX)) {
    if (remote) RemoteFreeBlob(*this, *blob, record, by_table);
    Raise(DUVEZE_OPENBLOBLIMIT);
  }
  open_blobs_.push_back(std::move(blob));
  platform::StoreLE32(at, static_cast<uint32_t>(-static_cast<int32_t>(handle)));
  return handle;
}

// A record and its BLOBs are of one commit. The caller read `record`
// earlier, maybe before another process committed a change of it; the
// stored record, read now under the read lock as the chain will be, tells:
// when its RecordHash or the opened field's reference differs from the
// caller's, the chain the caller names may already hold the newer value
// (a rewritten value reuses its chain under a new stamp). The caller's
// record then takes the stored row whole (its open BLOBs keep their
// handles and are read again with it) and the value is read with it, so
// that the fields and values read from the record after the open are of
// the same commit as the value. A record the caller has changed (its fields no
// longer match its RecordHash, or another BLOB field not open names what
// the stored row does not, as a value the caller cleared) keeps its
// changes and takes only the field's stored reference: its write is checked against the stored row
// (8708). A record gone or replaced is left to the chain's stamp check.
// Nothing to compare inside the table's transaction or without locks: no
// other process writes then. A remote cursor does the same with the row
// its server read the value with (whose cursor compared it already).
void TDataCursor::TakeStoredRow(const TFieldDefinition& definition, uint8_t* record, TBlobBuffer& blob) {
  if (TakesNoLocks() || table_->InTransaction() || blob.PhysicalRecord == 0) return;
  // The record this cursor loaded last, with no change of the table since
  // and the caller's RecordHash: its fields are the stored ones (a scan's
  // record and its memo), whichever reference it holds (the digest leaves
  // BLOBs out: a value rewritten alone is the fallback's after the chain).
  if (blob.PhysicalRecord == loaded_record_ && loaded_change_count_ == table_->GetDataChangeCount() &&
      std::memcmp(record + kRowHashAt, loaded_hash_.data(), loaded_hash_.size()) == 0) {
    return;
  }
  blob_row_.resize(record_size_);
  uint8_t* stored = blob_row_.data();
  if (!LoadRecord(blob.PhysicalRecord, stored, 0) || GetRecordID(stored) != GetRecordID(record)) return;
  if (!SameStoredRow(definition, record, stored)) AdoptStoredRow(definition, record, stored, blob);
}

bool TDataCursor::SameStoredRow(const TFieldDefinition& definition, const uint8_t* record,
                                const uint8_t* stored) const {
  const size_t at = definition.Offset();
  return std::memcmp(stored + kRowHashAt, record + kRowHashAt, sizeof(TMD5Digest)) == 0 &&
         std::memcmp(stored + at, record + at, kBlobReferenceBytes) == 0;
}

bool TDataCursor::CallerChangedRow(const TFieldDefinition& definition, const uint8_t* record,
                                   const uint8_t* stored) const {
  TMD5Digest seen{};
  TMD5Digest own{};
  std::memcpy(seen.data(), record + kRowHashAt, seen.size());
  ComputeRecordHash(record, own);
  if (!SameMD5Digest(seen, own)) return true;
  // The digest leaves BLOBs out: a BLOB field not open whose reference is
  // not the stored one may be the caller's (a value cleared and not yet
  // written) and is never overwritten.
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field || field->DataType() != kTypeBlob || field->Offset() == definition.Offset()) continue;
    const size_t offset = field->Offset();
    if (offset + kBlobReferenceBytes > record_size_) continue;
    const TBlobBuffer* open = FindOpenBlob(static_cast<int32_t>(platform::LoadLE32(record + offset + 1)));
    if (open == nullptr) {
      if (std::memcmp(record + offset, stored + offset, kBlobReferenceBytes) != 0) return true;
    } else if (open->Modified || IsRemote()) {
      // A value the caller wrote is its change; a remote cursor's open
      // value is its server's and is not read again here.
      return true;
    }
  }
  return false;
}

void TDataCursor::AdoptWholeRow(uint8_t* record, const uint8_t* stored) {
  // The fields of open BLOBs keep their handles (the negated handle the
  // field holds in place of its first block).
  std::vector<std::pair<TBlobBuffer*, uint32_t>> kept;
  for (const auto& open : open_blobs_) {
    const size_t offset = open->Field.Offset();
    if (offset + kBlobReferenceBytes > record_size_) continue;
    const uint32_t handle = platform::LoadLE32(record + offset + 1);
    if (FindOpenBlob(static_cast<int32_t>(handle)) == open.get()) kept.emplace_back(open.get(), handle);
  }
  std::memcpy(record, stored, stored_record_size_);
  // An open value (unchanged: CallerChangedRow) is read again from the
  // stored reference, so that it is of the row's commit too.
  for (const auto& [open, handle] : kept) {
    uint8_t* at = record + open->Field.Offset();
    open->FirstBlock = platform::LoadLE32(at + 1);
    open->BlobStamp = platform::LoadLE32(at + 5);
    if (static_cast<int32_t>(open->FirstBlock) < 0 || !ReadBlobChain(*open)) Raise(DUVEZE_MEMOCORRUPT);
    platform::StoreLE32(at + 1, handle);
  }
  CalculateFields(record);
}

void TDataCursor::AdoptStoredRow(const TFieldDefinition& definition, uint8_t* record, const uint8_t* stored,
                                 TBlobBuffer& blob) {
  const size_t at = definition.Offset();
  if (!CallerChangedRow(definition, record, stored)) {
    AdoptWholeRow(record, stored);
  } else {
    std::memcpy(record + at, stored + at, kBlobReferenceBytes);
  }
  blob.FirstBlock = platform::LoadLE32(record + at + 1);
  blob.BlobStamp = platform::LoadLE32(record + at + 5);
}

void TDataCursor::MakeBlobNew(uint32_t handle) {
  TBlobBuffer* blob = handle == 0 || handle > static_cast<uint32_t>(INT32_MAX)
                          ? nullptr
                          : FindOpenBlob(-static_cast<int32_t>(handle));
  if (!blob) Raise(DUVEZE_INVALIDBLOBHANDLE);
  blob->FirstBlock = 0;
  blob->BlobStamp = 0;
  blob->PhysicalRecord = 0;
  blob->Modified = true;
}

const TBlobBuffer* TDataCursor::OpenBlobByHandle(uint32_t handle) const {
  if (handle == 0 || handle > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  return FindOpenBlob(-static_cast<int32_t>(handle));
}

bool TDataCursor::ReadStoredRecord(uint32_t number, uint8_t* image) {
  if (!opened_ || !table_) Raise(DUVEZE_TABLEOPEN);
  TEndReadScope end(*this);
  RefreshUnderReadLock();
  return LoadRecord(number, image, 0);
}

void TDataCursor::ReadBlobColumn(uint16_t field, const uint8_t* record, TExpToken& node, bool terminated) {
  // Column nodes of a live result name the table's fields.
  const bool by_table = result_descriptors_ && table_;
  std::vector<uint8_t> copy(record_size_);
  CopyStoredRecord(record, copy.data());
  OpenBlob(field, copy.data(), by_table, 0, true);
  try {
    const uint32_t length = GetBlobSize(field, copy.data(), by_table);
    node.SetValueSize(length + (terminated ? 1u : 0u));
    if (length > 0) GetBlob(field, copy.data(), 0, length, node.Value(), by_table);
    if (terminated) node.Value()[length] = 0;
  } catch (...) {
    try {
      FreeBlob(field, copy.data(), by_table);
    } catch (...) {
      // The read's failure is the one to report.
    }
    throw;
  }
  FreeBlob(field, copy.data(), by_table);
}

void TDataCursor::FreeBlob(uint16_t field, uint8_t* record, bool by_table) {
  TBlobBuffer& blob = ResolveBlob(field, record, by_table);
  blob.DecOpenCount();
  if (blob.OpenCount() > 0) return;
  const TFieldDefinition& definition = BlobField(field, by_table);
  // The BLOB goes here even when its server could not be told: the twin
  // then stays until the cursor's BLOBs are all freed or the cursor goes.
  std::exception_ptr failure;
  if (blob.ServerHandle != 0 && IsRemote()) {
    try {
      RemoteFreeBlob(*this, blob, record, by_table);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  platform::StoreLE32(record + definition.Offset() + 1, blob.FirstBlock);
  platform::StoreLE32(record + definition.Offset() + 5, blob.BlobStamp);
  DropBlob(&blob);
  if (failure) std::rethrow_exception(failure);
}

void TDataCursor::DropBlob(TBlobBuffer* blob) {
  open_blobs_.erase(std::remove_if(open_blobs_.begin(), open_blobs_.end(),
                                   [&](const auto& open) { return open.get() == blob; }),
                    open_blobs_.end());
}

void TDataCursor::FreeAllBlobs(bool all, bool local_only) {
  if (!local_only && !open_blobs_.empty() && IsRemote()) RemoteFreeAllBlobs(*this, all);
  if (all) {
    open_blobs_.clear();
    return;
  }
  open_blobs_.erase(std::remove_if(open_blobs_.begin(), open_blobs_.end(),
                                   [](const auto& open) { return open->FreeWhenDone; }),
                    open_blobs_.end());
}

void TDataCursor::OpenAllBlobs(uint8_t* record, bool temporary) {
  constexpr uint8_t kBlobOpenRead = 3;  // any mode but writing reads only
  std::vector<uint16_t> opened;
  try {
    for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
      const TFieldDefinition* field = table_ ? table_->GetFieldDef(n) : nullptr;
      if (!field || field->DataType() != kTypeBlob) continue;
      OpenBlob(n, record, true, kBlobOpenRead, temporary);
      opened.push_back(n);
    }
  } catch (...) {
    for (uint16_t n : opened) {
      try {
        FreeBlob(n, record, true);
      } catch (...) {
      }
    }
    throw;
  }
}

uint32_t TDataCursor::GetBlob(uint16_t field, const uint8_t* record, uint32_t offset, uint32_t count, void* out,
                              bool by_table) const {
  const TBlobBuffer& blob = ResolveBlob(field, record, by_table);
  if (offset >= blob.Size()) return 0;
  const uint32_t n = std::min(count, blob.Size() - offset);
  std::memcpy(out, blob.Data() + offset, n);
  return n;
}

void TDataCursor::PutBlob(uint16_t field, uint8_t* record, uint32_t offset, uint32_t count, const void* in,
                          bool by_table) {
  TBlobBuffer& blob = ResolveBlob(field, record, by_table);
  if (blob.OpenMode != kBlobOpenWrite) return;
  if (static_cast<uint64_t>(offset) + count > INT32_MAX) Raise(DUVEZE_INVALIDBLOBOFFSET);
  // A write starts within the value or at its end: a value never grows
  // through a gap of bytes nobody wrote (the server refuses it alike).
  if (offset > blob.Size()) Raise(DUVEZE_REMOTEINVREQUEST);
  blob.Modified = true;
  if (offset + count > blob.Size()) blob.SetSize(offset + count);
  if (count > 0) std::memcpy(blob.Data() + offset, in, count);
  SetBlobFieldPresence(blob, record, by_table);
}

void TDataCursor::TruncateBlob(uint16_t field, uint8_t* record, uint32_t size, bool by_table) {
  TBlobBuffer& blob = ResolveBlob(field, record, by_table);
  if (blob.OpenMode != kBlobOpenWrite) return;
  if (size > static_cast<uint32_t>(INT32_MAX)) Raise(DUVEZE_INVALIDBLOBOFFSET);
  blob.Modified = true;
  blob.SetSize(size);
  SetBlobFieldPresence(blob, record, by_table);
}

uint32_t TDataCursor::GetBlobSize(uint16_t field, const uint8_t* record, bool by_table) const {
  return ResolveBlob(field, record, by_table).Size();
}

void TDataCursor::SetBlobFieldPresence(const TBlobBuffer& blob, uint8_t* record, bool by_table) {
  const TFieldDefinition& definition = BlobField(blob.FieldNumber, by_table);
  record[definition.Offset()] = blob.Size() > 0 ? 1 : 0;
}

// --- A record's open BLOBs --------------------------------------------------------------------------

void TDataCursor::StampChangedBlobs(uint8_t* record) {
  for (auto& blob : open_blobs_) {
    if (blob->State == kBlobStateDiscarding || !blob->Modified) continue;
    blob->BlobStamp = table_->NextBlobStamp();
    platform::StoreLE32(record + blob->Field.Offset() + 5, blob->BlobStamp);
  }
}

bool TDataCursor::WriteChangedBlobs() {
  bool written = false;
  uint32_t owner = 0;
  bool first = true;
  for (auto& blob : open_blobs_) {
    if (blob->State == kBlobStateDiscarding || !blob->Modified) continue;
    if (!first && blob->PhysicalRecord != owner) Raise(DUVEZE_MEMOCORRUPT);
    owner = blob->PhysicalRecord;
    first = false;
    WriteBlobChain(*blob);
    written = true;
  }
  return written;
}

void TDataCursor::StoreBlobHandles(uint8_t* record) {
  for (auto& blob : open_blobs_) {
    if (blob->State == kBlobStateDiscarding) continue;
    uint8_t* at = record + blob->Field.Offset();
    platform::StoreLE32(at + 1, blob->FirstBlock);
    platform::StoreLE32(at + 5, blob->BlobStamp);
    at[0] = blob->FirstBlock != 0 ? 1 : 0;
  }
}

// The BLOB fields of `record` in their stored form: every open BLOB's
// reference in its field, and the open BLOBs freed unless kept open.
void TDataCursor::ResolveBlobFields(uint8_t* record, bool drop) {
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field || field->DataType() != kTypeBlob) continue;
    uint8_t* at = record + field->Offset();
    TBlobBuffer* blob = FindOpenBlob(static_cast<int32_t>(platform::LoadLE32(at + 1)));
    if (!blob) continue;
    platform::StoreLE32(at + 1, blob->FirstBlock);
    platform::StoreLE32(at + 5, blob->BlobStamp);
    at[0] = blob->FirstBlock != 0 ? 1 : 0;
    if (drop && !blob->KeepOpen) DropBlob(blob);
  }
}

}  // namespace engine
