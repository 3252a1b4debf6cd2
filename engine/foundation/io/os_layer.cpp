/*
 * Turns the engine's flat, handle-based calls into calls on platform objects. An open file is a
 * heap record that pairs a platform file with a position kept here: the sequential calls transfer
 * at that position and then advance it, while the positioned ones take their offset from the
 * caller and leave it alone. Calls on a file handle first test it for null. Argument checks made
 * here leave their reason in the thread's last error, which the caller must read or map before
 * another call replaces it.
 */
#include "engine/foundation/io/os_layer.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "engine/foundation/text/path_names.h"
#include "platform/clock.h"
#include "platform/error_map.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/system_info.h"

namespace engine {

// Owns the platform file, so deleting the record destroys the file object with it. Nothing here
// guards `position`: threads that share a handle must serialise the calls that read or move it.
struct TOsFile {
  std::unique_ptr<platform::File> file;
  int64_t position = 0;
};

// --- Synchronisation --------------------------------------------------------

TCritSection* AllocCritSection() { return new TCritSection; }
void InitCritSection(TCritSection*) {}
void EnterCritSection(TCritSection* section) { section->lock(); }
void LeaveCritSection(TCritSection* section) { section->unlock(); }
void DeleteCritSection(TCritSection*) {}
void FreeCritSection(TCritSection*& section) {
  delete section;
  section = nullptr;
}

TEventHandle CreateEventHandle() { return new platform::Event; }
void PulseEventHandle(TEventHandle event) { event->Pulse(); }
void ResetEventHandle(TEventHandle event) { event->Reset(); }
void SetEventHandle(TEventHandle event) { event->Set(); }
int WaitEventHandle(TEventHandle event, int64_t timeout_ms) {
  // Every result other than kSignalled is folded into 2.
  return event->Wait(timeout_ms) == platform::Event::WaitResult::kSignalled ? 1 : 2;
}
void CloseEventHandle(TEventHandle& event) {
  delete event;
  event = nullptr;
}

// --- Files ------------------------------------------------------------------

namespace {

// Takes over an opened file at position 0. A null file, the sign of a failed open, becomes the
// invalid handle, and the last error is left as it was for the caller to map.
TFileHandle Wrap(std::unique_ptr<platform::File> file) {
  if (!file) return INVALID_FILE_HANDLE;
  return new TOsFile{std::move(file), 0};
}

// True for the null handle, with EBADF as the reason. Only null is recognised, so a handle must
// not be used again once CloseFileHandle has deleted it.
bool BadHandle(TFileHandle handle) {
  if (handle) return false;
  platform::SetLastError(EBADF);
  return true;
}

}  // namespace

TFileHandle OpenFileHandle(std::string_view name, bool read_only, bool exclusive, bool, bool) {
  platform::FileOpenOptions options;
  options.access = read_only ? platform::FileAccess::kRead : platform::FileAccess::kReadWrite;
  options.share = exclusive ? platform::FileShare::kExclusive : platform::FileShare::kShared;
  options.creation = platform::FileCreation::kOpenExisting;
  return Wrap(platform::FileSystem::Default()->Open(name, options));
}

TFileHandle CreateFileHandle(std::string_view name, bool, bool) {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  options.share = platform::FileShare::kExclusive;
  options.creation = platform::FileCreation::kCreateAlways;
  return Wrap(platform::FileSystem::Default()->Open(name, options));
}

TFileHandle CreateNewFileHandle(std::string_view name, bool as_spelled, bool owner_only) {
  platform::FileOpenOptions options;
  options.owner_only = owner_only;
  options.access = platform::FileAccess::kReadWrite;
  options.share = platform::FileShare::kExclusive;
  options.creation = platform::FileCreation::kCreateNew;
  options.as_spelled = as_spelled;
  return Wrap(platform::FileSystem::Default()->Open(name, options));
}

TFileHandle CreateUnnamedFileHandle(std::string_view name) {
  platform::FileOpenOptions options;
  options.owner_only = true;
  options.access = platform::FileAccess::kReadWrite;
  options.share = platform::FileShare::kExclusive;
  options.creation = platform::FileCreation::kCreateUnnamed;
  return Wrap(platform::FileSystem::Default()->Open(name, options));
}

bool CloseFileHandle(TFileHandle handle) {
  if (BadHandle(handle)) return false;
  // Destroying the record is the whole close: no result comes back from it, so a non-null handle
  // gives true.
  delete handle;
  return true;
}

bool DeleteFileByName(std::string_view name) { return platform::FileSystem::Default()->Delete(name); }

bool DeleteHeldFile(TFileHandle handle, std::string_view name) {
  // The && keeps a null handle from being dereferenced; BadHandle has set the last error by then.
  // The other one-line calls on a handle rely on the same order.
  return !BadHandle(handle) && handle->file->DeleteHeld(name);
}

bool RenameFileByName(std::string_view old_name, std::string_view new_name) {
  return platform::FileSystem::Default()->Rename(old_name, new_name);
}

bool ReplaceFileByName(std::string_view from, std::string_view to) {
  return platform::FileSystem::Default()->Replace(from, to);
}

bool LockFileRegion(TFileHandle handle, int64_t offset, int64_t length) {
  return !BadHandle(handle) && handle->file->LockRange(offset, length);
}

bool UnlockFileRegion(TFileHandle handle, int64_t offset, int64_t length) {
  return !BadHandle(handle) && handle->file->UnlockRange(offset, length);
}

// Adds the offset to a base chosen by the origin and stores the sum; the platform file is asked
// only for its size, with origin 2. In a file of 100 bytes, origin 2 with offset -30 gives 70,
// while offset -101 is refused and the old position stays. The target is not compared with the
// size, so a position past the end is accepted.
int64_t SeekFileHandle(TFileHandle handle, int origin, int64_t offset) {
  if (BadHandle(handle)) return -1;
  int64_t base = 0;
  switch (origin) {
    case 0:
      break;
    case 1:
      base = handle->position;
      break;
    case 2:
      base = handle->file->Size();
      if (base < 0) return -1;
      break;
    default:
      platform::SetLastError(EINVAL);
      return -1;
  }
  int64_t target;
  // A large base plus a positive offset could overflow, which is undefined for signed integers;
  // the builtin reports it instead. The position is assigned only after both tests, so a refused
  // seek changes nothing.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    platform::SetLastError(EINVAL);
    return -1;
  }
  handle->position = target;
  return target;
}

