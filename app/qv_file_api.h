// The record file layer: typed-file routines over platform::FileSystem.
//
// A file is opened by name with the process-wide file mode, read and written
// in records of a fixed size at a current position, and reports failures only
// through the calling thread's I/O result, never by throwing. Callers test
// `IOResult()` right after the operation they care about; a successful
// operation leaves the I/O result as it was, reading it resets it to 0.
// I/O results are errno values (the platform's last error).
//
// File mode (one byte, process-wide, read by every open):
//   bits 0-1  access:  0 read, 1 write, 2 or 3 read and write
//   bits 4-6  sharing: 0 or 4 share reading and writing (FileShare::kShared);
//             any other value denies others (FileShare::kExclusive; "share
//             reading only" has no weaker equivalent in the share emulation)
// The cleaner sets kCleanerFileMode (0x42) before each of its opens.
//
// Remote files: a file on a UNC path of another computer is opened "without
// client-side buffering" (see OpensUnbuffered); here that means every write
// and truncation is flushed to the device before it reports success.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace app {

inline constexpr uint8_t kCleanerFileMode = 0x42;

void SetFileMode(uint8_t mode);
uint8_t FileMode();

// Returns the calling thread's I/O result and resets it to 0.
int IOResult();

// Shared by record files and text files: a closed file has no handle and a
// record size of 0.
struct QvFileRec {
  std::unique_ptr<platform::File> handle;
  std::string name;
  int32_t record_size = 0;
  int64_t position = 0;  // bytes from the start
  bool unbuffered = false;
};
struct TQvFile : QvFileRec {};
struct TQvTxtFile : QvFileRec {};

// The open-time buffering decision. D is the folder part of `name` (up to and
// including its last '\' or ':'; '/' counts as '\'), upper-cased. When D
// holds "\\" followed by `computer_name` or by `local_ip` (substring tests,
// letter case ignored) the file is local: buffered. Otherwise a name whose
// first "\\" begins at its 1st, 2nd or 3rd character is remote: unbuffered.
// Anything else is buffered.
bool OpensUnbuffered(std::string_view name, std::string_view computer_name,
                     std::string_view local_ip);

void AssignFile(QvFileRec& file, std::string_view name);
// Opens the existing file; on success the record size is stored and the
// position is 0.
bool Reset(QvFileRec& file, int32_t record_size);
// Creates the file, or empties an existing one, then as Reset.
bool Rewrite(TQvTxtFile& file, int32_t record_size);
// Opens the existing file with record size 1, positioned at its end.
bool Append(TQvTxtFile& file);
// Closes the handle and assigns the same name again.
void CloseFile(QvFileRec& file);

// Reads count records at the position. `done` (when given) receives the whole
// records read; fewer only at the end of the file, which is no failure.
// Returns false only on a failure (I/O result set).
bool BlockRead(TQvFile& file, void* buffer, int32_t count, int32_t* done = nullptr);
// Writes count records at the position. A short write is a failure.
bool BlockWrite(QvFileRec& file, const void* buffer, int32_t count, int32_t* done = nullptr);
// The text and CR LF as one block.
bool WriteLine(TQvTxtFile& file, std::string_view text);
// Sets the position to n records; a negative position fails (EINVAL) and
// leaves the position unchanged.
bool Seek(QvFileRec& file, int64_t n);
// The position in records; 0 when the file is not open.
int64_t FilePos(const TQvFile& file);
// The size in records; -1 (I/O result set) on failure.
int64_t FileSize(QvFileRec& file);
// True when fewer than one record remains after the position, or when that
// cannot be told.
bool Eof(TQvFile& file);
// Ends the file at the position.
bool Truncate(TQvFile& file);

// A byte-range lock (platform/file.h) through the file's handle on its bytes
// from byte `offset` to the end of the addressable range
// (platform::kMaxLockEnd), never waiting: what may come after `offset`,
// records still to be appended included. Where the server enforces
// byte-range locks (an SMB share), no other handle writes there while it is
// held: such a write fails. Locally the lock excludes only other locks.
// False, the I/O result set, when refused (EAGAIN: another handle holds an
// overlapping range) or failed.
bool LockToEnd(QvFileRec& file, int64_t offset);
// Releases the range LockToEnd took at `offset`.
bool UnlockToEnd(QvFileRec& file, int64_t offset);
// The same for the bytes [offset, offset + length), length at least 1.
bool LockBytes(QvFileRec& file, int64_t offset, int64_t length);
bool UnlockBytes(QvFileRec& file, int64_t offset, int64_t length);

// True when `name` is a file (not a folder) whose modification time can be read.
bool FileExists(std::string_view name);
// Windows file attributes; only read-only (0x01) has a meaning here.
inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
bool SetFileAttr(std::string_view name, uint32_t attributes);

}  // namespace app
