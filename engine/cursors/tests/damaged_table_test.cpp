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

}  // namespace
}  // namespace engine::testing
