/*
 * Writes numbers as bytes whose unsigned order matches the numeric order, and measures the shared
 * and zero runs of keys. The encoders adjust the bit pattern where signs require it, then pass it
 * to StoreBigEndian. No state is kept, and the caller provides large enough buffers.
 */
#include "engine/foundation/values/key_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

// Writes the low `width` bytes of `bits`, most significant first.
template <int width>
void StoreBigEndian(void* dest, uint64_t bits) {
  auto* out = static_cast<uint8_t*>(dest);
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
}

constexpr uint64_t kCanonicalNaN = 0x7FF8000000000000ULL;
constexpr uint64_t kFloatSignBit = uint64_t{1} << 63;

}  // namespace

// Inverting the sign bit puts negatives below the rest: -1 becomes 7F FF FF FF and 0 becomes 80 00
// 00 00.
void EncodeIntegerKey(int32_t value, void* dest) {
  StoreBigEndian<4>(dest, static_cast<uint32_t>(value) ^ 0x80000000U);
}

void EncodeSmallIntKey(int16_t value, void* dest) {
  StoreBigEndian<2>(dest, static_cast<uint16_t>(value) ^ 0x8000U);
}

void EncodeLargeIntKey(void* dest, int64_t value) {
  StoreBigEndian<8>(dest, static_cast<uint64_t>(value) ^ kFloatSignBit);
}

void EncodeBcdKey(void* dest, Currency value) { EncodeLargeIntKey(dest, value); }

void EncodeWordKey(uint16_t value, void* dest) { StoreBigEndian<2>(dest, value); }

void EncodeFloatKey(void* dest, double value) {
  uint64_t bits;
  if (value == 0.0) {
    bits = 0;  // -0.0 equals 0.0 and must give the same key
  } else if (std::isnan(value)) {
    bits = kCanonicalNaN;
  } else {
    bits = std::bit_cast<uint64_t>(value);
  }
  // The bits of negative doubles grow as the value falls, so inverting them all restores the
  // order: -1.0 starts with 40 0F, 0.0 with 80 00 and 1.0 with BF F0.
  bits = (bits & kFloatSignBit) ? ~bits : (bits | kFloatSignBit);
  StoreBigEndian<8>(dest, bits);
}

int32_t CommonPrefixLength(const void* p1, const void* p2, int32_t length) {
  const int32_t limit = std::clamp<int32_t>(length, 0, kMaxCompressedRun);
  const auto* a = static_cast<const uint8_t*>(p1);
  const auto* b = static_cast<const uint8_t*>(p2);
  int32_t i = 0;
  // Eight bytes at a time: the first differing byte is the lowest set byte of
  // the XOR in memory order.
  for (; i + 8 <= limit; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (const uint64_t diff = x ^ y; diff != 0) {
      // On a little-endian host the first byte in memory is the lowest of the word, so zeros are
      // counted from that end. A count of 19 means byte 19 / 8 = 2 differs first.
      const int bit = (std::endian::native == std::endian::little) ? std::countr_zero(diff)
                                                                   : std::countl_zero(diff);
      return i + bit / 8;
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

uint32_t TrailingZeroCount(const void* last, uint32_t length) {
  const uint32_t limit = std::min<uint32_t>(length, kMaxCompressedRun);
  const auto* p = static_cast<const uint8_t*>(last);
  // The count is tested before the byte is read, so a length of 0 touches no memory. A key ending
  // in 41 00 00 gives 2.
  uint32_t count = 0;
  while (count < limit && *(p - count) == 0) ++count;
  return count;
}

void ClearBytes(void* dest, uint8_t count) { std::memset(dest, 0, count); }

}  // namespace engine
