// The index file of a table: its header, the 32 index definitions and the
// B-tree pages, cached unpacked as TPage buffers (page.h) by the buffer cache
// it derives from. The B-tree algorithms are the cursor's; this file gives
// them the pages and the definitions.
//
// File layout (all integers little-endian):
//
//   0       512                 header (below)
//   512     24,576              32 index definitions of 768 bytes
//                               (index_definition.h): slot 0 primary, 1..30
//                               secondary, 31 full-text
//   25,088  page size x pages   page n at 25,088 + (n - 1) x page size
//
// Header (512 bytes):
//
//   +0    u32  change counter
//   +4    4    reserved, zero
//   +8    u8   format version, 6
//   +9    16   MD5 digest of the signature of the engine that made the file
//   +25   u32  first page of the free-page chain, 0 when empty (freed pages
//              are linked through their next-page field)
//   +29   u32  next page number (pages + 1; 1 in an empty file)
//   +33   u8   number of secondary indexes (0 to 30)
//   +34   128  root page of index 0 to 31, u32 each (0 = empty index)
//   +162  128  parameter page of index 0 to 31, u32 each (0 = none)
//   +290  u8   changed mark of the writer's memory image (as in the data
//              header)
//   +291  221  reserved, zero
//
// The page size is the data header's index page size. When the table is
// encrypted the header, the definition area (as one block) and every page
// are enciphered with the table password's key; the images in memory stay
// plain.
//
// Opening checks what the file says before anything is sized by it: the
// format and signature (12035, 12036), and 8961 for more than 30 secondary
// indexes, a page size outside 1,024..16,384, or a definition in use (slots
// 0 to the secondary count, and 31) whose key length is not 1..min(4,110,
// (page size - 13) div 3 + 4), whose key field count is not 1..128 (0..128
// for slot 31) or whose name is longer than 60 characters. A slot with no
// key and no fields is empty and passes: a new index file holds nothing
// until its table sets the definitions.
//
// Thread-safety: none of its own; used under its table's locking.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/table_file_header.h"

namespace engine {

class TDataEngine;
class THeaderCheck;
class TPage;

inline constexpr size_t kIndexHeaderSize = 512;
inline constexpr uint64_t kIndexDefinitionsOffset = 512;
inline constexpr size_t kIndexDefinitionsSize = kIndexSlotCount * kIndexDefinitionSize;  // 24,576
inline constexpr uint64_t kIndexPagesOffset = kIndexDefinitionsOffset + kIndexDefinitionsSize;  // 25,088
inline constexpr uint32_t kMinIndexPageSize = 1024;
inline constexpr uint32_t kMaxIndexPageSize = 16384;

namespace index_header {
inline constexpr size_t kChangeCount = 0;
inline constexpr size_t kVersion = 8;
inline constexpr size_t kSignatureDigest = 9;
inline constexpr size_t kFreePageHead = 25;
inline constexpr size_t kNextPage = 29;
inline constexpr size_t kSecondaryCount = 33;
inline constexpr size_t kRootPages = 34;
inline constexpr size_t kParameterPages = 162;
inline constexpr size_t kChangedMark = 290;
}  // namespace index_header

class TIndexFile final : public TBufferedFile {
 public:
  // `data` is the table's data file: it gives the page size, the fields
  // that key fields name, and the password key of an encrypted table. It
  // must be open whenever this file is.
  TIndexFile(TDataEngine& engine, TDataFileOwner* table, TDataFile& data);
  ~TIndexFile() override;

  TDataEngine& Engine() const { return engine_; }
  TDataFile& DataFile() const { return data_; }

