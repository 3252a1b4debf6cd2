/*
 * Wraps the core data engine as a component: one shared instance holds the settings, passes the
 * core's callbacks to its events and keeps the list of session components. NewEngineComponent
 * makes or shares the instance and ReleaseEngineComponent gives it back. Settings are kept in this
 * component and reach the core either at once, in their setter, or at activation, when Activate
 * hands over the lock file name and the server settings. Setters that go through Changing refuse a
 * new value while the engine runs. The session list and the automatic session numbers share one
 * recursive lock.
 */
#include "engine/components/engine_component.h"
#include "engine/components/trigger_dispatch.h"

#include <algorithm>

#include "engine/components/session_component.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/storage/data_session.h"
#include "platform/classlib/db.h"

namespace engine::components {

namespace cl = platform::classlib;

namespace {

// The shared instance. It stays set while ReleaseEngineComponent frees the sessions, so
// EngineComponent() still answers during that time.
TDUVEZEEngine* g_engine = nullptr;
// Holders of g_engine: 1 after the first NewEngineComponent call, 2 at the most.
int g_engine_references = 0;

// Indexed by TExtension, as extensions_ is, so the order must follow that enumeration: data, index
// and blob for the live, backup, upgrade and temporary files in turn.
const char* const kDefaultExtensions[TDUVEZEEngine::kExtensionCount] = {
    ".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};

// Cuts text to the length the core accepts for its short strings. Shorter and empty text comes
// back unchanged. The component keeps the full text; only what is handed to the core is cut.
std::string Short(const std::string& s) { return s.substr(0, engine::kMaxShortStringLength); }

// The core's copy of each extension.
std::string& CoreExtension(engine::TDataEngine& e, TDUVEZEEngine::TExtension which) {
  // Returns a reference into the core, so SetExtension can assign through it. The default branch
  // serves the temporary blob extension and gives every path a return value.
  switch (which) {
    case TDUVEZEEngine::exData: return e.TableDataExtension;
    case TDUVEZEEngine::exIndex: return e.TableIndexExtension;
    case TDUVEZEEngine::exBlob: return e.TableBlobExtension;
    case TDUVEZEEngine::exDataBackup: return e.TableDataBackupExtension;
    case TDUVEZEEngine::exIndexBackup: return e.TableIndexBackupExtension;
    case TDUVEZEEngine::exBlobBackup: return e.TableBlobBackupExtension;
    case TDUVEZEEngine::exDataUpgrade: return e.TableDataUpgradeExtension;
    case TDUVEZEEngine::exIndexUpgrade: return e.TableIndexUpgradeExtension;
    case TDUVEZEEngine::exBlobUpgrade: return e.TableBlobUpgradeExtension;
    case TDUVEZEEngine::exDataTemp: return e.TableDataTempExtension;
    case TDUVEZEEngine::exIndexTemp: return e.TableIndexTempExtension;
    default: return e.TableBlobTempExtension;
  }
}

}  // namespace

TDUVEZEEngine* EngineComponent() { return g_engine; }

// The first call makes the instance with count 1, a second returns the same instance with count 2,
// and a third raises until a holder releases.
TDUVEZEEngine* NewEngineComponent() {
  if (g_engine == nullptr) {
    g_engine = new TDUVEZEEngine();
    g_engine_references = 1;
    return g_engine;
  }
  if (g_engine_references >= 2) cl::DatabaseError("An engine component already exists");
  // At design time the second holder starts from an inactive engine with default settings. The
  // engine is stopped first because ResetEngineDefaults assigns the fields without the setters'
  // inactive check.
  if (g_engine->InState(cl::csDesigning)) {
    g_engine->SetActive(false);
    g_engine->ResetEngineDefaults();
  }
  ++g_engine_references;
  return g_engine;
}

// Undoes one NewEngineComponent call. Null or a component other than the shared one is ignored.
// With count 2 the first release only lowers it to 1; the second goes on to close and free.
void ReleaseEngineComponent(TDUVEZEEngine* component) {
  if (component == nullptr || component != g_engine) return;
  if (--g_engine_references > 0) return;
  // An error while closing is reported but not passed on, so the sessions and the component are
  // still freed.
  try {
    component->SetActive(false);
  } catch (...) {
    engine::ReportSwallowedException("duveze FreeInstance");
  }
  // The sessions go before g_engine is cleared and the component is freed, since their removal
  // from the list needs a living engine component.
  component->FreeSessions();
  g_engine = nullptr;
  component->Free();
}

// The order matters: functions_ must exist before ResetEngineDefaults, which clears it, and its
// callback reads engine_, which the initializer list has already made.
TDUVEZEEngine::TDUVEZEEngine() : TComponent(nullptr), engine_(std::make_unique<engine::TDataEngine>()) {
  engine_->LoadLocales();
  engine::UseDataSessions(*engine_);
  engine::SetDataEngine(engine_.get());
  functions_ = std::make_unique<TDUVEZEFunctions>(this, [this] { CheckEngineInactive(); });
  ResetEngineDefaults();
  InstallDispatch();
}

// functions_ goes first because its callback reads engine_. The global engine pointer is cleared
// only if it still names this core, so another engine set meanwhile keeps its place. The core's
// own sessions are freed while the core still exists.
TDUVEZEEngine::~TDUVEZEEngine() {
  functions_.reset();
  if (engine::DataEngine() == engine_.get()) engine::SetDataEngine(nullptr);
  engine_->FreeSessions();
  engine_.reset();
}

// Runs once, from the constructor. The lambdas capture this, which holds because the component
// owns the core and destroys it in its own destructor. They look at the event member at each call,
// so a handler can be assigned, replaced or cleared later without installing anything again.
void TDUVEZEEngine::InstallDispatch() {
  engine::TDataEngine& e = *engine_;
  InstallRecordDispatch(*this);
  e.SetCustomFunctionSource([this](std::vector<engine::TCustomFunctionDefinition>& table, size_t capacity) {
    functions_->GetCustomFunctions(table, capacity);
  });
  e.SetOnServerStart([this] { if (OnServerStart) OnServerStart(this); });
  e.SetOnServerStop([this] { if (OnServerStop) OnServerStop(this); });
  e.SetOnServerLogEvent([this](const engine::TServerLogRecord& r) {
    if (OnServerLogEvent) {
      // The handler works on its own copy, so the core's record stays as it is.
      const engine::TServerLogRecord copy = r;
      OnServerLogEvent(this, copy);
    }
  });
  e.SetOnServerLogCount([this]() -> int32_t {
    // Without a handler the core is told there are 0 log records.
    int32_t count = 0;
    if (OnServerLogCount) OnServerLogCount(this, count);
    return count;
  });
  e.SetOnServerLogRecord([this](int32_t n, engine::TServerLogRecord& r) {
    if (OnServerLogRecord) OnServerLogRecord(this, n, r);
  });
  e.SetOnServerConnect([this](bool encrypted, const std::string& address) -> void* {
    // The handler may set this pointer to data of its own for the connection; the core gets it as
    // the result, or null if there is no handler or the handler leaves it alone.
    void* user_data = nullptr;
    if (OnServerConnect) OnServerConnect(this, encrypted, address, user_data);
    return user_data;
  });
  e.SetOnServerReconnect([this](bool encrypted, const std::string& address, void* user_data) {
    if (OnServerReconnect) OnServerReconnect(this, encrypted, address, user_data);
  });
  e.SetOnServerLogin([this](const std::string& user, void* user_data) {
    if (OnServerLogin) OnServerLogin(this, user, user_data);
  });
  // The pointer comes by reference here, unlike in the login and disconnect hooks, so the handler
  // can clear or replace what the core holds.
  e.SetOnServerLogout([this](void*& user_data) {
    if (OnServerLogout) OnServerLogout(this, user_data);
  });
  e.SetOnServerDisconnect([this](void* user_data, const std::string& address) {
    if (OnServerDisconnect) OnServerDisconnect(this, user_data, address);
  });
  e.SetOnServerScheduledEvent([this](const std::string& name, bool& completed) {
    if (OnServerScheduledEvent) OnServerScheduledEvent(this, name, completed);
  });
  e.SetOnServerProcedure([this](engine::TDataSession& session, const std::string& name,
                                engine::TServerProcedureParams& params) {
    if (!OnServerProcedure) return;
    // The session component wrapping the engine session: made on first use
    // and kept by the engine session, which frees it first.
    auto* wrapper = dynamic_cast<TSessionAttachment*>(session.ComponentSession.get());
    // Covers both a session without an attachment and an attachment whose component is gone.
    if (wrapper == nullptr || wrapper->component == nullptr) {
      auto made = std::make_unique<TSessionAttachment>(new TDUVEZESession(nullptr));
      made->component->AttachToEngineSession(session);
      // The raw pointer is taken before the move and stays valid after it: the move hands over
      // ownership, the object itself does not move.
      wrapper = made.get();
      session.ComponentSession = std::move(made);
    }
    TDUVEZESession* component = wrapper->component;
    // Parameters travel in and out: the core's values are copied to the session component, the
    // handler reads and changes them there, and the results are copied back. If the handler
    // raises, the copy back does not happen.
    EngineToParams(params, component->RemoteParams());
    OnServerProcedure(this, component, name);
    ParamsToEngine(component->RemoteParams(), params);
  });
}

// Raises while the engine runs. Component loading is let through, because properties are then
// being read in and activation itself is put off until Loaded.
void TDUVEZEEngine::CheckEngineInactive() {
  if (InState(cl::csReading) || InState(cl::csLoading)) return;
  if (engine_->Active()) cl::DatabaseError("Cannot perform this operation when the engine is active");
}

// Common gate of the setters: true means store the value. An equal value returns false before the
// inactive check, so with the default port, setting 12005 again on a running engine does nothing,
// while 12007 raises.
template <typename T>
bool TDUVEZEEngine::Changing(const T& current, const T& value) {
  if (current == value) return false;
  CheckEngineInactive();
  return true;
}

// Assigns the fields directly, without the inactive check of the setters, so callers must have the
// engine inactive. The constructor and NewEngineComponent both see to that.
void TDUVEZEEngine::ResetEngineDefaults() {
  engine_type_ = etClient;
  engine_signature_ = std::string(engine::kDefaultEngineSignature);
  functions_->Clear();
  large_file_support_ = false;
  FilterRecordCounts = true;
  lock_file_name_ = "duveze.lck";
  // Shifts by 20 count in units of 1048576: 2 << 20 is 2097152, and the total of 256 << 20 below
  // is 268435456.
  max_data_size_ = 2 << 20;
  max_data_count_ = 65536;
  max_index_size_ = 4 << 20;
  max_index_count_ = 8192;
  max_blob_size_ = 32768;
  max_blob_count_ = 8192;
  max_total_buffers_ = int64_t{256} << 20;
  max_transaction_memory_ = int64_t{64} << 20;
  for (int i = 0; i < kExtensionCount; ++i) extensions_[i] = kDefaultExtensions[i];
  filter_threshold_ = 1;
  read_wait_ = write_wait_ = trans_wait_ = 3;
  read_retry_ = write_retry_ = trans_retry_ = 32768;
  max_read_locks_ = 100;
  // Starts from the structure's own defaults, so fields not named below, such as the addresses,
  // return to those as well.
  server_ = engine::TServerSettings{};
  server_.ServerName = "VAVOVI";
  server_.ServerDescription = "DUVEZE Database Server";
  server_.ServerMainPort = 12005;
  server_.ServerMainThreadCacheSize = 10;
  server_.ServerAdminPort = 12006;
  server_.ServerAdminThreadCacheSize = 1;
  server_.ServerEncryptionPassword = "quintarbolm";
  server_.ServerConfigFileName = "vavovi.scf";
  server_.ServerConfigPassword = "quintarbolm";
  on_crypto_init_ = nullptr;
  on_encrypt_block_ = on_decrypt_block_ = nullptr;
  on_crypto_reset_ = nullptr;
  on_compress_ = nullptr;
  on_decompress_ = nullptr;
  on_text_index_filter_ = nullptr;
  on_text_index_token_filter_ = nullptr;
  on_custom_function_ = nullptr;
  // The core holds its own lambda for each of these hooks, so emptying the members above is not
  // enough; the core's side must be emptied too.
  engine::TDataEngine& e = *engine_;
  e.SetOnCryptoInit({});
  e.SetOnEncryptBlock({});
  e.SetOnDecryptBlock({});
  e.SetOnCryptoReset({});
  e.SetOnCompress({});
  e.SetOnDecompress({});
  e.SetOnTextIndexFilter({});
  e.SetOnTextIndexTokenFilter({});
  e.SetOnCustomFunction({});
  // For the server events, clearing the member is enough: the lambdas from InstallDispatch stay in
  // place and find no handler.
  OnServerStart = OnServerStop = nullptr;
  BeforeInsertTrigger = AfterInsertTrigger = BeforeUpdateTrigger = AfterUpdateTrigger = nullptr;
  BeforeDeleteTrigger = AfterDeleteTrigger = nullptr;
  OnInsertError = OnUpdateError = OnDeleteError = nullptr;
  OnServerLogEvent = nullptr;
  OnServerLogCount = nullptr;
  OnServerLogRecord = nullptr;
  OnServerConnect = nullptr;
  OnServerReconnect = nullptr;
  OnServerLogin = nullptr;
  OnServerLogout = nullptr;
  OnServerDisconnect = nullptr;
  OnServerScheduledEvent = nullptr;
  OnServerProcedure = nullptr;
}

// --- Active --------------------------------------------------------------------------

bool TDUVEZEEngine::Active() const { return engine_->Active(); }

// During loading the value is only remembered, since other properties may still follow; Loaded
// applies it. Otherwise setting the present state does nothing, so the startup and shutdown events
// do not run twice.
void TDUVEZEEngine::SetActive(bool value) {
  if (InState(cl::csReading) || InState(cl::csLoading)) {
    streamed_active_ = value;
    return;
  }
  if (value == engine_->Active()) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

// The base call comes first: SetActive would only remember the value again if the component still
// counted as loading.
void TDUVEZEEngine::Loaded() {
  TComponent::Loaded();
  if (streamed_active_) SetActive(true);
}

// OnStartup runs before the settings are copied and while the engine is inactive, so its handler
// can still change them and have the change take effect in this start.
void TDUVEZEEngine::Activate() {
  if (OnStartup) OnStartup(this);
  // The strings are cut in a copy, so the properties keep their full text.
  engine::TServerSettings settings = server_;
  for (std::string* s : {&settings.ServerName, &settings.ServerDescription, &settings.ServerMainAddress,
                         &settings.ServerAdminAddress, &settings.ServerEncryptionPassword,
                         &settings.ServerConfigFileName, &settings.ServerConfigPassword}) {
    *s = Short(*s);
  }
  engine_->Startup(Short(lock_file_name_), settings);
}

// Sessions close while the core is still running, and OnShutdown runs once it is down. An error
// from a session or from the core leaves the later steps undone.
void TDUVEZEEngine::Deactivate() {
  DeactivateSessions();
  engine_->Shutdown();
  if (OnShutdown) OnShutdown(this);
}

// --- Settings ----------------------------------------------------------------------------

void TDUVEZEEngine::SetEngineType(TEngineType value) {
  if (!Changing(engine_type_, value)) return;
  engine_type_ = value;
  engine_->ServerEngine = value == etServer;
}

// The property keeps the full signature, the core gets the cut one.
void TDUVEZEEngine::SetEngineSignature(const std::string& value) {
  if (!Changing(engine_signature_, value)) return;
  engine_signature_ = value;
  engine_->SetEngineSignature(Short(value));
}

void TDUVEZEEngine::SetLargeFileSupport(bool value) {
  if (!Changing(large_file_support_, value)) return;
  large_file_support_ = value;
  engine_->LargeFileSupport = value;
}

// Nothing goes to the core here: Activate passes the name to Startup.
void TDUVEZEEngine::SetLockFileName(const std::string& value) {
  if (!Changing(lock_file_name_, value)) return;
  lock_file_name_ = value;
}

// Raises the value to the minimum before comparing, so a data buffer size of 1000 is stored as
// 8192, and does nothing if 8192 is already set. Name forms the setter's name and also names the
// core's member, so it must match that member exactly.
#define QVD_BUFFER_SETTER(Name, field, minimum)             \
  void TDUVEZEEngine::Set##Name(int32_t value) {            \
    value = std::max<int32_t>(value, minimum);              \
    if (!Changing(field, value)) return;                    \
    field = value;                                          \
    engine_->Name = value;                                  \
  }
QVD_BUFFER_SETTER(MaxTableDataBufferSize, max_data_size_, 8192)
QVD_BUFFER_SETTER(MaxTableDataBufferCount, max_data_count_, 16)
QVD_BUFFER_SETTER(MaxTableIndexBufferSize, max_index_size_, 32768)
QVD_BUFFER_SETTER(MaxTableIndexBufferCount, max_index_count_, 8)
QVD_BUFFER_SETTER(MaxTableBlobBufferSize, max_blob_size_, 8192)
QVD_BUFFER_SETTER(MaxTableBlobBufferCount, max_blob_count_, 32)
#undef QVD_BUFFER_SETTER

void TDUVEZEEngine::SetMaxTotalBufferMemory(int64_t value) {
  // The lowest value is 1048576; smaller, zero and negative values are raised to it.
  value = std::max<int64_t>(value, int64_t{1} << 20);
  if (!Changing(max_total_buffers_, value)) return;
  max_total_buffers_ = value;
  engine_->MaxTotalBufferMemory = value;
}

void TDUVEZEEngine::SetMaxTransactionMemory(int64_t value) {
  value = std::max<int64_t>(value, int64_t{1} << 20);
  if (!Changing(max_transaction_memory_, value)) return;
  max_transaction_memory_ = value;
  engine_->MaxTransactionMemory = value;
}

// Empty text is ignored. A missing dot is added before the comparison, so "dat" for exData equals
// the default ".dat" and changes nothing, while "tbl" is stored as ".tbl".
void TDUVEZEEngine::SetExtension(TExtension which, const std::string& value) {
  if (value.empty()) return;
  const std::string dotted = value[0] == '.' ? value : "." + value;
  if (!Changing(extensions_[which], dotted)) return;
  extensions_[which] = dotted;
  CoreExtension(*engine_, which) = Short(dotted);
}

void TDUVEZEEngine::SetCreateTempTablesInDatabase(bool value) {
  if (!Changing(create_temp_in_database_, value)) return;
  create_temp_in_database_ = value;
  engine_->CreateTempTablesInDatabase = value;
}

void TDUVEZEEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  // Values above 100 are dropped without an error, even on a running engine, because the range
  // test comes before Changing. 0 is accepted.
  if (value > 100 || !Changing(filter_threshold_, value)) return;
  filter_threshold_ = value;
  engine_->TableFilterIndexThreshhold = value;
}

// Like the buffer setters but without a minimum: 0 is stored as given.
#define QVD_WORD_SETTER(Name, field)              \
  void TDUVEZEEngine::Set##Name(uint16_t value) { \
    if (!Changing(field, value)) return;          \
    field = value;                                \
    engine_->Name = value;                        \
  }
