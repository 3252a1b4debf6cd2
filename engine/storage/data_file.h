// The data file of a table: its header (data_file_header.h), its field
// definitions and its fixed-size records, cached as TRecord buffers by the
// buffer cache it derives from; and the byte-range locks of records, of the
// whole table and of the table's semaphores.
//
// The header and the definitions are kept in memory while the file is open.
// Header setters only mark the header changed; MarkHeaderChanged and
// WriteHeader also raise the change counter. The table (through
// TDataFileOwner) writes the header and the definitions when it writes its
// changes.
//
// Opening checks what the header says before trusting it: the format and
// signature (12035 for an older format, 12036 for a file that is not a table
// of this engine), and that the definitions lie inside the file and number
// at most 1,024 (else 8961). Short strings longer than their field are cut.
// A wrong record size in the header or a field offset outside the record is
// not refused, so that repair can reach the table: records are read and
// written with the size the definitions give (RecordSize()), never the
// stored one, and FieldFitsRecord() tells a field whose data would leave the
// record.
//
// An encrypted table enciphers its records and definitions with the table
// password's key; the header stays plain.
//
// Thread-safety: none of its own; used under its table's locking. Header and
// definition transfers hold the file's I/O lock across seek and transfer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/core/field_definition.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/data_file_header.h"
#include "engine/storage/table_file_header.h"

namespace engine {

class TDataEngine;
class THeaderCheck;
class TRecord;

// What the files of a table (data, index and BLOB file) need of their table
// beyond the buffer cache's needs.
class TDataFileOwner : public TBufferedFileOwner {
 public:
  // Checks the password digest stored in an encrypted table's header: the
  // table takes the session password whose key verifies it (asking the
  // session's password hook when none does), or raises 10498.
  virtual void CheckPassword(const TMD5Digest& stored_digest) = 0;
  // The cipher context of the table's password; empty when it has none.
  virtual std::span<uint8_t> PasswordKey() = 0;
  // How many consecutive records to read in one batch for `cursor`
  // (the cursor's read-ahead answer), at most `requested`.
  virtual int32_t GetReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) = 0;
  // How many consecutive BLOB blocks to read in one batch for `cursor` (the
  // cursor's BLOB read-ahead answer), at most `requested`.
  virtual int32_t GetBlobReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) = 0;
  // Hands one line of a header repair report to `cursor`'s log event.
  virtual void DoLogMessage(TDataCursor* cursor, const std::string& text) = 0;

 protected:
  ~TDataFileOwner() = default;
};

class TDataFile final : public TBufferedFile {
 public:
  // Not open; holds the two built-in definitions RecordID (65535, a 32-bit
  // integer at record offset 5) and RecordHash (65534, 16 bytes at 9).
  TDataFile(TDataEngine& engine, TDataFileOwner* table);
  ~TDataFile() override;

  TDataEngine& Engine() const { return engine_; }
  TDataFileOwner* Owner() const { return owner_; }