  // --- The buffered file -----------------------------------------------------
  std::string GetErrorName() override;  // the table's name
  // Opens and checks the header and the definitions (see above); on any
  // failure the file is closed again.
  void Open() override;
  // Set by a table opened for verification or repair: a format stamp (12035,
  // 12036) does not refuse the open, as the data file's format and
  // signature say what the table's files are, nor do the definitions or a
  // secondary count above 30 (taken as the definitions in use). The header
  // checks report them, and a repair gives the file the data file's stamp
  // and mends the definitions.
  bool RepairOpen = false;
  // The last open, a repair's, found the file shorter than its header and
  // definitions.
  bool CutShort() const { return cut_short_; }
  // Closes (the buffer cache's rules), then clears the definitions.
  void Close() override;
  // A new, empty file: zero header and definitions, format 6, this engine's
  // signature digest, next page 1, marked changed. The page size is taken
  // from the data file: outside 1,024..16,384 it raises 9487.
  void CreateFile() override;
  std::unique_ptr<TBuffer> NewBuffer() override;
  void RaiseBuffersCorrupt() override;  // 8965
  // 9479 when the pages so far (25,088 + page size x last page) exceed the
  // engine's file size limit, or no page number is left.
  void CheckCanAppend() override;
  void BufferAppended() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadLimit() override { return 1; }
  uint32_t GetDiskBufferSize() override { return page_size_; }
  uint32_t GetBufferSize() override { return page_size_ > 13 ? page_size_ - 13 : 0; }
  uint64_t GetBufferAreaOffset() override { return kIndexPagesOffset; }
  int32_t GetLastBufferNumber() override;
  uint32_t GetChangeCount() override { return U32(index_header::kChangeCount); }
  uint8_t GetRecentCheckCount() override { return 2; }
  uint8_t GetCapacityStep() override { return 4; }
  // The 512 bytes at offset 0, deciphered; changed mark cleared. 8961 when
  // the file is shorter, the image then left as it was.
  void ReadHeader() override;
  // Nothing (false) unless forced or marked changed; else counter + 1, the
  // image written (an enciphered copy when encrypted), the table marked
  // changed and the mark cleared. A failed write leaves the change pending.
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;  // counter + 1, header and table marked
  // Cuts the pages, then format 6, counter 0, next page 1, no free page,
  // every root and parameter page 0; marked changed. The definitions and
  // the secondary count stay.
  void EmptyFile() override;
  // The emptied header; the full-text parameter chain's pages go first,
  // as pages 1..n of `target` (CopyParameterChain).
  void WriteEmptyHeader(TEngineFile& target) override;
  // Verification raises 8961 at the first fault; repair reports every fault
  // to the cursor's log and, unless only reporting, fixes it: a format
  // stamp the open let pass (RepairOpen; the data file's is written) and a
  // secondary count above 30 (the definitions in use are counted); a
  // partial page at the end of the file (cut) and a next page number other
  // than the pages the file holds (set from the file's length), both in
  // repair only; a free-page head or a root or parameter page that is no
  // page of the file (made 0);
  // a secondary index name that starts wrongly, is over 60 characters or
  // another secondary index has ("_" put in front, or cut); a primary index
  // with a name, without the unique flag or without key fields (made
  // unique and nameless, or the default primary); a key field that is no
  // field of the table, a BLOB, or a 0 followed by another number (taken
  // out of the key); a key of 0 or more than 4,106 bytes or too large for
  // three keys a page (the index is removed, the gap closed; the primary
  // falls back to the default); a stored key length or key field count
  // that differs from what the key fields give (set to that); in repair, a
  // key compression above 3 (made 0, no compression); a full-text
  // definition (slot 31) that is not "Sys Text" with key length 68,
  // compression 3 and no key counts, or whose key fields are not strings
  // or memos. Repair marks the header and definitions changed when fixing;
  // the result is true when nothing was found.
  void VerifyHeader() override;
  bool RepairHeader(TDataCursor* cursor, bool report_only) override;
  bool RefreshHeader() override;  // re-reads; true when the counter moved

  // --- The header -------------------------------------------------------------
  const std::array<uint8_t, kIndexHeaderSize>& HeaderImage() const { return header_.Image(); }
  // Puts back an image HeaderImage() gave (an undone change in memory).
  void RestoreHeaderImage(const std::array<uint8_t, kIndexHeaderSize>& image) { header_.Assign(image); }
  bool HeaderChanged() const { return header_.Changed(); }
  uint32_t PageSize() const { return page_size_; }
  uint32_t GetNextPage() const { return U32(index_header::kNextPage); }
  uint32_t GetFreePageHead() const { return U32(index_header::kFreePageHead); }
  // The page a new page takes: the free-chain head, else the next page.
  uint32_t GetFreeIndexPage() const;
  void SetFreeIndexPageHead(uint32_t page);
  uint8_t GetIndexCount() const { return header_[index_header::kSecondaryCount]; }
  void SetIndexCount(uint8_t count);
  // Index n is 0..31; any other n reads 0 and sets nothing.
  uint32_t GetRootPage(uint8_t n) const;
  void SetRootPage(uint8_t n, uint32_t page);
  uint32_t GetParameterPage(uint8_t n) const;
  void SetParameterPage(uint8_t n, uint32_t page);

