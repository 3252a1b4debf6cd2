// Verify and repair against crafted damage, one case per finding: the exact
// lines of the verification, the files untouched by it, then a repair after
// which a verification is True and silent and a second repair finds
// nothing. Then byte flips of all three files: a repair never crashes or
// hangs, and leaves a table that verifies unless it said it could not fix it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/block.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

constexpr uint16_t kRepKey = 1;
constexpr uint16_t kRepName = 2;
constexpr uint16_t kRepSeq = 3;
constexpr uint16_t kRepNotes = 4;
constexpr int kRepRows = 8;

struct RunResult {
  bool sound = false;
  std::vector<std::string> lines;  // without the started and completed lines
};

std::vector<char> LoadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void SaveBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The note of row k: k x 300 + 40 bytes of words, so that rows span one to
// several BLOB blocks.
std::string NoteOf(int k) {
  std::string text;
  static const char* const kWords[] = {"amber ", "birch ", "cedar ", "delta ", "ember ", "fjord "};
  while (text.size() < static_cast<size_t>(k) * 300 + 40) text += kWords[(text.size() + static_cast<size_t>(k)) % 6];
  return text;
}

class TableRepairTest : public TableTest {
 protected:
  void SetUp() override {
    directory_ = &Open(engine_->AddSession());
    TTableDefinition definition;
    definition.Fields = {Field("Key", 6), Field("Name", 1, 20), Field("Seq", 6, 0, 29), Field("Notes", 3, 0, 22)};
    for (size_t i = 0; i < definition.Fields.size(); ++i) {
      definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
    }
    definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, kRepKey);
    definition.Indexes.Places[kPrimaryIndex].SetUnique(true);
    definition.Indexes.Places[1].SetName("ByName");
    definition.Indexes.Places[1].SetFieldNumber(0, kRepName);
    definition.Indexes.SecondaryCount = 1;
    definition.Indexes.Places[kTextIndex].SetFieldNumber(0, kRepName);
    definition.Indexes.Places[kTextIndex].SetFieldNumber(1, kRepNotes);
    auto maker = std::make_unique<TDataCursor>(*directory_, false);
    maker->SetTableName("Rep");
    maker->Exclusive = true;
    maker->CreateTable(definition, false);
    auto cursor = OpenRep(false);
    for (int k = 1; k <= kRepRows; ++k) Append(*cursor, k);
    // Row 4 goes: one deleted record in the file.
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetIndexNumber(kPrimaryIndex);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      if (IntOf(*cursor, record, kRepKey) == 4) {
        cursor->DeleteRecord(record.data());
        break;
      }
    }
  }

  std::unique_ptr<TDataCursor> OpenRep(bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName("Rep");
    cursor->Exclusive = exclusive;
    cursor->OpenCursor(false);
    return cursor;
  }

  static int32_t IntOf(TDataCursor& cursor, const std::vector<uint8_t>& record, uint16_t field) {
    bool null = true;
    int32_t value = 0;
    cursor.GetFieldData(field, record.data(), null, &value);
    return null ? INT32_MIN : value;
  }

  static void Append(TDataCursor& cursor, int k) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(kRepKey, record.data(), &k, false);
    const std::string name = std::string("name") + static_cast<char>('a' + k % 26);
    cursor.SetFieldData(kRepName, record.data(), name.c_str(), false);
    const std::string note = NoteOf(k);
    cursor.OpenBlob(kRepNotes, record.data(), false, kBlobOpenWrite, false);
    cursor.PutBlob(kRepNotes, record.data(), 0, static_cast<uint32_t>(note.size()), note.data());
    cursor.AppendRecord(record.data());
  }

  RunResult Run(bool verify_only, bool force = false) {
    RunResult run;
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("Rep");
    cursor.Exclusive = true;
    cursor.SetLogEvent(
        [](void* data, const std::string& text) {
          if (text.starts_with("Verification of table Rep ") || text.starts_with("Repair of table Rep ")) return;
          static_cast<std::vector<std::string>*>(data)->push_back(text);
        },
        &run.lines);
    run.sound = cursor.RepairTable(verify_only, false, false, false, force);
    return run;
  }

  std::vector<std::string> Paths() const { return {PathOf("Rep.dat"), PathOf("Rep.idx"), PathOf("Rep.blb")}; }

  // The keys and notes of the active rows, in primary-index order.
  std::map<int32_t, std::string> Rows() {
    std::map<int32_t, std::string> rows;
    auto cursor = OpenRep(false);
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetIndexNumber(kPrimaryIndex);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      cursor->OpenBlob(kRepNotes, record.data(), false, 0, false);
      std::string note(cursor->GetBlobSize(kRepNotes, record.data()), '\0');
      cursor->GetBlob(kRepNotes, record.data(), 0, static_cast<uint32_t>(note.size()), note.data());
      cursor->FreeBlob(kRepNotes, record.data(), false);
      rows[IntOf(*cursor, record, kRepKey)] = note;
    }
    return rows;
  }

  TDataDirectory* directory_ = nullptr;
};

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
                  line == "Invalid indexes fixed")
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
      if (rows.count(key) && key != 2 && key != 3 && key != 5) EXPECT_EQ(rows.at(key), note) << key;
    }
  }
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

}  // namespace
}  // namespace engine::testing
