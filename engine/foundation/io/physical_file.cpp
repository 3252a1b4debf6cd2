/*
 * Backs the handle records of the base file with a single OS handle: a create or the first open
 * obtains it, further opens share it, and it is closed with the last record or the object.
 * Transfers find the caller's record under the I/O lock before they use the OS handle. Region
 * locks take only the region lock, so they need not wait for a transfer. `os_handle_` changes only
 * under both locks, so holding either is enough to read it; where both are taken, the I/O lock
 * comes first.
 */
#include "engine/foundation/io/physical_file.h"

#include <cerrno>
#include <climits>
#include <mutex>

#include "engine/foundation/io/engine_services.h"

namespace engine {

TPhysicalFile::TPhysicalFile(TEngineServices& engine, std::string_view name) : TBaseFile(engine, name) {}

TPhysicalFile::~TPhysicalFile() { CloseOSHandle(); }

// CreateNew and CloseHandle call this with the I/O lock already held, which works because
// TCritSection is re-entrant. The region lock keeps LockRegion and UnlockRegion on other threads
// from using the handle while it is being deleted.
void TPhysicalFile::CloseOSHandle() {
  std::lock_guard<TCritSection> io(io_lock_);
  std::lock_guard<TCritSection> regions(region_lock_);
  if (os_handle_ != INVALID_FILE_HANDLE) CloseFileHandle(os_handle_);
  os_handle_ = INVALID_FILE_HANDLE;
  ForgetRegionOwners();  // the OS dropped the locks with its handle
}

bool TPhysicalFile::IsOpen() {
  std::lock_guard<TCritSection> lock(io_lock_);
  return os_handle_ != INVALID_FILE_HANDLE;
}

int64_t TPhysicalFile::GetSize() {
  std::lock_guard<TCritSection> lock(io_lock_);
  // A file that is not open has size 0; -1 means that the size query failed.
  if (os_handle_ == INVALID_FILE_HANDLE) return 0;
  const int64_t size = FileHandleSize(os_handle_);
  if (size < 0) engine_.SetOSError();
  return size;
}

int32_t TPhysicalFile::CreateNew() {
  std::lock_guard<TCritSection> lock(io_lock_);
  // A file held by any handle is refused by CreateFileHandle, so this object's own earlier handle
  // has to go first.
  CloseOSHandle();
  TFileHandle created = INVALID_FILE_HANDLE;
  if (Unnamed) {
    created = CreateUnnamedFileHandle(name_);
  } else if (MustBeNew || CreateAsSpelled) {
    // A work file: made here and now or not at all, never through a link
    // or over a file someone put under the name; a temporary table's or
    // another temporary one is its owner's alone.
    created = CreateNewFileHandle(name_, CreateAsSpelled, CreateAsSpelled || Temporary);
  } else {
    created = CreateFileHandle(name_, Temporary, Hidden);
  }
  if (created == INVALID_FILE_HANDLE) return -static_cast<int32_t>(engine_.SetOSError());
  {
    std::lock_guard<TCritSection> regions(region_lock_);
    os_handle_ = created;
  }
  writable_ = true;
  ReadOnlyAttribute = false;
  return TBaseFile::CreateNew();
}

int32_t TPhysicalFile::OpenHandle(bool read_only) {
  std::lock_guard<TCritSection> lock(io_lock_);
  // Only the first open reaches the OS. Later ones share its handle, and with it the access and
  // sharing mode chosen then.
  if (handles_.empty() && os_handle_ == INVALID_FILE_HANDLE) {
    ReadOnlyAttribute = false;
    const int32_t state = FileReadOnlyState(name_);
    // Errors are returned negated: a missing file leaves ENOENT, which maps to 11010, so the
    // caller gets -11010.
    if (state < 0) return -static_cast<int32_t>(engine_.SetOSError());
    ReadOnlyAttribute = state == 1;
    TFileHandle opened = INVALID_FILE_HANDLE;
    writable_ = false;
    if (!ReadOnlyAttribute) {
      opened = OpenFileHandle(name_, false, Exclusive, Temporary, Hidden);
      writable_ = opened != INVALID_FILE_HANDLE;
    }
    // A file without the read-only attribute may still refuse read/write access, so reading alone
    // is tried next. `writable_` is then false although ReadOnlyAttribute is false too. If both
    // attempts fail, the error reported is that of the second.
    if (opened == INVALID_FILE_HANDLE) opened = OpenFileHandle(name_, true, Exclusive, Temporary, Hidden);
    if (opened == INVALID_FILE_HANDLE) return -static_cast<int32_t>(engine_.SetOSError());
    std::lock_guard<TCritSection> regions(region_lock_);
    os_handle_ = opened;
  }
  return TBaseFile::OpenHandle(read_only);
}

void TPhysicalFile::CloseHandle(int32_t id) {
  std::lock_guard<TCritSection> lock(io_lock_);
  // The record must go first, so that the test below sees whether it was the last one.
  TBaseFile::CloseHandle(id);
  if (handles_.empty()) CloseOSHandle();
}

int32_t TPhysicalFile::Rename(std::string_view new_name) {
  if (!RenameFileByName(name_, new_name)) return -static_cast<int32_t>(engine_.SetOSError());
  // Reached only once the OS has renamed the file, so a failed rename does not touch the base
  // class.
  return TBaseFile::Rename(new_name);
}

int32_t TPhysicalFile::Delete() {
  if (!DeleteFileByName(name_)) return -static_cast<int32_t>(engine_.SetOSError());
  return 0;
}

bool TPhysicalFile::DeleteBeforeLastClose(int32_t id) {
  std::lock_guard<TCritSection> lock(io_lock_);
  // With a second record present, the name would vanish while another user still has the file
  // open, so `id` must be the only one left.
  if (handles_.size() != 1 || FindHandle(id) < 0 || os_handle_ == INVALID_FILE_HANDLE) return false;
  // The OS handle holds the file exclusively or the call refuses: nobody
  // else has it, so its name can go before the handle closes.
  return DeleteHeldFile(os_handle_, name_);
}

int32_t TPhysicalFile::Read(int32_t id, void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  // An unknown id or a count of 0 or less gives 0, the same answer as the end of the file, and
  // sets no error.
  if (!FindHandleRecord(id) || count <= 0) return 0;
  const int32_t n = ReadFileHandle(os_handle_, buffer, count);
  if (n < 0) engine_.SetOSError();
  return n;
}

int32_t TPhysicalFile::Write(int32_t id, const void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count < 0) return 0;
  if (RefuseWrite(*handle)) return -1;
  // Writing 0 bytes cuts the file at the position: at 40 in a file of 100 bytes, 40 remain.
  // WriteFileHandle ignores an empty write, so the cut needs its own call. WriteAt has no such
  // case, and 0 bytes there change nothing.
  if (count == 0) {
    if (TruncateFileHandle(os_handle_)) return 0;
    engine_.SetOSError();
    return -1;
  }
  const int32_t n = WriteFileHandle(os_handle_, buffer, count);
  // A short write is reported as an error too, but the caller still gets the number of bytes
  // written.
  if (n != count) engine_.SetOSError();
  return n;
}

