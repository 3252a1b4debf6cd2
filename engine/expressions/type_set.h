// Type sets: the data types and sub-types an operand may have.
//
// A type set is a pair of 256-bit sets, one over sub-type codes and one over
// data type codes (data_types.h). A value matches the set when its data
// type is in the type set and its sub-type in the sub-type set. The empty
// set matches nothing, but a check that allows NULL still lets an untyped
// value (data type 0) pass any set.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/expressions/data_types.h"

namespace engine {

// A set of byte values.
class TByteSet {
 public:
  constexpr TByteSet() = default;
  constexpr TByteSet(std::initializer_list<uint8_t> members) {
    for (uint8_t member : members) Add(member);
  }
  constexpr void Add(uint8_t member) { words_[member >> 6] |= uint64_t{1} << (member & 63); }
  constexpr bool Contains(uint8_t member) const { return (words_[member >> 6] >> (member & 63) & 1) != 0; }
  constexpr bool operator==(const TByteSet&) const = default;

 private:
  std::array<uint64_t, 4> words_{};
};

struct TTypeSet {
  TByteSet SubTypes;
  TByteSet Types;

  constexpr bool Matches(TFieldDataType type, TFieldSubType sub_type) const {
    return Types.Contains(type) && SubTypes.Contains(sub_type);
  }
  constexpr bool operator==(const TTypeSet&) const = default;
};

// --- Sub-type sets of the type rules -----------------------------------------------
inline constexpr TByteSet kS0{kSubTypeNone};                                   // plain
inline constexpr TByteSet kSN{kSubTypeNone, kSubTypeMoney, kSubTypeAutoInc};   // numbers
inline constexpr TByteSet kSI{kSubTypeNone, kSubTypeAutoInc};                  // integers
inline constexpr TByteSet kSS{kSubTypeNone, kSubTypeFixedChar, kSubTypeGuid};  // strings
inline constexpr TByteSet kST{kSubTypeNone, kSubTypeMemo, kSubTypeFixedChar, kSubTypeGuid};  // texts

// --- Data type sets ------------------------------------------------------------------
inline constexpr TByteSet kIntegerKinds{kTypeSmallInt, kTypeInteger, kTypeWord, kTypeLargeInt};
inline constexpr TByteSet kNumbers{kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeWord, kTypeLargeInt};

// Any: every stored type; a wide string (sub-type 32) is not Any.
inline constexpr TTypeSet kAnyValue{
    {kSubTypeNone, kSubTypeMoney, kSubTypeMemo, kSubTypeGraphic, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid},
    {kTypeString, kTypeDate, kTypeBlob, kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeBytes,
     kTypeTime, kTypeTimestamp, kTypeWord, kTypeVarBytes, kTypeLargeInt}};

// Nothing matches (an operand that no typed value can be).
inline constexpr TTypeSet kNoValue{};

// The text naming a set in the verifier's type error: "NULL", then each
// member noun after ", " in this order: FixedChar, GUID, String (string with
// sub-type 31, 50, 0), Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc,
// Integer (integer with sub-type 29, 0), LargeInt, Currency, Float (float
// with sub-type 21, 0), BCD, Date, Time, Timestamp, Memo, Graphic, BLOB
// (BLOB with sub-type 22, 26, 0). With two or more nouns "or " stands before
// the last one; " expression" ends the text: "NULL expression",
// "NULL, Memo expression", "NULL, Date, Time, or Timestamp expression".
std::string TypeSetText(const TTypeSet& set);

}  // namespace engine
