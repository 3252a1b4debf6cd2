/*
 * Answers questions about a path's owner, mode and access by mapping it to a local path and asking
 * the kernel, and names the effective user from the password database.
 */
#include "platform/file_state.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/path_map.h"

namespace platform {

FileState ProbeFileState(std::string_view path) {
  FileState state;
  struct stat info {};
  // stat follows symbolic links, so a dangling link also returns the default state.
  if (::stat(ToLocalPath(path).c_str(), &info) != 0) return state;
  state.exists = true;
  state.is_directory = S_ISDIR(info.st_mode);
  state.mode = info.st_mode & 07777;
  state.uid = info.st_uid;
  state.gid = info.st_gid;
  state.size = info.st_size;
  return state;
}

bool MayAccess(std::string_view path, bool write) {
  return ::faccessat(AT_FDCWD, ToLocalPath(path).c_str(), write ? W_OK : R_OK, AT_EACCESS) == 0;
}

std::string EffectiveUserText() {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  // getpwuid_r returns 0 with a null result when the uid has no entry, hence both checks.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return std::string(found->pw_name) + " (" + number + ")";
  }
  return number;
}

}  // namespace platform
