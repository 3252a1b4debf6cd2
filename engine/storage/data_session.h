// An engine session: the unit through which a caller (a database component,
// a server connection) reaches the engine.
//
// A session holds the settings the storage layer reads while it works (lock
// wait and retry, change detection, buffer flushing, progress steps, private
// directory), the table passwords its caller added, the database directories
// it opened, the hooks the components install, and, for a remote session,
// the settings, state and frame buffers of the client side of the remote
// protocol. The engine creates sessions (TDataEngine::AddSession, once
// UseDataSessions installed the factory) and owns them.
//
// A local session does its work itself. A remote session sends each
// operation to its server over one connection (Connect, Login, requests
// through SendAndReceive, Logout). A session that never connected raises
// 11276 (connection lost) naming RemoteServerName() for each operation that
// needs the server; one that lost its connection while logged in
// reconnects to the same server session first (HandleConnectionLost).
//
// Names compare with CompareShortText (never the process locale); local
// directory paths compare exactly once mapped to the local file system, so
// two spellings of one directory meet and two directories whose names differ
// only in letter case stay two; passwords compare byte for byte.
//
// Thread-safety: a session is used by one thread at a time, so its settings,
// lists and directories take no lock. The request lock serialises the
// remote requests of the session's thread and its ping thread: while a ping
// can run, the connection state, the socket and the frames are touched only
// under it. The ping thread calls no application hook (no progress, no
// trace, no reconnect question): a ping that fails only leaves the session
// disconnected, and the application's next request reconnects.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/engine_session.h"
#include "engine/foundation/core/thread_timer.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/foundation/wire/login_exchange.h"
#include "engine/storage/data_password.h"
#include "engine/storage/data_socket.h"
#include "engine/storage/directory_member.h"
#include "engine/storage/method.h"
#include "engine/storage/trace_record.h"

namespace engine {

class TDataDirectory;
class TDataCursor;
class TPingThread;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// The session's hooks, each a function and its owner data (method.h).
using TLoginHook = TMethod<std::string& /*user*/, std::string& /*password*/, bool& /*go on*/>;
using TTimeoutHook = TMethod<bool& /*stay connected*/>;
using TSendReceiveProgressHook = TMethod<int32_t /*bytes*/, int32_t /*percent*/>;
using TTraceHook = TMethod<const TTraceRecord&>;
using TReconnectHook = TMethod<bool& /*go on*/, bool& /*stop asking*/>;
using TDatabaseDirectoryHook = TMethod<const std::string& /*database*/, std::string& /*directory*/>;
using TDatabaseRightsHook = TMethod<const std::string& /*database*/, uint32_t& /*rights*/>;
using TRightCheckHook = TMethod<TDataCursor* /*cursor*/, uint8_t /*right 0..10*/>;
using TPasswordHook = TMethod<bool& /*go on*/>;
using TProcedureProgressHook = TMethod<const std::string& /*status*/, uint16_t /*percent*/, bool& /*abort*/>;

inline constexpr std::string_view kMemoryDatabaseName = "Memory";
inline constexpr size_t kMaxSessionPathLength = 255;

class TDataSession final : public TEngineSession {
 public:
  // Every setting at its default; PrivateDir is the temporary directory.
  explicit TDataSession(TDataEngine& engine);
  // Frees, in this order: the ping (stopped first, before anything it
  // uses goes); the attached component session; for a remote session the
  // connection and the frame buffers; the directories (first
  // opened first), whose tables may still encipher with the session's
  // passwords while they write; the passwords; the ping timer; the key.
  ~TDataSession() override;
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return engine_; }

  // --- TEngineSession ---------------------------------------------------------
  TDataSession& DataSession() override { return *this; }
  bool LocalCaller() const override { return local_caller_; }
  // Setting the flag saves the password hook; clearing it restores the saved
  // hook and forgets the saved copy. Setting it again, or clearing it when
  // clear, changes nothing.
  void SetLocalCaller(bool local_caller) override;
  // A server engine's session answering a remote client: the engine runs as
  // a server and the engine's own code is not driving the session.
  bool ServesRemoteClient() const;

