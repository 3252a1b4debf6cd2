// Index pages and BLOB blocks.
//
// Packing: one full 4,096-byte leaf page of 20-byte keys, for each key
// compression, and one inner page, unpacked from its disk image and packed
// again (TPage::ReadFrom + TPage::WriteTo), beside a 4 KB pread from the
// page cache: a cache miss costs at least that read, and packing should not
// cost more. The encrypted table's cost (the page deciphered and enciphered
// again) is reported apart. Counters: our and the pread's time per page in
// microseconds, and our time over the pread's ("ratio").
//
// BLOBs: a 1 MB value written as a chain of 4 KB blocks through TBlobFile
// and read back (a new open, so through the file's read-ahead), beside
// SQLite writing the same value into a table in one transaction and reading
// it back, and beside the bare pwrite and pread of 1 MB. Durability is
// matched: nothing is forced to disk (SQLite with synchronous=OFF and its
// journal in memory). The reported time is ours; counters give SQLite's and
// the floor's, and our time over SQLite's ("ratio").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/block.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_password.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::BenchTable;
using bench::Clock;
using bench::Engine;
using bench::Seconds;

// A table's data file and index file (4,096-byte pages) or BLOB file
// (4,096-byte blocks) in a fresh directory.
struct Table {
  explicit Table(bool encrypted = false) : password(e.engine, nullptr) {
    password.SetPassword("Bench");
    if (encrypted) owner.password = &password;
    data = std::make_unique<engine::TDataFile>(e.engine, &owner);
    data->FileName = dir / "Parts.dat";
    data->CreateFile();
    data->SetHeaderProperties(0, 0, 0, 4096, 4096, "", encrypted ? password.EncipheredDigest() : engine::TMD5Digest{},
                              encrypted, 0);
    engine::TFieldDefinition blob;
    blob.SetNumber(1);
    blob.SetName("Notes");
    blob.SetDataType(3);
    engine::SetFieldPhysicalSize(blob);
    blob.SetOffset(25);
    data->BuildFieldDefs(std::vector<engine::TFieldDefinition>{blob});
    data->WriteHeader(true);
    data->WriteFieldDefs();
  }
  ~Table() {
    if (blob && blob->Opened()) {
      blob->FlushBuffers(false);
      blob->Close();
    }
    if (index) index->Close();
    data->Close();
  }
  Engine e;
  platform::testing::TempDir dir;
  BenchTable owner;
  engine::TDataPassword password;
  std::unique_ptr<engine::TDataFile> data;
  std::unique_ptr<engine::TIndexFile> index;
  std::unique_ptr<engine::TBlobFile> blob;
};

// --- Pages ------------------------------------------------------------------------

constexpr uint32_t kPageSize = 4096;
constexpr uint16_t kKeyLength = 20;

// Keys as a 19-character string field makes them: the presence byte, then
// "Part " and a number, zero-filled.
std::vector<std::vector<uint8_t>> Keys(size_t count) {
  std::vector<std::vector<uint8_t>> keys;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> key(kKeyLength, 0);
    key[0] = 1;
    const std::string text = "Part " + std::to_string(100000 + i * 7);
    std::memcpy(&key[1], text.data(), text.size());
    keys.push_back(std::move(key));
  }
  return keys;
}

// The disk image of a full page of `kind` for an index with `compression`.
std::vector<uint8_t> FullPage(Table& table, uint8_t kind, uint8_t compression, engine::TPage& page) {
  engine::TIndexDefinition definition;
  definition.SetName("ByName");
  definition.SetKeyLength(kKeyLength);
  definition.SetUnique(true);
  definition.SetCompression(compression);
  table.index->SetIndexDef(1, definition);
  page.Clear(1);
  page.SetKind(kind);
  const std::vector<std::vector<uint8_t>> keys = Keys(2000);
  int32_t position = 0;
  for (const auto& key : keys) {
    page.InsertEntry(key.data(), position);
    page.SetEntryRecord(position, static_cast<uint32_t>(position * 3));
    if (kind == engine::kInnerPage) page.SetEntryKeyCount(position, 150);
    page.AdjustPackedSize(position, true);
    if (page.IsOverfull()) {
      page.AdjustPackedSize(position, false);
      page.DeleteEntry(position);
      break;
    }
  }
  std::vector<uint8_t> image(kPageSize);
  page.WriteTo(image.data());
  return image;
}

