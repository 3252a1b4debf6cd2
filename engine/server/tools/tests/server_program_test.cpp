// The server program as a process: it prints its ports, serves a login,
// stops on SIGTERM or SIGINT with exit code 0 and its configuration saved,
// refuses a configuration file it cannot read (leaving it byte for byte as
// it was) unless told to set it aside, never starts a new configuration with
// the default administrator password, resets the administrator's password
// offline, and refuses bad command lines.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/foundation/core/data_engine.h"
#include "engine/server/config/config_records.h"
#include "engine/server/config/configuration.h"
#include "engine/server/server_session.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/server/tools/server_options.h"
#include "engine/server/tools/tests/program_process.h"
#include "platform/socket.h"
#include "platform/system_info.h"
#include "platform/testing/temp_dir.h"

namespace engine::server_program::process_test {
namespace {

using server_test::RawClient;
using program_test::Process;
using program_test::WholeFile;

// "main port N" and "admin port N": the two ports, 0 when not printed.
std::pair<uint16_t, uint16_t> ReadPorts(Process& server) {
  std::pair<uint16_t, uint16_t> ports{0, 0};
  const std::optional<std::string> main = server.ReadLine();
  const std::optional<std::string> admin = server.ReadLine();
  if (main && main->starts_with("main port ")) ports.first = static_cast<uint16_t>(std::stoi(main->substr(10)));
  if (admin && admin->starts_with("admin port ")) ports.second = static_cast<uint16_t>(std::stoi(admin->substr(11)));
  return ports;
}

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
  std::unique_ptr<Process> Start(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), QVD_SERVER_PROGRAM);
    return std::make_unique<Process>(args, environment, dir / "stderr.txt");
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
  const auto [main_port, admin_port] = ReadPorts(*server);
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
                           "\twarning\tinvalid-login\tInvalid login\t127.0.0.1\tAdmin\tREQUEST_LOGIN\t",
                           "\tinfo\tstop\tStopping on SIGTERM\t"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("Adm1n pass"), std::string::npos);
  EXPECT_NE(WholeFile(dir / "server.log").find("\tLogin\t127.0.0.1\tAdmin\t"), std::string::npos);
  EXPECT_TRUE(FileAccepts("Admin", "Adm1n pass"));
}

// Started on port 0, the log and the administration port name the ports
// bound; a port in use stops the start with the port and the reason named;
// a password file others may read is used, with a warning.
TEST_F(ServerProgramTest, ReportsTheBoundPortsWhyAStartFailedAndExposedPasswordFiles) {
  const std::string admin_file = Secret("admin.txt", "Adm1n pass\n");
  ASSERT_EQ(::chmod(admin_file.c_str(), 0644), 0);
  auto server = Start(Args({"--admin-password-file", admin_file}));
  const auto [main_port, admin_port] = ReadPorts(*server);
  ASSERT_NE(main_port, 0) << server->Stderr();
  RawClient admin(client_engine, admin_port);
  admin.Encrypted = true;
  ASSERT_EQ(admin.Connect(), 0);
  ASSERT_EQ(admin.Login("Admin", "Adm1n pass"), 0);
  ASSERT_EQ(admin.Exchange(REQUEST_GETMAINPORT), 0);
  EXPECT_EQ(admin.Reply().ReadI32(), main_port);
  ASSERT_EQ(admin.Exchange(REQUEST_GETADMINPORT), 0);
  EXPECT_EQ(admin.Reply().ReadI32(), admin_port);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  const std::string log = server->Stderr();
  EXPECT_NE(log.find("Starting server on address 127.0.0.1 and port " + std::to_string(main_port)), std::string::npos)
      << log;
  EXPECT_EQ(log.find("and port 0\t"), std::string::npos) << log;
  EXPECT_NE(log.find("admin.txt' can be read or changed by users other than its owner"), std::string::npos) << log;

  // The same password file, its owner's only: no warning. The main port is
  // held by another listener: the start fails naming it and why.
  ASSERT_EQ(::chmod(admin_file.c_str(), 0600), 0);
  platform::SocketListener holder;
  holder.Listen("127.0.0.1", 0);
  std::vector<std::string> args = Args({"--admin-password-file", admin_file});
  args[std::find(args.begin(), args.end(), "--port") - args.begin() + 1] = std::to_string(holder.Port());
  auto refused = Start(args);
  EXPECT_EQ(refused->Wait(), kExitFailed);
  const std::string why = refused->Stderr();
  EXPECT_NE(why.find("The server cannot start: Socket Error: cannot listen on address 127.0.0.1 and port " +
                     std::to_string(holder.Port()) + " (Address already in use)"),
            std::string::npos)
      << why;
  EXPECT_EQ(why.find("admin.txt' can be read or changed by users other than its owner"), std::string::npos) << why;
}

