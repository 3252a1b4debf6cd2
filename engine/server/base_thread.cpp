#include "engine/server/base_thread.h"

#include <algorithm>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/request_body_limit.h"
#include "engine/server/base_session.h"
#include "engine/server/data_server.h"
#include "platform/system_info.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Engine errors a client meets in ordinary work; they are answered but not
// logged.
bool QuietError(TEngineErrorCode code) {
  return code == DUVEZE_KEYORRECDELETED || code == DUVEZE_NOCURRREC || code == DUVEZE_RECNOTFOUND ||
         code == DUVEZE_KEYVIOL;
}

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EDUVEZEEngineError& engine_error) {
    return engine_error.what();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

TBaseThread::TBaseThread(TDataServer& server, platform::SocketStream stream)
    : server_(server),
      stream_(std::move(stream)),
      peer_address_(stream_.PeerAddress()),
      accepted_at_(Clock::now()),
      request_(server.Engine()),
      replies_{TFrame(server.Engine()), TFrame(server.Engine()), TFrame(server.Engine())},
      reply_(&replies_[0]) {
  request_.SetBudget(&server.FrameBudget());
}

TBaseThread::~TBaseThread() = default;

void TBaseThread::Cut() {
  terminated_.store(true);
  stream_.Shutdown();
  std::lock_guard<std::mutex> lock(pause_lock_);
  pause_wake_.notify_all();
}

bool TBaseThread::PauseUnlessCut(int milliseconds) {
  std::unique_lock<std::mutex> lock(pause_lock_);
  return !pause_wake_.wait_for(lock, std::chrono::milliseconds(std::max(milliseconds, 0)),
                               [&] { return terminated_.load(); });
}

// --- The connection ------------------------------------------------------------------

void TBaseThread::ClientExecute() {
  runner_.store(std::this_thread::get_id());
  thread_id_.store(platform::ThreadId());
  try {
    if (Connected()) InitConnection();
    while (Connected()) {
      TReceive received;
      try {
        received = ReceiveRequest();
      } catch (const std::exception& error) {
        Log(llError, lcRequest, std::string("Internal error receiving request [") + error.what() + "]");
        CloseConnection();
        continue;
      }
      if (received == TReceive::kRefused) {
        ReplyBudgetRefused();
        if (!SendReply()) CloseConnection();
        continue;
      }
      if (received != TReceive::kComplete) {
        CloseConnection();
        continue;
      }
      try {
        ProcessRequest();
      } catch (const std::exception& error) {
        Log(llError, lcRequest, std::string("Internal error processing request [") + error.what() + "]");
        CloseConnection();
      }
    }
    FinishConnection();
  } catch (const std::exception& error) {
    try {
      Log(llError, lcRequest, std::string("Internal error [") + error.what() + "]");
    } catch (...) {
    }
  } catch (...) {
  }
  // Whatever happened, the session is let go before the thread ends: the
  // registry must never point at a finished thread.
  if (session_) {
    try {
      DoneConnection();
    } catch (...) {
    }
  }
  if (session_) ReleaseSession();
  prelogin_slot_.Release();
  stream_.Close();
}

void TBaseThread::RefuseAtOnce(uint16_t code, platform::SocketDrain& drain) {
  constexpr int kRefusalSendMs = 50;
  // Long enough for a client on a slow link to send its first request and
  // read the answer; the drain holds a bounded number of them.
  constexpr int kRefusalLingerMs = 3000;
  try {
    ReplyEmpty(code);
    SendFrame(stream_, *reply_, kRefusalSendMs);
  } catch (...) {
    // The peer is gone or not reading: it learns from the closed connection.
  }
  prelogin_slot_.Release();
  drain.Add(std::move(stream_), kRefusalLingerMs, kMaxFrameBeforeLogin);
}

void TBaseThread::InitConnection() {
  Connecting = true;
  CloseAfterReply = false;
  RemoteAddress = stream_.PeerAddress();
  ClientIdentity.clear();
  ClientMarker = 0;
  Encrypted = false;
  cipher_context_ = server_.CipherContext();
  session_level_ = 0;
  challenge_login_ = false;
  reconnect_pending_ = false;
  logged_in_here_ = false;
  reconnected_ = false;
}

void TBaseThread::FinishConnection() {
  CloseConnection();
  DoneConnection();
  cipher_context_.clear();
  Connecting = false;
  CloseAfterReply = false;
}

void TBaseThread::CloseConnection() {
  // Only marked: the socket is shut when the thread ends, after its session
  // was let go, so a client that sees its connection end after LOGOUT finds
  // the session's tables, locks and files already given back.
  closed_ = true;
}

TBaseThread::TReceive TBaseThread::ReceiveRequest(std::optional<std::chrono::steady_clock::time_point> deadline) {
  int wait = server_.ConnectionTimeoutMs();
  if (request_number_ == 0) wait = std::min(wait, server_.FirstFrameTimeoutMs());
  const bool logged_in = LoggedIn();
  TFrameReceiveOptions options;
  options.TimeoutMs = wait;
  options.MaxFrameLength = logged_in ? kDefaultMaxFrameLength : kMaxFrameBeforeLogin;
  options.PieceTimeoutMs = std::min(server_.FrameStallTimeoutMs(), server_.ConnectionTimeoutMs());
  options.Stop = &terminated_;
  // Before login every byte, the frame's first ones included, must be in
  // by the login deadline, however the peer trickles them. After it, a
  // large frame must keep a minimum rate, so that a frame announced and
  // never sent cannot hold its memory.
  if (!logged_in) {
    options.Deadline = accepted_at_ + std::chrono::milliseconds(server_.LoginDeadlineMs());
    constexpr uint8_t kFramesPastLoginDeadline = 2;
    if (Clock::now() >= *options.Deadline && frames_past_login_deadline_++ >= kFramesPastLoginDeadline) {
      return TReceive::kTimedOut;
    }
  } else {
    options.MinBytesPerSecond = server_.MinFrameBytesPerSecond();
  }
  if (deadline) options.Deadline = options.Deadline ? std::min(*options.Deadline, *deadline) : *deadline;
  if (terminated_.load()) return TReceive::kBad;
  TFrameResult result = TFrameResult::kTimedOut;
  try {
    result = request_.Receive(stream_, options);
  } catch (const platform::ESocketError&) {
    return TReceive::kBad;
  }
  if (result == TFrameResult::kRefused) {
    ++request_number_;
    return TReceive::kRefused;
  }
  if (result != TFrameResult::kComplete) return result == TFrameResult::kTimedOut ? TReceive::kTimedOut : TReceive::kBad;
  ++request_number_;
  return TReceive::kComplete;
}

std::span<uint8_t> TBaseThread::FrameKey() {
  if (Connecting || !Encrypted) return {};
  return cipher_context_;
}

bool TBaseThread::DecodeRequest() {
  const uint32_t limit = LoggedIn() ? kDefaultMaxFrameLength : kMaxFrameBeforeLogin;
  return request_.Decode(FrameKey(), limit, &session_level_, &RequestBodyLimit);
}

void TBaseThread::ReplyBudgetRefused() {
  reply_ = &replies_[0];
  reply_depth_ = 0;
  try {
    server_.FrameBudget().RaiseRefused();
  } catch (...) {
    ErrorReply(std::current_exception());
  }
  request_.Trim();
}

void TBaseThread::ProcessRequest() {
  bool decoded = false;
  try {
    decoded = DecodeRequest();
  } catch (const EDUVEZEEngineError& error) {
    if (error.ErrorCode != DUVEZE_OSENOMEM) throw;
    // No room to inflate it now: answered, and the connection goes on.
    if (request_.Code() != REQUEST_PING) {
      ReplyBudgetRefused();
      if (!SendReply()) CloseConnection();
    }
    request_.Trim();
    return;
  }
  if (!decoded) {
    // The first frames of an encrypted connection that do not decipher are
    // most often a client with another encryption password.
    if (Encrypted && !Connecting && !LoggedIn()) {
      server_.LogRefusal(llWarning, lcConnectionRefused, "Connection closed, the encryption password may be wrong",
                         LogContext());
    }
    CloseConnection();
    return;
  }
  const uint16_t code = request_.Code();
  // The answer to a callback whose deadline passed ended its request with
  // that request's error reply; a reply to it as well would answer the
  // client's next request, and every reply after it would be one out of
  // step. It is dropped, unanswered, as a ping is.
  if (late_answer_owed_ && code == REQUEST_CALLBACKRESPONSE) {
    request_.Trim();
    return;
  }
  late_answer_owed_ = false;
  reply_ = &replies_[0];
  reply_depth_ = 0;
  callback_unanswered_ = false;
  DispatchRequest(code);
  // A refused connection gives its slot back before its refusal is sent:
  // the client that reads the refusal and connects again is not refused
  // for the connection it has just left.
  if (prelogin_slot_.Held() && (LoggedIn() || CloseAfterReply)) prelogin_slot_.Release();
  // A connection whose first request was answered is under way for
  // another step: connections that stopped are shed before it.
  if (prelogin_slot_.Held() && request_number_ == 1 && code != REQUEST_PING && reply_->Code() == kReplySuccess) {
    prelogin_slot_.MarkProgressed(TAddressSlots::Clock::now());
  }
  if (Connected() && code != REQUEST_PING) {
    if (!SendReply() || CloseAfterReply) CloseConnection();
    Connecting = false;
  }
  request_.Trim();
  for (TFrame& frame : replies_) frame.Trim();
}

void TBaseThread::DispatchRequest(uint16_t /*code*/) { ReplyUnknownRequest(); }

// --- Sessions --------------------------------------------------------------------------

bool TBaseThread::AdoptSession(std::shared_ptr<TBaseSession> session) {
  std::unique_lock<std::mutex> owner(session->OwnerLock(), std::try_to_lock);
  if (!owner.owns_lock()) return false;
  owner_lock_ = std::move(owner);
  session_ = std::move(session);
  return true;
}

std::shared_ptr<TBaseSession> TBaseThread::ReleaseSession() {
  if (owner_lock_.owns_lock()) owner_lock_.unlock();
  owner_lock_ = std::unique_lock<std::mutex>();
  return std::move(session_);
}

std::string TBaseThread::SessionUserName() const { return session_ ? session_->UserName : std::string(); }

bool TBaseThread::CheckSessionValid() {
  if (session_ && !session_->RemoveRequested && TSafeObject::IsValid(session_.get())) return true;
  ReplyUnknownRequest();
  return false;
}

bool TBaseThread::CheckLoggedIn() {
  if (LoggedIn()) return true;
  ReplyUnknownRequest();
  return false;
}

// --- Shared by the ports' connection requests ----------------------------------------------

namespace {
constexpr int64_t kSupportedMajorVersion = 4;
constexpr int64_t kVersionCapability = 42300;  // connection replies carry a capability value
constexpr int kReconnectRetryMs = 200;
constexpr int kRefusedLoginsBeforeClose = 3;
}  // namespace

bool TBaseThread::DispatchConnectionRequest(uint16_t code) {
  if (code == REQUEST_PING) return true;
  if (code == REQUEST_CONNECTPARAMS || code == REQUEST_RECONNECT) {
    // Only the first request of a connection may attach it to a session.
    // The proof of a reconnection of the challenge form comes second.
    const bool proof = code == REQUEST_RECONNECT && RequestNumber() == 2 && reconnect_pending_;
    if (RequestNumber() != 1 && !proof) {
      ReplyUnknownRequest();
      return true;
    }
    bool accepted = false;
    Guarded([&] { accepted = code == REQUEST_CONNECTPARAMS ? HandleConnectParams() : HandleReconnect(); });
    if (!accepted) CloseAfterReply = true;
    return true;
  }
  if (!CheckSessionValid()) return true;
  if (code == REQUEST_LOGIN) {
    if (LoggedIn()) {
      ReplyUnknownRequest();
    } else {
      Guarded([&] { HandleLogin(); });
    }
    return true;
  }
  return !CheckLoggedIn();
}

bool TBaseThread::HandleConnectParams() {
  ReplyUnknownRequest();
  return false;
}

bool TBaseThread::HandleReconnect() {
  ReplyUnknownRequest();
  return false;
}

void TBaseThread::HandleLogin() { ReplyUnknownRequest(); }

void TBaseThread::ReadConnectParams() {
  ClientVersion = request_.ReadI64();
  Encrypted = request_.ReadBool();
  ClientIdentity = request_.ReadString();
  ClientMarker = request_.ReadU32();
}

uint32_t TBaseThread::ReadReconnectParams() {
  ClientVersion = request_.ReadI64();
  const uint32_t session_id = request_.ReadU32();
  Encrypted = request_.ReadBool();
  ClientIdentity = request_.ReadString();
  ClientMarker = request_.ReadU32();
  return session_id;
}

bool TBaseThread::SupportedClientVersion() const { return ClientVersion / 10000 == kSupportedMajorVersion; }

void TBaseThread::ReplyConnectionAccepted() {
  BeginReply(kReplySuccess);
  reply_->WriteU32(session_ ? session_->SessionID() : 0);
  reply_->WriteI64(kWireVersion);
  if (ClientVersion >= kVersionCapability) {
    reply_->WriteU32(kCapabilityServer | (challenge_login_ ? kCapabilityChallenge : 0));
  }
  reply_->WriteString(kServerEdition);
  if (challenge_login_) reply_->WriteParam(challenge_);
  FinishReply();
}

void TBaseThread::Refuse(uint16_t code, uint8_t category, std::string_view message) {
  if (category == lcConnectionRefused || category == lcAddressBlocked) {
    server_.LogRefusal(llWarning, category, message, LogContext());
  } else {
    Log(llWarning, category, message);
  }
  ReplyEmpty(code);
}

void TBaseThread::PauseAfterRefusedLogin() {
  PauseUnlessCut(server_.LoginFailureDelayMs());
  if (++refused_logins_ >= kRefusedLoginsBeforeClose) CloseAfterReply = true;
}

bool TBaseThread::RetryWhileBusy(const std::function<bool(bool& busy)>& attach) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(server_.ConnectionTimeoutMs());
  for (;;) {
    bool busy = false;
    if (attach(busy)) return true;
    if (!busy || Clock::now() >= deadline || !PauseUnlessCut(kReconnectRetryMs)) return false;
  }
}

