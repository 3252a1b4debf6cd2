#include "platform/secrets.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// The bounds of the environment block the process started with, which is
// what /proc/PID/environ shows whatever the process does to its variables
// later: fields 50 and 51 (env_start, env_end) of /proc/self/stat. False
// when they cannot be read.
bool StartingEnvironmentBlock(uintptr_t& start, uintptr_t& end) {
  const int descriptor = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  char buffer[4096];
  size_t size = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer + size, sizeof buffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    if (size == sizeof buffer) break;
  }
  ::close(descriptor);
  const std::string_view stat(buffer, size);
  // The command name (field 2) may hold spaces; the fields after it are
  // numbers separated by single spaces, the first of them field 3.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return false;
  constexpr int kEnvStartField = 50;
  int field = 2;
  uint64_t values[2] = {0, 0};
  int found = 0;
  for (size_t i = name_end + 1; i < stat.size() && found < 2; ++i) {
    if (stat[i] == ' ') {
      ++field;
      continue;
    }
    if (field != kEnvStartField && field != kEnvStartField + 1) continue;
    if (stat[i] < '0' || stat[i] > '9') return false;
    uint64_t& value = values[field - kEnvStartField];
    value = value * 10 + static_cast<uint64_t>(stat[i] - '0');
    if (i + 1 == stat.size() || stat[i + 1] == ' ' || stat[i + 1] == '\n') ++found;
  }
  if (found < 2 || values[0] >= values[1]) return false;
  start = static_cast<uintptr_t>(values[0]);
  end = static_cast<uintptr_t>(values[1]);
  return true;
}

}  // namespace

std::optional<std::string> TakeEnvironmentVariable(const std::string& name) {
  char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text = value;
  // unsetenv only drops the variable from the process's own list: a value
  // from the starting environment would stay readable in its block for the
  // life of the process, so its characters are cleared there first. (A
  // value set later by the process itself lives in memory the C library
  // owns and is left to it.)
  uintptr_t start = 0;
  uintptr_t end = 0;
  const auto at = reinterpret_cast<uintptr_t>(value);
  if (StartingEnvironmentBlock(start, end) && at >= start && at + text.size() <= end) {
    std::memset(value, 0, text.size());
  }
  ::unsetenv(name.c_str());
  return text;
}

void SecureRandomBytes(std::span<uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    done += static_cast<size_t>(got);
  }
}

std::optional<uint32_t> SharedModeBits(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint32_t>(info.st_mode & 077);
}

}  // namespace platform
