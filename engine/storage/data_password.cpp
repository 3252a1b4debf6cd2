/*
 * Derives a cipher key from the digest of a text, then runs that digest through the same key, so a
 * stored value can be produced or tested without comparing texts.
 */
#include "engine/storage/data_password.h"

#include <algorithm>

#include "engine/foundation/core/data_engine.h"

namespace engine {

TDataPassword::TDataPassword(TDataEngine& engine, TDataSession* owner) : engine_(engine), owner_(owner) {}

void TDataPassword::SetPassword(std::string_view text) {
  std::string new_text(text.substr(0, kMaxPasswordLength));
  const TMD5Digest new_digest = MD5String(new_text);
  // A new key object, not the old one refilled: copies that share the old key go on enciphering
  // with it.
  auto new_key = std::make_shared<TPasswordKey>();
  engine_.CryptoInit(new_digest, new_key->Context);
  text_ = std::move(new_text);
  digest_ = new_digest;
  key_ = std::move(new_key);
  key_size_ = static_cast<int32_t>(key_->Context.size());
}

std::span<uint8_t> TDataPassword::Key() const {
  // The span points into the shared context, so it dangles once the last holder drops that key.
  return key_ ? std::span<uint8_t>(key_->Context) : std::span<uint8_t>();
}

bool TDataPassword::Verify(const TMD5Digest& stored_digest) const {
  if (!key_ || key_->Context.empty()) return false;
  TMD5Digest plain = stored_digest;
  engine_.DecryptBuffer(key_->Context, plain);
  return plain == digest_;
}

TMD5Digest TDataPassword::EncipheredDigest() const {
  TMD5Digest stored = digest_;
  if (key_ && !key_->Context.empty()) engine_.EncryptBuffer(key_->Context, stored);
  return stored;
}

bool TDataPassword::Matches(std::string_view text) const { return text == text_; }

void TDataPassword::Assign(const TDataPassword& source) {
  // Without this, self-assignment would zero the maker's key size.
  if (&source == this) return;
  text_ = source.text_;
  digest_ = source.digest_;
  key_ = source.key_;
  key_size_ = 0;
}

}  // namespace engine