int32_t TPhysicalFile::ReadAt(int32_t id, int64_t position, void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  if (!FindHandleRecord(id) || count <= 0) return 0;
  const int32_t n = ReadFileHandleAt(os_handle_, position, buffer, count);
  if (n < 0) engine_.SetOSError();
  return n;
}

int32_t TPhysicalFile::WriteAt(int32_t id, int64_t position, const void* buffer, int32_t count) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || count < 0) return 0;
  if (RefuseWrite(*handle)) return -1;
  const int32_t n = WriteFileHandleAt(os_handle_, position, buffer, count);
  if (n != count) engine_.SetOSError();
  return n;
}

bool TPhysicalFile::SetSize(int32_t id, int64_t size) {
  std::lock_guard<TCritSection> lock(io_lock_);
  THandle* handle = FindHandleRecord(id);
  if (!handle || RefuseWrite(*handle)) return false;
  if (SetFileHandleSize(os_handle_, size)) return true;
  engine_.SetOSError();
  return false;
}

bool TPhysicalFile::Flush() {
  std::lock_guard<TCritSection> lock(io_lock_);
  if (os_handle_ == INVALID_FILE_HANDLE) return false;
  if (FlushFileHandle(os_handle_)) return true;
  engine_.SetOSError();
  return false;
}

// The position belongs to the shared OS handle, not to the record: a seek through one id also
// moves the next Read or Write through another. ReadAt and WriteAt do not depend on it.
int64_t TPhysicalFile::Seek(int32_t id, int origin, int64_t offset) {
  std::lock_guard<TCritSection> lock(io_lock_);
  if (!FindHandleRecord(id)) return 0;
  // An unknown origin moves nothing: origin 1 with offset 0 just returns the current position.
  if (origin < 0 || origin > 2) return SeekFileHandle(os_handle_, 1, 0);
  return SeekFileHandle(os_handle_, origin, offset);
}

bool TPhysicalFile::LockRegion(uint64_t offset, uint64_t length) {
  // The last byte, offset + length - 1, may not lie past INT64_MAX. Comparing length - 1 with the
  // room above `offset` avoids a sum that could wrap; the two tests before it keep both
  // subtractions from wrapping.
  if (length == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
      length - 1 > static_cast<uint64_t>(INT64_MAX) - offset) {
    return false;
  }
  std::lock_guard<TCritSection> lock(region_lock_);
  return os_handle_ != INVALID_FILE_HANDLE &&
         LockFileRegion(os_handle_, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

bool TPhysicalFile::UnlockRegion(uint64_t offset, uint64_t length) {
  // The same bounds as in LockRegion, so a range refused there never reaches the OS here.
  if (length == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
      length - 1 > static_cast<uint64_t>(INT64_MAX) - offset) {
    return false;
  }
  std::lock_guard<TCritSection> lock(region_lock_);
  return os_handle_ != INVALID_FILE_HANDLE &&
         UnlockFileRegion(os_handle_, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

}  // namespace engine
