// The request and reply primitives of a remote session: building a request
// in the session's frame, sending it, receiving and decoding the reply,
// serving the callbacks the session answers itself, and raising a reply's
// engine error.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "engine/foundation/wire/name_list.h"
#include "engine/foundation/wire/request_resend.h"
#include "engine/storage/data_session.h"
#include "platform/classlib/db.h"
#include "platform/clock.h"

namespace engine {

namespace {

// Progress between pieces: reported each time the percentage has grown by
// the session's step, and at the end; nothing while a ping is pending (a
// ping never reports to the application, and on the ping's thread nothing
// of the application's settings or hooks is read).
class TProgressSteps {
 public:
  TProgressSteps(const TDataSession& session, const TSendReceiveProgressHook& hook)
      : hook_(hook), muted_(session.PingPending.load() || !hook.Assigned()),
        step_(muted_ ? 100 : session.ProgressPercentStep()) {}

  // The first report of a receive comes once its first bytes are in, and
  // is preceded by (0, 0) as a send's start is.
  void Report(size_t done, size_t total) {
    if (!started_) Start();
    if (muted_) return;
    const int32_t percent = total == 0 ? 100 : static_cast<int32_t>((uint64_t{done} * 100 + total / 2) / total);
    if (percent < last_ + step_ && !(done == total && percent == 100)) return;
    hook_(static_cast<int32_t>(std::min<size_t>(done, INT32_MAX)), percent);
    last_ = percent;
  }
  void Start() {
    started_ = true;
    if (!muted_) hook_(0, 0);
  }

