/*
 * Lowers the calling thread's nice value relative to the process's, and reads it back, through the
 * thread id from gettid.
 */
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// getpriority's answer may be -1 legitimately: errno tells a failure.
bool NiceOf(int which, id_t who, int& nice) {
  // A successful call leaves errno as it was, so a stale value would turn a genuine -1 into a
  // failure.
  errno = 0;
  nice = ::getpriority(which, who);
  return !(nice == -1 && errno != 0);
}

}  // namespace

bool LowerCurrentThreadPriority() {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  int process = 0, current = 0;
  if (!NiceOf(PRIO_PROCESS, static_cast<id_t>(::getpid()), process) || !NiceOf(PRIO_PROCESS, thread, current)) {
    return false;
  }
  // A process at nice 0 gives 5; one at 17 gives 19, not 22.
  const int wanted = std::min(process + kBelowNormalNiceStep, 19);
  if (current >= wanted) return true;
  return ::setpriority(PRIO_PROCESS, thread, wanted) == 0;
}

int CurrentThreadNice() {
  int nice = 0;
  return NiceOf(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice) ? nice : 0;
}

}  // namespace platform
