/*
 * Keeps a file's contents in fixed-size heap blocks behind the read, write and resize calls of a
 * file. Those calls look up the handle record and go on to ReadBytes, WriteBytes or Resize; the
 * latter two get their blocks from SetCapacity. `size_` is the file's length, while the blocks may
 * hold more than that. `io_lock_` guards both and is taken again inside SetCapacity, so it must
 * allow re-entry by its holder. Blocks are charged to the quota before they are made.
 */
#include "engine/foundation/io/memory_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/foundation/io/engine_services.h"

namespace engine {

TMemoryFile::TMemoryFile(TEngineServices& engine, std::string_view name) : TBaseFile(engine, name) {}

TMemoryFile::~TMemoryFile() {
  if (quota_) quota_->Release(BlockBytes());
}

void TMemoryFile::SetQuota(std::shared_ptr<TMemoryQuota> quota) {
  std::lock_guard<TCritSection> lock(io_lock_);
  // The same quota again must not release and count the blocks a second time.
  if (quota == quota_) return;
  if (quota_) quota_->Release(BlockBytes());
  quota_ = std::move(quota);
  // Held already: counted whatever the limit, so that giving them back
  // balances.
  if (quota_) quota_->Add(BlockBytes());
}

int32_t TMemoryFile::CreateNew() {
  std::lock_guard<TCritSection> lock(io_lock_);
  // Drops the old contents and gives their bytes back to the quota before the base class creates
  // the file anew.
  SetCapacity(0);
  return TBaseFile::CreateNew();
}

int32_t TMemoryFile::Read(int32_t id, void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count <= 0 || handle->Position < 0) return 0;
  const int32_t n = ReadBytes(handle->Position, buffer, count);
  handle->Position += n;
  return n;
}

int32_t TMemoryFile::Write(int32_t id, const void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count < 0) return 0;
  // A write of no bytes sets the file's length to the handle's position: at position 100 a file of
  // 500 bytes is cut to 100, and one of 50 grows to 100.
  if (count == 0) return Resize(*handle, handle->Position) ? 0 : -1;
  const int32_t n = WriteBytes(*handle, handle->Position, buffer, count);
  // A refused write returns -1, which must not move the position.
  if (n > 0) handle->Position += n;
  return n;
}

int32_t TMemoryFile::ReadAt(int32_t id, int64_t position, void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  if (!FindHandleRecord(id) || count <= 0) return 0;
  if (position < 0) return -1;
  return ReadBytes(position, buffer, count);
}

int32_t TMemoryFile::WriteAt(int32_t id, int64_t position, const void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count < 0) return 0;
  // Unlike Write, no bytes here change nothing; the call only tells whether the handle may write.
  if (count == 0) return RefuseWrite(*handle) ? -1 : 0;
  return WriteBytes(*handle, position, buffer, count);
}

bool TMemoryFile::SetSize(int32_t id, int64_t size) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  return handle && Resize(*handle, size);
}

int64_t TMemoryFile::MaxSize() const { return kMaxMemoryFileSize; }

int32_t TMemoryFile::ReadBytes(int64_t position, void* buffer, int32_t count) {
  if (position >= size_) return 0;
  // Reads stop at the file's end: 20 bytes asked at position 90 of 100 give 10.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position));
  CopyOut(position, static_cast<uint8_t*>(buffer), n);
  return n;
}

int32_t TMemoryFile::WriteBytes(const THandle& handle, int64_t position, const void* buffer, int32_t count) {
  if (RefuseWrite(handle)) return -1;
  // Subtracts from the limit instead of adding to the position, so a huge position cannot overflow
  // the sum.
  if (position < 0 || position > kMaxMemoryFileSize - count) return -1;
  const int64_t end = position + count;
  try {
    // Room is made before a byte is copied, so a refusal leaves the length and contents as they
    // were.
    if (end > size_ && !SetCapacity(end)) {
      engine_.SetLastOSErrorCode(DUVEZE_TABLEFULL);
      return -1;
    }
  } catch (const std::bad_alloc&) {
    engine_.SetLastOSErrorCode(DUVEZE_OSENOMEM);
    return -1;
  }
  // The gap must be cleared because blocks kept after a shrink still hold old bytes. With the
  // length cut from 500 to 100, a write at 200 first zeroes 100 to 199.
  if (position > size_) ZeroFill(size_, position);
  CopyIn(position, static_cast<const uint8_t*>(buffer), count);
  if (end > size_) size_ = end;
  return count;
}

