// Field values in record buffers: reading and writing by the cursor's
// descriptors or the table's definitions, the field and index lookups, the
// table facts, and the default values of a new record.
//
// A field occupies, at its offset, a presence byte (1 value, 0 NULL) and
// its physical size of data. RecordID (65535) and RecordHash (65534) have
// no presence byte: they are the record header's +5 and +9.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/date_text.h"
#include "engine/foundation/values/number_text.h"
#include "engine/foundation/values/scalar.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/foundation/core/data_engine.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace engine {

namespace {

// Writes a date-time value in the stored form of a date, time or timestamp.
bool StoreDateTime(const TFieldDefinition& field, double value, uint8_t* data) {
  // A value that cannot be split returns before anything is written to `data`.
  DaySplit split{};
  if (!SplitDateTime(value, split)) return false;
  return WriteStoredDateTime(reinterpret_cast<char*>(data), field.PhysicalSize(), field.DataType(), split);
}

bool SameKeyword(std::string_view text, std::string_view keyword) { return CompareShortText(text, keyword) == 0; }

}  // namespace

// The value of `text` in the stored form of `field` (physical size bytes);
// false when the text is not a value of the type. Keywords CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP and (strings) CURRENT_GUID in any case.
bool FieldValueFromText(const TFieldDefinition& field, std::string_view text, uint32_t locale,
                        std::vector<uint8_t>& out) {
  (void)locale;
  // At least 8 bytes, so the integer and float stores below have room whatever the physical size.
  // The zero fill also removes the previous field's value when a caller reuses `out`, and ends a
  // string.
  out.assign(std::max<size_t>(field.PhysicalSize(), 8), 0);
  uint8_t* data = out.data();
  // The clock is read once per call. Two fields of one new record are converted by separate calls,
  // so their current times can differ slightly.
  const double now = platform::SystemDateTime();
  switch (field.DataType()) {
    case kTypeString: {
      std::string value = SameKeyword(text, "CURRENT_GUID") ? platform::NewGuidText() : std::string(text);
      // The last byte is kept for the closing zero: with a physical size of 11, a text of 14
      // characters is cut to 10.
      const size_t room = field.PhysicalSize() > 0 ? field.PhysicalSize() - 1u : 0u;
      std::memcpy(data, value.data(), std::min(room, value.size()));
      return true;
    }
    case 2: {
      double value = 0;
      if (SameKeyword(text, "CURRENT_DATE")) {
        value = now;
      } else if (!TryEngineStrToDate(text, value)) {
        return false;
      }
      return StoreDateTime(field, value, data);
    }
    case 10: {
      double value = 0;
      if (SameKeyword(text, "CURRENT_TIME")) {
        value = now;
      } else if (!TryEngineStrToTime(text, value)) {
        return false;
      }
      return StoreDateTime(field, value, data);
    }
    case 11: {
      double value = 0;
      if (SameKeyword(text, "CURRENT_TIMESTAMP")) {
        value = now;
      } else if (SameKeyword(text, "CURRENT_DATE")) {
        // The whole part of the value is the day and the fraction is the time. If now is 45000.75,
        // CURRENT_DATE gives 45000.0, midnight of that day, and CURRENT_TIME gives 0.75.
        value = static_cast<double>(static_cast<int64_t>(now));
      } else if (SameKeyword(text, "CURRENT_TIME")) {
        value = now - static_cast<double>(static_cast<int64_t>(now));
      } else if (!TryEngineStrToDateTime(text, value)) {
        return false;
      }
      return StoreDateTime(field, value, data);
    }
    case kTypeBoolean: {
      bool value = false;
      if (!TryEngineStrToBool(text, value)) return false;
      // A boolean takes two bytes of data, here and in StoreField.
      platform::StoreLE16(data, value ? 1 : 0);
      return true;
    }
    case 5:
    case 12:
    case 6: {
      // Types 5 and 12 keep two bytes and type 6 four. Parsing as 32 bits first lets both -1 and
      // 65535 through for the short types; both become the bytes FF FF.
      int32_t value = 0;
      if (!TryStrToInt(text, value)) return false;
      if (field.DataType() == 6) {
        platform::StoreLE32(data, static_cast<uint32_t>(value));
      } else {
        platform::StoreLE16(data, static_cast<uint16_t>(value));
      }
      return true;
    }
    case 18: {
      int64_t value = 0;
      if (!TryStrToInt64(text, value)) return false;
      platform::StoreLE64(data, static_cast<uint64_t>(value));
      return true;
    }
    case 7: {
      double value = 0;
      if (!TryEngineStrToFloat(text, value)) return false;
      // The bits are copied into an integer so that StoreLE64 can fix the byte order; a plain copy
      // of the double would follow the machine's.
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      platform::StoreLE64(data, bits);
      return true;
    }
    case 8: {
      Currency value = 0;
      if (!TryEngineStrToCurr(text, value)) return false;
      platform::Bcd bcd;
      if (!CurrencyToBcd(value, bcd, field.PhysicalDecimals())) return false;
      std::memcpy(data, bcd.bytes, platform::kBcdSize);
      return true;
    }
    // BLOBs and the remaining types have no text form here; InitNewRecord passes over BLOBs before
    // calling.
    default:
      return false;
  }
}

