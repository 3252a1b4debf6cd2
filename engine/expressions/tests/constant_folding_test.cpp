/*
 * Checks constant folding, its pattern and conversion helpers, and the tree walkers. Most folding
 * tests parse a text, fold the tree with FoldConstants, and compare either the folded text and
 * shape or the values both trees give after EvaluateExpression. Column values come from a
 * callback: FillColumn supplies a fixed row, FillRandom the row passed as context. The folder
 * returns a separate tree, so source and result each have their own owner. The last tests edit
 * trees and send one of the greatest permitted depth through walkers, folder, stream and
 * evaluator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/constant_folding.h"
#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_stream.h"
#include "engine/expressions/expression_text.h"
#include "engine/expressions/tests/eval_support.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/expressions/tree_walkers.h"
#include "engine/expressions/value_buffer.h"

namespace engine::testing {
namespace {

// A pattern counts when its unescaped wildcards stand at the end alone: abc* and ab** do, a*b* and
// a**b do not. An escape turns the wildcard into plain text, so ab\*c* still ends in one wildcard
// while ab\*\* has none. A pattern of just \* is expected to count.
TEST(ConstantFolding, TrailingWildcardPatterns) {
  struct Case {
    const char* text;
    char escape;
    bool expected;
  };
  const Case cases[] = {
      {"", 0, false},       {"*", 0, true},        {"***", 0, true},     {"*a", 0, false},
      {"abc", 0, false},    {"a*", 0, true},       {"abc*", 0, true},    {"ab\\*", '\\', false},
      {"a\\*", '\\', false}, {"ab**", 0, true},     {"a*b*", 0, false},   {"ab\\*c*", '\\', true},
      {"ab\\*\\*", '\\', false}, {"a**b", 0, false}, {"\\*", '\\', true}, {"*", '*', true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTrailingWildcardPattern(c.text, '*', c.escape), c.expected) << c.text;
  }
}

TEST(ConstantFolding, ConvertConstantClamped) {
  struct Case {
    TFieldDataType source_type;
    double source;  // read as the source type
    TFieldDataType target_type;
    double expected;
    // Tells that the value lay outside the target's range. A lost fraction does not set it: 2.5
    // becomes the integer 2 with clamped false, while 100000 becomes the smallint 32767 with
    // clamped true.
    bool clamped;
  };
  const Case cases[] = {
      {kTypeInteger, 100000, kTypeSmallInt, 32767, true},
      {kTypeInteger, -100000, kTypeSmallInt, -32768, true},
      {kTypeFloat, 2.5, kTypeInteger, 2, false},
      {kTypeFloat, -2.9, kTypeInteger, -2, false},
      {kTypeFloat, 1e12, kTypeInteger, 2147483647, true},
      {kTypeSmallInt, -1, kTypeWord, 0, true},
      {kTypeInteger, 70000, kTypeWord, 65535, true},
      {kTypeSmallInt, 5, kTypeInteger, 5, false},
      {kTypeLargeInt, 5000000000, kTypeInteger, 2147483647, true},
      {kTypeFloat, 1e30, kTypeLargeInt, 9223372036854775807.0, true},
      {kTypeInteger, 7, kTypeFloat, 7, false},
      {kTypeInteger, 3, kTypeBoolean, 1, false},
      {kTypeInteger, 0, kTypeBoolean, 0, false},
  };
  for (const Case& c : cases) {
    uint8_t source[8] = {};
    switch (c.source_type) {
      case kTypeSmallInt: StoreValue<int16_t>(source, static_cast<int16_t>(c.source)); break;
      case kTypeInteger: StoreValue<int32_t>(source, static_cast<int32_t>(c.source)); break;
      case kTypeLargeInt: StoreValue<int64_t>(source, static_cast<int64_t>(c.source)); break;
      default: StoreValue<double>(source, c.source); break;
    }
    uint8_t target[40] = {};
    bool clamped = false;
    ConvertConstantClamped(c.source_type, source, c.target_type, clamped, target, 0);
    double got = 0;
    switch (c.target_type) {
      case kTypeSmallInt: got = LoadValue<int16_t>(target); break;
      case kTypeInteger: got = LoadValue<int32_t>(target); break;
      case kTypeWord:
      case kTypeBoolean: got = LoadValue<uint16_t>(target); break;
      // The largest int64 has no exact double. The cast and the expected literal round to the same
      // value, so the equality below still holds.
      case kTypeLargeInt: got = static_cast<double>(LoadValue<int64_t>(target)); break;
      default: got = LoadValue<double>(target); break;
    }
    EXPECT_EQ(got, c.expected) << int(c.source_type) << " " << c.source << " -> " << int(c.target_type);
    EXPECT_EQ(clamped, c.clamped) << c.source;
  }
  // A date becomes its midnight; a timestamp its day.
  uint8_t date[4], ts[8];
  // Dates are whole days in an int32, timestamps milliseconds in a double, hence the factor
  // 86400000.
  StoreValue<int32_t>(date, 738000);
  bool clamped = false;
  ConvertConstantClamped(kTypeDate, date, kTypeTimestamp, clamped, ts, 0);
  EXPECT_EQ(LoadValue<double>(ts), 738000.0 * 86400000);
  // This is 0.4 ms before the next midnight. The expected day is 738001, as rounding to the
  // nearest millisecond gives; plain truncation would give 738000.
  StoreValue<double>(ts, 738000.0 * 86400000 + 86399999.6);
  ConvertConstantClamped(kTypeTimestamp, ts, kTypeDate, clamped, date, 0);
  EXPECT_EQ(LoadValue<int32_t>(date), 738001);
}

// The folded tree's text form, with kind-3 nodes marked by their compare
// length and ignore-case flag.
std::string Describe(const TExpToken* node) {
  // The mark [3:2,0] is a compare of length 2 with case counted, [ic] the ignore-case flag on a
  // node of another kind. Marks are taken from the top node and its right child, so changes deeper
  // in the tree show in the SQL text alone.
  if (node == nullptr) return "";
  std::string out = ExpressionToSQL(node);
  if (node->Kind == kKindCompareOperator) {
    out += " [3:" + std::to_string(node->OptimizerIndex) + "," + std::to_string(node->OptimizerFlags[0]) + "]";
  } else if (node->OptimizerFlags[0] != 0) {
    out += " [ic]";
  }
  if (node->Right != nullptr && node->Right->Converted) out += " [converted]";
  return out;
}

std::string Folded(const char* text, uint8_t no_partial, uint8_t case_insensitive, bool filter = true) {
  Tree tree = ParseVerified(text, filter);
  Tree folded(FoldConstants(tree.get(), nullptr, FillColumn, no_partial, case_insensitive, 0));
  return Describe(folded.get()) + " -> " + ValueText(*folded);
}

// With no_partial 0 a trailing * makes = a prefix compare: 'Sm*' keeps 'Sm' and length 2, and a
// lone * becomes a constant condition. With no_partial 1 the star stays in the text and the length
// is 0. LIKE with wildcards at the end alone becomes = or <> on the prefix even then, so 'abc%%'
// gives 'abc' and length 3. Other LIKE patterns, and '%' by itself, stay as they are.
TEST(ConstantFolding, PartialComparesAndLikePrefixes) {
  struct Case {
    const char* text;
    uint8_t no_partial, case_insensitive;
    const char* expected;
  };
  // Values after " -> " are of an unevaluated node (zero buffers), so only
  // the shape counts here.
  const Case cases[] = {
      {"s = 'Sm*'", 0, 0, "s = 'Sm' [3:2,0]"},
      {"s = '*'", 0, 0, "TRUE = TRUE"},
      {"s <> '*'", 0, 0, "TRUE <> TRUE"},
      {"s = 'Sm*'", 1, 0, "s = 'Sm*' [3:0,0]"},
      {"s = 'Smith'", 1, 0, "s = 'Smith'"},
      {"s = 'Smith'", 1, 1, "s = 'Smith' [3:0,1]"},
      {"s LIKE 'abc%'", 1, 0, "s = 'abc' [3:3,0]"},
      {"s NOT LIKE 'abc%%'", 1, 0, "s <> 'abc' [3:3,0]"},
      {"s LIKE 'a_c%'", 1, 0, "s LIKE 'a_c%'"},
      {"s LIKE '%abc'", 1, 0, "s LIKE '%abc'"},
      {"s LIKE 'abc'", 1, 0, "s LIKE 'abc'"},
      {"s LIKE '%'", 1, 0, "s LIKE '%'"},
      // The kept prefix is unescaped: a\\b% compares the text a\b.
      {"s LIKE 'a\\\\b%' ESCAPE '\\'", 1, 0, "s = 'a\\b' [3:3,0]"},
      {"s LIKE 'ab\\%%' ESCAPE '\\'", 1, 0, "s = 'ab%' [3:3,0]"},
      {"UPPER(s) = UPPER('x')", 1, 0, "UPPER(s) = UPPER('x') [ic]"},
      {"UPPER(s) IN (UPPER('x'), UPPER('y'))", 1, 0, "UPPER(s) IN (UPPER('x') , UPPER('y')) [ic]"},
      {"UPPER(s) LIKE UPPER('x%')", 1, 0, "UPPER(s) = 'X' [3:1,1]"},
  };
  for (const Case& c : cases) {
    std::string got = Folded(c.text, c.no_partial, c.case_insensitive);
    EXPECT_EQ(got.substr(0, got.find(" -> ")), c.expected) << c.text;
  }
}

// TRUE <> TRUE replaces a condition that no value of the column meets, such as a smallint equal to
// 100000. Where a constant is cut to the column's type, the operator changes to make up for it.
// 2.5 is cut to 2, so i < 2.5 must become <= to keep i = 2, while i > 2.5 can stay. -2.5 is cut
// upward to -2, so i <= -2.5 must become < to leave out -2, and i >= -2.5 can stay. The text still
// shows the constant as written.
TEST(ConstantFolding, ConstantsAndInexactConstantsKeepTheirMeaning) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"si = 100000", "TRUE <> TRUE"},
      {"si <> 100000", "TRUE = TRUE"},
      {"si >= 100000", "si > 100000 [converted]"},
      {"si < 100000", "si <= 100000 [converted]"},
      {"i = 2.5", "TRUE <> TRUE"},
      {"i > 2.5", "i > 2.5"},
      {"i < 2.5", "i <= 2.5"},
      {"i >= -2.5", "i >= -2.5"},
      {"i <= -2.5", "i < -2.5"},
      {"wo = -1", "TRUE <> TRUE"},
      {"i = 42", "i = 42"},
      {"i IN (2.5, 42)", "i IN (42)"},
      {"i IN (2.5, 3.5)", "TRUE <> TRUE"},
      {"i NOT IN (2.5)", "TRUE = TRUE"},
      {"i BETWEEN 1.5 AND 42", "i > 1.5 AND i <= 42"},
      {"i NOT BETWEEN 1.5 AND 42", "NOT i > 1.5 AND i <= 42"},
      {"-(5) + i", "-5 + i"},
      {"NOT (1 = 2)", "NOT 1 = 2"},
  };
  for (const Case& c : cases) {
    std::string got = Folded(c.text, 1, 0, false);
    EXPECT_EQ(got.substr(0, got.find(" -> ")), c.expected) << c.text;
  }
  // The constants that stand for evaluated subtrees hold their values.
  Tree tree = ParseVerified("-(5) + i");
  Tree folded(FoldConstants(tree.get(), nullptr, FillColumn, 1, 0, 0));
  // ValueText gives the type's code and the value: 6 is an integer, 5 a smallint and 4 a boolean.
  // No evaluation runs before these checks, so the values come from the folder itself.
  EXPECT_EQ(ValueText(*folded->Left), "6:-5");
  EXPECT_EQ(folded->Left->Kind, kKindConstant);
  Tree not_tree = ParseVerified("NOT (1 = 2)");
  Tree not_folded(FoldConstants(not_tree.get(), nullptr, FillColumn, 1, 0, 0));
  EXPECT_EQ(not_folded->Kind, kKindConstant);
  EXPECT_EQ(ValueText(*not_folded), "4:T");
  Tree si = ParseVerified("si >= 100000");
  Tree si_folded(FoldConstants(si.get(), nullptr, FillColumn, 1, 0, 0));
  // 100000 was clamped to the smallint limit, and no smallint is greater than 32767. That is why
  // >= had to become >: with >= the value 32767 would match.
  EXPECT_EQ(ValueText(*si_folded->Right), "5:32767");
  EXPECT_EQ(si_folded->Right->Converted, 1);
}

// An integer compared with a boolean asks whether the integer is not zero
// (i = 42 here): a boolean constant keeps its type instead of becoming 1.
TEST(ConstantFolding, BooleanConstantsAgainstIntegersKeepTheirMeaning) {
  const char* const texts[] = {"i = TRUE",      "i <> TRUE",    "i IN (TRUE)", "i NOT IN (TRUE)",
                               "li = TRUE",     "wo <> TRUE",   "si = FALSE",  "i = (1 = 1)",
                               "i IN (2, TRUE)", "wo = (NOT FALSE)"};
  for (const char* text : texts) {
    Tree tree = ParseVerified(text);
    // The unfolded tree provides the expected value, since the texts are not all true. For i =
    // TRUE a constant turned into 1 would ask 42 = 1 and show up as a difference.
    EvaluateExpression(tree.get(), 0, nullptr, 0, FillColumn);
    Tree folded(FoldConstants(tree.get(), nullptr, FillColumn, 1, 0, 0));
    ASSERT_NE(folded, nullptr) << text;
    EvaluateExpression(folded.get(), 0, nullptr, 0, FillColumn);
    EXPECT_EQ(ValueText(*folded), ValueText(*tree)) << text << " folded " << ExpressionToSQL(folded.get());
  }
}

// CASE's results stay with its conditions, whether the results, the
// conditions or both are constants; the other functions that choose among
// their arguments fold like CASE. Every condition holds on FillColumn's row
// (i = 42, si = -7, n NULL, s 'Smith').
TEST(ConstantFolding, ConditionalValuesKeepTheirChoices) {
  // Each text is true on the fixed row, so a fold that picks the wrong result or loses the
  // condition gives something other than 4:T. The unfolded tree is checked as well, which tells a
  // wrong text from a wrong fold.
  const char* const texts[] = {
      "CASE WHEN i = 42 THEN 1 ELSE 0 END = 1",
      "CASE WHEN i = 5 THEN 1 ELSE 0 END = 0",
      "NOT (CASE WHEN i = 42 THEN 1 ELSE 0 END IS NULL)",
      "CASE i WHEN 5 THEN 'x' WHEN 42 THEN 'y' ELSE 'z' END = 'y'",
      "CASE WHEN 1 = 1 THEN i ELSE 0 END = 42",
      "CASE WHEN 1 = 2 THEN 0 ELSE si END = -7",
      "CASE WHEN n IS NULL THEN 2 END = 2",
      "CASE WHEN i = 5 THEN 2 END IS NULL",
      "CASE WHEN i > 40 THEN CASE WHEN si < 0 THEN 1 ELSE 2 END ELSE 3 END = 1",
      "i IN (CASE WHEN si < 0 THEN 42 ELSE 0 END, 5)",
      "CASE WHEN s LIKE 'Sm%' THEN 2.5 ELSE 1 END > 2",
      "IF(i = 42, 1, 0) = 1",
      "IFNULL(n, 1, 2) = 1",
      "COALESCE(n, 7) = 7",
      "NULLIF(i, 42) IS NULL",
      "NULLIF(i, 5) = 42",
  };
  for (const char* text : texts) {
    Tree tree = ParseVerified(text);
    Tree folded(FoldConstants(tree.get(), nullptr, FillColumn, 1, 0, 0));
    ASSERT_NE(folded, nullptr) << text;
    EvaluateExpression(tree.get(), 0, nullptr, 0, FillColumn);
    EvaluateExpression(folded.get(), 0, nullptr, 0, FillColumn);
    EXPECT_EQ(ValueText(*tree), "4:T") << text;
    EXPECT_EQ(ValueText(*folded), "4:T") << text << " folded " << ExpressionToSQL(folded.get());
  }
}

// Random rows over the columns the generated trees read.
struct RandomRow {
  int32_t i;
  int16_t si;
  uint16_t wo;
  double f;
  std::string s;
  bool i_null;
  bool s_null;
};

// context must point to a RandomRow. The test passes one for evaluation but null for folding, so
// the folder must not ask for column values. A column name not listed here gets IsNull cleared and
// keeps its old value.
void FillRandom(void* context, uintptr_t, TExpToken& node) {
  const RandomRow& row = *static_cast<const RandomRow*>(context);
  node.IsNull = 0;
  const std::string& c = node.ColumnName;
  if (c == "i") {
    StoreValue<int32_t>(node.Value(), row.i_null ? 0 : row.i);
    node.IsNull = row.i_null;
  } else if (c == "si") {
    StoreValue<int16_t>(node.Value(), row.si);
  } else if (c == "wo") {
    StoreValue<uint16_t>(node.Value(), row.wo);
  } else if (c == "f") {
    StoreValue<double>(node.Value(), row.f);
  } else if (c == "s") {
    // The whole buffer is cleared first, so nothing remains of a longer text from an earlier row.
    // Copying at most ValueSize() - 1 bytes leaves room for the terminating zero.
    std::memset(node.Value(), 0, node.ValueSize());
    if (!row.s_null) std::memcpy(node.Value(), row.s.data(), std::min<size_t>(row.s.size(), node.ValueSize() - 1));
    node.IsNull = row.s_null;
  }
}

// Random verified trees over random rows: folded and unfolded agree
// (locale 0, no partial compares, case counted).
TEST(ConstantFolding, FoldedTreesAgreeWithUnfolded) {
  // The fixed seed repeats the same number sequence on each run, so a failure can be reproduced.
  // The loops make 600 trees with 20 rows each, 12000 comparisons.
  std::mt19937 random(77);
  const char* const texts[] = {"", "a", "ab", "abc", "b", "a*", "*", "A", "a%", "ab*"};
  for (int t = 0; t < 600; ++t) {
    const std::string text = RandomCondition(random, 2);
    Tree tree = ParseVerified(text);
    Tree folded(FoldConstants(tree.get(), nullptr, FillRandom, 1, 0, 0));
    ASSERT_NE(folded, nullptr) << text;
    for (int r = 0; r < 20; ++r) {
      // The values lie at and beyond the 16-bit limits, where folding has to clamp. The narrowing
      // casts wrap them: 100000 becomes -31072 as a smallint and 34464 as a word. f takes an extra
      // 0.5 about half the time, so whole and fractional values both occur.
      const int32_t ints[] = {0, 1, -1, 2, -2, 3, 42, 100000, -100000, 32767, -32768, 65535, 70000};
      RandomRow row{ints[random() % std::size(ints)],
                    static_cast<int16_t>(ints[random() % std::size(ints)]),
                    static_cast<uint16_t>(ints[random() % std::size(ints)]),
                    ints[random() % std::size(ints)] + (random() % 2 ? 0.5 : 0.0),
                    texts[random() % std::size(texts)],
                    random() % 5 == 0,
                    random() % 5 == 0};
      // Both trees are used again for all 20 rows, so evaluation must overwrite whatever the
      // previous row left in their nodes.
      EvaluateExpression(tree.get(), 0, &row, 0, FillRandom);
      EvaluateExpression(folded.get(), 0, &row, 0, FillRandom);
      ASSERT_EQ(ValueText(*folded), ValueText(*tree))
          << text << " folded " << ExpressionToSQL(folded.get()) << " row i=" << row.i << " null " << row.i_null
          << " si=" << row.si << " wo=" << row.wo << " f=" << row.f << " s='" << row.s << "' null " << row.s_null;
    }
  }
}

TEST(TreeWalkers, Tests) {
  Tree sum = ParseVerified("SUM(li) * 2");
  Tree qty = ParseVerified("SUM(li) * i");
  // The column inside SUM counts as a reference, but not as one outside an aggregate; the bare i
  // in the second text does.
  EXPECT_FALSE(ContainsNonAggregateReference(sum.get()));
  EXPECT_TRUE(ContainsNonAggregateReference(qty.get()));
  EXPECT_TRUE(ContainsReference(sum.get()));
  EXPECT_TRUE(ContainsAggregate(sum.get()));
  EXPECT_TRUE(ContainsConstant(sum.get()));
  Tree plain = ParseVerified("i + si > 2 OR s IN ('a', 'b')");
  EXPECT_FALSE(ContainsAggregate(plain.get()));
  EXPECT_FALSE(ContainsNotOperator(plain.get()));
  EXPECT_EQ(FindReference(plain.get())->ColumnName, "i");
  // For IN the last token node is the predicate itself, not the constant 'b'.
  EXPECT_EQ(LastTokenNode(plain.get())->Kind, kKindPredicate);
  Tree last = ParseVerified("i + si > f");
  EXPECT_EQ(LastTokenNode(last.get())->ColumnName, "f");
  Tree negated = ParseVerified("i > 1 AND NOT (si = 2)");
  EXPECT_TRUE(ContainsNotOperator(negated.get()));
  EXPECT_FALSE(ContainsTextSearch(negated.get()));
  Tree constant = ParseVerified("1 + 2");
  EXPECT_FALSE(ContainsReference(constant.get()));
  EXPECT_EQ(FindReference(constant.get()), nullptr);
}

TEST(TreeWalkers, Edits) {
  Tree tree = ParseVerified("i > 5");
  TExpToken& node = ReverseComparison(*tree);
  EXPECT_EQ(ExpressionToSQL(&node), "5 > i");
  // The operands trade places and the code is mirrored, while the text still shows the operator as
  // written. The code therefore needs its own check.
  EXPECT_EQ(node.Code, kOpLess);
  const std::pair<TExpOperatorCode, TExpOperatorCode> mirrors[] = {
      {kOpGreater, kOpLess}, {kOpLess, kOpGreater}, {kOpGreaterEqual, kOpLessEqual},
      {kOpLessEqual, kOpGreaterEqual}, {kOpEqual, kOpEqual}, {kOpNotEqual, kOpNotEqual}};
  for (auto [from, to] : mirrors) {
    TExpToken n;
    n.Code = from;
    MirrorOperator(n);
    EXPECT_EQ(n.Code, to);
  }
  Tree both = ParseVerified("(i + 1) > (si - 2)");
  TExpToken* a = both->Left->Left;   // i
  TExpToken* b = both->Right->Right;  // 2
  // The nodes themselves move, not their contents: a and b still point to i and 2 afterwards. The
  // parent links must follow, which the text alone would not show.
  ExchangeTreeNodes(*a, *b);
  EXPECT_EQ(ExpressionToSQL(both.get()), "2 + 1 > si - i");
  EXPECT_EQ(a->Parent, both->Right);
  EXPECT_EQ(b->Parent, both->Left);

  // With a null list the first condition becomes the root; the second call puts an AND above both.
  // Each release hands the condition over, and owned takes the finished tree.
  TExpToken* conditions = nullptr;
  AppendAndCondition(conditions, ParseVerified("i = 1").release());
  AppendAndCondition(conditions, ParseVerified("si = 2").release());
  Tree owned(conditions);
  EXPECT_EQ(ExpressionToSQL(owned.get()), "i = 1 AND si = 2");
  EXPECT_EQ(owned->Kind, kKindBinaryOperator);
  EXPECT_EQ(owned->DataType, kTypeBoolean);
}

// A tree at the depth limit passes every walker, the folder, the stream
// and the evaluator.
TEST(TreeWalkers, TreeAtTheDepthLimit) {
  Tree tree = ParseVerified("i");
  // Starts at height 1 and puts one addition on top per round, so the result has height
  // kMaxExpressionDepth exactly. The tree leans left, with the column i at the bottom.
  for (uint32_t height = 1; height < kMaxExpressionDepth; ++height) {
    Tree one = ParseVerified("1");
    auto* plus = new TExpToken();
    plus->Kind = kKindBinaryOperator;
    plus->Code = kOpAdd;
    plus->Text = "+";
    plus->DataType = kTypeInteger;
    plus->SetValueSize(4);
    plus->Left = tree.release();
    plus->Right = one.release();
    // These nodes are made without the parser, so the parent links are set by hand.
    plus->Left->Parent = plus->Right->Parent = plus;
    tree.reset(plus);
  }
  EXPECT_TRUE(ContainsReference(tree.get()));
  EXPECT_TRUE(ContainsNonAggregateReference(tree.get()));
  EXPECT_TRUE(ContainsConstant(tree.get()));
  EXPECT_FALSE(ContainsNotOperator(tree.get()));
  EXPECT_FALSE(ContainsTextSearch(tree.get()));
  EXPECT_FALSE(ContainsAggregate(tree.get()));
  EXPECT_EQ(FindReference(tree.get())->ColumnName, "i");
  EXPECT_NE(LastTokenNode(tree.get()), nullptr);
  // The single i is 1 character, and each round adds the 4 characters of " + 1".
  EXPECT_EQ(ExpressionToSQL(tree.get()).size(), 1 + 4 * (kMaxExpressionDepth - 1));
  EvaluateExpression(tree.get(), 0, nullptr, 0, FillColumn);
  EXPECT_EQ(ValueText(*tree), "6:" + std::to_string(42 + kMaxExpressionDepth - 1));
  Tree folded(FoldConstants(tree.get(), nullptr, FillColumn, 1, 0, 0));
  // Nothing can be folded: the left side of every addition contains the column, so no two
  // constants meet.
  EXPECT_TRUE(TreesEqual(folded.get(), tree.get()));
  std::vector<uint8_t> buffer;
  WriteExpressionToBuffer(tree.get(), buffer, true);
  TExpToken* back = nullptr;
  ReadExpressionFromBuffer(buffer, back, true);
  Tree owned(back);
  EXPECT_TRUE(TreesEqual(owned.get(), tree.get()));
  // Encoding and decoding must cancel out and give back an equal tree.
  EncodeExpressionKinds(owned.get());
  DecodeExpressionKinds(owned.get());
  EXPECT_TRUE(TreesEqual(owned.get(), tree.get()));
}

}  // namespace
}  // namespace engine::testing
