// The engine component: the one public face of the engine core in a
// process. It holds every engine-wide setting, starts and stops the core
// through Active, turns the core's callbacks into component events, and
// keeps the list of session components.
//
// One shared instance: the components' initialization (components_init.h)
// makes it; a second NewEngineComponent (a form's) returns the same object,
// a third raises "An engine component already exists". The engine core
// (TDataEngine) is created and installed (SetDataEngine) with it.
//
// Settings: each setter does nothing for the value already held; otherwise
// it refuses a change while the engine is active ("Cannot perform this
// operation when the engine is active"), except while the component is
// being read, then stores the value (clamped or ignored by its rule) and
// copies it into the core. Events are std::functions; an assigned (non-
// empty) crypto, compression, full-text or custom-function event installs
// its dispatch in the core, an empty one removes it (the core then uses its
// built-in behaviour).
//
// Thread-safety: settings and events belong to the components' thread; the
// session list and the auto-session numbers are guarded by one recursive
// lock; dispatch routines run on whatever thread the core calls them from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/components/functions.h"
#include "engine/foundation/core/data_engine.h"
#include "platform/classlib/component.h"
#include "platform/classlib/db.h"
#include "platform/classlib/notify_event.h"

namespace engine::components {

class TDUVEZESession;
class TDUVEZEDatabase;
class TDUVEZERecord;

inline constexpr const char* kEngineVersion = "4.25 Build 1";

enum TEngineType : uint8_t { etClient, etServer };

using platform::classlib::TObject;
using TCryptoInitEvent = std::function<void(TObject*, std::span<const uint8_t> key, std::vector<uint8_t>& context)>;
using TCryptoBlockEvent = std::function<void(TObject*, std::span<uint8_t> context, uint8_t* block)>;
using TCryptoResetEvent = std::function<void(TObject*, std::span<uint8_t> context)>;
using TCompressEvent =
    std::function<void(TObject*, std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output)>;
using TDecompressEvent = std::function<void(TObject*, std::span<const uint8_t> input, std::vector<uint8_t>& output)>;
using TTextIndexFilterEvent =
    std::function<void(TObject*, const std::string& table, const std::string& field, std::string& text)>;
using TTextIndexTokenFilterEvent = std::function<void(TObject*, const std::string& table, const std::string& field,
                                                      const std::string& token, bool& include)>;
using TServerLogEventEvent = std::function<void(TObject*, const engine::TServerLogRecord& record)>;
using TServerLogCountEvent = std::function<void(TObject*, int32_t& count)>;
using TServerLogRecordEvent = std::function<void(TObject*, int32_t number, engine::TServerLogRecord& record)>;
using TServerConnectEvent =
    std::function<void(TObject*, bool encrypted, const std::string& address, void*& user_data)>;
using TServerReconnectEvent =
    std::function<void(TObject*, bool encrypted, const std::string& address, void* user_data)>;
using TServerLoginEvent = std::function<void(TObject*, const std::string& user_name, void* user_data)>;
using TServerLogoutEvent = std::function<void(TObject*, void*& user_data)>;
using TServerDisconnectEvent =
    std::function<void(TObject*, void* user_data, const std::string& last_address)>;
using TServerScheduledEventEvent = std::function<void(TObject*, const std::string& event_name, bool& completed)>;
using TServerProcedureEvent =
    std::function<void(TObject*, TDUVEZESession* session, const std::string& procedure_name)>;
// Triggers and record errors: the session and database components of the
// engine session and directory, the table and the record (trigger_dispatch.h).
using TTriggerEvent = std::function<void(TObject*, TDUVEZESession* session, TDUVEZEDatabase* database,
                                         const std::string& table_name, TDUVEZERecord* record)>;
using TErrorEvent = std::function<void(TObject*, TDUVEZESession* session, TDUVEZEDatabase* database,
                                       const std::string& table_name, TDUVEZERecord* record,
                                       const platform::classlib::Exception& error,
                                       platform::classlib::TDataAction& action)>;

class TDUVEZEEngine : public platform::classlib::TComponent {
  QVD_CLASS(TDUVEZEEngine, platform::classlib::TComponent)

 public:
  ~TDUVEZEEngine() override;

  engine::TDataEngine& DataEngine() { return *engine_; }

  // Refuses while the core is active (not while reading).
  void CheckEngineInactive();
  // The defaults of every setting (OnStartup, OnShutdown and
  // CreateTempTablesInDatabase are left), Functions cleared, the events
  // cleared and their core hooks removed.
  void ResetEngineDefaults();

