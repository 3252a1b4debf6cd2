// Data type and sub-type codes of expression values, as one byte each. The
// same codes name the types of table fields, parameters and custom-function
// arguments; the value forms in memory are those of the value conversions.
#pragma once

#include <cstdint>

#include "engine/foundation/core/data_engine.h"

namespace engine {

// `TFieldDataType` (core/data_engine.h). 0 is an untyped value: the NULL
// constant, a parameter marker, or a node the verifier has not typed yet.
inline constexpr TFieldDataType kTypeNone = 0;
inline constexpr TFieldDataType kTypeString = 1;     // zero-terminated 8-bit text
inline constexpr TFieldDataType kTypeDate = 2;       // 32-bit day number
inline constexpr TFieldDataType kTypeBlob = 3;
inline constexpr TFieldDataType kTypeBoolean = 4;    // 16-bit word
inline constexpr TFieldDataType kTypeSmallInt = 5;
inline constexpr TFieldDataType kTypeInteger = 6;
inline constexpr TFieldDataType kTypeFloat = 7;      // 64-bit float
inline constexpr TFieldDataType kTypeBcd = 8;        // 34-byte packed decimal
inline constexpr TFieldDataType kTypeBytes = 9;
inline constexpr TFieldDataType kTypeTime = 10;      // 32-bit milliseconds since midnight
inline constexpr TFieldDataType kTypeTimestamp = 11; // 64-bit float
inline constexpr TFieldDataType kTypeWord = 12;      // 16-bit unsigned
inline constexpr TFieldDataType kTypeVarBytes = 15;
inline constexpr TFieldDataType kTypeLargeInt = 18;

// `TFieldSubType`.
inline constexpr TFieldSubType kSubTypeNone = 0;
inline constexpr TFieldSubType kSubTypeMoney = 21;      // of a float
inline constexpr TFieldSubType kSubTypeMemo = 22;       // of a BLOB
inline constexpr TFieldSubType kSubTypeGraphic = 26;    // of a BLOB
inline constexpr TFieldSubType kSubTypeAutoInc = 29;    // of an integer
inline constexpr TFieldSubType kSubTypeFixedChar = 31;  // of a string
inline constexpr TFieldSubType kSubTypeWideChar = 32;   // of a string
inline constexpr TFieldSubType kSubTypeGuid = 50;       // of a string, 39 bytes

// The bytes a value of a fixed-size type takes in memory; 0 for strings,
// bytes and BLOBs, whose values have any length.
constexpr uint32_t FixedValueSize(TFieldDataType type) {
  switch (type) {
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeWord:
      return 2;
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      return 4;
    case kTypeFloat:
    case kTypeTimestamp:
    case kTypeLargeInt:
      return 8;
    case kTypeBcd:
      return 34;
    default:
      return 0;
  }
}

}  // namespace engine
