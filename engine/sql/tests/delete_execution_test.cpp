// DELETE end to end on a database directory: the cleanup's three
// statements against SQLite running the same rows (also under a tiny
// buffer budget, and with a write failing in statement 2), the joined
// DELETE touching only computers with hardware rows, the implicit
// transaction's commits and rollbacks, an outer transaction, a forked
// reader during a DELETE, and progress.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/storage/data_session.h"

namespace engine::testing {
namespace {

const char* const kDeleteCleanup1 =
    " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
    "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as "
    "char(100)) from 1 for 2) not in ('50', '67', '33')) ";
const char* const kDeleteCleanup2 =
    " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ";
const char* const kDeleteCleanup3 =
    " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in (select "
    "id from computers) ";
// Statement 1 for SQLite: the join as EXISTS, SUBSTRING as substr, and
// this engine's NULL rules ('' is NULL, LENGTH of NULL is 0, NULL = NULL).
const char* const kSqliteCleanup1 =
    "DELETE FROM computers WHERE EXISTS (SELECT 1 FROM computer_hardware WHERE computer_hardware.computer_id = "
    "computers.id) AND ((coalesce(Computer_name, '') = '') OR (coalesce(MyVer, 0) = 0 AND MyVer IS NOT NULL) OR "
    "(length(coalesce(cast(myver as text), '')) <> 8) OR (substr(coalesce(cast(myver as text), ''), 1, 2) NOT IN "
    "('50', '67', '33')))";

struct Computer {
  int32_t id;
  std::optional<std::string> name;
  std::optional<int32_t> version;
};

using Rows = std::vector<std::vector<std::optional<int64_t>>>;

class DeleteRun : public PrepareTest {
 protected:
  // Prepares and executes `sql` in a new statement; "" or the error as
  // "!<code> <message>".
  std::string Run(const std::string& sql) {
    TQueryStatement statement(*directory_);
    if (abort_at_ >= 0) {
      statement.SetQueryProgressCallback(this, [](void* data, uint16_t percent, uint8_t& abort) {
        auto* self = static_cast<DeleteRun*>(data);
        self->reports_.push_back(percent);
        if (self->abort_at_ > 0 && percent >= self->abort_at_) abort = 1;
      });
    }
    return ExecuteStatement(statement, sql, rows_);
  }

  void Append(const std::string& table, const std::vector<std::optional<int64_t>>& numbers,
              const std::vector<std::optional<std::string>>& texts = {}) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    size_t number = 0;
    size_t text = 0;
    for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
      if (cursor.GetFieldDesc(field).Definition.DataType() == 1) {
        const std::optional<std::string> value = text < texts.size() ? texts[text] : std::nullopt;
        ++text;
        cursor.SetFieldData(field, record.data(), value ? value->c_str() : nullptr, !value.has_value());
      } else {
        const std::optional<int64_t> value = number < numbers.size() ? numbers[number] : std::nullopt;
        ++number;
        const int32_t v = value ? static_cast<int32_t>(*value) : 0;
        cursor.SetFieldData(field, record.data(), value ? &v : nullptr, !value.has_value());
      }
    }
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }

  // The integer columns of every record of `table`, sorted.
  Rows Read(const std::string& table) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    Rows rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::vector<std::optional<int64_t>> row;
      for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
        if (cursor.GetFieldDesc(field).Definition.DataType() != 6) continue;
        bool null = false;
        int32_t v = 0;
        cursor.GetFieldData(field, record.data(), null, &v);
        row.push_back(null ? std::nullopt : std::optional<int64_t>(v));
      }
      rows.push_back(row);
    }
    cursor.CloseCursor(false);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Read as a second session reads `table` from the files.
  Rows ReadBySecondSession(const std::string& table) {
    TDataSession& other = engine_->AddSession();
    TDataDirectory* mine = directory_;
    directory_ = &other.OpenDirectory("Second", mine->GetPath(), false, false, false);
    Rows rows;
    try {
      rows = Read(table);
    } catch (...) {
      directory_ = mine;
      engine_->RemoveSession(&other);
      throw;
    }
    directory_ = mine;
    engine_->RemoveSession(&other);
    return rows;
  }

  int32_t rows_ = -1;
  int abort_at_ = -1;  // -1: no callback, 0: never abort
  std::vector<uint16_t> reports_;
};

