// The cursor's thin layer over its shared table: attributes, buffers,
// record headers and field values, free chains, read-ahead counts, and the
// answers the storage layer asks of cursors.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/block.h"
#include "engine/storage/cursor_seam.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

// Record header layout: status, free-chain link (own number while active),
// RecordID, RecordHash.
constexpr size_t kLinkAt = 1;
// The ID follows the four-byte link at bytes 1 to 4, so it fills bytes 5 to 8, and the 16-byte
// hash runs from 9 to 24. The accessors below read stored records through these offsets, so they
// must agree with the layout on disk.
constexpr size_t kRecordIDAt = 5;
constexpr size_t kRecordHashAt = 9;

// Lets the storage layer call back into cursors through the abstract seam. It holds no state and
// passes each call to the cursor it is handed, so one instance serves all cursors.
class TCursorLayerSeam final : public TCursorSeam {
 public:
  bool BeginRead(TDataCursor* cursor) override { return cursor->BeginRead(); }
  int32_t GetReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) override {
    return cursor->GetReadAheadCount(requested, direction);
  }
  // The direction is dropped here because the BLOB count does not depend on it.
  int32_t GetBlobReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t) override {
    return cursor->GetBlobReadAheadCount(requested);
  }
  void DoLogMessage(TDataCursor* cursor, const std::string& text) override { cursor->DoLogMessage(text); }
};

}  // namespace

// Each cursor constructor calls this. The once flag makes the first call register the seam and the
// others do nothing, also when cursors are made on several threads. The seam is static because the
// storage layer keeps using it after this function returns.
void InstallCursorSeam() {
  static TCursorLayerSeam seam;
  static std::once_flag once;
  std::call_once(once, [] { SetCursorSeam(&seam); });
}

// --- Attributes --------------------------------------------------------------------------------

template <typename TRead>
auto TDataCursor::ReadClosed(TRead read) {
  // A short open of the table through the directory, so that passwords,
  // locks and a table other cursors hold open are dealt with as for any
  // open; the table's use is given back whatever happens.
  TDataTable& table = database_.OpenTable(table_name_, display_table_name_, false, false, false, false, false, true);
  try {
    // The result is held by value, so it does not depend on the table after the table is given
    // back.
    auto value = read(table);
    database_.CloseTable(&table, false, false, false, false);
    return value;
  } catch (...) {
    database_.CloseTable(&table, false, false, false, false);
    throw;
  }
}

// Evaluates one expression against a table, wherever the table comes from: the cursor's own while
// it is open, or a short open through ReadClosed. The expression must call its table `table`,
// since both branches bind that name.
#define QVD_OPEN_OR_HEADER(expression)                                 \
  do {                                                                 \
    if (opened_ && table_) {                                           \
      TDataTable& table = *table_;                                     \
      return expression;                                               \
    }                                                                  \
    return ReadClosed([&](TDataTable& table) { return expression; }); \
  } while (false)

