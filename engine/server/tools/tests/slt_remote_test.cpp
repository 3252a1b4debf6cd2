// The engine's sqllogictest scripts (engine/sql/tests/slt/) run once
// through a server program in a child process, by slt_runner --remote, and
// once locally: both give the same pass figure and fail nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/server/config/configuration.h"
#include "engine/server/server_session.h"
#include "engine/server/tools/server_options.h"
#include "engine/server/tools/tests/program_process.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_time.h"

namespace engine::server_program::slt_remote_test {
namespace {

using program_test::Process;

// The last line of a run: "<n> passed, <n> failed".
std::string Figure(const std::string& output) {
  std::string text = output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// A new configuration file with the user "scripts" (password "scripts
// pass") and the database "Scripts" in `folder`, on which it has every right.
// `connections`: the user's maximum connections.
void WriteScriptsConfiguration(const std::string& config_file, const std::string& folder,
                               uint16_t connections = 5) {
  TDataEngine engine;
  TConfiguration config(engine, config_file);
  ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kMissing);
  ASSERT_TRUE(config.AddUser("scripts", "scripts pass", connections, false, ""));
  std::filesystem::create_directories(folder);
  bool failed = false;
  ASSERT_TRUE(config.AddDatabase("Scripts", "", folder, failed));
  ASSERT_TRUE(config.AddDatabaseUser("Scripts", "scripts", kAllDatabaseRights));
}

TEST(RemoteScripts, TheScriptsGiveTheLocalPassFigureThroughAServer) {
  platform::testing::TempDir dir;
  const std::string config_file = dir / "server.scf";
  ASSERT_NO_FATAL_FAILURE(WriteScriptsConfiguration(config_file, dir / "db"));
  std::ofstream(dir / "admin.txt") << "admin pass";
  std::filesystem::create_directories(dir / "temp");
  Process server({QVD_SERVER_PROGRAM, "--config", config_file, "--address", "127.0.0.1", "--port", "0",
                  "--admin-port", "0", "--temp-dir", dir / "temp", "--admin-password-file", dir / "admin.txt"},
                 {}, dir / "server_err.txt");
  const std::optional<std::string> main = server.ReadLine();
  ASSERT_TRUE(main && main->starts_with("main port ")) << server.Stderr();
  const std::string port = main->substr(10);

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(QVD_SLT_DIR)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  std::vector<std::string> remote_args{QVD_SLT_RUNNER, "--remote", "127.0.0.1:" + port, "Scripts"};
  remote_args.insert(remote_args.end(), files.begin(), files.end());
  Process remote(remote_args, {"QVDATFIX_SLT_USER=scripts", "QVDATFIX_SLT_PASSWORD=scripts pass"},
                 dir / "remote_err.txt");
  const std::string remote_output = remote.ReadAll();
  EXPECT_EQ(remote.Wait(), 0) << remote_output << remote.Stderr();

  std::vector<std::string> local_args{QVD_SLT_RUNNER};
  local_args.insert(local_args.end(), files.begin(), files.end());
  Process local(local_args, {}, dir / "local_err.txt");
  const std::string local_output = local.ReadAll();
  EXPECT_EQ(local.Wait(), 0) << local_output;

  EXPECT_EQ(Figure(remote_output), Figure(local_output)) << remote_output;
  EXPECT_TRUE(Figure(local_output).ends_with(" passed, 0 failed")) << local_output;
  // The runs left the database as they found it: empty.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "db")) {
    if (entry.path().extension() == ".dat") left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), kExitStopped) << server.Stderr();
}

// How many times `message` of `category` stands in the server's log, the
// counts of its summaries included ("<message> (N more from this user in
// the last S s)": a user's lines are summarised per interval).
size_t LoggedTimes(const std::string& log, const std::string& category, const std::string& message) {
  const std::string entry = "\t" + category + "\t" + message;
  size_t count = 0;
  for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) {
    const size_t after = at + entry.size();
    if (log.compare(after, 1, "\t") == 0) {
      ++count;
    } else if (log.compare(after, 2, " (") == 0) {
      count += std::strtoul(log.c_str() + after + 2, nullptr, 10);
    }
  }
  return count;
}

