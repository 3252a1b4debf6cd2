// Verify and repair against crafted damage, one case per finding: the exact
// lines of the verification, the files untouched by it, then a repair after
// which a verification is True and silent and a second repair finds
// nothing. Then byte flips of all three files: a repair never crashes or
// hangs, and leaves a table that verifies unless it said it could not fix it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/cursors/tests/repair_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/block.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

TEST_F(TableRepairTest, SoundTableVerifiesSilentlyAndForcedRebuildKeepsRows) {
  const auto before = Rows();
  ASSERT_EQ(before.size(), static_cast<size_t>(kRepRows - 1));
  std::vector<std::vector<char>> files;
  for (const auto& path : Paths()) files.push_back(LoadBytes(path));
  RunResult verify = Run(true);
  EXPECT_TRUE(verify.sound);
  EXPECT_EQ(verify.lines, std::vector<std::string>{});
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(LoadBytes(Paths()[i]), files[i]) << Paths()[i];
  RunResult forced = Run(false, true);
  EXPECT_TRUE(forced.sound);
  EXPECT_EQ(forced.lines, std::vector<std::string>{});
  EXPECT_TRUE(Run(true).sound);
  EXPECT_EQ(Rows(), before);
}


// --- Crafted damage --------------------------------------------------------------------------------

// Changes made through an exclusive cursor's buffers reach the files when it
// closes.
class Damage {
 public:
  explicit Damage(TDataCursor& cursor) : cursor_(cursor), table_(*cursor.Table()) {}

  template <typename TChange>
  void Record(uint32_t n, TChange change) {
    TRecord* record = nullptr;
    ASSERT_TRUE(cursor_.GetRecordBuffer(static_cast<int32_t>(n), false, 0, false, record));
    change(record->Data());
    record->SetDirty(true);
    cursor_.ReleaseRecordBuffer(record);
  }
  uint32_t FirstBlock(uint32_t n) {
    uint32_t first = 0;
    const uint16_t at = table_.GetFieldDef(kRepNotes)->Offset();
    Record(n, [&](uint8_t* data) { first = platform::LoadLE32(data + at + 1); });
    return first;
  }
  template <typename TChange>
  void Block(uint32_t b, TChange change) {
    TBlock* block = nullptr;
    ASSERT_TRUE(cursor_.GetBlobBlock(static_cast<int32_t>(b), false, 0, block));
    change(*block);
    block->SetDirty(true);
    cursor_.ReleaseBlobBlock(block);
  }
  // The root page of index `index`.
  template <typename TChange>
  void Page(uint8_t index, TChange change) {
    TPage* page = nullptr;
    ASSERT_TRUE(table_.IndexFile().GetPage(&cursor_, index, static_cast<int32_t>(table_.GetIndexRootPage(index)), page));
    change(*page);
    page->SetDirty(true);
    table_.IndexFile().ReleaseBuffer(page);
  }
  void Headers() { table_.MarkHeadersChanged(true, true, true); }
  uint16_t NotesAt() const { return table_.GetFieldDef(kRepNotes)->Offset(); }
  TDataTable& Table() { return table_; }
  TDataCursor& Cursor() { return cursor_; }

 private:
  TDataCursor& cursor_;
  TDataTable& table_;
};

struct DamageCase {
  const char* name;
  std::function<void(Damage&)> damage;
  std::vector<std::string> lines;  // the verification's
};

const char* const kIndexesInvalid = "Indexes do not match record data and are invalid";