 private:
  const TSendReceiveProgressHook& hook_;
  bool muted_;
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
  if (--lock_depth_ == 0) {
    Request.Trim();
    Reply.Trim();
  }
  request_lock_.unlock();
}

void TDataSession::AttachSocket(std::shared_ptr<TDataSocket> socket) {
  Socket = std::move(socket);
  connected_ = Socket != nullptr;
}

void TDataSession::Disconnect() {
  const uint32_t start = platform::TickCount();
  const bool was_connected = connected_;
  if (Socket) Socket->Close();
  Socket.reset();
  connected_ = false;
  if (was_connected) Trace(tkDisconnect, start);
}

void TDataSession::FinishRequest() { FinishFrame(Request); }

void TDataSession::FinishFrame(TFrame& frame) {
  const bool enciphered = remote_encryption_ && !Connecting;
  frame.Finish(RemoteCompression, ServerVersion,
               enciphered ? std::span<uint8_t>(SessionKey) : std::span<uint8_t>());
  if (&frame == &Request) RequestEncipheredSize = enciphered ? frame.Bytes().size() : 0;
}

void TDataSession::SendRequest() { SendFrameOf(Request); }

void TDataSession::SendFrameOf(TFrame& frame) {
  if (!TrySendFrame(frame)) RaiseConnectionLost();
}

bool TDataSession::TrySendFrame(TFrame& frame) {
  TProgressSteps progress(*this, SendProgressHook);
  progress.Start();
  const uint32_t start = platform::TickCount();
  // Held for the transfer: a progress hook may disconnect meanwhile, which
  // closes the socket (the rest of the transfer fails) but must not free it.
  const std::shared_ptr<TDataSocket> socket = Socket;
  try {
    if (!connected_ || !socket) return false;
    // Between two exchanges nothing is due from the server: a readable
    // connection was closed by it (an idle time-out) or is out of step.
    // Either way it is lost before this frame went out, which lets
    // SendAndReceive send a request that changes data again. The first
    // request of a connection is the exception: a server that turns the
    // connection away (it is full) answers as it accepts, before the
    // request arrives, and the answer is read after the request is sent.
    if (!Connecting && socket->WaitForData(0)) throw platform::ESocketError(EPIPE);
    if (&frame == &Request) request_sent_ = true;
    SendFrame(socket->Stream(), frame, RemoteTimeoutMs(),
              [&](size_t done, size_t total) { progress.Report(done, total); });
  } catch (const platform::ESocketError& error) {
    engine_.SetLastSocketErrorCode(static_cast<uint32_t>(error.OSError()));
    Disconnect();
    return false;
  }
  Trace(tkRequest, start, &frame);
  return true;
}

bool TDataSession::DecodeReply() {
  const bool enciphered = remote_encryption_ && !Connecting;
  return Reply.Decode(enciphered ? std::span<uint8_t>(SessionKey) : std::span<uint8_t>(),
                      logged_in_ ? MaxFrameLength : kMaxFrameBeforeLogin);
}

uint16_t TDataSession::ReceiveReply() {
  for (;;) {
    // Held for the transfer, as in TrySendFrame.
    const std::shared_ptr<TDataSocket> socket = Socket;
    if (!connected_ || !socket) RaiseConnectionLost();
    const uint32_t start = platform::TickCount();
    TProgressSteps progress(*this, ReceiveProgressHook);
    TFrameReceiveOptions options;
    options.TimeoutMs = RemoteTimeoutMs();
    options.MaxFrameLength = logged_in_ ? MaxFrameLength : kMaxFrameBeforeLogin;
    options.Progress = [&](size_t done, size_t total) { progress.Report(done, total); };
    TFrameResult result;
    try {
      result = Reply.Receive(socket->Stream(), options);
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
    Trace(tkReply, start, &Reply);
    if (Reply.Code() != kReplyCallback) return 0;

    const uint16_t kind = Reply.ReadU16();
    if (kind == ckPasswordNeeded) {
      const bool go_on = RequestPassword();
      AnswerCallback([&](TFrame& answer) { answer.WriteBool(go_on); });
    } else if (kind == ckProcedureProgress) {
      const std::string status = Reply.ReadString();
      const uint16_t percent = Reply.ReadU16();
      bool abort = Reply.ReadBool();
      if (ProcedureProgressHook.Assigned()) ProcedureProgressHook(status, percent, abort);
      AnswerCallback([&](TFrame& answer) { answer.WriteBool(abort); });
    } else {
      return kind;
    }
  }
}

void TDataSession::AnswerCallback(const std::function<void(TFrame&)>& write) {
  side_.Begin(REQUEST_CALLBACKRESPONSE);
  if (write) write(side_);
  FinishFrame(side_);
  SendFrameOf(side_);
}

uint16_t TDataSession::SendAndReceive() {
  const TRequestCode code = Request.Code();
  for (bool retried = false;; retried = true) {
    request_sent_ = false;
    try {
      SendRequest();
      return ReceiveReply();
    } catch (const EDUVEZEEngineError& error) {
      const bool lost = !connected_ && error.ErrorCode == DUVEZE_REMOTECOMMLOST;
      if (retried || !lost) {
        if (connected_) Disconnect();
        throw;
      }
    } catch (...) {
      // A hook's abort or error, or a reply that could not be read: the
      // connection may stand inside a frame, so it goes.
      if (connected_) Disconnect();
      throw;
    }
    const bool sent = request_sent_;
    HandleConnectionLost();
    if (sent && RequestResend(code) != TRequestResend::kSafe) RaiseConnectionLost();
  }
}

void TDataSession::Trace(TTraceKind kind, uint32_t start_tick, const TFrame* frame) {
  if (PingPending.load() || !RemoteTrace || !TraceHook.Assigned()) return;
  TTraceEvent event;
  event.Kind = kind;
  event.Duration = platform::TickCount() - start_tick;
  event.Encrypted = remote_encryption_;
  event.Compression = RemoteCompression;
  event.RemoteHost = RemoteHost;
  event.RemoteAddress = RemoteAddress;
  event.RemotePort = RemotePort;
  event.RemoteService = RemoteService;
  event.RemoteUser = RemoteUser;
  if (frame != nullptr && kind == tkRequest) {
    event.RequestCode = frame->Code();
    event.RequestSize = static_cast<uint32_t>(frame->Bytes().size());
  } else if (frame != nullptr && kind == tkReply) {
    event.ReplyCode = frame->Code();
    event.ReplySize = frame->Header().TotalLength;
  }
  const TTraceRecord record = MakeTraceRecord(event, platform::LocalDateTime());
  TraceHook(record);
}

void TDataSession::RunRequest(TRequestCode code, const TFrameWriter& write, const TFrameWriter& read,
                              const TCallbackServer& callback) {
  TRequestLockScope lock(*this);
  CheckConnected();
  SetRequestCode(code);
  BeginRequest();
  if (write) write(Request);
  FinishRequest();
  uint16_t kind = SendAndReceive();
  while (ReplyCode() == kReplyCallback && callback && callback(kind, Reply)) kind = ReceiveReply();
  CheckReplyError();
  if (read) read(Reply);
  Reply.CheckEnd();
}

void TDataSession::DeleteAllMemoryTables() {
  RunRequest(REQUEST_DELALLMEMTABLES, [](TFrame& request) { request.WriteString(kMemoryDatabaseName); });
}

void TDataSession::GetDatabaseNames(std::vector<std::string>& names) {
  names.clear();
  RunRequest(REQUEST_GETDBNAMES, {}, [&](TFrame& reply) { names = ReadNameList(reply); });
}

void TDataSession::GetProcedureNames(std::vector<std::string>& names) {
  names.clear();
  RunRequest(REQUEST_GETPROCNAMES, {}, [&](TFrame& reply) { names = ReadNameList(reply); });
}

uint32_t TDataSession::GetDatabaseRights(std::string_view database) {
  uint32_t rights = 0;
  RunRequest(
      REQUEST_GETDBUSER,
      [&](TFrame& request) {
        request.WriteString(database);
        request.WriteString(RemoteUser);
      },
      [&](TFrame& reply) { rights = reply.ReadU32(); });
  return rights;
}

void TDataSession::SetOwnPassword(std::string_view password) {
  RunRequest(kRequestSetOwnPassword, [&](TFrame& request) {
    request.WriteString(RemoteUser);
    request.WriteString(password);
  });
  RemotePassword = std::string(password.substr(0, 255));
}

std::string TDataSession::GetServerName() {
  std::string name;
  RunRequest(REQUEST_GETSERVERNAME, {}, [&](TFrame& reply) { name = reply.ReadString(); });
  return name;
}

std::string TDataSession::GetServerDescription() {
  std::string description;
  RunRequest(REQUEST_GETSERVERDESC, {}, [&](TFrame& reply) { description = reply.ReadString(); });
  return description;
}

double TDataSession::GetServerDateTime() {
  double value = 0;
  RunRequest(REQUEST_GETDATETIME, {}, [&](TFrame& reply) { value = reply.ReadDouble(); });
  return value;
}

double TDataSession::GetServerUTCDateTime() {
  double value = 0;
  RunRequest(REQUEST_GETUTCDATETIME, {}, [&](TFrame& reply) { value = reply.ReadDouble(); });
  return value;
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