int32_t ReadFileHandle(TFileHandle handle, void* buffer, int32_t count) {
  if (BadHandle(handle)) return -1;
  if (count < 0) {
    platform::SetLastError(EINVAL);
    return -1;
  }
  int64_t n = handle->file->ReadAt(handle->position, buffer, count);
  if (n < 0) return -1;
  // Advances by what was transferred, not by what was asked: at position 90, a request for 20
  // bytes that yields 10 moves the position to 100. A failed read has returned already and moves
  // nothing.
  handle->position += n;
  return static_cast<int32_t>(n);
}

int32_t WriteFileHandle(TFileHandle handle, const void* buffer, int32_t count) {
  if (BadHandle(handle)) return -1;
  if (count < 0) {
    platform::SetLastError(EINVAL);
    return -1;
  }
  if (count == 0) return 0;  // never a truncation: that is TruncateFileHandle's job
  int64_t n = handle->file->WriteAt(handle->position, buffer, count);
  if (n < 0) return -1;
  handle->position += n;
  return static_cast<int32_t>(n);
}

// Callers choose the new end by seeking first; the position itself does not move.
bool TruncateFileHandle(TFileHandle handle) {
  return !BadHandle(handle) && handle->file->Truncate(handle->position);
}

int32_t ReadFileHandleAt(TFileHandle handle, int64_t offset, void* buffer, int32_t count) {
  if (BadHandle(handle)) return -1;
  if (offset < 0 || count < 0) {
    platform::SetLastError(EINVAL);
    return -1;
  }
  return static_cast<int32_t>(handle->file->ReadAt(offset, buffer, count));
}

int32_t WriteFileHandleAt(TFileHandle handle, int64_t offset, const void* buffer, int32_t count) {
  if (BadHandle(handle)) return -1;
  if (offset < 0 || count < 0) {
    platform::SetLastError(EINVAL);
    return -1;
  }
  if (count == 0) return 0;
  return static_cast<int32_t>(handle->file->WriteAt(offset, buffer, count));
}

bool SetFileHandleSize(TFileHandle handle, int64_t size) {
  if (BadHandle(handle)) return false;
  if (size < 0) {
    platform::SetLastError(EINVAL);
    return false;
  }
  return handle->file->Truncate(size);
}

int64_t FileHandleSize(TFileHandle handle) { return BadHandle(handle) ? -1 : handle->file->Size(); }

bool FlushFileHandle(TFileHandle handle) { return !BadHandle(handle) && handle->file->Flush(); }

