/*
 * Builds and opens the enciphered blocks and the keyed digests with which a connection is logged
 * in and taken up again. A challenge is mixed with a key digest into a connection's cipher
 * context; login blocks and the session secret are enciphered in place under the key the caller
 * passes. The making and opening functions mirror each other, so the layout of the strings, the
 * padding and the order of digest input must change on both sides together. Nothing is kept
 * between calls: keys, challenges and secrets stay with the caller.
 */
#include "engine/foundation/wire/login_exchange.h"

#include <algorithm>

#include "engine/foundation/core/data_engine.h"
#include "platform/secrets.h"

namespace engine {

namespace {

// The labels go into the digests, so that a value made for one purpose does not match another's.
// Both ends must use the same text.
constexpr std::string_view kConnectionKeyLabel = "qvd-connection-key";
constexpr std::string_view kLoginLabel = "login";
constexpr std::string_view kReconnectLabel = "reconnect";
constexpr std::string_view kPasswordLabel = "password";
constexpr size_t kProofSize = 16;

// A view, not a copy: the text must outlive its use.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The length travels in one byte, so a text of 300 characters is stored as 255 and its first 255
// characters.
void AppendShortString(std::vector<uint8_t>& block, std::string_view text) {
  const size_t length = std::min<size_t>(text.size(), 255);
  block.push_back(static_cast<uint8_t>(length));
  block.insert(block.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// Zeros fill the last 8-byte block: 11 bytes become 16, while 16 stay 16. The length bytes in
// front of the strings tell a reader where the padding begins.
void PadToBlocks(std::vector<uint8_t>& block) { block.resize((block.size() + 7) / 8 * 8, 0); }

// The two short strings at `offset` of a deciphered block; false when they
// do not fit. Returns the bytes they take through `used`.
bool TakeShortStrings(const std::vector<uint8_t>& block, size_t offset, std::string& user, std::string& password,
                      size_t& used) {
  if (offset >= block.size()) return false;
  const size_t user_length = block[offset];
  // The password's length byte must itself lie in the block, hence >= here; the password may end
  // exactly at the block's end, hence > below. Both outputs stay untouched until every check has
  // passed.
  if (offset + 1 + user_length >= block.size()) return false;
  const size_t password_length = block[offset + 1 + user_length];
  if (offset + 2 + user_length + password_length > block.size()) return false;
  user.assign(reinterpret_cast<const char*>(block.data() + offset + 1), user_length);
  password.assign(reinterpret_cast<const char*>(block.data() + offset + 2 + user_length), password_length);
  // The two length bytes and the strings, without padding: 3 and 6 characters give 11.
  used = 2 + user_length + password_length;
  return true;
}

// The challenge is the HMAC key, and the strings are taken with their length bytes but without
// padding, so both ends must cut them at the same place.
TMD5Digest LoginProof(const TChallenge& challenge, std::span<const uint8_t> strings) {
  return HmacMD5(challenge, {Bytes(kLoginLabel), strings});
}

// Tested before deciphering, which works in whole 8-byte blocks.
bool WholeBlocks(const std::vector<uint8_t>& block, size_t max_size) {
  return !block.empty() && block.size() % 8 == 0 && block.size() <= max_size;
}

}  // namespace

TChallenge NewChallenge() {
  TChallenge challenge;
  platform::SecureRandomBytes(challenge);
  return challenge;
}

TSessionSecret NewSessionSecret() {
  TSessionSecret secret;
  platform::SecureRandomBytes(secret);
  return secret;
}

// Both ends must feed digest, challenge and label in this order to arrive at the same key; another
// challenge gives another key.
void MakeConnectionKey(TDataEngine& engine, const TMD5Digest& key_digest, const TChallenge& challenge,
                       std::vector<uint8_t>& context) {
  TMD5Context md5;
  MD5Init(md5);
  MD5Update(md5, key_digest.data(), key_digest.size());
  MD5Update(md5, challenge.data(), challenge.size());
  MD5Update(md5, kConnectionKeyLabel.data(), kConnectionKeyLabel.size());
  TMD5Digest key;
  MD5Final(key, md5);
  engine.CryptoInit(key, context);
}

std::vector<uint8_t> MakeLoginBlock(TDataEngine& engine, std::span<uint8_t> key, std::string_view user,
                                    std::string_view password) {
  std::vector<uint8_t> block;
  AppendShortString(block, user);
  AppendShortString(block, password);
  PadToBlocks(block);
  engine.EncryptBuffer(key, block);
  return block;
}

std::vector<uint8_t> MakeChallengeLoginBlock(TDataEngine& engine, std::span<uint8_t> connection_key,
                                             const TChallenge& challenge, std::string_view user,
                                             std::string_view password) {
  // The proof, then the strings it proves: the strings are written after
  // room for the proof, which goes in front once made, so the block is
  // never grown from the 16-byte proof (g++ 12 takes that growth for an
  // out-of-bounds copy).
  std::vector<uint8_t> block(std::tuple_size_v<TMD5Digest>);
  AppendShortString(block, user);
  AppendShortString(block, password);
  // Made before the padding is added, so it covers the strings alone. Strings of 11 bytes make a
  // block of 16 + 11 = 27, padded to 32.
  const TMD5Digest proof =
      LoginProof(challenge, std::span<const uint8_t>(block).subspan(std::tuple_size_v<TMD5Digest>));
  std::copy(proof.begin(), proof.end(), block.begin());
  PadToBlocks(block);
  engine.EncryptBuffer(connection_key, block);
  return block;
}

// Deciphers the caller's block in place, so it holds plain text afterwards. There is no proof
// here: strings that do not fit are the only sign of a wrong key.
TLoginBlockResult OpenLoginBlock(TDataEngine& engine, std::span<uint8_t> key, std::vector<uint8_t>& block,
                                 std::string& user, std::string& password) {
  if (!WholeBlocks(block, kMaxLoginBlock)) return TLoginBlockResult::kMalformed;
  engine.DecryptBuffer(key, block);
  size_t used = 0;
  return TakeShortStrings(block, 0, user, password, used) ? TLoginBlockResult::kOpened
                                                          : TLoginBlockResult::kMalformed;
}

TLoginBlockResult OpenChallengeLoginBlock(TDataEngine& engine, std::span<uint8_t> connection_key,
                                          const TChallenge& challenge, std::vector<uint8_t>& block,
                                          std::string& user, std::string& password) {
  // The smallest block is 24 bytes: the proof and one cipher block, which two empty strings fill
  // with their 2 length bytes and padding.
  if (!WholeBlocks(block, kMaxChallengeLoginBlock) || block.size() < kProofSize + 8) {
    return TLoginBlockResult::kMalformed;
  }
  engine.DecryptBuffer(connection_key, block);
  TMD5Digest proof;
  std::copy_n(block.begin(), kProofSize, proof.begin());
  size_t used = 0;
  std::string taken_user;
  std::string taken_password;
  // Deciphered with another key the strings are noise: a proof that fails
  // is the answer then, whether or not the noise parses.
  const bool parsed = TakeShortStrings(block, kProofSize, taken_user, taken_password, used);
  // Cut to the bytes the strings took, since the sender's proof leaves out the padding.
  const std::span<const uint8_t> strings(block.data() + kProofSize, parsed ? used : 0);
  if (!parsed || !SameDigestConstantTime(proof, LoginProof(challenge, strings))) {
    return TLoginBlockResult::kWrongProof;
  }
  // The caller's strings change only once the proof has matched.
  user = std::move(taken_user);
  password = std::move(taken_password);
  return TLoginBlockResult::kOpened;
}

std::vector<uint8_t> SealSessionSecret(TDataEngine& engine, std::span<uint8_t> connection_key,
                                       const TSessionSecret& secret) {
  // Enciphering overwrites its buffer, so it works on a copy and the caller's secret stays as it
  // was.
  std::vector<uint8_t> sealed(secret.begin(), secret.end());
  engine.EncryptBuffer(connection_key, sealed);
  return sealed;
}

bool UnsealSessionSecret(TDataEngine& engine, std::span<uint8_t> connection_key, std::span<const uint8_t> sealed,
                         TSessionSecret& secret) {
  // The copy below fills an array of fixed size, so any other length is refused first, with secret
  // unchanged.
  if (sealed.size() != secret.size()) return false;
  std::vector<uint8_t> opened(sealed.begin(), sealed.end());
  engine.DecryptBuffer(connection_key, opened);
  std::copy(opened.begin(), opened.end(), secret.begin());
  return true;
}

TMD5Digest ReconnectProof(const TSessionSecret& secret, const TChallenge& challenge, uint32_t session_id) {
  // The bytes are laid out low first by shifts, so the proof does not depend on the machine's byte
  // order: 0x01020304 gives 04 03 02 01.
  const uint8_t id[4] = {static_cast<uint8_t>(session_id), static_cast<uint8_t>(session_id >> 8),
                         static_cast<uint8_t>(session_id >> 16), static_cast<uint8_t>(session_id >> 24)};
  return HmacMD5(secret, {Bytes(kReconnectLabel), challenge, id});
}

// The password serves as the HMAC key, so the proof can be checked only by an end that has the
// same password, challenge and user name.
TMD5Digest PasswordProof(std::string_view current_password, const TChallenge& challenge, std::string_view user) {
  return HmacMD5(Bytes(current_password), {Bytes(kPasswordLabel), challenge, Bytes(user)});
}

}  // namespace engine
