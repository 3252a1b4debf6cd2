// Opening and closing a table through a cursor, shared and exclusive: what
// every open costs, the look-up of a replacement's intent record and the
// table's read lock before the first file among it. The table is small
// (three fields, two indexes, 100 rows), so the open's own work dominates.
// SQLite has no step of the same kind; no peer is timed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/data_directory.h"

namespace {

using engine::TDataCursor;

void BM_TableOpenClose(benchmark::State& state) {
  bench::BenchDirectory db;
  {
    TDataCursor maker(*db.directory, false);
    maker.SetTableName("Small");
    maker.Exclusive = true;
    engine::TTableDefinition definition = bench::NamedRowsDefinition();
    maker.CreateTable(definition, false);
  }
  {
    TDataCursor cursor(*db.directory, false);
    cursor.SetTableName("Small");
    cursor.OpenCursor(false);
    bench::AppendNamedRows(cursor, bench::MakeNamedRows(100, 7));
  }
  const bool exclusive = state.range(0) != 0;
  for (auto _ : state) {
    TDataCursor cursor(*db.directory, false);
    cursor.SetTableName("Small");
    cursor.Exclusive = exclusive;
    cursor.OpenCursor(false);
    benchmark::DoNotOptimize(cursor.RecordSize());
  }
}
BENCHMARK(BM_TableOpenClose)->ArgName("exclusive")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
