#include "engine/cursors/btree/key_layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/expressions/data_types.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/key_encoding.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

constexpr uint8_t kStringType = 1;
// Where the record header keeps the RecordID.
constexpr size_t kRecordIDAt = 5;

bool SlotInUse(const TIndexFile& file, uint8_t index) {
  if (index == kTextIndex) return file.GetIndexDef(index)->KeyLength() != 0;
  return index == kPrimaryIndex || index <= file.GetIndexCount();
}

}  // namespace

uint16_t TKeyLayout::PartialKeyLength(uint32_t fields) const {
  uint32_t length = 0;
  for (uint32_t i = 0; i < fields && i < FieldCount; ++i) length += KeySizes[i] + 1u;
  return static_cast<uint16_t>(std::min<uint32_t>(length, KeyLength));
}

// Resets `layout` to TKeyLayout{} with FieldCount `field_count`, clearing
// of the per-field arrays only the entries from `field_count` up to the old
// FieldCount: every entry at or past FieldCount is zero in any layout (a
// default one, or one set up here, even by a setup that raised), so a layout
// set up for every index of every changed record does not clear its 1.8 KB.
static void ResetKeyLayout(TKeyLayout& layout, uint8_t field_count) {
  const size_t end = std::min<size_t>(layout.FieldCount, layout.FieldNumbers.size());
  if (field_count < end) {
    const size_t count = end - field_count;
    std::fill_n(layout.FieldNumbers.begin() + field_count, count, uint16_t{0});
    std::fill_n(layout.Descending.begin() + field_count, count, uint8_t{0});
    std::fill_n(layout.KeySizes.begin() + field_count, count, uint16_t{0});
    std::fill_n(layout.DataTypes.begin() + field_count, count, uint8_t{0});
    std::fill_n(layout.Fields.begin() + field_count, count, nullptr);
  }
  layout.IndexNumber = kNaturalOrder;
  layout.KeyLength = 4;
  layout.FieldCount = field_count;
  layout.CaseInsensitive = false;
  layout.Unique = false;
  layout.NoKeyCounts = false;
  layout.Compression = 0;
  layout.Locale = 0;
  layout.ByteOrder = false;
}

void SetupKeyLayout(TIndexFile& file, uint8_t index, TKeyLayout& layout) {
  if (index >= kNoIndex) {
    ResetKeyLayout(layout, 0);
    return;
  }
  const TIndexDefinition* definition = file.GetIndexDef(index);
  auto invalid = [&]() {
    const std::string table = file.GetTableName();
    const std::string database = file.GetDirectoryPath();
    const std::string name = definition ? definition->Name() : std::string();
    file.Engine().RaiseError(DUVEZE_INVALIDKEY,
                             {.DatabaseName = database, .TableName = table, .IndexName = name});
  };
  const bool in_use = definition && SlotInUse(file, index);
  ResetKeyLayout(layout, in_use ? definition->FieldCount() : 0);
  layout.IndexNumber = index;
  if (!in_use) invalid();

  layout.KeyLength = definition->KeyLength();
  layout.CaseInsensitive = definition->CaseInsensitive();
  layout.Unique = definition->Unique();
  layout.NoKeyCounts = definition->NoKeyCounts();
  layout.Compression = definition->Compression();
  layout.Locale = file.DataFile().GetLocaleID();
  if (layout.KeyLength == 0 || layout.KeyLength > kKeyBufferSize || layout.FieldCount > kMaxIndexKeyFields) invalid();
  // At least two entries on every page, so that a split leaves both halves
  // non-empty and an inner page can always take the entry a split adds.
  const uint32_t page_size = file.PageSize();
  const uint32_t area = page_size > kPageHeaderSize ? page_size - static_cast<uint32_t>(kPageHeaderSize) : 0;
  const uint32_t inner_entry = layout.KeyLength + (layout.NoKeyCounts ? 4u : 8u);
  if (area / inner_entry < 2) invalid();

  uint32_t length = 0;
  for (uint8_t i = 0; i < layout.FieldCount; ++i) {
    const uint16_t number = definition->FieldNumber(i);
    const TFieldDefinition* field = number == 0 ? nullptr : file.DataFile().GetFieldDef(number);
    if (!field) invalid();
    if (index != kTextIndex && field->DataType() == kTypeBlob) invalid();
    // The key reads the field's bytes in the record: a damaged definition
    // that places them past its end is refused, not read.
    const bool built_in = number == kRecordIDFieldNumber || number == kRecordHashFieldNumber;
    if (!built_in && size_t{field->Offset()} + 1u + field->PhysicalSize() > file.DataFile().RecordSize()) invalid();
    layout.FieldNumbers[i] = number;
    layout.Descending[i] = definition->FieldDescending(i) ? 1 : 0;
    layout.Fields[i] = field;
    layout.DataTypes[i] = field->DataType();
    layout.KeySizes[i] = FieldKeySize(*field);
    length += layout.KeySizes[i] + 1u;
  }
  if (index == kTextIndex) {
    if (layout.KeyLength != kTextIndexKeyLength) invalid();
    return;
  }
  if (layout.FieldCount == 0) invalid();
  if (!layout.Unique) length += 4;
  if (length != layout.KeyLength) invalid();
  layout.ByteOrder = true;
  for (uint8_t i = 0; i < layout.FieldCount; ++i) {
    if (layout.Descending[i] != 0 || (layout.Locale != 0 && layout.DataTypes[i] == kStringType)) {
      layout.ByteOrder = false;
    }
  }
}