TEST_F(ServerProgramTest, TheConfigurationItsBackupAndTheLogAreReadableByTheOwnerOnly) {
  // --temp-dir changes the new configuration once more: a backup is made.
  auto server = Start(Args({"--admin-password-file", Secret("admin.txt", "pw"), "--log-file", dir / "server.log"}));
  ASSERT_NE(ReadPorts(*server).first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  for (const std::string name : {"server.scf", "server.scb", "server.log"}) {
    struct stat st;
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// A flood of lines from many addresses rotates the log file, but the
// security records (the server's start, logins, an administrator's change)
// stay: in the file of their own beside it, and first among the records
// the administration port keeps. Refused logins go to a file of their own,
// where no flood of them can rotate away the others.
TEST_F(ServerProgramTest, TheStartAndLoginsOutliveAFloodThatRotatesTheLog) {
  auto server = Start(Args({"--admin-password-file", Secret("admin.txt", "pw"), "--log-file", dir / "server.log",
                            "--log-max-bytes", "4096", "--log-keep", "1", "--log-records", "20"}));
  const auto ports = ReadPorts(*server);
  ASSERT_NE(ports.first, 0) << server->Stderr();
  {
    RawClient user(client_engine, ports.first);
    ASSERT_EQ(user.Connect(), 0);
    ASSERT_EQ(user.Login("Admin", "pw"), 0);
    RawClient guesser(client_engine, server_test::ConnectFrom("127.0.2.1", ports.first));
    ASSERT_EQ(guesser.Connect(), 0);
    ASSERT_NE(guesser.Login("Admin", "guess"), 0);
    RawClient admin(client_engine, ports.second);
    admin.Encrypted = true;
    ASSERT_EQ(admin.Connect(), 0);
    ASSERT_EQ(admin.Login("Admin", "pw"), 0);
    ASSERT_EQ(admin.Exchange(REQUEST_DELETEUSER, [](TFrame& f) { f.WriteString("nobody"); }), DUVEZE_REMOTENOUSER);
    ASSERT_EQ(admin.Exchange(REQUEST_ADDUSER, [](TFrame& f) {
      f.WriteString("clerk");
      f.WriteString("clerk-pw");
      f.WriteString("");
      f.WriteBool(false);
      f.WriteU16(3);
    }), 0);
  }
  // Each address's lines are its first: written, not summarised.
  for (int i = 0; i < 200; ++i) {
    RawClient peer(client_engine, server_test::ConnectFrom("127.0.1." + std::to_string(i), ports.first));
    ASSERT_EQ(peer.Connect(), 0);
  }
  std::vector<std::string> kept;
  {
    RawClient admin(client_engine, ports.second);
    admin.Encrypted = true;
    ASSERT_EQ(admin.Connect(), 0);
    ASSERT_EQ(admin.Login("Admin", "pw"), 0);
    ASSERT_EQ(admin.Exchange(REQUEST_GETLOGCOUNT), 0);
    const int32_t count = admin.Reply().ReadI32();
    for (int32_t n = 1; n <= count; ++n) {
      ASSERT_EQ(admin.Exchange(REQUEST_GETLOGRECORD, [&](TFrame& f) { f.WriteI32(n); }), 0);
      TServerLogRecord record{};
      admin.Reply().ReadFixed(record.data(), record.size());
      kept.push_back(ReadLogRecord(record).Message);
    }
  }
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  const auto has = [](const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(text); });
  };
  EXPECT_TRUE(has(kept, "Starting server on ")) << kept.front();
  EXPECT_TRUE(has(kept, "Login"));
  EXPECT_TRUE(has(kept, "Admin change: user 'clerk' added, max connections 3"));
  EXPECT_TRUE(has(kept, "Connection accepted"));
  // The flood rotated the start out of the log file; its own file keeps it.
  const std::string rotated = WholeFile(dir / "server.log.1") + WholeFile(dir / "server.log");
  EXPECT_EQ(rotated.find("\tStarting server on "), std::string::npos);
  const std::string security = WholeFile(dir / "server.log.security");
  EXPECT_NE(security.find("\tStarting server on "), std::string::npos) << security;
  EXPECT_NE(security.find("\tLogin\t"), std::string::npos) << security;
  EXPECT_EQ(security.find("\tConnection accepted\t"), std::string::npos) << security;
  // The change names what, who and from where; a refused one is no change.
  EXPECT_NE(security.find("\tAdmin change: user 'clerk' added, max connections 3\t127.0.0.1\tAdmin\t"),
            std::string::npos)
      << security;
  EXPECT_EQ(security.find("nobody"), std::string::npos) << security;
  EXPECT_EQ(security.find("\tInvalid login"), std::string::npos) << security;
  const std::string refusals = WholeFile(dir / "server.log.refusals");
  EXPECT_NE(refusals.find("\tInvalid login\t127.0.2.1\tAdmin\t"), std::string::npos) << refusals;
  EXPECT_EQ(refusals.find("\tLogin\t"), std::string::npos) << refusals;
}

TEST_F(ServerProgramTest, AFirstStartWithoutAPasswordSourcePrintsAGeneratedOneOnce) {
  auto server = Start(Args());
  const std::optional<std::string> first = server->ReadLine();
  ASSERT_TRUE(first && first->starts_with("admin password ")) << first.value_or("") << server->Stderr();
  const std::string password = first->substr(15);
  EXPECT_EQ(password.size(), 24u);
  const auto ports = ReadPorts(*server);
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
  const auto ports = ReadPorts(*server);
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
  EXPECT_EQ(WholeFile(Config()), garbage);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);  // file, secrets, stderr

  server = Start(Args({"--admin-password-file", dir / "admin.txt", "--reset-config"}));
  ASSERT_NE(ReadPorts(*server).first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_TRUE(FileAccepts("Admin", "pw"));
  int set_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("server.scf.unreadable-")) {
      ++set_aside;
      EXPECT_EQ(WholeFile(entry.path()), garbage);
    }
  }
  EXPECT_EQ(set_aside, 1);
}

