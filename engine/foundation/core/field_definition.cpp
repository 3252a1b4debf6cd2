/*
 * Reads and writes the fixed-width definition record in place by byte offset, so the array always
 * holds the stored form. On top of these accessors sit the rules that depend on the data type: the
 * physical size, the index key bytes and the check of default texts. The physical size must be in
 * the record before a key size is asked for or a key is built, because both read it from there.
 * FieldValueToKey and FieldKeySize have to agree on the number of bytes, as the caller sizes the
 * key buffer by the latter.
 */
#include "engine/foundation/core/field_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/date_text.h"
#include "engine/foundation/values/key_encoding.h"
#include "engine/foundation/values/number_text.h"
#include "platform/bcd.h"
#include "platform/byte_order.h"

namespace engine {

uint16_t TFieldDefinition::U16(size_t offset) const { return platform::LoadLE16(Bytes.data() + offset); }

void TFieldDefinition::SetU16(size_t offset, uint16_t value) { platform::StoreLE16(Bytes.data() + offset, value); }

std::string TFieldDefinition::ShortText(size_t offset, size_t width) const {
  // The length byte is not relied on: 200 in a name field of width 60 reads as 60 characters.
  const size_t length = std::min<size_t>(Bytes[offset], width);
  return std::string(reinterpret_cast<const char*>(Bytes.data() + offset + 1), length);
}

void TFieldDefinition::SetShortText(size_t offset, size_t width, std::string_view value) {
  const size_t length = std::min(value.size(), width);
  Bytes[offset] = static_cast<uint8_t>(length);
  // The whole width is cleared first, so replacing "Customer" with "ID" leaves no "stomer" in the
  // stored bytes.
  std::memset(Bytes.data() + offset + 1, 0, width);
  if (length > 0) std::memcpy(Bytes.data() + offset + 1, value.data(), length);
}

void TFieldDefinition::CutShortTexts() {
  static constexpr std::pair<size_t, size_t> kTexts[] = {
      {kName, kMaxFieldNameLength},       {kDescription, kMaxFieldDescriptionLength},
      {kMinText, kMaxFieldValueTextLength}, {kMaxText, kMaxFieldValueTextLength},
      {kDefaultText, kMaxFieldValueTextLength},
  };
  // Only the length byte changes; the characters within the width are already in place.
  for (const auto& [offset, width] : kTexts) {
    if (Bytes[offset] > width) Bytes[offset] = static_cast<uint8_t>(width);
  }
}

bool SetFieldPhysicalSize(TFieldDefinition& definition) {
  const uint32_t size =
      FieldPhysicalSize(definition.DataType(), definition.SubType(), definition.DeclaredSize());
  // Tested before the narrowing cast, which would turn a size of 65,536 into 0.
  if (size > UINT16_MAX) return false;
  definition.SetPhysicalSize(static_cast<uint16_t>(size));
  return true;
}

void SetFieldPhysicalDecimals(TFieldDefinition& definition) {
  definition.SetPhysicalDecimals(definition.DeclaredDecimals());
}

uint16_t FieldKeySize(const TFieldDefinition& definition) {
  return FieldKeySize(definition.DataType(), definition.PhysicalSize());
}

namespace {

// The physical size a fixed-size type's encoder relies on; 0 for the types
// keyed by their bytes as they are.
uint16_t EncodedValueSize(TFieldDataType data_type) {
  // These sizes must match what the encoders in FieldValueToKey load and write. A type given an
  // encoder there needs its size here as well, or a wrong physical size would go unnoticed.
  switch (data_type) {
    case 2: case 6: case 10: return 4;
    case 4: case 12: case 5: return 2;
    case 7: case 11: case 18: return 8;
    case 8: return platform::kBcdSize;
    default: return 0;
  }
}

}  // namespace

void FieldValueToKey(const TFieldDefinition& definition, const uint8_t* value, uint8_t* key, bool upper_case,
                     uint32_t locale) {
  uint8_t* out = key + 1;
  const uint16_t size = definition.PhysicalSize();
  const uint16_t encoded = EncodedValueSize(definition.DataType());
  if (encoded != 0 && size != encoded) {
    // A definition whose physical size does not fit its type (a damaged
    // file): its bytes as they are, within the value and the key.
    const uint16_t key_size = FieldKeySize(definition);
    // The smaller size bounds the copy and the rest of the key is zeroed. A decimal with a
    // physical size of 3 has a key size of 8: 3 bytes are copied and 5 cleared.
    const uint16_t copied = std::min(size, key_size);
    if (copied > 0) std::memcpy(out, value, copied);
    if (key_size > copied) std::memset(out + copied, 0, key_size - copied);
    return;
  }
  switch (definition.DataType()) {
    case 1: {
      // With a size of 0 the subtraction below would wrap to a huge limit and strnlen would run
      // past the value.
      if (size == 0) return;
      // The text keeps its terminating zero inside the field, so the case
      // mapping below stops within the key.
      const size_t length = strnlen(reinterpret_cast<const char*>(value), size - 1u);
      std::memcpy(out, value, length);
      // Clearing the tail makes equal texts give equal keys, whatever bytes follow the terminator
      // in the value.
      std::memset(out + length, 0, size - length);
      if (upper_case) LocaleUpperCase(locale, reinterpret_cast<char*>(out));
      return;
    }
    case 2:
    case 6:
    case 10:
      EncodeIntegerKey(static_cast<int32_t>(platform::LoadLE32(value)), out);
      return;
    case 4:
    case 12:
      EncodeWordKey(platform::LoadLE16(value), out);
      return;
    case 5:
      EncodeSmallIntKey(static_cast<int16_t>(platform::LoadLE16(value)), out);
      return;
    case 7:
    case 11:
      EncodeFloatKey(out, platform::LoadLEDouble(value));
      return;
    case 8: {
      platform::Bcd bcd;
      // Copied into a local BCD, so the conversion works on that and the caller's value is left
      // alone.
      std::memcpy(bcd.bytes, value, platform::kBcdSize);
      int64_t currency = 0;
      if (!platform::BcdToCurr(bcd, currency)) currency = 0;
      EncodeBcdKey(out, currency);
      return;
    }
    case 18:
      EncodeLargeIntKey(out, static_cast<int64_t>(platform::LoadLE64(value)));
      return;
    default:
      // Copies the full physical size, which is also the key size for the types that arrive here.
      std::memcpy(out, value, size);
      return;
  }
}

namespace {

bool IsKeyword(std::string_view text, std::string_view keyword) { return CompareShortText(text, keyword) == 0; }

}  // namespace

bool IsValidDefaultText(std::string_view text, TFieldDataType data_type) {
  // Comes before the type switch, so that a BLOB (type 3) accepts an empty text although it
  // refuses all others.
  if (text.empty()) return true;
  switch (data_type) {
    case 3:
      return false;
    case 2:
      return IsKeyword(text, "CURRENT_DATE") || IsDateText(text);
    case 10:
      return IsKeyword(text, "CURRENT_TIME") || IsTimeText(text);
    case 11:
      // A timestamp also takes a date alone or a time alone, as text or as keyword, whereas dates
      // and times accept only their own kind.
      return IsKeyword(text, "CURRENT_TIMESTAMP") || IsKeyword(text, "CURRENT_DATE") ||
             IsKeyword(text, "CURRENT_TIME") || IsDateText(text) || IsDateTimeText(text) || IsTimeText(text);
    case 4:
      return IsBooleanText(text);
    case 5:
      return IsSmallIntText(text);
    case 6:
      return IsIntegerText(text);
    case 7:
      return IsFloatText(text);
    case 8:
      return IsCurrencyText(text);
    case 12:
      return IsWordText(text);
    case 18:
      return IsLargeIntText(text);
    default:  // strings, bytes, varbytes and types without values
      return true;
  }
}

}  // namespace engine
