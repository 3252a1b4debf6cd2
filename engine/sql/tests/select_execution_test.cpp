// SELECT end to end on a database directory: random statements against
// SQLite over the same random tables, the aggregate and set-operation
// faults each pinned by a case, and a live result stepped backwards over
// a join; and random INSERT ... SELECT, UPDATE and DELETE against SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/values/scalar.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/differential_run.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/sql/tests/sqlite_differential.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

namespace diff = differential;

class SelectRun : public DifferentialRun {};

diff::Rows Expected(std::initializer_list<std::initializer_list<const char*>> rows) {
  diff::Rows result;
  for (const auto& row : rows) {
    diff::Row r;
    for (const char* cell : row) r.push_back(cell == nullptr ? diff::Cell() : diff::Cell(cell));
    result.push_back(r);
  }
  return result;
}

// Random SELECTs over random tables, on both engines; those that can be
// answered live also live.
TEST_F(SelectRun, RandomSelectsAgreeWithSqlite) {
  int compared = 0;
  int live_compared = 0;
  int other_live_compared = 0;
  int failures = 0;
  for (uint32_t seed = 1; seed <= 32 && failures < 5; ++seed) {
    std::mt19937 random(seed);
    const std::vector<diff::Table> tables = diff::RandomTables(random, 3, 9);
    UseDirectory("seed" + std::to_string(seed));
    // Half the runs index the join key and the text, so that ORDER BY
    // and MIN/MAX can use them.
    Load(tables, seed % 2 == 0 ? std::vector<uint16_t>{2, 6} : std::vector<uint16_t>{});
    diff::Oracle oracle(tables);
    diff::SelectGenerator generator(random, tables);
    for (int n = 0; n < 25 && failures < 5; ++n) {
      const diff::Statement statement = n % 5 == 4 ? generator.WholeRows() : generator.Next();
      std::string their_error;
      const diff::Rows theirs = oracle.Query(statement.sqlite, their_error);
      if (!their_error.empty()) continue;
      std::string our_error;
      const diff::Rows ours = Query(statement.ours, our_error);
      std::string difference = our_error.empty() ? diff::Compare(ours, theirs, statement) : our_error;
      // A SELECT * of one table can also be answered live: the table's own
      // cursor, the WHERE clause its filter.
      if (difference.empty() && statement.ours.rfind("SELECT * FROM", 0) == 0 && statement.order_columns.empty()) {
        const diff::Rows live = Query(statement.ours, our_error, true);
        difference = !our_error.empty()                               ? our_error
                     : statement_under_test_->Block()->ResultIsLive == 0 ? "not live"
                                                                       : diff::Compare(live, theirs, statement);
        ++live_compared;
      } else if (difference.empty() && statement.order_columns.empty()) {
        // Any other SELECT asked for live: where it can be, its rows
        // (computed columns included) agree as well.
        const diff::Rows live = Query(statement.ours, our_error, true);
        if (!our_error.empty()) {
          difference = our_error;
        } else if (statement_under_test_->Block()->ResultIsLive != 0) {
          difference = diff::Compare(live, theirs, statement);
          ++other_live_compared;
        }
      }
      ++compared;
      if (!difference.empty()) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << "\n" << statement.ours << "\nsqlite: " << statement.sqlite << "\n"
                      << difference << "tables:\n" << diff::Script(tables);
      }
    }
  }
  EXPECT_GT(compared, 640);
  EXPECT_GT(live_compared, 120);
  EXPECT_GT(other_live_compared, 10);
}

// A table of the standard shape from (k, a, b, f, s) rows; "" is NULL.
diff::Table Rows5(const std::string& name,
                  const std::vector<std::array<const char*, 5>>& rows) {
  diff::Table table{name, diff::StandardColumns(), {}};
  int id = 0;
  for (const auto& row : rows) {
    std::vector<diff::Cell> cells{std::to_string(++id)};
    for (const char* cell : row) cells.push_back(*cell == 0 ? diff::Cell() : diff::Cell(cell));
    table.rows.push_back(cells);
  }
  return table;
}

// Aggregates and set operations where the plain reading of their rules
// goes wrong: an index shortcut over NULLs or over a case-insensitive
// index, counts of NULLs, a variance rounded below zero, and rows matched
// by digests of whole records (hidden companions and marks included).
TEST_F(SelectRun, AggregateAndSetOperationEdges) {
  struct Case {
    const char* name;
    std::vector<diff::Table> tables;
    const char* setup;  // a statement run first, or null
    const char* sql;
    diff::Rows expected;
  };
  const std::vector<Case> cases = {
      {"MIN over an index holding only NULLs gives one NULL row",
       {Rows5("t", {{"1", "1", "", "", "'x'"}, {"2", "1", "", "", "'y'"}})},
       nullptr,
       "SELECT MIN(b) FROM t",
       Expected({{nullptr}})},
      {"MAX over an index holding only NULLs gives one NULL row",
       {Rows5("t", {{"1", "1", "", "", "'x'"}})},
       nullptr,
       "SELECT MAX(b) FROM t",
       Expected({{nullptr}})},
      {"MIN skips a NOCASE index",
       {Rows5("t", {{"1", "1", "1", "", "'a'"}, {"1", "1", "1", "", "'B'"}})},
       "CREATE NOCASE INDEX ByTextNoCase ON t (s)",
       "SELECT MIN(s) FROM t",
       Expected({{"B"}})},
      {"MAX skips a NOCASE index",
       {Rows5("t", {{"1", "1", "1", "", "'a'"}, {"1", "1", "1", "", "'B'"}})},
       "CREATE NOCASE INDEX ByTextNoCase ON t (s)",
       "SELECT MAX(s) FROM t",
       Expected({{"a"}})},
      {"COUNT of a group of NULLs is 0",
       {Rows5("t", {{"1", "1", "", "", "'a'"}, {"1", "1", "", "", "'a'"}, {"2", "1", "5", "", "'a'"}})},
       nullptr,
       "SELECT k, COUNT(b), COUNT(*) FROM t GROUP BY k",
       Expected({{"1.0000", "0.0000", "2.0000"}, {"2.0000", "1.0000", "1.0000"}})},
      {"COUNT of only NULLs without GROUP BY is 0",
       {Rows5("t", {{"1", "1", "", "", "'a'"}})},
       nullptr,
       "SELECT COUNT(b), SUM(b) FROM t",
       Expected({{"0.0000", nullptr}})},
      {"AVG and STDDEV over no values are 0, SUM NULL",
       {Rows5("t", {{"1", "1", "", "", "'a'"}, {"1", "1", "", "", "'a'"}, {"2", "1", "", "3", "'a'"}})},
       nullptr,
       "SELECT k, AVG(f), STDDEV(f), SUM(f) FROM t GROUP BY k",
       Expected({{"1.0000", "0.0000", "0.0000", nullptr}, {"2.0000", "3.0000", "0.0000", "3.0000"}})},
      {"AVG and STDDEV over no rows are 0, SUM NULL",
       {Rows5("t", {{"1", "1", "", "", "'a'"}})},
       nullptr,
       "SELECT AVG(a), STDDEV(a), SUM(a) FROM t WHERE k = 2",
       Expected({{"0.0000", "0.0000", nullptr}})},
      {"STDDEV of equal values whose variance rounds below zero is 0",
       {Rows5("t", {{"1", "1", "", "0.1", "'a'"}, {"1", "1", "", "0.1", "'a'"}, {"1", "1", "", "0.1", "'a'"}})},
       nullptr,
       "SELECT STDDEV(f) FROM t",
       Expected({{"0.0000"}})},
      {"running sums follow an order resting on averages",
       {Rows5("t", {{"1", "1", "", "", "'a'"}, {"1", "29", "", "", "'a'"}, {"2", "16", "", "", "'a'"},
                    {"2", "16", "", "", "'a'"}})},
       nullptr,
       "SELECT k, RUNSUM(a), AVG(a) FROM t GROUP BY k ORDER BY 3 DESC",
       Expected({{"1.0000", "62.0000", "15.0000"}, {"2.0000", "32.0000", "16.0000"}})},
      {"UNION matches rows of a block with AVG companions",
       {Rows5("t", {{"1", "1", "", "2", "'a'"}, {"1", "1", "", "2", "'a'"}}), Rows5("u", {{"1", "1", "", "2", "'a'"}})},
       nullptr,
       "SELECT a, AVG(f) FROM t GROUP BY a UNION SELECT a, f FROM u",
       Expected({{"1.0000", "2.0000"}})},
      {"UNION after INTERSECT matches rows its marks set",
       {Rows5("t", {{"1", "1", "", "", "'a'"}}), Rows5("u", {{"1", "1", "", "", "'a'"}}),
        Rows5("v", {{"1", "1", "", "", "'a'"}, {"1", "2", "", "", "'a'"}})},
       nullptr,
       "SELECT a FROM t INTERSECT SELECT a FROM u UNION SELECT a FROM v",
       Expected({{"1.0000"}, {"2.0000"}})},
      {"DISTINCT with TOP and an ORDER BY its index serves keeps TOP rows",
       {Rows5("t", {{"1", "1", "7", "", "'a'"}, {"1", "1", "2", "", "'a'"}, {"1", "1", "2", "", "'a'"},
                    {"1", "1", "5", "", "'a'"}})},
       nullptr,
       "SELECT DISTINCT b FROM t ORDER BY 1 TOP 2",
       Expected({{"2.0000"}, {"5.0000"}})},
      {"UNION matches a string converted from a wider column",
       {Rows5("t", {{"1", "1", "", "", "'ab'"}}), Rows5("u", {{"1", "1", "", "", "'ab'"}})},
       nullptr,
       "SELECT s FROM t UNION SELECT CAST(s AS VARCHAR(30)) FROM u",
       Expected({{"ab"}})},
  };
  int n = 0;
  for (const Case& c : cases) {
    UseDirectory("case" + std::to_string(++n));
    // The nullable integer gets an index, so that MIN and MAX of it can be
    // answered from the index.
    Load(c.tables, {4});
    if (c.setup != nullptr) {
      TQueryStatement setup(*directory_);
      int32_t rows = 0;
      ASSERT_EQ(ExecuteStatement(setup, c.setup, rows), "") << c.name;
    }
    diff::Rows rows = Query(c.sql);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.expected) << c.name << "\n" << diff::Compare(rows, c.expected, {});
  }
}

