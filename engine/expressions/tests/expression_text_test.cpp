/*
 * Checks the text produced for expressions and the word tables that go with it. Expressions are
 * parsed from SQL, printed again and compared with a fixed string; the word tables are called
 * directly with their codes. Codes without a word, like a null tree, give an empty string rather
 * than an error.
 */
#include <gtest/gtest.h>

#include "engine/expressions/expression_text.h"
#include "engine/expressions/sql_fragments.h"
#include "engine/expressions/tests/eval_support.h"

namespace engine::testing {
namespace {

TEST(ExpressionText, WritesEachKind) {
  struct Case {
    const char* text;
    const char* sql;
  };
  // The output has its own fixed style. List items are joined with " , ", function arguments with
  // a bare comma in place of words such as FROM or AS, and grouping parentheses are not printed.
  const Case cases[] = {
      {"i BETWEEN 1 AND 5", "i BETWEEN 1 AND 5"},
      {"i IN (1, 2)", "i IN (1 , 2)"},
      {"i NOT IN (1,2,3)", "i NOT IN (1 , 2 , 3)"},
      {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR,d)"},
      {"EXTRACT(DAYOFWEEK FROM ts)", "EXTRACT(DAYOFWEEK,ts)"},
      {"TRIM(LEADING 'x' FROM s)", "TRIM(LEADING 'x',s)"},
      {"TRIM(BOTH ' ' FROM s)", "TRIM(BOTH ' ',s)"},
      {"CAST(i AS CHAR(10))", "CAST(i,CHAR(10))"},
      {"CAST(f AS DECIMAL(10, 2))", "CAST(f,DECIMAL(0,2))"},
      {"(i + 1) * 2 > f AND NOT b", "i + 1 * 2 > f AND NOT b"},
      {"s LIKE 'a%' ESCAPE '!'", "s LIKE 'a%' '!'"},
      {"-i + LENGTH(SUBSTRING(s FROM 1 FOR 2))", "-i + LENGTH(SUBSTRING(s,1,2))"},
      {"n IS NULL", "n IS NULL"},
  };
  for (const Case& c : cases) {
    Tree tree = ParseVerified(c.text);
    EXPECT_EQ(ExpressionToSQL(tree.get()), c.sql) << c.text;
  }
  EXPECT_EQ(ExpressionToSQL(nullptr), "");
}

TEST(SqlFragments, PlanWords) {
  EXPECT_EQ(OptimizationLevelText(0), "UN-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(1), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(2), "OPTIMIZED");
  // The first value past the known ones.
  EXPECT_EQ(OptimizationLevelText(3), "");
  EXPECT_EQ(JoinTypeText(0), "CARTESIAN JOIN");
  EXPECT_EQ(JoinTypeText(2), "LEFT OUTER JOIN");
  EXPECT_EQ(JoinTypeText(3), "");
  // Indexed by the operator code. The first and last entries are empty: 0 has no word, and 7 is
  // out of range.
  const char* const sets[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL", ""};
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(SetOperatorText(i), sets[i]);
}

TEST(SqlFragments, ColumnTypeText) {
  struct Case {
    uint8_t type, sub_type;
    uint16_t size;
    uint8_t scale;
    const char* text;
  };
  // For character types the size includes a terminator, so 11 prints as CHAR(10) and 41 as
  // VARCHAR(40), whereas BYTES prints its size unchanged. The subtype selects among names of one
  // type: type 6 is INTEGER, but AUTOINC with subtype 29. DECIMAL shows 0 before the scale, there
  // being no precision among the arguments. Types 13 and 0 have no name here.
  const Case cases[] = {
      {1, 31, 11, 0, "CHAR(10)"},    {1, 32, 21, 0, "WIDECHAR(20)"}, {1, 50, 39, 0, "GUID"},
      {1, 0, 41, 0, "VARCHAR(40)"},  {2, 0, 4, 0, "DATE"},           {3, 22, 8, 0, "MEMO"},
      {3, 26, 8, 0, "GRAPHIC"},      {3, 0, 8, 0, "BLOB"},           {4, 0, 2, 0, "BOOLEAN"},
      {5, 0, 2, 0, "SMALLINT"},      {6, 29, 4, 0, "AUTOINC"},       {6, 0, 4, 0, "INTEGER"},
      {7, 21, 8, 0, "MONEY"},        {7, 0, 8, 0, "FLOAT"},          {8, 0, 34, 2, "DECIMAL(0,2)"},
      {9, 0, 16, 0, "BYTES(16)"},    {10, 0, 4, 0, "TIME"},          {11, 0, 8, 0, "TIMESTAMP"},
      {12, 0, 2, 0, "WORD"},         {15, 0, 16, 0, "VARBYTES(16)"}, {18, 0, 8, 0, "LARGEINT"},
      {13, 0, 8, 0, ""},             {0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnTypeText(c.type, c.sub_type, c.size, c.scale), c.text) << c.text;
}

}  // namespace
}  // namespace engine::testing