  bool Active() const;
  void SetActive(bool value);
  std::string EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  TEngineType EngineType() const { return engine_type_; }
  void SetEngineType(TEngineType value);
  const std::string& EngineSignature() const { return engine_signature_; }
  void SetEngineSignature(const std::string& value);
  TDUVEZEFunctions& Functions() { return *functions_; }
  void SetFunctions(TDUVEZEFunctions& value) { functions_->Assign(&value); }
  bool LargeFileSupport() const { return large_file_support_; }
  void SetLargeFileSupport(bool value);
  bool FilterRecordCounts = true;  // plain field
  const std::string& LockFileName() const { return lock_file_name_; }
  void SetLockFileName(const std::string& value);

  int32_t MaxTableDataBufferSize() const { return max_data_size_; }
  int32_t MaxTableDataBufferCount() const { return max_data_count_; }
  int32_t MaxTableIndexBufferSize() const { return max_index_size_; }
  int32_t MaxTableIndexBufferCount() const { return max_index_count_; }
  int32_t MaxTableBlobBufferSize() const { return max_blob_size_; }
  int32_t MaxTableBlobBufferCount() const { return max_blob_count_; }
  void SetMaxTableDataBufferSize(int32_t value);   // at least 8192
  void SetMaxTableDataBufferCount(int32_t value);  // at least 16
  void SetMaxTableIndexBufferSize(int32_t value);  // at least 32768
  void SetMaxTableIndexBufferCount(int32_t value); // at least 8
  void SetMaxTableBlobBufferSize(int32_t value);   // at least 8192
  void SetMaxTableBlobBufferCount(int32_t value);  // at least 32
  // The bytes all table buffer caches of the process hold before they reuse
  // rather than add buffers (TDataEngine::MaxTotalBufferMemory).
  int64_t MaxTotalBufferMemory() const { return max_total_buffers_; }
  void SetMaxTotalBufferMemory(int64_t value);  // at least 1 MiB
  // The bytes of changed buffers the open transactions of the process keep
  // in memory before they set changed units aside in work files
  // (TDataEngine::MaxTransactionMemory).
  int64_t MaxTransactionMemory() const { return max_transaction_memory_; }
  void SetMaxTransactionMemory(int64_t value);  // at least 1 MiB

  // The twelve table file extensions, by index: data, index, BLOB; then the
  // backup, upgrade and temporary ones in that order. A value without a
  // leading "." gets one; an empty value is ignored.
  enum TExtension {
    exData, exIndex, exBlob, exDataBackup, exIndexBackup, exBlobBackup, exDataUpgrade, exIndexUpgrade,
    exBlobUpgrade, exDataTemp, exIndexTemp, exBlobTemp, kExtensionCount
  };
  const std::string& Extension(TExtension which) const { return extensions_[which]; }
  void SetExtension(TExtension which, const std::string& value);
  const std::string& TableDataExtension() const { return extensions_[exData]; }
  void SetTableDataExtension(const std::string& v) { SetExtension(exData, v); }

  bool CreateTempTablesInDatabase() const { return create_temp_in_database_; }
  void SetCreateTempTablesInDatabase(bool value);
  uint8_t TableFilterIndexThreshhold() const { return filter_threshold_; }
  void SetTableFilterIndexThreshhold(uint8_t value);  // above 100 ignored
  uint16_t TableReadLockWaitTime() const { return read_wait_; }
  uint16_t TableWriteLockWaitTime() const { return write_wait_; }
  uint16_t TableTransLockWaitTime() const { return trans_wait_; }
  uint16_t TableReadLockRetryCount() const { return read_retry_; }
  uint16_t TableWriteLockRetryCount() const { return write_retry_; }
  uint16_t TableTransLockRetryCount() const { return trans_retry_; }
  uint16_t TableMaxReadLockCount() const { return max_read_locks_; }
  void SetTableReadLockWaitTime(uint16_t value);
  void SetTableWriteLockWaitTime(uint16_t value);
  void SetTableTransLockWaitTime(uint16_t value);
  void SetTableReadLockRetryCount(uint16_t value);
  void SetTableWriteLockRetryCount(uint16_t value);
  void SetTableTransLockRetryCount(uint16_t value);
  void SetTableMaxReadLockCount(uint16_t value);  // 0 ignored

  // Server settings: kept, handed to the core at start-up.
  const engine::TServerSettings& ServerSettings() const { return server_; }
  void SetServerName(const std::string& v);
  void SetServerDescription(const std::string& v);
  void SetServerMainAddress(const std::string& v);
  void SetServerMainPort(int32_t v);
  void SetServerMainThreadCacheSize(int32_t v);
  void SetServerAdminAddress(const std::string& v);
  void SetServerAdminPort(int32_t v);
  void SetServerAdminThreadCacheSize(int32_t v);
  void SetServerEncryptedOnly(bool v);
  // Serve clients without the challenge login (off by default).
  void SetServerAllowOlderLogin(bool v);
  void SetServerEncryptionPassword(const std::string& v);
  void SetServerConfigFileName(const std::string& v);
  void SetServerConfigPassword(const std::string& v);

