// The challenge login and the proved reconnection on the server's side,
// shared by both ports (wire/login_exchange.h for what is computed, and
// docs/server.md for the exchange).
#include <chrono>

#include "engine/foundation/core/request_codes.h"
#include "engine/server/base_session.h"
#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"

namespace engine {

namespace {
// Connection replies carry a capability value from this client version on;
// the challenge is offered only in such replies.
constexpr int64_t kVersionCapabilityValue = 42300;
}  // namespace

bool TBaseThread::ConnectionGone() { return terminated_.load() || stream_.PeerGone(); }

bool TBaseThread::NegotiateLoginForm(std::string_view refusal) {
  const uint32_t offered = request_.Remaining() > 0 ? request_.ReadU32() : 0;
  if ((offered & kCapabilityChallenge) != 0 && ClientVersion >= kVersionCapabilityValue) {
    challenge_ = NewChallenge();
    MakeConnectionKey(server_.Engine(), server_.EncryptionDigest(), challenge_, cipher_context_);
    challenge_login_ = true;
    return true;
  }
  if (server_.AllowOlderLogin()) return true;
  Refuse(DUVEZE_REMOTEVERSION, lcConnectionRefused, refusal);
  return false;
}

void TBaseThread::ReplyReconnectChallenge(uint32_t session_id) {
  reconnect_pending_ = true;
  pending_session_id_ = session_id;
  BeginReply(kReplySuccess);
  reply_->WriteU32(kCapabilityServer | kCapabilityChallenge);
  reply_->WriteParam(challenge_);
  FinishReply();
}

uint32_t TBaseThread::ReadReconnectProof(TMD5Digest& proof) {
  reconnect_pending_ = false;
  request_.ReadFixed(proof.data(), proof.size());
  return pending_session_id_;
}

bool TBaseThread::AttachReconnecting(const TMD5Digest* proof,
                                     const std::function<bool(bool& busy, bool* full, TReconnectGate* gate)>& attach,
                                     bool& full, bool& in_use) {
  TReconnectGate gate;
  gate.Proved = proof != nullptr;
  const bool older_form_allowed = server_.AllowOlderLogin();
  gate.Accept = [&](const TBaseSession& session) {
    return session.AcceptsReconnection(proof, challenge_, Encrypted, older_form_allowed);
  };
  const auto in_use_until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(server_.ReconnectInUseWaitMs());
  full = false;
  in_use = false;
  const bool attached = RetryWhileBusy([&](bool& busy) {
    gate.InUse = false;
    const bool done = attach(busy, &full, &gate);
    // A connection that is still alive may be one the client is just
    // leaving: it is looked at again for a short while.
    if (gate.InUse && std::chrono::steady_clock::now() < in_use_until) busy = true;
    return done;
  });
  in_use = !attached && gate.InUse;
  return attached;
}

TLoginBlockResult TBaseThread::OpenLogin(std::vector<uint8_t>& block, std::string& user, std::string& password) {
  if (challenge_login_) {
    return OpenChallengeLoginBlock(server_.Engine(), cipher_context_, challenge_, block, user, password);
  }
  return OpenLoginBlock(server_.Engine(), cipher_context_, block, user, password);
}

void TBaseThread::RefuseUndecipherableLogin(std::string_view message) {
  PauseAfterRefusedLogin();
  server_.LogRefusal(llWarning, lcInvalidLogin, message, LogContext());
  ReplyEmpty(DUVEZE_REMOTECONNECT);
}

void TBaseThread::AcceptLogin(TBaseSession& session) {
  logged_in_here_ = true;
  if (!challenge_login_) {
    session.SetReconnectCredentials(nullptr, Encrypted);
    ReplyEmpty(kReplySuccess);
    return;
  }
  const TSessionSecret secret = NewSessionSecret();
  session.SetReconnectCredentials(&secret, Encrypted);
  BeginReply(kReplySuccess);
  reply_->WriteParam(SealSessionSecret(server_.Engine(), cipher_context_, secret));
  FinishReply();
}

}  // namespace engine
