// A table password: its text, the MD5 digest of the text and the cipher
// context the engine makes from that digest.
//
// An encrypted table stores the digest of its password enciphered with the
// password's own key; only the right password deciphers it back into its
// own digest (Verify). The table keeps a copy of the password (Assign) and
// enciphers its buffers with the copy's key.
//
// The key is shared: the password that made it and every copy hold it, and
// it is freed with the last of them, so a copy kept by a table stays usable
// after its session removed or freed the original. KeySize tells the maker
// (the size of its context) from a copy (0).
//
// Thread-safety: none; a password is used by its session's thread. The key's
// context carries the cipher's chaining state between the blocks of one
// buffer, so one key must not encipher two buffers at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/md5.h"

namespace engine {

class TDataEngine;
class TDataSession;

// A cipher context made by TDataEngine::CryptoInit.
struct TPasswordKey {
  std::vector<uint8_t> Context;
};

inline constexpr size_t kMaxPasswordLength = 255;

class TDataPassword {
 public:
  // No text, no key. `owner` is the session that made it (null for a copy
  // that belongs to no session).
  TDataPassword(TDataEngine& engine, TDataSession* owner);
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores `text` (cut at 255 characters) and its digest, and makes a new
  // key from the digest. When making the key throws, the password keeps its
  // earlier text, digest and key.
  void SetPassword(std::string_view text);
  // Whether `stored_digest`, deciphered with this password's key, is this
  // password's digest. False without a key.
  bool Verify(const TMD5Digest& stored_digest) const;
  // What an encrypted table stores for this password: its digest enciphered
  // with its own key (two 8-byte blocks, chained); the plain digest when
  // there is no key.
  TMD5Digest EncipheredDigest() const;
  // Byte-for-byte equality with the text: letter case counts.
  bool Matches(std::string_view text) const;
  // Copies the text, the digest and the key (shared, not remade); the copy's
  // KeySize is 0.
  void Assign(const TDataPassword& source);

  TDataSession* Owner() const { return owner_; }
  const std::string& Text() const { return text_; }
  const TMD5Digest& Digest() const { return digest_; }
  // The key's context; empty when there is no key.
  std::span<uint8_t> Key() const;
  std::shared_ptr<TPasswordKey> SharedKey() const { return key_; }
  // Size of the context in the password that made the key, 0 in a copy or
  // without a key.
  int32_t KeySize() const { return key_size_; }

 private:
  TDataEngine& engine_;
  TDataSession* owner_;
  std::string text_;
  TMD5Digest digest_{};
  std::shared_ptr<TPasswordKey> key_;
  int32_t key_size_ = 0;
};

}  // namespace engine
