/*
 * Keys a context and then runs 8-byte blocks through it. BlowfishInit must come first: it mixes
 * the key into the P-array, then uses the cipher itself to replace both tables. The block
 * functions load two big-endian halves, pass them through EncryptHalves or DecryptHalves and store
 * them back. The CBC functions also read and replace context.chain, so blocks must be given in
 * message order.
 */
#include "engine/foundation/crypto/blowfish.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/crypto/cipher_constants.inc"
#include "platform/byte_order.h"

namespace engine {
namespace {

static_assert(offsetof(TBlowfishContext, iv) == 0);
static_assert(offsetof(TBlowfishContext, chain) == 8);
static_assert(offsetof(TBlowfishContext, s) == 16);
static_assert(offsetof(TBlowfishContext, p) == 16 + 4 * 256 * 4);

constexpr int kRounds = 16;

// The bytes of x, highest first, index boxes 0 to 3, and the sums wrap modulo 2^32. For x =
// 0x01020304 the result is ((s[0][1] + s[1][2]) ^ s[2][3]) + s[3][4].
inline uint32_t Feistel(const TBlowfishContext& c, uint32_t x) {
  return ((c.s[0][x >> 24] + c.s[1][(x >> 16) & 0xFF]) ^ c.s[2][(x >> 8) & 0xFF]) + c.s[3][x & 0xFF];
}

// The cipher on a block held as its two halves.
inline void EncryptHalves(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  // Each pass does two rounds with the roles of l and r exchanged, which saves swapping them. The
  // loop uses p[0] to p[15] and leaves the last two words for the end.
  for (int i = 0; i < kRounds; i += 2) {
    l ^= c.p[i];
    r ^= Feistel(c, l);
    r ^= c.p[i + 1];
    l ^= Feistel(c, r);
  }
  l ^= c.p[kRounds];
  r ^= c.p[kRounds + 1];
  // The last round does not swap the halves.
  left = r;
  right = l;
}

inline void DecryptHalves(const TBlowfishContext& c, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  // Same steps with the P-array read backwards, 17 down to 2 here and then 1 and 0. Feistel needs
  // no inverse, because xoring the same value in again cancels it.
  for (int i = kRounds + 1; i > 1; i -= 2) {
    l ^= c.p[i];
    r ^= Feistel(c, l);
    r ^= c.p[i - 1];
    l ^= Feistel(c, r);
  }
  l ^= c.p[1];
  r ^= c.p[0];
  left = r;
  right = l;
}

}  // namespace

void BlowfishInit(TBlowfishContext& context, const void* key, size_t key_length, const uint8_t* iv) {
  // The schedule takes key positions modulo the key length: an empty key
  // would divide by zero, and treating it as "no key" would quietly give a
  // cipher anyone can undo.
  if (key_length == 0) throw std::invalid_argument("Blowfish key must be at least one byte long");
  const auto* k = static_cast<const uint8_t*>(key);

  std::memcpy(context.s, cipher_constants::kBlowfishInitialS, sizeof context.s);
  std::memcpy(context.p, cipher_constants::kBlowfishInitialP, sizeof context.p);
  if (iv != nullptr) {
    std::memcpy(context.iv, iv, sizeof context.iv);
  } else {
    std::memset(context.iv, 0, sizeof context.iv);
  }
  std::memcpy(context.chain, context.iv, sizeof context.chain);

  size_t j = 0;
  for (uint32_t& word : context.p) {
    uint32_t data = 0;
    // Packs four key bytes, first one highest, and wraps at the key's end. With a 5-byte key the
    // first word takes bytes 0, 1, 2, 3 and the second 4, 0, 1, 2.
    for (int b = 0; b < 4; ++b) {
      data = data << 8 | k[j];
      j = j + 1 == key_length ? 0 : j + 1;
    }
    word ^= data;
  }

  // Each result is both stored and fed into the next encryption, which already runs on the
  // replaced words. The order is therefore fixed: 9 encryptions fill the P-array, then 512 fill
  // the boxes.
  uint32_t left = 0, right = 0;
  for (int i = 0; i < kRounds + 2; i += 2) {
    EncryptHalves(context, left, right);
    context.p[i] = left;
    context.p[i + 1] = right;
  }
  for (auto& box : context.s) {
    for (int i = 0; i < 256; i += 2) {
      EncryptHalves(context, left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void BlowfishEncryptBlock(const TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]) {
  uint32_t left = platform::LoadBE32(in), right = platform::LoadBE32(in + 4);
  EncryptHalves(context, left, right);
  platform::StoreBE32(out, left);
  platform::StoreBE32(out + 4, right);
}

void BlowfishDecryptBlock(const TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]) {
  uint32_t left = platform::LoadBE32(in), right = platform::LoadBE32(in + 4);
  DecryptHalves(context, left, right);
  platform::StoreBE32(out, left);
  platform::StoreBE32(out + 4, right);
}

void BlowfishEncryptCBC(TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]) {
  uint32_t left = platform::LoadBE32(in) ^ platform::LoadBE32(context.chain);
  uint32_t right = platform::LoadBE32(in + 4) ^ platform::LoadBE32(context.chain + 4);
  EncryptHalves(context, left, right);
  platform::StoreBE32(context.chain, left);
  platform::StoreBE32(context.chain + 4, right);
  std::memcpy(out, context.chain, 8);
}

void BlowfishDecryptCBC(TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]) {
  // Read the whole input before writing: `out` may be `in`.
  const uint32_t cipher_left = platform::LoadBE32(in), cipher_right = platform::LoadBE32(in + 4);
  uint32_t left = cipher_left, right = cipher_right;
  DecryptHalves(context, left, right);
  platform::StoreBE32(out, left ^ platform::LoadBE32(context.chain));
  platform::StoreBE32(out + 4, right ^ platform::LoadBE32(context.chain + 4));
  // The chain changes only after its old value has gone into the output. The saved halves are used
  // because `in` may be overwritten by now.
  platform::StoreBE32(context.chain, cipher_left);
  platform::StoreBE32(context.chain + 4, cipher_right);
}

void BlowfishReset(TBlowfishContext& context) { std::memcpy(context.chain, context.iv, sizeof context.chain); }

}  // namespace engine
