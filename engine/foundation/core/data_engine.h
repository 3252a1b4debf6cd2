// The engine object: the one `TDataEngine` of the process, reached through
// `DataEngine()`. It carries the engine settings, the error context and the
// routine that raises every engine error, the custom SQL function table and
// the hooks through which the engine component takes part in encryption,
// compression, full-text indexing, custom functions, triggers and server
// events.
//
// Settings are plain fields: the engine component writes them (after
// clamping) only while the engine is inactive, and the engine reads them
// without a lock. Text settings are short strings of at most 255 characters;
// the component's setters keep them within that.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/compression.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/core/engine_session.h"
#include "engine/foundation/core/engine_startup.h"
#include "engine/foundation/core/server_control.h"
#include "engine/foundation/io/engine_services.h"
#include "engine/foundation/io/file_copy.h"
#include "engine/foundation/io/file_registry.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/io/lock_regions.h"
#include "engine/foundation/text/locales.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/io/os_layer.h"

namespace engine {

class TDataSession;
class TDataCursor;
class TDataDirectory;
class TBaseFile;
struct TCustomFunctionParams;   // one custom function call's arguments (custom_function_params.h)
// The parameters of one server procedure call travel in the same buffer.
using TServerProcedureParams = TCustomFunctionParams;
struct TCharSet;                // char_set.h
class TTextIndexWordList;       // fulltext_words.h

// Data type and sub-type codes of fields and expression values
// (1 string, 2 date, 3 BLOB, ... 18 64-bit integer; sub-types 21 money,
// 22 memo, ... 50 GUID string).
using TFieldDataType = uint8_t;
using TFieldSubType = uint8_t;

// The server's log record, as its 416 bytes.
inline constexpr size_t kServerLogRecordSize = 416;
using TServerLogRecord = std::array<uint8_t, kServerLogRecordSize>;

// A custom SQL function as the component declares it: its name (at most 128
// characters, compared without regard to case), its result type and sub-type
// and the type and sub-type of each argument (at most 255).
struct TCustomFunctionArgument {
  TFieldDataType DataType = 0;
  TFieldSubType SubType = 0;
};
struct TCustomFunctionDefinition {
  std::string Name;
  TFieldDataType DataType = 0;
  TFieldSubType SubType = 0;
  std::vector<TCustomFunctionArgument> Arguments;
};
inline constexpr size_t kMaxCustomFunctions = 1023;
inline constexpr size_t kMaxCustomFunctionNameLength = 128;
inline constexpr size_t kMaxCustomFunctionArguments = 255;

// --- Hooks -------------------------------------------------------------------
// Each is empty until the component installs it; the engine then uses its
// built-in behaviour (noted per hook).

// Cipher (built in: Blowfish in CBC mode). A context is an opaque block made
// from a key; blocks are 8 bytes, enciphered in place.
using TCryptoInitHook = std::function<void(std::span<const uint8_t> key, std::vector<uint8_t>& context)>;
using TCryptoBlockHook = std::function<void(std::span<uint8_t> context, uint8_t* block)>;
using TCryptoResetHook = std::function<void(std::span<uint8_t> context)>;
// Compression of whole buffers at levels 0..9 (built in: zlib).
using TCompressHook =
    std::function<void(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output)>;
using TDecompressHook = std::function<void(std::span<const uint8_t> input, std::vector<uint8_t>& output)>;
// Full-text indexing (built in: the text unchanged, every word indexed).
using TTextIndexFilterHook =
    std::function<void(const std::string& table_name, const std::string& field_name, std::string& text)>;
using TTextIndexTokenFilterHook = std::function<void(const std::string& table_name, const std::string& field_name,
                                                     const std::string& token, bool& include)>;
// Custom SQL functions: computes a result from the argument record; leaving
// `result` empty makes the result NULL.
using TCustomFunctionHook =
    std::function<void(const std::string& name, TFieldDataType result_type, std::span<const uint8_t> record,
                       const TCustomFunctionParams* params, std::optional<std::vector<uint8_t>>& result)>;
// Fills the custom function table (at most `capacity` definitions).
using TCustomFunctionSource =
    std::function<void(std::vector<TCustomFunctionDefinition>& table, size_t capacity)>;
// Triggers (kind 0..5: before/after insert, update, delete) and record errors
// (kind 0 insert, 1 update, 2 delete; the answer 0 fail, 1 abort, 2 retry).
using TTriggerHook = std::function<void(uint8_t kind, TDataSession& session, uint8_t* record, TDataCursor& cursor,
                                        TDataDirectory& directory)>;
using TRecordErrorHook =
    std::function<uint8_t(uint8_t kind, TDataSession& session, std::exception_ptr error, uint8_t* record,
                          TDataCursor& cursor, TDataDirectory& directory)>;
// Server events; called only in a server engine.
using TServerNotifyHook = std::function<void()>;
using TServerLogEventHook = std::function<void(const TServerLogRecord& record)>;
using TServerLogCountHook = std::function<int32_t()>;
using TServerLogRecordHook = std::function<void(int32_t number, TServerLogRecord& record)>;
using TServerConnectHook = std::function<void*(bool encrypted, const std::string& address)>;
using TServerReconnectHook = std::function<void(bool encrypted, const std::string& address, void* user_data)>;
using TServerLoginHook = std::function<void(const std::string& user_name, void* user_data)>;
using TServerLogoutHook = std::function<void(void*& user_data)>;
using TServerDisconnectHook = std::function<void(void* user_data, const std::string& last_address)>;
using TServerScheduledEventHook = std::function<void(const std::string& event_name, bool& completed)>;
using TServerProcedureHook = std::function<void(TDataSession& session, const std::string& procedure_name,
                                                TServerProcedureParams& params)>;

// The engine's fixed default signature.
inline constexpr std::string_view kDefaultEngineSignature = "KORVAT_SEQ";
inline constexpr size_t kMaxShortStringLength = 255;

class TDataEngine final : public TEngineServices {
 public:
  // Inactive, with every setting at its default.
  TDataEngine();
  ~TDataEngine() override;
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  bool Active() const { return active_; }

