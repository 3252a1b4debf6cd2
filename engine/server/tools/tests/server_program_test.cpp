// The server program as a process: it prints its ports, serves a login,
// stops on SIGTERM or SIGINT with exit code 0 and its configuration saved,
// refuses a configuration file it cannot read (leaving it byte for byte as
// it was) unless told to set it aside, never starts a new configuration with
// the default administrator password, and refuses bad command lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "engine/foundation/core/data_engine.h"
#include "engine/server/config_records.h"
#include "engine/server/configuration.h"
#include "engine/server/tests/server_fixture.h"
#include "platform/socket.h"
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace engine::server_program::process_test {
namespace {

using server_test::RawClient;

// Generous bounds against a hung program, never a measure of speed.
constexpr int kLineWaitMs = 30000;
constexpr int kExitWaitMs = 30000;

std::string BytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program running in a child process: standard output read line by
// line through a pipe, standard error kept in a file.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& stderr_path)
      : stderr_path_(stderr_path) {
    std::vector<std::string> argv_text{QVD_SERVER_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("QVDATFIX_SERVER_")) continue;  // only what the test gives
      env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err, 2);
      umask(022);  // the usual mask: any private file is the program's doing
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err);
    out_ = out[0];
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait(kExitWaitMs);
    }
    close(out_);
  }

  // The next line of standard output, without its break; none at the end
  // of the output or when none came within the wait.
  std::optional<std::string> ReadLine(int wait_ms = kLineWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return std::nullopt;
      char buffer[512];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }
  // "main port N" and "admin port N": the two ports, 0 when not printed.
  std::pair<uint16_t, uint16_t> ReadPorts() {
    std::pair<uint16_t, uint16_t> ports{0, 0};
    const std::optional<std::string> main = ReadLine();
    const std::optional<std::string> admin = ReadLine();
    if (main && main->starts_with("main port ")) ports.first = static_cast<uint16_t>(std::stoi(main->substr(10)));
    if (admin && admin->starts_with("admin port ")) {
      ports.second = static_cast<uint16_t>(std::stoi(admin->substr(11)));
    }
    return ports;
  }

  void Signal(int number) { kill(pid_, number); }
  // The exit code, 128 + the signal that ended it, or -1 when it did not
  // end within the wait (it is then killed).
  int Wait(int wait_ms = kExitWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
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
  std::string Stderr() const { return BytesOf(stderr_path_); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string stderr_path_;
};

class ServerProgramTest : public ::testing::Test {
 protected:
  std::string Config() const { return dir / "server.scf"; }
  std::string Secret(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name) << text;
    return dir / name;
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--config", Config(), "--address", "127.0.0.1", "--port", "0", "--admin-port",
                                  "0", "--temp-dir", dir / "temp", "--encryption-password-file",
                                  Secret("encryption.txt", std::string(server_test::kTestEncryptionPassword))};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::unique_ptr<ServerProcess> Start(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    return std::make_unique<ServerProcess>(args, environment, dir / "stderr.txt");
  }
  // True when the file loads with the default configuration password and
  // `user` logs in with `password`.
  bool FileAccepts(std::string_view user, std::string_view password) {
    TDataEngine engine;
    TConfiguration config(engine, Config());
    return config.LoadFromFile() == TConfigLoadResult::kLoaded && config.CheckLogin(user, password);
  }

  platform::testing::TempDir dir;
  TDataEngine client_engine;  // frames and ciphers of the clients
};

TEST_F(ServerProgramTest, PrintsItsPortsServesALoginAndStopsCleanlyOnSigterm) {
  auto server = Start(Args({"--admin-password-file", Secret("admin.txt", "Adm1n pass\n"), "--log-file",
                            dir / "server.log", "--log-max-bytes", "4096", "--log-keep", "2"}));
  const auto [main_port, admin_port] = server->ReadPorts();
  ASSERT_NE(main_port, 0) << server->Stderr();
  ASSERT_NE(admin_port, 0);
  EXPECT_NE(main_port, admin_port);
  // The client stays connected and logged in: the stop must close its
  // connection and join its thread.
  RawClient client(client_engine, main_port);
  ASSERT_EQ(client.Connect(), 0);
  EXPECT_EQ(client.Login("Admin", kDefaultAdminPassword), DUVEZE_REMOTEINVLOGIN);
  EXPECT_EQ(client.Login("Admin", "Adm1n pass"), 0);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped) << server->Stderr();
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_FALSE(server->ReadLine(0).has_value());  // nothing but the ports on standard output

  const std::string log = server->Stderr();
  for (const char* line : {"\tinfo\tlogin\tLogin\t127.0.0.1\tAdmin\tREQUEST_LOGIN\t",
                           "\twarning\tinvalid-login\tInvalid login\t127.0.0.1\t",
                           "\tinfo\tstop\tStopping on SIGTERM\t"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("Adm1n pass"), std::string::npos);
  EXPECT_NE(BytesOf(dir / "server.log").find("\tLogin\t127.0.0.1\tAdmin\t"), std::string::npos);
  EXPECT_TRUE(FileAccepts("Admin", "Adm1n pass"));
}

