// Parsing of filter and WHERE texts. BM_ParseCondition parses each typical
// text per item and reports "x_sqlite", its time over sqlite3_prepare_v2 of
// "SELECT count(*) FROM t WHERE " with the same condition (in SQLite's
// dialect where the two differ), measured in the same run; SQLite's prepare
// also resolves names and generates code, so it does more work.
// BM_ScanTokens gives the scanner's tokens per second, the floor under any
// parse.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/parse_bench_support.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"

namespace {

struct Condition {
  const char* ours;
  const char* sqlite;  // the same condition in SQLite's dialect
  engine::TParseFlags flags;
};

constexpr engine::TParseFlags kFilterFlags = engine::kParsePredicates;
constexpr engine::TParseFlags kWhereFlags = 60;

const Condition kConditions[] = {
    {"Name = 'WKS-ACCOUNTING-1001'", "Name = 'WKS-ACCOUNTING-1001'", kFilterFlags},
    {"Age > 30 AND City = 'Berlin' AND Active = TRUE", "Age > 30 AND City = 'Berlin' AND Active = TRUE",
     kFilterFlags},
    {"(Status = 1 OR Status = 2) AND Created >= '2020-01-01' AND Name LIKE 'WKS%'",
     "(Status = 1 OR Status = 2) AND Created >= '2020-01-01' AND Name LIKE 'WKS%'", kWhereFlags},
    {"UPPER(Name) = 'ABC' AND Price * Qty BETWEEN 100 AND 500 AND Code IN (1, 2, 3, 5, 8)",
     "UPPER(Name) = 'ABC' AND Price * Qty BETWEEN 100 AND 500 AND Code IN (1, 2, 3, 5, 8)", kWhereFlags},
    // The cleanup command's first statement.
    {"(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  "
     "(substring(cast(myver as char(100)) from 1 for 2) not in ('50', '67', '33'))",
     "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  "
     "(substr(cast(myver as char(100)), 1, 2) not in ('50', '67', '33'))",
     kWhereFlags},
};
constexpr int kBatch = 100;

sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE t(Name TEXT, Age INT, City TEXT, Active INT, Status INT, Created TEXT, Price REAL, "
               "Qty INT, Code INT, Computer_name TEXT, MyVer INT)",
               nullptr, nullptr, nullptr);
  return db;
}

class Parse {
 public:
  explicit Parse(const Condition& condition) : condition_(condition), parser_(nullptr) {
    parser_.ErrorCode = engine::DUVEZE_SQLPARSE;
    parser_.StatementName = "SQL statement";
  }
  void operator()() {
    parser_.SetText(condition_.ours, 1, 1);
    parser_.NextToken();
    engine::TExpToken* tree = parser_.ParseExpression(condition_.flags);
    benchmark::DoNotOptimize(tree);
    engine::FreeExpression(tree);
  }

 private:
  const Condition& condition_;
  engine::TExpressionParser parser_;
};

void BM_ParseCondition(benchmark::State& state) {
  const Condition& condition = kConditions[state.range(0)];
  Parse parse(condition);
  sqlite3* db = OpenSqlite();
  const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + condition.sqlite;
  bench::ParseBesideSqlite(state, kBatch, parse, [&] { bench::PrepareWithSqlite(db, sql); });
  sqlite3_close(db);
}
BENCHMARK(BM_ParseCondition)->DenseRange(0, std::size(kConditions) - 1)->UseManualTime();

void BM_SqlitePrepareCondition(benchmark::State& state) {
  sqlite3* db = OpenSqlite();
  const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + kConditions[state.range(0)].sqlite;
  for (auto _ : state) bench::PrepareWithSqlite(db, sql);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqlitePrepareCondition)->DenseRange(0, std::size(kConditions) - 1);

void BM_ScanTokens(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    for (const Condition& condition : kConditions) text.append(condition.ours).append("\n");
  }
  engine::TExpressionParser parser(nullptr);
  int64_t tokens = 0;
  for (auto _ : state) {
    parser.SetText(text, 1, 1);
    while (parser.NextToken() != engine::kTokenEnd) ++tokens;
  }
  state.SetItemsProcessed(tokens);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanTokens);

}  // namespace