void BuildKey(const TKeyLayout& layout, const uint8_t* record, uint32_t record_number, uint8_t* key) {
  std::memset(key, 0, layout.KeyLength);
  if (layout.IsNatural()) {
    EncodeIntegerKey(static_cast<int32_t>(record_number), key);
    return;
  }
  if (layout.IsTextIndex()) return;
  uint32_t at = 0;
  for (uint8_t i = 0; i < layout.FieldCount; ++i) {
    const TFieldDefinition& field = *layout.Fields[i];
    const uint16_t number = layout.FieldNumbers[i];
    if (number == kRecordIDFieldNumber || number == kRecordHashFieldNumber) {
      // The built-in fields always hold a value; their offset is the data's.
      key[at] = 1;
      FieldValueToKey(field, record + field.Offset(), key + at, layout.CaseInsensitive, layout.Locale);
    } else if (record[field.Offset()] != 0) {
      key[at] = 1;
      FieldValueToKey(field, record + field.Offset() + 1, key + at, layout.CaseInsensitive, layout.Locale);
    }
    at += layout.KeySizes[i] + 1u;
  }
  if (!layout.Unique) {
    EncodeIntegerKey(static_cast<int32_t>(platform::LoadLE32(record + kRecordIDAt)), key + at);
  }
}

int CompareKeysByField(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, uint32_t length) {
  length = std::min<uint32_t>(length, layout.KeyLength);
  if (layout.IsTextIndex()) {
    int r = CompareBytes(a, b, static_cast<uint16_t>(std::min<uint32_t>(length, 3)), false);
    if (r != 0 || length <= 3) return r;
    const uint32_t word = std::min<uint32_t>(length - 3, 61);
    r = LocaleCompareText(layout.Locale, reinterpret_cast<const char*>(a + 3), reinterpret_cast<const char*>(b + 3),
                          static_cast<int32_t>(word), false);
    if (r != 0 || length <= 64) return r;
    return CompareBytes(a + 64, b + 64, static_cast<uint16_t>(length - 64), false);
  }
  uint32_t at = 0;
  for (uint8_t i = 0; i < layout.FieldCount && at < length; ++i) {
    const bool descending = layout.Descending[i] != 0;
    if (layout.Locale != 0 && layout.DataTypes[i] == kStringType) {
      int r = CompareBytes(a + at, b + at, 1, descending);
      if (r != 0) return r;
      const uint32_t n = std::min<uint32_t>(layout.KeySizes[i], length - at - 1);
      // A length of 0 would ask for the whole texts: nothing is left to look at.
      if (n > 0) {
        r = LocaleCompareText(layout.Locale, reinterpret_cast<const char*>(a + at + 1),
                              reinterpret_cast<const char*>(b + at + 1), static_cast<int32_t>(n), false);
        if (r != 0) return descending ? -r : r;
      }
      at += n + 1;
    } else {
      const uint32_t n = std::min<uint32_t>(layout.KeySizes[i] + 1u, length - at);
      const int r = CompareBytes(a + at, b + at, static_cast<uint16_t>(n), descending);
      if (r != 0) return r;
      at += n;
    }
  }
  if (at < length) return CompareBytes(a + at, b + at, static_cast<uint16_t>(length - at), false);
  return 0;
}

}  // namespace engine
