// TBaseThread: the server's side of one TCP connection, run on a thread of
// its own (the listener makes it, listener.h). It reads request frames,
// hands each to its dispatch, sends the one reply (none to a ping), and
// closes the connection on a time-out, a bad frame, a failed send or a
// refused connection request. It also carries the server side of callbacks:
// in the middle of a request it can send a callback frame (reply code
// 11284), wait for the client's REQUEST_CALLBACKRESPONSE while serving the
// client's other requests, and then resume the interrupted reply.
//
// The base class answers every request with 11308; TServerThread serves
// the main port, TAdminThread the administration port, both starting their
// dispatch with the connection requests' shared part
// (DispatchConnectionRequest).
//
// Encryption: the first request of a connection and the reply to it are
// never enciphered; after that reply, an encrypted connection enciphers
// every frame both ways with the connection's key: with the challenge
// login (wire/login_exchange.h) a key made for this connection alone,
// otherwise a copy of the server's cipher context.
//
// Waits: before the first frame the first-frame deadline; before any frame
// the connection time-out, and for a connection not logged in no later than
// the login deadline after it was accepted; once a frame has begun, each
// further piece within the stall deadline. A wait that runs out closes the
// connection without a reply.
//
// Until its session logs in, a connection holds one of its address's
// pre-login slots (address_slots.h), which it gives back at login or when
// it ends.
//
// Nested requests: while a callback waits, requests that free nothing
// (FreesNothing) are served one level deep; any other gets 11308, a nested
// ping gets nothing. Nested requests and the answer overwrite the request
// frame, so a handler reads all its parameters before its first callback.
//
// Thread-safety: everything belongs to the connection thread, except Cut
// and the identity accessors, which any thread may call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/login_exchange.h"
#include "engine/server/address_slots.h"
#include "engine/server/log_record.h"
#include "platform/socket.h"
#include "platform/socket_drain.h"

namespace engine {

class TBaseSession;
class TDataServer;
struct TReconnectGate;

class TBaseThread {
 public:
  TBaseThread(TDataServer& server, platform::SocketStream stream);
  virtual ~TBaseThread();
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // The thread's body for its connection: serve requests until the
  // connection ends, then DoneConnection. Never throws: failures of the
  // machinery are logged ("Internal error ...") and end the connection.
  void ClientExecute();
  // From any thread: the connection is to end. Stops the thread's waits and
  // shuts its socket; the thread then closes, lets its session go and ends.
  void Cut();
  bool Terminated() const { return terminated_.load(); }
  // Before the thread runs: the pre-login slot the connection holds.
  void HoldPreLoginSlot(TAddressSlots::TSlot slot) { prelogin_slot_ = std::move(slot); }
  // Instead of running: answers the connection's first request, before it
  // arrives, with `code` and an empty body (plain, as a first reply is),
  // and hands the connection to `drain`, which ends it once the client had
  // the time to send its request and read the answer. Waits at most a
  // moment for room to send.
  void RefuseAtOnce(uint16_t code, platform::SocketDrain& drain);
  // The peer's address, from any thread.
  std::string PeerAddress() const { return peer_address_; }
  // True on the thread that runs ClientExecute.
  bool IsCurrentThread() const { return std::this_thread::get_id() == runner_.load(); }
  uint32_t ThreadID() const { return thread_id_.load(); }

  TDataServer& Server() const { return server_; }

  // --- Connection state -----------------------------------------------------------
  bool Connecting = false;       // until the first reply is sent
  bool CloseAfterReply = false;  // close once the reply is sent
  int64_t ClientVersion = 0;
  bool Encrypted = false;
  std::string RemoteAddress;
  std::string ClientIdentity;
  uint32_t ClientMarker = 0;
  // Requests received on this connection, the current one included.
  uint64_t RequestNumber() const { return request_number_; }

  // --- The attached session (owner: this thread) -------------------------------------
  const std::shared_ptr<TBaseSession>& Session() const { return session_; }
  // Takes the session and its owner lock; false (nothing taken) when the
  // lock is held by another thread. Called by the server under its
  // registry lock.
  bool AdoptSession(std::shared_ptr<TBaseSession> session);
  // Gives the owner lock back and forgets the session, which is returned so
  // the caller decides where it may leave memory. Called by the server
  // under its registry lock.
  std::shared_ptr<TBaseSession> ReleaseSession();
  // The session's user name, empty without a session.
  std::string SessionUserName() const;
  bool LoggedIn() const { return !SessionUserName().empty(); }

