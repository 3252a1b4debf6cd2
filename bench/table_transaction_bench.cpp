// Tables through the table object and the directory, beside SQLite in the
// same run.
//
// BM_TransactionAppend100k/F: one transaction over all tables appends
// 100,000 records of 96 bytes and commits; SQLite runs BEGIN, a prepared
// INSERT per row and COMMIT. Durability is matched: F = 0 is the engine
// without ForceBufferFlush against synchronous=OFF, F = 1 the engine with
// ForceBufferFlush (every write forced to disk) against synchronous=FULL.
// Both keep a rollback journal in a file beside the table. The
// floor writes the same bytes with 1 MiB pwrites (and one fsync with F = 1).
//
// BM_TransactionReadInOrder / BM_TransactionReadRandom: the table reopened,
// every record read by number in order (with read-ahead) and at random;
// SQLite reads the rows by rowid with a prepared SELECT.
//
// BM_SinglePosts10k: 10,000 records posted one at a time outside a
// transaction (write lock, append, WriteChanges, unlock) against SQLite
// autocommit INSERTs at synchronous=OFF.
//
// The reported time is the engine's; "ratio" is the engine's time over
// SQLite's in the same iterations.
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
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace {

using engine::TDataDirectory;
using engine::TDataTable;
using engine::TRecord;
using bench::Clock;
using bench::Seconds;

constexpr int32_t kRecords = 100000;
constexpr int32_t kPosts = 10000;

// One engine, one session, one directory in a fresh folder.
struct Database {
  explicit Database(bool force_flush) {
    engine::UseDataSessions(engine);
    session = &engine.AddSession();
    session->SetForceBufferFlush(force_flush);
    directory = &session->OpenDirectory("Bench", dir.path(), false, false, false);
  }
  void Create(const std::string& name) {
    engine::TTableIndexes indexes;
    indexes.Places[engine::kPrimaryIndex] = engine::TIndexDefinition::DefaultPrimary();
    indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
    TDataTable& table = directory->CreateTable(name, false, bench::StockFields(), indexes, {});
    directory->CloseTable(&table, false, false, false, false);
  }
  TDataTable& OpenShared(const std::string& name) {
    return directory->OpenTable(name, "", false, false, false, false, false, true);
  }

  bench::Engine started;
  engine::TDataEngine& engine = started.engine;
  platform::testing::TempDir dir;
  engine::TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
};

void Append(TDataTable& table, int32_t n) {
  const uint32_t number = table.GetFreeRecord();
  TRecord* record = nullptr;
  table.GetRecordBuffer(nullptr, static_cast<int32_t>(number), false, 0, record);
  record->SetPhysicalNumber(number);
  uint8_t* data = record->Data();
  platform::StoreLE32(data + 5, table.NextRecordID());
  bench::FillStockRecord(data, n);
  record->SetDirty(true);
  table.IncRecordCount();
  table.ReleaseRecordBuffer(record);
}

void Report(benchmark::State& state, double ours, double sqlite, double floor, int64_t items) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["sqlite_ms"] = sqlite / runs * 1000;
  if (floor > 0) state.counters["floor_ms"] = floor / runs * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_TransactionAppend100k(benchmark::State& state) {
  const bool durable = state.range(0) != 0;
  double ours = 0, sqlite = 0, floor = 0;
  int round = 0;
  // One round of each: the engine's, SQLite's and the floor's times.
  auto run = [&](double& engine_time, double& sqlite_time, double& floor_time) {
    Database db(durable);
    const std::string name = "Parts" + std::to_string(round++);
    db.Create(name);
    TDataTable& table = db.OpenShared(name);
    auto start = Clock::now();
    db.directory->StartTransaction(false);
    for (int32_t n = 1; n <= kRecords; ++n) Append(table, n);
    db.directory->Commit(false, true, false);
    engine_time = Seconds(start);
    db.directory->CloseTable(&table, false, false, false, false);
    start = Clock::now();
    bench::AppendStockSqlite(db.dir / "parts.db", durable, kRecords);
    sqlite_time = Seconds(start);
    start = Clock::now();
    bench::AppendStockFloor(db.dir / "floor.dat", durable, kRecords);
    floor_time = Seconds(start);
  };
  // A first round untimed: the process's heap grows to hold a transaction's
  // records once, as it would in a program that keeps running.
  double ignored[3];
  run(ignored[0], ignored[1], ignored[2]);
  for (auto _ : state) {
    double engine_time = 0, sqlite_time = 0, floor_time = 0;
    run(engine_time, sqlite_time, floor_time);
    ours += engine_time;
    sqlite += sqlite_time;
    floor += floor_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, floor, kRecords);
}
BENCHMARK(BM_TransactionAppend100k)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// --- Reading back after reopening ------------------------------------------------------

uint64_t EngineRead(TDataTable& table, const std::vector<int32_t>& order, bool in_order) {
  const size_t count_at = bench::StockLayout().count + 1u;
  uint64_t sum = 0;
  for (int32_t n : order) {
    TRecord* record = nullptr;
    table.GetRecordBuffer(nullptr, n, in_order, in_order ? 1 : 0, record);
    sum += platform::LoadLE32(record->Data() + count_at);
    table.ReleaseRecordBuffer(record);
  }
  return sum;
}

void Reads(benchmark::State& state, bool in_order) {
  Database db(false);
  db.Create("Parts");
  {
    TDataTable& table = db.OpenShared("Parts");
    db.directory->StartTransaction(false);
    for (int32_t n = 1; n <= kRecords; ++n) Append(table, n);
    db.directory->Commit(false, true, false);
    db.directory->CloseTable(&table, false, false, false, false);
  }
  bench::AppendStockSqlite(db.dir / "parts.db", false, kRecords);
  std::vector<int32_t> order(kRecords);
  for (int32_t i = 0; i < kRecords; ++i) order[i] = i + 1;
  if (!in_order) std::shuffle(order.begin(), order.end(), std::mt19937(5));
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    TDataTable& table = db.OpenShared("Parts");
    table.ReadLock();
    benchmark::DoNotOptimize(EngineRead(table, order, in_order));
    table.ReadUnlock();
    db.directory->CloseTable(&table, false, false, false, false);
    const double engine_time = Seconds(start);
    start = Clock::now();
    sqlite3* sdb = bench::OpenStockSqlite(db.dir / "parts.db", false);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(sdb, "SELECT name, count, price FROM parts WHERE id = ?", -1, &select, nullptr);
    benchmark::DoNotOptimize(bench::ReadStockSqlite(select, order));
    sqlite3_finalize(select);
    sqlite3_close(sdb);
    sqlite += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, 0, kRecords);
}

