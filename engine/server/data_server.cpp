#include "engine/server/data_server.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/path_names.h"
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

std::string ListenLine(std::string_view verb, std::string_view what, const std::string& address, int32_t port) {
  std::string line = std::string(verb) + " " + std::string(what);
  if (address.empty()) return line + " on all addresses and port " + std::to_string(port);
  return line + " on address " + address + " and port " + std::to_string(port);
}

// The session's fields for its own log lines (the sweep, removal errors).
TLogContext SessionContext(const TBaseSession& session, std::string_view address) {
  TLogContext context;
  context.ClientAddress = std::string(address);
  context.UserName = session.UserName;
  context.SessionID = session.SessionID();
  context.ThreadID = session.Thread != nullptr ? session.Thread->ThreadID() : 0;
  return context;
}

uint16_t ListenPort(int32_t port) { return static_cast<uint16_t>(std::clamp<int32_t>(port, 0, 65535)); }

}  // namespace

// --- Creation and destruction ------------------------------------------------------------

TDataServer::TDataServer(TDataEngine& engine, const TServerSettings& settings) : engine_(engine) {
  server_name_ = settings.ServerName.substr(0, kMaxShortStringLength);
  server_description_ = settings.ServerDescription.substr(0, kMaxShortStringLength);
  main_server_ = std::make_unique<TConnectionListener>(*this, [this](platform::SocketStream stream) {
    return std::make_shared<TServerThread>(*this, std::move(stream));
  });
  admin_server_ = std::make_unique<TConnectionListener>(*this, [this](platform::SocketStream stream) {
    return std::make_shared<TBaseThread>(*this, std::move(stream));
  });
  main_address_ = settings.ServerMainAddress.substr(0, kMaxShortStringLength);
  main_port_ = settings.ServerMainPort;
  main_thread_cache_size_ = settings.ServerMainThreadCacheSize;
  admin_address_ = settings.ServerAdminAddress.substr(0, kMaxShortStringLength);
  admin_port_ = settings.ServerAdminPort;
  admin_thread_cache_size_ = settings.ServerAdminThreadCacheSize;
  encrypted_only_ = settings.ServerEncryptedOnly;
  encryption_password_ = settings.ServerEncryptionPassword.substr(0, kMaxShortStringLength);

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
  config_load_result_ = configuration_->LoadFromFile();
  if (config_load_result_ == TConfigLoadResult::kUnreadable || config_load_result_ == TConfigLoadResult::kTooOld) {
    ServerLog(llError, lcConfigurationFile,
              "Configuration file corrupted or invalid, server starting using default settings");
    configuration_->SetDefaults();
  }
  configuration_->CheckTempDirectory();

  sweep_timer_->SetOnTimer([this](TThreadTimer&) { RemoveDeadSessions(); });
  sweep_timer_->SetInterval(uint32_t{configuration_->DeadSessionInterval()} * 1000);
  sweep_timer_->SetEnabled(true);
  // The scheduled-event scan has no events to run yet; its timer is kept
  // at its interval but not enabled.
  event_timer_->SetInterval(kEventScanIntervalMs);

  engine_.AttachServerControl(this);
}

TDataServer::~TDataServer() {
  engine_.AttachServerControl(nullptr);
  event_timer_.reset();
  sweep_timer_.reset();
  try {
    StopMainServer();
  } catch (...) {
  }
  try {
    StopAdminServer();
  } catch (...) {
  }
  configuration_->SaveToFile();
  // Sessions may still need the configuration while they go; none does
  // once every connection thread has been joined above.
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    sessions_.clear();
    session_count_ = 0;
    connected_count_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(admin_session_lock_);
    admin_sessions_.clear();
  }
  configuration_.reset();
  cipher_context_.clear();
  main_server_.reset();
  admin_server_.reset();
}

void UseDataServer(TDataEngine& engine) {
  UseDataSessions(engine);
  engine.SetServerFactory([](TDataEngine& owner, const TServerSettings& settings) {
    return std::make_shared<TDataServer>(owner, settings);
  });
}

// --- Listeners -----------------------------------------------------------------------------

