// Order-preserving index key encodings and the byte helpers of index pages.
//
// Index keys are compared as plain byte strings (CompareBytes), so every
// non-string value is written into a key in a form whose byte order is the
// value order. Each encoder writes exactly its width into `dest`, most
// significant byte first:
//
//   EncodeIntegerKey   4  two's complement with the sign bit inverted
//   EncodeSmallIntKey  2  the same for 16 bits
//   EncodeLargeIntKey  8  the same for 64 bits
//   EncodeBcdKey       8  the currency's 64-bit integer, as EncodeLargeIntKey
//   EncodeWordKey      2  the unsigned value, nothing inverted
//   EncodeFloatKey     8  IEEE bits; below zero all bits inverted, otherwise
//                         the sign bit set. -0.0 is written as 0.0; every NaN
//                         is written as one key, 0xFFF8000000000000, which
//                         sorts above +infinity.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/foundation/values/currency.h"

namespace engine {

inline constexpr int kIntegerKeySize = 4;
inline constexpr int kSmallIntKeySize = 2;
inline constexpr int kLargeIntKeySize = 8;
inline constexpr int kBcdKeySize = 8;
inline constexpr int kWordKeySize = 2;
inline constexpr int kFloatKeySize = 8;

void EncodeIntegerKey(int32_t value, void* dest);
void EncodeSmallIntKey(int16_t value, void* dest);
void EncodeLargeIntKey(void* dest, int64_t value);
void EncodeBcdKey(void* dest, Currency value);
void EncodeWordKey(uint16_t value, void* dest);
void EncodeFloatKey(void* dest, double value);

// Compares `length` bytes as unsigned bytes: -1, 0 or 1 by the first
// differing byte (0 when all are equal or length is 0); `descending` reverses
// the sign. A null p1 gives 1 whatever the flag; a null p2 (p1 not null)
// gives -1: an absent key sorts after every key. This is the key compare of
// B-tree descent, so it stays inline.
inline int CompareBytes(const void* p1, const void* p2, uint16_t length, bool descending) {
  if (p1 == nullptr) return 1;
  if (p2 == nullptr) return -1;
  const int raw = std::memcmp(p1, p2, length);
  const int sign = (raw > 0) - (raw < 0);
  return descending ? -sign : sign;
}

// Index pages store a key as the count of leading bytes it shares with the
// key before it and the count of zero bytes it ends with; both counts fit a
// byte and are capped at 254.
inline constexpr int32_t kMaxCompressedRun = 254;

// Number of equal leading bytes of p1 and p2, at most `length` and at most
// 254; 0 for a length of 0 or less.
int32_t CommonPrefixLength(const void* p1, const void* p2, int32_t length);

// Number of zero bytes going backwards from `last` (the last byte of a key),
// at most `length` and at most 254.
uint32_t TrailingZeroCount(const void* last, uint32_t length);

// Sets `count` bytes at dest to zero.
void ClearBytes(void* dest, uint8_t count);

}  // namespace engine
