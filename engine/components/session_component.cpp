/*
 * Ties a session component to an engine session: settings are held here and copied into the engine
 * session that activation creates. Activation starts the engine component, runs the startup event,
 * brings up the default session first and, for a remote session, connects, installs callbacks and
 * logs in; a failure on the way removes the new engine session again. Deactivation lets go of the
 * bound databases before it ends the engine session. Some settings reach a live session at once,
 * others are refused while it is active. OpenDatabase and CloseDatabase share connections through
 * a use count.
 */
#include "engine/components/session_component.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/cursors/remote/remote_procedure.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/storage/data_directory.h"
#include "platform/classlib/db.h"
#include "platform/classlib/db_dialogs.h"

namespace engine::components {

namespace cl = platform::classlib;

namespace {

// A plain pointer without ownership; the destructor of the session it points to resets it to null.
TDUVEZESession* g_default_session = nullptr;
std::atomic<uint32_t> g_session_serial{0};

// Raises when there is no engine component. The destructor asks EngineComponent() itself instead,
// because the engine component may already be gone by then.
TDUVEZEEngine& Engine() {
  TDUVEZEEngine* e = EngineComponent();
  if (e == nullptr) cl::DatabaseError("No engine component exists");
  return *e;
}

}  // namespace

TDUVEZESession* DefaultSession() { return g_default_session; }
void SetDefaultSessionComponent(TDUVEZESession* session) { g_default_session = session; }

// The base is built without an owner and the session inserted by hand afterwards, so that a
// refusal because of an existing auto-session comes before the owner's list is touched.
TDUVEZESession::TDUVEZESession(cl::TComponent* owner) : TComponent(nullptr) {
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TDUVEZESession*>(owner->Components(i));
      if (other != nullptr && other->auto_session_) cl::DatabaseError("This auto-session already exists");
    }
    owner->InsertComponent(this);
  }
  Engine().AddSessionComponent(this);
  remote_params_ = std::make_unique<TDUVEZEParams>(this);
}

// The link runs both ways, so whichever of the two goes first can clear the other's pointer and
// the session is freed once.
TSessionAttachment::TSessionAttachment(TDUVEZESession* session) : component(session) {
  if (session != nullptr) session->kept_by_ = this;
}

TSessionAttachment::~TSessionAttachment() {
  TDUVEZESession* made = component;
  component = nullptr;
  if (made != nullptr) {
    // Both pointers are cleared before Free, so the session's destructor does not reach back into
    // this attachment while it is being destroyed.
    made->kept_by_ = nullptr;
    made->Free();
  }
}

TDUVEZESession::~TDUVEZESession() {
  // A wrapper freed before its engine session (with the other session
  // components, possibly after deactivation ended its attachment) unlinks
  // itself, so the engine session does not free it again.
  if (kept_by_ != nullptr) {
    kept_by_->component = nullptr;
    kept_by_ = nullptr;
  }
  try {
    SetActive(false);
  } catch (...) {
    engine::ReportSwallowedException("duveze TDUVEZESession.Destroy");
  }
  if (auto_session_ && EngineComponent() != nullptr) EngineComponent()->FreeAutoSessionNumber(auto_number_);
  if (EngineComponent() != nullptr) EngineComponent()->RemoveSessionComponent(this);
  if (g_default_session == this) g_default_session = nullptr;
  // Databases still bound let this session go while it is still whole.
  std::vector<TDUVEZEDatabase*> left;
  // SessionRemoved may lead back to RemoveDatabase. Walking a swapped-out list keeps the loop
  // valid then, since that call finds databases_ empty.
  left.swap(databases_);
  for (TDUVEZEDatabase* db : left) db->SessionRemoved(this);
}

std::string TDUVEZESession::EngineVersion() const { return kEngineVersion; }

void TDUVEZESession::CheckInactive() {
  if (Active()) cl::DatabaseError("Cannot perform this operation on an active session");
}

// --- Settings ------------------------------------------------------------------------