// Fails the k-th read (or write) of a table file (not the lock file);
// armed with 0 it fails nothing and lists the extension of the file of
// each such call.
class FailingCalls : public platform::FileSystemWrapper {
 public:
  FailingCalls() : FileSystemWrapper(platform::FileSystem::Posix()) { previous_ = platform::FileSystem::SetDefault(this); }
  ~FailingCalls() override { platform::FileSystem::SetDefault(previous_); }

  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::Open(path, options);
    if (!file || (path.size() >= 4 && path.substr(path.size() - 4) == ".lck")) return file;
    const size_t dot = path.rfind('.');
    return std::make_unique<Watched>(std::move(file), *this,
                                     std::string(dot == std::string_view::npos ? "" : path.substr(dot)));
  }
  void Arm(int k, bool writes = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    left_ = k;
    writes_ = writes;
    fired_ = false;
    calls_.clear();
  }
  // The files of the calls counted since Arm(0, ...), in order.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool Fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  bool Hit(bool write, const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (write == writes_ && left_ == 0) calls_.push_back(kind);
    if (write != writes_ || left_ <= 0 || --left_ > 0) return false;
    fired_ = true;
    return true;
  }
  class Watched : public platform::FileWrapper {
   public:
    Watched(std::unique_ptr<platform::File> target, FailingCalls& fs, std::string kind)
        : FileWrapper(std::move(target)), fs_(fs), kind_(std::move(kind)) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      if (fs_.Hit(false, kind_)) {
        platform::SetLastError(EIO);
        return -1;
      }
      return FileWrapper::ReadAt(offset, buffer, count);
    }
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      if (fs_.Hit(true, kind_)) {
        platform::SetLastError(EIO);
        return -1;
      }
      return FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    FailingCalls& fs_;
    const std::string kind_;
  };

  platform::FileSystem* previous_ = nullptr;
  std::mutex mutex_;
  int left_ = 0;
  bool writes_ = false;
  bool fired_ = false;
  std::vector<std::string> calls_;
};

// Runs the cleanup on both engines over the same rows and compares the
// survivors of all three tables.
class CleanupOracle {
 public:
  CleanupOracle() {
    sqlite3_open(":memory:", &db_);
    Exec(
        "CREATE TABLE computers(id INTEGER, Computer_name TEXT, MyVer INTEGER);"
        "CREATE TABLE computer_hardware(computer_id INTEGER, cpu TEXT);"
        "CREATE TABLE link_computer_software_registry(computer_id INTEGER, software_id INTEGER)");
  }
  ~CleanupOracle() { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }
  static std::string Sql(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "NULL"; }
  static std::string Sql(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; }