QVD_WORD_SETTER(TableReadLockWaitTime, read_wait_)
QVD_WORD_SETTER(TableWriteLockWaitTime, write_wait_)
QVD_WORD_SETTER(TableTransLockWaitTime, trans_wait_)
QVD_WORD_SETTER(TableReadLockRetryCount, read_retry_)
QVD_WORD_SETTER(TableWriteLockRetryCount, write_retry_)
QVD_WORD_SETTER(TableTransLockRetryCount, trans_retry_)
#undef QVD_WORD_SETTER

void TDUVEZEEngine::SetTableMaxReadLockCount(uint16_t value) {
  // 0 is ignored, so the limit stays at 1 or more.
  if (value == 0 || !Changing(max_read_locks_, value)) return;
  max_read_locks_ = value;
  engine_->TableMaxReadLockCount = value;
}

// Writes only to server_; the core sees the value when Activate copies the structure. Name must be
// a member of TServerSettings.
#define QVD_SERVER_SETTER(Name, Type)                    \
  void TDUVEZEEngine::Set##Name(Type value) {            \
    if (!Changing(server_.Name, value)) return;          \
    server_.Name = value;                                \
  }
QVD_SERVER_SETTER(ServerName, const std::string&)
QVD_SERVER_SETTER(ServerDescription, const std::string&)
QVD_SERVER_SETTER(ServerMainAddress, const std::string&)
QVD_SERVER_SETTER(ServerMainPort, int32_t)
QVD_SERVER_SETTER(ServerMainThreadCacheSize, int32_t)
QVD_SERVER_SETTER(ServerAdminAddress, const std::string&)
QVD_SERVER_SETTER(ServerAdminPort, int32_t)
QVD_SERVER_SETTER(ServerAdminThreadCacheSize, int32_t)
QVD_SERVER_SETTER(ServerEncryptedOnly, bool)
QVD_SERVER_SETTER(ServerAllowOlderLogin, bool)
QVD_SERVER_SETTER(ServerEncryptionPassword, const std::string&)
QVD_SERVER_SETTER(ServerConfigFileName, const std::string&)
QVD_SERVER_SETTER(ServerConfigPassword, const std::string&)
#undef QVD_SERVER_SETTER

