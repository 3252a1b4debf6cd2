// TDataCursor: one cursor over one table of a database directory, the
// engine's unit of work for datasets, SQL statements, table maintenance and
// the requests a server serves.
//
// Life cycle: created (closed, no table) -> OpenCursor -> open (the
// directory's shared TDataTable of TableName, used by every cursor open on
// that table) -> CloseCursor -> closed -> destroyed. The table name may be
// set only while closed (10031 otherwise); a cursor may be opened and
// closed many times. Any failure of OpenCursor after the shared table was
// obtained closes the cursor again (the table's use is given back) and
// passes on.
//
// While open the cursor keeps a private copy of every field definition
// (its field descriptors, 1..field count) with the field's origin text
// ("table.field", at most 100 characters), its number and its database
// name, the table's locale and sort table, its field count and record
// size, and the key layout and B-tree of its current index (255: natural
// order, none; 128: none chosen yet).
//
// Local or remote: each public operation asks IsRemote() anew and, in a
// remote session, goes through the remote calls (remote_cursor_calls.h;
// the client of remote_cursor_client.h, which the components install);
// without them a remote session's cursor cannot be created (11279). A
// remote cursor keeps no table state of its own: its position, flags and
// counts are what its server's last reply carried (TakeRemoteState).
//
// Errors carry the display table name and the database path.
//
// Thread-safety: a cursor is used by one thread at a time.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/btree/index_tree.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/cursors/table_definition.h"
#include "engine/expressions/expression_context.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/core/safe_object.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/text/locales.h"
#include "engine/foundation/text/locale_string_list.h"
#include "engine/foundation/text/fulltext_words.h"
#include "engine/foundation/values/record_set.h"
#include "engine/foundation/values/records_bitmap.h"
#include "engine/storage/directory_member.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/method.h"

namespace engine {

class TBlobBuffer;
class TReplacementHold;
class TFilter;
struct TCursorFilterState;
class TExpToken;
class TBlock;
class TDataDirectory;
class TDataSession;
class TDataTable;
class TExpressionParser;
class TExpressionVerifier;
class TPage;
class TRecord;

inline constexpr size_t kMaxCursorFields = 1024;
inline constexpr size_t kMaxOriginLength = 100;
inline constexpr size_t kMaxTableNameLength = 60;
inline constexpr uint8_t kNoIndexChosen = 128;
inline constexpr size_t kCursorScratchRecords = 4;

// A field's definition as the cursor keeps it.
struct TFieldDescriptor {
  TFieldDefinition Definition;
  std::string Origin;        // "table.field", at most 100 characters
  uint16_t Number = 0;       // the field's number
  std::string DatabaseName;  // at most 100 characters
  // A calculated field's verified expression (not owned: it outlives the
  // descriptor's use); null for a stored field.
  TExpToken* Calculation = nullptr;
  // Left out of a table copy (CopyTable) and of a dataset's fields; set
  // from the definition's exclusion mark when the descriptor is built.
  bool CopyExcluded = false;

  // Not stored in the table: its value is placed after the stored record.
  bool IsCalculated() const { return Definition.Bytes[kCalculatedMark] != 0; }
};

// The cursor's log event.
using TCursorLogEvent = TMethod<const std::string& /*text*/>;

// What was lost when a table operation had to drop data.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4
};

// The four hooks through which long table operations report: each a
// routine and the opaque value handed back to it as its first argument.
// A hook without a routine is not called.
// The parts of a filter's TEXTSEARCH comparison (TDataCursor::TextSearchTerms).
struct TTextSearchTerms {
  bool Indexed = false;
  uint16_t Field = 0;
  std::string FieldName;
  std::string_view Words;  // into the comparison's constant
};

struct TCursorEventHooks {
  struct {
    void (*Routine)(void* data, const std::string& step, uint8_t percent) = nullptr;
    void* Data = nullptr;
  } SteppedProgress;
  struct {
    void (*Routine)(void* data, const std::string& text) = nullptr;
    void* Data = nullptr;
  } LogMessage;
  struct {
    void (*Routine)(void* data, uint8_t percent) = nullptr;
    void* Data = nullptr;
  } Progress;
  struct {
    void (*Routine)(void* data, TDataLossCause cause, const std::string& text, bool& go_on,
                    bool& stop_asking) = nullptr;
    void* Data = nullptr;
  } DataLost;
};

// A record error of a change while a stream callback is set (a server's
// cursor loading a client's stream): the callback is asked how to go on
// instead of the engine's record-error dispatch, with a TStreamRecordError
// as its arguments, and sets the same answer (0 fail, 1 abort, 2 retry).
using TStreamCallback = void (*)(uint32_t& answer, void* arguments, void* data);
struct TStreamRecordError {
  uint8_t Kind = 0;  // 0 insert, 1 update, 2 delete
  std::exception_ptr Error;
  const uint8_t* Record = nullptr;  // RecordSize bytes: the change's record
  const uint8_t* Stored = nullptr;  // the record as stored; null for an insert
};

class TDataCursor final : public TSafeObject, public TDirectoryMember, public TExpressionOwner {
 public:
  // Create: registers with `database`. A remote session's cursor needs the
  // remote calls (11279 without them); with `no_server_cursor` it has no
  // server twin yet (RemoteHandle 0).
  TDataCursor(TDataDirectory& database, bool no_server_cursor);
  // Destroy: closes (changes of a temporary table dropped) and leaves the
  // directory. Errors of the close are reported, never raised.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  TDataDirectory& Database() const { return database_; }
  TDataTable* Table() const { return table_; }

  // The record object of the database components that trigger and error
  // events see for this cursor; owned, freed after the cursor closed.
  std::unique_ptr<TComponentAttachment> AttachedRecord;

  // --- What the remote calls keep in the cursor -------------------------------------------
  uint32_t RemoteHandle = 0;  // the server twin's handle; 0 for none
  // The server session RemoteHandle belongs to, when it is bound to one (a
  // statement's result); 0 for none. Once the session is another server
  // session, every request of the cursor raises 11308.
  uint32_t RemoteSessionID = 0;
  // The header of the last request sent.
  std::array<uint8_t, 27> KeptRequestHeader{};
  // The kept reply of a block read: its bytes, the read position in them
  // and the request code that filled it.
  std::vector<uint8_t> RecordBlock;
  uint32_t RecordBlockPosition = 0;
  uint16_t RecordBlockRequest = 0;
  // Records per remote next or prior request.
  uint32_t RemoteReadSize = 1;
  // Counted in its table's RemoteCursorOpens since its open.
  bool RemoteOpenCounted = false;
  // A remote cursor keeps no table state: its position, flags and counters
  // are what the last reply carried (remote_cursor_state.h reads them in).
  // Bof, Eof, GetBookmark, GetPhysicalRecordNumber and GetRecordCount then
  // answer from here, the table's counters from its data header.
  // `bookmark` must be BookmarkLength() bytes.
  void TakeRemoteState(uint32_t sequence_number, uint32_t physical_record, uint32_t record_count,
                       std::span<const uint8_t> bookmark, bool bof, bool eof);
  // The visible record's place in the cursor's order as the server last
  // counted it; 0 when the server did not count it.
  uint32_t RemoteSequenceNumber() const { return remote_sequence_number_; }
  // A remote open once the table's headers are in: the cursor set up from
  // them as a local open sets up from the files.
  void SetUpRemoteOpen() { OpenLocal(); }
  // The bytes of a bookmark in the current order: 4 in natural order, else
  // the key length.
  uint16_t BookmarkLength() const { return IsNaturalOrder() ? 4 : layout_.KeyLength; }
  // The current record's image (RecordSize bytes), which a reply carrying
  // the record fills.
  std::span<uint8_t> RemoteRecordImage() { return {record_image_.data(), record_size_}; }
  // The full-text parameters a reply carried, loaded and unchanged.
  void TakeRemoteTextIndexParameters(const std::vector<std::string>& stop_words, const TCharSet& space_chars,
                                     const TCharSet& include_chars);
  // The slot of the index named `name` (any letter case), full-text index
  // excluded; -1 for none.
  int IndexNumberOfName(std::string_view name) const;

  // --- Flags set before opening ----------------------------------------------------
  bool Exclusive = false;
  bool ReadOnly = false;  // also forced on when the table turns out read-only
  bool StatementOwned = false;
  // Set by a statement while it fills its own result table: its changes
  // keep no undo images, and a failed one empties the table and raises
  // without the record-error hook (record_editing.cpp). Off for every
  // change another caller makes, a user's edit of a canned result too.
  bool FillingResult = false;
  // While FillingResult, when not 0: an append that leaves the table's
  // files (data, index, BLOBs) holding more bytes than this fails with
  // 11016 and sets FillLimitPassed, so that a result is refused as it is
  // built rather than after (a server's account of temporary disk).
  uint64_t FillLimit = 0;
  bool FillLimitPassed = false;
  bool NaturalOrderOpen = false;
  bool Temporary = false;
  bool SkipOpenCount = false;
  bool RawCopy = false;  // freed records are not chained, fetched ones not stamped
  bool VerifyOpen = false;
  bool AlterOpen = false;
  bool KeepRecordIDs = false;
  // The cursor makes a work table of an optimise or alter, whose name has
  // the form CreateTable refuses for any other table (work_files.h).
  bool MakesWorkTable = false;
  bool Opened() const { return opened_; }
  bool TableReadOnly() const { return table_read_only_; }

  // --- Names ----------------------------------------------------------------------
  const std::string& TableName() const { return table_name_; }
  // 10031 while open. A changed name keeps only its file-name part, without
  // the data-file extension, cut to 60 characters.
  void SetTableName(std::string_view name);
  // The same normalisation; allowed while open.
  void SetDisplayTableName(std::string_view name);
  // The display name, or TableName when it is empty.
  const std::string& GetDisplayTableName() const;

