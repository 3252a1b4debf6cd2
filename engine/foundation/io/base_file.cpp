/*
 * Keeps the shared state of one file: its size, a list of handles each with its own position and
 * read-only flag, and the byte ranges locked on it. The transfers here move no bytes; they look up
 * the handle, check the request and adjust size and position. Handles, positions and size are
 * worked on under the I/O lock, ranges and their owners under the region lock. Several methods
 * call another that takes the same lock again, so both locks must be re-entrant. A handle id comes
 * from CreateNew or OpenHandle and counts as unknown once CloseHandle has dropped it.
 */
#include "engine/foundation/io/base_file.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "engine/foundation/io/engine_services.h"

namespace engine {

namespace {

constexpr size_t kInitialHandleCapacity = 64;

}  // namespace

TBaseFile::TBaseFile(TEngineServices& engine, std::string_view name) : engine_(engine), name_(name) {
  handles_.reserve(kInitialHandleCapacity);
}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetSize() {
  std::lock_guard<TCritSection> lock(io_lock_);
  return size_;
}

// Handles already open stay in the list with their positions, which may now lie past the new end.
// The lock is held into OpenHandle, so no other thread can change the size between the two steps.
int32_t TBaseFile::CreateNew() {
  std::lock_guard<TCritSection> lock(io_lock_);
  size_ = 0;
  return OpenHandle(false);
}

int32_t TBaseFile::OpenHandle(bool read_only) {
  std::lock_guard<TCritSection> lock(io_lock_);
  // Ids stay positive: after 2^31 - 1 opens they start again at 1, passing
  // over the ids of handles still open (a file kept in memory lives as long
  // as the engine, and a handle opened early may still be in use).
  int32_t id = next_handle_id_;
  do {
    id = id == INT32_MAX ? 1 : id + 1;
  } while (FindHandleRecord(id));
  next_handle_id_ = id;
  THandle handle;
  handle.Id = id;
  handle.ReadOnly = read_only || !writable_;
  handles_.push_back(handle);
  return handle.Id;
}

void TBaseFile::CloseHandle(int32_t id) {
  std::lock_guard<TCritSection> lock(io_lock_);
  int32_t index = FindHandle(id);
  if (index >= 0) handles_.erase(handles_.begin() + index);
}

int32_t TBaseFile::Rename(std::string_view new_name) {
  name_ = std::string(new_name);
  return 0;
}

int32_t TBaseFile::Delete() { return 0; }

bool TBaseFile::DeleteBeforeLastClose(int32_t) { return false; }

int32_t TBaseFile::Read(int32_t id, void*, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count <= 0) return 0;
  // Seek and SetSize can leave a position outside the file; such a read gives 0 bytes and does not
  // move it. With size 100, position 90 and count 20, 10 bytes are reported and the position
  // becomes 100.
  if (handle->Position < 0 || handle->Position > size_) return 0;
  int64_t available = size_ - handle->Position;
  int32_t n = available < count ? static_cast<int32_t>(available) : count;
  handle->Position += n;
  return n;
}

int32_t TBaseFile::Write(int32_t id, const void*, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count < 0) return 0;
  if (RefuseWrite(*handle)) return -1;
  if (handle->Position < 0) return -1;  // never a write before the start
  if (count == 0) {
    size_ = handle->Position;
    return 0;
  }
  int64_t end;
  // Seek accepts positions up to the 64-bit limit, so the sum is checked before size or position
  // changes.
  if (__builtin_add_overflow(handle->Position, static_cast<int64_t>(count), &end)) return -1;
  if (end > size_) size_ = end;
  handle->Position = end;
  return count;
}

int32_t TBaseFile::ReadAt(int32_t id, int64_t position, void*, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  if (!FindHandleRecord(id) || count <= 0) return 0;
  if (position < 0) return -1;
  if (position >= size_) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, size_ - position));
}

