// Running other programs from a server.
#include "platform/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace platform {
namespace {

// The attributes and file actions every child starts with (see the header).
class TSpawnSetup {
 public:
  TSpawnSetup() {
    ok_ = posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    // Setters may only run on objects whose init succeeded; the false flag left behind makes Ok()
    // report the failure.
    if (!ok_ || !actions_ok_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so clearing the mask alone would not be enough:
    // these four are also put back to their default action.
    for (const int number : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) sigaddset(&defaults, number);
    // Each attribute takes effect only with its flag set here. Group 0 makes the child's process
    // group id equal its pid, which StopAll's kill(-pid) relies on.
    ok_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF) == 0 &&
          posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
          posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
          posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_adddup2(&actions_, 2, 1) == 0;
  }
  ~TSpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  bool Ok() const { return ok_ && actions_ok_; }
  const posix_spawnattr_t* Attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

TProgramResult TProgramRunner::Run(const std::string& path, const std::vector<std::string>& args) {
  TProgramResult result;
  // Owns writable copies of the strings; argv points into them, so this vector must not change
  // once argv is filled.
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  const TSpawnSetup setup;
  if (!setup.Ok()) {
    result.Error = ENOMEM;
    return result;
  }

  pid_t pid = -1;
  {
    // Started under the lock: StopAll sees every child that starts before
    // it, and none starts after it.
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) {
      result.Kind = TProgramResult::kRefused;
      return result;
    }
    const int error = posix_spawn(&pid, path.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ);
    // posix_spawn returns the error number instead of setting errno; Kind keeps its default,
    // kNotStarted.
    if (error != 0) {
      result.Error = error;
      return result;
    }
    children_.insert(pid);
  }

  // Waits for the end without reaping: until the child leaves the set, its
  // id (and its process group's) stays its own, so StopAll cannot signal
  // another process.
  siginfo_t info{};
  // Waits without the lock, so other runs and StopAll can go on meanwhile.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Erasing and reaping share one locked section, so StopAll finds the pid either listed and
    // unreaped or gone. The child has already ended, so waitpid does not hold the lock for long.
    children_.erase(pid);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ended_.notify_all();
  // An exit with status 3 gives kExited and ExitCode 3; a death by SIGKILL gives kSignalled and
  // Signal 9.
  if (WIFEXITED(status)) {
    result.Kind = TProgramResult::kExited;
    result.ExitCode = WEXITSTATUS(status);
  } else {
    result.Kind = TProgramResult::kSignalled;
    result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

void TProgramRunner::StopAll(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(lock_);
  stopping_ = true;
  for (const pid_t pid : children_) kill(-pid, SIGTERM);
  // The wait gives up the lock while it sleeps, which lets each Run erase its child; with no
  // children it returns at once.
  if (!ended_.wait_for(lock, grace, [this] { return children_.empty(); })) {
    for (const pid_t pid : children_) kill(-pid, SIGKILL);
    // No time limit here: it returns only when the last Run has reaped its child.
    ended_.wait(lock, [this] { return children_.empty(); });
  }
}

size_t TProgramRunner::Running() {
  std::lock_guard<std::mutex> lock(lock_);
  return children_.size();
}

}  // namespace platform