  // --- Opening and closing -----------------------------------------------------------
  // Nothing when open already.
  void OpenCursor(bool from_reply);
  // Nothing when closed. `discard_changes` goes to the directory's
  // CloseTable.
  void CloseCursor(bool discard_changes);

  TDataSession& GetSession() const;
  bool IsRemote() const;
  std::string GetDatabasePath() const;
  // Raises `code` with the display table name, the database path and `text`
  // as the message; code 0 does nothing.
  void RaiseError(TEngineErrorCode code, std::string_view text = {}) const;

  // --- Fields -------------------------------------------------------------------------
  uint16_t FieldCount() const { return field_count_; }
  // The bytes of a record buffer this cursor hands out or takes: the stored
  // record, then the values of its calculated fields (SetFieldDescs).
  uint16_t RecordSize() const { return record_size_; }
  // The leading bytes of such a buffer that the table stores, the digest
  // covers and the data file holds per record; never more than RecordSize.
  uint16_t StoredRecordSize() const { return stored_record_size_; }
  // Field 1..FieldCount(); null otherwise or while closed.
  const TFieldDescriptor* FieldDescriptor(uint16_t n) const;
  // What an expression's column node numbered `n` reads (filters and
  // calculated fields): the descriptor of field n, or, once SetFieldDescs
  // gave an open local table's cursor other descriptors (a live SQL
  // result), the table's field at position n, since expressions over the
  // table keep naming its fields. Null when there is none.
  const TFieldDefinition* ColumnDefinition(uint16_t n) const;
  // The open table's fields the record rules (checks, defaults, identity,
  // digest, BLOB references) go over: the table's count, whatever
  // descriptors the cursor shows.
  uint16_t TableFieldCount() const;
  // The table field that descriptor `field` shows: `field` itself unless
  // SetFieldDescs gave an open local table's cursor other descriptors;
  // then the stored table field at the descriptor's offset, 0 for none.
  uint16_t ShownTableField(uint16_t field) const;
  // The same for a descriptor of this cursor: its Number, or the stored
  // table field at its offset.
  uint16_t ShownTableField(const TFieldDescriptor& descriptor) const;
  bool HasCheckedFields() const { return has_checked_fields_; }
  bool HasDefaultValues() const { return has_default_values_; }
  bool HasCalculatedFields() const { return has_calculated_fields_; }
  bool HasAutoIncField() const { return has_autoinc_field_; }
  const TSortTable& SortTable() const { return sort_table_; }

  // --- Index and keys -------------------------------------------------------------------
  uint8_t IndexNumber() const { return index_number_; }
  // Selects index 0..31 or natural order (255; 128 counts as 255): sets the
  // key layout up (10026 for a definition that cannot be used) and the tree
  // on it. Nothing when it is the current one.
  void SelectIndex(uint8_t index);
  const TKeyLayout& KeyLayout() const { return layout_; }
  TIndexTree& Tree();
  // The current index's key of `record` (a whole record); in natural order
  // its physical number from the record header.
  void BuildKey(const uint8_t* record, uint8_t* key) const;
  int CompareKeys(const uint8_t* a, const uint8_t* b, uint32_t length) const;
  // Whether the key of `record` equals `key` over `length` bytes.
  bool RecordMatchesKey(const uint8_t* record, const uint8_t* key, uint32_t length);
  bool IsUniqueIndex(uint8_t index) const;
  uint16_t GetKeyLength() const { return layout_.KeyLength; }
  static int CompareIntegers(int64_t a, int64_t b) { return engine::CompareIntegers(a, b); }

  // --- Attributes (open: the table's; closed: its data header) -----------------------------
  uint32_t GetLastAutoIncValue();
  uint32_t GetBlobBlockSize();
  uint32_t GetBlobBlockCapacity();
  uint32_t GetIndexPageSize();
  uint32_t GetIndexPageCapacity();
  uint32_t GetLocaleID();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  std::string GetTableDescription();
  double GetLastUpdated();
  bool IsTableEncrypted();
  std::string GetTablePassword();
  // Open only (0 while closed).
  uint32_t GetPhysicalRecordCount() const;
  uint32_t GetIndexPageCount() const;
  uint32_t GetBlobBlockCount() const;

  // --- Buffers of the shared table (open only) -----------------------------------------------
  // Record `number`; with `stamp` and unless RawCopy, a record that is not
  // deleted gets its number stamped at +1. False when the table changed
  // under the cursor.
  bool GetRecordBuffer(int32_t number, bool allow_read_ahead, uint8_t direction, bool stamp, TRecord*& record);
  void ReleaseRecordBuffer(TRecord* record);
  bool GetIndexPage(int32_t number, TPage*& page);
  void ReleaseIndexPage(TPage* page);
  bool GetBlobBlock(int32_t number, bool allow_read_ahead, uint8_t direction, TBlock*& block);
  void ReleaseBlobBlock(TBlock* block);
  TRecord& ScratchRecord(size_t n);  // 0..3
  // The root page of the current index: false without one; `restart` when
  // it cannot be fetched; 8965 when it is not of kind 0 or 3 or is empty.
  bool GetIndexRootPage(TPageRef& page, bool& restart);
  uint32_t GetFreeIndexPageHead() const;
  uint32_t GetTextIndexParamsPage() const;

  // --- Record header and field values -------------------------------------------------------
  static uint8_t GetRecordStatus(const uint8_t* record) { return record[0]; }
  static uint32_t GetRecordLink(const uint8_t* record);
  static uint32_t GetRecordID(const uint8_t* record);
  static void SetRecordID(uint8_t* record, uint32_t id);
  static void GetRecordHash(const uint8_t* record, uint8_t (&hash)[16]);
  // The 4 bytes of field `n`'s data (after its presence byte), by the
  // table's definition or the cursor's descriptor. 0 for no such field.
  uint32_t GetFieldValue32(const uint8_t* record, uint16_t n, bool by_descriptor) const;
  void SetFieldValue32(uint8_t* record, uint16_t n, uint32_t value, bool by_descriptor) const;

  // --- Free chains --------------------------------------------------------------------------
  // A record for a new row: the free-chain head, its link the new head, its
  // number stamped (the buffer not made dirty). Released by the caller.
  void AllocateRecord(TRecord*& record);
  // Marks the record deleted and, unless RawCopy, puts it at the head of
  // the free chain.
  void FreeRecord(TRecord& record);
  // A BLOB block from the free chain or the end, cleared; the same push.
  void AllocBlobBlock(TBlock*& block);
  void FreeBlobBlock(TBlock& block);

  // --- Read-ahead -------------------------------------------------------------------------------
  // How many records from the current one are worth one read, at most
  // `requested`: in index order the sequential run of the leaf; in natural
  // order the visible records of the filter bitmap, passing gaps up to a
  // quarter of the limit; while a filter evaluation reads every record in
  // turn, `requested`. Counted in the statistics.
  int32_t GetReadAheadCount(int32_t requested, uint8_t direction);
  int32_t GetBlobReadAheadCount(int32_t requested) const;
  uint32_t BlobReadAhead = 1;
  uint32_t ReadAheadCounts() const { return read_ahead_counts_; }
  uint32_t ReadAheadTotal() const { return read_ahead_total_; }
  // The physical record the cursor stands on in natural order (0: none).
  uint32_t NaturalRecord = 0;
  TRecordSet& FilterBitmap() { return filter_bitmap_; }

  // --- Locks, flushing, semaphores (cursor_locks.cpp) ----------------------------------------
  // A cursor with exclusive access or on read-only files takes no table,
  // record or lock-file lock: every lock call below does nothing for it
  // (BeginRead answers false).
  bool TakesNoLocks() const;
  // The table's lock-file read lock, taken once and held until EndRead;
  // true when another process changed the table (the table then dropped
  // its stale buffers). Every local operation that reads the table ends
  // with EndRead, also on failure.
  bool BeginRead();
  void EndRead();
  // EndRead where a long read inside one move pauses (a filter's walk
  // every batch of records): inside a read window, the window's re-take
  // when due (a writer of another process gets in), never elsewhere.
  void PauseRead();
  // This cursor took the table's read byte and the entry holds it.
  bool HoldsReadByte() const;
  // The write lock; a change by another process refreshes the cursor.
  void BeginWrite();
  void EndWrite();
  bool WriteLocked() const { return write_locked_; }
  // Without exclusive access or when forced: the selected files' changes
  // written (WriteChanges); else their headers only marked. Then the
  // change counters are saved.
  void FlushBuffers(bool force, bool data, bool index, bool blob);
  void FlushOSBuffers();
  // 10241 when refused after the retries; refreshes when the counters moved.
  void LockTable();
  void UnlockTable();  // 10242
  // Record `number` (0: the current record); 10258 after the retries;
  // refreshes when the table changed. `for_change`: locked to be edited
  // or deleted (TDataTable::LockRecord).
  void LockRecord(uint32_t number, bool for_change = false);
  void UnlockRecord(uint32_t number);  // 10242
  // 1..1024; false, never an error, when refused or not held.
  bool LockSemaphore(uint32_t number);
  bool UnlockSemaphore(uint32_t number);
  // The three files' sizes added; 0 while closed.
  uint64_t GetTableSize();
  // The read lock, then a refresh when the table or the counters changed.
  void RefreshUnderReadLock();
  // The table's change counters differ from the saved ones.
  bool CountersChanged() const;
  // The table's change counters as this cursor last saw them.
  void SaveChangeCounters();

