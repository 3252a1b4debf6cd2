// The session component: the component face of one engine session. It
// carries the session's settings, creates the engine session when it
// becomes active, copies the settings into it, installs its callbacks, and
// keeps the list of its database components (not owned), opening temporary
// ones on request.
//
// Activation (Active true on an inactive session; while reading only kept):
//   1. a remote session in a server engine raises "Cannot activate a remote
//      session with the server engine";
//   2. the engine component becomes active; 3. OnStartup;
//   4. an empty SessionName raises "Session name is missing";
//   5. the default session is made active first (unless this is it);
//   6. the engine session is created and 7. named "<number>_<SessionName>"
//      (cut to 255), the number made of the process id and a serial, so two
//      processes' sessions of one name differ;
//   8. the settings are copied, the password callback installed, and the
//      engine session marked as driven by this process's code;
//   9. a remote session takes the remote settings (texts cut to 255
//      characters), connects, installs the send and receive progress,
//      trace, time-out, reconnect, login and procedure progress callbacks
//      (each calling the event of its name; login asks OnRemoteLogin, else
//      the registered login dialog, else declines), logs in, sends the
//      session parameters and removes the login callback again. A server
//      that cannot be reached throws the platform's socket error ("Socket
//      Error"); a refusal raises the engine error.
// A failed activation frees the engine session it made (a remote one that
// had logged in logs out first); the settings stay.
// Deactivation: temporary databases freed and others disconnected (last
// first); a remote session logs out and its callbacks go; the engine
// session freed (an attached one only forgotten), OnShutdown; a failure of
// the logout is raised after all that.
//
// Not thread-safe: a session component is used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/storage/data_session.h"
#include "platform/classlib/component.h"
#include "platform/classlib/notify_event.h"

namespace engine::components {

class TDUVEZEDatabase;
struct TSessionAttachment;

enum TSessionType : uint8_t { stLocal, stRemote };

using TPasswordEvent = std::function<void(platform::classlib::TObject*, bool& go_on)>;
using TRemoteLoginEvent =
    std::function<void(platform::classlib::TObject*, std::string& user, std::string& password, bool& go_on)>;
using TRemoteTimeoutEvent = std::function<void(platform::classlib::TObject*, bool& stay_connected)>;
using TRemoteProgressEvent = std::function<void(platform::classlib::TObject*, int32_t bytes, uint16_t percent)>;
using TRemoteTraceEvent = std::function<void(platform::classlib::TObject*, const engine::TTraceRecord& record)>;
using TRemoteReconnectEvent =
    std::function<void(platform::classlib::TObject*, bool& go_on, bool& stop_asking)>;
using TRemoteProcedureProgressEvent =
    std::function<void(platform::classlib::TObject*, const std::string& status, uint16_t percent, bool& abort)>;

class TDUVEZESession : public platform::classlib::TComponent {
  QVD_CLASS(TDUVEZESession, platform::classlib::TComponent)

 public:
  // Raises "This auto-session already exists" when the owner holds an
  // auto-session; joins the engine component's session list.
  explicit TDUVEZESession(platform::classlib::TComponent* owner);
  ~TDUVEZESession() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Active() const { return engine_session_ != nullptr; }
  void SetActive(bool value);
  engine::TDataSession* EngineSession() const { return engine_session_; }

  bool AutoSessionName() const { return auto_session_; }
  void SetAutoSessionName(bool value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);
  void SetName(const std::string& name) override;

  bool KeepConnections = true;  // plain field
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  void SetForceBufferFlush(bool v);
  uint8_t LockRetryCount() const { return lock_retry_count_; }
  void SetLockRetryCount(uint8_t v);
  uint16_t LockWaitTime() const { return lock_wait_time_; }
  void SetLockWaitTime(uint16_t v);
  engine::TLockProtocol LockProtocol() const { return lock_protocol_; }
  void SetLockProtocol(engine::TLockProtocol v);
  const std::string& PrivateDir() const { return private_dir_; }
  void SetPrivateDir(const std::string& v);
  uint16_t ProgressSteps() const { return progress_steps_; }
  void SetProgressSteps(uint16_t v);  // above 100 ignored
  bool StrictChangeDetection() const { return strict_change_detection_; }
  void SetStrictChangeDetection(bool v);

  // Remote settings; those refused while active raise "Cannot perform this
  // operation on an active session" for a changed value.
  TSessionType SessionType() const { return session_type_; }
  void SetSessionType(TSessionType v);
  bool RemoteEncryption() const { return remote_encryption_; }
  void SetRemoteEncryption(bool v);
  const std::string& RemoteEncryptionPassword() const { return remote_encryption_password_; }
  void SetRemoteEncryptionPassword(const std::string& v);
  uint8_t RemoteCompression() const { return remote_compression_; }
  void SetRemoteCompression(uint8_t v);
  const std::string& RemoteHost() const { return remote_host_; }
  void SetRemoteHost(const std::string& v);
  const std::string& RemoteAddress() const { return remote_address_; }
  void SetRemoteAddress(const std::string& v);
  const std::string& RemoteService() const { return remote_service_; }
  void SetRemoteService(const std::string& v);
  int32_t RemotePort() const { return remote_port_; }
  void SetRemotePort(int32_t v);
  bool RemoteTrace() const { return remote_trace_; }
  void SetRemoteTrace(bool v);
  const std::string& RemoteUser() const { return remote_user_; }
  void SetRemoteUser(const std::string& v);
  const std::string& RemotePassword() const { return remote_password_; }
  void SetRemotePassword(const std::string& v);
  uint16_t RemoteTimeout() const { return remote_timeout_; }
  void SetRemoteTimeout(uint16_t v);  // below 60 becomes 60
  bool RemotePing() const { return remote_ping_; }
  void SetRemotePing(bool v);
  uint16_t RemotePingInterval() const { return remote_ping_interval_; }
  void SetRemotePingInterval(uint16_t v);  // below 30 becomes 30

