// Repair of a table whose file headers are damaged (counts, sizes, offsets,
// format stamps, field definitions), one value per row: the records are
// intact, so after the repair the table opens, every row reads back with
// its note (unless the damage took the BLOB blocks), and a verification
// finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/repair_test_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

enum class HeaderFile { Data, Index, Blob };

// Offset `at` of field n's definition in the data file.
constexpr size_t FieldDefAt(int n, size_t at) { return 512 + 768 * static_cast<size_t>(n - 1) + at; }

struct HeaderDamage {
  const char* what;
  HeaderFile file;
  std::function<void(std::vector<char>&)> damage;
  // Damage that reading the file already mends: nothing left to find.
  bool read_as_sound = false;
  // False where the damage took the BLOB blocks: the rows stay, their
  // notes are gone.
  bool notes_kept = true;
};

void Put32(std::vector<char>& file, size_t at, uint32_t value) {
  platform::StoreLE32(reinterpret_cast<uint8_t*>(file.data() + at), value);
}
void Put16(std::vector<char>& file, size_t at, uint16_t value) {
  platform::StoreLE16(reinterpret_cast<uint8_t*>(file.data() + at), value);
}

TEST_F(TableRepairTest, DamagedHeadersRepairToEveryRow) {
  const std::vector<HeaderDamage> rows = {
      // Data file header.
      {"free-record head", HeaderFile::Data, [](auto& f) { Put32(f, 25, 9999); }},
      {"next physical record low", HeaderFile::Data, [](auto& f) { Put32(f, 29, 2); }},
      {"next physical record high", HeaderFile::Data, [](auto& f) { Put32(f, 29, 500); }},
      {"last RecordID", HeaderFile::Data, [](auto& f) { Put32(f, 33, 0); }},
      {"last autoincrement value", HeaderFile::Data, [](auto& f) { Put32(f, 37, 0); }},
      {"record count", HeaderFile::Data, [](auto& f) { Put32(f, 41, 1); }},
      {"record size", HeaderFile::Data, [](auto& f) { Put16(f, 45, 8); }},
      {"BLOB field count", HeaderFile::Data, [](auto& f) { Put16(f, 49, 3); }},
      // The open then leaves the BLOB file out: one repair still checks it.
      {"BLOB field count 0", HeaderFile::Data, [](auto& f) { Put16(f, 49, 0); }},
      {"locale", HeaderFile::Data, [](auto& f) { Put32(f, 189, 0x12345); }},
      {"data format", HeaderFile::Data, [](auto& f) { f[8] = 0x46; }},
      {"data signature", HeaderFile::Data, [](auto& f) { f[15] = static_cast<char>(f[15] ^ 0x21); }},
      {"encrypted flag", HeaderFile::Data, [](auto& f) { f[172] = 1; }},
      {"data format", HeaderFile::Data, [](auto& f) { f[8] = 0x46; }},
      {"data signature", HeaderFile::Data, [](auto& f) { f[15] = static_cast<char>(f[15] ^ 0x21); }},
      {"encrypted flag", HeaderFile::Data, [](auto& f) { f[172] = 1; }},
      // Field definitions.
      {"string size above 512", HeaderFile::Data, [](auto& f) { Put16(f, FieldDefAt(kRepName, 166), 600); }},
      {"string size one more", HeaderFile::Data, [](auto& f) { Put16(f, FieldDefAt(kRepName, 166), 21); }},
      {"string size 0", HeaderFile::Data, [](auto& f) { Put16(f, FieldDefAt(kRepName, 166), 0); }},
      {"field offset", HeaderFile::Data, [](auto& f) { Put16(f, FieldDefAt(kRepName, 172), 999); }},
      {"physical size", HeaderFile::Data, [](auto& f) { Put16(f, FieldDefAt(kRepName, 169), 3); }, true},
      {"physical size no record holds", HeaderFile::Data,
       [](auto& f) { Put16(f, FieldDefAt(kRepName, 169), 0xFFFF); }, true},
      {"field number", HeaderFile::Data, [](auto& f) { Put16(f, FieldDefAt(kRepSeq, 0), 9); }},
      {"calculated mark", HeaderFile::Data, [](auto& f) { f[FieldDefAt(kRepKey, 480)] = 1; }, true},
      {"BLOB compression", HeaderFile::Data, [](auto& f) { f[FieldDefAt(kRepNotes, 479)] = static_cast<char>(200); }},
      // Index file header.
      {"free-page head", HeaderFile::Index, [](auto& f) { Put32(f, 25, 9999); }},
      {"index next page low", HeaderFile::Index, [](auto& f) { Put32(f, 29, 2); }},
      {"index next page high", HeaderFile::Index, [](auto& f) { Put32(f, 29, 9999); }},
      {"primary root page", HeaderFile::Index, [](auto& f) { Put32(f, 34, 9999); }},
      {"secondary parameter page", HeaderFile::Index, [](auto& f) { Put32(f, 162 + 4, 9999); }},
      {"key compression", HeaderFile::Index, [](auto& f) { f[512 + 129] = 9; }},
      {"secondary index count", HeaderFile::Index, [](auto& f) { f[33] = static_cast<char>(200); }},
      // An emptying cut short: the pages are gone, the header still names them.
      {"index pages cut off", HeaderFile::Index, [](auto& f) { f.resize(512 + 32 * 768); }},
      {"index file cut inside its definitions", HeaderFile::Index, [](auto& f) { f.resize(700); }},
      {"index format", HeaderFile::Index, [](auto& f) { f[8] = 7; }},
      {"index signature", HeaderFile::Index, [](auto& f) { f[12] = static_cast<char>(f[12] ^ 0x10); }},
      // BLOB file header.
      {"free-block head", HeaderFile::Blob, [](auto& f) { Put32(f, 25, 9999); }},
      {"next block low", HeaderFile::Blob, [](auto& f) { Put32(f, 29, 1); }},
      {"next block high", HeaderFile::Blob, [](auto& f) { Put32(f, 29, 9999); }},
      {"BLOB file cut inside its header", HeaderFile::Blob, [](auto& f) { f.resize(300); }, false, false},
      {"BLOB format", HeaderFile::Blob, [](auto& f) { f[8] = 5; }},
      {"BLOB signature", HeaderFile::Blob, [](auto& f) { f[20] = static_cast<char>(f[20] ^ 0x01); }},
  };
  const auto before = Rows();
  ASSERT_EQ(before.size(), static_cast<size_t>(kRepRows - 1));
  const std::vector<std::vector<char>> sound = LoadFiles();
  for (const HeaderDamage& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::vector<char>> files = sound;
    row.damage(files[static_cast<size_t>(row.file)]);
    SaveFiles(files);
    // The open keeps an unreadable index file under the backup name, which
    // it never overwrites: the backups of the row before go first.
    RemoveBackups();
    try {
      const RunResult repair = Run(false);
      EXPECT_EQ(repair.sound, row.read_as_sound) << "what the repair found";
      auto expected = before;
      if (!row.notes_kept) {
        for (auto& [key, note] : expected) note.clear();
      }
      EXPECT_EQ(Rows(), expected);
      const RunResult verify = Run(true);
      EXPECT_TRUE(verify.sound) << (verify.lines.empty() ? std::string() : verify.lines.front());
    } catch (const EDUVEZEEngineError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

// Damage a repair cannot mend (a field whose type cannot be told): the
// repair raises 8961 and leaves every file as it was, and so does the next;
// the table is refused as before rather than left not to open.
TEST_F(TableRepairTest, ARepairThatCannotMendTheFieldsLeavesTheFilesAsTheyWere) {
  const std::vector<HeaderDamage> rows = {
      {"field type 0", HeaderFile::Data, [](auto& f) { f[FieldDefAt(kRepSeq, 164)] = 0; }},
      {"field type 0, name blank", HeaderFile::Data,
       [](auto& f) {
         f[FieldDefAt(kRepSeq, 164)] = 0;
         f[FieldDefAt(kRepSeq, 2)] = 0;
       }},
      // Found by the fuzzing below: a run of zeros over Seq's and Notes'
      // definitions after four flipped bits.
      {"fuzzed: bits flipped, 213 zero bytes in the definitions", HeaderFile::Data,
       [](auto& f) {
         for (const auto& [at, bit] : {std::pair{1586, 3}, {3335, 2}, {3420, 5}, {2320, 4}}) {
           f[static_cast<size_t>(at)] = static_cast<char>(f[static_cast<size_t>(at)] ^ (1 << bit));
         }
         std::fill_n(f.begin() + 2882, 213, '\0');
       }},
      {"string size 0 no record confirms", HeaderFile::Data,
       [](auto& f) {
         Put16(f, FieldDefAt(kRepName, 166), 0);
         Put16(f, FieldDefAt(kRepName, 172), 999);
       }},
  };
  const std::vector<std::vector<char>> sound = LoadFiles();
  for (const HeaderDamage& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::vector<char>> files = sound;
    row.damage(files[static_cast<size_t>(row.file)]);
    SaveFiles(files);
    for (int attempt = 0; attempt < 2; ++attempt) {
      RemoveBackups();
      try {
        const RunResult repair = Run(false);
        ADD_FAILURE() << "the repair returned " << repair.sound << ", first line "
                      << (repair.lines.empty() ? std::string() : repair.lines.front());
      } catch (const EDUVEZEEngineError& error) {
        EXPECT_EQ(GetEngineErrorCode(error), DUVEZE_HEADERCORRUPT) << error.what();
      }
      for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(LoadBytes(Paths()[i]) == files[i]) << Paths()[i];
    }
  }
}

// The data file's header and field definitions damaged at random (bits
// flipped, then a run of bytes overwritten in the definitions with random
// bytes, zeros or 0xFF), repaired
// once: the repair raises and leaves the files as they were, or it returns
// and the table opens, reads every row and verifies clean. Rounds from a
// fixed seed; QVD_HEADER_FUZZ_ROUNDS runs more, QVD_HEADER_FUZZ_SEED another
// series.
TEST_F(TableRepairTest, FuzzedHeadersRepairOnceOrNotAtAll) {
  const char* rounds_text = std::getenv("QVD_HEADER_FUZZ_ROUNDS");
  const char* seed_text = std::getenv("QVD_HEADER_FUZZ_SEED");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 60;
  const unsigned first_seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 0)) : 0x4EAD0000u;
  const std::vector<std::vector<char>> sound = LoadFiles();
  const size_t definitions_end = FieldDefAt(kRepNotes + 1, 0);
  ASSERT_LE(definitions_end, sound[0].size());
  int repaired = 0;
  for (int round = 0; round < rounds; ++round) {
    const unsigned seed = first_seed + static_cast<unsigned>(round);
    std::mt19937 random(seed);
    std::vector<std::vector<char>> files = sound;
    std::vector<char>& data = files[0];
    std::string damage;
    for (int flips = 1 + static_cast<int>(random() % 6); flips > 0; --flips) {
      const size_t at = random() % definitions_end;
      const int bit = static_cast<int>(random() % 8);
      data[at] = static_cast<char>(data[at] ^ (1 << bit));
      damage += "bit " + std::to_string(bit) + " of " + std::to_string(at) + "; ";
    }
    if (random() % 2) {
      const size_t at = FieldDefAt(1, 0) + random() % (definitions_end - FieldDefAt(1, 0));
      const size_t length = std::min<size_t>(1 + random() % 300, definitions_end - at);
      const int mode = static_cast<int>(random() % 3);  // random bytes, zeros, 0xFF
      for (size_t i = 0; i < length; ++i) {
        data[at + i] = mode == 0 ? static_cast<char>(random()) : mode == 1 ? '\0' : '\xFF';
      }
      damage += std::to_string(length) + " bytes at " + std::to_string(at) + " (mode " + std::to_string(mode) + ")";
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + damage);
    SaveFiles(files);
    RemoveBackups();
    const std::vector<std::vector<char>> before = LoadFiles();
    try {
      Run(false);
    } catch (const EDUVEZEEngineError& error) {
      for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(LoadBytes(Paths()[i]) == before[i]) << "a repair that raised " << error.what() << " changed "
                                                        << Paths()[i];
      }
      continue;
    }
    ++repaired;
    try {
      auto cursor = OpenRep(false);
      std::vector<uint8_t> record(cursor->RecordSize());
      cursor->SetIndexNumber(kNaturalOrder);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == 0) {
      }
      cursor.reset();
      const RunResult verify = Run(true);
      EXPECT_TRUE(verify.sound) << "after one repair: " << (verify.lines.empty() ? std::string() : verify.lines.front());
    } catch (const EDUVEZEEngineError& error) {
      ADD_FAILURE() << "a repaired table: " << error.what();
    }
    if (HasFailure()) return;
  }
  std::printf("%d rounds, %d repaired, %d refused\n", rounds, repaired, rounds - repaired);
  EXPECT_GT(repaired, 0);
}

}  // namespace
}  // namespace engine::testing
