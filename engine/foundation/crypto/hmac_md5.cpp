/*
 * Computes a keyed MD5 in two passes: the inner one digests the key block xored with 0x36 and then
 * the parts, the outer one the key block xored with 0x5C and then the inner digest. A separate
 * comparison checks two digests without stopping early.
 */
#include "engine/foundation/crypto/hmac_md5.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace engine {

namespace {
constexpr size_t kBlockSize = 64;
}  // namespace

TMD5Digest HmacMD5(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts) {
  std::array<uint8_t, kBlockSize> block{};
  // A 64-byte key is used as it is; a 65-byte key becomes its 16-byte digest followed by 48 zeros.
  if (key.size() > kBlockSize) {
    TMD5Digest digested;
    MD5Buffer(key.data(), key.size(), digested);
    std::copy(digested.begin(), digested.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<uint8_t, kBlockSize> pad;
  TMD5Context context;

  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
  MD5Init(context);
  MD5Update(context, pad.data(), pad.size());
  for (std::span<const uint8_t> part : parts) MD5Update(context, part.data(), part.size());
  TMD5Digest inner;
  MD5Final(inner, context);

  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
  // MD5Final zeroed the context, so it must be initialised again.
  MD5Init(context);
  MD5Update(context, pad.data(), pad.size());
  MD5Update(context, inner.data(), inner.size());
  TMD5Digest outer;
  MD5Final(outer, context);
  return outer;
}

bool SameDigestConstantTime(const TMD5Digest& a, const TMD5Digest& b) {
  // Differing bits accumulate over all bytes, and volatile keeps the compiler from ending the loop
  // early.
  volatile uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  return difference == 0;
}

}  // namespace engine
