// TConfiguration: loading and saving its file (missing, unreadable, failing
// saves, a process killed mid-save), the access checks, the operations and
// their answers, and changes from many threads while saves run.
#include "engine/server/config/configuration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/path_names.h"
#include "engine/server/config/pattern_precedence.h"
#include "engine/server/tests/server_test_support.h"
#include "platform/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::Fault;
using platform::testing::FaultFileSystem;
using server_test::BodyOf;
using server_test::FullData;

// A missing file gives an empty vector, the same as an empty file; tests that care about the
// difference ask Exists.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncates first, so a shorter content leaves no old bytes behind, and closes the stream before
// returning, so the next load sees all of it.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
bool Exists(const std::string& path) {
  platform::FileInfo info;
  return platform::FileSystem::Posix()->Stat(path, &info);
}

// Each test gets its own empty folder, since the framework builds a new fixture per test.
// Configurations are made inside the tests, often several on the same path, to tell what the file
// holds from what one object has in memory.
class ConfigurationTest : public ::testing::Test {
 protected:
  std::string File() const { return dir / "server.scf"; }
  // Holds the file as it was before the latest save that changed it.
  std::string Backup() const { return dir / "server.scb"; }

  // The body of the store a fresh configuration loads from the file, or
  // nothing when it cannot.
  std::optional<std::vector<uint8_t>> Reload(std::string_view password = kDefaultConfigPassword) {
    TConfiguration config(engine, File());
    config.SetPassword(password);
    // A missing file counts as a failure here as well, so a test that compares against a body also
    // proves that the file exists.
    if (config.LoadFromFile() != TConfigLoadResult::kLoaded) return std::nullopt;
    return BodyOf(config.Snapshot());
  }

  platform::testing::TempDir dir;
  TDataEngine engine;
};

TEST_F(ConfigurationTest, AMissingFileGivesTheDefaultsAndSavesCreateAndKeepTheBackup) {
  TConfiguration config(engine, File());
  ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kMissing);
  // Loading defaults is no change, and that is why the SaveToFile below succeeds without creating
  // a file.
  EXPECT_FALSE(config.Modified());
  EXPECT_TRUE(config.IsAddressAllowed("10.1.2.3"));
  EXPECT_TRUE(config.CheckLogin("admin", "QXWelsa"));
  EXPECT_TRUE(config.IsAdministrator("ADMIN"));
  EXPECT_TRUE(config.IsDefaultAdminPassword());
  EXPECT_EQ(config.ConnectionTimeout(), 300);
  EXPECT_EQ(config.DeadSessionExpiry(), 43200);
  EXPECT_TRUE(config.SaveToFile());
  EXPECT_FALSE(Exists(File())) << "nothing written before a change";

  // A change saves by itself; no SaveToFile is needed. There was no earlier file, so this first
  // save leaves no backup.
  ASSERT_TRUE(config.AddUser("bob", "pw", 3, false, "clerk"));
  EXPECT_TRUE(Exists(File()));
  EXPECT_FALSE(Exists(Backup()));
  const std::vector<uint8_t> first = ReadBytes(File());

  ASSERT_TRUE(config.SetUserPassword("Admin", "changed"));
  EXPECT_FALSE(config.IsDefaultAdminPassword());
  // The second save turned the file of the first into the backup, byte for byte.
  EXPECT_EQ(ReadBytes(Backup()), first);
  // Saved again with nothing changed (a program's checked save at its stop,
  // then the server's own): the backup keeps the version before.
  const std::vector<uint8_t> second = ReadBytes(File());
  // The store still counts as modified here, yet the save must not rotate the files: otherwise the
  // backup would become a copy of the current file and the earlier version would be lost.
  ASSERT_TRUE(config.SaveToFile());
  EXPECT_EQ(ReadBytes(Backup()), first);
  EXPECT_EQ(ReadBytes(File()), second);
  EXPECT_EQ(Reload(), BodyOf(config.Snapshot()));
  EXPECT_TRUE(config.Modified()) << "only a load clears it";

  // Both files hold the users' passwords: only their owner may read them,
  // also when a wider file of the name was there before.
  for (const std::string& path : {File(), Backup()}) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  // Widens the file's mode, then lets a change save over it. The new file must come out as 0600
  // and not take over the mode of the one it replaces.
  ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
  ASSERT_TRUE(config.AddUser("carol", "pw", 1, false, ""));
  struct stat st{};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The server's work files go by default to a folder of its user's own that