  Rows Read(const std::string& sql) {
    Rows rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::vector<std::optional<int64_t>> row;
      for (int i = 0; i < sqlite3_column_count(select); ++i) {
        if (sqlite3_column_type(select, i) == SQLITE_NULL) {
          row.push_back(std::nullopt);
        } else {
          row.push_back(sqlite3_column_int64(select, i));
        }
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

class CleanupRun : public DeleteRun {
 protected:
  void SetUp() override {
    DeleteRun::SetUp();
    MakeCleanupTables(true);
  }
  void AddComputer(const Computer& c) {
    // An empty name is stored as NULL here, as '' is NULL.
    Append("computers", {c.id, c.version ? std::optional<int64_t>(*c.version) : std::nullopt}, {c.name});
    oracle_.Exec("INSERT INTO computers VALUES(" + std::to_string(c.id) + "," + CleanupOracle::Sql(c.name) + "," +
                 CleanupOracle::Sql(c.version ? std::optional<int64_t>(*c.version) : std::nullopt) + ")");
  }
  void AddHardware(int32_t id) {
    Append("computer_hardware", {id}, {std::string("cpu")});
    oracle_.Exec("INSERT INTO computer_hardware VALUES(" + std::to_string(id) + ",'cpu')");
  }
  void AddLink(int32_t id, int32_t software) {
    Append("link_computer_software_registry", {id, software});
    oracle_.Exec("INSERT INTO link_computer_software_registry VALUES(" + std::to_string(id) + "," +
                 std::to_string(software) + ")");
  }
  // The three statements on both; the survivors compared after each.
  void RunAndCompare() {
    const char* ours[] = {kDeleteCleanup1, kDeleteCleanup2, kDeleteCleanup3};
    const char* theirs[] = {kSqliteCleanup1, kDeleteCleanup2, kDeleteCleanup3};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Run(ours[i]), "") << ours[i];
      oracle_.Exec(theirs[i]);
      EXPECT_EQ(Read("computers"), oracle_.Read("SELECT id, MyVer FROM computers")) << "after statement " << i + 1;
      EXPECT_EQ(Read("computer_hardware"), oracle_.Read("SELECT computer_id FROM computer_hardware"))
          << "after statement " << i + 1;
      EXPECT_EQ(Read("link_computer_software_registry"),
                oracle_.Read("SELECT computer_id, software_id FROM link_computer_software_registry"))
          << "after statement " << i + 1;
    }
  }
  void AddGenerated(unsigned seed, int32_t computers);
  CleanupOracle oracle_;
};

// Each fault kind, with and without hardware rows, and orphans of both
// dependent tables.
TEST_F(CleanupRun, FaultKindsAgainstSqlite) {
  struct Case {
    Computer computer;
    int hardware;  // hardware rows
    bool deleted;  // by statement 1
  } cases[] = {
      {{1, "PC1", 50123456}, 1, false},
      {{2, "PC2", 67000001}, 2, false},
      {{3, "PC3", 33999999}, 0, false},
      {{4, std::nullopt, 50111111}, 1, true},   // no name
      {{5, "PC5", 0}, 1, true},                 // MyVer 0
      {{6, "PC6", 5012345}, 1, true},           // 7 digits
      {{7, "PC7", 501234567}, 1, true},         // 9 digits
      {{8, "PC8", 12345678}, 3, true},          // wrong prefix, several hardware rows
      {{9, "PC9", 12345678}, 0, false},         // faulty, but no hardware row
      {{10, "PC10", std::nullopt}, 1, true},    // no version
      {{11, "PC11", -5012345}, 1, true},        // "-5012345": wrong prefix
      {{12, std::nullopt, 0}, 0, false},        // faulty, no hardware
      {{13, "PC13", 99999999}, 1, true},
      {{14, "PC14", 10000000}, 1, true},
  };
  for (const Case& c : cases) {
    AddComputer(c.computer);
    for (int h = 0; h < c.hardware; ++h) AddHardware(c.computer.id);
    AddLink(c.computer.id, 1);
    AddLink(c.computer.id, 2);
  }
  AddHardware(100);  // orphans
  AddHardware(101);
  AddLink(200, 1);
  RunAndCompare();
  for (const Case& c : cases) {
    const Rows left = Read("computers");
    const bool present = std::any_of(left.begin(), left.end(), [&](const auto& row) { return row[0] == c.computer.id; });
    EXPECT_EQ(present, !c.deleted) << "computer " << c.computer.id;
  }
}

// `computers` random computers, about one in eight faulty in each way,
// with hardware and link rows, about one in eight of them orphans; on
// both engines.
void CleanupRun::AddGenerated(unsigned seed, int32_t computers) {
  const int32_t versions[] = {0,        1,        -1,       50000000, 67999999, 33123456, 9999999, 10000000,
                              99999999, 50,       5012345,  501234567, 12345678, -5000000, 34000000};
  oracle_.Exec("DELETE FROM computers; DELETE FROM computer_hardware; DELETE FROM link_computer_software_registry");
  std::mt19937 random(seed);
  // One transaction: one commit for the rows, not one per row.
  directory_->StartTransaction(false);
  for (int32_t id = 1; id <= computers; ++id) {
    Computer c{id, std::nullopt, std::nullopt};
    if (random() % 8 != 0) c.name = "PC" + std::to_string(id);
    if (random() % 10 != 0) c.version = versions[random() % std::size(versions)];
    AddComputer(c);
    for (int h = static_cast<int>(random() % 4); h > 0; --h) AddHardware(random() % 8 == 0 ? id + 1000 : id);
    for (int l = static_cast<int>(random() % 3); l > 0; --l) AddLink(random() % 8 == 0 ? id + 2000 : id, l);
  }
  directory_->Commit(false, true, false);
}

TEST_F(CleanupRun, GeneratedRowsAgainstSqlite) {
  for (unsigned seed : {1u, 2u, 3u}) {
    UseDirectory("seed" + std::to_string(seed));
    MakeCleanupTables(seed != 2);
    AddGenerated(seed, 120);
    RunAndCompare();
    if (HasFailure()) return;
  }
}

// The same under a tiny buffer budget: the tables' buffers hold a few
// records.
TEST_F(CleanupRun, TinyBufferBudgetAgainstSqlite) {
  session_->Engine().MaxTableDataBufferSize = 96;
  session_->Engine().MaxTableDataBufferCount = 2;
  for (unsigned seed : {4u, 5u}) {
    UseDirectory("tiny" + std::to_string(seed));
    MakeCleanupTables(seed != 5);
    AddGenerated(seed, 120);
    RunAndCompare();
    if (HasFailure()) return;
  }
}

// A write failing in statement 2 (the first, a middle and the last write
// to each file), committing every three rows:
// the statement raises and the files stay at its last commit (read by a
// second session: every computer's hardware rows there, the orphans gone a
// whole number of intervals), no transaction is left open, and statements
// 2 and 3 then run to SQLite's result.
TEST_F(CleanupRun, WriteFailureInStatementTwoKeepsTheLastCommit) {
  FailingCalls fs;  // outlives the files opened through it
  // The fixture before statement 2, committing every three rows.
  auto prepare = [&](const std::string& name) {
    UseDirectory(name);
    MakeCleanupTables(true);
    AddGenerated(7, 30);
  };
  const std::string statement2 = std::string(kDeleteCleanup2) + " COMMIT INTERVAL 3";
  // The writes failed: the first, the middle and the last to each kind of
  // file while statement 2 runs undisturbed (its first and last commits,
  // one between, and each file's part of a commit).
  prepare("writes");
  ASSERT_EQ(Run(kDeleteCleanup1), "");
  fs.Arm(0, true);
  ASSERT_EQ(Run(statement2), "");
  const std::vector<std::string> writes = fs.Calls();
  std::map<std::string, std::vector<int>> by_kind;
  for (size_t i = 0; i < writes.size(); ++i) by_kind[writes[i]].push_back(static_cast<int>(i) + 1);
  std::set<int> chosen;
  for (const auto& [kind, calls] : by_kind) chosen.insert({calls.front(), calls[calls.size() / 2], calls.back()});
  ASSERT_GE(chosen.size(), 3u) << writes.size() << " writes";
  bool failed = false;
  for (int k : chosen) {
    prepare("write" + std::to_string(k));
    ASSERT_EQ(Run(kDeleteCleanup1), "");
    const Rows before = Read("computer_hardware");
    fs.Arm(k, true);
    const std::string outcome = Run(statement2);
    const bool fired = fs.Fired();
    fs.Arm(0, true);
    ASSERT_TRUE(fired) << "write " << k << " of " << writes.size();
    EXPECT_FALSE(directory_->InTransaction) << "write " << k;
    if (!outcome.empty()) {
      failed = true;
      const Rows computers = Read("computers");
      auto is_orphan = [&](const std::vector<std::optional<int64_t>>& row) {
        return std::none_of(computers.begin(), computers.end(), [&](const auto& c) { return c[0] == row[0]; });
      };
      Rows kept;
      std::copy_if(before.begin(), before.end(), std::back_inserter(kept), [&](const auto& row) { return !is_orphan(row); });
      const Rows stored = ReadBySecondSession("computer_hardware");
      EXPECT_EQ(Read("computer_hardware"), stored) << "write " << k << ": " << outcome;
      EXPECT_TRUE(std::includes(stored.begin(), stored.end(), kept.begin(), kept.end())) << "write " << k;
      EXPECT_TRUE(std::includes(before.begin(), before.end(), stored.begin(), stored.end())) << "write " << k;
      EXPECT_EQ((before.size() - stored.size()) % 3, 0u) << "write " << k << ": " << outcome;
    }
    for (const char* sql : {kDeleteCleanup2, kDeleteCleanup3}) ASSERT_EQ(Run(sql), "") << "write " << k;
    for (const char* sql : {kSqliteCleanup1, kDeleteCleanup2, kDeleteCleanup3}) oracle_.Exec(sql);
    EXPECT_EQ(Read("computers"), oracle_.Read("SELECT id, MyVer FROM computers")) << "write " << k;
    EXPECT_EQ(Read("computer_hardware"), oracle_.Read("SELECT computer_id FROM computer_hardware")) << "write " << k;
    EXPECT_EQ(Read("link_computer_software_registry"),
              oracle_.Read("SELECT computer_id, software_id FROM link_computer_software_registry"))
        << "write " << k;
    if (HasFailure()) return;
  }
  EXPECT_TRUE(failed);
}

// The join restricts the DELETE: a computer is deleted once whatever the
// number of its hardware rows; without hardware rows it stays.
TEST_F(CleanupRun, JoinedDeleteCountsEachComputerOnce) {
  AddComputer({1, "A", 12}), AddComputer({2, "B", 12}), AddComputer({3, "C", 12});
  for (int i = 0; i < 4; ++i) AddHardware(1);
  AddHardware(3);
  ASSERT_EQ(Run(kDeleteCleanup1), "");
  EXPECT_EQ(rows_, 2);
  EXPECT_EQ(Read("computers"), (Rows{{2, 12}}));
}

class WideRun : public DeleteRun {
 protected:
  void SetUp() override {
    DeleteRun::SetUp();
    session_->SetProgressSteps(100);
    MakeTable("wide", {Field("id", 6), Field("pad", 1, 68)});
  }
  // Rows 1 to `count`, appended in one transaction (one commit, not one
  // per row).
  void Fill(int count) {
    directory_->StartTransaction(false);
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("wide");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t i = 1; i <= count; ++i) {
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &i, false);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
    directory_->Commit(false, true, false);
  }
  size_t Count() { return Read("wide").size(); }
};

