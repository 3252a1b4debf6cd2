// The cost of the rollback journal of writes of changes, beside SQLite with
// its rollback journal in a file (journal_mode=DELETE) at matched
// durability: F = 0 is the engine without ForceBufferFlush against
// synchronous=OFF, F = 1 the engine with every write forced to disk against
// synchronous=FULL.
//
// BM_JournalSinglePosts/F/N: N records of 96 bytes posted one at a time
// outside a transaction (write lock, append, WriteChanges, unlock), each a
// journaled write; SQLite runs N autocommit INSERTs. (With F = 1 every post
// waits for the device several times: 1,000 posts, not 10,000.)
//
// BM_JournalTransaction100k/F: one transaction appends 100,000 records and
// commits; SQLite runs BEGIN, a prepared INSERT per row and COMMIT.
//
// The cleanup's three DELETEs at both durabilities are BM_CleanupBare/F
// against BM_CleanupSqlite/M (query_bench.cpp).
//
// The reported time is the engine's; "ratio" is the engine's time over
// SQLite's in the same iterations.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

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

constexpr int32_t kTransactionRecords = 100000;

sqlite3* OpenJournaledSqlite(const std::string& path, bool full) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, full ? "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;"
                        : "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;",
               nullptr, nullptr, nullptr);
  bench::CreateStockSqlite(db);
  return db;
}

struct JournalDatabase {
  explicit JournalDatabase(bool force_flush) {
    engine::UseDataSessions(engine);
    session = &engine.AddSession();
    session->SetForceBufferFlush(force_flush);
    directory = &session->OpenDirectory("Bench", dir.path(), false, false, false);
    engine::TTableIndexes indexes;
    indexes.Places[engine::kPrimaryIndex] = engine::TIndexDefinition::DefaultPrimary();
    indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
    TDataTable& created = directory->CreateTable("Parts", false, bench::StockFields(), indexes, {});
    directory->CloseTable(&created, false, false, false, false);
    table = &directory->OpenTable("Parts", "", false, false, false, false, false, true);
  }
  ~JournalDatabase() { directory->CloseTable(table, false, false, false, false); }
  void Append(int32_t n) {
    const uint32_t number = table->GetFreeRecord();
    TRecord* record = nullptr;
    table->GetRecordBuffer(nullptr, static_cast<int32_t>(number), false, 0, record);
    record->SetPhysicalNumber(number);
    platform::StoreLE32(record->Data() + 5, table->NextRecordID());
    bench::FillStockRecord(record->Data(), n);
    record->SetDirty(true);
    table->IncRecordCount();
    table->ReleaseRecordBuffer(record);
  }
  bench::Engine started;
  engine::TDataEngine& engine = started.engine;
  platform::testing::TempDir dir;
  engine::TDataSession* session = nullptr;
  engine::TDataDirectory* directory = nullptr;
  TDataTable* table = nullptr;
};

void Report(benchmark::State& state, double ours, double sqlite, int64_t items) {
  state.counters["sqlite_ms"] = sqlite / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_JournalSinglePosts(benchmark::State& state) {
  const bool durable = state.range(0) != 0;
  const auto posts = static_cast<int32_t>(state.range(1));
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    JournalDatabase db(durable);
    auto start = Clock::now();
    for (int32_t n = 1; n <= posts; ++n) {
      db.table->WriteLock();
      db.Append(n);
      db.table->WriteChanges(false, false, false, false, false);
      db.table->WriteUnlock();
    }
    const double engine_time = Seconds(start);
    sqlite3* sdb = OpenJournaledSqlite(db.dir / "posts.db", durable);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sdb, "INSERT INTO parts VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    start = Clock::now();
    for (int32_t n = 1; n <= posts; ++n) bench::InsertStockSqlite(insert, n);
    sqlite += Seconds(start);
    sqlite3_finalize(insert);
    sqlite3_close(sdb);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, posts);
}
BENCHMARK(BM_JournalSinglePosts)
    ->Args({0, 10000})
    ->Args({1, 1000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_JournalTransaction100k(benchmark::State& state) {
  const bool durable = state.range(0) != 0;
  double ours = 0, sqlite = 0;
  auto run = [&](double& engine_time, double& sqlite_time) {
    JournalDatabase db(durable);
    auto start = Clock::now();
    db.directory->StartTransaction(false);
    for (int32_t n = 1; n <= kTransactionRecords; ++n) db.Append(n);
    db.directory->Commit(false, true, false);
    engine_time = Seconds(start);
    sqlite3* sdb = OpenJournaledSqlite(db.dir / "parts.db", durable);
    start = Clock::now();
    sqlite3_exec(sdb, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sdb, "INSERT INTO parts VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (int32_t n = 1; n <= kTransactionRecords; ++n) bench::InsertStockSqlite(insert, n);
    sqlite3_finalize(insert);
    sqlite3_exec(sdb, "COMMIT", nullptr, nullptr, nullptr);
    sqlite_time = Seconds(start);
    sqlite3_close(sdb);
  };
  // A first round untimed: the heap grows to hold a transaction once.
  double ignored[2];
  run(ignored[0], ignored[1]);
  for (auto _ : state) {
    double engine_time = 0, sqlite_time = 0;
    run(engine_time, sqlite_time);
    ours += engine_time;
    sqlite += sqlite_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, kTransactionRecords);
}
BENCHMARK(BM_JournalTransaction100k)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