// The row stepping of a joined block backwards gives the combinations of
// the forward stepping in reverse, unmatched outer rows included.
TEST_F(SelectRun, JoinedRowsStepBackwardsAsForwards) {
  UseDirectory("steps");
  Load({Rows5("t", {{"1", "1", "", "", "'a'"}, {"2", "2", "", "", "'b'"}, {"3", "1", "", "", "'c'"}}),
        Rows5("u", {{"1", "5", "", "", "'d'"}, {"1", "6", "", "", "'e'"}, {"3", "7", "", "", "'f'"}}),
        Rows5("v", {{"5", "1", "", "", "'g'"}, {"7", "1", "", "", "'h'"}, {"7", "2", "", "", "'i'"}})});
  const char* const statements[] = {
      "SELECT t.id, u.id FROM t JOIN u ON t.k = u.k",
      "SELECT t.id, u.id FROM t LEFT OUTER JOIN u ON t.k = u.k",
      "SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.k = u.k JOIN v ON u.a = v.k",
      "SELECT t.id, u.id, v.id FROM t JOIN u ON t.k = u.k LEFT OUTER JOIN v ON u.a = v.k",
      "SELECT t.id, u.id, v.id FROM t, u, v",
      "SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.k = u.k LEFT OUTER JOIN v ON t.a = v.k",
      "SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.k = u.k AND u.id > 1 LEFT OUTER JOIN v ON u.a = v.k "
      "AND v.a = 2",
  };
  for (const char* sql : statements) {
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    TDataQuery& block = *statement.Block();
    auto combination = [&] {
      std::string text;
      for (const auto& source : block.SourceTables) {
        bool null = false;
        int32_t id = 0;
        source->Cursor->GetFieldData(1, source->RecordBuffer.data(), null, &id);
        text += source->Unmatched != 0 ? "-" : std::to_string(id);
        text += ' ';
      }
      return text;
    };
    std::vector<std::string> forwards;
    for (bool row = block.FirstRow(); row; row = block.NextRow()) forwards.push_back(combination());
    std::vector<std::string> backwards;
    for (bool row = block.LastRow(); row; row = block.PriorRow()) backwards.push_back(combination());
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_FALSE(forwards.empty()) << sql;
    EXPECT_EQ(backwards, forwards) << sql;
  }
}

// Conditions the finished row used to test are tested where the loop
// binds the last of their tables: a cycle's closing comparison, a test over
// two tables (also of two tables joined to a third), a single table's
// condition the costs left per row (with an index on k, t.k > 1 is served
// first and makes the others dearer). Where
// a LEFT OUTER join lies above that table a rejected record would make the
// unmatched row instead, so such conditions stay on the finished row.
TEST_F(SelectRun, ConditionsTestedAtTheirJoinLevelKeepTheRows) {
  const std::vector<diff::Table> tables = {
      Rows5("t", {{"1", "1", "", "", "'a'"}, {"2", "2", "", "", "'b'"}, {"3", "1", "", "", "'c'"},
                  {"4", "3", "", "", "'d'"}}),
      Rows5("u", {{"1", "5", "", "", "'e'"}, {"1", "6", "", "", "'f'"}, {"3", "7", "", "", "'g'"},
                  {"5", "2", "", "", "'h'"}}),
      Rows5("v", {{"5", "1", "", "", "'i'"}, {"7", "3", "", "", "'j'"}, {"6", "2", "", "", "'k'"},
                  {"2", "2", "", "", "'l'"}})};
  struct Case {
    const char* sql;
    bool all_placed;  // nothing is left to the finished row
  } cases[] = {
      {"SELECT t.id, u.id, v.id FROM t, u, v WHERE t.k = u.k AND u.a = v.k AND v.a = t.a", true},
      {"SELECT t.id, v.id FROM t, v WHERE t.k = v.a AND (t.a = 1 OR v.k = 7)", true},
      {"SELECT t.id, u.id, v.id FROM t, u, v WHERE t.k > 1 AND (u.a = 5 OR u.a = 7) AND 2 = v.a AND t.a + u.a > v.k",
       true},
      {"SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.k = u.k, v WHERE u.a = v.k", true},
      // u and v both hang from t; the test of v reads u, so when v has no
      // row for t's row and u's first row, u's next row is tried.
      {"SELECT t.id, u.id, v.id FROM t, u, v WHERE t.k = u.k AND t.k = v.a AND u.a = v.k + 1", true},
      // Connected by the scan expression alone: v is bound before u.
      {"SELECT t.id, u.id, v.id FROM t, u, v WHERE t.a = v.k - 4 AND v.a = u.k + 1", true},
      {"SELECT t.id, u.id FROM t LEFT OUTER JOIN u ON t.k = u.k WHERE u.a = 5", false},
      {"SELECT t.id, u.id, v.id FROM t, u LEFT OUTER JOIN v ON u.a = v.k WHERE t.a + v.a = 4", false},
      {"SELECT t.id, u.id, v.id FROM t, u LEFT OUTER JOIN v ON u.a = v.k WHERE t.k > 1 AND v.a = 1", false},
  };
  diff::Oracle oracle(tables);
  for (const bool indexed : {false, true}) {
    UseDirectory(indexed ? "levels_indexed" : "levels");
    Load(tables, indexed ? std::vector<uint16_t>{2} : std::vector<uint16_t>{});
    for (const Case& c : cases) {
      std::string their_error;
      const diff::Rows theirs = oracle.Query(c.sql, their_error);
      ASSERT_EQ(their_error, "") << c.sql;
      EXPECT_FALSE(theirs.empty()) << c.sql;
      const std::string run = std::string(c.sql) + (indexed ? " (indexed)" : "");
      EXPECT_EQ(diff::Compare(Query(c.sql), theirs, {c.sql, c.sql, {}}), "") << run;
      const TDataQuery& block = *statement_under_test_->Block();
      EXPECT_EQ(block.RowConditionsPlaced, 1) << run;
      EXPECT_EQ(block.FinalScanParts.empty() && block.FinalRowParts.empty(), c.all_placed) << run;
    }
  }
}

