// A transaction whose changes outgrow MaxTransactionMemory: its table files
// set changed units aside in a work file in the session's private folder
// and read them back when asked for. Inside the transaction every read
// (a walk in an index's order, a key lookup) sees the transaction's own
// changes, also after a change that failed and was taken back; the table
// files stay untouched until the commit; the commit writes everything, a
// rollback leaves the files byte for byte as they were, a commit whose
// write fails puts them back and can be repeated or rolled back; and no
// work file outlives the transaction or the closing of its cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

using DiskFault = platform::testing::Fault;
using platform::testing::FaultFileSystem;
using platform::testing::kWriteOp;

constexpr int32_t kRowsBefore = 100;
constexpr int32_t kFirstAdded = 1001;
constexpr int32_t kAdded = 3000;
constexpr int64_t kTinyLimit = 16 << 10;

// How the transaction ends: its commit, its rollback, a commit whose
// `fault_write`-th write of the table files fails (the files then as
// before) followed by a rollback or by a commit that succeeds, or the
// closing of its folder with the transaction open (which drops it).
enum class End { Commit, Rollback, FailedCommitThenRollback, FailedCommitThenCommit, Closed };

struct EndCase {
  End end;
  int fault_write = 0;
};

// A session whose work files go to a folder of the test's own, and a
// transaction memory limit far below what the tests change.
class TinyTransactionMemory : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    work_ = dir_ / "work";
    std::filesystem::create_directory(work_);
    directory_->Session().SetPrivateDir(work_);
    engine_->MaxTransactionMemory = kTinyLimit;
  }
  void TearDown() override { engine_->MaxTransactionMemory = int64_t{64} << 20; }

  size_t WorkFiles() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(work_),
                                             std::filesystem::directory_iterator()));
  }

  std::string work_;
};

class TransactionMemory : public TinyTransactionMemory, public ::testing::WithParamInterface<EndCase> {
 protected:
  void SetUp() override {
    TinyTransactionMemory::SetUp();
    AppendItemRows(*directory_, kRowsBefore);
  }

  std::map<std::string, Bytes> Files() {
    std::map<std::string, Bytes> files;
    for (const char* extension : {".dat", ".idx"}) files[extension] = ReadFileBytes(PathOf(std::string("Items") + extension));
    return files;
  }

  // The count of `key` found through the primary index; INT32_MIN when
  // the key is not found.
  static int32_t CountOf(TDataCursor& cursor, int32_t key) {
    cursor.SwitchIndex(0);
    std::vector<uint8_t> probe = Item(cursor, key, "", 0);
    std::vector<uint8_t> found(cursor.RecordSize());
    if (!cursor.FindKey(probe.data(), false, 0, 0, false, found.data())) return INT32_MIN;
    return IntField(cursor, found, 3);
  }

  // The rows the transaction leaves: 1..100 with Count 100 - key, 10..40
  // with Count -key, 50 gone, 1001..4000 with Count key.
  static std::vector<int32_t> ChangedKeys() {
    std::vector<int32_t> keys;
    for (int32_t key = 1; key <= kRowsBefore; ++key) {
      if (key != 50) keys.push_back(key);
    }
    for (int32_t key = kFirstAdded; key < kFirstAdded + kAdded; ++key) keys.push_back(key);
    return keys;
  }
  static std::vector<int32_t> KeysBefore() {
    std::vector<int32_t> keys;
    for (int32_t key = 1; key <= kRowsBefore; ++key) keys.push_back(key);
    return keys;
  }

