// Values in their in-memory forms, as expression nodes, field buffers and
// parameters hold them (one form per data type, host byte order):
//
//   string 1       8-bit text ended by a zero byte (the size counts it)
//   date 2         int32 day number, 1 = 0001-01-01
//   BLOB 3         the bytes
//   boolean 4      uint16: 0 false, anything else true (stored as 1 or 0
//                  by the operators, -1 by number conversions)
//   smallint 5     int16          integer 6    int32
//   float 7        double         BCD 8        34-byte packed decimal
//   bytes 9, 15    raw bytes      time 10      int32 ms since midnight
//   timestamp 11   double: day number x 86,400,000 + ms since midnight
//   word 12        uint16         largeint 18  int64
//
// Precondition of every reader and writer here: the buffer holds at least
// the form's width (every node buffer holds 1016 bytes or more).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/expressions/data_types.h"
#include "engine/foundation/values/currency.h"

namespace engine {

inline constexpr uint32_t kBcdValueSize = 34;

template <typename T>
inline T LoadValue(const void* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

template <typename T>
inline void StoreValue(void* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
}

// The BCD at `buffer` as currency; false for a malformed BCD or one outside
// the currency range.
bool LoadBcdCurrency(const void* buffer, Currency& value);
// Writes `value` as a BCD with `scale` decimal places; false (nothing
// written) when the BCD cannot hold it.
bool StoreBcdCurrency(void* buffer, Currency value, uint8_t scale);

// The integer of a smallint, integer or word, the low 32 bits of a
// largeint; 0 for every other type.
int32_t GetIntegerFromBuffer(TFieldDataType data_type, const void* buffer);

// The value of a smallint, integer, float, BCD (its currency value divided
// by 10,000; 0 when malformed), word or largeint as an extended float; 0 for
// every other type.
long double GetFloatFromBuffer(TFieldDataType data_type, const void* buffer);

}  // namespace engine