  // --- Settings ---------------------------------------------------------------
  // The private directory with a trailing delimiter; when none is set, the
  // process's current directory so treated.
  std::string GetPrivateDir() const;
  // An empty text clears the setting; any other is trimmed, cut to 255
  // characters and given a trailing delimiter.
  void SetPrivateDir(std::string_view dir);
  const std::string& PrivateDir() const { return private_dir_; }

  uint16_t ProgressSteps() const { return progress_steps_; }
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  bool StrictChangeDetection() const { return strict_change_detection_; }
  uint8_t LockRetryCount() const { return lock_retry_count_; }
  uint16_t LockWaitTime() const { return lock_wait_time_; }
  TLockProtocol LockProtocol() const { return lock_protocol_; }
  // Each stores only a change; a remote session that is logged in then sends
  // all six to its server.
  void SetProgressSteps(uint16_t steps);
  void SetForceBufferFlush(bool flag);
  void SetStrictChangeDetection(bool flag);
  void SetLockRetryCount(uint8_t count);
  void SetLockWaitTime(uint16_t milliseconds);
  void SetLockProtocol(TLockProtocol protocol);
  // 100 div ProgressSteps (100 when ProgressSteps is 0): long operations
  // report progress each time their percentage grew by this much.
  uint16_t ProgressPercentStep() const;
  // The flag that cancels this session's lock waits once set (lock_wait.h);
  // null (the default): the waits run their course. The flag is the
  // caller's and must outlive the session or be taken back first.
  void SetLockWaitCancel(const std::atomic<bool>* flag) { lock_wait_cancel_ = flag; }
  const std::atomic<bool>* LockWaitCancel() const { return lock_wait_cancel_; }

  // --- Remote settings ----------------------------------------------------------
  bool IsRemote() const { return remote_; }
  bool RemoteEncryption() const { return remote_encryption_; }
  const std::string& RemoteEncryptionPassword() const { return remote_encryption_password_; }
  // These three change nothing while the session is connected.
  void SetRemote(bool remote);
  void SetRemoteEncryption(bool flag);
  void SetRemoteEncryptionPassword(std::string_view password);
  bool RemotePing() const { return remote_ping_; }
  uint16_t RemotePingInterval() const { return remote_ping_interval_; }
  // A change starts or stops the ping (StartPing, StopPing: not with the
  // request lock held).
  void SetRemotePing(bool flag);
  // A change reaches a ping that runs at its next period.
  void SetRemotePingInterval(uint16_t seconds);
  // RemoteHost when it is not empty, else RemoteAddress: the server as error
  // texts name it.
  std::string RemoteServerName() const;

  uint8_t RemoteCompression = 0;  // 0..9
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  int32_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;
  int32_t RemoteTimeout = 300;  // seconds
  // Keepalive of the connection: a server that vanished without a word (a
  // cut link) is found within about this many seconds, even while a reply
  // is awaited; 0 leaves the connection without keepalive.
  int32_t RemoteKeepAlive = 45;
  // How long Connect tries again a server that answers it is full (11282)
  // or closes the connection before any reply (11276), in milliseconds; 0
  // does not try again.
  int32_t RemoteFullRetryMs = 3000;
  bool RemoteTrace = false;

