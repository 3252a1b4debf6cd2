// What BlockStopSignals leaves a server with, whatever its parent handed
// down: the stop signals blocked in the calling thread and SIGCHLD at its
// default, so that the exit status of every program it runs can be waited
// for. Called in a thread of its own: the mask it sets is that thread's.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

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

}  // namespace
}  // namespace platform
