// Tables whose data or BLOB file has a byte flipped: walking every order,
// reading every BLOB and changing a record give engine errors only, and
// every walk ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_file_header.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

class DamagedTable : public CursorTest {
 protected:
  DamagedTable() { blob_ = true; }

  static std::vector<char> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Save(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Everything a reader and a writer do with the table.
  void Exercise() {
    auto cursor = NewCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}, kNaturalOrder}) {
      cursor->SwitchIndex(index);
      cursor->SetToBegin();
      size_t seen = 0;
      while (cursor->GetNextRecord(record.data()) == 0) {
        ASSERT_LT(++seen, 10000u) << "a walk that does not end";
        cursor->OpenBlob(4, record.data(), false, 0, false);
        std::vector<uint8_t> value(cursor->GetBlobSize(4, record.data()));
        cursor->GetBlob(4, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
        cursor->FreeBlob(4, record.data(), false);
      }
    }
    cursor->SwitchIndex(0);
    cursor->SetToBegin();
    if (cursor->GetNextRecord(record.data()) == 0) {
      cursor->OpenBlob(4, record.data(), false, kBlobOpenWrite, false);
      const uint8_t byte = 1;
      cursor->PutBlob(4, record.data(), 3000, 1, &byte);
      cursor->ModifyRecord(record.data());
      cursor->SetToEnd();
      if (cursor->GetPriorRecord(record.data()) == 0) cursor->DeleteRecord(record.data());
    }
    auto item = Item(*cursor, 500, "new", 1);
    cursor->AppendRecord(item.data());
  }
};

TEST_F(DamagedTable, FlippedBytesGiveEngineErrorsOnly) {
  {
    auto cursor = NewCursor();
    for (int32_t key = 0; key < 12; ++key) {
      auto item = Item(*cursor, key, key % 2 ? "odd" : "even", key % 5);
      std::vector<uint8_t> value(static_cast<size_t>(key) * 300 + 1, static_cast<uint8_t>(key));
      cursor->OpenBlob(4, item.data(), false, kBlobOpenWrite, false);
      cursor->PutBlob(4, item.data(), 0, static_cast<uint32_t>(value.size()), value.data());
      cursor->AppendRecord(item.data());
    }
  }
  // Each round starts from the sound table: the changes of the last round
  // go with its damage.
  std::vector<std::pair<std::string, std::vector<char>>> sound;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const std::string path = PathOf(std::string("Items") + extension);
    sound.emplace_back(path, Load(path));
    ASSERT_FALSE(sound.back().second.empty());
  }
  std::mt19937 random(7);
  for (size_t file : {size_t{0}, size_t{2}}) {
    for (int round = 0; round < 60; ++round) {
      std::vector<char> damaged = sound[file].second;
      const size_t at = random() % damaged.size();
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
      Save(sound[file].first, damaged);
      try {
        Exercise();
      } catch (const EDUVEZEEngineError&) {
        // An engine error is the expected answer to a damaged file.
      }
      for (const auto& [path, bytes] : sound) Save(path, bytes);
    }
  }
}

