// Mapping of the system's Windows-style paths to Linux paths.
//
// The system stores paths as Windows wrote them. They map as follows (every
// `\` becomes `/`, runs of separators collapse, a trailing one is kept):
//   \\SERVER\share\dir\f.dat  ->  <shares>/SERVER/share/dir/f.dat
//   //SERVER/share/f.dat      ->  <shares>/SERVER/share/f.dat
//   C:\Vesphol\DB3            ->  <drives>/C/Vesphol/DB3   (letter upper-cased)
//   /plain/linux/path         ->  unchanged;  dir\f.dat -> dir/f.dat
// The names of a UNC or drive path are stored as Windows-1252 bytes, or as
// UTF-8 where they came from a UTF-8 file: they map to the file system's
// UTF-8 (\\SRV\xE9 and \\SRV\xC3\xA9 both map to SRVé). Plain Linux paths
// keep their bytes.
// Below a UNC share or a drive, "." and ".." fold as the original system
// folds them, never above `\\SERVER\share` or `X:\`, so a stored path
// cannot reach outside the roots. In a plain path they stay for the kernel.
// The roots come from the environment:
//   QVDATFIX_SHARES  mounted shares  (default /var/lib/qvdatfix/shares)
//   QVDATFIX_DRIVES  drive letters   (default /var/lib/qvdatfix/drives)
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct PathRoots {
  std::string shares;
  std::string drives;
};

// The roots as the environment gives them now.
PathRoots PathRootsFromEnvironment();

// Pure mapping with explicit roots.
std::string MapPath(std::string_view path, const PathRoots& roots);

// Resolves each component of an absolute or relative Linux path that does not
// exist with its exact case to the entry of its directory that matches it
// case-insensitively (the first one found), as the original file system would.
// Components that match nothing are kept as given.
std::string ResolveCase(std::string_view linux_path);

// MapPath with the environment's roots, then ResolveCase: what every file
// operation applies to the path it is given.
std::string ToLocalPath(std::string_view path);

// ToLocalPath made absolute with ".", ".." and symbolic links resolved
// (realpath), so two spellings of one file give one text. A missing last
// component is appended to its resolved folder; a path whose folder is
// missing too stays as ToLocalPath gives it.
std::string CanonicalLocalPath(std::string_view path);

}  // namespace platform