// Whether the server's log `log` holds a line of a START TRANSACTION
// request refused with the transaction lock's refusal (10229).
bool RefusedStartTrans(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("# " + std::to_string(DUVEZE_TRANSLOCK) + " ") != std::string::npos &&
        line.find("\tREQUEST_STARTTRANS\t") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// SIGTERM while one client's connection waits for another's transaction:
// the wait ends with the stop (the engine's default lock waits would keep
// it about 100 seconds), so the program exits well within a service
// manager's stop time-out, its configuration saved.
TEST_F(ServerProgramTest, SigtermUnderAWaitingTransactionStopsAtOnce) {
  {
    TDataEngine engine;
    TConfiguration config(engine, Config());
    ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kMissing);
    ASSERT_TRUE(config.AddUser("clerk", "clerk pw", 2, false, ""));
    std::filesystem::create_directories(dir / "db");
    bool failed = false;
    ASSERT_TRUE(config.AddDatabase("Db", "", dir / "db", failed));
    ASSERT_TRUE(config.AddDatabaseUser("Db", "clerk", kAllDatabaseRights));
  }
  const auto start_transaction = [](RawClient& client, bool wait_for_reply) {
    EXPECT_EQ(client.Exchange(REQUEST_OPENDATADIR, [](TFrame& f) {
      f.WriteString("Db");
      f.WriteBool(false);
    }), 0);
    const uint32_t directory = client.Reply().ReadU32();
    client.Send(REQUEST_STARTTRANS, [&](TFrame& f) {
      f.WriteU32(directory);
      f.WriteU32(0);
    });
    if (wait_for_reply) { EXPECT_TRUE(client.Receive() && client.Reply().Code() == 0); }
  };
  // The signal goes as soon as the waiter's request is sent, so the stop
  // may come before the server reads it (the request is then never served).
  // The case counts once the waiter's request ended in the lock's refusal:
  // its wait was under way, and only the stop ends it so soon. The log
  // tells, as the reply may not: the stop cuts the connection, which a
  // slow server (a sanitizer build, a busy machine) does before the reply
  // goes. Tried again until so.
  bool waited = false;
  for (int attempt = 1; attempt <= 20 && !waited; ++attempt) {
    SCOPED_TRACE(attempt);
    auto server = Start(Args({"--admin-password-file", Secret("admin.txt", "pw")}));
    const uint16_t port = ReadPorts(*server).first;
    ASSERT_NE(port, 0) << server->Stderr();
    RawClient holder(client_engine, port);
    ASSERT_EQ(holder.Connect("HOLDER"), 0);
    ASSERT_EQ(holder.Login("clerk", "clerk pw"), 0);
    start_transaction(holder, true);
    RawClient waiter(client_engine, port);
    ASSERT_EQ(waiter.Connect("WAITER"), 0);
    ASSERT_EQ(waiter.Login("clerk", "clerk pw"), 0);
    start_transaction(waiter, false);

    const auto signalled = std::chrono::steady_clock::now();
    server->Signal(SIGTERM);
    // A bound against a hung stop, under the service unit's TimeoutStopSec.
    ASSERT_EQ(server->Wait(20000), kExitStopped) << server->Stderr();
    RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - signalled)
                                                   .count()));
    waited = (waiter.Receive() && waiter.Reply().Code() == DUVEZE_TRANSLOCK) ||
             RefusedStartTrans(server->Stderr());
  }
  EXPECT_TRUE(waited) << "the stop never met the waiter in its lock wait";
  EXPECT_TRUE(FileAccepts("clerk", "clerk pw"));
}

