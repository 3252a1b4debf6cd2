// Set-up shared by the parse benchmarks: a text parsed by us beside SQLite
// preparing the same text in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

// Prepares `sql` on `db` and throws the statement away; a text SQLite
// refuses is reported on stderr (the benchmark's texts should all prepare).
inline void PrepareWithSqlite(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  }
  sqlite3_finalize(statement);
}

// Each iteration runs `ours` and then `sqlite` `batch` times each; the
// iteration's (manual) time is ours, the items are the parses, and
// "x_sqlite" is our total time over SQLite's.
template <typename Ours, typename Sqlite>
void ParseBesideSqlite(benchmark::State& state, int batch, Ours&& ours, Sqlite&& sqlite) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  double our_time = 0, their_time = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    const auto parsed = Clock::now();
    for (int i = 0; i < batch; ++i) sqlite();
    const auto prepared = Clock::now();
    our_time += seconds(start, parsed);
    their_time += seconds(parsed, prepared);
    state.SetIterationTime(seconds(start, parsed));
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["x_sqlite"] = their_time > 0 ? our_time / their_time : 0;
}

}  // namespace bench
