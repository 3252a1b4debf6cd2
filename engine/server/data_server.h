// TDataServer: the one database server of a server engine. It owns the two
// listeners (the main port for data sessions, the administration port), the
// configuration store, the registries of data and administration sessions,
// the dead-session sweep, and the server log, whose 416-byte records
// (log_record.h) it hands to the engine's log hook.
//
// The engine makes it at start-up through the factory UseDataServer
// installs, and frees it at shut-down before anything the connections use.
// Creation copies the settings, makes the cipher context of the encryption
// password, loads the configuration ("<name>.scf"; "rfkkpz.scf" when no name
// is given) and starts the sweep. The scheduled-event scan runs once a
// minute while the main server runs (scheduled_events.h). Destruction stops
// the sweep and the scan, both listeners (every connection closed and its
// thread joined), waits for every scheduled event's run to end (its thread
// uses the configuration, the log and the engine's hook), saves a modified
// configuration and frees every session.
//
// Sessions and their connection threads: a session is owned jointly by the
// registry and by the connection thread attached to it. The attached thread
// holds the session's owner lock from attachment to detachment, so no two
// threads ever use one engine session. Any other thread that disconnects or
// removes a session only marks it and shuts its connection's socket; the
// attached thread then detaches it (and, for a removal, drops it) when it
// lets go. A session leaves memory when the last of its holders lets go.
//
// Limits against floods and slow peers: at most MaxConnectionThreads
// connection threads per listener, and at most MaxPreLoginPerAddress
// connections not logged in from one address (connections past either are
// answered 11282 and closed, and logged); at most MaxPreLogin connections
// not logged in from all addresses, a new one shedding one of the address
// that holds the most; a connection's first frame must begin within the
// first-frame deadline; a frame that has begun must keep arriving (the
// stall deadline), and a large one at a minimum rate; a connection that is
// not logged in is closed once the login deadline has passed since it was
// accepted, whatever it sends, every byte included; a logged-in one when
// no frame begins for the connection time-out, or when keepalive finds its
// peer gone. Only logged-in sessions count toward the
// configuration's MaxConnections (and the administration port's
// kMaxAdminConnections). Every line a peer can cause is logged summarised
// per peer and kind (refusal_log.h): per address for refusals and every
// line of a connection whose login or reconnection was not accepted, per
// user for the lines of logged-in connections and lost sessions. A logged-in session whose connection ended
// keeps a transaction, locks, open tables or Memory tables only for the
// reconnect grace, and nothing past the lost-session lifetime; the
// dead-session maximum (taken from the user with the most lost sessions
// first) and the per-user session cap apply at every lost connection; the
// in-memory tables charge a quota per user and a total, and go with the
// last session of their client process and user; everything a session
// keeps between requests (Memory tables, prepared statements, result
// tables) is charged to its user's accounts of memory and temporary disk
// (user_accounts.h) and given back when the session ends. A stop of the main
// listener ends every lock wait of the data sessions at once.
//
// Locks, outermost first: a session's owner lock, SessionLock (or
// AdminSessionLock), the configuration's lock, LogLock. LogLock is always
// innermost: nothing takes another lock while holding it.
//
// Thread-safety: every public method may be called from any thread unless
// noted. Start and stop calls are serialised by a lock of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/engine_startup.h"
#include "engine/foundation/core/server_control.h"
#include "engine/foundation/core/thread_timer.h"
#include "engine/foundation/wire/frame_budget.h"
#include "engine/server/address_slots.h"
#include "engine/server/config/configuration.h"
#include "engine/server/log_record.h"
#include "engine/server/login_throttle.h"
#include "engine/server/refusal_log.h"
#include "engine/server/memory_databases.h"
#include "engine/server/config/scheduled_events.h"
#include "engine/server/session_handles.h"
#include "engine/server/session_registry.h"
#include "engine/server/user_accounts.h"