// One 4 KB pread of a file in the page cache.
struct PreadFloor {
  explicit PreadFloor(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint8_t> bytes(64 * kPageSize, 0x5A);
    (void)!pwrite(fd, bytes.data(), bytes.size(), 0);
    (void)!pread(fd, bytes.data(), bytes.size(), 0);  // in the page cache
  }
  ~PreadFloor() { close(fd); }
  void Once(int i) { (void)!pread(fd, buffer, kPageSize, static_cast<off_t>(i % 64) * kPageSize); }
  int fd;
  uint8_t buffer[kPageSize];
};

void Pages(benchmark::State& state, uint8_t kind, uint8_t compression, bool encrypted) {
  Table table(encrypted);
  table.index = std::make_unique<engine::TIndexFile>(table.e.engine, &table.owner, *table.data);
  table.index->FileName = table.dir / "Parts.idx";
  table.index->CreateFile();
  engine::TPage page(*table.index);
  const std::vector<uint8_t> image = FullPage(table, kind, compression, page);
  std::vector<uint8_t> out(kPageSize);
  PreadFloor floor(table.dir / "floor.bin");

  constexpr int kRounds = 20000;
  double ours = 0, preads = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      page.ReadFrom(image.data());
      page.WriteTo(out.data());
      benchmark::DoNotOptimize(out.data());
    }
    const double engine_time = Seconds(start);
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) floor.Once(i);
    preads += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  const double runs = static_cast<double>(state.iterations()) * kRounds;
  state.counters["entries"] = page.GetEntryCount();
  state.counters["ours_us"] = ours / runs * 1e6;
  state.counters["pread_us"] = preads / runs * 1e6;
  state.counters["ratio"] = ours / preads;
  state.SetItemsProcessed(state.iterations() * kRounds);
}

void BM_LeafPage(benchmark::State& state) {
  Pages(state, engine::kLeafPage, static_cast<uint8_t>(state.range(0)), false);
}
void BM_InnerPage(benchmark::State& state) { Pages(state, engine::kInnerPage, 0, false); }
void BM_LeafPageEncrypted(benchmark::State& state) {
  Pages(state, engine::kLeafPage, static_cast<uint8_t>(state.range(0)), true);
}
BENCHMARK(BM_LeafPage)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_InnerPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LeafPageEncrypted)->Arg(0)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- BLOBs --------------------------------------------------------------------------

constexpr uint32_t kBlobSize = 1 << 20;

std::vector<uint8_t> BlobValue() {
  std::vector<uint8_t> value(kBlobSize);
  std::mt19937 random(9);
  for (uint8_t& byte : value) byte = static_cast<uint8_t>(random());
  return value;
}

// Writes `value` as a new chain from block 1: each block linked to the next,
// stamped, the total size in the first.
void EngineWrite(Table& table, const std::vector<uint8_t>& value) {
  engine::TBlobFile& file = *table.blob;
  file.EmptyFile();
  const uint32_t room = file.BlockSize() - static_cast<uint32_t>(engine::kBlockHeaderSize);
  const uint32_t blocks = (kBlobSize + room - 1) / room;
  uint32_t done = 0;
  for (uint32_t n = 1; n <= blocks; ++n) {
    engine::TBlock* block = nullptr;
    file.GetBlock(nullptr, static_cast<int32_t>(file.GetFreeBlobBlock()), false, 0, block);
    block->SetPriorBlock(n - 1);
    block->SetNextBlock(n < blocks ? n + 1 : 0);
    block->SetBlobStamp(77);
    block->SetBlobSize(n == 1 ? kBlobSize : 0);
    const uint32_t count = std::min(room, kBlobSize - done);
    block->WriteData(0, count, value.data() + done);
    done += count;
    file.ReleaseBuffer(block);
  }
  file.FlushBuffers(false);
  file.WriteHeader(false);
}

