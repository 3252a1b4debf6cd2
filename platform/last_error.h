// The calling thread's last platform error.
//
// Platform calls report failure through their return value (false, -1, a null
// handle) and leave the reason here, as an errno value, the way the OS keeps a
// per-thread last error. Callers that need the reason read it right after the
// failing call; the engine maps it to its own codes once (error_map.h).
#pragma once

namespace platform {

int LastError();
void SetLastError(int error);

// Whether a refused region lock's error says the file system keeps no byte
// locks at all (an NFS mount without its lock service, say), as opposed to
// another holder of the range: waiting for it is pointless.
bool IsLockUnsupportedError(int error);

// Records errno as the last error and returns `result`, so a failing call can
// end with `return Fail(false);`.
template <typename T>
T Fail(T result);

}  // namespace platform

#include <cerrno>

namespace platform {
template <typename T>
T Fail(T result) {
  SetLastError(errno);
  return result;
}
}  // namespace platform
