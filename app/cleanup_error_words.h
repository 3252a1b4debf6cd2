// The tool's words added to an engine error of the database cleanup: what
// the engine's text cannot say about why the database could not be used,
// decided from the error code and the state of the database's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_state.h"

namespace app {

// The lock file the engine keeps in a database folder.
inline constexpr std::string_view kDatabaseLockFileName = "duveze.lck";
// The tables the cleanup works on, whose data files it must read and write.
inline constexpr std::string_view kCleanupTables[] = {"computers", "computer_hardware",
                                                      "link_computer_software_registry"};

// Where the words look: the files' states and this process's access to
// them, as the kernel answers (platform/file_state.h). Tests give a fake,
// since they run as root, whom the kernel refuses almost nothing.
class CleanupFileProbe {
 public:
  virtual ~CleanupFileProbe() = default;
  virtual platform::FileState State(std::string_view path) const;
  virtual bool MayAccess(std::string_view path, bool write) const;
  virtual std::string User() const;
  // Up to `max` bytes from the start of the file, `*error` 0; when the file
  // cannot be opened or read, "" and `*error` the OS error number (EAGAIN:
  // another program holds it exclusively).
  virtual std::string Read(std::string_view path, size_t max, int* error) const;
};

// The words added to engine error `code` of the cleanup, or empty. In this
// order, the first that holds:
//  - a file that does not exist while `directory` is missing: the folder
//    as stored and the Linux path looked for;
//  - for a refused access, a lock not had, or a file not found in a folder
//    that exists: the folder may not be written ("... is read-only." when
//    no write bit is set, else permission denied, naming the user, the
//    owner and the mode); a table's data file (`table`, else each of the
//    cleanup's tables) may not be read (permission denied) or written
//    ("... is read-only." when the owner's write bit is clear, as the file
//    layer judges it, else permission denied); the lock file may not be
//    read or written, or cannot be opened or read (the cause named), or
//    its content, read whole, is damaged (only then is deleting it
//    mentioned, for when no program uses the database); a lock file that
//    another program holds exclusively is the database in use, below;
//  - a lock the engine could not have (the codes of a table, transaction
//    or lock-file lock refused, and access refused): the database
//    `directory` is in use by another program, waited `waited_ms` for it.
// Every file is named as stored and as mapped (PathAndLocal).
std::string CleanupErrorWords(uint16_t code, int64_t waited_ms, std::string_view directory,
                              std::string_view table = {}, const CleanupFileProbe* probe = nullptr);

}  // namespace app
