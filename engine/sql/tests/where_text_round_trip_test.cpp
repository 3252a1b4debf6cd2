// The SQL text of a WHERE tree reads back as the same tree: printed,
// parsed again and printed again, the text is unchanged, and it is the
// expected text (sub-queries in parentheses, IS NULL without a blank).
#include <gtest/gtest.h>

#include <string>

#include "engine/expressions/expression_text.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/tests/sql_test_support.h"

namespace engine::testing {
namespace {

std::string PrintedWhere(FakeStatement& statement, const std::string& condition) {
  try {
    return ExpressionToSQL(statement.Parse("SELECT a FROM t WHERE " + condition).Where);
  } catch (const EDUVEZEEngineError& e) {
    return "! " + e.ContextMessage;
  }
}

TEST(WhereText, PrintedConditionsParseBackToTheSameText) {
  struct Case {
    const char* condition;
    const char* printed;
  } cases[] = {
      {"t.x NOT IN (SELECT u.id FROM u)", "t.x NOT IN (SELECT u.id FROM u)"},
      {"x IN (SELECT id FROM u WHERE u.k = t.k) AND y = 1", "x IN (SELECT id FROM u WHERE u.k = t.k) AND y = 1"},
      {"a IN (SELECT b FROM u WHERE b NOT IN (SELECT c FROM v))",
       "a IN (SELECT b FROM u WHERE b NOT IN (SELECT c FROM v))"},
      {"a.z IS NULL", "a.z IS NULL"},
      {"a.z IS NOT NULL OR b IS NULL", "a.z IS NOT NULL OR b IS NULL"},
      {"x IN (1, 2)", "x IN (1 , 2)"},
      {"x NOT BETWEEN 1 AND 5", "x NOT BETWEEN 1 AND 5"},
      {"s LIKE 'a%'", "s LIKE 'a%'"},
      {"NOT (id <= 30)", "NOT id <= 30"},
      {"UPPER(s) = 'A' AND x + 2 * y > -3", "UPPER(s) = 'A' AND x + 2 * y > -3"},
  };
  for (const Case& c : cases) {
    FakeStatement first;
    const std::string printed = PrintedWhere(first, c.condition);
    EXPECT_EQ(printed, c.printed) << c.condition;
    FakeStatement second;
    EXPECT_EQ(PrintedWhere(second, printed), printed) << c.condition;
  }
}

}  // namespace
}  // namespace engine::testing
