/*
 * Parses, verifies and evaluates expression texts over one fixed row and prints the result as
 * text. EvaluateText chains the steps: ParseVerified builds a tree whose columns ResolveColumn
 * looks up in kColumns, the evaluator calls FillColumn for column values, and ValueText prints the
 * root node. kColumns gives a column its type and size while FillColumn writes its value, so the
 * two must agree on names and widths. ColumnReads is one counter for the whole process, which
 * callers set back themselves. RandomCondition stands apart and writes condition texts over five
 * of the columns.
 */
#include "engine/expressions/tests/eval_support.h"

#include <cstring>
#include <random>
#include <vector>

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/values/calendar.h"

namespace engine::testing {
namespace {

struct Column {
  const char* name;
  TFieldDataType type;
  TFieldSubType sub_type;
  uint32_t size;
  uint8_t scale;
};

// The order matters: ResolveColumn uses the position plus one as the field number, so s is field
// 1, and a column put in front would renumber the rest. A size of 21 leaves room for 20 characters
// and a terminating zero.
constexpr Column kColumns[] = {
    {"s", kTypeString, 0, 21, 0},  {"e", kTypeString, 0, 21, 0},    {"n", kTypeInteger, 0, 4, 0},
    {"i", kTypeInteger, 0, 4, 0},  {"si", kTypeSmallInt, 0, 2, 0},  {"wo", kTypeWord, 0, 2, 0},
    {"li", kTypeLargeInt, 0, 8, 0}, {"f", kTypeFloat, 0, 8, 0},     {"bcd", kTypeBcd, 0, 34, 2},
    {"b", kTypeBoolean, 0, 2, 0},  {"d", kTypeDate, 0, 4, 0},       {"t", kTypeTime, 0, 4, 0},
    {"ts", kTypeTimestamp, 0, 8, 0}, {"bl", kTypeString, 0, 21, 0}, {"m", kTypeBlob, kSubTypeMemo, 8, 0},
    {"ns", kTypeString, 0, 21, 0},
};

// Matches the name exactly, case included. A false return leaves the node untouched.
bool ResolveColumn(TQueryBlock*, TExpToken& node) {
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& c = kColumns[i];
    if (node.ColumnName != c.name) continue;
    node.FieldNumber = static_cast<uint16_t>(i + 1);
    node.DataType = c.type;
    node.SubType = c.sub_type;
    node.SetValueSize(c.size);
    node.Scale = c.scale;
    node.TableName.clear();
    return true;
  }
  return false;
}

// Zeroes the whole value before copying, so the text ends in a zero and no bytes of a longer
// earlier value remain. The text must be shorter than the value size.
void PutString(TExpToken& node, const char* text) {
  const size_t n = std::strlen(text);
  // A memo has no fixed width, so its value is sized to the text: "memo text" has 9 characters and
  // takes 10 bytes.
  if (node.DataType == kTypeBlob) node.SetValueSize(static_cast<uint32_t>(n + 1));
  std::memset(node.Value(), 0, node.ValueSize());
  std::memcpy(node.Value(), text, n);
}

}  // namespace

// Returns a reference so that a test can set the count to zero before an evaluation and read it
// afterwards.
uint32_t& ColumnReads() {
  static uint32_t reads = 0;
  return reads;
}

void FillColumn(void*, uintptr_t, TExpToken& node) {
  ++ColumnReads();
  // Nodes are reused from row to row, so a NULL left by an earlier row has to be cleared here.
  node.IsNull = 0;
  const std::string& c = node.ColumnName;
  uint8_t* v = node.Value();
  const int64_t day = DayFromCivil(2024, 2, 29) + kDayNumberOffset;
  if (c == "s") PutString(node, "Smith");
  if (c == "e") PutString(node, "");
  if (c == "bl") PutString(node, "   ");
  if (c == "m") PutString(node, "memo text");
  if (c == "n" || c == "ns") {
    node.IsNull = 1;
    std::memset(v, 0, node.ValueSize());
  }
  if (c == "i") StoreValue<int32_t>(v, 42);
  if (c == "si") StoreValue<int16_t>(v, -7);
  if (c == "wo") StoreValue<uint16_t>(v, 65535);
  if (c == "li") StoreValue<int64_t>(v, 5000000000);
  if (c == "f") StoreValue<double>(v, 2.5);
  // The currency value counts ten-thousandths, so 123400 is 12.34; the last argument is the
  // column's scale of 2.
  if (c == "bcd") StoreBcdCurrency(v, 123400, 2);
  if (c == "b") StoreValue<uint16_t>(v, 1);
  if (c == "d") StoreValue<int32_t>(v, static_cast<int32_t>(day));
  // A time is the count of milliseconds since midnight: 13:45:30.250 is 49530250.
  if (c == "t") StoreValue<int32_t>(v, ((13 * 60 + 45) * 60 + 30) * 1000 + 250);
  if (c == "ts") {
    const int64_t ts_day = DayFromCivil(2021, 1, 3) + kDayNumberOffset;
    // A timestamp is a double that counts milliseconds, here the day number times the length of a
    // day. Adding a day less one millisecond gives the last millisecond of 2021-01-03.
    StoreValue<double>(v, static_cast<double>(ts_day * kMSecsPerDay + kMSecsPerDay - 1));
  }
}