// The implicit transaction: 1,000 rows of 104 bytes (far below the 4 MiB
// interval) commit at the end only, or every COMMIT INTERVAL rows; an
// abort rolls back to the last commit.
TEST_F(WideRun, CommitIntervalAndAbort) {
  {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("wide");
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    ASSERT_EQ(cursor.RecordSize(), 104u);
    cursor.CloseCursor(false);
  }
  struct Case {
    const char* sql;
    int abort_at;
    size_t left;
    int32_t rows;
  } cases[] = {
      {"DELETE FROM wide", 0, 0, 1000},
      {"DELETE FROM wide", 70, 1000, 0},
      {"DELETE FROM wide WHERE id > 500", 90, 1000, 0},  // 400 deleted, none committed
      {"DELETE FROM wide COMMIT INTERVAL 0", 70, 1000, 0},
      {"DELETE FROM wide COMMIT INTERVAL 100", 70, 400, 600},
      {"DELETE FROM wide WHERE 1 = 0", 0, 1000, 0},
  };
  for (const Case& c : cases) {
    Run("EMPTY TABLE wide");
    Fill(1000);
    abort_at_ = c.abort_at;
    reports_.clear();
    rows_ = -1;
    EXPECT_EQ(Run(c.sql), "") << c.sql;
    EXPECT_EQ(Count(), c.left) << c.sql;
    EXPECT_EQ(rows_, c.rows) << c.sql;
    for (uint16_t percent : reports_) EXPECT_LE(percent, 100) << c.sql;
    if (c.abort_at == 0) {
      ASSERT_FALSE(reports_.empty());
      EXPECT_EQ(reports_.back(), 100) << c.sql;
    }
  }
}