  // --- Settings ------------------------------------------------------------
  bool ServerEngine = false;  // the component's engine type is "server"
  bool Windows95 = false;     // never true here: no Windows 95 family OS
  bool LargeFileSupport = false;
  std::string LockFileName = "duveze.lck";
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";
  bool CreateTempTablesInDatabase = false;
  // Per table file, the bytes (each buffer counted as its unit plus
  // kBufferObjectSize, io/buffer.h) and the number of buffers its cache
  // keeps; the smaller limit applies.
  int32_t MaxTableDataBufferSize = 2 << 20;
  int32_t MaxTableDataBufferCount = 65536;
  int32_t MaxTableIndexBufferSize = 4 << 20;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;
  // The table buffer caches are sized per table file by the six settings
  // above, and a process with many tables and sessions multiplies them: once
  // the buffers of all its caches together hold this many bytes (each
  // buffer's block plus kBufferObjectSize, see io/buffer.h), a cache reuses
  // its oldest clean buffer instead of adding one. Changed and pinned buffers
  // are never given up for it, so the total may exceed it by those.
  int64_t MaxTotalBufferMemory = int64_t{256} << 20;
  // The bytes the changed buffers of the process's open transactions may
  // hold together before a table file of a transaction sets its changed
  // units aside in a work file (io/buffered_file.h); read back when asked
  // for again, written at the commit, dropped by a rollback.
  int64_t MaxTransactionMemory = int64_t{64} << 20;
  uint8_t TableFilterIndexThreshhold = 1;  // percent
  uint16_t TableReadLockWaitTime = 3;
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;
  uint16_t TableMaxReadLockCount = 100;

  // The signature (cut at 255 characters) and its MD5 digest, always set
  // together.
  const std::string& EngineSignature() const { return engine_signature_; }
  const TMD5Digest& SignatureDigest() const { return signature_digest_; }
  void SetEngineSignature(std::string_view signature);

  // --- Locks ---------------------------------------------------------------
  // Critical sections (re-entrant). The settings lock is held by table
  // upgrade while it swaps the process-wide format settings; the error lock
  // guards the error context.
  void EnterSettingsLock() { settings_lock_.lock(); }
  void LeaveSettingsLock() { settings_lock_.unlock(); }
  void EnterErrorLock() { error_lock_.lock(); }
  void LeaveErrorLock() { error_lock_.unlock(); }
  TCritSection& SettingsLock() { return settings_lock_; }