std::vector<DamageCase> DamageCases() {
  return {
      {"duplicate RecordID",
       [](Damage& d) { d.Record(3, [](uint8_t* r) { platform::StoreLE32(r + 5, 2); }); },
       {"Record ID 2 for physical record # 3 is invalid", kIndexesInvalid}},
      {"duplicate RecordID behind a low counter",
       [](Damage& d) {
         d.Record(6, [](uint8_t* r) { platform::StoreLE32(r + 5, 3); });
         d.Table().SetLastRecordID(1);
         d.Headers();
       },
       {"Record ID 3 for physical record # 6 is invalid", kIndexesInvalid, "Invalid next available record ID of 6"}},
      {"RecordID zero",
       [](Damage& d) { d.Record(5, [](uint8_t* r) { platform::StoreLE32(r + 5, 0); }); },
       {"Record ID 0 for physical record # 5 is invalid", kIndexesInvalid}},
      {"checksum",
       [](Damage& d) { d.Record(2, [](uint8_t* r) { r[12] ^= 0x5A; }); },
       {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
        "corrupted"}},
      {"BLOB offset beyond the file",
       [](Damage& d) {
         const uint16_t at = d.NotesAt();
         d.Record(3, [&](uint8_t* r) { platform::StoreLE32(r + at + 1, 100000); });
       },
       {"Invalid BLOB offset into BLOB file for physical record # 3 (logical record ID of 3)", kIndexesInvalid}},
      {"deleted record with a BLOB",
       [](Damage& d) {
         const uint16_t at = d.NotesAt();
         const uint32_t block = d.FirstBlock(2);
         d.Record(4, [&](uint8_t* r) {
           r[at] = 1;
           platform::StoreLE32(r + at + 1, block);
         });
       },
       {"Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4)"}},
      {"first block of another stamp",
       [](Damage& d) { d.Block(d.FirstBlock(2), [](TBlock& b) { b.SetBlobStamp(b.GetBlobStamp() + 1000); }); },
       {"Invalid BLOB offset in BLOB file for physical record # 2 (logical record ID of 2)", kIndexesInvalid}},
      {"recursive pointer",
       [](Damage& d) {
         const uint32_t first = d.FirstBlock(5);
         d.Block(first, [&](TBlock& b) { b.SetNextBlock(first); });
       },
       {"Recursive intra-block pointer in BLOB file for physical record # 5 (logical record ID of 5)",
        "BLOB size mismatch in BLOB file for physical record # 5 (logical record ID of 5)", kIndexesInvalid}},
      {"block size",
       [](Damage& d) { d.Block(d.FirstBlock(5), [](TBlock& b) { b.SetUsedSize(100); }); },
       {"Invalid block size in BLOB file for physical record # 5 (logical record ID of 5)",
        "BLOB size mismatch in BLOB file for physical record # 5 (logical record ID of 5)", kIndexesInvalid}},
      {"pointer out of the file",
       [](Damage& d) {
         uint32_t second = 0;
         d.Block(d.FirstBlock(5), [&](TBlock& b) { second = b.GetNextBlock(); });
         d.Block(second, [](TBlock& b) { b.SetNextBlock(99999); });
       },
       {"Invalid intra-block pointer in BLOB file for physical record # 5 (logical record ID of 5)",
        "BLOB size mismatch in BLOB file for physical record # 5 (logical record ID of 5)", kIndexesInvalid}},
      {"size mismatch",
       [](Damage& d) { d.Block(d.FirstBlock(3), [](TBlock& b) { b.SetBlobSize(b.GetBlobSize() - 1); }); },
       {"BLOB size mismatch in BLOB file for physical record # 3 (logical record ID of 3)"}},
      {"record count",
       [](Damage& d) {
         d.Table().SetRecordCount(3);
         d.Headers();
       },
       {"Invalid total record count of 3"}},
      {"last RecordID",
       [](Damage& d) {
         d.Table().SetLastRecordID(5);
         d.Headers();
       },
       {"Invalid next available record ID of 5"}},
      {"last autoincrement value",
       [](Damage& d) {
         d.Table().SetLastAutoInc(2);
         d.Headers();
       },
       {"Invalid next available auto-increment value of 2"}},
      {"missing index key",
       [](Damage& d) {
         TKeyLayout layout;
         SetupKeyLayout(d.Table().IndexFile(), 1, layout);
         TIndexTree tree(d.Table().IndexFile(), &d.Cursor());
         tree.SetLayout(layout);
         std::vector<uint8_t> key(kKeyBufferSize);
         d.Record(6, [&](uint8_t* r) { BuildKey(layout, r, 6, key.data()); });
         tree.DeleteKey(key.data(), 6);
       },
       {kIndexesInvalid}},
      {"stale full-text key",
       [](Damage& d) {
         TKeyLayout layout;
         SetupKeyLayout(d.Table().IndexFile(), kTextIndex, layout);
         TIndexTree tree(d.Table().IndexFile(), &d.Cursor());
         tree.SetLayout(layout);
         std::vector<uint8_t> key(kKeyBufferSize);
         d.Cursor().BuildTextKey(kRepName, "ZEBRA", 77, key.data());
         tree.InsertKey(key.data(), 6);
       },
       {kIndexesInvalid}},
      {"sibling link of a single page",
       [](Damage& d) { d.Page(1, [](TPage& p) { p.SetNextPage(1); }); },
       {kIndexesInvalid}},
      {"keys out of order in a page",
       [](Damage& d) {
         d.Page(1, [](TPage& p) {
           const uint32_t length = p.KeyLength();
           std::vector<uint8_t> first(p.GetEntry(1), p.GetEntry(1) + length);
           std::vector<uint8_t> second(p.GetEntry(2), p.GetEntry(2) + length);
           p.SetEntryKey(second.data(), 1);
           p.SetEntryKey(first.data(), 2);
         });
       },
       {kIndexesInvalid}},
      {"text parameters",
       [](Damage& d) {
         d.Table().SetTextIndexParamsPage(d.Table().GetIndexRootPage(1));
         d.Headers();
       },
       {"Invalid or corrupt text indexing parameters in index", kIndexesInvalid}},
      {"circular free-record chain",
       [](Damage& d) { d.Record(4, [](uint8_t* r) { platform::StoreLE32(r + 1, 4); }); },
       {"Invalid free record chain in data file"}},
      {"live block on the free-block chain",
       [](Damage& d) {
         d.Table().SetFreeBlobBlockHead(d.FirstBlock(2));
         d.Headers();
       },
       {"Invalid free block chain in BLOB file"}},
      {"tree page on the free-page chain",
       [](Damage& d) {
         d.Table().SetFreeIndexPageHead(d.Table().GetIndexRootPage(1));
         d.Headers();
       },
       {"Invalid free page chain in index file", kIndexesInvalid}},
  };
}