// Trees of joins that only the scan expression connects are bound in an
// order where each completes a part of it, and a WHERE equality hangs one
// tree below a table of another, but never so that a tree comes before a
// tree its own join conditions read: the join of v to w reads u, so the
// tree of v stays after u although t.a + v.a or t.id = v.id connects it
// to t (bound first, w would read no row of u: an outer join stood
// unmatched, an inner one lost its rows).
TEST_F(SelectRun, TreesFollowTheTreesTheirJoinsRead) {
  UseDirectory("tree_order");
  const std::vector<diff::Table> tables = {
      Rows5("t", {{"1", "2", "", "", "'a'"}, {"2", "0", "", "", "'b'"}}),
      Rows5("u", {{"1", "1", "", "", "'c'"}, {"2", "4", "", "", "'d'"}}),
      Rows5("v", {{"1", "1", "", "", "'e'"}, {"2", "3", "", "", "'f'"}}),
      Rows5("w", {{"1", "3", "", "", "'g'"}, {"2", "5", "", "", "'h'"}})};
  Load(tables);
  diff::Oracle oracle(tables);
  const char* const statements[] = {
      "SELECT t.id, u.id, v.id, w.id FROM t, u, v LEFT OUTER JOIN w ON w.k = v.k AND w.a > u.a WHERE t.a + v.a > 2",
      "SELECT t.id, u.id, v.id, w.id FROM t, u, v LEFT OUTER JOIN w ON w.a > u.a WHERE t.a + v.a > 2 AND u.k = 1",
      "SELECT t.id, u.id, v.id, w.id FROM t, u, v JOIN w ON w.k = v.k AND w.a > u.a WHERE t.a + v.a > 2",
      // Nor does a WHERE equality hang the tree of v below t.
      "SELECT t.id, u.id, v.id, w.id FROM t, u, v LEFT OUTER JOIN w ON w.k = v.k AND w.a > u.a WHERE t.id = v.id",
      "SELECT t.id, u.id, v.id, w.id FROM t, u, v JOIN w ON w.k = v.k AND w.a > u.a WHERE t.id = v.id",
  };
  for (const char* sql : statements) {
    std::string their_error;
    const diff::Rows theirs = oracle.Query(sql, their_error);
    ASSERT_EQ(their_error, "") << sql;
    EXPECT_EQ(diff::Compare(Query(sql), theirs, {sql, sql, {}}), "") << sql;
  }
}

// A chain of 64 tables of 10 rows joined by equalities (b1 = a2 AND
// b2 = a3 ..., each table's columns named apart), tables and conditions
// listed in any order, is one join tree: each row of t1 follows its one
// way down the chain. Were the tables joined as cartesian products the
// statement would not end.
TEST_F(SelectRun, LongEqualityChainsReturnTheirRows) {
  UseDirectory("chain");
  constexpr int kTables = 64;
  // b is a permutation of a, different per table: a row leads to one row.
  auto next = [](int table, int a) { return (a * 3 + table) % 10 + 1; };
  std::vector<diff::Table> tables;
  for (int t = 1; t <= kTables; ++t) {
    const std::string n = std::to_string(t);
    diff::Table table{"t" + n, {{"a" + n, diff::Kind::kInteger, false}, {"b" + n, diff::Kind::kInteger, false}}, {}};
    for (int a = 1; a <= 10; ++a) table.rows.push_back({std::to_string(a), std::to_string(next(t, a))});
    tables.push_back(table);
  }
  Load(tables);
  auto end_of_chain = [&](int a) {
    for (int t = 1; t < kTables; ++t) a = next(t, a);
    return next(kTables, a);
  };
  std::mt19937 random(4711);
  // Declared: tables and conditions in chain order. Shuffled: both in a
  // random order. Crossed: in blocks of four tables (listed 1, 4, 2, 3),
  // conditions 1-2 and 3-4 first, so that 2-3 joins two tables that each
  // already hang from another.
  enum class Order { kDeclared, kShuffled, kCrossed };
  for (const Order listing : {Order::kDeclared, Order::kShuffled, Order::kCrossed}) {
    for (const bool constant : {true, false}) {
      std::vector<int> order(kTables);
      std::iota(order.begin(), order.end(), 1);
      std::vector<std::string> conditions;
      auto condition = [&](int t, bool turned) {
        const std::string b = "b" + std::to_string(t);
        const std::string a = "a" + std::to_string(t + 1);
        conditions.push_back(turned ? a + " = " + b : b + " = " + a);
      };
      if (listing == Order::kCrossed) {
        order.clear();
        for (int t = 1; t < kTables; t += 4) order.insert(order.end(), {t, t + 3, t + 1, t + 2});
        for (int t = 1; t < kTables; t += 4) condition(t, false), condition(t + 2, true);
        for (int t = 2; t < kTables; t += 4) condition(t, false);
        for (int t = 4; t < kTables; t += 4) condition(t, true);
      } else {
        for (int t = 1; t < kTables; ++t) condition(t, listing == Order::kShuffled && random() % 2 == 0);
      }
      if (constant) conditions.push_back("a1 = 7");
      if (listing == Order::kShuffled) {
        std::shuffle(order.begin(), order.end(), random);
        std::shuffle(conditions.begin(), conditions.end(), random);
      }
      std::string sql = "SELECT a1, b64 FROM ";
      for (size_t i = 0; i < order.size(); ++i) sql += (i == 0 ? "t" : ", t") + std::to_string(order[i]);
      for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
      diff::Rows expected;
      for (int a = constant ? 7 : 1; a <= (constant ? 7 : 10); ++a) {
        expected.push_back({diff::CanonicalNumber(a), diff::CanonicalNumber(end_of_chain(a))});
      }
      diff::Rows rows = Query(sql);
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(rows, expected) << sql;
    }
  }
}

