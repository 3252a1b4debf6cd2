// A table's data file beside SQLite and beside the bare system calls, in the
// same run: appending 100,000 records of 96 bytes and flushing them; reading
// them back by number in order and at random, cold (a newly opened file, its
// cache empty) and warm (the same open file again). Durability is matched:
// neither side forces anything to disk (SQLite with synchronous=OFF and its
// journal in a file). The reported time is the data file's; the counters give
// SQLite's and the floor's times and the data file's time over SQLite's
// ("ratio") measured in the same iterations.
//
// And the cost of noticing another process's change: a table read lock in
// the lock file, a refresh of the data header and the unlock, beside two
// fcntl calls (lock and unlock, F_OFD_SETLK) around one 512-byte pread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/record.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::BenchTable;
using bench::Clock;
using bench::Engine;
using bench::Seconds;
using engine::TDataFile;
using engine::TRecord;

// The one record count sizes the engine's file, the SQLite table, the floor file and the read
// passes, so that the sides do equal work. EngineAppend builds the engine's file for the append,
// read and lock benchmarks alike; Reads then sends EngineRead, SQLite and FloorRead over the same
// records. The timing loops sum the seconds of each side, but pass only the engine's to
// SetIterationTime, so the peers appear in the counters alone.
constexpr int32_t kRecords = 100000;

// --- The three writers ---------------------------------------------------------

void EngineAppend(engine::TDataEngine& engine, const std::string& path) {
  // Declared before the file, which is given its address, so that it is destroyed after the file.
  BenchTable table;
  TDataFile file(engine, &table);
  file.FileName = path;
  file.CreateFile();
  file.BuildFieldDefs(bench::StockFields());
  for (int32_t n = 1; n <= kRecords; ++n) {
    TRecord* record = nullptr;
    // The buffer comes back through the last argument and is paired with the ReleaseBuffer that
    // ends the round; record and data are not used after that.
    file.GetRecord(nullptr, n, false, 0, record);
    record->SetPhysicalNumber(static_cast<uint32_t>(n));
    uint8_t* data = record->Data();
    platform::StoreLE32(data + 5, file.NextRecordID());
    bench::FillStockRecord(data, n);
    record->SetDirty(true);
    file.IncRecordCount();
    file.ReleaseBuffer(record);
  }
  // The header is written once, after the loop, and so after the last IncRecordCount and
  // NextRecordID rather than once per record.
  file.FlushBuffers(false);
  file.WriteHeader(true);
  file.WriteFieldDefs();
  file.Close();
}

