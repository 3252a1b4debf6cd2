// The join tree a block's sources form before execution: cartesian chains,
// JOIN ... ON conditions attached to the table they join from, redundant
// joins removed, positions, and RIGHT OUTER joins turned round by
// re-rooting. Run on parsed blocks with qualified column names, so no
// table needs to exist.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/expressions/expression_text.h"
#include "engine/expressions/expression_tree.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/sql/tests/sql_test_support.h"

namespace engine::testing {
namespace {

std::string ErrorText(const EDUVEZEEngineError& e) {
  return "! " + e.ContextMessage + " @" + std::to_string(e.Line) + ":" + std::to_string(e.Column);
}

// Parses and builds the join tree as preparation does, sorted by position.
std::string JoinTree(const std::string& sql) {
  FakeStatement statement;
  try {
    TDataQuery& block = statement.Parse(sql);
    block.ChainSources();
    block.AttachJoinExpressions();
    block.RemoveRedundantJoins();
    block.SetJoinPositions();
    block.ResolveRightOuterJoins();
    block.SortSourcesByPosition();
    return DumpJoins(block);
  } catch (const EDUVEZEEngineError& e) {
    return ErrorText(e);
  }
}

struct JoinCase {
  const char* sql;
  const char* tree;
};

TEST(JoinTree, ChainsConditionsPositionsAndReRooting) {
  const JoinCase cases[] = {
      {"SELECT * FROM a", "a@1;"},
      {"SELECT * FROM a, b, c", "a@1 >cross b;b@2 >cross c;c@3;"},
      // The condition goes to the table it joins from, its column first.
      {"SELECT * FROM a JOIN b ON a.id = b.aid", "a@1 >inner b(a.id = b.aid);b@2;"},
      {"SELECT * FROM a JOIN b ON b.aid > a.id", "a@1 >inner b(a.id < b.aid);b@2;"},
      // The partner is the referenced table placed last.
      {"SELECT * FROM a, b JOIN c ON a.x = c.x AND b.y = c.y",
       "a@1 >cross b;b@2 >inner c(a.x = c.x AND b.y = c.y);c@3;"},
      {"SELECT * FROM a LEFT JOIN b ON a.id = b.aid JOIN c ON b.id = c.bid",
       "a@1 >left b(a.id = b.aid);b@2 >inner c(b.id = c.bid);c@3;"},
      {"SELECT * FROM a JOIN b ON a.id = b.aid JOIN c ON a.id = c.aid",
       "a@1 >inner b(a.id = b.aid) >inner c(a.id = c.aid);b@2;c@3;"},
      {"SELECT * FROM a JOIN b ON b.name LIKE a.pattern", "a@1 >inner b(b.name LIKE a.pattern);b@2;"},
      // A RIGHT OUTER join becomes a LEFT OUTER join from its target, which
      // drives the loop.
      {"SELECT * FROM a RIGHT JOIN b ON a.id = b.aid", "b@1 >left a(b.aid = a.id);a@2;"},
      {"SELECT * FROM a JOIN b ON a.id = b.aid RIGHT OUTER JOIN c ON b.id = c.bid",
       "c@1 >left b(c.bid = b.id);b@2 >inner a(b.aid = a.id);a@3;"},
      // Errors.
      {"SELECT * FROM a JOIN b ON 1 = 1", "! JOIN clause expression for table b is invalid in SELECT SQL statement @1:29"},
      {"SELECT * FROM a JOIN b ON b.x = c.y JOIN c ON a.z = c.z",
       "! Table correlation name c in JOIN clause expression is invalid in SELECT SQL statement @1:31"},
      {"SELECT * FROM a, b JOIN c ON a.x = c.x JOIN d ON d.y = c.y AND d.z = b.z", "a@1 >cross b >inner c(a.x = c.x);b@2;c@3 >inner d(c.y = d.y AND b.z = d.z);d@4;"},
      {"DELETE FROM a RIGHT JOIN b ON a.id = b.aid",
       "! b table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement @1:26"},
      // Re-rooting at c would turn a's LEFT OUTER join to b round into a
      // new RIGHT OUTER join.
      {"SELECT * FROM a LEFT JOIN b ON a.id = b.aid RIGHT JOIN c ON b.id = c.bid",
       "! c table cannot be the target of a RIGHT OUTER JOIN in SELECT SQL statement @1:56"},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(JoinTree(c.sql), c.tree) << c.sql;
}

TEST(JoinTree, ATableReachedByTwoConditionsIsRefused) {
  FakeStatement statement;
  TDataQuery& block = statement.Parse("SELECT * FROM a JOIN c ON a.x = c.x, b");
  block.ChainSources();
  block.AttachJoinExpressions();
  // A second condition on c, from b, as a WHERE comparison would add it.
  FakeStatement other;
  TDataQuery& source = other.Parse("SELECT * FROM b, c WHERE b.y = c.y");
  block.SourceTables[2]->AddJoin(kJoinInner, source.Where, block.SourceTables[1].get());
  source.Where = nullptr;
  try {
    block.RemoveRedundantJoins();
    FAIL() << DumpJoins(block);
  } catch (const EDUVEZEEngineError& e) {
    EXPECT_EQ(ErrorText(e),
              "! Table correlation name c is the target of multiple join conditions in the WHERE or JOIN clause "
              "in SELECT SQL statement @1:31");
  }
}

TEST(JoinTree, AddJoinMergesByTableAndType) {
  FakeStatement statement;
  TDataQuery& block = statement.Parse("SELECT * FROM a, b WHERE a.x = b.x AND a.y = b.y AND a.z = b.z");
  TSourceTable& a = *block.SourceTables[0];
  TSourceTable& b = *block.SourceTables[1];
  TExpToken* where = block.Where;  // (x AND y) AND z
  block.Where = nullptr;
  TExpToken* x = where->Left->Left;
  TExpToken* y = where->Left->Right;
  TExpToken* z = where->Right;
  where->Left->Left = where->Left->Right = nullptr;
  where->Right = nullptr;
  FreeExpression(where);
  a.AddJoin(kJoinCartesian, nullptr, &b);
  a.AddJoin(kJoinInner, x, &b);  // the cartesian join takes it
  a.AddJoin(kJoinInner, y, &b);
  a.AddJoin(kJoinLeftOuter, z, &b);
  EXPECT_EQ(DumpJoins(block), "a@1 >inner b(a.x = b.x AND a.y = b.y) >left b(a.z = b.z);b@2;");
  EXPECT_TRUE(a.HasJoin(&b, kJoinLeftOuter));
  EXPECT_FALSE(b.HasJoin(&a, kJoinInner));
  EXPECT_TRUE(a.Reaches(&b));
  EXPECT_FALSE(b.Reaches(&a));
}

}  // namespace
}  // namespace engine::testing
