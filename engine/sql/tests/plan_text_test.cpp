// Plan text and the optimiser: the wrapping of plan lines, golden plans
// of executed statements on tables of fixed sizes, the driver chosen for
// a join whose declared order is bad (with the joined rows unchanged),
// and plan lines that belong to one execution only.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/plan_text.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/sql/tests/prepare_test_support.h"

namespace engine::testing {
namespace {

TEST(PlanLineWrap, BreaksAfterSpaceCommaHyphenOrCutsAt80) {
  const std::string a80(80, 'a');
  const std::string b79(79, 'b');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {a80, a80},
      {a80 + "x", a80 + "\r\nx"},
      {a80 + a80 + "yz", a80 + "\r\n" + a80 + "\r\nyz"},
      {b79 + " tail", b79 + " \r\ntail"},
      {"one two " + b79, "one two \r\n" + b79},
      {std::string(70, 'c') + ",ddddddddddddddd", std::string(70, 'c') + ",\r\nddddddddddddddd"},
      {std::string(70, 'c') + "-ddddddddddddddd", std::string(70, 'c') + "-\r\nddddddddddddddd"},
      {"short\r\n\r\n" + a80 + "e", "short\r\n\r\n" + a80 + "\r\ne"},
      {std::string(60, 'f') + "\r\n" + std::string(60, 'g'), std::string(60, 'f') + "\r\n" + std::string(60, 'g')},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapPlanLine(c.in), c.out) << c.in;
}

// The footer's seconds in plain decimals, never in exponent form.
TEST(PlanFooter, SecondsInShortestPlainDecimals) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"}, {0.001, "0.001"}, {0.012, "0.012"}, {1.5, "1.5"}, {10, "10"}, {20, "20"}, {120, "120"},
      {10.5, "10.5"}, {3600.25, "3600.25"}, {1000000, "1000000"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(PlanSecondsText(seconds), text) << seconds;
}

// A statement of the fixture's session that keeps its plan lines.
class PlanStatement : public SessionStatement {
 public:
  using SessionStatement::SessionStatement;
  bool PlanRequested() const override { return true; }
  void AddPlanLine(const std::string& entry) override { lines.push_back(entry); }
  std::vector<std::string> lines;
};

class PlanRun : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    // big: 40 rows, x = id mod 4; small: 5 rows, x = id * 2. Both indexed on id.
    MakeJoinTables({"big", "small"});
    for (int32_t id = 1; id <= 40; ++id) Append("big", {id, id % 4, id % 3, 0});
    for (int32_t id = 1; id <= 5; ++id) Append("small", {id, id * 2, 0, 0});
  }

  void Append(const std::string& table, std::vector<int32_t> numbers) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitNewRecord(record.data());
    for (uint16_t field = 1; field <= numbers.size(); ++field) {
      cursor.SetFieldData(field, record.data(), &numbers[field - 1], false);
    }
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }

  // Executes `sql` in `statement` with plan text; the text with the
  // footer's seconds shown as "T", or the error.
  static std::string Plan(TQueryStatement& statement, const std::string& sql, bool prepare = true) {
    try {
      if (prepare) statement.Prepare(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, true, plan);
      return std::regex_replace(plan, std::regex(" rows affected in [0-9.e-]+ seconds"), " rows affected in T seconds");
    } catch (const EDUVEZEEngineError& e) {
      return "!" + std::to_string(e.ErrorCode) + " " + e.ContextMessage;
    }
  }
  std::string Plan(const std::string& sql) {
    TQueryStatement statement(*directory_);
    return Plan(statement, sql);
  }
};

const char* const kBanner =
    "================================================================================\r\n"
    "SQL statement (Executed with 4.25 Build 1)\r\n"
    "================================================================================\r\n"
    "\r\n";
const char* const kFooterLine = "================================================================================\r\n";