bool TMemoryFile::Resize(const THandle& handle, int64_t size) {
  if (RefuseWrite(handle)) return false;
  if (size < 0 || size > kMaxMemoryFileSize) return false;
  try {
    if (!SetCapacity(size)) {
      engine_.SetLastOSErrorCode(DUVEZE_TABLEFULL);
      return false;
    }
  } catch (const std::bad_alloc&) {
    engine_.SetLastOSErrorCode(DUVEZE_OSENOMEM);
    return false;
  }
  if (size > size_) ZeroFill(size_, size);
  size_ = size;
  return true;
}

bool TMemoryFile::SetCapacity(int64_t size) {
  std::lock_guard<TCritSection> lock(io_lock_);
  if (size <= 0) {
    // The bytes are worked out and released while the blocks are still there to be counted.
    if (quota_) quota_->Release(BlockBytes());
    blocks_.clear();
    capacity_ = 0;
    return true;
  }
  // Rounds up to whole blocks: one byte needs one block, a full block still one, and one byte more
  // needs two.
  const int64_t wanted = (size + kMemoryFileBlockSize - 1) / kMemoryFileBlockSize;
  // Smaller sizes free nothing; only a size of 0 or less gives blocks back.
  if (static_cast<size_t>(wanted) <= blocks_.size()) return true;
  const int64_t added = (wanted - static_cast<int64_t>(blocks_.size())) * kMemoryFileBlockSize;
  if (quota_ && !quota_->Charge(added)) return false;
  // The charge covers every block this call adds; what an allocation
  // failure leaves unmade goes back.
  struct TUnused {
    TMemoryQuota* quota;
    int64_t bytes;
    ~TUnused() {
      if (quota != nullptr && bytes > 0) quota->Release(bytes);
    }
  } unused{quota_.get(), added};
  blocks_.reserve(wanted);
  while (blocks_.size() < static_cast<size_t>(wanted)) {
    blocks_.push_back(std::make_unique<uint8_t[]>(kMemoryFileBlockSize));  // zeroed
    // Each block made reduces what `unused` would return. If three are charged and the second
    // allocation throws, two blocks' bytes go back; after success nothing does.
    unused.bytes -= kMemoryFileBlockSize;
    capacity_ = static_cast<int32_t>(blocks_.size() * kMemoryFileBlockSize);
  }
  return true;
}

int32_t TMemoryFile::Capacity() {
  std::lock_guard<TCritSection> lock(io_lock_);
  return capacity_;
}

size_t TMemoryFile::BlockCount() {
  std::lock_guard<TCritSection> lock(io_lock_);
  return blocks_.size();
}

// Copies in pieces that end at block borders: 30 bytes starting 10 before a border go as 10 and
// 20. The caller must keep the range within the allocated blocks, as nothing is checked here.
void TMemoryFile::CopyOut(int64_t position, uint8_t* target, int32_t count) const {
  while (count > 0) {
    const size_t block = static_cast<size_t>(position / kMemoryFileBlockSize);
    const int32_t offset = static_cast<int32_t>(position % kMemoryFileBlockSize);
    const int32_t n = std::min(count, kMemoryFileBlockSize - offset);
    std::memcpy(target, blocks_[block].get() + offset, n);
    target += n;
    position += n;
    count -= n;
  }
}

void TMemoryFile::CopyIn(int64_t position, const uint8_t* source, int32_t count) {
  while (count > 0) {
    const size_t block = static_cast<size_t>(position / kMemoryFileBlockSize);
    const int32_t offset = static_cast<int32_t>(position % kMemoryFileBlockSize);
    const int32_t n = std::min(count, kMemoryFileBlockSize - offset);
    std::memcpy(blocks_[block].get() + offset, source, n);
    source += n;
    position += n;
    count -= n;
  }
}

// Clears from `from` up to but not including `to`, in blocks that must already exist.
void TMemoryFile::ZeroFill(int64_t from, int64_t to) {
  while (from < to) {
    const size_t block = static_cast<size_t>(from / kMemoryFileBlockSize);
    const int32_t offset = static_cast<int32_t>(from % kMemoryFileBlockSize);
    const int64_t n = std::min<int64_t>(to - from, kMemoryFileBlockSize - offset);
    std::memset(blocks_[block].get() + offset, 0, static_cast<size_t>(n));
    from += n;
  }
}

}  // namespace engine