TEST_F(TableRepairTest, EachFindingIsReportedThenRepaired) {
  const auto model = Rows();
  std::vector<std::vector<char>> sound;
  for (const auto& path : Paths()) sound.push_back(LoadBytes(path));
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < sound.size(); ++i) SaveBytes(Paths()[i], sound[i]);
    for (const char* backup : {"Rep.dbk", "Rep.ibk", "Rep.bbk"}) std::remove(PathOf(backup).c_str());
    {
      auto cursor = OpenRep(true);
      Damage damage(*cursor);
      c.damage(damage);
      cursor->CloseCursor(false);
    }
    std::vector<std::vector<char>> damaged;
    for (const auto& path : Paths()) damaged.push_back(LoadBytes(path));
    ASSERT_NE(damaged, sound);

    RunResult verify = Run(true);
    EXPECT_FALSE(verify.sound);
    EXPECT_EQ(verify.lines, c.lines);
    for (size_t i = 0; i < damaged.size(); ++i) EXPECT_EQ(LoadBytes(Paths()[i]), damaged[i]) << Paths()[i];

    RunResult repair = Run(false);
    EXPECT_FALSE(repair.sound);
    ASSERT_FALSE(repair.lines.empty());
    for (const std::string& line : repair.lines) {
      EXPECT_TRUE(line.ends_with(", error fixed") || line.ends_with("starting to fix indexes") ||
                  line.ends_with(", record removed (kept in the backup)") || line == "Invalid indexes fixed")
          << line;
    }
    RunResult after = Run(true);
    EXPECT_TRUE(after.sound);
    EXPECT_EQ(after.lines, std::vector<std::string>{});
    RunResult again = Run(false);
    EXPECT_TRUE(again.sound);
    EXPECT_EQ(again.lines, std::vector<std::string>{});
    // Rows whose own bytes were not damaged read as before.
    const auto rows = Rows();
    for (const auto& [key, note] : model) {
      if (rows.count(key) && key != 2 && key != 3 && key != 5) { EXPECT_EQ(rows.at(key), note) << key; }
    }
  }
}


// Records no write of the table made: bytes appended to the data file (whole
// records of garbage past the header's count), and a record whose required
// primary key is NULL under a digest that matches. A verification reports
// each; a repair takes each out whole (its bytes stay in the backup), never
// mending it into a row, and the repaired table holds exactly its rows.
TEST_F(TableRepairTest, ARepairTakesRecordsNoWriteMadeOutOfTheTable) {
  {
    TTableDefinition definition;
    definition.Fields = {Field("Key", 6), Field("Name", 1, 20)};
    definition.Fields[0].SetRequired(true);
    for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
    definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, 1);
    definition.Indexes.Places[kPrimaryIndex].SetUnique(true);
    auto maker = std::make_unique<TDataCursor>(*directory_, false);
    maker->SetTableName("Req");
    maker->Exclusive = true;
    maker->CreateTable(definition, false);
  }
  auto open = [&](bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName("Req");
    cursor->Exclusive = exclusive;
    cursor->OpenCursor(false);
    return cursor;
  };
  auto keys = [&] {
    auto cursor = open(false);
    std::vector<uint8_t> record(cursor->RecordSize());
    std::vector<int32_t> found;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) found.push_back(IntOf(*cursor, record, 1));
    return found;
  };
  auto run = [&](bool verify_only) {
    RunResult result;
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("Req");
    cursor.Exclusive = true;
    cursor.SetLogEvent(
        [](void* data, const std::string& text) {
          if (text.starts_with("Verification of table Req ") || text.starts_with("Repair of table Req ")) return;
          static_cast<std::vector<std::string>*>(data)->push_back(text);
        },
        &result.lines);
    result.sound = cursor.RepairTable(verify_only, false, false, false, false);
    return result;
  };
  uint32_t record_size = 0;
  {
    auto cursor = open(false);
    record_size = cursor->RecordSize();
    std::vector<uint8_t> record(record_size);
    for (int32_t k = 1; k <= 5; ++k) {
      cursor->InitNewRecord(record.data());
      cursor->SetFieldData(1, record.data(), &k, false);
      cursor->SetFieldData(2, record.data(), "row", false);
      cursor->AppendRecord(record.data());
    }
  }
  const std::vector<int32_t> rows = keys();
  {
    // Row 3's key made NULL, its digest made to match.
    auto cursor = open(true);
    Damage damage(*cursor);
    damage.Record(3, [&](uint8_t* r) {
      cursor->SetFieldData(1, r, nullptr, true);
      TMD5Digest digest;
      cursor->ComputeRecordHash(r, digest);
      std::memcpy(r + 9, digest.data(), digest.size());
    });
    cursor->CloseCursor(false);
  }
  std::vector<char> bytes = LoadBytes(PathOf("Req.dat"));
  for (uint32_t i = 0; i < 3 * record_size; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) % 251 + 2));
  SaveBytes(PathOf("Req.dat"), bytes);

  const RunResult verify = run(true);
  EXPECT_FALSE(verify.sound);
  EXPECT_NE(std::find(verify.lines.begin(), verify.lines.end(),
                      "Required field Key of the primary index is NULL for physical record # 3 (logical record ID "
                      "of 3)"),
            verify.lines.end());
  const RunResult repair = run(false);
  EXPECT_FALSE(repair.sound);
  int removed = 0;
  for (const std::string& line : repair.lines) removed += line.ends_with(", record removed (kept in the backup)");
  EXPECT_GE(removed, 4);  // the NULL key and the three garbage records
  const RunResult after = run(true);
  EXPECT_TRUE(after.sound);
  EXPECT_EQ(after.lines, std::vector<std::string>{});
  std::vector<int32_t> expected = rows;
  std::erase(expected, 3);
  EXPECT_EQ(keys(), expected);
  // What the repair took out is in the backup, as it was found.
  EXPECT_EQ(LoadBytes(PathOf("Req.dbk")), bytes);
}