  // --- Errors --------------------------------------------------------------
  // Fills the error context under the error lock (taking in and clearing the
  // calling thread's last OS and socket error codes) and throws the
  // EDUVEZEEngineError built from it (RaiseError of the services, through
  // ThrowError). Names are cut at 255 characters.
  using TEngineServices::RaiseError;
  [[noreturn]] void ThrowError(TEngineErrorCode code, const TEngineErrorNames& names) override;
  // The message of `code` worded from the current error context, at most
  // 254 characters.
  std::string GetErrorMessage(TEngineErrorCode code);
  // A copy of the context of the last raised error.
  TEngineErrorContext ErrorContext();

  // Maps the calling thread's last OS error to an engine code, keeps it as
  // the thread's LastOSErrorCode and returns it. The file layer calls it
  // right after a failed OS call and hands the negated code up.
  TEngineErrorCode SetOSError() override;
  // The last OS error (as an engine code) and the last socket error seen by
  // the calling thread, until the thread's next raise takes them. They are
  // kept per thread so that one thread's raise never takes or clears the
  // error another thread is about to report.
  uint32_t LastOSErrorCode() const override;
  uint32_t LastSocketErrorCode() const;
  void SetLastOSErrorCode(uint32_t code) override;
  void SetLastSocketErrorCode(uint32_t code);

  // Table format versions: 0..6 are this engine's ("1.00" .. "4.00", 6 the
  // current one); an older version can be upgraded (error 12035), any other
  // is not a table of this engine (12036).
  static bool IsKnownTableVersion(uint8_t version) { return version < 7; }
  static std::string_view GetTableVersionText(uint8_t version);

  // --- Custom functions ----------------------------------------------------
  // Replaces the table with what the custom function source gives (at most
  // 1023 definitions; longer names and argument lists are cut to their
  // limits); without a source the table stays as it is. When the source
  // throws, the table is unchanged and the exception passes on.
  void LoadCustomFunctions();
  void FreeCustomFunctions();
  uint16_t CustomFunctionCount() const { return static_cast<uint16_t>(custom_functions_.size()); }
  // The first definition whose name equals `name` without regard to case
  // (Windows-1252 letters), null when none.
  const TCustomFunctionDefinition* FindCustomFunction(std::string_view name) const;
  // Clears `result`, then lets OnCustomFunction compute it when installed.
  void DoCustomFunction(const std::string& name, TFieldDataType result_type, std::span<const uint8_t> record,
                        const TCustomFunctionParams* params, std::optional<std::vector<uint8_t>>& result);

  // --- Cipher and compression (the installed hook, else the built-in) -----
  // A cipher context: OnCryptoInit's, else a 4184-byte Blowfish context
  // keyed with `key` and a zero IV (an empty key is refused). The block
  // routines encipher 8 bytes at `block` in place; the built-in ones refuse
  // a context that is not a Blowfish context. CryptoReset restarts the chain.
  void CryptoInit(std::span<const uint8_t> key, std::vector<uint8_t>& context);
  void EncryptBlock(std::span<uint8_t> context, uint8_t* block);
  void DecryptBlock(std::span<uint8_t> context, uint8_t* block);
  void CryptoReset(std::span<uint8_t> context);
  // Each whole 8-byte block of `buffer` in order, then CryptoReset, also
  // when a block step throws (that exception passes on). Trailing bytes
  // stay plain; every buffer is chained on its own from the context's IV.
  void EncryptBuffer(std::span<uint8_t> context, std::span<uint8_t> buffer);
  void DecryptBuffer(std::span<uint8_t> context, std::span<uint8_t> buffer);
  // OnCompress / OnDecompress, else CompressBuf / DecompressBuf, into
  // `output`. Any failure raises DUVEZE_COMPRESS (15001) or
  // DUVEZE_UNCOMPRESS (15002) and leaves `output` empty; so does an output
  // larger than `max_output`.
  void CompressBuffer(std::span<const uint8_t> input, uint8_t level, std::vector<uint8_t>& output) override;
  void DecompressBuffer(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                        size_t max_output = kMaxDecompressedBytes) override;

