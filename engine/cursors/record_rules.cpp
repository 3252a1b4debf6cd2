// The rules every written record passes: field checks (required, minimum,
// maximum), its RecordID and autoincrement values, and its digest.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/scalar.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"

namespace engine {

bool FieldValueFromText(const TFieldDefinition& field, std::string_view text, uint32_t locale,
                        std::vector<uint8_t>& out);

namespace {

template <typename T>
int Order(T a, T b) {
  // Yields -1, 0 or 1 from two comparisons. A subtraction would overflow for pairs such as the
  // lowest 32-bit integer and 1.
  return (a > b) - (a < b);
}

// Compares two stored values of `field` (data bytes, no presence byte).
int CompareStored(const TFieldDefinition& field, const uint8_t* a, const uint8_t* b, uint32_t locale) {
  // The sign of the result ranks `a` against `b`. Numbers are decoded before they are compared
  // because they are stored low byte first: 256 is 00 01 00 00 and 1 is 01 00 00 00, so a plain
  // byte comparison would rank 1 higher.
  switch (field.DataType()) {
    case kTypeString:
      return LocaleCompareText(locale, reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                               static_cast<int32_t>(field.PhysicalSize()), false);
    case 2:
    case 6:
    case 10:
      return Order(static_cast<int32_t>(platform::LoadLE32(a)), static_cast<int32_t>(platform::LoadLE32(b)));
    // Loaded without the signed cast of type 5, so the bytes FF FF rank as 65535 here and as -1
    // there.
    case 4:
    case 12:
      return Order(platform::LoadLE16(a), platform::LoadLE16(b));
    case 5:
      return Order(static_cast<int16_t>(platform::LoadLE16(a)), static_cast<int16_t>(platform::LoadLE16(b)));
    case 18:
      return Order(static_cast<int64_t>(platform::LoadLE64(a)), static_cast<int64_t>(platform::LoadLE64(b)));
    case 7:
    case 11:
      return Order(platform::LoadLEDouble(a), platform::LoadLEDouble(b));
    // Both values are converted to 64-bit integers, since the order of the BCD bytes is not relied
    // on to be the numeric order.
    case 8: {
      platform::Bcd x;
      platform::Bcd y;
      std::memcpy(x.bytes, a, platform::kBcdSize);
      std::memcpy(y.bytes, b, platform::kBcdSize);
      int64_t cx = 0;
      int64_t cy = 0;
      platform::BcdToCurr(x, cx);
      platform::BcdToCurr(y, cy);
      return Order(cx, cy);
    }
    default:
      return std::memcmp(a, b, field.PhysicalSize());
  }
}

}  // namespace

// Fields are checked in number order, and within a field the required check comes before the
// minimum and the maximum. The first rule broken raises, so later ones go unreported. The record
// itself is only read.
void TDataCursor::CheckRecord(const uint8_t* record) const {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  std::vector<uint8_t> bound;
  std::vector<uint8_t> value;
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field) continue;
    const std::string min_text = field->MinText();
    const std::string max_text = field->MaxText();
    if (!field->Required() && min_text.empty() && max_text.empty()) continue;
    const uint32_t size = field->DataType() == kTypeBlob ? 4u : field->PhysicalSize();
    // A field takes its presence byte plus its data: at offset 20 with 4 data bytes it needs a
    // record of at least 25 bytes. One that does not fit is skipped, which keeps the reads below
    // inside the record.
    if (static_cast<uint32_t>(field->Offset()) + 1 + size > record_size_) continue;
    const bool null = record[field->Offset()] == 0;
    if (field->Required() && null) RaiseField(DUVEZE_REQDERR, field->Name());
    // NULL has no place in a numeric range, so a NULL integer with a minimum of 1 passes unless
    // the field is required.
    if (null && field->DataType() != kTypeString) continue;
    // A NULL string takes part as an empty one: its bytes are zero.
    value.assign(record + field->Offset() + 1, record + field->Offset() + 1 + size);
    // CompareStored loads up to 8 bytes for a number, so a shorter value is padded to that length.
    value.resize(std::max<size_t>(value.size(), 8), 0);
    if (null) std::fill(value.begin(), value.end(), 0);
    // Limits are inclusive: with a minimum of 10, 10 passes and 9 raises. A limit whose text does
    // not convert is not applied. `bound` is refilled for the maximum below.
    if (!min_text.empty() && FieldValueFromText(*field, min_text, locale_id_, bound) &&
        CompareStored(*field, value.data(), bound.data(), locale_id_) < 0) {
      RaiseField(DUVEZE_MINVALERR, field->Name());
    }
    if (!max_text.empty() && FieldValueFromText(*field, max_text, locale_id_, bound) &&
        CompareStored(*field, value.data(), bound.data(), locale_id_) > 0) {
      RaiseField(DUVEZE_MAXVALERR, field->Name());
    }
  }
}

