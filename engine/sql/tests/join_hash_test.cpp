// Joins answered through a hash of the joined table's column (join_hash.h)
// give the rows, in the order, that the same join gives without it.
//
// Each case runs a statement whose join condition is an unindexed equality
// (the hash's form) and the same statement with "OR 1 = 0" added to the
// condition, which means the same but leaves no equality at the top of the
// condition, so no hash (the reference form). The plan text tells which
// form took the hash. Rows are compared as sequences of their fields'
// bytes: the order the nested loop gives must stay too.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"

namespace engine::testing {
namespace {

constexpr const char* kHashLine = "The join will probe a temporary hash of the ";

class JoinHashRun : public PrepareTest {
 protected:
  void Exec(const std::string& sql) {
    int32_t rows = 0;
    ASSERT_EQ(ExecuteStatement(*statement_holder_, sql, rows), "") << sql;
  }

  struct TOutcome {
    std::vector<std::string> rows;  // each the visible fields' null flags and bytes
    int32_t affected = 0;
    bool hashed = false;  // the plan shows the hash line
    std::string plan;
    std::string error;
  };

  TOutcome Run(const std::string& sql) {
    TOutcome outcome;
    TQueryStatement statement(*directory_);
    try {
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, true, plan);
      outcome.affected = statement.RowsAffected();
      outcome.hashed = plan.find(kHashLine) != std::string::npos;
      outcome.plan = plan;
      if (result != nullptr) outcome.rows = Rows(statement, *result);
    } catch (const EDUVEZEEngineError& e) {
      outcome.error = std::to_string(e.ErrorCode) + " " + e.ContextMessage;
    }
    return outcome;
  }

