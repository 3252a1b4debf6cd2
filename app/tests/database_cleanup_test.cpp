// The database cleanup end to end: the three statements through the
// window's components against SQLite running the same rows, the dialogs
// around them, a missing directory, and a statement failing after another
// already ran.
#include "app/database_cleanup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/cleaner.h"
#include "app/database_listing.h"
#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/query_component.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/data_session.h"
#include "engine/storage/tests/table_test_support.h"
#include "platform/classlib/message_pump.h"
#include "platform/file.h"
#include "platform/path_map.h"
#include "platform/testing/child_process.h"
#include "platform/testing/lock_refusals.h"
#include "platform/testing/test_time.h"
#include "test_support.h"

namespace app {
namespace {

namespace ec = engine::components;
using Value = std::optional<int64_t>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// Statement 1 for SQLite: the join as EXISTS, SUBSTRING as substr, and this
// engine's NULL rules (LENGTH of NULL is 0, '' is NULL).
constexpr const char* kSqliteStatement1 =
    "DELETE FROM computers WHERE EXISTS (SELECT 1 FROM computer_hardware WHERE computer_hardware.computer_id = "
    "computers.id) AND ((coalesce(Computer_name, '') = '') or (MyVer = 0) or "
    "(length(coalesce(cast(myver as text), '')) <> 8) or  (substr(coalesce(cast(myver as text), ''), 1, 2) not in "
    "('50', '67', '33')))";

class CleanupOracle {
 public:
  CleanupOracle() {
    sqlite3_open(":memory:", &db_);
    Exec(
        "CREATE TABLE computers(id INTEGER, Computer_name TEXT, MyVer INTEGER);"
        "CREATE TABLE computer_hardware(computer_id INTEGER);"
        "CREATE TABLE link_computer_software_registry(computer_id INTEGER)");
  }
  ~CleanupOracle() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }
  Rows Read(const std::string& sql) {
    Rows rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(select); ++i) {
        row.push_back(sqlite3_column_type(select, i) == SQLITE_NULL ? Value() : Value(sqlite3_column_int64(select, i)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(select);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DatabaseCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = platform::ToLocalPath(std::string(kCleanupDirectory));
    std::filesystem::create_directories(directory_);
    pump_ = platform::classlib::SetMessagePump([this] { ++pumps_; });
    cleaner_ = std::make_unique<Cleaner>(sink_, dialogs_, CleanerOptions{sandbox_.path("QvDatfix.txt"),
                                                                          &testing::ZeroTicks});
    cleanup_ = &cleaner_->database_cleanup();
    cleanup_->database().Execute(
        "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);"
        "CREATE TABLE computer_hardware (computer_id INTEGER);"
        "CREATE TABLE link_computer_software_registry (computer_id INTEGER)");
  }
  void TearDown() override {
    cleaner_.reset();
    ec::FinalizeComponents();
    platform::classlib::SetMessagePump(std::move(pump_));
  }

  // Connects the database for as long as it lives; declared before the
  // cursors, so it disconnects after they are gone.
  struct Connection {
    explicit Connection(ec::TDUVEZEDatabase& d) : database(d) { database.SetConnected(true); }
    ~Connection() { database.SetConnected(false); }
    ec::TDUVEZEDatabase& database;
  };

  // Appends rows through a cursor: integers, and the name of a computer
  // (nullopt: null).
  void Append(const std::string& table, const Row& numbers, std::optional<std::string> name = {}) {
    Connection connection(cleanup_->database());
    engine::TDataCursor cursor(*cleanup_->database().Handle(), false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    size_t number = 0;
    for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
      if (cursor.GetFieldDesc(field).Definition.DataType() == 1) {
        cursor.SetFieldData(field, record.data(), name ? name->c_str() : nullptr, !name.has_value());
        continue;
      }
      const Value v = numbers[number++];
      const int32_t i = v ? static_cast<int32_t>(*v) : 0;
      cursor.SetFieldData(field, record.data(), v ? &i : nullptr, !v.has_value());
    }
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }
  void AddComputer(Value id, std::optional<std::string> name, Value version) {
    Append("computers", {id, version}, name);
    oracle_.Exec("INSERT INTO computers VALUES(" + Sql(id) + "," + (name ? "'" + *name + "'" : "NULL") + "," +
                 Sql(version) + ")");
  }
  void AddDependent(const std::string& table, Value id) {
    Append(table, {id});
    oracle_.Exec("INSERT INTO " + table + " VALUES(" + Sql(id) + ")");
  }
  static std::string Sql(Value v) { return v ? std::to_string(*v) : "NULL"; }

  // The integer columns of `table`, sorted.
  Rows Read(const std::string& table) {
    Connection connection(cleanup_->database());
    engine::TDataCursor cursor(*cleanup_->database().Handle(), false);
    cursor.SetTableName(table);
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    Rows rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      Row row;
      for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
        if (cursor.GetFieldDesc(field).Definition.DataType() != 6) continue;
        bool null = false;
        int32_t v = 0;
        cursor.GetFieldData(field, record.data(), null, &v);
        row.push_back(null ? Value() : Value(v));
      }
      rows.push_back(row);
    }
    cursor.CloseCursor(false);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  void CompareWithOracle() {
    oracle_.Exec(kSqliteStatement1);
    oracle_.Exec(std::string(kCleanupStatement2));
    oracle_.Exec(std::string(kCleanupStatement3));
    EXPECT_EQ(Read("computers"), oracle_.Read("SELECT id, MyVer FROM computers"));
    EXPECT_EQ(Read("computer_hardware"), oracle_.Read("SELECT computer_id FROM computer_hardware"));
    EXPECT_EQ(Read("link_computer_software_registry"),
              oracle_.Read("SELECT computer_id FROM link_computer_software_registry"));
  }

  testing::Sandbox sandbox_;
  std::string directory_;
  testing::MemorySink sink_;
  testing::FakeDialogs dialogs_;
  std::unique_ptr<Cleaner> cleaner_;
  DatabaseCleanup* cleanup_ = nullptr;
  CleanupOracle oracle_;
  int pumps_ = 0;
  std::function<void()> pump_;
};

TEST_F(DatabaseCleanupTest, GeneratedRowsLeaveWhatSqliteLeaves) {
  const Value versions[] = {0,        1,        -1,        -50123456, 9999999,  10000000, 99999999,
                            100000000, 50123456, 67000000, 33999999,  34000000, 5012345,  50,
                            12345678, 501234567, 67999999, Value()};
  std::mt19937 random(7);
  for (int64_t id = 1; id <= 150; ++id) {
    AddComputer(id, "PC" + std::to_string(id), versions[random() % std::size(versions)]);
    const int hardware = static_cast<int>(random() % 4) == 3 ? 6 : static_cast<int>(random() % 3);
    for (int h = 0; h < hardware; ++h) AddDependent("computer_hardware", id);
    for (int l = static_cast<int>(random() % 3); l > 0; --l) AddDependent("link_computer_software_registry", id);
    if (random() % 10 == 0) AddDependent("computer_hardware", id + 1000);  // orphans
    if (random() % 10 == 0) AddDependent("link_computer_software_registry", id + 2000);
  }
  cleaner_->ClearDatabaseClick();
  CompareWithOracle();
  EXPECT_LT(Read("computers").size(), 150u);
}

// Rows SQLite reads otherwise: a null id joins null computer ids (NULL =
// NULL), a blank name is null, and NOT IN over a null computer id is true.
TEST_F(DatabaseCleanupTest, NullIdsAndBlankNamesArePinned) {
  AddComputer(1, "Good", 50123456);
  AddComputer(2, "", 50123456);                 // blank name, with hardware: goes
  AddComputer(Value(), "NoId", 12);             // faulty, joined by a null computer id: goes
  AddComputer(3, std::nullopt, 67000000);       // no name, no hardware: stays
  AddDependent("computer_hardware", 1);
  AddDependent("computer_hardware", 2);
  AddDependent("computer_hardware", Value());
  AddDependent("link_computer_software_registry", 1);
  AddDependent("link_computer_software_registry", 2);
  AddDependent("link_computer_software_registry", Value());
  cleaner_->ClearDatabaseClick();
  EXPECT_EQ(Read("computers"), (Rows{{1, 50123456}, {3, 67000000}}));
  EXPECT_EQ(Read("computer_hardware"), (Rows{{1}}));
  EXPECT_EQ(Read("link_computer_software_registry"), (Rows{{1}}));
}

TEST_F(DatabaseCleanupTest, StatusTextsStatementsPumpsAndTheBox) {
  AddComputer(1, "Good", 50123456);
  std::vector<std::string> statements;
  cleanup_->query().BeforeExecute = [&](platform::classlib::TObject*) {
    statements.push_back(cleanup_->query().SQL().Strings(0));
    EXPECT_TRUE(cleanup_->busy());
  };
  pumps_ = 0;
  cleaner_->ClearDatabaseClick();
  EXPECT_EQ(statements, (std::vector<std::string>{std::string(kCleanupStatement1), std::string(kCleanupStatement2),
                                                  std::string(kCleanupStatement3)}));
  EXPECT_EQ(pumps_, 3);
  ASSERT_EQ(dialogs_.status.size(), 3u);
  EXPECT_EQ(dialogs_.status[0].text, kCleanupStartingText);
  EXPECT_EQ(dialogs_.status[1].text, kCleanupRelatedTablesText);
  for (int i : {0, 1}) {
    EXPECT_TRUE(dialogs_.status[i].show);
    EXPECT_EQ(dialogs_.status[i].colour, 0xFAEBDEu);
    EXPECT_FALSE(dialogs_.status[i].with_ok || dialogs_.status[i].modal || dialogs_.status[i].word_wrap);
  }
  EXPECT_FALSE(dialogs_.status[2].show);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].caption, "Database Cleanup");
  EXPECT_EQ(dialogs_.boxes[0].text, "Database faulty entries were removed.");
  EXPECT_FALSE(cleanup_->database().Connected());
  EXPECT_FALSE(cleanup_->busy());
}

