/*
 * Feeds short expression texts to the parser, runs the verifier over the resulting tree and
 * compares one line of text: the root's type, sub-type, size and scale with the printed tree, or
 * "! message @line:column" when either stage throws. Most tests are tables of texts and expected
 * lines that go through one helper, which builds a fresh parser and verifier per text, so no row
 * depends on another. Column names resolve against a fixed table of columns instead of a real
 * database table. Tests that inspect nodes, verify the same tree twice or build trees by hand
 * drive the parser and verifier directly; they free the heap trees themselves. Exact error wording
 * and positions are part of what is checked, so changing a message means changing the rows that
 * quote it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/expressions/value_buffer.h"

namespace engine::testing {
namespace {

// The sizes and scales show up in the expected strings of many rows, so changing an entry here
// changes those results. The two BCD columns differ only in scale, 2 and 4, which lets a row that
// mixes them show which scale the result takes.
struct Column {
  const char* name;
  TFieldDataType type;
  TFieldSubType sub_type;
  uint32_t size;
  uint8_t scale;
};

// One column of every type and sub-type.
constexpr Column kColumns[] = {
    {"s", kTypeString, 0, 21, 0},           {"fc", kTypeString, kSubTypeFixedChar, 11, 0},
    {"g", kTypeString, kSubTypeGuid, 39, 0}, {"w", kTypeString, kSubTypeWideChar, 21, 0},
    {"m", kTypeBlob, kSubTypeMemo, 8, 0},   {"gr", kTypeBlob, kSubTypeGraphic, 8, 0},
    {"bl", kTypeBlob, 0, 8, 0},             {"b", kTypeBoolean, 0, 2, 0},
    {"si", kTypeSmallInt, 0, 2, 0},         {"wo", kTypeWord, 0, 2, 0},
    {"i", kTypeInteger, 0, 4, 0},           {"ai", kTypeInteger, kSubTypeAutoInc, 4, 0},
    {"li", kTypeLargeInt, 0, 8, 0},         {"f", kTypeFloat, 0, 8, 0},
    {"mo", kTypeFloat, kSubTypeMoney, 8, 0}, {"bcd", kTypeBcd, 0, 34, 2},
    {"bcd4", kTypeBcd, 0, 34, 4},           {"d", kTypeDate, 0, 4, 0},
    {"t", kTypeTime, 0, 4, 0},              {"ts", kTypeTimestamp, 0, 8, 0},
    {"by", kTypeBytes, 0, 10, 0},           {"vb", kTypeVarBytes, 0, 10, 0},
};

// Stands in for a table lookup: the query block is ignored and the name must match a table entry
// exactly. Type, sub-type, size and scale are all written to the node because the verifier derives
// the results of parent nodes from them.
bool ResolveColumn(TQueryBlock*, TExpToken& node) {
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& c = kColumns[i];
    if (node.ColumnName != c.name) continue;
    // Field numbers count from 1, so "s" gets 1 and "b", the eighth entry, gets 8.
    node.FieldNumber = static_cast<uint16_t>(i + 1);
    node.DataType = c.type;
    node.SubType = c.sub_type;
    node.SetValueSize(c.size);
    node.Scale = c.scale;
    node.TableName.clear();
    return true;
  }
  // The node is left untouched here, and the verifier turns the refusal into "Expected column name
  // but instead found zz" at the node's position.
  return false;
}

// A query block that takes the source tables of LASTAUTOINC.
class TableBlock : public TQueryBlock {
 public:
  // Keeps its own copy of the name, because the constructor gets only a view whose text may not
  // live as long as the table.
  class Table : public TColumnSource {
   public:
    explicit Table(std::string_view name) : name_(name) {}
    // The returned view points into name_, so it must not be used after the block that owns this
    // table is gone.
    std::string_view TableName() const override { return name_; }

   private:
    std::string name_;
  };
  // Adds an entry on each call, even for a name already present. That lets a test see from the
  // count whether a second verification asked for the table again.
  TColumnSource* AddSourceTable(std::string_view name) override {
    // Held by pointer so that the address handed out below stays valid when the vector grows; the
    // block keeps ownership.
    tables.push_back(std::make_unique<Table>(name));
    return tables.back().get();
  }
  std::vector<std::unique_ptr<Table>> tables;
};

// The mode picks the error code and statement name, the parser flags and the two boolean arguments
// of the verifier. The two SQL modes differ only in whether NULL is allowed.
enum class Mode { kFilter, kSql, kSqlPlain };

// Parser and verifier are set up alike, since an error for the same text can come from either one
// and has to carry the same code and statement name.
struct Harness {
  TExpressionParser parser{nullptr};
  TExpressionVerifier verifier{nullptr};
  explicit Harness(Mode mode) {
    const bool filter = mode == Mode::kFilter;
    for (auto* p : {&parser.ErrorCode, &verifier.ErrorCode}) *p = filter ? DUVEZE_INVALIDFILTER : DUVEZE_SQLPARSE;
    parser.StatementName = verifier.StatementName = filter ? "filter expression" : "SQL statement";
    verifier.DatabaseName = "db";
    verifier.TableName = "tbl";
    // A null block is enough here because ResolveColumn never looks at it. A test that uses
    // LASTAUTOINC successfully has to set a real block first, as that function adds a source table
    // to it.
    verifier.SetFieldResolver(nullptr, ResolveColumn);
  }
};

// The type codes are printed as plain numbers: column b gives "4/0/2/0", bcd gives "8/0/34/2" and
// mo gives "7/21/8/0".
std::string Describe(const TExpToken& node) {
  return std::to_string(node.DataType) + "/" + std::to_string(node.SubType) + "/" +
         std::to_string(node.ValueSize()) + "/" + std::to_string(node.Scale);
}

// Parses and verifies `text`: the root's type/sub-type/size/scale and its
// print, or the error with its position. Filters verify with NULL allowed
// and the boolean rewrite; SQL with NULL allowed and no rewrite; plain SQL
// with neither.
std::string Verify(std::string_view text, Mode mode = Mode::kSql) {
  TestEngine();
  Harness setup(mode);
  const TParseFlags flags = mode == Mode::kFilter ? kParsePredicates : 63;
  // Declared outside the try block so that a tree which parsed but failed verification is still
  // freed below. It stays null if the parser throws.
  TExpToken* tree = nullptr;
  std::string out;
  try {
    setup.parser.SetText(text, 1, 1);
    setup.parser.NextToken();
    tree = setup.parser.ParseExpression(flags);
    const bool sql_plain = mode == Mode::kSqlPlain;
    // The pointer is passed by value, so a rewrite of the root has to happen inside the root node
    // itself. For "i" in filter mode the same node becomes the comparison, and the lines below can
    // go on using tree.
    setup.verifier.Verify(tree, !sql_plain, mode == Mode::kFilter);
    out = Describe(*tree) + " " + PrintTree(tree);
  } catch (...) {
    // Turning failures into text lets one string comparison serve both rows that must pass and
    // rows that must fail.
    out = DescribeError(std::current_exception());
  }
  FreeExpression(tree);
  return out;
}

struct Case {
  const char* text;
  Mode mode;
  // A std::string rather than a const char*, because some rows build the expected text by
  // concatenation.
  std::string expected;
};

// EXPECT rather than ASSERT, so a failing row does not hide the ones after it; the expression text
// is printed to identify the row.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Verify(c.text, c.mode), c.expected) << c.text;
}

// One-letter names keep the tables below readable.
constexpr Mode F = Mode::kFilter;
constexpr Mode S = Mode::kSql;
constexpr Mode P = Mode::kSqlPlain;

// In filter mode a boolean or integer leaf of a condition becomes "leaf = TRUE". Constants print
// as type:value, so the added operand shows as 4:1. Leaves are reached through AND, OR and NOT:
// "NOT li OR b" rewrites both li and b. A comparison such as "i = 1" is already a condition and
// keeps its form, and a float is left alone. The plain SQL row shows an integer operand of AND
// being refused at its own position.
TEST(ExpressionVerifier, BooleanRewriteOfConditionLeaves) {
  ExpectCases({
      {"b AND b", F, "4/0/2/0 ((b = 4:1) AND (b = 4:1))"},
      {"b AND b", S, "4/0/2/0 (b AND b)"},
      {"i", F, "4/0/2/0 (i = 4:1)"},
      {"ai", F, "4/0/2/0 (ai = 4:1)"},  // no sub-type of the column is left on the comparison
      {"NOT li OR b", F, "4/0/2/0 ((NOT (li = 4:1)) OR (b = 4:1))"},
      {"TRUE", F, "4/0/2/0 (4:1 = 4:1)"},
      {"f", F, "7/0/8/0 f"},          // not a boolean or integer
      {"i = 1", F, "4/0/2/0 (i = 6:1)"},  // not a leaf of a condition
      {"IF(b, i, si)", F, "4/0/2/0 (IF#67(b,i,si) = 4:1)"},
      {"CAST(s AS BOOLEAN)", F, "4/0/2/0 (CAST#50(s) = 4:1)"},
      {"TEXTSEARCH('x' IN s)", F, "4/0/2/0 (TEXTSEARCH#94(1:'x',s) = 4:1)"},
      {"NOARGS()", F, "4/0/2/0 (NOARGS#98() = 4:1)"},
      {"1 AND b", P, "! Expected NULL, Boolean expression but instead found 1 in SQL statement @1:1"},
  });
}

// A string constant facing a date, time or timestamp column is converted to a constant of such a
// type, chosen by its text: '2001-02-03' becomes type 2 beside d but type 11 beside ts, and
// '12:30' beside t becomes type 10. Text that does not convert, the empty string included, is
// reported at the constant (column 5) and not at the column it is compared with.
TEST(ExpressionVerifier, ColumnsAndConstants) {
  ExpectCases({
      {"zz = 1", F, "! Expected column name but instead found zz in filter expression @1:1"},
      {"d = '2001-02-03'", F, "4/0/2/0 (d = 2:?)"},
      {"'2001-02-03' <= ts", S, "4/0/2/0 (11:? <= ts)"},
      {"d = 'nonsense'", F,
       "! Expected NULL, Date, Time, or Timestamp expression but instead found 'nonsense' in filter expression @1:5"},
      {"d = ''", F,
       "! Expected NULL, Date, Time, or Timestamp expression but instead found '' in filter expression @1:5"},
      {"t = '12:30'", S, "4/0/2/0 (t = 10:?)"},
      {"i = NULL", S, "4/0/2/0 (i = NULL)"},
      {"i = NULL", P, "4/0/2/0 (i = NULL)"},
      {"NULL = i", P, "4/0/2/0 (NULL = i)"},
      {"w = s", S, "! Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
                   "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB "
                   "expression but instead found w in SQL statement @1:1"},
  });
}

// Text sizes are one larger than the character count, so joining two texts drops one of the
// extras: 'a' + 'bc' is 2 + 3 - 1 = 4, and s || fc is 21 + 11 - 1 = 31. Small integers widen to a
// 4-byte integer, and a LargeInt operand makes the result 8 bytes. Integer division gives a float.
// BCD takes the larger scale, as bcd + bcd4 gives 4, but turns into a float beside one. Money
// keeps its sub-type on either side of an integer.
TEST(ExpressionVerifier, OperatorTypesAndSizes) {
  ExpectCases({
      {"'a' + 'bc'", S, "1/0/4/0 (1:'a' + 1:'bc')"},
      {"s || fc", S, "1/0/31/0 (s + fc)"},
      {"'a' + m", S, "3/22/9/0 (1:'a' + m)"},
      {"'a' + 1", S,
       "! Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 1 in SQL statement @1:7"},
      {"d + 1", S, "2/0/4/0 (d + 6:1)"},
      {"1 + d", S, "2/0/4/0 (6:1 + d)"},
      {"li + t", S, "10/0/4/0 (li + t)"},
      {"d - d", S, "6/0/4/0 (d - d)"},
      {"ts - d", S, "7/0/8/0 (ts - d)"},
      {"t - ts", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Time expression but instead "
                    "found ts in SQL statement @1:5"},
      {"1 - d", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression "
                   "but instead found d in SQL statement @1:5"},
      {"i / i", S, "7/0/8/0 (i / i)"},
      {"si * wo", S, "6/0/4/0 (si * wo)"},
      {"li * si", S, "18/0/8/0 (li * si)"},
      {"bcd / i", S, "8/0/34/2 (bcd / i)"},
      {"bcd + bcd4", S, "8/0/34/4 (bcd + bcd4)"},
      {"bcd * f", S, "7/0/8/0 (bcd * f)"},
      {"mo * 2", S, "7/21/8/0 (mo * 6:2)"},
      {"2 - mo", S, "7/21/8/0 (6:2 - mo)"},
      {"si MOD wo", S, "6/0/4/0 (si MOD wo)"},
      {"li MOD ai", S, "18/0/8/0 (li MOD ai)"},
      {"f MOD 2", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
                     "f in SQL statement @1:1"},
      {"b = 1", S, "4/0/2/0 (b = 6:1)"},
      {"b < 1", S, "! Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, "
                   "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead "
                   "found b in SQL statement @1:1"},
      {"gr = 'x'", S, "! Expected NULL expression but instead found 'x' in SQL statement @1:6"},
      {"bl = m", S, "! Expected NULL expression but instead found m in SQL statement @1:6"},
      {"m = 'x'", S, "4/0/2/0 (m = 1:'x')"},
      {"by < 5", S, "4/0/2/0 (by < 6:5)"},
      {"by = vb", S, "4/0/2/0 (by = vb)"},
      {"by = 5", S, "! Expected NULL, Bytes, or VarBytes expression but instead found 5 in SQL statement @1:6"},
      {"-bcd", S, "8/0/34/2 (- bcd)"},
      {"-mo", S, "7/21/8/0 (- mo)"},
      {"-s", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression "
                "but instead found s in SQL statement @1:2"},
      {"NOT i", P, "! Expected NULL, Boolean expression but instead found i in SQL statement @1:5"},
  });
}

// The first operand decides what the others may be, and the error stands at the operand that does
// not fit: in "i IN (1, 'x')" that is column 10. Date strings are converted inside IN lists too,
// so '2001-01-01' prints as 2:?. ESCAPE adds a third argument to the same LIKE node, and the NOT
// form of IN has a code of its own, 36 instead of 29.
TEST(ExpressionVerifier, Predicates) {
  ExpectCases({
      {"s LIKE 'a%'", S, "4/0/2/0 LIKE#28(s,1:'a%')"},
      {"s LIKE 'a!%' ESCAPE '!'", S, "4/0/2/0 LIKE#28(s,1:'a!%',1:'!')"},
      {"i LIKE 'a'", S, "! Expected NULL, Memo expression but instead found i in SQL statement @1:1"},
      {"g NOT LIKE w", S, "! Expected NULL, FixedChar, GUID, or String expression but instead found w in SQL "
                          "statement @1:12"},
      {"i IN (1, 2.5, li)", S, "4/0/2/0 IN#29(i,6:1,7:2.5,li)"},
      {"i IN (1, 'x')", S, "! Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
                           "or BCD expression but instead found 'x' in SQL statement @1:10"},
      {"d NOT IN ('2001-01-01', ts)", S, "4/0/2/0 NOT IN#36(d,2:?,ts)"},
      {"d BETWEEN '2001-01-01' AND 'x'", S,
       "! Expected NULL, Date, Time, or Timestamp expression but instead found 'x' in SQL statement @1:28"},
  });
}

// Where NULL may not stand as a value (plain SQL: select lists), it may
// still be compared and tested: a comparison or predicate is a boolean
// whatever its operands are.
TEST(ExpressionVerifier, NullTestsPassWhereNullValuesAreRefused) {
  // IS NULL and IS NOT NULL reach the verifier as "= NULL" and "<> NULL", so it meets NULL as an
  // operand of an ordinary comparison. In the printed CASE, node 107 holds the conditions and node
  // 108 the results with the ELSE value last. A NULL branch is accepted where the other branch
  // supplies a type, as in the last row.
  ExpectCases({
      {"CASE WHEN s IS NULL THEN 1 ELSE 0 END", P, "6/0/4/0 CASE#106(CASE#107((s = NULL)),CASE#108(6:1,6:0))"},
      {"CASE WHEN i IS NOT NULL THEN i ELSE 0 END", P,
       "6/0/4/0 CASE#106(CASE#107((i <> NULL)),CASE#108(i,6:0))"},
      {"CASE WHEN i IN (NULL, 5) THEN 'a' ELSE 'b' END", P,
       "1/0/2/0 CASE#106(CASE#107(IN#29(i,NULL,6:5)),CASE#108(1:'a',1:'b'))"},
      {"CASE WHEN s NOT IN (NULL) THEN 1 ELSE 0 END", P,
       "6/0/4/0 CASE#106(CASE#107(NOT IN#36(s,NULL)),CASE#108(6:1,6:0))"},
      {"IF(d IS NULL, 1, 2)", P, "6/0/4/0 IF#67((d = NULL),6:1,6:2)"},
      {"IF(i BETWEEN NULL AND 3, 1, 2)", P, "6/0/4/0 IF#67(BETWEEN#33(i,NULL,6:3),6:1,6:2)"},
      {"IF(s LIKE NULL, 1, 2)", P, "6/0/4/0 IF#67(LIKE#28(s,NULL),6:1,6:2)"},
      // Arithmetic with NULL beside a number is a NULL of the number's
      // type; an untyped NULL where a value must be typed is refused as
      // such, never as a NULL that is not NULL.
      {"i + NULL", P, "6/0/4/0 (i + NULL)"},
      {"NULL * f", P, "7/0/8/0 (NULL * f)"},
      {"CASE WHEN i + NULL IS NULL THEN 1 ELSE 0 END", P,
       "6/0/4/0 CASE#106(CASE#107(((i + NULL) = NULL)),CASE#108(6:1,6:0))"},
      {"s + NULL", P, "! NULL without a type cannot stand here: write CAST(NULL AS type) in SQL statement @1:5"},
      {"UPPER(NULL)", P,
       "! NULL without a type cannot stand here: write CAST(NULL AS type) in SQL statement @1:7"},
      {"IF(i IS NULL, NULL, 1)", P, "6/0/4/0 IF#67((i = NULL),NULL,6:1)"},
  });
}

// Results follow a few patterns. SUM of a 4-byte integer grows to 8 bytes, while SUM of a SmallInt
// becomes a 4-byte integer. MIN and MAX keep type and scale but drop the AutoInc sub-type. Text
// functions take type and size from the text they work on, so SUBSTRING(s FROM 2 FOR 3) still has
// the 21 of s. REPEAT multiplies only when the count is a constant: 'ab' three times is 2 * 3 + 1
// = 7, while "-3" is an operator over a constant and leaves the size at 3.
TEST(ExpressionVerifier, FunctionResults) {
  ExpectCases({
      {"SUM(i)", S, "18/0/8/0 SUM#21(i)"},
      {"SUM(si)", S, "6/0/4/0 SUM#21(si)"},
      {"RUNSUM(NULL)", S, "7/0/8/0 RUNSUM#22(NULL)"},
      {"SUM(mo)", S, "7/21/8/0 SUM#21(mo)"},
      {"AVG(wo)", S, "6/0/4/0 AVG#26(wo)"},
      {"AVG(d)", S, "2/0/4/0 AVG#26(d)"},
      {"SUM(d)", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
                    "expression but instead found d in SQL statement @1:5"},
      {"MIN(ai)", S, "6/0/4/0 MIN#24(ai)"},
      {"MAX(bcd)", S, "8/0/34/2 MAX#25(bcd)"},
      {"MAX(b)", S, "! Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, "
                    "Currency, Float, BCD, Date, Time, or Timestamp expression but instead found b in SQL statement "
                    "@1:5"},
      {"COUNT(*)", S, "6/0/4/0 COUNT#23(*)"},
      {"STDDEV(si)", S, "7/0/8/0 STDDEV#27(si)"},
      {"UPPER(m)", S, "3/22/8/0 UPPER#31(m)"},
      {"LOWER(fc)", S, "1/31/11/0 LOWER#32(fc)"},
      {"LENGTH(1)", S, "! Expected NULL, Memo expression but instead found 1 in SQL statement @1:8"},
      {"SUBSTRING(s FROM 'a')", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
                                   "instead found 'a' in SQL statement @1:18"},
      {"SUBSTRING(s FROM 2 FOR 3)", S, "1/0/21/0 SUBSTRING#38(s,6:2,6:3)"},
      {"REPLACE('a' WITH 'b' IN fc)", S, "1/31/11/0 REPLACE#39(1:'a',1:'b',fc)"},
      {"POSITION('a' IN s)", S, "6/0/4/0 POSITION#40(1:'a',s)"},
      {"TRIM(LEADING 'x' FROM m)", S, "3/22/8/0 TRIM#42(1:'x',m)"},
      {"LEFT(s, 2)", S, "1/0/21/0 LEFT#46(s,6:2)"},
      {"REPEAT('ab', 3)", S, "1/0/7/0 REPEAT#48(1:'ab',6:3)"},
      {"REPEAT('ab', -3)", S, "1/0/3/0 REPEAT#48(1:'ab',(- 6:3))"},  // not a constant
      {"REPEAT('ab', i)", S, "1/0/3/0 REPEAT#48(1:'ab',i)"},
      {"CONCAT(s WITH m)", S, "3/22/28/0 CONCAT#49(s,m)"},
      {"EXTRACT(YEAR FROM d)", S, "6/0/4/0 EXTRACT#51(d)"},
      {"EXTRACT(HOUR FROM '12:30')", S, "6/0/4/0 EXTRACT#57(10:?)"},
      {"EXTRACT(DAY FROM '2001-02-03 04:05')", S, "6/0/4/0 EXTRACT#54(11:?)"},
      {"EXTRACT(DAY FROM 'junk')", S, "! Expected NULL, Date, Time, or Timestamp expression but instead found 'junk' "
                                      "in SQL statement @1:18"},
      {"EXTRACT(DAY FROM s)", S, "! Expected NULL, Date, Time, or Timestamp expression but instead found s in SQL "
                                 "statement @1:18"},
      {"DAYSFROMMSECS(li)", S, "6/0/4/0 DAYSFROMMSECS#62(li)"},
      {"SIGN(mo)", S, "6/0/4/0 SIGN#89(mo)"},
      {"ABS(si)", S, "5/0/2/0 ABS#70(si)"},
      {"ROUND(bcd4, 2)", S, "8/0/34/4 ROUND#71(bcd4,6:2)"},
      {"TRUNCATE(f TO 1.5)", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
                                "instead found 1.5 in SQL statement @1:15"},
      {"MOD(wo, si)", S, "6/0/4/0 MOD#72(wo,si)"},
      {"MOD(li, 2)", S, "18/0/8/0 MOD#72(li,6:2)"},
      {"SQRT(bcd)", S, "7/0/8/0 SQRT#91(bcd)"},
      {"POWER(2, 'x')", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
                           "expression but instead found 'x' in SQL statement @1:10"},
      {"FLOOR(f)", S, "18/0/8/0 FLOOR#82(f)"},
      {"PI", S, "7/0/8/0 PI#85()"},
      {"RAND(10)", S, "7/0/8/0 RAND#88(6:10)"},
      {"TEXTOCCURS('x' IN s)", S, "6/0/4/0 TEXTOCCURS#95(1:'x',s)"},
      {"TEXTSEARCH('x' IN 'y')", S,
       "! Expected column name but instead found 'y' in SQL statement @1:19"},
      {"LASTAUTOINC(s)", S, "! Expected constant value but instead found s in SQL statement @1:13"},
      {"CURRENT_DATE", S, "2/0/4/0 CURRENT_DATE#99()"},
      {"MY$FUNC(1.5)", S, "7/21/8/0 MY$FUNC#98(7:1.5)"},
      {"MY$FUNC('x')", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
                          "expression but instead found 'x' in SQL statement @1:9"},
      {"TWOARGS(m, si)", S, "1/0/513/0 TWOARGS#98(m,si)"},
  });
}

// The first argument that is not NULL sets the kind the later ones must fit, so order matters:
// COALESCE(gr, m) passes with the sub-type of gr, and COALESCE(m, gr) is refused at gr. Sizes and
// scales take the largest: 'ab' and 'abcd' give 5, bcd and bcd4 give scale 4, and 1 with 2.5 gives
// a float. If all candidates are NULL there is no type to take, which is an error. NULLIF prints a
// third argument, #0(), that the text does not have, and a CASE without ELSE prints NULL as its
// last result.
TEST(ExpressionVerifier, ConditionalResults) {
  ExpectCases({
      {"COALESCE(NULL, NULL)", S,
       "! At least one of the COALESCE expression arguments must be a non-NULL value in SQL statement @1:10"},
      {"COALESCE(NULL, 3)", S, "6/0/4/0 COALESCE#68(NULL,6:3)"},
      {"COALESCE(gr, m)", S, "3/26/8/0 COALESCE#68(gr,m)"},
      {"COALESCE(m, gr)", S, "! Expected NULL, Memo expression but instead found gr in SQL statement @1:13"},
      {"COALESCE(i, 'x')", S, "! Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
                              "Float, or BCD expression but instead found 'x' in SQL statement @1:13"},
      {"COALESCE(d, '2001-01-01')", S, "2/0/4/0 COALESCE#68(d,2:?)"},
      {"IF(b, NULL, 'x')", S, "1/0/2/0 IF#67(b,NULL,1:'x')"},
      {"IF(b, 'ab', 'abcd')", S, "1/0/5/0 IF#67(b,1:'ab',1:'abcd')"},
      {"IF(b, bcd, bcd4)", S, "8/0/34/4 IF#67(b,bcd,bcd4)"},
      {"IF(f, 1, 2)", S, "! Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
                         "instead found f in SQL statement @1:4"},
      {"IF(b, NULL, NULL)", S,
       "! At least one of the IF expression arguments must be a non-NULL value in SQL statement @1:7"},
      {"IFNULL(s, 1, 2.5)", S, "7/0/8/0 IFNULL#69(s,6:1,7:2.5)"},
      {"NULLIF(s, 'x')", S, "1/0/21/0 NULLIF#105(s,1:'x',#0())"},
      {"NULLIF('', NULL)", S,
       "! At least one of the NULLIF expression arguments must be a non-NULL value in SQL statement @1:8"},
      {"CASE WHEN b THEN 1 ELSE 2.5 END", S, "7/0/8/0 CASE#106(CASE#107(b),CASE#108(6:1,7:2.5))"},
      {"CASE i WHEN 1 THEN 'a' END", S, "1/0/2/0 CASE#106(CASE#107((i = 6:1)),CASE#108(1:'a',NULL))"},
      {"CASE WHEN b THEN NULL END", S,
       "! At least one of the CASE..THEN expression arguments must be a non-NULL value in SQL statement @1:18"},
      {"CASE WHEN s THEN 1 END", S, "! Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt "
                                    "expression but instead found s in SQL statement @1:11"},
  });
}

// Length and scale arguments must be plain constants: CHAR((3)) passes because parentheses leave
// no node, but CHAR((1+2)) is refused since nothing is folded. Ranges are checked on the full
// value. 4294967297 is 2^32 + 1, whose low 32 bits would pass as 1, and 260 would pass as 4 if cut
// to a byte. CHAR(512) gives size 513 with the extra byte of text, whereas BYTES(20) gives exactly
// 20. A bad length is reported at the CAST, a bad scale at the scale argument.
TEST(ExpressionVerifier, CastsLengthsAndScales) {
  // Ends before the position, which the rows append themselves.
  static const std::string kLength =
      "Length argument must be greater than 0 and less than or equal to 512 in SQL statement";
  ExpectCases({
      {"CAST(s AS CHAR(0))", S, "! " + kLength + " @1:1"},
      {"CAST(s AS CHAR(513))", S, "! " + kLength + " @1:1"},
      {"CAST(s AS CHAR(512))", S, "1/31/513/0 CAST#50(s,6:512)"},
      {"CAST(s AS VARCHAR(4294967297))", S, "! " + kLength + " @1:1"},  // not its low 32 bits
      {"CAST(NULL AS WIDECHAR(256))", S, "1/32/257/0 CAST#50(NULL,6:256)"},
      {"CAST(NULL AS WIDECHAR(257))", S, "! " + kLength + " @1:1"},
      {"CAST(s AS WIDECHAR(10))", S,
       "! Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
       "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression but instead found "
       "CAST in SQL statement @1:1"},
      {"CAST(s AS GUID)", S, "1/50/39/0 CAST#50(s)"},
      {"CAST(i AS DECIMAL(10,5))", S,
       "! Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in SQL "
       "statement @1:22"},
      {"CAST(i AS DECIMAL(10,3))", S, "8/0/34/3 CAST#50(i,6:10,6:3)"},
      {"CAST(i AS DECIMAL)", S, "8/0/34/0 CAST#50(i)"},
      {"CAST(i AS DECIMAL(10,260))", S,
       "! Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in SQL "
       "statement @1:22"},  // not 260 as a byte
      {"CAST(s AS CHAR(i))", S, "! Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
                                "instead found i in SQL statement @1:16"},
      {"CAST(s AS CHAR((3)))", S, "1/31/4/0 CAST#50(s,6:3)"},
      {"CAST(s AS CHAR((1+2)))", S, "! Expected constant value but instead found + in SQL statement @1:18"},
      {"CAST(s AS CHAR(LENGTH('abc')))", S,
       "! Expected constant value but instead found LENGTH in SQL statement @1:16"},
      {"CAST(s AS BYTES(600))", S, "! " + kLength + " @1:1"},
      {"CAST(s AS BYTES(20))", S, "9/0/20/0 CAST#50(s,6:20)"},
      {"CAST(m AS BLOB)", S, "3/0/8/0 CAST#50(m)"},
      {"CAST('2001-01-01' AS DATE)", S, "2/0/4/0 CAST#50(1:'2001-01-01')"},
      {"CAST(t AS DATE)", S, "! Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but "
                             "instead found t in SQL statement @1:6"},
      {"CAST(g AS INTEGER)", S, "! Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
                                "AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead found g "
                                "in SQL statement @1:6"},
      {"CAST(i AS TIMESTAMP)", S, "! Expected NULL, FixedChar, String, Bytes, VarBytes, Date, Time, or Timestamp "
                                  "expression but instead found i in SQL statement @1:6"},
  });
}

// A count bound as a parameter is a constant by the time SQL verifies again.
TEST(ExpressionVerifier, RepeatSizesFromConstantCounts) {
  Harness setup(Mode::kSql);
  FakeOwner owner;
  // Must be set before parsing, because the parser hands the node of each "?" to its owner as it
  // meets it.
  setup.parser.Owner = &owner;
  setup.parser.SetText("REPEAT('abc', ?)", 1, 1);
  setup.parser.NextToken();
  TExpToken* tree = setup.parser.ParseExpression(63);
  ASSERT_EQ(owner.parameters.size(), 1u);
  // Refers to the node inside the tree, so filling it in below changes what the next verification
  // reads.
  TExpToken& count = *owner.parameters[0];
  struct Row {
    TFieldDataType type;
    int64_t value;
    uint32_t size;
  };
  // The text 'abc' has three characters, so a count of 4 gives 3 * 4 + 1 = 13 and a count of 2
  // gives 7. Zero and negative counts leave only the extra byte. Counts whose product is too large
  // stop at kMaxComputedTextSize; 2^32 + 2 must do so as well, where its low 32 bits alone would
  // give 7.
  const Row rows[] = {
      {kTypeInteger, 4, 13},
      {kTypeInteger, 0, 1},
      {kTypeInteger, -3, 1},
      {kTypeSmallInt, 2, 7},
      {kTypeInteger, 1000000000, kMaxComputedTextSize},
      {kTypeLargeInt, int64_t{1} << 40, kMaxComputedTextSize},
      {kTypeLargeInt, (int64_t{1} << 32) + 2, kMaxComputedTextSize},  // not its low 32 bits
  };
  for (const Row& row : rows) {
    count.IsNull = 0;
    count.DataType = row.type;
    // Set before the value is stored, and matching the width of the StoreValue call that follows
    // for this type: 8, 2 or 4 bytes.
    count.SetValueSize(row.type == kTypeLargeInt ? 8 : row.type == kTypeSmallInt ? 2 : 4);
    if (row.type == kTypeLargeInt) StoreValue<int64_t>(count.Value(), row.value);
    if (row.type == kTypeInteger) StoreValue<int32_t>(count.Value(), static_cast<int32_t>(row.value));
    if (row.type == kTypeSmallInt) StoreValue<int16_t>(count.Value(), static_cast<int16_t>(row.value));
    // The same tree is verified for every row, so the size has to be worked out anew from the
    // count and the text. The second row, for example, must fall from 13 to 1.
    setup.verifier.Verify(tree, true, false);
    EXPECT_EQ(tree->ValueSize(), row.size) << row.value;
  }
  FreeExpression(tree);
}

// Column definitions of SQL carry their type without a CAST source.
TEST(ExpressionVerifier, LengthOfDefinitionsWithoutSource) {
  // CheckLengthScale is called directly on a bare node. With no arguments to read a length from,
  // both the string and the VarBytes type end up with a size of 10.
  Harness setup(Mode::kSql);
  TExpToken node;
  node.DataType = kTypeString;
  setup.verifier.CheckLengthScale(node);
  EXPECT_EQ(node.ValueSize(), 10u);
  node.DataType = kTypeVarBytes;
  setup.verifier.CheckLengthScale(node);
  EXPECT_EQ(node.ValueSize(), 10u);
}

// LastParseError holds the details of the latest failure, so they have to be read before the next
// Verify call replaces them. The prefix checks make sure that there was a failure to read about.
TEST(ExpressionVerifier, ErrorsCarryTheCodeAndNamesOfTheirUser) {
  EXPECT_EQ(Verify("zz", Mode::kFilter).substr(0, 2), "! ");
  EXPECT_EQ(LastParseError().code, DUVEZE_INVALIDFILTER);
  EXPECT_EQ(LastParseError().database_name, "db");
  EXPECT_EQ(LastParseError().table_name, "tbl");
  EXPECT_EQ(Verify("zz", Mode::kSql).substr(0, 2), "! ");
  EXPECT_EQ(LastParseError().code, DUVEZE_SQLPARSE);
}

TEST(ExpressionVerifier, NodeErrorsStandAtTheLatestLeaf) {
  Harness setup(Mode::kSql);
  TExpToken* tree = nullptr;
  setup.parser.SetText("(a\n  + b) *\n c - d", 1, 1);
  setup.parser.NextToken();
  // The tree is never verified, as a and c are not columns of the table; raising an error at a
  // node needs only the positions left by the parser. It has the shape ((a + b) * c) - d, so the
  // root's Left is the product and Left->Left the sum.
  tree = setup.parser.ParseExpression(63);
  const std::string error = ErrorOf(setup.parser, "", [&](TExpressionParser&) {
    setup.verifier.RaiseNodeError(*tree->Left, "Bad");  // (a + b) * c
  });
  EXPECT_EQ(error, "! Bad in SQL statement @3:2");
  EXPECT_EQ(ErrorOf(setup.parser, "", [&](TExpressionParser&) { setup.verifier.RaiseNodeError(*tree, "Bad"); }),
            "! Bad in SQL statement @3:6");
  EXPECT_EQ(ErrorOf(setup.parser, "",
                    [&](TExpressionParser&) { setup.verifier.RaiseNodeError(*tree->Left->Left, "Bad"); }),
            "! Bad in SQL statement @2:5");
  // 400 characters are more than a message may hold, so it is cut to 255. The prefix and position
  // are added around the cut text: 2 + 255 + 5 = 262 characters in all.
  std::string long_message(400, 'x');
  const std::string cut = ErrorOf(setup.parser, "", [&](TExpressionParser&) {
    setup.verifier.RaiseError(1, 1, long_message);
  });
  EXPECT_EQ(cut.size(), std::string("! ").size() + 255 + std::string(" @1:1").size());
  FreeExpression(tree);
}

// The mask is a set of bits, and the nouns of the set bits are joined into a list. 32 names a
// column, and 96 = 32 + 64 adds a constant. A comma stands before "or" even with two nouns.
TEST(ExpressionVerifier, KindNouns) {
  Harness setup(Mode::kSql);
  TExpToken node;
  node.Text = "x";
  node.Line = 2;
  node.Column = 3;
  auto raised = [&](uint32_t mask) {
    return ErrorOf(setup.parser, "", [&](TExpressionParser&) { setup.verifier.RaiseExpectedKind(node, mask); });
  };
  EXPECT_EQ(raised(32), "! Expected column name but instead found x in SQL statement @2:3");
  EXPECT_EQ(raised(96), "! Expected column name, or constant value but instead found x in SQL statement @2:3");
  // 0x1FE sets the eight bits from 2 to 256, but seven nouns come out, so one of those bits adds
  // no noun.
  EXPECT_EQ(raised(0x1FE), "! Expected unary operator, binary operator, compare operator, extended binary "
                           "operator, column name, constant value, or function name but instead found x in SQL "
                           "statement @2:3");
  // A function is neither column nor constant, so the check has to fail with the same wording that
  // mask 96 gives.
  node.Kind = kKindFunction;
  EXPECT_EQ(ErrorOf(setup.parser, "", [&](TExpressionParser&) { setup.verifier.CheckColumnOrConstant(node); }),
            "! Expected column name, or constant value but instead found x in SQL statement @2:3");
}

// A tree can be verified more than once, so anything the first pass adds must be found and used
// again. The text covers three such additions: the extra argument of NULLIF, the source table of
// LASTAUTOINC and the comparison put around b.
TEST(ExpressionVerifier, ReverificationReusesWhatTheFirstMade) {
  Harness setup(Mode::kFilter);
  TableBlock block;
  setup.verifier.SetFieldResolver(&block, ResolveColumn);
  setup.parser.SetText("NULLIF(i, 2) = LASTAUTOINC('orders') AND b", 1, 1);
  setup.parser.NextToken();
  TExpToken* tree = setup.parser.ParseExpression(kParsePredicates);
  setup.verifier.Verify(tree, true, true);
  const std::string first = PrintTree(tree);
  // The root is AND; its Left is the "=", with NULLIF and LASTAUTOINC as operands. These pointers
  // are kept across the second pass to compare identity and not just printed form.
  TExpToken* nullif = tree->Left->Left;
  TExpToken* last_autoinc = tree->Left->Right;
  ASSERT_EQ(nullif->ArgumentCount(), 3u);
  TExpToken* scratch = nullif->GetArgument(2);
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(Describe(*scratch), "4/0/2/0");
  EXPECT_EQ(scratch->Kind, 0);
  ASSERT_EQ(block.tables.size(), 1u);
  EXPECT_EQ(block.tables[0]->TableName(), "orders");
  EXPECT_EQ(last_autoinc->SourceTable, block.tables[0].get());

  // A pass that did not recognise its own work would add a fourth argument, a second "orders"
  // table, or another "= TRUE" around the comparison of b.
  setup.verifier.Verify(tree, true, true);
  EXPECT_EQ(PrintTree(tree), first);
  EXPECT_EQ(nullif->ArgumentCount(), 3u);
  // The same node, not merely an equal one: a replacement would print alike and pass the
  // comparison of the printed trees.
  EXPECT_EQ(nullif->GetArgument(2), scratch);
  EXPECT_EQ(block.tables.size(), 1u);
  EXPECT_EQ(first, "((NULLIF#105(i,6:2,#0()) = LASTAUTOINC#96(1:'orders')) AND (b = 4:1))");
  FreeExpression(tree);
}

// A rewritten boolean NULLIF keeps its scratch node with the copy.
TEST(ExpressionVerifier, RewrittenNodesKeepTheirArguments) {
  EXPECT_EQ(Verify("NULLIF(b, TRUE)", Mode::kFilter), "4/0/2/0 (NULLIF#105(b,4:1,#0()) = 4:1)");
  Harness setup(Mode::kFilter);
  setup.parser.SetText("\n  CAST(i AS BOOLEAN)", 1, 1);
  setup.parser.NextToken();
  TExpToken* tree = setup.parser.ParseExpression(kParsePredicates);
  setup.verifier.Verify(tree, true, true);
  ASSERT_EQ(tree->Kind, kKindBinaryOperator);
  EXPECT_EQ(tree->Left->Parent, tree);
  EXPECT_EQ(tree->Right->Parent, tree);
  EXPECT_EQ(tree->Left->Line, 2u);
  EXPECT_EQ(tree->Left->Column, 3u);
  EXPECT_EQ(tree->Left->Arguments.size(), 1u);
  EXPECT_TRUE(tree->Arguments.empty());
  // Verifying again changes nothing.
  const std::string first = PrintTree(tree);
  setup.verifier.Verify(tree, true, true);
  EXPECT_EQ(PrintTree(tree), first);
  FreeExpression(tree);
}

// A left-deep chain of `height` levels: NOT over NOT ... over TRUE.
TExpToken* NotChain(uint32_t height) {
  // The constant counts as the first level, so the result has height - 1 NOT nodes above it.
  // Building from the leaf up in a loop keeps the call stack flat for any height. The caller owns
  // the tree and releases it with FreeExpression.
  TExpToken* tree = new TExpToken();
  tree->Kind = kKindConstant;
  tree->DataType = kTypeBoolean;
  tree->SetValueSize(2);
  tree->Text = "TRUE";
  for (uint32_t i = 1; i < height; ++i) {
    auto* node = new TExpToken();
    node->Kind = kKindUnaryOperator;
    node->Code = kOpNot;
    node->Text = "NOT";
    node->Line = i;
    node->Left = tree;
    tree = node;
  }
  return tree;
}

// Trees built by hand have not passed the parser's depth limit, so the verifier must keep one of
// its own. A chain of exactly kMaxVerifyDepth levels passes, and with one level more the error
// names the leaf, the only node beyond the limit.
TEST(ExpressionVerifier, TreesBuiltByHandAreBoundedToo) {
  Harness setup(Mode::kSql);
  TExpToken* fits = NotChain(kMaxVerifyDepth);
  EXPECT_EQ(ErrorOf(setup.parser, "", [&](TExpressionParser&) { setup.verifier.Verify(fits, true, false); }), "ok");
  FreeExpression(fits);
  TExpToken* deeper = NotChain(kMaxVerifyDepth + 1);
  EXPECT_EQ(ErrorOf(setup.parser, "", [&](TExpressionParser&) { setup.verifier.Verify(deeper, true, false); }),
            "! Invalid expression TRUE found  in SQL statement @0:0");
  FreeExpression(deeper);
  // Far deeper than the limit and with the rewrite turned on: verification has to end in an error
  // instead of running out of stack, and FreeExpression has to cope with the same depth.
  TExpToken* huge = NotChain(100000);
  EXPECT_NE(ErrorOf(setup.parser, "", [&](TExpressionParser&) { setup.verifier.Verify(huge, true, true); }), "ok");
  FreeExpression(huge);
  // An operand missing from a tree built by hand.
  TExpToken lonely;
  lonely.Kind = kKindBinaryOperator;
  lonely.Code = kOpAdd;
  lonely.Text = "+";
  EXPECT_EQ(ErrorOf(setup.parser, "", [&](TExpressionParser&) { setup.verifier.Verify(&lonely, true, false); }),
            "! Invalid expression + found  in SQL statement @0:0");
}

// A parsed tree at the parser's height limit still verifies after its
// deepest leaf was rewritten.
TEST(ExpressionVerifier, ParsedTreesAtTheLimitVerify) {
  // kMaxExpressionDepth - 1 NOTs and the leaf make exactly the height limit. Rewriting b to "b =
  // TRUE" then puts one more level at the bottom, which the verifier must accept.
  std::string text;
  for (uint32_t i = 1; i < kMaxExpressionDepth; ++i) text += "NOT (";
  text += "b";
  text.append(kMaxExpressionDepth - 1, ')');
  // Compares only the eight characters of the type part, as the printed tree is very long.
  EXPECT_EQ(Verify(text, Mode::kFilter).substr(0, 8), "4/0/2/0 ");
}

// The shapes that take the most stack per level, nested as deep as the
// parser accepts them, verify on the default stack of the sanitizer build.
TEST(ExpressionVerifier, CostliestShapesAtTheParserLimitVerify) {
  // One repetition of open and close can add several levels to the tree, so the number of
  // repetitions that fits differs by shape and is searched for instead of computed.
  struct Shape {
    std::string open;
    std::string leaf;
    std::string close;
  };
  const Shape shapes[] = {
      {"CAST(i IN (", "i", ") AS INT)"},
      {"CASE WHEN b IN (", "b", ") THEN b END"},
      {"ABS(-", "i", ")"},
      {"IF(b, ", "i", ", 1)"},
      {"COALESCE(UPPER(", "s", "), 'x')"},
  };
  auto text_of = [](const Shape& shape, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += shape.open;
    text += shape.leaf;
    for (size_t i = 0; i < n; ++i) text += shape.close;
    return text;
  };
  for (const Shape& shape : shapes) {
    // The deepest nesting the parser accepts.
    size_t low = 1;
    size_t high = kMaxExpressionDepth;
    // Binary search for the largest accepted count; it relies on every smaller count being
    // accepted too. Rounding the middle up is needed for it to end: with low 1 and high 2,
    // rounding down would pick 1 again and again.
    while (low < high) {
      const size_t middle = (low + high + 1) / 2;
      if (ParseToString(text_of(shape, middle), 63)[0] != '!') {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    // Guards the search itself. A shape that fails to parse for some reason other than depth would
    // leave low at 1, and the check below would then say nothing about deep nesting.
    EXPECT_GT(low, kMaxExpressionDepth / 4) << shape.open;
    // Filter mode, so that the rewrite of condition leaves runs at this depth as well.
    const std::string result = Verify(text_of(shape, low), Mode::kFilter);
    EXPECT_NE(result[0], '!') << shape.open << " x " << low << ": " << result.substr(0, 200);
  }
}

}  // namespace
}  // namespace engine::testing