TEST_F(PlanRun, SingleTableDeletePlans) {
  struct Case {
    const char* sql;
    const char* body;  // between the WHERE heading and the footer
    int rows;
  } cases[] = {
      {"DELETE FROM big WHERE id = 3",
       "The expression:\r\n\r\nid = 3\r\n\r\n"
       "is OPTIMIZED, covers 1 rows or index keys, costs 12 bytes, and will be applied \r\nto the big table (big) "
       "before any joins\r\n\r\n",
       1},
      {"DELETE FROM big WHERE x = 3",
       "The expression:\r\n\r\nx = 3\r\n\r\n"
       "is UN-OPTIMIZED and will be applied to each candidate row in the big table \r\n(big) as the result set is "
       "generated\r\n\r\n",
       10},
      {"DELETE FROM big WHERE NOT (id <= 30)",
       "NOTE: Using a NOT operator will force an optimized condition to be partially-\r\noptimized due to the need "
       "for an additional record scan to remove deleted \r\nrecords\r\n\r\n"
       "The expression:\r\n\r\nNOT id <= 30\r\n\r\n"
       "is PARTIALLY-OPTIMIZED, covers 30 rows or index keys, costs 2538 bytes, and \r\nwill be applied to the "
       "big table (big) before any joins\r\n\r\n",
       10},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const std::string expected = std::string(kBanner) + c.sql + "\r\n\r\nTables Involved\r\n---------------\r\n\r\n" +
                                 "big (big) table opened shared, has 40 rows\r\n\r\n" +
                                 "WHERE Clause Execution\r\n----------------------\r\n\r\n" + c.body + kFooterLine +
                                 ">>>>> " + std::to_string(c.rows) + " rows affected in T seconds\r\n" + kFooterLine;
    EXPECT_EQ(Plan(c.sql), expected) << c.sql;
  }
}

TEST_F(PlanRun, JoinedDeletePlans) {
  const std::string head =
      "Join Ordering\r\n-------------\r\n\r\n"
      "The driver table is the big table (big)\r\n\r\nThe big table (big) is joined to the small table (small) "
      "with the INNER JOIN \r\nexpression:\r\n\r\nbig.x = small.id\r\n\r\n";
  const std::string attempt =
      "Optimizer will attempt to re-order the joins to a more optimal order\r\n"
      "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the \r\noptimizer to leave the joins "
      "in their declared order\r\n\r\n";
  const std::string optimal = "The joins are already in optimal order and cannot be optimized any further\r\n\r\n";
  const std::string join_filter = "The expression:\r\n\r\nbig.x = small.id\r\n\r\nis OPTIMIZED\r\n\r\n";
  struct Case {
    const char* sql;
    std::string body;
    int rows;
  } cases[] = {
      {"DELETE FROM big JOIN small ON small.id = big.x", head + attempt + optimal + join_filter, 30},
      {"DELETE FROM big JOIN small ON small.id = big.x NOJOINOPTIMIZE",
       head +
           "The joins have not been attempted to be optimized due to the inclusion of the \r\nNOJOINOPTIMIZE "
           "clause\r\n\r\n" +
           join_filter,
       30},
      {"DELETE FROM big JOIN small ON small.id = big.x JOINOPTIMIZECOSTS",
       head + attempt + optimal +
           "The expression:\r\n\r\nbig.x = small.id\r\n\r\n"
           "is OPTIMIZED and is estimated to cost 12 bytes per candidate row\r\n\r\n",
       30},
      {"DELETE FROM big JOIN small ON small.id = big.x WHERE big.y + small.x > 3",
       head + attempt + optimal +
           "Scan Expression Execution\r\n-------------------------\r\n\r\nThe expression:\r\n\r\n"
           "big.y + small.x > 3\r\n\r\n"
           "is UN-OPTIMIZED and will be applied to each candidate row in the result set as \r\nthe result set is "
           "generated\r\n\r\n" +
           join_filter,
       23},
      {"DELETE FROM big JOIN small ON small.id = big.x WHERE big.id <= 8 AND small.x < 5",
       "WHERE Clause Execution\r\n----------------------\r\n\r\n"
       "The expression:\r\n\r\nbig.id <= 8\r\n\r\n"
       "is OPTIMIZED, covers 8 rows or index keys, costs 100 bytes, and will be applied \r\nto the big table (big) "
       "before any joins\r\n\r\n" +
           head + attempt + optimal +
           "The expression:\r\n\r\nsmall.x < 5\r\n\r\n"
           "is UN-OPTIMIZED and will be applied to each candidate row in the small table \r\n(small) as the result "
           "set is generated\r\n\r\n" +
           join_filter,
       4},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const std::string expected = std::string(kBanner) + c.sql +
                                 "\r\n\r\nTables Involved\r\n---------------\r\n\r\n" +
                                 "big (big) table opened shared, has 40 rows\r\n" +
                                 "small (small) table opened shared, has 5 rows\r\n\r\n" + c.body + kFooterLine +
                                 ">>>>> " + std::to_string(c.rows) + " rows affected in T seconds\r\n" + kFooterLine;
    EXPECT_EQ(Plan(c.sql), expected) << c.sql;
  }
}