// Each repair's backup is the only copy of what it took out: a second
// repair keeps the first one's and writes its own as the next generation,
// and a repair with nothing to mend leaves no backup.
TEST_F(TableRepairTest, RepairsInARowKeepEveryBackup) {
  auto damage_row = [&](uint32_t n) {
    auto cursor = OpenRep(true);
    Damage damage(*cursor);
    damage.Record(n, [](uint8_t* r) { r[12] ^= 0x5A; });
    cursor->CloseCursor(false);
  };
  damage_row(2);
  const std::vector<char> first = LoadBytes(PathOf("Rep.dat"));
  EXPECT_FALSE(Run(false).sound);
  ASSERT_EQ(LoadBytes(PathOf("Rep.dbk")), first);
  damage_row(3);
  const std::vector<char> second = LoadBytes(PathOf("Rep.dat"));
  EXPECT_FALSE(Run(false).sound);
  EXPECT_EQ(LoadBytes(PathOf("Rep.dbk")), first);
  EXPECT_EQ(LoadBytes(PathOf("Rep.dbk.2")), second);
  EXPECT_TRUE(std::filesystem::exists(PathOf("Rep.ibk.2")));
  EXPECT_TRUE(std::filesystem::exists(PathOf("Rep.bbk.2")));
  // Nothing to mend: no third generation.
  EXPECT_TRUE(Run(false).sound);
  for (const char* leaf : {"Rep.dbk.3", "Rep.ibk.3", "Rep.bbk.3"}) {
    EXPECT_FALSE(std::filesystem::exists(PathOf(leaf))) << leaf;
  }
  EXPECT_EQ(LoadBytes(PathOf("Rep.dbk")), first);
  EXPECT_EQ(LoadBytes(PathOf("Rep.dbk.2")), second);
}

TEST_F(TableRepairTest, UniqueCollisionDeletesTheLaterRecordWhole) {
  auto model = Rows();
  {
    auto cursor = OpenRep(true);
    Damage damage(*cursor);
    damage.Record(6, [&](uint8_t* r) {
      const int32_t key = 5;
      cursor->SetTableFieldData(kRepKey, r, &key, false);
      TMD5Digest digest;
      cursor->ComputeRecordHash(r, digest);
      std::memcpy(r + 9, digest.data(), digest.size());
    });
    cursor->CloseCursor(false);
  }
  EXPECT_EQ(Run(true).lines, std::vector<std::string>{kIndexesInvalid});
  RunResult repair = Run(false);
  EXPECT_FALSE(repair.sound);
  EXPECT_EQ(repair.lines,
            (std::vector<std::string>{
                "Indexes do not match record data and are invalid, starting to fix indexes",
                "Error rebuilding index keys for physical record # 6 (logical record ID of 6), error fixed but "
                "physical record deleted",
                "Invalid indexes fixed", "Invalid total record count of 7, error fixed"}));
  RunResult after = Run(true);
  EXPECT_TRUE(after.sound);
  EXPECT_EQ(after.lines, std::vector<std::string>{});
  model.erase(6);
  EXPECT_EQ(Rows(), model);
  // The deleted record's BLOB blocks are free again: a new row takes them
  // instead of growing the file.
  const auto blocks_before = LoadBytes(PathOf("Rep.blb")).size();
  {
    auto cursor = OpenRep(false);
    Append(*cursor, 6);
  }
  EXPECT_EQ(LoadBytes(PathOf("Rep.blb")).size(), blocks_before);
  EXPECT_TRUE(Run(true).sound);
}

