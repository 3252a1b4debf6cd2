// The engine's operating-system layer: every OS call of the engine goes
// through these free routines, which translate between the engine's types
// (names of at most 255 characters, booleans, 64-bit offsets) and platform/.
//
// No routine raises. Failure shows as an invalid handle, false, -1 or a result
// code; the reason stays in the calling thread's last error until the caller
// maps it with `OSErrorToEngineError` (through `TDataEngine::SetOSError`).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/errors/error_codes.h"

namespace platform {
class Event;
}

namespace engine {

// --- Synchronisation --------------------------------------------------------

// The engine's critical section: re-entrant, like the OS's.
using TCritSection = std::recursive_mutex;

TCritSection* AllocCritSection();
void InitCritSection(TCritSection* section);  // nothing left to do: Alloc constructs
void EnterCritSection(TCritSection* section);
void LeaveCritSection(TCritSection* section);
void DeleteCritSection(TCritSection* section);  // nothing left to do: Free destroys
void FreeCritSection(TCritSection*& section);   // frees and sets to null

// Manual-reset events, created not signalled. A pulse wakes every thread
// already waiting and can never be lost by one of them.
using TEventHandle = platform::Event*;
TEventHandle CreateEventHandle();
void PulseEventHandle(TEventHandle event);
void ResetEventHandle(TEventHandle event);
void SetEventHandle(TEventHandle event);
// 1 when signalled, 2 on time-out (0 abandoned and 3 other never occur here).
int WaitEventHandle(TEventHandle event, int64_t timeout_ms);
void CloseEventHandle(TEventHandle& event);

// --- Files ------------------------------------------------------------------

// An open engine file: a platform file and the position that Seek, Read,
// Write and Truncate work at. Null is the invalid handle.
struct TOsFile;
using TFileHandle = TOsFile*;
inline constexpr TFileHandle INVALID_FILE_HANDLE = nullptr;

// Opens an existing file, read-only or read/write; Exclusive shares it with
// nobody, otherwise it shares reading and writing. Temporary and Hidden are
// attributes without effect here (the file registry deletes temporary files).
TFileHandle OpenFileHandle(std::string_view name, bool read_only, bool exclusive, bool temporary,
                           bool hidden);
// Creates or empties a file, read/write and exclusive. A file another handle
// holds is refused, never emptied.
TFileHandle CreateFileHandle(std::string_view name, bool temporary, bool hidden);
// Creates a file that must not exist yet (O_EXCL), read/write and
// exclusive: a name that another process took between choosing and creating
// fails with EEXIST instead of emptying that process's file. `as_spelled`:
// the name's last component is taken as spelled, for a name known free in
// every case (no listing of its folder for a case variant). A link under
// the name is never followed (EEXIST). `owner_only`: mode 0600.
TFileHandle CreateNewFileHandle(std::string_view name, bool as_spelled = false, bool owner_only = false);
// Creates a file without a name in the folder of `name` (O_TMPFILE where the
// file system has it), read/write, exclusive and its owner's only: it goes
// with its handle, also when the process is killed (platform/file.h).
TFileHandle CreateUnnamedFileHandle(std::string_view name);
bool CloseFileHandle(TFileHandle handle);
bool DeleteFileByName(std::string_view name);  // refused while held open
// Removes `name`, the file `handle` names and holds exclusively, before the
// handle closes: without the reopening DeleteFileByName needs. False when
// the handle is shared or `name` no longer names its file.
bool DeleteHeldFile(TFileHandle handle, std::string_view name);
bool RenameFileByName(std::string_view old_name, std::string_view new_name);  // never overwrites
// Moves a completely written `from` over `to` in one step (rename), `to`
// missing or not; refused while a handle holds `to` or it is read-only.
bool ReplaceFileByName(std::string_view from, std::string_view to);
// Non-blocking exclusive byte-range locks; any overlap with a range held by
// any handle (this one too), in any process, is refused. Unlock takes exactly
// a locked range.
bool LockFileRegion(TFileHandle handle, int64_t offset, int64_t length);
bool UnlockFileRegion(TFileHandle handle, int64_t offset, int64_t length);
// Origin 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position, -1 on failure (a negative result is refused).
int64_t SeekFileHandle(TFileHandle handle, int origin, int64_t offset);
// Bytes read (0 at the end of the file), -1 on failure.
int32_t ReadFileHandle(TFileHandle handle, void* buffer, int32_t count);
// Bytes written, -1 on failure. Writing 0 bytes changes nothing.
int32_t WriteFileHandle(TFileHandle handle, const void* buffer, int32_t count);
bool TruncateFileHandle(TFileHandle handle);  // the end of the file at the position
// Positioned transfers: at `offset`, whatever the handle's position, which
// they leave where it was (pread and pwrite). Bytes read (0 at or past the
// end of the file) or written, -1 on failure; a negative offset or count
// fails with EINVAL. Writing 0 bytes changes nothing.
int32_t ReadFileHandleAt(TFileHandle handle, int64_t offset, void* buffer, int32_t count);
int32_t WriteFileHandleAt(TFileHandle handle, int64_t offset, const void* buffer, int32_t count);
// Sets the end of the file at `size` (cutting or extending with zeros),
// leaving the position.
bool SetFileHandleSize(TFileHandle handle, int64_t size);
// The size of the open file (fstat), leaving the position; -1 on failure.
int64_t FileHandleSize(TFileHandle handle);
bool FlushFileHandle(TFileHandle handle);
// 1 read-only, 0 writable, -1 missing (last error ENOENT, so mapping gives 11010).
int32_t FileReadOnlyState(std::string_view name);
// The last-write time of a file (not a directory) as a local DOS date-time:
// date word high, time word low. -1 when missing, a directory, or outside
// 1980..2107.
int32_t FileDOSDateTime(std::string_view name);
// True for an existing file that is not a directory, whatever its date.
bool FileExistsCheck(std::string_view name);
// Clears `list`, then adds every file (not directory) matching `mask`
// (a path whose last component holds `*`/`?`), without the extension unless
// `with_extensions`.
void ListFiles(std::vector<std::string>& list, std::string_view mask, bool with_extensions);

// --- Errors -----------------------------------------------------------------

int LastOSError();  // the calling thread's last error
// Maps the calling thread's last error to an engine code.
TEngineErrorCode OSErrorToEngineError();

// --- Locale identifiers -----------------------------------------------------

uint32_t MakeLocaleID(uint16_t language, uint16_t sort);
uint16_t MakeLanguageID(uint8_t primary, uint8_t sub);
uint16_t PrimaryLanguageID(uint16_t language);
uint16_t SubLanguageID(uint16_t language);

// --- Fixed texts ------------------------------------------------------------

inline constexpr std::string_view PathDelimStr = "\\";
inline constexpr std::string_view AltPathDelimStr = "/";
inline constexpr std::string_view DriveDelimStr = ":";
inline constexpr std::string_view ExtDelimStr = ".";

// --- System facts -----------------------------------------------------------

std::string CurrentDirectory();
std::string TempDirectory();
std::string LocalComputerName();
uint32_t CurrentProcessID();
uint32_t CurrentThreadID();
// There is no Windows version here: the answer is that of an NT-family
// system (10.0, platform 2), never the Windows 95 family (4.0, platform 1).
int64_t OSVersionNumber();  // currency: value x 10,000
uint32_t OSPlatformID();
uint32_t TickCount();
// Stop - Start as unsigned 32-bit, so one wrap of the counter still counts.
uint32_t TicksBetween(uint32_t start, uint32_t stop);
double SystemDateTime();  // current UTC time as a date-time
std::string NewGUIDText();

}  // namespace engine
