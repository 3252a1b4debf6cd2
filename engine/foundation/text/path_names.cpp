/*
 * Cuts and joins file names as plain text, without touching the file system. The public functions
 * work on views of the caller's text and copy only the result into a new string. ExtensionDot
 * decides for the extension functions where an extension starts, and WithoutLeading and
 * WithoutTrailing do the stripping of whole backslash runs.
 */
#include "engine/foundation/text/path_names.h"

#include <algorithm>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/string_utils.h"

namespace engine {

namespace {

constexpr size_t kNotFound = std::string_view::npos;

// Index of the dot that starts the extension of `name`, kNotFound when none.
size_t ExtensionDot(std::string_view name) {
  // Only the last dot counts, and only behind the last separator: "a.b.dat" gives the dot of
  // ".dat", "dir.v1\file" gives none. For ".dat" the result is 0, so the whole name is extension.
  const size_t dot = name.rfind('.');
  if (dot == kNotFound) return kNotFound;
  const size_t separator = name.find_last_of("\\/");
  return separator == kNotFound || dot > separator ? dot : kNotFound;
}

// Extensions and directory names compare as names: case ignored.
bool SameName(std::string_view a, std::string_view b) { return CompareShortText(a, b) == 0; }

std::string_view WithoutLeading(std::string_view s) {
  const size_t first = s.find_first_not_of('\\');
  // A text of backslashes only becomes empty; substr would throw if given kNotFound.
  return first == kNotFound ? std::string_view{} : s.substr(first);
}

std::string_view WithoutTrailing(std::string_view s) {
  const size_t last = s.find_last_not_of('\\');
  return last == kNotFound ? std::string_view{} : s.substr(0, last + 1);
}

}  // namespace

std::string BackslashPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string RemoveFileExt(std::string_view name, std::string_view ext) {
  const size_t dot = ExtensionDot(name);
  if (dot != kNotFound && (ext.empty() || SameName(name.substr(dot), ext))) return std::string(name.substr(0, dot));
  return std::string(name);
}

std::string ForceFileExt(std::string_view name, std::string_view old_ext, std::string_view new_ext) {
  std::string_view base = TrimBlanks(name);
  const size_t dot = ExtensionDot(base);
  const std::string_view ext = dot == kNotFound ? std::string_view{} : base.substr(dot);
  // An empty `old_ext` matches only a name without extension: "a" becomes "a.dbk", but "a.dat"
  // becomes "a.dat.dbk". In RemoveFileExt an empty `ext` matches any extension.
  if (SameName(ext, old_ext)) base.remove_suffix(ext.size());
  std::string out(base);
  out.append(new_ext);
  return out;
}

std::string ExtractFileNameNoExt(std::string_view path, std::string_view ext) {
  // The colon counts here too, so "C:a.dat" yields "a" when `ext` is empty. A path ending in a
  // separator yields an empty name.
  const size_t separator = path.find_last_of("\\/:");
  return RemoveFileExt(separator == kNotFound ? path : path.substr(separator + 1), ext);
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string out(TrimBlanks(path));
  if (!out.empty() && out.back() != '\\') out.push_back('\\');
  return out;
}

std::string RemoveTrailingBackslash(std::string_view path) {
  std::string_view t = TrimBlanks(path);
  // Removes a single one: "C:\a\\" keeps one backslash at its end. The empty test must come first,
  // as back() needs a character.
  if (!t.empty() && t.back() == '\\') t.remove_suffix(1);
  return std::string(t);
}

std::string RemoveLeadingBackslash(std::string_view path) {
  std::string_view t = TrimBlanks(path);
  if (!t.empty() && t.front() == '\\') t.remove_prefix(1);
  return std::string(t);
}

std::string TrimBackslashes(std::string_view path) {
  // Blanks go first, since they would hide the backslashes; blanks that stood inside the
  // backslashes remain.
  return std::string(WithoutTrailing(WithoutLeading(TrimBlanks(path))));
}

std::string RemoveLeadingBackslashes(std::string_view path) { return std::string(WithoutLeading(path)); }

std::string RemoveTrailingBackslashes(std::string_view path) { return std::string(WithoutTrailing(path)); }

bool ContainsPathInfo(std::string_view name) { return name.find_first_of(":\\/") != kNotFound; }

bool IsMemoryPath(std::string_view directory) {
  // "\MEMORY\" is accepted, "Memory\x" is not, because inner backslashes stay.
  return SameName(WithoutTrailing(WithoutLeading(TrimBlanks(directory))), "Memory");
}

}  // namespace engine