// A prepared SELECT executed again refills its result from scratch: with
// new parameter values, and with the caller's row limit.
TEST_F(SelectRun, ExecutingAgainRefillsTheResult) {
  UseDirectory("again");
  Load({Rows5("t", {{"1", "1", "", "", "'a'"}, {"2", "2", "", "", "'b'"}, {"1", "3", "", "", "'a'"},
                    {"3", "1", "", "", "'c'"}}),
        Rows5("u", {{"1", "1", "", "", "'x'"}, {"1", "7", "", "", "'y'"}})},
       {1});
  struct Case {
    const char* sql;
    std::vector<int32_t> parameters;  // one execution per value; none: two runs
    int32_t max_rows;
    std::vector<diff::Rows> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT k, COUNT(*) FROM t GROUP BY k", {}, -1,
       {Expected({{"1.0000", "2.0000"}, {"2.0000", "1.0000"}, {"3.0000", "1.0000"}})}},
      {"SELECT DISTINCT s FROM t", {}, -1, {Expected({{"a"}, {"b"}, {"c"}})}},
      {"SELECT a FROM t UNION SELECT a FROM u", {}, -1,
       {Expected({{"1.0000"}, {"2.0000"}, {"3.0000"}, {"7.0000"}})}},
      {"SELECT id, s FROM t WHERE id = ?", {2, 3}, -1,
       {Expected({{"2.0000", "b"}}), Expected({{"3.0000", "a"}})}},
      {"SELECT s FROM t WHERE id >= ? ORDER BY 1", {1, 4}, -1,
       {Expected({{"a"}, {"a"}, {"b"}, {"c"}}), Expected({{"c"}})}},
      {"SELECT id FROM t", {}, 2, {Expected({{"1.0000"}, {"2.0000"}})}},
      {"SELECT id FROM t WHERE a NOT IN (SELECT a FROM u)", {}, -1, {Expected({{"2.0000"}, {"3.0000"}})}},
      {"SELECT id FROM t WHERE a IN (SELECT DISTINCT a FROM u)", {}, -1, {Expected({{"1.0000"}, {"4.0000"}})}},
  };
  for (const Case& c : cases) {
    TQueryStatement statement(*directory_);
    statement.Prepare(c.sql);
    statement.SetMaxRowCount(c.max_rows);
    const size_t runs = c.parameters.empty() ? 2 : c.parameters.size();
    for (size_t run = 0; run < runs; ++run) {
      std::vector<TCustomFunctionParamDesc> descs;
      std::vector<uint8_t> record(8, 0);
      if (!c.parameters.empty()) {
        descs.resize(1);
        descs[0].DataType = kTypeInteger;
        descs[0].Size = 4;
        record[0] = 1;
        std::memcpy(&record[1], &c.parameters[run], 4);
      }
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, descs, record, {}, false, plan);
      ASSERT_NE(result, nullptr) << c.sql;
      diff::Rows rows = ReadResult(statement, *result);
      std::sort(rows.begin(), rows.end());
      const diff::Rows& expected = c.expected[std::min(run, c.expected.size() - 1)];
      EXPECT_EQ(rows, expected) << c.sql << " run " << run << "\n" << diff::Compare(rows, expected, {});
      EXPECT_EQ(statement.RowsAffected(), static_cast<int32_t>(expected.size())) << c.sql;
    }
  }
}

// A result of many records emptied and refilled by a statement executed
// again with parameters that shrink and grow it, across the runs of records
// the emptying deletes at a time, in the table's own order and in an index
// order; the cursor read halfway through one execution is the one the next
// execution refills.
TEST_F(SelectRun, ResultsShrinkAndGrowAcrossExecutions) {
  UseDirectory("shrink");
  diff::Table table{"t", diff::StandardColumns(), {}};
  for (int id = 1; id <= 300; ++id) {
    table.rows.push_back({std::to_string(id), std::to_string(id % 7), std::to_string(300 - id), diff::Cell(),
                          diff::Cell(), diff::Cell("'r" + std::to_string(id) + "'")});
  }
  Load({table}, {1});
  const std::vector<int32_t> limits = {150, 0, 130, 64, 65, 1, 128, 129, 300, 2, 63};
  for (const char* sql : {"SELECT id FROM t WHERE id <= ?", "SELECT id FROM t WHERE id <= ? ORDER BY id DESC",
                          "SELECT id FROM t WHERE a >= 300 - ?"}) {
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    for (size_t run = 0; run < limits.size(); ++run) {
      std::vector<TCustomFunctionParamDesc> descs(1);
      descs[0].DataType = kTypeInteger;
      descs[0].Size = 4;
      std::vector<uint8_t> record(5, 0);
      record[0] = 1;
      std::memcpy(&record[1], &limits[run], 4);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, descs, record, {}, false, plan);
      ASSERT_NE(result, nullptr) << sql;
      EXPECT_EQ(result->GetRecordCount(), static_cast<uint32_t>(limits[run])) << sql << " run " << run;
      diff::Rows rows = ReadResult(statement, *result);
      std::sort(rows.begin(), rows.end(), [](const diff::Row& x, const diff::Row& y) {
        return std::stod(*x[0]) < std::stod(*y[0]);
      });
      diff::Rows expected;
      for (int32_t id = 1; id <= limits[run]; ++id) expected.push_back({diff::CanonicalNumber(id)});
      EXPECT_EQ(rows, expected) << sql << " run " << run << "\n" << diff::Compare(rows, expected, {});
      // The next execution refills the cursor this one left standing
      // halfway through its records.
      result->SetToBegin();
      std::vector<uint8_t> buffer(result->RecordSize());
      for (int32_t i = 0; i < limits[run] / 2; ++i) ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
    }
  }
}

// A result larger than its data cache writes its records to its file as
// they come. When those writes fail, the statement raises its error and
// leaves nothing half made: executed again, in the table's order and in an
// index order, it returns every row once.
TEST_F(SelectRun, ResultWhoseWritesFailIsRefilledWhole) {
  UseDirectory("spill");
  diff::Table table{"t", diff::StandardColumns(), {}};
  constexpr int kRows = 2000;
  for (int id = 1; id <= kRows; ++id) {
    table.rows.push_back({std::to_string(id), std::to_string(id % 7), std::to_string(kRows - id), diff::Cell(),
                          diff::Cell(), diff::Cell("'r" + std::to_string(id) + "'")});
  }
  Load({table}, {1});
  // A few dozen result records and a few index pages stay buffered, so
  // that writes come both before a record is added and in the middle of
  // adding one (a page flushed to make room for a split).
  session_->Engine().MaxTableDataBufferSize = 1024;
  session_->Engine().MaxTableIndexBufferSize = 1;
  for (const char* sql : {"SELECT id FROM t", "SELECT id FROM t ORDER BY id DESC"}) {
    for (const int fail_at : {1, 2, 3, 5, 8}) {
      TDataCursor* result = nullptr;
      std::string plan;
      TQueryStatement statement(*directory_);
      {
        // The result's files are made with the statement; the source is
        // only read, so the writes that fail are the result's.
        platform::testing::FaultFileSystem faults(platform::testing::FaultFileSystem::NotEndingWith(".lck"));
        statement.Prepare(sql);
        faults.Arm(platform::testing::Fault::Nth(platform::testing::kWriteOp, fail_at).Error(ENOSPC));
        EXPECT_THROW(statement.Execute(result, {}, {}, {}, false, plan), EDUVEZEEngineError) << sql;
        EXPECT_TRUE(faults.Fired()) << sql;
      }
      statement.Execute(result, {}, {}, {}, false, plan);
      ASSERT_NE(result, nullptr) << sql;
      EXPECT_EQ(result->GetRecordCount(), static_cast<uint32_t>(kRows)) << sql << " failing write " << fail_at;
      diff::Rows rows = ReadResult(statement, *result);
      std::sort(rows.begin(), rows.end(), [](const diff::Row& x, const diff::Row& y) {
        return std::stod(*x[0]) < std::stod(*y[0]);
      });
      diff::Rows expected;
      for (int32_t id = 1; id <= kRows; ++id) expected.push_back({diff::CanonicalNumber(id)});
      EXPECT_EQ(rows, expected) << sql << " failing write " << fail_at << "\n" << diff::Compare(rows, expected, {});
    }
  }
}