TEST_F(PlanRun, SubQuerySectionsAndWrappedStatementText) {
  const std::string sql =
      "DELETE FROM big WHERE big.x NOT IN (SELECT small.id FROM small) AND big.id > 0 AND big.y >= 0 AND big.z = 0";
  const std::string sub(80, '-');
  const std::string row_line =
      "is UN-OPTIMIZED and will be applied to each candidate row in the big table \r\n(big) as the result set is "
      "generated\r\n\r\n";
  const std::string expected =
      std::string(kBanner) +
      "DELETE FROM big WHERE big.x NOT IN (SELECT small.id FROM small) AND big.id > 0 \r\nAND big.y >= 0 AND "
      "big.z = 0\r\n\r\n" +
      sub + "\r\nSub-query\r\n" + sub + "\r\n\r\nSELECT small.id FROM small\r\n\r\n" + sub + "\r\n\r\n" +
      "Tables Involved\r\n---------------\r\n\r\nbig (big) table opened shared, has 40 rows\r\n\r\n"
      "WHERE Clause Execution\r\n----------------------\r\n\r\n"
      "The expression:\r\n\r\nbig.id > 0\r\n\r\n"
      "is OPTIMIZED, covers 40 rows or index keys, costs 504 bytes, and will be \r\napplied to the big table (big) "
      "before any joins\r\n\r\n"
      "The expression:\r\n\r\nbig.x NOT IN (SELECT small.id FROM small)\r\n\r\n" +
      row_line + "The expression:\r\n\r\nbig.y >= 0\r\n\r\n" + row_line + "The expression:\r\n\r\nbig.z = 0\r\n\r\n" +
      row_line +
      "Sub-Query Execution\r\n-------------------\r\n\r\nThe expression:\r\n\r\nid = big.x\r\n\r\n"
      "is OPTIMIZED and is estimated to cost 0 bytes per candidate row\r\n\r\n" +
      kFooterLine + ">>>>> 10 rows affected in T seconds\r\n" + kFooterLine;
  EXPECT_EQ(Plan(sql), expected);
}