  // --- Events -----------------------------------------------------------------
  void SetOnCryptoInit(TCryptoInitEvent e);
  void SetOnEncryptBlock(TCryptoBlockEvent e);
  void SetOnDecryptBlock(TCryptoBlockEvent e);
  void SetOnCryptoReset(TCryptoResetEvent e);
  void SetOnCompress(TCompressEvent e);
  void SetOnDecompress(TDecompressEvent e);
  void SetOnTextIndexFilter(TTextIndexFilterEvent e);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent e);
  void SetOnCustomFunction(TCustomFunctionEvent e);
  const TCustomFunctionEvent& OnCustomFunction() const { return on_custom_function_; }

  platform::classlib::TNotifyEvent OnServerStart, OnServerStop, OnStartup, OnShutdown;
  TServerLogEventEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEventEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger,
      BeforeDeleteTrigger, AfterDeleteTrigger;
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;

  // --- Sessions (under the session-list lock) ---------------------------------------
  void AddSessionComponent(TDUVEZESession* session);
  void RemoveSessionComponent(TDUVEZESession* session);
  // Sets each session inactive, the last first.
  void DeactivateSessions();
  // Frees each session component, the last first.
  void FreeSessions();
  // An empty name gives the default session; else the first session of
  // that SessionName (case ignored), or null.
  TDUVEZESession* FindSession(std::string_view name);
  // As FindSession; none raises "Session name '%s' is not valid".
  TDUVEZESession* GetSession(std::string_view name);
  int SessionCount();
  TDUVEZESession* Sessions(int index);
  // The lowest unused auto-session number, now used; freeing a negative
  // number does nothing.
  int AllocAutoSessionNumber();
  void FreeAutoSessionNumber(int number);

 protected:
  void Loaded() override;

 private:
  friend TDUVEZEEngine* NewEngineComponent();
  friend void ReleaseEngineComponent(TDUVEZEEngine* component);
  TDUVEZEEngine();
  void InstallDispatch();
  void Activate();
  void Deactivate();
  template <typename T>
  bool Changing(const T& current, const T& value);

  std::unique_ptr<engine::TDataEngine> engine_;
  bool streamed_active_ = false;
  TEngineType engine_type_ = etClient;
  std::string engine_signature_;
  std::vector<TDUVEZESession*> sessions_;
  std::recursive_mutex session_lock_;
  std::vector<bool> auto_numbers_;
  std::unique_ptr<TDUVEZEFunctions> functions_;
  bool large_file_support_ = false;
  std::string lock_file_name_;
  int32_t max_data_size_ = 0, max_data_count_ = 0, max_index_size_ = 0, max_index_count_ = 0, max_blob_size_ = 0,
          max_blob_count_ = 0;
  int64_t max_total_buffers_ = 0;
  int64_t max_transaction_memory_ = 0;
  std::string extensions_[kExtensionCount];
  bool create_temp_in_database_ = false;
  uint8_t filter_threshold_ = 1;
  uint16_t read_wait_ = 3, write_wait_ = 3, trans_wait_ = 3;
  uint16_t read_retry_ = 32768, write_retry_ = 32768, trans_retry_ = 32768;
  uint16_t max_read_locks_ = 100;
  engine::TServerSettings server_;

  TCryptoInitEvent on_crypto_init_;
  TCryptoBlockEvent on_encrypt_block_, on_decrypt_block_;
  TCryptoResetEvent on_crypto_reset_;
  TCompressEvent on_compress_;
  TDecompressEvent on_decompress_;
  TTextIndexFilterEvent on_text_index_filter_;
  TTextIndexTokenFilterEvent on_text_index_token_filter_;
  TCustomFunctionEvent on_custom_function_;
};

// The one engine component (null outside the components' initialization
// and finalization).
TDUVEZEEngine* EngineComponent();
// Creation as a form would ask for it: the first call makes the component,
// the second returns it again, a third raises "An engine component already
// exists". When the existing component is in design mode it is set
// inactive and its defaults reset first.
TDUVEZEEngine* NewEngineComponent();
// One reference less; at the last the component goes: Active false, the
// session components, the functions and the core are freed.
void ReleaseEngineComponent(TDUVEZEEngine* component);

}  // namespace engine::components
