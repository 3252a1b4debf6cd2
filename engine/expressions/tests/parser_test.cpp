/*
 * Checks the expression parser by comparing printed trees, node fields and exact error texts with
 * tables of expected results. Most tests pass rows to ExpectCases, which parses each with a fresh
 * parser through ParseToString; ParseTree is used where the nodes themselves must be looked at.
 * Tests of sub-queries, parameters and error context set up their own parser, owner and query
 * block, and these are declared before the tree because the parser and the nodes point at them.
 * The custom functions come from the engine that TestEngine installs. A last test checks the
 * lookup of aggregate codes by name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/sql_fragments.h"
#include "engine/expressions/tests/parse_support.h"

namespace engine::testing {
namespace {

constexpr TParseFlags kFilter = kParsePredicates;
// Sets the low six bits, so that aggregates, predicates, qualified names and parameters are all
// let through and a row can fail only for its syntax.
constexpr TParseFlags kAll = 63;

// The expected string takes one of three forms: a printed tree, a tree followed by " | " and the
// token where parsing stopped, or "! message @line:column".
struct Case {
  const char* text;
  TParseFlags flags;
  const char* expected;
};

// Uses EXPECT, so one wrong row doesn't hide the rows after it; the text and the flags are printed
// to find the row.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(ParseToString(c.text, c.flags), c.expected) << c.text << " (flags " << int(c.flags) << ")";
  }
}

// Binding runs from OR, the loosest, through AND, NOT, comparison, addition and multiplication to
// the sign: "-a * b" gives ((- a) * b), while "NOT a = b" negates the whole comparison. After a
// NOT, a second NOT is read as a column name, which is why "NOT NOT x" leaves x over. An error at
// the end of the text points one column past it: "a +" has three characters and fails at column 4,
// and after a line break the column counts from the start of the new line.
TEST(ExpressionParser, OperatorsAndPrecedence) {
  ExpectCases({
      {"a OR b AND c", kFilter, "(a OR (b AND c))"},
      {"a AND b OR c AND d", kFilter, "((a AND b) OR (c AND d))"},
      {"(a OR b) AND c", kFilter, "((a OR b) AND c)"},
      {"NOT a = b", kFilter, "(NOT (a = b))"},
      {"NOT a AND b", kFilter, "((NOT a) AND b)"},
      {"-a * b", kFilter, "((- a) * b)"},
      {"+a", kFilter, "(+ a)"},
      {"a + b * c - d / e", kFilter, "((a + (b * c)) - (d / e))"},
      {"a - b - c", kFilter, "((a - b) - c)"},
      {"a MOD b + 1", kFilter, "((a MOD b) + 6:1)"},
      {"a || b | | c", kFilter, "((a + b) + c)"},
      {"a = 1 + 2", kFilter, "(a = (6:1 + 6:2))"},
      // One comparison per level: the rest is left to the caller.
      {"a = b = c", kFilter, "(a = b) | ="},
      {"a < b < c", kFilter, "(a < b) | <"},
      {"x >< 1", kFilter, "(x <> 6:1)"},
      {"x < > 1", kFilter, "(x <> 6:1)"},
      {"x <> 1", kFilter, "(x <> 6:1)"},
      {"x <= 1", kFilter, "(x <= 6:1)"},
      {"x >= 1", kFilter, "(x >= 6:1)"},
      {"x < 1", kFilter, "(x < 6:1)"},
      {"x > 1", kFilter, "(x > 6:1)"},
      // NOT NOT x and - -x need parentheses.
      {"NOT NOT x", kFilter, "(NOT NOT) | x"},
      {"NOT (NOT x)", kFilter, "(NOT (NOT x))"},
      {"- -x", kFilter, "! Expected expression but instead found - in SQL statement @1:3"},
      {"-(-x)", kFilter, "(- (- x))"},
      {"a | b", kFilter, "! Expected | but instead found b in SQL statement @1:5"},
      {"a +", kFilter, "! Missing expression in SQL statement @1:4"},
      {"", kFilter, "! Missing expression in SQL statement @1:1"},
      {")", kFilter, "! Expected expression but instead found ) in SQL statement @1:1"},
      {"(a", kFilter, "! Missing ) in SQL statement @1:3"},
      {"(a b", kFilter, "! Expected ) but instead found b in SQL statement @1:4"},
      {"a AND\n  (b OR", kFilter, "! Missing expression in SQL statement @2:8"},
  });
}

// Without the predicate flag the error points at the predicate's keyword. IF turns predicates on
// for its own condition, so LIKE parses there even with flags 0, while IFNULL keeps to the
// caller's flags. The bounds of BETWEEN end before AND: in "x BETWEEN 1 AND 2 AND y" the first AND
// belongs to BETWEEN and the second joins y. Negated forms get their own codes, such as 36 for NOT
// IN beside 29 for IN, and aren't wrapped in a NOT node. IS NULL becomes a comparison with a NULL
// constant.
TEST(ExpressionParser, PredicatesAndTheirFlags) {
  ExpectCases({
      {"x LIKE 'a%'", kFilter, "LIKE#28(x,1:'a%')"},
      {"x LIKE 'a%'", 0, "! Invalid expression LIKE found  in SQL statement @1:3"},
      {"IF(x LIKE 'a%', 1, 2)", 0, "IF#67(LIKE#28(x,1:'a%'),6:1,6:2)"},
      {"IFNULL(x LIKE 'a%', 1, 2)", 0, "! Invalid expression LIKE found  in SQL statement @1:10"},
      {"x LIKE 'a!%' ESCAPE '!'", kFilter, "LIKE#28(x,1:'a!%',1:'!')"},
      {"x NOT LIKE 'a'", kFilter, "NOT LIKE#35(x,1:'a')"},
      {"x NOT LIKE 'a'", 0, "! Invalid expression NOT LIKE found  in SQL statement @1:3"},
      {"x BETWEEN 1 AND 2 + 3", kFilter, "BETWEEN#33(x,6:1,(6:2 + 6:3))"},
      {"x NOT BETWEEN 1 AND 2", kFilter, "NOT BETWEEN#34(x,6:1,6:2)"},
      {"x BETWEEN 1 AND 2 AND y", kFilter, "(BETWEEN#33(x,6:1,6:2) AND y)"},
      {"x BETWEEN 1 OR 2", kFilter, "! Expected AND but instead found OR in SQL statement @1:13"},
      {"x BETWEEN 1 AND 2", 0, "! Invalid expression BETWEEN found  in SQL statement @1:3"},
      {"x IN (1, 2, 'a')", kFilter, "IN#29(x,6:1,6:2,1:'a')"},
      {"x NOT IN (1)", kFilter, "NOT IN#36(x,6:1)"},
      {"x IN (1", kFilter, "! Missing ) in SQL statement @1:8"},
      {"x IN 1", kFilter, "! Expected ( but instead found 1 in SQL statement @1:6"},
      {"x IN (1)", 0, "! Invalid expression IN found  in SQL statement @1:3"},
      {"x NOT IN (1)", 0, "! Invalid expression NOT IN found  in SQL statement @1:3"},
      {"x NOT y", kFilter, "! Expected expression but instead found y in SQL statement @1:7"},
      {"x IS NULL", kFilter, "(x = NULL)"},
      {"x IS NOT NULL AND y", kFilter, "((x <> NULL) AND y)"},
      {"x IS NULL", 0, "! Invalid expression IS found  in SQL statement @1:3"},
      {"x IS 1", kFilter, "! Expected NULL or NOT but instead found 1 in SQL statement @1:6"},
      {"x IS NOT 1", kFilter, "! Expected NULL but instead found 1 in SQL statement @1:10"},
      {"x IS", kFilter, "! Missing NULL or NOT in SQL statement @1:5"},
  });
}

// A star may be a whole item or the argument of COUNT, and is refused inside parentheses or next
// to an operator even when its flag is set. One qualifier is taken at most, so "t.c.d" stops at
// the second dot. In "t.5" the scanner reads .5 as a number, so no qualifier is seen at all.
// Quoted and bracketed names lose their outer blanks and are never keywords, and a file path used
// as a table name is cut down to its base name: c:\data\Cust.dat gives Cust. The two blanks after
// "found" belong to the expected message.
TEST(ExpressionParser, StarsQualifiersAndParameters) {
  ExpectCases({
      {"*", kParseStar, "*"},
      {"*", 0, "! Invalid expression * found  in SQL statement @1:1"},
      {"COUNT(*)", kParseAggregates, "COUNT#23(*)"},
      {"COUNT(*)", 0, "! Invalid expression COUNT found  in SQL statement @1:1"},
      {"SUM(*)", kParseAggregates, "! Invalid expression * found  in SQL statement @1:5"},
      {"a + *", kParseStar, "! Invalid expression * found  in SQL statement @1:5"},
      {"(*)", kParseStar, "! Invalid expression * found  in SQL statement @1:2"},
      // "*" is never an operand.
      {"* + 1", kParseStar, "! Invalid expression * + found  in SQL statement @1:1"},
      {"* = 1", kParseStar, "! Invalid expression * = found  in SQL statement @1:1"},
      {"* AND 1", kParseStar, "! Invalid expression * AND found  in SQL statement @1:1"},
      {"* LIKE 1", kParseStar | kFilter, "! Invalid expression * LIKE found  in SQL statement @1:1"},
      {"t.c", kParseQualified, "t.c"},
      {"t.c", 0, "! Invalid expression t. found  in SQL statement @1:1"},
      {"t.c.d", kParseQualified, "t.c | ."},
      {"t.*", kParseQualified | kParseStar, "t.*"},
      {"t.*", kParseQualified, "! Invalid expression t.* found  in SQL statement @1:1"},
      {"t.5", kParseQualified, "t | .5"},
      {"t.'x'", kParseQualified, "! Expected identifier but instead found 'x' in SQL statement @1:3"},
      {"t.", kParseQualified, "! Missing identifier in SQL statement @1:3"},
      {"[c:\\data\\Cust.dat].[ first name ]", kParseQualified, "Cust.first name"},
      {"\"orders\".\"sum\"", kParseQualified, "orders.sum"},
      {"[ spaced ]", 0, "spaced"},
      {"[select] + \"count\"", 0, "(select + count)"},
      {"?", kParseParameters, "?"},
      {"?", 0, "! Invalid expression ? found  in SQL statement @1:1"},
  });
}

// A whole number takes the first type that holds it: 2147483647 is type 6, one more makes it type
// 18, and 9223372036854775808, one past the 64-bit range, becomes the float type 7. A number too
// large for a double, such as 1e999, is an error and not infinity. Character constants give the
// character's code in decimal, with leading zeros allowed; #256 is refused instead of being
// wrapped round. Brackets turn TRUE back into a column name.
TEST(ExpressionParser, Constants) {
  ExpectCases({
      {"''", 0, "NULL:1"},
      {"'abc'", 0, "1:'abc'"},
      {"'it''s'", 0, "1:'it's'"},
      {"#65", 0, "1:'A'"},
      {"#0065", 0, "1:'A'"},
      {"#256", 0, "! Expected character constant but instead found #256 in SQL statement @1:1"},
      {"#", 0, "! Expected character constant but instead found # in SQL statement @1:1"},
      {"#99999999999999", 0, "! Expected character constant but instead found #99999999999999 in SQL statement @1:1"},
      {"2147483647", 0, "6:2147483647"},
      {"2147483648", 0, "18:2147483648"},
      {"9223372036854775808", 0, "7:9.22337e+18"},
      {"1.5", 0, "7:1.5"},
      {"1e3", 0, "7:1000"},
      {".5", 0, "7:0.5"},
      {"5.", 0, "7:5"},
      {"1.2.3", 0, "! Expected numeric expression but instead found 1.2.3 in SQL statement @1:1"},
      {"12E", 0, "! Expected numeric expression but instead found 12E in SQL statement @1:1"},
      {"1e999", 0, "! Expected numeric expression but instead found 1e999 in SQL statement @1:1"},
      {"TRUE", 0, "4:1"},
      {"false", 0, "4:0"},
      {"Null", 0, "NULL"},
      {"[TRUE]", 0, "TRUE"},
  });
}

// Root node of `text` parsed with `flags`; null (with a failure) on error.
std::unique_ptr<TExpToken, TExpressionDeleter> ParseTree(std::string_view text, TParseFlags flags,
                                                         TExpressionParser* parser = nullptr) {
  // The engine must be in place before the parse, since a syntax error is raised through it.
  TestEngine();
  // The local parser has no owner, so a test that wants to see its parameters registered has to
  // pass its own parser.
  TExpressionParser own(nullptr);
  TExpressionParser& p = parser != nullptr ? *parser : own;
  // Unlike ParseToString, this overwrites the error settings of a parser passed in, so it doesn't
  // suit a test of a filter's error context. It also doesn't report tokens left over after the
  // expression.
  p.ErrorCode = DUVEZE_SQLPARSE;
  p.StatementName = "SQL statement";
  try {
    p.SetText(text, 1, 1);
    p.NextToken();
    return std::unique_ptr<TExpToken, TExpressionDeleter>(p.ParseExpression(flags));
  } catch (...) {
    // Records the failure and returns null instead of throwing. Callers therefore use ASSERT_NE on
    // the result before they touch the tree.
    ADD_FAILURE() << text << ": " << DescribeError(std::current_exception());
    return nullptr;
  }
}

// A node keeps its source text with the inner blanks, so "< >" and "NOT  BETWEEN" stay as typed
// although they mean the same as the compact forms. An operator node's position is that of the
// operator, not of its left operand: "x <> 1" gives column 3. A sign before a number joins the
// number's text without the blank between them, "+ 1.5" giving "+1.5". Arithmetic takes its type
// from the left operand: "1 + a" is an integer, but "a + 1" stays 0 because the type of a isn't
// known yet. A carriage return with a line feed counts as one line break.
TEST(ExpressionParser, NodesKeepTheirSourceTextAndPosition) {
  struct NodeCase {
    const char* text;
    const char* node_text;
    uint32_t line, column;
    TFieldDataType data_type;
  };
  const NodeCase cases[] = {
      {"x <> 1", "<>", 1, 3, kTypeBoolean},
      {"x < > 1", "< >", 1, 3, kTypeBoolean},
      {"x\n  >= 1", ">=", 2, 3, kTypeBoolean},
      {"x IS NOT NULL", "IS NOT NULL", 1, 3, kTypeBoolean},
      {"x NOT  BETWEEN 1 AND 2", "NOT  BETWEEN", 1, 3, kTypeBoolean},
      {"x not in (1)", "not in", 1, 3, kTypeBoolean},
      {"-5", "-5", 1, 1, kTypeInteger},
      {"+ 1.5", "+1.5", 1, 1, kTypeFloat},
      {"1 + a", "+", 1, 3, kTypeInteger},
      {"a + 1", "+", 1, 3, 0},
      {"'a' || b", "||", 1, 5, kTypeString},
      {"2.5 * x", "*", 1, 5, kTypeFloat},
      {"t.c", "t.c", 1, 1, 0},
      {"[t] . [c]", "[t] . [c]", 1, 1, 0},
      {"Upper(x)", "Upper", 1, 1, kTypeString},
      {"  'a''b'", "'a''b'", 1, 3, kTypeString},
      {"a\r\nAND b", "AND", 2, 1, kTypeBoolean},
  };
  for (const NodeCase& c : cases) {
    auto tree = ParseTree(c.text, kAll);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Text, c.node_text) << c.text;
    EXPECT_EQ(tree->Line, c.line) << c.text;
    EXPECT_EQ(tree->Column, c.column) << c.text;
    EXPECT_EQ(tree->DataType, c.data_type) << c.text;
  }
  // The source has no separate operand after IS, so the parser makes the right side itself. Its
  // kind and null mark are what PrintConstant relies on to show it as NULL.
  auto is_null = ParseTree("x IS NULL", kFilter);
  EXPECT_EQ(is_null->Right->Text, "");
  EXPECT_EQ(is_null->Right->IsNull, 1);
  EXPECT_EQ(is_null->Right->Kind, kKindConstant);
}

// Synonyms share a code while the node keeps the spelling typed: LOWER and LCASE are both 32.
// Keyword and comma forms must give the same tree, as SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s,
// 2, 3) do. A leading word can choose the code instead of becoming an argument: YEAR makes EXTRACT
// 51, and LEADING makes TRIM 42. LTRIM(x) is also 42 and gets a blank as its first argument, so
// both have the same shape. CAST stores the sizes of its target type after the value.
TEST(ExpressionParser, FunctionTableRows) {
  // A data type of 0 means that parsing alone doesn't settle the result type, as with ABS or IF,
  // whose result depends on their arguments. The value size is then 0 too.
  struct FunctionCase {
    const char* text;
    const char* tree;
    TFieldDataType data_type;
    uint32_t value_size;
  };
  const FunctionCase cases[] = {
      {"SUM(a)", "SUM#21(a)", 0, 0},
      {"RunSum(a)", "RunSum#22(a)", 0, 0},
      {"AVG(a + 1)", "AVG#26((a + 6:1))", 0, 0},
      {"STDDEV(a)", "STDDEV#27(a)", 0, 0},
      {"MIN(a)", "MIN#24(a)", 0, 0},
      {"MAX(a)", "MAX#25(a)", 0, 0},
      {"COUNT(a)", "COUNT#23(a)", 0, 0},
      {"LOWER(a)", "LOWER#32(a)", 1, 0},
      {"LCASE(a)", "LCASE#32(a)", 1, 0},
      {"UPPER(a)", "UPPER#31(a)", 1, 0},
      {"UCASE(a)", "UCASE#31(a)", 1, 0},
      {"LEFT(a FOR 2)", "LEFT#46(a,6:2)", 1, 0},
      {"RIGHT(a, 2)", "RIGHT#47(a,6:2)", 1, 0},
      {"REPEAT(a FOR 3)", "REPEAT#48(a,6:3)", 1, 0},
      {"CONCAT(a WITH b)", "CONCAT#49(a,b)", 1, 0},
      {"CONCAT(a, b)", "CONCAT#49(a,b)", 1, 0},
      {"LENGTH(a)", "LENGTH#45(a)", 6, 4},
      {"SUBSTRING(s FROM 2)", "SUBSTRING#38(s,6:2)", 1, 0},
      {"SUBSTRING(s, 2, 3)", "SUBSTRING#38(s,6:2,6:3)", 1, 0},
      {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING#38(s,6:2,6:3)", 1, 0},
      {"REPLACE(a WITH b IN c)", "REPLACE#39(a,b,c)", 1, 0},
      {"REPLACE(a, b, c)", "REPLACE#39(a,b,c)", 1, 0},
      {"POS(a IN b)", "POS#40(a,b)", 6, 4},
      {"POSITION(a, b)", "POSITION#40(a,b)", 6, 4},
      {"OCCURS(a IN b)", "OCCURS#41(a,b)", 6, 4},
      {"CAST(a AS INTEGER)", "CAST#50(a)", 6, 0},
      {"CAST(a + 1, CHAR(10))", "CAST#50((a + 6:1),6:10)", 1, 0},
      {"CAST(a AS DECIMAL(10, 2))", "CAST#50(a,6:10,6:2)", 8, 0},
      {"TRIM(BOTH 'x' FROM y)", "TRIM#44(1:'x',y)", 1, 0},
      {"TRIM(LEADING ' ', y)", "TRIM#42(1:' ',y)", 1, 0},
      {"TRIM(TRAILING a FROM b || c)", "TRIM#43(a,(b + c))", 1, 0},
      {"ALLTRIM(x)", "ALLTRIM#44(1:' ',x)", 1, 0},
      {"LTRIM(x)", "LTRIM#42(1:' ',x)", 1, 0},
      {"RTRIM(x)", "RTRIM#43(1:' ',x)", 1, 0},
      {"EXTRACT(YEAR FROM d)", "EXTRACT#51(d)", 6, 4},
      {"EXTRACT(MONTH, d)", "EXTRACT#52(d)", 6, 4},
      {"EXTRACT(WEEK FROM d)", "EXTRACT#53(d)", 6, 4},
      {"EXTRACT(DAY FROM d)", "EXTRACT#54(d)", 6, 4},
      {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACT#55(d)", 6, 4},
      {"EXTRACT(DAYOFYEAR FROM d)", "EXTRACT#56(d)", 6, 4},
      {"EXTRACT(HOUR FROM d)", "EXTRACT#57(d)", 6, 4},
      {"EXTRACT(MINUTE FROM d)", "EXTRACT#58(d)", 6, 4},
      {"EXTRACT(SECOND FROM d)", "EXTRACT#59(d)", 6, 4},
      {"EXTRACT(msecond FROM d)", "EXTRACT#60(d)", 6, 4},
      {"YEARSFROMMSECS(m)", "YEARSFROMMSECS#61(m)", 6, 4},
      {"DAYSFROMMSECS(m)", "DAYSFROMMSECS#62(m)", 6, 4},
      {"HOURSFROMMSECS(m)", "HOURSFROMMSECS#63(m)", 6, 4},
      {"MINSFROMMSECS(m)", "MINSFROMMSECS#64(m)", 6, 4},
      {"SECSFROMMSECS(m)", "SECSFROMMSECS#65(m)", 6, 4},
      {"MSECSFROMMSECS(m)", "MSECSFROMMSECS#66(m)", 6, 4},
      {"ABS(-x)", "ABS#70((- x))", 0, 0},
      {"ROUND(x)", "ROUND#71(x)", 0, 0},
      {"ROUND(x TO 2)", "ROUND#71(x,6:2)", 0, 0},
      {"ROUND(x, 2)", "ROUND#71(x,6:2)", 0, 0},
      {"MOD(a, b)", "MOD#72(a,b)", 0, 0},
      {"ACOS(x)", "ACOS#73(x)", 7, 8},
      {"ASIN(x)", "ASIN#74(x)", 7, 8},
      {"ATAN(x)", "ATAN#75(x)", 7, 8},
      {"ATAN2(y, x)", "ATAN2#76(y,x)", 7, 8},
      {"CEILING(x)", "CEILING#77(x)", 18, 8},
      {"CEIL(x)", "CEIL#77(x)", 18, 8},
      {"COS(x)", "COS#78(x)", 7, 8},
      {"COT(x)", "COT#79(x)", 7, 8},
      {"DEGREES(x)", "DEGREES#80(x)", 7, 8},
      {"EXP(x)", "EXP#81(x)", 7, 8},
      {"FLOOR(x)", "FLOOR#82(x)", 18, 8},
      {"LOG(x)", "LOG#83(x)", 7, 8},
      {"LOG10(x)", "LOG10#84(x)", 7, 8},
      {"PI", "PI#85()", 7, 8},
      {"PI()", "PI#85()", 7, 8},
      {"POWER(x TO 2)", "POWER#86(x,6:2)", 7, 8},
      {"RADIANS(x)", "RADIANS#87(x)", 7, 8},
      {"RAND", "RAND#88()", 7, 8},
      {"RAND()", "RAND#88()", 7, 8},
      {"RAND(5)", "RAND#88(6:5)", 7, 8},
      {"RAND(RANGE 5)", "RAND#88(6:5)", 7, 8},
      {"SIGN(x)", "SIGN#89(x)", 6, 4},
      {"SIN(x)", "SIN#90(x)", 7, 8},
      {"SQRT(x)", "SQRT#91(x)", 7, 8},
      {"TAN(x)", "TAN#92(x)", 7, 8},
      {"TRUNCATE(x, 2)", "TRUNCATE#93(x,6:2)", 0, 0},
      {"TRUNC(x)", "TRUNC#93(x)", 0, 0},
      {"IF(a THEN b ELSE c)", "IF#67(a,b,c)", 0, 0},
      {"IF(a = 1, b, c)", "IF#67((a = 6:1),b,c)", 0, 0},
      {"IFNULL(a, b, c)", "IFNULL#69(a,b,c)", 0, 0},
      {"IFNULL(a THEN b ELSE c)", "IFNULL#69(a,b,c)", 0, 0},
      {"NULLIF(a, b)", "NULLIF#105(a,b)", 0, 0},
      {"COALESCE(a)", "COALESCE#68(a)", 0, 0},
      {"COALESCE(a, b OR c, 1)", "COALESCE#68(a,(b OR c),6:1)", 0, 0},
      {"TEXTSEARCH('x' IN memo)", "TEXTSEARCH#94(1:'x',memo)", 4, 0},
      {"TEXTOCCURS('x', memo)", "TEXTOCCURS#95(1:'x',memo)", 12, 0},
      {"LASTAUTOINC(t)", "LASTAUTOINC#96(t)", 6, 4},
      {"IDENT_CURRENT('t')", "IDENT_CURRENT#97(1:'t')", 6, 4},
      {"CURRENT_DATE", "CURRENT_DATE#99()", 2, 4},
      {"CURRENT_TIME()", "CURRENT_TIME#100()", 10, 4},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP#101()", 11, 8},
      {"CURRENT_GUID()", "CURRENT_GUID#102()", 1, 39},
  };
  for (const FunctionCase& c : cases) {
    // Each text is parsed twice. This pass compares the print, which would also show any token
    // left unread; it frees its tree, so the fields below need a second one.
    EXPECT_EQ(ParseToString(c.text, kAll), c.tree) << c.text;
    auto tree = ParseTree(c.text, kAll);
    ASSERT_NE(tree, nullptr);
    // Functions and predicates print in the same form, so the string alone wouldn't show a wrong
    // kind.
    EXPECT_EQ(tree->Kind, kKindFunction) << c.text;
    EXPECT_EQ(tree->DataType, c.data_type) << c.text;
    EXPECT_EQ(tree->ValueSize(), c.value_size) << c.text;
  }
}

// "Missing" is used when the text ends too early, and "Expected ... but instead found" when
// another token is there. Where a separator may be a keyword or a comma, the message names both.
// The number of arguments is checked during the parse: ATAN2(a) fails at its closing parenthesis
// in column 8, and POWER(a, 2, 3) at the second comma in column 11. The second part of TEXTSEARCH
// is a single name and not an expression, so "b + c" fails at the plus sign.
TEST(ExpressionParser, FunctionSyntaxErrors) {
  ExpectCases({
      {"LENGTH", kAll, "! Missing ( in SQL statement @1:7"},
      {"LENGTH + 1", kAll, "! Expected ( but instead found + in SQL statement @1:8"},
      {"LEFT(a 2)", kAll, "! Expected FOR or , but instead found 2 in SQL statement @1:8"},
      {"CONCAT(a FOR b)", kAll, "! Expected WITH or , but instead found FOR in SQL statement @1:10"},
      {"SUBSTRING(s 2)", kAll, "! Expected FROM or , but instead found 2 in SQL statement @1:13"},
      {"REPLACE(a, b FROM c)", kAll, "! Expected IN or , but instead found FROM in SQL statement @1:14"},
      {"CAST(a TO INTEGER)", kAll, "! Expected AS or , but instead found TO in SQL statement @1:8"},
      {"CAST(a AS STRING)", kAll, "! Expected SQL data type but instead found STRING in SQL statement @1:11"},
      {"TRIM(x FROM y)", kAll, "! Expected LEADING, TRAILING, or BOTH but instead found x in SQL statement @1:6"},
      {"TRIM(BOTH x y)", kAll, "! Expected FROM or , but instead found y in SQL statement @1:13"},
      {"EXTRACT(CENTURY FROM d)", kAll,
       "! Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead "
       "found CENTURY in SQL statement @1:9"},
      {"MOD(a b)", kAll, "! Expected , but instead found b in SQL statement @1:7"},
      {"ATAN2(a)", kAll, "! Expected , but instead found ) in SQL statement @1:8"},
      {"POWER(a, 2, 3)", kAll, "! Expected ) but instead found , in SQL statement @1:11"},
      {"NULLIF(a b)", kAll, "! Expected , but instead found b in SQL statement @1:10"},
      {"NULLIF(a", kAll, "! Missing , in SQL statement @1:9"},
      {"IF(a, b)", kAll, "! Expected ELSE or , but instead found ) in SQL statement @1:8"},
      {"PI(1)", kAll, "! Expected ) but instead found 1 in SQL statement @1:4"},
      {"COALESCE()", kAll, "! Expected expression but instead found ) in SQL statement @1:10"},
      {"TEXTSEARCH('a' IN b + c)", kAll, "! Expected ) but instead found + in SQL statement @1:21"},
  });
}

// A CASE is a node with code 106 and two arguments: a list of conditions with code 107 and a list
// of results with code 108. The results are always one longer than the conditions, because the
// last one is the ELSE value, or NULL when there is no ELSE. A selector is written out as a
// comparison in each WHEN, so "CASE x + 1 WHEN 1 ... WHEN 3" yields ((x + 1) = 1) and ((x + 1) =
// 3), and both forms end in the same shape.
TEST(ExpressionParser, CaseExpressions) {
  ExpectCases({
      {"CASE 1 WHEN 1 THEN 'a' END", kAll, "CASE#106(CASE#107((6:1 = 6:1)),CASE#108(1:'a',NULL))"},
      {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", kAll, "CASE#106(CASE#107(a,b),CASE#108(6:1,6:2,6:3))"},
      {"CASE x + 1 WHEN 1 THEN 2 WHEN 3 THEN 4 END", kAll,
       "CASE#106(CASE#107(((x + 6:1) = 6:1),((x + 6:1) = 6:3)),CASE#108(6:2,6:4,NULL))"},
      {"CASE WHEN a THEN 1 END = 1", kAll, "(CASE#106(CASE#107(a),CASE#108(6:1,NULL)) = 6:1)"},
      {"CASE x WHEN 1 THEN 2", kAll, "! Missing END in SQL statement @1:21"},
      {"CASE x THEN 1 END", kAll, "! Expected WHEN but instead found THEN in SQL statement @1:8"},
      {"CASE WHEN a 1 END", kAll, "! Expected THEN but instead found 1 in SQL statement @1:13"},
      // END is no keyword where a selector may stand: it is a column there.
      {"CASE END", kAll, "! Missing WHEN in SQL statement @1:9"},
      // A selector with a parameter would be copied into each WHEN and freed.
      {"CASE ? WHEN 1 THEN 2 END", kAll, "! Invalid expression ? found  in SQL statement @1:6"},
      {"CASE (1 + ?) WHEN 1 THEN 2 END", kAll, "! Invalid expression ? found  in SQL statement @1:11"},
      {"CASE x WHEN ? THEN ? ELSE ? END", kAll, "CASE#106(CASE#107((x = ?)),CASE#108(?,?))"},
  });
  // Every WHEN compares its own copy of the selector, and the parameters
  // outside the selector are registered.
  FakeOwner owner;
  // This parser gets an owner so that the registered parameter can be compared with the node in
  // the tree.
  TExpressionParser parser(&owner);
  auto tree = ParseTree("CASE a.b WHEN 1 THEN ? WHEN 2 THEN 3 END", kAll, &parser);
  ASSERT_NE(tree, nullptr);
  // Argument 0 is the list of conditions and argument 1 the list of results; a condition at one
  // index belongs to the result at the same index.
  const TExpToken* whens = tree->GetArgument(0);
  ASSERT_EQ(whens->ArgumentCount(), 2u);
  const TExpToken* first = whens->GetArgument(0)->Left;
  const TExpToken* second = whens->GetArgument(1)->Left;
  // The two selectors must be equal in content but separate nodes. One node shared by both
  // comparisons would be reached twice when the tree is freed.
  EXPECT_NE(first, second);
  EXPECT_TRUE(TreesEqual(first, second));
  // The source has no equals sign; the parser supplies the text for the comparison it makes.
  EXPECT_EQ(whens->GetArgument(0)->Text, "=");
  EXPECT_EQ(first->TableName, "a");
  ASSERT_EQ(owner.parameters.size(), 1u);
  // The owner must hold the very node in the result list, since a pointer to a copy would not
  // reach the tree.
  EXPECT_EQ(owner.parameters[0], tree->GetArgument(1)->GetArgument(0));
}

// Names match without regard to case, and the node keeps the typed spelling. The number of
// arguments comes from the definition, but their types aren't checked here: TWOARGS declares an
// integer second and still accepts the comparison 1 = 2. NOARGS needs its parentheses, unlike the
// built-in PI.
TEST(ExpressionParser, CustomFunctions) {
  // The type and sub-type must be those of the definition in TestEngine, for instance float with
  // the money sub-type for MY$FUNC. Every custom function has the same operator code, so these
  // fields and the text are what tell two of them apart.
  struct CustomCase {
    const char* text;
    const char* tree;
    TFieldDataType data_type;
    TFieldSubType sub_type;
    uint32_t value_size;
  };
  const CustomCase cases[] = {
      {"TWOARGS(a, 1)", "TWOARGS#98(a,6:1)", kTypeString, 0, 513},
      {"twoargs('x' || y, 1 = 2)", "twoargs#98((1:'x' + y),(6:1 = 6:2))", kTypeString, 0, 513},
      {"NOARGS()", "NOARGS#98()", kTypeInteger, 0, 4},
      {"My$Func(1 + 2)", "My$Func#98((6:1 + 6:2))", kTypeFloat, kSubTypeMoney, 8},
  };
  for (const CustomCase& c : cases) {
    auto tree = ParseTree(c.text, kAll);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(PrintTree(tree.get()), c.tree);
    EXPECT_EQ(tree->DataType, c.data_type);
    EXPECT_EQ(tree->SubType, c.sub_type);
    EXPECT_EQ(tree->ValueSize(), c.value_size);
  }
  // A name that isn't a known function is read as a column, and parsing stops at the parenthesis
  // after it. So OTHER(1) isn't an error of the parser: the caller finds "(" as the current token
  // and has to deal with it.
  ExpectCases({
      {"TWOARGS(a)", kAll, "! Expected , but instead found ) in SQL statement @1:10"},
      {"TWOARGS(a, b, c)", kAll, "! Expected ) but instead found , in SQL statement @1:13"},
      {"NOARGS", kAll, "! Missing ( in SQL statement @1:7"},
      {"NOARGS(1)", kAll, "! Expected ) but instead found 1 in SQL statement @1:8"},
      // Built-in names and the constants come first; unknown names are columns.
      {"OTHER(1)", kAll, "OTHER | ("},
      {"[NOARGS]", kAll, "NOARGS"},
      // Function names compare as engine names: a soft hyphen is ignored.
      {"A\xAD" "BS(x)", kAll, "A\xAD" "BS#70(x)"},
      {"\xC1" "BS(x)", kAll, "\xC1" "BS | ("},
  });
}

// Calls ParseDataType directly, without a CAST around it. Sizes are stored from argument 1 on,
// because CAST keeps its value in argument 0. With no value there the slot is null and prints as
// "_", so DECIMAL(10, 2) gives "_,6:10,6:2".
TEST(ExpressionParser, DataTypes) {
  // The last field is the raw text of the token left current. It shows how far the type reaches:
  // IDENTITY is taken as part of INTEGER, but NOT after FLOAT(8,2) is left for the caller.
  struct TypeCase {
    const char* text;
    TFieldDataType data_type;
    TFieldSubType sub_type;  // 99: the node's sub-type left alone
    const char* sizes;       // the arguments
    const char* rest;
  };
  const TypeCase cases[] = {
      {"SMALLINT", 5, 99, "", ""},
      {"WORD", 12, 99, "", ""},
      {"INTEGER", 6, 99, "", ""},
      {"INT", 6, 99, "", ""},
      {"INTEGER IDENTITY", 6, 29, "", ""},
      {"int identity,", 6, 29, "", ","},
      {"LARGEINT", 18, 99, "", ""},
      {"AUTOINC", 6, 29, "", ""},
      {"DECIMAL", 8, 99, "", ""},
      {"DECIMAL(10, 2)", 8, 99, "_,6:10,6:2", ""},
      {"NUMERIC(5,1)", 8, 99, "_,6:5,6:1", ""},
      {"FLOAT", 7, 99, "", ""},
      {"FLOAT(8,2) NOT NULL", 7, 99, "_,6:8,6:2", "NOT"},
      {"MONEY", 7, 21, "", ""},
      {"CHARACTER(10)", 1, 31, "_,6:10", ""},
      {"char(5)", 1, 31, "_,6:5", ""},
      {"VARCHAR(20)", 1, 99, "_,6:20", ""},
      {"WIDECHAR(3)", 1, 32, "_,6:3", ""},
      {"GUID", 1, 50, "", ""},
      {"BYTES(4)", 9, 99, "_,6:4", ""},
      {"BINARY(4)", 9, 99, "_,6:4", ""},
      {"VARBYTES(8)", 15, 99, "_,6:8", ""},
      {"VARBINARY(8)", 15, 99, "_,6:8", ""},
      {"DATE", 2, 99, "", ""},
      {"TIME", 10, 99, "", ""},
      {"TIMESTAMP", 11, 99, "", ""},
      {"BOOLEAN", 4, 99, "", ""},
      {"BOOL", 4, 99, "", ""},
      {"BIT", 4, 99, "", ""},
      {"BLOB", 3, 99, "", ""},
      {"LONGVARBINARY", 3, 99, "", ""},
      {"LONGVARCHAR", 3, 22, "", ""},
      {"MEMO", 3, 22, "", ""},
      {"GRAPHIC", 3, 26, "", ""},
  };
  // These parsers are used without ParseToString or ParseTree, so the engine has to be installed
  // here.
  TestEngine();
  for (const TypeCase& c : cases) {
    TExpressionParser parser(nullptr);
    parser.SetText(c.text, 1, 1);
    parser.NextToken();
    TExpToken node;
    // A marker that shows whether the parser wrote a sub-type at all. CHARACTER sets 31, while
    // VARCHAR leaves the 99 standing.
    node.SubType = 99;
    ASSERT_TRUE(parser.ParseDataType(&node, 0, false)) << c.text;
    EXPECT_EQ(node.DataType, c.data_type) << c.text;
    EXPECT_EQ(node.SubType, c.sub_type) << c.text;
    std::string sizes;
    // Joins the arguments as Print does for a function, with a comma before each but the first.
    for (size_t i = 0; i < node.ArgumentCount(); ++i) sizes += (i ? "," : "") + PrintTree(node.GetArgument(i));
    EXPECT_EQ(sizes, c.sizes) << c.text;
    EXPECT_EQ(parser.RawTokenText(), c.rest) << c.text;
    // The node lives on the stack and wasn't made by the parser, so the size nodes hung on it have
    // to be freed by hand.
    for (TExpToken*& argument : node.Arguments) FreeExpression(argument);
  }

  TExpressionParser parser(nullptr);
  parser.StatementName = "SQL statement";
  TExpToken node;
  // Makes the callback that ErrorOf runs. The inner lambda copies the flag, since the outer
  // parameter is gone when the callback is called, and refers to the one node that all calls
  // share.
  auto parse_type = [&node](bool optional) {
    return [&node, optional](TExpressionParser& p) {
      if (!p.ParseDataType(&node, 0, optional)) p.RaiseExpected("no type", false);
    };
  };
  // With the optional flag an unknown type is no error: ParseDataType returns false and the
  // callback raises its own message. Its position 1:1 shows that the token was not consumed.
  EXPECT_EQ(ErrorOf(parser, "STRING", parse_type(true)), "! Expected no type but instead found STRING in SQL statement @1:1");
  EXPECT_EQ(ErrorOf(parser, "STRING", parse_type(false)),
            "! Expected SQL data type but instead found STRING in SQL statement @1:1");
  // A bracketed word is a name, so it can't stand for a type even when it spells one.
  EXPECT_EQ(ErrorOf(parser, "[INTEGER]", parse_type(false)),
            "! Expected SQL data type but instead found [INTEGER] in SQL statement @1:1");
  // CHAR can't do without a length, whereas DECIMAL may stand alone; once DECIMAL opens a
  // parenthesis, though, it needs both numbers, as the case of DECIMAL(10) below shows.
  EXPECT_EQ(ErrorOf(parser, "CHAR", parse_type(false)), "! Missing ( in SQL statement @1:5");
  EXPECT_EQ(ErrorOf(parser, "CHAR 5", parse_type(false)), "! Expected ( but instead found 5 in SQL statement @1:6");
  EXPECT_EQ(ErrorOf(parser, "DECIMAL(10)", parse_type(false)),
            "! Expected , but instead found ) in SQL statement @1:11");
  EXPECT_EQ(ErrorOf(parser, "VARCHAR(*)", parse_type(false)), "! Invalid expression * found  in SQL statement @1:9");
  // A call that failed part of the way may have left sizes on the shared node, so they are
  // released once after the last call.
  for (TExpToken*& argument : node.Arguments) FreeExpression(argument);
}

// Follows a sub-query from the outer parser into a block of its own and back. IN with a sub-query
// has code 30 and not the 29 of a list, and NOT IN has 37 and not 36. The outer flags don't reach
// into the statement, since FakeQueryBlock passes its own to ParseExpression.
TEST(ExpressionParser, SubQueriesParseIntoTheirOwnBlocks) {
  TestEngine();
  FakeOwner owner;
  // The root block owns the sub-query blocks and, through them, the trees of their statements. It
  // is declared before the outer tree, so it is destroyed after it and the Query pointers in that
  // tree don't outlive their blocks.
  FakeQueryBlock root(&owner);
  TExpressionParser parser(&owner);
  parser.CurrentQuery = &root;
  auto tree = ParseTree("x IN (SELECT id FROM t WHERE y = ?) AND z NOT IN (SELECT k FROM u)",
                        kParsePredicates | kParseParameters | kParseSubQueries, &parser);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(PrintTree(tree.get()),
            "(IN#30(x,{SELECT id FROM t WHERE y = ?}) AND NOT IN#37(z,{SELECT k FROM u}))");
  // The second sub-query can only be added to the root if the first one put CurrentQuery back, so
  // this and the block count below belong together.
  EXPECT_EQ(parser.CurrentQuery, &root);
  ASSERT_EQ(root.sub_queries.size(), 2u);
  // Both blocks must hang directly under the root. If the second had been added while the first
  // was still current, its parent would be the first block.
  for (const auto& sub : root.sub_queries) {
    EXPECT_TRUE(sub->marked_sub_query);
    EXPECT_TRUE(sub->parsed_as_current);
    EXPECT_EQ(sub->parent, &root);
    EXPECT_EQ(sub->owner, &owner);
  }
  // The root of the tree is the AND, so its left side is the first IN; the IN's second argument
  // stands for the sub-query.
  const TExpToken* in = tree->Left;
  const TExpToken* sub_node = in->GetArgument(1);
  EXPECT_EQ(sub_node->Kind, kKindReference);
  EXPECT_EQ(sub_node->ColumnName, "");
  EXPECT_EQ(sub_node->Query, root.sub_queries[0].get());
  // The reference takes its position from the word SELECT, the seventh character, and not from the
  // parenthesis before it.
  EXPECT_EQ(sub_node->Column, 7u);
  // A node records the block that was current when it was made: the root for IN and x here, the
  // sub-query for the nodes of its WHERE clause below.
  EXPECT_EQ(in->Query, &root);
  EXPECT_EQ(in->GetArgument(0)->Query, &root);
  // Nodes of the sub-query's statement belong to the sub-query's block.
  EXPECT_EQ(root.sub_queries[0]->where->Query, root.sub_queries[0].get());
  EXPECT_EQ(root.sub_queries[0]->where->Left->Query, root.sub_queries[0].get());
  // The only parameter stands inside the sub-query, yet it reaches the same owner as an outer one
  // would, and as the node that the sub-query's tree holds.
  ASSERT_EQ(owner.parameters.size(), 1u);
  EXPECT_EQ(owner.parameters[0], root.sub_queries[0]->where->Right);
}

// An error inside a sub-query leaves by exception, and the outer block must be current again
// afterwards. Otherwise the parser would go on pointing at the nested block.
TEST(ExpressionParser, FailedSubQueriesRestoreTheCurrentQuery) {
  TestEngine();
  struct SubCase {
    const char* text;
    TParseFlags flags;
    const char* error;
    size_t blocks;  // sub-query blocks added to the root
  };
  // Flags 20 let both IN and sub-queries through, so the first three rows fail inside or right
  // after the nested statement. By then the block has been added and stays with the root, hence a
  // count of 1. With kParsePredicates alone SELECT is refused before a block is made. In the last
  // row SELECT doesn't follow "IN (" directly, so it is read as a column name and the parser asks
  // for the closing parenthesis at a.
  const SubCase cases[] = {
      {"x IN (SELECT 1 +)", 20, "! Expected expression but instead found ) in SQL statement @1:17", 1},
      {"x IN (SELECT a b)", 20, "! Expected ) but instead found b in SQL statement @1:16", 1},
      {"x IN (SELECT a FROM 1)", 20, "! Expected table name but instead found 1 in SQL statement @1:21", 1},
      {"x IN (SELECT a)", kParsePredicates, "! Invalid expression SELECT found  in SQL statement @1:7", 0},
      {"x IN (1, (SELECT a))", 20, "! Expected ) but instead found a in SQL statement @1:18", 0},
  };
  for (const SubCase& c : cases) {
    FakeQueryBlock root;
    TExpressionParser parser(nullptr);
    parser.ErrorCode = DUVEZE_SQLPARSE;
    parser.StatementName = "SQL statement";
    parser.CurrentQuery = &root;
    // ParseToString leaves the settings of a passed parser alone, which is why the code and the
    // statement name are set by hand above.
    EXPECT_EQ(ParseToString(c.text, c.flags, &parser), c.error) << c.text;
    EXPECT_EQ(parser.CurrentQuery, &root) << c.text;
    EXPECT_EQ(root.sub_queries.size(), c.blocks) << c.text;
  }
  // A filter's cursor takes no sub-queries.
  TQueryBlock cursor;
  TExpressionParser parser(nullptr);
  parser.ErrorCode = DUVEZE_INVALIDFILTER;
  parser.StatementName = "filter expression";
  parser.CurrentQuery = &cursor;
  EXPECT_EQ(ParseToString("x IN (SELECT a)", 20, &parser),
            "! Invalid expression SELECT found  in filter expression @1:7");
  EXPECT_EQ(parser.CurrentQuery, &cursor);
}

// Parameters are told apart only by their order, so they must be registered from left to right
// across operators, IN lists and function arguments alike.
TEST(ExpressionParser, ParametersRegisterInTextOrder) {
  TestEngine();
  FakeOwner owner;
  TExpressionParser parser(&owner);
  auto tree = ParseTree("a = ? AND b IN (?, ?) AND IF(?, 1, 2) = 1", kParsePredicates | kParseParameters, &parser);
  ASSERT_NE(tree, nullptr);
  std::vector<const TExpToken*> markers;
  // Visits operands before arguments and left before right, which is the order of the source text
  // for this tree. It is a std::function because the lambda has to call itself by name.
  std::function<void(const TExpToken*)> walk = [&](const TExpToken* n) {
    if (n == nullptr) return;
    // The text is compared as well as the kind, since a written NULL is a constant too.
    if (n->Kind == kKindConstant && n->Text == "?") markers.push_back(n);
    walk(n->Left);
    walk(n->Right);
    for (const TExpToken* a : n->Arguments) walk(a);
  };
  walk(tree.get());
  ASSERT_EQ(markers.size(), 4u);
  ASSERT_EQ(owner.parameters.size(), 4u);
  // Compares addresses: the owner must hold the nodes of the tree itself, in the same order.
  for (size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(owner.parameters[i], markers[i]);
  // A parameter starts as an untyped null, the state for which PrintConstant tests the text "?"
  // first.
  EXPECT_EQ(markers[0]->IsNull, 1);
  EXPECT_EQ(markers[0]->DataType, 0);
}

// The filter's error context: code 10051 with the table's name.
TEST(ExpressionParser, FilterErrorsCarryTheTable) {
  // Sets up the parser by hand, because ParseTree would replace the filter's error code and
  // statement name with those of SQL.
  TestEngine();
  TExpressionParser parser(nullptr);
  parser.ErrorCode = DUVEZE_INVALIDFILTER;
  parser.StatementName = "filter expression";
  parser.TableName = "customer";
  // The text has 14 characters and ends after AND, so the missing operand is reported at column
  // 15.
  parser.SetText("Name = 'x' AND", 1, 1);
  parser.NextToken();
  try {
    TExpToken* tree = parser.ParseExpression(kParsePredicates);
    // Reached only if the text parses after all; the printed tree then shows what was accepted.
    ADD_FAILURE() << PrintTree(tree);
  } catch (const EDUVEZEEngineError& e) {
    EXPECT_EQ(e.ErrorCode, DUVEZE_INVALIDFILTER);
    EXPECT_EQ(e.TableName, "customer");
    // Checks the full message, in which the engine puts the table name before the parser's text
    // and the position after it. DescribeError uses ContextMessage instead, so the tables above
    // never show this wrapping.
    EXPECT_EQ(e.ErrorMessage,
              "Filter error for the table 'customer' - Missing expression in filter expression at line 1, column 15");
  }
}

// The lookup ignores case and matches whole names only: SUMS isn't SUM, and brackets aren't
// removed first. A name that is no aggregate gives 0, so callers can use the result as a test. The
// codes are the same as those the parser puts in its nodes, such as 21 for SUM.
TEST(SqlFragments, AggregateCodeByName) {
  struct AggregateCase {
    const char* name;
    TExpOperatorCode code;
  };
  const AggregateCase cases[] = {{"SUM", 21}, {"sum", 21},   {"RunSum", 22}, {"AVG", 26},   {"STDDEV", 27},
                                 {"MIN", 24}, {"max", 25},   {"Count", 23},  {"TOTAL", 0},  {"", 0},
                                 {"SUMS", 0}, {"[SUM]", 0}};
  for (const AggregateCase& c : cases) EXPECT_EQ(AggregateCode(c.name), c.code) << c.name;
}

}  // namespace
}  // namespace engine::testing
