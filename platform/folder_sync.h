// Internal to platform/: makes a rename in a folder durable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace platform {

// fsync of the folder that holds `local_path` (a Linux path), so that a file
// renamed into it survives a power loss. Best effort: a folder that cannot
// be opened or synced leaves the rename as durable as the file system makes
// it by itself.
inline void SyncParentFolder(const std::string& local_path) {
  const size_t slash = local_path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : local_path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace platform