  static std::vector<std::string> Rows(TQueryStatement& statement, TDataCursor& cursor) {
    uint16_t visible = 0;
    for (const auto& column : statement.Block()->ResultFields) visible += column->Hidden == 0 ? 1 : 0;
    if (statement.Block()->ResultIsLive != 0) visible = cursor.FieldCount();
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    std::vector<uint8_t> value(256);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row;
      for (uint16_t field = 1; field <= visible; ++field) {
        bool null = false;
        std::fill(value.begin(), value.end(), 0);
        cursor.GetFieldData(field, record.data(), null, value.data());
        row += null ? "N|" : "V" + std::string(value.begin(), value.begin() + 40) + "|";
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Tables l and r of one column type: id INTEGER and k of `type`, the
  // rows' k values as SQL literals (NULL included).
  void MakeTables(const std::string& l_type, const std::vector<std::string>& l_values, const std::string& r_type,
                  const std::vector<std::string>& r_values) {
    for (const char* name : {"l", "r"}) {
      const bool left = name[0] == 'l';
      Exec(std::string("CREATE TABLE ") + name + " (id INTEGER, k " + (left ? l_type : r_type) + ")");
      const std::vector<std::string>& values = left ? l_values : r_values;
      for (size_t i = 0; i < values.size(); ++i) {
        Exec(std::string("INSERT INTO ") + name + " (id, k) VALUES (" + std::to_string(i + 1) + ", " + values[i] +
             ")");
      }
    }
  }

  void SetUp() override {
    PrepareTest::SetUp();
    statement_holder_ = std::make_unique<TQueryStatement>(*directory_);
  }
  // Tables made from now on go to a new directory `name`.
  void Fresh(std::string name) {
    std::replace(name.begin(), name.end(), ' ', '_');
    statement_holder_.reset();
    UseDirectory(name);
    statement_holder_ = std::make_unique<TQueryStatement>(*directory_);
  }
  void TearDown() override {
    statement_holder_.reset();
    PrepareTest::TearDown();
  }

  std::unique_ptr<TQueryStatement> statement_holder_;
};

// Tables l and r of the given types and values (MakeTables), and whether
// the statement on them takes the hash (or the semi-join set).
struct TTypedCase {
  const char* label;
  std::string l_type;
  std::vector<std::string> l;
  std::string r_type;
  std::vector<std::string> r;
  bool hashed;
};

// Each column type, with NULLs and repeated values on both sides, inner
// and LEFT OUTER; `hashed` is whether the type takes the hash at all.
TEST_F(JoinHashRun, JoinsGiveTheRowsOfTheUnhashedJoin) {
  const TTypedCase cases[] = {
      {"integers", "INTEGER", {"1", "2", "NULL", "2", "7", "-3"}, "INTEGER", {"2", "NULL", "1", "2", "NULL", "-3", "9"},
       true},
      {"small integers", "SMALLINT", {"1", "2", "NULL", "2"}, "SMALLINT", {"2", "NULL", "1", "2"}, true},
      {"large integers", "LARGEINT", {"5000000000", "2", "NULL"}, "LARGEINT", {"5000000000", "2", "NULL", "2"}, true},
      {"floats", "FLOAT", {"1.5", "0", "0.0 * -1", "NULL", "2"}, "FLOAT", {"0", "1.5", "2.0", "NULL", "1.50", "-0"}, true},
      {"texts", "VARCHAR(10)", {"'ab'", "'b'", "NULL", "'AB'", "'ab '"}, "VARCHAR(10)",
       {"'AB'", "'ab'", "NULL", "'ab'", "'b'", "'ab '"}, true},
      {"integer values into floats", "INTEGER", {"1", "2", "3", "NULL"}, "FLOAT", {"1.0", "2.5", "3", "NULL"}, true},
      {"float values into integers", "FLOAT", {"1.0", "2.5", "3", "NULL"}, "INTEGER", {"1", "2", "3", "NULL"}, true},
      {"decimals are not hashed", "DECIMAL(8,2)", {"1.5", "2", "NULL"}, "DECIMAL(8,2)", {"1.50", "2.00", "NULL"},
       false},
  };
  for (const TTypedCase& c : cases) {
    Fresh(c.label);
    MakeTables(c.l_type, c.l, c.r_type, c.r);
    for (const std::string join : {"JOIN", "LEFT OUTER JOIN"}) {
      const std::string head = "SELECT l.id, r.id, r.k FROM l " + join + " r ON ";
      const TOutcome hashed = Run(head + "r.k = l.k");
      const TOutcome reference = Run(head + "(r.k = l.k OR 1 = 0)");
      ASSERT_EQ(hashed.error, "") << c.label << " " << join;
      ASSERT_EQ(reference.error, "") << c.label << " " << join;
      EXPECT_EQ(hashed.hashed, c.hashed) << c.label << " " << join;
      EXPECT_FALSE(reference.hashed) << c.label << " " << join;
      EXPECT_EQ(hashed.rows, reference.rows) << c.label << " " << join;
      EXPECT_FALSE(hashed.rows.empty()) << c.label << " " << join;
    }
  }
}

// The equality beside other conditions of the join, in either order, and
// with the joined column on the left: the hash narrows, the rest is still
// tested on each candidate. A second join hashes its own table.
TEST_F(JoinHashRun, OtherConditionsOfTheJoinStillHold) {
  MakeTables("INTEGER", {"1", "2", "2", "3", "NULL", "4"}, "INTEGER", {"2", "2", "1", "NULL", "3", "3", "4"});
  Exec("CREATE TABLE m (id INTEGER, k INTEGER)");
  for (int i = 1; i <= 6; ++i) {
    Exec("INSERT INTO m (id, k) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
  }
  const std::string conditions[] = {
      "r.k = l.k AND r.id + 3 > l.id",
      "r.id <> 3 AND l.k = r.k",
      "r.k = l.k AND r.id * 2 > l.k AND r.id < 7",
      "r.k = l.id AND r.id = r.id",
  };
  for (const std::string& condition : conditions) {
    for (const std::string join : {"JOIN", "LEFT OUTER JOIN"}) {
      const std::string head = "SELECT l.id, r.id, m.id FROM l " + join + " r ON ";
      const std::string tail = " JOIN m ON m.k = r.id";
      const TOutcome hashed = Run(head + condition + tail);
      const TOutcome reference = Run(head + "(" + condition + " OR 1 = 0)" + tail);
      ASSERT_EQ(hashed.error, "") << condition;
      ASSERT_EQ(reference.error, "") << condition;
      EXPECT_TRUE(hashed.hashed) << condition;
      EXPECT_EQ(hashed.rows, reference.rows) << condition << " " << join;
      EXPECT_FALSE(hashed.rows.empty()) << condition;
    }
  }
}

// A DELETE through a join deletes the rows the unhashed join deletes; a
// self-join sees the rows deleted before it as the single pass does.
TEST_F(JoinHashRun, DeletesThroughAJoinMatchTheUnhashedJoin) {
  struct Case {
    const char* hashed;
    const char* reference;
  } cases[] = {
      {"DELETE FROM {t} JOIN r ON r.k = {t}.k", "DELETE FROM {t} JOIN r ON (r.k = {t}.k OR 1 = 0)"},
      {"DELETE FROM {t} JOIN {t} x ON x.k = {t}.id", "DELETE FROM {t} JOIN {t} x ON (x.k = {t}.id OR 1 = 0)"},
      {"DELETE FROM {t} JOIN {t} x ON x.id = {t}.k", "DELETE FROM {t} JOIN {t} x ON (x.id = {t}.k OR 1 = 0)"},
  };
  const std::vector<std::string> values = {"2", "3", "1", "NULL", "5", "2", "9", "4"};
  int number = 0;
  for (const Case& c : cases) {
    Fresh("delete" + std::to_string(++number));
    MakeTables("INTEGER", values, "INTEGER", {"3", "NULL", "4", "4", "8"});
    for (const char* name : {"a", "b"}) {
      Exec(std::string("CREATE TABLE ") + name + " (id INTEGER, k INTEGER)");
      Exec(std::string("INSERT INTO ") + name + " SELECT id, k FROM l");
    }
    const auto named = [](std::string text, const std::string& table) {
      return std::regex_replace(text, std::regex("\\{t\\}"), table);
    };
    const TOutcome hashed = Run(named(c.hashed, "a"));
    const TOutcome reference = Run(named(c.reference, "b"));
    ASSERT_EQ(hashed.error, "") << c.hashed;
    ASSERT_EQ(reference.error, "") << c.reference;
    EXPECT_TRUE(hashed.hashed) << c.hashed;
    EXPECT_FALSE(reference.hashed) << c.reference;
    EXPECT_EQ(hashed.affected, reference.affected) << c.hashed;
    EXPECT_GT(hashed.affected, 0) << c.hashed;
    EXPECT_EQ(Run("SELECT id, k FROM a").rows, Run("SELECT id, k FROM b").rows) << c.hashed;
  }
}

// The plan shows the hash as its own entry after the join filter's level;
// an indexed column takes no hash.
TEST_F(JoinHashRun, PlanShowsTheHashOfTheJoinedTable) {
  MakeTables("INTEGER", {"1", "2"}, "INTEGER", {"2", "1"});
  {
    TQueryStatement statement(*directory_);
    statement.Prepare("SELECT l.id, x.id FROM l JOIN r x ON x.k = l.k");
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, true, plan);
    EXPECT_NE(plan.find("The expression:\r\n\r\nl.k = x.k\r\n\r\nis UN-OPTIMIZED\r\n\r\n"
                        "The join will probe a temporary hash of the r table (x) on its k column, built \r\n"
                        "once per execution\r\n\r\n"),
              std::string::npos)
        << plan;
  }
  Exec("CREATE INDEX ByK ON r (k)");
  EXPECT_FALSE(Run("SELECT l.id, x.id FROM l JOIN r x ON x.k = l.k").hashed);
}

// IN and NOT IN sub-queries over values that are not all integers test
// through the semi-join set; the reference reads an outer column, so its
// values are collected per row and compared one by one. NULL on either
// side, texts that differ in case or blanks, floats against integers.
TEST_F(JoinHashRun, SubQuerySetsGiveTheRowsOfTheValueByValueTest) {
  const TTypedCase cases[] = {
      {"texts", "VARCHAR(10)", {"'ab'", "'AB'", "NULL", "'b'", "'ab '", "'c'"}, "VARCHAR(10)",
       {"'ab'", "NULL", "'b'", "'b'"}, true},
      {"texts without NULL", "VARCHAR(10)", {"'ab'", "'AB'", "NULL", "'b'"}, "VARCHAR(10)", {"'ab'", "'x'"}, true},
      {"floats", "FLOAT", {"1.5", "0", "NULL", "2", "0.0 * -1"}, "FLOAT", {"0", "1.5", "NULL", "2.25"}, true},
      {"integers against floats", "INTEGER", {"1", "2", "3", "NULL"}, "FLOAT", {"1.0", "2.5", "3"}, true},
      {"integers", "INTEGER", {"1", "2", "NULL"}, "INTEGER", {"2", "NULL"}, false},
      {"decimals", "DECIMAL(8,2)", {"1.5", "2", "NULL"}, "DECIMAL(8,2)", {"1.50", "3"}, false},
  };
  for (const TTypedCase& c : cases) {
    Fresh(c.label);
    MakeTables(c.l_type, c.l, c.r_type, c.r);
    for (const std::string in : {"IN", "NOT IN"}) {
      const TOutcome set = Run("SELECT id, k FROM l WHERE k " + in + " (SELECT r.k FROM r)");
      const TOutcome reference = Run("SELECT id, k FROM l WHERE k " + in + " (SELECT r.k FROM r WHERE l.id = l.id)");
      ASSERT_EQ(set.error, "") << c.label << " " << in;
      ASSERT_EQ(reference.error, "") << c.label << " " << in;
      EXPECT_EQ(set.plan.find("temporary hash set") != std::string::npos, c.hashed) << c.label << " " << in;
      EXPECT_EQ(reference.plan.find("temporary hash set"), std::string::npos) << c.label << " " << in;
      EXPECT_EQ(set.rows, reference.rows) << c.label << " " << in;
      EXPECT_FALSE(set.rows.empty()) << c.label << " " << in;
    }
  }
}

}  // namespace
}  // namespace engine::testing