void TDataServer::StartListener(bool admin) {
  const std::string& address = admin ? admin_address_ : main_address_;
  const int32_t port = admin ? admin_port_ : main_port_;
  const char* what = admin ? "admin server" : "server";
  try {
    ServerLog(llInformation, lcServerStart, ListenLine("Starting", what, address, port));
    (admin ? admin_server_ : main_server_)->Start(address, ListenPort(port));
  } catch (const std::exception& error) {
    ServerLog(llError, lcServerStart, std::string("Internal error starting ") + what + " [" + error.what() + "]");
    throw;
  }
}

void TDataServer::StopListener(bool admin) {
  const std::string& address = admin ? admin_address_ : main_address_;
  const int32_t port = admin ? admin_port_ : main_port_;
  const char* what = admin ? "admin server" : "server";
  try {
    ServerLog(llInformation, lcServerStop, ListenLine("Stopping", what, address, port));
    if (!admin) stopped_.store(true);
    (admin ? admin_server_ : main_server_)->Stop();
  } catch (const std::exception& error) {
    ServerLog(llError, lcServerStop, std::string("Internal error stopping ") + what + " [" + error.what() + "]");
    throw;
  }
}

void TDataServer::StartMainServer() {
  std::lock_guard<std::mutex> lock(start_stop_lock_);
  if (!stopped_.load()) return;
  StartListener(false);
  start_time_ = std::chrono::steady_clock::now();
  stopped_.store(false);
  engine_.DoServerStart();
}

void TDataServer::StopMainServer() {
  std::lock_guard<std::mutex> lock(start_stop_lock_);
  if (stopped_.load()) return;
  StopListener(false);
  engine_.DoServerStop();
}

void TDataServer::StartAdminServer() {
  std::lock_guard<std::mutex> lock(start_stop_lock_);
  StartListener(true);
}

void TDataServer::StopAdminServer() {
  std::lock_guard<std::mutex> lock(start_stop_lock_);
  StopListener(true);
}

uint16_t TDataServer::BoundMainPort() const { return main_server_ ? main_server_->Port() : 0; }
uint16_t TDataServer::BoundAdminPort() const { return admin_server_ ? admin_server_->Port() : 0; }

int64_t TDataServer::GetUptime() const {
  if (stopped_.load()) return -1;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_time_).count();
}

double TDataServer::GetUTCDateTime() const { return platform::SystemDateTime(); }

size_t TDataServer::ConnectionThreadCount() const {
  return main_server_->ThreadCount() + admin_server_->ThreadCount();
}

size_t TDataServer::PeakConnectionThreadCount() const {
  return std::max(main_server_->PeakThreadCount(), admin_server_->PeakThreadCount());
}

// --- Log ------------------------------------------------------------------------------------

void TDataServer::ServerLog(uint8_t level, uint8_t category, std::string_view message, const TLogContext& context) {
  std::lock_guard<std::mutex> lock(log_lock_);
  engine_.DoServerLogEvent(MakeLogRecord(platform::LocalDateTime(), level, category, message, context));
}

int32_t TDataServer::GetLogCount() {
  std::lock_guard<std::mutex> lock(log_lock_);
  return engine_.DoServerLogCount();
}

void TDataServer::GetLogRecord(int32_t number, TServerLogRecord& record) {
  std::lock_guard<std::mutex> lock(log_lock_);
  engine_.DoServerLogRecord(number, record);
}

// --- Data sessions ---------------------------------------------------------------------------

std::ptrdiff_t TDataServer::FindSession(const TBaseSession* session) const {
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].get() == session) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::ptrdiff_t TDataServer::FindSession(uint32_t session_id) const {
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i]->SessionID() == session_id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