  // --- The buffered file -----------------------------------------------------
  std::string GetErrorName() override;  // the table's name
  // Opens and checks the header, the password of an encrypted table and the
  // definitions (see above). On any failure the file is closed again.
  void Open() override;
  // Set by a table opened for verification or repair. Then a format stamp
  // that is a damaged byte or two off (a format above 6 with a known
  // signature, or a signature a few bits off a known one) does not refuse
  // the open, nor does an encrypted flag on a table whose definitions are
  // stored plain (the flag is taken as clear), nor do definitions that no
  // record could hold (the records are read with the stored record size).
  // The header checks report them, and a repair writes the stamp and the
  // flag right.
  bool RepairOpen = false;
  // Closes (the buffer cache's rules), then frees the definitions.
  void Close() override;
  // A new, empty file: a zero header with format 6, this engine's signature
  // digest and next physical record 1, marked changed; no definitions yet
  // (BuildFieldDefs).
  void CreateFile() override;
  std::unique_ptr<TBuffer> NewBuffer() override;
  void RaiseBuffersCorrupt() override;  // 8962
  // 9479 unless the last record is below the engine's record limit and the
  // records so far end within its file size limit.
  void CheckCanAppend() override;
  void BufferAppended() override;
  int32_t GetMaxBufferCount() override;
  // Half the cache, and no more records than kMaxReadAheadBytes hold: a
  // larger batch saves no system call worth having and its bytes would no
  // longer be in the processor's cache when they are loaded.
  int32_t GetReadAheadLimit() override;
  static constexpr int32_t kMaxReadAheadBytes = 256 * 1024;
  uint32_t GetDiskBufferSize() override { return record_size_; }
  uint32_t GetBufferSize() override { return record_size_; }
  uint64_t GetBufferAreaOffset() override;
  int32_t GetLastBufferNumber() override;
  uint32_t GetChangeCount() override { return U32(data_header::kChangeCount); }
  uint8_t GetRecentCheckCount() override { return 4; }
  uint8_t GetCapacityStep() override { return 64; }
  int32_t GetReadAheadCount(TDataCursor* cursor, uint8_t direction) override;
  // The 512 bytes at offset 0, changed mark cleared; 8961 when the file is
  // shorter, the image then left as it was.
  void ReadHeader() override;
  // Nothing (false) unless forced or marked changed. Else the counter goes up,
  // the last-update time is now, the image is written (changed mark as held)
  // and the mark is cleared. A failed write leaves the image as it was, the
  // change still pending.
  bool WriteHeader(bool force) override;
  // The write mark (commit_journal.h) that header writes put at +4 from
  // now on: a journaled write's in-progress mark while it lasts. Without
  // one (0) the image's own is kept. A mark not in progress (0, written,
  // done) also takes the place of an unsettled mark the image holds, so
  // that none outlives its write in memory.
  void SetWriteMark(uint32_t mark);
  // Counter + 1, header marked changed, table marked changed.
  void MarkHeaderChanged() override;
  // Cuts the records, then resets the counters: change counter 0, no free
  // record, next physical record 1, last RecordID, last autoincrement value
  // and record count 0; marked changed. The definitions stay.
  void EmptyFile() override;
  void WriteEmptyHeader(TEngineFile& target) override;
  // Verification: 15878 for a locale the system does not know, else 8961
  // for the first fault of the checks below; nothing changes.
  // Repair: every fault is reported to the cursor's log; unless only
  // reporting, each is fixed where it can be, the format becomes 6, the
  // free-record head 0 (the caller rebuilds the chain), and the header and
  // definitions are marked changed (the caller writes them). The result is
  // true when nothing was found. Before fixing, changed records are written;
  // no record may be pinned.
  // The checks, per field with its physical size and decimals recomputed
  // from type, sub-type and declared size: a blank name, a first character
  // that is not a letter, "_" or 128..254, a name over 60 characters, a name
  // another field has (blanks and case ignored), data type 0, a declared
  // size on a type other than string, bytes and varbytes, above 256 (wide
  // strings) or 512 or below 1 on those types, default, minimum and maximum
  // texts that do not suit the type, decimals on a type other than BCD, an
  // offset other than the running offset, a field number other than the
  // position (verification: one another field has); then the record size,
  // a partial record at the end of the file, the next physical record
  // number, the free-record head and (repair) the BLOB field count and a
  // locale the system does not know (fixed as locale 0). A repair also
  // takes a BLOB compression level above 9, or on a field that is no BLOB,
  // as 0; and where a declared size gives another physical size than the
  // stored one that the stored offsets confirm (the size the records were
  // written with), it takes the declared size back from the stored size,
  // so that no record moves and none is cut.
  void VerifyHeader() override;
  bool RepairHeader(TDataCursor* cursor, bool report_only) override;
  // The last repair of the header logged a fault it cannot fix (a field
  // whose type cannot be told, a layout no record size holds): the table
  // will not open as the repair left it.
  bool HeaderUnfixable() const { return unfixable_; }
  // Reads the header again; true when the change counter moved.
  bool RefreshHeader() override;

