// The key layout of an index and the keys built and compared by it.
//
// Every B-tree index orders its entries by a fixed-length key built from
// one record. For each key field, in key order:
//
//   u8    null byte: 1 when the field holds a value, 0 when it is NULL
//   n     the value in order-preserving form (FieldValueToKey), n =
//         FieldKeySize of the field; zero for a NULL
//
// and, in an index whose unique flag is 0, a 4-byte suffix: the record's
// RecordID through EncodeIntegerKey, so that every key of such an index is
// distinct and equal field values follow each other in RecordID order. The
// whole key is zero-filled first. RecordID (65535) takes 4 + 1 bytes and
// RecordHash (65534) 16 + 1; both always hold a value.
//
// In natural order (index 255, or 128) there is no index: the layout is
// empty and the key is the record's physical number through
// EncodeIntegerKey (4 bytes). The full-text index (31) has its own key of 68
// bytes: 3 bytes, a 61-byte word from offset 3, 4 bytes from offset 64.
//
// Comparison (CompareKeys) runs field by field and never looks past the
// length it is given, so a caller that knows only the first fields compares
// over their length (PartialKeyLength); the bytes left after the last field
// (the RecordID suffix) always ascend.
//
// A layout names the table's field definitions by pointer: it stays valid
// while those definitions are neither rebuilt nor re-read, and is set up
// again whenever the cursor changes its current index.
#pragma once

#include <array>
#include <cstdint>

#include "engine/foundation/values/key_encoding.h"

namespace engine {

struct TFieldDefinition;
class TIndexFile;

// Every key buffer (current, range and key-list keys) holds this many
// bytes: the largest key of the fields, 4,106, plus the non-unique suffix.
inline constexpr uint32_t kKeyBufferSize = 4110;
inline constexpr uint8_t kNaturalOrder = 255;
inline constexpr uint8_t kNoIndex = 128;

struct TKeyLayout {
  uint8_t IndexNumber = kNaturalOrder;
  uint16_t KeyLength = 4;
  uint8_t FieldCount = 0;
  bool CaseInsensitive = false;
  bool Unique = false;
  bool NoKeyCounts = false;
  uint8_t Compression = 0;
  // The table's locale; 0 compares bytes.
  uint32_t Locale = 0;
  // Set up (SetupKeyLayout) for an index whose every key byte ascends: no
  // descending field, no string field under a locale, not the full-text
  // index. One byte comparison then orders its keys as the field by field
  // one does. False in a layout set up any other way.
  bool ByteOrder = false;
  std::array<uint16_t, 128> FieldNumbers{};
  std::array<uint8_t, 128> Descending{};
  // FieldKeySize of each key field, and its data type.
  std::array<uint16_t, 128> KeySizes{};
  std::array<uint8_t, 128> DataTypes{};
  std::array<const TFieldDefinition*, 128> Fields{};

  bool IsNatural() const { return IndexNumber >= kNoIndex; }
  bool IsTextIndex() const { return IndexNumber == 31; }
  // The bytes an exact search compares: the key length, without the
  // RecordID suffix of a non-unique index.
  uint16_t ExactLength() const { return Unique || IsNatural() || IsTextIndex() ? KeyLength : KeyLength - 4; }
  // The bytes of the first `fields` key fields (null byte and value each).
  uint16_t PartialKeyLength(uint32_t fields) const;
};

// Sets `layout` up for index `index` of the table whose index file is
// `file` (the fields come from its data file, the locale from the data
// header). Natural order for 128 and 255. A definition in use whose key
// length disagrees with its fields, exceeds 4,110 bytes, or leaves fewer
// than two entries on an inner page of the file's page size, or one that
// names no field, a BLOB field or a field whose bytes lie past the end of
// the record, raises 10026 (the index name as context).
// An index slot not in use raises 10026 as well.
void SetupKeyLayout(TIndexFile& file, uint8_t index, TKeyLayout& layout);

// Builds the key of `record` (a whole record, header included) into `key`
// (at least KeyLength bytes). In natural order `record_number` is the key;
// otherwise it is not used. The full-text index has no key built here.
void BuildKey(const TKeyLayout& layout, const uint8_t* record, uint32_t record_number, uint8_t* key);

// -1, 0 or 1: key `a` against key `b` over their first `length` bytes (at
// most KeyLength), in the index's order:
//   full-text index: bytes 0..2, then the word (locale text, case counted,
//     61 bytes), then bytes 64..67;
//   otherwise per field: a run of null byte and value compared as unsigned
//     bytes (reversed on a descending field); under a locale a string field
//     compares its null byte, then its text with the locale's collation,
//     case counted (a case-insensitive index orders by its upper-cased key
//     bytes); after the last field the rest ascends as bytes.
// Inline, with one byte comparison for a layout in byte order: it runs for
// every probe of a B-tree search.
int CompareKeysByField(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, uint32_t length);
inline int CompareKeys(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, uint32_t length) {
  if (layout.ByteOrder) {
    return CompareBytes(a, b, static_cast<uint16_t>(length < layout.KeyLength ? length : layout.KeyLength), false);
  }
  return CompareKeysByField(layout, a, b, length);
}

// -1 when b > a, 1 when b < a, 0 when equal.
inline int CompareIntegers(int64_t a, int64_t b) { return b > a ? -1 : (b < a ? 1 : 0); }

}  // namespace engine
