// A join condition's own rules: DistributeCondition moves the parts of an
// ON condition that involve one table into the joined table's residual
// condition and, for an inner join, the parts that mix tables other than
// by comparing two columns into WHERE; DependsOnTable tells whether a join
// or a join below it reads a table. Run on parsed blocks with qualified
// column names, so no table needs to exist.
#include <gtest/gtest.h>

#include <string>

#include "engine/expressions/expression_text.h"
#include "engine/sql/tests/sql_test_support.h"

namespace engine::testing {
namespace {

TDataQuery& ChainedBlock(FakeStatement& statement, const std::string& sql) {
  TDataQuery& block = statement.Parse(sql);
  block.ChainSources();
  block.AttachJoinExpressions();
  block.SetJoinPositions();
  return block;
}

TEST(JoinCondition, DistributeMovesSingleTableAndMixedParts) {
  struct Case {
    const char* sql;
    const char* condition;  // left in the join
    const char* residual;   // of the joined table b
    const char* where;
  } cases[] = {
      {"SELECT * FROM a JOIN b ON a.id = b.aid", "a.id = b.aid", "", ""},
      {"SELECT * FROM a JOIN b ON a.id = b.aid AND b.y = 3", "a.id = b.aid", "b.y = 3", ""},
      {"SELECT * FROM a JOIN b ON a.id = b.aid AND a.z > 1 AND b.y = 3", "a.id = b.aid", "a.z > 1 AND b.y = 3", ""},
      {"SELECT * FROM a JOIN b ON a.id = b.aid AND a.x + b.x > 2", "a.id = b.aid", "", "a.x + b.x > 2"},
      // An OR is one part, mixed; a LEFT OUTER join keeps its mixed parts.
      {"SELECT * FROM a JOIN b ON a.id = b.aid OR b.y = 3", "", "", "a.id = b.aid OR b.y = 3"},
      {"SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.aid AND a.x + b.x > 2 AND b.y = 3",
       "a.id = b.aid AND a.x + b.x > 2", "b.y = 3", ""},
  };
  for (const Case& c : cases) {
    FakeStatement statement;
    TDataQuery& block = ChainedBlock(statement, c.sql);
    TSourceTable* a = block.FindCorrelation("a");
    TSourceTable* b = block.FindCorrelation("b");
    ASSERT_EQ(a->Joins.size(), 1u) << c.sql;
    TJoin& join = *a->Joins[0];
    join.DistributeCondition();
    EXPECT_EQ(ExpressionToSQL(join.Condition), c.condition) << c.sql;
    EXPECT_EQ(ExpressionToSQL(b->ResidualCondition), c.residual) << c.sql;
    EXPECT_EQ(ExpressionToSQL(block.Where), c.where) << c.sql;
  }
}

TEST(JoinCondition, DependsOnTableLooksBelowTheJoinedTable) {
  FakeStatement statement;
  TDataQuery& block =
      ChainedBlock(statement, "SELECT * FROM a JOIN b ON a.id = b.aid JOIN c ON b.id = c.bid JOIN d ON a.x = d.x");
  TSourceTable* a = block.FindCorrelation("a");
  TSourceTable* b = block.FindCorrelation("b");
  const TJoin* ab = a->FindJoin(b, 1);
  const TJoin* bc = b->FindJoin(block.FindCorrelation("c"), 1);
  ASSERT_NE(ab, nullptr);
  ASSERT_NE(bc, nullptr);
  struct Case {
    const TJoin* join;
    const char* table;
    bool depends;
  } cases[] = {
      {ab, "a", true}, {ab, "b", true}, {ab, "c", true}, {ab, "d", false},
      {bc, "a", false}, {bc, "b", true}, {bc, "c", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.join->DependsOnTable(block.FindCorrelation(c.table)), c.depends) << c.table;
  }
}

}  // namespace
}  // namespace engine::testing
