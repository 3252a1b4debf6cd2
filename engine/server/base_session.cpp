/*
 * Keeps the state of a server session: when it was last active, which user's connection count it
 * occupies, and what a client must present to reconnect. Acquiring and releasing a user connection
 * are paired through connection_user_. SetReconnectCredentials stores, under credentials_lock_,
 * what AcceptsReconnection later checks under the same lock.
 */
#include "engine/server/base_session.h"

#include <utility>

#include "engine/server/config/configuration.h"
#include "engine/server/data_server.h"
#include "platform/clock.h"

namespace engine {

TBaseSession::TBaseSession(TDataServer& server) : server_(server) {
  ConnectTime = platform::LocalDateTime();
  Touch();
}

TBaseSession::~TBaseSession() = default;

void TBaseSession::Touch() {
  LastActivity = platform::LocalDateTime();
  // Unlike the local time above, the steady tick does not jump when the clock is changed.
  LastActivityTick = std::chrono::steady_clock::now();
}

bool TBaseSession::AcquireUserConnection(std::string_view user_name) {
  // A session occupies at most one connection, so a repeated call succeeds without counting again.
  if (HoldsUserConnection()) return true;
  if (user_name.empty() || !Server().Configuration().AcquireUserConnection(user_name)) return false;
  connection_user_ = std::string(user_name);
  return true;
}

void TBaseSession::ReleaseUserConnection() {
  if (!HoldsUserConnection()) return;
  // The name is cleared as it is handed over, so a second release does nothing.
  Server().Configuration().ReleaseUserConnection(std::exchange(connection_user_, std::string()));
}

void TBaseSession::SetReconnectCredentials(const TSessionSecret* secret, bool encrypted) {
  std::lock_guard<std::mutex> lock(credentials_lock_);
  has_secret_ = secret != nullptr;
  secret_ = secret != nullptr ? *secret : TSessionSecret{};
  login_encrypted_ = encrypted;
}

bool TBaseSession::AcceptsReconnection(const TMD5Digest* proof, const TChallenge& challenge, bool encrypted,
                                       bool allow_older_form) const {
  std::lock_guard<std::mutex> lock(credentials_lock_);
  // A session whose login was encrypted cannot be resumed over a plain connection, even with a
  // correct proof.
  if (login_encrypted_ && !encrypted) return false;
  // Without a stored secret, a proof cannot be checked and is refused; only a client sending none
  // is accepted, and only if the caller allows the older form.
  if (!has_secret_) return proof == nullptr && allow_older_form;
  return proof != nullptr && SameDigestConstantTime(*proof, ReconnectProof(secret_, challenge, SessionID()));
}

}  // namespace engine
