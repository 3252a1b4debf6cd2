// The challenge login and the proved reconnection of the remote protocol:
// what both ends compute, in one place.
//
// A client offers the exchange with a capability value after the usual
// parameters of CONNECTPARAMS and RECONNECT; a server that takes it answers
// with kCapabilityChallenge in its capability value and a fresh random
// challenge of 16 bytes (the wire is in docs/server.md). From then on:
//
//   connection key  the cipher context made (TDataEngine::CryptoInit) from
//                   MD5(key digest | challenge | "qvd-connection-key"),
//                   where the key digest is the MD5 of the encryption
//                   password. Every enciphered frame of the connection and
//                   the login block use it, so nothing enciphered for one
//                   connection means anything on another.
//   login block     proof (16) | user (short string) | password (short
//                   string) | zeros to a multiple of 8, enciphered with the
//                   connection key; proof = HMAC-MD5 keyed with the
//                   challenge over "login" | user | password (the short
//                   strings with their length bytes). A block replayed on
//                   another connection deciphers to bytes whose proof fails.
//   session secret  16 random bytes the server gives the client in the
//                   reply to an accepted login, enciphered with the
//                   connection key; only the client that logged in knows it.
//   reconnect proof HMAC-MD5 keyed with the session secret over
//                   "reconnect" | the new connection's challenge | the
//                   session id (u32 little-endian).
//   password proof  HMAC-MD5 keyed with the user's current password over
//                   "password" | the connection's challenge | the user
//                   name: what a request to change one's own password
//                   shows.
//
// The cipher gives secrecy only, no integrity: the proofs are what a
// receiver checks, always with SameDigestConstantTime.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/hmac_md5.h"
#include "engine/foundation/crypto/md5.h"

namespace engine {

class TDataEngine;

// The capability bits of a connection reply (a server of 4.23 or later
// always sets kCapabilityServer) and of the value a client offers.
inline constexpr uint32_t kCapabilityServer = 1;
inline constexpr uint32_t kCapabilityChallenge = 2;

// The encryption password both ends use when none is given. It is public:
// a key made from it protects nothing against anyone who knows the product.
inline constexpr std::string_view kDefaultEncryptionPassword = "quintarbolm";

inline constexpr size_t kChallengeSize = 16;
using TChallenge = std::array<uint8_t, kChallengeSize>;
using TSessionSecret = std::array<uint8_t, 16>;

// Two short strings and the padding of the last cipher block: the largest
// login block of the older form.
inline constexpr size_t kMaxLoginBlock = 2 * 256 + 8;
// The challenge form: the proof in front.
inline constexpr size_t kMaxChallengeLoginBlock = 16 + kMaxLoginBlock;

// Random bytes from the system's source.
TChallenge NewChallenge();
TSessionSecret NewSessionSecret();

// The connection key for `challenge` (above) into `context`.
void MakeConnectionKey(TDataEngine& engine, const TMD5Digest& key_digest, const TChallenge& challenge,
                       std::vector<uint8_t>& context);

// The older login block: the two short strings, zero-padded and enciphered
// with `key` (the context of the encryption password itself).
std::vector<uint8_t> MakeLoginBlock(TDataEngine& engine, std::span<uint8_t> key, std::string_view user,
                                    std::string_view password);
// The challenge form, enciphered with the connection key.
std::vector<uint8_t> MakeChallengeLoginBlock(TDataEngine& engine, std::span<uint8_t> connection_key,
                                             const TChallenge& challenge, std::string_view user,
                                             std::string_view password);

enum class TLoginBlockResult {
  kOpened,      // user and password taken
  kMalformed,   // not whole cipher blocks, too long, or no two short strings
  kWrongProof,  // deciphered, but its proof fails: another key, another
                // connection's block, or altered bytes
};
// Deciphers `block` in place and takes user and password from it. Sizes
// are checked before anything is deciphered.
TLoginBlockResult OpenLoginBlock(TDataEngine& engine, std::span<uint8_t> key, std::vector<uint8_t>& block,
                                 std::string& user, std::string& password);
TLoginBlockResult OpenChallengeLoginBlock(TDataEngine& engine, std::span<uint8_t> connection_key,
                                          const TChallenge& challenge, std::vector<uint8_t>& block,
                                          std::string& user, std::string& password);

// The session secret as the login reply carries it (16 bytes enciphered
// with the connection key), and back.
std::vector<uint8_t> SealSessionSecret(TDataEngine& engine, std::span<uint8_t> connection_key,
                                       const TSessionSecret& secret);
bool UnsealSessionSecret(TDataEngine& engine, std::span<uint8_t> connection_key, std::span<const uint8_t> sealed,
                         TSessionSecret& secret);

TMD5Digest ReconnectProof(const TSessionSecret& secret, const TChallenge& challenge, uint32_t session_id);
TMD5Digest PasswordProof(std::string_view current_password, const TChallenge& challenge, std::string_view user);

}  // namespace engine