TEST_F(TableRepairTest, RepairKeepsTheOriginalUnlessUpgrading) {
  {
    auto cursor = OpenRep(true);
    Damage damage(*cursor);
    damage.Table().SetRecordCount(2);
    damage.Headers();
    damage.Block(damage.FirstBlock(3), [](TBlock& b) { b.SetBlobStamp(b.GetBlobStamp() + 7); });
    cursor->CloseCursor(false);
  }
  const std::vector<std::string> backups = {PathOf("Rep.dbk"), PathOf("Rep.ibk"), PathOf("Rep.bbk")};
  std::vector<std::vector<char>> damaged;
  for (const auto& path : Paths()) damaged.push_back(LoadBytes(path));

  // Upgrading: the block takes its record's stamp, no backup is made.
  {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("Rep");
    cursor.Exclusive = true;
    std::vector<std::string> lines;
    cursor.SetLogEvent([](void* data, const std::string& text) {
      static_cast<std::vector<std::string>*>(data)->push_back(text);
    }, &lines);
    EXPECT_FALSE(cursor.RepairTable(false, true, false, false, true));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Invalid total record count of 2, error fixed");
    for (const auto& path : backups) EXPECT_FALSE(std::ifstream(path).good()) << path;
  }
  EXPECT_TRUE(Run(true).sound);

  // A plain repair copies the three files first.
  for (size_t i = 0; i < damaged.size(); ++i) SaveBytes(Paths()[i], damaged[i]);
  RunResult repair = Run(false);
  EXPECT_EQ(repair.lines,
            (std::vector<std::string>{
                "Invalid BLOB offset in BLOB file for physical record # 3 (logical record ID of 3), error fixed",
                "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed",
                "Invalid total record count of 2, error fixed"}));
  for (size_t i = 0; i < backups.size(); ++i) EXPECT_EQ(LoadBytes(backups[i]), damaged[i]) << backups[i];
  EXPECT_TRUE(Run(true).sound);
}

TEST_F(TableRepairTest, PreconditionsRefuseBeforeAnythingChanges) {
  TDataCursor cursor(*directory_, false);
  cursor.SetTableName("Rep");
  auto code = [&](bool verify_only) {
    try {
      cursor.RepairTable(verify_only, false, false, false, false);
    } catch (const EDUVEZEEngineError& error) {
      return static_cast<int>(error.ErrorCode);
    }
    return 0;
  };
  EXPECT_EQ(code(true), DUVEZE_NEEDEXCLACCESS);
  cursor.Exclusive = true;
  cursor.ReadOnly = true;
  EXPECT_EQ(code(false), DUVEZE_OSEACCES);
  EXPECT_EQ(code(true), 0);
  cursor.ReadOnly = false;
  cursor.OpenCursor(false);
  EXPECT_EQ(code(true), DUVEZE_TABLEOPEN);
  cursor.CloseCursor(false);
  EXPECT_FALSE(cursor.VerifyOpen);
  EXPECT_FALSE(cursor.Opened());
}

// A chain checked on its own, outside a run, leaves nothing behind that
// would make the same chain look taken the next time.
TEST_F(TableRepairTest, OneBlobChainChecksAloneAsOftenAsAsked) {
  auto cursor = OpenRep(true);
  Damage damage(*cursor);
  uint32_t first = damage.FirstBlock(5);
  uint32_t stamp = 0;
  damage.Record(5, [&](uint8_t* r) { stamp = platform::LoadLE32(r + damage.NotesAt() + 5); });
  std::vector<std::string> lines;
  cursor->SetLogEvent([](void* data, const std::string& text) {
    static_cast<std::vector<std::string>*>(data)->push_back(text);
  }, &lines);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(cursor->VerifyBlobChain(true, first, stamp, 5, 5, false));
    EXPECT_EQ(lines, std::vector<std::string>{});
  }
  cursor->CloseCursor(false);
}

// Files marked read-only can be verified, not repaired: a repair refuses
// before it reports anything as fixed that could never reach the disk.
TEST_F(TableRepairTest, RepairRefusesAReadOnlyTable) {
  {
    auto cursor = OpenRep(true);
    Damage damage(*cursor);
    damage.Table().SetRecordCount(3);
    damage.Headers();
    cursor->CloseCursor(false);
  }
  const std::vector<char> damaged = LoadBytes(PathOf("Rep.dat"));
  ASSERT_EQ(::chmod(PathOf("Rep.dat").c_str(), 0444), 0);
  EXPECT_EQ(Run(true).lines, std::vector<std::string>{"Invalid total record count of 3"});
  int code = 0;
  RunResult repair;
  try {
    repair = Run(false);
  } catch (const EDUVEZEEngineError& error) {
    code = error.ErrorCode;
  }
  EXPECT_EQ(code, DUVEZE_OSEACCES);
  EXPECT_EQ(repair.lines, std::vector<std::string>{});
  EXPECT_EQ(LoadBytes(PathOf("Rep.dat")), damaged);
  ASSERT_EQ(::chmod(PathOf("Rep.dat").c_str(), 0644), 0);
  EXPECT_FALSE(Run(false).sound);
  EXPECT_TRUE(Run(true).sound);
}


