// The request and reply primitives of a remote session: building a request
// in the session's frame, sending it, receiving and decoding the reply,
// serving the callbacks the session answers itself, and raising a reply's
// engine error.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/storage/data_session.h"
#include "platform/classlib/db.h"

namespace engine {

namespace {

// Progress between pieces: reported each time the percentage has grown by
// the session's step, and at the end; nothing while a ping is pending (a
// ping never reports to the application).
class TProgressSteps {
 public:
  TProgressSteps(const TDataSession& session, const TSendReceiveProgressHook& hook)
      : session_(session), hook_(hook), step_(session.ProgressPercentStep()) {}

  // The first report of a receive comes once its first bytes are in, and
  // is preceded by (0, 0) as a send's start is.
  void Report(size_t done, size_t total) {
    if (!started_) Start();
    if (!hook_.Assigned() || session_.PingPending.load()) return;
    const int32_t percent = total == 0 ? 100 : static_cast<int32_t>((uint64_t{done} * 100 + total / 2) / total);
    if (percent < last_ + step_ && !(done == total && percent == 100)) return;
    hook_(static_cast<int32_t>(std::min<size_t>(done, INT32_MAX)), percent);
    last_ = percent;
  }
  void Start() {
    started_ = true;
    if (hook_.Assigned() && !session_.PingPending.load()) hook_(0, 0);
  }

 private:
  const TDataSession& session_;
  const TSendReceiveProgressHook& hook_;
  int32_t step_;
  int32_t last_ = 0;
  bool started_ = false;
};

}  // namespace

int TDataSession::RemoteTimeoutMs() const {
  const int64_t milliseconds = int64_t{RemoteTimeout} * 1000;
  return static_cast<int>(std::clamp<int64_t>(milliseconds, 0, INT_MAX));
}

void TDataSession::Unlock() {
  Request.Trim();
  Reply.Trim();
  request_lock_.unlock();
}

void TDataSession::AttachSocket(std::shared_ptr<TDataSocket> socket) {
  Socket = std::move(socket);
  connected_ = Socket != nullptr;
}

void TDataSession::Disconnect() {
  if (Socket) Socket->Close();
  Socket.reset();
  connected_ = false;
}

void TDataSession::FinishRequest() {
  const bool enciphered = remote_encryption_ && !Connecting;
  Request.Finish(RemoteCompression, ServerVersion,
                 enciphered ? std::span<uint8_t>(SessionKey) : std::span<uint8_t>());
}

void TDataSession::SendRequest() {
  TProgressSteps progress(*this, SendProgressHook);
  progress.Start();
  try {
    if (!connected_ || !Socket) RaiseConnectionLost();
    SendFrame(Socket->Stream(), Request, RemoteTimeoutMs(),
              [&](size_t done, size_t total) { progress.Report(done, total); });
  } catch (const platform::ESocketError& error) {
    engine_.SetLastSocketErrorCode(static_cast<uint32_t>(error.OSError()));
    Disconnect();
    RaiseConnectionLost();
  }
}

bool TDataSession::DecodeReply() {
  const bool enciphered = remote_encryption_ && !Connecting;
  return Reply.Decode(enciphered ? std::span<uint8_t>(SessionKey) : std::span<uint8_t>(),
                      logged_in_ ? MaxFrameLength : kMaxFrameBeforeLogin);
}

uint16_t TDataSession::ReceiveReply() {
  for (;;) {
    if (!connected_ || !Socket) RaiseConnectionLost();
    TProgressSteps progress(*this, ReceiveProgressHook);
    TFrameReceiveOptions options;
    options.TimeoutMs = RemoteTimeoutMs();
    options.MaxFrameLength = logged_in_ ? MaxFrameLength : kMaxFrameBeforeLogin;
    options.Progress = [&](size_t done, size_t total) { progress.Report(done, total); };
    TFrameResult result;
    try {
      result = Reply.Receive(Socket->Stream(), options);
    } catch (const platform::ESocketError& error) {
      engine_.SetLastSocketErrorCode(static_cast<uint32_t>(error.OSError()));
      result = TFrameResult::kBad;
    }
    if (result == TFrameResult::kTimedOut) {
      if (!TimeoutHook.Assigned()) {
        Disconnect();
        RaiseConnectionLost();
      }
      bool stay_connected = false;
      TimeoutHook(stay_connected);
      if (stay_connected) continue;
      Disconnect();
      platform::classlib::Abort();
    }
    if (result == TFrameResult::kBad || !DecodeReply()) {
      Disconnect();
      RaiseConnectionLost();
    }
    if (Reply.Code() != kReplyCallback) return 0;

    const uint16_t kind = Reply.ReadU16();
    if (kind == ckPasswordNeeded) {
      const bool go_on = RequestPassword();
      Request.Begin(REQUEST_CALLBACKRESPONSE);
      Request.WriteBool(go_on);
    } else if (kind == ckProcedureProgress) {
      const std::string status = Reply.ReadString();
      const uint16_t percent = Reply.ReadU16();
      bool abort = Reply.ReadBool();
      if (ProcedureProgressHook.Assigned()) ProcedureProgressHook(status, percent, abort);
      Request.Begin(REQUEST_CALLBACKRESPONSE);
      Request.WriteBool(abort);
    } else {
      return kind;
    }
    FinishRequest();
    SendRequest();
  }
}

uint16_t TDataSession::SendAndReceive() {
  SendRequest();
  return ReceiveReply();
}

void TDataSession::CheckReplyError() {
  if (Reply.Code() != kReplySuccess) RaiseReplyError();
}

void TDataSession::RaiseReplyError() {
  const TEngineErrorContext context = Reply.ReadErrorContext(ServerVersion);
  const std::string server = RemoteServerName();
  engine_.RaiseError(Reply.Code(), ReplyErrorNames(context, server));
}

}  // namespace engine
