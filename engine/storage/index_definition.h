// The definition of one index of a table: a 768-byte record, stored in the
// index file's definition area (slot 0 the primary index, 1..30 secondary
// indexes, 31 the full-text index) and handed between the storage, cursor
// and SQL layers. All integers little-endian.
//
//   +0    61   name: length byte + up to 60 characters (empty for the
//              primary index)
//   +61   u16  key length in bytes: the sum over the key fields of their key
//              size + 1 (RecordID 5, RecordHash 17), plus 4 for a
//              non-unique index (the 4-byte tail that tells equal keys apart)
//   +63   63   not used; zero
//   +126  u8   descending flag: 1 when any key field is descending
//   +127  u8   case-insensitive flag
//   +128  u8   unique flag (always 1 for the primary index)
//   +129  u8   key compression: 0 none, 1 leading duplicate bytes, 2 trailing
//              zero bytes, 3 both
//   +130  u8   key field count (1 to 128)
//   +131  128  per key field: 1 = descending
//   +259  256  key field numbers, u16 each, in key order (the field's
//              position; 65535 RecordID, 65534 RecordHash; 0 ends the list)
//   +515  u8   no-key-counts flag: inner pages carry no subtree key counts
//              (set for the full-text index)
//   +516  u8   not used; zero
//   +517  u8   removal mark of header repair; 0 otherwise
//   +518  250  not used; zero
//
// The name reader never reads past its field: a length byte above 60 reads
// as 60 characters (NameLength() gives the stored byte).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

inline constexpr size_t kIndexDefinitionSize = 768;
inline constexpr size_t kIndexSlotCount = 32;
inline constexpr uint8_t kPrimaryIndex = 0;
inline constexpr uint8_t kMaxSecondaryIndexes = 30;
inline constexpr uint8_t kTextIndex = 31;
inline constexpr size_t kMaxIndexKeyFields = 128;
inline constexpr size_t kMaxIndexNameLength = 60;
// The largest key of the fields of an index, and with a non-unique index's
// 4-byte tail.
inline constexpr uint32_t kMaxIndexKeySize = 4106;
inline constexpr uint32_t kMaxIndexKeyLength = kMaxIndexKeySize + 4;
inline constexpr std::string_view kTextIndexName = "Sys Text";
inline constexpr uint16_t kTextIndexKeyLength = 68;
inline constexpr uint8_t kTextIndexCompression = 3;

// Key compressions.
inline constexpr uint8_t kKeyCompressNone = 0;
inline constexpr uint8_t kKeyCompressLeading = 1;
inline constexpr uint8_t kKeyCompressTrailing = 2;
inline constexpr uint8_t kKeyCompressFull = 3;

struct TIndexDefinition {
  static constexpr size_t kName = 0;
  static constexpr size_t kKeyLength = 61;
  static constexpr size_t kDescending = 126;
  static constexpr size_t kCaseInsensitive = 127;
  static constexpr size_t kUnique = 128;
  static constexpr size_t kCompression = 129;
  static constexpr size_t kFieldCount = 130;
  static constexpr size_t kFieldFlags = 131;
  static constexpr size_t kFieldNumbers = 259;
  static constexpr size_t kNoKeyCounts = 515;
  static constexpr size_t kRemovalMark = 517;

  std::array<uint8_t, kIndexDefinitionSize> Bytes{};

  // Empty name, unique, one key field 65535 (RecordID), key length 5, no
  // compression and no flags: what a table without a declared primary index
  // carries.
  static TIndexDefinition DefaultPrimary();
  // "Sys Text", key length 68, compression 3, no key counts, no fields yet.
  static TIndexDefinition TextIndex();

  std::string Name() const;
  uint8_t NameLength() const { return Bytes[kName]; }  // as stored
  void SetName(std::string_view name);                  // cut to 60
  uint16_t KeyLength() const { return U16(kKeyLength); }
  void SetKeyLength(uint16_t value) { SetU16(kKeyLength, value); }
  bool Descending() const { return Bytes[kDescending] != 0; }
  void SetDescending(bool value) { Bytes[kDescending] = value ? 1 : 0; }
  bool CaseInsensitive() const { return Bytes[kCaseInsensitive] != 0; }
  void SetCaseInsensitive(bool value) { Bytes[kCaseInsensitive] = value ? 1 : 0; }
  bool Unique() const { return Bytes[kUnique] != 0; }
  void SetUnique(bool value) { Bytes[kUnique] = value ? 1 : 0; }
  uint8_t Compression() const { return Bytes[kCompression]; }
  void SetCompression(uint8_t value) { Bytes[kCompression] = value; }
  uint8_t FieldCount() const { return Bytes[kFieldCount]; }
  void SetFieldCount(uint8_t value) { Bytes[kFieldCount] = value; }
  // Key field i (0 .. 127).
  uint16_t FieldNumber(size_t i) const { return U16(kFieldNumbers + 2 * i); }
  void SetFieldNumber(size_t i, uint16_t value) { SetU16(kFieldNumbers + 2 * i, value); }
  bool FieldDescending(size_t i) const { return Bytes[kFieldFlags + i] != 0; }
  void SetFieldDescending(size_t i, bool value) { Bytes[kFieldFlags + i] = value ? 1 : 0; }
  bool NoKeyCounts() const { return Bytes[kNoKeyCounts] != 0; }
  void SetNoKeyCounts(bool value) { Bytes[kNoKeyCounts] = value ? 1 : 0; }
  bool RemovalMark() const { return Bytes[kRemovalMark] != 0; }
  void SetRemovalMark(bool value) { Bytes[kRemovalMark] = value ? 1 : 0; }

  // Takes key field i out of the list: the later numbers and flags move up
  // one place and the last of the 128 becomes 0.
  void RemoveKeyField(size_t i);
  // Copies the name bytes (all 61, as stored), the key field numbers and
  // the per-field flags of `other`.
  void CopyNameAndFields(const TIndexDefinition& other);

  uint16_t U16(size_t offset) const;
  void SetU16(size_t offset, uint16_t value);
};

}  // namespace engine
