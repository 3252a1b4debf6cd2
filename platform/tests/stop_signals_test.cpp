// What BlockStopSignals leaves a server with, whatever its parent handed
// down: the stop signals blocked in the calling thread and SIGCHLD at its
// default, so that the exit status of every program it runs can be waited
// for. Called in a thread of its own: the mask it sets is that thread's.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(StopSignals, BlockedAndChildSignalsAtTheirDefault) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved_child {};
  struct sigaction saved_pipe {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved_child), 0);
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &saved_pipe), 0);

  sigset_t mask;
  sigemptyset(&mask);
  std::thread([&mask] {
    BlockStopSignals();
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  }).join();
  struct sigaction child {};
  struct sigaction pipe {};
  sigaction(SIGCHLD, &saved_child, &child);
  sigaction(SIGPIPE, &saved_pipe, &pipe);

  EXPECT_EQ(sigismember(&mask, SIGTERM), 1);
  EXPECT_EQ(sigismember(&mask, SIGINT), 1);
  EXPECT_EQ(child.sa_handler, SIG_DFL);
  EXPECT_EQ(pipe.sa_handler, SIG_IGN);
}

// A program with an event loop learns of a stop signal through the
// descriptor: readable once the signal is pending, the signal taken from it
// (and no longer pending), nothing more to take after it. Run in a child,
// whose signals may be blocked and sent freely.
TEST(StopSignals, TheDescriptorTurnsReadableAndGivesTheSignal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    BlockStopSignals();
    const int fd = OpenStopSignalDescriptor();
    if (fd < 0) _exit(10);
    if (TakeStopSignal(fd) != 0) _exit(11);  // nothing pending yet
    kill(getpid(), SIGINT);
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 60000) != 1) _exit(12);
    if (TakeStopSignal(fd) != SIGINT) _exit(13);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) == 1) _exit(14);
    if (TakeStopSignal(fd) != 0) _exit(15);
    kill(getpid(), SIGTERM);
    if (poll(&watch, 1, 60000) != 1 || TakeStopSignal(fd) != SIGTERM) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no descriptor, 11: a signal before any was sent, 12: not readable, "
                                       "13: not the signal sent, 14: still pending, 15: taken twice, 16: SIGTERM";
}

}  // namespace
}  // namespace platform
