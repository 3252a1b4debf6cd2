// Indexes added to and dropped from filled tables: the new index against a
// sorted model, duplicates and the data-lost protocol, and every write,
// flush and folder sync failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TIndexDefinition IndexOn(const std::string& name, uint16_t field, bool unique) {
  TIndexDefinition index;
  index.SetName(name);
  index.SetFieldNumber(0, field);
  index.SetUnique(unique);
  return index;
}

struct DataLostAnswer {
  bool go_on = false;
  bool stop_asking = false;
  int asked = 0;
  static void Answer(void* data, TDataLossCause cause, const std::string& text, bool& go_on, bool& stop_asking) {
    auto* self = static_cast<DataLostAnswer*>(data);
    EXPECT_EQ(cause, dlKeyViolation);
    EXPECT_EQ(text, "ByCode");
    ++self->asked;
    go_on = self->go_on;
    stop_asking = self->stop_asking;
  }
};

class IndexMaintenanceTest : public CursorTest {
 protected:
  void SetUp() override {
    blob_ = true;
    CursorTest::SetUp();
    auto cursor = Exclusive();
    // Keys 1..20; Count repeats every 7 (duplicates), Name unique.
    for (int32_t key = 1; key <= 20; ++key) {
      auto record = Item(*cursor, key, "N" + std::to_string(100 - key), key % 7);
      cursor->AppendRecord(record.data());
    }
  }
  std::unique_ptr<TDataCursor> Exclusive() {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName("Items");
    cursor->Exclusive = true;
    cursor->OpenCursor(false);
    return cursor;
  }
  std::vector<std::vector<uint8_t>> Files() {
    return {FileBytes(PathOf("Items.dat")), FileBytes(PathOf("Items.idx")), FileBytes(PathOf("Items.blb"))};
  }
  void PutFiles(const std::vector<std::vector<uint8_t>>& files) {
    const char* names[] = {"Items.dat", "Items.idx", "Items.blb"};
    for (size_t i = 0; i < 3; ++i) {
      std::ofstream out(PathOf(names[i]), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
    }
  }
  std::string BackupPath() {
    return PathOf("Items" + engine_->TableIndexBackupExtension);
  }
  // The keys in index `name`'s order.
  std::vector<int32_t> WalkIndex(TDataCursor& cursor, const std::string& name) {
    cursor.SetIndexName(name);
    return Walk(cursor);
  }
};

TEST_F(IndexMaintenanceTest, AddedIndexesFollowTheModel) {
  auto cursor = Exclusive();
  cursor->AddSecondaryIndex(IndexOn("ByCode", 3, false), false);
  std::vector<std::pair<int32_t, int32_t>> model;
  for (int32_t key = 1; key <= 20; ++key) model.push_back({key % 7, key});
  std::sort(model.begin(), model.end());
  std::vector<int32_t> expected;
  for (const auto& entry : model) expected.push_back(entry.second);
  EXPECT_EQ(WalkIndex(*cursor, "ByCode"), expected);
  EXPECT_FALSE(std::filesystem::exists(BackupPath()));

  // Kept after reopening; changes maintain it.
  cursor->CloseCursor(false);
  cursor->OpenCursor(false);
  auto record = Item(*cursor, 21, "N0", -1);
  cursor->AppendRecord(record.data());
  expected.insert(expected.begin(), 21);
  EXPECT_EQ(WalkIndex(*cursor, "ByCode"), expected);

  // Dropping it frees its pages: the free chain has them.
  const uint32_t pages = cursor->GetIndexPageCount();
  cursor->DeleteIndex(" bycode ");
  EXPECT_EQ(RaisedCode([&] { cursor->SetIndexName("ByCode"); }), DUVEZE_INVALIDINDEXNAME);
  EXPECT_NE(cursor->GetFreeIndexPageHead(), 0u);
  EXPECT_EQ(cursor->GetIndexPageCount(), pages);
  EXPECT_EQ(RaisedCode([&] { cursor->DeleteIndex("Nothing"); }), DUVEZE_INVALIDINDEXNAME);
}

// A filter planned while an index served its column goes record by record
// once the index is dropped.
TEST_F(IndexMaintenanceTest, AFilterOutlivesTheIndexItWasPlannedOn) {
  auto cursor = Exclusive();
  cursor->AddSecondaryIndex(IndexOn("ByCode", 3, false), false);
  for (const char* text : {R"("Count" BETWEEN 2 AND 3)", R"("Count" IN (2, 3))", R"("Count" >= 2 AND "Count" <= 3)"}) {
    TFilter* filter = cursor->AddFilter(0, text, false, false, true, false, nullptr, true, nullptr);
    cursor->ActivateFilter(filter);
    cursor->DeactivateFilter(filter);
    if (cursor->IndexExists("ByCode")) cursor->DeleteIndex("ByCode");
    cursor->ActivateFilter(filter);
    EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{2, 3, 9, 10, 16, 17})) << text;
    cursor->DropFilter(filter);
    cursor->AddSecondaryIndex(IndexOn("ByCode", 3, false), false);
  }
}

