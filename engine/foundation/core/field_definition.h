// The field definition of a table: a 768-byte record, stored as it is after
// the data file's header (one per field, field 1 first) and handed between
// the storage, cursor and SQL layers. All integers little-endian; short
// strings are a length byte and then that many characters, inside a field
// of fixed width.
//
//   +0    u16  field number: the 1-based position; 65535 is the built-in
//              RecordID, 65534 the built-in RecordHash
//   +2    61   name: length byte + up to 60 characters
//   +63   101  description: length byte + up to 100 characters
//   +164  u8   data type (TFieldDataType)
//   +165  u8   sub-type (TFieldSubType)
//   +166  u16  declared size (string, bytes and varbytes only, else 0)
//   +168  u8   declared decimals (decimal only, else 0)
//   +169  u16  physical size of the field's data in the record
//   +171  u8   physical decimals
//   +172  u16  offset in the record: the presence byte (0 = null), then data
//   +174  u8   required flag
//   +175  u8   character case of string values: 0 as given, 1 lower, 2 upper
//   +176  101  minimum value text: length byte + up to 100 characters
//   +277  101  maximum value text
//   +378  101  default value text
//   +479  u8   compression level of a BLOB field's values
//   +480  u8   layout-skip flag: takes no room when a record layout is
//              computed from new definitions (0 in every stored definition)
//   +481  u32  companion of a calculated field (in memory only)
//   +485  u8   exclusion mark: the field is left out of the record digest,
//              of table copies and of the fields a dataset shows (set on
//              the hidden fields of SQL result tables; 0 in every other
//              definition, so it changes nothing for tables without it;
//              stored and copied with the definition, it takes room in
//              the record like any field)
//   +486  282  not used by the data file; in memory, a lookup by number or
//              name leaves the field's position as a u16 at +589
//
// The short-string readers never read past their field: a length byte larger
// than the field's width reads as the width.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/core/data_engine.h"

namespace engine {

inline constexpr size_t kFieldDefinitionSize = 768;
inline constexpr uint16_t kRecordIDFieldNumber = 65535;
inline constexpr uint16_t kRecordHashFieldNumber = 65534;
inline constexpr size_t kMaxFieldNameLength = 60;
inline constexpr size_t kMaxFieldDescriptionLength = 100;
inline constexpr size_t kMaxFieldValueTextLength = 100;

struct TFieldDefinition {
  // Offsets of the stored fields.
  static constexpr size_t kNumber = 0;
  static constexpr size_t kName = 2;
  static constexpr size_t kDescription = 63;
  static constexpr size_t kDataType = 164;
  static constexpr size_t kSubType = 165;
  static constexpr size_t kDeclaredSize = 166;
  static constexpr size_t kDeclaredDecimals = 168;
  static constexpr size_t kPhysicalSize = 169;
  static constexpr size_t kPhysicalDecimals = 171;
  static constexpr size_t kOffset = 172;
  static constexpr size_t kRequired = 174;
  static constexpr size_t kCharCase = 175;
  static constexpr size_t kMinText = 176;
  static constexpr size_t kMaxText = 277;
  static constexpr size_t kDefaultText = 378;
  static constexpr size_t kBlobCompression = 479;
  static constexpr size_t kLayoutSkip = 480;
  static constexpr size_t kExcluded = 485;
  static constexpr size_t kPosition = 589;

  std::array<uint8_t, kFieldDefinitionSize> Bytes{};