  // --- Frames ------------------------------------------------------------------------
  TFrame& Request() { return request_; }
  // The reply being built (during a callback, the callback's frame).
  TFrame& Reply() { return *reply_; }
  void BeginReply(uint16_t code) { reply_->Begin(code); }
  // Compresses at the client's session level and enciphers as the
  // connection requires.
  void FinishReply();
  // Sends the finished reply; false when the connection failed or ended.
  // A send that fails closes the connection. While a callback waits for
  // its answer, the send ends by the answer's deadline.
  bool SendReply();
  // A finished reply of `code` without parameters.
  void ReplyEmpty(uint16_t code);
  // 11308 with an empty error context.
  void ReplyUnknownRequest();
  // The error reply of `error`: an engine error's code with its context,
  // any other exception as 11279 with its message. Logged "Engine error
  // [message]" (level 2, category 0) through Log unless the code is 8708,
  // 8709, 8710 or 9729.
  void ErrorReply(std::exception_ptr error);
  // True with a session attached that is not being removed; otherwise the
  // unknown-request reply is built and the answer is false.
  bool CheckSessionValid();
  // True when the session's user logged in; otherwise as above.
  bool CheckLoggedIn();
  // Ends the connection: the request loop stops, and the thread closes the
  // socket when it ends, after letting its session go. Called on this
  // thread only (another thread uses Cut).
  void CloseConnection();
  bool Connected() const { return !closed_ && !terminated_.load() && stream_.IsOpen(); }

  // --- Challenge login (login_block.cpp) ------------------------------------------------
  // The connection took the challenge exchange.
  bool ChallengeLogin() const { return challenge_login_; }
  const TChallenge& Challenge() const { return challenge_; }
  // The session's user logged in on this connection (not a session this
  // connection took by reconnecting).
  bool LoggedInHere() const { return logged_in_here_; }
  // From any thread: the connection is known to be over (cut here, or
  // ended or reset by the peer).
  bool ConnectionGone();

  // --- Log ---------------------------------------------------------------------------------
  // The connection's fields for a log line: user, encryption, address,
  // client version, the current request, thread and session.
  TLogContext LogContext() const;
  // A line of this connection, through the server's one door of the lines
  // a peer causes (refusal_log.h): once per peer and kind per interval,
  // then a count. Until its login (or reconnection) was accepted the peer is
  // its address; after that, its user.
  void Log(uint8_t level, uint8_t category, std::string_view message);

  // --- Callbacks --------------------------------------------------------------------------
  enum class TCallbackOutcome {
    kAnswered,  // the answer's parameters are ready in Request()
    kNoAnswer,  // sent, but the wait timed out or the frame was bad
    kNotSent,   // the thread is ending: the caller answers at once
    kOneWay,    // a kind the client does not answer
  };
  // Sends a callback of `kind` whose parameters `write` appends after the
  // kind, and for the kinds that wait, waits for the answer. The reply
  // being built is kept and restored around it. Kinds 3, 6, 7 and 8 are
  // not sent once the thread is ending. Once a waiting callback of a
  // request went unanswered, the request's further waiting callbacks are
  // not sent and answer kNoAnswer at once: a client that stopped answering
  // cannot make a request wait again for each record or step.
  TCallbackOutcome SendCallback(uint16_t kind, const std::function<void(TFrame&)>& write = {});
  // Callback kind 0: the client's password answer; false without one.
  bool AskPassword();
  // Callback kind 7: the client may set `abort`; without an answer it
  // keeps its value, and a thread that is ending answers true.
  void ProcedureProgress(std::string_view status, uint16_t percent, bool& abort);
  // 0 time-out, 1 the client's REQUEST_CALLBACKRESPONSE arrived (decoded,
  // positioned at its parameters), 2 a bad frame or the connection ended.
  // The answer must come within the server's CallbackAnswerTimeoutMs of
  // the moment SendCallback began to send the question (and within the
  // deadline of a callback it is nested in): a peer slow to read, pings
  // and the nested requests served meanwhile never move it. A
  // frame still arriving at the deadline closes the connection. An answer
  // that comes after the deadline is dropped without a reply.
  int WaitForCallbackResponse();