template <typename T>
void TDUVEZESession::SetLive(T& field, const T& value) {
  // An unchanged value costs nothing. A changed one makes CopySettings send the whole set again
  // when there is an engine session; without one it waits in the field for the next activation.
  if (field == value) return;
  field = value;
  if (engine_session_ != nullptr) CopySettings();
}

void TDUVEZESession::CopySettings() {
  // Needs engine_session_ to be set, which is why Activate assigns the pointer before it calls
  // this.
  engine::TDataSession& s = *engine_session_;
  {
    // Under the request lock: a ping may be under way on its own thread.
    engine::TRequestLockScope lock(s);
    s.SetPrivateDir(private_dir_);
    s.SetStrictChangeDetection(strict_change_detection_);
    s.SetForceBufferFlush(force_buffer_flush_);
    s.SetLockRetryCount(lock_retry_count_);
    s.SetLockWaitTime(lock_wait_time_);
    s.SetLockProtocol(lock_protocol_);
    s.SetProgressSteps(progress_steps_);
    s.RemoteCompression = remote_compression_;
    s.RemoteTrace = remote_trace_;
    s.RemoteTimeout = remote_timeout_;
  }
  // Outside the lock: stopping the ping waits for the ping's thread.
  s.SetRemotePing(remote_ping_);
  s.SetRemotePingInterval(remote_ping_interval_);
}

void TDUVEZESession::SetForceBufferFlush(bool v) { SetLive(force_buffer_flush_, v); }
void TDUVEZESession::SetLockRetryCount(uint8_t v) { SetLive(lock_retry_count_, v); }
void TDUVEZESession::SetLockWaitTime(uint16_t v) { SetLive(lock_wait_time_, v); }
void TDUVEZESession::SetLockProtocol(engine::TLockProtocol v) { SetLive(lock_protocol_, v); }
void TDUVEZESession::SetPrivateDir(const std::string& v) { SetLive(private_dir_, v); }
void TDUVEZESession::SetProgressSteps(uint16_t v) {
  // A value above 100 is ignored and the former one stays, unlike the timeout and ping interval
  // below, which are raised to their minimum.
  if (v <= 100) SetLive(progress_steps_, v);
}
void TDUVEZESession::SetStrictChangeDetection(bool v) { SetLive(strict_change_detection_, v); }
void TDUVEZESession::SetRemoteCompression(uint8_t v) { SetLive(remote_compression_, v); }
void TDUVEZESession::SetRemoteTrace(bool v) { SetLive(remote_trace_, v); }
// Less than 60 becomes 60, so setting 10 stores 60 and setting 90 stores 90.
void TDUVEZESession::SetRemoteTimeout(uint16_t v) { SetLive(remote_timeout_, std::max<uint16_t>(v, 60)); }
void TDUVEZESession::SetRemotePing(bool v) { SetLive(remote_ping_, v); }
void TDUVEZESession::SetRemotePingInterval(uint16_t v) {
  SetLive(remote_ping_interval_, std::max<uint16_t>(v, 30));
}

// Setters for values that are read when the session is activated. Assigning the value already held
// is accepted even on an active session; a different one raises there.
#define QVD_REFUSED_SETTER(Name, Type, field) \
  void TDUVEZESession::Set##Name(Type v) {    \
    if (field == v) return;                   \
    CheckInactive();                          \
    field = v;                                \
  }
QVD_REFUSED_SETTER(SessionType, TSessionType, session_type_)
QVD_REFUSED_SETTER(RemoteEncryption, bool, remote_encryption_)
QVD_REFUSED_SETTER(RemoteEncryptionPassword, const std::string&, remote_encryption_password_)
QVD_REFUSED_SETTER(RemoteHost, const std::string&, remote_host_)
QVD_REFUSED_SETTER(RemoteAddress, const std::string&, remote_address_)
QVD_REFUSED_SETTER(RemoteService, const std::string&, remote_service_)
QVD_REFUSED_SETTER(RemotePort, int32_t, remote_port_)
QVD_REFUSED_SETTER(RemoteUser, const std::string&, remote_user_)
QVD_REFUSED_SETTER(RemotePassword, const std::string&, remote_password_)
#undef QVD_REFUSED_SETTER