Tree ParseVerified(std::string_view text, bool filter) {
  TestEngine();
  FakeOwner owner;
  TExpressionParser parser(&owner);
  TExpressionVerifier verifier(&owner);
  // Parser and verifier report errors on their own, so both get the same code and statement name;
  // an error then reads alike whichever step finds it.
  parser.ErrorCode = verifier.ErrorCode = filter ? DUVEZE_INVALIDFILTER : DUVEZE_SQLPARSE;
  parser.StatementName = verifier.StatementName = filter ? "filter expression" : "SQL statement";
  verifier.SetFieldResolver(nullptr, ResolveColumn);
  parser.SetText(text, 1, 1);
  // Loads the first token, which ParseExpression expects to be current.
  parser.NextToken();
  // A filter is parsed without the aggregate flag, an SQL expression with it.
  Tree tree(parser.ParseExpression(filter ? kParsePredicates : kParsePredicates | kParseAggregates));
  verifier.Verify(tree.get(), true, filter);
  return tree;
}

std::string ValueText(const TExpToken& node) {
  if (node.IsNull) return "NULL";
  // The buffer holds at least 601 bytes because the conversion below writes its text, of up to
  // 600, over the source bytes. The extra zero byte ends a string that fills its whole value.
  std::vector<uint8_t> buffer(std::max<uint32_t>(node.ValueSize(), 600) + 1, 0);
  std::memcpy(buffer.data(), node.Value(), std::min(node.ValueSize(), node.ValueCapacity()));
  std::string out = std::to_string(node.DataType) + ":";
  if (node.DataType == kTypeString || node.DataType == kTypeBlob) {
    return out + "'" + reinterpret_cast<const char*>(buffer.data()) + "'";
  }
  if (node.DataType == kTypeBoolean) return out + (LoadValue<uint16_t>(buffer.data()) ? "T" : "F");
  if (!ConvertDataValue(node.DataType, node.ValueSize(), node.Scale, kTypeString, 600, 0, buffer.data(),
                        static_cast<uint32_t>(buffer.size()))) {
    return out + "?";
  }
  return out + reinterpret_cast<const char*>(buffer.data());
}

// The catch covers parsing, verifying and evaluating, so a test can compare an expected error just
// as it compares a value.
std::string EvaluateText(std::string_view text, uint32_t locale) {
  try {
    Tree tree = ParseVerified(text);
    EvaluateExpression(tree.get(), 0, nullptr, locale, FillColumn);
    return ValueText(*tree);
  } catch (...) {
    return DescribeError(std::current_exception());
  }
}

// Each recursive call passes depth - 1 and the nested forms need a depth above 0, so the recursion
// ends; at depth 0 only plain comparisons, lists, ranges and LIKE remain.
std::string RandomCondition(std::mt19937& random, int depth) {
  auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[random() % items.size()]);
  };
  auto number = [&]() {
    // Includes values outside some column types, such as 70000 for a word or -1 below its range,
    // and the row's own 42 and 65535 so that equality can hold.
    return pick({"0", "1", "-1", "2.5", "-2.5", "100000", "-100000", "65535", "70000", "42", "1.5 * 2", "7 - 10"});
  };
  auto text = [&]() { return pick({"'a'", "'ab'", "'b'", "'a*'", "'*'", "'ab*'", "''", "'A'"}); };
  auto like = [&]() { return pick({"'a%'", "'ab%'", "'%'", "'a_%'", "'%b'", "'a'", "'a\\%%'"}); };
  if (depth > 0 && random() % 3 == 0) {
    return "(" + RandomCondition(random, depth - 1) + pick({" AND ", " OR "}) + RandomCondition(random, depth - 1) +
           ")";
  }
  if (depth > 0 && random() % 6 == 0) return "NOT (" + RandomCondition(random, depth - 1) + ")";
  const std::string column = pick({"i", "si", "wo", "f", "s"});
  const std::string op = pick({" = ", " <> ", " < ", " > ", " <= ", " >= "});
  if (column == "s") {
    switch (random() % 4) {
      case 0: return "s" + op + text();
      case 1: return "s LIKE " + like() + " ESCAPE '\\'";
      case 2: return "s NOT LIKE " + like() + " ESCAPE '\\'";
      default: return "s IN (" + text() + ", " + text() + ")";
    }
  }
  if (depth > 0 && random() % 4 == 0) {
    // A conditional value: CASE keeps its results with their conditions.
    std::string value;
    switch (random() % 5) {
      case 0:
        value = "CASE WHEN " + RandomCondition(random, depth - 1) + " THEN " + number() + " ELSE " + number() + " END";
        break;
      // There is no ELSE here, so a column that meets neither WHEN gives NULL to the comparison
      // around it.
      case 1:
        value = "CASE " + column + " WHEN " + number() + " THEN " + number() + " WHEN " + number() + " THEN " +
                column + " END";
        break;
      case 2:
        value = "CASE WHEN " + RandomCondition(random, depth - 1) + " THEN " + column + " ELSE " + number() + " END";
        break;
      case 3: value = "IF(" + RandomCondition(random, depth - 1) + ", " + number() + ", " + column + ")"; break;
      default: value = "COALESCE(" + column + ", " + number() + ")"; break;
    }
    return value + op + number();
  }
  switch (random() % 4) {
    case 0: return column + " IN (" + number() + ", " + number() + ")";
    case 1: return column + " NOT IN (" + number() + ")";
    case 2: return column + pick({" BETWEEN ", " NOT BETWEEN "}) + number() + " AND " + number();
    default: return column + op + number();
  }
}

}  // namespace engine::testing
