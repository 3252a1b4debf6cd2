// HMAC over MD5 (RFC 2104, with the test cases of RFC 2202): a keyed digest
// that only a holder of the key can make. The remote protocol's login and
// reconnection proofs are made with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "engine/foundation/crypto/md5.h"

namespace engine {

// HMAC-MD5 of the concatenation of `parts` under `key` (any length; a key
// longer than 64 bytes is digested first, as the standard says).
TMD5Digest HmacMD5(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts);

// True when the two digests hold the same 16 bytes, in a time that does not
// depend on where they differ: a proof from the network is compared with
// this, never with a comparison that stops at the first difference.
bool SameDigestConstantTime(const TMD5Digest& a, const TMD5Digest& b);

}  // namespace engine