void TDataCursor::RaiseField(TEngineErrorCode code, std::string_view field) const {
  const std::string database = GetDatabasePath();
  GetSession().Engine().RaiseError(
      code, {.DatabaseName = database, .TableName = GetDisplayTableName(), .FieldName = std::string(field)});
  // Callers such as FieldDescByName end in this call without returning a value, so control must
  // not come back from it.
  std::abort();  // not reached: RaiseError raises
}

void TDataCursor::RaiseIndex(TEngineErrorCode code, std::string_view index) const {
  const std::string database = GetDatabasePath();
  GetSession().Engine().RaiseError(
      code, {.DatabaseName = database, .TableName = GetDisplayTableName(), .IndexName = std::string(index)});
  std::abort();  // not reached: RaiseError raises
}

// --- Lookups ----------------------------------------------------------------------------------

const TFieldDescriptor& TDataCursor::GetFieldDesc(uint16_t field) const {
  // Looks among the cursor's own descriptors, whose numbers may differ from the table's;
  // GetTableFieldDef is the lookup by the table's numbers.
  const TFieldDescriptor* descriptor = FieldDescriptor(field);
  if (!descriptor) RaiseField(DUVEZE_OUTOFRANGE, std::to_string(field));
  return *descriptor;
}

// For descriptors, position and number are the same thing: position 3 is descriptor 3.
const TFieldDescriptor& TDataCursor::GetFieldDescByPos(uint16_t position) const { return GetFieldDesc(position); }

const TFieldDescriptor& TDataCursor::FieldDescByName(std::string_view name) const {
  for (const auto& descriptor : fields_) {
    // A slot of `fields_` may be empty and is passed over. The first descriptor with the name
    // wins.
    if (descriptor && CompareShortText(descriptor->Definition.Name(), name) == 0) return *descriptor;
  }
  RaiseField(DUVEZE_OUTOFRANGE, std::string(name));
}

// The same test as in FieldDescByName, for callers that want an answer instead of an error.
bool TDataCursor::HasField(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& descriptor) {
    return descriptor && CompareShortText(descriptor->Definition.Name(), name) == 0;
  });
}

const TFieldDefinition& TDataCursor::GetTableFieldDef(uint16_t field) const {
  const TFieldDefinition* definition = table_ ? table_->GetFieldDefByNumber(field) : nullptr;
  if (!definition) RaiseField(DUVEZE_OUTOFRANGE, std::to_string(field));
  return *definition;
}

const TFieldDefinition& TDataCursor::GetTableFieldDefByName(std::string_view name) const {
  const TFieldDefinition* definition = FindTableFieldDef(name);
  if (!definition) RaiseField(DUVEZE_OUTOFRANGE, std::string(name));
  return *definition;
}

// The lookup that does not raise: null means either no table or no such field.
// GetTableFieldDefByName turns that into an error and FindTableFieldNumber into 0.
const TFieldDefinition* TDataCursor::FindTableFieldDef(std::string_view name) const {
  return table_ ? table_->FindFieldDef(name) : nullptr;
}

uint16_t TDataCursor::FindTableFieldNumber(std::string_view name) const {
  const TFieldDefinition* definition = FindTableFieldDef(name);
  // 0 means not found, so callers must not take it for a field; the filter optimiser likewise
  // refuses a column reference numbered 0.
  return definition ? definition->Number() : 0;
}

const TFieldDefinition& TDataCursor::GetDataFileFieldDef(uint16_t position) const {
  // By position, not by number: the two can differ, so a position must not be handed to
  // GetTableFieldDef. InitNewRecord shows the step from one to the other.
  const TFieldDefinition* definition = table_ ? table_->GetFieldDef(position) : nullptr;
  if (!definition) RaiseField(DUVEZE_OUTOFRANGE, std::to_string(position));
  return *definition;
}

