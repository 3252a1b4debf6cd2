// Record edits and scans through a cursor, beside SQLite in the same run.
//
// The rows: Id a unique integer (a shuffled 1..N, fixed seed), Name a
// 20-character string of which there are 1,000 different ones (so the
// name index holds duplicates) and Count an integer. The engine's table
// has a unique primary index on Id and a secondary index on Name; SQLite's
// table t(id, name, count) has a UNIQUE index on id and an index on name,
// so that both keep one row store and two indexes.
//
// Durability is matched: the engine commits with its files flushed to
// disk, SQLite runs with journal_mode=DELETE and synchronous=FULL.
//
// BM_CursorAppend100k: one transaction appends 100,000 rows and commits.
// Every append keeps memory images of what it changes (so a failed append
// leaves nothing for the commit): their cost is part of the time.
// BM_CursorDelete10k: on a table of 100,000 rows, one transaction walks
// the name index from its start and deletes 10,000 rows; SQLite deletes
// the first 10,000 rows in name order with one DELETE.
// BM_CursorEmptyTable100k: EMPTY TABLE of the 100,000-row table through
// an exclusive cursor (forced to disk, safe against a crash at any file
// call); SQLite runs DELETE FROM t without a WHERE clause.
// BM_CursorNaturalScan100k: the table reopened, every row read in natural
// order (the engine's physical order, SQLite's rowid order) and its Count
// summed; the floor reads the data file with 1 MiB preads.
//
// The reported time is the engine's; "ratio" is the engine's time over
// SQLite's, "floor_ratio" over the floor's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::Clock;
using bench::Seconds;
using engine::TDataCursor;
using engine::TDataDirectory;
using engine::TFieldDefinition;

constexpr int32_t kRows = 100000;
constexpr int32_t kDeletes = 10000;
constexpr const char* kTable = "Rows";

using Row = bench::NamedRow;

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = bench::MakeNamedRows(kRows, 20261212);
  return rows;
}

// One engine, one session, one directory in a fresh folder.
struct Database : bench::BenchDirectory {
  void Create() {
    std::vector<TFieldDefinition> fields = {bench::SizedField("Id", 6), bench::SizedField("Name", 1, 20),
                                            bench::SizedField("Count", 6)};
    uint16_t offset = 25;
    for (size_t i = 0; i < fields.size(); ++i) {
      fields[i].SetNumber(static_cast<uint16_t>(i + 1));
      fields[i].SetOffset(offset);
      offset = static_cast<uint16_t>(offset + fields[i].PhysicalSize() + 1);
    }
    const engine::TTableIndexes indexes = bench::KeyAndNameIndexes(fields);
    engine::TDataTable& table = directory->CreateTable(kTable, false, fields, indexes, {});
    directory->CloseTable(&table, false, false, false, false);
  }

  std::unique_ptr<TDataCursor> Cursor() {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(kTable);
    cursor->OpenCursor(false);
    return cursor;
  }

  // All rows in one transaction, committed with the files flushed.
  void Append(TDataCursor& cursor) {
    directory->StartTransaction(false);
    bench::AppendNamedRows(cursor, Rows());
    directory->Commit(true, true, false);
  }
};

// SQLite's table at `path`, durable as the engine's commit.
sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  return db;
}

