// A statement's loop holds its sources' read locks from one row to the
// next: it gives them back before the caller's progress callback runs, so
// that another process writes meanwhile, and when the loop ends, also by
// an error raised from that callback, and before the work that follows the
// loop (a custom function over a group calls the caller's code there).
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_locks.h"
#include "platform/testing/child_process.h"

namespace engine::testing {
namespace {

constexpr int32_t kRows = 3000;

// Appends a row to t from a forked process whose locks are tried twice,
// 1 ms apart: 0 when written, 1 when a lock was refused.
int AppendFromChild(const std::string& dir) {
  platform::testing::Child child([&](platform::testing::Child&) {
    try {
      ChildEngine engine;
      TDataDirectory& directory = engine->AddSession().OpenDirectory("Child", dir, false, false, false);
      TDataCursor cursor(directory, false);
      cursor.SetTableName("t");
      cursor.OpenCursor(false);
      std::vector<uint8_t> record(cursor.RecordSize());
      cursor.InitNewRecord(record.data());
      const int32_t value = -1;
      cursor.SetFieldData(1, record.data(), &value, false);
      cursor.AppendRecord(record.data());
      return 0;
    } catch (const EDUVEZEEngineError&) {
      return 1;
    }
  });
  return child.Wait();
}

class SelectReadWindow : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    int32_t rows = 0;
    TQueryStatement create(*directory_);
    ASSERT_EQ(ExecuteStatement(create, "CREATE TABLE t (a INTEGER, pad VARCHAR(40))", rows), "");
    TQueryStatement create_target(*directory_);
    ASSERT_EQ(ExecuteStatement(create_target, "CREATE TABLE u (a INTEGER, pad VARCHAR(40))", rows), "");
    probe_ = std::make_unique<TDataCursor>(*directory_, false);
    probe_->SetTableName("t");
    probe_->OpenCursor(false);
    std::vector<uint8_t> record(probe_->RecordSize());
    for (int32_t i = 1; i <= kRows; ++i) {
      probe_->InitNewRecord(record.data());
      probe_->SetFieldData(1, record.data(), &i, false);
      probe_->AppendRecord(record.data());
    }
    session_->SetProgressSteps(10);
  }
 public:
  uint8_t Flags() const { return probe_->Table()->Locks()->Flags(); }

 protected:

  std::unique_ptr<TDataCursor> probe_;
};

struct TCallbackCase {
  const char* name;
  const char* sql;
  bool raise;  // the callback raises at its first report past 50 %
};

TEST_F(SelectReadWindow, LocksGoBackForTheCallbackAndAtTheEnd) {
  const TCallbackCase cases[] = {
      {"plain loop", "SELECT a FROM t WHERE a > 0", false},
      {"plain loop raising", "SELECT a FROM t WHERE a > 0", true},
      {"grouped", "SELECT pad, COUNT(*) FROM t GROUP BY pad", false},
      {"grouped raising", "SELECT pad, COUNT(*) FROM t GROUP BY pad", true},
      {"insert select", "INSERT INTO u SELECT a, pad FROM t WHERE a > 0", false},
      {"insert select raising", "INSERT INTO u SELECT a, pad FROM t WHERE a > 0", true},
      {"delete with a sub-query", "DELETE FROM u WHERE a IN (SELECT a FROM t WHERE a < 0)", false},
  };
  // A cache of a few units: the statements' reads miss and take the lock.
  engine_->MaxTableDataBufferCount = 16;
  engine_->MaxTableIndexBufferCount = 8;
  probe_->CloseCursor(false);
  probe_->OpenCursor(false);
  const std::string dir = dir_.path();
  for (const TCallbackCase& c : cases) {
    struct TState {
      SelectReadWindow* test;
      std::string dir;
      bool raise;
      int reports = 0;
      uint8_t flags = 0xFF;
      int child = -1;
    } state{this, dir, c.raise};
    TQueryStatement statement(*directory_);
    statement.SetQueryProgressCallback(&state, [](void* data, uint16_t percent, uint8_t&) {
      auto& s = *static_cast<TState*>(data);
      ++s.reports;
      if (percent < 50 || s.child >= 0) return;
      s.flags = s.test->Flags();
      s.child = AppendFromChild(s.dir);
      if (s.raise) throw std::runtime_error("stopped by the caller");
    });
    bool raised = false;
    try {
      statement.Prepare(c.sql);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
    } catch (const std::runtime_error&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raise) << c.name;
    EXPECT_GT(state.reports, 0) << c.name;
    EXPECT_EQ(state.flags, 0) << c.name << ": a read lock held during the callback";
    EXPECT_EQ(state.child, 0) << c.name << ": the other process could not write during the callback";
    EXPECT_EQ(Flags(), 0) << c.name << ": a read lock kept after the statement";
    EXPECT_EQ(AppendFromChild(dir), 0) << c.name;
  }
}