 protected:
  // Serves one decoded request; builds and finishes its reply (none for a
  // ping). Here: 11308 for everything.
  virtual void DispatchRequest(uint16_t code);
  // After the connection ended, before the thread forgets it.
  virtual void DoneConnection() {}
  // Requests that may run while a callback waits: they free nothing the
  // waiting request may be using. None here.
  virtual bool FreesNothing(uint16_t /*code*/) const { return false; }

  // The connection's key: its own with the challenge login, else a copy of
  // the server's cipher context.
  std::vector<uint8_t>& CipherContext() { return cipher_context_; }
  // Sleeps up to `milliseconds`, less when the thread is cut; false when cut.
  bool PauseUnlessCut(int milliseconds);

  // --- Shared by the ports' connection requests ---------------------------------------
  // The start of both ports' dispatch: a ping (no reply); CONNECTPARAMS
  // and RECONNECT only as the connection's first request, through the
  // handlers below (a refusal closes the connection after its reply);
  // CheckSessionValid; LOGIN on a session not yet logged in; CheckLoggedIn.
  // Every handler runs Guarded. True when the request was answered here;
  // false leaves a logged-in session's request to the caller.
  bool DispatchConnectionRequest(uint16_t code);
  // The connection requests: connect and reconnect return whether they
  // accepted. Here: 11308.
  virtual bool HandleConnectParams();
  virtual bool HandleReconnect();
  virtual void HandleLogin();
  // CONNECTPARAMS' parameters: client version, encrypted flag, client
  // identity and marker, into the connection's fields.
  void ReadConnectParams();
  // RECONNECT's: as CONNECTPARAMS' with the session id after the version;
  // returns the id.
  uint32_t ReadReconnectParams();
  // After CONNECTPARAMS' or the first RECONNECT's parameters: the
  // capability value a client may add. When it offers the challenge login,
  // a fresh challenge and the connection key are made (the reply carries
  // the challenge). Otherwise, unless the server allows the older form,
  // the client is refused with 11286 and `refusal` is logged; false then.
  bool NegotiateLoginForm(std::string_view refusal);
  // The first RECONNECT of the challenge form was accepted this far: code
  // 0, the capability value and the challenge; the proof is the
  // connection's second request.
  void ReplyReconnectChallenge(uint32_t session_id);
  // A second RECONNECT is awaited (and is allowed as the second request).
  bool ReconnectProofPending() const { return reconnect_pending_; }
  // The second RECONNECT's parameter, the proof; returns the session id
  // of the first. Nothing is pending afterwards.
  uint32_t ReadReconnectProof(TMD5Digest& proof);
  // What the two ports' reconnections differ in.
  struct TReconnectPort {
    // Log lines read "Admin re-connection ..." instead of "Re-connection ...".
    bool Admin = false;
    // Plain connections are refused (11277).
    bool EncryptionRequired = false;
    // The port's logged-in sessions leave room for one more (tested before
    // the address); empty: not tested before the attachment.
    std::function<bool()> HasRoom;
    // The port's registry call that attaches the session `session_id` to
    // this thread (TSessionRegistry::Reconnect).
    std::function<bool(uint32_t session_id, bool& busy, bool* full, TReconnectGate* gate)> Attach;
  };
  // RECONNECT on either port (reconnect_request.cpp): the checks of
  // encryption, room and address, the challenge and its proof, the
  // attachment and the user's connection; true when accepted.
  bool ServeReconnect(const TReconnectPort& port);
  // Attaches the session through `attach` (the port's registry call,
  // which names it) behind a gate: `proof` (null for the older form) and
  // the connection's encryption must satisfy the session. With a proof,
  // a session whose connection is alive is handed over: that connection is
  // cut and this one waits until it lets go. Without one it is waited for
  // a short while (ReconnectInUseWaitMs), then refused with `in_use`.
  bool AttachReconnecting(const TMD5Digest* proof,
                          const std::function<bool(bool& busy, bool* full, TReconnectGate* gate)>& attach,
                          bool& full, bool& in_use);
  // Opens the LOGIN block in the connection's form.
  TLoginBlockResult OpenLogin(std::vector<uint8_t>& block, std::string& user, std::string& password);
  // A login block that did not decipher to a valid proof: logged at most
  // once per address per interval ("<port>Login rejected, the encryption
  // password may be wrong") and refused with 11280 after the refused-login
  // pause.
  void RefuseUndecipherableLogin(std::string_view message);
  // An accepted login of `session`, before its user is set: with the
  // challenge form a new session secret (and the connection's encryption)
  // go to the session and the reply, code 0, carries the secret sealed
  // with the connection key; the older form replies code 0 alone.
  void AcceptLogin(TBaseSession& session);
  // Runs `handler`, turning any exception into an error reply.
  template <typename Handler>
  void Guarded(Handler&& handler) {
    try {
      handler();
    } catch (...) {
      ErrorReply(std::current_exception());
    }
  }
  // The connection requests' version test: ClientVersion's whole part is
  // that of this engine (4).
  bool SupportedClientVersion() const;
  // The reply to an accepted CONNECTPARAMS: code 0, the session id, the
  // server's version, for clients from 4.23 a capability value 1, and the
  // server's edition.
  void ReplyConnectionAccepted();
  // A refusal: `code` with an empty body, and its log line (warning level;
  // a refused connection's line is summarised per address).
  void Refuse(uint16_t code, uint8_t category, std::string_view message);
  // After a refused login: a pause (LoginFailureDelayMs, shorter when the
  // thread is cut), and the third refusal of the connection closes it after
  // the reply, so passwords cannot be tried in bulk.
  void PauseAfterRefusedLogin();
  // Calls `attach` until it succeeds. While it reports `busy` (the
  // session's previous connection was cut loose and is letting go) it is
  // tried again every 200 ms, within the connection time-out. False when
  // it fails without busy, the time runs out or the thread is cut.
  bool RetryWhileBusy(const std::function<bool(bool& busy)>& attach);