// --- Names ---------------------------------------------------------------------------------

void TDUVEZESession::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  // The name of an auto-session is generated, so a change from outside is refused; naming_ lets
  // NameAutoSession through.
  if (auto_session_ && !naming_) cl::DatabaseError("Cannot perform this operation on the active auto-session");
  CheckInactive();
  // The check for duplicates is skipped for an empty name and while the component is being read
  // from a stream.
  if (!value.empty() && !InState(cl::csReading)) {
    TDUVEZESession* other = Engine().FindSession(value);
    if (other != nullptr && other != this) cl::DatabaseErrorFmt("Session name '%s' already exists", {value});
  }
  session_name_ = value;
}

void TDUVEZESession::SetAutoSessionName(bool value) {
  if (value == auto_session_) return;
  if (value) {
    CheckInactive();
    // An auto-session must be the sole session of its owner. This covers sessions that are already
    // there; the constructor refuses those added later.
    if (Owner() != nullptr) {
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TDUVEZESession*>(Owner()->Components(i));
        if (other != nullptr && other != this) {
          cl::DatabaseError("The active auto-session can be the only active session");
        }
      }
    }
    // Number and flag are set before naming, because the name is built from the number. Switching
    // off gives the number back and leaves the last generated name in place.
    auto_number_ = Engine().AllocAutoSessionNumber();
    auto_session_ = true;
    NameAutoSession();
  } else {
    Engine().FreeAutoSessionNumber(auto_number_);
    auto_number_ = -1;
    auto_session_ = false;
  }
}

void TDUVEZESession::NameAutoSession() {
  naming_ = true;
  try {
    // A component named Main with auto number 0 gets the session name Main_1. The flag is reset on
    // failure too, or later changes from outside would pass as generated ones.
    SetSessionName(Name() + "_" + std::to_string(auto_number_ + 1));
  } catch (...) {
    naming_ = false;
    throw;
  }
  naming_ = false;
  ApplyAutoSessionName();
}

void TDUVEZESession::ApplyAutoSessionName() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* db = dynamic_cast<TDUVEZEDatabase*>(Owner()->Components(i));
    // Databases of the same owner follow the generated name; those that already carry it are not
    // set again.
    if (db != nullptr && !SameName(db->SessionName(), session_name_)) db->SetSessionName(session_name_);
  }
}

void TDUVEZESession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (auto_session_) NameAutoSession();
}

void TDUVEZESession::Loaded() {
  // The inherited call ends the loading state. SetActive below would otherwise just note the value
  // once more instead of activating.
  TComponent::Loaded();
  if (auto_session_) ApplyAutoSessionName();
  if (streamed_active_) SetActive(true);
}

void TDUVEZESession::Notification(cl::TComponent* component, cl::TOperation operation) {
  TComponent::Notification(component, operation);
  // Databases added to the owner later take the session's name here, as ApplyAutoSessionName
  // covers those present at the time it runs.
  if (operation == cl::TOperation::opInsert && auto_session_ && component != this) {
    if (auto* db = dynamic_cast<TDUVEZEDatabase*>(component)) db->SetSessionName(session_name_);
  }
}

// --- Activation ---------------------------------------------------------------------------