TEST_F(IndexMaintenanceTest, DuplicatesAndTheDataLostProtocol) {
  struct Case {
    const char* what;
    bool remove_duplicates;
    bool hook;
    bool go_on;
    bool stop_asking;
    uint16_t code;
    int asked;
  } cases[] = {
      {"no hook", false, false, false, false, DUVEZE_KEYVIOL, 0},
      {"hook stops", false, true, false, false, DUVEZE_KEYVIOL, 1},
      {"hook goes on", false, true, true, false, 0, 13},
      {"hook goes on, stops asking", false, true, true, true, 0, 1},
      {"remove duplicates", true, true, false, false, 0, 0},
  };
  const auto before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutFiles(before);
    auto cursor = Exclusive();
    DataLostAnswer answer{c.go_on, c.stop_asking};
    if (c.hook) cursor->Hooks.DataLost = {&DataLostAnswer::Answer, &answer};
    const uint16_t code = RaisedCode([&] { cursor->AddSecondaryIndex(IndexOn("ByCode", 3, true), c.remove_duplicates); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(answer.asked, c.asked);
    EXPECT_FALSE(std::filesystem::exists(BackupPath()));
    if (code != 0) {
      cursor->CloseCursor(false);
      EXPECT_EQ(Files(), before);
      continue;
    }
    // The first record of each Count stays: keys 1..7.
    EXPECT_EQ(cursor->GetTableRecordCount(), 7u);
    EXPECT_EQ(WalkIndex(*cursor, "ByCode"), (std::vector<int32_t>{7, 1, 2, 3, 4, 5, 6}));
    cursor->SetIndexNumber(0);
    EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(WalkIndex(*cursor, "ByName").size(), 7u);
  }
}

// Other programs opening the table while its indexes change in place: the
// change's record belongs to a live holder, so an open neither settles it
// nor touches any file of the table (it is refused, as for a table held
// exclusively), and the change completes.
TEST_F(IndexMaintenanceTest, AnOpenDuringAnIndexChangeLeavesItsRecordAlone) {
  const std::string dir = dir_.path();
  // An open in another process: the renames, moves and deletes it made of
  // the table's files.
  auto open_elsewhere = [&] {
    platform::testing::Child other([&](platform::testing::Child&) {
      ChildEngine engine;
      platform::testing::FaultFileSystem counted;
      try {
        OpenItemsIn(engine, dir);
        return 100;
      } catch (const EDUVEZEEngineError&) {
      }
      return counted.Count(platform::testing::kRenameOp | platform::testing::kMoveOverOp |
                           platform::testing::kDeleteOp);
    });
    return other.Wait();
  };
  struct Pause {
    std::function<int()> open;
    int during = -1;
    static void Answer(void* data, TDataLossCause, const std::string&, bool& go_on, bool& stop_asking) {
      auto* self = static_cast<Pause*>(data);
      if (self->during < 0) self->during = self->open();
      go_on = true;
      stop_asking = true;
    }
  };
  const std::pair<const char*, std::function<void(TDataCursor&)>> changes[] = {
      {"an index added", [](TDataCursor& cursor) { cursor.AddSecondaryIndex(IndexOn("ByCode", 3, true), false); }},
      {"an index changed by alter",
       [](TDataCursor& cursor) {
         TTableDefinition definition = cursor.CurrentTableDefinition();
         definition.Indexes.Places[++definition.Indexes.SecondaryCount] = IndexOn("ByCode", 3, true);
         cursor.CloseCursor(false);
         cursor.AlterTable(std::move(definition), false);
         cursor.OpenCursor(false);
       }},
  };
  const auto before = Files();
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    PutFiles(before);
    auto cursor = Exclusive();
    Pause pause{open_elsewhere};
    cursor->Hooks.DataLost = {&Pause::Answer, &pause};
    change(*cursor);
    EXPECT_EQ(pause.during, 0);
    EXPECT_FALSE(std::filesystem::exists(BackupPath()));
    EXPECT_EQ(WalkIndex(*cursor, "ByCode"), (std::vector<int32_t>{7, 1, 2, 3, 4, 5, 6}));
    cursor->CloseCursor(false);
    bool sound = false;
    EXPECT_EQ(VerifyFindings(*directory_, "Items", sound), std::vector<std::string>{});
    EXPECT_TRUE(sound);
  }
}

