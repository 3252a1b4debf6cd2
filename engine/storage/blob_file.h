// The BLOB file of a table: its header and the blocks that hold BLOB
// values, cached as TBlock buffers (block.h) by the buffer cache it derives
// from. Chains are walked, filled and freed by the cursor; this file gives it
// the blocks, the free-block chain's head and the next block number.
//
// File layout: the header (512 bytes), then block n (1-based) at 512 +
// (n - 1) x block size, where the block size is the data header's BLOB
// block size. Header (all integers little-endian):
//
//   +0    u32  change counter
//   +4    4    reserved, zero
//   +8    u8   format version, 6
//   +9    16   MD5 digest of the signature of the engine that made the file
//   +25   u32  first block of the free-block chain, 0 when empty
//   +29   u32  next block number (blocks + 1; 1 in an empty file)
//   +33   u8   changed mark of the writer's memory image (as in the data
//              header)
//   +34   478  reserved, zero
//
// When the table is encrypted the header and every block are enciphered
// with the table password's key; the images in memory stay plain.
//
// Opening checks the format and signature (12035, 12036) and that the block
// size lies in 19..65,536 (8961), before anything is sized by it. Only a
// table with BLOB fields opens its BLOB file.
//
// Thread-safety: none of its own; used under its table's locking.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/io/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_file_header.h"

namespace engine {

class TDataEngine;
class TBlock;
class THeaderCheck;

inline constexpr size_t kBlobHeaderSize = 512;
inline constexpr uint32_t kMinBlobBlockSize = 19;
inline constexpr uint32_t kMaxBlobBlockSize = 65536;

namespace blob_header {
inline constexpr size_t kChangeCount = 0;
inline constexpr size_t kVersion = 8;
inline constexpr size_t kSignatureDigest = 9;
inline constexpr size_t kFreeBlockHead = 25;
inline constexpr size_t kNextBlock = 29;
inline constexpr size_t kChangedMark = 33;
}  // namespace blob_header

class TBlobFile final : public TBufferedFile {
 public:
  // `data` is the table's data file: it gives the block size and the
  // password key of an encrypted table. It must be open whenever this file
  // is.
  TBlobFile(TDataEngine& engine, TDataFileOwner* table, TDataFile& data);
  ~TBlobFile() override;

  TDataEngine& Engine() const { return engine_; }

  // --- The buffered file -----------------------------------------------------
  std::string GetErrorName() override;  // the table's name
  // Opens and checks the header (see above); on failure the file is closed
  // again.
  void Open() override;
  // Set by a table opened for verification or repair: a format stamp (12035,
  // 12036) does not refuse the open, as the data file's format and
  // signature say what the table's files are, nor does a file cut inside
  // its header (a new header without blocks is taken). The header check
  // reports it, and a repair gives the file the data file's stamp.
  bool RepairOpen = false;
  // A new, empty file: zero header, format 6, this engine's signature
  // digest, next block 1, marked changed. A block size from the data file
  // outside 19..65,536 raises 9498.
  void CreateFile() override;
  std::unique_ptr<TBuffer> NewBuffer() override;
  void RaiseBuffersCorrupt() override;  // 8963
  // 9479 when the blocks so far (512 + block size x last block) exceed the
  // engine's file size limit, or no block number is left.
  void CheckCanAppend() override;
  void BufferAppended() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadLimit() override { return 1; }
  uint32_t GetDiskBufferSize() override { return block_size_; }
  uint32_t GetBufferSize() override { return block_size_ > 18 ? block_size_ - 18 : 0; }
  uint64_t GetBufferAreaOffset() override { return kBlobHeaderSize; }
  int32_t GetLastBufferNumber() override;
  uint32_t GetChangeCount() override { return U32(blob_header::kChangeCount); }
  uint8_t GetRecentCheckCount() override { return 4; }
  uint8_t GetCapacityStep() override { return 32; }
  // The cursor's BLOB read-ahead, at most what the pool holds.
  int32_t GetReadAheadCount(TDataCursor* cursor, uint8_t direction) override;
  // The 512 bytes at offset 0, deciphered; changed mark cleared. 8961 when
  // the file is shorter, the image then left as it was.
  void ReadHeader() override;
  // Nothing (false) unless forced or marked changed; else counter + 1, the
  // image written (an enciphered copy when encrypted), the table marked
  // changed and the mark cleared. A failed write leaves the change pending.
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;  // counter + 1, header and table marked
  // Cuts the blocks, then format 6, counter 0, next block 1, no free
  // block; marked changed.
  void EmptyFile() override;
  void WriteEmptyHeader(TEngineFile& target) override;
  // Verification raises 8961 when the free-block head is no block of the
  // file. Repair reports, and unless only reporting fixes: a format stamp
  // the open let pass (RepairOpen; the data file's is written), a partial block
  // at the end (the file cut after the last whole block), a next block
  // number that differs from the blocks in the file (set from the file's
  // size) and a free-block head that is no block (made 0); when fixing the
  // format becomes 6 and the header is marked changed. The result is true
  // when nothing was found.
  void VerifyHeader() override;
  bool RepairHeader(TDataCursor* cursor, bool report_only) override;
  bool RefreshHeader() override;  // re-reads; true when the counter moved

  // --- The header -------------------------------------------------------------
  const std::array<uint8_t, kBlobHeaderSize>& HeaderImage() const { return header_.Image(); }
  // Puts back an image HeaderImage() gave (an undone change in memory).
  void RestoreHeaderImage(const std::array<uint8_t, kBlobHeaderSize>& image) { header_.Assign(image); }
  bool HeaderChanged() const { return header_.Changed(); }
  uint32_t BlockSize() const { return block_size_; }
  uint32_t GetNextBlock() const { return U32(blob_header::kNextBlock); }
  uint32_t GetFreeBlockHead() const { return U32(blob_header::kFreeBlockHead); }
  // The block a new block takes: the free-chain head, else the next block.
  uint32_t GetFreeBlobBlock() const;
  void SetFreeBlobBlockHead(uint32_t block);

  // --- Blocks ------------------------------------------------------------------
  // The pinned block `number` through the cache; `allow_read_ahead` with a
  // direction reads the cursor's BLOB read-ahead in one batch on a miss.
  bool GetBlock(TDataCursor* cursor, int32_t number, bool allow_read_ahead, uint8_t direction, TBlock*& block);
  // The table password's key; empty when the table is not encrypted.
  std::span<uint8_t> CipherKey() { return data_.CipherKey(); }
  // A block-sized work area for deciphering a block image.
  std::vector<uint8_t>& BlockScratch() { return scratch_; }

 private:
  friend class TBlock;
  [[noreturn]] void Raise(uint16_t code);
  uint32_t U32(size_t offset) const { return header_.U32(offset); }
  void SetU32(size_t offset, uint32_t value) { header_.SetU32(offset, value); }
  void MarkChanged() { header_.MarkChanged(); }
  uint32_t LastBlock() const;
  void CheckHeader(THeaderCheck& check);

  TDataEngine& engine_;
  TDataFileOwner* owner_;
  TDataFile& data_;
  uint32_t block_size_ = 0;
  bool stamp_damaged_ = false;  // opened with RepairOpen over a damaged stamp
  bool headless_ = false;       // or over a file cut inside its header
  TTableFileHeader header_{blob_header::kChangedMark};
  std::vector<uint8_t> scratch_;
};

}  // namespace engine