// --- Hook events ---------------------------------------------------------------------------

void TDUVEZEEngine::SetOnCryptoInit(TCryptoInitEvent ev) {
  // Pattern of the hook setters from here on: the core gets a lambda only while a handler is set,
  // and an empty handler removes the core's hook. They do not go through Changing, so they can be
  // called while the engine runs.
  on_crypto_init_ = std::move(ev);
  if (!on_crypto_init_) return engine_->SetOnCryptoInit({});
  engine_->SetOnCryptoInit([this](std::span<const uint8_t> key, std::vector<uint8_t>& context) {
    if (on_crypto_init_) on_crypto_init_(this, key, context);
  });
}

void TDUVEZEEngine::SetOnEncryptBlock(TCryptoBlockEvent ev) {
  on_encrypt_block_ = std::move(ev);
  if (!on_encrypt_block_) return engine_->SetOnEncryptBlock({});
  engine_->SetOnEncryptBlock([this](std::span<uint8_t> context, uint8_t* block) {
    if (on_encrypt_block_) on_encrypt_block_(this, context, block);
  });
}

void TDUVEZEEngine::SetOnDecryptBlock(TCryptoBlockEvent ev) {
  on_decrypt_block_ = std::move(ev);
  if (!on_decrypt_block_) return engine_->SetOnDecryptBlock({});
  engine_->SetOnDecryptBlock([this](std::span<uint8_t> context, uint8_t* block) {
    if (on_decrypt_block_) on_decrypt_block_(this, context, block);
  });
}

