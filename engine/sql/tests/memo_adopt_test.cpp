// A memo opened on a record read before another process committed a
// change of its row: what the caller's record holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "platform/testing/child_process.h"

namespace engine::testing {
namespace {

constexpr uint16_t kV = 2;
constexpr uint16_t kM1 = 3;
constexpr uint16_t kM2 = 4;

class MemoAdopt : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    int32_t rows = 0;
    TQueryStatement create(*directory_);
    ASSERT_EQ(ExecuteStatement(create, "CREATE TABLE p (a INTEGER, v INTEGER, m1 LONGVARCHAR, m2 LONGVARCHAR)", rows),
              "");
    TQueryStatement insert(*directory_);
    ASSERT_EQ(ExecuteStatement(insert, "INSERT INTO p VALUES (1, 0, 'a', 'a')", rows), "");
    cursor_ = std::make_unique<TDataCursor>(*directory_, false);
    cursor_->SetTableName("p");
    cursor_->OpenCursor(false);
    record_.resize(cursor_->RecordSize());
    cursor_->SetToBegin();
    ASSERT_EQ(cursor_->GetNextRecord(record_.data()), 0);
  }

  // Another process sets v = 1 and both memos to 'b' in one statement.
  void CommitInChild() {
    const std::string dir = dir_.path();
    platform::testing::Child child([&](platform::testing::Child&) {
      try {
        ChildEngine engine;
        TDataDirectory& directory = engine->AddSession().OpenDirectory("Child", dir, false, false, false);
        TQueryStatement update(directory);
        int32_t changed = 0;
        return ExecuteStatement(update, "UPDATE p SET v = 1, m1 = 'b', m2 = 'b'", changed).empty() && changed == 1
                   ? 0
                   : 1;
      } catch (const EDUVEZEEngineError&) {
        return 2;
      }
    });
    ASSERT_EQ(child.Wait(), 0);
  }

  int32_t V() {
    bool null = true;
    int32_t v = -1;
    cursor_->GetFieldData(kV, record_.data(), null, &v);
    return v;
  }

  std::string Memo(uint16_t field) {
    std::string memo(cursor_->GetBlobSize(field, record_.data()), '\0');
    cursor_->GetBlob(field, record_.data(), 0, static_cast<uint32_t>(memo.size()), memo.data());
    return memo;
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

// m1 is open (read only, unchanged) when the row is brought to the
// committed one for m2: m1's value must be of the row's commit too.
TEST_F(MemoAdopt, AnOpenMemoIsOfTheRowsCommit) {
  cursor_->OpenBlob(kM1, record_.data(), false, 0, false);
  CommitInChild();
  cursor_->OpenBlob(kM2, record_.data(), false, 0, false);
  const int32_t v = V();
  const std::string m1 = Memo(kM1);
  const std::string m2 = Memo(kM2);
  EXPECT_EQ(m2, v == 1 ? "b" : "a");
  EXPECT_EQ(m1, v == 1 ? "b" : "a") << "v = " << v << ", m2 = " << m2;
}

// The caller cleared m1 in its record and has not written it: opening m2
// must not bring m1 back from the stored row.
TEST_F(MemoAdopt, ACallersClearedMemoStaysCleared) {
  cursor_->SetFieldData(kM1, record_.data(), nullptr, true);
  const size_t at = cursor_->GetTableFieldDef(kM1).Offset();
  ASSERT_EQ(record_[at], 0);
  CommitInChild();
  cursor_->OpenBlob(kM2, record_.data(), false, 0, false);
  EXPECT_EQ(record_[at], 0) << "the caller's NULL of m1 was replaced by the stored reference";
  cursor_->FreeBlob(kM2, record_.data(), false);
}

}  // namespace
}  // namespace engine::testing
