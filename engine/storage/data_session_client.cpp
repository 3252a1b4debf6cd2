// The connection of a remote session: connecting and the connection
// exchange, login and logout, the session parameters, reconnection after a
// lost connection, and the ping.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/data_session.h"
#include "engine/storage/ping_thread.h"
#include "platform/classlib/db.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace engine {

namespace {

// Versions from which a server's connection reply carries its capability.
constexpr int64_t kVersionCapability = 42300;

// Marks the connection exchange (frames not enciphered) for a scope.
class ConnectingScope {
 public:
  explicit ConnectingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~ConnectingScope() { flag_ = false; }
  ConnectingScope(const ConnectingScope&) = delete;
  ConnectingScope& operator=(const ConnectingScope&) = delete;

 private:
  bool& flag_;
};

// What the client adds to a refusal it can explain.
constexpr std::string_view kKeyMismatchHint = ", the encryption password may be wrong";
// A reconnection refused 11280: the server no longer has the session.
constexpr std::string_view kSessionEndedHint =
    ", the session has ended on the server: its transaction, if any, was rolled back and its open tables and "
    "handles are gone";

}  // namespace

std::string TDataSession::ClientIdentity() { return platform::ComputerName() + std::to_string(platform::ProcessId()); }

uint32_t TDataSession::ClientMarker() {
  // The first 32 bits of a random GUID: drawn from the system's random
  // source, so another process cannot take over this one's sessions.
  static const uint32_t marker =
      static_cast<uint32_t>(std::stoul(platform::NewGuidText().substr(1, 8), nullptr, 16));
  return marker;
}

void TDataSession::OpenSocket() {
  try {
    // RemoteTimeout bounds the wait for a reply; a connection gets at least
    // a second even when that is set lower.
    std::unique_ptr<TDataSocket> socket =
        TDataSocket::Open(RemoteHost, RemoteAddress, RemotePort, RemoteService, std::max(RemoteTimeoutMs(), 1000));
    socket->Stream().SetKeepAlive(platform::KeepAliveWithin(RemoteKeepAlive));
    AttachSocket(std::move(socket));
  } catch (const platform::ESocketError& error) {
    engine_.SetLastSocketErrorCode(static_cast<uint32_t>(error.OSError()));
    throw;
  }
}

void TDataSession::BeginConnectionFrame(TFrame& frame, TRequestCode code) {
  frame.Begin(code);
  frame.WriteI64(kWireVersion);
  if (code == REQUEST_RECONNECT) frame.WriteU32(SessionID);
  frame.WriteBool(remote_encryption_);
  frame.WriteString(ClientIdentity());
  frame.WriteU32(ClientMarker());
  frame.WriteU32(kCapabilityChallenge);
}

void TDataSession::RaiseKeyMismatch() { RaiseExplained(DUVEZE_REMOTECONNECT, RemoteUser, kKeyMismatchHint); }

void TDataSession::RaiseExplained(uint16_t code, const std::string& user, std::string_view explanation) {
  Disconnect();
  TEngineErrorContext context;
  context.Fill(code, 0, 0, {.RemoteName = RemoteServerName(), .UserName = user});
  throw EDUVEZEEngineError::WithExplanation(code, context, explanation);
}

void TDataSession::RaiseReconnectRefusal(uint16_t code) {
  if (code == DUVEZE_REMOTECONNECT) RaiseExplained(code, std::string(), kSessionEndedHint);
  RaiseRefusal(code, false);
}

void TDataSession::TakeChallenge() {
  ChallengeLogin = (ServerCapability & kCapabilityChallenge) != 0 && Reply.Remaining() > 0;
  if (!ChallengeLogin) return;
  Reply.ReadFixed(Challenge.data(), Challenge.size());
  MakeConnectionKey(engine_, KeyDigest, Challenge, SessionKey);
}

