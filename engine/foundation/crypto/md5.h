// The MD5 message digest (RFC 1321). The engine digests passwords, its
// signature, marker texts and record contents into 16-byte digests and
// compares them with SameMD5Digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace engine {

// A digest in the standard's output order: the words A, B, C, D, each
// little-endian.
using TMD5Digest = std::array<uint8_t, 16>;

// Running state of one digest, in this order: the chaining words A..D, the
// message length in bits modulo 2^64 as two 32-bit words (low word first),
// and the input not yet transformed (count[0] / 8 mod 64 bytes of buffer).
// Plain memory: no pointers, may be copied to fork a digest.
struct TMD5Context {
  uint32_t state[4];
  uint32_t count[2];
  uint8_t buffer[64];
};

// Zeroes the whole context, then sets A..D to the standard's initial values.
void MD5Init(TMD5Context& context);

// Appends `length` bytes to the message; every completed 64-byte block goes
// through MD5Transform at once. `data` may be null when `length` is 0.
void MD5Update(TMD5Context& context, const void* data, size_t length);

// Pads the message, appends its bit length, writes the digest and zeroes the
// whole context: it must be initialised again before another use.
void MD5Final(TMD5Digest& digest, TMD5Context& context);

// The block transform: folds one 64-byte block into the four state words.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// Init, update and final on a context of its own.
void MD5Buffer(const void* data, size_t length, TMD5Digest& digest);

// MD5Buffer over exactly the text's bytes: no terminator, no conversion.
void MD5String(std::string_view text, TMD5Digest& digest);
TMD5Digest MD5String(std::string_view text);

// True when the two digests hold the same 16 bytes.
bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b);

// destination[i] = a[i] xor b[i] for i in [0, count). The destination may be
// `a` or `b` itself; other overlaps are not allowed.
void XorBuffers(const void* a, const void* b, void* destination, size_t count);

}  // namespace engine