// The sub-query filter: a sub-query that reads no outer column is run once
// and filtered by the tested value; its section is written once, at the
// first outer row. A live result (small's id, indexed) is filtered through
// the table's index, a canned one (its order by small.x has no index, or
// DISTINCT) through the result table's index on its column. A correlated
// sub-query is run for every outer row and has no filter.
TEST_F(PlanRun, SubQueryFilterSections) {
  const std::string head = "Sub-Query Execution\r\n-------------------\r\n\r\nThe expression:\r\n\r\n";
  struct Case {
    const char* sql;
    std::string section;  // empty: none
    int rows;
  } cases[] = {
      {"SELECT id FROM big WHERE big.x NOT IN (SELECT small.id FROM small)",
       head + "id = big.x\r\n\r\nis OPTIMIZED and is estimated to cost 0 bytes per candidate row\r\n\r\n", 10},
      {"SELECT id FROM big WHERE big.y IN (SELECT small.x FROM small)",
       head + "x = big.y\r\n\r\nis OPTIMIZED and is estimated to cost 0 bytes per candidate row\r\n\r\n", 13},
      {"SELECT id FROM big WHERE big.y + 1 IN (SELECT DISTINCT small.id FROM small WHERE small.x > 2)",
       head + "id = big.y + 1\r\n\r\nis OPTIMIZED and is estimated to cost 0 bytes per candidate row\r\n\r\n", 27},
      {"SELECT id FROM big WHERE big.x IN (SELECT small.id FROM small WHERE small.x = big.x * 2)", "", 30},
  };
  for (const Case& c : cases) {
    const std::string plan = Plan(c.sql);
    ASSERT_EQ(plan.find("!"), std::string::npos) << plan;
    const size_t at = plan.find("Sub-Query Execution");
    if (c.section.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.sql << "\n" << plan;
    } else {
      ASSERT_NE(at, std::string::npos) << c.sql << "\n" << plan;
      EXPECT_EQ(plan.substr(at, c.section.size()), c.section) << c.sql;
      EXPECT_EQ(plan.find("Sub-Query Execution", at + 1), std::string::npos) << c.sql;
      // The section stands right before the footer.
      EXPECT_EQ(plan.substr(at + c.section.size(), 80), std::string(80, '=')) << c.sql;
    }
    EXPECT_NE(plan.find(">>>>> " + std::to_string(c.rows) + " rows affected"), std::string::npos) << c.sql << "\n"
                                                                                                  << plan;
  }
}