// --- Replies ----------------------------------------------------------------------------

void TBaseThread::FinishReply() { reply_->Finish(session_level_, ClientVersion, FrameKey()); }

bool TBaseThread::SendReply() {
  if (!Connected()) return false;
  try {
    // While a callback waits for its answer, its question and the replies
    // to nested requests are all sent by its deadline.
    SendFrame(stream_, *reply_, std::min(server_.FrameStallTimeoutMs(), server_.ConnectionTimeoutMs()), {},
              callback_deadline_);
    return true;
  } catch (const platform::ESocketError&) {
    // A frame sent in part leaves the stream out of step.
    CloseConnection();
    return false;
  }
}

void TBaseThread::ReplyEmpty(uint16_t code) {
  BeginReply(code);
  FinishReply();
}

void TBaseThread::ReplyUnknownRequest() {
  BeginReply(kReplyInvalidRequest);
  reply_->WriteErrorContext({}, ClientVersion);
  FinishReply();
}

void TBaseThread::ErrorReply(std::exception_ptr error) {
  bool quiet = false;
  try {
    std::rethrow_exception(error);
  } catch (const EDUVEZEEngineError& engine_error) {
    quiet = QuietError(engine_error.ErrorCode);
  } catch (...) {
  }
  if (!quiet) Log(llError, lcRequest, "Engine error [" + MessageOf(error) + "]");
  reply_->BeginErrorReply(error, ClientVersion, server_.Engine().TableDataExtension);
  FinishReply();
}