  // --- Navigation (cursor_navigation.cpp) ------------------------------------------------------
  // Record operations answer 0 or DUVEZE_BOF / DUVEZE_EOF / DUVEZE_NOCURRREC
  // and then clear the caller's buffer (RecordSize bytes).
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // 10022 for a name no index of the table has; the same index (any letter
  // case) does nothing.
  void SetIndexName(std::string_view name);
  // Another index (or 255, natural order), keeping the current record.
  // A remote cursor raises 11279.
  void SwitchIndex(uint8_t index);
  // Another index without finding the current record in it; on either
  // side the cursor's own order alone (no request, no checks).
  void SetIndexNumber(uint8_t index) { SelectIndex(index); }
  bool IsNaturalOrder() const { return index_number_ == kNaturalOrder; }
  void SetToBegin();
  void SetToEnd();
  // Before the first record as SetToBegin leaves the cursor for a walk
  // forward, without finding that record now (a loop that reads on at
  // once finds it with its GetNextRecord): Bof() is true, and Eof() tells
  // whether the table has records only after the next move.
  void SetBeforeFirst();
  TEngineErrorCode GetCurrentRecord(uint8_t* buffer, bool lock);
  TEngineErrorCode CloneCurrentRecord(uint8_t* buffer);
  TEngineErrorCode GetNextRecord(uint8_t* buffer);
  TEngineErrorCode GetPriorRecord(uint8_t* buffer);
  // The strict change check whatever the session says, then EndRead.
  void Refresh();
  // Compares the change counters (under the read lock with the session's
  // StrictChangeDetection) and re-finds the position when they moved.
  // Never for an exclusive cursor, read-only files or AutoRefresh off.
  void CheckForChanges();
  void RefreshPosition();
  void RestorePosition();
  bool AutoRefresh = true;
  // The physical number of the current record; 0 for none.
  uint32_t GetPhysicalRecordNumber() const;
  // RecordSize zero bytes, then the default values of the fields and the
  // calculated fields over them.
  void InitNewRecord(uint8_t* buffer);
  void ClearRecordBuffer(uint8_t* buffer) const;
  // The current record as last loaded (RecordSize bytes).
  const uint8_t* CurrentRecordImage() const { return record_image_.data(); }

  // --- Field access (field_access.cpp) ------------------------------------------------------------
  // By cursor field number (1..FieldCount, 65534 RecordHash, 65535
  // RecordID); 9985 for another. `null` is true for a NULL value; `value`
  // (may be null) takes the field's data bytes.
  void GetFieldData(uint16_t field, const uint8_t* record, bool& null, void* value) const;
  // `value` null writes NULL. Strings are cut to size - 1, trimmed unless
  // fixed-length, cased by the field's option; empty is NULL. A calculated
  // field is written only with `force`; writing a stored field computes
  // the record's calculated fields anew.
  void SetFieldData(uint16_t field, uint8_t* record, const void* value, bool null, bool force = false);
  void GetTableFieldData(uint16_t field, const uint8_t* record, bool& null, void* value) const;
  void SetTableFieldData(uint16_t field, uint8_t* record, const void* value, bool null);
  const TFieldDescriptor& GetFieldDesc(uint16_t field) const;
  const TFieldDescriptor& GetFieldDescByPos(uint16_t position) const;
  const TFieldDescriptor& FieldDescByName(std::string_view name) const;
  bool HasField(std::string_view name) const;
  const TFieldDefinition& GetTableFieldDef(uint16_t field) const;
  const TFieldDefinition& GetTableFieldDefByName(std::string_view name) const;
  const TFieldDefinition* FindTableFieldDef(std::string_view name) const;
  uint16_t FindTableFieldNumber(std::string_view name) const;
  const TFieldDefinition& GetDataFileFieldDef(uint16_t position) const;
  const TIndexDefinition& GetIndexDef(uint8_t index) const;  // 9985
  uint16_t GetBlobFieldCount() const;
  uint32_t GetTableRecordCount() const;
  bool InTransaction() const;

  // --- Record rules (record_rules.cpp) --------------------------------------------------------------
  // 9732 required and NULL, 9730 below the minimum, 9731 above the maximum.
  void CheckRecord(const uint8_t* record) const;
  void AssignRecordID(uint8_t* record, bool keep);
  void AssignAutoIncValues(uint8_t* record, bool keep);
  // MD5 over the field area; with BLOB or excluded fields (or a statement
  // cursor) over a scratch copy holding only the other fields.
  void ComputeRecordHash(const uint8_t* record, TMD5Digest& digest) const;

  // --- Calculated fields (calculated_fields.cpp) ------------------------------------------------------
  // Makes cursor field `field` calculated by `expression` (its column nodes
  // name cursor fields by FieldNumber), or stored again with null.
  void SetFieldCalculation(uint16_t field, TExpToken* expression);
  // Nothing while suspended, without calculated fields or descriptors.
  // Otherwise each calculated field of `record` gets its expression's
  // value for the record (converted to the field's type; NULL for NULL).
  // A BLOB column is read through a temporary BLOB handle. A calculated
  // BLOB field is left as it is.
  void CalculateFields(uint8_t* record);
  bool SuspendCalculations = false;

  // --- Record editing (record_editing.cpp) -----------------------------------------------------------
  struct TAppendOptions {
    bool Refind = false;
    bool KeepLink = false;
    bool KeepAutoInc = false;
    bool SkipUniqueChecks = false;
    bool ComputeHash = true;
  };
  // 11013 read-only; 9729 duplicate unique key; 9730..9732 checks; the
  // table is left untouched by a rejected or failed change.
  void AppendRecord(uint8_t* record, const TAppendOptions& options);
  void AppendRecord(uint8_t* record) { AppendRecord(record, TAppendOptions{}); }
  // `record` holds the new values over the record as the cursor read it
  // (its header: the physical number and RecordHash the cursor saw).
  // Optimistic: 8708 when the stored record changed since.
  void ModifyRecord(uint8_t* record, bool unlock = true, bool skip_unique_checks = false, bool refind = true);
  void DeleteRecord(uint8_t* record, bool refind = true);
  void CancelRecord();
  // --- BLOBs (cursor_blobs.cpp) -----------------------------------------------------------------
  // Opens BLOB field `field` of `record` (by the table's definition with
  // `by_table`) and puts the negated handle into the field: the same BLOB
  // opened again counts one more open. The value is of the row `record`
  // then holds: when another process changed the row since `record` was
  // read, `record` (unless the caller changed its fields) first takes the
  // committed row whole, its open BLOBs' fields aside. 9998 for a negative
  // value that is no open BLOB of this cursor, 9494 beyond 128 open BLOBs,
  // 8963 for a broken chain, 8708 when the record went meanwhile.
  uint32_t OpenBlob(uint16_t field, uint8_t* record, bool by_table, uint8_t mode, bool temporary);
  // One open less; at none the stored reference goes back into the field.
  void FreeBlob(uint16_t field, uint8_t* record, bool by_table);
  void FreeAllBlobs(bool all = true, bool local_only = false);
  // Opens every BLOB field of `record` (by the table's definition) for
  // reading, null ones included, so that each field holds a handle; the
  // dataset layer reads values through them. All or none: when one open
  // fails, those made before it are freed and the error raised.
  void OpenAllBlobs(uint8_t* record, bool temporary);
  // The operations on an open BLOB (10030 for a field without one).
  uint32_t GetBlob(uint16_t field, const uint8_t* record, uint32_t offset, uint32_t count, void* out,
                   bool by_table = false) const;
  void PutBlob(uint16_t field, uint8_t* record, uint32_t offset, uint32_t count, const void* in,
               bool by_table = false);
  void TruncateBlob(uint16_t field, uint8_t* record, uint32_t size, bool by_table = false);
  uint32_t GetBlobSize(uint16_t field, const uint8_t* record, bool by_table = false) const;
  // The value of BLOB column `field` of `record` (the field an expression's
  // column node of that number reads, ColumnDefinition; the stored record
  // suffices) into `node`, a zero byte after it when `terminated`. Read
  // through a handle on a copy of the record: `record` keeps its stored
  // reference.
  void ReadBlobColumn(uint16_t field, const uint8_t* record, TExpToken& node, bool terminated);
  size_t OpenBlobCount() const { return open_blobs_.size(); }
  const std::vector<std::unique_ptr<TBlobBuffer>>& OpenBlobs() const { return open_blobs_; }
  // The open BLOB `handle` becomes a new value: changed, of no record and
  // naming no stored chain, so that writing it makes a chain of its own and
  // the one it was read from stays as it is (a copy's value). 10030 for a
  // handle of no open BLOB.
  void MakeBlobNew(uint32_t handle);
  // The open BLOB of this cursor with `handle` (OpenBlob's result), or null.
  const TBlobBuffer* OpenBlobByHandle(uint32_t handle) const;
  // The stored record `number` into `image` (RecordSize bytes), read under
  // the read lock after the check for changes; false for a number outside
  // the table or a deleted record.
  bool ReadStoredRecord(uint32_t number, uint8_t* image);
  void StampChangedBlobs(uint8_t* record);
  bool WriteChangedBlobs();
  void StoreBlobHandles(uint8_t* record);
  // Every BLOB field of `record` holding a handle gets its buffer's stored
  // reference; with `drop` the buffers not kept open are freed.
  void ResolveBlobFields(uint8_t* record, bool drop = true);

  // Edits within this cursor's process stay in stored-header mode: record
  // headers taken as given, deleted ones not chained.
  bool StoredHeaderMode = false;
  bool SuppressTriggers = false;
  // Every hook with a routine gets the new data value.
  void SetCallbackData(void* data) override;
  void* CallbackData() const { return callback_data_; }
  TCursorLogEvent OnLogMessage;
  void DoLogMessage(const std::string& text);