// Inside the caller's transaction nothing is committed, even with COMMIT
// INTERVAL: the caller's ROLLBACK undoes the DELETE; COMMIT keeps it.
TEST_F(WideRun, OuterTransactionDecides) {
  struct Case {
    const char* sql;
    const char* end;
    size_t left;
  } cases[] = {
      {"DELETE FROM wide WHERE id <= 300", "ROLLBACK", 1000},
      {"DELETE FROM wide WHERE id <= 300 COMMIT INTERVAL 1", "ROLLBACK", 1000},
      {"DELETE FROM wide WHERE id <= 300 COMMIT INTERVAL 1", "COMMIT", 700},
      {"DELETE FROM wide WHERE id <= 300", "COMMIT", 700},
  };
  for (const Case& c : cases) {
    Run("EMPTY TABLE wide");
    Fill(1000);
    ASSERT_EQ(Run("START TRANSACTION"), "");
    rows_ = -1;
    EXPECT_EQ(Run(c.sql), "") << c.sql;
    EXPECT_EQ(rows_, 300) << c.sql;
    ASSERT_EQ(Run(c.end), "") << c.end;
    EXPECT_EQ(Count(), c.left) << c.sql << ' ' << c.end;
  }
}

// A read that fails while the DELETE walks the table raises; the table
// stays at the last commit of the implicit transaction (a multiple of the
// interval), no transaction is left open, and the next DELETE runs.
// Every read is failed in turn, so the table is only as large as the
// paths need: 120 rows of 104 bytes are 12 times the buffer budget (rows
// are evicted and read again) and hold six commits of 19 rows and a tail.
TEST_F(WideRun, ReadFailureRaisesAndKeepsTheLastCommit) {
  constexpr int32_t kRows = 120;
  session_->Engine().MaxTableDataBufferSize = 1024;  // few rows stay buffered
  bool failed = false;
  FailingCalls fs;  // outlives the files opened through it
  for (int k = 1; k < 400; ++k) {
    Run("EMPTY TABLE wide");
    Fill(kRows);
    fs.Arm(k);
    rows_ = -1;
    const std::string outcome = Run("DELETE FROM wide COMMIT INTERVAL 19");
    const bool fired = fs.Fired();
    fs.Arm(0);
    if (!fired) break;
    const size_t left = Count();
    EXPECT_FALSE(directory_->InTransaction) << "read " << k;
    if (outcome.empty()) {
      EXPECT_EQ(left, 0u) << "read " << k << " failed, yet the DELETE reported success";
      EXPECT_EQ(rows_, kRows) << "read " << k;
    } else {
      failed = true;
      EXPECT_EQ((kRows - left) % 19, 0u) << "read " << k << ": " << outcome;
    }
    EXPECT_EQ(Run("DELETE FROM wide"), "") << "read " << k;
    EXPECT_EQ(Count(), 0u) << "read " << k;
    if (HasFailure()) return;
  }
  EXPECT_TRUE(failed);
}