void BM_TransactionReadInOrder(benchmark::State& state) { Reads(state, true); }
void BM_TransactionReadRandom(benchmark::State& state) { Reads(state, false); }
BENCHMARK(BM_TransactionReadInOrder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TransactionReadRandom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- Single posts outside a transaction ------------------------------------------------

void BM_SinglePosts10k(benchmark::State& state) {
  double ours = 0, sqlite = 0;
  int round = 0;
  for (auto _ : state) {
    Database db(false);
    const std::string name = "Posts" + std::to_string(round++);
    db.Create(name);
    TDataTable& table = db.OpenShared(name);
    auto start = Clock::now();
    for (int32_t n = 1; n <= kPosts; ++n) {
      table.WriteLock();
      Append(table, n);
      table.WriteChanges(false, false, false, false, false);
      table.WriteUnlock();
    }
    const double engine_time = Seconds(start);
    db.directory->CloseTable(&table, false, false, false, false);
    const std::string path = db.dir / "posts.db";
    sqlite3* sdb = bench::OpenStockSqlite(path, false);
    bench::CreateStockSqlite(sdb);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sdb, "INSERT INTO parts VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    start = Clock::now();
    for (int32_t n = 1; n <= kPosts; ++n) bench::InsertStockSqlite(insert, n);
    sqlite += Seconds(start);
    sqlite3_finalize(insert);
    sqlite3_close(sdb);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, 0, kPosts);
}
BENCHMARK(BM_SinglePosts10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
