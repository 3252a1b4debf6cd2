/*
 * Runs the database server: it builds the configuration, listeners, timers and session registries
 * from the engine's settings, then starts, stops and frees them in a fixed order. An accepted
 * socket becomes a connection thread through a listener's factory, and session calls made for that
 * thread come back here, where the current limits are added before the registries do the work.
 * Timers end lost sessions and scan for scheduled events. Log lines reach the engine's hook
 * through ServerLog. The destructor depends on timers and listeners being stopped before it clears
 * what their threads use.
 */
#include "engine/server/data_server.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/path_names.h"
#include "engine/server/admin/admin_session.h"
#include "engine/server/admin/admin_thread.h"
#include "engine/server/base_session.h"
#include "engine/server/base_thread.h"
#include "engine/server/listener.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_session.h"
#include "platform/clock.h"

namespace engine {

namespace {

constexpr uint32_t kEventScanIntervalMs = 60000;

// The grace timer looks this many times per grace, at most once a second:
// a session ends between one and one and a quarter graces after it was
// left.
constexpr int64_t kGraceChecks = 4;
// With the default grace, 30000 / 4 = 7500 is cut to 1000 ms; a grace of 200 gives 50; a grace of
// 3 divides to 0 and is raised to 1, so the timer never gets a zero interval.
uint32_t GraceTimerInterval(int64_t grace_ms) {
  return static_cast<uint32_t>(std::clamp<int64_t>(grace_ms / kGraceChecks, 1, 1000));
}

// An empty address stands for all of them: "Starting", "server", "" and 5000 give "Starting server
// on all addresses and port 5000".
std::string ListenLine(std::string_view verb, std::string_view what, const std::string& address, int32_t port) {
  std::string line = std::string(verb) + " " + std::string(what);
  if (address.empty()) return line + " on all addresses and port " + std::to_string(port);
  return line + " on address " + address + " and port " + std::to_string(port);
}

// A listener that could not start: the socket error with the address, the
// port and the system's reason in its message.
class EListenError : public platform::ESocketError {
 public:
  // Keeps its own copy of the text, because what() hands out a pointer that must stay valid as
  // long as the exception does.
  EListenError(int os_error, std::string message) : ESocketError(os_error), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Clamped before the narrowing cast, which alone would wrap 65537 round to 1. Here it becomes
// 65535, and a negative port becomes 0, which asks for an ephemeral one.
uint16_t ListenPort(int32_t port) { return static_cast<uint16_t>(std::clamp<int32_t>(port, 0, 65535)); }

}  // namespace

// --- Creation and destruction ------------------------------------------------------------

TDataServer::TDataServer(TDataEngine& engine, const TServerSettings& settings)
    : engine_(engine), memory_databases_(std::make_unique<TMemoryDatabases>(engine.FileRegistry(), accounts_)) {
  refusal_log_ = std::make_unique<TRefusalLog>(
      [this](uint8_t level, uint8_t category, std::string_view message, const TLogContext& context) {
        ServerLog(level, category, message, context);
      });
  server_name_ = settings.ServerName.substr(0, kMaxShortStringLength);
  server_description_ = settings.ServerDescription.substr(0, kMaxShortStringLength);
  // The factories are just stored here. Neither listener runs before StartListener, so the
  // settings and the cipher context filled in below are in place before a connection thread can
  // read them.
  main_server_ = std::make_unique<TConnectionListener>(*this, [this](platform::SocketStream stream) {
    return std::make_shared<TServerThread>(*this, std::move(stream));
  });
  admin_server_ = std::make_unique<TConnectionListener>(*this, [this](platform::SocketStream stream) {
    return std::make_shared<TAdminThread>(*this, std::move(stream));
  });
  main_address_ = settings.ServerMainAddress.substr(0, kMaxShortStringLength);
  main_port_ = settings.ServerMainPort;
  main_thread_cache_size_ = settings.ServerMainThreadCacheSize;
  admin_address_ = settings.ServerAdminAddress.substr(0, kMaxShortStringLength);
  admin_port_ = settings.ServerAdminPort;
  admin_thread_cache_size_ = settings.ServerAdminThreadCacheSize;
  encrypted_only_ = settings.ServerEncryptedOnly;
  allow_older_login_ = settings.ServerAllowOlderLogin;
  encryption_password_ = settings.ServerEncryptionPassword.substr(0, kMaxShortStringLength);

  // Taken from the shortened password, so characters past kMaxShortStringLength change neither the
  // digest nor the cipher context made from it.
  encryption_digest_ = MD5String(encryption_password_);
  engine_.CryptoInit(encryption_digest_, cipher_context_);

  sweep_timer_ = std::make_unique<TThreadTimer>();
  event_timer_ = std::make_unique<TThreadTimer>();
  stopped_.store(true);

  const std::string name =
      settings.ServerConfigFileName.empty() ? std::string(kDefaultConfigFileName) : settings.ServerConfigFileName;
  config_file_name_ = ForceFileExt(name, kConfigFileExtension, kConfigFileExtension);
  config_password_ = settings.ServerConfigPassword.empty() ? std::string(kDefaultConfigPassword)
                                                           : settings.ServerConfigPassword.substr(0, kMaxShortStringLength);
  configuration_ = std::make_unique<TConfiguration>(engine_, config_file_name_);
  configuration_->SetPassword(config_password_);
  // The server goes on with the store in memory; the log says the file is
  // behind it.
  configuration_->SetOnSaveFailed([this](const std::string& reason) {
    ServerLog(llError, lcConfigurationFile, "Server could not save configuration file to disk - " + reason);
  });
  config_load_result_ = configuration_->LoadFromFile();
  // These two results alone lead to the defaults being set here; kMissing, for one, passes without
  // a log line. The stored result is left as it was, so ConfigLoadResult() still tells what
  // happened.
  if (config_load_result_ == TConfigLoadResult::kUnreadable || config_load_result_ == TConfigLoadResult::kTooOld) {
    ServerLog(llError, lcConfigurationFile,
              "Configuration file corrupted or invalid, server starting using default settings");
    configuration_->SetDefaults();
  }
  configuration_->CheckTempDirectory();

  // Handler and interval are set before the timer is enabled, and what the handler uses
  // (configuration, registries, refusal log) exists by now, since it may run while the constructor
  // is still at work.
  sweep_timer_->SetOnTimer([this](TThreadTimer&) { RemoveDeadSessions(); });
  sweep_timer_->SetInterval(uint32_t{configuration_->DeadSessionInterval()} * 1000);
  sweep_timer_->SetEnabled(true);
  grace_timer_ = std::make_unique<TThreadTimer>();
  grace_timer_->SetOnTimer([this](TThreadTimer&) { RemoveAbandonedSessions(); });
  grace_timer_->SetInterval(GraceTimerInterval(reconnect_grace_ms_.load()));
  grace_timer_->SetEnabled(true);
  TScheduledEvents::THooks event_hooks;
  event_hooks.Run = [this](const std::string& event_name) { return engine_.DoServerScheduledEvent(event_name); };
  event_hooks.Log = [this](uint8_t level, const std::string& message) {
    ServerLog(level, lcScheduledEvent, message);
  };
  // Needs the loaded configuration, and must exist before event_timer_ can fire, because
  // ScanScheduledEvents uses the pointer without a test.
  scheduled_events_ = std::make_unique<TScheduledEvents>(*configuration_, std::move(event_hooks));
  // Enabled while the main server runs.
  event_timer_->SetOnTimer([this](TThreadTimer&) { ScanScheduledEvents(); });
  event_timer_->SetInterval(kEventScanIntervalMs);

  // Last, so that the engine gets to know the server once its parts are made; the destructor
  // withdraws it first for the same reason.
  engine_.AttachServerControl(this);
}

// The order matters: first no new start and no timers, then no connections, then no event runs,
// then the last log lines and the save, and after that the sessions and the configuration they
// rely on.
TDataServer::~TDataServer() {
  engine_.AttachServerControl(nullptr);
  {
    // Under the lock: an administrator's start or stop may be under way.
    // From here on an administrator's start does nothing.
    std::lock_guard<std::mutex> lock(start_stop_lock_);
    closing_ = true;
    event_timer_.reset();
  }
  {
    // An administration request may still be setting its interval.
    std::lock_guard<std::mutex> lock(sweep_timer_lock_);
    sweep_timer_.reset();
    grace_timer_.reset();
  }
  // An exception leaving a destructor would end the program, and trouble with one listener must
  // not keep the other from being stopped. StopListener logs its own failures before it rethrows
  // them.
  try {
    StopMainServer();
  } catch (...) {
  }
  try {
    StopAdminServer();
  } catch (...) {
  }
  // No scan is left to start a run: wait for the runs under way.
  scheduled_events_.reset();
  refusal_log_->Flush(true);
  // Done while the configuration and the log still work: a failed save is reported through the
  // hook set in the constructor.
  configuration_->SaveToFile();
  // Every connection thread was joined above: no session is in use.
  sessions_.Clear();
  admin_sessions_.Clear();
  // Goes after the sessions, because session calls such as DisconnectSession read their limits
  // from it.
  configuration_.reset();
  cipher_context_.clear();
  main_server_.reset();
  admin_server_.reset();
}

void UseDataServer(TDataEngine& engine) {
  UseDataSessions(engine);
  // The lambda captures nothing and works on the engine it is handed, so the stored factory keeps
  // no reference of its own.
  engine.SetServerFactory([](TDataEngine& owner, const TServerSettings& settings) {
    return std::make_shared<TDataServer>(owner, settings);
  });
}

// --- Listeners -----------------------------------------------------------------------------

void TDataServer::StartListener(bool admin) {
  const std::string& address = admin ? admin_address_ : main_address_;
  const int32_t port = admin ? admin_port_ : main_port_;
  const char* what = admin ? "admin server" : "server";
  TConnectionListener& listener = admin ? *admin_server_ : *main_server_;
  try {
    const int32_t cache_size = admin ? admin_thread_cache_size_ : main_thread_cache_size_;
    // A socket error is raised again with the place in its text. With an empty verb and subject
    // ListenLine begins with two spaces, "  on address A and port 5000"; substr(2) drops them,
    // which leaves "cannot listen on address A and port 5000" and the reason.
    try {
      // A negative cache size counts as 0; converted straight to size_t it would become a huge
      // number.
      listener.Start(address, ListenPort(port), static_cast<size_t>(std::max(cache_size, 0)));
    } catch (const platform::ESocketError& error) {
      // Which port, and why: "Socket Error" alone tells an operator nothing.
      throw EListenError(error.OSError(), std::string(error.what()) + ": cannot listen " +
                                              ListenLine("", "", address, port).substr(2) + " (" +
                                              std::strerror(error.OSError()) + ")");
    }
    // The port bound, which for a configured 0 is the one clients need.
    (admin ? last_admin_port_ : last_main_port_).store(listener.Port());
    ServerLog(llInformation, lcServerStart, ListenLine("Starting", what, address, listener.Port()));
  } catch (const std::exception& error) {
    ServerLog(llError, lcServerStart, std::string("Internal error starting ") + what + " [" + error.what() + "]");
    // The bare throw passes on the same exception object, so the caller can still catch it as a
    // platform::ESocketError and read its error number.
    throw;
  }
}

void TDataServer::StopListener(bool admin) {
  const std::string& address = admin ? admin_address_ : main_address_;
  const int32_t port = admin ? admin_port_ : main_port_;
  const char* what = admin ? "admin server" : "server";
  TConnectionListener& listener = admin ? *admin_server_ : *main_server_;
  try {
    // The port last bound, as the start reported it.
    const uint16_t bound = (admin ? last_admin_port_ : last_main_port_).load();
    // The bound port is 0 until a first start has succeeded, and then the configured one is named.
    // For a configured 0 that was bound as 50123, the line says 50123.
    ServerLog(llInformation, lcServerStop, ListenLine("Stopping", what, address, bound != 0 ? bound : port));
    // Set ahead of Stop, which waits for the connection threads, so GetUptime and
    // MainServerRunning already answer "stopped" during that wait. The admin listener has no such
    // flag: StopAdminServer asks Active() instead.
    if (!admin) stopped_.store(true);
    listener.Stop();
  } catch (const std::exception& error) {
    ServerLog(llError, lcServerStop, std::string("Internal error stopping ") + what + " [" + error.what() + "]");
    throw;
  }
}

void TDataServer::StartMainServer() {
  std::lock_guard<std::mutex> lock(start_stop_lock_);
  // Tested under the lock, so two starts cannot both pass, and a start that waited behind the
  // destructor finds closing_ set.
  if (closing_ || !stopped_.load()) return;
  // Cleared before the listener accepts anyone: with the flag still set from the last stop, new
  // sessions would give up their lock waits at once.
  lock_waits_cancelled_.store(false);
  StartListener(false);
  // Not reached when StartListener throws, so the server then still counts as stopped. The time is
  // written before stopped_ is cleared, because GetUptime tests stopped_ without the lock and then
  // reads the time.
  start_time_ = std::chrono::steady_clock::now();
  stopped_.store(false);
  if (event_timer_) {
    scheduled_events_->ForgetPreviousScan();
    event_timer_->SetEnabled(true);
  }
  // Runs with start_stop_lock_ held, as DoServerStop does. That mutex is not recursive, so the
  // hook must not call StartMainServer or StopMainServer on this thread.
  engine_.DoServerStart();
}

void TDataServer::StopMainServer() {
  std::lock_guard<std::mutex> lock(start_stop_lock_);
  if (stopped_.load()) return;
  // A scan under way may still start a run; runs go on until they end.
  // The destructor frees the timer first.
  if (event_timer_) event_timer_->SetEnabled(false);
  // The connection threads are joined below: none may sit in a lock wait.
  lock_waits_cancelled_.store(true);
  StopListener(false);
  engine_.DoServerStop();
}

void TDataServer::StartAdminServer() {
  std::lock_guard<std::mutex> lock(admin_start_stop_lock_);
  StartListener(true);
}

void TDataServer::StopAdminServer() {
  // Not the main pair's lock: an administration thread this waits for may
  // be waiting for that one.
  std::lock_guard<std::mutex> lock(admin_start_stop_lock_);
  // Stopped already (the program's stop, then the server's end): nothing
  // to stop and nothing to log again.
  if (!admin_server_->Active()) return;
  StopListener(true);
}

uint16_t TDataServer::BoundMainPort() const { return main_server_ ? main_server_->Port() : 0; }
uint16_t TDataServer::BoundAdminPort() const { return admin_server_ ? admin_server_->Port() : 0; }

int64_t TDataServer::GetUptime() const {
  if (stopped_.load()) return -1;
  // The cast drops the fraction: 59.9 seconds of running are reported as 59.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_time_).count();
}

double TDataServer::GetUTCDateTime() const { return platform::SystemDateTime(); }

size_t TDataServer::ConnectionThreadCount() const {
  return main_server_->ThreadCount() + admin_server_->ThreadCount();
}

size_t TDataServer::IdleConnectionThreadCount() const {
  return main_server_->IdleThreadCount() + admin_server_->IdleThreadCount();
}

// The larger peak, not the sum: the two may have fallen at different times, so peaks of 10 and 3
// give 10, as 13 threads may never have been alive together.
size_t TDataServer::PeakConnectionThreadCount() const {
  return std::max(main_server_->PeakThreadCount(), admin_server_->PeakThreadCount());
}

// --- Log ------------------------------------------------------------------------------------

void TDataServer::ServerLog(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context) {
  std::lock_guard<std::recursive_mutex> lock(log_lock_);
  // The time is taken inside the lock, so records from different threads reach the hook in the
  // order they were stamped.
  engine_.DoServerLogEvent(MakeLogRecord(platform::LocalDateTime(), level, category, message, context));
}

// The lock is given back on return, so the log may change before a following GetLogRecord; the
// count holds for the moment it was taken.
int32_t TDataServer::GetLogCount() {
  std::lock_guard<std::recursive_mutex> lock(log_lock_);
  return engine_.DoServerLogCount();
}

void TDataServer::GetLogRecord(int32_t number, TServerLogRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(log_lock_);
  engine_.DoServerLogRecord(number, record);
}

// --- Data sessions ---------------------------------------------------------------------------

bool TDataServer::AddSession(TServerThread& thread) {
  // A refused session leaves memory here, after the registry's lock.
  return sessions_.Add(std::make_shared<TServerSession>(*this), thread,
                       static_cast<int32_t>(configuration_->MaxConnections()));
}

// Both limits are read at the call, so a changed setting counts from the next login and needs no
// restart.
bool TDataServer::SetSessionUser(TServerSession& session, std::string_view user_name) {
  return sessions_.SetUser(session, user_name, static_cast<int32_t>(configuration_->MaxConnections()),
                           max_user_sessions_.load());
}

// MaxConnections applies here as at a login, because a lost session takes up no place while it has
// no connection and needs one again when it comes back.
bool TDataServer::ReconnectSession(TServerThread& thread, uint32_t session_id, bool& busy, bool* full,
                                   TReconnectGate* gate) {
  return sessions_.Reconnect(thread, session_id, busy, static_cast<int32_t>(configuration_->MaxConnections()), full,
                             gate);
}

// A lost connection can add one more disconnected session, so the dead-session and per-user limits
// go along and are applied now, without waiting for the sweep.
bool TDataServer::DisconnectSession(TBaseSession& session) {
  return sessions_.Disconnect(session, configuration_->MaxDeadSessions(), max_user_sessions_.load());
}

bool TDataServer::RemoveSession(TBaseSession& session) { return sessions_.Remove(session); }

int32_t TDataServer::GetSessionCount() { return sessions_.Count(); }

int32_t TDataServer::GetConnectedSessionCount() { return main_server_->Active() ? sessions_.ConnectedCount() : 0; }

bool TDataServer::GetSessionInfo(int32_t number, TSessionInfo& info) { return sessions_.Info(number, info); }

bool TDataServer::DisconnectSession(uint32_t session_id) {
  // The reference keeps the session in memory while it is marked.
  const std::shared_ptr<TBaseSession> session = sessions_.Get(session_id);
  return session && sessions_.Disconnect(*session);
}

bool TDataServer::RemoveSession(uint32_t session_id) {
  const std::shared_ptr<TBaseSession> session = sessions_.Get(session_id);
  // Get gives null for an id that is not listed, hence the test. Another thread may remove the
  // session between the two calls; the reference keeps the object valid, and the result tells
  // whether it was still registered.
  return session && sessions_.Remove(*session);
}

// With MaxConnections at 50, 49 logged-in connections still allow one more and 50 do not. The
// answer reserves nothing: AddSession and SetSessionUser pass the limit to the registry again.
bool TDataServer::CanAcceptConnection() {
  return sessions_.LoggedInConnectedCount() < static_cast<int32_t>(configuration_->MaxConnections());
}

void TDataServer::RemoveDeadSessions() {
  // Read once, so both registries are swept by the same values even if the configuration changes
  // in between.
  const uint16_t expiry = configuration_->DeadSessionExpiry();
  const uint16_t max_dead = configuration_->MaxDeadSessions();
  sessions_.Sweep(expiry, max_dead);
  admin_sessions_.Sweep(expiry, max_dead);
  refusal_log_->Flush();
}

void TDataServer::SetSweepInterval(uint16_t seconds) {
  std::lock_guard<std::mutex> lock(sweep_timer_lock_);
  // The pointer is null once the destructor has freed the timer, hence the test under the lock. A
  // 0 counts as 1 second; the largest value, 65535, gives 65,535,000 ms, which fits in 32 bits.
  if (sweep_timer_) sweep_timer_->SetInterval(uint32_t{std::max<uint16_t>(seconds, 1)} * 1000);
}

void TDataServer::RemoveAbandonedSessions() {
  // Both times are read again at each run, so a change also counts for sessions that are already
  // waiting.
  sessions_.EndAbandoned(ReconnectGrace(), LostSessionLifetime());
  // A summary is written soon after its interval ends, not only at the
  // next refusal or the next sweep.
  refusal_log_->Flush();
}

void TDataServer::SetReconnectGrace(std::chrono::milliseconds grace) {
  const int64_t ms = std::max<int64_t>(grace.count(), 1);
  // Kept apart from the timer, since RemoveAbandonedSessions reads this value and the timer just
  // decides how often it looks. Cutting the grace from 30000 to 400 ms moves the interval from
  // 1000 to 100 ms; without that, a session could outstay its grace by a whole second.
  reconnect_grace_ms_.store(ms);
  std::lock_guard<std::mutex> lock(sweep_timer_lock_);
  if (grace_timer_) grace_timer_->SetInterval(GraceTimerInterval(ms));
}

// --- Scheduled events ------------------------------------------------------------------------

void TDataServer::ScanScheduledEvents() { scheduled_events_->Scan(); }

// --- Administration sessions ----------------------------------------------------------------

bool TDataServer::AddAdminSession(TBaseThread& thread) {
  // The limit is a constant and not the configuration's MaxConnections, so data sessions that fill
  // their own limit take no place from administrators.
  return admin_sessions_.Add(std::make_shared<TAdminSession>(*this), thread, kMaxAdminConnections);
}

bool TDataServer::SetAdminSessionUser(TBaseSession& session, std::string_view user_name) {
  return admin_sessions_.SetUser(session, user_name, kMaxAdminConnections);
}

bool TDataServer::ReconnectAdminSession(TBaseThread& thread, uint32_t session_id, bool& busy, bool* full,
                                        TReconnectGate* gate) {
  return admin_sessions_.Reconnect(thread, session_id, busy, kMaxAdminConnections, full, gate);
}

// No limits go along, unlike for a data session; RemoveDeadSessions applies the dead-session rules
// to these at its next run.
bool TDataServer::DisconnectAdminSession(TBaseSession& session) { return admin_sessions_.Disconnect(session); }

bool TDataServer::RemoveAdminSession(TBaseSession& session) { return admin_sessions_.Remove(session); }

int32_t TDataServer::GetAdminSessionCount() { return admin_sessions_.Count(); }

// --- Engine event forwarders ------------------------------------------------------------------

void* TDataServer::DoServerConnect(bool encrypted, const std::string& address) {
  return engine_.DoServerConnect(encrypted, address);
}
void TDataServer::DoServerReconnect(bool encrypted, const std::string& address, void* user_data) {
  engine_.DoServerReconnect(encrypted, address, user_data);
}
void TDataServer::DoServerLogin(const std::string& user_name, void* user_data) {
  engine_.DoServerLogin(user_name, user_data);
}
// Taken by reference, so the engine can change or clear the caller's pointer; the other forwarders
// pass it by value.
void TDataServer::DoServerLogout(void*& user_data) { engine_.DoServerLogout(user_data); }
void TDataServer::DoServerDisconnect(void* user_data, const std::string& last_address) {
  engine_.DoServerDisconnect(user_data, last_address);
}

// --- Limits and test setters --------------------------------------------------------------------

int TDataServer::ConnectionTimeoutMs() {
  const int64_t override_ms = connection_timeout_override_ms_.load();
  // An override of 0 or less means none is set, so a test can return to the configured time by
  // setting 0. Seconds are multiplied in 64 bits and clamped afterwards, so a large value ends at
  // INT32_MAX and does not turn negative.
  const int64_t ms = override_ms > 0 ? override_ms : int64_t{configuration_->ConnectionTimeout()} * 1000;
  return static_cast<int>(std::clamp<int64_t>(ms, 1, INT32_MAX));
}

int TDataServer::LoginDeadlineMs() {
  // A deadline of 10000 ms under a time-out of 60000 stays 10000; under one of 500 it becomes 500.
  // ConnectionTimeoutMs returns at least 1, so the upper bound cannot fall below the lower one,
  // which std::clamp requires.
  return static_cast<int>(std::clamp<int64_t>(login_deadline_ms_.load(), 1, ConnectionTimeoutMs()));
}

void TDataServer::SetLoginDeadline(std::chrono::milliseconds deadline) {
  login_deadline_ms_.store(std::max<int64_t>(deadline.count(), 1));
}

TAddressSlots::TSlot TDataServer::TakePreLoginSlot(std::string_view address, std::function<void()> shed) {
  return prelogin_slots_->TryTake(address, max_prelogin_per_address_.load(), max_prelogin_.load(), std::move(shed));
}

void TDataServer::LogRefusal(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context) {
  refusal_log_->Refused(level, category, message, context);
}

void TDataServer::SetConnectionTimeoutForTest(std::chrono::milliseconds timeout) {
  connection_timeout_override_ms_.store(timeout.count());
}
void TDataServer::SetFirstFrameTimeoutForTest(std::chrono::milliseconds timeout) {
  first_frame_timeout_ms_.store(std::max<int64_t>(timeout.count(), 1));
}
void TDataServer::SetFrameStallTimeoutForTest(std::chrono::milliseconds timeout) {
  frame_stall_timeout_ms_.store(std::max<int64_t>(timeout.count(), 1));
}
// Here 0 is accepted, while the two setters above raise it to 1.
void TDataServer::SetLoginFailureDelayForTest(std::chrono::milliseconds delay) {
  login_failure_delay_ms_.store(std::max<int64_t>(delay.count(), 0));
}

void TDataServer::SetRequestHandlerForTest(uint16_t code, TTestRequestHandler handler) {
  std::lock_guard<std::mutex> lock(test_handlers_lock_);
  // An empty handler takes the entry out, so the map holds callable handlers only and a test can
  // undo what it set.
  if (handler) {
    test_handlers_[code] = std::move(handler);
  } else {
    test_handlers_.erase(code);
  }
}

// Returns a copy, so the caller runs the handler after the lock is released. The handler may then
// replace or remove itself through SetRequestHandlerForTest without locking the mutex twice or
// being destroyed while it runs.
TTestRequestHandler TDataServer::TestRequestHandler(uint16_t code) {
  std::lock_guard<std::mutex> lock(test_handlers_lock_);
  if (test_handlers_.empty()) return {};
  auto it = test_handlers_.find(code);
  return it == test_handlers_.end() ? TTestRequestHandler() : it->second;
}

}  // namespace engine
