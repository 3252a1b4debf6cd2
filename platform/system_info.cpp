/*
 * Asks the system for names, ids, folders, an address and a random GUID, and answers with plain
 * values; a failed lookup gives an empty string or a fallback. The longest path is the choice of a
 * private temporary folder: UserTempDirectory builds a name from TMPDIR and the effective user id,
 * has MakePrivateFolder create or check it, and otherwise makes a randomly named folder. That
 * folder is remembered in a map under a mutex, the only state kept between calls, and
 * PrivateFolderProblem checks it again before each reuse.
 */
#include <cstring>
#include "platform/system_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace platform {

std::string HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  return buffer;
}

std::string ComputerName() {
  std::string name = HostName();
  // Without a dot, find gives npos and substr keeps the whole name. Example:
  // "db-server-frankfurt.example" ends as "DB-SERVER-FRANK".
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }
uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool MakePrivateFolder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  // lstat does not follow a link, so a link fails S_ISDIR even when it points to a suitable
  // folder.
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 0077) == 0;
}

std::string UserTempDirectoryName() { return TempDirectory() + "qvdatfix-" + std::to_string(geteuid()) + '/'; }

std::string UserTempDirectory() {
  std::string own = UserTempDirectoryName();
  // The slash must go before the check: lstat on a path ending in '/' would follow a link and
  // report its target.
  own.pop_back();
  if (MakePrivateFolder(own)) return own + '/';
  // Never the shared folder: a fresh folder of this user's, made
  // exclusively with mode 0700 under a random name, once per process.
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  // Held through both the lookup and the creation, so two threads cannot each make a folder for
  // the same name.
  std::lock_guard<std::mutex> guard(lock);
  if (const auto found = made.find(own); found != made.end() && PrivateFolderProblem(found->second).empty()) {
    return found->second;
  }
  std::string fresh = own + "-XXXXXX";
  if (mkdtemp(fresh.data()) == nullptr) return std::string();
  fresh += '/';
  made[own] = fresh;
  return fresh;
}

std::string PrivateFolderProblem(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat status {};
  if (folder.empty() || folder.find('\0') != std::string::npos) return "no folder is named";
  if (lstat(folder.c_str(), &status) != 0) return "it does not exist (" + std::string(std::strerror(errno)) + ")";
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link, which another user may have planted";
  if (!S_ISDIR(status.st_mode)) return "it is not a folder";
  if (status.st_uid != geteuid()) return "it belongs to another user";
  // Only the write bits count here: mode 0755 passes, though MakePrivateFolder refuses it.
  if ((status.st_mode & 0022) != 0) return "other users may write in it";
  return std::string();
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX] = {};
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

std::string ExecutableDirectory() {
  char buffer[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return CurrentDirectory() + "/";
  // readlink adds no terminating zero, so the length it returned bounds the path.
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

std::string NewGuidText() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  // Appended in place: "{" + std::string(...) draws a false overflow
  // warning from g++ 12.
  std::string guid = "{";
  guid.append(text, 36).push_back('}');
  return guid;
}

std::string LocalIPv4Address() {
  ifaddrs* list = nullptr;
  std::string result = "127.0.0.1";
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      result = text;
      // Leaves by break, not return, so that the list is still freed.
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

}  // namespace platform