TEST_F(IndexMaintenanceTest, PrimaryIndexChanges) {
  auto cursor = Exclusive();
  EXPECT_EQ(RaisedCode([&] { cursor->AddPrimaryIndex(IndexOn("", 2, true), false); }), DUVEZE_PRIMARYKEYREDEFINE);
  cursor->DeleteIndex("");
  EXPECT_TRUE(cursor->IsDefaultPrimaryIndex());
  EXPECT_EQ(cursor->GetIndexDef(0).KeyLength(), 5);
  EXPECT_EQ(Walk(*cursor).size(), 20u);  // in RecordID order: append order
  EXPECT_EQ(Walk(*cursor).front(), 1);
  cursor->AddPrimaryIndex(IndexOn("", 2, true), false);  // Name: N99 .. N80
  std::vector<int32_t> by_name;
  for (int32_t key = 20; key >= 1; --key) by_name.push_back(key);
  cursor->SetIndexNumber(0);
  EXPECT_EQ(Walk(*cursor), by_name);
  cursor->DeleteAllIndexes();
  EXPECT_EQ(cursor->GetIndexCount(), 0);
  EXPECT_TRUE(cursor->IsDefaultPrimaryIndex());
  EXPECT_EQ(cursor->GetIndexDef(kTextIndex).Name(), "Sys Text");
  EXPECT_EQ(Walk(*cursor).size(), 20u);

  TIndexDefinition wide = IndexOn("Wide", 2, false);
  for (uint16_t k = 0; k < 128; ++k) wide.SetFieldNumber(k, 2);  // 128 x 22 bytes
  EXPECT_EQ(RaisedCode([&] { cursor->AddSecondaryIndex(wide, false); }), DUVEZE_INVALIDKEY);
  EXPECT_FALSE(std::filesystem::exists(BackupPath()));
}

// Every write, flush and folder sync of an addition failing in turn: the
// table's files are as before, or the index is complete; a backup left
// behind is the original index file.
TEST_F(IndexMaintenanceTest, FailuresLeaveTheFilesAsTheyWere) {
  const auto before = Files();
  std::vector<int32_t> expected;
  for (int32_t key = 20; key >= 1; --key) expected.push_back(key);
  int failures = 0;
  for (int k = 1; k < 400; ++k) {
    SCOPED_TRACE(k);
    uint16_t code = 0;
    bool fired = false;
    {
      // The k-th write, flush or folder sync (counted together) fails.
      platform::testing::FaultFileSystem faults;
      auto cursor = Exclusive();
      faults.Arm(platform::testing::Fault::Nth(
          platform::testing::kWriteOp | platform::testing::kFlushOp | platform::testing::kSyncFolderOp, k));
      code = RaisedCode([&] { cursor->AddSecondaryIndex(IndexOn("ByText", 2, true), false); });
      fired = faults.Fired();
      faults.Disarm();
      try {
        cursor->CloseCursor(false);
      } catch (const EDUVEZEEngineError&) {
      }
    }
    if (getenv("QVD_TRACE_FAULTS")) fprintf(stderr, "k=%d fired=%d code=%d\n", k, fired, code);
    if (!fired) {
      ASSERT_EQ(code, 0);
      break;
    }
    if (std::filesystem::exists(BackupPath())) {
      EXPECT_EQ(FileBytes(BackupPath()), before[1]);
      std::filesystem::remove(BackupPath());
    }
    auto cursor = Exclusive();
    if (code != 0) {
      ++failures;
      cursor->CloseCursor(false);
      EXPECT_EQ(Files(), before);
      continue;
    }
    EXPECT_EQ(WalkIndex(*cursor, "ByText"), expected);
    cursor->DeleteIndex("ByText");
    cursor->CloseCursor(false);
  }
  EXPECT_GT(failures, 3);
}