namespace engine {

class TBaseSession;
class TBaseThread;
class TConnectionListener;
class TServerSession;
class TServerThread;

// The edition text the server reports, and the defaults of its limits.
inline constexpr std::string_view kServerEdition = "QvDatFix Server";
inline constexpr size_t kDefaultMaxConnectionThreads = 256;
inline constexpr std::chrono::milliseconds kDefaultFirstFrameTimeout{20000};
inline constexpr std::chrono::milliseconds kDefaultFrameStallTimeout{30000};
// A connection not logged in is never shed for another while less than
// this has passed since it was accepted or its first request was answered
// (address_slots.h): a client sends each step of its login at once.
inline constexpr std::chrono::milliseconds kDefaultPreLoginStepAllowance{2000};
inline constexpr std::chrono::milliseconds kDefaultLoginFailureDelay{1000};
// A client must answer a callback that waits for its answer within this
// time of the callback being sent, whatever else it sends meanwhile: the
// request holds what it holds (a table's read byte under a callback
// filter) until then. Long enough for a person answering a password or a
// data-lost question, shorter than another session's wait for a table
// lock with the engine's defaults (32,768 tries at least 3 ms apart).
inline constexpr std::chrono::milliseconds kDefaultCallbackAnswerTimeout{60000};
// A connection must log in within this time of being accepted (and never
// later than the connection time-out).
inline constexpr std::chrono::milliseconds kDefaultLoginDeadline{10000};
// Connections from one address that have not logged in yet, both ports
// together; one more is refused as it is accepted.
inline constexpr size_t kDefaultMaxPreLoginPerAddress = 8;
// Connections not logged in yet from all addresses, both ports together,
// well below the thread cap; at it the newest sheds one (address_slots.h).
inline constexpr size_t kDefaultMaxPreLogin = 64;
// A large frame after login must arrive at this rate on average (after the
// stall time-out's grace), so that one sent slowly cannot hold its memory.
inline constexpr uint32_t kDefaultMinFrameBytesPerSecond = 64 << 10;
// Keepalive of both ends: a peer that vanished is found within about this.
inline constexpr int kDefaultDeadPeerSeconds = 45;
// How long a disconnected session keeps a transaction, locks, open tables
// or Memory tables for its client to reconnect, and how long one that holds
// none of these is kept (TSessionRegistry::EndAbandoned).
inline constexpr std::chrono::milliseconds kDefaultReconnectGrace{30000};
inline constexpr std::chrono::milliseconds kDefaultLostSessionLifetime{3600000};
// Listed data sessions of one user, with a connection or without.
inline constexpr uint32_t kDefaultMaxUserSessions = 32;
inline constexpr std::chrono::milliseconds kDefaultReconnectInUseWait{1000};
// Administration sessions with a connection at once; a connection past it
// is refused.
inline constexpr int32_t kMaxAdminConnections = 16;
// The configuration file's default name and extension.
inline constexpr std::string_view kDefaultConfigFileName = "rfkkpz";
inline constexpr std::string_view kConfigFileExtension = ".scf";

// A handler the tests put in the data dispatch for one request code; it
// runs as any handler does (its exceptions become error replies).
using TTestRequestHandler = std::function<void(TServerThread& thread)>;

class TDataServer final : public TServerControl {
 public:
  // Registers itself with `engine` (TDataEngine::AttachServerControl) until
  // destroyed. The configuration is loaded here: ConfigLoadResult() says
  // how; a file that could not be read is logged and the server goes on
  // with the defaults in memory (the file is left as it is).
  TDataServer(TDataEngine& engine, const TServerSettings& settings);
  ~TDataServer() override;
  TDataServer(const TDataServer&) = delete;
  TDataServer& operator=(const TDataServer&) = delete;