  void Change(TDataCursor& cursor) {
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t key = kFirstAdded; key < kFirstAdded + kAdded; ++key) {
      auto item = Item(cursor, key, "added" + std::to_string(key % 7), key);
      cursor.AppendRecord(item.data());
      if (key == kFirstAdded + kAdded / 2) {
        // A change that fails (a duplicate key) once units were set
        // aside: taken back, it leaves them as they were.
        auto duplicate = Item(cursor, 5, "again", 0);
        EXPECT_NE(RaisedCode([&] { cursor.AppendRecord(duplicate.data()); }), 0);
      }
    }
    cursor.SwitchIndex(0);
    for (int32_t key = 10; key <= 40; ++key) {
      std::vector<uint8_t> probe = Item(cursor, key, "", 0);
      ASSERT_TRUE(cursor.FindKey(probe.data(), false, 0, 0, false, record.data())) << key;
      const int32_t count = -key;
      cursor.SetFieldData(3, record.data(), &count, false);
      cursor.ModifyRecord(record.data());
    }
    std::vector<uint8_t> probe = Item(cursor, 50, "", 0);
    ASSERT_TRUE(cursor.FindKey(probe.data(), false, 0, 0, false, record.data()));
    cursor.DeleteRecord(record.data());
  }

  // What a cursor sees when the changes stand.
  void ExpectChanged(TDataCursor& cursor, const std::string& when) {
    cursor.SwitchIndex(0);
    EXPECT_EQ(Walk(cursor), ChangedKeys()) << when;
    cursor.SwitchIndex(kNaturalOrder);
    std::vector<int32_t> natural = Walk(cursor);
    std::sort(natural.begin(), natural.end());
    EXPECT_EQ(natural, ChangedKeys()) << when;
    for (const auto& [key, count] : std::map<int32_t, int32_t>{
             {5, 95}, {10, -10}, {40, -40}, {41, 59}, {50, INT32_MIN}, {kFirstAdded, kFirstAdded},
             {kFirstAdded + kAdded - 1, kFirstAdded + kAdded - 1}, {kFirstAdded + kAdded, INT32_MIN}}) {
      EXPECT_EQ(CountOf(cursor, key), count) << when << ", key " << key;
    }
  }

  void ExpectBefore(TDataCursor& cursor, const std::string& when) {
    cursor.SwitchIndex(0);
    EXPECT_EQ(Walk(cursor), KeysBefore()) << when;
    EXPECT_EQ(CountOf(cursor, 10), 90) << when;
    EXPECT_EQ(CountOf(cursor, kFirstAdded), INT32_MIN) << when;
  }
};

