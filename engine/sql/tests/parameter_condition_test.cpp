// Conditions whose arithmetic reads a statement parameter, against SQLite:
// the marker is untyped when the statement is prepared and takes its
// value's type at each execution, on either side of a comparison with a
// column, in WHERE and in ON, over integer, float and text columns, with
// an index on every compared column and with none. SQLite's text has the
// value written in place of the marker (and || for this dialect's text +).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/tests/differential_run.h"
#include "engine/sql/tests/sqlite_differential.h"

namespace engine::testing {
namespace {

using differential::Kind;
using differential::Table;

// id, k, a (integers), f (float), s and r (texts): rows where a column
// meets another through +, -, * or / of a small value.
Table ParameterTable() {
  return {"t",
          {{"id", Kind::kInteger, false},
           {"k", Kind::kInteger, false},
           {"a", Kind::kInteger, false},
           {"f", Kind::kFloat, false},
           {"s", Kind::kText, false},
           {"r", Kind::kText, false}},
          {{"1", "1", "2", "2.5", "'a'", "'ab'"},
           {"2", "2", "4", "3.0", "'b'", "'b'"},
           {"3", "3", "3", "1.5", "'ab'", "'ba'"},
           {"4", "0", "1", "0.5", "'ba'", "'a'"},
           {"5", "2", "3", "4.0", "'b'", "'bb'"},
           {"6", "-1", "-2", "-1.5", "'ab'", "'abab'"}}};
}

// SQLite's form of `sql`: `value` written in place of every marker.
std::string WithLiteral(std::string sql, const ParameterValue& value, size_t& markers) {
  std::string literal;
  if (const auto* integer = std::get_if<int32_t>(&value)) {
    literal = std::to_string(*integer);
  } else if (const auto* number = std::get_if<double>(&value)) {
    literal = std::to_string(*number);
  } else {
    literal = "'" + std::get<std::string>(value) + "'";
  }
  markers = 0;
  for (size_t at; (at = sql.find('?')) != std::string::npos; ++markers) sql.replace(at, 1, literal);
  return sql;
}

class ParameterConditions : public DifferentialRun {};

// Each statement is prepared once and executed with every value in turn
// (every marker of it takes the value), so that a type the marker took at
// one execution never stays for the next.
TEST_F(ParameterConditions, AgreeWithSqlite) {
  struct Case {
    std::string ours;
    std::string sqlite;  // empty: as ours
    std::vector<ParameterValue> values;
    bool live = false;
  };
  const std::string one = "SELECT u.id FROM t u WHERE ";
  const std::string two = "SELECT u.id, v.id FROM t u ";
  const std::string b = "b";
  const std::vector<Case> cases = {
      // Integer columns, the marker beside the column on either side.
      {one + "u.a = u.k + ?", "", {1, 1.0, 2}},
      {one + "u.a = ? + u.k", "", {1, -1}},
      {one + "u.k + ? = u.a", "", {1.0, 1}},
      {one + "u.a = u.k - ?", "", {-1, -1.0}},
      {one + "u.a - ? = u.k", "", {1, 0}},
      {one + "u.a = u.k * ?", "", {2, 1}},
      {one + "? * u.k = u.a", "", {2.0, 2}},
      {one + "u.a >= u.k + ?", "", {1, 1.5}},
      {one + "u.f = u.a / ?", "", {2.0, 0.75}},
      {"SELECT * FROM t WHERE a = k + ?", "", {1, 1.0}, true},
      // Float columns.
      {one + "u.f = u.a + ?", "", {0.5, 1}},
      {one + "u.f - ? = u.a", "", {0.5, -1.0}},
      {one + "u.f = u.k * ?", "", {1.5, 2}},
      {one + "u.f < u.k * ?", "", {1.5, 1}},
      {one + "u.a / ? = u.f", "", {0.8, 2.0}},
      // Text columns.
      {one + "u.r = u.s + ?", one + "u.r = u.s || ?", {b, std::string("ab")}},
      {one + "u.r = ? + u.s", one + "u.r = ? || u.s", {std::string("ab"), b}},
      {one + "u.s + ? = u.r", one + "u.s || ? = u.r", {b}},
      // Two tables: the marker on the joined table's side or the other's,
      // beside a comparison of two columns (ON reads one of those), as a
      // join's key or as a test of the joined rows.
      {two + "JOIN t v ON v.k = u.k AND v.a = u.a + ?", "", {1, 1.0, -1}},
      {two + "JOIN t v ON v.id >= u.id AND u.k + ? = v.a", "", {1, 2.0}},
      {two + "JOIN t v ON v.id <> u.id AND v.f = u.a * ?", "", {0.5, 1}},
      {two + "JOIN t v ON v.k = u.k AND v.a - ? = u.a", "", {1, -1}},
      {two + "LEFT JOIN t v ON v.id > u.id AND v.a = u.k * ?", "", {2, 1.0}},
      {two + "LEFT JOIN t v ON v.id <> u.id AND v.r = u.s + ?",
       two + "LEFT JOIN t v ON v.id <> u.id AND v.r = u.s || ?", {b}},
      {two + "JOIN t v ON v.id = u.id WHERE v.a = u.k + ?", "", {1, 2.0}},
      {one + "u.id IN (SELECT v.id FROM t v WHERE v.a = v.k + ?)", "", {1, 2.0}},
      {two + ", t v WHERE v.a = u.k + ?", "", {1, 2.0}},
      {two + ", t v WHERE u.k + ? = v.a AND v.f > ?", "", {1, 2.0}},
      {two + ", t v WHERE v.k = u.k AND v.f * ? = u.a", "", {2, 2.0}},
  };
  for (const bool indexed : {false, true}) {
    UseDirectory(indexed ? "indexed" : "plain");
    const Table table = ParameterTable();
    Load({table}, indexed ? std::vector<uint16_t>{2, 3, 4, 5, 6} : std::vector<uint16_t>{});
    differential::Oracle oracle({table});
    for (const Case& c : cases) {
      for (size_t run = 0; run < c.values.size(); ++run) {
        const ParameterValue& value = c.values[run];
        size_t markers = 0;
        const std::string theirs = WithLiteral(c.sqlite.empty() ? c.ours : c.sqlite, value, markers);
        std::string error;
        const differential::Rows expected = oracle.Query(theirs, error);
        ASSERT_EQ(error, "") << theirs;
        // Every case matches some rows: the fault at stake loses them.
        EXPECT_FALSE(expected.empty()) << theirs;
        const std::vector<ParameterValue> values(markers, value);
        const differential::Rows rows = run == 0 ? Query(c.ours, error, c.live, values) : Rerun(error, values);
        EXPECT_EQ(error, "") << c.ours;
        EXPECT_EQ(differential::Compare(rows, expected, {c.ours, theirs, {}}), "")
            << c.ours << " run " << run << (indexed ? " (indexed)" : "") << "\nsqlite: " << theirs;
      }
    }
  }
}

// INSERT ... SELECT whose WHERE reads a parameter: a SELECT read row by
// row and one executed into its result first (DISTINCT), each executed
// with an integer and then a float.
TEST_F(ParameterConditions, InsertSelectAgreesWithSqlite) {
  UseDirectory("insert");
  const Table source = ParameterTable();
  const Table target{"w", {{"id", Kind::kInteger, false}}, {}};
  Load({source, target});
  differential::Oracle oracle({source, target});
  for (const std::string select : {"SELECT id FROM t WHERE a = k + ?", "SELECT DISTINCT k FROM t WHERE f > a * ?"}) {
    const std::string insert = "INSERT INTO w " + select;
    TQueryStatement statement(*directory_);
    statement.Prepare(insert);
    for (const ParameterValue& value : std::vector<ParameterValue>{1, 1.0}) {
      size_t markers = 0;
      ASSERT_EQ(oracle.Exec("DELETE FROM w"), "");
      ASSERT_EQ(oracle.Exec(WithLiteral(insert, value, markers)), "");
      std::string error;
      const differential::Rows expected = oracle.Query("SELECT id FROM w", error);
      EXPECT_FALSE(expected.empty()) << WithLiteral(insert, value, markers);
      TQueryStatement emptying(*directory_);
      int32_t deleted = 0;
      ASSERT_EQ(ExecuteStatement(emptying, "DELETE FROM w", deleted), "");
      std::vector<TCustomFunctionParamDesc> descs;
      std::vector<uint8_t> record;
      ParameterRecord(std::vector<ParameterValue>(markers, value), descs, record);
      TDataCursor* result = nullptr;
      std::string plan;
      ASSERT_NO_THROW(statement.Execute(result, descs, record, {}, false, plan));
      const differential::Rows rows = Query("SELECT id FROM w");
      EXPECT_EQ(differential::Compare(rows, expected, {}), "") << WithLiteral(insert, value, markers);
    }
  }
}

// An equality of a column with a marker leads a join as one with a literal
// does: u and v alike (20 rows, id indexed, k = id mod 5, unindexed), the
// declared driver u, and v, whose v.k = ? keeps a fifth of its rows, drives
// once the order is optimised. The statement is prepared once and run with
// two values; the rows are SQLite's.
TEST_F(ParameterConditions, MarkerEqualityLeadsTheJoin) {
  UseDirectory("driver");
  Table u{"u", {{"id", Kind::kInteger, false}, {"k", Kind::kInteger, false}}, {}};
  for (int i = 1; i <= 20; ++i) u.rows.push_back({std::to_string(i), std::to_string(i % 5)});
  Table v = u;
  v.name = "v";
  Load({u, v}, {1});
  differential::Oracle oracle({u, v});
  const std::string sql = "SELECT u.id, v.id FROM u JOIN v ON v.id = u.id WHERE v.k = ?";
  TQueryStatement statement(*directory_);
  statement.Prepare(sql);
  for (const int32_t value : {2, 3}) {
    size_t markers = 0;
    std::string error;
    const differential::Rows expected = oracle.Query(WithLiteral(sql, value, markers), error);
    ASSERT_EQ(error, "");
    std::vector<TCustomFunctionParamDesc> descs;
    std::vector<uint8_t> record;
    ParameterRecord({value}, descs, record);
    TDataCursor* result = nullptr;
    std::string plan;
    ASSERT_NO_THROW(statement.Execute(result, descs, record, {}, true, plan));
    ASSERT_NE(result, nullptr);
    // The join ordering's last description names the driver it left (a
    // later execution starts from the order the first one chose).
    const std::string driver = "The driver table is the v table (v)";
    const size_t last = plan.rfind("The driver table is the ");
    ASSERT_NE(last, std::string::npos) << value;
    EXPECT_EQ(plan.substr(last, driver.size()), driver) << value;
    EXPECT_EQ(differential::Compare(ReadResult(statement, *result), expected, {sql, {}, {}}), "") << value;
  }
}

}  // namespace
}  // namespace engine::testing
