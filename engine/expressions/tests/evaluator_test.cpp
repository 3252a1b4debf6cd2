/*
 * Tests the evaluator by running expression texts over the fixed row of eval_support and comparing
 * the printed results. Tables of text and expected value go through ExpectValues, which parses
 * each text anew. Tests that need more control keep the tree from ParseVerified, so they can
 * evaluate it again, pass another callback, detach operands or attach a source cursor. The custom
 * function test installs a handler on the shared test engine and has to remove it before it ends.
 * The last tests replace source cursors and subqueries with small fakes that record or count their
 * calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/tests/eval_support.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/expressions/value_buffer.h"
#include "engine/foundation/core/custom_function_params.h"

namespace engine::testing {
namespace {

// expected has the form of ValueText, the type number before the value: 1 string, 2 date, 3 memo,
// 4 boolean, 5 smallint, 6 integer, 7 float, 8 BCD, 12 word and 18 largeint. A NULL has no type
// number.
struct Case {
  const char* text;
  const char* expected;
};

// A failed case prints its text and the rest still run.
void ExpectValues(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(EvaluateText(c.text), c.expected) << c.text;
}

// With '!' as the escape, 'a!%b' stands for the literal text a%b, so it matches 'a%b' but not
// 'axb'. The plus sign joins strings as || does, and the empty column e adds nothing between the
// two names.
TEST(ExpressionEvaluator, OperatorsAndPredicates) {
  ExpectValues({
      {"i + 1", "6:43"},
      {"i > 10 AND s LIKE 'Sm%'", "4:T"},
      {"s LIKE 'sm%'", "4:F"},
      {"s NOT LIKE 'x%'", "4:T"},
      {"ns LIKE 'a'", "4:F"},  // a NULL operand never matches
      // The escape is evaluated (a computed escape character).
      {"'a%b' LIKE 'a!%b' ESCAPE '!'", "4:T"},
      {"'axb' LIKE 'a!%b' ESCAPE '!'", "4:F"},
      {"'a%b' LIKE 'a' || '!%b' ESCAPE '!'", "4:T"},
      {"'a%b' LIKE 'a!%b' ESCAPE SUBSTRING('x!' FROM 2)", "4:T"},
      {"'axb' LIKE 'a!%b' ESCAPE SUBSTRING('x!' FROM 2)", "4:F"},
      {"3 NOT IN (1, 2)", "4:T"},
      {"2 IN (1, 2)", "4:T"},
      {"i IN (1, 2)", "4:F"},
      {"i BETWEEN 40 AND 42", "4:T"},
      {"i BETWEEN 43 AND 50", "4:F"},
      {"i NOT BETWEEN 43 AND 50", "4:T"},
      {"n IS NULL", "4:T"},
      {"s || 'x'", "1:'Smithx'"},
      {"s + e + s", "1:'SmithSmith'"},
  });
}

// An empty result is NULL, as for LEFT(s FOR 0) or a REPLACE that removes the whole text. A start
// below 1 counts as 1, so SUBSTRING('abc', 0, 2) is 'ab'. OCCURS does not count overlaps: 'aaaaa'
// holds 'aa' twice, not four times. REPEAT('ab' FOR 40000000) would take 80000000 bytes, more than
// the limit of 67108864.
TEST(ExpressionEvaluator, TextFunctions) {
  ExpectValues({
      {"UPPER(s)", "1:'SMITH'"},
      {"LOWER(s)", "1:'smith'"},
      {"SUBSTRING(s FROM 2)", "1:'mith'"},
      {"SUBSTRING(s FROM 2 FOR 3)", "1:'mit'"},
      {"SUBSTRING('abc', 5)", "NULL"},
      {"SUBSTRING('abc', 0, 2)", "1:'ab'"},
      {"SUBSTRING('abc', 2, 100)", "1:'bc'"},  // the length is cut to what is left
      {"SUBSTRING('abc', 2, -1)", "NULL"},
      {"REPLACE('i' WITH 'II' IN s)", "1:'SmIIth'"},
      {"REPLACE('Smith' WITH '' IN s)", "NULL"},
      {"POSITION('ith', s)", "6:3"},
      {"POSITION('x', s)", "6:0"},
      {"POSITION('S', ns)", "6:0"},
      {"OCCURS('aa' IN 'aaaaa')", "6:2"},
      {"TRIM(BOTH ' ' FROM '   ')", "NULL"},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", "1:'a'"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "1:'axx'"},
      {"TRIM(TRAILING 'x' FROM 'xxaxx')", "1:'xxa'"},
      {"TRIM(BOTH SUBSTRING('yz', 1, 1) FROM 'yyay')", "1:'a'"},  // a computed trim character
      {"LENGTH(s)", "6:5"},
      {"LENGTH(ns)", "6:0"},
      {"LEFT(s FOR 2)", "1:'Sm'"},
      {"LEFT(s FOR 0)", "NULL"},
      {"RIGHT(s FOR 3)", "1:'ith'"},
      {"RIGHT(s FOR 30)", "1:'Smith'"},
      {"REPEAT('ab' FOR 3)", "1:'ababab'"},
      {"REPEAT('ab' FOR 0)", "NULL"},
      {"CONCAT(s WITH '!')", "1:'Smith!'"},
      {"UPPER(m)", "3:'MEMO TEXT'"},
      // Texts above 64 MiB are NULL, never allocated.
      {"REPEAT('ab' FOR 40000000)", "NULL"},
      {"LENGTH(REPEAT('ab' FOR 1000))", "6:2000"},
  });
  // CAST converts texts longer than the smallest work buffer whole.
  EXPECT_EQ(EvaluateText("LENGTH(CAST(REPEAT('a' FOR 700) AS CHAR(512)))"), "6:512");
  // The joined text has 300 + 400 = 700 characters before the cast cuts it to 512.
  EXPECT_EQ(EvaluateText("LENGTH(CAST(REPEAT('a' FOR 300) || REPEAT('b' FOR 400) AS CHAR(512)))"), "6:512");
}

// A text that is no number casts to NULL instead of raising an error. The three-argument IFNULL
// gives its second argument when the first is NULL and its third otherwise. A CASE without ELSE
// that meets no WHEN is NULL.
TEST(ExpressionEvaluator, ConditionalAndCast) {
  ExpectValues({
      {"CAST('x' AS INTEGER)", "NULL"},
      {"CAST('12' AS INTEGER) + 1", "6:13"},
      {"CAST(i AS CHAR(1))", "1:'4'"},
      {"CAST(f AS INTEGER)", "6:2"},
      {"COALESCE(NULL, 3)", "6:3"},
      {"COALESCE(n, i)", "6:42"},
      {"COALESCE(n, n)", "NULL"},
      {"IFNULL(NULL, 1, 2)", "6:1"},
      {"IFNULL(5, 1, 2)", "6:2"},
      {"IF(i > 40, 'big', 'small')", "1:'big'"},
      {"IF(i > 50, 'big', 'small')", "1:'small'"},
      {"NULLIF(i, 42)", "NULL"},
      {"NULLIF(i, 41)", "6:42"},
      {"CASE WHEN i = 1 THEN 'one' WHEN i = 42 THEN 'answer' ELSE 'other' END", "1:'answer'"},
      {"CASE WHEN i = 1 THEN 'one' ELSE 'other' END", "1:'other'"},
      {"CASE WHEN i = 1 THEN 'one' END", "NULL"},
      {"CASE i WHEN 1 THEN 'one' WHEN 42 THEN 'answer' END", "1:'answer'"},
  });
}

// A tree is evaluated once per row: a NULL on one row leaves the string
// results of CAST, COALESCE and IF able to hold the next row's value.
bool null_row_for_i = false;
// Sets only the NULL mark after FillColumn has written 42, so code that reads the bytes without
// looking at IsNull would still see a value. The switch is a global, as the test passes no
// context.
void ColumnWithNullRow(void* context, uintptr_t row, TExpToken& node) {
  FillColumn(context, row, node);
  if (null_row_for_i && node.ColumnName == "i") node.IsNull = 1;
}

TEST(ExpressionEvaluator, StringResultsSurviveANullRow) {
  const char* texts[] = {"CAST(i AS CHAR(100))", "COALESCE(CAST(i AS CHAR(10)), 'none')",
                         "IF(i IS NULL, NULL, CAST(i AS CHAR(10)))", "SUBSTRING(CAST(i AS CHAR(100)) FROM 1 FOR 2)"};
  for (const char* text : texts) {
    Tree tree = ParseVerified(text);
    std::string values;
    // The NULL row lies between two equal rows: a result whose size or NULL mark stayed changed
    // after it would show in the third value.
    for (bool null_row : {false, true, false}) {
      null_row_for_i = null_row;
      EvaluateExpression(tree.get(), 0, nullptr, 0, ColumnWithNullRow);
      values += ValueText(*tree) + ";";
    }
    null_row_for_i = false;
    const std::string first = values.substr(0, values.find(';'));
    // Cuts out the last entry. For "1:'42';NULL;1:'42';" the search starts before the final
    // semicolon, finds the one after NULL and leaves "1:'42';". The middle entry is not compared,
    // since COALESCE gives 'none' there.
    EXPECT_EQ(values.substr(values.rfind(';', values.size() - 2) + 1), first + ";") << text << ": " << values;
    EXPECT_EQ(first, "1:'42'") << text;
  }
}

// ROUND takes halves away from zero, and ROUND(1.005, 2) is 1.01 although the nearest double lies
// just below 1.005. TRUNCATE cuts towards zero and MOD keeps the sign of the dividend. Arguments
// outside a function's domain, such as SQRT(-1), LOG(0) or MOD(7, 0), give NULL.
// FLOOR(3000000000.5) is NULL although its result type is largeint: the value is beyond the 32-bit
// range.
TEST(ExpressionEvaluator, NumberFunctions) {
  ExpectValues({
      {"ABS(si)", "5:7"},
      {"ABS(-5000000000)", "18:5000000000"},
      {"ABS(-2.5)", "7:2.5"},
      {"ABS(wo)", "12:65535"},
      {"ABS(-bcd)", "8:12.34"},
      {"ABS(n)", "NULL"},
      {"ROUND(2.5)", "7:3"},
      {"ROUND(-2.5)", "7:-3"},
      {"ROUND(1.005, 2)", "7:1.01"},
      {"ROUND(i)", "6:42"},
      {"ROUND(bcd, 1)", "8:12.3"},
      {"TRUNCATE(2.79, 1)", "7:2.7"},
      {"TRUNCATE(-2.79, 1)", "7:-2.7"},
      {"TRUNCATE(bcd, 1)", "8:12.3"},
      {"MOD(7, 3)", "6:1"},
      {"MOD(-7, 3)", "6:-1"},
      {"MOD(7, 0)", "NULL"},
      {"SQRT(-1)", "NULL"},
      {"SQRT(16)", "7:4"},
      {"LOG(0)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"ACOS(1)", "7:0"},
      {"LOG10(1000)", "7:3"},
      {"POWER(2, 10)", "7:1024"},
      {"POWER(n, 2)", "NULL"},
      {"ATAN2(0, -1) = PI()", "4:T"},
      {"DEGREES(PI())", "7:180"},
      {"CEILING(2.1)", "18:3"},
      {"FLOOR(-2.1)", "18:-3"},
      {"FLOOR(3000000000.5)", "NULL"},
      {"SIGN(-3.5)", "6:-1"},
      {"SIGN(0)", "6:0"},
      {"RAND(0)", "7:0"},
      {"RAND(-4)", "7:0"},
      {"RAND(1)", "7:0"},
      {"EXP(0)", "7:1"},
      {"ASIN(1) * 2 = PI()", "4:T"},
      {"ATAN(0)", "7:0"},
      {"COS(0)", "7:1"},
      {"SIN(0)", "7:0"},
      {"TAN(0)", "7:0"},
      {"COT(0)", "NULL"},
      {"RADIANS(180) = PI()", "4:T"},
  });
}

// The most negative currency has no positive counterpart: ABS of it is
// NULL rather than a negation that overflows.
TEST(ExpressionEvaluator, AbsOfTheMostNegativeCurrencyIsNull) {
  // The callback stores with scale 4, not the column's 2, because the lowest currency,
  // -922337203685477.5808, needs all four decimals.
  Tree tree = ParseVerified("ABS(bcd)");
  const TColumnCallback most_negative = [](void*, uintptr_t, TExpToken& node) {
    node.IsNull = 0;
    ASSERT_TRUE(StoreBcdCurrency(node.Value(), std::numeric_limits<Currency>::min(), 4));
  };
  EvaluateExpression(tree.get(), 0, nullptr, 0, most_negative);
  EXPECT_TRUE(tree->IsNull);
}

// Aggregates pass their argument's row value on; the SQL engine sums.
TEST(ExpressionEvaluator, AggregatesCopyTheirArgument) {
  // The result keeps the argument's type as well as its value: RUNSUM(si) stays a smallint and
  // STDDEV(li) a largeint. COUNT of a NULL column is therefore NULL, not 0. The millisecond
  // functions return whole units: 63072000000 is two years of 365 days, and 150000 is 2.5 minutes
  // and gives 2.
  ExpectValues({
      {"SUM(i)", "6:42"},
      {"RUNSUM(si)", "5:-7"},
      {"MIN(s)", "1:'Smith'"},
      {"MAX(d)", "2:2024-02-29"},
      {"AVG(f)", "7:2.5"},
      {"STDDEV(li)", "18:5000000000"},
      {"COUNT(n)", "NULL"},
      {"YEARSFROMMSECS(63072000000)", "6:2"},
      {"MINSFROMMSECS(150000)", "6:2"},
  });
}

// A part that the source lacks is 0, such as the hour of a date or the year of a time, while a
// NULL source gives NULL. 2024-02-29 is a Thursday, day 4 of a week that starts on Monday, and day
// 31 + 29 = 60 of its year. 1e300 milliseconds do not fit an integer and give NULL.
TEST(ExpressionEvaluator, DateParts) {
  ExpectValues({
      {"EXTRACT(YEAR FROM d)", "6:2024"},
      {"EXTRACT(MONTH FROM d)", "6:2"},
      {"EXTRACT(DAY FROM d)", "6:29"},
      {"EXTRACT(WEEK FROM d)", "6:9"},
      {"EXTRACT(DAYOFWEEK FROM d)", "6:4"},
      {"EXTRACT(DAYOFYEAR FROM d)", "6:60"},
      {"EXTRACT(HOUR FROM d)", "6:0"},
      {"EXTRACT(HOUR FROM t)", "6:13"},
      {"EXTRACT(MINUTE FROM t)", "6:45"},
      {"EXTRACT(SECOND FROM t)", "6:30"},
      {"EXTRACT(MSECOND FROM t)", "6:250"},
      {"EXTRACT(YEAR FROM t)", "6:0"},
      // 2021-01-03 is a Sunday of ISO week 53 of 2020.
      {"EXTRACT(WEEK FROM ts)", "6:53"},
      {"EXTRACT(DAYOFWEEK FROM ts)", "6:7"},
      {"EXTRACT(MSECOND FROM ts)", "6:999"},
      {"EXTRACT(YEAR FROM CAST(ns AS DATE))", "NULL"},
      {"DAYSFROMMSECS(90000000)", "6:1"},
      {"HOURSFROMMSECS(-7200000)", "6:-2"},
      {"SECSFROMMSECS(n)", "NULL"},
      {"MSECSFROMMSECS(1e300)", "NULL"},
  });
}

TEST(ExpressionEvaluator, CurrentValuesAreFresh) {
  // A GUID has 36 characters with its hyphens; the other two are the enclosing braces.
  EXPECT_EQ(EvaluateText("LENGTH(CURRENT_GUID)"), "6:38");
  // The clock is read once per call; midnight may pass between the two.
  EXPECT_EQ(EvaluateText("CURRENT_DATE BETWEEN CAST(CURRENT_TIMESTAMP AS DATE) - 1 AND CAST(CURRENT_TIMESTAMP AS DATE)"),
            "4:T");
  // Holds at any time of day, so the test does not depend on when it runs.
  EXPECT_EQ(EvaluateText("CURRENT_TIME >= CAST('00:00' AS TIME)"), "4:T");
}

// Counts the column reads of short-circuits and IN lists.
TEST(ExpressionEvaluator, ShortCircuits) {
  struct Reads {
    const char* text;
    uint32_t reads;
  };
  // The count includes the read of i itself. "i = 1 AND s = 'x'" stops after i, while OR with the
  // same first half must go on to s. An IN list is read up to its first match: (42, si, li) needs
  // no further column, but (si, li, 42) reads both before the constant, which makes 3. IF and CASE
  // read only the branch they choose.
  const Reads cases[] = {
      {"i = 1 AND s = 'x'", 1},  {"i = 42 AND s = 'x'", 2}, {"i = 42 OR s = 'x'", 1},
      {"i = 1 OR s = 'x'", 2},   {"i IN (42, si, li)", 1},  {"i IN (si, li, 42)", 3},
      {"IF(i = 42, s, e)", 2},   {"COALESCE(i, si)", 1},     {"CASE WHEN i = 42 THEN s ELSE e END", 2},
  };
  for (const Reads& c : cases) {
    Tree tree = ParseVerified(c.text);
    // Set to zero after parsing, so that only the reads of the evaluation count.
    ColumnReads() = 0;
    EvaluateExpression(tree.get(), 0, nullptr, 0, FillColumn);
    EXPECT_EQ(ColumnReads(), c.reads) << c.text;
  }
}

TEST(ExpressionEvaluator, ColumnWithoutCallbackIsAnError) {
  Tree tree = ParseVerified("i + 1");
  try {
    EvaluateExpression(tree.get(), 0, nullptr, 0, nullptr);
    FAIL();
  } catch (...) {
    // Compares the first 53 characters, exactly the length of the expected text; what follows in
    // the message is ignored.
    EXPECT_EQ(DescribeError(std::current_exception()).substr(0, 53),
              "! Internal error: Column \"i\" specified illegally @0:0");
  }
}

// Detaches an operand of a verified tree, since a parsed text would not leave one out. Each
// pointer is put back afterwards so that the tree's deleter reaches the node again.
TEST(ExpressionEvaluator, MissingOperandsGiveNull) {
  Tree tree = ParseVerified("i + 1");
  TExpToken* right = tree->Right;
  tree->Right = nullptr;
  EvaluateExpression(tree.get(), 0, nullptr, 0, FillColumn);
  EXPECT_TRUE(tree->IsNull);
  tree->Right = right;
  Tree fn = ParseVerified("SUBSTRING(s FROM 2 FOR 3)");
  TExpToken* arg = fn->Arguments[1];
  fn->Arguments[1] = nullptr;
  EvaluateExpression(fn.get(), 0, nullptr, 0, FillColumn);
  EXPECT_TRUE(fn->IsNull);
  fn->Arguments[1] = arg;
}

// The record a custom function receives: names, has-value bytes, offsets.
TEST(ExpressionEvaluator, CustomFunctionRecord) {
  TDataEngine& engine = TestEngine();
  std::vector<TCustomFunctionParamDesc> seen;
  std::vector<uint8_t> record;
  // The handler holds references to seen and record, which are locals, while the engine lives on
  // after the test; hence the handler is taken off at the end.
  engine.SetOnCustomFunction([&](const std::string& name, TFieldDataType, std::span<const uint8_t> bytes,
                                const TCustomFunctionParams* params, std::optional<std::vector<uint8_t>>& result) {
    // Parameters and bytes are copied out so that they can be checked once EvaluateText has
    // returned.
    seen = params->Params;
    record.assign(bytes.begin(), bytes.end());
    // For any other name the result stays unset, which the MY$FUNC case below relies on. The zero
    // byte ends the returned text.
    if (name == "TWOARGS") result = std::vector<uint8_t>{'o', 'k', 0};
  });
  EXPECT_EQ(EvaluateText("TWOARGS(s, i)"), "1:'ok'");
  ASSERT_EQ(seen.size(), 2u);
  // A column's parameter is named after the column and its position, counted from 1.
  EXPECT_EQ(seen[0].Name, "_s_1");
  EXPECT_EQ(seen[1].Name, "_i_2");
  EXPECT_EQ(seen[0].Offset, 0u);
  // A parameter takes one has-value byte followed by its full value. s needs 1 + 21 = 22 bytes, so
  // i starts at 22 and its value at 23; with 1 + 4 bytes for i the record has 27.
  EXPECT_EQ(seen[1].Offset, 22u);
  EXPECT_EQ(record.size(), 22u + 5u);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[1])), "Smith");
  EXPECT_EQ(record[22], 1);
  EXPECT_EQ(LoadValue<int32_t>(&record[23]), 42);

  // A text of blanks has no value; a constant is a numbered parameter.
  EXPECT_EQ(EvaluateText("TWOARGS(bl, n)"), "1:'ok'");
  EXPECT_EQ(record[0], 0);
  // bl is as wide as s, so the second has-value byte is again at 22.
  EXPECT_EQ(record[22], 0);
  EXPECT_EQ(EvaluateText("TWOARGS('ab  ', 1)"), "1:'ok'");
  EXPECT_EQ(seen[0].Name, "Param_1");
  EXPECT_EQ(record[0], 1);
  // No result block, or an empty one: NULL.
  EXPECT_EQ(EvaluateText("MY$FUNC(f)"), "NULL");
  engine.SetOnCustomFunction(nullptr);
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// A source cursor that records what it is asked.
class FakeSource : public TColumnSource {
 public:
  std::string_view TableName() const override { return "orders"; }
  bool TextSearch(uint16_t field, std::string_view column, std::string_view text, std::string_view words) override {
    // Joins the arguments into one text, so that the test can check all four with a single
    // comparison.
    asked = std::to_string(field) + " " + std::string(column) + " '" + std::string(text) + "' '" +
            std::string(words) + "'";
    return true;
  }
  // The fixed 7 here and 1234 below differ from what the evaluator gives without a source, so a
  // result shows that the cursor was asked.
  int32_t TextOccurs(uint16_t, std::string_view, std::string_view, std::string_view) override { return 7; }
  int32_t GetLastAutoIncValue() override { return 1234; }
  std::string asked;
};

// Stands in for a query: returns a count set by the test and notes how often it was run.
class FakeSubQuery : public TQueryBlock {
 public:
  int64_t EvaluateSubQuery(TExpToken&) override {
    ++runs;
    return count;
  }
  int64_t count = 0;
  int runs = 0;
};

TEST(ExpressionEvaluator, SourceCursorCalls) {
  // Declared before the trees that point to it, so it is destroyed after them.
  FakeSource source;
  Tree search = ParseVerified("TEXTSEARCH('smi' IN s)");
  Tree occurs = ParseVerified("TEXTOCCURS('smi' IN s)");
  EvaluateExpression(search.get(), 0, nullptr, 0, FillColumn);
  EXPECT_EQ(ValueText(*search), "4:F");  // no source: false
  // The text functions look for the cursor on their column argument, the second one, while
  // LASTAUTOINC below finds it on the call node itself.
  search->Arguments[1]->SourceTable = &source;
  occurs->Arguments[1]->SourceTable = &source;
  EvaluateExpression(search.get(), 0, nullptr, 0, FillColumn);
  EXPECT_EQ(ValueText(*search), "4:T");
  // Field 1 is the place of s in the column table, 'Smith' the value read from the row and 'smi'
  // the words searched for.
  EXPECT_EQ(source.asked, "1 s 'Smith' 'smi'");
  EvaluateExpression(occurs.get(), 0, nullptr, 0, FillColumn);
  EXPECT_EQ(ValueText(*occurs), "6:7");

  Tree last = ParseVerified("LASTAUTOINC('orders')");
  EvaluateExpression(last.get(), 0, nullptr, 0, FillColumn);
  // Without a source the last value is 0, not NULL.
  EXPECT_EQ(ValueText(*last), "6:0");
  last->SourceTable = &source;
  EvaluateExpression(last.get(), 0, nullptr, 0, FillColumn);
  EXPECT_EQ(ValueText(*last), "6:1234");
}

TEST(ExpressionEvaluator, InSubQueryAsksTheQueryForItsCount) {
  FakeSubQuery query;
  for (const TExpOperatorCode code : {kOpInSubQuery, kOpNotInSubQuery}) {
    // The predicate is put together by hand because its second argument must point to the fake
    // query. SetArgument takes over both operands, hence the release() on the parsed column.
    Tree predicate(new TExpToken());
    predicate->Kind = kKindPredicate;
    predicate->Code = code;
    predicate->DataType = kTypeBoolean;
    predicate->SetValueSize(2);
    predicate->SetArgument(0, ParseVerified("i").release());
    auto* sub = new TExpToken();
    sub->Kind = kKindReference;
    sub->Query = &query;
    predicate->SetArgument(1, sub);
    for (const int64_t count : {0, 3}) {
      query.count = count;
      EvaluateExpression(predicate.get(), 0, nullptr, 0, FillColumn);
      // IN is true when the count is not 0 and NOT IN when it is: a count of 3 gives T for IN and
      // F for NOT IN.
      EXPECT_EQ(ValueText(*predicate), (count != 0) == (code == kOpInSubQuery) ? "4:T" : "4:F");
    }
  }
  // Two operators times two counts make four runs, so each evaluation asks the query exactly once
  // and no count is kept from the evaluation before.
  EXPECT_EQ(query.runs, 4);
}

}  // namespace
}  // namespace engine::testing
