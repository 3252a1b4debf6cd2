/*
 * Implements record-style file access on top of platform file handles, with the position kept here
 * in bytes and passed to each read or write. AssignFile names a file, then Reset, Rewrite or
 * Append opens it through the shared Open, which applies the process-wide mode. Failures store an
 * errno value for the calling thread, and it stays until IOResult reads it. Callers therefore
 * clear old errors before the operation they want to judge.
 */
#include "app/qv_file_api.h"

#include <atomic>
#include <cerrno>

#include "app/system_facts.h"
#include "platform/last_error.h"
#include "platform/string_helpers.h"

namespace app {

namespace {

// Relaxed order is enough because the byte stands alone and no other data is published through it.
std::atomic<uint8_t> g_file_mode{0x02};
thread_local int t_io_result = 0;

// A failure whose error code is 0 becomes EIO, so it can never read as success.
void SetIOResult(int error) { t_io_result = error != 0 ? error : EIO; }
void FailWithLastError() { SetIOResult(platform::LastError()); }


// Upper-cased, with '/' read as '\'.
std::string Normalized(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c == '/' ? '\\' : platform::AsciiUpper(c);
  return out;
}

// Also records EBADF, so callers just return when this is true.
bool NotOpen(const QvFileRec& file) {
  if (file.handle) return false;
  SetIOResult(EBADF);
  return true;
}

bool Open(QvFileRec& file, platform::FileCreation creation, int32_t record_size) {
  const uint8_t mode = FileMode();
  platform::FileOpenOptions options;
  // For the cleaner's mode 0x42 the low bits give 2, read and write, and the sharing bits give 4,
  // shared. Access 1 also opens for reading.
  options.access = (mode & 0x03) == 0 ? platform::FileAccess::kRead : platform::FileAccess::kReadWrite;
  const int share = (mode >> 4) & 0x07;
  options.share = share == 0 || share == 4 ? platform::FileShare::kShared : platform::FileShare::kExclusive;
  options.creation = creation;
  const SystemFacts& facts = Facts();
  file.unbuffered = OpensUnbuffered(file.name, facts.computer_name, facts.local_ip);
  // Closing the old handle before anything can fail means a failed open leaves the file not open,
  // and later calls get EBADF.
  file.handle.reset();
  // Guarantees a record size of at least 1 on an open file, so the divisions by it below never
  // meet 0.
  if (record_size < 1) {
    SetIOResult(EINVAL);
    return false;
  }
  file.handle = platform::FileSystem::Default()->Open(file.name, options);
  if (!file.handle) {
    FailWithLastError();
    return false;
  }
  file.record_size = record_size;
  file.position = 0;
  return true;
}

bool BadLockOffset(int64_t offset) {
  if (offset >= 0) return false;
  SetIOResult(EINVAL);
  return true;
}

// The length of a range from `offset` to kMaxLockEnd; from 0 one byte
// short of it, the most a length can say (no file reaches that byte). A
// negative offset, refused before the length counts, gets the same.
int64_t LengthToEnd(int64_t offset) {
  // Both ends count, hence the + 1: offset 100 gives kMaxLockEnd - 99 bytes, the last one at
  // kMaxLockEnd.
  return offset <= 0 ? platform::kMaxLockEnd : platform::kMaxLockEnd - offset + 1;
}

// The flush that stands for writing through to a remote server.
bool WriteThrough(QvFileRec& file) {
  // Buffered files succeed without a flush. When a flush fails the data has already been written
  // and the position moved, yet the caller sees false.
  if (!file.unbuffered || file.handle->Flush()) return true;
  FailWithLastError();
  return false;
}

}  // namespace

void SetFileMode(uint8_t mode) { g_file_mode.store(mode, std::memory_order_relaxed); }
uint8_t FileMode() { return g_file_mode.load(std::memory_order_relaxed); }

int IOResult() {
  const int result = t_io_result;
  t_io_result = 0;
  return result;
}

bool OpensUnbuffered(std::string_view name, std::string_view computer_name,
                     std::string_view local_ip) {
  const std::string whole = Normalized(name);
  const size_t folder_end = whole.find_last_of("\\:");
  const std::string folder = folder_end == std::string::npos ? std::string() : whole.substr(0, folder_end + 1);
  for (std::string_view self : {computer_name, local_ip}) {
    // An empty name must be skipped: the search would then be for the two backslashes alone and
    // would make every UNC folder local.
    if (!self.empty() && folder.find("\\\\" + Normalized(self)) != std::string::npos) return false;
  }
  const size_t unc = whole.find("\\\\");
  // With computer PC1, \\SRV\Log\a.dat has its backslashes at 0 and is remote; with computer SRV
  // the loop above has already returned false.
  return unc != std::string::npos && unc <= 2;
}

void AssignFile(QvFileRec& file, std::string_view name) {
  file.handle.reset();
  file.name = std::string(name);
  file.record_size = 0;
  file.position = 0;
  file.unbuffered = false;
}

bool Reset(QvFileRec& file, int32_t record_size) {
  return Open(file, platform::FileCreation::kOpenExisting, record_size);
}

bool Rewrite(TQvTxtFile& file, int32_t record_size) {
  return Open(file, platform::FileCreation::kCreateAlways, record_size);
}

bool Append(TQvTxtFile& file) {
  if (!Open(file, platform::FileCreation::kOpenExisting, 1)) return false;
  const int64_t size = file.handle->Size();
  if (size < 0) {
    FailWithLastError();
    file.handle.reset();  // not positioned at the end: nothing may be written
    return false;
  }
  file.position = size;
  return true;
}

void CloseFile(QvFileRec& file) {
  // The name is kept across the reset of all fields, so the file can be opened again without a new
  // AssignFile.
  std::string name = std::move(file.name);
  AssignFile(file, name);
}

bool BlockRead(TQvFile& file, void* buffer, int32_t count, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (NotOpen(file)) return false;
  // Multiplied in 64 bits, since count times record size can exceed 32 bits.
  const int64_t bytes = int64_t{count} * file.record_size;
  if (bytes <= 0) return true;
  const int64_t got = file.handle->ReadAt(file.position, buffer, bytes);
  if (got < 0) {
    FailWithLastError();
    return false;
  }
  // The position moves by bytes, not whole records: asking for 3 records of 100 bytes with 250
  // left advances 250 and sets done to 2.
  file.position += got;
  if (done != nullptr) *done = static_cast<int32_t>(got / file.record_size);
  return true;
}

bool BlockWrite(QvFileRec& file, const void* buffer, int32_t count, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (NotOpen(file)) return false;
  const int64_t bytes = int64_t{count} * file.record_size;
  if (bytes <= 0) return true;
  const int64_t put = file.handle->WriteAt(file.position, buffer, bytes);
  if (put < 0) {
    FailWithLastError();
    return false;
  }
  // Position and done are updated before the short-write test, so after a failure they tell how
  // much went out. With 150 of 200 bytes written at record size 100, done is 1.
  file.position += put;
  if (done != nullptr) *done = static_cast<int32_t>(put / file.record_size);
  if (put < bytes) {
    SetIOResult(platform::LastError() != 0 ? platform::LastError() : ENOSPC);
    return false;
  }
  return WriteThrough(file);
}

bool WriteLine(TQvTxtFile& file, std::string_view text) {
  if (NotOpen(file)) return false;
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  // One block of the line's bytes, whatever the record size.
  const int64_t put = file.handle->WriteAt(file.position, line.data(), static_cast<int64_t>(line.size()));
  if (put < 0) {
    FailWithLastError();
    return false;
  }
  file.position += put;
  if (put < static_cast<int64_t>(line.size())) {
    SetIOResult(platform::LastError() != 0 ? platform::LastError() : ENOSPC);
    return false;
  }
  return WriteThrough(file);
}

bool Seek(QvFileRec& file, int64_t n) {
  if (NotOpen(file)) return false;
  // Dividing the limit instead of multiplying n keeps the check itself from overflowing. A
  // position beyond the end of the file is accepted.
  if (n < 0 || n > INT64_MAX / (file.record_size > 0 ? file.record_size : 1)) {
    SetIOResult(EINVAL);
    return false;
  }
  file.position = n * file.record_size;
  return true;
}

int64_t FilePos(const TQvFile& file) {
  if (!file.handle || file.record_size <= 0) return 0;
  // Rounds down when the position lies inside a record.
  return file.position / file.record_size;
}

int64_t FileSize(QvFileRec& file) {
  if (NotOpen(file)) return -1;
  const int64_t size = file.handle->Size();
  if (size < 0) {
    FailWithLastError();
    return -1;
  }
  // An incomplete last record is not counted: 250 bytes at record size 100 give 2.
  return size / file.record_size;
}

bool Eof(TQvFile& file) {
  if (NotOpen(file)) return true;
  const int64_t size = file.handle->Size();
  if (size < 0) {
    FailWithLastError();
    // Returning true on failure ends a read loop; IOResult tells this apart from a real end of
    // file.
    return true;
  }
  return size - file.position < file.record_size;
}

bool Truncate(TQvFile& file) {
  if (NotOpen(file)) return false;
  // Cuts at the byte position, so the caller seeks first; Seek to 0 and then Truncate empties the
  // file.
  if (!file.handle->Truncate(file.position)) {
    FailWithLastError();
    return false;
  }
  return WriteThrough(file);
}

bool LockBytes(QvFileRec& file, int64_t offset, int64_t length) {
  // The handle is tested first, so a closed file reports EBADF even when the offset is negative
  // too.
  if (NotOpen(file) || BadLockOffset(offset)) return false;
  if (file.handle->LockRange(offset, length)) return true;
  FailWithLastError();
  return false;
}

bool UnlockBytes(QvFileRec& file, int64_t offset, int64_t length) {
  if (NotOpen(file) || BadLockOffset(offset)) return false;
  if (file.handle->UnlockRange(offset, length)) return true;
  FailWithLastError();
  return false;
}

bool LockToEnd(QvFileRec& file, int64_t offset) {
  return LockBytes(file, offset, LengthToEnd(offset));
}

bool UnlockToEnd(QvFileRec& file, int64_t offset) {
  // Uses the same length calculation as LockToEnd, so equal offsets name exactly the range that
  // was locked.
  return UnlockBytes(file, offset, LengthToEnd(offset));
}

bool FileExists(std::string_view name) {
  platform::FileInfo info;
  return platform::FileSystem::Default()->Stat(name, &info) && !info.is_directory;
}

bool SetFileAttr(std::string_view name, uint32_t attributes) {
  // Only the read-only bit counts: 0x01 sets the attribute, 0x80 clears it. Failure shows in the
  // return value alone; the I/O result is not set here.
  return platform::FileSystem::Default()->SetReadOnly(name, (attributes & kFileAttributeReadOnly) != 0);
}

}  // namespace app
