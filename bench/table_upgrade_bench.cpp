// Upgrade of an old table (version 3: 20,000 records of a string, an
// integer and a packed decimal, a unique index on the string) per record,
// beside a plain copy of the same bytes (the three old files read and
// written to new files and flushed, as the upgrade flushes its new files).
// The upgrade's time includes its closing repair, which rebuilds the index.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/legacy_table_writer.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace {

// Builds the old table's files in memory once, then writes them into a temporary directory for
// both benchmarks. The upgrade changes its input, so it gets a fresh pair of files before every
// iteration, with the clock paused. The copy only reads its source, so one pair written before the
// loop serves all iterations. Both report items as records, which makes their rates directly
// comparable.
constexpr int kUpgradeRecords = 20000;

// The static is built on the first call and reused after that. Both callers first reach it outside
// the timed part, so generating the records is not measured.
const engine::testing::LegacyFiles& OldFiles() {
  static const engine::testing::LegacyFiles files = [] {
    engine::testing::LegacyTable table;
    table.Version = 3;
    auto field = [](const char* name, uint8_t type, uint8_t size, uint8_t decimals) {
      engine::testing::LegacyField made;
      made.Name = name;
      made.Type = type;
      made.Size = size;
      made.Decimals = decimals;
      return made;
    };
    table.Fields = {field("Name", 1, 20, 0), field("Count", 6, 0, 0), field("Amount", 8, 0, 2)};
    engine::testing::LegacyIndex index;
    index.KeyLength = 22;
    index.Unique = 1;
    // Field numbers count from 1 here, so this is Name.
    index.Fields = {1};
    table.Indexes = {index};
    for (int i = 0; i < kUpgradeRecords; ++i) {
      char name[21] = {};
      // 7919 shares no factor with 20000, so the products modulo 20000 hit each number once: the
      // names stay unique, as the index demands, but arrive out of order. For example i = 1 gives
      // item007919 and i = 3 gives item003757.
      std::snprintf(name, sizeof(name), "item%06d", (i * 7919) % kUpgradeRecords);
      std::string count(4, '\0');
      platform::StoreLE32(count.data(), static_cast<uint32_t>(i));
      std::string amount(8, '\0');
      platform::StoreLE64(amount.data(), static_cast<uint64_t>(int64_t{i} * 1000 + 2));
      engine::testing::LegacyRecord record;
      record.RecordID = static_cast<uint32_t>(i + 1);
      // The whole 21-byte buffer is stored, zero padding included, not just the 10 characters of
      // text.
      record.Values = {std::string(name, sizeof(name)), count, amount};
      table.Records.push_back(std::move(record));
    }
    // Equals the highest RecordID given out above, since IDs run from 1 to 20000.
    table.LastCounter = kUpgradeRecords;
    return engine::testing::BuildLegacyFiles(table);
  }();
  return files;
}

void WriteOld(const std::string& stem) {
  engine::testing::WriteLegacyFile(stem + ".dat", OldFiles().Data);
  engine::testing::WriteLegacyFile(stem + ".idx", OldFiles().Index);
}

void BM_UpgradeTable(benchmark::State& state) {
  engine::TDataEngine engine;
  engine::UseDataSessions(engine);
  engine.Startup("duveze.lck");
  engine::SetDataEngine(&engine);
  platform::testing::TempDir dir;
  engine::TDataSession& session = engine.AddSession();
  engine::TDataDirectory& directory = session.OpenDirectory("Bench", dir.path(), false, false, false);
  for (auto _ : state) {
    state.PauseTiming();
    // Clears the previous iteration's results so that the upgrade meets the old format again. The
    // engine keeps running across iterations, so the file name given to Startup is spared.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename() != "duveze.lck") std::filesystem::remove(entry.path());
    }
    WriteOld(dir / "Old");
    engine::TDataCursor cursor(directory, false);
    cursor.SetTableName("Old");
    cursor.Exclusive = true;
    // The cursor is made before the clock resumes, but its destruction at the end of the loop body
    // is timed.
    state.ResumeTiming();
    cursor.UpgradeTable(false, false);
  }
  state.SetItemsProcessed(state.iterations() * kUpgradeRecords);
  // Unregisters the engine before this local object is destroyed.
  engine::SetDataEngine(nullptr);
}
BENCHMARK(BM_UpgradeTable)->Unit(benchmark::kMillisecond);

// The same bytes copied file by file in 64 KiB pieces, each copy flushed.
void BM_UpgradeFileCopy(benchmark::State& state) {
  platform::testing::TempDir dir;
  WriteOld(dir / "Old");
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    for (const char* extension : {".dat", ".idx"}) {
      const int in = ::open((dir / (std::string("Old") + extension)).c_str(), O_RDONLY | O_CLOEXEC);
      // O_TRUNC lets each iteration overwrite the copy left by the one before.
      const int out =
          ::open((dir / (std::string("Copy") + extension)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ssize_t got = 0;
      while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
        if (::write(out, buffer.data(), static_cast<size_t>(got)) != got) state.SkipWithError("short write");
      }
      ::fsync(out);
      ::close(out);
      ::close(in);
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpgradeRecords);
}
BENCHMARK(BM_UpgradeFileCopy)->Unit(benchmark::kMillisecond);

}  // namespace