  TDUVEZEParams& RemoteParams() { return *remote_params_; }
  // Runs the server procedure `name` of a remote session's server with
  // RemoteParams() as its parameters, which then hold the values the
  // procedure left (engine/cursors/remote/remote_procedure.h: 11300 when the user
  // may not run it). Requires an active session; a local one raises 11276
  // as every question for a server does without one.
  void CallServerProcedure(const std::string& name);

  platform::classlib::TNotifyEvent OnStartup, OnShutdown;
  TPasswordEvent OnPassword;
  TRemoteLoginEvent OnRemoteLogin;
  TRemoteTimeoutEvent OnRemoteTimeout;
  TRemoteProgressEvent OnRemoteSendProgress, OnRemoteReceiveProgress;
  TRemoteTraceEvent OnRemoteTrace;
  TRemoteReconnectEvent OnRemoteReconnect;
  TRemoteProcedureProgressEvent OnRemoteProcedureProgress;

  // The database component of that name, connected, one use more.
  TDUVEZEDatabase* OpenDatabase(const std::string& name);
  // One use less; at none the database goes unless it keeps its connection
  // (a temporary one is freed, another disconnected).
  void CloseDatabase(TDUVEZEDatabase* database);
  TDUVEZEDatabase* FindDatabase(const std::string& name);
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TDUVEZEDatabase* Databases(int index) const { return databases_.at(static_cast<size_t>(index)); }

  // Each requires an active session ("Cannot perform this operation on an
  // inactive session").
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();

  // Wraps an engine session this component did not create.
  void AttachToEngineSession(engine::TDataSession& session);
  bool Attached() const { return attached_; }

  // The database list (the database components keep it).
  void AddDatabase(TDUVEZEDatabase* database);
  void RemoveDatabase(TDUVEZEDatabase* database);

 protected:
  void Loaded() override;
  void Notification(platform::classlib::TComponent* component, platform::classlib::TOperation operation) override;

 private:
  void Activate();
  void Deactivate();
  void CheckInactive();
  void NameAutoSession();
  void ApplyAutoSessionName();
  // Stores a setting the engine session follows while active.
  template <typename T>
  void SetLive(T& field, const T& value);
  void CopySettings();
  void ConnectRemote(engine::TDataSession& made);
  static void PasswordThunk(void* data, bool& go_on);
  static void LoginThunk(void* data, std::string& user, std::string& password, bool& go_on);
  static void TimeoutThunk(void* data, bool& stay_connected);
  static void SendProgressThunk(void* data, int32_t bytes, int32_t percent);
  static void ReceiveProgressThunk(void* data, int32_t bytes, int32_t percent);
  static void TraceThunk(void* data, const engine::TTraceRecord& record);
  static void ReconnectThunk(void* data, bool& go_on, bool& stop_asking);
  static void ProcedureProgressThunk(void* data, const std::string& status, uint16_t percent, bool& abort);

  engine::TDataSession* engine_session_ = nullptr;
  bool attached_ = false;
  std::vector<TDUVEZEDatabase*> databases_;
  bool streamed_active_ = false;
  bool auto_session_ = false;
  bool naming_ = false;
  std::string session_name_;
  int auto_number_ = -1;
  std::string private_dir_;
  uint16_t progress_steps_ = 20;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  uint8_t lock_retry_count_ = 15;
  uint16_t lock_wait_time_ = 100;
  engine::TLockProtocol lock_protocol_ = engine::lpPessimistic;
  TSessionType session_type_ = stLocal;
  bool remote_encryption_ = false;
  std::string remote_encryption_password_ = "quintarbolm";
  uint8_t remote_compression_ = 0;
  std::string remote_host_;
  std::string remote_address_ = "127.0.0.1";
  int32_t remote_port_ = 12005;
  std::string remote_service_;
  bool remote_trace_ = false;
  std::string remote_user_;
  std::string remote_password_;
  uint16_t remote_timeout_ = 300;
  bool remote_ping_ = false;
  uint16_t remote_ping_interval_ = 60;
  std::unique_ptr<TDUVEZEParams> remote_params_;
  // The engine session's attachment that keeps this wrapper (null for a
  // session this process made): told when the wrapper goes first, whether
  // or not it is still attached.
  TSessionAttachment* kept_by_ = nullptr;
  friend struct TSessionAttachment;
};

// The session component the engine made to wrap an engine session (for a
// server procedure): kept by the engine session, which frees it first. A
// wrapper freed before (with the other session components) unlinks itself.
struct TSessionAttachment : engine::TComponentAttachment {
  // Makes `session` the wrapper this attachment keeps.
  explicit TSessionAttachment(TDUVEZESession* session);
  ~TSessionAttachment() override;
  TDUVEZESession* component = nullptr;
};

// The session component named "Default" (null outside the components'
// initialization and finalization).
TDUVEZESession* DefaultSession();

}  // namespace engine::components