// nobody else may enter (made with mode 0700), not to the system's shared
// temporary folder; a temporary folder the server makes is its own too.
TEST_F(ConfigurationTest, TheTemporaryFolderIsAPrivateOneTheServerMakes) {
  // Points TMPDIR into the test's folder and puts the old state back on every way out, including a
  // failed ASSERT. The old value is copied into a string because setenv may invalidate the pointer
  // getenv returned. A variable that was not set before is removed, not left empty.
  struct TmpdirScope {
    std::optional<std::string> was;
    explicit TmpdirScope(const std::string& now) {
      if (const char* value = std::getenv("TMPDIR")) was = value;
      ::setenv("TMPDIR", now.c_str(), 1);
    }
    ~TmpdirScope() {
      if (was) {
        ::setenv("TMPDIR", was->c_str(), 1);
      } else {
        ::unsetenv("TMPDIR");
      }
    }
  } tmpdir(dir / "tmp");
  // A world-writable folder with the sticky bit, like a system's shared temporary folder, so the
  // private folder has to be made inside a shared one.
  ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 01777), 0);
  // Gives the permission bits of a folder, or 0 when the path is missing or is no folder, so a
  // comparison with 0 also serves as a test for existence.
  const auto mode = [](const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0u;
  };
  {
    TConfiguration config(engine, File());
    ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kMissing);
    // The name carries the effective user id, for example tmp/qvdatfix-1000/ for user 1000, so
    // servers of different users do not share a folder.
    const std::string own = dir / ("tmp/qvdatfix-" + std::to_string(::geteuid())) + "/";
    EXPECT_EQ(config.TempDirectory(), own);
    EXPECT_EQ(mode(own), 0u);  // named, made only where it is used
    EXPECT_TRUE(config.CheckTempDirectory());
    EXPECT_EQ(mode(own), 0700u);
    ASSERT_EQ(::rmdir(own.c_str()), 0);  // swept away meanwhile: made again, as privately
    EXPECT_TRUE(config.CheckTempDirectory());
    EXPECT_EQ(mode(own), 0700u);

    TConfigSettings settings = config.GetConfig();
    // Neither "var" nor "var/work" exists yet, so the check has to make both levels. The work
    // folder itself must be 0700; for its parent the test asks only that it is there.
    settings.TempDirectory = dir / "var/work/";
    config.SetConfig(settings);
    EXPECT_TRUE(config.CheckTempDirectory());
    EXPECT_EQ(mode(dir / "var/work"), 0700u);
    EXPECT_NE(mode(dir / "var"), 0u);
  }
}

TEST_F(ConfigurationTest, EveryRecordKindRoundTripsThroughTheFileUnderItsPassword) {
  {
    TConfiguration config(engine, File());
    // The password has to be set before the first change, because each change saves at once under
    // the current key.
    config.SetPassword("s3cret");
    TConfigSettings settings = config.GetConfig();
    const TConfigSettings first = settings;
    settings.AllowedAddresses = {"127.*"};
    settings.MaxConnections = 12;
    // The settings it replaced come back, for the caller's record of what
    // it changed.
    const TConfigSettings replaced = config.SetConfig(settings);
    EXPECT_EQ(replaced.AllowedAddresses, first.AllowedAddresses);
    EXPECT_EQ(replaced.MaxConnections, first.MaxConnections);
    ASSERT_TRUE(config.AddUser("bob", "pw", 3, false, "clerk"));
    // Starts out true so that the check below proves that AddDatabase clears it.
    bool failed = true;
    ASSERT_TRUE(config.AddDatabase("Sales", "ledger", dir.path() + "/data/sales", failed));
    EXPECT_FALSE(failed);
    ASSERT_TRUE(config.AddDatabaseUser("sales", "b*", kRightRead | kRightUpdate));
    ASSERT_TRUE(config.AddProcedure("Nightly", "close"));
    ASSERT_TRUE(config.AddProcedureUser("NIGHTLY", "bob", 1));
    TConfigEvent event;
    event.ScheduleKind = 2;
    event.Interval = 7;
    event.LastRun = 99;  // not taken by an add
    ASSERT_TRUE(config.AddEvent("Sweep", event));
    ASSERT_TRUE(config.SetEventLastRun("sweep", 45000.5));
    // Each change above saved the file itself, so an empty error here means that the last of those
    // saves went through.
    EXPECT_EQ(config.LastSaveError(), "");
  }
  EXPECT_EQ(Reload(), std::nullopt) << "the default password must not read it";
  EXPECT_EQ(Reload("S3CRET"), std::nullopt) << "the key is made from the password's own bytes";
  TConfiguration config(engine, File());
  config.SetPassword("s3cret");
  config.SetPassword("S3CRET");  // differs only in case: the key stays
  // This load is the proof that the key stayed: had the second SetPassword made a new key from
  // "S3CRET", the load would fail as the Reload with that password did.
  ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kLoaded);
  EXPECT_EQ(config.Password(), "s3cret");
  EXPECT_EQ(config.MaxConnections(), 12);
  uint32_t rights = 0;
  ASSERT_TRUE(config.GetDatabaseUser("SALES", "B*", rights));
  EXPECT_EQ(rights, kRightRead | kRightUpdate);
  std::string description, directory;
  ASSERT_TRUE(config.GetDatabase("sales", description, directory));
  // The folder was given with "/" and is stored with "\", so the expected value goes through the
  // same conversion.
  EXPECT_EQ(directory, BackslashPath(dir.path() + "/data/sales"));
  TConfigEvent event;
  ASSERT_TRUE(config.GetEvent("SWEEP", event));
  EXPECT_EQ(event.LastRun, 45000.5);
  EXPECT_EQ(event.Interval, 7);
  EXPECT_TRUE(config.IsProcedureAllowed("Bob", "nightly"));
}