  // --- Remote state (the remote client keeps it) --------------------------------
  bool Connected() const { return connected_; }
  bool LoggedIn() const { return logged_in_; }
  bool Connecting = false;    // the connection exchange runs: no encryption
  bool StopAsking = false;    // the reconnect hook asked not to be asked again
  // Set by the ping thread while it holds the request lock to send a ping,
  // cleared before it lets go. Progress and trace are silent while it is
  // set, so a ping never reports to the application; and since a request of
  // the application's thread holds the same lock, that thread never finds
  // it set by a ping, and its own progress is never muted. (The timer's
  // "ping wanted" is the ping thread's own wake flag, not this one.)
  std::atomic<bool> PingPending{false};
  uint32_t SessionID = 0;
  int64_t ServerVersion = 0;  // currency: 4.25 is 42500
  uint32_t ServerCapability = 0;
  TMD5Digest KeyDigest{};
  // The connection's cipher context: made from KeyDigest, or, once the
  // server took the challenge login (wire/login_exchange.h), the
  // connection key made from KeyDigest and the connection's challenge.
  std::vector<uint8_t> SessionKey;
  // The challenge login: taken by the server on this connection, its
  // challenge, and the session secret the login gave (for reconnecting).
  bool ChallengeLogin = false;
  TChallenge Challenge{};
  bool HasSessionSecret = false;
  TSessionSecret SessionSecret{};
  // The size of the request frame when it was last finished enciphered,
  // else 0: a request to send again after a reconnection is enciphered
  // anew with the new connection's key.
  size_t RequestEncipheredSize = 0;
  // The request being built and the last reply received (the remote
  // protocol's frames: wire/frame.h).
  TFrame Request;
  TFrame Reply;
  std::shared_ptr<TDataSocket> Socket;
  // The largest reply taken once logged in; before, kMaxFrameBeforeLogin.
  uint32_t MaxFrameLength = kDefaultMaxFrameLength;
  TThreadTimer& PingTimer() { return ping_timer_; }
  bool PingRunning();
  // Held while one remote request is built, sent and answered.
  // Re-entrant: a reconnection inside a request takes it again.
  void Lock() {
    request_lock_.lock();
    ++lock_depth_;
  }
  // Leaving the outermost hold gives back the memory of frames that grew
  // past 65,528 bytes (an inner one leaves them alone: the request frame
  // may wait to be sent again, the reply to be read); then leaves the lock.
  void Unlock();
  // When the session is not connected: HandleConnectionLost when it is
  // logged in (a connection to restore), else 11276. Takes the request
  // lock, so it may be called with or without it.
  void CheckConnected();
  // Frees the session key.
  void FreeCipherContext();
  // Raises 11276 naming RemoteServerName(): the request could not be
  // exchanged with the server.
  [[noreturn]] void RaiseConnectionLost();