  TDataEngine& Engine() const { return engine_; }
  const std::string& ServerName() const { return server_name_; }
  const std::string& ServerDescription() const { return server_description_; }
  const std::string& ConfigFileName() const { return config_file_name_; }
  TConfiguration& Configuration() { return *configuration_; }
  TConfigLoadResult ConfigLoadResult() const { return config_load_result_; }
  bool EncryptedOnly() const { return encrypted_only_; }
  // Clients that do not offer the challenge login (wire/login_exchange.h)
  // are served: their logins can be replayed and their sessions taken.
  bool AllowOlderLogin() const { return allow_older_login_; }
  // The digest of the encryption password, from which each connection of
  // the challenge login makes its own key.
  const TMD5Digest& EncryptionDigest() const { return encryption_digest_; }
  // The listeners' settings as the engine gave them.
  const std::string& MainAddress() const { return main_address_; }
  int32_t MainPort() const { return main_port_; }
  int32_t MainThreadCacheSize() const { return main_thread_cache_size_; }
  const std::string& AdminAddress() const { return admin_address_; }
  int32_t AdminPort() const { return admin_port_; }
  int32_t AdminThreadCacheSize() const { return admin_thread_cache_size_; }
  // The cipher context made from the encryption password; each connection
  // works on a copy of its own.
  const std::vector<uint8_t>& CipherContext() const { return cipher_context_; }

  // --- Listeners -------------------------------------------------------------
  // Start listens and logs "Starting server on address A and port P" (or
  // "... on all addresses and port P"), P the port bound (so an ephemeral
  // one for a configured 0), as Stop's "Stopping ..." line does; a port
  // that cannot be bound is logged ("Internal error starting server [...]")
  // and raised as a platform::ESocketError whose message names the
  // address, the port and the system's reason. StartMain
  // does nothing while running, StopMain and StopAdmin nothing while
  // stopped (so a stop is logged once). Once the
  // server is being freed, StartMain does nothing either. The main pair
  // comes from administration threads as well: the admin pair has a lock
  // of its own, so StopAdminServer, which waits for those threads, never
  // holds the lock they wait for.
  void StartMainServer() override;
  void StopMainServer() override;
  void StartAdminServer() override;
  void StopAdminServer() override;
  // The port each listener bound (an ephemeral one for a configured 0); 0
  // while not listening.
  uint16_t BoundMainPort() const;
  uint16_t BoundAdminPort() const;
  bool MainServerRunning() const { return !stopped_.load(); }
  // Set from the start of StopMainServer until the next StartMainServer:
  // every lock wait of a data session's engine session gives up at once
  // (engine/storage/lock_wait.h), so a stop never waits for a lock.
  const std::atomic<bool>& LockWaitsCancelled() const { return lock_waits_cancelled_; }
  // Whole seconds since the main server started, -1 while it is stopped;
  // measured on a monotonic clock.
  int64_t GetUptime() const;
  // The current UTC time as a date-time.
  double GetUTCDateTime() const;
  // The server does not measure its memory.
  double GetMemoryUsage() const { return 0.0; }

  // --- Log ---------------------------------------------------------------------
  // Builds the record (stamped with the local time) and passes it to the
  // engine's log hook under LogLock; an exception of the hook passes on
  // after the lock is given back.
  void ServerLog(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context = {});
  int32_t GetLogCount();
  void GetLogRecord(int32_t number, TServerLogRecord& record);