  // --- Full-text words (fulltext_words.h) ----------------------------------
  // Adds the default stop words to `stop_words` and gives the default sets.
  static void GetDefaultTextIndexParameters(std::vector<std::string>& stop_words, TCharSet& space_characters,
                                            TCharSet& include_characters);
  // Clears `words` and fills it with the words of `text` that the token
  // filter lets through: with their offsets, or counted (count_mode). With
  // allow_wildcards a "*" belongs to words (search texts).
  void ExtractTextIndexWords(const std::string& table_name, const std::string& field_name, std::string_view text,
                             TTextIndexWordList& words, const TCharSet& space_characters,
                             const TCharSet& include_characters, bool count_mode, bool allow_wildcards);
  // The text to index: `text` itself, or OnTextIndexFilter's change of a
  // copy, kept in `filtered`. A handler that throws leaves `text`.
  std::string_view DoTextIndexFilter(const std::string& table_name, const std::string& field_name,
                                     std::string_view text, std::string& filtered);
  // Whether to index `word`: OnTextIndexTokenFilter's answer (starting from
  // true); true without a handler or when it throws.
  void DoTextIndexTokenFilter(const std::string& table_name, const std::string& field_name, std::string_view word,
                              bool& include);

  // --- Hook setters (the component installs or, with an empty hook, removes)
  void SetOnCryptoInit(TCryptoInitHook hook) { on_crypto_init_ = std::move(hook); }
  void SetOnEncryptBlock(TCryptoBlockHook hook) { on_encrypt_block_ = std::move(hook); }
  void SetOnDecryptBlock(TCryptoBlockHook hook) { on_decrypt_block_ = std::move(hook); }
  void SetOnCryptoReset(TCryptoResetHook hook) { on_crypto_reset_ = std::move(hook); }
  void SetOnCompress(TCompressHook hook) { on_compress_ = std::move(hook); }
  void SetOnDecompress(TDecompressHook hook) { on_decompress_ = std::move(hook); }
  void SetOnTextIndexFilter(TTextIndexFilterHook hook) { on_text_index_filter_ = std::move(hook); }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterHook hook) { on_text_index_token_filter_ = std::move(hook); }
  void SetOnCustomFunction(TCustomFunctionHook hook) { on_custom_function_ = std::move(hook); }
  void SetCustomFunctionSource(TCustomFunctionSource hook) { custom_function_source_ = std::move(hook); }
  void SetTriggerDispatch(TTriggerHook hook) { trigger_dispatch_ = std::move(hook); }
  void SetRecordErrorDispatch(TRecordErrorHook hook) { record_error_dispatch_ = std::move(hook); }
  void SetOnServerStart(TServerNotifyHook hook) { on_server_start_ = std::move(hook); }
  void SetOnServerStop(TServerNotifyHook hook) { on_server_stop_ = std::move(hook); }
  void SetOnServerLogEvent(TServerLogEventHook hook) { on_server_log_event_ = std::move(hook); }
  void SetOnServerLogCount(TServerLogCountHook hook) { on_server_log_count_ = std::move(hook); }
  void SetOnServerLogRecord(TServerLogRecordHook hook) { on_server_log_record_ = std::move(hook); }
  void SetOnServerConnect(TServerConnectHook hook) { on_server_connect_ = std::move(hook); }
  void SetOnServerReconnect(TServerReconnectHook hook) { on_server_reconnect_ = std::move(hook); }
  void SetOnServerLogin(TServerLoginHook hook) { on_server_login_ = std::move(hook); }
  void SetOnServerLogout(TServerLogoutHook hook) { on_server_logout_ = std::move(hook); }
  void SetOnServerDisconnect(TServerDisconnectHook hook) { on_server_disconnect_ = std::move(hook); }
  void SetOnServerScheduledEvent(TServerScheduledEventHook hook) { on_server_scheduled_event_ = std::move(hook); }
  void SetOnServerProcedure(TServerProcedureHook hook) { on_server_procedure_ = std::move(hook); }