void BM_Append100k(benchmark::State& state) {
  Engine e;
  platform::testing::TempDir dir;
  double sqlite = 0, floor = 0, ours = 0;
  for (auto _ : state) {
    // Runs before the clock starts, so deleting the previous iteration's file is not timed. In the
    // first iteration there is no such file, and remove then just returns false.
    std::filesystem::remove(dir / "parts.dat");
    auto start = Clock::now();
    EngineAppend(e.engine, dir / "parts.dat");
    const double engine_time = Seconds(start);
    start = Clock::now();
    bench::AppendStockSqlite(dir / "parts.db", false, kRecords);
    sqlite += Seconds(start);
    start = Clock::now();
    bench::AppendStockFloor(dir / "floor.dat", false, kRecords);
    floor += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  const double runs = static_cast<double>(state.iterations());
  // The sums are in seconds over all iterations: 1.5 s over 5 iterations gives 300 ms. The ratio
  // below divides the two sums, so it needs no division by the runs.
  state.counters["sqlite_ms"] = sqlite / runs * 1000;
  state.counters["floor_ms"] = floor / runs * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Append100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- Reading back ------------------------------------------------------------------

struct ReadSet {
  // The members are declared further down but are already constructed when this body runs, so the
  // engine and the folder are ready for both writers. The order starts as 1..kRecords because
  // record numbers begin at 1, not 0.
  ReadSet() {
    EngineAppend(e.engine, dir / "parts.dat");
    bench::AppendStockSqlite(dir / "parts.db", false, kRecords);
    order.resize(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) order[i] = i + 1;
  }
  // The fixed seed repeats the same order from run to run. A shuffle only permutes, so each record
  // is still read exactly once.
  void Shuffle() {
    std::mt19937 random(5);
    std::shuffle(order.begin(), order.end(), random);
  }
  Engine e;
  platform::testing::TempDir dir;
  std::vector<int32_t> order;
};

// The loop follows the given order in either mode; in_order only changes what GetRecord is told. A
// caller passing true must therefore hand over ascending numbers, as Reads does by shuffling only
// when it is false.
uint64_t EngineRead(TDataFile& file, const std::vector<int32_t>& order, bool in_order) {
  // The value is loaded from one byte past the field's offset. FloorRead uses the same position,
  // so both sum the same four bytes of a record.
  const size_t count_at = bench::StockLayout().count + 1u;
  // 64 bits wide because the total outgrows 32 bits: counts of 1 to 100,000 add up to
  // 5,000,050,000.
  uint64_t sum = 0;
  for (int32_t n : order) {
    TRecord* record = nullptr;
    file.GetRecord(nullptr, n, in_order, in_order ? 1 : 0, record);
    sum += platform::LoadLE32(record->Data() + count_at);
    file.ReleaseBuffer(record);
  }
  return sum;
}

// In order, the floor ignores the order vector and reads blocks of 512 records; at random it makes
// one 96-byte pread per number, 100,000 in all.
uint64_t FloorRead(const std::string& path, const std::vector<int32_t>& order, bool in_order) {
  const size_t count_at = bench::StockLayout().count + 1u;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Records start at byte 2816, and record n lies at 2816 + (n - 1) * 96; record 513, the first of
  // the second block, is at 51,968.
  const int64_t area = 512 + 3 * 768;
  uint64_t sum = 0;
  if (in_order) {
    std::vector<uint8_t> chunk(96 * 512);
    for (int32_t n = 1; n <= kRecords; n += 512) {
      // The last block is short: 195 full blocks cover 99,840 records, so at n = 99,841 the count
      // is 160. Without the limit the loop would sum past the last record.
      const int32_t count = std::min(512, kRecords - n + 1);
      (void)!pread(fd, chunk.data(), static_cast<size_t>(count) * 96, area + int64_t{n - 1} * 96);
      for (int32_t i = 0; i < count; ++i) sum += platform::LoadLE32(&chunk[i * 96 + count_at]);
    }
  } else {
    uint8_t record[96];
    for (int32_t n : order) {
      (void)!pread(fd, record, 96, area + int64_t{n - 1} * 96);
      sum += platform::LoadLE32(record + count_at);
    }
  }
  close(fd);
  return sum;
}

// Cold refers to the caches of the engine and SQLite. ReadSet has just written the files and
// nothing here drops the operating system's page cache, so a cold pass need not reach the disk.
void Reads(benchmark::State& state, bool in_order, bool warm) {
  ReadSet set;
  if (!in_order) set.Shuffle();
  BenchTable table;
  // The warm file and database are opened in both modes, but a cold run never reads through them;
  // it opens its own inside the loop.
  TDataFile warm_file(set.e.engine, &table);
  warm_file.FileName = set.dir / "parts.dat";
  warm_file.Open();
  sqlite3* warm_db = bench::OpenStockSqlite(set.dir / "parts.db", false);
  sqlite3_stmt* warm_select = nullptr;
  sqlite3_prepare_v2(warm_db, "SELECT name, count, price FROM parts WHERE id = ?", -1, &warm_select, nullptr);
  if (warm) {  // one pass each first
    EngineRead(warm_file, set.order, in_order);
    bench::ReadStockSqlite(warm_select, set.order);
  }
  double sqlite = 0, floor = 0, ours = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (warm) {
      benchmark::DoNotOptimize(EngineRead(warm_file, set.order, in_order));
    } else {
      // Opening is part of the cold time, and so is destroying the file, since this block ends
      // before the clock is read. The SQLite side likewise times its open, prepare, finalize and
      // close.
      TDataFile file(set.e.engine, &table);
      file.FileName = set.dir / "parts.dat";
      file.Open();
      benchmark::DoNotOptimize(EngineRead(file, set.order, in_order));
    }
    const double engine_time = Seconds(start);
    start = Clock::now();
    if (warm) {
      benchmark::DoNotOptimize(bench::ReadStockSqlite(warm_select, set.order));
    } else {
      sqlite3* db = bench::OpenStockSqlite(set.dir / "parts.db", false);
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "SELECT name, count, price FROM parts WHERE id = ?", -1, &select, nullptr);
      benchmark::DoNotOptimize(bench::ReadStockSqlite(select, set.order));
      // The statement has to be finalized before the close, because sqlite3_close refuses a
      // connection that still has prepared statements.
      sqlite3_finalize(select);
      sqlite3_close(db);
    }
    sqlite += Seconds(start);
    start = Clock::now();
    benchmark::DoNotOptimize(FloorRead(set.dir / "parts.dat", set.order, in_order));
    floor += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  sqlite3_finalize(warm_select);
  sqlite3_close(warm_db);
  const double runs = static_cast<double>(state.iterations());
  state.counters["sqlite_ms"] = sqlite / runs * 1000;
  state.counters["floor_ms"] = floor / runs * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The two flags are in_order and warm, in that order.
void BM_ReadInOrderCold(benchmark::State& state) { Reads(state, true, false); }
void BM_ReadInOrderWarm(benchmark::State& state) { Reads(state, true, true); }
void BM_ReadRandomCold(benchmark::State& state) { Reads(state, false, false); }
void BM_ReadRandomWarm(benchmark::State& state) { Reads(state, false, true); }
// With a fixed iteration count the library makes no trial calls to find one, so the costly ReadSet
// setup is not repeated for them.
BENCHMARK(BM_ReadInOrderCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadInOrderWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadRandomCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadRandomWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// --- Noticing a change -------------------------------------------------------------

void BM_ReadLockRefreshUnlock(benchmark::State& state) {
  Engine e;
  platform::testing::TempDir dir;
  EngineAppend(e.engine, dir / "Parts.dat");
  engine::UseDataSessions(e.engine);
  engine::TDataSession& session = e.engine.AddSession();
  engine::TDataDirectory& directory = session.OpenDirectory("Bench", dir.path(), false, false, false);
  engine::TDataTableLocks& locks = directory.Locks()->GetTableLocks("Parts");
  BenchTable table;
  TDataFile file(e.engine, &table);
  file.FileName = dir / "Parts.dat";
  file.Open();

  // The floor on the same two files: lock one byte of the table's region,
  // read the header, unlock.
  const int lock_fd = open((dir / "duveze.lck").c_str(), O_RDWR | O_CLOEXEC);
  const int data_fd = open((dir / "Parts.dat").c_str(), O_RDONLY | O_CLOEXEC);
  // A lock may lie beyond the end of a file, so this byte needs no data behind it.
  const off_t byte = static_cast<off_t>(e.engine.LockRegions().ReadRegionStart(1) + 777);
  uint8_t header[512];
  auto floor_once = [&] {
    // The braces zero the whole struct, which matters for l_pid: the F_OFD commands fail with
    // EINVAL unless it is 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    fcntl(lock_fd, F_OFD_SETLK, &lock);
    (void)!pread(data_fd, header, sizeof header, 0);
    // Only the type changes; the start and length stay, so exactly the locked byte is released.
    lock.l_type = F_UNLCK;
    fcntl(lock_fd, F_OFD_SETLK, &lock);
  };

  // A single round is too short to time well, so an iteration times 10,000 of them together.
  constexpr int kRounds = 10000;
  double floor = 0, ours = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      locks.ReadLock();
      // The refresh sits between lock and unlock, as a reader's would. Nothing writes to the file
      // during the loop, so what is timed is a header that has not changed.
      benchmark::DoNotOptimize(file.RefreshHeader());
      locks.ReadUnlock();
    }
    const double engine_time = Seconds(start);
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) floor_once();
    floor += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  close(lock_fd);
  close(data_fd);
  const double runs = static_cast<double>(state.iterations());
  // Seconds become microseconds per round: 0.4 s over 20 iterations of 10,000 rounds is 2 µs.
  state.counters["floor_us"] = floor / runs / kRounds * 1e6;
  state.counters["ours_us"] = ours / runs / kRounds * 1e6;
  state.counters["ratio"] = ours / floor;
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_ReadLockRefreshUnlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