  // --- Event hooks (cursor_hooks.cpp) --------------------------------------------------------------
  TCursorEventHooks Hooks;
  void DoSteppedProgress(const std::string& step, uint8_t percent);
  void DoProgress(uint8_t percent);
  // `go_on` and `stop_asking` keep their values when no hook is set.
  void DoDataLost(TDataLossCause cause, const std::string& text, bool& go_on, bool& stop_asking);
  void SetStreamCallback(TStreamCallback routine, void* data);
  // Clears `answer`; with a callback set calls it and then, with BLOB
  // fields, puts `record`'s open BLOBs (when given) into their stored form.
  void DoStreamCallback(uint32_t& answer, void* arguments, uint8_t* record = nullptr);
  // The secondary cursor of a copy by stream, with the directory and the
  // private session opened for it; FreeCopyCursor closes and frees them.
  std::unique_ptr<TDataCursor> CopyCursor;
  TDataDirectory* CopyDirectory = nullptr;
  TDataSession* CopySession = nullptr;
  void FreeCopyCursor();
  // Header repair of the three files with the cursor as the log target.
  void RepairHeaders(bool report_only, bool& data_ok, bool& index_ok, bool& blob_ok);
  void AddParameter(TExpToken*) override {}

  // --- Table definitions and maintenance guards (table_definitions.cpp) --------------------------
  // Raise with the display table name and the database path: 10253 unless
  // Exclusive, 11013 when ReadOnly, 10031 when open.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckNotOpen() const;
  // Commits the database's active transaction, unless the cursor belongs
  // to a statement and was not opened in natural order.
  void CommitBeforeMaintenance();
  // Checks the whole definition (table_definition.h) and completes its
  // records in place: raises at the first violation, nothing written.
  void CheckTableDefinition(TTableDefinition& definition, bool allow_calculated);
  // Names trimmed, types, sizes, value texts; physical sizes set and, with
  // `assign_offsets`, the record offsets from 25 on; a table's definition
  // (`assign_offsets`) also within the record size and BLOB field limits.
  void CheckFieldDefinitions(bool assign_offsets, std::span<TFieldDefinition> fields, bool allow_calculated);
  // Slot 0 (the default primary index when it has no key field), slots
  // 1..SecondaryCount, and slot 31 rewritten as the full-text index.
  void CheckIndexDefinitions(uint32_t index_page_size, TTableIndexes& indexes,
                             std::span<const TFieldDefinition> fields);
  static bool FieldDefChanged(const TFieldDefinition& old_definition, const TFieldDefinition& new_definition);
  // `old_definition` is one of the open table's; 9985 for a key field no
  // new field carries.
  bool IndexDefChanged(const TIndexDefinition& old_definition, const TIndexDefinition& new_definition,
                       std::span<const TFieldDefinition> new_fields) const;
  // The open table's key field numbers become field positions, then every
  // field's number its position.
  void RenumberFields();
  // Result cursors of the SQL engine: the descriptors replaced by checked
  // copies (calculated fields placed after the stored record).
  void SetFieldDescs(std::span<const TFieldDefinition> fields);
  // The same from whole descriptors, kept as given (origin, database name,
  // calculation) but for the offsets of calculated fields. A calculation is
  // not owned: its tree must outlive the descriptors (CloseCursor or the
  // next SetFieldDescs drops them).
  void SetFieldDescs(std::span<const TFieldDescriptor> descriptors);
  void InitFieldDescs();

  // --- Table maintenance (table_maintenance.cpp) -------------------------------------------------
  // On a closed, exclusive, writable cursor naming the table: checks the
  // definition, refuses an existing table without `overwrite` (13060),
  // makes the files and closes the cursor (also on failure). Key fields
  // name fields by number; the table is stored with each field numbered by
  // its position and key fields as positions (`definition` keeps its
  // numbers).
  void CreateTable(TTableDefinition& definition, bool overwrite);
  // On a closed cursor (10031 otherwise); the files must hold a table of
  // this engine (12036, nothing touched otherwise).
  void DeleteTable();
  void RenameTable(std::string_view new_name);
  // On an open, exclusive, writable cursor: every record, key and BLOB
  // gone, definitions and text-index parameters kept.
  void EmptyTable();
  void EmptyIndexFile();
  // The table's closed files to the backup names / from another directory.
  void RenameToBackup();
  void MoveTableFrom(TDataDirectory& source, std::string_view source_name);

  // --- Upgrade of old tables (table_upgrade.cpp, legacy_table_format.h) ------------------------
  // On a closed, exclusive, writable cursor naming a table of table version
  // 0..5: the three files converted to the current version. Every old file
  // is checked before a new one is made (12036 for one this engine cannot
  // have written); the new files are written completely beside the old ones
  // in the table's directory and flushed, then the old files take the
  // upgrade extensions and the new ones the table's names, and the folder is
  // synced; a failure before the renames leaves the old files as they were,
  // one during them puts the renames made back. A current table (or a newer
  // one) is only logged. The relay flags pass to the closing repair; the
  // stepped-progress and log hooks are cleared at the end.
  void UpgradeTable(bool relay_stepped, bool relay_log);
  // A field's old value text (minimum, maximum or default) in the engine's
  // current form, read with the process's format settings (the upgrade sets
  // them to the table's locale): date, time and time-stamp keywords and
  // texts, float and currency numbers. A float or currency text that cannot
  // be read raises the conversion error.
  std::string UpgradeDefaultText(std::string_view text, uint8_t data_type) const;

  // --- Headers (data_header.cpp) -----------------------------------------------------------------
  // The 512-byte data header in the current layout and the table's
  // password text (empty when none; at most `max_password` characters).
  // Open: the table's image. Closed: read from the data file without
  // opening the table; older table versions rebuilt into the current
  // layout with their version kept at +8. 12036 for a file that is not a
  // table of this engine, 10498 for an encrypted table without password.
  std::string GetDataHeader(std::span<uint8_t, kDataHeaderSize> header, size_t max_password = 255);
  void GetIndexHeader(std::span<uint8_t, kIndexHeaderSize> header) const;
  void GetBlobHeader(std::span<uint8_t, kBlobHeaderSize> header) const;
  void SetHeaderProperties(uint32_t locale_id, uint16_t major_version, uint32_t last_autoinc,
                           uint32_t blob_block_size, uint32_t index_page_size, std::string_view description,
                           std::string_view password, bool encrypted, uint16_t minor_version);

  // --- Delimited text and table streams (text_import.cpp, text_export.cpp, table_stream.cpp) ----
  // Delimited text: one record per line, values split by `delimiter`,
  // lines ended by CR LF (a lone LF also ends a line on import). Columns
  // name cursor fields by their definitions' names, in file column order.
  // A delimiter of CR, LF, NUL, blank or a quote is refused before any file
  // is opened (11309 / 11310).
  // ImportTable appends the file's lines as records (11309 with the line
  // and column of the fault; records appended before it stay). With
  // headers the first line names the columns when `columns` is empty, and
  // is read past otherwise.
  void ImportTable(std::string_view file_name, char delimiter, std::span<const TFieldDefinition> columns,
                   bool with_headers, std::string_view date_format, std::string_view time_format,
                   char decimal_separator);
  // ExportTable writes the visible records (11310): beside the file first,
  // which replaces the file only when complete; on failure the old file
  // stays as it was.
  void ExportTable(std::string_view file_name, char delimiter, std::span<const TFieldDefinition> columns,
                   bool with_headers, std::string_view date_format, std::string_view time_format,
                   char decimal_separator);
  // Table streams (table_stream.h has the format). Mode 0: the visible
  // records; 1: the same with record headers; 2: every physical record
  // whose status is not 0, with headers.
  std::vector<uint8_t> SaveToStream(uint8_t mode);
  // Appends (mode 0) or applies (modes 1, 2) the stream's records. The
  // whole block is checked first: a malformed stream, or a stream field
  // whose type, size or decimals differ from the table field of its name,
  // raises 11312 before anything is written; an unknown name raises 9985.
  // Without `trusted_headers` (a stream from another party, a server's
  // client) the record headers' RecordHash is never kept (each record's is
  // computed from its values), and an appended record keeps the header's
  // RecordID only when it lies in 1..kMaxRecordID-1, no other record of
  // the stream carries it and no record of the table holds it; any other
  // gets a new one that no record holds or the stream names, the next
  // after every RecordID of the stream (wrapping to 1 before the top). A
  // replaced record keeps its own. Such a load holds the table's write lock
  // from the first record it applies to the last (outside a transaction,
  // which holds it already), so that the RecordIDs it judges free stay
  // free: another session's or process's change waits for the load.
  void LoadFromStream(std::span<const uint8_t> stream, uint8_t mode, bool trusted_headers = true);
  // The values of one record of the stream's field list into `record`
  // (defaults initialised) from `at`; `store` false reads past them.
  // `fields` maps each stream field to its cursor field number.
  void ReadStreamRecord(std::span<const uint8_t> stream, size_t& at, std::span<const uint16_t> fields,
                        uint8_t* record, bool store);
  // While above 0, EndRead keeps the table's read lock: a read of many
  // records in a row (export, saving a stream) takes it once, not once per
  // record. Whoever raises it lowers it (unless closing the cursor set it
  // to 0 and gave the lock back) and then calls EndRead.
  uint32_t HoldReadLock = 0;
  // A read window over a walk (TReadLockWindow): HoldReadLock raised, and
  // every so often, at the start of a move (CheckForChanges) or between
  // the batches of a long read inside one (PauseRead), the table's read
  // byte given back for a pause in which a waiting writer gets in, then
  // taken again with the header check (TDataTable::RetakeReadWindow);
  // never where a move or a BLOB's read ends. A change seen then
  // refreshes the cursor at its next move, as any other change does.
  // `whole_rows`: see ReadsRowsWhole.
  void OpenReadWindow(bool whole_rows = false);
  void CloseReadWindow(bool whole_rows = false);
  // CopyCursor emptied and refilled from this cursor's records (mode 1),
  // its stored-header mode off for the duration; then its position found
  // again.
  void CopyRecordsByStream();