// The cleanup writes nothing into the folder the tool was started from
// (its sub-queries' result tables go to the temporary folder): that
// folder need not be writable.
TEST_F(DatabaseCleanupTest, WritesNothingWhereTheToolRuns) {
  AddComputer(1, "Good", 50123456);
  AddComputer(2, "Bad", 0);
  AddDependent("computer_hardware", 2);
  AddDependent("link_computer_software_registry", 3);
  const std::filesystem::path here = sandbox_.path("here");
  std::filesystem::create_directories(here);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(here);
  EXPECT_NO_THROW(cleaner_->ClearDatabaseClick());
  std::filesystem::current_path(previous);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(here)) left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
  CompareWithOracle();
}

TEST_F(DatabaseCleanupTest, AClickWhileTheCleanupRunsDoesNothing) {
  int nested = 0;
  platform::classlib::SetMessagePump([&] {  // TearDown puts the one before back
    ++nested;
    cleaner_->ClearDatabaseClick();  // the button clicked again meanwhile
  });
  cleaner_->ClearDatabaseClick();
  EXPECT_EQ(nested, 3);
  EXPECT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.status.size(), 3u);
}

// The engine's error keeps its code and text; the tool adds the folder it
// looked for, as stored and as mapped.
TEST_F(DatabaseCleanupTest, AMissingDirectoryShowsOnlyTheErrorNamingTheFolder) {
  std::filesystem::remove_all(directory_);
  std::string error;
  uint16_t code = 0;
  try {
    cleaner_->ClearDatabaseClick();
  } catch (const CleanupError& e) {
    error = e.what();
    code = e.code;
  }
  EXPECT_EQ(code, 11010);
  EXPECT_EQ(error.rfind("DUVEZE Engine Error # 11010 ", 0), 0u) << error;
  EXPECT_NE(error.find("\rThe database folder C:\\Vesphol\\DB3 (here " + directory_ + ") does not exist."),
            std::string::npos)
      << error;
  ASSERT_EQ(dialogs_.status.size(), 2u);
  EXPECT_FALSE(dialogs_.status[1].show);
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_FALSE(cleanup_->database().Connected());
  EXPECT_FALSE(cleanup_->busy());
}

