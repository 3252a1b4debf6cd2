/*
 * Computes MD5 digests of messages that arrive in pieces of any size. MD5Init sets up a context,
 * MD5Update counts the bits, gathers bytes into 64-byte blocks and passes each full block to
 * MD5Transform, and MD5Final pads through MD5Update and writes out the state. The bit count also
 * tells how many bytes wait in the buffer, so the two must stay in step. The remaining functions
 * are one-call wrappers, a digest comparison and a bytewise xor.
 */
#include "engine/foundation/crypto/md5.h"

#include <cstring>

#include "engine/foundation/crypto/cipher_constants.inc"
#include "platform/byte_order.h"

namespace engine {
namespace {

using cipher_constants::kMD5SineTable;

constexpr uint32_t kInitialState[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// The first padding byte; the rest of the padding is zeros.
constexpr uint8_t kPadding[64] = {0x80};

// n must be 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Bitwise choice: where a bit of x is set the result takes y's bit, elsewhere z's.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// The same choice with z as the selector: y where z is not set, otherwise x... that is, x where z
// is set and y elsewhere.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One operation of a round: a = b + ((a + fn(b,c,d) + X[k] + T[i]) <<< s).
#define MD5_STEP(fn, a, b, c, d, k, s, i) \
  a = b + RotateLeft(a + fn(b, c, d) + x[k] + kMD5SineTable[i], s)

// The bit length modulo 2^64 as one number.
inline uint64_t BitCount(const TMD5Context& context) {
  return static_cast<uint64_t>(context.count[1]) << 32 | context.count[0];
}

}  // namespace

void MD5Init(TMD5Context& context) {
  std::memset(&context, 0, sizeof context);
  std::memcpy(context.state, kInitialState, sizeof kInitialState);
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  // Words are loaded as little-endian whatever the machine's byte order, so `block` needs no
  // alignment and digests agree across platforms.
  for (int i = 0; i < 16; ++i) x[i] = platform::LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // The arguments rotate from step to step, so the steps write a, d, c and b in turn and each
  // builds on the word just written. No step may be moved. This round reads the message words in
  // order, 0 to 15.
  MD5_STEP(F, a, b, c, d, 0, 7, 0);
  MD5_STEP(F, d, a, b, c, 1, 12, 1);
  MD5_STEP(F, c, d, a, b, 2, 17, 2);
  MD5_STEP(F, b, c, d, a, 3, 22, 3);
  MD5_STEP(F, a, b, c, d, 4, 7, 4);
  MD5_STEP(F, d, a, b, c, 5, 12, 5);
  MD5_STEP(F, c, d, a, b, 6, 17, 6);
  MD5_STEP(F, b, c, d, a, 7, 22, 7);
  MD5_STEP(F, a, b, c, d, 8, 7, 8);
  MD5_STEP(F, d, a, b, c, 9, 12, 9);
  MD5_STEP(F, c, d, a, b, 10, 17, 10);
  MD5_STEP(F, b, c, d, a, 11, 22, 11);
  MD5_STEP(F, a, b, c, d, 12, 7, 12);
  MD5_STEP(F, d, a, b, c, 13, 12, 13);
  MD5_STEP(F, c, d, a, b, 14, 17, 14);
  MD5_STEP(F, b, c, d, a, 15, 22, 15);

  // Operation i now reads word (5i + 1) mod 16: for i = 17 that is 86 mod 16 = 6.
  MD5_STEP(G, a, b, c, d, 1, 5, 16);
  MD5_STEP(G, d, a, b, c, 6, 9, 17);
  MD5_STEP(G, c, d, a, b, 11, 14, 18);
  MD5_STEP(G, b, c, d, a, 0, 20, 19);
  MD5_STEP(G, a, b, c, d, 5, 5, 20);
  MD5_STEP(G, d, a, b, c, 10, 9, 21);
  MD5_STEP(G, c, d, a, b, 15, 14, 22);
  MD5_STEP(G, b, c, d, a, 4, 20, 23);
  MD5_STEP(G, a, b, c, d, 9, 5, 24);
  MD5_STEP(G, d, a, b, c, 14, 9, 25);
  MD5_STEP(G, c, d, a, b, 3, 14, 26);
  MD5_STEP(G, b, c, d, a, 8, 20, 27);
  MD5_STEP(G, a, b, c, d, 13, 5, 28);
  MD5_STEP(G, d, a, b, c, 2, 9, 29);
  MD5_STEP(G, c, d, a, b, 7, 14, 30);
  MD5_STEP(G, b, c, d, a, 12, 20, 31);

  // Here the word is (3i + 5) mod 16: for i = 33 that is 104 mod 16 = 8.
  MD5_STEP(H, a, b, c, d, 5, 4, 32);
  MD5_STEP(H, d, a, b, c, 8, 11, 33);
  MD5_STEP(H, c, d, a, b, 11, 16, 34);
  MD5_STEP(H, b, c, d, a, 14, 23, 35);
  MD5_STEP(H, a, b, c, d, 1, 4, 36);
  MD5_STEP(H, d, a, b, c, 4, 11, 37);
  MD5_STEP(H, c, d, a, b, 7, 16, 38);
  MD5_STEP(H, b, c, d, a, 10, 23, 39);
  MD5_STEP(H, a, b, c, d, 13, 4, 40);
  MD5_STEP(H, d, a, b, c, 0, 11, 41);
  MD5_STEP(H, c, d, a, b, 3, 16, 42);
  MD5_STEP(H, b, c, d, a, 6, 23, 43);
  MD5_STEP(H, a, b, c, d, 9, 4, 44);
  MD5_STEP(H, d, a, b, c, 12, 11, 45);
  MD5_STEP(H, c, d, a, b, 15, 16, 46);
  MD5_STEP(H, b, c, d, a, 2, 23, 47);

  // Here the word is 7i mod 16: for i = 49 that is 343 mod 16 = 7.
  MD5_STEP(I, a, b, c, d, 0, 6, 48);
  MD5_STEP(I, d, a, b, c, 7, 10, 49);
  MD5_STEP(I, c, d, a, b, 14, 15, 50);
  MD5_STEP(I, b, c, d, a, 5, 21, 51);
  MD5_STEP(I, a, b, c, d, 12, 6, 52);
  MD5_STEP(I, d, a, b, c, 3, 10, 53);
  MD5_STEP(I, c, d, a, b, 10, 15, 54);
  MD5_STEP(I, b, c, d, a, 1, 21, 55);
  MD5_STEP(I, a, b, c, d, 8, 6, 56);
  MD5_STEP(I, d, a, b, c, 15, 10, 57);
  MD5_STEP(I, c, d, a, b, 6, 15, 58);
  MD5_STEP(I, b, c, d, a, 13, 21, 59);
  MD5_STEP(I, a, b, c, d, 4, 6, 60);
  MD5_STEP(I, d, a, b, c, 11, 10, 61);
  MD5_STEP(I, c, d, a, b, 2, 15, 62);
  MD5_STEP(I, b, c, d, a, 9, 21, 63);

  // Adding the result to the old state, instead of replacing it, chains this block to the ones
  // before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP

void MD5Update(TMD5Context& context, const void* data, size_t length) {
  if (length == 0) return;
  const auto* input = static_cast<const uint8_t*>(data);
  const uint64_t bits = BitCount(context);
  // Bytes already waiting in the buffer, 0 to 63. It has to be taken from the count before this
  // call's length is added.
  size_t pending = static_cast<size_t>((bits >> 3) & 63);
  // The standard counts the length modulo 2^64 bits; unsigned arithmetic
  // wraps the same way.
  const uint64_t new_bits = bits + (static_cast<uint64_t>(length) << 3);
  context.count[0] = static_cast<uint32_t>(new_bits);
  context.count[1] = static_cast<uint32_t>(new_bits >> 32);

  if (pending != 0) {
    const size_t room = 64 - pending;
    // Too little to complete a block, so the bytes just wait. With 60 pending, 3 more are stored
    // and 4 would complete the block.
    if (length < room) {
      std::memcpy(context.buffer + pending, input, length);
      return;
    }
    std::memcpy(context.buffer + pending, input, room);
    MD5Transform(context.state, context.buffer);
    input += room;
    length -= room;
  }
  // Whole blocks are transformed straight from the input without passing through the buffer. The
  // rest, under 64 bytes, goes to the buffer's start, which is free by now.
  for (; length >= 64; input += 64, length -= 64) MD5Transform(context.state, input);
  if (length != 0) std::memcpy(context.buffer, input, length);
}

void MD5Final(TMD5Digest& digest, TMD5Context& context) {
  // The length is saved before padding, because MD5Update counts the padding bytes too.
  uint8_t length_bytes[8];
  platform::StoreLE32(length_bytes, context.count[0]);
  platform::StoreLE32(length_bytes + 4, context.count[1]);
  // Pad to 56 bytes modulo 64, always at least one byte, then the length.
  const size_t pending = (context.count[0] >> 3) & 63;
  // The result is 1 to 64 bytes, so kPadding is long enough. With 55 pending it is 1; with 56 the
  // length no longer fits this block, so 64 are added and it goes into the next.
  const size_t pad = pending < 56 ? 56 - pending : 120 - pending;
  MD5Update(context, kPadding, pad);
  MD5Update(context, length_bytes, sizeof length_bytes);
  for (int i = 0; i < 4; ++i) platform::StoreLE32(digest.data() + 4 * i, context.state[i]);
  std::memset(&context, 0, sizeof context);
}

void MD5Buffer(const void* data, size_t length, TMD5Digest& digest) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, data, length);
  MD5Final(digest, context);
}

void MD5String(std::string_view text, TMD5Digest& digest) { MD5Buffer(text.data(), text.size(), digest); }

TMD5Digest MD5String(std::string_view text) {
  TMD5Digest digest;
  MD5String(text, digest);
  return digest;
}

bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b) { return a == b; }

void XorBuffers(const void* a, const void* b, void* destination, size_t count) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  auto* out = static_cast<uint8_t*>(destination);
  // Byte by byte, each byte read before it is written: safe when the
  // destination is `a` or `b`.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(pa[i] ^ pb[i]);
}

}  // namespace engine