  uint16_t Number() const { return U16(kNumber); }
  void SetNumber(uint16_t value) { SetU16(kNumber, value); }
  std::string Name() const { return ShortText(kName, kMaxFieldNameLength); }
  void SetName(std::string_view value) { SetShortText(kName, kMaxFieldNameLength, value); }
  std::string Description() const { return ShortText(kDescription, kMaxFieldDescriptionLength); }
  void SetDescription(std::string_view value) {
    SetShortText(kDescription, kMaxFieldDescriptionLength, value);
  }
  TFieldDataType DataType() const { return Bytes[kDataType]; }
  void SetDataType(TFieldDataType value) { Bytes[kDataType] = value; }
  TFieldSubType SubType() const { return Bytes[kSubType]; }
  void SetSubType(TFieldSubType value) { Bytes[kSubType] = value; }
  uint16_t DeclaredSize() const { return U16(kDeclaredSize); }
  void SetDeclaredSize(uint16_t value) { SetU16(kDeclaredSize, value); }
  uint8_t DeclaredDecimals() const { return Bytes[kDeclaredDecimals]; }
  void SetDeclaredDecimals(uint8_t value) { Bytes[kDeclaredDecimals] = value; }
  uint16_t PhysicalSize() const { return U16(kPhysicalSize); }
  void SetPhysicalSize(uint16_t value) { SetU16(kPhysicalSize, value); }
  uint8_t PhysicalDecimals() const { return Bytes[kPhysicalDecimals]; }
  void SetPhysicalDecimals(uint8_t value) { Bytes[kPhysicalDecimals] = value; }
  uint16_t Offset() const { return U16(kOffset); }
  void SetOffset(uint16_t value) { SetU16(kOffset, value); }
  bool Required() const { return Bytes[kRequired] != 0; }
  void SetRequired(bool value) { Bytes[kRequired] = value ? 1 : 0; }
  uint8_t CharCase() const { return Bytes[kCharCase]; }
  void SetCharCase(uint8_t value) { Bytes[kCharCase] = value; }
  std::string MinText() const { return ShortText(kMinText, kMaxFieldValueTextLength); }
  void SetMinText(std::string_view value) { SetShortText(kMinText, kMaxFieldValueTextLength, value); }
  std::string MaxText() const { return ShortText(kMaxText, kMaxFieldValueTextLength); }
  void SetMaxText(std::string_view value) { SetShortText(kMaxText, kMaxFieldValueTextLength, value); }
  std::string DefaultText() const { return ShortText(kDefaultText, kMaxFieldValueTextLength); }
  void SetDefaultText(std::string_view value) { SetShortText(kDefaultText, kMaxFieldValueTextLength, value); }
  uint8_t BlobCompression() const { return Bytes[kBlobCompression]; }
  void SetBlobCompression(uint8_t value) { Bytes[kBlobCompression] = value; }
  bool LayoutSkip() const { return Bytes[kLayoutSkip] != 0; }
  void SetLayoutSkip(bool value) { Bytes[kLayoutSkip] = value ? 1 : 0; }
  bool Excluded() const { return Bytes[kExcluded] != 0; }
  void SetExcluded(bool value) { Bytes[kExcluded] = value ? 1 : 0; }
  uint16_t Position() const { return U16(kPosition); }
  void SetPosition(uint16_t value) { SetU16(kPosition, value); }

  // Cuts every short string whose length byte exceeds its field's width to
  // that width, so that the stored bytes agree with what the readers give.
  void CutShortTexts();

  uint16_t U16(size_t offset) const;
  void SetU16(size_t offset, uint16_t value);
  std::string ShortText(size_t offset, size_t width) const;
  // Writes the length byte and at most `width` characters; the bytes of the
  // field behind the text are zeroed.
  void SetShortText(size_t offset, size_t width, std::string_view value);
};

// Sets the physical size from the data type, sub-type and declared size
// (FieldPhysicalSize of data_engine.h). False, leaving the definition as it
// was, when the size does not fit 16 bits (a wide string of more than 32,767
// characters): such a definition is refused by its caller.
bool SetFieldPhysicalSize(TFieldDefinition& definition);
// Copies the declared decimals into the physical decimals.
void SetFieldPhysicalDecimals(TFieldDefinition& definition);
// Bytes the field takes in an index key: 8 for a decimal (keyed by its
// currency value), else its physical size.
uint16_t FieldKeySize(const TFieldDefinition& definition);

// Writes `value` (the field's value in its in-memory form) as key bytes
// from key[1] on; key[0] is the caller's null flag and is not touched.
// Strings: the text up to its terminating zero, at most physical size - 1
// characters, zero-filled to the physical size, and upper-cased in the key
// (never in `value`) by `locale` when `upper_case` is set. Dates, integers
// and times, booleans and words, smallints, floats and timestamps and
// largeints: their order-preserving encodings (key_encoding.h). Decimals:
// the currency value of the BCD, rounded to an integer of ten-thousandths,
// as EncodeBcdKey (a BCD that is malformed or outside the currency range
// keys as 0). Every other type: its physical size of bytes as they are.
// A fixed-size type whose physical size is not its type's (a definition
// from a damaged file) is keyed by its bytes as they are, so that neither
// buffer is left.
// `key` holds at least 1 + FieldKeySize(definition) bytes; `value` at least
// the physical size.
void FieldValueToKey(const TFieldDefinition& definition, const uint8_t* value, uint8_t* key, bool upper_case,
                     uint32_t locale);

// Whether a default, minimum or maximum text suits a field of `data_type`:
// always for an empty text and for strings, bytes, varbytes and types
// without values; never a non-empty text for a BLOB; else the value text
// of the type, or one of the keywords CURRENT_DATE (dates, timestamps),
// CURRENT_TIME (times, timestamps), CURRENT_TIMESTAMP (timestamps), in any
// case.
bool IsValidDefaultText(std::string_view text, TFieldDataType data_type);

}  // namespace engine