void TDUVEZEEngine::SetOnCryptoReset(TCryptoResetEvent ev) {
  on_crypto_reset_ = std::move(ev);
  if (!on_crypto_reset_) return engine_->SetOnCryptoReset({});
  engine_->SetOnCryptoReset([this](std::span<uint8_t> context) {
    if (on_crypto_reset_) on_crypto_reset_(this, context);
  });
}

void TDUVEZEEngine::SetOnCompress(TCompressEvent ev) {
  on_compress_ = std::move(ev);
  if (!on_compress_) return engine_->SetOnCompress({});
  engine_->SetOnCompress([this](std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output) {
    if (on_compress_) on_compress_(this, input, level, output);
  });
}

void TDUVEZEEngine::SetOnDecompress(TDecompressEvent ev) {
  on_decompress_ = std::move(ev);
  if (!on_decompress_) return engine_->SetOnDecompress({});
  engine_->SetOnDecompress([this](std::span<const uint8_t> input, std::vector<uint8_t>& output) {
    if (on_decompress_) on_decompress_(this, input, output);
  });
}

void TDUVEZEEngine::SetOnTextIndexFilter(TTextIndexFilterEvent ev) {
  on_text_index_filter_ = std::move(ev);
  if (!on_text_index_filter_) return engine_->SetOnTextIndexFilter({});
  engine_->SetOnTextIndexFilter([this](const std::string& table, const std::string& field, std::string& text) {
    if (on_text_index_filter_) on_text_index_filter_(this, table, field, text);
  });
}

void TDUVEZEEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent ev) {
  on_text_index_token_filter_ = std::move(ev);
  if (!on_text_index_token_filter_) return engine_->SetOnTextIndexTokenFilter({});
  engine_->SetOnTextIndexTokenFilter(
      [this](const std::string& table, const std::string& field, const std::string& token, bool& include) {
        if (on_text_index_token_filter_) on_text_index_token_filter_(this, table, field, token, include);
      });
}

void TDUVEZEEngine::SetOnCustomFunction(TCustomFunctionEvent ev) {
  on_custom_function_ = std::move(ev);
  if (!on_custom_function_) return engine_->SetOnCustomFunction({});
  // The unnamed span argument is not used; the handler gets its arguments through params, and
  // DoCustomFunction fills result.
  engine_->SetOnCustomFunction([this](const std::string& name, engine::TFieldDataType result_type,
                                      std::span<const uint8_t>, const engine::TCustomFunctionParams* params,
                                      std::optional<std::vector<uint8_t>>& result) {
    DoCustomFunction(this, on_custom_function_, name, result_type, params, result);
  });
}

// --- Sessions ------------------------------------------------------------------------------

void TDUVEZEEngine::AddSessionComponent(TDUVEZESession* session) {
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  sessions_.push_back(session);
}

void TDUVEZEEngine::RemoveSessionComponent(TDUVEZESession* session) {
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  // A session not in the list is fine: FreeSessions takes each one out before freeing it.
  if (it != sessions_.end()) sessions_.erase(it);
}