uint32_t TDataCursor::GetLastAutoIncValue() { QVD_OPEN_OR_HEADER(table.GetLastAutoInc()); }
uint32_t TDataCursor::GetBlobBlockSize() { QVD_OPEN_OR_HEADER(table.GetBlobBlockSize()); }
// The capacity is the block size less its header. A size no larger than the header gives 0,
// because the unsigned subtraction would otherwise wrap to a huge number.
uint32_t TDataCursor::GetBlobBlockCapacity() {
  const uint32_t size = GetBlobBlockSize();
  return size > kBlockHeaderSize ? size - kBlockHeaderSize : 0;
}
uint32_t TDataCursor::GetIndexPageSize() { QVD_OPEN_OR_HEADER(table.GetIndexPageSize()); }
uint32_t TDataCursor::GetIndexPageCapacity() {
  const uint32_t size = GetIndexPageSize();
  return size > kPageHeaderSize ? size - static_cast<uint32_t>(kPageHeaderSize) : 0;
}
// An open cursor answers from its own copy of the locale and does not ask the table, so the macro
// above does not fit here.
uint32_t TDataCursor::GetLocaleID() {
  if (opened_) return locale_id_;
  return ReadClosed([](TDataTable& table) { return table.GetLocaleID(); });
}
uint16_t TDataCursor::GetUserMajorVersion() { QVD_OPEN_OR_HEADER(table.GetUserMajorVersion()); }
uint16_t TDataCursor::GetUserMinorVersion() { QVD_OPEN_OR_HEADER(table.GetUserMinorVersion()); }
std::string TDataCursor::GetTableDescription() { QVD_OPEN_OR_HEADER(table.GetDescription()); }
double TDataCursor::GetLastUpdated() { QVD_OPEN_OR_HEADER(table.GetLastUpdated()); }
bool TDataCursor::IsTableEncrypted() { QVD_OPEN_OR_HEADER(table.IsEncrypted()); }
std::string TDataCursor::GetTablePassword() {
  // A remote table holds the password its server sent, not a cipher.
  QVD_OPEN_OR_HEADER(!table.IsEncrypted()  ? std::string()
                     : table.IsRemote()    ? table.RemotePassword()
                                           : table.Password().Text());
}

#undef QVD_OPEN_OR_HEADER

// A negative count becomes 0 before the cast, since -1 would turn into 4294967295. Without a table
// the count is 0 as well; the two counts below follow the same rule.
uint32_t TDataCursor::GetPhysicalRecordCount() const {
  return table_ ? static_cast<uint32_t>(std::max(table_->GetPhysicalRecordCount(), 0)) : 0;
}
uint32_t TDataCursor::GetIndexPageCount() const {
  return table_ ? static_cast<uint32_t>(std::max(table_->GetIndexPageCount(), 0)) : 0;
}
uint32_t TDataCursor::GetBlobBlockCount() const {
  return table_ ? static_cast<uint32_t>(std::max(table_->GetBlobBlockCount(), 0)) : 0;
}

// --- Buffers ---------------------------------------------------------------------------------------

bool TDataCursor::GetRecordBuffer(int32_t number, bool allow_read_ahead, uint8_t direction, bool stamp,
                                  TRecord*& record) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  // False means that the buffer was not obtained; the caller has to deal with that, and nothing is
  // stamped.
  if (!table_->GetRecordBuffer(this, number, allow_read_ahead, direction, record)) return false;
  // An active record carries its own number in the link field. A deleted one keeps its free-chain
  // link there, so stamping it would break the chain. A raw copy leaves the bytes as they were
  // read.
  if (stamp && !RawCopy && record->GetStatus() != kRecordDeleted) record->SetPhysicalNumber(static_cast<uint32_t>(number));
  return true;
}

// Releasing without a table does nothing, whereas the getters raise.
void TDataCursor::ReleaseRecordBuffer(TRecord* record) {
  if (table_) table_->ReleaseRecordBuffer(record);
}

bool TDataCursor::GetIndexPage(int32_t number, TPage*& page) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  // Natural order has no index slot, so the page is then asked for without a key layout.
  return table_->GetIndexPage(this, index_number_ < kIndexSlotCount ? index_number_ : kPageNoLayout, number, page);
}

void TDataCursor::ReleaseIndexPage(TPage* page) {
  if (table_) table_->ReleaseIndexPage(page);
}

bool TDataCursor::GetBlobBlock(int32_t number, bool allow_read_ahead, uint8_t direction, TBlock*& block) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  return table_->GetBlobBlock(this, number, allow_read_ahead, direction, block);
}

void TDataCursor::ReleaseBlobBlock(TBlock* block) {
  if (table_) table_->ReleaseBlobBlock(block);
}

TRecord& TDataCursor::ScratchRecord(size_t n) {
  // The scratch records exist from OpenLocal to CloseLocal, so an empty slot is reported as a
  // table that is not open.
  if (n >= kCursorScratchRecords || !scratch_records_[n]) Raise(DUVEZE_TABLEOPEN);
  return *scratch_records_[n];
}