void TDUVEZESession::SetActive(bool value) {
  // While properties are streamed in, the session's settings may still be incomplete, so the wish
  // is kept and Loaded acts on it.
  if (InState(cl::csReading) || InState(cl::csLoading)) {
    streamed_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TDUVEZESession::Activate() {
  TDUVEZEEngine& e = Engine();
  if (e.EngineType() == etServer && session_type_ == stRemote) {
    cl::DatabaseError("Cannot activate a remote session with the server engine");
  }
  e.SetActive(true);
  // The startup event comes before the name is checked, so a handler can still supply the name.
  // The default session is activated ahead of this one.
  if (OnStartup) OnStartup(this);
  if (session_name_.empty()) cl::DatabaseError("Session name is missing");
  if (g_default_session != nullptr && g_default_session != this) g_default_session->SetActive(true);

  engine::TDataEngine& core = e.DataEngine();
  engine::TDataSession& made = core.AddSession();
  try {
    // The process id sits above the low 24 bits, which hold a running serial: process 2 with
    // serial 5 gives 33554437, and a session Main becomes 33554437_Main. The serial part wraps
    // after 16777216 activations. The cut to 255 characters takes from the end, so the number
    // stays whole.
    const uint64_t number = (static_cast<uint64_t>(getpid()) << 24) | (++g_session_serial & 0xFFFFFF);
    made.SessionName = (std::to_string(number) + "_" + session_name_).substr(0, 255);
    engine_session_ = &made;
    CopySettings();
    made.SetPasswordHook(engine::TPasswordHook{&PasswordThunk, this});
    made.SetLocalCaller(true);
    if (session_type_ == stRemote) {
      ConnectRemote(made);
    } else {
      made.SetRemote(false);
    }
  } catch (...) {
    // Cleared first, so this component no longer points to the engine session that is about to be
    // removed. The error that started this is passed on at the end, whatever the logout meets.
    engine_session_ = nullptr;
    // Once logged in, the server keeps the session for a reconnection
    // unless told otherwise: it is logged out again, whatever that meets.
    if (made.LoggedIn()) {
      try {
        made.Logout();
      } catch (...) {
      }
    }
    core.RemoveSession(&made);
    throw;
  }
}

void TDUVEZESession::ConnectRemote(engine::TDataSession& made) {
  // Host, address, service, user and password are shortened to the engine's short string length
  // instead of being refused.
  auto cut = [](const std::string& text) { return text.substr(0, engine::kMaxShortStringLength); };
  made.SetRemote(true);
  made.SetRemoteEncryption(remote_encryption_);
  made.SetRemoteEncryptionPassword(remote_encryption_password_);
  made.RemoteHost = cut(remote_host_);
  made.RemoteAddress = cut(remote_address_);
  made.RemotePort = remote_port_;
  made.RemoteService = cut(remote_service_);
  made.RemoteUser = cut(remote_user_);
  made.RemotePassword = cut(remote_password_);
  // Encryption and address have to be set before the connection is made, and the hooks before
  // Login, which may need to ask for user and password through LoginThunk.
  made.Connect();
  made.SetSendProgressHook({&SendProgressThunk, this});
  made.SetReceiveProgressHook({&ReceiveProgressThunk, this});
  made.SetTraceHook({&TraceThunk, this});
  made.SetTimeoutHook({&TimeoutThunk, this});
  made.SetReconnectHook({&ReconnectThunk, this});
  made.SetLoginHook({&LoginThunk, this});
  made.SetProcedureProgressHook({&ProcedureProgressThunk, this});
  made.Login();
  made.SendSessionParams();
  // LoginThunk is meant for this login alone and is taken out once the session parameters have
  // been sent.
  made.SetLoginHook({});
}

void TDUVEZESession::Deactivate() {
  // Letting go of one database can shorten the list by more than one entry. With three entries, if
  // handling the last also removes the second, index 1 is past the end and is skipped, and index 0
  // still gets its turn.
  for (size_t i = databases_.size(); i > 0; --i) {
    if (i - 1 >= databases_.size()) continue;
    TDUVEZEDatabase* db = databases_[i - 1];
    if (db->Temporary()) {
      db->Free();
    } else {
      db->Close();
    }
  }
  engine::TDataSession* s = engine_session_;
  // Cleared before the logout, so hooks that run during it and the shutdown event find no engine
  // session here.
  engine_session_ = nullptr;
  std::exception_ptr logout_failure;
  // An attached engine session was not made by this component, so it is neither logged out nor
  // removed, just let go.
  if (attached_) {
    attached_ = false;
  } else if (s != nullptr) {
    if (s->IsRemote()) {
      // The engine session goes whatever the logout met (a hook's abort).
      try {
        s->Logout();
      } catch (...) {
        logout_failure = std::current_exception();
      }
      // The hooks stay through the logout so they can still report on it, and go before the engine
      // session is removed.
      s->SetSendProgressHook({});
      s->SetReceiveProgressHook({});
      s->SetTraceHook({});
      s->SetTimeoutHook({});
      s->SetReconnectHook({});
      s->SetLoginHook({});
      s->SetProcedureProgressHook({});
    }
    s->Engine().RemoveSession(s);
  }
  // The shutdown event runs even after a failed logout; the failure is passed on last, when
  // everything else is done.
  if (OnShutdown) OnShutdown(this);
  if (logout_failure) std::rethrow_exception(logout_failure);
}

// --- Remote callbacks (on the thread that drives the engine session) -----------------------

void TDUVEZESession::LoginThunk(void* data, std::string& user, std::string& password, bool& go_on) {
  auto* self = static_cast<TDUVEZESession*>(data);
  // A handler that leaves the flag alone lets the login go on. With neither a handler nor a dialog
  // installed the login is refused.
  go_on = true;
  if (self->OnRemoteLogin) {
    self->OnRemoteLogin(self, user, password, go_on);
  } else if (cl::LoginDialog()) {
    go_on = cl::LoginDialog()(user, password);
  } else {
    go_on = false;
  }
}

void TDUVEZESession::TimeoutThunk(void* data, bool& stay_connected) {
  auto* self = static_cast<TDUVEZESession*>(data);
  // Without a handler the flag keeps the value the caller gave it; the reconnect and procedure
  // progress callbacks do the same with theirs.
  if (self->OnRemoteTimeout) self->OnRemoteTimeout(self, stay_connected);
}

void TDUVEZESession::SendProgressThunk(void* data, int32_t bytes, int32_t percent) {
  auto* self = static_cast<TDUVEZESession*>(data);
  if (self->OnRemoteSendProgress) self->OnRemoteSendProgress(self, bytes, static_cast<uint16_t>(percent));
}

void TDUVEZESession::ReceiveProgressThunk(void* data, int32_t bytes, int32_t percent) {
  auto* self = static_cast<TDUVEZESession*>(data);
  if (self->OnRemoteReceiveProgress) self->OnRemoteReceiveProgress(self, bytes, static_cast<uint16_t>(percent));
}

void TDUVEZESession::TraceThunk(void* data, const engine::TTraceRecord& record) {
  auto* self = static_cast<TDUVEZESession*>(data);
  if (self->OnRemoteTrace) self->OnRemoteTrace(self, record);
}

void TDUVEZESession::ReconnectThunk(void* data, bool& go_on, bool& stop_asking) {
  auto* self = static_cast<TDUVEZESession*>(data);
  if (self->OnRemoteReconnect) self->OnRemoteReconnect(self, go_on, stop_asking);
}

void TDUVEZESession::ProcedureProgressThunk(void* data, const std::string& status, uint16_t percent, bool& abort) {
  auto* self = static_cast<TDUVEZESession*>(data);
  if (self->OnRemoteProcedureProgress) self->OnRemoteProcedureProgress(self, status, percent, abort);
}

void TDUVEZESession::PasswordThunk(void* data, bool& go_on) {
  auto* self = static_cast<TDUVEZESession*>(data);
  if (self->OnPassword) {
    // Starts from refusal, the opposite of LoginThunk: the handler must set the flag for the
    // operation to go on. The dialog is used just with the client engine type.
    go_on = false;
    self->OnPassword(self, go_on);
  } else if (EngineComponent() != nullptr && EngineComponent()->EngineType() == etClient &&
             cl::PasswordDialog()) {
    go_on = cl::PasswordDialog()(self);
  } else {
    go_on = false;
  }
}

void TDUVEZESession::AttachToEngineSession(engine::TDataSession& session) {
  // For a component without an engine session of its own, as the pointer is simply overwritten.
  // The settings are read straight into the fields, because the setters would copy half-read
  // values back into the engine session.
  engine_session_ = &session;
  attached_ = true;
  session_name_ = session.SessionName;
  private_dir_ = session.GetPrivateDir();
  strict_change_detection_ = session.StrictChangeDetection();
  force_buffer_flush_ = session.ForceBufferFlush();
  lock_retry_count_ = session.LockRetryCount();
  lock_wait_time_ = session.LockWaitTime();
  lock_protocol_ = session.LockProtocol();
  progress_steps_ = session.ProgressSteps();
  session.SetPasswordHook(engine::TPasswordHook{&PasswordThunk, this});
}

// --- Passwords ----------------------------------------------------------------------------

void TDUVEZESession::CallServerProcedure(const std::string& name) {
  if (!Active()) cl::DatabaseError("Cannot perform this operation on an inactive session");
  engine::TServerProcedureParams buffers;
  // One collection serves both ways: its values are sent, then overwritten by what the procedure
  // returns. If the call raises, the values sent are still there.
  ParamsToEngine(*remote_params_, buffers);
  engine::CallServerProcedure(*engine_session_, name, buffers);
  EngineToParams(buffers, *remote_params_);
}

void TDUVEZESession::AddPassword(const std::string& password) {
  // Passwords go to the engine session and no copy is kept here, so there is none to hand on at
  // the next activation.
  if (!Active()) cl::DatabaseError("Cannot perform this operation on an inactive session");
  engine_session_->AddPassword(password);
}
void TDUVEZESession::RemovePassword(const std::string& password) {
  if (!Active()) cl::DatabaseError("Cannot perform this operation on an inactive session");
  engine_session_->RemovePassword(password);
}
void TDUVEZESession::RemoveAllPasswords() {
  if (!Active()) cl::DatabaseError("Cannot perform this operation on an inactive session");
  engine_session_->RemoveAllPasswords();
}

// --- Databases ------------------------------------------------------------------------------

void TDUVEZESession::AddDatabase(TDUVEZEDatabase* database) {
  // A database is listed once, which lets RemoveDatabase stop at the first match.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
}

void TDUVEZESession::RemoveDatabase(TDUVEZEDatabase* database) {
  auto it = std::find(databases_.begin(), databases_.end(), database);
  if (it != databases_.end()) databases_.erase(it);
}

TDUVEZEDatabase* TDUVEZESession::FindDatabase(const std::string& name) {
  // Database names are kept with backslashes.
  std::string wanted = name;
  // A search for data/main thus looks for data\main.
  std::replace(wanted.begin(), wanted.end(), '/', '\\');
  for (TDUVEZEDatabase* db : databases_) {
    if (SameName(db->DatabaseName(), wanted)) return db;
  }
  return nullptr;
}

TDUVEZEDatabase* TDUVEZESession::OpenDatabase(const std::string& name) {
  SetActive(true);
  TDUVEZEDatabase* db = FindDatabase(name);
  if (db == nullptr) {
    db = new TDUVEZEDatabase(this);
    try {
      // The mark makes CloseDatabase and Deactivate free this database instead of merely closing
      // it.
      db->SetTemporary(true);
      db->SetDatabaseName(name);
      if (session_type_ == stLocal) {
        // In a local session a name holding a path also serves as the directory; a plain name sets
        // none.
        if (HasPathInformation(name)) db->SetDirectory(name);
      } else {
        db->SetRemoteDatabase(name);
      }
      db->SetKeepConnection(KeepConnections);
    } catch (...) {
      db->Free();
      throw;
    }
  }
  db->Open();
  // Counted after Open has succeeded, so a failed open leaves no use behind.
  db->SetUseCount(db->UseCount() + 1);
  return db;
}

void TDUVEZESession::CloseDatabase(TDUVEZEDatabase* database) {
  if (database == nullptr) return;
  if (database->UseCount() > 0) database->SetUseCount(database->UseCount() - 1);
  // With two users the first close brings the count to 1 and returns; the second reaches 0 and
  // goes on, unless the connection is to be kept. A count already at 0 stays there.
  if (database->UseCount() != 0 || database->KeepConnection()) return;
  if (!database->Temporary()) {
    // A temporary database that is already being destroyed is left alone, since freeing it again
    // from within its own destruction would delete it twice.
    database->Close();
  } else if (!database->InState(cl::csDestroying)) {
    database->Free();
  }
}

}  // namespace engine::components
