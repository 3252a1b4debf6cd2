// Programs run by TProgramRunner: their exit status as the run reports it,
// and StopAll ending runs under way (politely, then by force) even when the
// calling thread blocks the stop signals, as a server's threads do.
#include "platform/program_runner.h"

#include <signal.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <thread>

#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShell = "/bin/sh";

struct RunCase {
  const char* name;
  std::string path;
  std::vector<std::string> args;
  TProgramResult::TKind kind;
  int code;  // exit code, signal or errno by kind
};

TEST(ProgramRunner, ReportsHowTheProgramEnded) {
  const RunCase cases[] = {
      {"exit 0", kShell, {"-c", "exit 0"}, TProgramResult::kExited, 0},
      {"exit 3", kShell, {"-c", "exit 3"}, TProgramResult::kExited, 3},
      {"arguments passed as they are", kShell, {"-c", "test \"$1\" = 'a b;c' || exit 9", "x", "a b;c"},
       TProgramResult::kExited, 0},
      {"stdin is empty", kShell, {"-c", "read line && exit 4; exit 0"}, TProgramResult::kExited, 0},
      {"killed", kShell, {"-c", "kill -KILL $$"}, TProgramResult::kSignalled, SIGKILL},
      {"missing file", "/nonexistent/program", {}, TProgramResult::kNotStarted, ENOENT},
      {"no shell reads the name", "exit 0", {}, TProgramResult::kNotStarted, ENOENT},
  };
  TProgramRunner runner;
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TProgramResult result = runner.Run(c.path, c.args);
    EXPECT_EQ(result.Kind, c.kind);
    const int code = c.kind == TProgramResult::kExited      ? result.ExitCode
                     : c.kind == TProgramResult::kSignalled ? result.Signal
                                                            : result.Error;
    EXPECT_EQ(code, c.code);
  }
  EXPECT_EQ(runner.Running(), 0u);
}

// Starts `script` in a thread that blocks SIGTERM and SIGINT the way a
// server's threads do, and waits until the script has made the file `ready`.
std::future<TProgramResult> StartBlocked(TProgramRunner& runner, const std::string& script,
                                         const std::string& ready) {
  auto run = std::async(std::launch::async, [&runner, script, ready] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return runner.Run(kShell, {"-c", script, "script", ready});
  });
  while (!std::filesystem::exists(ready) && run.wait_for(1ms) != std::future_status::ready) {
  }
  return run;
}

TEST(ProgramRunner, StopAllEndsRunsUnderWay) {
  struct StopCase {
    const char* name;
    const char* script;
    int signal;
  };
  const StopCase cases[] = {
      {"ends on SIGTERM", ": > \"$1\"; sleep 60", SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; : > \"$1\"; while :; do sleep 1; done", SIGKILL},
  };
  const testing::TempDir dir;
  int n = 0;
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TProgramRunner runner;
    auto run = StartBlocked(runner, c.script, dir / ("ready" + std::to_string(++n)));
    ASSERT_EQ(runner.Running(), 1u);
    runner.StopAll(500ms);
    EXPECT_EQ(runner.Running(), 0u);
    const TProgramResult result = run.get();
    EXPECT_EQ(result.Kind, TProgramResult::kSignalled);
    EXPECT_EQ(result.Signal, c.signal);
    EXPECT_EQ(runner.Run(kShell, {"-c", "exit 0"}).Kind, TProgramResult::kRefused);
  }
}

}  // namespace
}  // namespace platform
