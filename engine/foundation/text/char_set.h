// A set of 8-bit character codes, in the 32-byte form tables store it:
// code c is bit c % 8 of byte c / 8, bit 0 being the least significant.
// Full-text indexing keeps its word-separating and word-forming characters in
// such sets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

struct TCharSet {
  std::array<uint8_t, 32> bytes{};  // the stored form; all clear is the empty set

  constexpr bool Contains(uint8_t c) const { return (bytes[c >> 3] >> (c & 7)) & 1; }
  constexpr bool Contains(char c) const { return Contains(static_cast<uint8_t>(c)); }
  constexpr void Add(uint8_t c) { bytes[c >> 3] = static_cast<uint8_t>(bytes[c >> 3] | (1u << (c & 7))); }
  constexpr void Remove(uint8_t c) { bytes[c >> 3] = static_cast<uint8_t>(bytes[c >> 3] & ~(1u << (c & 7))); }
  // Adds every code from `first` to `last`, both included.
  constexpr void AddRange(uint8_t first, uint8_t last) {
    for (unsigned c = first; c <= last; ++c) Add(static_cast<uint8_t>(c));
  }
  bool operator==(const TCharSet&) const = default;
};

// The members in code order, codes 1 to 255; code 0 is never listed, so the
// text holds at most 255 characters.
std::string CharSetToStr(const TCharSet& set);

// The set of the characters of `text` (a zero byte included when present).
TCharSet StrToCharSet(std::string_view text);

}  // namespace engine