TEST_F(TableRepairTest, ReportsItsStepsAndFramesTheLog) {
  struct Seen {
    std::vector<std::pair<std::string, int>> steps;
    std::vector<std::string> lines;
  };
  for (const bool verify_only : {true, false}) {
    Seen seen;
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("Rep");
    cursor.Exclusive = true;
    cursor.SetSteppedProgressEvent(
        [](void* data, const std::string& step, uint8_t percent) {
          static_cast<Seen*>(data)->steps.emplace_back(step, percent);
        },
        &seen);
    cursor.SetLogEvent([](void* data, const std::string& text) { static_cast<Seen*>(data)->lines.push_back(text); },
                       &seen);
    EXPECT_TRUE(cursor.RepairTable(verify_only, false, false, false, !verify_only));
    const std::string what = verify_only ? "Verification" : "Repair";
    ASSERT_EQ(seen.lines.size(), 2u);
    EXPECT_TRUE(seen.lines[0].starts_with(what + " of table Rep started at ")) << seen.lines[0];
    EXPECT_TRUE(seen.lines[1].starts_with(what + " of table Rep completed at ")) << seen.lines[1];
    // Each step's percentages rise and end at 100, in the run's order.
    std::vector<std::string> order;
    std::map<std::string, int> last;
    for (const auto& [step, percent] : seen.steps) {
      if (order.empty() || order.back() != step) order.push_back(step);
      EXPECT_GE(percent, last[step]) << step;
      last[step] = percent;
    }
    for (const auto& [step, percent] : last) EXPECT_EQ(percent, 100) << step;
    const std::vector<std::string> expected =
        verify_only ? std::vector<std::string>{"Verifying headers", "Verifying record, index, and BLOB data",
                                               "Verifying index data"}
                    : std::vector<std::string>{"Repairing headers", "Repairing record, index, and BLOB data",
                                               "Repairing index data", "Rebuilding indexes"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(seen.steps.front(), std::make_pair(expected.front(), 0));
  }
}

// A missing index file, which the open makes anew: verification reports the
// indexes and leaves the folder as it was; a repair gives the table the
// default indexes an ordinary open would, rebuilt.
TEST_F(TableRepairTest, VerifyLeavesAMissingIndexFileMissing) {
  const std::string index = PathOf("Rep.idx");
  std::remove(index.c_str());
  const std::vector<char> data = LoadBytes(PathOf("Rep.dat"));
  const std::vector<char> blobs = LoadBytes(PathOf("Rep.blb"));
  RunResult verify = Run(true);
  EXPECT_FALSE(verify.sound);
  EXPECT_EQ(verify.lines, std::vector<std::string>{"Indexes do not match record data and are invalid"});
  EXPECT_FALSE(std::ifstream(index).good());
  EXPECT_FALSE(std::ifstream(PathOf("Rep.ibk")).good());
  EXPECT_EQ(LoadBytes(PathOf("Rep.dat")), data);
  EXPECT_EQ(LoadBytes(PathOf("Rep.blb")), blobs);
  EXPECT_EQ(Run(false).lines, (std::vector<std::string>{
                                  "Indexes do not match record data and are invalid, starting to fix indexes",
                                  "Invalid indexes fixed"}));
  RunResult after = Run(true);
  EXPECT_TRUE(after.sound);
  EXPECT_EQ(after.lines, std::vector<std::string>{});
  EXPECT_EQ(Rows().size(), static_cast<size_t>(kRepRows - 1));
}

// An ordinary open, shared or exclusive, that finds the index file missing
// rebuilds the default primary index from the records: the count is the
// active records once, the rows stay as they were, and a second open (the
// index file now there) as well as a verification agree.
TEST_F(TableRepairTest, OpenRebuildsAMissingIndexFileWithTheRecordCountOnce) {
  const auto before = Rows();
  ASSERT_EQ(before.size(), static_cast<size_t>(kRepRows - 1));
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    ASSERT_EQ(std::remove(PathOf("Rep.idx").c_str()), 0);
    {
      auto cursor = OpenRep(exclusive);
      EXPECT_EQ(cursor->GetTableRecordCount(), before.size());
      EXPECT_EQ(cursor->GetRecordCount(), before.size());
    }
    auto again = OpenRep(false);
    EXPECT_EQ(again->GetTableRecordCount(), before.size());
    again.reset();
    EXPECT_EQ(Rows(), before);
    RunResult verify = Run(true);
    EXPECT_TRUE(verify.sound);
    EXPECT_EQ(verify.lines, std::vector<std::string>{});
  }
}

// --- Failing writes and flushes ----------------------------------------------------------------

enum class RepairFault { Write, ShortWrite, Flush, FullDisk };