  // --- The header -------------------------------------------------------------
  const std::array<uint8_t, kDataHeaderSize>& HeaderImage() const { return header_.Image(); }
  // Puts back an image HeaderImage() gave (an undone change in memory).
  void RestoreHeaderImage(const std::array<uint8_t, kDataHeaderSize>& image) { header_.Assign(image); }
  bool HeaderChanged() const { return header_.Changed(); }
  uint8_t Version() const { return header_[data_header::kVersion]; }
  uint32_t GetRecordCount() const { return U32(data_header::kRecordCount); }
  void SetRecordCount(uint32_t count) { SetU32(data_header::kRecordCount, count); }
  void IncRecordCount() { SetRecordCount(GetRecordCount() + 1); }
  void DecRecordCount();  // not below 0
  uint16_t GetFieldCount() const { return U16(data_header::kFieldCount); }
  uint16_t GetBlobFieldCount() const { return U16(data_header::kBlobFieldCount); }
  void SetBlobFieldCount(uint16_t count) { SetU16(data_header::kBlobFieldCount, count); }
  uint32_t GetLastRecordID() const { return U32(data_header::kLastRecordID); }
  void SetLastRecordID(uint32_t value) { SetU32(data_header::kLastRecordID, value); }
  uint32_t GetLastAutoInc() const { return U32(data_header::kLastAutoInc); }
  void SetLastAutoInc(uint32_t value) { SetU32(data_header::kLastAutoInc, value); }
  uint32_t GetBlobBlockSize() const { return U32(data_header::kBlobBlockSize); }
  void SetBlobBlockSize(uint32_t value) { SetU32(data_header::kBlobBlockSize, value); }
  uint32_t GetIndexPageSize() const { return U32(data_header::kIndexPageSize); }
  void SetIndexPageSize(uint32_t value) { SetU32(data_header::kIndexPageSize, value); }
  uint32_t GetLocaleID() const { return U32(data_header::kLocaleID); }
  void SetLocaleID(uint32_t value) { SetU32(data_header::kLocaleID, value); }
  uint16_t GetMajorVersion() const { return U16(data_header::kMajorVersion); }
  void SetMajorVersion(uint16_t value) { SetU16(data_header::kMajorVersion, value); }
  uint16_t GetMinorVersion() const { return U16(data_header::kMinorVersion); }
  void SetMinorVersion(uint16_t value) { SetU16(data_header::kMinorVersion, value); }
  std::string GetDescription() const;
  void SetDescription(std::string_view text);  // cut at 100 characters
  // The date-time of the last header write (the stored value + 693,594).
  double GetLastUpdated() const;
  void SetLastUpdated(double date_time);
  bool GetEncrypted() const { return header_[data_header::kEncrypted] != 0; }
  void SetEncrypted(bool encrypted);
  TMD5Digest GetPasswordDigest() const;
  void SetPasswordDigest(const TMD5Digest& digest);
  uint32_t GetTextIndexCounter() const { return U32(data_header::kTextIndexCounter); }
  uint32_t GetFreeRecordHead() const { return U32(data_header::kFreeRecordHead); }
  uint32_t GetNextPhysicalRecord() const { return U32(data_header::kNextPhysicalRecord); }
  // The record size the header stores; RecordSize() is the one in use.
  uint16_t StoredRecordSize() const { return U16(data_header::kRecordSize); }
  uint32_t RecordSize() const { return record_size_; }

  // Last RecordID + 1, and the full-text / BLOB stamp counter + 1, each going
  // from 2,147,483,647 back to 1; marked changed; the new value.
  uint32_t NextRecordID();
  uint32_t NextTextIndexCounter();
  uint32_t NextBlobStamp() { return NextTextIndexCounter(); }
  // Stores all of them and marks the header changed.
  void SetHeaderProperties(uint32_t locale_id, uint16_t major_version, uint32_t last_autoinc,
                           uint32_t blob_block_size, uint32_t index_page_size, std::string_view description,
                           const TMD5Digest& password_digest, bool encrypted, uint16_t minor_version);
  // The number a new record takes: the free-record head, else the next
  // physical record number.
  uint32_t GetFreeRecord() const;
  void SetFreeRecordHead(uint32_t record);