// A file that cannot be read is refused; its bytes stay and the store in
// memory is the one before the load.
TEST_F(ConfigurationTest, AnUnreadableFileIsReportedAndLeftAlone) {
  TConfiguration writer(engine, File());
  writer.LoadFromFile();
  ASSERT_TRUE(writer.AddUser("bob", "pw", 3, false, ""));
  const std::vector<uint8_t> good = ReadBytes(File());
  std::vector<uint8_t> newer = good;
  // The version leads the file with its low byte first: 42500 is 0xA604, so the bytes are 04 A6.
  // Adding one to the first gives 42501.
  newer[0] += 1;  // 4.2501
  std::vector<uint8_t> older = good;
  // Clearing A6 leaves 0x0004, a version of 4 in ten-thousandths, far below 40000.
  older[1] = 0;  // below 4.00
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TConfigLoadResult result;
  };
  // Damaged and newer files share one result; only a file that is too old has its own.
  const std::vector<Case> cases = {
      {"empty", {}, TConfigLoadResult::kUnreadable},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3), TConfigLoadResult::kUnreadable},
      {"flipped", flipped, TConfigLoadResult::kUnreadable},
      {"newer", newer, TConfigLoadResult::kUnreadable},
      {"older", older, TConfigLoadResult::kTooOld},
  };
  for (const Case& c : cases) {
    WriteBytes(File(), c.bytes);
    TConfiguration config(engine, File());
    // The user is a marker in memory. This configuration has loaded nothing, so it lacks the
    // default admin as well, and the checks below can tell an untouched store from one that was
    // replaced or filled with defaults.
    ASSERT_TRUE(config.AddUser("kept", "x", 1, false, ""));  // saves over the file...
    WriteBytes(File(), c.bytes);                              // ...so put it back
    std::string message;
    EXPECT_EQ(config.LoadFromFile(&message), c.result) << c.what;
    EXPECT_FALSE(message.empty()) << c.what;
    EXPECT_EQ(ReadBytes(File()), c.bytes) << c.what;
    EXPECT_TRUE(config.CheckLogin("kept", "x")) << c.what << ": the store must not change";
    EXPECT_FALSE(config.CheckLogin("admin", "QXWelsa")) << c.what << ": no defaults merged";
    // The AddUser above set the flag. A refused load must not clear it, or the change would look
    // saved although the file does not hold it.
    EXPECT_TRUE(config.Modified()) << c.what;
  }
}

// Every step of a save broken in turn: the save reports it and keeps the
// store modified, and the file reloads as the old store or the new one.
TEST_F(ConfigurationTest, AFailedSaveLeavesTheOldOrTheNewStore) {
  struct Case {
    std::string what;
    Fault fault;
  };
  // The number picks which operation of that kind fails, counted from when the fault is armed. The
  // named cases hit particular operations; the loop after them goes through the steps by position.
  std::vector<Case> cases = {
      {"failed write", Fault::Nth(platform::testing::kWriteOp, 1)},
      {"short write", Fault::Nth(platform::testing::kWriteOp, 1).Short()},
      {"full disk", Fault::Nth(platform::testing::kWriteOp, 2).Short(3).Error(ENOSPC)},
      {"failed flush", Fault::Nth(platform::testing::kFlushOp, 2)},
      {"failed move", Fault::Nth(platform::testing::kMoveOverOp, 2)},
      {"failed folder sync", Fault::Nth(platform::testing::kSyncFolderOp, 1)},
  };
  // And every step in turn, failing before or after it is made.
  for (int at = 1; at <= 10; ++at) {
    cases.push_back({"step " + std::to_string(at), Fault::Nth(platform::testing::kFileSteps, at)});
    cases.push_back({"after step " + std::to_string(at), Fault::Nth(platform::testing::kFileSteps, at).After()});
  }
  // Set once some fault stopped a save before the new file was in place. Without it the test would
  // also pass if no fault ever hit in time.
  bool saw_old = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go, so each case starts from a missing file and repeats the same sequence of
    // steps; otherwise the numbered faults would land on different operations.
    std::filesystem::remove(File());
    std::filesystem::remove(Backup());
    TConfiguration config(engine, File());
    config.LoadFromFile();
    ASSERT_TRUE(config.AddUser("old", "1", 1, false, ""));
    const std::vector<uint8_t> old_body = BodyOf(config.Snapshot());
    bool fired = false;
    {
      // The inner scope takes the faults away again before the reload and the second save, which
      // have to work on a healthy file system.
      FaultFileSystem faults;
      faults.Arm(c.fault);
      // The answer is not checked, because the change stays in memory whether or not its save
      // failed. The snapshot below therefore holds "new" in both cases.
      config.AddUser("new", "2", 1, false, "");
      fired = faults.Fired();
    }
    const std::vector<uint8_t> new_body = BodyOf(config.Snapshot());
    EXPECT_TRUE(config.Modified());
    // An error is reported exactly when the fault was hit. High step numbers may lie beyond the
    // end of the save; then nothing fires and no error may appear.
    EXPECT_EQ(config.LastSaveError().empty(), !fired);
    const auto reloaded = Reload();
    ASSERT_TRUE(reloaded.has_value());
    // Either store is right after a fault: one that strikes before the file is replaced leaves the
    // old store, a later one the new. Anything else, a broken file included, fails.
    EXPECT_TRUE(*reloaded == old_body || *reloaded == new_body);
    if (!fired) {
      EXPECT_EQ(*reloaded, new_body);
    }
    saw_old |= *reloaded == old_body;
    std::string message;
    // No further change is made first, so this works only because the failed save left the store
    // marked as modified.
    EXPECT_TRUE(config.SaveToFile(&message)) << message;
    EXPECT_EQ(Reload(), new_body) << "the next save must write it";
  }
  EXPECT_TRUE(saw_old);
}