  // --- Data sessions -------------------------------------------------------------
  // Makes a session for `thread` (which must be the calling thread), with
  // its engine session and hooks, attaches it and sends the connect
  // notification; false (no session) when the configuration's
  // MaxConnections logged-in sessions already have a connection.
  bool AddSession(TServerThread& thread);
  // The user name, the engine session's name ("<user>_<id>") and user, and
  // the login notification. Called by the attached thread. False (nothing
  // changed) when the configuration's MaxConnections other logged-in
  // sessions have a connection.
  bool SetSessionUser(TServerSession& session, std::string_view user_name);
  // Attaches the session `session_id` to `thread` (the calling thread) when
  // it exists with the thread's client identity (compared without regard to
  // case) and marker. A session still attached to another thread has that
  // thread cut loose and reports `busy`: the caller tries again once the
  // other thread has let go. `full` (when given) is set, and the answer
  // false, when the configuration's MaxConnections sessions already have a
  // connection.
  // `gate` (when given) must accept the session too (session_registry.h).
  bool ReconnectSession(TServerThread& thread, uint32_t session_id, bool& busy, bool* full = nullptr,
                        TReconnectGate* gate = nullptr);
  // The connection of `session` ended. From its attached thread: a
  // logged-in session stays for a reconnection, any other is removed.
  // From any other thread: the attached thread is cut loose and does this
  // when it lets go. True when the session is registered.
  bool DisconnectSession(TBaseSession& session);
  // Logout or removal: the session leaves the registry and memory (from
  // another thread than its attached one: once that thread lets go). True
  // when the session was registered.
  bool RemoveSession(TBaseSession& session);
  int32_t GetSessionCount();
  // Sessions with a connection while the main listener runs, else 0.
  int32_t GetConnectedSessionCount();
  // Number is 1-based, in registry order; false outside 1..count.
  bool GetSessionInfo(int32_t number, TSessionInfo& info);
  // DisconnectSession and RemoveSession of the data session `session_id`
  // (an administrator's requests); false when no such session is listed.
  bool DisconnectSession(uint32_t session_id);
  bool RemoveSession(uint32_t session_id);
  // The logged-in sessions with a connection below the configuration's
  // MaxConnections.
  bool CanAcceptConnection();
  // The sweep: a disconnected session idle longer than the configured
  // expiry goes (0 turns that rule off); then, while more disconnected
  // sessions remain than the configured maximum, the one idle longest goes.
  // Each sends its logout notification and is logged "Dead session
  // removed". Administration sessions are swept by the same rules.
  void RemoveDeadSessions();
  // The sweep's interval, in seconds (at least 1).
  void SetSweepInterval(uint16_t seconds);
  // Ends the disconnected data sessions that still hold a transaction,
  // locks, open tables or Memory tables once they have waited the reconnect
  // grace for their client, and those that hold nothing once they have
  // waited the lost-session lifetime (run by a timer of its own, a few
  // times per grace, at least once a second). The same timer writes the
  // refusal log's summaries of intervals that ended.
  void RemoveAbandonedSessions();

  // --- Session limits --------------------------------------------------------------------
  // The reconnect grace (at least 1 ms); a change reaches the timer at once.
  void SetReconnectGrace(std::chrono::milliseconds grace);
  std::chrono::milliseconds ReconnectGrace() const { return std::chrono::milliseconds(reconnect_grace_ms_.load()); }
  // Listed data sessions per user (0: no limit). Past it, at the user's
  // login and at each disconnection of the user's, the user's disconnected
  // sessions go, longest idle first; sessions with a connection are bounded
  // by the user's maximum connections. The configuration's maximum dead
  // sessions is applied at every disconnection as well, not only by the
  // sweep.
  void SetMaxUserSessions(uint32_t count) { max_user_sessions_.store(count); }
  uint32_t MaxUserSessions() const { return max_user_sessions_.load(); }
  // The accounts of memory and temporary disk that everything a user's
  // sessions keep is charged to, with their limits (user_accounts.h).
  TUserAccounts& Accounts() { return accounts_; }
  // The in-memory databases of the data sessions (memory_databases.h),
  // charged to their users' memory accounts.
  TMemoryDatabases& MemoryDatabases() { return *memory_databases_; }
  // How long a lost data session that holds nothing (no transaction, open
  // table or Memory table) is kept for its client (at least 1 ms; the
  // configuration's dead-session expiry applies as well, when shorter).
  void SetLostSessionLifetime(std::chrono::milliseconds lifetime) {
    lost_session_lifetime_ms_.store(std::max<int64_t>(lifetime.count(), 1));
  }
  std::chrono::milliseconds LostSessionLifetime() const {
    return std::chrono::milliseconds(lost_session_lifetime_ms_.load());
  }

