/*
 * Finds a plain cause for a database error by ruling out one explanation after another. The error
 * code first decides whether there is anything to add; then the folder, the table files and the
 * lock file are probed in turn, and the first one that explains the failure supplies the whole
 * message. The helpers return an empty string for "no objection here", which lets the search go
 * on. Only when none objects is the database said to be in use. Everything learnt about the files
 * comes through CleanupFileProbe, so a substitute can steer each branch.
 */
#include "app/cleanup_error_words.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "app/open_failure.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/lock_file_content.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace app {

platform::FileState CleanupFileProbe::State(std::string_view path) const { return platform::ProbeFileState(path); }

bool CleanupFileProbe::MayAccess(std::string_view path, bool write) const { return platform::MayAccess(path, write); }

std::string CleanupFileProbe::User() const { return platform::EffectiveUserText(); }

std::string CleanupFileProbe::Read(std::string_view path, size_t max, int* error) const {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kRead;
  options.share = platform::FileShare::kShared;
  std::unique_ptr<platform::File> file = platform::FileSystem::Default()->Open(path, options);
  // EIO stands in when the platform recorded no error number, so a failed open or read never
  // reports 0, which callers take as success.
  if (!file) {
    *error = platform::LastError() != 0 ? platform::LastError() : EIO;
    return std::string();
  }
  std::string bytes(max, '\0');
  const int64_t got = file->ReadAt(0, bytes.data(), static_cast<int64_t>(max));
  if (got < 0) {
    *error = platform::LastError() != 0 ? platform::LastError() : EIO;
    return std::string();
  }
  *error = 0;
  // The string was made `max` bytes long for the read; it is cut to what arrived, so its size
  // tells the caller about a short read.
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

namespace {

std::string OwnerAndMode(const platform::FileState& state) {
  char text[64];
  std::snprintf(text, sizeof text, "owner uid %u, mode %04o", state.uid, state.mode);
  return text;
}

// Looks at the write bits of owner, group and others: mode 0555 has none, while 0575 has one and
// so leads to the permission wording instead. FileWords tests the owner's bit alone.
bool NoWriteBit(const platform::FileState& state) { return (state.mode & 0222) == 0; }

// A lock file whose content the engine cannot read: too short for its
// header, a list length that does not fit, or names that run past the
// list. An empty file is one being made, not damaged; bytes read short of
// what the file held (it changed meanwhile) judge nothing.
bool LockFileDamaged(const std::string& bytes, int64_t size, size_t asked) {
  if (size <= 0) return false;
  // The read stops at `asked`, so a longer file only has to deliver that many bytes to count as
  // fully read.
  if (bytes.size() < std::min(static_cast<uint64_t>(size), static_cast<uint64_t>(asked))) return false;
  if (bytes.size() < engine::kLockFileHeaderSize) return true;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The length stored at byte 4 counts from its own position, so the content ends at 4 + length. A
  // length of 20 means 24 bytes in all, with the names in the 16 bytes from 8 to 23. The validity
  // test must come before the parse, since a length under 4 would make length - 4 wrap around.
  const uint32_t length = platform::LoadLE32(data + 4);
  if (!engine::LockFileLengthValid(length, static_cast<uint64_t>(size))) return true;
  if (bytes.size() < 4 + static_cast<size_t>(length)) return false;  // read short: judge nothing
  std::vector<std::string> names;
  return !engine::ParseLockFileNames(std::span<const uint8_t>(data + 8, length - 4), names);
}

// Gives the reason a file cannot be used, or an empty string. A missing file and a directory also
// give an empty string, so absence is never reported from here. Reading is tested before writing,
// so a file that allows neither is described by the refused read.
std::string FileWords(const CleanupFileProbe& probe, const std::string& file) {
  const platform::FileState state = probe.State(file);
  if (!state.exists || state.is_directory) return std::string();
  if (!probe.MayAccess(file, false)) {
    return "Permission denied: " + probe.User() + " may not read " + PathAndLocal(file) + " (" +
           OwnerAndMode(state) + ").";
  }
  // Read-only as the file layer judges it: by the owner's write bit, for
  // every user (root included).
  if ((state.mode & 0200) == 0) return PathAndLocal(file) + " is read-only.";
  if (probe.MayAccess(file, true)) return std::string();
  return "Permission denied: " + probe.User() + " may not write " + PathAndLocal(file) + " (" +
         OwnerAndMode(state) + ").";
}

// Follows the pattern of FileWords for the folder itself. A missing folder yields nothing here,
// because CleanupErrorWords reports that case itself, and only for the code of a file not found.
std::string FolderWords(const CleanupFileProbe& probe, std::string_view directory) {
  const platform::FileState state = probe.State(directory);
  if (!state.exists || !state.is_directory) return std::string();
  const std::string named = "the database folder " + PathAndLocal(directory);
  if (!probe.MayAccess(directory, false)) {
    return "Permission denied: " + probe.User() + " may not read " + named + " (" + OwnerAndMode(state) + ").";
  }
  if (probe.MayAccess(directory, true)) return std::string();
  if (NoWriteBit(state)) {
    return "The database folder " + PathAndLocal(directory) +
           " is read-only: the cleanup writes its tables and their journals there.";
  }
  return "Permission denied: " + probe.User() + " may not write in " + named + " (" + OwnerAndMode(state) +
         "); the cleanup writes its tables and their journals there.";
}

// The codes for which the whole search is worth making. DUVEZE_OSENOENT is left out on purpose:
// the caller treats it apart, as it must never end in the "in use" message.
bool IsLockOrAccessCode(uint16_t code) {
  switch (code) {
    case engine::DUVEZE_LOCKREADLOCK:
    case engine::DUVEZE_LOCKWRITELOCK:
    case engine::DUVEZE_READLOCK:
    case engine::DUVEZE_WRITELOCK:
    case engine::DUVEZE_TRANSLOCK:
    case engine::DUVEZE_LOCKED:
    case engine::DUVEZE_RECLOCKFAILED:
    case engine::DUVEZE_OSEACCES:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CleanupErrorWords(uint16_t code, int64_t waited_ms, std::string_view directory, std::string_view table,
                              const CleanupFileProbe* probe) {
  // Lives on the stack for the length of the call and serves when no probe is given.
  const CleanupFileProbe real;
  const CleanupFileProbe& files = probe != nullptr ? *probe : real;
  const bool lock_or_access = IsLockOrAccessCode(code);
  // Three ways lead on from here. A file not found in a missing folder is answered at once; in an
  // existing folder it goes on to the permission checks; a code that is neither this nor a lock or
  // access code gets no words.
  if (code == engine::DUVEZE_OSENOENT) {
    const platform::FileState folder = files.State(directory);
    if (!folder.exists || !folder.is_directory) {
      return "The database folder " + PathAndLocal(directory) + " does not exist.";
    }
  } else if (!lock_or_access) {
    return std::string();
  }

  // Refused for want of rights: the folder, then the tables' data files.
  if (std::string words = FolderWords(files, directory); !words.empty()) return words;
  // A named table narrows the search to its own file; without one, all the cleanup's tables are
  // tried in order and the first with a problem is reported.
  std::vector<std::string> tables;
  if (!table.empty()) {
    tables.emplace_back(table);
  } else {
    tables.assign(std::begin(kCleanupTables), std::end(kCleanupTables));
  }
  for (const std::string& name : tables) {
    std::string file = std::string(directory) + "\\" + name;
    // The name "computers" becomes computers.dat, while a name that already has a dot is used as
    // it stands.
    if (name.find('.') == std::string::npos) file += ".dat";
    if (std::string words = FileWords(files, file); !words.empty()) return words;
  }
  if (!lock_or_access) return std::string();  // a file missing for another reason: the engine's text says it

  const std::string lock_file = std::string(directory) + "\\" + std::string(kDatabaseLockFileName);
  if (std::string words = FileWords(files, lock_file); !words.empty()) return words;
  const platform::FileState lock_state = files.State(lock_file);
  if (lock_state.exists && !lock_state.is_directory) {
    // Header plus the greatest list length bounds the read, however large the file is.
    const size_t asked = engine::kLockFileHeaderSize + engine::kMaxLockFileLength;
    int error = 0;
    const std::string bytes = files.Read(lock_file, asked, &error);
    // The open can still be refused after FileWords found no objection, so the refusal is reported
    // from the read's own error as well.
    if (error == EACCES || error == EPERM) {
      return "Permission denied: " + files.User() + " may not read " + PathAndLocal(lock_file) + " (" +
             OwnerAndMode(lock_state) + ").";
    }
    // The three excluded errors mean that the file is busy rather than broken; they fall through
    // to the "in use" message at the end.
    if (error != 0 && error != EAGAIN && error != EWOULDBLOCK && error != EBUSY) {
      return "The database's lock file " + PathAndLocal(lock_file) + " could not be read (" +
             std::strerror(error) + "), so the database could not be locked.";
    }
    // Held exclusively by another program: the database is in use (below).
    if (error == 0 && LockFileDamaged(bytes, lock_state.size, asked)) {
      return "The database's lock file " + PathAndLocal(lock_file) +
             " is damaged (its table list cannot be read), so the database could not be locked for writing. When "
             "no program uses the database, delete the lock file and try again.";
    }
  }

  char waited[48];
  // A negative wait is shown as 0.0 s; 1500 ms becomes "1.5 s".
  std::snprintf(waited, sizeof waited, "%.1f s", static_cast<double>(std::max<int64_t>(waited_ms, 0)) / 1000.0);
  // Reached by elimination: the code speaks of a lock or refused access, yet the folder, the
  // tables and the lock file gave no other cause.
  return "The database " + PathAndLocal(directory) +
         " is in use by another program (a running Halcrest console holds it); waited " + waited +
         " for it. Close the console and try again.";
}

}  // namespace app