namespace {

// Attaches `thread` (the calling thread) to `session`: the thread takes the
// session's owner lock, the session the thread's connection. False when
// another thread still holds the owner lock.
bool Attach(const std::shared_ptr<TBaseSession>& session, TBaseThread& thread) {
  if (!thread.AdoptSession(session)) return false;
  session->Thread = &thread;
  session->Address = thread.RemoteAddress;
  session->LastAddress = thread.RemoteAddress;
  session->ClientIdentity = thread.ClientIdentity;
  session->ClientMarker = thread.ClientMarker;
  session->Encrypted = thread.Encrypted;
  session->Touch();
  return true;
}

// The attached thread lets the session go: the notification (logout for a
// session that is ending, disconnect for one that stays), then the links.
// Called on the attached thread; returns the thread's reference, for the
// caller to drop once the registry lock is given back. A notification that
// fails is logged and the links are undone all the same.
std::shared_ptr<TBaseSession> Detach(TBaseSession& session) {
  TBaseThread* thread = session.Thread;
  try {
    if (session.UserName.empty()) {
      session.OnLogout();
    } else if (thread != nullptr) {
      session.OnDisconnect();
    }
  } catch (const std::exception& error) {
    try {
      session.Server().ServerLog(llError, lcConnectionClosed,
                                 std::string("Internal error removing session [") + error.what() + "]",
                                 SessionContext(session, session.Address));
    } catch (...) {
    }
  }
  if (thread == nullptr) return nullptr;
  thread->CloseConnection();
  session.Touch();
  session.Address.clear();
  session.Encrypted = false;
  session.Thread = nullptr;
  return thread->ReleaseSession();
}

}  // namespace

void TDataServer::AddSession(TServerThread& thread) {
  auto session = std::make_shared<TServerSession>(*this);
  std::lock_guard<std::mutex> lock(session_lock_);
  sessions_.push_back(session);
  ++session_count_;
  session->UserName.clear();
  Attach(session, thread);
  ++connected_count_;
  session->OnConnect();
}

void TDataServer::SetSessionUser(TServerSession& session, std::string_view user_name) {
  std::lock_guard<std::mutex> lock(session_lock_);
  session.UserName = std::string(user_name.substr(0, kMaxShortStringLength));
  TDataSession& engine_session = session.EngineSession();
  engine_session.SessionName = session.UserName + "_" + std::to_string(session.SessionID());
  engine_session.UserName = session.UserName;
  session.OnLogin();
}

bool TDataServer::ReconnectSession(TServerThread& thread, uint32_t session_id, bool& busy) {
  busy = false;
  std::lock_guard<std::mutex> lock(session_lock_);
  const std::ptrdiff_t index = FindSession(session_id);
  if (index < 0) return false;
  const std::shared_ptr<TServerSession>& session = sessions_[static_cast<size_t>(index)];
  if (session->RemoveRequested || CompareShortText(session->ClientIdentity, thread.ClientIdentity) != 0 ||
      session->ClientMarker != thread.ClientMarker) {
    return false;
  }
  if (session->Thread == &thread) return true;
  if (session->Thread != nullptr) {
    // Cut loose; its thread detaches the session when it lets go.
    session->Thread->Cut();
    busy = true;
    return false;
  }
  if (!Attach(session, thread)) {
    busy = true;
    return false;
  }
  session->EngineSession().SetHookOwner(session.get());
  ++connected_count_;
  session->OnReconnect();
  return true;
}

bool TDataServer::DisconnectSession(TBaseSession& session) {
  std::shared_ptr<TServerSession> removed;  // these go after the lock is given back
  std::shared_ptr<TBaseSession> released;
  std::lock_guard<std::mutex> lock(session_lock_);
  const std::ptrdiff_t index = FindSession(&session);
  TBaseThread* thread = session.Thread;
  if (thread != nullptr && !thread->IsCurrentThread()) {
    thread->Cut();
    return index >= 0;
  }
  if (index < 0) {
    // Removed while attached: only the links are left to undo.
    session.UserName.clear();
    released = Detach(session);
    return false;
  }
  const bool was_connected = thread != nullptr;
  if (!session.UserName.empty() && !session.RemoveRequested) {
    if (was_connected) --connected_count_;
    released = Detach(session);
    return true;
  }
  if (was_connected) --connected_count_;
  --session_count_;
  removed = std::move(sessions_[static_cast<size_t>(index)]);
  sessions_.erase(sessions_.begin() + index);
  session.UserName.clear();
  released = Detach(session);
  return true;
}