// Rows of w carry their version twice: in v and in every byte of the memo
// m. The progress callback, once half the walk is done, lets another
// process set v and m of all rows to version 1 in one statement.
class VersionedRows : public SelectReadWindow {
 protected:
  static constexpr int32_t kVersionedRows = 40;
  static constexpr size_t kMemoSize = 700;

  void SetUp() override {
    SelectReadWindow::SetUp();
    int32_t rows = 0;
    for (const char* table : {"w", "w2"}) {
      TQueryStatement create(*directory_);
      const std::string sql = std::string("CREATE TABLE ") + table + " (a INTEGER, v INTEGER, m LONGVARCHAR)";
      ASSERT_EQ(ExecuteStatement(create, sql, rows), "");
    }
    for (int32_t i = 1; i <= kVersionedRows; ++i) {
      TQueryStatement insert(*directory_);
      const std::string sql =
          "INSERT INTO w VALUES (" + std::to_string(i) + ", 0, '" + std::string(kMemoSize, 'a') + "')";
      ASSERT_EQ(ExecuteStatement(insert, sql, rows), "");
    }
    state_.dir = dir_.path();
  }

  // `statement`'s progress callback commits version 1 once, past 50 %.
  void CommitDuringCallback(TQueryStatement& statement) {
    statement.SetQueryProgressCallback(&state_, [](void* data, uint16_t percent, uint8_t&) {
      auto& s = *static_cast<TState*>(data);
      if (percent < 50 || s.child >= 0) return;
      platform::testing::Child child([&](platform::testing::Child&) {
        try {
          ChildEngine engine;
          TDataDirectory& directory = engine->AddSession().OpenDirectory("Child", s.dir, false, false, false);
          TQueryStatement update(directory);
          int32_t changed = 0;
          const std::string sql = "UPDATE w SET v = 1, m = '" + std::string(kMemoSize, 'b') + "'";
          return ExecuteStatement(update, sql, changed).empty() && changed == kVersionedRows ? 0 : 1;
        } catch (const EDUVEZEEngineError&) {
          return 2;
        }
      });
      s.child = child.Wait();
    });
  }

  // Each row of `result` (v, m) has one version in both; the versions in
  // the result's order.
  static std::vector<int32_t> WholeRowVersions(TDataCursor& result) {
    std::vector<uint8_t> record(result.RecordSize());
    std::vector<int32_t> versions;
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) {
      bool null = true;
      int32_t v = -1;
      result.GetFieldData(1, record.data(), null, &v);
      result.OpenBlob(2, record.data(), false, 0, false);
      std::string memo(result.GetBlobSize(2, record.data()), '\0');
      result.GetBlob(2, record.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
      result.FreeBlob(2, record.data(), false);
      EXPECT_TRUE(memo == std::string(kMemoSize, v == 0 ? 'a' : 'b'))
          << "row " << versions.size() + 1 << " with v = " << v;
      versions.push_back(v);
    }
    return versions;
  }

  struct TState {
    std::string dir;
    int child = -1;
  } state_;
};

// The callback runs between two rows of a SELECT, never between a row's
// record and its memo's read: each row of the result has one version.
TEST_F(VersionedRows, ACommitDuringTheCallbackFallsBetweenRows) {
  TQueryStatement statement(*directory_);
  CommitDuringCallback(statement);
  statement.Prepare("SELECT v, m FROM w");
  TDataCursor* result = nullptr;
  std::string plan;
  statement.Execute(result, {}, {}, {}, false, plan);
  ASSERT_EQ(state_.child, 0);
  ASSERT_NE(result, nullptr);
  const std::vector<int32_t> versions = WholeRowVersions(*result);
  ASSERT_EQ(versions.size(), static_cast<size_t>(kVersionedRows));
  // The commit fell inside the walk.
  EXPECT_EQ(versions.front(), 0);
  EXPECT_EQ(versions.back(), 1);
}

