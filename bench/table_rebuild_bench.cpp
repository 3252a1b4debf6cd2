// Whole-table rebuilds on 100,000 rows, beside SQLite in the same run.
//
// The rows: Id a unique integer (a shuffled 1..N, fixed seed), Name a
// 20-character string of 1,000 different values and Count an integer; the
// engine's table has a unique primary index on Id and a secondary index
// on Name, SQLite's table t(id, name, count) a UNIQUE index on id and an
// index on name. A tenth of the rows is deleted before each run, so both
// have holes to close.
//
// BM_OptimizeTable100k: OptimizeTable by the primary index (no backup)
//   against VACUUM.
// BM_AlterAddColumn100k: AlterTable adding an integer field against
//   create-copy-rename in one SQLite transaction (CREATE TABLE, INSERT ...
//   SELECT, DROP, ALTER TABLE RENAME, the two indexes again).
// BM_CopyTable100k: CopyTable with its indexes into the same directory
//   against CREATE TABLE, the two indexes and INSERT ... SELECT in one
//   transaction.
//
// Durability is matched: the engine forces the new files and the folder
// to disk before the swap; SQLite runs with journal_mode=DELETE and
// synchronous=FULL. The reported time is the engine's; "ratio" is the
// engine's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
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
using engine::TFieldDefinition;

constexpr int32_t kRebuildRows = 100000;
constexpr const char* kRebuildTable = "Rows";

using RebuildRow = bench::NamedRow;

const std::vector<RebuildRow>& RebuildRows() {
  static const std::vector<RebuildRow> rows = bench::MakeNamedRows(kRebuildRows, 20261213);
  return rows;
}

// The engine's table and SQLite's, both filled and a tenth deleted.
struct RebuildDatabase : bench::BenchDirectory {
  RebuildDatabase() {
    {
      TDataCursor maker(*directory, false);
      maker.SetTableName(kRebuildTable);
      maker.Exclusive = true;
      engine::TTableDefinition definition = bench::NamedRowsDefinition();
      maker.CreateTable(definition, false);
    }
    TDataCursor cursor(*directory, false);
    cursor.SetTableName(kRebuildTable);
    cursor.OpenCursor(false);
    directory->StartTransaction(false);
    bench::AppendNamedRows(cursor, RebuildRows());
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetIndexNumber(engine::kNaturalOrder);
    cursor.SetToBegin();
    for (int32_t n = 0; cursor.GetNextRecord(record.data()) == 0; ++n) {
      if (n % 10 == 3) cursor.DeleteRecord(record.data());
    }
    directory->Commit(true, true, false);

    sqlite3_open((dir / "rows.db").c_str(), &lite);
    sqlite3_exec(lite, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(lite,
                 "CREATE TABLE t(id INTEGER, name TEXT, count INTEGER); CREATE UNIQUE INDEX t_id ON t(id); "
                 "CREATE INDEX t_name ON t(name); BEGIN",
                 nullptr, nullptr, nullptr);
    bench::InsertNamedRowsSqlite(lite, RebuildRows());
    sqlite3_exec(lite, "DELETE FROM t WHERE rowid % 10 = 4; COMMIT", nullptr, nullptr, nullptr);
  }
  ~RebuildDatabase() { sqlite3_close(lite); }

  void Exec(const char* sql) { sqlite3_exec(lite, sql, nullptr, nullptr, nullptr); }

  sqlite3* lite = nullptr;
};

void ReportRebuild(benchmark::State& state, double ours, double sqlite) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["sqlite_ms"] = sqlite / runs * 1000;
  state.counters["ratio"] = ours / sqlite;
  state.SetItemsProcessed(state.iterations() * kRebuildRows);
}

// `ours_step` gets a fresh cursor on the filled table (named, not open);
// its making and its close are part of the engine's time.
template <typename TOurs, typename TTheirs>
void RunRebuild(benchmark::State& state, TOurs ours_step, TTheirs sqlite_step) {
  RebuildRows();
  double ours = 0, sqlite = 0;
  for (auto _ : state) {
    RebuildDatabase db;
    auto start = Clock::now();
    {
      TDataCursor cursor(*db.directory, false);
      cursor.SetTableName(kRebuildTable);
      ours_step(cursor);
    }
    const double engine_time = Seconds(start);
    start = Clock::now();
    sqlite_step(db);
    sqlite += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  ReportRebuild(state, ours, sqlite);
}

void BM_OptimizeTable100k(benchmark::State& state) {
  RunRebuild(
      state,
      [](TDataCursor& cursor) {
        cursor.Exclusive = true;
        cursor.OptimizeTable("", true);
      },
      [](RebuildDatabase& db) { db.Exec("VACUUM"); });
}
BENCHMARK(BM_OptimizeTable100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AlterAddColumn100k(benchmark::State& state) {
  RunRebuild(
      state,
      [](TDataCursor& cursor) {
        cursor.Exclusive = true;
        engine::TTableDefinition definition = bench::NamedRowsDefinition();
        TFieldDefinition extra = bench::SizedField("Extra", 6);
        extra.SetNumber(4);
        definition.Fields.push_back(extra);
        definition.LastAutoInc = 0xFFFFFFFFu;
        cursor.AlterTable(definition, true);
      },
      [](RebuildDatabase& db) {
        db.Exec(
            "BEGIN; CREATE TABLE t2(id INTEGER, name TEXT, count INTEGER, extra INTEGER); "
            "INSERT INTO t2 SELECT id, name, count, NULL FROM t; DROP TABLE t; ALTER TABLE t2 RENAME TO t; "
            "CREATE UNIQUE INDEX t_id ON t(id); CREATE INDEX t_name ON t(name); COMMIT");
      });
}
BENCHMARK(BM_AlterAddColumn100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyTable100k(benchmark::State& state) {
  RunRebuild(
      state,
      [](TDataCursor& cursor) {
        cursor.OpenCursor(false);
        cursor.CopyTable("", "Copy", true);
      },
      [](RebuildDatabase& db) {
        db.Exec(
            "BEGIN; CREATE TABLE c(id INTEGER, name TEXT, count INTEGER); CREATE UNIQUE INDEX c_id ON c(id); "
            "CREATE INDEX c_name ON c(name); INSERT INTO c SELECT * FROM t; COMMIT");
      });
}
BENCHMARK(BM_CopyTable100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