bool TDataServer::RemoveSession(TBaseSession& session) {
  std::shared_ptr<TServerSession> removed;
  std::shared_ptr<TBaseSession> released;
  std::lock_guard<std::mutex> lock(session_lock_);
  const std::ptrdiff_t index = FindSession(&session);
  if (index < 0) return false;
  TBaseThread* thread = session.Thread;
  if (thread != nullptr && !thread->IsCurrentThread()) {
    session.RemoveRequested = true;
    thread->Cut();
    return true;
  }
  if (thread != nullptr) --connected_count_;
  --session_count_;
  removed = std::move(sessions_[static_cast<size_t>(index)]);
  sessions_.erase(sessions_.begin() + index);
  session.UserName.clear();
  released = Detach(session);
  return true;
}

int32_t TDataServer::GetSessionCount() {
  std::lock_guard<std::mutex> lock(session_lock_);
  return session_count_;
}

int32_t TDataServer::GetConnectedSessionCount() {
  std::lock_guard<std::mutex> lock(session_lock_);
  return main_server_->Active() ? connected_count_ : 0;
}

bool TDataServer::GetSessionInfo(int32_t number, TSessionInfo& info) {
  std::lock_guard<std::mutex> lock(session_lock_);
  if (number < 1 || static_cast<size_t>(number) > sessions_.size()) return false;
  const TServerSession& session = *sessions_[static_cast<size_t>(number - 1)];
  info.SessionID = session.SessionID();
  info.ConnectTime = session.ConnectTime;
  info.LastActivity = session.LastActivity;
  info.UserName = session.UserName;
  info.Address = session.Address;
  info.Encrypted = session.Encrypted;
  info.LastAddress = session.LastAddress;
  return true;
}

bool TDataServer::CanAcceptConnection() {
  return GetConnectedSessionCount() < static_cast<int32_t>(configuration_->MaxConnections());
}

void TDataServer::RemoveDeadSessions() {
  std::vector<std::shared_ptr<TServerSession>> dead;  // freed after the lock is given back
  std::lock_guard<std::mutex> lock(session_lock_);
  const uint16_t expiry = configuration_->DeadSessionExpiry();
  const size_t max_dead = configuration_->MaxDeadSessions();
  const auto now = std::chrono::steady_clock::now();
  // The disconnected sessions that nobody owns, longest idle first.
  std::vector<size_t> idle;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    TServerSession& session = *sessions_[i];
    if (session.Thread != nullptr) continue;
    std::unique_lock<std::mutex> owner(session.OwnerLock(), std::try_to_lock);
    if (owner.owns_lock()) idle.push_back(i);
  }
  std::stable_sort(idle.begin(), idle.end(), [&](size_t a, size_t b) {
    return sessions_[a]->LastActivityTick < sessions_[b]->LastActivityTick;
  });
  std::vector<bool> goes(sessions_.size(), false);
  size_t left = idle.size();
  for (size_t i : idle) {
    const auto idle_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - sessions_[i]->LastActivityTick).count();
    if (left > max_dead || (expiry != 0 && idle_seconds > expiry)) {
      goes[i] = true;
      --left;
    }
  }
  for (size_t i = sessions_.size(); i-- > 0;) {
    if (!goes[i]) continue;
    std::shared_ptr<TServerSession> session = std::move(sessions_[i]);
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(i));
    --session_count_;
    try {
      session->OnLogout();
      ServerLog(llWarning, lcDeadSession, "Dead session removed", SessionContext(*session, session->LastAddress));
    } catch (const std::exception& error) {
      ServerLog(llError, lcDeadSession, std::string("Internal error removing dead session [") + error.what() + "]",
                SessionContext(*session, session->LastAddress));
    }
    dead.push_back(std::move(session));
  }
}

// --- Administration sessions ----------------------------------------------------------------

void TDataServer::AddAdminSession(TBaseThread& thread) {
  auto session = std::make_shared<TBaseSession>(*this);
  std::lock_guard<std::mutex> lock(admin_session_lock_);
  admin_sessions_.push_back(session);
  session->UserName.clear();
  Attach(session, thread);
}

void TDataServer::SetAdminSessionUser(TBaseSession& session, std::string_view user_name) {
  std::lock_guard<std::mutex> lock(admin_session_lock_);
  session.UserName = std::string(user_name.substr(0, kMaxShortStringLength));
}