  // --- Scheduled events ----------------------------------------------------------------
  // The scan (the event timer's handler), at the local time now.
  void ScanScheduledEvents();
  // The scan and the runs; a test scans at any time through ScanAt.
  TScheduledEvents& ScheduledEvents() { return *scheduled_events_; }
  // Whether the scan's timer runs (while the main server runs).
  bool EventScanEnabled() const { return event_timer_ && event_timer_->Enabled(); }

  // --- Administration sessions ----------------------------------------------------------
  // As their data-session sisters, without notifications; Add, SetUser and
  // Reconnect refuse (false, `full` set) when kMaxAdminConnections
  // logged-in administration sessions already have a connection.
  bool AddAdminSession(TBaseThread& thread);
  bool SetAdminSessionUser(TBaseSession& session, std::string_view user_name);
  bool ReconnectAdminSession(TBaseThread& thread, uint32_t session_id, bool& busy, bool* full = nullptr,
                             TReconnectGate* gate = nullptr);
  bool DisconnectAdminSession(TBaseSession& session);
  bool RemoveAdminSession(TBaseSession& session);
  int32_t GetAdminSessionCount();

  // --- Engine event forwarders ---------------------------------------------------------
  void* DoServerConnect(bool encrypted, const std::string& address);
  void DoServerReconnect(bool encrypted, const std::string& address, void* user_data);
  void DoServerLogin(const std::string& user_name, void* user_data);
  void DoServerLogout(void*& user_data);
  void DoServerDisconnect(void* user_data, const std::string& last_address);

  // --- Limits and time-outs --------------------------------------------------------------
  void SetMaxConnectionThreads(size_t count) { max_connection_threads_.store(count == 0 ? 1 : count); }
  size_t MaxConnectionThreads() const { return max_connection_threads_.load(); }
  // The live cursors, statements, BLOB buffers, filters and directories a
  // session may hold, each kind on its own (session_handles.h); a change
  // reaches sessions made afterwards.
  void SetMaxSessionHandles(uint32_t count) { max_session_handles_.store(count); }
  uint32_t MaxSessionHandles() const { return max_session_handles_.load(); }
  // Connection threads of both listeners (serving or waiting in a thread
  // cache), and the most that were ever alive at once on one listener.
  size_t ConnectionThreadCount() const;
  size_t PeakConnectionThreadCount() const;
  // Of ConnectionThreadCount, the threads waiting in the caches.
  size_t IdleConnectionThreadCount() const;
  // The configuration's connection time-out (seconds), unless a test set
  // one; never below 1 ms.
  int ConnectionTimeoutMs();
  int FirstFrameTimeoutMs() const { return static_cast<int>(first_frame_timeout_ms_.load()); }
  // The login deadline, never later than the connection time-out.
  int LoginDeadlineMs();
  void SetLoginDeadline(std::chrono::milliseconds deadline);
  // Connections not logged in from one address (at least 1).
  void SetMaxPreLoginPerAddress(size_t count) { max_prelogin_per_address_.store(count == 0 ? 1 : count); }
  size_t MaxPreLoginPerAddress() const { return max_prelogin_per_address_.load(); }
  // Connections not logged in from all addresses together (at least 1).
  void SetMaxPreLogin(size_t count) { max_prelogin_.store(count == 0 ? 1 : count); }
  size_t MaxPreLogin() const { return max_prelogin_.load(); }
  // A slot for a connection from `address` that has not logged in yet;
  // empty (the reason in `refusal` when given) when the address holds
  // MaxPreLoginPerAddress, or at MaxPreLogin when nothing may be shed for
  // it. At MaxPreLogin another connection's slot may be shed and its
  // `shed` action run (address_slots.h).
  TAddressSlots::TSlot TakePreLoginSlot(std::string_view address, std::function<void()> shed = {},
                                        TAddressSlots::TRefusal* refusal = nullptr);
  void SetPreLoginStepAllowanceForTest(std::chrono::milliseconds allowance) {
    prelogin_step_allowance_ms_.store(allowance.count());
  }
  // Connections not logged in now, all addresses.
  size_t PreLoginTotal() { return prelogin_slots_->Total(); }
  // The rate a large frame after login must keep (bytes a second).
  void SetMinFrameBytesPerSecond(uint32_t rate) { min_frame_rate_.store(rate); }
  uint32_t MinFrameBytesPerSecond() const { return min_frame_rate_.load(); }
  // Keepalive of accepted connections: a peer that vanished is found
  // within about `seconds` (0: no keepalive). Applies to connections
  // accepted afterwards.
  void SetDeadPeerSeconds(int seconds) { dead_peer_seconds_.store(std::max(seconds, 0)); }
  int DeadPeerSeconds() const { return dead_peer_seconds_.load(); }
  // Connections not logged in from `address` now.
  size_t PreLoginCount(std::string_view address) { return prelogin_slots_->Held(address); }
  // The one door of every log line a peer can cause, logged in or not
  // (refusal_log.h): counted against the peer's address, or against its
  // user once it has proved one, and summarised past the first of its kind
  // in each interval; the summaries' interval.
  void LogRefusal(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context,
                  TLogPeer peer = TLogPeer::kAddress);
  void SetRefusalLogInterval(std::chrono::milliseconds interval) { refusal_log_->SetInterval(interval); }
  // The memory every connection's received frames may hold together beyond
  // their small buffers (frame_budget.h); a request past it is answered
  // 11016 and the connection goes on.
  TFrameBudget& FrameBudget() { return frame_budget_; }
  int FrameStallTimeoutMs() const { return static_cast<int>(frame_stall_timeout_ms_.load()); }
  // The time a client has to answer a waiting callback (at least 1 ms).
  void SetCallbackAnswerTimeout(std::chrono::milliseconds timeout) {
    callback_answer_timeout_ms_.store(std::max<int64_t>(timeout.count(), 1));
  }
  int CallbackAnswerTimeoutMs() const { return static_cast<int>(callback_answer_timeout_ms_.load()); }
  int LoginFailureDelayMs() const { return static_cast<int>(login_failure_delay_ms_.load()); }
  // Failed logins of both ports, by address and by user name; its settings
  // may be changed at any time.
  TLoginThrottle& LoginThrottle() { return login_throttle_; }