  // --- Full-text index parameters (text_index_parameters.cpp) ----------------------------------
  // Loaded once per cursor from the table's parameter pages (the engine's
  // defaults without any); 8965 for a damaged chain, nothing kept then.
  void LoadTextIndexParameters();
  const TLocaleStringList& GetTextIndexStopWords();
  TCharSet GetTextIndexSpaceChars();
  TCharSet GetTextIndexIncludeChars();
  // Replaces the parameters (marked changed); SaveTextIndexParameters
  // writes changed ones (CloseCursor calls it), growing or shrinking the
  // page chain.
  void SetTextIndexParameters(const std::vector<std::string>& stop_words, const TCharSet& space_chars,
                              const TCharSet& include_chars);
  void CopyTextIndexParameters(TDataCursor& source);
  void SaveTextIndexParameters();
  bool TextIndexParametersLoaded() const { return text_parameters_loaded_; }

  // --- Verify and repair (table_repair.cpp, blob_chain_check.cpp) ------------------------------
  // The stepped-progress and log hooks of long table operations: each a
  // routine and the value handed back to it; a null routine clears it.
  using TSteppedProgressRoutine = void (*)(void* data, const std::string& step, uint8_t percent);
  using TLogRoutine = void (*)(void* data, const std::string& text);
  void SetSteppedProgressEvent(TSteppedProgressRoutine routine, void* data);
  void SetLogEvent(TLogRoutine routine, void* data);
  // Checks the closed table named by the cursor (which must be Exclusive,
  // and not ReadOnly for a repair) and, unless `verify_only`, mends what it
  // finds; every finding is one log line, progress goes to the stepped
  // hook. True when nothing was found (a forced rebuild alone keeps it
  // True). `upgrading` gives BLOB blocks the stamp of their record instead
  // of reporting it and keeps no backup copy (the upgrade's files are the
  // originals). A repair first copies the three files to their backup
  // names, flushed and synced. The relay flags only matter to a remote
  // session. The cursor is closed again on return, also after an error; a
  // close that fails drops the run's unwritten changes (the original is
  // under the backup names) so that the table is given back all the same,
  // and a repair that raises copies the backups back over the table's
  // files, leaving them as they were (where that copy fails too, the record
  // that guards the change stays: the next opener puts the backups in place).
  // Files marked read-only refuse a repair (11013) once open; a
  // verification that finds the index file missing leaves the folder as it
  // was.
  bool RepairTable(bool verify_only, bool upgrading, bool relay_stepped, bool relay_log, bool force_index_rebuild);
  // One BLOB chain of record `number` (RecordID `record_id`) starting at
  // `first_block` with the record's `stamp`: true when sound. A repair may
  // cut the chain and sets `first_block` to 0 when the BLOB is lost.
  bool VerifyBlobChain(bool verify_only, uint32_t& first_block, uint32_t stamp, uint32_t number, uint32_t record_id,
                       bool upgrading);
  // Binary search of the run's sorted RecordID set: found or not, and the
  // position where `id` is or belongs.
  bool FindVerifiedRecordID(int32_t id, size_t& position) const;
  // The full-text parameters read afresh from the table's parameter pages
  // (the engine's defaults without any), marked loaded; raises on a
  // damaged chain, keeping nothing.
  void LoadTextIndexParamsLocal();
  // Makes `stop_words` (sorted, of the table's locale) and the two
  // character sets the cursor's parameters, marked changed.
  void CopyTextIndexParameters(const TLocaleStringList& stop_words, const TCharSet& space_chars,
                               const TCharSet& include_chars);
  // After a failed close: drops `table`'s unwritten changes, closes its
  // files and takes it out of the directory when nothing else uses it.
  void ReleaseUnclosedTable(TDataTable* table) noexcept;
  // The run's state and its helpers (table_repair.cpp).
  struct TRepairRun;
  friend struct TRepairRun;
  std::vector<int32_t> verified_record_ids_;
  // Per BLOB block of the run: the walk that holds it in a live chain (0:
  // none); its size bounds every walk by the blocks the file holds.
  std::vector<uint32_t> repair_block_marks_;
  uint32_t repair_walk_ = 0;

  // --- Index addition and deletion (index_maintenance.cpp) ---------------------------------------
  // On an open, exclusive, writable cursor. An addition checks the key size
  // (10026) and the definition, backs the index file up (flushed, folder
  // synced), builds the keys from every active record and drops the backup;
  // a duplicate of a unique key is purged with `remove_duplicates`, else
  // the data-lost hook decides (no hook: 9729). Stopped or failed, the
  // three files are as before and the error is raised.
  void AddPrimaryIndex(TIndexDefinition definition, bool remove_duplicates);
  void AddSecondaryIndex(TIndexDefinition definition, bool remove_duplicates);
  // "" names the primary index, which becomes the default one again; 10022
  // for a name no index has.
  void DeleteIndex(std::string_view name);
  void DeleteAllIndexes();
  // The definition goes from the table and the cursor has no index chosen;
  // locally the index's pages are freed first (and a primary index other
  // than the default one is rebuilt with `rebuild_primary`), a remote
  // cursor's table has no pages: its server freed them.
  void RemoveIndex(uint8_t index, bool rebuild_primary);
  // A remote cursor's side of an index change its server made, taken from
  // the reply before the cursor state is read: the table object stores the
  // added definition, completed as a local addition completes it, or loses
  // the definitions deleted (index `name`; none: every index), and the
  // cursor takes the order a local change leaves.
  void TakeRemoteIndexAddition(TIndexDefinition definition, bool primary);
  void TakeRemoteIndexDeletion(std::optional<std::string_view> name);
  // Every page of the index's tree to the free chain (children first, each
  // page once, at most 64 levels; 8965 otherwise); its root becomes 0.
  void FreeIndexPages(uint8_t index);
  void RebuildPrimaryKeys();
  // A recreated index file: the default primary index rebuilt, an empty
  // full-text index.
  void ResetIndexesToDefault();
  bool IsDefaultPrimaryIndex() const;
  uint8_t GetIndexCount() const;
  void SetIndexCount(uint8_t count);
  // Removes a record whole while index `index_being_built` is built.
  void PurgeRecord(const uint8_t* record, uint32_t number, uint8_t index_being_built);

  // --- Optimise, copy and alter (table_copy.cpp, table_alter.cpp) ----------------------------------
  // On a closed, exclusive, writable cursor naming the table: the records
  // rewritten in the order of index `index_name` ("" the primary index)
  // into a new table with fresh index and BLOB files, RecordID, RecordHash,
  // the last RecordID and the last autoinc value kept; the old files go to
  // the backup names unless `no_backup`. The swap: table_replacement.h.
  void OptimizeTable(std::string_view index_name, bool no_backup);
  // On an open cursor, under one read lock of its table from the first
  // record to the last: the records it sees, in its order, into the table
  // `destination_table` of `destination_database` ("" this directory,
  // "Memory" the in-memory database, else a path); calculated fields
  // stored, fields marked CopyExcluded left out; with `copy_indexes` the
  // indexes whose key fields were all copied, else the default ones. The
  // copy is built under a work name and takes the destination's name only
  // when complete (table_replacement.h): an existing destination table is
  // replaced whole, and a new one never appears half written.
  void CopyTable(std::string_view destination_database, std::string_view destination_table, bool copy_indexes);
  // On a closed, exclusive, writable cursor: the table takes `definition`
  // (fields matched to the old ones by number; LastAutoInc 0xFFFFFFFF,
  // no stop-word list and all-zero character sets keep the table's). A
  // change of record shape rebuilds the table (data-lost hook: cause per
  // record and field; without a hook a dropped field goes and any other
  // loss raises its error with the table untouched; Continue false ends the
  // alter quietly, table untouched); a change of indexes or text
  // parameters alone rebuilds the index file from a synced backup (all or
  // nothing); names, descriptions, versions and the last autoinc value are
  // stored in place.
  void AlterTable(TTableDefinition definition, bool no_backup);
  // The table's definition as table creation takes it (open cursor):
  // attributes, text parameters, fields by position and index slots.
  TTableDefinition CurrentTableDefinition();
  // The part of an alter that keeps the records (table_alter.cpp): names,
  // descriptions, versions and the last autoinc value stored in place and
  // the changed indexes rebuilt, all or nothing.
  void AlterInPlace(const TTableDefinition& definition);
  // The changes of `definition` that keep the records, stored in the
  // table's header and field definitions when `apply`; whether any.
  bool StoreInPlaceChanges(const TTableDefinition& definition, bool apply);

  // --- Full-text keys and text search (text_index_keys.cpp) ------------------------------------------
  bool IsTextIndexedField(uint16_t field) const;
  // The distinct words of `text` with their counts (a "*" kept in words
  // with `allow_wildcards`), split with the table's character sets.
  void ExtractWords(const std::string& field_name, bool allow_wildcards, TTextIndexWordList& list,
                    std::string_view text);
  // The 68-byte key of `word` of field `field` in the record `record_id`.
  void BuildTextKey(uint16_t field, std::string_view word, uint32_t record_id, uint8_t* key) const;
  void AddTextKeys(uint16_t field, const std::string& field_name, uint32_t number, uint32_t record_id,
                   std::string_view text);
  bool UpdateTextKeys(uint16_t field, const std::string& field_name, uint32_t number, uint32_t old_record_id,
                      uint32_t new_record_id, std::string_view old_text, std::string_view new_text);
  void RemoveTextKeys(uint16_t field, const std::string& field_name, uint32_t number, uint32_t record_id,
                      std::string_view text);
  bool VerifyTextKeys(uint16_t field, const std::string& field_name, uint32_t number, uint32_t record_id,
                      std::string_view text);
  // Over every full-text field of a whole record stored as `number`; memo
  // texts from the record's open BLOBs or its stored chains.
  void AddRecordTextKeys(const uint8_t* record, uint32_t number);
  void UpdateRecordTextKeys(const uint8_t* old_record, const uint8_t* new_record, uint32_t number);
  void RemoveRecordTextKeys(const uint8_t* record, uint32_t number);
  bool VerifyRecordTextKeys(const uint8_t* record, uint32_t number);
  void RebuildRecordTextKeys(const uint8_t* record, uint32_t number);
  // TEXTSEARCH and TEXTOCCURS of one field's text.
  bool TextSearch(std::string_view search_text, const std::string& field_name, std::string_view field_text);
  uint32_t TextOccurs(std::string_view search_text, const std::string& field_name, std::string_view field_text);
  // TEXTSEARCH through the full-text index: `bitmap` (sized to the
  // physical records) gets every record whose field holds all the words;
  // and the smallest count of entries over the words (0 when none).
  void TextSearchRecords(uint16_t field, std::string_view search_text, const std::string& field_name,
                         TRecordsBitmap& bitmap);
  uint32_t EstimateTextSearchCount(uint16_t field, const std::string& field_name, std::string_view search_text);
  // What a filter's comparison with TEXTSEARCH on its left asks: Indexed
  // when the full-text index can answer it alone, that is `TEXTSEARCH(words
  // IN field) = TRUE` with constant words on a field of the full-text index;
  // any other such comparison is evaluated record by record.
  TTextSearchTerms TextSearchTerms(const TExpToken& comparison) const;