bool TDataServer::ReconnectAdminSession(TBaseThread& thread, uint32_t session_id, bool& busy) {
  busy = false;
  std::lock_guard<std::mutex> lock(admin_session_lock_);
  for (const std::shared_ptr<TBaseSession>& session : admin_sessions_) {
    if (session->SessionID() != session_id) continue;
    if (session->RemoveRequested || CompareShortText(session->ClientIdentity, thread.ClientIdentity) != 0 ||
        session->ClientMarker != thread.ClientMarker) {
      return false;
    }
    if (session->Thread == &thread) return true;
    if (session->Thread != nullptr) {
      session->Thread->Cut();
      busy = true;
      return false;
    }
    if (!Attach(session, thread)) busy = true;
    return !busy;
  }
  return false;
}

bool TDataServer::DisconnectAdminSession(TBaseSession& session) {
  std::shared_ptr<TBaseSession> removed;
  std::shared_ptr<TBaseSession> released;
  std::lock_guard<std::mutex> lock(admin_session_lock_);
  auto it = std::find_if(admin_sessions_.begin(), admin_sessions_.end(),
                         [&](const std::shared_ptr<TBaseSession>& s) { return s.get() == &session; });
  TBaseThread* thread = session.Thread;
  if (thread != nullptr && !thread->IsCurrentThread()) {
    thread->Cut();
    return it != admin_sessions_.end();
  }
  const bool found = it != admin_sessions_.end();
  if (found && (session.UserName.empty() || session.RemoveRequested)) {
    removed = std::move(*it);
    admin_sessions_.erase(it);
    session.UserName.clear();
  }
  released = Detach(session);
  return found;
}

bool TDataServer::RemoveAdminSession(TBaseSession& session) {
  std::shared_ptr<TBaseSession> removed;
  std::shared_ptr<TBaseSession> released;
  std::lock_guard<std::mutex> lock(admin_session_lock_);
  auto it = std::find_if(admin_sessions_.begin(), admin_sessions_.end(),
                         [&](const std::shared_ptr<TBaseSession>& s) { return s.get() == &session; });
  if (it == admin_sessions_.end()) return false;
  TBaseThread* thread = session.Thread;
  if (thread != nullptr && !thread->IsCurrentThread()) {
    session.RemoveRequested = true;
    thread->Cut();
    return true;
  }
  removed = std::move(*it);
  admin_sessions_.erase(it);
  session.UserName.clear();
  released = Detach(session);
  return true;
}

int32_t TDataServer::GetAdminSessionCount() {
  std::lock_guard<std::mutex> lock(admin_session_lock_);
  return static_cast<int32_t>(admin_sessions_.size());
}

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
void TDataServer::DoServerLogout(void*& user_data) { engine_.DoServerLogout(user_data); }
void TDataServer::DoServerDisconnect(void* user_data, const std::string& last_address) {
  engine_.DoServerDisconnect(user_data, last_address);
}

// --- Limits and test setters --------------------------------------------------------------------

int TDataServer::ConnectionTimeoutMs() {
  const int64_t override_ms = connection_timeout_override_ms_.load();
  const int64_t ms = override_ms > 0 ? override_ms : int64_t{configuration_->ConnectionTimeout()} * 1000;
  return static_cast<int>(std::clamp<int64_t>(ms, 1, INT32_MAX));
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
void TDataServer::SetLoginFailureDelayForTest(std::chrono::milliseconds delay) {
  login_failure_delay_ms_.store(std::max<int64_t>(delay.count(), 0));
}

void TDataServer::SetRequestHandlerForTest(uint16_t code, TTestRequestHandler handler) {
  std::lock_guard<std::mutex> lock(test_handlers_lock_);
  if (handler) {
    test_handlers_[code] = std::move(handler);
  } else {
    test_handlers_.erase(code);
  }
}

TTestRequestHandler TDataServer::TestRequestHandler(uint16_t code) {
  std::lock_guard<std::mutex> lock(test_handlers_lock_);
  if (test_handlers_.empty()) return {};
  auto it = test_handlers_.find(code);
  return it == test_handlers_.end() ? TTestRequestHandler() : it->second;
}

}  // namespace engine
