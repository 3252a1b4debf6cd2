// The three files of a small table (data, index, BLOB) damaged at random:
// bits flipped, runs overwritten, files cut short or extended, one to three
// changes per round from a fixed seed. Each round opens and reads the
// table, verifies it, repairs it and reads it again, under the sanitizers:
//
//   - nothing but the engine's coded errors comes out of any step;
//   - a table that verification passes opens and reads in every order;
//   - a repair that raises leaves the table's files as they were;
//   - a repair that returns leaves a table that opens, reads and verifies
//     (one that cannot fix a fault raises instead).
//
// The table's notes are stored plain, and compressed: a compressed value's
// bytes must also inflate, which no chain check shows.
//
// Each table runs about ten seconds of rounds; QVD_DAMAGE_FUZZ_ROUNDS runs
// more by hand, QVD_DAMAGE_FUZZ_SEED another series, and
// QVD_DAMAGE_FUZZ_SHOW prints each refused damage and the repairs' lines.
// The run ends with a summary: rounds, repairs, and the codes of refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/cursors/tests/repair_test_support.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/data_file_header.h"

namespace engine::testing {
namespace {

// One change to one file, described for the failure message.
struct FileDamage {
  std::string text;
};

FileDamage DamageOneFile(std::mt19937& random, std::vector<char>& file, const char* name) {
  const size_t size = file.size();
  // Half the changes land in the first 1,100 bytes: the headers, the data
  // file's field definitions and the first units, where a byte matters most.
  auto position = [&](size_t span) {
    const size_t limit = random() % 2 ? std::min<size_t>(1100, span) : span;
    return limit == 0 ? size_t{0} : static_cast<size_t>(random() % limit);
  };
  switch (random() % 8) {
    case 0:
    case 1:
    case 2: {
      if (size == 0) break;
      const size_t at = position(size);
      const int bit = static_cast<int>(random() % 8);
      file[at] = static_cast<char>(file[at] ^ (1 << bit));
      return {std::string(name) + ": bit " + std::to_string(bit) + " of byte " + std::to_string(at)};
    }
    case 3:
    case 4: {
      if (size == 0) break;
      const size_t at = position(size);
      // Mostly a few bytes; sometimes the better part of a unit.
      const size_t longest = random() % 4 == 0 ? 1024 : 64;
      const size_t length = std::min<size_t>(1 + random() % longest, size - at);
      const int mode = static_cast<int>(random() % 3);  // random bytes, zeros, 0xFF
      for (size_t i = 0; i < length; ++i) {
        file[at + i] = mode == 0 ? static_cast<char>(random()) : mode == 1 ? '\0' : '\xFF';
      }
      return {std::string(name) + ": " + std::to_string(length) + " bytes overwritten at " + std::to_string(at) +
              " (mode " + std::to_string(mode) + ")"};
    }
    case 5:
    case 6: {
      // Mostly a little off the end (a torn last unit), sometimes deep.
      const size_t cut = random() % 2 ? std::min<size_t>(size, 1 + random() % 700) : random() % (size + 1);
      file.resize(size - cut);
      return {std::string(name) + ": cut to " + std::to_string(file.size())};
    }
    default: {
      const size_t extra = 1 + random() % 2000;
      const bool zeros = random() % 2 == 0;
      for (size_t i = 0; i < extra; ++i) file.push_back(zeros ? '\0' : static_cast<char>(random()));
      return {std::string(name) + ": " + std::to_string(extra) + (zeros ? " zero" : " random") + " bytes added"};
    }
  }
  return {std::string(name) + ": empty, left alone"};
}

class TableDamageFuzzTest : public TableRepairTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  uint8_t NotesCompression() const override { return GetParam(); }

  // Reads every active row in natural order and in the order of every
  // index, every field of it as the table now defines it (a repair may
  // have found a field's type damaged beyond mending), BLOBs whole.
  void ReadAll() {
    auto cursor = OpenRep(false);
    TDataTable& table = *cursor->Table();
    std::vector<uint8_t> record(cursor->RecordSize());
    std::vector<uint8_t> value(size_t{2} * kMaxRecordSize);
    std::vector<uint8_t> orders = {kNaturalOrder, kPrimaryIndex};
    for (uint8_t i = 1; i <= table.GetIndexCount(); ++i) orders.push_back(i);
    for (const uint8_t order : orders) {
      cursor->SetIndexNumber(order);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == 0) {
        for (uint16_t f = 1; f <= table.GetFieldCount(); ++f) {
          if (table.GetFieldDef(f)->DataType() == kTypeBlob) {
            cursor->OpenBlob(f, record.data(), false, 0, false);
            std::string note(cursor->GetBlobSize(f, record.data()), '\0');
            if (!note.empty()) cursor->GetBlob(f, record.data(), 0, static_cast<uint32_t>(note.size()), note.data());
            cursor->FreeBlob(f, record.data(), false);
          } else {
            bool null = true;
            cursor->GetFieldData(f, record.data(), null, value.data());
          }
        }
      }
    }
  }