  TExpressionParser& Parser() { return *parser_; }
  TExpressionVerifier& Verifier() { return *verifier_; }

  // --- Find, locate, ranges, bookmarks (cursor_find.cpp) -----------------------------------
  // A key source: a whole record (the key is built from it) or a ready key.
  // `fields` key fields are searched (0: all); `partial_length` > 0 searches
  // the last of them as a prefix of that many characters. With `nearest`
  // the cursor stands on the first key not below the search key (the last
  // record with EOF when every key is below it). `out` (may be null) takes
  // the record reached when found.
  bool FindKey(const uint8_t* source, bool source_is_key, uint32_t fields, uint16_t partial_length, bool nearest,
               uint8_t* out);
  bool FindKeyRecord(const uint8_t* record, uint8_t* out);
  bool FindPartialKey(const uint8_t* record, uint32_t fields);
  // Field numbers with their values in `record`; found leaves the cursor on
  // the record (copied to `out` when given), not found where it was.
  bool Locate(uint16_t count, const uint16_t* field_numbers, const uint8_t* record, uint8_t* out,
              uint16_t partial_length, bool case_insensitive);
  bool FindIndexForFields(uint16_t count, const uint16_t* field_numbers, uint8_t& index, bool compare_options,
                          bool case_insensitive);
  bool SameIndexFields(const TIndexDefinition& probe, const TIndexDefinition& definition, bool compare_options,
                       bool partial) const;
  // Records (or keys) of the low and high end; the key field counts and
  // partial lengths as FindKey's.
  void SetRange(const uint8_t* low, const uint8_t* high, bool are_keys, uint32_t low_fields, uint32_t high_fields,
                uint16_t low_partial, uint16_t high_partial);
  void ResetRange();
  bool RangeActive() const { return ranges_active_; }
  // First and last sequence numbers of the range (0, 0 when it is empty).
  void ComputeRangeBounds();
  uint32_t RangeFirst() const { return range_[0]; }
  uint32_t RangeLast() const { return range_[1]; }
  // The n-th visible record (1-based, counted from the range's start).
  void SetToRecNo(uint32_t n);
  void GotoSequenceNumber(uint32_t n);
  std::vector<uint8_t> GetBookmark() const;
  // The same into `out` (BookmarkLength bytes).
  void CopyBookmark(uint8_t* out) const;
  bool SetToBookmark(const std::vector<uint8_t>& bookmark);
  int CompareBookmarks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const;
  void RestoreClientPosition(const std::vector<uint8_t>& bookmark, bool bof, bool eof);
  void GotoPhysicalRecord(uint32_t n);
  void GotoPhysicalBookmark(uint32_t n);
  // Stands on physical record `n` as it is stored now (under the read
  // lock, its key in the current order taken from it), whatever the
  // filters and ranges show; false, the position unchanged, when there is
  // no such record or it is deleted. For a caller that chose records by
  // number first and comes back to change them.
  bool GotoActiveRecord(uint32_t n);
  // Physical record `n` as it is stored now (under the read lock) into
  // `buffer`, as a read hands it out, the cursor left where it stands and
  // its filters and ranges not asked; false, the buffer cleared, when there
  // is no such record or it is deleted.
  bool ReadActiveRecord(uint32_t n, uint8_t* buffer);
  void LoadCurrentRecord();
  // The other cursor's current record (same table): 8710 when it is not
  // visible here.
  void SetToCursor(TDataCursor& other);
  void SetIndexDef(uint8_t index, const TIndexDefinition& definition);
  void SetIndexDefFields(uint8_t index, uint8_t count, const uint16_t* fields);
  bool IndexExists(std::string_view name) const;
  // Fills the key bytes after `length` as low (high) as the index orders.
  void BuildLowKey(uint8_t* key, uint32_t length) const;
  void BuildHighKey(uint8_t* key, uint32_t length) const;
  void BuildLowestKey(uint8_t* key) const;
  void BuildHighestKey(uint8_t* key) const;