void AppendSqlite(sqlite3* db) {
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER, name TEXT, count INTEGER); CREATE UNIQUE INDEX t_id ON t(id); "
               "CREATE INDEX t_name ON t(name);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  bench::InsertNamedRowsSqlite(db, Rows());
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void Report(benchmark::State& state, double ours, double sqlite, double floor, int64_t items) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["sqlite_ms"] = sqlite / runs * 1000;
  state.counters["ratio"] = ours / sqlite;
  if (floor > 0) {
    state.counters["floor_ms"] = floor / runs * 1000;
    state.counters["floor_ratio"] = ours / floor;
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_CursorAppend100k(benchmark::State& state) {
  Rows();
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    Database db;
    db.Create();
    auto cursor = db.Cursor();
    auto start = Clock::now();
    db.Append(*cursor);
    const double engine_time = Seconds(start);
    cursor.reset();
    sqlite3* lite = OpenSqlite(db.dir / "rows.db");
    start = Clock::now();
    AppendSqlite(lite);
    sqlite += Seconds(start);
    sqlite3_close(lite);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, 0, kRows);
}
BENCHMARK(BM_CursorAppend100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CursorDelete10k(benchmark::State& state) {
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    Database db;
    db.Create();
    auto cursor = db.Cursor();
    db.Append(*cursor);
    sqlite3* lite = OpenSqlite(db.dir / "rows.db");
    AppendSqlite(lite);

    std::vector<uint8_t> record(cursor->RecordSize());
    auto start = Clock::now();
    cursor->SetIndexName("ByName");
    db.directory->StartTransaction(false);
    cursor->SetToBegin();
    for (int32_t n = 0; n < kDeletes && cursor->GetNextRecord(record.data()) == 0; ++n) {
      cursor->DeleteRecord(record.data());
    }
    db.directory->Commit(true, true, false);
    const double engine_time = Seconds(start);
    if (cursor->GetTableRecordCount() != static_cast<uint32_t>(kRows - kDeletes)) state.SkipWithError("engine count");

    start = Clock::now();
    sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(lite, "DELETE FROM t WHERE rowid IN (SELECT rowid FROM t ORDER BY name LIMIT 10000)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    sqlite += Seconds(start);
    sqlite3_close(lite);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, 0, kDeletes);
}
BENCHMARK(BM_CursorDelete10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CursorEmptyTable100k(benchmark::State& state) {
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    Database db;
    db.Create();
    auto cursor = std::make_unique<TDataCursor>(*db.directory, false);
    cursor->SetTableName(kTable);
    cursor->Exclusive = true;
    cursor->OpenCursor(false);
    db.Append(*cursor);
    sqlite3* lite = OpenSqlite(db.dir / "rows.db");
    AppendSqlite(lite);

    auto start = Clock::now();
    cursor->EmptyTable();
    const double engine_time = Seconds(start);
    if (cursor->GetTableRecordCount() != 0) state.SkipWithError("engine count");

    start = Clock::now();
    sqlite3_exec(lite, "DELETE FROM t", nullptr, nullptr, nullptr);
    sqlite += Seconds(start);
    sqlite3_close(lite);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, sqlite, 0, kRows);
}
BENCHMARK(BM_CursorEmptyTable100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CursorNaturalScan100k(benchmark::State& state) {
  Database db;
  db.Create();
  {
    auto cursor = db.Cursor();
    db.Append(*cursor);
  }
  sqlite3* lite = OpenSqlite(db.dir / "rows.db");
  AppendSqlite(lite);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(lite, "SELECT id, name, count FROM t", -1, &select, nullptr);
  std::string data_file;
  for (const auto& entry : std::filesystem::directory_iterator(db.dir.path())) {
    const std::string path = entry.path().string();
    if (path.find(kTable) != std::string::npos && path.ends_with(".dat")) data_file = path;
  }
  double ours = 0, sqlite = 0, floor = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto cursor = db.Cursor();
    cursor->SwitchIndex(engine::kNaturalOrder);
    std::vector<uint8_t> record(cursor->RecordSize());
    uint64_t sum = 0;
    int32_t rows = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      sum += cursor->GetFieldValue32(record.data(), 3, true);
      ++rows;
    }
    cursor.reset();
    const double engine_time = Seconds(start);
    if (rows != kRows) state.SkipWithError("engine rows");
    benchmark::DoNotOptimize(sum);

    start = Clock::now();
    uint64_t lite_sum = 0;
    sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      lite_sum += static_cast<uint64_t>(sqlite3_column_int(select, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
    }
    sqlite3_reset(select);
    sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
    sqlite += Seconds(start);
    if (lite_sum != sum) state.SkipWithError("sums differ");

    start = Clock::now();
    benchmark::DoNotOptimize(bench::ReadFileFloor(data_file));
    floor += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  sqlite3_finalize(select);
  sqlite3_close(lite);
  Report(state, ours, sqlite, floor, kRows);
}
BENCHMARK(BM_CursorNaturalScan100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