  // --- Requests and replies (under Lock) ---------------------------------------
  // A request: SetRequestCode, BeginRequest, WriteRequestParam for each
  // value, FinishRequest, SendAndReceive (or SendRequest and ReceiveReply),
  // CheckReplyError, then ReadReplyParam for each value of the reply.
  void SetRequestCode(TRequestCode code) { Request.SetCode(code); }
  TRequestCode RequestCode() const { return Request.Code(); }
  // An empty body; the request code stays.
  void BeginRequest() { Request.Begin(Request.Code()); }
  void WriteRequestParam(const void* data, size_t size) { Request.WriteParam(data, size); }
  // Statement parameters (TFrame::WriteParamRecord).
  void WriteParamRecord(std::span<const TFieldDefinition> definitions, std::span<const uint8_t> record,
                        std::span<const std::span<const uint8_t>> blobs) {
    Request.WriteParamRecord(definitions, record, blobs);
  }
  // Compresses at the level RemoteCompression and the server's version
  // give, fills the header and, when RemoteEncryption is on and the
  // connection exchange is not running, enciphers with the session key.
  void FinishRequest();
  // Sends the finished request, reporting progress to SendProgressHook. A
  // failure (the platform's socket error, its code kept for the error
  // context) disconnects and raises 11276 naming the server. A connection
  // that is readable before the request goes out (the server closed it, or
  // sent what nobody asked for) is lost before any byte of the request was
  // sent. Trace kind 3.
  void SendRequest();
  // Receives and decodes the next reply (trace kind 4). A time-out asks
  // TimeoutHook: to
  // stay connected waits again; declining disconnects and aborts silently;
  // without a hook it disconnects and raises 11276, as does a bad frame.
  // Callbacks asking for a table password (kind 0) or reporting a server
  // procedure's progress (kind 7) are answered here; any other callback is
  // returned with its kind read (the reply positioned after it). Returns
  // the callback kind, 0 for a reply that is not a callback. The answers
  // to callbacks leave the request frame as it was.
  uint16_t ReceiveReply();
  // Answers the callback just received (REQUEST_CALLBACKRESPONSE) with the
  // parameters `write` puts into the answer; the request frame stays as it
  // was. No reply comes to an answer: ReceiveReply then brings the next
  // callback or the request's reply.
  void AnswerCallback(const std::function<void(TFrame&)>& write);
  // SendRequest, then ReceiveReply, with one recovery from a lost
  // connection (11276 with the session disconnected): HandleConnectionLost
  // reconnects, then the same request is sent again when none of its bytes
  // had been sent or RequestResend (wire/request_resend.h) says a second
  // run is safe; otherwise 11276 is raised on the restored connection, so a
  // request that changes data never runs twice. Any other failure (a hook's
  // abort or error, a reply that cannot be read) is never retried; when it
  // leaves the exchange half done the session disconnects, since the
  // connection no longer stands between two frames.
  uint16_t SendAndReceive();
  // Deciphers (not during the connection exchange) and inflates the
  // received reply; false for a bad frame.
  bool DecodeReply();
  // The code of the last reply: 0 success, 11284 a callback, else an engine
  // error.
  uint16_t ReplyCode() const { return Reply.Code(); }
  // The next reply parameter into `destination`; its length. A parameter
  // that runs past the reply or does not fit raises 15002.
  uint32_t ReadReplyParam(std::span<uint8_t> destination) { return Reply.ReadParam(destination); }
  // RaiseReplyError when the reply code is not 0.
  void CheckReplyError();
  // One whole request under the request lock: CheckConnected, `code` with
  // the parameters `write` appends, FinishRequest, SendAndReceive; while
  // the reply is a callback that `callback` serves (it reads the callback's
  // values and answers true), the next reply; then CheckReplyError, and
  // `read` takes the reply's values, which must be all it holds (15002
  // otherwise).
  using TFrameWriter = std::function<void(TFrame&)>;
  using TCallbackServer = std::function<bool(uint16_t kind, TFrame& reply)>;
  void RunRequest(TRequestCode code, const TFrameWriter& write, const TFrameWriter& read = {},
                  const TCallbackServer& callback = {});
  // Reads the reply's error context (line and column from servers of 4.09
  // or later) and raises the reply code with it, naming the server.
  [[noreturn]] void RaiseReplyError();
  std::vector<uint8_t>& RequestBuffer() { return Request.Buffer(); }
  std::vector<uint8_t>& ReplyBuffer() { return Reply.Buffer(); }
  // Takes a connected socket: the session is then connected.
  void AttachSocket(std::shared_ptr<TDataSocket> socket);
  // Closes and frees the socket (trace kind 2 when connected); the session
  // is then not connected. Logged in stays as it was.
  void Disconnect();

  // --- Connection ------------------------------------------------------------------
  // Each takes the request lock (it is re-entrant).
  //
  // Opens the connection to the server the remote settings name and runs
  // the connection exchange; nothing when connected. A connection that
  // cannot be opened throws the platform's socket error ("Socket Error"),
  // its code kept for the error context; a refusal by the server
  // disconnects and raises its code naming the server. A server that is
  // full (11282: its connections, or those not logged in from this
  // address), or that closes the connection before answering the
  // connection request (11276), is tried again on a new connection, with a
  // growing pause, for at most RemoteFullRetryMs in all. Trace kind 0.
  void Connect();
  // REQUEST_CONNECTPARAMS: version 4.25, encryption, ClientIdentity(),
  // ClientMarker() and the offer of the challenge login. Reads SessionID,
  // ServerVersion, from servers of 4.23 on ServerCapability (else 0), and
  // the challenge when the server took the offer.
  void SendConnectRequest();
  // The first pause between Connect's tries.
  static constexpr int kConnectRetryFirstPauseMs = 50;
  // Logs in with RemoteUser and RemotePassword, asking RequestLogin when
  // either is empty. The login block (user and password as short strings,
  // zero-padded to a multiple of 8) is always enciphered with the session
  // key. A refusal (11287) clears both and asks again, three tries in all;
  // the third refusal, or a login hook that declines, disconnects and
  // raises 11287; any other refusal disconnects and raises its code. Logged
  // in, the ping starts.
  void Login();
  // Nothing unless logged in. Stops the ping (so not with the request lock
  // held), sends REQUEST_LOGOUT when connected (it has no reply), waits a
  // bounded time (RemoteTimeout, at most 10 s) for the server to close the
  // connection, which it does once the session and the user's connection
  // are given back, and disconnects; not logged in afterwards whatever
  // happened. A send that fails is not reported: the server ends a session
  // whose connection is gone.
  void Logout();
  // REQUEST_SESSIONPARAMS with ForceBufferFlush, StrictChangeDetection,
  // LockRetryCount, LockWaitTime, LockProtocol and ProgressSteps; raises
  // the reply's error.
  void SendSessionParams();
  // After a lost connection: when StopAsking, a silent abort; else the
  // reconnect hook is asked (none: reconnect at once); going on clears
  // StopAsking and reconnects; declining aborts silently, keeping the
  // StopAsking the hook set.
  void HandleConnectionLost();
  // A new connection to the same server session; nothing when connected.
  // Trace kind 1. The request frame stays as it was, to be sent again.
  void Reconnect();
  // REQUEST_RECONNECT: version, SessionID, encryption, identity, marker
  // and the offer of the challenge login; a server that takes it answers
  // with a challenge, and a second RECONNECT carries the proof made with
  // the session secret. A refusal disconnects and raises its code naming
  // the server.
  void SendReconnectRequest();
  // Disconnects and raises 11280 naming the server, its message saying
  // that the encryption password may be wrong.
  [[noreturn]] void RaiseKeyMismatch();
  // After a connection reply: when the server took the challenge login,
  // reads the challenge and makes the connection key.
  void TakeChallenge();
  // The computer name followed by the decimal process id.
  static std::string ClientIdentity();
  // A random 32-bit value made once per process: the same in every connect
  // and reconnect of this process, not guessable by another.
  static uint32_t ClientMarker();

