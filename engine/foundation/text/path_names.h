// File names, directories and extensions as the engine stores them:
// Windows-style paths ("C:\Vesphol\DB3\Computers.dat") whose separator is
// "\". Plain Linux paths pass through the engine unchanged, so "/" separates
// path components here as well; a Windows name never holds a "/".
//
// Extensions are written with their dot (".dat") and compare as names
// (CompareShortText of collation.h: case ignored). "Trimmed" means leading
// and trailing blanks and control characters (codes 0..32) removed
// (TrimBlanks of string_utils.h).
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Every "/" replaced by "\".
std::string BackslashPath(std::string_view path);

// `name` without the text from its last "." on, when that "." comes after the
// last separator and `ext` is empty or equals that text (the extension with
// its dot); otherwise `name` unchanged.
std::string RemoveFileExt(std::string_view name, std::string_view ext);

// `name` trimmed, with its extension replaced by `new_ext` when that
// extension equals `old_ext`, else with `new_ext` appended ("a.dat" -> "a.dbk",
// "a.txt" -> "a.txt.dbk").
std::string ForceFileExt(std::string_view name, std::string_view old_ext, std::string_view new_ext);

// The file name part of `path` (behind its last "\", "/" or ":"), passed
// through RemoveFileExt with `ext`.
std::string ExtractFileNameNoExt(std::string_view path, std::string_view ext);

// Trimmed, then "\" appended unless empty or already ending in "\".
std::string AddTrailingBackslash(std::string_view path);
// Trimmed, then one trailing, or one leading, "\" removed.
std::string RemoveTrailingBackslash(std::string_view path);
std::string RemoveLeadingBackslash(std::string_view path);
// Trimmed, then every leading and every trailing "\" removed.
std::string TrimBackslashes(std::string_view path);
// Every leading, or every trailing, "\" removed (no trimming).
std::string RemoveLeadingBackslashes(std::string_view path);
std::string RemoveTrailingBackslashes(std::string_view path);

// True when `name` holds ":", "\" or "/"; false for a bare name.
bool ContainsPathInfo(std::string_view name);

// True when `directory`, with its backslashes removed as TrimBackslashes
// does, is "Memory" in any case: the engine's in-memory database.
bool IsMemoryPath(std::string_view directory);

}  // namespace engine
