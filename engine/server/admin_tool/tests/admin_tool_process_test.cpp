// The server program as a process, administered by the tool as a process:
// what the tool changes survives a SIGTERM and a restart, and the default
// administrator password never logs in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/server/admin_tool/admin_commands.h"
#include "engine/server/tools/tests/program_process.h"
#include "engine/server/config/config_records.h"
#include "platform/testing/temp_dir.h"

namespace engine::server_admin {
namespace {

using program_test::Process;

constexpr const char* kServerAdminPassword = "S3rver adm1n";
constexpr const char* kServerEncryptionPassword = "wire key";

class AdminToolProcessTest : public ::testing::Test {
 public:
  // Starts the server program on the test's configuration; false when it
  // printed no admin port.
  bool StartServer(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{QVD_SERVER_PROGRAM, "--config", Path("server.scf"), "--address", "127.0.0.1",
                                  "--port", "0", "--admin-port", "0", "--temp-dir", Path("temp")};
    args.insert(args.end(), more.begin(), more.end());
    server_ = std::make_unique<Process>(
        args,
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

// The log requests read the program's ring of recent records: the newest
// ones, oldest first, after the security records they pushed out (the
// start first), each the line the program wrote for it; a user name with a
// line break cannot start a line of its own.
TEST_F(AdminToolProcessTest, TheLogReadsTheNewestRecordsAndNoPeerForgesALine) {
  constexpr int kKept = 4;
  ASSERT_TRUE(StartServer({"--log-records", std::to_string(kKept)})) << server_->Stderr();
  const std::string forger = "evil\n2026-01-01 00:00:00.000\tinfo\tlogin\tLogin";
  const Outcome added = Tool({"user-add", forger, "--admin"}, "Admin", kServerAdminPassword,
                             {"QVDATFIX_ADMIN_NEW_PASSWORD=pw"});
  ASSERT_EQ(added.code, kExitDone) << added.err;
  const Outcome forged = Tool({"users"}, forger, "pw");
  EXPECT_EQ(forged.code, kExitDone) << forged.err;
  const Outcome log = Tool({"log"});
  ASSERT_EQ(log.code, kExitDone) << log.err;
  server_->Signal(SIGTERM);
  ASSERT_EQ(server_->Wait(), 0);

  const std::string written = server_->Stderr();
  EXPECT_EQ(written.find("\n2026-01-01"), std::string::npos) << written;
  EXPECT_NE(written.find("evil\\x0A2026-01-01"), std::string::npos) << written;
  // The tool's lines are the program's, in its order.
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = log.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log.out.substr(start, end - start));
  }
  ASSERT_GT(lines.size(), static_cast<size_t>(kKept)) << log.out;
  EXPECT_NE(lines.front().find("\tStarting server on "), std::string::npos) << log.out;
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = written.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << written;
    at = found + line.size();
  }
}

// A password file others may read is used, as the server uses one, but
// never silently: the tool warns on standard error; an owner-only file
// draws no warning.
TEST_F(AdminToolProcessTest, APasswordFileOthersMayReadIsWarnedAbout) {
  ASSERT_TRUE(StartServer()) << server_->Stderr();
  for (const ::mode_t mode : {0600, 0644}) {
    SCOPED_TRACE(mode);
    const std::string file = Path("admin-password");
    std::ofstream(file) << kServerAdminPassword << "\n";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    const Outcome done = Tool({"--password-file", file, "users"}, "Admin", "not this one");
    EXPECT_EQ(done.code, kExitDone) << done.err;
    const bool warned = done.err.find("can be read or changed by users other than its owner") != std::string::npos;
    EXPECT_EQ(warned, mode != 0600) << done.err;
  }
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0) << server_->Stderr();
}

}  // namespace
}  // namespace engine::server_admin