// With `keep` the record's own ID stands and the table's last ID is raised to it if lower: with a
// last ID of 7, a record with 12 moves it to 12 and one with 5 leaves it at 7. Otherwise the
// record gets the ID following the last one, and the table's counter is not moved here.
void TDataCursor::AssignRecordID(uint8_t* record, bool keep) {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  const uint32_t id = GetRecordID(record);
  if (keep) {
    if (id > table_->GetLastRecordID()) table_->SetLastRecordID(id);
    return;
  }
  if (KeepRecordIDs) return;
  SetRecordID(record, static_cast<uint32_t>(IncWithWrap(static_cast<int32_t>(table_->GetLastRecordID()))));
}

// With `keep` the values already in the record raise the table's counter; without it, NULL fields
// are filled from that counter.
void TDataCursor::AssignAutoIncValues(uint8_t* record, bool keep) {
  if (!table_ || !has_autoinc_field_) return;
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field || field->DataType() != kTypeInteger || field->SubType() != kSubTypeAutoInc) continue;
    if (static_cast<uint32_t>(field->Offset()) + 5 > record_size_) continue;
    uint8_t* at = record + field->Offset();
    if (keep) {
      const uint32_t value = platform::LoadLE32(at + 1);
      // The presence byte is tested first, because the data bytes of a NULL field are not a value
      // that may move the counter.
      if (at[0] != 0 && value > table_->GetLastAutoInc()) table_->SetLastAutoInc(value);
      // The session is given the table's highest value, not the record's: with a counter at 50 and
      // a record holding 20, it gets 50.
      GetSession().LastAutoIncValue = table_->GetLastAutoInc();
    } else if (at[0] == 0) {
      // Only a NULL field is filled; a value already present stays. The counter does not advance
      // in this branch, so it must be raised afterwards, as the `keep` path does.
      at[0] = 1;
      platform::StoreLE32(at + 1,
                          static_cast<uint32_t>(IncWithWrap(static_cast<int32_t>(table_->GetLastAutoInc()))));
    }
  }
}

void TDataCursor::ComputeRecordHash(const uint8_t* record, TMD5Digest& digest) const {
  if (!table_) Raise(DUVEZE_TABLEOPEN);
  // The record can be hashed in place only if every byte of it may count. One BLOB, skipped or
  // excluded field is enough to require the copy, and so is StatementOwned.
  bool scratch = StatementOwned || table_->GetBlobFieldCount() > 0;
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields && !scratch; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    scratch = field && (field->LayoutSkip() || field->Excluded());
  }
  // The stored record only: calculated values after it never count.
  const uint32_t size = stored_record_size_;
  if (!scratch) {
    MD5Buffer(record + kRecordHeaderSize, size - kRecordHeaderSize, digest);
    return;
  }
  // Only the fields that take part: BLOB references and excluded fields
  // stay zero in the copy. The copy's storage is kept by the thread, so a
  // statement that changes many records allocates it once.
  thread_local std::vector<uint8_t> copy;
  // Clears what the previous call left in the thread's buffer, as well as sizing it. Bytes that no
  // copied field covers therefore always hash as zero.
  copy.assign(size, 0);
  for (uint16_t n = 1, fields = TableFieldCount(); n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field || field->DataType() == kTypeBlob || field->LayoutSkip() || field->Excluded()) continue;
    const uint32_t end = static_cast<uint32_t>(field->Offset()) + 1 + field->PhysicalSize();
    if (end > size) continue;
    // The presence byte is copied with the data, so NULL and a stored zero give different input to
    // the digest.
    std::memcpy(copy.data() + field->Offset(), record + field->Offset(), end - field->Offset());
  }
  MD5Buffer(copy.data() + kRecordHeaderSize, size - kRecordHeaderSize, digest);
}

}  // namespace engine
