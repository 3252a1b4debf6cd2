// Parsing of whole SQL statements into query blocks. BM_ParseStatement
// parses each text per item: the three cleanup statements of the console
// database and a 40-item SELECT over four tables with three joins, GROUP BY
// and ORDER BY. It reports "x_sqlite", its time over sqlite3_prepare_v2 of
// an equivalent text measured in the same run. That is an upper reference,
// not a target: SQLite's prepare also resolves names, plans and generates
// code, which our statements do at preparation, after parsing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/parse_bench_support.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/parse/sql_parser.h"

namespace {

std::string WideSelect(bool sqlite) {
  std::string items;
  for (int i = 0; i < 40; ++i) {
    const std::string column = std::string("t").append(std::to_string(i % 4)).append(".c").append(std::to_string(i));
    if (!items.empty()) items += ", ";
    if (i % 8 == 7) {
      items += "SUM(" + column + ")";
    } else if (i % 8 == 3) {
      items += column + " * 2 + 1 AS e" + std::to_string(i);
    } else {
      items += column;
    }
  }
  std::string group;
  for (int i = 0; i < 40; ++i) {
    if (i % 8 == 7 || i % 8 == 3) continue;
    if (!group.empty()) group += ", ";
    group += "t" + std::to_string(i % 4) + ".c" + std::to_string(i);
  }
  (void)sqlite;  // the text is common to both dialects
  return "SELECT " + items +
         " FROM t0 JOIN t1 ON t1.c0 = t0.c0 LEFT OUTER JOIN t2 ON t2.c1 = t1.c1 INNER JOIN t3 ON t3.c2 = t0.c2 "
         "WHERE t0.c5 > 10 AND t1.c6 <> 'x' GROUP BY " +
         group + " ORDER BY t0.c0, t1.c1 DESC";
}

struct Statement {
  const char* name;
  std::string ours;
  std::string sqlite;  // the same statement in SQLite's dialect
};

const Statement& Statements(int index) {
  static const Statement statements[] = {
      {"cleanup 1",
       " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
       "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver "
       "as char(100)) from 1 for 2) not in ('50', '67', '33')) ",
       // SQLite has no join in DELETE: the joined rows as a sub-query.
       "delete from computers where id in (select computers.id from computers join computer_hardware on "
       "computer_hardware.computer_id = computers.id where (Computer_name = '') or (MyVer = 0) or "
       "(length(cast(myver as char(100))) <> 8) or (substr(cast(myver as char(100)), 1, 2) not in ('50', '67', "
       "'33')))"},
      {"cleanup 2",
       " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ",
       " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) "},
      {"cleanup 3",
       " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in "
       "(select id from computers) ",
       " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in "
       "(select id from computers) "},
      {"select 40 items 3 joins", WideSelect(false), WideSelect(true)},
  };
  return statements[index];
}

class BenchStatement : public engine::TQueryOwner {
 public:
  BenchStatement() : parser(this), verifier(this) {
    static engine::TDataEngine* engine = [] {
      auto* e = new engine::TDataEngine();
      engine::SetDataEngine(e);
      return e;
    }();
    (void)engine;
    parser.ErrorCode = engine::DUVEZE_SQLPARSE;
    verifier.ErrorCode = engine::DUVEZE_SQLPARSE;
  }
  void AddParameter(engine::TExpToken*) override {}
  engine::TExpressionVerifier& Verifier() override { return verifier; }
  engine::TDataSession* GetSession() const override { return nullptr; }
  bool PlanRequested() const override { return false; }
  std::string DefaultDatabaseName() const override { return "C:\\Vesphol\\DB3"; }

  void Parse(const std::string& text) {
    auto block = std::make_unique<engine::TDataQuery>(this);
    parser.StatementName = "SQL statement";
    parser.CurrentQuery = block.get();
    parser.SetText(text, 1, 1);
    parser.NextToken();
    engine::ParseStatement(parser, *block, nullptr);
    benchmark::DoNotOptimize(block.get());
  }

  engine::TExpressionParser parser;
  engine::TExpressionVerifier verifier;
};

sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string schema =
      "CREATE TABLE computers(id INT, Computer_name TEXT, MyVer INT);"
      "CREATE TABLE computer_hardware(computer_id INT);"
      "CREATE TABLE link_computer_software_registry(computer_id INT);";
  for (int t = 0; t < 4; ++t) {
    schema += "CREATE TABLE t" + std::to_string(t) + "(";
    for (int c = 0; c < 40; ++c) schema += (c ? ", c" : "c") + std::to_string(c) + " INT";
    schema += ");";
  }
  sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
  return db;
}

constexpr int kBatch = 50;

void BM_ParseStatement(benchmark::State& state) {
  const Statement& statement = Statements(static_cast<int>(state.range(0)));
  state.SetLabel(statement.name);
  BenchStatement ours_statement;
  sqlite3* db = OpenSqlite();
  bench::ParseBesideSqlite(
      state, kBatch, [&] { ours_statement.Parse(statement.ours); },
      [&] { bench::PrepareWithSqlite(db, statement.sqlite); });
  sqlite3_close(db);
}
BENCHMARK(BM_ParseStatement)->DenseRange(0, 3)->UseManualTime();

}  // namespace