// Plan lines belong to the execution that asked for them: a second
// execution shows its own text only, one without a request none.
TEST_F(PlanRun, PlanLinesBelongToOneExecution) {
  TQueryStatement statement(*directory_);
  const std::string first = Plan(statement, "DELETE FROM big JOIN small ON small.id = big.x WHERE big.y + small.x > 30");
  ASSERT_EQ(first.find("!"), std::string::npos) << first;
  const auto banners = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("SQL statement ("); at != std::string::npos; at = text.find("SQL statement (", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(banners(first), 1u);
  EXPECT_EQ(Plan(statement, "", false), first);
  TDataCursor* result = nullptr;
  std::string plan = "stale";
  statement.Execute(result, {}, {}, {}, false, plan);
  EXPECT_EQ(plan, "");
  EXPECT_EQ(Plan(statement, "", false), first);
}

// An executed SELECT runs through the optimiser: its plan shows the
// tables, the WHERE placement, the re-rooted join and the result set, and
// the rows are those of the declared join.
TEST_F(PlanRun, ExecutedSelectRunsThroughTheOptimiser) {
  const std::string plan =
      Plan("SELECT big.id, small.id FROM big JOIN small ON small.x = big.id WHERE big.id < 9 ORDER BY big.id, small.id");
  ASSERT_EQ(plan.find("!"), std::string::npos) << plan;
  const char* const sections[] = {
      "Tables Involved\r\n",
      "big (big) table opened shared, has 40 rows",
      "WHERE Clause Execution\r\n",
      "The expression:\r\n\r\nbig.id < 9\r\n\r\nis OPTIMIZED",
      "Join Ordering\r\n",
      "Result Set Generation\r\n",
      "Result set will be canned",
      ">>>>> 4 rows affected in T seconds",
  };
  size_t at = 0;
  for (const char* section : sections) {
    const size_t found = plan.find(section, at);
    ASSERT_NE(found, std::string::npos) << section << "\n" << plan;
    at = found;
  }
}

// An UPDATE that moves the keys its WHERE range is on changes every row
// the range held once, none twice and loses none.
TEST_F(PlanRun, UpdateMovingKeysOfItsWhereRangeChangesEachRowOnce) {
  const std::string plan = Plan("UPDATE big SET id = id + 1000, y = 7 WHERE id < 9");
  ASSERT_EQ(plan.find("!"), std::string::npos) << plan;
  EXPECT_NE(plan.find(">>>>> 8 rows affected in T seconds"), std::string::npos) << plan;
  // The range is the target's filter, found through the index.
  EXPECT_NE(plan.find("WHERE Clause Execution\r\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("The expression:\r\n\r\nid < 9\r\n\r\nis OPTIMIZED"), std::string::npos) << plan;
  TDataCursor cursor(*directory_, false);
  cursor.SetTableName("big");
  cursor.OpenCursor(false);
  std::vector<uint8_t> record(cursor.RecordSize());
  std::multiset<int32_t> ids;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    int32_t id = 0;
    bool null = false;
    cursor.GetFieldData(1, record.data(), null, &id);
    ids.insert(id);
  }
  cursor.CloseCursor(false);
  std::multiset<int32_t> model;
  for (int32_t id = 1; id <= 40; ++id) model.insert(id < 9 ? id + 1000 : id);
  EXPECT_EQ(ids, model);
}

// "Result Set Generation" as a prepared SELECT writes it: live or canned,
// grouping with HAVING, distinct rows, the orderings and set operations.
TEST_F(PlanRun, ResultSetGenerationSections) {
  const std::string head = "Result Set Generation\r\n---------------------\r\n\r\n";
  const std::string canned = head + "Result set will be canned\r\n\r\n";
  const std::string rows = "Result set will consist of one or more rows\r\n\r\n";
  struct Case {
    const char* sql;
    bool live;
    std::string section;
  } cases[] = {
      {"SELECT id, x FROM big", true,
       head + "Result set will be live\r\n\r\n" + rows + "Result set will be in physical record order for the table big\r\n\r\n"},
      {"SELECT id, x FROM big ORDER BY id", true,
       head + "Result set will be live\r\n\r\n" + rows +
           "Result set will be ordered by the secondary index Byid for the table big\r\n\r\n"},
      {"SELECT id FROM big", false, canned + rows},
      {"SELECT COUNT(*) FROM big WHERE x = 1", false, canned + "Result set will consist of one grouped row\r\n\r\n"},
      {"SELECT x, COUNT(*) AS n FROM big GROUP BY x HAVING COUNT(*) > 1", false,
       canned + "Result set will consist of one or more grouped rows\r\n\r\n"
                "Result set will be grouped by the following column(s) using a temporary index:\r\n\r\nx\r\n\r\n"
                "The expression:\r\n\r\nn > 1\r\n\r\n"
                "will be applied to each grouped row in the result set after the result set is \r\ngenerated\r\n\r\n"
                "Result set will be ordered by the temporary index created for the grouping\r\n\r\n"},
      {"SELECT DISTINCT x FROM big", false,
       canned + "Result set will consist of one or more distinct rows\r\n\r\n"
                "Duplicate result set rows will be removed using a temporary index on all of the \r\nresult set "
                "columns\r\n\r\n"},
      {"SELECT id, name FROM big ORDER BY name DESC, id", false,
       canned + rows +
           "Result set will be ordered by the following column(s) using a case-sensitive \r\ntemporary "
           "index:\r\n\r\nname DESC\r\nid ASC\r\n\r\n"},
      {"SELECT id FROM big UNION SELECT id FROM small", false,
       canned + rows +
           "Result set will be merged with another result set by the UNION, INTERSECT, or \r\nEXCEPT operations, "
           "and any distinct merging will use a temporary index\r\n\r\n"},
  };
  for (const Case& c : cases) {
    PlanStatement statement(*session_, dir_.path());
    TDataQuery& block = statement.Parse(c.sql);
    if (c.live) block.LiveRequest = 1;
    PrepareStatement(block);
    block.PlanResultSetGeneration();
    std::string text;
    for (const std::string& line : statement.lines) text += line + "\r\n";
    EXPECT_EQ(text, c.section) << c.sql;
  }
}

// big (40 rows) JOIN small (5 rows). ON small.x = big.id: in the declared
// order the join reads small.x, which has no index; rooted at small it
// reads big.id, which has: small becomes the driver unless told not to.
// ON small.id = big.x: the declared order is served by small's index and
// stays. A WHERE condition that leaves small no rows makes it the driver
// too; an ORDER BY served by big's index keeps big. The joined rows are
// those of the model either way.
TEST_F(PlanRun, DriverChosenByRecordCountAndJoinLevel) {
  const std::string reordered =
      "The driver table is the small table (small)\r\n\r\nThe small table (small) is joined to the big table (big) "
      "with the INNER JOIN \r\nexpression:\r\n\r\nsmall.x = big.id";
  struct Case {
    const char* sql;
    const char* driver;
    std::string ordering;  // the ordering's last entry
    bool (*match)(int32_t b, int32_t s);
  } cases[] = {
      {"SELECT big.id, small.id FROM big JOIN small ON small.x = big.id", "small", reordered,
       [](int32_t b, int32_t s) { return s * 2 == b; }},
      {"SELECT big.id, small.id FROM big JOIN small ON small.x = big.id NOJOINOPTIMIZE", "big",
       "The joins have not been attempted to be optimized due to the inclusion of the \r\nNOJOINOPTIMIZE clause",
       [](int32_t b, int32_t s) { return s * 2 == b; }},
      {"SELECT big.id, small.id FROM big JOIN small ON small.id = big.x", "big",
       "The joins are already in optimal order and cannot be optimized any further",
       [](int32_t b, int32_t s) { return b % 4 == s; }},
      {"SELECT big.id, small.id FROM big JOIN small ON small.x = big.id WHERE small.id = 9", "small", reordered,
       [](int32_t, int32_t) { return false; }},
      // The ORDER BY is served by big's id index, which needs big to drive.
      {"SELECT big.id, small.id FROM big JOIN small ON small.x = big.id ORDER BY big.id", "big",
       "The joins are already in optimal order and cannot be optimized any further",
       [](int32_t b, int32_t s) { return s * 2 == b; }},
  };
  for (const Case& c : cases) {
    PlanStatement statement(*session_, dir_.path());
    TDataQuery& block = statement.Parse(c.sql);
    PrepareStatement(block);
    block.PrepareExecution();
    block.OptimizeWhereAndJoins();
    ASSERT_NE(block.DriverTable(), nullptr);
    EXPECT_EQ(block.DriverTable()->TableName(), std::string(c.driver)) << c.sql;
    ASSERT_GE(statement.lines.size(), 2u);
    EXPECT_EQ(statement.lines[statement.lines.size() - 2], c.ordering) << c.sql;
    TSourceTable* big = block.FindCorrelation("big");
    TSourceTable* small = block.FindCorrelation("small");
    std::multiset<std::pair<int32_t, int32_t>> rows;
    for (bool row = block.FirstRow(); row; row = block.NextRow()) {
      if (!block.EvaluateScanExpression() || !block.EvaluateRowCondition()) continue;
      int32_t b = 0;
      int32_t s = 0;
      bool null = false;
      big->Cursor->GetFieldData(1, big->RecordBuffer.data(), null, &b);
      small->Cursor->GetFieldData(1, small->RecordBuffer.data(), null, &s);
      rows.insert({b, s});
    }
    std::multiset<std::pair<int32_t, int32_t>> model;
    for (int32_t b = 1; b <= 40; ++b) {
      for (int32_t s = 1; s <= 5; ++s) {
        if (c.match(b, s)) model.insert({b, s});
      }
    }
    EXPECT_EQ(rows, model) << c.sql;
  }
}

// Every source's id on each joined row the block's loop accepts after the
// optimiser ran, sources taken in `names` order.
std::multiset<std::vector<int32_t>> JoinedIds(TDataQuery& block, const std::vector<std::string>& names) {
  std::multiset<std::vector<int32_t>> rows;
  for (bool row = block.FirstRow(); row; row = block.NextRow()) {
    if (!block.EvaluateScanExpression() || !block.EvaluateRowCondition()) continue;
    std::vector<int32_t> ids;
    for (const std::string& name : names) {
      TSourceTable* source = block.FindCorrelation(name);
      int32_t id = 0;
      bool null = false;
      source->Cursor->GetFieldData(1, source->RecordBuffer.data(), null, &id);
      ids.push_back(id);
    }
    rows.insert(ids);
  }
  return rows;
}

// Drivers a search over every candidate finds where taking the table with
// the fewest records does not: mid (10 rows, x = 4 id, y = id mod 3) and
// pair (10 rows, x = id mod 5, y = id mod 2), both indexed on id only,
// beside big and small. A constant equality on an unindexed column makes
// pair, of as many records as mid, the driver where both reach the other
// through its index, and so does pair.y = mid.id alone, which only mid's
// index serves; with neither index the gain is too small to leave the
// declared order. small, the fewest records, would reach big and mid
// through unindexed columns, where mid reaches big through big's index.
// In a chain of ten tables (beyond the search) the fewest-records rule
// ranks by the estimated rows: a constant equality leads there too. Under
// NOJOINOPTIMIZE the declared driver stays, and the joined rows are those
// of the declared order.
TEST_F(PlanRun, DriverChosenByEstimatedWork) {
  MakeJoinTables({"mid", "pair"});
  for (int32_t id = 1; id <= 10; ++id) Append("mid", {id, id * 4, id % 3, 0});
  for (int32_t id = 1; id <= 10; ++id) Append("pair", {id, id % 5, id % 2, 0});
  // k1 .. k10 (x = id, y = id mod 3), chained by x.
  std::vector<std::string> chain;
  std::string chained = "SELECT k1.id FROM k1";
  std::string links;
  for (int32_t k = 1; k <= 10; ++k) {
    chain.push_back("k" + std::to_string(k));
    MakeJoinTables({chain.back()});
    for (int32_t id = 1; id <= 10; ++id) Append(chain.back(), {id, id, id % 3, 0});
    if (k == 1) continue;
    chained += ", " + chain.back();
    links += (k == 2 ? " WHERE " : " AND ") + chain[k - 2] + ".x = " + chain.back() + ".x";
  }
  chained += links;
  struct Case {
    std::string sql;
    const char* driver;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT mid.id FROM mid JOIN pair ON pair.id = mid.id WHERE pair.x = 2", "pair", {"mid", "pair"}},
      {"SELECT mid.id FROM mid JOIN pair ON pair.id = mid.id", "mid", {"mid", "pair"}},
      {"SELECT mid.id FROM mid JOIN pair ON pair.y = mid.id", "pair", {"mid", "pair"}},
      {"SELECT mid.id FROM mid JOIN pair ON pair.z = mid.z WHERE pair.x = 2", "mid", {"mid", "pair"}},
      {"SELECT mid.id FROM mid JOIN big ON big.id = mid.x JOIN small ON small.y = big.y", "mid",
       {"mid", "big", "small"}},
      {"SELECT mid.id FROM small JOIN big ON big.y = small.y JOIN mid ON mid.x = big.id", "mid",
       {"mid", "big", "small"}},
      // Beyond the searched size the fewest estimated rows still lead.
      {chained + " AND k6.y = 1", "k6", chain},
      {chained, "k1", chain},
  };
  for (const Case& c : cases) {
    std::multiset<std::vector<int32_t>> declared;
    for (const bool optimise : {false, true}) {
      PlanStatement statement(*session_, dir_.path());
      TDataQuery& block = statement.Parse(c.sql + (optimise ? "" : " NOJOINOPTIMIZE"));
      PrepareStatement(block);
      ASSERT_NE(block.DriverTable(), nullptr);
      const std::string first(block.DriverTable()->CorrelationName());
      block.PrepareExecution();
      block.OptimizeWhereAndJoins();
      ASSERT_NE(block.DriverTable(), nullptr);
      EXPECT_EQ(block.DriverTable()->CorrelationName(), optimise ? std::string(c.driver) : first) << c.sql;
      const std::multiset<std::vector<int32_t>> rows = JoinedIds(block, c.names);
      if (!optimise) {
        declared = rows;
        EXPECT_FALSE(declared.empty()) << c.sql;
      } else {
        EXPECT_EQ(rows, declared) << c.sql;
      }
    }
  }
}

}  // namespace
}  // namespace engine::testing