// The rows of `table` in directory `path` as another process sees them:
// a forked child with an engine of its own counts them record by record;
// -1 when its read raised.
int32_t ForkedCount(const std::string& path, const std::string& table) {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    int32_t count = -1;
    try {
      ChildEngine engine;
      engine->TableReadLockRetryCount = 64;  // a held lock ends the read soon
      TDataSession& session = engine->AddSession();
      TDataDirectory& directory = session.OpenDirectory("Reader", path, false, false, false);
      TDataCursor cursor(directory, false);
      cursor.SetTableName(table);
      cursor.ReadOnly = true;
      cursor.OpenCursor(false);
      std::vector<uint8_t> record(cursor.RecordSize());
      int32_t seen = 0;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) ++seen;
      cursor.CloseCursor(false);
      count = seen;
    } catch (...) {
      count = -1;
    }
    const ssize_t written = write(fds[1], &count, sizeof count);
    _exit(written == sizeof count ? 0 : 1);
  }
  close(fds[1]);
  int32_t count = -2;
  if (child < 0 || read(fds[0], &count, sizeof count) != sizeof count) count = -2;
  close(fds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return count;
}

// Another process reading while a DELETE is half done sees the table as
// last committed: all rows while nothing is committed (COMMIT INTERVAL 0,
// or inside the caller's transaction), a whole number of intervals gone
// with intermediate commits; after the caller's ROLLBACK all rows again.
TEST_F(WideRun, AForkedReaderNeverSeesAnUncommittedDelete) {
  struct Case {
    const char* sql;
    bool outer;        // inside START TRANSACTION ... ROLLBACK
    int32_t interval;  // 0: nothing committed before the end
    int32_t after;     // rows seen once the statement (and ROLLBACK) ended
  } cases[] = {
      {"DELETE FROM wide COMMIT INTERVAL 0", false, 0, 0},
      {"DELETE FROM wide COMMIT INTERVAL 100", false, 100, 0},
      {"DELETE FROM wide WHERE id <= 800", true, 0, 1000},
      {"DELETE FROM wide WHERE id <= 800 COMMIT INTERVAL 100", true, 0, 1000},
  };
  for (const Case& c : cases) {
    Run("EMPTY TABLE wide");
    Fill(1000);
    if (c.outer) {
      ASSERT_EQ(Run("START TRANSACTION"), "");
    }
    int32_t seen = -3;
    int32_t percent_seen = 0;
    {
      TQueryStatement statement(*directory_);
      struct Probe {
        std::string path;
        int32_t* seen;
        int32_t* percent;
      } probe{directory_->GetPath(), &seen, &percent_seen};
      statement.SetQueryProgressCallback(&probe, [](void* data, uint16_t percent, uint8_t&) {
        auto* p = static_cast<Probe*>(data);
        if (percent < 50 || *p->percent != 0) return;
        *p->percent = percent;
        *p->seen = ForkedCount(p->path, "wide");
      });
      int32_t rows = -1;
      ASSERT_EQ(ExecuteStatement(statement, c.sql, rows), "") << c.sql;
    }
    ASSERT_GE(percent_seen, 50) << c.sql;
    // Half of the rows visited, so about half of them deleted.
    ASSERT_GE(seen, 0) << c.sql;
    if (c.interval == 0) {
      EXPECT_EQ(seen, 1000) << c.sql;
    } else {
      EXPECT_EQ((1000 - seen) % c.interval, 0) << c.sql << ": " << seen;
      EXPECT_LT(seen, 1000) << c.sql;
    }
    if (c.outer) {
      EXPECT_EQ(ForkedCount(directory_->GetPath(), "wide"), 1000) << c.sql;
      ASSERT_EQ(Run("ROLLBACK"), "");
    }
    EXPECT_EQ(ForkedCount(directory_->GetPath(), "wide"), c.after) << c.sql;
  }
}

