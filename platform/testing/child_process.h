// A forked child process for multi-process tests. Header-only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace platform::testing {

// A forked process running `body`, which ends it with _exit(result). The two
// sides take turns through pipes; a child waiting for its turn is released
// by Go() or by the parent's end.
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    if (pipe2(to_child_, O_CLOEXEC) != 0 || pipe2(to_parent_, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(to_child_[1]);
      close(to_parent_[0]);
      _exit(body(*this));
    }
    close(to_child_[0]);
    close(to_parent_[1]);
  }
  ~Child() {
    if (pid_ > 0) Kill();
    close(to_child_[1]);
    close(to_parent_[0]);
  }

  // Child side.
  void Ready() { (void)!write(to_parent_[1], "r", 1); }
  void AwaitGo() {
    char c;
    (void)!read(to_child_[0], &c, 1);
  }

  // Parent side. False when the child ended without saying it is ready.
  bool AwaitReady() {
    char c;
    return read(to_parent_[0], &c, 1) == 1;
  }
  void Go() { (void)!write(to_child_[1], "g", 1); }
  // The child's exit code, or 128 + the signal that ended it.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Kill() {
    if (pid_ <= 0) return -1;  // never kill(-1)
    kill(pid_, SIGKILL);
    return Wait();
  }

 private:
  pid_t pid_ = -1;
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
};

}  // namespace platform::testing
