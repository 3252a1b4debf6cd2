/*
 * Keeps a table's index file in memory as a header image and 32 index definitions, and moves both
 * between memory and disk, enciphered when there is a cipher key. Open reads the header first,
 * because the definition count comes from it, then takes the page size from the data file, then
 * reads and checks the definitions. Later edits change only the memory image and set change marks;
 * WriteHeader and WriteIndexDefs do nothing without their mark unless forced. Root and parameter
 * page numbers live in the header, not in the definitions, so edits that move or reset an index
 * must touch both.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/page.h"
#include "engine/storage/table_file_support.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr std::string_view kPrimaryIndexName = "Primary";

// The largest key length a page of `page_size` takes: three keys must fit.
uint32_t MaxKeyLengthFor(uint32_t page_size) {
  // The subtraction is unsigned, so the page size must be known to be valid first; Open and
  // LoadRemoteHeader both test it before CheckDefinitions gets here. Whatever the page size, the
  // result never passes 4110, the 4106 bytes of key fields plus the 4-byte tail.
  return std::min<uint32_t>(kMaxIndexKeyLength, (page_size - kPageHeaderSize) / 3 + 4);
}

bool ValidPageSize(uint32_t page_size) { return page_size >= kMinIndexPageSize && page_size <= kMaxIndexPageSize; }

}  // namespace

TIndexFile::TIndexFile(TDataEngine& engine, TDataFileOwner* table, TDataFile& data)
    : TBufferedFile(engine, table), engine_(engine), owner_(table), data_(data) {}

TIndexFile::~TIndexFile() = default;

// --- Small helpers -----------------------------------------------------------------

void TIndexFile::Raise(uint16_t code, std::string_view field, std::string_view index) {
  const std::string table = GetErrorName();
  const std::string database = GetDirectoryPath();
  // Callers rely on this not returning: CheckKeyFields, for one, uses a field pointer straight
  // after raising for a null one.
  engine_.RaiseError(code, {.DatabaseName = database, .TableName = table, .FieldName = field, .IndexName = index});
}

std::string TIndexFile::GetErrorName() { return GetTableName(); }

void TIndexFile::ClearImage() {
  header_.fill(0);
  for (TIndexDefinition& definition : definitions_) definition.Bytes.fill(0);
  definitions_changed_ = false;
}

void TIndexFile::MarkHeaderAndDefinitions() {
  // The two marks are separate because the header and the definitions are written by separate
  // calls, each of which skips its write when its own mark is unset.
  MarkChanged();
  definitions_changed_ = true;
}

uint32_t TIndexFile::LastPage() const {
  const uint32_t next = GetNextPage();
  // Pages are numbered from 1, so a next page of 1 means that there are none. A stored 0 is also
  // read as none instead of wrapping round to the largest number.
  return next == 0 ? 0 : next - 1;
}

// --- Opening and creating ------------------------------------------------------------

void TIndexFile::Open() {
  TBufferedFile::Open();
  // Taken before anything is read: a repair goes on with a file that ends before its page area,
  // and this remembers that it did.
  cut_short_ = RepairOpen && GetSize() < static_cast<int64_t>(kIndexPagesOffset);
  try {
    ClearImage();
    // Zero until the size from the data file has passed its test, so a failed open does not keep
    // the page size of an earlier one.
    page_size_ = 0;
    ReadHeader();
    const TEngineErrorCode format = TableFileFormatError(engine_, header_.data());
    if (format != 0 && !RepairOpen) Raise(format);
    // Reached with a bad format only in a repair, since a normal open has raised by now.
    stamp_damaged_ = format != 0;
    // A secondary count above 30 is left to a repair's header checks, which
    // count the definitions in use.
    if (GetIndexCount() > kMaxSecondaryIndexes && !RepairOpen) Raise(DUVEZE_HEADERCORRUPT);
    const uint32_t page_size = data_.GetIndexPageSize();
    if (!ValidPageSize(page_size)) Raise(DUVEZE_HEADERCORRUPT);
    page_size_ = page_size;
    ReadIndexDefs();
    // A repair's header checks take the definitions as they are.
    if (!RepairOpen) CheckDefinitions();
    ResetBuffers();
  } catch (...) {
    // A failure at any step above leaves the object as if it had not been opened: image cleared,
    // buffers freed, file closed. The base Close is called by name because the image is already
    // cleared here.
    ClearImage();
    FreeBuffers();
    TBufferedFile::Close();
    throw;
  }
}

void TIndexFile::CheckDefinitions() {
  // Depends on page_size_, which therefore has to be set before this method is called.
  const uint32_t max_key = MaxKeyLengthFor(page_size_);
  auto check = [&](const TIndexDefinition& definition, uint8_t min_fields) {
    if (definition.KeyLength() == 0 && definition.FieldCount() == 0) return;  // an empty slot
    if (definition.KeyLength() < 1 || definition.KeyLength() > max_key) Raise(DUVEZE_HEADERCORRUPT);
    if (definition.FieldCount() < min_fields || definition.FieldCount() > kMaxIndexKeyFields) {
      Raise(DUVEZE_HEADERCORRUPT);
    }
    // Tests the stored length byte, because Name() cuts a longer length to 60 and would hide the
    // damage.
    if (definition.NameLength() > kMaxIndexNameLength) Raise(DUVEZE_HEADERCORRUPT);
  };
  // The index count must already be known to be at most 30, as it is used here as a slot limit
  // without a cap. Slot 0 is always among those checked.
  for (uint8_t n = 0; n <= GetIndexCount(); ++n) check(definitions_[n], 1);
  // The full-text definition may have no fields, as TextIndex() creates it without any, so its
  // minimum is 0.
  check(definitions_[kTextIndex], 0);
}

void TIndexFile::Close() {
  TBufferedFile::Close();
  ClearImage();
}

void TIndexFile::CreateFile() {
  const uint32_t page_size = data_.GetIndexPageSize();
  // Tested before the file is created, so a page size that is refused leaves no new file behind.
  if (!ValidPageSize(page_size)) Raise(DUVEZE_INDEXLIMIT);
  TBufferedFile::CreateFile();
  ClearImage();
  page_size_ = page_size;
  header_.Format(engine_.SignatureDigest(), index_header::kNextPage);
  ResetBuffers();
}

// --- The buffered file's questions ---------------------------------------------------

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() { return std::make_unique<TPage>(*this); }

void TIndexFile::RaiseBuffersCorrupt() { Raise(DUVEZE_INDEXCORRUPT); }

void TIndexFile::CheckCanAppend() {
  const int64_t last = GetLastBufferNumber();
  // The end of the pages in use, without the one about to be added. The sum is done in 64 bits,
  // since page size times page number can pass 32 bits.
  const uint64_t used = kIndexPagesOffset + uint64_t{page_size_} * static_cast<uint64_t>(last);
  if (last >= INT32_MAX - 1 || used > engine_.MaxTableFileSize()) Raise(DUVEZE_TABLEFULL);
}

// The page just added takes the current next page number, so the stored number moves on by one and
// LastPage() then gives the new page.
void TIndexFile::BufferAppended() { SetU32(index_header::kNextPage, GetNextPage() + 1); }

int32_t TIndexFile::GetMaxBufferCount() {
  const int32_t limit = std::max(engine_.MaxTableIndexBufferCount, 1);
  const int64_t unit = int64_t{GetBufferSize()} + kBufferObjectSize;
  // The memory budget divided by the cost of one buffer, page plus object, held between 1 and the
  // count limit. With a budget of 100000, a unit of 5000 and a limit of 15, the quotient 20 is cut
  // to 15; a budget of 3000 gives 0, which is raised to 1.
  return static_cast<int32_t>(std::clamp<int64_t>(engine_.MaxTableIndexBufferSize / unit, 1, limit));
}

int32_t TIndexFile::GetLastBufferNumber() {
  return static_cast<int32_t>(std::min<uint32_t>(LastPage(), INT32_MAX));
}

// --- Header transfers -----------------------------------------------------------------

void TIndexFile::ReadHeader() {
  if (!header_.Read(*this, engine_, CipherKey())) Raise(DUVEZE_HEADERCORRUPT);
}

bool TIndexFile::WriteHeader(bool force) {
  if (!force && !HeaderChanged()) return false;
  // The write comes before the owner is told, so a write that throws does not mark the table
  // changed.
  header_.Write(*this, engine_, CipherKey(), true);
  if (owner_) owner_->MarkChanged();
  return true;
}

void TIndexFile::MarkHeaderChanged() {
  header_.MarkCounterChanged();
  if (owner_) owner_->MarkChanged();
}

bool TIndexFile::RefreshHeader() {
  // Reading replaces the whole header image, so the old change count has to be saved first. A
  // different count afterwards tells the caller that the header was changed on disk in the
  // meantime.
  const uint32_t before = GetChangeCount();
  ReadHeader();
  return GetChangeCount() != before;
}

namespace {

// The header of an emptied index file (TIndexFile::EmptyFile).
void ClearIndexForEmpty(TTableFileHeader& header) {
  header[index_header::kVersion] = kTableFileVersion;
  platform::StoreLE32(header.data() + index_header::kChangeCount, 0);
  // Next page 1 with no free page describes a file without pages.
  platform::StoreLE32(header.data() + index_header::kNextPage, 1);
  platform::StoreLE32(header.data() + index_header::kFreePageHead, 0);
  // Clears everything from the root pages up to the changed mark, so no index still points at a
  // page that is gone.
  std::fill(header.begin() + index_header::kRootPages, header.begin() + index_header::kChangedMark, 0);
}

}  // namespace

void TIndexFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  ClearIndexForEmpty(header_);
  MarkChanged();
}

void TIndexFile::WriteEmptyHeader(TEngineFile& target) {
  // Works on a copy: the header of this open file stays as it is, and only the target receives the
  // emptied one.
  TTableFileHeader image = header_;
  ClearIndexForEmpty(image);
  // The full-text index's parameters outlive an emptying (the emptier
  // writes them back at once): their chain goes into the copy as pages
  // 1..n, as that write lays it out.
  const uint32_t kept = CopyParameterChain(target);
  if (kept > 0) {
    // A chain of 3 pages is stored as pages 1 to 3, so the full-text index's parameters start at
    // page 1 and the next page number becomes 4.
    platform::StoreLE32(image.data() + index_header::kParameterPages + 4 * size_t{kTextIndex}, 1);
    platform::StoreLE32(image.data() + index_header::kNextPage, kept + 1);
  }
  image.Write(target, engine_, CipherKey(), true);
}

uint32_t TIndexFile::CopyParameterChain(TEngineFile& target) {
  const uint32_t size = page_size_;
  const uint64_t area = GetBufferAreaOffset();
  const uint32_t last = static_cast<uint32_t>(std::max(GetLastBufferNumber(), 0));
  if (size < kPageHeaderSize || size > kMaxIndexPageSize) return 0;
  const std::span<uint8_t> key = CipherKey();
  std::vector<uint8_t> page(size);
  // The page `number` of this file into `page`, deciphered; false when it
  // is no parameter page.
  auto read = [&](uint32_t number) {
    // Page 1 sits at the start of the page area. The number must not be 0 here, or the subtraction
    // would wrap; the loop below ends at 0 before reading.
    const int64_t at = static_cast<int64_t>(area + uint64_t{number - 1} * size);
    if (ReadAt(at, page.data(), static_cast<int32_t>(size), true) != static_cast<int32_t>(size)) return false;
    // Deciphering has to come before the type test, because the type byte is enciphered with the
    // rest of the page.
    if (!key.empty()) engine_.DecryptBuffer(key, page);
    return page[0] == kParameterPage;
  };
  // A chain that loops or leaves the parameter pages ends where it does
  // (the reader finds what is copied damaged, as it would find the whole).
  std::vector<uint32_t> chain;
  // The whole chain is listed before anything is written, so the second loop knows which page is
  // the last and must get a next number of 0.
  for (uint32_t number = GetParameterPage(kTextIndex); number != 0 && number <= last;) {
    if (std::find(chain.begin(), chain.end(), number) != chain.end() || !read(number)) break;
    chain.push_back(number);
    number = platform::LoadLE32(page.data() + 7);
  }
  for (size_t n = 0; n < chain.size(); ++n) {
    read(chain[n]);
    // The pages are renumbered in chain order: 7, 3, 9 become 1, 2, 3 with next numbers 2, 3, 0.
    // Entry n becomes page n + 1, which is why it is written at n * size and points to n + 2.
    platform::StoreLE32(page.data() + 7, n + 1 < chain.size() ? static_cast<uint32_t>(n + 2) : 0);
    if (!key.empty()) engine_.EncryptBuffer(key, page);
    target.WriteAt(static_cast<int64_t>(area + n * size), page.data(), static_cast<int32_t>(size));
  }
  return static_cast<uint32_t>(chain.size());
}

// --- Header values -----------------------------------------------------------------------

uint32_t TIndexFile::GetFreeIndexPage() const {
  const uint32_t head = GetFreePageHead();
  // The head of the free list is reused first; with an empty list the answer is the number that
  // the next appended page would get.
  return head != 0 ? head : GetNextPage();
}

void TIndexFile::SetFreeIndexPageHead(uint32_t page) { SetU32(index_header::kFreePageHead, page); }

void TIndexFile::SetIndexCount(uint8_t count) {
  count = std::min(count, kMaxSecondaryIndexes);
  // An unchanged count returns early, so the header is not marked changed for nothing.
  if (GetIndexCount() == count) return;
  header_[index_header::kSecondaryCount] = count;
  MarkChanged();
}

uint32_t TIndexFile::GetRootPage(uint8_t n) const {
  return n < kIndexSlotCount ? U32(index_header::kRootPages + 4 * size_t{n}) : 0;
}

void TIndexFile::SetRootPage(uint8_t n, uint32_t page) {
  if (n < kIndexSlotCount) SetU32(index_header::kRootPages + 4 * size_t{n}, page);
}

uint32_t TIndexFile::GetParameterPage(uint8_t n) const {
  return n < kIndexSlotCount ? U32(index_header::kParameterPages + 4 * size_t{n}) : 0;
}

void TIndexFile::SetParameterPage(uint8_t n, uint32_t page) {
  if (n < kIndexSlotCount) SetU32(index_header::kParameterPages + 4 * size_t{n}, page);
}

// --- Definitions --------------------------------------------------------------------------

const TIndexDefinition* TIndexFile::GetIndexDef(uint8_t n) const {
  return n < kIndexSlotCount ? &definitions_[n] : nullptr;
}

// Judged by the first key field alone: a primary index that starts with RecordID is the default
// one, not one that was declared.
bool TIndexFile::IsPrimaryIndexEmpty() const { return definitions_[0].FieldNumber(0) == kRecordIDFieldNumber; }

void TIndexFile::SetIndexDef(uint8_t n, const TIndexDefinition& definition) {
  if (n >= kIndexSlotCount) return;
  TIndexDefinition& slot = definitions_[n];
  // The record is copied part by part, not as a whole, so the slot's own removal mark survives.
  slot.CopyNameAndFields(definition);
  slot.SetKeyLength(definition.KeyLength());
  slot.Bytes[TIndexDefinition::kDescending] = definition.Bytes[TIndexDefinition::kDescending];
  slot.Bytes[TIndexDefinition::kCaseInsensitive] = definition.Bytes[TIndexDefinition::kCaseInsensitive];
  slot.Bytes[TIndexDefinition::kUnique] = definition.Bytes[TIndexDefinition::kUnique];
  slot.Bytes[TIndexDefinition::kNoKeyCounts] = definition.Bytes[TIndexDefinition::kNoKeyCounts];
  slot.SetCompression(definition.Compression());
  slot.SetFieldCount(definition.FieldCount());
  slot.Bytes[516] = 0;
  std::fill(slot.Bytes.begin() + 518, slot.Bytes.end(), 0);
  // Any pages of the slot's former index no longer fit the new definition, so the index starts
  // without a root.
  SetRootPage(n, 0);
  MarkHeaderAndDefinitions();
}

void TIndexFile::SetIndexDefFields(uint8_t n, const TIndexDefinition& definition) {
  if (n >= kIndexSlotCount) return;
  // Key length, flags and root page stay, so an index that is already built remains in use. No
  // header value changes, hence only the definitions are marked.
  definitions_[n].CopyNameAndFields(definition);
  definitions_changed_ = true;
}

void TIndexFile::CheckKeyFields(const TIndexDefinition& definition, std::string_view index_name) {
  const size_t count = std::min<size_t>(definition.FieldCount(), kMaxIndexKeyFields);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = definition.FieldNumber(i);
    // A field number of 0 ends the list even when the stored count is higher.
    if (number == 0) break;
    const TFieldDefinition* field = data_.GetFieldDef(number);
    // An unknown field can only be reported by its number; the refused data type below is reported
    // by the field's name.
    if (!field) Raise(DUVEZE_SEARCHCOLREQD, DecimalText(number), index_name);
    if (field->DataType() == 3) Raise(DUVEZE_SEARCHCOLREQD, field->Name(), index_name);
  }
}

void TIndexFile::SetPrimaryIndexDef(const TIndexDefinition& definition) {
  const TIndexDefinition& primary = definitions_[0];
  // Only a slot that is empty or holds the default RecordID key may be redefined. The tests up to
  // CheckKeyFields all run before the first change, so a refusal leaves the old definition in
  // place.
  if (primary.KeyLength() != 0 && primary.FieldNumber(0) != kRecordIDFieldNumber) {
    Raise(DUVEZE_PRIMARYKEYREDEFINE, {}, kPrimaryIndexName);
  }
  if (definition.FieldCount() > kMaxIndexKeyFields) Raise(DUVEZE_INDEXLIMIT, {}, kPrimaryIndexName);
  CheckKeyFields(definition, kPrimaryIndexName);
  definitions_[0] = definition;
  // Whatever the caller passed, the primary index is stored without a name and as unique.
  definitions_[0].SetName({});
  definitions_[0].SetUnique(true);
  SetRootPage(0, 0);
  SetParameterPage(0, 0);
  MarkHeaderAndDefinitions();
}

void TIndexFile::AddIndexDef(const TIndexDefinition& definition) {
  const std::string name = definition.Name();
  const uint8_t count = GetIndexCount();
  if (count >= kMaxSecondaryIndexes) Raise(DUVEZE_INDEXLIMIT, {}, name);
  if (definition.FieldCount() > kMaxIndexKeyFields) Raise(DUVEZE_INDEXLIMIT, {}, name);
  if (name.empty()) Raise(DUVEZE_INDEXNAMEREQUIRED);
  if (!HasValidNameStart(name)) Raise(DUVEZE_INVALIDINDEXNAME, {}, name);
  for (uint8_t n = 1; n <= count; ++n) {
    // Only slots 1 to count are compared, so the primary and the full-text index do not take part
    // in this test.
    if (SameName(definitions_[n].Name(), name)) Raise(DUVEZE_INDEXEXISTS, {}, name);
  }
  CheckKeyFields(definition, name);
  // New indexes go directly after the last one, which keeps slots 1 to count without gaps. With 29
  // indexes the new one takes slot 30; with 30 the limit test above has already raised.
  const uint8_t slot = count + 1;
  definitions_[slot].Bytes.fill(0);
  SetIndexDef(slot, definition);
  SetParameterPage(slot, 0);
  header_[index_header::kSecondaryCount] = slot;
  MarkHeaderAndDefinitions();
}

void TIndexFile::DeleteIndexDef(uint8_t n, bool close_gap) {
  const uint8_t count = GetIndexCount();
  if (close_gap && n >= 1 && n <= kMaxSecondaryIndexes) {
    if (n > count) return;  // no index there
    // Deleting index 2 of 5 moves 3, 4 and 5 to 2, 3 and 4 and leaves a count of 4. Root and
    // parameter pages must move along with their definitions, or an index would be read through
    // another one's tree. Since n is at least 1 and at most count, the count cannot drop below 0.
    for (uint8_t slot = n; slot < kMaxSecondaryIndexes; ++slot) {
      definitions_[slot] = definitions_[slot + 1];
      SetRootPage(slot, GetRootPage(slot + 1));
      SetParameterPage(slot, GetParameterPage(slot + 1));
    }
    definitions_[kMaxSecondaryIndexes].Bytes.fill(0);
    SetRootPage(kMaxSecondaryIndexes, 0);
    SetParameterPage(kMaxSecondaryIndexes, 0);
    header_[index_header::kSecondaryCount] = static_cast<uint8_t>(count - 1);
    MarkHeaderAndDefinitions();
    return;
  }
  if (n >= kIndexSlotCount || (n > count && n != kTextIndex)) return;
  if (n == 0 && IsPrimaryIndexEmpty()) return;
  // Without closing the gap, a secondary or full-text index keeps its slot and definition and
  // loses only its root, so the numbers of the others stay valid. The primary index goes back to
  // the default RecordID key instead of being left undefined.
  SetRootPage(n, 0);
  if (n == 0) definitions_[0] = TIndexDefinition::DefaultPrimary();
  MarkHeaderAndDefinitions();
}

bool TIndexFile::IndexExists(std::string_view name) const {
  const uint8_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
  // Starts at slot 0, so the primary index's stored name is compared too, unlike in AddIndexDef.
  for (uint8_t n = 0; n <= count; ++n) {
    if (SameName(definitions_[n].Name(), name)) return true;
  }
  return false;
}

void TIndexFile::ReadIndexDefs() {
  work_.resize(kIndexDefinitionsSize);
  ReadAt(static_cast<int64_t>(kIndexDefinitionsOffset), work_.data(), static_cast<int32_t>(kIndexDefinitionsSize));
  const std::span<uint8_t> key = CipherKey();
  // The 32 slots are enciphered as one block, so they are deciphered together before any single
  // definition is copied out.
  if (!key.empty()) engine_.DecryptBuffer(key, work_);
  // The count comes from the header, which must be read first. It is capped because a repair may
  // open a file whose stored count is above 30.
  const uint8_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
  for (uint8_t n = 0; n < kIndexSlotCount; ++n) {
    TIndexDefinition& definition = definitions_[n];
    if (n <= count || n == kTextIndex) {
      std::copy_n(work_.data() + size_t{n} * kIndexDefinitionSize, kIndexDefinitionSize, definition.Bytes.begin());
    } else {
      definition.Bytes.fill(0);
    }
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<uint8_t>().swap(work_);
  definitions_changed_ = false;
}

bool TIndexFile::WriteIndexDefs(bool force) {
  if (!force && !definitions_changed_) return false;
  work_.assign(kIndexDefinitionsSize, 0);
  // Frees the work buffer on every way out, also when enciphering or writing throws.
  struct TRelease {
    std::vector<uint8_t>& work;
    ~TRelease() { std::vector<uint8_t>().swap(work); }
  } release{work_};
  const uint8_t count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
  for (uint8_t n = 0; n < kIndexSlotCount; ++n) {
    // Skipped slots stay zero in the block, so nothing left over from a former index reaches the
    // disk.
    if (n > count && n != kTextIndex) continue;
    std::copy(definitions_[n].Bytes.begin(), definitions_[n].Bytes.end(),
              work_.data() + size_t{n} * kIndexDefinitionSize);
  }
  const std::span<uint8_t> key = CipherKey();
  // Only the work copy is enciphered; definitions_ stays readable in memory.
  if (!key.empty()) engine_.EncryptBuffer(key, work_);
  WriteAt(static_cast<int64_t>(kIndexDefinitionsOffset), work_.data(), static_cast<int32_t>(kIndexDefinitionsSize));
  if (owner_ && owner_->ForceBufferFlush()) Flush();
  // Cleared only after the write and any flush have returned, so a failure leaves the definitions
  // marked and a later call writes them again.
  definitions_changed_ = false;
  return true;
}

// --- Pages -------------------------------------------------------------------------------------

bool TIndexFile::GetPage(TDataCursor* cursor, uint8_t index, int32_t number, TPage*& page) {
  TBuffer* buffer = nullptr;
  const bool got = GetBuffer(cursor, index, number, false, 0, buffer);
  // The cast holds because NewBuffer creates nothing but TPage objects for this file.
  page = static_cast<TPage*>(buffer);
  return got;
}

}  // namespace engine

namespace engine {

// --- A remote table's index file -------------------------------------------------------

void TIndexFile::LoadRemoteHeader(const std::array<uint8_t, kIndexHeaderSize>& header,
                                  std::span<const TIndexDefinition> definitions) {
  const uint8_t secondaries = header[index_header::kSecondaryCount];
  const uint32_t page_size = data_.GetIndexPageSize();
  // Besides the secondary indexes the list carries the primary index first and the full-text index
  // last, hence the 2: with 3 secondaries, entries 0 to 3 go to the same slots and entry 4 goes to
  // slot 31.
  if (secondaries > kMaxSecondaryIndexes || definitions.size() != size_t{secondaries} + 2u ||
      !ValidPageSize(page_size)) {
    Raise(DUVEZE_HEADERCORRUPT);
  }
  // The old state is saved because CheckDefinitions tests the members themselves, so the new
  // values must be put in place before they can be checked.
  const std::array<uint8_t, kIndexHeaderSize> old_header = header_.Image();
  const std::array<TIndexDefinition, kIndexSlotCount> old_definitions = definitions_;
  const uint32_t old_page_size = page_size_;
  ClearImage();
  header_.Assign(header);
  page_size_ = page_size;
  for (uint8_t n = 0; n <= secondaries; ++n) definitions_[n] = definitions[n];
  definitions_[kTextIndex] = definitions.back();
  try {
    CheckDefinitions();
  } catch (...) {
    // A definition that fails the check puts the former header, definitions and page size back
    // before the error goes on to the caller.
    header_.Assign(old_header);
    definitions_ = old_definitions;
    page_size_ = old_page_size;
    throw;
  }
}

}  // namespace engine
