/*
 * Keeps the BLOB file's header image and answers the buffer cache's questions about how blocks are
 * sized, numbered and appended. Open and CreateFile take the block size from the data file and
 * check it before setting up the buffers, because the size answers come from block_size_. Later
 * edits change the header image in memory until WriteHeader puts it on disk. Blocks are reached
 * through GetBlock, which hands out the cache's buffers as TBlock.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <climits>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/block.h"
#include "engine/storage/table_file_support.h"
#include "platform/byte_order.h"

namespace engine {

namespace {

bool ValidBlockSize(uint32_t size) { return size >= kMinBlobBlockSize && size <= kMaxBlobBlockSize; }

}  // namespace

TBlobFile::TBlobFile(TDataEngine& engine, TDataFileOwner* table, TDataFile& data)
    : TBufferedFile(engine, table), engine_(engine), owner_(table), data_(data) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::Raise(uint16_t code) {
  const std::string table = GetErrorName();
  const std::string database = GetDirectoryPath();
  engine_.RaiseError(code, {.DatabaseName = database, .TableName = table});
}

std::string TBlobFile::GetErrorName() { return GetTableName(); }

// An empty file has next block 1, which gives 0 here. A stored 0 also gives 0 instead of wrapping
// round to 4,294,967,295.
uint32_t TBlobFile::LastBlock() const {
  const uint32_t next = GetNextBlock();
  return next == 0 ? 0 : next - 1;
}

// --- Opening and creating ----------------------------------------------------------

void TBlobFile::Open() {
  // Stays outside the try: the cleanup below undoes only what follows a successful base open.
  TBufferedFile::Open();
  try {
    header_.fill(0);
    block_size_ = 0;
    // A file cut inside its header has only blocks to lose: a repair's open
    // takes a new header (no blocks) and leaves the rest to the checks.
    headless_ = RepairOpen && GetSize() < static_cast<int64_t>(kBlobHeaderSize);
    if (headless_) {
      TMD5Digest digest;
      // The digest comes from the data file's header, not from the engine, so the made-up header
      // agrees with the table it belongs to.
      std::copy_n(data_.HeaderImage().begin() + data_header::kSignatureDigest, digest.size(), digest.begin());
      header_.Format(digest, blob_header::kNextBlock);
    } else {
      ReadHeader();
    }
    const TEngineErrorCode format = headless_ ? 0 : TableFileFormatError(engine_, header_.data());
    if (format != 0 && !RepairOpen) Raise(format);
    // Remembers what the open let pass, so that CheckHeader can report it and a repair can replace
    // the stamp.
    stamp_damaged_ = headless_ || format != 0;
    const uint32_t block_size = data_.GetBlobBlockSize();
    if (!ValidBlockSize(block_size)) Raise(DUVEZE_HEADERCORRUPT);
    block_size_ = block_size;
    ResetBuffers();
  } catch (...) {
    header_.fill(0);
    FreeBuffers();
    TBufferedFile::Close();
    throw;
  }
}

void TBlobFile::CreateFile() {
  const uint32_t block_size = data_.GetBlobBlockSize();
  // Checked before the file is created, so a bad block size leaves no new file behind.
  if (!ValidBlockSize(block_size)) Raise(DUVEZE_BLOBLIMIT);
  TBufferedFile::CreateFile();
  header_.fill(0);
  block_size_ = block_size;
  header_.Format(engine_.SignatureDigest(), blob_header::kNextBlock);
  ResetBuffers();
}

// --- The buffered file's questions -------------------------------------------------

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseBuffersCorrupt() { Raise(DUVEZE_MEMOCORRUPT); }

void TBlobFile::CheckCanAppend() {
  const int64_t last = GetLastBufferNumber();
  // With 1,024-byte blocks and last block 3, this is 512 + 3,072 = 3,584. The product is taken in
  // 64 bits so that it cannot wrap. The other limit keeps block numbers within the int32_t that
  // GetBlock takes.
  const uint64_t used = kBlobHeaderSize + uint64_t{block_size_} * static_cast<uint64_t>(last);
  if (last >= INT32_MAX - 1 || used > engine_.MaxTableFileSize()) Raise(DUVEZE_TABLEFULL);
}

void TBlobFile::BufferAppended() { SetU32(blob_header::kNextBlock, GetNextBlock() + 1); }

int32_t TBlobFile::GetMaxBufferCount() {
  // At least 1, because std::clamp below needs an upper bound that is not under its lower bound.
  // The result is the number of buffers the byte limit pays for, within 1 and this count.
  const int32_t limit = std::max(engine_.MaxTableBlobBufferCount, 1);
  const int64_t unit = int64_t{GetBufferSize()} + kBufferObjectSize;
  return static_cast<int32_t>(std::clamp<int64_t>(engine_.MaxTableBlobBufferSize / unit, 1, limit));
}

int32_t TBlobFile::GetLastBufferNumber() {
  // The stored number is unsigned and may be damaged; the cap keeps the cast from turning it
  // negative.
  return static_cast<int32_t>(std::min<uint32_t>(LastBlock(), INT32_MAX));
}

int32_t TBlobFile::GetReadAheadCount(TDataCursor* cursor, uint8_t direction) {
  const int32_t pool = std::max(Capacity(), 1);
  return owner_ ? std::clamp(owner_->GetBlobReadAheadCount(cursor, pool, direction), 1, pool) : 1;
}

// --- Header transfers -----------------------------------------------------------------

void TBlobFile::ReadHeader() {
  // A failed read is accepted only while headless_ is set, and the header Open made up then stays
  // in use. The first successful read ends that state, since the file now has a header of its own.
  if (header_.Read(*this, engine_, CipherKey())) {
    headless_ = false;
  } else if (!headless_) {
    Raise(DUVEZE_HEADERCORRUPT);
  }
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && !HeaderChanged()) return false;
  header_.Write(*this, engine_, CipherKey(), true);
  if (owner_) owner_->MarkChanged();
  return true;
}

void TBlobFile::MarkHeaderChanged() {
  header_.MarkCounterChanged();
  if (owner_) owner_->MarkChanged();
}

bool TBlobFile::RefreshHeader() {
  // Saved first, because ReadHeader replaces the image the counter is read from.
  const uint32_t before = GetChangeCount();
  ReadHeader();
  return GetChangeCount() != before;
}

namespace {

// The header of an emptied BLOB file (TBlobFile::EmptyFile).
void ClearBlobForEmpty(TTableFileHeader& header) {
  // The signature digest is left alone, so an emptied file keeps its stamp.
  header[blob_header::kVersion] = kTableFileVersion;
  platform::StoreLE32(header.data() + blob_header::kChangeCount, 0);
  platform::StoreLE32(header.data() + blob_header::kNextBlock, 1);
  platform::StoreLE32(header.data() + blob_header::kFreeBlockHead, 0);
}

}  // namespace

void TBlobFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  ClearBlobForEmpty(header_);
  MarkChanged();
}

void TBlobFile::WriteEmptyHeader(TEngineFile& target) {
  // Works on a copy, so the open file's own header and its pending changes stay as they are.
  TTableFileHeader image = header_;
  ClearBlobForEmpty(image);
  image.Write(target, engine_, CipherKey(), true);
}

// --- Header values and blocks ------------------------------------------------------------

uint32_t TBlobFile::GetFreeBlobBlock() const {
  const uint32_t head = GetFreeBlockHead();
  return head != 0 ? head : GetNextBlock();
}

void TBlobFile::SetFreeBlobBlockHead(uint32_t block) { SetU32(blob_header::kFreeBlockHead, block); }

bool TBlobFile::GetBlock(TDataCursor* cursor, int32_t number, bool allow_read_ahead, uint8_t direction,
                         TBlock*& block) {
  TBuffer* buffer = nullptr;
  const bool got = GetBuffer(cursor, 0, number, allow_read_ahead, direction, buffer);
  // The cast holds because NewBuffer makes nothing but TBlock objects for this file.
  block = static_cast<TBlock*>(buffer);
  return got;
}

}  // namespace engine