// --- Log ------------------------------------------------------------------------------------

TLogContext TBaseThread::LogContext() const {
  TLogContext context;
  context.ClientVersion = ClientVersion;
  context.ClientAddress = RemoteAddress;
  context.Encrypted = Encrypted;
  context.UserName = SessionUserName();
  context.RequestCode = request_number_ > 0 ? request_.Code() : 0;
  context.ThreadID = thread_id_.load();
  context.SessionID = session_ ? session_->SessionID() : 0;
  return context;
}

void TBaseThread::Log(uint8_t level, uint8_t category, std::string_view message) {
  // Every line a connection writes is one its peer can cause in bulk:
  // summarised per address until the peer has shown a password (or a
  // session's secret), per user after that.
  const bool proved = logged_in_here_ || reconnected_;
  server_.LogRefusal(level, category, message, LogContext(), proved ? TLogPeer::kUser : TLogPeer::kAddress);
}

// --- Callbacks ---------------------------------------------------------------------------------

void TBaseThread::SaveReplyState() {
  ++reply_depth_;
  reply_ = &replies_[reply_depth_];
}

void TBaseThread::RestoreReplyState() {
  --reply_depth_;
  reply_ = &replies_[reply_depth_];
}

TBaseThread::TCallbackOutcome TBaseThread::SendCallback(uint16_t kind, const std::function<void(TFrame&)>& write) {
  const bool waits = CallbackWaitsForAnswer(kind);
  const bool refused_when_ending = kind == ckStatementProgress || kind == ckDataLost ||
                                   kind == ckProcedureProgress || kind == ckRecordError;
  if (refused_when_ending && terminated_.load()) return TCallbackOutcome::kNotSent;
  if (waits && callback_unanswered_) return TCallbackOutcome::kNoAnswer;
  // A callback of a nested request's callback would need a fourth frame;
  // the nesting rules never let one come.
  if (reply_depth_ + 1 >= static_cast<int>(std::size(replies_))) return TCallbackOutcome::kNotSent;
  // One deadline for the answer, fixed before the question is sent: the
  // request may hold a table's read byte meanwhile, and neither a peer
  // slow to read the question or a nested reply, nor a ping or nested
  // request, may make it hold it longer. A nested request's callback ends
  // no later than the one it is nested in.
  const std::optional<Clock::time_point> outer = callback_deadline_;
  struct TRestore {
    std::optional<Clock::time_point>& deadline;
    std::optional<Clock::time_point> outer;
    ~TRestore() { deadline = outer; }
  } restore{callback_deadline_, outer};
  if (waits) {
    auto deadline = Clock::now() + std::chrono::milliseconds(server_.CallbackAnswerTimeoutMs());
    if (outer) deadline = std::min(deadline, *outer);
    callback_deadline_ = deadline;
  }
  SaveReplyState();
  TCallbackOutcome outcome = TCallbackOutcome::kOneWay;
  try {
    BeginReply(kReplyCallback);
    reply_->WriteU16(kind);
    if (write) write(*reply_);
    FinishReply();
    SendReply();
    if (waits) {
      const int waited = WaitForCallbackResponse();
      outcome = waited == 1 ? TCallbackOutcome::kAnswered : TCallbackOutcome::kNoAnswer;
      // The client may still answer after the request ended.
      if (waited == 0 && Connected()) late_answer_owed_ = true;
      if (outcome == TCallbackOutcome::kNoAnswer) callback_unanswered_ = true;
    }
  } catch (...) {
    RestoreReplyState();
    throw;
  }
  RestoreReplyState();
  return outcome;
}

