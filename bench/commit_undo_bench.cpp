// The cost of keeping a commit's undo record (the bytes each write
// overwrites, read just before it), on the commits that overwrite most.
//
// BM_CommitUpdates2k: a table of 20,000 records of 96 bytes; 2,000
// transactions over all tables, each changing 8 records spread over the
// table and appending one, then committing (without ForceBufferFlush).
// Every commit overwrites about nine scattered records and the data
// header, so each of its writes first reads the bytes it replaces. SQLite
// runs the same transactions (8 UPDATEs by rowid and an INSERT) at
// synchronous=OFF with its journal in a file.
//
// The reported time is the engine's; "ratio" is the engine's over
// SQLite's in the same iterations.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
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

using bench::Clock;
using bench::Seconds;
using engine::TDataTable;
using engine::TRecord;

constexpr int32_t kTableRecords = 20000;
constexpr int32_t kCommits = 2000;
constexpr int32_t kChangesPerCommit = 8;

void AppendStock(TDataTable& table, int32_t n) {
  const uint32_t number = table.GetFreeRecord();
  TRecord* record = nullptr;
  table.GetRecordBuffer(nullptr, static_cast<int32_t>(number), false, 0, record);
  record->SetPhysicalNumber(number);
  platform::StoreLE32(record->Data() + 5, table.NextRecordID());
  bench::FillStockRecord(record->Data(), n);
  record->SetDirty(true);
  table.IncRecordCount();
  table.ReleaseRecordBuffer(record);
}

void ChangeCount(TDataTable& table, int32_t number, int32_t count) {
  TRecord* record = nullptr;
  table.GetRecordBuffer(nullptr, number, false, 0, record);
  platform::StoreLE32(record->Data() + bench::StockLayout().count + 1u, static_cast<uint32_t>(count));
  record->SetDirty(true);
  table.ReleaseRecordBuffer(record);
}

// The record numbers each commit changes: the same for both peers.
std::vector<int32_t> ChangeOrder() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> pick(1, kTableRecords);
  std::vector<int32_t> order(static_cast<size_t>(kCommits) * kChangesPerCommit);
  for (int32_t& n : order) n = pick(random);
  return order;
}

double EngineRun(const std::vector<int32_t>& order) {
  bench::Engine started;
  engine::TDataEngine& engine = started.engine;
  engine::UseDataSessions(engine);
  platform::testing::TempDir dir;
  engine::TDataDirectory& directory = engine.AddSession().OpenDirectory("Bench", dir.path(), false, false, false);
  engine::TTableIndexes indexes;
  indexes.Places[engine::kPrimaryIndex] = engine::TIndexDefinition::DefaultPrimary();
  indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
  TDataTable& created = directory.CreateTable("Parts", false, bench::StockFields(), indexes, {});
  directory.CloseTable(&created, false, false, false, false);
  TDataTable& table = directory.OpenTable("Parts", "", false, false, false, false, false, true);
  directory.StartTransaction(false);
  for (int32_t n = 1; n <= kTableRecords; ++n) AppendStock(table, n);
  directory.Commit(false, true, false);
  const auto start = Clock::now();
  size_t next = 0;
  for (int32_t commit = 0; commit < kCommits; ++commit) {
    directory.StartTransaction(false);
    for (int32_t i = 0; i < kChangesPerCommit; ++i) ChangeCount(table, order[next++], commit);
    AppendStock(table, kTableRecords + commit + 1);
    directory.Commit(false, true, false);
  }
  const double time = Seconds(start);
  directory.CloseTable(&table, false, false, false, false);
  return time;
}

double SqliteRun(const std::vector<int32_t>& order) {
  platform::testing::TempDir dir;
  sqlite3* db = bench::OpenStockSqlite(dir / "parts.db", false);
  bench::CreateStockSqlite(db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO parts VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE parts SET count = ? WHERE rowid = ?", -1, &update, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int32_t n = 1; n <= kTableRecords; ++n) bench::InsertStockSqlite(insert, n);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const auto start = Clock::now();
  size_t next = 0;
  for (int32_t commit = 0; commit < kCommits; ++commit) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t i = 0; i < kChangesPerCommit; ++i) {
      sqlite3_bind_int(update, 1, commit);
      sqlite3_bind_int(update, 2, order[next++]);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    bench::InsertStockSqlite(insert, kTableRecords + commit + 1);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double time = Seconds(start);
  sqlite3_finalize(update);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return time;
}

void BM_CommitUpdates2k(benchmark::State& state) {
  const std::vector<int32_t> order = ChangeOrder();
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    const double engine_time = EngineRun(order);
    sqlite += SqliteRun(order);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  state.counters["sqlite_ms"] = sqlite / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetItemsProcessed(state.iterations() * kCommits);
}
BENCHMARK(BM_CommitUpdates2k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