// The same for the rows an INSERT ... SELECT stores: none of them mixes
// an old v with a new memo.
TEST_F(VersionedRows, AnInsertedRowIsOfOneCommit) {
  TQueryStatement statement(*directory_);
  CommitDuringCallback(statement);
  int32_t inserted = 0;
  ASSERT_EQ(ExecuteStatement(statement, "INSERT INTO w2 SELECT a, v, m FROM w", inserted), "");
  ASSERT_EQ(state_.child, 0);
  EXPECT_EQ(inserted, kVersionedRows);
  TQueryStatement check(*directory_);
  check.Prepare("SELECT v, m FROM w2");
  TDataCursor* result = nullptr;
  std::string plan;
  check.Execute(result, {}, {}, {}, false, plan);
  ASSERT_NE(result, nullptr);
  const std::vector<int32_t> versions = WholeRowVersions(*result);
  ASSERT_EQ(versions.size(), static_cast<size_t>(kVersionedRows));
  EXPECT_EQ(versions.front(), 0);
  EXPECT_EQ(versions.back(), 1);
}

// Another process commits version 1 while this one's cache still holds
// every row at version 0: a SELECT's memo column and its WHERE on the memo
// read each row with its record, never an old v with a new memo.
TEST_F(VersionedRows, ASelectAfterAnotherProcessCommitReadsWholeRows) {
  const auto select = [&](const std::string& sql) {
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    EXPECT_NE(result, nullptr);
    return result == nullptr ? std::vector<int32_t>{} : WholeRowVersions(*result);
  };
  const std::string whole = "SELECT v, m FROM w WHERE (v = 0 AND m LIKE 'a%') OR (v = 1 AND m LIKE 'b%')";
  for (const std::string& sql : {std::string("SELECT v, m FROM w"), whole}) {
    SCOPED_TRACE(sql);
    // Back to version 0, and the cache filled with it.
    int32_t rows = 0;
    TQueryStatement reset(*directory_);
    ASSERT_EQ(ExecuteStatement(reset, "UPDATE w SET v = 0, m = '" + std::string(kMemoSize, 'a') + "'", rows), "");
    ASSERT_EQ(select(sql), std::vector<int32_t>(kVersionedRows, 0));
    platform::testing::Child child([&](platform::testing::Child&) {
      try {
        ChildEngine engine;
        TDataDirectory& directory = engine->AddSession().OpenDirectory("Child", state_.dir, false, false, false);
        TQueryStatement update(directory);
        int32_t changed = 0;
        const std::string change = "UPDATE w SET v = 1, m = '" + std::string(kMemoSize, 'b') + "'";
        return ExecuteStatement(update, change, changed).empty() && changed == kVersionedRows ? 0 : 1;
      } catch (const EDUVEZEEngineError&) {
        return 2;
      }
    });
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(select(sql), std::vector<int32_t>(kVersionedRows, 1));
  }
}

// Each statement calls the custom function HELD only after its row loop,
// over the group it made; no progress callback gives the locks back.
TEST_F(SelectReadWindow, LocksGoBackWhenTheLoopEnds) {
  session_->SetProgressSteps(0);
  // A cache of a few units: the statement's reads miss and take the lock.
  engine_->MaxTableDataBufferCount = 16;
  engine_->MaxTableIndexBufferCount = 8;
  probe_->CloseCursor(false);
  probe_->OpenCursor(false);
  struct TState {
    SelectReadWindow* test;
    std::string dir;
    int calls = 0;
    uint8_t flags = 0xFF;
    int child = -1;
  } state{this, dir_.path()};
  engine_->SetCustomFunctionSource([](std::vector<TCustomFunctionDefinition>& table, size_t) {
    table.push_back({"HELD", kTypeInteger, 0, {{kTypeInteger, 0}}});
  });
  engine_->LoadCustomFunctions();
  engine_->SetOnCustomFunction([&state](const std::string&, TFieldDataType, std::span<const uint8_t>,
                                        const TCustomFunctionParams*, std::optional<std::vector<uint8_t>>& result) {
    if (state.calls++ == 0) {
      state.flags = state.test->Flags();
      state.child = AppendFromChild(state.dir);
    }
    result = std::vector<uint8_t>{1, 0, 0, 0};
  });
  for (const char* sql : {"SELECT HELD(COUNT(*)) FROM t WHERE a > 0", "SELECT HELD(SUM(a)) FROM t WHERE a > 0"}) {
    state.calls = 0;
    state.flags = 0xFF;
    state.child = -1;
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    EXPECT_GT(state.calls, 0) << sql;
    EXPECT_EQ(state.flags, 0) << sql << ": a read lock held after the loop";
    EXPECT_EQ(state.child, 0) << sql << ": the other process could not write after the loop";
    EXPECT_EQ(Flags(), 0) << sql;
  }
  engine_->SetOnCustomFunction({});
}

}  // namespace
}  // namespace engine::testing