  // --- Ping ------------------------------------------------------------------------
  // Starts the ping thread and runs the ping timer every RemotePingInterval
  // seconds, when logged in with RemotePing set and no ping runs.
  void StartPing();
  // Stops the timer and the ping thread, waiting for a ping under way. Not
  // with the request lock held (the ping thread takes it).
  void StopPing();
  // The ping timer's handler: asks the ping thread for a ping.
  void OnPingTimer();
  // The ping thread's work: under the request lock, when connected and
  // logged in, sends REQUEST_PING (no reply comes). A failure only leaves
  // the session disconnected; nothing is raised and no hook is called.
  void SendPing();

  // --- Hook callers -------------------------------------------------------------
  // True at once when RemoteUser and RemotePassword are both set; else the
  // login hook's answer (false without one), the hook filling both (each
  // cut to 255 characters).
  bool RequestLogin();
  // RemoteTimeout in milliseconds (computed in 64 bits, at most INT_MAX).
  int RemoteTimeoutMs() const;

  // --- Names the server and the components keep ---------------------------------
  std::string SessionName;
  std::string UserName;
  uint32_t LastAutoIncValue = 0;
  // The session object of the database components attached for callbacks;
  // owned, freed first.
  std::unique_ptr<TComponentAttachment> ComponentSession;

  // --- Hooks ------------------------------------------------------------------------
  TLoginHook LoginHook;
  TTimeoutHook TimeoutHook;
  TSendReceiveProgressHook SendProgressHook;
  TSendReceiveProgressHook ReceiveProgressHook;
  TTraceHook TraceHook;
  TReconnectHook ReconnectHook;
  TDatabaseDirectoryHook DatabaseDirectoryHook;
  TDatabaseRightsHook DatabaseRightsHook;
  TRightCheckHook RightCheckHook;
  TPasswordHook PasswordHook;
  TPasswordHook SavedPasswordHook;  // while LocalCaller()
  TProcedureProgressHook ProcedureProgressHook;

