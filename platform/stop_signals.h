// How a server program learns it must stop: SIGTERM and SIGINT are
// blocked in every thread (BlockStopSignals runs before the first thread
// starts, and threads inherit the mask) and taken by the main thread alone
// with sigwait, so no handler ever runs and nothing unsafe happens inside
// one. SIGPIPE is ignored: a closed standard output or error must not end
// the server (sockets send with MSG_NOSIGNAL anyway). SIGCHLD is set back to
// its default: a parent that ignored it would have the kernel reap the
// programs the server runs, and their exit statuses lost with them.
#pragma once

namespace platform {

// Call first in main, before any thread exists.
void BlockStopSignals();

// Waits for SIGTERM or SIGINT; returns its number.
int WaitForStopSignal();

// "SIGTERM", "SIGINT", else "another signal".
const char* StopSignalName(int signal_number);

}  // namespace platform