// The listing of --show-database names the missing folder as the cleanup
// does, not only the engine's text for the file it looked for.
TEST_F(DatabaseCleanupTest, TheListingNamesAMissingFolderToo) {
  std::filesystem::remove_all(directory_);
  std::string error;
  try {
    DatabaseListing();
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error.rfind("DUVEZE Engine Error # 11010 ", 0), 0u) << error;
  EXPECT_NE(error.find("\rThe database folder C:\\Vesphol\\DB3 (here " + directory_ + ") does not exist."),
            std::string::npos)
      << error;
}

// A temporary folder that cannot be made (TMPDIR unwritable or missing) is
// named, not taken for a database in use.
TEST_F(DatabaseCleanupTest, TheListingNamesATemporaryFolderThatCannotBeMade) {
  const char* previous = std::getenv("TMPDIR");
  const std::string kept = previous != nullptr ? previous : "";
  const std::string missing = sandbox_.path("no-such-folder");
  setenv("TMPDIR", missing.c_str(), 1);
  std::string error;
  try {
    DatabaseListing();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (previous != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(error, "The temporary folder " + missing + "/qvdatfix-" + std::to_string(geteuid()) +
                       " for the database's sorted results cannot be made (No such file or directory). Set TMPDIR to "
                       "a folder you may write, and try again.");
}

TEST_F(DatabaseCleanupTest, ASilentAbortShowsNothing) {
  AddComputer(1, "Bad", 12);
  AddDependent("computer_hardware", 1);
  cleanup_->query().OnQueryError = [](platform::classlib::TObject*, const std::exception&,
                                      ec::TAbortAction& action) { action = ec::aaAbort; };
  cleanup_->query().BeforeExecute = [](platform::classlib::TObject*) {
    engine::RaiseDUVEZEEngineError(11013);
  };
  EXPECT_THROW(cleaner_->ClearDatabaseClick(), platform::classlib::EAbort);
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_FALSE(dialogs_.status.back().show);
  EXPECT_EQ(Read("computers").size(), 1u);
}

// Statement 2's table is held by another process's transaction: statement 1
// ran and its deletions stay.
TEST_F(DatabaseCleanupTest, AFailingSecondStatementKeepsTheFirstStatementsWork) {
  AddComputer(1, "Good", 50123456);
  AddComputer(2, "Bad", 12);
  AddDependent("computer_hardware", 1);
  AddDependent("computer_hardware", 2);
  AddDependent("computer_hardware", 3);
  ec::TDUVEZEEngine& engine = *ec::EngineComponent();
  engine.SetActive(false);  // short lock retries, taken at the next start
  engine.SetTableWriteLockRetryCount(2);
  engine.SetTableWriteLockWaitTime(1);
  engine.SetTableTransLockRetryCount(2);
  engine.SetTableTransLockWaitTime(1);
  const std::string dir = directory_;
  platform::testing::Child child([dir](platform::testing::Child& self) {
    engine::testing::ChildEngine child_engine;
    engine::TDataSession& session = child_engine->AddSession();
    engine::TDataDirectory& directory = session.OpenDirectory("Child", dir, false, false, false);
    const std::string tables[] = {"computer_hardware"};
    directory.StartTransaction(false, tables);
    self.Ready();
    self.AwaitGo();
    return 0;
  });
  ASSERT_TRUE(child.AwaitReady());
  std::string error;
  uint16_t code = 0;
  try {
    cleaner_->ClearDatabaseClick();
  } catch (const CleanupError& e) {
    error = e.what();
    code = e.code;
  }
  child.Go();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(code, 10229);
  EXPECT_NE(error.find("is in use by another program"), std::string::npos) << error;
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(Read("computers"), (Rows{{1, 50123456}}));
  EXPECT_EQ(Read("computer_hardware").size(), 3u);
}

// Another process holds the lock file's own region (as a console does
// while it registers its tables): the connect waits for it and, when the
// wait ends without it, says so itself with the time it waited, instead of
// opening the database read-only for the first statement to fail at once.
// The wait is ended here by a stop request, which the lock wait sees.
TEST_F(DatabaseCleanupTest, AConnectThatWaitsReportsItsOwnRefusalAndTheTimeWaited) {
  AddComputer(1, "Good", 50123456);
  const std::string dir = directory_;
  platform::testing::Child holder([dir](platform::testing::Child& self) {
    engine::testing::ChildEngine child_engine;
    const engine::TLockRegionLayout& layout = child_engine->LockRegions();
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    options.share = platform::FileShare::kShared;
    options.creation = platform::FileCreation::kOpenAlways;
    std::unique_ptr<platform::File> file =
        platform::FileSystem::Default()->Open(dir + "/" + child_engine->LockFileName, options);
    if (!file || !file->LockRange(static_cast<int64_t>(layout.LockFileRegionStart()),
                                  static_cast<int64_t>(layout.LockFileRegionSize))) {
      return 1;
    }
    self.Ready();
    self.AwaitGo();
    return 0;
  });
  ASSERT_TRUE(holder.AwaitReady());
  DatabaseCleanup& cleanup = cleaner_->database_cleanup();
  std::atomic<bool> stop{false};
  std::string error;
  uint16_t code = 0;
  platform::testing::LockRefusals refusals;  // the worker's tries at the held region
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  std::thread worker([&] {
    try {
      cleanup.Work({}, &stop);
    } catch (const CleanupError& e) {
      error = e.what();
      code = e.code;
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // The worker is in its wait; it waits on for a second before the stop.
  const bool waiting = platform::testing::WaitUntil([&] { return refusals.Refused() > 0; });
  const Clock::time_point seen_waiting = Clock::now();
  if (waiting) std::this_thread::sleep_for(std::chrono::seconds(1));
  const Clock::time_point stopped = Clock::now();
  stop = true;
  worker.join();
  const Clock::time_point ended = Clock::now();
  holder.Go();
  EXPECT_EQ(holder.Wait(), 0);
  ASSERT_TRUE(waiting) << "the connect never tried the held region: " << error;
  EXPECT_TRUE(code == engine::DUVEZE_LOCKWRITELOCK || code == engine::DUVEZE_LOCKREADLOCK) << code << " " << error;
  const size_t at = error.find("waited ");
  ASSERT_NE(at, std::string::npos) << error;
  double seconds = 0;
  ASSERT_EQ(std::sscanf(error.c_str() + at, "waited %lf s", &seconds), 1) << error;
  // The time said lies between the wait this test saw and the worker's
  // whole run (the text rounds to tenths).
  const auto in_seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  EXPECT_GE(seconds + 0.05, in_seconds(stopped - seen_waiting)) << error;
  EXPECT_LE(seconds - 0.05, in_seconds(ended - started)) << error;
  // Without the stop the wait would run its 32,768 tries 3 ms apart (98 s).
  EXPECT_LT(seconds, 90.0) << "the stop request did not end the wait: " << error;
  EXPECT_EQ(Read("computers").size(), 1u);
}

// The words added to the engine's errors: a refused lock names the database
// in use and the time waited; a refused access to a read-only table file
// names the file instead; a missing folder is named only while it is
// missing; other errors get none.
TEST(CleanupErrorWords, SayWhatTheEngineCannotSee) {
  testing::Sandbox sandbox;
  const std::string dir = "C:\\Vesphol\\DB3";
  const std::string local = platform::ToLocalPath(dir);
  EXPECT_EQ(CleanupErrorWords(11010, 0, dir), "The database folder " + dir + " (here " + local + ") does not exist.");
  std::filesystem::create_directories(local);
  testing::WriteBytes(local + "/computers.dat", testing::Bytes{1});
  const struct {
    uint16_t code;
    int64_t waited_ms;
    const char* table;
    std::string words;
  } cases[] = {
      {10229, 1460, "", "The database " + dir + " (here " + local +
                            ") is in use by another program (a running Halcrest console holds it); waited 1.5 s for "
                            "it. Close the console and try again."},
      {11013, 98000, "computers", "The database " + dir + " (here " + local +
                                      ") is in use by another program (a running Halcrest console holds it); waited "
                                      "98.0 s for it. Close the console and try again."},
      {11010, 0, "", ""},   // the folder is there: the engine's text says it all
      {11949, 0, "", ""},   // a syntax error
  };
  for (const auto& c : cases) EXPECT_EQ(CleanupErrorWords(c.code, c.waited_ms, dir, c.table), c.words) << c.code;
  std::filesystem::permissions(local + "/computers.dat", std::filesystem::perms::owner_read);
  EXPECT_EQ(CleanupErrorWords(11013, 5, dir, "computers"),
            dir + "\\computers.dat (here " + local + "/computers.dat) is read-only.");
}

}  // namespace
}  // namespace app