  // --- Record blocks (record_blocks.cpp) -------------------------------------------------------------
  // Several records in one call, so that a remote session pays one round
  // trip per block rather than one per record. A block is `count` record
  // slots of RecordSize bytes side by side (`records`) and beside them
  // `count` bookmarks of BookmarkLength bytes each (`bookmarks`, in the form
  // GetBookmark gives: the current index's key, the physical record number
  // in natural order). A record's status byte (its first) carries the
  // per-record result of a refresh, update or delete: 0 when the operation
  // took place; 1 with DUVEZE_KEYORRECDELETED (u32 little-endian) after it
  // and the rest of the record cleared when another cursor, session or
  // process changed or deleted the record since the caller read it (a
  // deleted record keeps status 1 and its bytes). That is a result, not an
  // error: the block goes on with the next slot. Every other failure
  // raises as the single-record operation does. On a remote cursor each
  // operation is one request to its server twin, which runs it there
  // (remote_record_blocks.h), and the cursor takes the twin's state.
  //
  // Reads fill the slots with the visible records (active filters and
  // range applied) that GetNextRecord (forward) or GetPriorRecord
  // (backward) calls would hand out one by one, in the cursor's order,
  // slot 0 holding the first in that order also for a backward read;
  // `filled` takes how many. The answer is 0 when every slot was filled,
  // else DUVEZE_EOF (forward) or DUVEZE_BOF (backward); the slots from
  // `filled` on are cleared, records and bookmarks. The cursor stands where
  // those calls leave it: on the last record handed out forward (the first
  // one backward), or past the end they met. The table's read lock is
  // kept from the first record of a block to its last, so that one block
  // shows one state of the table.
  //
  // Forward from the current position (from the first record at BOF).
  TEngineErrorCode ReadNextRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled);
  // Backward from the current position (from the last record at EOF): the
  // `count` records before it, or as many as there are.
  TEngineErrorCode ReadPriorRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled);
  // From the first visible record on / the last `count` visible records.
  TEngineErrorCode ReadFirstRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled);
  TEngineErrorCode ReadLastRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled);
  // Forward from the record after the `after`-th visible one (0: from the
  // first); past the last visible record the block is empty. A cursor both
  // StatementOwned and NaturalOrderOpen counts from the nearer end; any
  // other counts from the first as SetToRecNo does.
  TEngineErrorCode ReadAbsoluteRecordBlock(uint32_t after, uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                           uint32_t& filled);
  // Forward from the visible record `offset` records after the one of
  // `bookmark` (BookmarkLength bytes; negative: before it; 0: that record),
  // at most from the first. A bookmark whose record is gone (or hidden)
  // counts from the record SetToBookmark finds in its place. With
  // `return_to_bookmark` the cursor goes back to the bookmark afterwards,
  // also when the read raised.
  TEngineErrorCode ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool return_to_bookmark,
                                           uint32_t count, uint8_t* records, uint8_t* bookmarks, uint32_t& filled);
  // Each slot's record read afresh, without a lock, from its bookmark (the
  // table's changes seen first, as Refresh sees them), with status 0 and
  // its bookmark written again; a bookmark whose record is gone or no
  // longer visible gives that slot the changed result. The number of
  // records read. The cursor is left where the last slot's search left it.
  uint32_t RefreshRecordBlock(uint32_t count, uint8_t* records, uint8_t* bookmarks);
  // One field value of a record added or updated by block: NULL, or its
  // data bytes: a BLOB field's whole value (any length), any other field
  // exactly its data size (TFieldDefinition::PhysicalSize; a string with
  // its terminating zero room). Calculated fields take a value of the same
  // size and ignore it.
  struct TBlockFieldValue {
    bool Null = true;
    std::span<const uint8_t> Data;
  };
  // The record of `values` (one per field, 1..FieldCount, in order; each
  // BLOB written through a new open BLOB) appended as AppendRecord
  // appends: `record` (RecordSize bytes) takes it as stored, with status 0,
  // and `bookmark` its bookmark. Values that do not fit the fields raise
  // DUVEZE_REMOTEINVREQUEST before anything is done. Answers 1, the
  // records added.
  uint32_t AddRecordBlock(std::span<const TBlockFieldValue> values, uint8_t* record, uint8_t* bookmark);
  // The record of `bookmark`, which the caller read as `record` (its header
  // tells what the caller saw: physical number and RecordHash), read again
  // with a lock (GetCurrentRecord), given `values` as an add does and
  // modified as ModifyRecord modifies: `record` takes it as stored, with
  // status 0, and `bookmark` its bookmark now; answers 1. A record changed
  // or deleted since gives the changed result in `record` instead, and 0.
  uint32_t UpdateRecordBlock(std::span<const TBlockFieldValue> values, uint8_t* record, uint8_t* bookmark);
  // Each slot's record (as the caller read it) deleted as DeleteRecord
  // deletes, found by its bookmark; a deleted record's status byte becomes
  // 1. The number of records deleted. The cursor is left as the last slot's
  // operation left it (after a delete, GetNextRecord answers the record
  // after the one deleted).
  uint32_t DeleteRecordBlock(uint32_t count, uint8_t* records, const uint8_t* bookmarks);

  // --- Filters (cursor_filter_list.cpp, filter_optimizer.cpp; cursor_filters.h) ---------------
  // Adds an inactive filter: from `text` (parsed, verified, folded), from a
  // ready `expression`, or a callback. 9482 beyond 64 filters, 10051 for a
  // bad text or none of the three.
  TFilter* AddFilter(uintptr_t user_data, std::string_view text, bool no_partial_compare, bool case_insensitive,
                     bool optimize, bool evaluate_after_others, TFilterCallback callback, bool owns_expression,
                     TExpToken* expression);
  // Null: all. 10050 for a filter not of this cursor.
  void DropFilter(TFilter* filter, bool local_only = false);
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  void RefreshFilter(TFilter* filter);
  bool HasActiveCallbackFilter() const;
  bool UseVisibleBitmap() const;
  const TRecordSet& VisibleBitmap() const { return filter_bitmap_; }
  const TRecordSet& RangeBitmap() const { return range_bitmap_; }
  int32_t VisibleCount() const;
  TCursorFilterState& FilterState();
  const std::vector<std::vector<uint8_t>>& FilteredKeys();
  double FilterTime();
  void EvaluateFilter(TFilter& filter);
  void EvaluateAllFilters();
  void RecountVisibleRecords();
  void BuildFilteredKeyList();
  bool CheckRecordVisible(uint32_t number, const uint8_t* record);
  void UpdateRecordVisibility(uint32_t number, const uint8_t* record);
  void RemoveRecordVisibility(uint32_t number);
  void UpdateFilteredKey(uint32_t number, const uint8_t* old_record, const uint8_t* new_record);
  void RemoveFilteredKey(const uint8_t* record);
  void ApplyFiltersAndRanges();
  // Visible records: the filtered count, else the range's size, else the
  // table's record count.
  uint32_t GetRecordCount();
  TExpToken* ParseFilterExpression(std::string_view text);
  void VerifyFilterExpression(TExpToken* tree);
  void NormalizeFilterExpression(TExpToken* tree);
  // Normalised, then a new folded tree (the caller frees both).
  TExpToken* FoldFilterExpression(TExpToken* tree, bool no_partial_compare, bool case_insensitive);
  static void ResolveFilterColumn(void* cursor, uintptr_t record, TExpToken& node);
  // Optimiser (filter_optimizer.cpp).
  uint8_t GetFilterOptimizeLevel(TExpToken* node, bool estimate);
  static uint8_t CombineOptimizeLevels(uint8_t a, uint8_t b);
  static uint8_t CombineOrOptimizeLevels(uint8_t a, uint8_t b);
  bool ReorderAndConditions(TExpToken* node, bool estimate);
  bool SelectIndexForField(uint16_t field, bool case_insensitive, bool ignore_case);
  // Keys of index order: the range of records for `code` against the value
  // key in `low` (null byte and value of the first key field).
  void BuildRangeKeys(uint8_t code, uint8_t field_type, bool keep_nulls, bool is_null, uint8_t* high, uint8_t* low,
                      uint32_t partial_length, uint32_t key_size);
  void ScanKeyRange(const uint8_t* low, const uint8_t* high, TRecordSet& bitmap);
  int64_t CountKeysInRange(const uint8_t* low, const uint8_t* high);
  int32_t EstimateConditionCount(uint8_t code, TExpToken& column, uint32_t partial_length, TExpToken* constant);
  // Keeps in `bitmap` the records that pass `expression` (or `callback`),
  // each read and tested; under parent code 10 (AND) only its members are
  // visited, else every record. Gives the read lock back every
  // TableMaxReadLockCount-th part of the visits.
  void EvaluateRecords(TRecordSet& bitmap, TExpToken* expression, TFilterCallback callback, uintptr_t user_data,
                       uint8_t parent_code);
  // Whether `record` passes; a record that fails leaves `bitmap` (when
  // given).
  bool EvaluateRecordFilter(const uint8_t* record, uint32_t number, TFilterCallback callback, uintptr_t user_data,
                            TExpToken* expression, TRecordSet* bitmap);
  void RemoveDeletedRecords(TRecordSet& bitmap);
  // The locale the filters compare texts with.
  uint32_t LocaleID() const { return locale_id_; }

 private:
  [[noreturn]] void Raise(TEngineErrorCode code) const;
  [[noreturn]] void RaiseField(TEngineErrorCode code, std::string_view field) const;
  [[noreturn]] void RaiseIndex(TEngineErrorCode code, std::string_view index) const;
  void OpenLocal();
  void BuildFieldDescriptors();
  // Descriptors replaced by a result's (table_definitions.cpp).
  uint32_t StoredSizeOf(const std::vector<std::unique_ptr<TFieldDescriptor>>& fields) const;
  void PlaceCalculatedFields(std::vector<std::unique_ptr<TFieldDescriptor>>& fields, uint32_t stored) const;
  void SizeRecordBuffers(uint32_t stored);
  // Copies the current record image into a caller's buffer (RecordSize
  // bytes) and computes its calculated fields there.
  void HandOutImage(uint8_t* out);
  void CopyStoredRecord(const uint8_t* stored, uint8_t* image) const;
  void CloseLocal();
  // The table's data header for a closed cursor: the table opened and
  // closed again through the directory.
  template <typename TRead>
  auto ReadClosed(TRead read);

  TDataDirectory& database_;
  TDataTable* table_ = nullptr;
  std::string table_name_;
  std::string display_table_name_;
  std::array<uint32_t, 3> change_counters_{};
  bool opened_ = false;
  bool table_read_only_ = false;
  bool read_locked_ = false;
  bool write_locked_ = false;
  uint32_t read_windows_ = 0;  // OpenReadWindow calls not yet closed
  uint32_t whole_row_windows_ = 0;  // those of them for whole rows
  // A move takes the table's read byte before it reads, when the records
  // it reads have their memos read with them (a window for whole rows, or
  // calculated fields) and the table has BLOB fields: record and memos
  // under one hold of the byte.
  bool ReadsRowsWhole() const;
  uint32_t window_moves_ = 0;  // moves since the window was last checked
  // The window's re-take when it is due; true when it refreshed the table.
  bool KeepReadWindow();
  bool bof_ = true;
  bool eof_ = true;
  // The last StandOn found the current record gone and took the one after
  // it: a forward move within the same check answers that one rather than
  // stepping past it.
  bool stood_on_successor_ = false;
  // This cursor deleted its current record and stands on the one after
  // it: the next forward move answers that one. Any other operation ends
  // it.
  bool after_own_delete_ = false;
  std::vector<uint8_t> record_image_;  // the current record
  std::vector<uint8_t> work_record_;   // editing's copy of the new record
  std::vector<uint8_t> edit_caller_record_;  // the caller's record as an edit found it
  // Navigation helpers (cursor_navigation.cpp).
  bool LoadRecord(uint32_t number, uint8_t* image, uint8_t direction);
  uint32_t NextActiveRecord(uint32_t from, bool forward);
  // Natural order (natural_order.cpp): the table's active records, counted
  // afresh when they no longer hold; the bit of record `number` after an
  // edit of this cursor.
  TRecordsBitmap& ActiveRecords();
  bool ActiveRecordsHold() const;
  void NoteRecordActive(uint32_t number, bool active);
  bool active_noted_ = false;  // NoteRecordActive changed a bit since the edit began
  std::vector<uint8_t> scan_area_;  // the count's reads
  bool MoveToEnd(bool first);
  void SetToEdge(bool first);
  bool Step(bool forward);
  bool StandOn();
  void SetCurrentKeyFromImage();
  void ResetPosition();
  // Record blocks (record_blocks.cpp).
  void RequireOpenBlock() const;
  TEngineErrorCode FillRecordBlock(bool forward, uint32_t count, uint8_t* records, uint8_t* bookmarks,
                                   uint32_t& filled);
  // The slot result of a record changed or deleted elsewhere.
  void MarkRecordChanged(uint8_t* record) const;
  // The bookmark `record` has in the current order.
  void RecordBookmark(const uint8_t* record, uint8_t* out) const;
  void CheckBlockValues(std::span<const TBlockFieldValue> values) const;
  // `values` into `record`; `opened` takes the BLOB fields opened for it.
  void SetBlockValues(std::span<const TBlockFieldValue> values, uint8_t* record, std::vector<uint16_t>& opened);
  void FreeBlockBlobs(uint8_t* record, const std::vector<uint16_t>& opened) noexcept;
  TEngineErrorCode CopyResult(uint8_t* buffer);
  void RefreshAfterLock();
  // Editing helpers (record_editing.cpp).
  struct TEditResult {
    uint32_t Number = 0;
    bool IndexChanged = true;
    bool BlobWritten = false;
  };
  void RunEdit(uint8_t kind, uint8_t* record, bool refind, bool unlock_after,
               const std::function<void(TEditResult&)>& body);
  void AfterOwnChange(uint32_t number, bool deleted, bool refind);
  // Empties a statement's own temporary result after a change of it
  // failed (record_editing.cpp); never raises.
  void DropScratchResult() noexcept;
  bool SelectEditIndex(uint8_t index);
  // Loads the stored record into old_record_: 8708 when it is deleted or,
  // without exclusive access, its RecordHash is not the one `record` holds.
  void CheckDigest(const uint8_t* record, uint32_t number);
  void CheckBlobReferences(const uint8_t* record);
  bool WriteRecordBlobs(uint8_t* record);
  void CheckUniqueKeys(const uint8_t* record, const uint8_t* old_record);
  void LockForEdit(uint32_t number);
  void ReleaseEditLock();
  bool FreeRecordBlobChains(const uint8_t* record);
  void FreeBlobChain(uint32_t first);
  std::vector<uint8_t> old_record_;
  std::vector<uint8_t> blob_row_;  // the stored row TakeStoredRow compares with
  // The record LoadRecord read last, the data change counter then and its
  // RecordHash: a BLOB of a record with those fields opened before the
  // counter moves needs no compare (TakeStoredRow).
  uint32_t loaded_record_ = 0;
  uint32_t loaded_change_count_ = 0;
  TMD5Digest loaded_hash_{};
  std::vector<std::unique_ptr<TBlobBuffer>> open_blobs_;
  const TFieldDefinition& BlobField(uint16_t field, bool by_table) const;
  TBlobBuffer* FindOpenBlob(int32_t value) const;
  // Opens BLOB field `field` of a clone in `buffer` as a new value (no
  // chain, changed): the stored value, or for a remote cursor `value`.
  void OpenClonedBlob(uint16_t field, uint8_t* buffer, const std::vector<uint8_t>* value);
  TBlobBuffer& ResolveBlob(uint16_t field, const uint8_t* record, bool by_table) const;
  uint32_t CheckedBlock(uint32_t number);
  bool ReadBlobChain(TBlobBuffer& blob);
  // Before a BLOB of `record` is read: the record brought to the stored
  // row when another process changed it since (cursor_blobs.cpp).
  void TakeStoredRow(const TFieldDefinition& definition, uint8_t* record, TBlobBuffer& blob);
  // `record` is the row `stored` holds: the same RecordHash and reference
  // of `definition`'s field.
  bool SameStoredRow(const TFieldDefinition& definition, const uint8_t* record, const uint8_t* stored) const;
  // `record` brought to `stored`, a later stored form of the same record,
  // and `blob` to its reference (TakeStoredRow).
  void AdoptStoredRow(const TFieldDefinition& definition, uint8_t* record, const uint8_t* stored, TBlobBuffer& blob);
  // The caller changed `record` since it was read: a field against its
  // RecordHash, a BLOB field not open (other than `definition`'s) whose
  // reference is not `stored`'s, or an open BLOB it wrote (any open BLOB
  // of a remote cursor). Such a record keeps its fields.
  bool CallerChangedRow(const TFieldDefinition& definition, const uint8_t* record, const uint8_t* stored) const;
  // `record` takes `stored` whole; its open BLOBs keep their handles and
  // are read again from `stored`'s references.
  void AdoptWholeRow(uint8_t* record, const uint8_t* stored);
  void WriteBlobChain(TBlobBuffer& blob);
  void DropBlob(TBlobBuffer* blob);
  void SetBlobFieldPresence(const TBlobBuffer& blob, uint8_t* record, bool by_table);
  std::vector<uint8_t> edit_key_;
  std::vector<uint8_t> edit_old_key_;
  TKeyLayout edit_layout_;
  std::unique_ptr<TIndexTree> edit_tree_;
  bool record_locked_by_edit_ = false;
  uint32_t edit_locked_record_ = 0;
  uint8_t index_number_ = kNoIndexChosen;
  TKeyLayout layout_;
  std::unique_ptr<TIndexTree> tree_;
  std::vector<std::unique_ptr<TFieldDescriptor>> fields_;
  uint32_t locale_id_ = 0;
  TSortTable sort_table_{};
  uint16_t field_count_ = 0;
  // SetFieldDescs replaced the descriptors of an open local table.
  bool result_descriptors_ = false;
  uint16_t record_size_ = 0;
  uint16_t stored_record_size_ = 0;
  bool has_checked_fields_ = false;
  bool has_default_values_ = false;
  bool has_calculated_fields_ = false;
  bool has_autoinc_field_ = false;
  std::array<std::unique_ptr<TRecord>, kCursorScratchRecords> scratch_records_;
  std::array<uint32_t, 3> range_{};  // first and last sequence number, and one more word
  std::vector<uint8_t> range_low_key_;
  std::vector<uint8_t> range_high_key_;
  bool filters_active_ = false;
  bool ranges_active_ = false;
  std::unique_ptr<TExpressionParser> parser_;
  std::unique_ptr<TExpressionVerifier> verifier_;
  TLocaleStringList stop_words_;
  TRecordSet filter_bitmap_;
  TRecordSet range_bitmap_;
  std::vector<uint8_t> current_key_;
  // A remote cursor's state as the last reply carried it.
  uint32_t remote_sequence_number_ = 0;
  uint32_t remote_physical_record_ = 0;
  uint32_t remote_record_count_ = 0;
  std::vector<uint8_t> match_key_;  // RecordMatchesKey's work area
  uint32_t read_ahead_counts_ = 0;
  uint32_t read_ahead_total_ = 0;
  // Set while EvaluateRecords reads every record in ascending order.
  bool scanning_all_ = false;
  // The filters' column source: TEXTSEARCH and TEXTOCCURS of a filter's
  // columns answered by this cursor (text_search_filter.cpp).
  void AttachTextSource(TExpToken* tree, int depth = 0);
  std::unique_ptr<TColumnSource> text_source_;
  // Find, ranges and filters (cursor_find.cpp, cursor_filter_list.cpp).
  friend class TFilter;
  std::unique_ptr<TCursorFilterState> filter_state_;
  std::vector<uint8_t> view_key_;  // InView's work area
  std::vector<uint8_t> find_key_;  // FindKey's search key
  // Whether a loaded record (its number and image) lies in the range and
  // passes the active filters.
  bool InView(uint32_t number, const uint8_t* record);
  bool GotoKey(const uint8_t* key, uint32_t length, bool nearest);
  bool SettleVisible();
  void RecomputeUseVisibleBitmap();
  // Under a read lock: the range bounds, the bitmaps of `filters` (in that
  // order) evaluated again, then the visible count, the filtered key list
  // and the position.
  void ReevaluateFilters(const std::vector<TFilter*>& filters);
  bool KeyListInUse() const;
  size_t SearchKeyList(const uint8_t* key, uint32_t length, bool& found) const;
  int64_t key_list_index_ = -1;
  // After this cursor wrote record `number`: its visibility, the visible
  // count, its key-list entry and the range bounds.
  void ViewAfterOwnChange(uint32_t number, bool deleted);
  // Index maintenance helpers (index_maintenance.cpp).
  void AddIndex(TIndexDefinition& definition, bool primary, bool remove_duplicates);
  // The definition as an addition stores it: the name trimmed and cut to
  // its limit (none for the primary index, which is unique), the key field
  // count and the key length set; 10023 for a key field the table lacks,
  // 12292 for a BLOB one, 10026 for a key size out of bounds. Answers the
  // name.
  std::string CompleteIndexDefinition(TIndexDefinition& definition, bool primary);
  // The order after an index addition from order `saved`: natural order
  // stays, an index still defined stays, anything else is the primary index.
  uint8_t OrderAfterIndexChange(uint8_t saved) const;
  // The index DeleteIndex removes for `name`; 10022 for none.
  uint8_t IndexToDelete(std::string_view name);
  // Every index, last slot first (DeleteAllIndexes).
  void RemoveAllIndexes();
  // The index backup (made by BackupIndexFileOrNone) forced to the device
  // and guarded by an intent record that puts it back in place, should the
  // program die before the change is complete (replacement_intent.h);
  // `hold` takes the table's write lock first, to be given back once the
  // record is gone.
  void SyncIndexBackup(const std::string& directory, std::optional<TReplacementHold>& hold);
  // The index change is written and forced, its edit's images still armed:
  // the backup is deleted (and the deletion forced) before the edit's
  // journal is cleared. From the clearing on, the change's writes of the
  // data and BLOB files (duplicates removed, names stored) stand, and the
  // record must no longer put the old index file back beside them; a
  // death before it leaves the journal to put every file back, and the
  // record, without its backup, to be deleted.
  void DropIndexBackupBeforeTheEdit(const std::string& directory);
  void BuildIndexKeys(uint8_t index, const std::string& name, bool remove_duplicates);
  void FinishIndexDeletion();
  // The physical record into `image` (record size bytes); false when deleted.
  bool ReadPhysicalRecord(uint32_t number, uint8_t* image);
  // Full-text keys (text_index_keys.cpp): the texts of a record's
  // full-text fields, collected before its BLOBs are written or freed.
  struct TTextField {
    uint16_t Number = 0;
    std::string Name;
    bool Present = false;
    std::string Text;
  };
  bool HasTextFields() const;
  bool IsStopWord(std::string_view word) const;
  TIndexTree& TextTree();
  void CollectTextFields(const uint8_t* record, std::vector<TTextField>& fields);
  void AddCollectedTextKeys(uint32_t number, uint32_t record_id);
  void UpdateCollectedTextKeys(uint32_t number, uint32_t old_record_id, uint32_t new_record_id);
  void RemoveCollectedTextKeys(uint32_t number, uint32_t record_id);
  template <typename TVisit>
  void ScanTextWord(uint16_t field, std::string_view word, TVisit visit);
  std::vector<TTextField> text_old_;
  std::vector<TTextField> text_new_;
  TTextIndexWordList text_words_;
  TTextIndexWordList text_other_words_;
  TTextIndexWordList text_search_words_;
  TKeyLayout text_layout_;
  std::unique_ptr<TIndexTree> text_tree_;
  // Full-text index parameters (text_index_parameters.cpp).
  void StoreNewTextIndexParameters(const TTableDefinition& definition);
  TCharSet space_chars_{};
  TCharSet include_chars_{};
  bool text_parameters_loaded_ = false;
  bool text_parameters_changed_ = false;
  void* callback_data_ = nullptr;
  TStreamCallback stream_callback_ = nullptr;
  void* stream_callback_data_ = nullptr;
};

// Installs the cursor layer's answers to the storage layer's questions
// (storage/cursor_seam.h) once per process; every cursor's constructor
// calls it.
void InstallCursorSeam();

}  // namespace engine