// Sub-queries that read the outer row, in plain, joined and grouped
// SELECTs: each outer row gets the sub-query's rows for its own values,
// also after an outer row that had no value there.
TEST_F(SelectRun, CorrelatedSubQueriesFollowTheOuterRow) {
  UseDirectory("correlated");
  Load({Rows5("t", {{"1", "1", "", "", "'a'"}, {"2", "2", "", "", "'b'"}, {"1", "3", "", "", "'c'"},
                    {"3", "1", "", "", "'d'"}}),
        Rows5("u", {{"1", "1", "", "", "'w'"}, {"1", "3", "", "", "'x'"}, {"2", "5", "", "", "'y'"},
                    {"3", "9", "", "", "'z'"}})},
       {1});
  struct Case {
    const char* sql;
    diff::Rows expected;
  } cases[] = {
      {"SELECT t.id FROM t WHERE t.a IN (SELECT u.a FROM u WHERE u.k = t.k)", Expected({{"1.0000"}, {"3.0000"}})},
      {"SELECT t.id FROM t WHERE t.a NOT IN (SELECT u.a FROM u WHERE u.k = t.k)",
       Expected({{"2.0000"}, {"4.0000"}})},
      {"SELECT t.id FROM t WHERE t.a IN (SELECT MAX(u.a) FROM u WHERE u.k = t.k)", Expected({{"3.0000"}})},
      {"SELECT t.id FROM t WHERE t.a NOT IN (SELECT u.a FROM u WHERE u.k < t.k)",
       Expected({{"1.0000"}, {"2.0000"}, {"3.0000"}})},
      {"SELECT t.id, v.id FROM t JOIN u v ON v.k = t.k WHERE t.a IN (SELECT u.a FROM u WHERE u.id = v.id)",
       Expected({{"1.0000", "1.0000"}, {"3.0000", "2.0000"}})},
      {"SELECT COUNT(*) FROM t WHERE t.a IN (SELECT u.a FROM u WHERE u.k = t.k)", Expected({{"2.0000"}})},
      {"SELECT t.id FROM t WHERE t.a IN (SELECT u.a FROM u WHERE u.k IN (SELECT x.k FROM t x WHERE x.s = t.s))",
       Expected({{"1.0000"}, {"3.0000"}})},
      // The second outer row leaves v unmatched: the sub-query still
      // follows the rows after it.
      {"SELECT t.id FROM t LEFT JOIN u v ON v.a = t.id WHERE t.k IN (SELECT u.k FROM u WHERE u.id = v.id)",
       Expected({{"1.0000"}, {"3.0000"}})},
      {"SELECT t.id FROM t LEFT JOIN u v ON v.a = t.id WHERE t.k NOT IN (SELECT u.k FROM u WHERE u.id = v.id)",
       Expected({{"2.0000"}, {"4.0000"}})},
  };
  for (const Case& c : cases) {
    diff::Rows rows = Query(c.sql);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.expected) << c.sql << "\n" << diff::Compare(rows, c.expected, {});
  }
}

// A result saved into a table holds the result's rows and its visible
// columns: hidden companions and marks stay behind; a live result is saved
// from the table's cursor with its WHERE filter, its computed columns
// stored with their values.
TEST_F(SelectRun, SavedResultHoldsTheRows) {
  UseDirectory("save");
  Load({Rows5("t", {{"1", "1", "", "", "'a'"}, {"2", "2", "", "", "'b'"}, {"1", "3", "", "", "'a'"}})});
  struct Case {
    const char* sql;
    bool live;
    const char* table;
    uint32_t rows;
    std::vector<std::string> fields;
    diff::Rows values;  // the saved table's rows, when given
  };
  const Case cases[] = {
      {"SELECT k, COUNT(*) AS c FROM t GROUP BY k", false, "grouped", 2, {"k", "c"}, {}},
      {"SELECT k, AVG(a) AS m, STDDEV(a) AS d FROM t GROUP BY k", false, "averaged", 2, {"k", "m", "d"}, {}},
      {"SELECT k FROM t INTERSECT SELECT k FROM t", false, "intersected", 2, {"k"}, {}},
      {"SELECT * FROM t WHERE k = 1", true, "filtered", 2, {"id", "k", "a", "b", "f", "s"}, {}},
      {"SELECT s, k AS kk FROM t WHERE k = 1", true, "narrowed", 2, {"s", "kk"}, {}},
      {"SELECT s, a * 2 AS twice, UPPER(s) AS big FROM t WHERE k = 1", true, "computed", 2,
       {"s", "twice", "big"}, Expected({{"a", "2.0000", "A"}, {"a", "6.0000", "A"}})},
  };
  for (const Case& c : cases) {
    std::string error;
    Query(c.sql, error, c.live);
    ASSERT_EQ(error, "") << c.sql;
    ASSERT_EQ(statement_under_test_->Block()->ResultIsLive != 0, c.live) << c.sql;
    statement_under_test_->Block()->SaveResult(directory_->GetPath(), c.table, false);
    TDataCursor saved(*directory_, false);
    saved.SetTableName(c.table);
    saved.OpenCursor(false);
    EXPECT_EQ(saved.GetRecordCount(), c.rows) << c.sql;
    std::vector<std::string> fields;
    for (uint16_t n = 1; n <= saved.FieldCount(); ++n) fields.push_back(saved.GetFieldDesc(n).Definition.Name());
    EXPECT_EQ(fields, c.fields) << c.sql;
    saved.CloseCursor(false);
    if (!c.values.empty()) { EXPECT_EQ(Query(std::string("SELECT * FROM ") + c.table), c.values) << c.sql; }
  }
}

// A live result shows the statement's columns under their result names,
// reads the table's values through them (the WHERE filter still naming
// the table's fields) and writes the table when edited through them.
TEST_F(SelectRun, LiveResultShowsTheStatementsColumns) {
  UseDirectory("live");
  Load({Rows5("t", {{"1", "10", "", "", "'a'"}, {"2", "20", "", "", "'b'"}, {"1", "30", "", "", "'c'"}})});
  std::string error;
  const diff::Rows rows = Query("SELECT s, a AS amount FROM t WHERE k = 1", error, true);
  ASSERT_EQ(error, "");
  ASSERT_NE(statement_under_test_->Block()->ResultIsLive, 0);
  EXPECT_EQ(rows, (diff::Rows{{"a", "10.0000"}, {"c", "30.0000"}}));
  TDataCursor& result = *statement_under_test_->GetResultCursor();
  ASSERT_EQ(result.FieldCount(), 2);
  EXPECT_EQ(result.GetFieldDesc(1).Definition.Name(), "s");
  EXPECT_EQ(result.GetFieldDesc(2).Definition.Name(), "amount");
  EXPECT_EQ(result.GetFieldDesc(2).Definition.Number(), 2);
  std::vector<uint8_t> record(result.RecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), 0);
  const int32_t amount = 99;
  result.SetFieldData(2, record.data(), &amount, false);
  result.ModifyRecord(record.data());
  statement_under_test_.reset();
  EXPECT_EQ(Query("SELECT s, a FROM t ORDER BY s"), (diff::Rows{{"a", "99.0000"}, {"b", "20.0000"}, {"c", "30.0000"}}));
}