// Runs from last to first and tests the index again each time, because closing a session may
// shorten the list. If three sessions drop to one while index 2 closes, index 1 is skipped and
// index 0 still gets closed. The lock is recursive, so this thread can change the list during the
// loop.
void TDUVEZEEngine::DeactivateSessions() {
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  for (size_t i = sessions_.size(); i > 0; --i) {
    if (i - 1 < sessions_.size()) sessions_[i - 1]->SetActive(false);
  }
}

// Frees the most recently added session first. The list is read anew in each round, so a session
// added meanwhile is freed too.
void TDUVEZEEngine::FreeSessions() {
  // Each leaves the list under the lock and is freed after it: freeing
  // closes its databases, which may wait for sessions of other threads
  // that need the list meanwhile.
  for (;;) {
    TDUVEZESession* last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(session_lock_);
      if (sessions_.empty()) return;
      last = sessions_.back();
      sessions_.pop_back();
    }
    last->Free();  // its own removal from the list finds it gone
  }
}

TDUVEZESession* TDUVEZEEngine::FindSession(std::string_view name) {
  // An empty name means the default session and is answered before the lock is taken.
  if (name.empty()) return DefaultSession();
  // The lock covers the search only. The returned pointer is used after it is released, so the
  // caller must see that the session is not freed meanwhile.
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  for (TDUVEZESession* s : sessions_) {
    if (SameName(s->SessionName(), name)) return s;
  }
  return nullptr;
}