// A process dying at any step of an addition that removes duplicates (its
// records purged from the data file, the other indexes and the BLOB file):
// the next opener finds the table as it was, or with the index and without
// the duplicates, and verification finds nothing either way.
TEST_F(IndexMaintenanceTest, AProcessDyingInAnAdditionRemovingDuplicatesLeavesOneTable) {
  const auto before = Files();
  std::vector<int32_t> all, kept;
  for (int32_t key = 1; key <= 20; ++key) all.push_back(key);
  for (int32_t key = 1; key <= 7; ++key) kept.push_back(key);
  const std::string dir = dir_.path();
  int deaths = 0;
  for (int k = 1; k < 400; ++k) {
    SCOPED_TRACE(k);
    PutFiles(before);
    const int code = RunDyingAtCall(dir, platform::testing::kFileSteps, k, [](TDataDirectory& directory) {
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.Exclusive = true;
      cursor.OpenCursor(false);
      cursor.AddSecondaryIndex(IndexOn("ByCode", 3, true), true);
    });
    ASSERT_TRUE(code == kDiedAtTheCall || code == kRanThrough) << code;
    {
      auto cursor = Exclusive();
      cursor->SetIndexNumber(0);
      const std::vector<int32_t> keys = Walk(*cursor);
      const bool added = cursor->GetIndexCount() == 3;
      EXPECT_EQ(keys, added ? kept : all);
      if (added) { EXPECT_EQ(WalkIndex(*cursor, "ByCode"), (std::vector<int32_t>{7, 1, 2, 3, 4, 5, 6})); }
      cursor->CloseCursor(false);
    }
    bool sound = false;
    EXPECT_EQ(VerifyFindings(*directory_, "Items", sound), std::vector<std::string>{});
    EXPECT_TRUE(sound);
    // A backup the death left behind (made before the change began) is a
    // file too many only.
    std::filesystem::remove(BackupPath());
    if (HasFailure() || code == kRanThrough) break;
    ++deaths;
  }
  EXPECT_GT(deaths, 5);
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// A missing index file is made anew at the open: the default primary index
// is rebuilt from the records and the full-text index starts empty.
TEST_F(IndexMaintenanceTest, RecreatedIndexFileGetsTheDefaultIndexes) {
  std::filesystem::remove(PathOf("Items.idx"));
  auto cursor = Exclusive();
  EXPECT_TRUE(cursor->IsDefaultPrimaryIndex());
  EXPECT_EQ(cursor->GetIndexCount(), 0);
  EXPECT_EQ(cursor->GetIndexDef(kTextIndex).Name(), "Sys Text");
  std::vector<int32_t> keys;
  for (int32_t key = 1; key <= 20; ++key) keys.push_back(key);
  EXPECT_EQ(Walk(*cursor), keys);
  EXPECT_EQ(cursor->GetTableRecordCount(), 20u);
  auto record = Item(*cursor, 21, "New", 0);
  cursor->AppendRecord(record.data());
  cursor->CloseCursor(false);
  cursor->OpenCursor(false);
  keys.push_back(21);
  EXPECT_EQ(Walk(*cursor), keys);
}

}  // namespace
}  // namespace engine::testing
