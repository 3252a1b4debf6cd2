// Running other programs from a server: each run starts a program file
// directly (no shell, so nothing in its name or arguments is interpreted),
// waits for it in the calling thread, and can be ended from another thread
// when the server stops.
//
// A child starts in a process group of its own, with no stop signal blocked
// or ignored (the server blocks them in every thread), standard input from
// /dev/null and standard output joined to the server's standard error (the
// server's standard output carries lines other programs read). Descriptors
// the platform opens are close-on-exec, so the child inherits no file or
// socket of the server.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct TProgramResult {
  enum TKind {
    kExited,      // ExitCode holds its exit status
    kSignalled,   // Signal holds the signal that ended it
    kNotStarted,  // Error holds why (errno)
    kRefused,     // StopAll was called before the run began
  };
  TKind Kind = kNotStarted;
  int ExitCode = 0;
  int Signal = 0;
  int Error = 0;
};

class TProgramRunner {
 public:
  TProgramRunner() = default;
  // Call StopAll first when runs may be under way: the destructor does not
  // wait for them.
  ~TProgramRunner() = default;
  TProgramRunner(const TProgramRunner&) = delete;
  TProgramRunner& operator=(const TProgramRunner&) = delete;

  // Runs the program file `path` with `args` after argv[0] (which is
  // `path`) and the process environment, until it ends.
  TProgramResult Run(const std::string& path, const std::vector<std::string>& args);

  // Refuses every later Run, sends SIGTERM to the process group of every
  // run under way, then SIGKILL to those still running after `grace`, and
  // returns once every run has seen its child end.
  void StopAll(std::chrono::milliseconds grace);

  // Runs whose child has started and not yet been waited for.
  size_t Running();

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool stopping_ = false;   // under lock_
  std::set<pid_t> children_;  // under lock_; each still unreaped, so its id cannot be reused
};

}  // namespace platform
