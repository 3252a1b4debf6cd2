// Scheduled events run as programs of the events folder: which names may
// name one, how a program's end decides the run, and a server freed while
// an event's program still runs.
#include "engine/server/tools/event_programs.h"
#include "engine/server/tools/server_options.h"
#include "engine/server/tools/server_run.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/server/config/config_records.h"
#include "engine/server/data_server.h"
#include "engine/server/config/scheduled_events.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/server/tools/tests/program_process.h"
#include "platform/testing/temp_dir.h"

namespace engine::server_program {
namespace {

TEST(EventProgramName, OnlyNamesThatStayInTheFolder) {
  const struct {
    std::string_view name;
    bool accepted;
  } cases[] = {
      {"Nightly", true},         {"backup.sh", true},  {"two words", true}, {".hidden", true},
      {"a.b.c", true},           {"", false},          {".", false},        {"..", false},
      {"../escape", false},      {"x..y", false},      {"sub/dir", false},  {"/abs", false},
      {"win\\dir", false},       {"line\nbreak", false}, {std::string_view("nul\0x", 5), false},
      {"del\x7F", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsEventProgramName(c.name), c.accepted) << c.name;
  }
}

using program_test::WholeFile;

void WriteProgram(const std::string& path, const std::string& body, mode_t mode = 0755) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

class EventProgramsTest : public ::testing::Test {
 protected:
  EventProgramsTest() {
    std::filesystem::create_directory(events_dir());
    std::string error;
    log_ = std::make_unique<TProgramLog>(TRotatingLog::Open(dir / "events.log", kDefaultLogMaxBytes, 0, error));
  }
  std::string events_dir() const { return dir / "events"; }
  std::string Log() const { return WholeFile(dir / "events.log"); }