// A process killed at each step of a save: the file is the old store or the
// new one, never a broken one.
TEST_F(ConfigurationTest, AProcessKilledMidSaveLeavesAWholeFile) {
  TConfiguration config(engine, File());
  config.LoadFromFile();
  ASSERT_TRUE(config.AddUser("old", "1", 1, false, ""));
  const std::vector<uint8_t> old_body = BodyOf(config.Snapshot());
  // The expected store is built by hand, since the child's AddUser happens in another process and
  // the parent's configuration never sees it. The record has to match what AddUser makes from the
  // same arguments, or no reload would equal it.
  TConfigurationData next = config.Snapshot();
  next.Users["new"] = TConfigUser{"", "2", "", false, 1, 0};
  const std::vector<uint8_t> new_body = BodyOf(next);
  bool saw_old = false;
  bool saw_new = false;
  // Each round kills the child one step later. 16 is only an upper bound: the loop ends as soon as
  // a child gets through its save and returns 3.
  for (int at = 1; at <= 16; ++at) {
    platform::testing::Child child([&](platform::testing::Child&) {
      FaultFileSystem faults;
      faults.Arm(Fault::Nth(platform::testing::kFileSteps, at).Die());
      config.AddUser("new", "2", 1, false, "");
      return 3;  // no step left to kill it at
    });
    const int code = child.Wait();
    const auto reloaded = Reload();
    ASSERT_TRUE(reloaded.has_value()) << "killed at step " << at;
    ASSERT_TRUE(*reloaded == old_body || *reloaded == new_body) << "killed at step " << at;
    // Steps run in a fixed order, so once a kill at some step leaves the new file, a kill at a
    // later step must leave it too. Finding the old store again would mean that a later step undid
    // the replacement.
    EXPECT_FALSE(saw_new && *reloaded == old_body) << "the new file went away at step " << at;
    saw_old |= *reloaded == old_body;
    saw_new |= *reloaded == new_body;
    if (code == 3) break;
    // The parent's file is put back as it was before the child's save.
    ASSERT_TRUE(config.SaveToFile());
  }
  // Both outcomes must have occurred. Only then did the kills reach both sides of the moment at
  // which the new file takes over.
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

TEST_F(ConfigurationTest, AccessChecks) {
  TConfiguration config(engine, File());
  config.LoadFromFile();
  TConfigSettings settings = config.GetConfig();
  settings.AllowedAddresses = {"192.168.*", "10.0.0.1"};
  settings.BlockedAddresses = {"192.168.1.*"};
  config.SetConfig(settings);
  ASSERT_TRUE(config.AddUser("bob", "Pw", 2, false, ""));
  // A maximum of 0 does not stop bill from logging in; it only makes AcquireUserConnection refuse
  // him further down.
  ASSERT_TRUE(config.AddUser("bill", "x", 0, false, ""));
  ASSERT_TRUE(config.AddUser("root", "r", 1, true, ""));
  bool failed = false;
  ASSERT_TRUE(config.AddDatabase("Sales", "", "", failed));
  // In list order (case ignored): "b*", "bill", "z*"; bill's own entry
  // applies to bill, "B*" to bob.
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "z*", kRightRead));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "bill", kRightRead | kRightUpdate));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "B*", kRightInsert));  // no Read
  ASSERT_TRUE(config.AddDatabase("Open", "", "", failed));
  ASSERT_TRUE(config.AddDatabaseUser("Open", "*", kRightRead));
  ASSERT_TRUE(config.AddProcedure("Run", ""));
  ASSERT_TRUE(config.AddProcedureUser("Run", "bill", kRightRead));

  struct Address {
    const char* address;
    bool allowed;
  };
  for (const Address& a : std::vector<Address>{{"192.168.0.5", true},
                                               {"192.168.1.5", false},  // blocked beats allowed
                                               {"10.0.0.1", true},
                                               {"10.0.0.10", false},
                                               {"", false}}) {
    EXPECT_EQ(config.IsAddressAllowed(a.address), a.allowed) << a.address;
  }

  struct Login {
    const char* user;
    const char* password;
    bool ok;
  };
  // The name ignores case, the password does not, and it must match in full: a longer or a shorter
  // one fails. An unknown user with an empty password is refused too.
  for (const Login& l : std::vector<Login>{{"bob", "Pw", true},
                                           {"BOB", "Pw", true},
                                           {"bob", "pw", false},
                                           {"bob", "Pw ", false},
                                           {"bob", "P", false},
                                           {"bill", "x", true},
                                           {"nobody", "", false}}) {
    EXPECT_EQ(config.CheckLogin(l.user, l.password), l.ok) << l.user << "/" << l.password;
  }

  struct Rights {
    const char* user;
    const char* database;
    uint32_t rights;
    bool directory;
  };
  // Rights come from one entry and are not added up. An administrator gets all rights even on a
  // database that does not exist, but no directory for it, so callers cannot take rights as proof
  // of existence. "al" matches none of "b*", "bill" and "z*" and gets 0.
  for (const Rights& r : std::vector<Rights>{
           {"bob", "sales", kRightInsert, false},  // the first match has no Read
           {"bill", "sales", kRightRead | kRightUpdate, true},
           {"zed", "sales", kRightRead, true},
           {"al", "sales", 0, false},
           {"root", "sales", kAllConfigRights, true},
           {"root", "missing", kAllConfigRights, false},
           {"bob", "missing", 0, false},
           {"bob", "open", kRightRead, true},
       }) {
    SCOPED_TRACE(std::string(r.user) + " on " + r.database);
    EXPECT_EQ(config.GetDatabaseUserRights(r.user, r.database), r.rights);
    std::string directory;
    EXPECT_EQ(config.GetDatabaseDirectory(r.user, r.database, directory), r.directory);
    if (r.directory) {
      // Both databases were added with an empty directory, so the lookup has to supply a path of
      // its own.
      EXPECT_FALSE(directory.empty());
    }
  }
  std::vector<std::string> names;
  // With true the list holds only databases the user may read. Bob has nothing but Insert on
  // Sales, so it appears only in the second call, made with false.
  config.GetDatabaseNames("bob", true, names);
  EXPECT_EQ(names, std::vector<std::string>{"Open"});
  names.clear();
  config.GetDatabaseNames("bob", false, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Open", "Sales"}));

  EXPECT_TRUE(config.IsProcedureAllowed("bill", "run"));
  EXPECT_FALSE(config.IsProcedureAllowed("bob", "run"));
  EXPECT_TRUE(config.IsProcedureAllowed("root", "run"));
  EXPECT_FALSE(config.IsProcedureAllowed("root", "missing"));

  // Connection counts: none for a maximum of 0, up to the maximum, released.
  EXPECT_FALSE(config.AcquireUserConnection("bill"));
  EXPECT_TRUE(config.AcquireUserConnection("bob"));
  // "Bob" and "bob" share one count. With a maximum of 2 the third attempt fails, and one release
  // makes room for exactly one more.
  EXPECT_TRUE(config.AcquireUserConnection("Bob"));
  EXPECT_FALSE(config.AcquireUserConnection("bob"));
  config.ReleaseUserConnection("bob");
  EXPECT_TRUE(config.AcquireUserConnection("bob"));
  EXPECT_FALSE(config.AcquireUserConnection("nobody"));

  // A deleted user's pattern entries stay and serve a new user of that name.
  ASSERT_TRUE(config.DeleteUser("bill"));
  EXPECT_FALSE(config.CheckLogin("bill", "x"));
  ASSERT_TRUE(config.AddUser("bill", "y", 1, false, ""));
  EXPECT_TRUE(config.IsProcedureAllowed("bill", "run"));
}

