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

// Parses and builds the join tree as preparation does, sorted by position;
// with `split_where` after the WHERE clause is split as well, followed by
// the scan expression it leaves.
std::string JoinTree(const std::string& sql, bool split_where = false) {
  FakeStatement statement;
  try {
    TDataQuery& block = statement.Parse(sql);
    block.ChainSources();
    block.AttachJoinExpressions();
    block.RemoveRedundantJoins();
    block.SetJoinPositions();
    block.ResolveRightOuterJoins();
    if (split_where) {
      block.SplitWhere();
      block.TidyJoins();
    }
    block.SortSourcesByPosition();
    std::string tree = DumpJoins(block);
    if (block.ScanExpression != nullptr) tree += " scan(" + ExpressionToSQL(block.ScanExpression) + ")";
    return tree;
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

// A WHERE comparison between two tables that each already hang in a tree
// of conditioned joins joins the two trees: one is re-rooted at its table,
// which then hangs from the other. Within one tree it closes a cycle and
// stays in the scan expression; a tree holding a changing statement's
// target is never re-rooted, and neither is one whose way up holds an
// outer join.
TEST(JoinTree, WhereComparisonsJoinTreesOfConditionedJoins) {
  const JoinCase cases[] = {
      // c's tree is re-rooted at d, which hangs from b.
      {"SELECT * FROM a, b, c, d WHERE a.x = b.x AND c.x = d.x AND b.y = d.y",
       "a@1 >inner b(a.x = b.x);b@2 >inner d(b.y = d.y);d@3 >inner c(d.x = c.x);c@4;"},
      {"SELECT * FROM a, b, c, d, e WHERE a.x = b.x AND c.x = d.x AND d.z = e.z AND e.y = b.y",
       "a@1 >inner b(a.x = b.x);b@2 >inner e(b.y = e.y);e@3 >inner d(e.z = d.z);d@4 >inner c(d.x = c.x);c@5;"},
      // A cycle within one tree.
      {"SELECT * FROM a, b, c WHERE a.x = b.x AND b.y = c.y AND c.z = a.z",
       "a@1 >inner b(a.x = b.x);b@2 >inner c(b.y = c.y);c@3; scan(a.z = c.z)"},
      // The cycle's last comparison would hang b's tree's top from a table
      // inside it.
      {"SELECT * FROM a, b, c WHERE c.x = b.x AND a.y = c.y AND b.z = a.z",
       "b@1 >inner c(b.x = c.x);c@2 >inner a(c.y = a.y);a@3; scan(a.z = b.z)"},
      // The target c drives: the other tree is re-rooted, at b.
      {"DELETE FROM c, a, b, d, e WHERE c.x = d.x AND d.z = e.z AND a.x = b.x AND b.y = e.y",
       "c@1 >inner d(c.x = d.x);d@2 >inner e(d.z = e.z);e@3 >inner b(e.y = b.y);b@4 >inner a(b.x = a.x);a@5;"},
      // Nothing is hung below a LEFT OUTER join, and the way up from a
      // table to re-root holds none.
      {"SELECT * FROM a JOIN b ON a.x = b.x, c LEFT JOIN d ON c.x = d.x JOIN e ON d.z = e.z WHERE b.y = e.y",
       "a@1 >inner b(a.x = b.x) >cross c;b@2;c@3 >left d(c.x = d.x);d@4 >inner e(d.z = e.z);e@5; scan(b.y = e.y)"},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.x JOIN e ON b.z = e.z, c, d WHERE c.x = d.x AND d.y = e.y",
       "a@1 >left b(a.x = b.x) >cross c;b@2 >inner e(b.z = e.z);c@3 >inner d(c.x = d.x);e@4;d@5; scan(e.y = d.y)"},
      {"SELECT * FROM a, c LEFT JOIN d ON c.x = d.x JOIN e ON d.z = e.z WHERE a.y = e.y",
       "a@1 >cross c;c@2 >left d(c.x = d.x);d@3 >inner e(d.z = e.z);e@4; scan(e.y = a.y)"},
      {"SELECT * FROM c LEFT JOIN d ON c.x = d.x, a WHERE d.y = a.y",
       "c@1 >left d(c.x = d.x) >cross a;d@2;a@3; scan(d.y = a.y)"},
      // Trees the scan expression alone connects follow one another so
      // that each next one completes a part: c before b.
      {"SELECT * FROM a, b, c WHERE a.x = c.y + 1 AND c.z = b.z + 1",
       "a@1 >cross c;c@2 >cross b;b@3; scan(a.x = c.y + 1 AND c.z = b.z + 1)"},
      {"SELECT * FROM a, b, c, d WHERE a.x = d.x AND c.y = b.y + 1 AND c.z = a.z + d.z",
       "a@1 >inner d(a.x = d.x) >cross c;c@2 >cross b;d@3;b@4; scan(c.y = b.y + 1 AND c.z = a.z + d.z)"},
      {"DELETE FROM a, b, c WHERE a.x = c.y + 1 AND b.z = 2", "a@1 >cross c;c@2 >cross b;b@3; scan(a.x = c.y + 1)"},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(JoinTree(c.sql, true), c.tree) << c.sql;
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