  // Test setters: shorter waits than the configuration allows (its floor
  // is 60 seconds), and handlers in the data dispatch.
  void SetConnectionTimeoutForTest(std::chrono::milliseconds timeout);
  void SetFirstFrameTimeoutForTest(std::chrono::milliseconds timeout);
  void SetFrameStallTimeoutForTest(std::chrono::milliseconds timeout);
  void SetLoginFailureDelayForTest(std::chrono::milliseconds delay);
  // How long a reconnection waits for a session whose connection is still
  // alive to be found dead before it is refused.
  int ReconnectInUseWaitMs() const { return static_cast<int>(reconnect_in_use_wait_ms_.load()); }
  void SetReconnectInUseWaitForTest(std::chrono::milliseconds wait) { reconnect_in_use_wait_ms_.store(wait.count()); }
  // Also forgets which addresses were logged.
  void SetRequestHandlerForTest(uint16_t code, TTestRequestHandler handler);
  // The handler for `code`, empty when none (called by the dispatch).
  TTestRequestHandler TestRequestHandler(uint16_t code);

 private:
  void StartListener(bool admin);
  void StopListener(bool admin);

  TDataEngine& engine_;
  std::string server_name_;
  std::string server_description_;
  std::string config_file_name_;
  std::string config_password_;
  std::unique_ptr<TConfiguration> configuration_;
  TConfigLoadResult config_load_result_ = TConfigLoadResult::kMissing;
  std::string main_address_;
  int32_t main_port_ = 0;
  int32_t main_thread_cache_size_ = 0;
  std::string admin_address_;
  int32_t admin_port_ = 0;
  int32_t admin_thread_cache_size_ = 0;
  bool encrypted_only_ = false;
  bool allow_older_login_ = false;
  std::string encryption_password_;
  TMD5Digest encryption_digest_{};
  std::vector<uint8_t> cipher_context_;
  std::unique_ptr<TConnectionListener> main_server_;
  std::unique_ptr<TConnectionListener> admin_server_;
  std::unique_ptr<TThreadTimer> sweep_timer_;
  // Guards sweep_timer_ (not its handler) against its destruction.
  std::mutex sweep_timer_lock_;
  std::unique_ptr<TThreadTimer> event_timer_;
  // Runs RemoveAbandonedSessions; guarded as sweep_timer_ is.
  std::unique_ptr<TThreadTimer> grace_timer_;
  std::unique_ptr<TScheduledEvents> scheduled_events_;
  std::chrono::steady_clock::time_point start_time_{};
  std::atomic<bool> stopped_{true};
  // Read by every data session's lock waits: declared before the
  // registries, so it outlives the sessions they hold.
  std::atomic<bool> lock_waits_cancelled_{false};
  // Used by the data sessions until they are freed: declared before the
  // registries.
  TUserAccounts accounts_;
  std::unique_ptr<TMemoryDatabases> memory_databases_;
  // Serialises the main listener's start and stop; closing_ (set when
  // destruction begins) is read and written under it.
  std::mutex start_stop_lock_;
  bool closing_ = false;
  // Serialises the admin listener's start and stop.
  std::mutex admin_start_stop_lock_;
  TSessionRegistry sessions_{true};  // data sessions, under their SessionLock
  TSessionRegistry admin_sessions_;  // under their AdminSessionLock
  // Re-entrant: a log hook may itself write to the log.
  std::recursive_mutex log_lock_;

