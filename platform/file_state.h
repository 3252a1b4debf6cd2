// What the kernel says about a file's owner, mode and this process's access
// to it, for telling a user why a file could not be used: refused for want
// of rights (and to whom), read-only, or fine.
//
// Paths are mapped as every file operation maps them (path_map.h). Access is
// judged with the process's effective ids (faccessat with AT_EACCESS), so a
// privileged user is told what the kernel grants it, not what the mode bits
// alone would say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct FileState {
  bool exists = false;
  bool is_directory = false;
  uint32_t mode = 0;  // the permission bits (07777)
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t size = 0;
};

// The state of `path`; exists is false when it cannot be looked at.
FileState ProbeFileState(std::string_view path);

// Whether this process may read (`write` false) or write `path`.
bool MayAccess(std::string_view path, bool write);

// The effective user as "name (uid N)", or "uid N" when it has no name.
std::string EffectiveUserText();

}  // namespace platform