// Fails the k-th write (or flush; or, a full disk, every write from the k-th
// on) of any table or backup file. A repair
// that fails leaves the table as it came, in place or whole under the
// backup names, and a retry ends with a table that verifies.
class RepairFaultFileSystem : public platform::testing::FaultFileSystem {
 public:
  RepairFaultFileSystem() : FaultFileSystem(NotEndingWith(".lck")) {}
  void Arm(RepairFault fault, int k) {
    using platform::testing::Fault;
    switch (fault) {
      case RepairFault::Write:
        return FaultFileSystem::Arm(Fault::Nth(platform::testing::kWriteOp, k).Error(ENOSPC));
      case RepairFault::ShortWrite:
        return FaultFileSystem::Arm(Fault::Nth(platform::testing::kWriteOp, k).Short().Error(ENOSPC));
      case RepairFault::Flush:
        return FaultFileSystem::Arm(Fault::Nth(platform::testing::kFlushOp, k));
      case RepairFault::FullDisk:  // the k-th write and every later one
        return FaultFileSystem::Arm(Fault::Nth(platform::testing::kWriteOp, k).Onward().Error(ENOSPC));
    }
  }
};

// Runs `run` with `fault` armed at the k-th call: whether the fault fired,
// and in `raised` whether the run raised the engine's error.
template <typename TRun>
bool RunWithFault(RepairFaultFileSystem& files, RepairFault fault, int k, TRun run, bool& raised) {
  files.Arm(fault, k);
  raised = false;
  try {
    run();
  } catch (const EDUVEZEEngineError&) {
    raised = true;
  }
  const bool fired = files.Fired();
  files.Disarm();
  return fired;
}

TEST_F(TableRepairTest, FailedRepairLeavesTheOriginalRecoverable) {
  {
    auto cursor = OpenRep(true);
    Damage damage(*cursor);
    damage.Table().SetRecordCount(2);
    damage.Headers();
    damage.Block(damage.FirstBlock(3), [](TBlock& b) { b.SetBlobStamp(b.GetBlobStamp() + 7); });
    cursor->CloseCursor(false);
  }
  std::vector<std::vector<char>> damaged;
  for (const auto& path : Paths()) damaged.push_back(LoadBytes(path));
  const std::vector<std::string> backups = {PathOf("Rep.dbk"), PathOf("Rep.ibk"), PathOf("Rep.bbk")};
  // Installed for the whole sweep: handles opened under it may outlive a run.
  RepairFaultFileSystem files;
  for (const RepairFault fault : {RepairFault::Write, RepairFault::ShortWrite, RepairFault::Flush}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " at " + std::to_string(k));
      for (size_t i = 0; i < damaged.size(); ++i) SaveBytes(Paths()[i], damaged[i]);
      for (const auto& path : backups) {
        std::remove(path.c_str());
        std::remove((path + ".2").c_str());
      }
      bool raised = false;
      if (!RunWithFault(files, fault, k, [&] { Run(false); }, raised)) break;
      ASSERT_LT(k, 400) << "a sweep that does not end";
      EXPECT_TRUE(raised) << "a failed write reported as success";
      // The table as it was: still in place, or whole under the backups.
      std::vector<std::vector<char>> now;
      for (const auto& path : Paths()) now.push_back(LoadBytes(path));
      if (now != damaged) {
        for (size_t i = 0; i < backups.size(); ++i) ASSERT_EQ(LoadBytes(backups[i]), damaged[i]) << backups[i];
      }
      // A retry finishes the job, whatever the failed run left in memory.
      Run(false);
      EXPECT_TRUE(Run(true).sound);
      EXPECT_EQ(Rows().size(), static_cast<size_t>(kRepRows - 1));
    }
  }
}

// A repair that fails gives back what it took, also when the failure comes
// while it closes: the directory keeps no table object of it, and its files
// are closed, so that another session has the table at once.
TEST_F(TableRepairTest, FailedRepairReleasesTheTable) {
  {
    auto cursor = OpenRep(true);
    Damage damage(*cursor);
    damage.Table().SetRecordCount(2);
    damage.Headers();
    cursor->CloseCursor(false);
  }
  std::vector<std::vector<char>> damaged;
  for (const auto& path : Paths()) damaged.push_back(LoadBytes(path));
  TDataDirectory& other = Open(engine_->AddSession());
  RepairFaultFileSystem files;
  for (const RepairFault fault : {RepairFault::Write, RepairFault::Flush}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " at " + std::to_string(k));
      for (size_t i = 0; i < damaged.size(); ++i) SaveBytes(Paths()[i], damaged[i]);
      bool raised = false;
      if (!RunWithFault(files, fault, k, [&] { Run(false); }, raised)) break;
      ASSERT_LT(k, 400) << "a sweep that does not end";
      EXPECT_TRUE(raised);
      size_t at = 0;
      EXPECT_FALSE(directory_->FindTable("Rep", at));
      TDataCursor cursor(other, false);
      cursor.SetTableName("Rep");
      cursor.Exclusive = true;
      EXPECT_NO_THROW(cursor.OpenCursor(false));
      cursor.CloseCursor(false);
    }
  }
}