void TDataSession::RaiseRefusal(uint16_t code, bool with_user) {
  // A refusal may explain itself (a login not checked, and when to try
  // again) in an error context's message; most carry an empty body.
  std::string explanation;
  if (Reply.Remaining() > 0) {
    try {
      explanation = Reply.ReadErrorContext(ServerVersion).Message;
    } catch (const EDUVEZEEngineError&) {
      // Not a context: the bare refusal.
    }
  }
  Disconnect();
  const std::string server = RemoteServerName();
  const std::string user = with_user ? RemoteUser : std::string();
  if (explanation.empty()) engine_.RaiseError(code, {.RemoteName = server, .UserName = user});
  TEngineErrorContext context;
  context.Fill(code, 0, 0, {.RemoteName = server, .UserName = user});
  throw EDUVEZEEngineError::WithExplanation(code, context, ", " + explanation);
}

// --- Connecting ------------------------------------------------------------------

void TDataSession::Connect() {
  TRequestLockScope lock(*this);
  if (connected_) return;
  // A full server (11282) often has room a moment later: connections not
  // logged in leave as they log in, and a burst from one address (an
  // application server, a NAT) passes its share only for a moment. So has
  // a server that closed the connection before any reply (11276 before the
  // connection request was answered: a server under a flood of
  // connections closes some it had accepted). Tried again with a growing,
  // jittered pause, within a short bound.
  const auto started = std::chrono::steady_clock::now();
  std::minstd_rand jitter(ClientMarker() ^ platform::TickCount());
  for (int pause_ms = kConnectRetryFirstPauseMs;; pause_ms = std::min(pause_ms * 2, 1000)) {
    try {
      ConnectOnce();
      return;
    } catch (const EDUVEZEEngineError& error) {
      const auto spent = std::chrono::steady_clock::now() - started;
      const int pause = pause_ms / 2 + static_cast<int>(jitter() % static_cast<uint32_t>(pause_ms));
      // ConnectOnce reads one reply, the connection request's: a lost
      // connection there was closed before any reply.
      const bool full = error.ErrorCode == DUVEZE_REMOTEMAXCONNECT || error.ErrorCode == DUVEZE_REMOTECOMMLOST;
      if (!full ||
          spent + std::chrono::milliseconds(pause) > std::chrono::milliseconds(RemoteFullRetryMs)) {
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }
}

void TDataSession::ConnectOnce() {
  StopAsking = false;
  const uint32_t start = platform::TickCount();
  SessionID = 0;
  ChallengeLogin = false;
  HasSessionSecret = false;
  OpenSocket();
  FreeCipherContext();
  KeyDigest = MD5String(remote_encryption_password_);
  // From here any failure, a trace hook's included, closes the connection:
  // none is left open that the server does not know.
  try {
    Trace(tkConnect, start);
    engine_.CryptoInit(KeyDigest, SessionKey);
    ConnectingScope connecting(Connecting);
    SendConnectRequest();
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TDataSession::SendConnectRequest() {
  TRequestLockScope lock(*this);
  CheckConnected();
  BeginConnectionFrame(Request, REQUEST_CONNECTPARAMS);
  FinishRequest();
  SendRequest();
  ReceiveReply();
  if (ReplyCode() != kReplySuccess) RaiseRefusal(ReplyCode(), false);
  SessionID = Reply.ReadU32();
  ServerVersion = Reply.ReadI64();
  ServerCapability = ServerVersion >= kVersionCapability ? Reply.ReadU32() : 0;
  (void)Reply.ReadString();  // the server's edition
  TakeChallenge();
}

// --- Login and logout ----------------------------------------------------------------

bool TDataSession::RequestLogin() {
  if (!RemoteUser.empty() && !RemotePassword.empty()) return true;
  if (!LoginHook.Assigned()) return false;
  bool go_on = false;
  LoginHook(RemoteUser, RemotePassword, go_on);
  if (RemoteUser.size() > kMaxShortStringLength) RemoteUser.resize(kMaxShortStringLength);
  if (RemotePassword.size() > kMaxShortStringLength) RemotePassword.resize(kMaxShortStringLength);
  return go_on;
}

void TDataSession::Login() {
  TRequestLockScope lock(*this);
  std::vector<uint8_t> block;
  for (int tries = 0;;) {
    if (!RequestLogin()) RaiseRefusal(DUVEZE_REMOTEINVLOGIN, true);
    // Always enciphered, also on a plain connection.
    block = ChallengeLogin ? MakeChallengeLoginBlock(engine_, SessionKey, Challenge, RemoteUser, RemotePassword)
                           : MakeLoginBlock(engine_, SessionKey, RemoteUser, RemotePassword);
    CheckConnected();
    Request.Begin(REQUEST_LOGIN);
    Request.WriteU32(static_cast<uint32_t>(block.size()));
    Request.WriteParam(block);
    FinishRequest();
    uint16_t code = kReplySuccess;
    try {
      SendAndReceive();
      code = ReplyCode();
    } catch (const EDUVEZEEngineError& error) {
      // A server that cannot decipher the first enciphered frame closes
      // the connection; the reconnection that follows finds no session.
      if (!remote_encryption_ || (error.ErrorCode != DUVEZE_REMOTECOMMLOST &&
                                  error.ErrorCode != DUVEZE_REMOTECONNECT)) {
        throw;
      }
      RaiseKeyMismatch();
    }
    if (code == kReplySuccess) {
      HasSessionSecret = false;
      if (ChallengeLogin && Reply.Remaining() > 0) {
        std::vector<uint8_t> sealed;
        Reply.ReadBytes(sealed, SessionSecret.size());
        HasSessionSecret = UnsealSessionSecret(engine_, SessionKey, sealed, SessionSecret);
      }
      break;
    }
    // The server could not read the login block's proof.
    if (code == DUVEZE_REMOTECONNECT) RaiseKeyMismatch();
    if (code != DUVEZE_REMOTEINVLOGIN) RaiseRefusal(code, true);
    RemoteUser.clear();
    RemotePassword.clear();
    if (++tries == 3) RaiseRefusal(code, true);
  }
  logged_in_ = true;
  StartPing();
}

void TDataSession::Logout() {
  if (!logged_in_) return;
  StopPing();
  TRequestLockScope lock(*this);
  try {
    if (connected_) {
      Request.Begin(REQUEST_LOGOUT);
      FinishRequest();
      SendRequest();
      AwaitServerClose();
    }
  } catch (const EDUVEZEEngineError&) {
    // The connection is gone; so is the server's session with it.
  } catch (...) {
    logged_in_ = false;
    Disconnect();
    throw;
  }
  logged_in_ = false;
  Disconnect();
}

void TDataSession::AwaitServerClose() {
  // The server gives the session and its user's connection back before it
  // closes, so once the close is seen a new login of this user is never
  // refused for this connection. Bounded: a server that does not close
  // within the time is left to end the session on its own.
  constexpr int kLogoutCloseWaitMs = 10000;
  if (!Socket) return;
  const uint32_t start = platform::TickCount();
  const uint32_t limit = static_cast<uint32_t>(std::min(std::max(RemoteTimeoutMs(), 1000), kLogoutCloseWaitMs));
  uint8_t drained[512];
  try {
    for (;;) {
      const uint32_t spent = platform::TickCount() - start;
      if (spent >= limit) return;
      size_t got = 0;
      // Anything the server still sends (nothing is expected) is dropped.
      if (Socket->Stream().ReceiveSome(drained, static_cast<int>(limit - spent), got) !=
          platform::SocketStream::ReceiveResult::kData) {
        return;
      }
    }
  } catch (const std::exception&) {
    // Reset by the server: closed as well.
  }
}

void TDataSession::SendSessionParams() {
  TRequestLockScope lock(*this);
  CheckConnected();
  Request.Begin(REQUEST_SESSIONPARAMS);
  Request.WriteBool(force_buffer_flush_);
  Request.WriteBool(strict_change_detection_);
  Request.WriteU8(lock_retry_count_);
  Request.WriteU16(lock_wait_time_);
  Request.WriteU8(lock_protocol_);
  Request.WriteU16(progress_steps_);
  FinishRequest();
  SendAndReceive();
  CheckReplyError();
}

// --- Lost connections ------------------------------------------------------------------

void TDataSession::HandleConnectionLost() {
  if (StopAsking) platform::classlib::Abort();
  if (ReconnectHook.Assigned()) {
    bool go_on = true;
    ReconnectHook(go_on, StopAsking);
    if (!go_on) platform::classlib::Abort();
    StopAsking = false;
  }
  Reconnect();
}

void TDataSession::Reconnect() {
  TRequestLockScope lock(*this);
  if (connected_) return;
  const uint32_t start = platform::TickCount();
  try {
    OpenSocket();
  } catch (const platform::ESocketError&) {
    // The server is gone (no one listens, or the host is unreachable): the
    // request that found its connection lost fails with that, as an engine
    // error naming the server, the socket's error kept in the context.
    engine_.RaiseError(DUVEZE_REMOTECOMMLOST,
                       {.RemoteName = RemoteServerName(), .Message = "no new connection could be opened"});
  }
  try {
    Trace(tkReconnect, start);
    // Each connection starts from the key of the encryption password; the
    // challenge, when the server gives one, makes this connection's own.
    const bool waiting = RequestEncipheredSize != 0 && Request.Bytes().size() == RequestEncipheredSize;
    std::vector<uint8_t> old_key = SessionKey;
    ChallengeLogin = false;
    engine_.CryptoInit(KeyDigest, SessionKey);
    {
      ConnectingScope connecting(Connecting);
      SendReconnectRequest();
    }
    if (waiting) Request.Rekey(old_key, SessionKey);
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TDataSession::SendReconnectRequest() {
  TRequestLockScope lock(*this);
  // In the side frame: the request frame waits to be sent again.
  BeginConnectionFrame(side_, REQUEST_RECONNECT);
  FinishFrame(side_);
  SendFrameOf(side_);
  ReceiveReply();
  if (ReplyCode() != kReplySuccess) RaiseReconnectRefusal(ReplyCode());
  // A server of the older form has attached the session already; one that
  // took the challenge login asks for the proof made with the session
  // secret, in the connection's second request (enciphered as the
  // connection is).
  if (Reply.Remaining() == 0) return;
  ServerCapability = Reply.ReadU32();
  TakeChallenge();
  if (!ChallengeLogin) return;
  const TMD5Digest proof = ReconnectProof(SessionSecret, Challenge, SessionID);
  Connecting = false;
  side_.Begin(REQUEST_RECONNECT);
  side_.WriteParam(proof);
  FinishFrame(side_);
  SendFrameOf(side_);
  ReceiveReply();
  if (ReplyCode() != kReplySuccess) RaiseReconnectRefusal(ReplyCode());
}

// --- Ping ----------------------------------------------------------------------------------

bool TDataSession::PingRunning() {
  std::lock_guard<std::mutex> lock(ping_lock_);
  return ping_thread_ != nullptr;
}

void TDataSession::StartPing() {
  if (!logged_in_ || !remote_ping_) return;
  {
    std::lock_guard<std::mutex> lock(ping_lock_);
    if (ping_thread_) return;
    ping_thread_ = std::make_unique<TPingThread>(*this);
  }
  ping_timer_.SetOnTimer([this](TThreadTimer&) { OnPingTimer(); });
  ping_timer_.SetInterval(uint32_t{remote_ping_interval_} * 1000);
  ping_timer_.SetEnabled(true);
}

void TDataSession::StopPing() {
  ping_timer_.SetEnabled(false);
  std::unique_ptr<TPingThread> thread;
  {
    std::lock_guard<std::mutex> lock(ping_lock_);
    thread = std::move(ping_thread_);
  }
  thread.reset();  // waits for a ping under way
}

void TDataSession::OnPingTimer() {
  std::lock_guard<std::mutex> lock(ping_lock_);
  if (ping_thread_) ping_thread_->Wake();
}

void TDataSession::SendPing() {
  TRequestLockScope lock(*this);
  if (!connected_ || !logged_in_) return;
  PingPending = true;
  try {
    side_.Begin(REQUEST_PING);
    FinishFrame(side_);
    TrySendFrame(side_);
  } catch (...) {
    // A ping that cannot be built is no reason to stop anything.
  }
  PingPending = false;
}

}  // namespace engine