TEST_F(ServerProgramTest, AConfigurationKeepingTheDefaultAdministratorPasswordIsWarnedAbout) {
  {
    TDataEngine engine;
    TConfiguration config(engine, Config());
    ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kMissing);
    ASSERT_TRUE(config.AddUser("clerk", "pw", 2, false, ""));
  }
  auto server = Start(Args());
  ASSERT_NE(ReadPorts(*server).first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_NE(server->Stderr().find("\twarning\tconfiguration\tThe user Admin still has the default password"),
            std::string::npos)
      << server->Stderr();
}

TEST_F(ServerProgramTest, TheDefaultConfigurationPasswordIsWarnedAboutAtStart) {
  const std::string warning =
      "\twarning\tconfiguration\tThe configuration file is enciphered under the engine's default password";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    bool warned;
  } cases[] = {
      {"no configuration password", {}, {}, true},
      {"the default given", {"--config-password-file", Secret("c0.txt", std::string(kDefaultConfigPassword))}, {},
       true},
      {"one of its own from a file", {"--config-password-file", Secret("c1.txt", "our own")}, {}, false},
      {"one of its own from the environment", {}, {"QVDATFIX_SERVER_CONFIG_PASSWORD=our own"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Config());
    std::filesystem::remove(dir / "server.scb");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--admin-password-file", Secret("admin.txt", "pw")});
    auto server = Start(Args(args), c.environment);
    ASSERT_NE(ReadPorts(*server).first, 0) << server->Stderr();
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), kExitStopped);
    EXPECT_EQ(server->Stderr().find(warning) != std::string::npos, c.warned) << server->Stderr();
  }
}

// The public default key is refused beyond loopback unless allowed (before
// anything is written); --require-encryption refuses plain clients, and
// --allow-older-login serves clients without the challenge login, warned
// about at the start.
TEST_F(ServerProgramTest, EncryptionAndLoginFormChoices) {
  auto refused = Start({"--config", Config(), "--address", "0.0.0.0", "--port", "0", "--admin-port", "0",
                        "--admin-password-file", Secret("admin.txt", "pw")});
  EXPECT_EQ(refused->Wait(), kExitUsage);
  EXPECT_NE(refused->Stderr().find("--allow-default-encryption"), std::string::npos) << refused->Stderr();
  EXPECT_FALSE(std::filesystem::exists(Config()));

  auto server = Start(Args({"--require-encryption", "--allow-older-login", "--admin-password-file",
                            Secret("admin.txt", "pw")}));
  const uint16_t port = ReadPorts(*server).first;
  ASSERT_NE(port, 0) << server->Stderr();
  RawClient plain(client_engine, port);
  EXPECT_EQ(plain.Connect(), DUVEZE_REMOTEENCRYPTREQ);
  RawClient older(client_engine, port);
  older.Encrypted = true;
  older.OlderForm = true;
  ASSERT_EQ(older.Connect(), 0);
  EXPECT_EQ(older.Login("Admin", "pw"), 0);
  RawClient current(client_engine, port);
  current.Encrypted = true;
  ASSERT_EQ(current.Connect(), 0);
  EXPECT_TRUE(current.ChallengeLogin);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped);
  EXPECT_NE(server->Stderr().find("(--allow-older-login)"), std::string::npos) << server->Stderr();
}

