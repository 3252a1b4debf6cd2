#include "app/path_guard.h"

#include <mutex>
#include <set>

#include "platform/path_map.h"

namespace app {

namespace {

std::mutex g_mutex;
std::set<std::string, std::less<>> g_held;

// Windows names ignore letter case; two spellings of one existing file
// (letter case, ".", "..", a relative path, a symbolic link) resolve to its
// real name, and a missing file compares by upper case.
std::string GuardKey(std::string_view path) {
  std::string key = platform::CanonicalLocalPath(path);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return key;
}

}  // namespace

PathGuard::PathGuard(std::string_view path) : key_(GuardKey(path)) {
  std::lock_guard<std::mutex> lock(g_mutex);
  held_ = g_held.insert(key_).second;
}

PathGuard::~PathGuard() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_held.erase(key_);
}

}  // namespace app