// A server with its own encryption password: slt_runner takes it from a
// file or from its variable, as the administration tool does, and logs
// out after each script, so that no session stays behind on the server.
TEST(RemoteScripts, TheRunnerTakesTheEncryptionPasswordAndLogsOut) {
  platform::testing::TempDir dir;
  const std::string config_file = dir / "server.scf";
  ASSERT_NO_FATAL_FAILURE(WriteScriptsConfiguration(config_file, dir / "db"));
  std::ofstream(dir / "admin.txt") << "admin pass";
  std::ofstream(dir / "cipher.txt") << "not the default\n";
  ASSERT_EQ(::chmod((dir / "cipher.txt").c_str(), 0600), 0);
  std::ofstream(dir / "script.test") << "statement ok\nCREATE TABLE t1(a INTEGER)\n\n"
                                        "statement ok\nINSERT INTO t1 VALUES(7)\n\n"
                                        "query I nosort\nSELECT a FROM t1\n----\n7\n";
  std::filesystem::create_directories(dir / "temp");
  Process server({QVD_SERVER_PROGRAM, "--config", config_file, "--address", "127.0.0.1", "--port", "0",
                  "--admin-port", "0", "--temp-dir", dir / "temp", "--admin-password-file", dir / "admin.txt",
                  "--encryption-password-file", dir / "cipher.txt", "--refusal-log-interval", "1"},
                 {}, dir / "server_err.txt");
  const std::optional<std::string> main = server.ReadLine();
  ASSERT_TRUE(main && main->starts_with("main port ")) << server.Stderr();
  const std::string target = "127.0.0.1:" + main->substr(10);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string variable;
  };
  const Case cases[] = {
      {"from a file", {"--encryption-password-file", dir / "cipher.txt"}, ""},
      {"from the variable", {}, "QVDATFIX_SLT_ENCRYPTION_PASSWORD=not the default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{QVD_SLT_RUNNER, "--remote", target, "Scripts"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "script.test");
    std::vector<std::string> environment{"QVDATFIX_SLT_USER=scripts", "QVDATFIX_SLT_PASSWORD=scripts pass"};
    if (!c.variable.empty()) environment.push_back(c.variable);
    Process runner(args, environment, dir / "runner_err.txt");
    const std::string output = runner.ReadAll();
    EXPECT_EQ(runner.Wait(), 0) << output << runner.Stderr();
    EXPECT_EQ(Figure(output), "3 passed, 0 failed") << output;
    // The file is its owner's only: no warning.
    EXPECT_EQ(runner.Stderr().find("warning"), std::string::npos) << runner.Stderr();
  }
  {
    // A file others may read is used, but never silently.
    std::ofstream(dir / "open-cipher.txt") << "not the default\n";
    ASSERT_EQ(::chmod((dir / "open-cipher.txt").c_str(), 0644), 0);
    Process runner({QVD_SLT_RUNNER, "--remote", target, "Scripts", "--encryption-password-file",
                    dir / "open-cipher.txt", dir / "script.test"},
                   {"QVDATFIX_SLT_USER=scripts", "QVDATFIX_SLT_PASSWORD=scripts pass"}, dir / "open_err.txt");
    const std::string output = runner.ReadAll();
    EXPECT_EQ(runner.Wait(), 0) << output << runner.Stderr();
    EXPECT_NE(runner.Stderr().find("may be read or changed by users other than its owner"), std::string::npos)
        << runner.Stderr();
  }
  // The logout needs no reply: the server may log it a moment later, and
  // the summaries come once their interval (1 s) has ended.
  const auto deadline = std::chrono::steady_clock::now() + platform::testing::Scaled(platform::testing::kEventDeadline);
  std::string log = server.Stderr();
  while ((LoggedTimes(log, "login", "Login") < 3 || LoggedTimes(log, "logout", "Logout") < 3) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = server.Stderr();
  }
  EXPECT_EQ(LoggedTimes(log, "login", "Login"), 3u) << log;
  EXPECT_EQ(LoggedTimes(log, "logout", "Logout"), 3u) << log;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), kExitStopped) << server.Stderr();
}

// The runner logs out after each script and logs in again for the next: a
// user who may hold one connection is never refused for the connection it
// has just left, since the logout waits until the server has let it go.
TEST(RemoteScripts, LoggingOutAndInAgainIsNeverRefused) {
  platform::testing::TempDir dir;
  const std::string config_file = dir / "server.scf";
  ASSERT_NO_FATAL_FAILURE(WriteScriptsConfiguration(config_file, dir / "db", 1));
  std::ofstream(dir / "admin.txt") << "admin pass";
  std::filesystem::create_directories(dir / "temp");
  constexpr int kScripts = 100;
  std::vector<std::string> args{QVD_SLT_RUNNER, "--remote", "", "Scripts"};
  for (int i = 0; i < kScripts; ++i) {
    const std::string script = dir / ("s" + std::to_string(i) + ".test");
    std::ofstream(script) << "statement ok\nCREATE TABLE t" << i << "(a INTEGER)\n";
    args.push_back(script);
  }
  Process server({QVD_SERVER_PROGRAM, "--config", config_file, "--address", "127.0.0.1", "--port", "0",
                  "--admin-port", "0", "--temp-dir", dir / "temp", "--admin-password-file", dir / "admin.txt"},
                 {}, dir / "server_err.txt");
  const std::optional<std::string> main = server.ReadLine();
  ASSERT_TRUE(main && main->starts_with("main port ")) << server.Stderr();
  args[2] = "127.0.0.1:" + main->substr(10);
  Process runner(args, {"QVDATFIX_SLT_USER=scripts", "QVDATFIX_SLT_PASSWORD=scripts pass"}, dir / "runner_err.txt");
  const std::string output = runner.ReadAll();
  EXPECT_EQ(runner.Wait(), 0) << output << runner.Stderr();
  EXPECT_EQ(Figure(output), std::to_string(kScripts) + " passed, 0 failed") << output << runner.Stderr();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), kExitStopped);
  EXPECT_EQ(server.Stderr().find("max user connections reached"), std::string::npos) << server.Stderr();
}

}  // namespace
}  // namespace engine::server_program::slt_remote_test