  // --- Server events -------------------------------------------------------
  // Each calls its hook only in a server engine with the hook installed.
  void DoServerStart();
  void DoServerStop();
  void DoServerLogEvent(const TServerLogRecord& record);  // the hook gets a copy
  int32_t DoServerLogCount();                             // 0 without a hook
  void DoServerLogRecord(int32_t number, TServerLogRecord& record);  // zero-filled first
  void* DoServerConnect(bool encrypted, const std::string& address);  // null without a hook
  void DoServerReconnect(bool encrypted, const std::string& address, void* user_data);
  void DoServerLogin(const std::string& user_name, void* user_data);
  void DoServerLogout(void*& user_data);
  void DoServerDisconnect(void* user_data, const std::string& last_address);
  // Whether the handler reports the event completed; false without one. An
  // exception of the handler passes on.
  bool DoServerScheduledEvent(const std::string& event_name);

  // --- Triggers, record errors and server procedures ------------------------
  // Each calls its dispatch method with the session marked as driven by the
  // engine's own code (TEngineSession::SetLocalCaller) for the call; the mark
  // is cleared afterwards, also when the call throws, unless the session
  // carried it already. Without a dispatch method nothing happens:
  // DoRecordError then answers 0 (fail). The server procedure runs only in a
  // server engine with a handler installed.
  void DoTrigger(uint8_t kind, TEngineSession& session, uint8_t* record, TDataCursor& cursor,
                 TDataDirectory& directory);
  uint8_t DoRecordError(uint8_t kind, TEngineSession& session, std::exception_ptr error, uint8_t* record,
                        TDataCursor& cursor, TDataDirectory& directory);
  void DoServerProcedure(TEngineSession& session, const std::string& procedure_name,
                         TServerProcedureParams& params);

  // --- Sessions ----------------------------------------------------------------
  // The engine owns its sessions. The factory (installed by the layer that
  // defines the session class) makes each new one; AddSession without a
  // factory throws std::logic_error. RemoveSession frees a listed session
  // and leaves an unlisted one alone; FreeSessions frees all, the last one
  // first. Each of the three holds the session lock while it changes the
  // list, which callers that walk the list take as well; a session is freed
  // (its databases closed) after it has left the list and the lock is
  // given back, so other threads' sessions can use the list meanwhile.
  void SetSessionFactory(TSessionFactory factory) { session_factory_ = std::move(factory); }
  TDataSession& AddSession();
  void RemoveSession(TEngineSession* session);
  void FreeSessions();
  size_t SessionCount();
  void EnterSessionLock() { session_lock_.lock(); }
  void LeaveSessionLock() { session_lock_.unlock(); }

  // --- Locales (data_engine_locales.cpp) -------------------------------------
  // The locale list: "ANSI Standard" (id 0, "ANSI") first, then the system's
  // locales by name (compared as names), German phone-book order among them.
  // Names compare with CompareShortText. LoadLocales replaces the list.
  void LoadLocales();
  void FreeLocales();  // last first
  const std::vector<std::unique_ptr<TDataLocale>>& Locales() const { return locales_; }
  bool IsLocaleAvailable(uint32_t id) const;  // 0, or an id the system knows
  bool LocaleNameExists(std::string_view name) const;
  uint32_t GetLocaleIDByName(std::string_view name) const;  // 0 when none
  // The identity table unless a listed locale has the id; then its table.
  void GetSortTable(uint32_t id, TSortTable& table) const;
  void GetLocaleSettings(uint32_t id, TLocaleSettings& settings) const;
  // Copy the process-wide format settings out and in (format_settings.h);
  // table upgrade holds the settings lock around a save, set and restore.
  static void SaveGlobalLocaleSettings(TLocaleSettings& settings);
  static void SetGlobalLocaleSettings(const TLocaleSettings& settings);

  // --- Start-up and shut-down (engine_startup.cpp) --------------------------
  // Start-up initialises the engine's random numbers, stores the lock file name
  // (cut at 255 characters), fixes the table-size limits and the lock-region
  // layout from LargeFileSupport, loads the custom functions and, for a
  // server engine without a server, creates one with the server factory;
  // then the engine is active. Shut-down frees the server first (so no
  // connection runs SQL over freed custom functions), then the custom
  // functions and every registered file (in-memory contents are lost), and
  // makes the engine inactive. The layout is computed anew at every start-up.
  void Startup(std::string_view lock_file_name);
  void Startup(std::string_view lock_file_name, const TServerSettings& server_settings);
  void Shutdown();
  const TLockRegionLayout& LockRegions() const { return lock_regions_; }
  uint64_t MaxTableFileSize() const { return max_table_file_size_; }
  int32_t MaxRecordCount() const { return max_record_count_; }
  // A pseudo-random number in [0, range), 0 for range 0; any thread.
  uint32_t Random(uint32_t range);
  void SetServerFactory(TServerFactory factory) { server_factory_ = std::move(factory); }
  TDataServer* Server() const { return server_.get(); }
  // The server registers itself while it exists (null unregisters); the
  // four entries below forward to it in a server engine and do nothing in a
  // client engine or without a server.
  void AttachServerControl(TServerControl* control) { server_control_ = control; }
  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();

