// A program of the server's (the server program, the administration tool)
// run as a child process by a test: no controlling terminal (so nothing can
// be asked for), standard input empty, only the environment the test gives
// besides the test's own (without any QVDATFIX_ variable), the usual file
// mode mask (so any private file is the program's doing), standard output
// read line by line through a pipe, standard error kept in a file.
// Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace engine::program_test {

// Generous bounds against a hung process, never a measure of speed.
inline constexpr int kProcessWaitMs = 30000;

inline std::string WholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Process {
 public:
  // `args` starts with the program's path.
  Process(std::vector<std::string> args, const std::vector<std::string>& environment, std::string err_path)
      : err_path_(std::move(err_path)) {
    // A variable the test gives replaces the inherited one of its name
    // (getenv reads the first, so a duplicate would be ignored).
    const auto given = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('='));
      for (const std::string& e : environment) {
        if (std::string_view(e).substr(0, e.find('=')) == name) return true;
      }
      return false;
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("QVDATFIX_") && !given(*e)) env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (err < 0 || none < 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      dup2(none, 0);
      dup2(out[1], 1);
      dup2(err, 2);
      setsid();
      umask(022);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err);
    close(none);
    out_ = out[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of standard output, without its break; none at the end
  // of the output or when none came within the wait.
  std::optional<std::string> ReadLine(int wait_ms = kProcessWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) return std::nullopt;
      char buffer[512];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }
  // Everything left on standard output, up to its end.
  std::string ReadAll() {
    std::string all;
    while (std::optional<std::string> line = ReadLine()) all += *line + "\n";
    return all + pending_;
  }
  pid_t Pid() const { return pid_; }
  void Signal(int number) { kill(pid_, number); }
  // The exit code, 128 + the signal that ended it, or -1 when it did not
  // end within the wait (it is then killed).
  int Wait(int wait_ms = kProcessWaitMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return -1;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Stderr() const { return WholeFile(err_path_); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string err_path_;
};

}  // namespace engine::program_test
