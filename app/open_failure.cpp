#include "app/open_failure.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/path_map.h"
#include "platform/string_helpers.h"
#include "platform/text_encoding.h"

namespace app {

namespace {

std::string_view WithoutTrailingSeparators(std::string_view path) {
  while (!path.empty() && platform::IsPathSeparator(path.back())) path.remove_suffix(1);
  return path;
}

bool IsFolder(std::string_view path) {
  platform::FileInfo info;
  return platform::FileSystem::Default()->Stat(path, &info) && info.is_directory;
}

std::string ErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r returns the message, which need not be `buffer`.
  const char* message = strerror_r(error, buffer, sizeof buffer);
  return message != nullptr ? message : "unknown error";
}

}  // namespace

std::string PathAndLocal(std::string_view path) {
  std::string local = platform::ToLocalPath(path);
  if (local == path) return std::string(path);
  // One text, one encoding: the local path (UTF-8, as the file system names
  // it) joins a stored path that is Windows-1252 in that code page, where
  // every character is in it, so the line shows both alike.
  if (platform::HasNonAscii(local) && !(platform::HasNonAscii(path) && platform::IsValidUtf8(path))) {
    std::string narrow = platform::Utf8ToCp1252(local);
    if (platform::Cp1252ToUtf8(narrow) == local) local = std::move(narrow);
  }
  return std::string(path) + " (here " + local + ")";
}

std::string MissingFolder(std::string_view path) {
  // A folder's parent is shorter than the folder; the walk ends at the
  // root of the name (\\SRV, C:, /) or after as many steps as it has
  // characters.
  std::string missing;
  std::string parent_text = platform::FolderOf(path);
  std::string_view folder = WithoutTrailingSeparators(parent_text);
  for (size_t steps = 0; !folder.empty() && folder != "." && steps <= path.size(); ++steps) {
    if (IsFolder(folder)) break;
    missing = std::string(folder);
    parent_text = platform::FolderOf(missing);  // `folder` is not read again before it is set
    const std::string_view parent = WithoutTrailingSeparators(parent_text);
    if (parent.size() >= folder.size() || parent.find_first_not_of("\\/") == std::string_view::npos) break;
    folder = parent;
  }
  return missing;
}

std::string OpenFailureReason(std::string_view path, int error, bool in_use_here) {
  const std::string local = platform::ToLocalPath(path);
  if (in_use_here) return "  Reason: this tool works on the file already (force-empty countdown or scan): " + local;
  switch (error) {
    case ENOENT:
    case ENOTDIR: {
      const std::string folder = MissingFolder(path);
      if (!folder.empty()) return "  Reason: the folder " + PathAndLocal(folder) + " does not exist";
      return "  Reason: no such file: " + local;
    }
    case EACCES:
    case EPERM:
    case EROFS: {
      platform::FileInfo info;
      if (platform::FileSystem::Default()->Stat(path, &info) && info.read_only) {
        return "  Reason: the file is read-only and the scan must write it: " + local;
      }
      return "  Reason: no permission to read and write the file (" + ErrorText(error) + "): " + local;
    }
    case EAGAIN:
      return "  Reason: another program holds the file for its exclusive use: " + local;
    default:
      return "  Reason: " + ErrorText(error) + ": " + local;
  }
}

}  // namespace app
