// The server program as a process, administered by the tool as a process:
// what the tool changes survives a SIGTERM and a restart, and the default
// administrator password never logs in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/server/admin_tool/admin_commands.h"
#include "engine/server/config_records.h"
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace engine::server_admin {
namespace {

// Generous bounds against a hung process, never a measure of speed.
constexpr int kProcessWaitMs = 30000;
constexpr const char* kServerAdminPassword = "S3rver adm1n";
constexpr const char* kServerEncryptionPassword = "wire key";

std::string WholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program in a child process, without a terminal, its standard output on
// a pipe read line by line and its standard error in a file.
class Process {
 public:
  Process(std::vector<std::string> args, const std::vector<std::string>& environment, std::string err_path)
      : err_path_(std::move(err_path)) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("QVDATFIX_")) env_text.emplace_back(*e);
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

  std::optional<std::string> ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProcessWaitMs);
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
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
  void Signal(int number) { kill(pid_, number); }
  // The exit code, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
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

class AdminToolProcessTest : public ::testing::Test {
 public:
  // Starts the server program on the test's configuration; false when it
  // printed no admin port.
  bool StartServer() {
    server_ = std::make_unique<Process>(
        std::vector<std::string>{QVD_SERVER_PROGRAM, "--config", Path("server.scf"), "--address", "127.0.0.1", "--port",
                                 "0", "--admin-port", "0", "--temp-dir", Path("temp")},
        std::vector<std::string>{std::string("QVDATFIX_SERVER_ADMIN_PASSWORD=") + kServerAdminPassword,
                                 std::string("QVDATFIX_SERVER_ENCRYPTION_PASSWORD=") + kServerEncryptionPassword},
        Path("server.err"));
    admin_port_.clear();
    for (int i = 0; i < 3 && admin_port_.empty(); ++i) {
      const std::optional<std::string> line = server_->ReadLine();
      if (!line) return false;
      if (line->starts_with("admin port ")) admin_port_ = line->substr(11);
    }
    return !admin_port_.empty();
  }

  struct Outcome {
    int code;
    std::string out;
    std::string err;
  };
  Outcome Tool(std::vector<std::string> command, std::string user = "Admin",
               std::string password = kServerAdminPassword, std::vector<std::string> more_environment = {}) {
    std::vector<std::string> args{QVD_SERVER_ADMIN_TOOL, "--port", admin_port_, "--user", user};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<std::string> environment{
        "QVDATFIX_ADMIN_PASSWORD=" + password,
        std::string("QVDATFIX_ADMIN_ENCRYPTION_PASSWORD=") + kServerEncryptionPassword};
    environment.insert(environment.end(), more_environment.begin(), more_environment.end());
    Process tool(args, environment, Path("tool.err"));
    Outcome outcome;
    outcome.out = tool.ReadAll();
    outcome.code = tool.Wait();
    outcome.err = tool.Stderr();
    return outcome;
  }

  std::string Path(std::string_view name) const { return dir_.path() + "/" + std::string(name); }

  platform::testing::TempDir dir_;
  std::unique_ptr<Process> server_;
  std::string admin_port_;
};

TEST_F(AdminToolProcessTest, ChangesSurviveAStopAndARestart) {
  ASSERT_TRUE(StartServer()) << server_->Stderr();
  // The default administrator password is never the server's.
  const Outcome refused = Tool({"users"}, "Admin", std::string(kDefaultAdminPassword));
  EXPECT_EQ(refused.code, kExitFailed);
  EXPECT_NE(refused.err.find("11287"), std::string::npos) << refused.err;

  const std::vector<std::vector<std::string>> changes = {
      {"user-add", "kept", "--admin", "--max-connections", "4"},
      {"config-set", "max-connections=11", "connection-timeout=120"},
      {"event-add", "Nightly", "--kind", "daily", "--start-date", "2026-03-01", "--start-time", "01:15"},
      {"database-add", "Sales", Path("sales")},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change[0]);
    const Outcome done = Tool(change, "Admin", kServerAdminPassword, {"QVDATFIX_ADMIN_NEW_PASSWORD=kept pw"});
    EXPECT_EQ(done.code, kExitDone) << done.err;
  }
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->Stderr();

  ASSERT_TRUE(StartServer()) << server_->Stderr();
  // The new administrator logs in with the password it was given.
  const Outcome users = Tool({"users"}, "kept", "kept pw");
  EXPECT_EQ(users.code, kExitDone) << users.err;
  EXPECT_EQ(users.out, "Admin\nkept\n");
  const Outcome config = Tool({"config"});
  EXPECT_NE(config.out.find("max-connections: 11\nconnection-timeout: 120\n"), std::string::npos) << config.out;
  const Outcome event = Tool({"event-show", "Nightly"});
  EXPECT_NE(event.out.find("kind: daily\nstart date: 2026-03-01\n"), std::string::npos) << event.out;
  EXPECT_NE(event.out.find("start time: 01:15\n"), std::string::npos) << event.out;
  EXPECT_EQ(Tool({"databases"}).out, "Sales\n");
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->Stderr();
}

}  // namespace
}  // namespace engine::server_admin