bool TBaseThread::AskPassword() {
  if (SendCallback(ckPasswordNeeded) != TCallbackOutcome::kAnswered) return false;
  return request_.ReadBool();
}

void TBaseThread::ProcedureProgress(std::string_view status, uint16_t percent, bool& abort) {
  const TCallbackOutcome outcome = SendCallback(ckProcedureProgress, [&](TFrame& frame) {
    frame.WriteString(status);
    frame.WriteU16(percent);
    frame.WriteBool(abort);
  });
  if (outcome == TCallbackOutcome::kNotSent) abort = true;
  if (outcome == TCallbackOutcome::kAnswered) abort = request_.ReadBool();
}

int TBaseThread::WaitForCallbackResponse() {
  // The deadline SendCallback fixed before it sent the question.
  const Clock::time_point deadline =
      callback_deadline_.value_or(Clock::now() + std::chrono::milliseconds(server_.CallbackAnswerTimeoutMs()));
  while (Connected()) {
    if (Clock::now() >= deadline) return 0;
    const TReceive received = ReceiveRequest(deadline);
    if (received == TReceive::kTimedOut) return 0;
    // A frame cut at the deadline leaves the stream out of step; one that
    // did not decode, or that the frame memory had no room for (read, not
    // kept), cannot be the answer, and answering it here would put a reply
    // between the callback and the request's own: the connection ends.
    bool decoded = false;
    if (received == TReceive::kComplete) {
      try {
        decoded = DecodeRequest();
      } catch (const EDUVEZEEngineError& error) {
        if (error.ErrorCode != DUVEZE_OSENOMEM) throw;
      }
    }
    if (!decoded) {
      CloseConnection();
      return 2;
    }
    const uint16_t code = request_.Code();
    if (code == REQUEST_CALLBACKRESPONSE) return 1;
    if (code == REQUEST_PING) continue;
    if (nested_ || !FreesNothing(code)) {
      ReplyUnknownRequest();
    } else {
      nested_ = true;
      try {
        DispatchRequest(code);
      } catch (...) {
        nested_ = false;
        throw;
      }
      nested_ = false;
    }
    SendReply();
  }
  return 2;
}

}  // namespace engine