uint64_t EngineRead(Table& table, std::vector<uint8_t>& value) {
  engine::TBlobFile& file = *table.blob;
  value.resize(kBlobSize);
  uint32_t done = 0;
  for (uint32_t n = 1; n != 0;) {
    engine::TBlock* block = nullptr;
    file.GetBlock(nullptr, static_cast<int32_t>(n), true, 1, block);
    done += block->ReadData(0, std::min(block->DataCapacity(), kBlobSize - done), value.data() + done);
    n = block->GetNextBlock();
    file.ReleaseBuffer(block);
  }
  return done;
}

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
  return db;
}

void SqliteWrite(const std::string& path, const std::vector<uint8_t>& value) {
  std::filesystem::remove(path);
  sqlite3* db = OpenSqlite(path);
  sqlite3_exec(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body BLOB)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO notes VALUES(1, ?)", -1, &insert, nullptr);
  sqlite3_bind_blob(insert, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  sqlite3_step(insert);
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

uint64_t SqliteRead(const std::string& path, std::vector<uint8_t>& value) {
  sqlite3* db = OpenSqlite(path);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT body FROM notes WHERE id = 1", -1, &select, nullptr);
  uint64_t got = 0;
  if (sqlite3_step(select) == SQLITE_ROW) {
    got = static_cast<uint64_t>(sqlite3_column_bytes(select, 0));
    value.assign(static_cast<const uint8_t*>(sqlite3_column_blob(select, 0)),
                 static_cast<const uint8_t*>(sqlite3_column_blob(select, 0)) + got);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return got;
}

uint64_t Floor(const std::string& path, const std::vector<uint8_t>& value, std::vector<uint8_t>& back) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  (void)!pwrite(fd, value.data(), value.size(), 0);
  back.resize(value.size());
  const ssize_t got = pread(fd, back.data(), back.size(), 0);
  close(fd);
  return static_cast<uint64_t>(got);
}

void BM_Blob1MB(benchmark::State& state) {
  Table table;
  table.blob = std::make_unique<engine::TBlobFile>(table.e.engine, &table.owner, *table.data);
  table.blob->FileName = table.dir / "Parts.blb";
  table.blob->CreateFile();
  const std::vector<uint8_t> value = BlobValue();
  std::vector<uint8_t> back;
  double ours = 0, ours_write = 0, sqlite = 0, sqlite_write = 0, floor = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    EngineWrite(table, value);
    table.blob->Close();
    table.blob->Open();
    const double write_time = Seconds(start);
    benchmark::DoNotOptimize(EngineRead(table, back));
    const double engine_time = Seconds(start);
    if (back != value) state.SkipWithError("the BLOB read back differs");

    start = Clock::now();
    SqliteWrite(table.dir / "notes.db", value);
    sqlite_write += Seconds(start);
    benchmark::DoNotOptimize(SqliteRead(table.dir / "notes.db", back));
    sqlite += Seconds(start);

    start = Clock::now();
    benchmark::DoNotOptimize(Floor(table.dir / "floor.bin", value, back));
    floor += Seconds(start);
    ours += engine_time;
    ours_write += write_time;
    state.SetIterationTime(engine_time);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["write_ms"] = ours_write / runs * 1000;
  state.counters["sqlite_ms"] = sqlite / runs * 1000;
  state.counters["sqlite_write_ms"] = sqlite_write / runs * 1000;
  state.counters["floor_ms"] = floor / runs * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetBytesProcessed(state.iterations() * int64_t{kBlobSize} * 2);
}
BENCHMARK(BM_Blob1MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