// A repair that fails part-way gives the table its files back, so that a
// retry backs up the table as it was, never the failed run's half-repaired
// files over the original's backup. A disk that stays full fails the
// copying back as well: the files stay half-repaired, the original whole
// under the backup names only, and the guard of the change stays, so that
// the next opener puts the backups in place before the retry backs up.
TEST_F(TableRepairTest, RetriedRepairKeepsTheOriginalInTheBackup) {
  {
    auto cursor = OpenRep(true);
    Damage damage(*cursor);
    damage.Table().SetRecordCount(2);
    damage.Headers();
    damage.Record(2, [](uint8_t* r) { r[12] ^= 0x5A; });
    cursor->CloseCursor(false);
  }
  std::vector<std::vector<char>> damaged;
  for (const auto& path : Paths()) damaged.push_back(LoadBytes(path));
  // Partial units at the ends of the data and BLOB files: the header
  // repair cuts them before any record is written.
  damaged[0].resize(damaged[0].size() + 10, '\x55');
  damaged[2].resize(damaged[2].size() + 10, '\x55');
  const std::vector<std::string> backups = {PathOf("Rep.dbk"), PathOf("Rep.ibk"), PathOf("Rep.bbk")};
  RepairFaultFileSystem files;
  int left_changed = 0;  // full-disk runs that left a table file changed
  for (const RepairFault fault : {RepairFault::Write, RepairFault::FullDisk}) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE((fault == RepairFault::Write ? "write " : "full disk from write ") + std::to_string(k));
      for (size_t i = 0; i < damaged.size(); ++i) SaveBytes(Paths()[i], damaged[i]);
      for (const auto& path : backups) {
        std::remove(path.c_str());
        std::remove((path + ".2").c_str());
      }
      bool raised = false;
      if (!RunWithFault(files, fault, k, [&] { Run(false); }, raised)) break;
      ASSERT_LT(k, 400) << "a sweep that does not end";
      EXPECT_TRUE(raised);
      for (size_t i = 0; i < damaged.size(); ++i) {
        if (fault == RepairFault::Write) {
          EXPECT_EQ(LoadBytes(Paths()[i]), damaged[i]) << Paths()[i];
        } else {
          left_changed += LoadBytes(Paths()[i]) != damaged[i] ? 1 : 0;
        }
      }
      Run(false);
      // The original is in a backup: the retry's, or the failed run's where
      // that one kept its copy (a failed run that put the files back keeps
      // none), the retry's then being the next generation.
      for (size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_TRUE(LoadBytes(backups[i]) == damaged[i] || LoadBytes(backups[i] + ".2") == damaged[i]) << backups[i];
      }
      EXPECT_TRUE(Run(true).sound);
    }
  }
  EXPECT_GT(left_changed, 0) << "no full disk failed the copying back";
}

// --- Byte flips ------------------------------------------------------------------------------------

// Ends the process when a round does not finish: a hang is a failure, not a
// wait for the suite's time-out.
class RepairWatchdog {
 public:
  explicit RepairWatchdog(int seconds) : thread_([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "repair fuzz: round %d of seed %u did not end\n", round.load(), seed.load());
        std::_Exit(3);
      }
    }) {}
  ~RepairWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  std::atomic<int> round{0};
  std::atomic<unsigned> seed{0};

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(TableRepairTest, FlippedBytesRepairToAVerifiedTable) {
  const char* env = std::getenv("QVD_REPAIR_FUZZ_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 150;
  std::vector<std::vector<char>> sound;
  for (const auto& path : Paths()) sound.push_back(LoadBytes(path));
  RepairWatchdog watchdog(600);
  int repaired = 0;
  for (int round = 0; round < rounds; ++round) {
    const unsigned seed = 0x5EED0000u + static_cast<unsigned>(round);
    watchdog.round = round;
    watchdog.seed = seed;
    std::mt19937 random(seed);
    std::vector<std::vector<char>> files = sound;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) {
      std::vector<char>& file = files[random() % files.size()];
      // Half the flips land in the first 600 bytes: headers and the first
      // units, where one byte matters most.
      const size_t span = (random() % 2) ? std::min<size_t>(600, file.size()) : file.size();
      file[random() % span] ^= static_cast<char>(1u << (random() % 8));
    }
    for (size_t i = 0; i < files.size(); ++i) SaveBytes(Paths()[i], files[i]);
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunResult repair;
    try {
      repair = Run(false);
    } catch (const EDUVEZEEngineError&) {
      continue;  // refused with the engine's error: nothing to verify
    }
    const bool cannot = std::any_of(repair.lines.begin(), repair.lines.end(), [](const std::string& line) {
      return line.ends_with("error cannot be fixed");
    });
    if (cannot) continue;
    ++repaired;
    RunResult verify = Run(true);
    EXPECT_TRUE(verify.sound);
    EXPECT_EQ(verify.lines, std::vector<std::string>{});
  }
  EXPECT_GT(repaired, rounds / 2);
}

}  // namespace
}  // namespace engine::testing