// Gets the root page of the chosen index. False has two meanings: with `restart` false there is no
// tree to walk (no table, natural order or an index without a root), and with `restart` true the
// page could not be had and the caller must start afresh.
bool TDataCursor::GetIndexRootPage(TPageRef& page, bool& restart) {
  restart = false;
  page.Reset();
  if (!table_ || index_number_ >= kIndexSlotCount) return false;
  const uint32_t root = table_->GetIndexRootPage(index_number_);
  if (root == 0) return false;
  TIndexFile& file = table_->IndexFile();
  // The root must lie below the next page to be allocated: if that is 8, root 7 passes and root 8
  // is corrupt. It must also fit the signed page number used by the buffer calls.
  if (root > file.GetNextPage() - 1 || root > static_cast<uint32_t>(INT32_MAX)) file.BuffersCorrupt();
  TPage* got = nullptr;
  if (!table_->GetIndexPage(this, index_number_, static_cast<int32_t>(root), got)) {
    restart = true;
    return false;
  }
  page = TPageRef(&file, got);
  const uint8_t kind = page->GetKind();
  // An index without entries has root 0 and returned above, so a root page with no entries is as
  // corrupt as one of the wrong kind. The page is given up before the raise.
  if ((kind != kRootInnerPage && kind != kRootLeafPage) || page->GetEntryCount() == 0) {
    page.Reset();
    file.BuffersCorrupt();
  }
  return true;
}

uint32_t TDataCursor::GetFreeIndexPageHead() const { return table_ ? table_->GetFreeIndexPage() : 0; }
uint32_t TDataCursor::GetTextIndexParamsPage() const { return table_ ? table_->GetTextIndexParamsPage() : 0; }

// --- Record header and field values ----------------------------------------------------------------

uint32_t TDataCursor::GetRecordLink(const uint8_t* record) { return platform::LoadLE32(record + kLinkAt); }
uint32_t TDataCursor::GetRecordID(const uint8_t* record) { return platform::LoadLE32(record + kRecordIDAt); }
void TDataCursor::SetRecordID(uint8_t* record, uint32_t id) { platform::StoreLE32(record + kRecordIDAt, id); }
// The hash is taken as a reference to an array, so `sizeof hash` is 16; with a plain pointer it
// would be the size of the pointer.
void TDataCursor::GetRecordHash(const uint8_t* record, uint8_t (&hash)[16]) {
  std::memcpy(hash, record + kRecordHashAt, sizeof hash);
}

// Reads the four bytes after a field's leading byte, which is not looked at. `by_descriptor`
// numbers the cursor's columns, otherwise `n` is a field of the table. A missing field gives 0,
// which a caller cannot tell from a stored 0.
uint32_t TDataCursor::GetFieldValue32(const uint8_t* record, uint16_t n, bool by_descriptor) const {
  const TFieldDefinition* field = nullptr;
  if (by_descriptor) {
    const TFieldDescriptor* descriptor = FieldDescriptor(n);
    field = descriptor ? &descriptor->Definition : nullptr;
  } else if (table_) {
    field = table_->GetFieldDef(n);
  }
  // The field needs five bytes from its offset. In a 40-byte record offset 35 still fits, reading
  // bytes 36 to 39, while offset 36 gives 0.
  if (!field || static_cast<uint32_t>(field->Offset()) + 5 > record_size_) return 0;
  return platform::LoadLE32(record + field->Offset() + 1);
}

void TDataCursor::SetFieldValue32(uint8_t* record, uint16_t n, uint32_t value, bool by_descriptor) const {
  const TFieldDefinition* field = nullptr;
  if (by_descriptor) {
    const TFieldDescriptor* descriptor = FieldDescriptor(n);
    field = descriptor ? &descriptor->Definition : nullptr;
  } else if (table_) {
    field = table_->GetFieldDef(n);
  }
  // A field that is missing or does not fit is skipped silently. Only the four value bytes are
  // written, so the leading byte keeps whatever it held.
  if (!field || static_cast<uint32_t>(field->Offset()) + 5 > record_size_) return;
  platform::StoreLE32(record + field->Offset() + 1, value);
}