TEST_F(ServerProgramTest, TheConfigurationItsBackupAndTheLogAreReadableByTheOwnerOnly) {
  // --temp-dir changes the new configuration once more: a backup is made.
  auto server = Start(Args({"--admin-password-file", Secret("admin.txt", "pw"), "--log-file", dir / "server.log"}));
  ASSERT_NE(server->ReadPorts().first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  for (const std::string name : {"server.scf", "server.scb", "server.log"}) {
    struct stat st;
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(ServerProgramTest, AFirstStartWithoutAPasswordSourcePrintsAGeneratedOneOnce) {
  auto server = Start(Args());
  const std::optional<std::string> first = server->ReadLine();
  ASSERT_TRUE(first && first->starts_with("admin password ")) << first.value_or("") << server->Stderr();
  const std::string password = first->substr(15);
  EXPECT_EQ(password.size(), 24u);
  const auto ports = server->ReadPorts();
  ASSERT_NE(ports.first, 0);
  {
    RawClient client(client_engine, ports.first);
    ASSERT_EQ(client.Connect(), 0);
    EXPECT_EQ(client.Login("Admin", password), 0);
  }
  server->Signal(SIGINT);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_EQ(server->Stderr().find(password), std::string::npos);
  EXPECT_TRUE(FileAccepts("Admin", password));

  // The next start finds the file: no password is made or printed, and one
  // given through the environment changes nothing.
  server = Start(Args(), {"QVDATFIX_SERVER_ADMIN_PASSWORD=other"});
  const std::optional<std::string> next = server->ReadLine();
  ASSERT_TRUE(next && next->starts_with("main port ")) << next.value_or("");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_TRUE(FileAccepts("Admin", password));
}

TEST_F(ServerProgramTest, APasswordFromTheEnvironmentOpensANewConfiguration) {
  auto server = Start(Args(), {"QVDATFIX_SERVER_ADMIN_PASSWORD=from env"});
  const auto ports = server->ReadPorts();
  ASSERT_NE(ports.first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_TRUE(FileAccepts("Admin", "from env"));
}

TEST_F(ServerProgramTest, AnUnreadableConfigurationIsRefusedUntouchedUnlessSetAside) {
  const std::string garbage = std::string("\xA4\xA5\0\0\0\0\0\0", 8) + "not a configuration body";
  std::ofstream(Config(), std::ios::binary) << garbage;
  auto server = Start(Args({"--admin-password-file", Secret("admin.txt", "pw")}));
  EXPECT_EQ(server->Wait(), kExitConfiguration);
  EXPECT_FALSE(server->ReadLine(0).has_value());
  EXPECT_NE(server->Stderr().find("--reset-config"), std::string::npos) << server->Stderr();
  EXPECT_EQ(BytesOf(Config()), garbage);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);  // file, secrets, stderr

  server = Start(Args({"--admin-password-file", dir / "admin.txt", "--reset-config"}));
  ASSERT_NE(server->ReadPorts().first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_TRUE(FileAccepts("Admin", "pw"));
  int set_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("server.scf.unreadable-")) {
      ++set_aside;
      EXPECT_EQ(BytesOf(entry.path()), garbage);
    }
  }
  EXPECT_EQ(set_aside, 1);
}

TEST_F(ServerProgramTest, AConfigurationKeepingTheDefaultAdministratorPasswordIsWarnedAbout) {
  {
    TDataEngine engine;
    TConfiguration config(engine, Config());
    ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kMissing);
    ASSERT_TRUE(config.AddUser("clerk", "pw", 2, false, ""));
  }
  auto server = Start(Args());
  ASSERT_NE(server->ReadPorts().first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_NE(server->Stderr().find("\twarning\tconfiguration\tThe user Admin still has the default password"),
            std::string::npos)
      << server->Stderr();
}

TEST_F(ServerProgramTest, BadCommandLinesAndUnusableSourcesStopBeforeAnythingStarts) {
  platform::SocketListener taken;
  taken.Listen("127.0.0.1", 0);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int exit_code;
    std::string_view says;
  } cases[] = {
      {{"--port", "x"}, {}, kExitUsage, "--port takes"},
      {{"--admin-password", "x"}, {}, kExitUsage, "never taken on the command line"},
      {{"stray"}, {}, kExitUsage, "unexpected argument"},
      {{"--admin-password-file", dir / "missing.txt"}, {}, kExitUsage, "missing.txt"},
      {{}, {"QVDATFIX_SERVER_CONFIG_PASSWORD="}, kExitUsage, "empty password"},
      {{"--admin-password-file", Secret("default.txt", std::string(kDefaultAdminPassword))}, {}, kExitFailed,
       "default"},
      {{"--log-file", dir / "no/such/dir/server.log"}, {}, kExitFailed, "server.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? c.environment.front() : c.args.front());
    std::vector<std::string> args = Args(c.args);
    auto server = Start(args, c.environment);
    EXPECT_EQ(server->Wait(), c.exit_code);
    EXPECT_NE(server->Stderr().find(c.says), std::string::npos) << server->Stderr();
    EXPECT_FALSE(std::filesystem::exists(Config()));
  }

  // A port already in use: the start fails after the configuration is made.
  auto server = Start(Args({"--port", std::to_string(taken.Port()), "--admin-password-file", Secret("a.txt", "pw")}));
  EXPECT_EQ(server->Wait(), kExitFailed);
  EXPECT_NE(server->Stderr().find("The server cannot start"), std::string::npos) << server->Stderr();

  server = Start({"--help"});
  EXPECT_EQ(server->Wait(), kExitStopped);
  std::string help;
  while (auto line = server->ReadLine(0)) help += *line + "\n";
  EXPECT_NE(help.find("Exit codes"), std::string::npos) << help;
}

}  // namespace
}  // namespace engine::server_program::process_test