int32_t FileReadOnlyState(std::string_view name) {
  platform::FileInfo info;
  if (!platform::FileSystem::Default()->Stat(name, &info)) {
    // Replaces whatever reason Stat left, so any failure of Stat reads as a missing file.
    platform::SetLastError(ENOENT);
    return -1;
  }
  return info.read_only ? 1 : 0;
}

int32_t FileDOSDateTime(std::string_view name) {
  platform::FileInfo info;
  if (!platform::FileSystem::Default()->Stat(name, &info) || info.is_directory) return -1;
  std::tm t{};
  if (!platform::LocalTime(info.modified_seconds, &t)) return -1;
  int year = t.tm_year + 1900;
  // The year has 7 bits in the DOS date, counted from 1980, so 1980 + 127 = 2107 is the last one
  // that fits.
  if (year < 1980 || year > 2107) return -1;
  // Year from bit 9, month from bit 5, day in the low bits; tm_mon counts from 0, hence the + 1.
  // The time word holds the hour from bit 11, the minute from bit 5 and the seconds halved, so an
  // odd second is lost. 15 March 2024, 13:45:30 gives date 0x586F and time 0x6DAF, together
  // 0x586F6DAF.
  uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(t.tm_mon + 1) << 5) |
                  static_cast<uint32_t>(t.tm_mday);
  uint32_t time = (static_cast<uint32_t>(t.tm_hour) << 11) | (static_cast<uint32_t>(t.tm_min) << 5) |
                  static_cast<uint32_t>(t.tm_sec / 2);
  // From 2044 on the year sets the top bit and the result is negative, so callers must compare
  // with -1 and not test for less than 0. No real date gives -1 itself, as that would need month
  // 15.
  return static_cast<int32_t>((date << 16) | time);
}

bool FileExistsCheck(std::string_view name) {
  platform::FileInfo info;
  return platform::FileSystem::Default()->Stat(name, &info) && !info.is_directory;
}

void ListFiles(std::vector<std::string>& list, std::string_view mask, bool with_extensions) {
  list.clear();
  std::vector<platform::DirEntry> entries;
  // The list is already cleared, so a failed listing looks the same as a mask that matches
  // nothing.
  if (!platform::FileSystem::Default()->List(mask, &entries)) return;
  for (const platform::DirEntry& entry : entries) {
    if (entry.is_directory) continue;
    // One entry is added per file and duplicates are not removed, so without extensions files that
    // differ only there can repeat a name.
    list.push_back(with_extensions ? entry.name : RemoveFileExt(entry.name, ""));
  }
}

// --- Errors -----------------------------------------------------------------

int LastOSError() { return platform::LastError(); }
TEngineErrorCode OSErrorToEngineError() { return platform::ErrnoToEngineCode(platform::LastError()); }

// --- Locale identifiers -----------------------------------------------------

uint32_t MakeLocaleID(uint16_t language, uint16_t sort) {
  return (static_cast<uint32_t>(sort) << 16) | language;
}
// The primary language takes the low 10 bits and the sublanguage the 6 above them: primary 9 and
// sub 2 give 0x0809, which the two functions below split into 9 and 2 again. A sub of 64 or more
// loses its high bits in the cast.
uint16_t MakeLanguageID(uint8_t primary, uint8_t sub) {
  return static_cast<uint16_t>((static_cast<uint16_t>(sub) << 10) | primary);
}
uint16_t PrimaryLanguageID(uint16_t language) { return language & 0x3FF; }
uint16_t SubLanguageID(uint16_t language) { return language >> 10; }

// --- System facts -----------------------------------------------------------

std::string CurrentDirectory() { return platform::CurrentDirectory(); }
std::string TempDirectory() { return platform::TempDirectory(); }
std::string LocalComputerName() { return platform::ComputerName(); }
uint32_t CurrentProcessID() { return platform::ProcessId(); }
uint32_t CurrentThreadID() { return platform::ThreadId(); }
int64_t OSVersionNumber() { return 10 * 10000; }
uint32_t OSPlatformID() { return 2; }
uint32_t TickCount() { return platform::TickCount(); }
// Unsigned subtraction wraps modulo 2^32: start 0xFFFFFFF0 and stop 0x10 give 32.
uint32_t TicksBetween(uint32_t start, uint32_t stop) { return stop - start; }
double SystemDateTime() { return platform::SystemDateTime(); }
std::string NewGUIDText() { return platform::NewGuidText(); }

}  // namespace engine
