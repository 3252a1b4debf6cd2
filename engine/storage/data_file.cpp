/*
 * Keeps a table's data file: a fixed-size header, the field definitions right behind it, then
 * records of one common size. Open reads and checks these in that order, because the header tells
 * how many definitions there are and the definitions decide the record size on which buffering
 * rests. Header values are read from and changed in the image header_, which WriteHeader puts on
 * disk; definitions have their own changed flag and go out through WriteFieldDefs. The owner,
 * which may be null, checks the password, supplies the cipher key and hears of header changes. A
 * remote table fills the same image and definitions through LoadRemoteHeader instead.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/collation.h"
#include "engine/storage/record.h"
#include "engine/storage/table_file_support.h"
#include "platform/byte_order.h"
#include "platform/clock.h"

namespace engine {

namespace {

constexpr std::string_view kRecordIDName = "RecordID";
constexpr std::string_view kRecordHashName = "RecordHash";
// The calculated-field mark (+480) and its u32 companion (+481).
constexpr size_t kInMemoryOnlyBytes = 5;

// The number also serves as the position, so a built-in field can be looked up by either. Only
// type 9 gets a declared size: RecordHash declares 16, RecordID leaves it unset.
TFieldDefinition BuiltIn(uint16_t number, std::string_view name, TFieldDataType type, TFieldSubType sub_type,
                         uint16_t size, uint16_t offset) {
  TFieldDefinition field;
  field.SetNumber(number);
  field.SetName(name);
  field.SetDataType(type);
  field.SetSubType(sub_type);
  if (type == 9) field.SetDeclaredSize(size);
  field.SetPhysicalSize(size);
  field.SetOffset(offset);
  field.SetPosition(number);
  return field;
}

}  // namespace

// The built-in fields live outside definitions_, so they count neither as stored fields nor in
// ComputeRecordSize's sum. They adjoin in the record: the ID takes bytes 5 to 8, the hash bytes 9
// to 24.
TDataFile::TDataFile(TDataEngine& engine, TDataFileOwner* table)
    : TBufferedFile(engine, table),
      engine_(engine),
      owner_(table),
      record_id_(BuiltIn(kRecordIDFieldNumber, kRecordIDName, 6, 0, 4, 5)),
      record_hash_(BuiltIn(kRecordHashFieldNumber, kRecordHashName, 9, 100, 16, 9)) {}

TDataFile::~TDataFile() = default;

// --- Small helpers ---------------------------------------------------------------

void TDataFile::Raise(uint16_t code) {
  const std::string table = GetErrorName();
  const std::string database = GetDirectoryPath();
  engine_.RaiseError(code, {.DatabaseName = database, .TableName = table});
}

std::string TDataFile::GetErrorName() { return GetTableName(); }

// Back to a table without fields. The record size becomes that of a bare record header, not zero,
// so the sizes derived from it still work.
void TDataFile::ClearImage() {
  header_.fill(0);
  definitions_.clear();
  definitions_changed_ = false;
  record_size_ = ComputeRecordSize({});
}

// Each field that is part of the layout takes its physical size and one more byte. The sum is
// rounded up to a multiple of 8: 41 becomes 48, and 48 stays 48. It is added up in 64 bits so that
// it cannot wrap before the rounding.
uint32_t TDataFile::ComputeRecordSize(std::span<const TFieldDefinition> definitions) {
  uint64_t size = kRecordHeaderSize;
  for (const TFieldDefinition& field : definitions) {
    if (!field.LayoutSkip()) size += field.PhysicalSize() + 1u;
  }
  return static_cast<uint32_t>((size + 7) / 8 * 8);
}

// --- Opening and creating --------------------------------------------------------

void TDataFile::CheckFormat() {
  stamp_damaged_ = false;
  const uint8_t version = Version();
  TMD5Digest digest;
  std::copy_n(header_.data() + data_header::kSignatureDigest, digest.size(), digest.begin());
  // Two signatures pass: this engine's own, and the default one, so an engine with its own
  // signature still opens tables made under the default.
  const bool known = digest == engine_.SignatureDigest() || digest == MD5String(kDefaultEngineSignature);
  if (version == kDataFileVersion && known) return;
  // An older format is an older table (the upgrade's), never damage.
  if (RepairOpen && version >= kDataFileVersion && NearSignatureDigest(engine_, digest.data(), stamp_digest_)) {
    stamp_damaged_ = true;
    return;
  }
  // A lower version is reported as old, a higher one as a bad signature. The line below is reached
  // only with the right version and an unknown digest.
  if (version != kDataFileVersion) Raise(version < kDataFileVersion ? DUVEZE_OLDVERSION : DUVEZE_BADSIGNATURE);
  Raise(DUVEZE_BADSIGNATURE);
}

// Tells whether the definitions lie on disk unencrypted, by reading them raw and testing each:
// numbers must run 1, 2, 3 and so on, types be nonzero and names start validly. One misfit means
// no, and so does a table without fields, where there is nothing to judge by. The caller must have
// checked the field count against the file size first.
bool TDataFile::PlainDefinitionsStored() {
  const uint16_t fields = GetFieldCount();
  if (fields == 0) return false;
  std::vector<uint8_t> bytes(size_t{kFieldDefinitionSize} * fields);
  ReadAt(static_cast<int64_t>(kDataHeaderSize), bytes.data(), static_cast<int32_t>(bytes.size()));
  for (uint16_t i = 0; i < fields; ++i) {
    TFieldDefinition field;
    std::copy_n(bytes.data() + size_t{kFieldDefinitionSize} * i, kFieldDefinitionSize, field.Bytes.begin());
    if (field.Number() != i + 1 || field.DataType() == 0 || !HasValidNameStart(field.Name())) return false;
  }
  return true;
}

void TDataFile::Open() {
  // Outside the try block: the handler below closes the file, which is right only once this call
  // has opened it.
  TBufferedFile::Open();
  try {
    ClearImage();
    // Must precede ReadHeader, which clears the encrypted flag in the image while this mark is
    // set; a mark left from an earlier open would hide real encryption.
    encryption_damaged_ = false;
    ReadHeader();
    CheckFormat();
    const uint16_t fields = GetFieldCount();
    const uint64_t definitions_end = kDataHeaderSize + uint64_t{kFieldDefinitionSize} * fields;
    // Checked before the count is used to size a buffer or a read. A negative file size counts as
    // zero, so it fails here too.
    if (fields > kMaxTableFields || definitions_end > static_cast<uint64_t>(std::max<int64_t>(GetSize(), 0))) {
      Raise(DUVEZE_HEADERCORRUPT);
    }
    header_[data_header::kDescription] =
        std::min<uint8_t>(header_[data_header::kDescription], kMaxTableDescriptionLength);
    // The header says encrypted but the definitions are readable as they stand: the flag is taken
    // for the damaged part and dropped, so no password is asked for and nothing is decrypted.
    if (GetEncrypted() && RepairOpen && PlainDefinitionsStored()) {
      encryption_damaged_ = true;
      header_[data_header::kEncrypted] = 0;
    }
    // The password comes before the definitions, since ReadFieldDefs needs the owner's key to
    // decrypt them. Without an owner nobody can check it, so the open is refused.
    if (GetEncrypted()) {
      if (!owner_) Raise(DUVEZE_NOTSUFFTABLERIGHTS);
      owner_->CheckPassword(GetPasswordDigest());
    }
    ReadFieldDefs();
    // The size is worked out from the definitions; the one stored in the header serves only as the
    // repair's fallback below.
    const uint32_t size = ComputeRecordSize(definitions_);
    if (size <= kMaxRecordSize) {
      record_size_ = size;
    } else if (RepairOpen && StoredRecordSize() > kRecordHeaderSize && StoredRecordSize() <= kMaxRecordSize) {
      // Definitions no record could hold: a repair reads the records with
      // the size the header stores, and its checks take the definitions.
      record_size_ = StoredRecordSize();
    } else {
      Raise(DUVEZE_HEADERCORRUPT);
    }
    // Comes last because the buffers depend on the record size and on the number of definitions,
    // both settled only now.
    ResetBuffers();
  } catch (...) {
    // A failed open leaves an empty image, no buffers and a closed file, and the caller gets the
    // first error.
    ClearImage();
    FreeBuffers();
    TBufferedFile::Close();
    throw;
  }
}

void TDataFile::Close() {
  TBufferedFile::Close();
  // GetBufferAreaOffset counts these, so they go only after the base class is done with the file.
  definitions_.clear();
}

void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  ClearImage();
  // A new file starts without fields, and the stored record size is that of the empty layout;
  // BuildFieldDefs replaces both later.
  header_.Format(engine_.SignatureDigest(), data_header::kNextPhysicalRecord);
  platform::StoreLE16(header_.data() + data_header::kRecordSize, static_cast<uint16_t>(record_size_));
  ResetBuffers();
}

// --- The buffered file's questions ------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::NewBuffer() { return std::make_unique<TRecord>(*this); }

void TDataFile::RaiseBuffersCorrupt() { Raise(DUVEZE_FILECORRUPT); }

// The records in place end at the area offset plus record size times their number: ten records of
// 48 bytes reach 480 bytes past it. Either limit, count or file size, stops the append. The
// product is taken in 64 bits so that a large table cannot wrap it.
void TDataFile::CheckCanAppend() {
  const int64_t last = GetLastBufferNumber();
  const uint64_t used = GetBufferAreaOffset() + uint64_t{record_size_} * static_cast<uint64_t>(last);
  if (last >= engine_.MaxRecordCount() || used > engine_.MaxTableFileSize()) Raise(DUVEZE_TABLEFULL);
}

// Moves the counter past the new record, which raises GetLastBufferNumber by one.
void TDataFile::BufferAppended() { SetU32(data_header::kNextPhysicalRecord, GetNextPhysicalRecord() + 1); }

// The byte budget is divided by the cost of one buffer, its record plus the object around it:
// 64000 bytes at 640 each allow 100. The result stays between 1 and the count limit, so even a
// zero setting or a huge record leaves one buffer.
int32_t TDataFile::GetMaxBufferCount() {
  const int32_t limit = std::max(engine_.MaxTableDataBufferCount, 1);
  const int64_t count = record_size_ == 0
                            ? limit
                            : engine_.MaxTableDataBufferSize / (int64_t{record_size_} + kBufferObjectSize);
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, limit));
}

// At most half the buffers are filled ahead, so one read ahead does not claim them all, and at
// most kMaxReadAheadBytes. With a capacity of 100 and room for 30 records in those bytes, the
// limit is 30; it is at least 1.
int32_t TDataFile::GetReadAheadLimit() {
  const int32_t bytes_limit = kMaxReadAheadBytes / std::max<int32_t>(record_size_, 1);
  return std::max(std::min(Capacity() / 2, bytes_limit), 1);
}

// Follows the definitions in memory, not the header's field count. A different number of
// definitions therefore moves the place of every record.
uint64_t TDataFile::GetBufferAreaOffset() {
  return kDataHeaderSize + uint64_t{kFieldDefinitionSize} * definitions_.size();
}

int32_t TDataFile::GetLastBufferNumber() {
  // Records are numbered from 1, so a next number of 1 means an empty table and gives 0. A damaged
  // counter of 0 gives 0 as well, and one too large for the result is held at INT32_MAX.
  const int64_t last = int64_t{GetNextPhysicalRecord()} - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(last, 0, INT32_MAX));
}

int32_t TDataFile::GetReadAheadCount(TDataCursor* cursor, uint8_t direction) {
  return owner_ ? owner_->GetReadAheadCount(cursor, ReadAheadLimit(), direction) : 1;
}

// --- Header transfers -------------------------------------------------------------

void TDataFile::ReadHeader() {
  if (!header_.Read(*this, engine_, {})) Raise(DUVEZE_HEADERCORRUPT);
  // The file itself may still carry the flag, so it is cleared again after each read; otherwise a
  // refresh would bring it back and plain definitions would be decrypted.
  if (encryption_damaged_) header_[data_header::kEncrypted] = 0;
}

namespace {

// Every write of the data header records when it happened.
void StampLastUpdated(uint8_t* image) {
  // Stored less a fixed delta, which GetLastUpdated adds back.
  platform::StoreLEDouble(image + data_header::kLastUpdated, platform::LocalDateTime() - kStoredDateTimeDelta);
}

}  // namespace

void TDataFile::SetWriteMark(uint32_t mark) {
  write_mark_ = mark;
  constexpr uint32_t kUnsettled = kWriteMarkInProgress | kWriteMarkWritten;
  // WriteHeader stores only a nonzero mark, so a mark of 0 would never replace an unsettled one in
  // the image. It is therefore replaced here at once. A mark in progress waits for the next
  // WriteHeader.
  if ((mark & kWriteMarkInProgress) == 0 && (header_.U32(data_header::kWriteMark) & kUnsettled) != 0) {
    platform::StoreLE32(header_.data() + data_header::kWriteMark, mark);
  }
}

bool TDataFile::WriteHeader(bool force) {
  // The mark enters the image just before the write, so it reaches the disk with the header it
  // speaks of, and only when there is something to write or the write is forced.
  if (write_mark_ != 0 && (force || header_.Changed())) {
    platform::StoreLE32(header_.data() + data_header::kWriteMark, write_mark_);
  }
  if (!header_.Write(*this, engine_, {}, force, &StampLastUpdated)) return false;
  if (owner_) owner_->MarkChanged();
  return true;
}

void TDataFile::MarkHeaderChanged() {
  header_.MarkCounterChanged();
  if (owner_) owner_->MarkChanged();
}

// Compares for difference, not growth, because emptying a table sets the count back to 0. Only the
// header is read again; the definitions and record size stay as they were.
bool TDataFile::RefreshHeader() {
  const uint32_t before = GetChangeCount();
  ReadHeader();
  return GetChangeCount() != before;
}

namespace {

// The counters of an emptied data file (TDataFile::EmptyFile).
void ClearDataForEmpty(TTableFileHeader& header) {
  platform::StoreLE32(header.data() + data_header::kChangeCount, 0);
  platform::StoreLE32(header.data() + data_header::kFreeRecordHead, 0);
  // The next record is number 1, so GetLastBufferNumber gives 0 and, with no free record,
  // GetFreeRecord gives 1. The last record ID of 0 makes the next one 1. Fields, description and
  // password stay.
  platform::StoreLE32(header.data() + data_header::kNextPhysicalRecord, 1);
  platform::StoreLE32(header.data() + data_header::kLastRecordID, 0);
  platform::StoreLE32(header.data() + data_header::kLastAutoInc, 0);
  platform::StoreLE32(header.data() + data_header::kRecordCount, 0);
}

}  // namespace

void TDataFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  ClearDataForEmpty(header_);
  MarkChanged();
}

void TDataFile::WriteEmptyHeader(TEngineFile& target) {
  // Works on a copy, so this file's own counters keep their values while the target gets the
  // emptied header. The definitions are not written here.
  TTableFileHeader image = header_;
  ClearDataForEmpty(image);
  image.Write(target, engine_, {}, true, &StampLastUpdated);
}

// --- Header values ----------------------------------------------------------------

void TDataFile::DecRecordCount() {
  const uint32_t count = GetRecordCount();
  // Stops at zero; a further step would wrap to 4294967295.
  if (count > 0) SetRecordCount(count - 1);
}

std::string TDataFile::GetDescription() const {
  const size_t length = std::min<size_t>(header_[data_header::kDescription], kMaxTableDescriptionLength);
  return std::string(reinterpret_cast<const char*>(header_.data() + data_header::kDescription + 1), length);
}

void TDataFile::SetDescription(std::string_view text) {
  // Cut before the comparison, so that a text differing only beyond the limit counts as unchanged.
  // The whole field is zeroed below, lest the tail of a longer old text stay in the file.
  text = text.substr(0, kMaxTableDescriptionLength);
  if (GetDescription() == text) return;
  uint8_t* at = header_.data() + data_header::kDescription;
  std::memset(at, 0, kMaxTableDescriptionLength + 1);
  at[0] = static_cast<uint8_t>(text.size());
  std::memcpy(at + 1, text.data(), text.size());
  MarkChanged();
}

double TDataFile::GetLastUpdated() const {
  return platform::LoadLEDouble(header_.data() + data_header::kLastUpdated) + kStoredDateTimeDelta;
}

void TDataFile::SetLastUpdated(double date_time) {
  const double stored = date_time - kStoredDateTimeDelta;
  // Compared in its stored form, since adding and taking off the delta can round the value.
  if (platform::LoadLEDouble(header_.data() + data_header::kLastUpdated) == stored) return;
  platform::StoreLEDouble(header_.data() + data_header::kLastUpdated, stored);
  MarkChanged();
}

void TDataFile::SetEncrypted(bool encrypted) {
  const uint8_t flag = encrypted ? 1 : 0;
  if (header_[data_header::kEncrypted] == flag) return;
  // Only the flag changes here. CipherKey goes by it from now on, while the definitions on disk
  // stay as they are until WriteFieldDefs writes them.
  header_[data_header::kEncrypted] = flag;
  MarkChanged();
}

TMD5Digest TDataFile::GetPasswordDigest() const {
  TMD5Digest digest;
  std::copy_n(header_.data() + data_header::kPasswordDigest, digest.size(), digest.begin());
  return digest;
}

void TDataFile::SetPasswordDigest(const TMD5Digest& digest) {
  if (GetPasswordDigest() == digest) return;
  std::copy(digest.begin(), digest.end(), header_.data() + data_header::kPasswordDigest);
  MarkChanged();
}

// Hands out 1 up to kMaxHeaderCounter and then 1 again, so 0 is never given: 41 is followed by 42,
// the maximum by 1. A stored value above the maximum starts over too.
uint32_t TDataFile::NextWrapped(size_t offset) {
  const uint32_t value = U32(offset);
  const uint32_t next = value >= kMaxHeaderCounter ? 1 : value + 1;
  platform::StoreLE32(header_.data() + offset, next);
  MarkChanged();
  return next;
}

uint32_t TDataFile::NextRecordID() { return NextWrapped(data_header::kLastRecordID); }

uint32_t TDataFile::NextTextIndexCounter() { return NextWrapped(data_header::kTextIndexCounter); }

void TDataFile::SetHeaderProperties(uint32_t locale_id, uint16_t major_version, uint32_t last_autoinc,
                                    uint32_t blob_block_size, uint32_t index_page_size, std::string_view description,
                                    const TMD5Digest& password_digest, bool encrypted, uint16_t minor_version) {
  SetLocaleID(locale_id);
  SetMajorVersion(major_version);
  SetLastAutoInc(last_autoinc);
  SetBlobBlockSize(blob_block_size);
  SetIndexPageSize(index_page_size);
  SetDescription(description);
  SetPasswordDigest(password_digest);
  SetEncrypted(encrypted);
  SetMinorVersion(minor_version);
  // Marked in any case, since several of the setters above leave the header unmarked when the
  // value is the same.
  MarkChanged();
}

// Only names the record to use next and takes nothing: with a free head of 7 it is 7, with none
// and a next number of 12 it is 12. The caller must move the free head or append.
uint32_t TDataFile::GetFreeRecord() const {
  const uint32_t head = GetFreeRecordHead();
  return head != 0 ? head : GetNextPhysicalRecord();
}

void TDataFile::SetFreeRecordHead(uint32_t record) { SetU32(data_header::kFreeRecordHead, record); }

// --- Field definitions --------------------------------------------------------------

void TDataFile::BuildFieldDefs(std::span<const TFieldDefinition> definitions) {
  if (definitions.size() > kMaxTableFields) Raise(DUVEZE_FLDLIMIT);
  // All checks run on a copy, so a refused set of definitions leaves the table's own definitions
  // and header untouched.
  std::vector<TFieldDefinition> built(definitions.begin(), definitions.end());
  uint16_t blobs = 0;
  for (const TFieldDefinition& field : built) {
    if (field.DataType() != 3) continue;
    if (blobs == kMaxBlobFields) Raise(DUVEZE_BLOBLIMIT);
    ++blobs;
  }
  const uint32_t size = ComputeRecordSize(built);
  if (size > kMaxRecordSize) Raise(DUVEZE_RECTOOBIG);

  definitions_ = std::move(built);
  SetU16(data_header::kFieldCount, static_cast<uint16_t>(definitions_.size()));
  SetU16(data_header::kBlobFieldCount, blobs);
  SetU16(data_header::kRecordSize, static_cast<uint16_t>(size));
  MarkChanged();
  // The new size makes the present buffers unfit, so an open file rebuilds them at once; a closed
  // one does so in Open. The definitions reach the disk only with WriteFieldDefs.
  record_size_ = size;
  definitions_changed_ = true;
  if (Opened()) ResetBuffers();
}

void TDataFile::ReadFieldDefs() {
  const uint16_t fields = GetFieldCount();
  const size_t bytes = size_t{kFieldDefinitionSize} * fields;
  work_.resize(bytes);
  if (bytes > 0) ReadAt(static_cast<int64_t>(kDataHeaderSize), work_.data(), static_cast<int32_t>(bytes));
  if (bytes > 0 && GetEncrypted()) engine_.DecryptBuffer(CipherKey(), work_);
  // Filled apart and moved in at the end, so a failed read or decryption leaves the old
  // definitions standing.
  std::vector<TFieldDefinition> read(fields);
  for (uint16_t i = 0; i < fields; ++i) {
    std::copy_n(work_.data() + size_t{kFieldDefinitionSize} * i, kFieldDefinitionSize, read[i].Bytes.begin());
    read[i].CutShortTexts();
    // The calculated-field mark and its companion live in memory only: set
    // on disk they are damage that would drop the field from the record
    // layout, so they are read as the zeros every stored definition holds.
    std::fill_n(read[i].Bytes.begin() + TFieldDefinition::kLayoutSkip, kInMemoryOnlyBytes, uint8_t{0});
  }
  // Swapping with an empty vector gives the memory back, which clearing it would not.
  std::vector<uint8_t>().swap(work_);
  definitions_ = std::move(read);
  definitions_changed_ = false;
}

void TDataFile::WriteFieldDefs() {
  if (!definitions_changed_) return;
  const size_t bytes = size_t{kFieldDefinitionSize} * definitions_.size();
  work_.resize(bytes);
  // Frees the work buffer on every way out, also when encrypting, writing or flushing raises.
  struct TRelease {
    std::vector<uint8_t>& work;
    ~TRelease() { std::vector<uint8_t>().swap(work); }
  } release{work_};
  for (size_t i = 0; i < definitions_.size(); ++i) {
    std::copy(definitions_[i].Bytes.begin(), definitions_[i].Bytes.end(), work_.data() + kFieldDefinitionSize * i);
  }
  if (bytes > 0) {
    // Encrypts the copy in work_; definitions_ stays readable.
    if (GetEncrypted()) engine_.EncryptBuffer(CipherKey(), work_);
    WriteAt(static_cast<int64_t>(kDataHeaderSize), work_.data(), static_cast<int32_t>(bytes));
  }
  if (owner_ && owner_->ForceBufferFlush()) Flush();
  // Cleared last: after a failed write or flush the flag is still set, and the next call writes
  // again.
  definitions_changed_ = false;
}

// Positions count from 1, and the built-in fields answer to their own numbers. Any other position
// gives null. The pointer leads into definitions_, so it does not outlive a rebuild or a new read
// of the definitions.
TFieldDefinition* TDataFile::GetFieldDef(uint16_t position) {
  if (position == kRecordIDFieldNumber) return &record_id_;
  if (position == kRecordHashFieldNumber) return &record_hash_;
  if (position < 1 || position > definitions_.size()) return nullptr;
  return &definitions_[position - 1];
}

TFieldDefinition* TDataFile::FindFieldByNumber(uint16_t number) {
  if (number == kRecordIDFieldNumber) return &record_id_;
  if (number == kRecordHashFieldNumber) return &record_hash_;
  for (size_t i = 0; i < definitions_.size(); ++i) {
    if (definitions_[i].Number() != number) continue;
    // The stored position may be out of date, so it is set from the place found: the third
    // definition gets 3. FieldPositionByName relies on the same step in FindFieldByName.
    definitions_[i].SetPosition(static_cast<uint16_t>(i + 1));
    return &definitions_[i];
  }
  return nullptr;
}

TFieldDefinition* TDataFile::FindFieldByName(std::string_view name) {
  // The built-in names are tried first and so win over a stored field of the same name.
  if (CompareShortText(name, kRecordIDName) == 0) return &record_id_;
  if (CompareShortText(name, kRecordHashName) == 0) return &record_hash_;
  for (size_t i = 0; i < definitions_.size(); ++i) {
    if (CompareShortText(definitions_[i].Name(), name) != 0) continue;
    definitions_[i].SetPosition(static_cast<uint16_t>(i + 1));
    return &definitions_[i];
  }
  return nullptr;
}

uint16_t TDataFile::FieldPositionByName(std::string_view name) {
  const TFieldDefinition* field = FindFieldByName(name);
  // 0 means no such field, as real positions start at 1. A built-in field gives its number, which
  // GetFieldDef accepts as a position.
  return field ? field->Position() : 0;
}

void TDataFile::SetFieldDef(uint16_t position, const TFieldDefinition& definition) {
  if (position < 1 || position > definitions_.size()) return;
  TFieldDefinition& field = definitions_[position - 1];
  // Data type, sizes and offset are deliberately not copied: the record layout stays, so existing
  // records and buffers remain valid.
  field.SetNumber(definition.Number());
  field.SetName(definition.Name());
  field.SetSubType(definition.SubType());
  field.SetDescription(definition.Description());
  field.SetRequired(definition.Required());
  field.SetMinText(definition.MinText());
  field.SetMaxText(definition.MaxText());
  field.SetDefaultText(definition.DefaultText());
  definitions_changed_ = true;
}

bool TDataFile::FieldFitsRecord(const TFieldDefinition& definition) const {
  // The extra byte is the one ComputeRecordSize adds for each field. In a record of 48, a field of
  // 7 bytes at offset 40 just fits (40 + 7 + 1); one of 8 does not.
  return uint32_t{definition.Offset()} + definition.PhysicalSize() + 1u <= record_size_;
}

// --- Locks ----------------------------------------------------------------------------

bool TDataFile::LockRecord(uint32_t record) {
  const TLockRegionLayout& layout = engine_.LockRegions();
  // A record number outside 1 to MaxCount returns false without trying a lock, the same answer as
  // a lock not obtained.
  return record >= 1 && record <= layout.MaxCount && SetRegionLock(true, layout.RecordByte(record), 1);
}

bool TDataFile::UnlockRecord(uint32_t record) {
  const TLockRegionLayout& layout = engine_.LockRegions();
  return record >= 1 && record <= layout.MaxCount && SetRegionLock(false, layout.RecordByte(record), 1);
}

bool TDataFile::LockTable() {
  const TLockRegionLayout& layout = engine_.LockRegions();
  // One lock over MaxCount bytes; UnlockTable must name the same start and length to give it back.
  return layout.MaxCount > 0 && SetRegionLock(true, layout.TableLockStart(), layout.MaxCount);
}

bool TDataFile::UnlockTable() {
  const TLockRegionLayout& layout = engine_.LockRegions();
  return layout.MaxCount > 0 && SetRegionLock(false, layout.TableLockStart(), layout.MaxCount);
}

bool TDataFile::LockSemaphore(uint32_t semaphore) {
  const TLockRegionLayout& layout = engine_.LockRegions();
  return semaphore >= 1 && semaphore <= kMaxSemaphores && layout.MaxCount > 0 &&
         SetRegionLock(true, layout.SemaphoreByte(semaphore), 1);
}

bool TDataFile::UnlockSemaphore(uint32_t semaphore) {
  const TLockRegionLayout& layout = engine_.LockRegions();
  return semaphore >= 1 && semaphore <= kMaxSemaphores && layout.MaxCount > 0 &&
         SetRegionLock(false, layout.SemaphoreByte(semaphore), 1);
}

// --- Records ------------------------------------------------------------------------------

bool TDataFile::GetRecord(TDataCursor* cursor, int32_t number, bool allow_read_ahead, uint8_t direction,
                          TRecord*& record) {
  TBuffer* buffer = nullptr;
  const bool got = GetBuffer(cursor, 0, number, allow_read_ahead, direction, buffer);
  // The cast holds because NewBuffer makes nothing but TRecord objects. The pointer starts as
  // null, so a call that sets no buffer hands back null.
  record = static_cast<TRecord*>(buffer);
  return got;
}

std::span<uint8_t> TDataFile::CipherKey() {
  // An empty key means an unencrypted table. An encrypted one with no owner or no key raises, so
  // callers cannot go on and treat cipher bytes as plain.
  if (!GetEncrypted()) return {};
  std::span<uint8_t> key = owner_ ? owner_->PasswordKey() : std::span<uint8_t>();
  if (key.empty()) Raise(DUVEZE_NOTSUFFTABLERIGHTS);
  return key;
}

}  // namespace engine

namespace engine {

// --- A remote table's file ----------------------------------------------------------

void TDataFile::LoadRemoteHeader(const std::array<uint8_t, kDataHeaderSize>& header,
                                 std::vector<TFieldDefinition> definitions) {
  const uint16_t fields = platform::LoadLE16(header.data() + data_header::kFieldCount);
  // The header's count and the definitions sent must agree. This and the size check come before
  // any member changes, so a refused header leaves the old state.
  if (fields > kMaxTableFields || fields != definitions.size()) Raise(DUVEZE_HEADERCORRUPT);
  for (TFieldDefinition& definition : definitions) {
    definition.CutShortTexts();
    // As read from a file: the in-memory marks are never taken from outside.
    std::fill_n(definition.Bytes.begin() + TFieldDefinition::kLayoutSkip, kInMemoryOnlyBytes, uint8_t{0});
  }
  const uint32_t size = ComputeRecordSize(definitions);
  if (size > kMaxRecordSize) Raise(DUVEZE_HEADERCORRUPT);
  header_.Assign(header);
  header_[data_header::kDescription] = std::min<uint8_t>(header_[data_header::kDescription], kMaxTableDescriptionLength);
  definitions_ = std::move(definitions);
  definitions_changed_ = false;
  record_size_ = size;
}

void TDataFile::SetRemoteCounters(uint32_t physical_records, uint32_t last_autoinc, double last_updated,
                                  uint32_t record_count) {
  // The argument counts records while the header keeps the next number: 120 is stored as 121, and
  // GetLastBufferNumber gives 120 again. The largest value is kept as it is, since adding one
  // would wrap it to 0.
  SetU32(data_header::kNextPhysicalRecord, physical_records == UINT32_MAX ? UINT32_MAX : physical_records + 1);
  SetLastAutoInc(last_autoinc);
  SetLastUpdated(last_updated);
  SetRecordCount(record_count);
}

}  // namespace engine