  // ReadAll's failure as text, or empty when it read every order.
  std::string ReadFailure() {
    try {
      ReadAll();
      return {};
    } catch (const EDUVEZEEngineError& error) {
      return "read failed: " + std::to_string(GetEngineErrorCode(error)) + " " + error.what();
    }
  }

  std::vector<std::vector<char>> Files() {
    std::vector<std::vector<char>> files;
    for (const auto& path : Paths()) files.push_back(LoadBytes(path));
    return files;
  }
};

TEST_P(TableDamageFuzzTest, DamagedFilesOpenVerifyRepairAndRead) {
  const char* rounds_text = std::getenv("QVD_DAMAGE_FUZZ_ROUNDS");
  const char* seed_text = std::getenv("QVD_DAMAGE_FUZZ_SEED");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 120;
  const unsigned first_seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 0)) : 0xDA3A0000u;
  const std::vector<std::vector<char>> sound = Files();
  const char* const names[] = {"data", "index", "BLOB"};
  const std::vector<std::string> backups = {PathOf("Rep.dbk"), PathOf("Rep.ibk"), PathOf("Rep.bbk")};
  int repaired = 0;
  std::map<int, int> refusals;  // the codes repairs raised, for the summary
  for (int round = 0; round < rounds; ++round) {
    const unsigned seed = first_seed + static_cast<unsigned>(round);
    std::mt19937 random(seed);
    std::vector<std::vector<char>> files = sound;
    std::string damage;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      const size_t which = random() % files.size();
      damage += (damage.empty() ? "" : "; ") + DamageOneFile(random, files[which], names[which]).text;
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + damage);
    for (size_t i = 0; i < files.size(); ++i) SaveBytes(Paths()[i], files[i]);
    for (const auto& path : backups) std::remove(path.c_str());

    // Open and read as any program would; a refusal is the engine's error.
    try {
      ReadAll();
    } catch (const EDUVEZEEngineError&) {
    }

    // Verification: what it passes opens and reads.
    bool verified = false;
    try {
      verified = Run(true).sound;
    } catch (const EDUVEZEEngineError&) {
    }
    if (verified) { EXPECT_EQ(ReadFailure(), "") << "verification passed a table that does not read"; }

    // Repair.
    const std::vector<std::vector<char>> before = Files();
    RunResult repair;
    try {
      repair = Run(false);
    } catch (const EDUVEZEEngineError& error) {
      ++refusals[GetEngineErrorCode(error)];
      if (std::getenv("QVD_DAMAGE_FUZZ_SHOW")) std::printf("refused %d: %s\n", GetEngineErrorCode(error), damage.c_str());
      EXPECT_TRUE(Files() == before) << "a repair that raised " << GetEngineErrorCode(error) << " (" << error.what()
                                     << ") changed the table's files";
      continue;
    }
    const bool cannot = std::any_of(repair.lines.begin(), repair.lines.end(), [](const std::string& line) {
      return line.ends_with("error cannot be fixed");
    });
    if (std::getenv("QVD_DAMAGE_FUZZ_SHOW")) for (const auto& line : repair.lines) std::printf("  repair: %s\n", line.c_str());
    // A repair that cannot make the table whole raises instead.
    EXPECT_FALSE(cannot) << "a repair returned with a fault it cannot fix";
    ++repaired;
    EXPECT_EQ(ReadFailure(), "") << "a repaired table does not read";
    RunResult again;
    EXPECT_NO_THROW(again = Run(true));
    EXPECT_TRUE(again.sound) << (again.lines.empty() ? std::string() : again.lines.front());
    if (std::getenv("QVD_DAMAGE_FUZZ_SHOW")) for (const auto& line : again.lines) std::printf("  again: %s\n", line.c_str());
  }
  std::string summary;
  for (const auto& [code, count] : refusals) summary += " " + std::to_string(code) + " x" + std::to_string(count);
  std::printf("%d rounds, %d repaired, refused:%s\n", rounds, repaired, summary.empty() ? " none" : summary.c_str());
  EXPECT_GT(repaired, rounds / 2);
}

INSTANTIATE_TEST_SUITE_P(Notes, TableDamageFuzzTest, ::testing::Values(uint8_t{0}, uint8_t{6}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           return info.param == 0 ? std::string("Plain") : std::string("Compressed");
                         });

}  // namespace
}  // namespace engine::testing
