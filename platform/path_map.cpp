#include "platform/path_map.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <vector>

#include "platform/string_helpers.h"
#include "platform/text_encoding.h"

namespace platform {

namespace {

constexpr const char* kDefaultShares = "/var/lib/qvdatfix/shares";
constexpr const char* kDefaultDrives = "/var/lib/qvdatfix/drives";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string RootFromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// `root` without trailing separators ("/" becomes "", so joins stay single).
std::string_view TrimRoot(std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  return root;
}

// Splits at separators, dropping empty components (runs of separators).
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsPathSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsPathSeparator(path[i])) ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
  }
  return parts;
}

// Below a UNC share or a drive letter, "." and ".." are folded the way the
// original system folds them, never climbing above the first `keep`
// components: a stored path cannot reach outside the mapped roots.
void FoldDots(std::vector<std::string_view>* parts, size_t keep) {
  std::vector<std::string_view> folded;
  for (std::string_view part : *parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (folded.size() > keep) folded.pop_back();
      continue;
    }
    folded.push_back(part);
  }
  *parts = std::move(folded);
}

// The components of a stored (UNC or drive) path are joined in the file
// system's UTF-8: a stored name is Windows-1252 unless it is valid UTF-8
// already (a list file or registry store written in UTF-8).
std::string Join(std::string_view root, const std::vector<std::string_view>& parts, bool trailing) {
  std::string out(root);
  for (std::string_view part : parts) {
    out += '/';
    out += AsUtf8(part);
  }
  if (trailing || out.empty()) out += '/';
  return out;
}

// Names compare as the original file system compares them: each UTF-16 unit
// of the one name equal to the other's once both are upper-cased by the
// simple case mapping alone, one unit for one (Windows's case table), for
// letters beyond ASCII too: SRVÉ and SRVé are one name, but STRASSE and
// straße are two (only full case folding makes ß "ss"). Both are UTF-8 here
// (Join); a name that is not is compared by ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (HasNonAscii(a) || HasNonAscii(b)) {
    if (!IsValidUtf8(a) || !IsValidUtf8(b)) {
      if (a.size() != b.size()) return false;
    } else {
      const icu::UnicodeString left =
          icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
      const icu::UnicodeString right =
          icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
      if (left.length() != right.length()) return false;
      for (int32_t i = 0; i < left.length(); ++i) {
        const char16_t x = left.charAt(i), y = right.charAt(i);
        if (x != y && u_toupper(x) != u_toupper(y)) return false;
      }
      return true;
    }
  }
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

PathRoots PathRootsFromEnvironment() {
  return PathRoots{RootFromEnvironment("QVDATFIX_SHARES", kDefaultShares),
                   RootFromEnvironment("QVDATFIX_DRIVES", kDefaultDrives)};
}

std::string MapPath(std::string_view path, const PathRoots& roots) {
  if (path.empty()) return std::string();
  bool trailing = IsPathSeparator(path.back());

  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    // \\SERVER\share\rest: server and share are the root no ".." climbs over.
    std::vector<std::string_view> parts = Components(path);
    FoldDots(&parts, 2);
    return Join(TrimRoot(roots.shares), parts, trailing);
  }

  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    // X:\rest, and X:rest (relative to a drive's current folder, which this
    // system keeps at the drive's root).
    std::vector<std::string_view> parts = Components(path.substr(2));
    FoldDots(&parts, 0);
    char letter[1] = {static_cast<char>(path[0] & ~0x20)};
    parts.insert(parts.begin(), std::string_view(letter, 1));
    return Join(TrimRoot(roots.drives), parts, trailing);
  }

  // A Linux path, absolute or relative: separators unified, runs collapsed,
  // nothing else touched ("." and ".." are the kernel's business here).
  std::vector<std::string_view> parts = Components(path);
  std::string out;
  if (IsPathSeparator(path[0])) out += '/';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (trailing && !out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string ResolveCase(std::string_view linux_path) {
  std::string whole(linux_path);
  if (whole.empty() || Exists(whole)) return whole;  // the usual case: one lstat

  bool absolute = linux_path.front() == '/';
  bool trailing = linux_path.back() == '/';
  std::vector<std::string_view> parts = Components(linux_path);
  std::string out = absolute ? "/" : "";
  // The usual miss is a new file in an existing folder: when the folder
  // exists with its exact case, so does every folder above it (the kernel
  // walked them), and only the last component needs a look at its folder.
  size_t first = 0;
  if (parts.size() > 1) {
    std::string folder = out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (i > 0) folder += '/';
      folder += parts[i];
    }
    if (Exists(folder)) {
      out = std::move(folder);
      first = parts.size() - 1;
    }
  }
  bool missing = false;  // once a folder is missing, nothing below it can match
  for (size_t i = first; i < parts.size(); ++i) {
    std::string dir = out.empty() ? std::string(".") : out;
    if (!out.empty() && out.back() != '/') out += '/';
    size_t base = out.size();
    out += parts[i];
    if (missing || parts[i] == "." || parts[i] == ".." || Exists(out)) continue;
    out.resize(base);
    std::string_view wanted = parts[i];
    bool found = false;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* entry = readdir(d)) {
        if (EqualsIgnoringCase(entry->d_name, wanted)) {
          out += entry->d_name;
          found = true;
          break;
        }
      }
      closedir(d);
    }
    if (!found) {
      out += wanted;
      missing = true;
    }
  }
  if (trailing && !out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string ToLocalPath(std::string_view path) {
  return ResolveCase(MapPath(path, PathRootsFromEnvironment()));
}

std::string CanonicalLocalPath(std::string_view path) {
  std::string local = ToLocalPath(path);
  if (char* real = ::realpath(local.c_str(), nullptr)) {
    std::string result(real);
    std::free(real);
    return result;
  }
  const size_t slash = local.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : local.substr(0, slash);
  const std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    std::string result(real);
    std::free(real);
    if (result.back() != '/') result += '/';
    return result + name;
  }
  return local;
}

}  // namespace platform
