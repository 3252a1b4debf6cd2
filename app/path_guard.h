// Keeps the cleaner's own repairs of one data file from interleaving.
//
// The scan and the force-empty countdown both change a repository's data
// file, and the scan lets other handlers run while it works. Each takes the
// file's guard for as long as it works on it; a second taker in this process
// is refused and must leave the file alone for now. Paths name the same
// guard when they map to the same local path (path_map.h), so `\\SRV\x` and
// its mounted-share path, or two letter cases of one name, share it.
#pragma once

#include <string>
#include <string_view>

namespace app {

class PathGuard {
 public:
  // Tries to take the guard of `path`; see held().
  explicit PathGuard(std::string_view path);
  ~PathGuard();
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

  // False when someone else holds the path's guard.
  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

}  // namespace app