  // --- Field definitions ---------------------------------------------------------
  // Replaces the definitions with copies of `definitions`: sets the field
  // count and the BLOB field count (9498 beyond 128 BLOB fields) and the
  // record size, 25 + the sum of physical size + 1 over the fields that take
  // room, rounded up to a multiple of 8 (9477 above 65,534); more than 1,024
  // fields raise 9492. On failure nothing changes.
  void BuildFieldDefs(std::span<const TFieldDefinition> definitions);
  // One read of all definitions at offset 512, deciphered when encrypted.
  void ReadFieldDefs();
  // Writes them (enciphered when encrypted) when they changed, forcing the
  // file to disk when the session asks for it.
  void WriteFieldDefs();
  bool DefinitionsChanged() const { return definitions_changed_; }
  // Marks them unwritten again (an undone write).
  void MarkDefinitionsChanged() { definitions_changed_ = true; }
  std::span<const TFieldDefinition> FieldDefinitions() const { return definitions_; }
  // By 1-based position (65535 RecordID, 65534 RecordHash); null when none.
  TFieldDefinition* GetFieldDef(uint16_t position);
  // By stored field number, and by name (case ignored; "RecordID" and
  // "RecordHash" name the built-in ones); the definition found keeps its
  // position at +589. Null when none.
  TFieldDefinition* FindFieldByNumber(uint16_t number);
  TFieldDefinition* FindFieldByName(std::string_view name);
  // The position of a named field: 65535, 65534, 1..count, or 0.
  uint16_t FieldPositionByName(std::string_view name);
  // Copies number, name, sub-type, description, required flag and the
  // minimum, maximum and default texts of `definition` into the field at
  // `position`; type, sizes and offset stay. An unknown position does
  // nothing.
  void SetFieldDef(uint16_t position, const TFieldDefinition& definition);
  // Whether the field's presence byte and data lie inside the record.
  bool FieldFitsRecord(const TFieldDefinition& definition) const;

  // --- A remote table's file (never opened: what its server sent) -----------------
  // Takes `header` and the field definitions its field count names: 8961
  // (nothing changed) when the count differs from the definitions given,
  // passes 1,024 or gives a record no table can hold.
  void LoadRemoteHeader(const std::array<uint8_t, kDataHeaderSize>& header,
                        std::vector<TFieldDefinition> definitions);
  // The counters every remote reply carries: the physical record count
  // (kept as the next physical record number, count + 1), the last
  // autoincrement value, the last-update time and the record count.
  void SetRemoteCounters(uint32_t physical_records, uint32_t last_autoinc, double last_updated,
                         uint32_t record_count);

  // --- Locks (never raise; false when refused) ------------------------------------
  // Record n (1 .. the engine's record limit) is one byte, the whole table
  // covers every record byte, semaphore n (1 .. 1,024) one byte below them.
  bool LockRecord(uint32_t record);
  bool UnlockRecord(uint32_t record);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(uint32_t semaphore);
  bool UnlockSemaphore(uint32_t semaphore);

  // --- Records ---------------------------------------------------------------------
  // The pinned record `number` through the cache (GetBuffer), as a TRecord.
  bool GetRecord(TDataCursor* cursor, int32_t number, bool allow_read_ahead, uint8_t direction, TRecord*& record);
  // The table password's key for enciphering records; empty when the table
  // is not encrypted. 10498 when it is and the table has no key.
  std::span<uint8_t> CipherKey();

 private:
  [[noreturn]] void Raise(uint16_t code);
  uint16_t U16(size_t offset) const { return header_.U16(offset); }
  uint32_t U32(size_t offset) const { return header_.U32(offset); }
  void SetU16(size_t offset, uint16_t value) { header_.SetU16(offset, value); }
  void SetU32(size_t offset, uint32_t value) { header_.SetU32(offset, value); }
  void MarkChanged() { header_.MarkChanged(); }
  void CheckFormat();
  // Whether the stored definitions, read without deciphering, are those of
  // a plain table: each numbered by its place, typed and well named.
  bool PlainDefinitionsStored();
  void ClearImage();
  static uint32_t ComputeRecordSize(std::span<const TFieldDefinition> definitions);
  uint32_t NextWrapped(size_t offset);
  void CheckHeader(THeaderCheck& check);
  // Cuts the file after `size` bytes (flushed when the session asks).
  void CutFile(uint64_t size);

  TDataEngine& engine_;
  TDataFileOwner* owner_;
  TTableFileHeader header_{data_header::kChangedMark};
  std::vector<TFieldDefinition> definitions_;
  bool definitions_changed_ = false;
  uint32_t record_size_ = 0;
  TFieldDefinition record_id_;
  TFieldDefinition record_hash_;
  std::vector<uint8_t> work_;
  // Opened with RepairOpen over a damaged format stamp (the digest it had
  // before, the nearest known one) or an encrypted flag the definitions
  // deny (cleared in memory at every header read).
  bool stamp_damaged_ = false;
  bool unfixable_ = false;  // HeaderUnfixable
  TMD5Digest stamp_digest_{};
  bool encryption_damaged_ = false;
  uint32_t write_mark_ = 0;
};

}  // namespace engine