TEST_F(ConfigurationTest, TheEntryThatAppliesIsTheUsersOwnThenTheMostSpecificPattern) {
  // Each case: the entries of one database (pattern, rights), a user, the
  // rights that user gets. A procedure with the same entries must allow the
  // user exactly when the rights hold Read.
  struct Entry {
    const char* pattern;
    uint32_t rights;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* user;
    uint32_t rights;
  };
  // For alice with "a*" and "al*" the longer pattern applies, so she gets Insert alone: no Read,
  // hence no directory, no listed name and no procedure. "A*" and "*e" are equally long, so list
  // order decides, and there "*e" comes first because the star sorts before letters.
  const std::vector<Case> cases = {
      {"an explicit none beats *", {{"*", kAllConfigRights}, {"ua", 0}}, "ua", 0},
      {"* serves the others", {{"*", kAllConfigRights}, {"ua", 0}}, "ub", kAllConfigRights},
      {"the user's own entry beats * read", {{"*", kRightRead}, {"alice", kAllConfigRights}}, "alice",
       kAllConfigRights},
      {"the own entry matches without regard to case", {{"*", kRightRead}, {"alice", kAllConfigRights}}, "ALICE",
       kAllConfigRights},
      {"an own entry beats a pattern sorted before it", {{"a*", kRightRead}, {"al", kRightInsert}}, "al",
       kRightInsert},
      {"a longer pattern beats a shorter one", {{"a*", kRightRead}, {"al*", kRightInsert}}, "alice", kRightInsert},
      {"a longer pattern beats *", {{"*", kAllConfigRights}, {"*ice", 0}}, "alice", 0},
      {"between equals, list order", {{"A*", kRightRead}, {"*e", kRightInsert}}, "alice", kRightInsert},
      {"an entry that does not match is no entry", {{"*", kRightRead}, {"bob", kAllConfigRights}}, "alice",
       kRightRead},
      {"no match, no rights", {{"b*", kRightRead}}, "alice", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made without a load, so the store starts without records. The file left by the previous case
    // is never read, only saved over.
    TConfiguration config(engine, File());
    bool failed = false;
    ASSERT_TRUE(config.AddUser(c.user, "pw", 1, false, ""));
    ASSERT_TRUE(config.AddDatabase("Sales", "", "", failed));
    ASSERT_TRUE(config.AddProcedure("Run", ""));
    for (const Entry& entry : c.entries) {
      ASSERT_TRUE(config.AddDatabaseUser("Sales", entry.pattern, entry.rights));
      ASSERT_TRUE(config.AddProcedureUser("Run", entry.pattern, entry.rights));
    }
    EXPECT_EQ(config.GetDatabaseUserRights(c.user, "Sales"), c.rights);
    std::string directory;
    EXPECT_EQ(config.GetDatabaseDirectory(c.user, "Sales", directory), (c.rights & kRightRead) != 0);
    std::vector<std::string> names;
    config.GetDatabaseNames(c.user, true, names);
    EXPECT_EQ(names.size(), (c.rights & kRightRead) != 0 ? 1u : 0u);
    EXPECT_EQ(config.IsProcedureAllowed(c.user, "Run"), (c.rights & kRightRead) != 0);
    // The listing order: the first entry of it that matches is the one
    // that applied.
    std::vector<std::string> patterns;
    ASSERT_TRUE(config.GetDatabaseUserNames("Sales", patterns));
    // Finds the applying entry a second way: sort the listed patterns, take the first that matches
    // the user, and look up its rights. This ties the order shown in a listing to the order the
    // access checks use.
    const std::vector<std::string> ordered = InApplyOrder(patterns);
    const auto first = std::find_if(ordered.begin(), ordered.end(),
                                    [&](const std::string& p) { return PatternMatches(c.user, p); });
    // Stays 0 when no pattern matches, which is also the expected result of the "no match, no
    // rights" case.
    uint32_t listed = 0;
    if (first != ordered.end()) {
      ASSERT_TRUE(config.GetDatabaseUser("Sales", *first, listed));
    }
    EXPECT_EQ(listed, c.rights);
  }
}

TEST_F(ConfigurationTest, ABlockedAddressIsRefusedHoweverPreciselyItIsAllowed) {
  struct Case {
    std::vector<std::string> allowed;
    std::vector<std::string> blocked;
    const char* address;
    bool allowed_now;
  };
  // The lists are not weighed against each other as database patterns are: a matching block
  // decides, whatever the allowed entry looks like. An empty allowed list admits nobody, so an
  // address needs a match there and none among the blocked.
  const std::vector<Case> cases = {
      {{"*"}, {"10.0.0.5"}, "10.0.0.5", false},
      {{"*"}, {"10.0.0.5"}, "10.0.0.6", true},
      {{"10.0.0.5"}, {"10.0.0.*"}, "10.0.0.5", false},  // an exact allowed entry does not outweigh the block
      {{"192.168.1.*"}, {"192.168.*"}, "192.168.1.7", false},
      {{"10.0.0.5"}, {"10.0.0.*"}, "10.0.0.6", false},
      {{"10.0.0.*"}, {"*"}, "10.0.0.9", false},
      {{"10.0.0.*"}, {"*"}, "10.1.0.9", false},
      {{"10.*"}, {"10.0.*"}, "10.0.0.1", false},
      {{"10.*"}, {"10.0.*"}, "10.1.0.1", true},
      {{"10.0.*"}, {"10.0.*"}, "10.0.0.1", false},
      {{"10.0.0.1"}, {"10.0.0.1"}, "10.0.0.1", false},
      {{}, {}, "10.0.0.1", false},
      {{"10.*"}, {}, "11.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " allowed " + ::testing::PrintToString(c.allowed) + " blocked " +
                 ::testing::PrintToString(c.blocked));
    // Passes the two lists directly, so the rule is tested without a configuration or a file.
    EXPECT_EQ(AddressAllowedBy(c.allowed, c.blocked, c.address), c.allowed_now);
  }
}

TEST(PatternPrecedence, ListsInTheOrderEntriesApply) {
  // Names without a star come first and keep their order; patterns follow from long to short:
  // "*ice" has four characters, "al*" three, "a*" two and "*" one.
  EXPECT_EQ(InApplyOrder({"*", "*ice", "a*", "al*", "alice", "bob"}),
            (std::vector<std::string>{"alice", "bob", "*ice", "al*", "a*", "*"}));
  // Equals keep their list order.
  EXPECT_EQ(InApplyOrder({"*e", "a*", "**"}), (std::vector<std::string>{"*e", "a*", "**"}));
}

// The answers of the add, modify, delete and get operations.
TEST_F(ConfigurationTest, OperationsAnswerFalseForMissingOrExistingNames) {
  TConfiguration config(engine, File());
  bool failed = true;
  uint32_t rights = 0;
  std::string a, b;
  uint16_t max = 0;
  bool admin = false;
  TConfigEvent event;
  EXPECT_TRUE(config.AddUser("u", "p", 1, false, ""));
  // "U" counts as the existing "u". The refused add must leave that user as it was.
  EXPECT_FALSE(config.AddUser("U", "p", 1, false, ""));
  EXPECT_FALSE(config.ModifyUser("v", "p", 1, false, ""));
  EXPECT_FALSE(config.SetUserPassword("v", "p"));
  EXPECT_FALSE(config.GetUser("v", a, max, admin, b));
  EXPECT_FALSE(config.DeleteUser("v"));
  EXPECT_TRUE(config.ModifyUser("u", "q", 4, true, "d"));
  ASSERT_TRUE(config.GetUser("u", a, max, admin, b));
  // Joins the four answers so that one comparison covers them: password q, maximum 4,
  // administrator 1, description d.
  EXPECT_EQ(a + "/" + std::to_string(max) + "/" + std::to_string(admin) + "/" + b, "q/4/1/d");

  EXPECT_TRUE(config.AddDatabase("d", "", "", failed));
  EXPECT_FALSE(failed);
  EXPECT_FALSE(config.AddDatabase("D", "", "", failed));
  // The flag speaks only of the directory. A name already taken answers false with the flag clear,
  // so a caller can tell the two failures apart.
  EXPECT_FALSE(failed);
  EXPECT_FALSE(config.ModifyDatabase("e", "", "", failed));
  EXPECT_FALSE(config.AddDatabaseUser("e", "*", 1));
  EXPECT_TRUE(config.AddDatabaseUser("d", "*", 1));
  // A second add does not overwrite the rights of the first; changing them takes
  // ModifyDatabaseUser.
  EXPECT_FALSE(config.AddDatabaseUser("d", "*", 2));
  EXPECT_FALSE(config.ModifyDatabaseUser("d", "x", 2));
  EXPECT_FALSE(config.GetDatabaseUser("d", "x", rights));
  EXPECT_FALSE(config.DeleteDatabaseUser("e", "*"));
  EXPECT_TRUE(config.DeleteDatabaseUser("d", "*"));
  // A directory that cannot be made: a file stands in its path.
  WriteBytes(dir / "file", {1});
  EXPECT_FALSE(config.ModifyDatabase("d", "", dir.path() + "/file/sub", failed));
  EXPECT_TRUE(failed);
  // The same operation as the refused one, now with a path that can be made. Both missing levels,
  // "made" and "sub", have to be created.
  EXPECT_TRUE(config.ModifyDatabase("d", "x", dir.path() + "/made/sub", failed));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/made/sub"));
  EXPECT_TRUE(config.DeleteDatabase("d"));
  EXPECT_FALSE(config.GetDatabase("d", a, b));

  EXPECT_TRUE(config.AddProcedure("p", ""));
  EXPECT_FALSE(config.AddProcedure("P", ""));
  EXPECT_FALSE(config.GetProcedure("q", a));
  EXPECT_FALSE(config.AddProcedureUser("q", "*", 1));
  EXPECT_TRUE(config.AddProcedureUser("p", "*", 1));
  // Rights of 0 are a stored entry and do not delete it; the lookup below still finds the pattern.
  // Such an entry matters, since it can shut out a user whom a wider pattern would let in.
  EXPECT_TRUE(config.ModifyProcedureUser("p", "*", 0));
  ASSERT_TRUE(config.GetProcedureUser("p", "*", rights));
  EXPECT_EQ(rights, 0u);
  EXPECT_TRUE(config.DeleteProcedure("p"));
  EXPECT_FALSE(config.DeleteProcedureUser("p", "*"));

  event.Interval = 3;
  EXPECT_TRUE(config.AddEvent("e", event));
  EXPECT_FALSE(config.AddEvent("E", event));
  EXPECT_TRUE(config.SetEventLastRun("e", 5));
  EXPECT_TRUE(config.SetEventRunning("e", true, 6));
  // Sets up values a modify must tell apart: Interval 9 is taken, while LastRun 1 is ignored and
  // stays at the 5 set above. The running state set by SetEventRunning survives as well.
  event.Interval = 9;
  event.LastRun = 1;
  EXPECT_TRUE(config.ModifyEvent("E", event));
  ASSERT_TRUE(config.GetEvent("e", event));
  EXPECT_EQ(event.Interval, 9);
  EXPECT_EQ(event.LastRun, 5) << "a modify keeps the last run";
  EXPECT_TRUE(event.Running);
  EXPECT_FALSE(config.ModifyEvent("f", event));
  EXPECT_FALSE(config.SetEventLastRun("f", 1));
  EXPECT_TRUE(config.DeleteEvent("e"));
  EXPECT_FALSE(config.DeleteEvent("e"));
}

// Eight threads change and check entries while every change saves; the
// file then reloads as the final store. Run under scripts/tsan.sh too.
TEST_F(ConfigurationTest, ThreadsChangeEntriesWhileSavesRun) {
  TConfiguration config(engine, File());
  config.LoadFromFile();
  bool failed = false;
  ASSERT_TRUE(config.AddDatabase("shared", "", "", failed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable changes while threads
    // start. The configuration is captured by reference and outlives them, as all are joined
    // before it goes out of scope.
    threads.emplace_back([&config, t] {
      const std::string me = "user" + std::to_string(t);
      for (int i = 0; i < 12; ++i) {
        const std::string password = "p" + std::to_string(i);
        if (i == 0) {
          EXPECT_TRUE(config.AddUser(me, password, 5, false, ""));
        } else {
          EXPECT_TRUE(config.SetUserPassword(me, password));
        }
        // Each thread changes only its own user, so its latest password must be valid at once,
        // whatever the other seven do. The shared part is the database entry list and the file.
        EXPECT_TRUE(config.CheckLogin(me, password));
        EXPECT_TRUE(config.AddDatabaseUser("shared", me + "-" + std::to_string(i), kRightRead));
        // One connection is held at a time against a maximum of 5, so a refusal would mean that
        // counts were lost or mixed up between threads.
        EXPECT_TRUE(config.AcquireUserConnection(me));
        config.ReleaseUserConnection(me);
        std::vector<std::string> names;
        config.GetUserNames(names);
        EXPECT_TRUE(config.IsAddressAllowed("127.0.0.1"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(config.LastSaveError(), "");
  std::vector<std::string> patterns;
  ASSERT_TRUE(config.GetDatabaseUserNames("shared", patterns));
  // 8 threads times 12 rounds, each with a name of its own such as "user3-7", make 96 entries;
  // fewer would mean that one change overwrote another.
  EXPECT_EQ(patterns.size(), 96u);
  // The last save to reach the file has to hold every change. An older snapshot written after a
  // newer one would show up here as a difference.
  EXPECT_EQ(Reload(), BodyOf(config.Snapshot()));
}

// A relative database folder is taken from the configuration file's folder,
// never from the server's working directory (the root folder under a
// service manager); an absolute one is kept as it is.
TEST_F(ConfigurationTest, RelativeDatabaseFoldersAreTakenFromTheConfigurationsFolder) {
  TConfiguration config(engine, File());
  // An administrator may ask for any existing database's directory, so the two databases need no
  // user entries.
  ASSERT_TRUE(config.AddUser("Admin2", "pw", 1, true, ""));
  bool failed = true;
  ASSERT_TRUE(config.AddDatabase("Rel", "", "data/rel", failed));
  EXPECT_FALSE(failed);
  ASSERT_TRUE(config.AddDatabase("Abs", "", dir.path() + "/abs", failed));
  std::string folder;
  // Stored folders use "\", which the engine's path mapping turns back.
  const auto slashed = [](std::string path) {
    // Turns the separators back and normalizes the path, so the comparison concerns the folder
    // meant and not how it is spelled.
    std::replace(path.begin(), path.end(), '\\', '/');
    return std::filesystem::path(path).lexically_normal();
  };
  ASSERT_TRUE(config.GetDatabaseDirectory("Admin2", "rel", folder));
  EXPECT_EQ(slashed(folder), slashed(dir / "data/rel"));
  // The folder must have been made beside the configuration file as well, not merely named there.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data/rel"));
  ASSERT_TRUE(config.GetDatabaseDirectory("Admin2", "abs", folder));
  EXPECT_EQ(slashed(folder), slashed(dir / "abs"));
}

}  // namespace
}  // namespace engine
