// The administration tool: its commands through the client on the
// engine's remote session against a server in this process, and the tool
// itself run as a process (password sources, exit codes, output).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/server/admin_tool/admin_client.h"
#include "engine/server/admin_tool/admin_commands.h"
#include "engine/server/tools/tests/program_process.h"
#include "engine/server/tests/admin_fixture.h"
#include "engine/storage/data_session.h"
#include "platform/socket.h"
#include "platform/testing/gate.h"

namespace engine::server_admin {
namespace {

using program_test::Process;
using program_test::WholeFile;

using server_test::AdminFixture;
using server_test::kAdminPassword;
using server_test::kAdminUser;
using server_test::kTestEncryptionPassword;

// Joins the server of AdminFixture with a second engine, client_engine_, whose remote session is
// logged in to that server's administration port. Tests either call Run, which drives
// RunAdminCommand in this process, or RunTool, which starts the real program against the same
// port. Both reach the same server_, so a test can check its configuration directly afterwards.
class AdminToolTest : public AdminFixture {
 public:
  void SetUp() override {
    // The base class goes first because the administration port used below is its member and needs
    // a listening server behind it.
    AdminFixture::SetUp();
    UseDataSessions(client_engine_);
    client_engine_.Startup("duveze.lck");
    TDataSession& session = client_engine_.AddSession();
    session.SetRemote(true);
    session.RemoteAddress = "127.0.0.1";
    session.RemotePort = admin_port_;
    session.RemoteUser = std::string(kAdminUser);
    session.RemotePassword = std::string(kAdminPassword);
    session.RemoteTimeout = 20;
    // This has to be set before Open, and to the same password the fixture's server uses.
    session.SetRemoteEncryptionPassword(kTestEncryptionPassword);
    client_ = std::make_unique<TAdminClient>(session);
    client_->Open();
  }
  void TearDown() override {
    // Teardown reverses SetUp. The client was built on a session that belongs to client_engine_,
    // so it is closed and destroyed before that engine shuts down, and the server goes last so
    // that Close still has a peer.
    client_->Close();
    client_.reset();
    client_engine_.Shutdown();
    AdminFixture::TearDown();
  }

  // Runs `command`; its output, or "error: <reason>" for a refused command
  // line.
  std::string Run(std::vector<std::string> command, std::optional<std::string> new_password = std::nullopt) {
    std::ostringstream out;
    std::string error;
    // The lambda stands in for the tool's password sources, with nullopt meaning that none gave a
    // password. Exceptions are not caught here: a refusal by the server reaches the test as a
    // throw, and only a false result becomes "error: ...".
    if (!RunAdminCommand(
            *client_, command, [&] { return new_password; }, out, error))
      return "error: " + error;
    return out.str();
  }

