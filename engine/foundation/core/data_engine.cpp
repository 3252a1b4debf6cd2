/*
 * Implements the process-wide engine object: its accessor, error raising, custom function table,
 * session list and calls into installed hooks. A low-level failure leaves a code in per-thread
 * storage; the next raise on that thread moves it into the shared error context under the error
 * lock and throws a copy. Sessions are owned by a list guarded by its own lock, and they are made
 * and freed outside that lock. Hook calls fall back to doing nothing or to a fixed answer when no
 * hook is installed. The size functions at the end depend only on their parameters.
 */
#include "engine/foundation/core/data_engine.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "platform/cp1252.h"

namespace engine {

namespace {

std::atomic<TDataEngine*> g_data_engine{nullptr};
// Serials start at 1, so the 0 in a fresh ThreadErrors matches no engine.
std::atomic<uint64_t> g_next_engine_serial{1};

// The calling thread's last OS and socket error codes, tagged with the
// engine they were set for: a value left by an engine that is gone is never
// taken by a later one.
struct ThreadErrors {
  uint64_t engine = 0;
  uint32_t os_error = 0;
  uint32_t socket_error = 0;
};
thread_local ThreadErrors t_errors;

// Has a side effect: asking for another engine's codes discards those the thread holds. The
// setters and ThrowError go through it, while the two const getters compare the serial themselves
// and answer 0 on a mismatch.
ThreadErrors& ErrorsOf(uint64_t engine) {
  if (t_errors.engine != engine) t_errors = ThreadErrors{engine, 0, 0};
  return t_errors;
}

// Windows-1252 upper case of one byte (the code page's fixed table), for
// comparing names without regard to case.
uint8_t UpperCase1252(uint8_t c) { return platform::Cp1252UpperTable()[c]; }

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  // Windows-1252 uses one byte per character and the table maps byte to byte, so case never
  // changes a length and unequal lengths can be refused at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCase1252(static_cast<uint8_t>(a[i])) != UpperCase1252(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// The acquire load pairs with the release store below: a thread that sees the pointer also sees
// the engine's fields as they were when it was installed. The pointer carries no ownership.
TDataEngine* DataEngine() { return g_data_engine.load(std::memory_order_acquire); }
void SetDataEngine(TDataEngine* engine) { g_data_engine.store(engine, std::memory_order_release); }

// Declared with the exception (errors/engine_error.h); defined here because
// it reads the error context of the process's engine object.
EDUVEZEEngineError EDUVEZEEngineError::CreateFromCode(TEngineErrorCode code) {
  // Unlike ThrowError, this does not fill the context for the new code. The error is built with
  // the context of whichever error was raised last, or with an empty one before an engine is
  // installed.
  TDataEngine* engine = DataEngine();
  if (!engine) return EDUVEZEEngineError(code, TEngineErrorContext{});
  return EDUVEZEEngineError(code, engine->ErrorContext());
}

void RaiseDUVEZEEngineError(TEngineErrorCode code) { throw EDUVEZEEngineError::CreateFromCode(code); }

TDataEngine::TDataEngine() : serial_(g_next_engine_serial.fetch_add(1)) {
  SetEngineSignature(kDefaultEngineSignature);
}

TDataEngine::~TDataEngine() {
  Shutdown();
  FreeSessions();
  // Never leave the accessor pointing at a freed engine.
  TDataEngine* self = this;
  // Clears the accessor only if it still holds this engine, so a different engine installed
  // meanwhile stays. The local copy is needed because a failed exchange writes the current pointer
  // into its first argument.
  g_data_engine.compare_exchange_strong(self, nullptr);
}

void TDataEngine::SetEngineSignature(std::string_view signature) {
  // The text is cut first and the digest is taken from the stored text, so a signature of 300
  // characters is digested as its first 255.
  engine_signature_ = std::string(signature.substr(0, kMaxShortStringLength));
  signature_digest_ = MD5String(engine_signature_);
}

// --- Errors -------------------------------------------------------------------

void TDataEngine::ThrowError(TEngineErrorCode code, const TEngineErrorNames& names) {
  // The optional carries the error out of the locked block. It is built from the context while the
  // lock is held, so another thread's raise cannot mix its names or codes into it, and it is
  // thrown once the lock is released.
  std::optional<EDUVEZEEngineError> error;
  {
    std::lock_guard<TCritSection> lock(error_lock_);
    ThreadErrors& errors = ErrorsOf(serial_);
    error_context_.Fill(code, errors.os_error, errors.socket_error, names);
    // The codes are cleared once they are in the context, so a later raise on this thread does not
    // report an old failure again.
    errors.os_error = 0;
    errors.socket_error = 0;
    error.emplace(code, error_context_);
  }
  throw std::move(*error);
}

std::string TDataEngine::GetErrorMessage(TEngineErrorCode code) {
  std::lock_guard<TCritSection> lock(error_lock_);
  // The names and numbers in the text are those of the last raised error, even when the code asked
  // for is a different one.
  return FormatErrorMessage(code, error_context_);
}

TEngineErrorContext TDataEngine::ErrorContext() {
  std::lock_guard<TCritSection> lock(error_lock_);
  return error_context_;
}

TEngineErrorCode TDataEngine::SetOSError() {
  TEngineErrorCode code = OSErrorToEngineError();
  SetLastOSErrorCode(code);
  return code;
}

uint32_t TDataEngine::LastOSErrorCode() const { return t_errors.engine == serial_ ? t_errors.os_error : 0; }
uint32_t TDataEngine::LastSocketErrorCode() const {
  return t_errors.engine == serial_ ? t_errors.socket_error : 0;
}
void TDataEngine::SetLastOSErrorCode(uint32_t code) { ErrorsOf(serial_).os_error = code; }
void TDataEngine::SetLastSocketErrorCode(uint32_t code) { ErrorsOf(serial_).socket_error = code; }

std::string_view TDataEngine::GetTableVersionText(uint8_t version) {
  static constexpr std::string_view kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // The version is the index: 4 gives "2.00" and 6 gives "4.00". From 7 on the result is an empty
  // view.
  return version < std::size(kTexts) ? kTexts[version] : std::string_view();
}

// --- Custom functions -------------------------------------------------------

void TDataEngine::LoadCustomFunctions() {
  if (!custom_function_source_) return;
  std::vector<TCustomFunctionDefinition> table;
  custom_function_source_(table, kMaxCustomFunctions);
  // The capacity is only told to the source, so the limits are enforced again on what it returned.
  // A name of 130 characters is stored as its first 128 and is found only by those.
  if (table.size() > kMaxCustomFunctions) table.resize(kMaxCustomFunctions);
  for (TCustomFunctionDefinition& definition : table) {
    if (definition.Name.size() > kMaxCustomFunctionNameLength) definition.Name.resize(kMaxCustomFunctionNameLength);
    if (definition.Arguments.size() > kMaxCustomFunctionArguments) {
      definition.Arguments.resize(kMaxCustomFunctionArguments);
    }
  }
  // This replaces the definitions that FindCustomFunction has handed out pointers to, so such
  // pointers must not be kept across a load or a FreeCustomFunctions.
  custom_functions_ = std::move(table);
}

void TDataEngine::FreeCustomFunctions() { custom_functions_.clear(); }

const TCustomFunctionDefinition* TDataEngine::FindCustomFunction(std::string_view name) const {
  // A linear search in table order, so of two definitions whose names differ only in case the
  // later one is never reached.
  for (const TCustomFunctionDefinition& definition : custom_functions_) {
    if (SameTextIgnoringCase(definition.Name, name)) return &definition;
  }
  return nullptr;
}

void TDataEngine::DoCustomFunction(const std::string& name, TFieldDataType result_type,
                                   std::span<const uint8_t> record, const TCustomFunctionParams* params,
                                   std::optional<std::vector<uint8_t>>& result) {
  // Clearing first keeps a value from an earlier call out of this one; a hook that sets nothing,
  // or no hook at all, then means NULL.
  result.reset();
  if (on_custom_function_) on_custom_function_(name, result_type, record, params, result);
}

// --- Sessions -------------------------------------------------------------------

TDataSession& TDataEngine::AddSession() {
  if (!session_factory_) throw std::logic_error("no session factory installed");
  std::unique_ptr<TEngineSession> session = session_factory_(*this);
  if (!session) throw std::logic_error("the session factory made no session");
  // The reference is taken before the pointer is moved into the list. It stays valid as the vector
  // grows, because the vector moves the owning pointers and not the sessions.
  TDataSession& result = session->DataSession();
  std::lock_guard<TCritSection> lock(session_lock_);
  sessions_.push_back(std::move(session));
  return result;
}

// A session leaves the list under the lock and is freed after it: freeing
// closes its databases, which may wait for locks that sessions of other
// threads hold, and those threads may need the list meanwhile.
void TDataEngine::RemoveSession(TEngineSession* session) {
  std::unique_ptr<TEngineSession> removed;
  {
    std::lock_guard<TCritSection> lock(session_lock_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      // The given pointer is only compared, never followed, so one that is not in the list ends
      // the loop without effect.
      if (it->get() != session) continue;
      removed = std::move(*it);
      sessions_.erase(it);
      break;
    }
  }
  removed.reset();
}

void TDataEngine::FreeSessions() {
  // The lock is taken anew for each session and released before that session is freed. A session
  // added in the meantime is picked up by a later turn, and the loop ends only when the list is
  // found empty.
  for (;;) {
    std::unique_ptr<TEngineSession> last;
    {
      std::lock_guard<TCritSection> lock(session_lock_);
      if (sessions_.empty()) return;
      last = std::move(sessions_.back());
      sessions_.pop_back();
    }
    last.reset();
  }
}

size_t TDataEngine::SessionCount() {
  std::lock_guard<TCritSection> lock(session_lock_);
  return sessions_.size();
}

// --- Triggers, record errors and server procedures ------------------------------

namespace {

// Marks a session as driven by the engine's own code for one call; the mark
// goes again afterwards unless the session carried it before.
class TLocalCallerScope {
 public:
  // The earlier state is kept so that scopes can nest: when a trigger's work fires another trigger
  // on the same session, the inner scope finds the mark set and leaves it, and the outer one
  // clears it.
  explicit TLocalCallerScope(TEngineSession& session) : session_(session), was_set_(session.LocalCaller()) {
    session_.SetLocalCaller(true);
  }
  ~TLocalCallerScope() {
    if (!was_set_) session_.SetLocalCaller(false);
  }
  TLocalCallerScope(const TLocalCallerScope&) = delete;
  TLocalCallerScope& operator=(const TLocalCallerScope&) = delete;