  void SetLoginHook(TLoginHook hook) { LoginHook = hook; }
  void SetTimeoutHook(TTimeoutHook hook) { TimeoutHook = hook; }
  void SetSendProgressHook(TSendReceiveProgressHook hook) { SendProgressHook = hook; }
  void SetReceiveProgressHook(TSendReceiveProgressHook hook) { ReceiveProgressHook = hook; }
  void SetTraceHook(TTraceHook hook) { TraceHook = hook; }
  void SetReconnectHook(TReconnectHook hook) { ReconnectHook = hook; }
  void SetPasswordHook(TPasswordHook hook) { PasswordHook = hook; }
  void SetDatabaseDirectoryHook(TDatabaseDirectoryHook hook) { DatabaseDirectoryHook = hook; }
  void SetDatabaseRightsHook(TDatabaseRightsHook hook) { DatabaseRightsHook = hook; }
  void SetRightCheckHook(TRightCheckHook hook) { RightCheckHook = hook; }
  void SetProcedureProgressHook(TProcedureProgressHook hook) { ProcedureProgressHook = hook; }
  // Gives every assigned hook `owner` as its owner data (while LocalCaller()
  // the saved password hook, not the live one) and hands `owner` to every
  // open directory as its callback data.
  void SetHookOwner(void* owner);
  // The password hook's answer (it may add a password and go on); false
  // without a hook.
  bool RequestPassword();

  // --- Passwords ----------------------------------------------------------------------
  // Local: nothing for an empty text or one already in the list; else the
  // removed password of that text comes back, or a new one is made (a
  // failure to make it adds nothing and passes on). Remote: sent to the
  // server.
  void AddPassword(std::string_view text);
  // Local: the first password matching `text` moves to the removed list.
  // Remote: sent to the server.
  void RemovePassword(std::string_view text);
  // Local: every password moves to the removed list, the last one first.
  // Remote: REQUEST_DELALLPASSWORDS.
  void RemoveAllPasswords();
  bool HasPassword(std::string_view text) const;
  TDataPassword* FindPassword(std::string_view text) const;
  // The first password whose key turns `stored_digest` into its digest.
  TDataPassword* FindPasswordByDigest(const TMD5Digest& stored_digest) const;
  // The first removed password matching `text`, taken out of the removed
  // list (the caller owns it); null when none.
  std::unique_ptr<TDataPassword> TakeRemovedPassword(std::string_view text);
  // Frees the removed passwords, the last one first.
  void FreeRemovedPasswords();
  size_t PasswordCount() const { return passwords_.size(); }
  size_t RemovedPasswordCount() const { return removed_passwords_.size(); }

  // --- Questions for the server (a session without one raises 11276) ---------------------
  // Deletes every file of this client's in-memory database on the server.
  void DeleteAllMemoryTables();
  // The databases and server procedures the configuration lets the user see.
  void GetDatabaseNames(std::vector<std::string>& names);
  void GetProcedureNames(std::vector<std::string>& names);
  // The user's rights on `database` (bits 0..10); 11294 for a database the
  // configuration does not have, 11297 without rights on it.
  uint32_t GetDatabaseRights(std::string_view database);
  // Changes the logged-in user's password in the server's configuration;
  // RemotePassword takes it for later logins.
  void SetOwnPassword(std::string_view password);
  // The server's name and description, and its local and UTC date and time
  // (date-time values).
  std::string GetServerName();
  std::string GetServerDescription();
  double GetServerDateTime();
  double GetServerUTCDateTime();

