/*
 * Keeps one error number per thread, 0 until set and unchanged by reading, and classifies lock
 * errors.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace platform {

namespace {
thread_local int t_last_error = 0;
}

int LastError() { return t_last_error; }
void SetLastError(int error) { t_last_error = error; }

bool IsLockUnsupportedError(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace platform