  // --- File registry (io/file_registry.h) ------------------------------------
  // The registries of shared files; the methods below forward to it.
  TFileRegistry& FileRegistry() override { return file_registry_; }
  int64_t BufferMemoryLimit() const override { return MaxTotalBufferMemory; }
  int64_t TransactionMemoryLimit() const override { return MaxTransactionMemory; }
  void EnterFileRegistryLock(bool in_memory) { file_registry_.EnterFileRegistryLock(in_memory); }
  void LeaveFileRegistryLock(bool in_memory) { file_registry_.LeaveFileRegistryLock(in_memory); }
  bool FindFile(std::string_view name, bool in_memory, size_t& index) {
    return file_registry_.FindFile(name, in_memory, index);
  }
  bool FileExists(std::string_view name, bool in_memory) { return file_registry_.FileExists(name, in_memory); }
  int32_t CreateFile(std::string_view name, bool in_memory, std::shared_ptr<TBaseFile>& file, bool temporary,
                     bool hidden) {
    return file_registry_.CreateFile(name, in_memory, file, temporary, hidden);
  }
  int32_t OpenFile(std::string_view name, bool in_memory, std::shared_ptr<TBaseFile>& file,
                   bool& read_only_attribute, bool& read_only, bool exclusive, bool temporary, bool hidden) {
    return file_registry_.OpenFile(name, in_memory, file, read_only_attribute, read_only, exclusive, temporary,
                                   hidden);
  }
  int32_t CloseFile(TBaseFile* file, bool in_memory, int32_t handle) {
    return file_registry_.CloseFile(file, in_memory, handle);
  }
  int32_t RenameFile(std::string_view old_name, bool in_memory, std::string_view new_name) {
    return file_registry_.RenameFile(old_name, in_memory, new_name);
  }
  int32_t DeleteFile(std::string_view name, bool in_memory) { return file_registry_.DeleteFile(name, in_memory); }
  int32_t ReplaceFile(std::string_view source_name, bool in_memory, std::string_view target_name) {
    return file_registry_.ReplaceFile(source_name, in_memory, target_name);
  }
  void GetFileList(bool in_memory, std::string_view mask, std::vector<std::string>& list, bool with_extensions) {
    file_registry_.GetFileList(in_memory, mask, list, with_extensions);
  }
  void GetUniqueFileName(std::string_view directory, std::string_view extension, bool in_memory,
                         std::string& name) {
    file_registry_.GetUniqueFileName(directory, extension, in_memory, name);
  }
  size_t RegisteredFileCount(bool in_memory) { return file_registry_.RegisteredFileCount(in_memory); }

  // --- Whole-file copies (io/file_copy.h) -------------------------------------
  using TCopyProgress = engine::TCopyProgress;
  TFileCopier& FileCopier() { return file_copier_; }
  int32_t CopyFileTo(TBaseFile& source, int32_t source_handle, bool target_in_memory, std::string_view target_name,
                     uint8_t level, const TCopyProgress& progress, uint16_t step) {
    return file_copier_.CopyFileTo(source, source_handle, target_in_memory, target_name, level, progress, step);
  }
  int32_t CopyFileFrom(TBaseFile& target, int32_t target_handle, bool source_in_memory,
                       std::string_view source_name, const TCopyProgress& progress, uint16_t step) {
    return file_copier_.CopyFileFrom(target, target_handle, source_in_memory, source_name, progress, step);
  }
  int32_t WriteFileToBackup(TBaseFile& source, int32_t source_handle, TBaseFile& backup, int32_t backup_handle,
                            uint8_t level, const TCopyProgress& progress, uint16_t step) {
    return file_copier_.WriteFileToBackup(source, source_handle, backup, backup_handle, level, progress, step);
  }
  int32_t ReadFileFromBackup(TBaseFile& target, int32_t target_handle, TBaseFile& backup, int32_t backup_handle,
                             uint64_t size, const TCopyProgress& progress, uint16_t step) {
    return file_copier_.ReadFileFromBackup(target, target_handle, backup, backup_handle, size, progress, step);
  }
  int32_t SkipFileInBackup(TBaseFile& backup, int32_t backup_handle, uint64_t size) {
    return file_copier_.SkipFileInBackup(backup, backup_handle, size);
  }