const TIndexDefinition& TDataCursor::GetIndexDef(uint8_t index) const {
  // The slot is checked against kIndexSlotCount before the table is asked, so an index number out
  // of range ends in the error below.
  const TIndexDefinition* definition = table_ && index < kIndexSlotCount ? table_->GetIndexDef(index) : nullptr;
  if (!definition) RaiseField(DUVEZE_OUTOFRANGE, std::to_string(index));
  return *definition;
}

uint16_t TDataCursor::GetBlobFieldCount() const { return table_ ? table_->GetBlobFieldCount() : 0; }
uint32_t TDataCursor::GetTableRecordCount() const { return table_ ? table_->GetRecordCount() : 0; }
bool TDataCursor::InTransaction() const { return table_ && table_->InTransaction(); }

// --- Values ------------------------------------------------------------------------------------

namespace {

void ReadField(const TFieldDefinition& field, const uint8_t* record, uint16_t record_size, bool& null, void* value) {
  const uint16_t number = field.Number();
  if (number == kRecordIDFieldNumber || number == kRecordHashFieldNumber) {
    null = false;
    // RecordID is the 4 bytes 5 to 8 and RecordHash the 16 bytes 9 to 24. Neither can be NULL.
    if (value) std::memcpy(value, record + (number == kRecordIDFieldNumber ? 5 : 9), number == kRecordIDFieldNumber ? 4 : 16);
    return;
  }
  // A BLOB field holds a 4-byte value in the record, whatever its physical size says. StoreField
  // must use the same rule, or the two would disagree about the bytes.
  const uint32_t size = field.DataType() == kTypeBlob ? 4u : field.PhysicalSize();
  // The field needs its presence byte and its data inside the record: offset 100 with 4 bytes ends
  // at 105, so a record of 104 bytes reads as NULL. `value` is then left as it was.
  if (static_cast<uint32_t>(field.Offset()) + 1 + size > record_size) {
    null = true;
    return;
  }
  // Only a presence byte of exactly 1 means a value: 1 ^ 1 is 0, while 0 gives 1 and 2 gives 3,
  // both NULL.
  null = (record[field.Offset()] ^ 1) != 0;
  // The data is copied for a NULL field too, so callers must look at `null` first. They must
  // provide `size` bytes of room, or pass no `value` to learn only whether the field is NULL.
  if (value) std::memcpy(value, record + field.Offset() + 1, size);
}

}  // namespace

void TDataCursor::GetFieldData(uint16_t field, const uint8_t* record, bool& null, void* value) const {
  // These two numbers go through the table's definitions before any descriptor is looked up, so
  // reading them needs a table.
  if (field == kRecordIDFieldNumber || field == kRecordHashFieldNumber) {
    GetTableFieldData(field, record, null, value);
    return;
  }
  ReadField(GetFieldDesc(field).Definition, record, record_size_, null, value);
}

void TDataCursor::GetTableFieldData(uint16_t field, const uint8_t* record, bool& null, void* value) const {
  ReadField(GetTableFieldDef(field), record, record_size_, null, value);
}