 private:
  TEngineSession& session_;
  bool was_set_;
};

}  // namespace

void TDataEngine::DoTrigger(uint8_t kind, TEngineSession& session, uint8_t* record, TDataCursor& cursor,
                            TDataDirectory& directory) {
  // Tested before the scope is made, so without a dispatch method the session's mark is not
  // touched.
  if (!trigger_dispatch_) return;
  TLocalCallerScope scope(session);
  trigger_dispatch_(kind, session.DataSession(), record, cursor, directory);
}

uint8_t TDataEngine::DoRecordError(uint8_t kind, TEngineSession& session, std::exception_ptr error,
                                   uint8_t* record, TDataCursor& cursor, TDataDirectory& directory) {
  if (!record_error_dispatch_) return 0;
  TLocalCallerScope scope(session);
  return record_error_dispatch_(kind, session.DataSession(), error, record, cursor, directory);
}

void TDataEngine::DoServerProcedure(TEngineSession& session, const std::string& procedure_name,
                                    TServerProcedureParams& params) {
  if (!ServerEngine || !on_server_procedure_) return;
  TLocalCallerScope scope(session);
  on_server_procedure_(session.DataSession(), procedure_name, params);
}

// --- Server events ------------------------------------------------------------

void TDataEngine::DoServerStart() {
  if (ServerEngine && on_server_start_) on_server_start_();
}

void TDataEngine::DoServerStop() {
  if (ServerEngine && on_server_stop_) on_server_stop_();
}

void TDataEngine::DoServerLogEvent(const TServerLogRecord& record) {
  if (!ServerEngine || !on_server_log_event_) return;
  const TServerLogRecord copy = record;
  on_server_log_event_(copy);
}

int32_t TDataEngine::DoServerLogCount() {
  // The && binds tighter than the ?:, so both conditions together choose between the hook's count
  // and 0.
  return ServerEngine && on_server_log_count_ ? on_server_log_count_() : 0;
}

void TDataEngine::DoServerLogRecord(int32_t number, TServerLogRecord& record) {
  // A handler that writes only part of the record, or does not run, leaves zeros instead of the
  // caller's old bytes.
  record.fill(0);
  if (ServerEngine && on_server_log_record_) on_server_log_record_(number, record);
}

void* TDataEngine::DoServerConnect(bool encrypted, const std::string& address) {
  return ServerEngine && on_server_connect_ ? on_server_connect_(encrypted, address) : nullptr;
}

void TDataEngine::DoServerReconnect(bool encrypted, const std::string& address, void* user_data) {
  if (ServerEngine && on_server_reconnect_) on_server_reconnect_(encrypted, address, user_data);
}

void TDataEngine::DoServerLogin(const std::string& user_name, void* user_data) {
  if (ServerEngine && on_server_login_) on_server_login_(user_name, user_data);
}

void TDataEngine::DoServerLogout(void*& user_data) {
  // The pointer is passed by reference, so the handler can replace or clear the caller's copy.
  if (ServerEngine && on_server_logout_) on_server_logout_(user_data);
}

void TDataEngine::DoServerDisconnect(void* user_data, const std::string& last_address) {
  if (ServerEngine && on_server_disconnect_) on_server_disconnect_(user_data, last_address);
}

bool TDataEngine::DoServerScheduledEvent(const std::string& event_name) {
  // Starts as false, so a handler that returns without touching it reports the event as not
  // completed.
  bool completed = false;
  if (ServerEngine && on_server_scheduled_event_) on_server_scheduled_event_(event_name, completed);
  return completed;
}

// --- Field sizes ----------------------------------------------------------------

uint32_t FieldPhysicalSize(TFieldDataType data_type, TFieldSubType sub_type, uint16_t declared_size) {
  switch (data_type) {
    case 1:
      // A declared size of 20 takes 21 bytes, or 41 as a wide string. The sum is unsigned and 32
      // bits wide because a wide string of 32768 gives 65537, which no longer fits in 16 bits.
      return sub_type == 32 ? 2u * declared_size + 1 : declared_size + 1u;
    case 2:
    case 6:
    case 10:
      return 4;
    case 3:
      return 8;
    case 4:
    case 5:
    case 12:
      return 2;
    case 7:
    case 11:
    case 18:
      return 8;
    case 8:
      return 34;
    default:  // bytes, varbytes and types without a fixed size
      return declared_size;
  }
}

// Sizes a buffer for a value in memory, not a field in a record, so the declared size plays no
// part. A BLOB shows the difference: 8 bytes in the record for its reference, 513 here.
int32_t DataTypeValueSize(TFieldDataType data_type, TFieldSubType sub_type) {
  switch (data_type) {
    case 1:
      if (sub_type == 32) return 256;
      if (sub_type == 50) return 39;
      return 513;
    case 2:
    case 6:
    case 10:
      return 4;
    case 3:
    case 9:
    case 15:
      return 513;
    case 4:
    case 5:
    case 12:
      return 2;
    case 7:
    case 11:
    case 18:
      return 8;
    case 8:
      return 34;
    default:
      return 0;
  }
}

uint16_t FieldKeySize(TFieldDataType data_type, uint16_t physical_size) {
  // A BCD field of 34 bytes gives a key of 8, while a 4-byte integer keeps its 4. The physical
  // size arrives as 16 bits, so a wider result of FieldPhysicalSize must have been refused before
  // this call.
  return data_type == 8 ? 8 : physical_size;
}

}  // namespace engine