 private:
  bool active_ = false;  // set by start-up, cleared by shut-down
  // Fixed at start-up: the lock-region layout, the table-size limits and the
  // server of a server engine.
  TLockRegionLayout lock_regions_{};
  uint64_t max_table_file_size_ = 0;
  int32_t max_record_count_ = 0;
  std::atomic<uint64_t> random_state_{0};
  TServerFactory server_factory_;
  std::shared_ptr<TDataServer> server_;
  TServerControl* server_control_ = nullptr;
  TFileRegistry file_registry_{*this};
  TFileCopier file_copier_{*this};
  std::vector<std::unique_ptr<TDataLocale>> locales_;
  TSessionFactory session_factory_;
  TCritSection session_lock_;
  std::vector<std::unique_ptr<TEngineSession>> sessions_;  // under session_lock_

  std::string engine_signature_;
  TMD5Digest signature_digest_{};

  TCritSection settings_lock_;
  TCritSection error_lock_;
  TEngineErrorContext error_context_;
  const uint64_t serial_;  // tells this engine's per-thread error codes apart

  std::vector<TCustomFunctionDefinition> custom_functions_;

  TCryptoInitHook on_crypto_init_;
  TCryptoBlockHook on_encrypt_block_;
  TCryptoBlockHook on_decrypt_block_;
  TCryptoResetHook on_crypto_reset_;
  TCompressHook on_compress_;
  TDecompressHook on_decompress_;
  TTextIndexFilterHook on_text_index_filter_;
  TTextIndexTokenFilterHook on_text_index_token_filter_;
  TCustomFunctionHook on_custom_function_;
  TCustomFunctionSource custom_function_source_;
  TTriggerHook trigger_dispatch_;
  TRecordErrorHook record_error_dispatch_;
  TServerNotifyHook on_server_start_;
  TServerNotifyHook on_server_stop_;
  TServerLogEventHook on_server_log_event_;
  TServerLogCountHook on_server_log_count_;
  TServerLogRecordHook on_server_log_record_;
  TServerConnectHook on_server_connect_;
  TServerReconnectHook on_server_reconnect_;
  TServerLoginHook on_server_login_;
  TServerLogoutHook on_server_logout_;
  TServerDisconnectHook on_server_disconnect_;
  TServerScheduledEventHook on_server_scheduled_event_;
  TServerProcedureHook on_server_procedure_;
};

// The engine object the engine component holds; null before the component
// installs one. The component installs its engine once it is created; an
// engine that is destroyed while installed uninstalls itself.
TDataEngine* DataEngine();
void SetDataEngine(TDataEngine* engine);

// --- Field sizes -------------------------------------------------------------

// Bytes a field of this type takes in a record: a string its declared size
// + 1 (a wide string, sub-type 32, twice its declared size + 1); dates,
// integers and times 4; BLOB references 8; booleans, smallints and words 2;
// floats, timestamps and largeints 8; BCD 34; bytes, varbytes and every
// other type its declared size. Wider than 16 bits for a wide string over
// 32767 characters, which a field definition refuses.
uint32_t FieldPhysicalSize(TFieldDataType data_type, TFieldSubType sub_type, uint16_t declared_size);

// Bytes of a value buffer of this type: strings 513 (wide 256, GUID 39),
// BLOBs, bytes and varbytes 513, the fixed-size types their physical size,
// 0 for types without values (0, 13, 14, 16, 17 and any unknown type).
int32_t DataTypeValueSize(TFieldDataType data_type, TFieldSubType sub_type);

// Bytes a field takes in an index key: 8 for BCD (keyed by its currency
// value), else its physical size.
uint16_t FieldKeySize(TFieldDataType data_type, uint16_t physical_size);

}  // namespace engine