// The fields a live result shows: "name:type[/size][.places][*][=origin]"
// each, "*" for a calculated field.
std::string ShownFields(const TDataCursor& cursor) {
  std::string out;
  for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDescriptor& field = cursor.GetFieldDesc(n);
    const TFieldDefinition& definition = field.Definition;
    if (!out.empty()) out += " ";
    out += definition.Name() + ":" + std::to_string(definition.DataType());
    if (definition.DeclaredSize() != 0) out += "/" + std::to_string(definition.DeclaredSize());
    if (definition.DeclaredDecimals() != 0) out += "." + std::to_string(definition.DeclaredDecimals());
    if (field.IsCalculated()) out += "*";
    if (definition.Number() != n) out += "#" + std::to_string(definition.Number());
    if (!field.Origin.empty()) out += "=" + field.Origin;
  }
  return out;
}

// A live result's computed columns are calculated fields of the table's
// cursor: typed as the column (strings sized, decimals with their places),
// valued for each record from the record's fields, NULL where an operand
// is NULL, beside plain columns (one field may show twice).
TEST_F(SelectRun, LiveResultComputesItsComputedColumns) {
  UseDirectory("computed");
  Load({Rows5("t", {{"1", "10", "", "", "'ab'"}, {"2", "20", "5", "1.5", "'b'"}, {"1", "30", "", "", "'c'"}})});
  struct Case {
    const char* name;
    const char* sql;
    const char* fields;
    diff::Rows rows;
  };
  const Case cases[] = {
      {"numeric", "SELECT id, id * 2 AS twice FROM t", "id:6=t.id twice:6*",
       Expected({{"1.0000", "2.0000"}, {"2.0000", "4.0000"}, {"3.0000", "6.0000"}})},
      {"string sized as the column", "SELECT UPPER(s) AS big, s || '!' AS loud FROM t WHERE k = 1",
       "big:1/8* loud:1/9*", Expected({{"AB", "ab!"}, {"C", "c!"}})},
      {"decimal with its places", "SELECT CAST(a AS DECIMAL(10,2)) / 8 AS part FROM t WHERE id = 2",
       "part:8.2*", Expected({{"2.5000"}})},
      {"mixed plain and computed, one field twice", "SELECT s, a + 1 AS next, a, a AS again FROM t WHERE k = 1",
       "s:1/8=t.s next:6* a:6=t.a again:6=t.a", Expected({{"ab", "11.0000", "10.0000", "10.0000"},
                                                           {"c", "31.0000", "30.0000", "30.0000"}})},
      {"NULL operands give NULL", "SELECT b * 2 AS b2, f + 1 AS f1, id FROM t",
       "b2:6* f1:7* id:6=t.id",
       Expected({{nullptr, nullptr, "1.0000"}, {"10.0000", "2.5000", "2.0000"}, {nullptr, nullptr, "3.0000"}})},
  };
  for (const Case& c : cases) {
    std::string error;
    const diff::Rows rows = Query(c.sql, error, true);
    ASSERT_EQ(error, "") << c.name;
    ASSERT_NE(statement_under_test_->Block()->ResultIsLive, 0) << c.name;
    EXPECT_EQ(ShownFields(*statement_under_test_->GetResultCursor()), c.fields) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name << "\n" << diff::Compare(rows, c.rows, {});
  }
}

// A live result reads a memo of its table wherever the table's fields are
// named: in a computed column and in the WHERE filter, whatever the
// result's own fields are; as the canned result of the same statement
// does.
TEST_F(SelectRun, LiveResultReadsMemoColumns) {
  UseDirectory("memo");
  MakeTable("m", {Field("id", 6), Field("notes", 3, 0, 22)});
  for (const char* sql : {"INSERT INTO m (id, notes) VALUES (1, 'hello')", "INSERT INTO m (id, notes) VALUES (2, 'hi')",
                          "INSERT INTO m (id) VALUES (3)"}) {
    TQueryStatement insert(*directory_);
    int32_t rows = 0;
    ASSERT_EQ(ExecuteStatement(insert, sql, rows), "") << sql;
  }
  const struct {
    const char* sql;
    diff::Rows rows;
  } cases[] = {
      {"SELECT id, LENGTH(notes) AS size FROM m", Expected({{"1.0000", "5.0000"}, {"2.0000", "2.0000"}, {"3.0000", "0.0000"}})},
      {"SELECT id FROM m WHERE notes LIKE 'h%o'", Expected({{"1.0000"}})},
      {"SELECT LENGTH(notes) * 10 AS tens FROM m WHERE notes LIKE 'h%'", Expected({{"50.0000"}, {"20.0000"}})},
  };
  for (const auto& c : cases) {
    std::string error;
    const diff::Rows rows = Query(c.sql, error, true);
    ASSERT_EQ(error, "") << c.sql;
    ASSERT_NE(statement_under_test_->Block()->ResultIsLive, 0) << c.sql;
    EXPECT_EQ(rows, c.rows) << c.sql << "\n" << diff::Compare(rows, c.rows, {});
    EXPECT_EQ(Query(c.sql), c.rows) << "canned: " << c.sql;
  }
}

// The bytes of the files of table `table` in `directory`, by name.
std::map<std::string, std::vector<char>> FilesOf(const std::string& directory, const std::string& table) {
  std::map<std::string, std::vector<char>> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().stem() != table) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

// A live result computes its columns for each record it hands out, in
// either direction and after a record was edited through it; a computed
// column is never written, its bytes lie after the stored record and stay
// out of the record's digest, and reading leaves the table's files as
// they were.
TEST_F(SelectRun, LiveComputedColumnsFollowTheRecords) {
  UseDirectory("follow");
  Load({Rows5("t", {{"1", "10", "", "", "'a'"}, {"2", "20", "", "", "'b'"}, {"1", "30", "", "", "'c'"}})});
  const auto files = FilesOf(directory_->GetPath(), "t");
  ASSERT_EQ(files.size(), 2u);  // data and index files
  std::string error;
  Query("SELECT s, a, a * 10 + id AS mixed FROM t", error, true);
  ASSERT_EQ(error, "");
  ASSERT_NE(statement_under_test_->Block()->ResultIsLive, 0);
  TDataCursor& result = *statement_under_test_->GetResultCursor();
  ASSERT_EQ(result.GetFieldDesc(3).Definition.Offset(), result.StoredRecordSize());
  std::vector<uint8_t> record(result.RecordSize());
  auto value = [&](TDataCursor& cursor, uint16_t field) {
    bool null = true;
    int32_t v = 0;
    cursor.GetFieldData(field, record.data(), null, &v);
    return null ? std::string("null") : std::to_string(v);
  };
  auto shown = [&] { return value(result, 2) + "->" + value(result, 3); };
  std::vector<std::string> forward;
  std::vector<std::string> backward;
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    forward.push_back(shown());
    TMD5Digest digest{};
    result.ComputeRecordHash(record.data(), digest);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), record.begin() + 9)) << shown();
  }
  while (result.GetPriorRecord(record.data()) == 0) backward.push_back(shown());
  EXPECT_EQ(forward, (std::vector<std::string>{"10->101", "20->202", "30->303"}));
  EXPECT_EQ(backward, (std::vector<std::string>{"30->303", "20->202", "10->101"}));
  statement_under_test_.reset();
  EXPECT_EQ(FilesOf(directory_->GetPath(), "t"), files);

  Query("SELECT s, a, a * 10 + id AS mixed FROM t", error, true);
  ASSERT_EQ(error, "");
  TDataCursor& edited = *statement_under_test_->GetResultCursor();
  edited.SetToBegin();
  ASSERT_EQ(edited.GetNextRecord(record.data()), 0);
  ASSERT_EQ(edited.GetNextRecord(record.data()), 0);
  const int32_t seven = 7;
  const int32_t written = 5000;
  edited.SetFieldData(3, record.data(), &written, false);  // calculated: left alone
  EXPECT_EQ(value(edited, 3), "202");
  edited.SetFieldData(2, record.data(), &seven, false);  // stored: calculated anew
  EXPECT_EQ(value(edited, 3), "72");
  edited.ModifyRecord(record.data());
  ASSERT_EQ(edited.GetPriorRecord(record.data()), 0);
  ASSERT_EQ(edited.GetNextRecord(record.data()), 0);
  EXPECT_EQ(value(edited, 2) + "->" + value(edited, 3), "7->72");
  statement_under_test_.reset();
  EXPECT_EQ(Query("SELECT id, a FROM t"),
            Expected({{"1.0000", "10.0000"}, {"2.0000", "7.0000"}, {"3.0000", "30.0000"}}));
}

