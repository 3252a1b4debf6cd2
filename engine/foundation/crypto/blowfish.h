// The Blowfish block cipher (64-bit block, 16 rounds, keys of 1 to 72 bytes)
// and its cipher-block-chaining mode, one 8-byte block per call. The engine's
// default cipher keys a context with the 16-byte MD5 digest of a password and
// no IV, enciphers each buffer's whole 8-byte blocks in order through the CBC
// steps and calls BlowfishReset after every buffer, so each buffer is chained
// on its own from the IV. No padding is done here.
//
// Block byte order: bytes 0-3 of a block are the left half, bytes 4-7 the
// right half, each big-endian. This is the order of the published test
// vectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// A keyed cipher with its chain, 4184 bytes in this order: the IV the chain
// restarts from, the chaining value, S-boxes 1 to 4, the P-array. Plain
// memory owned by whoever allocated it; holds no pointers.
struct TBlowfishContext {
  uint8_t iv[8];
  uint8_t chain[8];
  uint32_t s[4][256];
  uint32_t p[18];
};

inline constexpr size_t kBlowfishContextSize = 4184;
static_assert(sizeof(TBlowfishContext) == kBlowfishContextSize);

// Runs the key schedule for `key_length` bytes of `key`, used cyclically
// (bytes past the 72nd have no effect), and sets the IV and the chaining
// value to the 8 bytes at `iv`, or to zeros when `iv` is null.
// Throws std::invalid_argument, leaving the context untouched, when
// `key_length` is 0.
void BlowfishInit(TBlowfishContext& context, const void* key, size_t key_length,
                  const uint8_t* iv = nullptr);

// One block through the cipher, without chaining. `in` and `out` may be the
// same 8 bytes.
void BlowfishEncryptBlock(const TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]);
void BlowfishDecryptBlock(const TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]);

// One CBC step. Encrypt: out = E(in xor chain), chain = out. Decrypt:
// out = D(in) xor chain, chain = in. `in` and `out` may be the same 8 bytes.
void BlowfishEncryptCBC(TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]);
void BlowfishDecryptCBC(TBlowfishContext& context, const uint8_t in[8], uint8_t out[8]);

// Restarts the chain from the IV without repeating the key schedule.
void BlowfishReset(TBlowfishContext& context);

}  // namespace engine
