// Checking and completing table definitions, comparing them for alter,
// and the guards every table maintenance operation starts with.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/locales.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/table_file_support.h"

namespace engine {

namespace {

constexpr uint8_t kStringType = 1;
constexpr uint8_t kBcdType = 8;
constexpr uint8_t kBytesType = 9;
constexpr uint8_t kVarBytesType = 15;
constexpr uint8_t kMemoSubType = 22;
constexpr uint8_t kAutoIncSubType = 29;
constexpr uint8_t kWideSubType = 32;
// Fields start behind a 25-byte record header; the table copy treats bytes 9 to 24 of it as the
// RecordHash, so byte 25 is the first one free for a value.
constexpr uint32_t kFirstFieldOffset = 25;

// These two numbers may stand in an index key without an entry in the field list, so lookups and
// renumbering have to pass over them.
bool IsSystemFieldNumber(uint16_t number) {
  return number == kRecordIDFieldNumber || number == kRecordHashFieldNumber;
}

// The result points into the caller's span and lives only as long as it does; null means that no
// field carries the number.
const TFieldDefinition* FindByNumber(std::span<const TFieldDefinition> fields, uint16_t number) {
  for (const TFieldDefinition& field : fields) {
    if (field.Number() == number) return &field;
  }
  return nullptr;
}

// Blanks are trimmed before the cut, so they do not count towards the length; npos trims without
// cutting.
std::string Trimmed(std::string_view text, size_t length) {
  return std::string(TrimBlanks(text).substr(0, length));
}

// The key bytes of `index`'s fields (each key size + 1; RecordID 5,
// RecordHash 17), without the non-unique tail; fields no definition
// carries count 0.
uint32_t KeyFieldBytes(std::span<const TFieldDefinition> fields, const TIndexDefinition& index) {
  uint32_t length = 0;
  for (size_t k = 0; k < kMaxIndexKeyFields; ++k) {
    const uint16_t number = index.FieldNumber(k);
    if (number == 0) break;
    if (number == kRecordIDFieldNumber) {
      length += 5;
    } else if (number == kRecordHashFieldNumber) {
      length += 17;
    } else if (const TFieldDefinition* field = FindByNumber(fields, number)) {
      length += FieldKeySize(*field) + 1u;
    }
  }
  return length;
}

}  // namespace

// 25 becomes 32 and 32 stays 32. Close to the top of the range size + 7 would wrap round to a tiny
// value, so the largest multiple of 8 is given instead.
uint32_t RoundUpTo8(uint32_t size) { return size > UINT32_MAX - 7 ? UINT32_MAX & ~7u : (size + 7) / 8 * 8; }

// The page size follows the longest key of the primary and secondary indexes; the text index is
// not measured. A non-unique index on one field of key size 253 needs 253 + 1 + 4 = 258 bytes,
// which is over 256 and so gives 8192.
uint32_t ChooseIndexPageSize(std::span<const TFieldDefinition> fields, const TTableIndexes& indexes) {
  uint32_t longest = 0;
  // The count is capped here because this function does not check the definition, and the loop
  // must stay within the secondary places.
  const uint8_t count = std::min(indexes.SecondaryCount, kMaxSecondaryIndexes);
  for (uint8_t n = 0; n <= count; ++n) {
    TIndexDefinition index = indexes.Places[n];
    // An empty primary index stands for the default one, so the default's key is measured. The
    // change is made to a local copy and the caller's definition stays as it is.
    if (n == kPrimaryIndex && index.FieldNumber(0) == 0) index = TIndexDefinition::DefaultPrimary();
    const bool unique = n == kPrimaryIndex || index.Unique();
    longest = std::max(longest, KeyFieldBytes(fields, index) + (unique ? 0u : 4u));
  }
  if (longest <= 256) return 4096;
  if (longest <= 512) return 8192;
  return 16384;
}

// Turns the field numbers in a key into 1-based positions in `fields`. With fields numbered 3, 7,
// 5, a key on 7 becomes a key on 2. The fields must still carry their old numbers when this runs;
// a number that no field carries is left unchanged.
void RemapIndexKeyFields(std::span<const TFieldDefinition> fields, TIndexDefinition& index) {
  for (size_t k = 0; k < kMaxIndexKeyFields; ++k) {
    const uint16_t number = index.FieldNumber(k);
    if (number == 0 || IsSystemFieldNumber(number)) continue;
    for (size_t position = 0; position < fields.size(); ++position) {
      if (fields[position].Number() == number) {
        index.SetFieldNumber(k, static_cast<uint16_t>(position + 1));
        break;
      }
    }
  }
}

// --- Guards ------------------------------------------------------------------------------------

void TDataCursor::CheckExclusive() const {
  if (!Exclusive) Raise(DUVEZE_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (ReadOnly) Raise(DUVEZE_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
  // The same code is raised by RenumberFields for the opposite state, a table that is not open, so
  // the code alone does not tell the two apart.
  if (opened_) Raise(DUVEZE_TABLEOPEN);
}

// Commits whatever transaction is active on the database, except for a statement's own cursor that
// was not opened in natural order. OptimizeTable calls this before its guards, so an optimise that
// is then refused has already committed.
void TDataCursor::CommitBeforeMaintenance() {
  if (StatementOwned && !NaturalOrderOpen) return;
  database_.CommitActiveTransaction();
}

// --- The checks ----------------------------------------------------------------------------------

void TDataCursor::CheckTableDefinition(TTableDefinition& definition, bool allow_calculated) {
  if (definition.Encrypted) {
    const std::string password = Trimmed(definition.Password, std::string::npos);
    if (password.empty() || password.size() > kMaxTablePasswordLength) Raise(DUVEZE_INVALIDPASSWORD);
    // The trimmed password replaces the given one, so the length that was tested is the length
    // that is kept.
    definition.Password = password;
  }
  // Locale 0 is accepted without a lookup.
  if (definition.LocaleID != 0 && !IsValidLocaleID(definition.LocaleID)) Raise(DUVEZE_CANNOTLOADLDDRV);
  if (definition.Fields.empty() || definition.Fields.size() > kMaxTableFields) Raise(DUVEZE_FLDLIMIT);
  if (definition.IndexPageSize < kMinIndexPageSize || definition.IndexPageSize > kMaxIndexPageSize ||
      definition.Indexes.SecondaryCount > kMaxSecondaryIndexes) {
    Raise(DUVEZE_INDEXLIMIT);
  }
  if (definition.BlobBlockSize < kMinTableBlobBlockSize || definition.BlobBlockSize > kMaxBlobBlockSize) {
    Raise(DUVEZE_BLOBLIMIT);
  }
  // Fields are checked before indexes because the index check finds key fields by number and reads
  // their type and key size. By then bad types and doubled ordinary numbers have been refused.
  CheckFieldDefinitions(true, definition.Fields, allow_calculated);
  CheckIndexDefinitions(definition.IndexPageSize, definition.Indexes, definition.Fields);
}

void TDataCursor::CheckFieldDefinitions(bool assign_offsets, std::span<TFieldDefinition> fields,
                                        bool allow_calculated) {
  // The fields' numbers in order, for the duplicate test: a sorted copy
  // of the few numbers in use, not a zeroed count for each of the 65,536
  // (every open and every result table comes through here).
  std::vector<uint16_t> numbers;
  numbers.reserve(fields.size());
  for (const TFieldDefinition& field : fields) numbers.push_back(field.Number());
  std::sort(numbers.begin(), numbers.end());
  // The width of the equal range is the number of fields with that number: in 1, 2, 2, 3 the range
  // for 2 is two long.
  const auto carried_twice = [&](uint16_t number) {
    const auto [first, last] = std::equal_range(numbers.begin(), numbers.end(), number);
    return last - first > 1;
  };
  // The running offset is 64-bit so that the sum cannot wrap; the record's size is judged once,
  // after the loop.
  uint64_t offset = kFirstFieldOffset;
  uint32_t blobs = 0;
  for (size_t position = 0; position < fields.size(); ++position) {
    TFieldDefinition& field = fields[position];
    const std::string name = Trimmed(field.Name(), kMaxFieldNameLength);
    field.SetName(name);
    bool bad_name = name.empty() || SameName(name, "RecordID") || SameName(name, "RecordHash") ||
                    !HasValidNameStart(name);
    // Only earlier fields are compared, and their names are already trimmed. Each pair is tested
    // once and the later field of a clash is the one reported.
    for (size_t other = 0; other < position && !bad_name; ++other) bad_name = SameName(fields[other].Name(), name);
    if (bad_name) RaiseField(DUVEZE_INVALIDFIELDNAME, name);

    const uint16_t number = field.Number();
    if (carried_twice(number) && !IsSystemFieldNumber(number)) RaiseField(DUVEZE_INVALIDFLDTYPE, name);
    const uint8_t type = field.DataType();
    if (type == 0) RaiseField(DUVEZE_INVALIDFLDTYPE, name);
    if (type == kStringType || type == kBytesType || type == kVarBytesType) {
      const uint16_t limit = field.SubType() == kWideSubType ? 256 : 512;
      if (field.DeclaredSize() == 0 || field.DeclaredSize() > limit) RaiseField(DUVEZE_INVALIDFLDTYPE, name);
    } else {
      // Other types take no declared size, so a leftover value is cleared before the physical size
      // is worked out.
      field.SetDeclaredSize(0);
    }
    for (const std::string& text : {field.DefaultText(), field.MinText(), field.MaxText()}) {
      if (!IsValidDefaultText(text, type)) RaiseField(DUVEZE_INVALIDVCHKSTRUCT, name);
    }
    // Only a BLOB field may ask for compression, at a level from 0 to 9.
    if ((field.BlobCompression() != 0 && type != kTypeBlob) || field.BlobCompression() > 9) {
      RaiseField(DUVEZE_INVALIDFLDTYPE, name);
    }
    const bool calculated = field.Bytes[kCalculatedMark] != 0;
    if (calculated && !allow_calculated) RaiseField(DUVEZE_INVALIDFLDTYPE, name);
    if (type != kBcdType) field.SetDeclaredDecimals(0);
    // The physical size is derived here, after the declared size and decimals have been settled
    // above; moving it up would let stale values in.
    if (!SetFieldPhysicalSize(field)) RaiseField(DUVEZE_INVALIDFLDTYPE, name);
    SetFieldPhysicalDecimals(field);
    // A calculated field has its sizes by now, but it takes no room in the stored record and does
    // not count towards the BLOB limit. PlaceCalculatedFields gives it an offset later.
    if (calculated) continue;
    if (type == kTypeBlob) ++blobs;
    // The cap only keeps the 16-bit cast in range; the uncapped total is what the size test after
    // the loop looks at.
    if (assign_offsets) field.SetOffset(static_cast<uint16_t>(std::min<uint64_t>(offset, UINT16_MAX)));
    // The extra byte is the null byte. A first field of physical size 4 at offset 25 puts the next
    // one at 30.
    offset += field.PhysicalSize() + 1u;
  }
  // Cursor descriptors are checked without assigning offsets: they keep those they came with, and
  // the stored-table limits below do not apply to them.
  if (!assign_offsets) return;
  // What the data file would refuse: a table is never created (or
  // overwritten) with a definition it cannot store.
  if ((offset + 7) / 8 * 8 > kMaxRecordSize) Raise(DUVEZE_RECTOOBIG);
  if (blobs > kMaxBlobFields) Raise(DUVEZE_BLOBLIMIT);
}

void TDataCursor::CheckIndexDefinitions(uint32_t index_page_size, TTableIndexes& indexes,
                                        std::span<const TFieldDefinition> fields) {
  // A key may take at most a third of the page behind its header. A page no larger than the header
  // gives 0 instead of an unsigned wrap, and every primary or secondary key is then refused.
  const uint32_t page_limit = index_page_size > kPageHeaderSize ? (index_page_size - kPageHeaderSize) / 3 : 0;
  const std::string& table = table_name_;
  const std::string database = GetDatabasePath();
  // The checks below count on this not returning: a missing field, for one, is dereferenced right
  // after its raise.
  auto raise = [&](TEngineErrorCode code, std::string_view field, std::string_view index) {
    GetSession().Engine().RaiseError(
        code, {.DatabaseName = database, .TableName = table, .FieldName = field, .IndexName = index});
  };
  // The key fields of `index`: gaps and unknown fields refused; the key
  // bytes and the count of key fields given back.
  auto check_fields = [&](TIndexDefinition& index, const std::string& name, bool text, uint32_t& length,
                          uint8_t& count) {
    length = 0;
    count = 0;
    for (size_t k = 0; k < kMaxIndexKeyFields; ++k) {
      const uint16_t number = index.FieldNumber(k);
      if (number == 0) {
        // A zero ends the key unless the next slot is filled: 3, 5, 0, 0 is a key of two fields,
        // while 3, 0, 5 is refused. The last slot is tested first so that nothing is read past the
        // end.
        if (k + 1 == kMaxIndexKeyFields || index.FieldNumber(k + 1) == 0) break;
        raise(DUVEZE_INVALIDIDXDESC, "0", name);
      }
      // A text index gets no exception for RecordID and RecordHash; their numbers go through the
      // ordinary lookup below.
      if (!text && number == kRecordIDFieldNumber) {
        length += 5;
      } else if (!text && number == kRecordHashFieldNumber) {
        length += 17;
      } else {
        const TFieldDefinition* field = FindByNumber(fields, number);
        if (!field) raise(DUVEZE_INVALIDIDXDESC, std::to_string(number), name);
        const bool memo = field->DataType() == kTypeBlob && field->SubType() == kMemoSubType;
        // A text index accepts strings and memo BLOBs only; other indexes accept any type except
        // BLOBs.
        if (text ? !(field->DataType() == kStringType || memo) : field->DataType() == kTypeBlob) {
          raise(DUVEZE_SEARCHCOLREQD, field->Name(), name);
        }
        length += FieldKeySize(*field) + 1u;
      }
      ++count;
    }
  };

  const uint8_t secondary = std::min(indexes.SecondaryCount, kMaxSecondaryIndexes);
  for (uint8_t n = 0; n <= secondary; ++n) {
    TIndexDefinition& index = indexes.Places[n];
    std::string name;
    if (n == kPrimaryIndex) {
      index.SetName({});
      index.SetUnique(true);
      // This assignment replaces the whole definition, including the name and unique mark set just
      // above.
      if (index.FieldNumber(0) == 0) index = TIndexDefinition::DefaultPrimary();
    } else {
      name = Trimmed(index.Name(), kMaxIndexNameLength);
      index.SetName(name);
      if (!HasValidNameStart(name)) raise(DUVEZE_INVALIDINDEXNAME, {}, name);
      // The search starts at place 1 because the primary index has no name to clash with.
      for (uint8_t other = 1; other < n; ++other) {
        if (SameName(indexes.Places[other].Name(), name)) raise(DUVEZE_INDEXEXISTS, {}, name);
      }
    }
    uint32_t length = 0;
    uint8_t count = 0;
    check_fields(index, name, false, length, count);
    // The limits apply to the key fields alone, before the tail of a non-unique key is added. A
    // field of key size 20 is tested as 21 and stored as 25 if the index is not unique. Length 0
    // means an index without fields.
    if (length == 0 || length > kMaxIndexKeySize || length > page_limit) raise(DUVEZE_INVALIDKEY, {}, name);
    if (!index.Unique()) length += 4;
    index.SetFieldCount(count);
    index.SetKeyLength(static_cast<uint16_t>(length));
  }

  // The text index is completed even when it has no fields: a field count of 0 is accepted, and
  // the key length is fixed, so the length measured below is not used.
  TIndexDefinition& text = indexes.Places[kTextIndex];
  text.SetName(kTextIndexName);
  text.SetKeyLength(kTextIndexKeyLength);
  text.SetCompression(kTextIndexCompression);
  text.SetNoKeyCounts(true);
  uint32_t length = 0;
  uint8_t count = 0;
  check_fields(text, std::string(kTextIndexName), true, length, count);
  text.SetFieldCount(count);
}

// --- Comparisons for alter -----------------------------------------------------------------------

bool TDataCursor::FieldDefChanged(const TFieldDefinition& old_definition, const TFieldDefinition& new_definition) {
  const TFieldDefinition& a = old_definition;
  const TFieldDefinition& b = new_definition;
  // The name is not compared, so a rename alone is no change. Physical size and decimals are, so
  // the new definition must first have been through CheckFieldDefinitions.
  if (a.Number() != b.Number() || a.DataType() != b.DataType() || a.PhysicalSize() != b.PhysicalSize() ||
      a.PhysicalDecimals() != b.PhysicalDecimals() || a.Bytes[TFieldDefinition::kRequired] != b.Bytes[TFieldDefinition::kRequired] ||
      a.CharCase() != b.CharCase() || a.BlobCompression() != b.BlobCompression()) {
    return true;
  }
  // This test works one way: becoming an autoinc field is a change, but ceasing to be one, or any
  // other change of subtype, is not counted by itself.
  if (a.SubType() != kAutoIncSubType && b.SubType() == kAutoIncSubType) return true;
  return CompareShortText(a.DefaultText(), b.DefaultText()) != 0 ||
         CompareShortText(a.MinText(), b.MinText()) != 0 || CompareShortText(a.MaxText(), b.MaxText()) != 0;
}

bool TDataCursor::IndexDefChanged(const TIndexDefinition& old_definition, const TIndexDefinition& new_definition,
                                  std::span<const TFieldDefinition> new_fields) const {
  const TIndexDefinition& a = old_definition;
  const TIndexDefinition& b = new_definition;
  // Key length and field count are those CheckIndexDefinitions fills in, so it has to run on the
  // new definition first. The index name is not compared.
  if (a.KeyLength() != b.KeyLength() || a.FieldCount() != b.FieldCount() ||
      a.CaseInsensitive() != b.CaseInsensitive() || a.Unique() != b.Unique() || a.Compression() != b.Compression()) {
    return true;
  }
  const size_t count = std::min<size_t>(a.FieldCount(), kMaxIndexKeyFields);
  for (size_t k = 0; k < count; ++k) {
    const uint16_t old_number = a.FieldNumber(k);
    const uint16_t new_number = b.FieldNumber(k);
    if (old_number != new_number || a.FieldDescending(k) != b.FieldDescending(k)) return true;
    // RecordID and RecordHash have no definition to compare; equal numbers and direction are
    // enough.
    if (IsSystemFieldNumber(new_number)) continue;
    const TFieldDefinition* fresh = FindByNumber(new_fields, new_number);
    if (!fresh) RaiseField(DUVEZE_OUTOFRANGE, std::to_string(new_number));
    // An index also counts as changed when the definition of one of its key fields did. Without an
    // open table there is no old field, so any ordinary key field gives true.
    const TFieldDefinition* old = table_ ? table_->GetFieldDefByNumber(old_number) : nullptr;
    if (!old || FieldDefChanged(*old, *fresh)) return true;
  }
  return false;
}

void TDataCursor::RenumberFields() {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  TDataTable& table = *table_;
  std::vector<TFieldDefinition> fields;
  for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
    const TFieldDefinition* field = table.GetFieldDef(position);
    // A missing definition gets an empty placeholder, so that later fields keep their positions.
    fields.push_back(field ? *field : TFieldDefinition{});
  }
  const uint8_t count = std::min(table.GetIndexCount(), kMaxSecondaryIndexes);
  for (uint8_t n = 0; n <= kTextIndex; ++n) {
    if (n > count && n != kTextIndex) continue;
    const TIndexDefinition* stored = table.GetIndexDef(n);
    if (!stored) continue;
    TIndexDefinition index = *stored;
    // `fields` must still hold the old numbers here, so the indexes are translated before the loop
    // below renumbers the fields. Fields numbered 1, 4, 2 become 1, 2, 3, and a key on 4 becomes a
    // key on 2.
    RemapIndexKeyFields(fields, index);
    table.SetIndexDefFields(n, index);
  }
  for (uint16_t position = 1; position <= fields.size(); ++position) {
    TFieldDefinition field = fields[position - 1];
    field.SetNumber(position);
    table.SetFieldDef(position, field);
  }
}

// --- Descriptors of result cursors ----------------------------------------------------------------

void TDataCursor::SetFieldDescs(std::span<const TFieldDefinition> fields) {
  std::vector<TFieldDescriptor> descriptors(fields.size());
  for (size_t n = 0; n < fields.size(); ++n) descriptors[n].Definition = fields[n];
  SetFieldDescs(descriptors);
  // The other overload places the fields and sizes the buffers; this call adds each field's origin
  // and database name.
  InitFieldDescs();
}

void TDataCursor::SetFieldDescs(std::span<const TFieldDescriptor> descriptors) {
  std::vector<TFieldDefinition> copies;
  copies.reserve(descriptors.size());
  for (const TFieldDescriptor& descriptor : descriptors) copies.push_back(descriptor.Definition);
  // The check trims names and fills in sizes on copies, so the caller's descriptors are untouched.
  // The cursor's own list is replaced only after the checks and the placing have passed, so a
  // refusal leaves the old one in force.
  CheckFieldDefinitions(false, copies, true);
  if (copies.size() > kMaxCursorFields) Raise(DUVEZE_FLDLIMIT);
  std::vector<std::unique_ptr<TFieldDescriptor>> fields;
  fields.reserve(copies.size());
  for (size_t n = 0; n < copies.size(); ++n) {
    auto descriptor = std::make_unique<TFieldDescriptor>(descriptors[n]);
    descriptor->Definition = copies[n];
    descriptor->Number = copies[n].Number();
    descriptor->CopyExcluded = copies[n].Excluded();
    fields.push_back(std::move(descriptor));
  }
  const uint32_t stored = StoredSizeOf(fields);
  PlaceCalculatedFields(fields, stored);
  fields_ = std::move(fields);
  // Tells CopyTable that field numbers may no longer match the table's positions, so that it finds
  // a stored field by its offset.
  result_descriptors_ = table_ != nullptr && !IsRemote();
  field_count_ = static_cast<uint16_t>(fields_.size());
  SizeRecordBuffers(stored);
}

void TDataCursor::InitFieldDescs() {
  // When serving a remote client, the descriptors carry the database's name in place of its path.
  const std::string database =
      (GetSession().ServesRemoteClient() ? database_.Name() : GetDatabasePath()).substr(0, kMaxOriginLength);
  const uint32_t stored = StoredSizeOf(fields_);
  PlaceCalculatedFields(fields_, stored);
  for (auto& descriptor : fields_) {
    descriptor->Origin = (table_name_ + "." + descriptor->Definition.Name()).substr(0, kMaxOriginLength);
    descriptor->Number = descriptor->Definition.Number();
    descriptor->DatabaseName = database;
  }
  SizeRecordBuffers(stored);
}

// The stored record: the open local table's, else the stored fields'
// (each its value and null byte) after the record header.
uint32_t TDataCursor::StoredSizeOf(const std::vector<std::unique_ptr<TFieldDescriptor>>& fields) const {
  if (table_ && !IsRemote()) return table_->GetRecordSize();
  uint32_t size = kFirstFieldOffset;
  for (const auto& descriptor : fields) {
    if (!descriptor->IsCalculated()) size += descriptor->Definition.PhysicalSize() + 1u;
  }
  return size;
}

// Calculated fields follow the stored record in descriptor order, so that
// placing them again puts each where it was. A record buffer is at most
// 65535 bytes (offsets are 16-bit): more raises "record too big".
void TDataCursor::PlaceCalculatedFields(std::vector<std::unique_ptr<TFieldDescriptor>>& fields,
                                        uint32_t stored) const {
  uint32_t size = stored;
  for (auto& descriptor : fields) {
    if (!descriptor->IsCalculated()) continue;
    // Tested before each cast, since a larger value would be cut to 16 bits; the test after the
    // loop covers the last field's end. With 40 stored bytes, calculated fields of size 4 and 8 go
    // to 40 and 45, and the record ends at 54.
    if (size > UINT16_MAX) Raise(DUVEZE_RECTOOBIG);
    descriptor->Definition.SetOffset(static_cast<uint16_t>(size));
    size += descriptor->Definition.PhysicalSize() + 1u;
  }
  if (size > UINT16_MAX) Raise(DUVEZE_RECTOOBIG);
}

void TDataCursor::SizeRecordBuffers(uint32_t stored) {
  uint32_t size = stored;
  has_calculated_fields_ = false;
  for (const auto& descriptor : fields_) {
    if (!descriptor->IsCalculated()) continue;
    // The buffer must reach the end of the furthest calculated field. In a cursor without any,
    // both sizes are the same.
    size = std::max<uint32_t>(size, descriptor->Definition.Offset() + descriptor->Definition.PhysicalSize() + 1u);
    has_calculated_fields_ = true;
  }
  stored_record_size_ = static_cast<uint16_t>(stored);
  // The cast relies on PlaceCalculatedFields having run first, as it refuses records over 65535
  // bytes.
  record_size_ = static_cast<uint16_t>(size);
  // The three buffers share one size, so a whole record can move between them. Resizing may move
  // their storage, so pointers into them do not outlive this call.
  record_image_.resize(record_size_);
  work_record_.resize(record_size_);
  old_record_.resize(record_size_);
}

}  // namespace engine
