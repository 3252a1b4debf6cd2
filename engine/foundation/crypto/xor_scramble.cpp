/*
 * Xors the buffer with a sequence that depends only on the starting values and the position, so a
 * second pass restores the bytes.
 */
#include "engine/foundation/crypto/xor_scramble.h"

namespace engine {

void XorScramble(uint8_t* buffer, int32_t count, uint8_t low, uint8_t high) {
  if (count <= 0 || (count & 0xFFFF) == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    buffer[i] ^= static_cast<uint8_t>(high ^ low);
    ++low;
    --high;
  }
}

}  // namespace engine
