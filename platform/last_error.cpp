#include "platform/last_error.h"

namespace platform {

namespace {
thread_local int t_last_error = 0;
}

int LastError() { return t_last_error; }
void SetLastError(int error) { t_last_error = error; }

}  // namespace platform