  std::atomic<size_t> max_connection_threads_{kDefaultMaxConnectionThreads};
  std::atomic<uint32_t> max_session_handles_{kDefaultMaxSessionHandles};
  std::atomic<int64_t> connection_timeout_override_ms_{0};
  std::atomic<int64_t> first_frame_timeout_ms_{kDefaultFirstFrameTimeout.count()};
  std::atomic<int64_t> prelogin_step_allowance_ms_{kDefaultPreLoginStepAllowance.count()};
  std::atomic<int64_t> frame_stall_timeout_ms_{kDefaultFrameStallTimeout.count()};
  std::atomic<int64_t> callback_answer_timeout_ms_{kDefaultCallbackAnswerTimeout.count()};
  std::atomic<int64_t> login_failure_delay_ms_{kDefaultLoginFailureDelay.count()};
  TLoginThrottle login_throttle_;
  std::atomic<int64_t> login_deadline_ms_{kDefaultLoginDeadline.count()};
  // The port each listener last bound, for the stop lines; 0 never.
  std::atomic<uint16_t> last_main_port_{0};
  std::atomic<uint16_t> last_admin_port_{0};
  std::atomic<size_t> max_prelogin_per_address_{kDefaultMaxPreLoginPerAddress};
  std::atomic<size_t> max_prelogin_{kDefaultMaxPreLogin};
  std::atomic<uint32_t> min_frame_rate_{kDefaultMinFrameBytesPerSecond};
  std::atomic<int> dead_peer_seconds_{kDefaultDeadPeerSeconds};
  std::shared_ptr<TAddressSlots> prelogin_slots_ = TAddressSlots::Make();
  std::unique_ptr<TRefusalLog> refusal_log_;
  TFrameBudget frame_budget_;
  std::atomic<int64_t> reconnect_grace_ms_{kDefaultReconnectGrace.count()};
  std::atomic<int64_t> lost_session_lifetime_ms_{kDefaultLostSessionLifetime.count()};
  std::atomic<uint32_t> max_user_sessions_{kDefaultMaxUserSessions};
  std::atomic<int64_t> reconnect_in_use_wait_ms_{kDefaultReconnectInUseWait.count()};
  std::mutex test_handlers_lock_;
  std::map<uint16_t, TTestRequestHandler> test_handlers_;
};

// Installs the factory through which a server engine makes its TDataServer
// at start-up (and the session factory its server sessions need).
void UseDataServer(TDataEngine& engine);

}  // namespace engine