  platform::testing::TempDir dir;
  std::unique_ptr<TProgramLog> log_;
};

TEST_F(EventProgramsTest, AnEventCompletesWhenItsProgramExitsWithZero) {
  WriteProgram(events_dir() + "/ok", "exit 0");
  WriteProgram(events_dir() + "/fails", "exit 2");
  WriteProgram(events_dir() + "/killed", "kill -KILL $$");
  WriteProgram(events_dir() + "/not-executable", "exit 0", 0644);
  WriteProgram(events_dir() + "/shell", "test -z \"$1\" || exit 5");  // no arguments given
  // Outside the folder: found only through a name that is refused.
  WriteProgram(dir / "escape", "exit 0");
  const struct {
    std::string name;
    bool completed;
    std::string logged;  // part of the line logged for a run that did not complete
  } cases[] = {
      {"ok", true, ""},
      {"shell", true, ""},
      {"fails", false, "Scheduled event fails: its program exited with status 2"},
      {"killed", false, "Scheduled event killed: its program was ended by signal 9"},
      {"missing", false, "Scheduled event missing: its program '" + events_dir() + "/missing' could not start"},
      {"../escape", false, "Scheduled event ../escape: the name cannot name a program"},
      {"ok; exit 0", false, "could not start"},
  };
  TEventPrograms events(events_dir(), *log_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(events.Run(c.name), c.completed);
    if (!c.logged.empty()) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
  }
  // Root may run a file without any execute bit only when one is set.
  EXPECT_FALSE(events.Run("not-executable"));

  TEventPrograms no_folder("", *log_);
  EXPECT_FALSE(no_folder.Run("ok"));
  EXPECT_NE(Log().find("Scheduled event ok: no events folder is set"), std::string::npos);
}

// A program's server on loopback ports of the system's choosing, its files
// and events folder in `dir`, administrator Admin with password "pw".
TServerProgramOptions ProgramOptions(const platform::testing::TempDir& dir) {
  TServerProgramOptions options;
  options.ConfigFile = dir / "server.scf";
  options.Address = "127.0.0.1";
  options.MainPort = 0;
  options.AdminPort = 0;
  options.TempDirectory = dir / "temp";
  options.EventsDirectory = dir / "events";
  return options;
}

TServerPasswords ProgramPasswords() {
  TServerPasswords passwords;
  passwords.Config = std::string(kDefaultConfigPassword);
  passwords.Admin = "pw";
  passwords.Encryption = std::string(server_test::kTestEncryptionPassword);
  return passwords;
}

// The program's server stopped, or freed without a stop, while an event's
// program runs and a session is logged in: the program is ended, the run
// logged as not completed, the connection closed, and nothing is used after
// it is freed.
TEST(ProgramServerWithAnEventRunning, StopsOrIsFreedWithoutWaitingForTheProgram) {
  for (const bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stopped" : "freed without a stop");
    platform::testing::TempDir dir;
    std::filesystem::create_directory(dir / "events");
    WriteProgram(dir / "events/Hang", ": > \"" + dir / "started" + "\"\nexec sleep 60");
    const TServerProgramOptions options = ProgramOptions(dir);
    const TServerPasswords passwords = ProgramPasswords();
    std::string error;
    TProgramLog log(TRotatingLog::Open(dir / "server.log", kDefaultLogMaxBytes, 0, error));
    TDataEngine client_engine;
    std::unique_ptr<server_test::RawClient> client;
    {
      TProgramServer program(options, passwords, log);
      int exit_code = -1;
      ASSERT_TRUE(program.Start(exit_code)) << WholeFile(dir / "server.log");
      TDataServer& server = *program.Server();
      ASSERT_TRUE(server.Configuration().AddEvent("Hang", TConfigEvent{}));
      ASSERT_TRUE(server.ScheduledEvents().RunScheduledEvent("Hang", 1.0));
      ASSERT_TRUE(server_test::ServerFixture::Eventually([&] { return std::filesystem::exists(dir / "started"); }));
      client = std::make_unique<server_test::RawClient>(client_engine, server.BoundMainPort());
      ASSERT_EQ(client->Connect(), 0);
      ASSERT_EQ(client->Login("Admin", "pw"), 0);
      if (stop_first) { EXPECT_EQ(program.Stop(), kExitStopped); }
    }
    EXPECT_TRUE(client->ClosedByServer());
    const std::string written = WholeFile(dir / "server.log");
    EXPECT_NE(written.find("Scheduled event Hang: its program was ended by signal 15"), std::string::npos) << written;
    EXPECT_NE(written.find("Scheduled event Hang did not complete"), std::string::npos) << written;
  }
}

// An event's program inherits no descriptor of the server: not its
// listening sockets, not a session's connection, not its configuration or
// log file. The program lists where its descriptors lead; only its own
// script (which the shell holds open) and the listing it writes may lie in
// the test's folder.
TEST(ProgramServerWithAnEventRunning, TheProgramInheritsNoSocketOrFileOfTheServer) {
  platform::testing::TempDir dir;
  std::filesystem::create_directory(dir / "events");
  const std::string listing = dir / "descriptors";
  WriteProgram(dir / "events/List",
               "for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink \"$fd\")\"; done > \"" + listing + ".new\"\n"
               "mv \"" + listing + ".new\" \"" + listing + "\"");
  const TServerProgramOptions options = ProgramOptions(dir);
  const TServerPasswords passwords = ProgramPasswords();
  std::string error;
  TProgramLog log(TRotatingLog::Open(dir / "server.log", kDefaultLogMaxBytes, 0, error));
  TDataEngine client_engine;
  TProgramServer program(options, passwords, log);
  int exit_code = -1;
  ASSERT_TRUE(program.Start(exit_code)) << WholeFile(dir / "server.log");
  TDataServer& server = *program.Server();
  server_test::RawClient client(client_engine, server.BoundMainPort());
  ASSERT_EQ(client.Connect(), 0);
  ASSERT_EQ(client.Login("Admin", "pw"), 0);
  ASSERT_TRUE(server.Configuration().AddEvent("List", TConfigEvent{}));
  ASSERT_TRUE(server.ScheduledEvents().RunScheduledEvent("List", 1.0));
  ASSERT_TRUE(server_test::ServerFixture::Eventually([&] { return std::filesystem::exists(listing); }));
  const std::string targets = WholeFile(listing);
  std::istringstream lines(targets);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::string target = line.substr(line.find(' ') + 1);  // "descriptor target"
    EXPECT_FALSE(target.starts_with("socket:")) << targets;
    EXPECT_TRUE(!target.starts_with(dir.path()) || target.starts_with(dir / "events/") ||
                target == listing + ".new")
        << targets;
  }
  EXPECT_GE(count, 3) << targets;  // at least standard input, output and error
  EXPECT_EQ(program.Stop(), kExitStopped);
}

}  // namespace
}  // namespace engine::server_program