// A sub-query whose own sub-query reads the outer row depends on that row
// too: its values are collected again for every row, never kept from the
// first one. a.y is id % 2; c maps y 0 to x 1 and y 1 to x 2; b.x = b.id.
class NestedSubQueryDelete : public DeleteRun {};
TEST_F(NestedSubQueryDelete, CorrelationReachesEveryEnclosingSubQuery) {
  MakeJoinTables({"a", "b", "c"});
  for (int id = 1; id <= 6; ++id) Append("a", {id, 0, id % 2, 0}, {std::string("n")});
  for (int id = 1; id <= 6; ++id) Append("b", {id, id, 0, 0}, {std::string("n")});
  Append("c", {1, 1, 0, 0}, {std::string("n")});
  Append("c", {2, 2, 1, 0}, {std::string("n")});
  struct Case {
    const char* sql;
    Rows left;
  } cases[] = {
      // id in {1} when y = 0, in {2} when y = 1: no row qualifies.
      {"DELETE FROM a WHERE id IN (SELECT id FROM b WHERE b.x IN (SELECT c.x FROM c WHERE c.y = a.y))",
       {{1, 0, 1, 0}, {2, 0, 0, 0}, {3, 0, 1, 0}, {4, 0, 0, 0}, {5, 0, 1, 0}, {6, 0, 0, 0}}},
      // id not in {1} when y = 0 (2, 4, 6 go), not in {2} when y = 1 (1, 3, 5 go).
      {"DELETE FROM a WHERE id NOT IN (SELECT id FROM b WHERE b.x IN (SELECT c.x FROM c WHERE c.y = a.y))", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.sql), "") << c.sql;
    EXPECT_EQ(Read("a"), c.left) << c.sql;
  }
}

TEST(DeleteProgress, PercentIsClampedAndSafeOnEmptyTotals) {
  struct Case {
    uint64_t counter, total;
    uint16_t percent;
  } cases[] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {3, 3, 100}, {150, 100, 100}, {99999, 100000, 99}};
  for (const Case& c : cases) {
    EXPECT_EQ(TDataQuery::ProgressPercent(c.counter, c.total), c.percent) << c.counter << '/' << c.total;
  }
}

}  // namespace
}  // namespace engine::testing
