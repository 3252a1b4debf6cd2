// The engine's byte scrambling: a light obfuscation of stored texts (the
// server's configuration records, the password texts of old table formats),
// not a cipher. The same call scrambles and unscrambles.
#pragma once

#include <cstdint>

namespace engine {

// Scrambles `count` bytes of `buffer` in place. Each byte, in turn, is
// xor-ed with high ^ low; then low counts up and high counts down, both
// modulo 256. The starting values are each caller's fixed constants.
//
// Stored data depends on one quirk, kept as it is: when the low 16 bits of
// `count` are all zero (65536, 131072, ...) nothing is scrambled, while
// 65537 scrambles all 65537 bytes. A count of 0 or less does nothing.
void XorScramble(uint8_t* buffer, int32_t count, uint8_t low, uint8_t high);

}  // namespace engine
