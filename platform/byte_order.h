// Fixed byte orders of stored and transmitted integers and floats.
//
// Every on-disk and on-wire structure of the system is little-endian unless
// its format says otherwise, and is read and written field by field through
// these routines, never by casting a struct or copying a native value. Big
// endian is used where a format asks for it (cipher blocks, index keys).
// Floats travel as the little-endian image of their IEEE 754 bits.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

inline uint16_t LoadLE16(const void* at) {
  const auto* p = static_cast<const uint8_t*>(at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t LoadLE32(const void* at) {
  const auto* p = static_cast<const uint8_t*>(at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t LoadLE64(const void* at) {
  const auto* p = static_cast<const uint8_t*>(at);
  return static_cast<uint64_t>(LoadLE32(p)) | static_cast<uint64_t>(LoadLE32(p + 4)) << 32;
}

inline void StoreLE16(void* at, uint16_t value) {
  auto* p = static_cast<uint8_t*>(at);
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLE32(void* at, uint32_t value) {
  auto* p = static_cast<uint8_t*>(at);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void StoreLE64(void* at, uint64_t value) {
  auto* p = static_cast<uint8_t*>(at);
  StoreLE32(p, static_cast<uint32_t>(value));
  StoreLE32(p + 4, static_cast<uint32_t>(value >> 32));
}

inline double LoadLEDouble(const void* at) { return std::bit_cast<double>(LoadLE64(at)); }
inline void StoreLEDouble(void* at, double value) { StoreLE64(at, std::bit_cast<uint64_t>(value)); }

inline uint32_t LoadBE32(const void* at) {
  const auto* p = static_cast<const uint8_t*>(at);
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

inline void StoreBE32(void* at, uint32_t value) {
  auto* p = static_cast<uint8_t*>(at);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A short string of a packed record: a length byte, then at most
// `max_length` (<= 255) characters; longer text is cut. The bytes after the
// text are left as they are.
inline void StoreShortString(void* at, std::string_view text, size_t max_length = 255) {
  auto* p = static_cast<uint8_t*>(at);
  const size_t length = std::min(text.size(), max_length);
  p[0] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(p + 1, text.data(), length);
}

// The short string at `at`, its length byte taken as at most `max_length`.
inline std::string LoadShortString(const void* at, size_t max_length) {
  const auto* p = static_cast<const uint8_t*>(at);
  return std::string(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], max_length));
}

}  // namespace platform