// A data header, rewritten while the table is open, that claims far more
// records than the file holds (an open checks the header, a re-read after
// another writer's change does not): a walk in natural order refuses the
// table instead of sizing its count of active records by the claim.
TEST_F(DamagedTable, ARecordCountBeyondTheFileIsRefusedInNaturalOrder) {
  directory_->Session().SetStrictChangeDetection(true);
  auto cursor = NewCursor();
  for (int32_t key = 0; key < 4; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  cursor->SwitchIndex(kNaturalOrder);
  ASSERT_EQ(Walk(*cursor).size(), 4u);
  const std::string path = PathOf("Items.dat");
  std::vector<char> bytes = Load(path);
  ASSERT_GT(bytes.size(), data_header::kNextPhysicalRecord + 4);
  auto* header = reinterpret_cast<uint8_t*>(bytes.data());
  platform::StoreLE32(header + data_header::kChangeCount, platform::LoadLE32(header + data_header::kChangeCount) + 1);
  platform::StoreLE32(header + data_header::kNextPhysicalRecord, 0x7FFFFF00u);
  Save(path, bytes);
  std::vector<uint8_t> record(cursor->RecordSize());
  EXPECT_EQ(RaisedCode([&] {
              cursor->SetToBegin();
              while (cursor->GetNextRecord(record.data()) == 0) {
              }
            }),
            DUVEZE_FILECORRUPT);
}

// A BLOB chain whose link was damaged into another record's chain: freeing
// it (a delete) or writing a longer value over it refuses with 8963
// instead of handing the other record's block to the free chain or
// writing over it, and the other value stays whole.
TEST_F(DamagedTable, AChainLinkedIntoAnotherChainIsNeitherFreedNorOverwritten) {
  for (bool rewrite : {false, true}) {
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items", true);
    uint32_t block_size = 0;
    uint32_t capacity = 0;
    {
      auto cursor = NewCursor();
      block_size = cursor->GetBlobBlockSize();
      capacity = cursor->GetBlobBlockCapacity();
      for (int32_t key = 1; key <= 2; ++key) {
        auto item = Item(*cursor, key, "n", key);
        std::vector<uint8_t> value(capacity + 4 + static_cast<size_t>(key), static_cast<uint8_t>(key));
        cursor->OpenBlob(4, item.data(), false, kBlobOpenWrite, false);
        cursor->PutBlob(4, item.data(), 0, static_cast<uint32_t>(value.size()), value.data());
        cursor->AppendRecord(item.data());
      }
    }
    const std::string path = PathOf("Items.blb");
    std::vector<char> bytes = Load(path);
    auto block = [&](uint32_t n) { return reinterpret_cast<uint8_t*>(bytes.data()) + 512 + (n - 1) * block_size; };
    const uint32_t blocks = static_cast<uint32_t>((bytes.size() - 512) / block_size);
    // The first block of each value, told apart by its total size.
    uint32_t first[3] = {};
    for (uint32_t n = 1; n <= blocks; ++n) {
      if (platform::LoadLE32(block(n)) != 0) continue;
      const uint32_t total = platform::LoadLE32(block(n) + 14);
      if (total == capacity + 5) first[1] = n;
      if (total == capacity + 6) first[2] = n;
    }
    ASSERT_NE(first[1], 0u);
    ASSERT_NE(first[2], 0u);
    const uint32_t second_of_other = platform::LoadLE32(block(first[2]) + 4);
    ASSERT_NE(second_of_other, 0u);
    ASSERT_NE(platform::LoadLE32(block(first[1]) + 10), platform::LoadLE32(block(second_of_other) + 10));
    platform::StoreLE32(block(first[1]) + 4, second_of_other);
    // The size says one block: a reader stops before the damaged link.
    platform::StoreLE32(block(first[1]) + 14, capacity);
    Save(path, bytes);

    auto cursor = NewCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    ASSERT_EQ(IntField(*cursor, record, 1), 1);
    EXPECT_EQ(RaisedCode([&] {
                if (rewrite) {
                  std::vector<uint8_t> longer(capacity * 3, 9);
                  cursor->OpenBlob(4, record.data(), false, kBlobOpenWrite, false);
                  cursor->PutBlob(4, record.data(), 0, static_cast<uint32_t>(longer.size()), longer.data());
                  cursor->ModifyRecord(record.data());
                } else {
                  cursor->DeleteRecord(record.data());
                }
              }),
              DUVEZE_MEMOCORRUPT)
        << "rewrite " << rewrite;
    cursor->CloseCursor(false);
    cursor = NewCursor();
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
    ASSERT_EQ(IntField(*cursor, record, 1), 2);
    cursor->OpenBlob(4, record.data(), false, 0, false);
    std::vector<uint8_t> value(cursor->GetBlobSize(4, record.data()));
    cursor->GetBlob(4, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
    EXPECT_EQ(value, std::vector<uint8_t>(capacity + 6, 2)) << "rewrite " << rewrite;
  }
}

}  // namespace
}  // namespace engine::testing
