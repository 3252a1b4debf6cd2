// A statement's loop holds its sources' read locks from one row to the
// next: it gives them back before the caller's progress callback runs, so
// that another process writes meanwhile, and when the loop ends, also by
// an error raised from that callback.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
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

}  // namespace
}  // namespace engine::testing