  // --- Directories ------------------------------------------------------------------------
  // The session's directory of a database, made on first use; counts one
  // more use. Local: the path is `path` trimmed, cut to 255 characters and
  // ending in a delimiter, or the current directory when empty; for the
  // in-memory database "Memory" an empty path stays empty. An open directory
  // of the same kind (on disk or in memory) and the same path is re-used,
  // with `match_name` only when its name is `name` as well. A new local
  // directory on disk requires the directory to exist (else 11010) and opens
  // its lock file. Remote: a directory of that name is re-used and only
  // counted; a new one is opened on the server (REQUEST_OPENDATADIR, unless
  // `no_request`), which counts one open per directory of the session, and
  // keeps the server's handle and read-only flag.
  TDataDirectory& OpenDirectory(std::string_view name, std::string_view path, bool keep_tables_open,
                                bool no_request, bool match_name);
  // One use less; at the last one the directory is freed (a remote session
  // with a server handle first sends REQUEST_CLOSEDATADIR unless
  // `no_request`, ignoring its failure). A
  // directory that is not the session's, or has no uses, is left alone.
  void CloseDirectory(TDataDirectory* directory, bool no_request);
  // Frees every directory, first opened first.
  void FreeDirectories();
  const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return directories_; }

 private:
  // One connection and its exchange, as Connect without the retries.
  void ConnectOnce();
  void SettingsChanged();
  // After LOGOUT is sent: waits (bounded) until the server closes the
  // connection (see Logout).
  void AwaitServerClose();
  // The local half of RemoveAllPasswords, also what a remote session's
  // end does with the passwords it never had.
  void RemoveLocalPasswords();
  // Finishes `frame` as FinishRequest does the request.
  void FinishFrame(TFrame& frame);
  // Begins `frame` as a connection or reconnection request: version 4.25,
  // for a reconnection SessionID, then encryption, identity and marker.
  void BeginConnectionFrame(TFrame& frame, TRequestCode code);
  // SendRequest for any frame: the request, or a frame of the connection
  // itself (a callback's answer, a reconnection, a ping).
  void SendFrameOf(TFrame& frame);
  // The same without raising: false when the frame could not be sent (the
  // session is then disconnected).
  bool TrySendFrame(TFrame& frame);
  // Opens the socket as the settings say; throws the platform's socket
  // error.
  void OpenSocket();
  // Hands a trace record of `kind` to the trace hook when RemoteTrace is set
  // and no ping is being sent.
  void Trace(TTraceKind kind, uint32_t start_tick, const TFrame* frame = nullptr);
  // Disconnects and raises `code` naming the server (and RemoteUser when
  // `with_user`).
  [[noreturn]] void RaiseRefusal(uint16_t code, bool with_user);
  // Disconnects and raises `code` with `explanation` after its message.
  [[noreturn]] void RaiseExplained(uint16_t code, const std::string& user, std::string_view explanation);
  // A refused reconnection: 11280 says the session has ended on the server
  // (its transaction rolled back, its handles gone); other codes as
  // RaiseRefusal.
  [[noreturn]] void RaiseReconnectRefusal(uint16_t code);

  TDataEngine& engine_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  std::string private_dir_;
  uint16_t progress_steps_ = 20;
  std::vector<std::unique_ptr<TDataPassword>> passwords_;
  std::vector<std::unique_ptr<TDataPassword>> removed_passwords_;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  uint8_t lock_retry_count_ = 15;
  uint16_t lock_wait_time_ = 100;
  const std::atomic<bool>* lock_wait_cancel_ = nullptr;
  TLockProtocol lock_protocol_ = lpPessimistic;
  bool remote_ = false;
  TCritSection request_lock_;
  int lock_depth_ = 0;  // holds of request_lock_, read and written under it
  // Frames of the connection itself (callback answers, reconnection, ping),
  // so that the request frame stays intact for a second send.
  TFrame side_;
  // Set once a byte of the request frame may have reached the socket.
  bool request_sent_ = false;
  // Guards ping_thread_ between the timer's thread and StopPing. Declared
  // before the timer, whose destruction waits for a handler under way.
  std::mutex ping_lock_;
  std::unique_ptr<TPingThread> ping_thread_;
  TThreadTimer ping_timer_;
  bool remote_ping_ = false;
  uint16_t remote_ping_interval_ = 0;
  bool remote_encryption_ = false;
  std::string remote_encryption_password_ = "quintarbolm";
  bool connected_ = false;
  bool logged_in_ = false;
  bool local_caller_ = false;
};

// Holds a session's request lock for a scope (TDataSession::Lock, Unlock).
class TRequestLockScope {
 public:
  explicit TRequestLockScope(TDataSession& session) : session_(session) { session_.Lock(); }
  ~TRequestLockScope() { session_.Unlock(); }
  TRequestLockScope(const TRequestLockScope&) = delete;
  TRequestLockScope& operator=(const TRequestLockScope&) = delete;

 private:
  TDataSession& session_;
};

// Installs the factory through which `engine` makes its sessions as
// TDataSession objects.
void UseDataSessions(TDataEngine& engine);

// `path` trimmed, cut to 255 characters and ending in a delimiter ("\" for
// a stored Windows-style path, "/" for a plain Linux path); empty stays
// empty.
std::string WithTrailingDelimiter(std::string_view path);

}  // namespace engine