// --- Free chains ------------------------------------------------------------------------------------

void TDataCursor::AllocateRecord(TRecord*& record) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  TDataFile& data = table_->DataFile();
  // The head is kept to tell where the number comes from. If both agree, the record comes off the
  // free chain and the chain must move on; otherwise the chain stays as it is.
  const uint32_t head = data.GetFreeRecordHead();
  const uint32_t number = table_->GetFreeRecord();
  if (number < 1 || number > static_cast<uint32_t>(INT32_MAX)) data.BuffersCorrupt();
  if (!table_->GetRecordBuffer(this, static_cast<int32_t>(number), false, 0, record)) data.BuffersCorrupt();
  if (head == number) {
    // A record on the free chain is a deleted one; its link names another
    // record of the file or ends the chain.
    const uint32_t next = record->GetNextFreeRecord();
    // The link is checked before it becomes the new head, because a record that names itself would
    // be handed out again and again. With a chain of 7, 4, end, taking 7 makes 4 the head, and
    // taking 4 makes the head 0.
    if (record->GetStatus() != kRecordDeleted || next == number || next > data.GetNextPhysicalRecord()) {
      table_->ReleaseRecordBuffer(record);
      record = nullptr;
      data.BuffersCorrupt();
    }
    table_->SetFreeRecordHead(next);
  }
  // Overwrites the old chain link with the record's own number, so the link must have been read by
  // now. The caller keeps the buffer and has to release it.
  record->SetPhysicalNumber(number);
}

void TDataCursor::FreeRecord(TRecord& record) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  record.SetStatus(kRecordDeleted);
  // A deleted record keeps no BLOB reference: its chains went to the free
  // chain, and a reference left behind would name blocks another value may
  // take next.
  if (table_->GetBlobFieldCount() > 0) {
    const uint16_t fields = table_->GetFieldCount();
    for (uint16_t n = 1; n <= fields; ++n) {
      const TFieldDefinition* field = table_->GetFieldDef(n);
      if (!field || field->DataType() != kTypeBlob) continue;
      const size_t at = field->Offset();
      // A BLOB field takes nine bytes in the record, and all are zeroed unless they would run past
      // its end.
      if (at + 9 <= static_cast<size_t>(record.Size())) std::memset(record.Data() + at, 0, 9);
    }
  }
  // A raw copy marks the record deleted but leaves its link and the table's chain alone.
  if (!RawCopy) {
    TDataFile& data = table_->DataFile();
    const uint32_t head = table_->GetFreeRecord();
    // With an empty chain the table offers the next new record number, which must not be stored as
    // a link, so 0 ends the chain. If that number is 11, freeing record 5 stores link 0 and makes
    // 5 the head; freeing 8 next stores link 5.
    record.SetNextFreeRecord(head == data.GetNextPhysicalRecord() ? 0 : head);
    table_->SetFreeRecordHead(static_cast<uint32_t>(record.Number()));
  }
  record.SetDirty(true);
}

void TDataCursor::AllocBlobBlock(TBlock*& block) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  TBlobFile& file = table_->BlobFile();
  const uint32_t number = table_->GetFreeBlobBlock();
  const uint32_t last = GetBlobBlockCount();
  // Numbers up to `last` are blocks in the file and come off the free chain; `last + 1` is a new
  // block at the end. With 20 blocks, 21 is accepted and 22 is corrupt.
  if (number < 1 || number > last + 1 || number > static_cast<uint32_t>(INT32_MAX)) file.BuffersCorrupt();
  if (!table_->GetBlobBlock(this, static_cast<int32_t>(number), false, 0, block)) file.BuffersCorrupt();
  // A new block has no link to follow, so the chain moves on only for a reused one. Its link must
  // be read before the block is cleared below.
  if (number <= last) {
    const uint32_t next = block->GetNextBlock();
    if (next == number || next > last) {
      table_->ReleaseBlobBlock(block);
      block = nullptr;
      file.BuffersCorrupt();
    }
    table_->SetFreeBlobBlockHead(next);
  }
  block->Clear(0);
  block->SetDirty(true);
}

