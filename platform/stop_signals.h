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

// For a program whose main thread runs an event loop instead of waiting:
// a descriptor (non-blocking, close-on-exec) that turns readable while a
// stop signal is pending, for the loop to watch; -1 with errno when it
// cannot be made. The stop signals must be blocked in every thread.
int OpenStopSignalDescriptor();
// Takes one pending stop signal off `descriptor`: its number, or 0 when
// none was pending.
int TakeStopSignal(int descriptor);

// "SIGTERM", "SIGINT", else "another signal".
const char* StopSignalName(int signal_number);

}  // namespace platform