// FindSession for callers that need a session: an unknown name raises instead of giving null.
TDUVEZESession* TDUVEZEEngine::GetSession(std::string_view name) {
  TDUVEZESession* s = FindSession(name);
  if (s == nullptr) cl::DatabaseErrorFmt("Session name '%s' is not valid", {std::string(name)});
  return s;
}

int TDUVEZEEngine::SessionCount() {
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  return static_cast<int>(sessions_.size());
}

TDUVEZESession* TDUVEZEEngine::Sessions(int index) {
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  // at() raises std::out_of_range for an index past the end, and for a negative one too, since -1
  // becomes the largest size_t.
  return sessions_.at(static_cast<size_t>(index));
}

// Hands out the lowest free number, counting from 0. With 0, 1 and 2 in use and 1 given back, the
// next calls return 1 and then 3.
int TDUVEZEEngine::AllocAutoSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  for (size_t i = 0; i < auto_numbers_.size(); ++i) {
    if (!auto_numbers_[i]) {
      auto_numbers_[i] = true;
      return static_cast<int>(i);
    }
  }
  auto_numbers_.push_back(true);
  return static_cast<int>(auto_numbers_.size() - 1);
}

void TDUVEZEEngine::FreeAutoSessionNumber(int number) {
  std::lock_guard<std::recursive_mutex> lock(session_lock_);
  // Numbers never handed out, negative ones included, are ignored. The entry is only marked free;
  // the list keeps its length so that the other numbers keep their places.
  if (number >= 0 && static_cast<size_t>(number) < auto_numbers_.size()) auto_numbers_[static_cast<size_t>(number)] = false;
}

}  // namespace engine::components
