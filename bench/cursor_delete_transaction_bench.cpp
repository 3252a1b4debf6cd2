// Records deleted one by one through a cursor inside one transaction,
// beside SQLite deleting the same rows one statement each inside one
// transaction, at growing table sizes: the cost per record should not grow
// with the number of records the transaction has changed.
//
// The rows are the named rows (table_bench_support.h): Id a shuffled
// 1..N, so the walk of the Id index visits the records scattered over the
// data file (and their lock bytes scattered over the lock space). The
// engine's table has a unique primary index on Id and a secondary index on
// Name; SQLite's t(id, name, count) a UNIQUE index on id and an index on
// name. Each iteration builds both tables afresh (untimed). Ours: one
// transaction walks the Id index from its start and deletes every record,
// then commits with the files flushed. SQLite: one transaction runs the
// prepared "DELETE FROM t WHERE id = ?" for ids 1..N (the same order),
// journal_mode=DELETE, synchronous=FULL.
//
// BM_CursorDeleteInTransaction/N is ours, BM_CursorDeleteInTransactionSqlite/N
// SQLite's. Counters: "us_per_record" the time per deleted row, "peak_mb"
// the memory the side added at its peak while it ran (peak_memory.h).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr const char* kTable = "Rows";

struct Database : bench::BenchDirectory {
  explicit Database(const std::vector<bench::NamedRow>& rows) {
    const engine::TTableDefinition definition = bench::NamedRowsDefinition();
    std::vector<engine::TFieldDefinition> fields = definition.Fields;
    uint16_t offset = 25;
    for (auto& field : fields) {
      field.SetOffset(offset);
      offset = static_cast<uint16_t>(offset + field.PhysicalSize() + 1);
    }
    const engine::TTableIndexes indexes = bench::KeyAndNameIndexes(fields);
    engine::TDataTable& table = directory->CreateTable(kTable, false, fields, indexes, {});
    directory->CloseTable(&table, false, false, false, false);
    cursor = std::make_unique<engine::TDataCursor>(*directory, false);
    cursor->SetTableName(kTable);
    cursor->OpenCursor(false);
    directory->StartTransaction(false);
    bench::AppendNamedRows(*cursor, rows);
    directory->Commit(true, true, false);
  }
  ~Database() { cursor.reset(); }

  std::unique_ptr<engine::TDataCursor> cursor;
};

sqlite3* SqliteRows(const std::string& path, const std::vector<bench::NamedRow>& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; CREATE TABLE t(id INTEGER, name TEXT, count "
               "INTEGER); CREATE UNIQUE INDEX t_id ON t(id); CREATE INDEX t_name ON t(name); BEGIN",
               nullptr, nullptr, nullptr);
  bench::InsertNamedRowsSqlite(db, rows);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// The rows SQLite still holds.
int64_t SqliteCount(sqlite3* db) {
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
  sqlite3_step(count);
  const int64_t n = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  return n;
}

void Report(benchmark::State& state, double seconds, double peak_mb, int32_t n) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["us_per_record"] = seconds / runs / n * 1e6;
  state.counters["peak_mb"] = peak_mb;
  state.SetItemsProcessed(state.iterations() * n);
}

// range(0): rows in the table, all deleted.
void BM_CursorDeleteInTransaction(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::vector<bench::NamedRow> rows = bench::MakeNamedRows(n, 20261214);
  double total = 0, peak = 0;
  for (auto _ : state) {
    Database db(rows);
    engine::TDataCursor& cursor = *db.cursor;
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SelectIndex(engine::kPrimaryIndex);
    bench::PeakMemory memory;
    const auto start = Clock::now();
    db.directory->StartTransaction(false);
    cursor.SetToBegin();
    int64_t deleted = 0;
    while (cursor.GetNextRecord(record.data()) == 0) {
      cursor.DeleteRecord(record.data());
      ++deleted;
    }
    db.directory->Commit(true, true, false);
    const double once = Seconds(start);
    peak = std::max(peak, memory.Megabytes());
    if (deleted != n || cursor.GetTableRecordCount() != 0) state.SkipWithError("the engine missed records");
    total += once;
    state.SetIterationTime(once);
  }
  Report(state, total, peak, n);
}

// The same rows deleted by SQLite, one prepared DELETE per row.
void BM_CursorDeleteInTransactionSqlite(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::vector<bench::NamedRow> rows = bench::MakeNamedRows(n, 20261214);
  double total = 0, peak = 0;
  for (auto _ : state) {
    platform::testing::TempDir dir;
    sqlite3* lite = SqliteRows(dir / "rows.db", rows);
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(lite, "DELETE FROM t WHERE id = ?", -1, &remove, nullptr);
    bench::PeakMemory memory;
    const auto start = Clock::now();
    sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
    int64_t removed = 0;
    for (int32_t id = 1; id <= n; ++id) {
      sqlite3_bind_int(remove, 1, id);
      sqlite3_step(remove);
      removed += sqlite3_changes(lite);
      sqlite3_reset(remove);
    }
    sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    const double once = Seconds(start);
    peak = std::max(peak, memory.Megabytes());
    sqlite3_finalize(remove);
    if (removed != n || SqliteCount(lite) != 0) state.SkipWithError("SQLite missed rows");
    sqlite3_close(lite);
    total += once;
    state.SetIterationTime(once);
  }
  Report(state, total, peak, n);
}

// The same sizes and timing for both sides.
void DeleteSizes(benchmark::internal::Benchmark* bench) {
  bench->ArgName("records")->Arg(2500)->Arg(40000)->Arg(320000)->UseManualTime();
  bench->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_CursorDeleteInTransaction)->Apply(DeleteSizes);
BENCHMARK(BM_CursorDeleteInTransactionSqlite)->Apply(DeleteSizes);

}  // namespace