// Locate on a live result names the result's columns: the index chosen is
// one over the table field a column shows, and a search by filter finds
// an aliased column.
TEST_F(SelectRun, LocateOnALiveResultFindsByResultColumns) {
  UseDirectory("locate");
  Load({Rows5("t", {{"1", "10", "", "", "'a'"}, {"2", "20", "", "", "'b'"}, {"1", "30", "", "", "'c'"}})}, {1});
  std::string error;
  // "b" computed over a: a name the table gives another field.
  Query("SELECT s, a AS amount, x.a * 2 AS b FROM t x WHERE x.k = 1", error, true);
  ASSERT_EQ(error, "");
  ASSERT_NE(statement_under_test_->Block()->ResultIsLive, 0);
  TDataCursor& result = *statement_under_test_->GetResultCursor();
  const char text[] = "c";
  const int32_t amount = 30;
  const int32_t doubled = 60;
  const struct {
    uint16_t field;
    const void* value;
  } cases[] = {{1, text}, {2, &amount}, {3, &doubled}};
  for (const auto& c : cases) {
    std::vector<uint8_t> probe(result.RecordSize());
    std::vector<uint8_t> found(result.RecordSize());
    result.InitNewRecord(probe.data());
    // A search record holds the value searched for, a calculated one too.
    result.SetFieldData(c.field, probe.data(), c.value, false, true);
    ASSERT_TRUE(result.Locate(1, &c.field, probe.data(), found.data(), 0, false)) << c.field;
    bool null = true;
    char shown[16] = {};
    result.GetFieldData(1, found.data(), null, shown);
    EXPECT_STREQ(shown, "c") << c.field;
    int32_t computed = 0;
    result.GetFieldData(3, found.data(), null, &computed);
    EXPECT_EQ(computed, 60) << c.field;
  }
}

// A table stream saved from a live result carries its table's records
// whole; one loaded through a live result fills the table fields its
// columns show, matched by name.
TEST_F(SelectRun, TableStreamsThroughALiveResult) {
  UseDirectory("stream");
  const diff::Table source{"src",
                           {{"a", diff::Kind::kInteger, false}, {"k", diff::Kind::kInteger, false}},
                           {{diff::Cell("77"), diff::Cell("1")}}};
  Load({Rows5("t", {{"1", "10", "", "", "'a'"}, {"2", "20", "", "", "'b'"}}), Rows5("copy", {}), source});
  auto stream_of = [&](const char* table) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> stream = cursor.SaveToStream(0);
    cursor.CloseCursor(false);
    return stream;
  };
  auto load = [&](const char* table, const std::vector<uint8_t>& stream) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    cursor.LoadFromStream(stream, 0);
    cursor.CloseCursor(false);
  };
  std::string error;
  Query("SELECT s, a AS amount FROM t WHERE k = 1", error, true);
  ASSERT_EQ(error, "");
  ASSERT_NE(statement_under_test_->Block()->ResultIsLive, 0);
  load("copy", statement_under_test_->GetResultCursor()->SaveToStream(0));
  EXPECT_EQ(Query("SELECT id, k, a, s FROM copy"),
            (diff::Rows{{"1.0000", "1.0000", "10.0000", "a"}}));

  Query("SELECT a, k FROM t WHERE k = 1", error, true);
  ASSERT_EQ(error, "");
  ASSERT_NE(statement_under_test_->Block()->ResultIsLive, 0);
  statement_under_test_->GetResultCursor()->LoadFromStream(stream_of("src"), 0);
  statement_under_test_.reset();
  EXPECT_EQ(Query("SELECT id, k, a FROM t ORDER BY a"),
            (diff::Rows{{"1.0000", "1.0000", "10.0000"}, {"2.0000", "2.0000", "20.0000"}, {std::nullopt, "1.0000", "77.0000"}}));
}

// A result record's digest covers its visible columns only: changing a
// hidden companion leaves it, changing a visible value does not. The
// companions are marked excluded.
TEST_F(SelectRun, ResultDigestCoversVisibleColumnsOnly) {
  UseDirectory("digest");
  Load({Rows5("t", {{"1", "2", "", "", "'a'"}, {"1", "4", "", "", "'a'"}, {"2", "3", "", "", "'b'"}})});
  std::string error;
  Query("SELECT k, AVG(a) AS m FROM t GROUP BY k", error);
  ASSERT_EQ(error, "");
  TDataCursor& result = *statement_under_test_->GetResultCursor();
  ASSERT_EQ(result.FieldCount(), 3);
  EXPECT_FALSE(result.GetFieldDesc(2).CopyExcluded);
  EXPECT_TRUE(result.GetFieldDesc(3).CopyExcluded);  // the AVG count
  std::vector<uint8_t> record(result.RecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), 0);
  TMD5Digest original{};
  result.ComputeRecordHash(record.data(), original);
  std::vector<uint8_t> changed = record;
  changed[result.GetFieldDesc(3).Definition.Offset() + 1] ^= 0x5a;
  TMD5Digest digest{};
  result.ComputeRecordHash(changed.data(), digest);
  EXPECT_EQ(digest, original);
  changed[result.GetFieldDesc(1).Definition.Offset() + 1] ^= 0x5a;
  result.ComputeRecordHash(changed.data(), digest);
  EXPECT_NE(digest, original);
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// The identity form reads the session's last autoincrement value.
TEST_F(SelectRun, IdentityIsTheSessionsLastAutoIncrement) {
  UseDirectory("identity");
  constexpr TFieldSubType kAutoIncrement = 29;
  MakeTable("a", {Field("id", 6, 0, kAutoIncrement), Field("name", 1, 8)});
  TDataCursor cursor(*directory_, false);
  cursor.SetTableName("a");
  cursor.OpenCursor(false);
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int n = 0; n < 3; ++n) {
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(2, record.data(), "x", false);
    cursor.AppendRecord(record.data());
  }
  cursor.CloseCursor(false);
  EXPECT_EQ(Query("SELECT @@IDENTITY"), Expected({{"3.0000"}}));
}