namespace {

// Stores `value` (null: the field's NULL) into `definition`'s place in
// `record`; false when the field does not fit the record.
bool StoreField(const TFieldDefinition& definition, uint8_t* record, uint32_t record_size, uint32_t locale,
                const void* value, bool null) {
  const uint32_t size = definition.DataType() == kTypeBlob ? 4u : definition.PhysicalSize();
  // Checked before the first write, so a refused field leaves the record unchanged.
  if (static_cast<uint32_t>(definition.Offset()) + 1 + size > record_size) return false;
  uint8_t* at = record + definition.Offset();
  // The missing pointer makes the field NULL, not the `null` flag, which counts only for BLOBs
  // below. Clearing the data leaves no trace of the old value.
  if (!value) {
    std::memset(at + 1, 0, size);
    at[0] = 0;
    return true;
  }
  switch (definition.DataType()) {
    case kTypeString: {
      // Cleared first so that a shorter text leaves nothing of a longer one behind it, and the
      // zero that ends the text is in place for the case mapping.
      std::memset(at + 1, 0, size);
      const char* text = static_cast<const char*>(value);
      size_t length = size > 0 ? strnlen(text, size - 1) : 0;
      // Trailing spaces are dropped unless the field is fixed-width: "ab  " is stored as "ab" in
      // one and with its spaces in the other.
      if (definition.SubType() != kSubTypeFixedChar) {
        while (length > 0 && text[length - 1] == ' ') --length;
      }
      std::memcpy(at + 1, text, length);
      if (definition.CharCase() == 1) LocaleLowerCase(locale, reinterpret_cast<char*>(at + 1));
      if (definition.CharCase() == 2) LocaleUpperCase(locale, reinterpret_cast<char*>(at + 1));
      // An empty text is stored as NULL. Since the spaces went first, a text of spaces alone also
      // becomes NULL in a field that is not fixed-width.
      at[0] = at[1] != 0 ? 1 : 0;
      break;
    }
    case kTypeBlob: {
      std::memcpy(at + 1, value, 4);
      const int32_t stored = static_cast<int32_t>(platform::LoadLE32(at + 1));
      // Zero is NULL and a positive number is a value. For a negative one the number cannot tell,
      // so the caller's flag decides: -3 with `null` set is stored as NULL, without it as a value.
      at[0] = stored < 0 ? (null ? 0 : 1) : (stored != 0 ? 1 : 0);
      break;
    }
    case kTypeBoolean: {
      uint16_t flag = 0;
      std::memcpy(&flag, value, std::min<uint32_t>(size, 2));
      // Any nonzero flag is stored as 1, so equal truth values have equal bytes.
      platform::StoreLE16(at + 1, flag != 0 ? 1 : 0);
      at[0] = 1;
      break;
    }
    default:
      // The bytes are taken as they are, so `value` must already be in stored form and hold `size`
      // bytes; FieldValueFromText delivers that.
      std::memcpy(at + 1, value, size);
      at[0] = 1;
      break;
  }
  return true;
}

}  // namespace

void TDataCursor::SetTableFieldData(uint16_t field, uint8_t* record, const void* value, bool null) {
  // The record header's two fields are not set through here; the call is ignored without an error.
  // Unlike SetFieldData, this method does not bring calculated fields up to date, which is left to
  // the caller.
  if (field == kRecordIDFieldNumber || field == kRecordHashFieldNumber) return;
  const TFieldDefinition& definition = GetTableFieldDef(field);
  if (!StoreField(definition, record, record_size_, locale_id_, value, null)) {
    RaiseField(DUVEZE_OUTOFRANGE, definition.Name());
  }
}

// Through the descriptor's own definition: a descriptor a result put in
// place shows a table field under another number. A calculated field's
// value comes from its expression: a caller sets it only by force (a
// search record holding the value searched for), and every stored field
// written brings the calculated ones up to date.
void TDataCursor::SetFieldData(uint16_t field, uint8_t* record, const void* value, bool null, bool force) {
  if (field == kRecordIDFieldNumber || field == kRecordHashFieldNumber) return;
  const TFieldDescriptor& descriptor = GetFieldDesc(field);
  if (descriptor.IsCalculated() && !force) return;
  const TFieldDefinition& definition = descriptor.Definition;
  if (!StoreField(definition, record, record_size_, locale_id_, value, null)) {
    RaiseField(DUVEZE_OUTOFRANGE, definition.Name());
  }
  // Skipped after a forced write, since calculating again would replace the value just placed in
  // the calculated field.
  if (!descriptor.IsCalculated()) CalculateFields(record);
}

// --- New records -------------------------------------------------------------------------------

void TDataCursor::InitNewRecord(uint8_t* buffer) {
  // Every field passed over below keeps the state this leaves it in.
  ClearRecordBuffer(buffer);
  if (!buffer) return;
  std::vector<uint8_t> value;
  // Without default values the count is 0, so the loop does not run and `table_` is not touched.
  for (uint16_t n = 1, fields = has_default_values_ ? TableFieldCount() : 0; n <= fields; ++n) {
    const TFieldDefinition* field = table_->GetFieldDef(n);
    if (!field || field->DataType() == kTypeBlob) continue;
    const std::string text = field->DefaultText();
    if (text.empty()) continue;
    // A default text that does not convert is no error; the field just gets no default.
    if (!FieldValueFromText(*field, text, locale_id_, value)) continue;
    // The loop counts positions, but SetTableFieldData wants the field's number, so `n` would not
    // do here.
    SetTableFieldData(field->Number(), buffer, value.data(), false);
  }
  // Once, after all the defaults, because the expressions may read those fields. It also runs when
  // there are no defaults.
  CalculateFields(buffer);
}

}  // namespace engine