TEST_F(ServerProgramTest, TheAdministratorPasswordIsResetOfflineFromAFileOrTheEnvironmentOnly) {
  const struct {
    const char* name;
    std::function<void()> before;  // the state of the file
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int exit_code;
    std::string_view says;
    std::string_view admin_password;  // that logs in afterwards; empty: none
  } cases[] = {
      {"no file yet", [] {}, {"--admin-password-file", Secret("new.txt", "second")}, {}, kExitFailed,
       "start the server once", ""},
      {"first start", [&] {
         auto server = Start(Args({"--admin-password-file", Secret("first.txt", "first")}));
         ASSERT_NE(ReadPorts(*server).first, 0) << server->Stderr();
         server->Signal(SIGTERM);
         ASSERT_EQ(server->Wait(), kExitStopped);
       }, {}, {"QVDATFIX_SERVER_ADMIN_PASSWORD=second"}, kExitStopped, "was reset", "second"},
      {"no password and no terminal", [] {}, {}, {}, kExitUsage, "No password given", "second"},
      {"the default password", [] {}, {"--admin-password-file", Secret("d.txt", std::string(kDefaultAdminPassword))},
       {}, kExitUsage, "well-known default", "second"},
      {"Admin deleted and another made administrator", [&] {
         TDataEngine engine;
         TConfiguration config(engine, Config());
         ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kLoaded);
         ASSERT_TRUE(config.AddUser("other", "pw", 2, true, ""));
         ASSERT_TRUE(config.DeleteUser("Admin"));
         ASSERT_TRUE(config.SaveToFile());
       }, {"--admin-password-file", Secret("third.txt", "third")}, {}, kExitStopped, "was added", "third"},
      {"another configuration password", [] {}, {"--admin-password-file", dir / "new.txt"},
       {"QVDATFIX_SERVER_CONFIG_PASSWORD=wrong"}, kExitConfiguration, "cannot be read", "third"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const std::string before = WholeFile(Config());
    std::vector<std::string> args{"--config", Config(), "--reset-admin-password"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto reset = Start(args, c.environment);
    EXPECT_EQ(reset->Wait(), c.exit_code);
    EXPECT_FALSE(reset->ReadLine(0).has_value());  // it never serves
    EXPECT_NE(reset->Stderr().find(c.says), std::string::npos) << reset->Stderr();
    if (c.exit_code != kExitStopped) { EXPECT_EQ(WholeFile(Config()), before); }
    if (!c.admin_password.empty()) { EXPECT_TRUE(FileAccepts("Admin", c.admin_password)); }
  }
  // The administrator added back is one, and the other one is kept.
  TDataEngine engine;
  TConfiguration config(engine, Config());
  ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kLoaded);
  EXPECT_TRUE(config.IsAdministrator("Admin"));
  EXPECT_TRUE(config.CheckLogin("other", "pw"));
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

// The private temporary folder is never swapped silently for the shared
// one: a link planted at the default folder gets one fresh private folder
// beside it (named in the log and saved, so a second start makes none),
// and a temporary folder that is a link refuses the start (exit 2, the
// folder and the reason named).
TEST_F(ServerProgramTest, APlantedLinkNeverMakesTheSharedFolderTheTemporaryOne) {
  const std::filesystem::path shared(dir / "tmp");
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(dir / "elsewhere");
  const std::string own = (shared / ("qvdatfix-" + std::to_string(::geteuid()))).string();
  std::filesystem::create_directory_symlink(std::filesystem::path(dir / "elsewhere"), own);
  const std::vector<std::string> base{"--config", Config(), "--address", "127.0.0.1", "--port", "0",
                                      "--admin-port", "0", "--admin-password-file", Secret("admin.txt", "Adm1n\n"),
                                      "--encryption-password-file",
                                      Secret("encryption.txt", std::string(server_test::kTestEncryptionPassword))};
  {
    auto server = Start(base, {"TMPDIR=" + shared.string()});
    ASSERT_NE(ReadPorts(*server).first, 0) << server->Stderr();
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), kExitStopped) << server->Stderr();
    TDataEngine engine;
    TConfiguration config(engine, Config());
    ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kLoaded);
    const std::string saved = config.TempDirectory();
    EXPECT_EQ(saved.rfind(own + "-", 0), 0u) << saved;
    EXPECT_EQ(platform::PrivateFolderProblem(saved), "") << saved;
    EXPECT_NE(server->Stderr().find("Temporary tables in '" + saved + "'"), std::string::npos) << server->Stderr();
  }
  const auto fresh_folders = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
      count += entry.path().filename().string().starts_with(std::filesystem::path(own).filename().string() + "-");
    }
    return count;
  };
  EXPECT_EQ(fresh_folders(), 1u);
  {
    auto again = Start(base, {"TMPDIR=" + shared.string()});
    ASSERT_NE(ReadPorts(*again).first, 0) << again->Stderr();
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(), kExitStopped) << again->Stderr();
  }
  EXPECT_EQ(fresh_folders(), 1u);
  std::vector<std::string> linked = base;
  linked.insert(linked.end(), {"--temp-dir", own});
  auto refused = Start(linked, {"TMPDIR=" + shared.string()});
  EXPECT_EQ(refused->Wait(), kExitUsage);
  const std::string log = refused->Stderr();
  EXPECT_NE(log.find("the temporary folder '" + own), std::string::npos) << log;
  EXPECT_NE(log.find("symbolic link"), std::string::npos) << log;
}