// Equal packed decimals written differently (another precision, the
// ignored flag bit, a negative zero) are one value to DISTINCT, GROUP BY
// and UNION.
TEST_F(SelectRun, EqualDecimalsMatchWhateverTheirBytes) {
  UseDirectory("decimals");
  MakeTable("d", {Field("id", 6), Field("amount", 8)});
  using Bytes = std::vector<uint8_t>;
  const Bytes encodings[] = {
      {2, 1, 0x15},        // 1.5
      {3, 2, 0x15, 0x00},  // 1.50
      {2, 0x41, 0x15},     // 1.5 with bit 6 of the places byte set
      {2, 1, 0x15, 0x70},  // 1.5 with a digit past the precision
      {1, 0, 0x00},        // 0
      {1, 0x80, 0x00},     // -0
  };
  {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("d");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    int32_t id = 0;
    for (const Bytes& encoding : encodings) {
      Bytes bcd(34, 0);
      std::copy(encoding.begin(), encoding.end(), bcd.begin());
      cursor.InitNewRecord(record.data());
      ++id;
      cursor.SetFieldData(1, record.data(), &id, false);
      cursor.SetFieldData(2, record.data(), bcd.data(), false);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
  }
  for (const char* sql : {"SELECT DISTINCT amount FROM d", "SELECT amount, COUNT(*) FROM d GROUP BY amount",
                          "SELECT amount FROM d UNION SELECT amount FROM d"}) {
    EXPECT_EQ(Query(sql).size(), 2u) << sql;
  }
}

// Random INSERT ... SELECT, UPDATE and DELETE on both engines over the
// same random tables, compared after each statement by the rows it
// changed and every table's rows. A failure is shrunk (earlier statements
// and table rows left out while it still fails) and shown as SQL.
class ChangeDifferential : public SelectRun {
 protected:
  // Runs `changes` over `tables` on both engines from scratch; "" when
  // they agree throughout, else what differs after statement `failed_at`.
  std::string Replay(const std::vector<diff::Table>& tables, const std::vector<diff::Change>& changes,
                     size_t& failed_at) {
    UseDirectory("replay" + std::to_string(++replays_));
    Load(tables, indexed_);
    diff::Oracle oracle(tables);
    for (size_t n = 0; n < changes.size(); ++n) {
      failed_at = n;
      const diff::Change& change = changes[n];
      if (!change.precondition.empty()) {
        std::string error;
        if (!oracle.Query(change.precondition, error).empty() || !error.empty()) continue;
      }
      if (!oracle.Exec(change.statement.sqlite).empty()) continue;
      const int theirs = oracle.Changes();
      TQueryStatement statement(*directory_);
      int32_t ours = -1;
      const std::string error = ExecuteStatement(statement, change.statement.ours, ours);
      if (!error.empty()) return "ours failed: " + error + "\n";
      if (ours != theirs) {
        return "rows affected: ours " + std::to_string(ours) + ", sqlite " + std::to_string(theirs) + "\n";
      }
      for (const diff::Table& table : tables) {
        std::string their_error;
        const diff::Statement all{"SELECT * FROM " + table.name, "SELECT * FROM " + table.name, {}};
        const diff::Rows expected = oracle.Query(all.sqlite, their_error);
        const std::string difference = diff::Compare(Query(all.ours), expected, all);
        if (!difference.empty()) return "table " + table.name + ": " + difference;
      }
    }
    return "";
  }

  // The failing run shrunk: statements before the failing one, then rows
  // of the tables, left out one at a time while the run still fails.
  std::string Minimised(std::vector<diff::Table> tables, std::vector<diff::Change> changes, size_t failed_at) {
    changes.resize(failed_at + 1);
    std::string difference = Replay(tables, changes, failed_at);
    for (size_t i = changes.size() - 1; i-- > 0;) {
      std::vector<diff::Change> trial = changes;
      trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(i));
      size_t at = 0;
      const std::string outcome = Replay(tables, trial, at);
      if (!outcome.empty()) {
        trial.resize(at + 1);
        changes = trial;
        difference = outcome;
      }
    }
    for (diff::Table& table : tables) {
      for (size_t r = table.rows.size(); r-- > 0;) {
        const auto row = table.rows[r];
        table.rows.erase(table.rows.begin() + static_cast<std::ptrdiff_t>(r));
        size_t at = 0;
        const std::string outcome = Replay(tables, changes, at);
        if (outcome.empty()) {
          table.rows.insert(table.rows.begin() + static_cast<std::ptrdiff_t>(r), row);
        } else {
          difference = outcome;
        }
      }
    }
    std::string text = "-- tables\n" + diff::Script(tables) + "-- statements (this engine; SQLite)\n";
    for (const diff::Change& change : changes) {
      text += change.statement.ours + ";\n";
      if (change.statement.sqlite != change.statement.ours) text += "-- SQLite: " + change.statement.sqlite + ";\n";
    }
    return text + "-- after the last:\n" + difference;
  }

  // Seeds 1 to `seeds`, each `statements` changes drawn by `next` over the
  // tables `make_tables` draws, replayed on both engines; half the runs
  // index the join key and the text (the WHERE ranges of UPDATE and DELETE
  // become index filters there). Stops after three failing seeds.
  void CompareSeeds(uint32_t seeds, int statements,
                    const std::function<std::vector<diff::Table>(std::mt19937&)>& make_tables,
                    const std::function<diff::Change(diff::ChangeGenerator&)>& next) {
    int compared = 0;
    int failures = 0;
    for (uint32_t seed = 1; seed <= seeds && failures < 3; ++seed) {
      std::mt19937 random(seed);
      const std::vector<diff::Table> tables = make_tables(random);
      indexed_ = seed % 2 == 0 ? std::vector<uint16_t>{2, 6} : std::vector<uint16_t>{};
      diff::ChangeGenerator generator(random, tables);
      std::vector<diff::Change> changes;
      for (int n = 0; n < statements; ++n) changes.push_back(next(generator));
      size_t failed_at = 0;
      const std::string difference = Replay(tables, changes, failed_at);
      compared += static_cast<int>(difference.empty() ? changes.size() : failed_at);
      if (!difference.empty()) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << "\n" << Minimised(tables, changes, failed_at);
      }
    }
    EXPECT_EQ(compared, static_cast<int>(seeds) * statements);
  }

  std::vector<uint16_t> indexed_;
  int replays_ = 0;
};

TEST_F(ChangeDifferential, RandomChangesAgreeWithSqlite) {
  CompareSeeds(
      6, 28, [](std::mt19937& random) { return diff::RandomTables(random, 3, 9); },
      [](diff::ChangeGenerator& generator) { return generator.Next(); });
}

// UPDATE and DELETE whose conditions compare CASE values (constant results,
// column results, a selector, nested CASE), over tables of at least a few
// rows so that the conditions choose among them.
TEST_F(ChangeDifferential, CaseConditionsOfChangesAgreeWithSqlite) {
  const auto tables_of_six = [](std::mt19937& random) {
    std::vector<diff::Table> tables = diff::RandomTables(random, 2, 12);
    for (diff::Table& table : tables) {
      // Rows copied with new ids until there are at least six.
      for (size_t r = 0; table.rows.size() < 6; ++r) {
        if (table.rows.empty()) table.rows.push_back({"1", "0", "1", std::nullopt, "0.5", "'ab'"});
        std::vector<diff::Cell> copy = table.rows[r % table.rows.size()];
        copy[0] = std::to_string(table.rows.size() + 1);
        table.rows.push_back(copy);
      }
    }
    return tables;
  };
  CompareSeeds(8, 12, tables_of_six, [](diff::ChangeGenerator& generator) { return generator.CaseChange(); });
}

}  // namespace
}  // namespace engine::testing