 private:
  enum class TReceive { kComplete, kTimedOut, kBad, kRefused };
  void InitConnection();
  void FinishConnection();
  // Waits within the connection's time-outs and, when given, `deadline`.
  TReceive ReceiveRequest(std::optional<std::chrono::steady_clock::time_point> deadline = {});
  // Deciphers and inflates the received request; false for a bad frame.
  // Raises 11016 when the server's frame budget has no room.
  bool DecodeRequest();
  // The answer to a request the frame budget had no room for.
  void ReplyBudgetRefused();
  void ProcessRequest();
  // The cipher context for a frame now: empty while connecting or for a
  // plain connection.
  std::span<uint8_t> FrameKey();
  void SaveReplyState();
  void RestoreReplyState();

  TDataServer& server_;
  platform::SocketStream stream_;
  const std::string peer_address_;  // set at construction, read from any thread
  std::atomic<bool> terminated_{false};
  std::atomic<std::thread::id> runner_{};
  std::atomic<uint32_t> thread_id_{0};
  std::chrono::steady_clock::time_point accepted_at_;
  // Frames read past the login deadline: bytes already in the socket are
  // read then (they came in time, however late a starved thread looks),
  // but only a client's own two steps (its connection request and its
  // login), so a peer that keeps frames queued cannot stay past it.
  uint8_t frames_past_login_deadline_ = 0;
  uint64_t request_number_ = 0;
  bool closed_ = false;
  uint8_t session_level_ = 0;
  std::vector<uint8_t> cipher_context_;
  std::shared_ptr<TBaseSession> session_;
  std::unique_lock<std::mutex> owner_lock_;
  TFrame request_;
  // The reply frames: [0] the request's reply, [1] a callback and the
  // replies to nested requests, [2] a callback of a nested request.
  TFrame replies_[3];
  TFrame* reply_;
  int reply_depth_ = 0;
  bool nested_ = false;
  // The deadline of the callback answer being waited for, if any.
  std::optional<std::chrono::steady_clock::time_point> callback_deadline_;
  // A waiting callback of the current request went unanswered.
  bool callback_unanswered_ = false;
  // A callback's wait reached its deadline on a live connection: the
  // client's late REQUEST_CALLBACKRESPONSEs are dropped without a reply
  // until it sends another request.
  bool late_answer_owed_ = false;
  int refused_logins_ = 0;
  TAddressSlots::TSlot prelogin_slot_;
  bool challenge_login_ = false;
  TChallenge challenge_{};
  bool reconnect_pending_ = false;
  uint32_t pending_session_id_ = 0;
  bool logged_in_here_ = false;
  // A reconnection attached this connection to a logged-in session.
  bool reconnected_ = false;
  // Wakes PauseUnlessCut.
  std::mutex pause_lock_;
  std::condition_variable pause_wake_;
};

}  // namespace engine
