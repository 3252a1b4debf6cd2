// Blocking and awaiting the stop signals.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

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

const char* StopSignalName(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "another signal";
  }
}

}  // namespace platform