// A server given --temp-dir makes no folder in the system's temporary one.
TEST_F(ServerProgramTest, AGivenTemporaryFolderIsTheOnlyOneMade) {
  const std::filesystem::path shared(dir / "tmp");
  std::filesystem::create_directories(shared);
  auto server = Start(Args({"--admin-password-file", Secret("admin.txt", "Adm1n\n")}), {"TMPDIR=" + shared.string()});
  ASSERT_NE(ReadPorts(*server).first, 0) << server->Stderr();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), kExitStopped) << server->Stderr();
  EXPECT_TRUE(std::filesystem::is_empty(shared));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "temp"));
}

// The first indented block of the section `heading` of a Markdown text,
// without its indentation; empty when there is none.
std::string FirstBlockOf(const std::string& markdown, std::string_view heading) {
  const size_t section = markdown.find("\n" + std::string(heading) + "\n");
  if (section == std::string::npos) return {};
  std::istringstream lines(markdown.substr(section + heading.size() + 2));
  std::string block;
  bool in_block = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("## ")) break;
    if (line.starts_with("    ")) {
      block += line.substr(4) + "\n";
      in_block = true;
    } else if (in_block) {
      break;
    }
  }
  return block;
}

// Replaces every `from` in `text` by `to`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The first start of docs/server.md runs as it is written there: only the
// program's path, the scratch folder and the ports (free ones, for a busy
// machine) are changed. When the docs drift from what the program accepts
// (a missing --address or encryption password), this fails.
TEST_F(ServerProgramTest, TheDocsFirstStartWorksAsWritten) {
  std::string block = FirstBlockOf(WholeFile(QVD_SERVER_DOCS), "## A first start");
  ASSERT_NE(block.find("build/release/engine/server/tools/qvdatfix_server"), std::string::npos) << block;
  // The server runs in the foreground of the shell's place, so that its
  // ports can be read and it can be stopped.
  const size_t background = block.rfind(" &");
  ASSERT_NE(background, std::string::npos) << block;
  block.erase(background, 2);
  block = ReplaceAll(block, "build/release/engine/server/tools/qvdatfix_server",
                     std::string("exec ") + QVD_SERVER_PROGRAM + " --port 0 --admin-port 0");
  block = ReplaceAll(block, "/tmp/qvdatfix-server", dir / "first-start");
  Process server({"/bin/sh", "-c", block}, {}, dir / "first-start.err");
  const auto [main_port, admin_port] = ReadPorts(server);
  EXPECT_NE(main_port, 0) << block << "\n" << server.Stderr();
  EXPECT_NE(admin_port, 0);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), kExitStopped) << server.Stderr();
}

}  // namespace
}  // namespace engine::server_program::process_test
