/*
 * Edits an index definition in place as raw bytes at fixed offsets, so that a record can be stored
 * or copied without conversion. The two factories start from an all-zero record and set only what
 * differs from zero; 16-bit values pass through U16 and SetU16, which keep them little-endian on
 * any host.
 */
#include "engine/storage/index_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/field_definition.h"
#include "platform/byte_order.h"

namespace engine {

TIndexDefinition TIndexDefinition::DefaultPrimary() {
  TIndexDefinition definition;
  definition.SetUnique(true);
  definition.SetFieldCount(1);
  definition.SetFieldNumber(0, kRecordIDFieldNumber);
  definition.SetKeyLength(5);
  return definition;
}

TIndexDefinition TIndexDefinition::TextIndex() {
  TIndexDefinition definition;
  definition.SetName(kTextIndexName);
  definition.SetKeyLength(kTextIndexKeyLength);
  definition.SetCompression(kTextIndexCompression);
  definition.SetNoKeyCounts(true);
  return definition;
}

std::string TIndexDefinition::Name() const {
  const size_t length = std::min<size_t>(Bytes[kName], kMaxIndexNameLength);
  return std::string(reinterpret_cast<const char*>(Bytes.data() + kName + 1), length);
}

void TIndexDefinition::SetName(std::string_view name) {
  name = name.substr(0, kMaxIndexNameLength);
  // The old name is wiped first, so a shorter one leaves no tail of it in the 61 bytes that
  // CopyNameAndFields copies whole.
  std::memset(Bytes.data() + kName, 0, kMaxIndexNameLength + 1);
  Bytes[kName] = static_cast<uint8_t>(name.size());
  if (!name.empty()) std::memcpy(Bytes.data() + kName + 1, name.data(), name.size());
}

void TIndexDefinition::RemoveKeyField(size_t i) {
  // Field numbers 4, 7, 9 with i = 1 become 4, 9, 0. The stored field count and key length are not
  // touched here; they are left to the caller.
  if (i >= kMaxIndexKeyFields) return;
  for (size_t k = i; k + 1 < kMaxIndexKeyFields; ++k) {
    SetFieldNumber(k, FieldNumber(k + 1));
    Bytes[kFieldFlags + k] = Bytes[kFieldFlags + k + 1];
  }
  SetFieldNumber(kMaxIndexKeyFields - 1, 0);
  Bytes[kFieldFlags + kMaxIndexKeyFields - 1] = 0;
}

void TIndexDefinition::CopyNameAndFields(const TIndexDefinition& other) {
  std::copy_n(other.Bytes.begin() + kName, kMaxIndexNameLength + 1, Bytes.begin() + kName);
  std::copy_n(other.Bytes.begin() + kFieldFlags, kMaxIndexKeyFields, Bytes.begin() + kFieldFlags);
  std::copy_n(other.Bytes.begin() + kFieldNumbers, 2 * kMaxIndexKeyFields, Bytes.begin() + kFieldNumbers);
}

uint16_t TIndexDefinition::U16(size_t offset) const { return platform::LoadLE16(Bytes.data() + offset); }

void TIndexDefinition::SetU16(size_t offset, uint16_t value) { platform::StoreLE16(Bytes.data() + offset, value); }

}  // namespace engine