  // The tool as a process: its exit code, standard output and error.
  struct Outcome {
    int code;
    std::string out;
    std::string err;
  };
  Outcome RunTool(std::vector<std::string> args, const std::vector<std::string>& environment) {
    // The port comes first and `args` after it, so a case can add further options before its
    // command; option parsing stops at the first argument that is not an option.
    std::vector<std::string> argv{QVD_SERVER_ADMIN_TOOL, "--port", std::to_string(admin_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    Process tool(argv, environment, dir_ + "/tool.err");
    Outcome outcome;
    // Output is read to its end before the wait, so the tool is not left blocked on output that
    // nobody takes. Standard error is fetched after the exit, when it is complete.
    outcome.out = tool.ReadAll();
    outcome.code = tool.Wait();
    outcome.err = tool.Stderr();
    return outcome;
  }

  // Holds both passwords but no user name, so a case that relies on them still has to pass --user.
  std::vector<std::string> Passwords() const {
    return {"QVDATFIX_ADMIN_PASSWORD=" + std::string(kAdminPassword),
            "QVDATFIX_ADMIN_ENCRYPTION_PASSWORD=" + std::string(kTestEncryptionPassword)};
  }

  // Separate from the fixture's engine_, which is the server's side. It is declared before
  // client_, so that client_ is destroyed first.
  TDataEngine client_engine_;
  std::unique_ptr<TAdminClient> client_;
};

// One row of the command table. `name` only labels a failure through SCOPED_TRACE.
struct ToolCase {
  const char* name;
  std::vector<std::string> command;
  // Written as {} in most rows, which is nullopt: the command finds no new password, as the
  // refused "user-add erin" row shows.
  std::optional<std::string> new_password;
  std::string expected;  // the output, or "error: ..." for a refused command line
};

// The commands in order, each with what it prints; what they change is
// read back by later commands of the table.
TEST_F(AdminToolTest, CommandsAndWhatTheyPrint) {
  const std::string sales = dir_ + "/sales";
  std::string stored_sales = sales;
  // The server reports a database directory with backslashes, so the path expected from
  // database-show is converted the same way: "/tmp/t/sales" becomes "\tmp\t\sales".
  for (char& c : stored_sales) c = c == '/' ? '\\' : c;
  // The rows share one server, so moving or removing one can break later rows. Dave is added with
  // 7 connections, and the change to --no-admin must leave the 7 and "night" alone; 70000 is
  // refused because the limit is 65535. The entries of Sales are added as b*, * and bob but listed
  // as bob, b*, *, with the exact name before the patterns and the widest pattern last. 2026-02-30
  // has the right form but is no calendar day, so it is refused. The event-show row combines what
  // event-add and event-change set.
  const std::vector<ToolCase> cases = {
      {"users", {"users"}, {}, "Admin\nbob\ncarol\nroot\n"},
      {"user-add", {"user-add", "dave", "--admin", "--max-connections", "7", "--description=night"}, "dpw", ""},
      {"user-add without a password", {"user-add", "erin"}, {}, "error: no password for the user"},
      {"user-show", {"user-show", "dave"}, {}, "description: night\nadministrator: yes\nmax connections: 7\n"},
      {"user-change keeps what is not given", {"user-change", "dave", "--no-admin"}, {}, ""},
      {"user-show after the change",
       {"user-show", "dave"},
       {},
       "description: night\nadministrator: no\nmax connections: 7\n"},
      {"user-change with a bad number",
       {"user-change", "dave", "--max-connections", "70000"},
       {},
       "error: --max-connections takes a number from 0 to 65535"},
      {"database-add", {"database-add", "Sales", sales, "--description", "ledger"}, {}, ""},
      {"database-change", {"database-change", "Sales", "--description", "books"}, {}, ""},
      {"database-show", {"database-show", "Sales"}, {}, "description: books\ndirectory: " + stored_sales + "\n"},
      {"database-user-add", {"database-user-add", "Sales", "b*", "read,insert"}, {}, ""},
      {"database-user-add with a bad right",
       {"database-user-add", "Sales", "c*", "read,fly"},
       {},
       "error: database-user-add: bad rights read,fly"},
      {"database-user-show", {"database-user-show", "Sales", "b*"}, {}, "read,insert\n"},
      {"database-user-change", {"database-user-change", "Sales", "b*", "all"}, {}, ""},
      {"database-user-show after the change",
       {"database-user-show", "Sales", "b*"},
       {},
       "read,insert,update,delete,create,alter,drop,rename,maintain,backup,restore\n"},
      {"database-users", {"database-users", "Sales"}, {}, "b*\n"},
      {"database-user-add *", {"database-user-add", "Sales", "*", "all"}, {}, ""},
      {"database-user-add of an own entry", {"database-user-add", "Sales", "bob", "none"}, {}, ""},
      {"database-users in the order the entries apply", {"database-users", "Sales"}, {}, "bob\nb*\n*\n"},
      {"procedure-add", {"procedure-add", "Nightly"}, {}, ""},
      {"procedure-user-add", {"procedure-user-add", "Nightly", "bob", "run"}, {}, ""},
      {"procedure-user-show", {"procedure-user-show", "Nightly", "bob"}, {}, "run\n"},
      {"procedures", {"procedures"}, {}, "Nightly\n"},
      {"event-add",
       {"event-add", "Backup", "--kind", "weekly", "--start-date", "2026-01-05", "--start-time", "02:30", "--days",
        "mon,fri", "--months", "all", "--interval", "2"},
       {},
       ""},
      {"event-add with a bad date",
       {"event-add", "Bad", "--kind", "daily", "--start-date", "2026-02-30"},
       {},
       "error: --start-date takes a date YYYY-MM-DD"},
      {"event-change", {"event-change", "Backup", "--day-of-month", "last", "--day-of-week", "sun"}, {}, ""},
      {"event-show",
       {"event-show", "Backup"},
       {},
       "description: \nkind: weekly\nstart date: 2026-01-05\nend date: -\nstart time: 02:30\nend time: 00:00\n"
       "interval: 2\ndays: mon,fri\nday of month: last\nday of week: sun\n"
       "months: jan,feb,mar,apr,may,jun,jul,aug,sep,oct,nov,dec\nlast run: -\n"},
      {"config-set", {"config-set", "max-connections=9", "allowed=127.*,10.*", "deny-logins=yes"}, {}, ""},
      {"config-set with an unknown key", {"config-set", "colour=red"}, {}, "error: config-set: bad setting colour=red"},
      {"config",
       {"config"},
       {},
       "deny-logins: yes\nmax-connections: 9\nconnection-timeout: 300\ndead-session-interval: 30\n"
       "dead-session-expiry: 43200\nmax-dead-sessions: 64\ntemp-directory: " +
           dir_ +
           "/temp\n"
           "allowed: 127.*,10.*\nblocked: \n"},
      {"unknown command", {"reboot"}, {}, "error: unknown command reboot"},
      {"stray argument", {"users", "all"}, {}, "error: usage: users"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the table run on after a mismatch, so one failed change may also show up in the
    // rows that read it back. The first failure is the one to look at.
    EXPECT_EQ(Run(c.command, c.new_password), c.expected);
  }
  // Asks the server's own configuration instead of the client. Dave's password still works
  // although user-change was given none, so a change without a password keeps the old one.
  EXPECT_TRUE(server_->Configuration().CheckLogin("dave", "dpw"));
  EXPECT_TRUE(server_->Configuration().IsProcedureAllowed("bob", "Nightly"));
  // A refusal by the server is its engine error.
  try {
    // Run must throw here. If it returns, the next line records the failure, since the catch block
    // alone would let a missing error pass.
    Run({"user-delete", "ghost"});
    ADD_FAILURE() << "no error";
  } catch (const EDUVEZEEngineError& error) {
    EXPECT_EQ(error.ErrorCode, DUVEZE_REMOTENOUSER);
  }
  // So is a session the server did not find.
  EXPECT_THROW(Run({"session-remove", "999"}), EAdminCommandFailed);
}

// Sessions listed, disconnected and removed; the main server stopped and
// started.
TEST_F(AdminToolTest, SessionsAndServer) {
  // Carol is an ordinary client of the main server, so there is a session to list that is not the
  // administrator's own connection.
  auto carol = LoggedInClient();
  const std::string listed = Run({"sessions"});
  // Only the beginning of the row is compared; the fields after the second address are left open.
  EXPECT_TRUE(listed.starts_with(std::to_string(carol->SessionID) + "\tcarol\t127.0.0.1\tplain\t127.0.0.1\t"))
      << listed;
  // Disconnecting closes carol's connection but keeps her session. The same id can still be
  // removed at the end of the test, after the main server has been stopped and started.
  EXPECT_EQ(Run({"session-disconnect", std::to_string(carol->SessionID)}), "done\n");
  EXPECT_TRUE(carol->ClosedByServer());
  EXPECT_EQ(Run({"stop"}), "");
  // An uptime of -1 marks the main server as stopped. The administration port is not affected:
  // status and start are sent over the client that is already open.
  EXPECT_EQ(server_->GetUptime(), -1);
  EXPECT_NE(Run({"status"}).find("main server: stopped\n"), std::string::npos);
  EXPECT_EQ(Run({"start"}), "");
  EXPECT_GE(server_->GetUptime(), 0);
  // Answers "done" only because the session outlived both the disconnect and the restart; removing
  // it brings the count to 0.
  EXPECT_EQ(Run({"session-remove", std::to_string(carol->SessionID)}), "done\n");
  EXPECT_EQ(server_->GetSessionCount(), 0);
}

// The log command reads the records the engine's hooks give.
TEST_F(AdminToolTest, LogRecords) {
  // The hooks go on the server's engine, not on client_engine_. They offer three records, numbered
  // from 1 to 3.
  engine_.SetOnServerLogCount([] { return 3; });
  engine_.SetOnServerLogRecord([](int32_t number, TServerLogRecord& record) {
    // The number is put into the text so that the output shows which records were asked for.
    record = MakeLogRecord(46000.5, 0, 6, "line " + std::to_string(number), {});
  });
  // One argument is the first record number and the reading runs to the newest: from 2 with a
  // count of 3 gives records 2 and 3, so two lines.
  const std::string text = Run({"log", "2"});
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("line 2"), std::string::npos);
  EXPECT_NE(text.find("line 3"), std::string::npos);
  EXPECT_EQ(Run({"log", "1", "1"}).find("line 2"), std::string::npos);
  // Record numbers start at 1, so 0 is refused as a bad argument and nothing is sent.
  EXPECT_EQ(Run({"log", "0"}), "error: log takes a first record number from 1 and a count");
}

// One run of the program. Its environment is Passwords() when `with_passwords` is set, followed by
// `more_environment`; a case that needs a wrong or missing password leaves the flag off.
struct ProcessCase {
  const char* name;
  std::vector<std::string> args;
  bool with_passwords;
  std::vector<std::string> more_environment;
  int expected_code;
  std::string expected_out;
  // Looked up with find, so an empty part matches whatever was written to standard error.
  std::string expected_err_part;
};

// The tool as a process: passwords only from files or variables, never the
// command line; the exit codes; a refusal printed as the engine's message.
TEST_F(AdminToolTest, RunAsAProcess) {
  const std::string password_file = dir_ + "/admin.pw";
  // The line break after the password is not part of it: the case that reads this file logs in.
  std::ofstream(password_file) << kAdminPassword << "\n";
  // Exit code 2 marks runs that end before a request is sent, 1 those the server refuses. The
  // --password case fails although valid passwords are in the environment, because parsing rejects
  // the option first. With no password anywhere the tool falls through to the prompt, which gives
  // none here. Bob's password is right, yet he gets the same 11287 as a wrong password, so the
  // answer does not reveal that it was correct. Deleting "ghost" exits with 1 and the engine's
  // 11291.
  const std::vector<ProcessCase> cases = {
      {"list users", {"--user", "root", "users"}, true, {}, 0, "Admin\nbob\ncarol\nroot\n", ""},
      {"password from a file",
       {"--user", "root", "--password-file", password_file, "user-show", "bob"},
       false,
       {"QVDATFIX_ADMIN_ENCRYPTION_PASSWORD=" + std::string(kTestEncryptionPassword)},
       0,
       "description: \nadministrator: no\nmax connections: 1\n",
       ""},
      {"new user's password from a variable",
       {"--user", "root", "user-add", "frank"},
       true,
       {"QVDATFIX_ADMIN_NEW_PASSWORD=fpw"},
       0,
       "",
       ""},
      {"a password on the command line",
       {"--password", "x", "users"},
       true,
       {},
       2,
       "",
       "never taken from the command line"},
      {"no password anywhere", {"--user", "root", "users"}, false, {}, 2, "", "no user or password"},
      {"wrong password",
       {"--user", "root", "users"},
       false,
       {"QVDATFIX_ADMIN_PASSWORD=nope", "QVDATFIX_ADMIN_ENCRYPTION_PASSWORD=" + std::string(kTestEncryptionPassword)},
       1,
       "",
       "11287"},
      {"not an administrator",
       {"--user", "bob", "users"},
       false,
       {"QVDATFIX_ADMIN_PASSWORD=pass", "QVDATFIX_ADMIN_ENCRYPTION_PASSWORD=" + std::string(kTestEncryptionPassword)},
       1,
       "",
       "11287"},  // answered as a wrong password: the password is not confirmed
      {"refused request", {"--user", "root", "user-delete", "ghost"}, true, {}, 1, "", "11291"},
      {"no session to remove", {"--user", "root", "session-remove", "999"}, true, {}, 1, "", "no such session 999"},
      {"no session to disconnect",
       {"--user", "root", "session-disconnect", "999"},
       true,
       {},
       1,
       "",
       "no such session 999"},
      {"unknown command", {"--user", "root", "reboot"}, true, {}, 2, "", "unknown command reboot"},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = c.with_passwords ? Passwords() : std::vector<std::string>();
    environment.insert(environment.end(), c.more_environment.begin(), c.more_environment.end());
    const Outcome outcome = RunTool(c.args, environment);
    EXPECT_EQ(outcome.code, c.expected_code) << outcome.err;
    // Compared in full for failures too: an error must leave standard output empty, so that
    // scripts reading it never see a message there.
    EXPECT_EQ(outcome.out, c.expected_out);
    EXPECT_NE(outcome.err.find(c.expected_err_part), std::string::npos) << outcome.err;
  }
  // Shows that the password from the variable reached the server, which the empty output of
  // user-add could not.
  EXPECT_TRUE(server_->Configuration().CheckLogin("frank", "fpw"));
}

// The passwords the tool takes from its environment are gone from what the
// system shows of the running process's environment (/proc/PID/environ),
// not only from the variables the process itself still reads.
TEST_F(AdminToolTest, PasswordsLeaveTheVisibleEnvironment) {
  platform::SocketListener silent;  // takes the tool's connection and never answers
  // Port 0 lets the system choose a free port, which is read back with Port() for the tool's
  // command line. Listening has to begin before the tool starts, or its connection would be
  // refused.
  silent.Listen("127.0.0.1", 0);
  Process tool({QVD_SERVER_ADMIN_TOOL, "--port", std::to_string(silent.Port()), "--user", "root", "users"},
               Passwords(), dir_ + "/tool.err");
  // The tool reads its passwords before it connects.
  std::future<platform::SocketStream> accepted = std::async(std::launch::async, [&] { return silent.Accept(); });
  // If the tool never connects, Stop ends the Accept; otherwise get() below would wait forever.
  // The assertion on the connection then fails and shows the tool's standard error.
  if (accepted.wait_for(platform::testing::Gate::kBound) != std::future_status::ready) silent.Stop();
  // Held until the end of the test. The tool keeps waiting for an answer on it and so is still
  // running when its environment is read.
  const platform::SocketStream connection = accepted.get();
  ASSERT_TRUE(connection.IsOpen()) << tool.Stderr();

  // On Linux this file shows the memory the process got its initial environment in. Removing a
  // variable with unsetenv alone does not wipe that memory, so the check has to look here.
  const std::string environment = program_test::WholeFile("/proc/" + std::to_string(tool.Pid()) + "/environ");
  // An unreadable or empty file would satisfy both absence checks below. Finding PATH= first
  // proves that a real environment was read.
  ASSERT_NE(environment.find("PATH="), std::string::npos) << "not the tool's environment";
  EXPECT_EQ(environment.find(kAdminPassword), std::string::npos);
  // Searched for with its equals sign, so that only a variable whose value starts with the
  // password counts, not the same text elsewhere.
  EXPECT_EQ(environment.find("=" + std::string(kTestEncryptionPassword)), std::string::npos);
}

}  // namespace
}  // namespace engine::server_admin