  // --- Definitions ----------------------------------------------------------------
  // Slot n (0..31); null for any other n.
  const TIndexDefinition* GetIndexDef(uint8_t n) const;
  // The primary's first key field is RecordID.
  bool IsPrimaryIndexEmpty() const;
  // Copies name, key length, the descending, case-insensitive, unique and
  // no-key-counts flags, compression, field count, field numbers and
  // per-field flags into slot n; zeroes +516 and +518..767; root page of n
  // := 0; header and definitions marked changed.
  void SetIndexDef(uint8_t n, const TIndexDefinition& definition);
  // Copies only the name, field numbers and per-field flags; definitions
  // marked changed.
  void SetIndexDefFields(uint8_t n, const TIndexDefinition& definition);
  // Replaces the primary index: 9993 when a declared primary exists, 9487
  // for more than 128 key fields, 12292 for a key field that is a BLOB or
  // no field of the table (index name "Primary" as context). Slot 0 takes
  // the definition with an empty name and the unique flag; its root and
  // parameter pages become 0.
  void SetPrimaryIndexDef(const TIndexDefinition& definition);
  // Appends a secondary index: 9487 when 30 exist or for more than 128 key
  // fields, 10010 for an empty name, 10022 for a name that starts wrongly,
  // 10027 for a name a secondary index has already (blanks and case
  // ignored), 12292 for a BLOB key field or one that names no field.
  void AddIndexDef(const TIndexDefinition& definition);
  // With `close_gap` and a secondary index n (1 .. the count): the later
  // slots move down one place with their root and parameter pages, slot 30
  // is zeroed and the count drops by one. Otherwise root page of n := 0,
  // and index 0 gets the default primary back; removing the default primary
  // changes nothing. An n that names no index in use changes nothing.
  void DeleteIndexDef(uint8_t n, bool close_gap);
  // Slot 0 or a secondary slot has that name (blanks and case ignored).
  bool IndexExists(std::string_view name) const;
  // One read of the definition area, deciphered; takes slots 0 to the
  // secondary count and 31, clears the others.
  void ReadIndexDefs();
  // When forced or changed: the slots in use at their places in a zeroed
  // area, enciphered as a whole when encrypted, written at 512; flushed when
  // the session asks for it. True when written.
  bool WriteIndexDefs(bool force);
  bool DefinitionsChanged() const { return definitions_changed_; }
  void MarkDefinitionsChanged() { definitions_changed_ = true; }

  // A remote table's index file (never opened): takes `header` and the
  // definitions in use, the primary first, then each secondary, then the
  // full-text index. 8961 (nothing changed) when their number is not the
  // header's secondary count + 2, that count passes 30, the data header's
  // page size is not one an index file takes, or a definition fails the
  // checks of an open.
  void LoadRemoteHeader(const std::array<uint8_t, kIndexHeaderSize>& header,
                        std::span<const TIndexDefinition> definitions);

  // --- Pages ------------------------------------------------------------------------
  // The pinned page `number` through the cache, set up for index `index`
  // (its key layout) when it is read or made.
  bool GetPage(TDataCursor* cursor, uint8_t index, int32_t number, TPage*& page);
  // The table password's key; empty when the table is not encrypted (10498
  // when it is and the table has no key).
  std::span<uint8_t> CipherKey() { return data_.CipherKey(); }
  // A page-sized work area for deciphering a page image.
  std::vector<uint8_t>& PageScratch() { return scratch_; }

 private:
  // Copies the full-text index's parameter chain, as the file holds it, to
  // `target` as its pages 1..n linked in order; n (0: no chain).
  uint32_t CopyParameterChain(TEngineFile& target);
  void CheckHeader(THeaderCheck& check);
  [[noreturn]] void Raise(uint16_t code, std::string_view field = {}, std::string_view index = {});
  uint32_t U32(size_t offset) const { return header_.U32(offset); }
  void SetU32(size_t offset, uint32_t value) { header_.SetU32(offset, value); }
  void MarkChanged() { header_.MarkChanged(); }
  void MarkHeaderAndDefinitions();
  void ClearImage();
  void CheckDefinitions();
  // 12292 for a key field that is a BLOB or names no field.
  void CheckKeyFields(const TIndexDefinition& definition, std::string_view index_name);
  uint32_t LastPage() const;

  TDataEngine& engine_;
  TDataFileOwner* owner_;
  TDataFile& data_;
  uint32_t page_size_ = 0;
  TTableFileHeader header_{index_header::kChangedMark};
  std::array<TIndexDefinition, kIndexSlotCount> definitions_{};
  bool definitions_changed_ = false;
  bool stamp_damaged_ = false;  // opened with RepairOpen over a damaged stamp
  bool cut_short_ = false;
  std::vector<uint8_t> work_;
  std::vector<uint8_t> scratch_;
};

}  // namespace engine
