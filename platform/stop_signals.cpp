// Blocking and awaiting the stop signals.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

namespace platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSet();
  // Adds to the calling thread's mask, leaving signals already blocked as they are. A failure ends
  // the program here, since an unblocked SIGTERM would kill it instead of staying pending until
  // taken.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) std::abort();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
}

int WaitForStopSignal() {
  const sigset_t set = StopSet();
  int number = 0;
  // sigwait fails only for an invalid set.
  while (sigwait(&set, &number) != 0) {
  }
  return number;
}

int OpenStopSignalDescriptor() {
  const sigset_t set = StopSet();
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int TakeStopSignal(int descriptor) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = read(descriptor, &info, sizeof info);
    // A signal read here is no longer pending; ssi_signo holds its number.
    if (got == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (got < 0 && errno == EINTR) continue;
    // With nothing pending the non-blocking read fails with EAGAIN and lands here, as does any
    // other read error except EINTR.
    return 0;
  }
}

const char* StopSignalName(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "another signal";
  }
}

}  // namespace platform