TEST_P(TransactionMemory, ChangesSetAsideReadBackCommitAndRollBackWhole) {
  const EndCase which = GetParam();
  const auto before = Files();
  FaultFileSystem faults(FaultFileSystem::NotEndingWith(".lck"));
  auto cursor = NewCursor();
  directory_->StartTransaction(false);
  Change(*cursor);
  TDataTable& table = *cursor->Table();
  EXPECT_TRUE(table.DataFile().HasSpillFile() || table.IndexFile().HasSpillFile()) << "nothing was set aside";
  EXPECT_EQ(WorkFiles(), 0u) << "a work file kept its name: a process killed now leaves it behind";
  ExpectChanged(*cursor, "inside the transaction");
  EXPECT_EQ(Files(), before) << "the table files were written before the commit";

  bool committed = false;
  if (which.end == End::FailedCommitThenRollback || which.end == End::FailedCommitThenCommit) {
    faults.Arm(DiskFault::Nth(kWriteOp, which.fault_write).Error(ENOSPC));
    const uint16_t code = RaisedCode([&] { directory_->Commit(false, true, false); });
    ASSERT_TRUE(faults.Fired());
    faults.Disarm();
    EXPECT_EQ(code, DUVEZE_WRITEERR);
    EXPECT_EQ(Files(), before) << "a failed commit left the files changed";
    ASSERT_TRUE(directory_->InTransaction);
    ExpectChanged(*cursor, "after the failed commit");
  }
  if (which.end == End::Closed) {
    cursor->CloseCursor(false);
    cursor.reset();
    directory_->Session().CloseDirectory(directory_, false);
    directory_ = &Open(engine_->AddSession());
  } else if (which.end == End::Commit || which.end == End::FailedCommitThenCommit) {
    directory_->Commit(false, true, false);
    committed = true;
  } else {
    directory_->Rollback(false);
  }
  EXPECT_EQ(WorkFiles(), 0u) << "a work file outlived the transaction";
  if (cursor) cursor->CloseCursor(false);
  EXPECT_EQ(WorkFiles(), 0u);

  if (committed) {
    TDataDirectory& second = Open(engine_->AddSession());
    ExpectChanged(*NewCursor(&second), "read afresh after the commit");
    bool sound = false;
    const std::vector<std::string> findings = VerifyFindings(*directory_, "Items", sound);
    EXPECT_TRUE(sound && findings.empty()) << (findings.empty() ? "" : findings.front());
  } else {
    EXPECT_EQ(Files(), before) << "the rollback left the files changed";
    ExpectBefore(*NewCursor(), "after the rollback");
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, TransactionMemory,
                         ::testing::Values(EndCase{End::Commit}, EndCase{End::Rollback},
                                           EndCase{End::FailedCommitThenRollback, 3},
                                           EndCase{End::FailedCommitThenCommit, 3},
                                           EndCase{End::FailedCommitThenCommit, 9}, EndCase{End::Closed}));

// The process ends at once after making a work file (".tmp"), as one
// killed at that moment would.
class DieOnceWorkFileMade : public platform::FileSystemWrapper {
 public:
  DieOnceWorkFileMade() : FileSystemWrapper(platform::FileSystem::Default()) {
    previous_ = platform::FileSystem::SetDefault(this);
  }
  ~DieOnceWorkFileMade() override { platform::FileSystem::SetDefault(previous_); }
  std::unique_ptr<platform::File> Open(std::string_view path, const platform::FileOpenOptions& options) override {
    std::unique_ptr<platform::File> file = target()->Open(path, options);
    const bool made = options.creation == platform::FileCreation::kCreateNew ||
                      options.creation == platform::FileCreation::kCreateUnnamed;
    if (file && made && path.ends_with(".tmp")) ::_exit(0);
    return file;
  }

 private:
  platform::FileSystem* previous_ = nullptr;
};

// A process killed at any moment of a transaction whose changes are set
// aside leaves no work file behind, also when killed just after making it.
TEST_F(TinyTransactionMemory, AProcessKilledOnceItsWorkFileIsMadeLeavesNothing) {
  AppendItemRows(*directory_, kRowsBefore);
  const std::string dir = dir_.path();
  const std::string work = work_;
  platform::testing::Child child([&](platform::testing::Child&) {
    testing::ChildEngine engine;
    engine->MaxTransactionMemory = kTinyLimit;
    TDataSession& session = engine->AddSession();
    session.SetPrivateDir(work);
    TDataDirectory& d = session.OpenDirectory("Halcrest", dir, false, false, false);
    TDataCursor cursor(d, false);
    cursor.SetTableName("Items");
    cursor.OpenCursor(false);
    DieOnceWorkFileMade dying;
    d.StartTransaction(false);
    for (int32_t key = kFirstAdded; key < kFirstAdded + kAdded; ++key) {
      auto item = Item(cursor, key, "added", key);
      cursor.AppendRecord(item.data());
    }
    return 1;  // nothing was set aside
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(WorkFiles(), 0u) << "a killed process left its work file";
}

// Large changes with a cache far smaller than they are: most units set
// aside are no longer cached, so every read of them comes from the work
// file. A walk in natural order counts the active records afresh over the
// table file and the units held elsewhere; changes that only rewrite
// units already read (an update of every row) are set aside as well.
class TransactionMemoryLarge : public TinyTransactionMemory {
 protected:
  void SetUp() override {
    TinyTransactionMemory::SetUp();
    engine_->MaxTableDataBufferCount = 16;
    engine_->MaxTableIndexBufferCount = 16;
  }
  void TearDown() override {
    engine_->MaxTableDataBufferCount = 65536;
    engine_->MaxTableIndexBufferCount = 8192;
    TinyTransactionMemory::TearDown();
  }
};

TEST_F(TransactionMemoryLarge, NaturalOrderCountsUnitsSetAside) {
  constexpr int32_t kRows = 3000;
  auto cursor = NewCursor();
  directory_->StartTransaction(false);
  for (int32_t key = 1; key <= kRows; ++key) {
    auto item = Item(*cursor, key, "n" + std::to_string(key % 5), key);
    cursor->AppendRecord(item.data());
  }
  ASSERT_GT(cursor->Table()->DataFile().SpilledUnits(), 16u) << "the records were not set aside";
  cursor->SwitchIndex(kNaturalOrder);
  std::vector<int32_t> natural;
  const uint16_t code = RaisedCode([&] { natural = Walk(*cursor); });
  EXPECT_EQ(code, 0);
  std::vector<int32_t> expected;
  for (int32_t key = 1; key <= kRows; ++key) expected.push_back(key);
  std::sort(natural.begin(), natural.end());
  EXPECT_EQ(natural, expected);
  directory_->Commit(false, true, false);
  cursor->Table()->ActiveRecordsValid = false;
  natural = Walk(*cursor);
  std::sort(natural.begin(), natural.end());
  EXPECT_EQ(natural, expected) << "after the commit";
}

TEST_F(TransactionMemoryLarge, UpdateOfRowsReadIsSetAsideAndCommits) {
  constexpr int32_t kRows = 1000;
  AppendItemRows(*directory_, kRows);
  auto cursor = NewCursor();
  directory_->StartTransaction(false);
  cursor->SwitchIndex(kNaturalOrder);
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    const int32_t count = -IntField(*cursor, record, 1);
    cursor->SetFieldData(3, record.data(), &count, false);
    cursor->ModifyRecord(record.data());
  }
  EXPECT_GT(cursor->Table()->DataFile().SpilledUnits(), 0u) << "the changed records stayed in memory";
  directory_->Commit(false, true, false);
  TDataDirectory& second = Open(engine_->AddSession());
  auto reader = NewCursor(&second);
  reader->SwitchIndex(kNaturalOrder);
  reader->SetToBegin();
  int32_t rows = 0;
  while (reader->GetNextRecord(record.data()) == 0) {
    ++rows;
    EXPECT_EQ(IntField(*reader, record, 3), -IntField(*reader, record, 1));
  }
  EXPECT_EQ(rows, kRows);
}

// A statement's own transaction commits without ending every few MiB:
// its work file stays from one intermediate commit to the next (made and
// deleted at each, the deletion waited for the device to take the pages
// still being written out), holding no unit once a commit wrote them, so
// that nothing set aside before a commit is ever read back after it; the
// final commit or a rollback deletes it. Each round changes rows in an
// order far from the file's and commits without ending; a last round is
// rolled back to the last commit.
TEST_F(TransactionMemoryLarge, IntermediateCommitsKeepTheWorkFileAndForgetItsUnits) {
  constexpr int32_t kRows = 3000;
  AppendItemRows(*directory_, kRows);
  for (const bool roll_back : {true, false}) {
    auto cursor = NewCursor();
    TDataFile& data = cursor->Table()->DataFile();
    directory_->StartTransaction(false);
    std::vector<int32_t> committed(kRows + 1), now(kRows + 1);
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SwitchIndex(0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      now[IntField(*cursor, record, 1)] = IntField(*cursor, record, 3);
    }
    committed = now;
    const auto change_round = [&](int32_t round) {
      for (int32_t i = 0; i < kRows; ++i) {
        const int32_t key = static_cast<int32_t>((int64_t{i} * 7919) % kRows) + 1;
        if (round < 3 && key % 3 != round) continue;
        std::vector<uint8_t> probe = Item(*cursor, key, "", 0);
        ASSERT_TRUE(cursor->FindKey(probe.data(), false, 0, 0, false, record.data())) << key;
        const int32_t count = key * 10 + round + (roll_back ? 0 : 5);
        cursor->SetFieldData(3, record.data(), &count, false);
        cursor->ModifyRecord(record.data());
        now[key] = count;
      }
      ASSERT_GT(data.SpilledUnits(), 0u) << "round " << round << " set nothing aside";
    };
    for (int32_t round = 0; round < 3; ++round) {
      change_round(round);
      if (HasFatalFailure()) return;
      directory_->Commit(false, false, false);
      committed = now;
      ASSERT_TRUE(directory_->InTransaction);
      EXPECT_EQ(data.SpilledUnits(), 0u) << "round " << round << ": units held past the commit";
      EXPECT_TRUE(data.HasSpillFile()) << "round " << round << ": the work file went with an intermediate commit";
    }
    change_round(3);
    if (HasFatalFailure()) return;
    if (roll_back) {
      directory_->Rollback(false);
    } else {
      directory_->Commit(false, true, false);
      committed = now;
    }
    EXPECT_FALSE(data.HasSpillFile()) << "the work file outlived the transaction";
    EXPECT_EQ(WorkFiles(), 0u);
    cursor->CloseCursor(false);
    TDataDirectory& second = Open(engine_->AddSession());
    auto reader = NewCursor(&second);
    for (const int index : {static_cast<int>(kNaturalOrder), 0}) {
      reader->SwitchIndex(index);
      reader->SetToBegin();
      int32_t rows = 0, wrong = 0;
      while (reader->GetNextRecord(record.data()) == 0) {
        ++rows;
        const int32_t key = IntField(*reader, record, 1);
        if (key < 1 || key > kRows || IntField(*reader, record, 3) != committed[key]) ++wrong;
      }
      EXPECT_EQ(rows, kRows) << (roll_back ? "rolled back" : "committed") << ", index " << index;
      EXPECT_EQ(wrong, 0) << (roll_back ? "rolled back" : "committed") << ", index " << index;
    }
    reader->CloseCursor(false);
  }
}

// Rows changed through an index in an order far from the file's, in
// rounds: each round sets aside units scattered between units set aside
// by the rounds before, and some rows are changed again after their units
// were set aside. Every row must hold its last value, inside the
// transaction and after the commit.
class ScatteredChanges : public TransactionMemoryLarge, public ::testing::WithParamInterface<int> {
 protected:
  static constexpr int32_t kRows = 3000;

  // The table: Items, or (page size > 0) an encrypted one with pages of
  // that size.
  std::string MakeTable(int page_size) {
    if (page_size == 0) {
      AppendItemRows(*directory_, kRows);
      return "Items";
    }
    const std::vector<TFieldDefinition> fields = ItemFields(false);
    TTableProperties properties;
    properties.IndexPageSize = page_size;
    properties.Encrypted = true;
    properties.Password = "spill";
    directory_->Session().AddPassword("spill");
    directory_->CloseTable(&directory_->CreateTable("Pages", false, fields, ItemIndexes(fields), properties), false,
                           false, false, false);
    // One transaction: one commit for the rows, not one per row.
    directory_->StartTransaction(false);
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("Pages");
    cursor.OpenCursor(false);
    for (int32_t key = 1; key <= kRows; ++key) {
      auto item = Item(cursor, key, "name" + std::to_string(key % 3), 100 - key);
      cursor.AppendRecord(item.data());
    }
    cursor.CloseCursor(false);
    directory_->Commit(false, true, false);
    return "Pages";
  }
};

TEST_P(ScatteredChanges, InRoundsKeepEveryUnitSetAside) {
  const std::string name = MakeTable(GetParam());
  auto open = [&](TDataDirectory& directory) {
    auto cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    return cursor;
  };
  auto cursor = open(*directory_);
  directory_->StartTransaction(false);
  std::vector<int32_t> expected(kRows + 1);
  for (int32_t key = 1; key <= kRows; ++key) expected[key] = 100 - key;
  std::vector<uint8_t> record(cursor->RecordSize());
  const auto change = [&](int32_t key, int32_t count) {
    cursor->SwitchIndex(0);
    std::vector<uint8_t> probe = Item(*cursor, key, "", 0);
    ASSERT_TRUE(cursor->FindKey(probe.data(), false, 0, 0, false, record.data())) << key;
    cursor->SetFieldData(3, record.data(), &count, false);
    cursor->ModifyRecord(record.data());
    expected[key] = count;
  };
  for (int32_t round = 0; round < 4; ++round) {
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t key = static_cast<int32_t>((int64_t{i} * 7919) % kRows) + 1;
      if (key % 4 == round) change(key, key * 10 + round);
    }
  }
  for (int32_t i = 0; i < kRows; i += 3) change(static_cast<int32_t>((int64_t{i} * 104729) % kRows) + 1, -i);
  ASSERT_GT(cursor->Table()->DataFile().SpilledUnits(), 16u) << "the changed rows stayed in memory";
  const auto check = [&](TDataCursor& reader, const std::string& when) {
    for (const int index : {static_cast<int>(kNaturalOrder), 0, 1, 2}) {
      reader.SwitchIndex(index);
      reader.SetToBegin();
      int32_t rows = 0, wrong = 0;
      std::vector<uint8_t> found(reader.RecordSize());
      while (reader.GetNextRecord(found.data()) == 0) {
        ++rows;
        const int32_t key = IntField(reader, found, 1);
        if (key < 1 || key > kRows || IntField(reader, found, 3) != expected[key]) ++wrong;
      }
      EXPECT_EQ(rows, kRows) << when << ", index " << index;
      EXPECT_EQ(wrong, 0) << when << ", index " << index;
    }
  };
  check(*cursor, "inside the transaction");
  directory_->Commit(false, true, false);
  {
    TDataDirectory& second = Open(engine_->AddSession());
    if (GetParam() != 0) second.Session().AddPassword("spill");
    auto reader = open(second);
    check(*reader, "read afresh after the commit");
    reader->CloseCursor(false);
  }
  cursor->CloseCursor(false);
  bool sound = false;
  const std::vector<std::string> findings = VerifyFindings(*directory_, name, sound);
  EXPECT_TRUE(sound && findings.empty()) << (findings.empty() ? "" : findings.front());
}

// A write to the work file that stores part of its bytes (a full disk)
// fails the change that set units aside; the units set aside before keep
// their bytes.
TEST_P(ScatteredChanges, AShortWriteToTheWorkFileLosesNothing) {
  const std::string name = MakeTable(GetParam());
  auto cursor = std::make_unique<TDataCursor>(*directory_, false);
  cursor->SetTableName(name);
  cursor->OpenCursor(false);
  FaultFileSystem faults(FaultFileSystem::EndingWith(".tmp"));
  directory_->StartTransaction(false);
  std::vector<int32_t> expected(kRows + 1);
  for (int32_t key = 1; key <= kRows; ++key) expected[key] = 100 - key;
  std::vector<uint8_t> record(cursor->RecordSize());
  int failed = 0;
  const auto change = [&](int32_t key, int32_t count) {
    bool found = true;
    const uint16_t code = RaisedCode([&] {
      cursor->SwitchIndex(0);
      std::vector<uint8_t> probe = Item(*cursor, key, "", 0);
      found = cursor->FindKey(probe.data(), false, 0, 0, false, record.data());
      if (!found) return;
      cursor->SetFieldData(3, record.data(), &count, false);
      cursor->ModifyRecord(record.data());
    });
    ASSERT_TRUE(found) << key;
    if (code == 0) {
      expected[key] = count;
    } else {
      ++failed;
    }
  };
  int armed = 0;
  for (int32_t round = 0; round < 4; ++round) {
    for (int32_t i = 0; i < kRows; ++i) {
      if (i % 500 == 250) {
        faults.Arm(DiskFault::Nth(kWriteOp, 1 + (armed++ % 3)).Short());
      }
      const int32_t key = static_cast<int32_t>((int64_t{i} * 7919) % kRows) + 1;
      if (key % 4 == round) change(key, key * 10 + round);
    }
  }
  faults.Disarm();
  for (int32_t i = 0; i < kRows; i += 3) change(static_cast<int32_t>((int64_t{i} * 104729) % kRows) + 1, -i);
  EXPECT_GT(failed, 0) << "no write to the work file failed";
  for (const int index : {static_cast<int>(kNaturalOrder), 0, 2}) {
    cursor->SwitchIndex(index);
    cursor->SetToBegin();
    int32_t rows = 0, wrong = 0;
    std::vector<uint8_t> found(cursor->RecordSize());
    while (cursor->GetNextRecord(found.data()) == 0) {
      ++rows;
      const int32_t key = IntField(*cursor, found, 1);
      if (key < 1 || key > kRows || IntField(*cursor, found, 3) != expected[key]) ++wrong;
    }
    EXPECT_EQ(rows, kRows) << "index " << index;
    EXPECT_EQ(wrong, 0) << "index " << index;
  }
  directory_->Commit(false, true, false);
  cursor->CloseCursor(false);
  bool sound = false;
  const std::vector<std::string> findings = VerifyFindings(*directory_, name, sound);
  EXPECT_TRUE(sound && findings.empty()) << (findings.empty() ? "" : findings.front());
  TDataDirectory& second = Open(engine_->AddSession());
  if (GetParam() != 0) second.Session().AddPassword("spill");
  TDataCursor reader(second, false);
  reader.SetTableName(name);
  reader.OpenCursor(false);
  reader.SwitchIndex(kNaturalOrder);
  reader.SetToBegin();
  int32_t wrong = 0;
  std::vector<uint8_t> found(reader.RecordSize());
  while (reader.GetNextRecord(found.data()) == 0) {
    if (IntField(reader, found, 3) != expected[IntField(reader, found, 1)]) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "after the commit";
  reader.CloseCursor(false);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, ScatteredChanges, ::testing::Values(0, 1024));

TEST_F(TransactionMemoryLarge, KeyRangeWalksOverPagesSetAsideInAnEncryptedTable) {
  // Small pages: a range over every key walks far more leaves than the
  // cache holds.
  constexpr int32_t kRows = 6000;
  const std::vector<TFieldDefinition> fields = ItemFields(false);
  TTableProperties properties;
  properties.IndexPageSize = 1024;
  properties.Encrypted = true;
  properties.Password = "spill";
  directory_->CloseTable(&directory_->CreateTable("Pages", false, fields, ItemIndexes(fields), properties), false,
                         false, false, false);
  TDataCursor cursor(*directory_, false);
  cursor.SetTableName("Pages");
  cursor.OpenCursor(false);
  directory_->StartTransaction(false);
  for (int32_t key = 1; key <= kRows; ++key) {
    auto item = Item(cursor, key, "n" + std::to_string(key % 5), key);
    cursor.AppendRecord(item.data());
  }
  ASSERT_GT(cursor.Table()->IndexFile().SpilledUnits(), 64u) << "the pages were not set aside";
  // A range with a filter: the range's records are gathered in one walk
  // through its leaves.
  cursor.SwitchIndex(0);
  auto low = Item(cursor, 1, "", 0);
  auto high = Item(cursor, kRows, "", 0);
  cursor.SetRange(low.data(), high.data(), false, 0, 0, 0, 0);
  TFilter* filter = cursor.AddFilter(0, "\"Count\" > 0", false, false, true, false, nullptr, true, nullptr);
  std::vector<int32_t> keys;
  const uint16_t code = RaisedCode([&] {
    cursor.ActivateFilter(filter);
    keys = Walk(cursor);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(keys.size(), static_cast<size_t>(kRows));
  cursor.DropFilter(nullptr);
  directory_->Rollback(false);
  cursor.CloseCursor(false);
}

}  // namespace
}  // namespace engine::testing
