// Damage to one BLOB value that a read shows (an empty or cut value, or
// 15002 for a compressed one) while the chain's links stay whole: a
// verification names the record, a repair keeps every byte the chain still
// holds (or clears the value, keeping it in the backup, where nothing of it
// reads) and the record's other fields, the table then verifies and every
// row reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/repair_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/block.h"
#include "engine/storage/data_table.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

// A change to the stored form of record `n`'s note: its 9 field bytes
// (presence, first block, stamp) and the chain's first block.
using NoteDamage = std::function<void(uint8_t* field, TBlock& head)>;

struct BlobDamageCase {
  const char* name;
  uint8_t compression;  // of the table's notes
  uint32_t row;         // key and physical record number alike
  NoteDamage damage;
  std::vector<std::string> lines;  // the verification's
  bool value_kept;                 // the note reads whole after the repair, else empty
};

std::string RecordNamed(uint32_t row) {
  return "physical record # " + std::to_string(row) + " (logical record ID of " + std::to_string(row) + ")";
}

const char* const kIndexesDiffer = "Indexes do not match record data and are invalid";

std::vector<BlobDamageCase> BlobDamageCases() {
  const std::string mismatch = "BLOB size mismatch in BLOB file for ";
  return {
      {"zeroed total", 0, 3, [](uint8_t*, TBlock& head) { head.SetBlobSize(0); },
       {mismatch + RecordNamed(3)}, true},
      {"zeroed total over an emptied block", 0, 3,
       [](uint8_t*, TBlock& head) {
         head.SetNextBlock(0);
         head.SetUsedSize(0);
         head.SetBlobSize(0);
       },
       {mismatch + RecordNamed(3)}, false},
      {"total longer than the chain", 0, 3, [](uint8_t*, TBlock& head) { head.SetBlobSize(head.GetBlobSize() + 700); },
       {mismatch + RecordNamed(3), kIndexesDiffer}, true},
      {"total shorter than the chain by blocks", 0, 5, [](uint8_t*, TBlock& head) { head.SetBlobSize(10); },
       {mismatch + RecordNamed(5), kIndexesDiffer}, true},
      {"first block zeroed, value still marked present", 0, 3,
       [](uint8_t* field, TBlock&) { platform::StoreLE32(field + 1, 0); },
       {"Invalid BLOB offset into BLOB file for " + RecordNamed(3)}, false},
      {"whole reference zeroed", 0, 3, [](uint8_t* field, TBlock&) { std::memset(field, 0, 9); },
       {"Invalid free block chain in BLOB file"}, false},
      {"compressed, zeroed total", 6, 3, [](uint8_t*, TBlock& head) { head.SetBlobSize(0); },
       {mismatch + RecordNamed(3), kIndexesDiffer}, true},
      {"compressed value does not inflate", 6, 3,
       [](uint8_t*, TBlock& head) {
         std::vector<uint8_t> stream(head.GetUsedSize());
         head.ReadData(0, static_cast<uint32_t>(stream.size()), stream.data());
         stream[stream.size() / 2] ^= 0x40;
         head.WriteData(0, static_cast<uint32_t>(stream.size()), stream.data());
       },
       {"Invalid compressed data in BLOB file for " + RecordNamed(3), kIndexesDiffer}, false},
      {"compressed value cut inside its stream", 6, 3,
       [](uint8_t*, TBlock& head) {
         const uint16_t cut = static_cast<uint16_t>(head.GetUsedSize() - 3);
         head.SetUsedSize(cut);
         head.SetBlobSize(cut);
       },
       {"Invalid compressed data in BLOB file for " + RecordNamed(3), kIndexesDiffer}, false},
  };
}

class BlobDamageRepairTest : public TableRepairTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  uint8_t NotesCompression() const override { return GetParam(); }

  void Damage(uint32_t row, const NoteDamage& damage) {
    auto cursor = OpenRep(true);
    const uint16_t at = cursor->Table()->GetFieldDef(kRepNotes)->Offset();
    TRecord* record = nullptr;
    ASSERT_TRUE(cursor->GetRecordBuffer(static_cast<int32_t>(row), false, 0, false, record));
    uint8_t* field = record->Data() + at;
    TBlock* head = nullptr;
    ASSERT_TRUE(cursor->GetBlobBlock(static_cast<int32_t>(platform::LoadLE32(field + 1)), false, 0, head));
    damage(field, *head);
    head->SetDirty(true);
    record->SetDirty(true);
    cursor->ReleaseBlobBlock(head);
    cursor->ReleaseRecordBuffer(record);
    cursor->CloseCursor(false);
  }
};

TEST_P(BlobDamageRepairTest, VerifyNamesTheValueAndRepairKeepsWhatStillReads) {
  const auto model = Rows();
  const std::vector<std::vector<char>> sound = LoadFiles();
  int ran = 0;
  for (const BlobDamageCase& c : BlobDamageCases()) {
    if (c.compression != GetParam()) continue;
    ++ran;
    SCOPED_TRACE(c.name);
    SaveFiles(sound);
    RemoveBackups();
    Damage(c.row, c.damage);
    const std::vector<std::vector<char>> damaged = LoadFiles();
    ASSERT_NE(damaged, sound);

    RunResult verify = Run(true);
    EXPECT_FALSE(verify.sound);
    EXPECT_EQ(verify.lines, c.lines);
    for (size_t i = 0; i < damaged.size(); ++i) EXPECT_EQ(LoadBytes(Paths()[i]), damaged[i]) << Paths()[i];

    RunResult repair = Run(false);
    EXPECT_FALSE(repair.sound);
    for (const std::string& line : repair.lines) {
      EXPECT_TRUE(line.ends_with(", error fixed") || line.ends_with("starting to fix indexes") ||
                  line.ends_with(", value cleared (kept in the backup)") || line == "Invalid indexes fixed")
          << line;
    }
    // What the repair changed stays in its backup.
    EXPECT_EQ(LoadBytes(PathOf("Rep.bbk")), damaged[2]);
    RunResult after = Run(true);
    EXPECT_TRUE(after.sound);
    EXPECT_EQ(after.lines, std::vector<std::string>{});

    // Every row reads, the damaged one with its other fields.
    std::map<int32_t, std::string> rows;
    try {
      rows = Rows();
    } catch (const EDUVEZEEngineError& error) {
      ADD_FAILURE() << "the repaired table does not read: " << error.what();
      continue;
    }
    auto expected = model;
    if (!c.value_kept) expected[static_cast<int32_t>(c.row)].clear();
    EXPECT_EQ(rows, expected);
  }
  EXPECT_GT(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(Notes, BlobDamageRepairTest, ::testing::Values(uint8_t{0}, uint8_t{6}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           return info.param == 0 ? std::string("Plain") : std::string("Compressed");
                         });

}  // namespace
}  // namespace engine::testing