void TDataCursor::FreeBlobBlock(TBlock& block) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  const uint32_t head = table_->GetFreeBlobBlock();
  block.Clear(0);
  // A free number beyond the last block means that the chain is empty, so this block becomes its
  // end. The link is set after Clear, which could otherwise wipe it.
  block.SetNextBlock(head > GetBlobBlockCount() ? 0 : head);
  block.SetDirty(true);
  table_->SetFreeBlobBlockHead(static_cast<uint32_t>(block.Number()));
}

// --- Read-ahead ---------------------------------------------------------------------------------------

int32_t TDataCursor::GetReadAheadCount(int32_t requested, uint8_t direction) {
  // At least one record is always allowed, which also keeps the bounds of the clamp below in
  // order.
  const int32_t limit = std::max(requested, 1);
  int32_t count = limit;
  const bool forward = direction == 1;
  if (scanning_all_ && forward) {
    count = limit;
  } else if (index_number_ < kIndexSlotCount && tree_ && tree_->Positioned()) {
    // In index order the tree counts how many of the following entries name records that lie in
    // sequence, since only those gain from one larger read.
    count = tree_->CountSequentialRecords(limit, forward);
  } else if (filters_active_) {
    // Visible records next to the current one, passing gaps of at most
    // limit / 4 records; each found by a step to the next member, so that
    // the cost follows the members, not the gaps (a key lookup's set of one
    // record would otherwise be probed limit / 4 times).
    count = 0;
    // With a limit of 20 the widest gap is 5. Going forward from record 10 over members 11, 12 and
    // 20, the first two count with gap 0, and the gap of 7 before 20 ends the run at 2.
    const int64_t max_gap = limit / 4;
    int32_t record = static_cast<int32_t>(std::min<uint32_t>(NaturalRecord, static_cast<uint32_t>(INT32_MAX)));
    // Backward from beyond the set, the first step already leaves it.
    const bool outside = !forward && int64_t{NaturalRecord} - 1 > filter_bitmap_.Size();
    while (!outside && count < limit) {
      int32_t member = record;
      if (!(forward ? filter_bitmap_.FindNext(member) : filter_bitmap_.FindPrior(member))) break;
      // The gap is the number of records skipped between the two, so neighbours give 0. It is
      // worked out in 64 bits to avoid overflow.
      const int64_t gap = forward ? int64_t{member} - record - 1 : int64_t{record} - member - 1;
      if (gap > max_gap) break;
      ++count;
      record = member;
    }
  }
  // The wanted record itself has to be read, so a run of 0 still gives 1.
  count = std::clamp(count, 1, limit);
  ++read_ahead_counts_;
  read_ahead_total_ += static_cast<uint32_t>(count);
  return count;
}

int32_t TDataCursor::GetBlobReadAheadCount(int32_t requested) const {
  // The smaller of the cursor's setting and the request, but at least 1: a setting of 8 with a
  // request of 20 gives 8, and a request of 0 gives 1. The 64-bit types keep the comparison free
  // of sign trouble.
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(BlobReadAhead, requested), 1));
}

// --- Seams -----------------------------------------------------------------------------------------------



void TDataCursor::RepairHeaders(bool report_only, bool& data_ok, bool& index_ok, bool& blob_ok) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  // The flags go to the table by reference, so its findings reach the caller unchanged.
  table_->RepairHeaders(this, report_only, data_ok, index_ok, blob_ok);
}

}  // namespace engine
