// Scheduled events run as programs of the events folder: which names may
// name one, how a program's end decides the run, and a server freed while
// an event's program still runs (its connection threads, the event run and
// the program all end, nothing is used after it is freed).
#include "engine/server/tools/event_programs.h"
#include "engine/server/tools/server_options.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/server/config_records.h"
#include "engine/server/data_server.h"
#include "engine/server/scheduled_events.h"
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

// The server of the test fixture with its scheduled-event hook running the
// programs of an events folder.
class FreedWhileRunning : public server_test::ServerFixture {};

TEST_F(FreedWhileRunning, StoppingTheProgramsLetsTheServerGoWhileAnEventRuns) {
  platform::testing::TempDir dir;
  const std::string events_dir = dir / "events";
  std::filesystem::create_directory(events_dir);
  // Ignores SIGTERM: only the forced end stops it.
  WriteProgram(events_dir + "/Hang", "trap '' TERM\n: > \"" + dir / "started" + "\"\nwhile :; do sleep 1; done");
  TProgramLog log(nullptr);
  auto events = std::make_unique<TEventPrograms>(events_dir, log);
  engine_.SetOnServerScheduledEvent([&events](const std::string& name, bool& completed) {
    completed = events->Run(name);
  });
  TConfigEvent event;
  event.ScheduleKind = 0;
  ASSERT_TRUE(server_->Configuration().AddEvent("Hang", event));
  ASSERT_TRUE(server_->ScheduledEvents().RunScheduledEvent("Hang", 1.0));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir / "started"); }));
  // A logged-in session is open too.
  std::unique_ptr<server_test::RawClient> client = LoggedInClient();
  ASSERT_NE(client, nullptr);

  events->StopAll(std::chrono::milliseconds(100));
  StopServer();  // frees the server: joins the run and the connection thread
  EXPECT_EQ(LogCount("Scheduled event Hang did not complete"), 1u);
  EXPECT_TRUE(client->ClosedByServer());
  events.reset();  // outlives the server, as in the program
}

}  // namespace
}  // namespace engine::server_program