int32_t TBaseFile::WriteAt(int32_t id, int64_t position, const void*, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count < 0) return 0;
  if (RefuseWrite(*handle)) return -1;
  // Subtracting count from the limit keeps the test itself from overflowing: with a limit of 2^63
  // - 1 and count 10, the highest accepted position is 2^63 - 11.
  if (position < 0 || position > MaxSize() - count) return -1;
  if (count > 0 && position + count > size_) size_ = position + count;
  return count;
}

bool TBaseFile::SetSize(int32_t id, int64_t size) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || RefuseWrite(*handle) || size < 0 || size > MaxSize()) return false;
  size_ = size;
  return true;
}

int64_t TBaseFile::MaxSize() const { return INT64_MAX; }

bool TBaseFile::Flush() { return true; }

int64_t TBaseFile::Seek(int32_t id, int origin, int64_t offset) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle) return 0;
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = handle->Position;
      break;
    case 2:
      base = size_;
      break;
    default:
      return handle->Position;
  }
  int64_t target;
  // A position that cannot be represented is refused and leaves the old one.
  if (!__builtin_add_overflow(base, offset, &target)) handle->Position = target;
  return handle->Position;
}

bool TBaseFile::LockRegion(uint64_t offset, uint64_t length) {
  // The offset is tested first so that the subtraction cannot wrap; the last byte then fits a
  // signed 64-bit value.
  if (length == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
      length - 1 > static_cast<uint64_t>(INT64_MAX) - offset) {
    return false;
  }
  const int64_t start = static_cast<int64_t>(offset);
  const int64_t last = static_cast<int64_t>(offset + length - 1);
  std::lock_guard<TCritSection> lock(region_lock_);
  // The only held range that can overlap is the last one starting at or
  // before `last`: every earlier one ends before it begins.
  auto after = regions_.upper_bound(last);
  // With 100..109 held, a request for 105..114 finds that range and is refused because 109 >= 105,
  // while 110..119 and 90..99 are granted.
  if (after != regions_.begin() && std::prev(after)->second >= start) return false;
  regions_.emplace_hint(after, start, last);
  return true;
}

bool TBaseFile::UnlockRegion(uint64_t offset, uint64_t) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  std::lock_guard<TCritSection> lock(region_lock_);
  return regions_.erase(static_cast<int64_t>(offset)) == 1;
}

// One hold of the region lock covers both maps, so no other thread sees the range without its
// owner.
bool TBaseFile::LockRegionFor(int32_t id, uint64_t offset, uint64_t length) {
  std::lock_guard<TCritSection> lock(region_lock_);
  if (!LockRegion(offset, length)) return false;
  // Held ranges never share a first byte: the owner goes in its place.
  owners_.insert_or_assign(static_cast<int64_t>(offset), id);
  return true;
}

bool TBaseFile::UnlockRegionFor(int32_t id, uint64_t offset, uint64_t length) {
  std::lock_guard<TCritSection> lock(region_lock_);
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  auto at = owners_.find(static_cast<int64_t>(offset));
  if (at == owners_.end() || at->second != id) return false;
  // The owner entry goes only after the range is released, so a failed unlock leaves the ownership
  // intact.
  if (!UnlockRegion(offset, length)) return false;
  owners_.erase(at);
  return true;
}

int32_t TBaseFile::FindHandle(int32_t id) {
  std::lock_guard<TCritSection> lock(io_lock_);
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].Id == id) return static_cast<int32_t>(i);
  }
  return -1;
}

uint16_t TBaseFile::OpenCount() {
  std::lock_guard<TCritSection> lock(io_lock_);
  // Capped because a plain cast would turn 65,536 open handles into 0.
  return static_cast<uint16_t>(std::min<size_t>(handles_.size(), UINT16_MAX));
}

// Call with the I/O lock held: the pointer goes into the vector, and adding or erasing a handle
// can invalidate it.
TBaseFile::THandle* TBaseFile::FindHandleRecord(int32_t id) {
  for (THandle& handle : handles_) {
    if (handle.Id == id) return &handle;
  }
  return nullptr;
}

bool TBaseFile::RefuseWrite(const THandle& handle) {
  if (!handle.ReadOnly) return false;
  engine_.SetLastOSErrorCode(DUVEZE_OSEACCES);
  return true;
}

}  // namespace engine
