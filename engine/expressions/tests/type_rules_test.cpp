// The operator type rules against an independent transcription of their
// tables, and the agreement of the verifier with the operators: whatever
// the verifier admits, the operators compute, in the size it gave.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/expressions/type_rules.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_operators.h"

namespace engine::testing {
namespace {

// --- The tables, transcribed -------------------------------------------------------------

using Set = std::vector<int>;

// Types and sub-types are checked independently, so a set admits every combination of its two
// lists, including ones that Universe never builds. An empty set admits nothing.
struct TypeSet {
  Set types;
  Set subs;
  bool Has(int type, int sub) const {
    return std::find(types.begin(), types.end(), type) != types.end() &&
           std::find(subs.begin(), subs.end(), sub) != subs.end();
  }
};

const Set S0 = {0};
const Set SN = {0, 21, 29};
const Set SI = {0, 29};
const Set SS = {0, 31, 50};
const Set ST = {0, 22, 31, 50};
const Set kInts = {5, 6, 12, 18};
const Set kNums = {5, 6, 7, 8, 12, 18};
// The sub-type 32 is left out, here and in the other sets, which makes the operand {1, 32} a probe
// for refusals.
const TypeSet kAny = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}, {0, 21, 22, 26, 29, 31, 50}};

// How the right operand is checked once the left one passed.
enum class Rule { kSet, kStringRule, kMemoStringRule, kFails, kUnchecked };
// For kSet the allowed right operands are listed in set; the string and memo rules leave it empty,
// because their set depends on the operands and is built in ExpectedRefusal.
struct RightRule {
  Rule rule = Rule::kUnchecked;
  TypeSet set;
};
RightRule Of(Set types, Set subs) { return {Rule::kSet, {std::move(types), std::move(subs)}}; }
const RightRule kString{Rule::kStringRule, {}};
const RightRule kMemo{Rule::kMemoStringRule, {}};

struct Row {
  Set codes;
  TypeSet left;
  std::map<int, RightRule> right;  // by left type; missing: not checked
};

// Gives each listed type the same rule on top of the entries in more; where both name a type, the
// listed one wins. The map is passed and returned by value, so calls can be nested, as the row for
// code 17 does.
std::map<int, RightRule> ForEach(const Set& types, const RightRule& rule, std::map<int, RightRule> more = {}) {
  for (int t : types) more[t] = rule;
  return more;
}

// Each row covers the operator codes that share their operand rules. A left type that is admitted
// but has no entry in right leaves the right operand unchecked: under codes 5 to 8, a left operand
// of type 9 or 15 goes with anything. Codes and types are plain numbers, so a renumbered enum
// value shows up as a mismatch instead of changing both sides together.
const std::vector<Row>& BinaryRows() {
  static const std::vector<Row> rows = {
      {{10, 11}, {{4}, S0}, {{4, Of({4}, S0)}}},
      {{3, 4},
       kAny,
       ForEach(kInts, Of({4, 5, 6, 7, 8, 12, 18}, SN),
               {{1, kString},
                {2, Of({2, 11}, S0)},
                {3, kMemo},
                {4, Of({4, 5, 6, 12, 18}, SI)},
                {7, Of(kNums, SN)},
                {8, Of(kNums, SN)},
                {9, Of({9, 15}, S0)},
                {15, Of({9, 15}, S0)},
                {10, Of({10}, S0)},
                {11, Of({2, 11}, S0)}})},
      {{5, 6, 7, 8},
       {{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}, {0, 21, 22, 29, 31, 50}},
       ForEach(kNums, Of(kNums, SN),
               {{1, kString}, {2, Of({2, 11}, S0)}, {3, kMemo}, {10, Of({10}, S0)}, {11, Of({2, 11}, S0)}})},
      {{17},
       {{1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 22, 29, 31, 50}},
       ForEach(kInts, Of({2, 5, 6, 7, 8, 10, 11, 12, 18}, SN),
               ForEach({2, 10, 11}, Of(kInts, SI), {{1, kString}, {3, kMemo}, {7, Of(kNums, SN)}, {8, Of(kNums, SN)}}))},
      {{18},
       {{2, 5, 6, 7, 8, 10, 11, 12, 18}, SN},
       ForEach(kNums, Of(kNums, SN),
               {{2, Of({2, 5, 6, 12, 18}, SI)}, {10, Of({5, 6, 10, 12, 18}, SI)}, {11, Of({2, 5, 6, 10, 11, 12, 18}, SI)}})},
      {{19, 20}, {kNums, SN}, ForEach(kNums, Of(kNums, SN))},
      {{72}, {kInts, SI}, ForEach(kInts, Of(kInts, SI))},
  };
  return rows;
}

bool In(const Set& set, int value) { return std::find(set.begin(), set.end(), value) != set.end(); }

// The result type table, tried as (left, right) and then (right, left).
int ResultRow(int code, int a, int b) {
  const Set small = {5, 6, 12};
  struct Entry {
    Set codes;
    Set first;
    Set second;
    int result;
  };
  static const std::vector<Entry> table = {
      {{17}, {1}, {1}, 1},
      {{17}, {1}, {3}, 3},
      {{17}, {3}, {3}, 3},
      {{17, 18}, {2}, kInts, 2},
      {{17, 18}, {10}, kInts, 10},
      {{17, 18}, {11}, kInts, 11},
      {{17, 18, 19}, small, small, 6},
      {{17, 18, 19}, {18}, kInts, 18},
      {{17, 18, 19, 20}, {7}, kNums, 7},
      {{17, 18, 19, 20}, {8}, {5, 6, 8, 12, 18}, 8},
      {{18}, {2}, {2}, 6},
      {{18}, {10}, {10}, 6},
      {{18}, {2, 10, 11}, {11}, 7},
      {{20}, kInts, kInts, 7},
      {{72}, small, small, 6},
      {{72}, {18}, kInts, 18},
  };
  // The first matching entry decides, and 0 means that this order of operands has no entry. Some
  // pairs stand in the table in one order only: (8, 7) finds nothing under code 17, while (7, 8)
  // gives 7.
  for (const Entry& e : table) {
    if (In(e.codes, code) && In(e.first, a) && In(e.second, b)) return e.result;
  }
  return 0;
}

// Codes 3 to 8, 10 and 11 give type 4 whatever the operands are. For the others the swapped order
// is tried only when the first finds nothing: code 17 on (5, 2) fails, then (2, 5) gives 2.
int ExpectedResultType(int code, int l, int r) {
  if ((code >= 3 && code <= 8) || code == 10 || code == 11) return 4;
  const int type = ResultRow(code, l, r);
  return type != 0 ? type : ResultRow(code, r, l);
}

// Answers for one order of the operands. Sub-type 21 survives codes 17 to 20 when its partner is
// numeric, but not code 72; code 17 with a type 3 operand gives 22 whatever sub-type that operand
// had.
int SubRow(int code, int a, int a_sub, int b) {
  const bool money = a == 7 && a_sub == 21 && In(kNums, b);
  if (code == 17 && a == 3) return 22;
  if (code == 17 && a == 1 && b == 1) return 0;
  if (In({17, 18, 19, 20}, code) && money) return 21;
  return 0;
}

// A 0 from the first order may mean "plain" or "no entry", so the swapped order is tried for both.
// Code 17 on types (1, 3) gives 0 first and then 22 through (3, 1).
int ExpectedSubType(int code, int l, int l_sub, int r, int r_sub) {
  const int sub = SubRow(code, l, l_sub, r);
  return sub != 0 ? sub : SubRow(code, r, r_sub, l);
}

// --- The universe of operands ------------------------------------------------------------

struct Operand {
  int type;
  int sub;
};

// Builds 22 operands: the untyped NULL, fourteen plain types and seven with a sub-type. Every pair
// test walks all 484 combinations, so adding one here widens each of those tests.
std::vector<Operand> Universe() {
  std::vector<Operand> all = {{0, 0}};  // an untyped NULL
  for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}) {
    all.push_back({type, 0});
    if (type == 1) all.insert(all.end(), {{1, 31}, {1, 32}, {1, 50}});
    if (type == 3) all.insert(all.end(), {{3, 22}, {3, 26}});
    if (type == 7) all.push_back({7, 21});
    if (type == 6) all.push_back({6, 29});
  }
  return all;
}

// "L" or "R": the operand the rules refuse; "" when they admit the pair.
std::string ExpectedRefusal(const Row& row, const Operand& l, const Operand& r, bool allow_null) {
  auto passes = [&](const Operand& o, const TypeSet& set) { return (allow_null && o.type == 0) || set.Has(o.type, o.sub); };
  // The left operand is judged first, so when both are wrong the refusal names "L".
  if (!passes(l, row.left)) return "L";
  const auto rule = row.right.find(l.type);
  // An admitted NULL on the left has no type to measure the right one against, so any right
  // operand passes.
  if (l.type == 0 || rule == row.right.end()) return "";
  TypeSet set;
  switch (rule->second.rule) {
    case Rule::kSet: set = rule->second.set; break;
    // A right operand of type 1 needs a sub-type from SS. Any other must be of type 3 with a
    // sub-type from ST, so {3, 22} passes and {3, 26} does not.
    case Rule::kStringRule: set = r.type == 1 ? TypeSet{{1}, SS} : TypeSet{{1, 3}, ST}; break;
    case Rule::kMemoStringRule:
      // With any other left sub-type the set stays empty and refuses every typed right operand:
      // {3, 0} against {1, 0} gives "R". Only a NULL still passes, when allow_null is set.
      if (l.sub == 22) set = r.type == 1 ? TypeSet{{1}, SS} : TypeSet{{1, 3}, ST};
      break;
    case Rule::kFails:
    case Rule::kUnchecked: break;
  }
  return passes(r, set) ? "" : "R";
}

// The text serves as a label: the verifier's message quotes it, and that is how a test learns
// which operand was refused.
std::unique_ptr<TExpToken> NodeOf(const Operand& o, const char* text) {
  auto node = std::make_unique<TExpToken>();
  node->Text = text;
  node->Kind = kKindReference;
  node->DataType = static_cast<TFieldDataType>(o.type);
  node->SubType = static_cast<TFieldSubType>(o.sub);
  return node;
}

// Turns the verifier's errors into short strings that can be compared with the expected refusal.
// The verifier and parser are reused for every pair of a test.
struct Verifier {
  TExpressionParser parser{nullptr};
  TExpressionVerifier verifier{nullptr};
  Verifier() {
    verifier.ErrorCode = DUVEZE_SQLPARSE;
    verifier.StatementName = "SQL statement";
  }
  // "" when `check` passes, else the Text of the node it refused.
  template <typename F>
  std::string Refusal(F check) {
    const std::string error = ErrorOf(parser, "", [&](TExpressionParser&) { check(); });
    if (error == "ok") return "";
    // The phrase is 14 characters long, so the single character after it is the label of the
    // refused node; labels must therefore be one character. A message without the phrase is
    // returned whole, which fails the comparison and shows the unexpected error.
    const size_t found = error.find("instead found ");
    return found == std::string::npos ? error : error.substr(found + 14, 1);
  }
};

// Checks three things for each code and pair: which operand is refused, with and without NULL
// allowed, and the result type and sub-type. The two result functions are compared for refused
// pairs as well, so they must follow the tables on every input.
TEST(OperatorTypeRules, BinaryOperandsAndResultsOverEveryPair) {
  Verifier v;
  const std::vector<Operand> universe = Universe();
  int admitted = 0;
  for (const Row& row : BinaryRows()) {
    for (int code : row.codes) {
      for (const Operand& l : universe) {
        for (const Operand& r : universe) {
          auto left = NodeOf(l, "L");
          auto right = NodeOf(r, "R");
          for (bool allow_null : {false, true}) {
            const std::string refused = v.Refusal([&] {
              v.verifier.CheckBinaryOperands(static_cast<TExpOperatorCode>(code), *left, allow_null, *right);
            });
            ASSERT_EQ(refused, ExpectedRefusal(row, l, r, allow_null))
                << "code " << code << " (" << l.type << "," << l.sub << ") (" << r.type << "," << r.sub
                << ") null " << allow_null;
            admitted += refused.empty();
          }
          EXPECT_EQ(BinaryResultType(static_cast<TExpOperatorCode>(code), l.type, r.type),
                    ExpectedResultType(code, l.type, r.type))
              << "code " << code << " " << l.type << " " << r.type;
          EXPECT_EQ(BinaryResultSubType(static_cast<TExpOperatorCode>(code), l.type, l.sub, r.type, r.sub),
                    ExpectedSubType(code, l.type, l.sub, r.type, r.sub))
              << "code " << code << " (" << l.type << "," << l.sub << ") (" << r.type << "," << r.sub << ")";
        }
      }
    }
  }
  // Guards against an empty success: if both sides refused everything, the comparisons above would
  // still agree.
  EXPECT_GT(admitted, 1000);
}

TEST(OperatorTypeRules, UnaryOperands) {
  Verifier v;
  for (const Operand& o : Universe()) {
    auto operand = NodeOf(o, "X");
    for (bool allow_null : {false, true}) {
      const bool null_passes = allow_null && o.type == 0;
      const bool not_ok = null_passes || (o.type == 4 && o.sub == 0);
      // Both sign operators take a numeric type with a sub-type from SN, so {7, 21} and {6, 29}
      // pass.
      const bool sign_ok = null_passes || (In(kNums, o.type) && In(SN, o.sub));
      EXPECT_EQ(v.Refusal([&] { v.verifier.CheckUnaryOperand(kOpNot, *operand, allow_null); }), not_ok ? "" : "X");
      for (TExpOperatorCode code : {kOpNegate, kOpPlusSign}) {
        EXPECT_EQ(v.Refusal([&] { v.verifier.CheckUnaryOperand(code, *operand, allow_null); }), sign_ok ? "" : "X")
            << o.type << "," << o.sub;
        // A sign keeps the type and sub-type of its operand, and this is asked even of operands
        // that the check refuses.
        EXPECT_EQ(UnaryResultType(code, o.type), o.type);
        EXPECT_EQ(UnaryResultSubType(code, o.sub), o.sub);
      }
    }
    EXPECT_EQ(UnaryResultType(kOpNot, o.type), kTypeBoolean);
    EXPECT_EQ(UnaryResultSubType(kOpNot, o.sub), 0);
  }
}

TEST(OperatorTypeRules, CompatibleArguments) {
  // The same rules as the row for codes 3 and 4, except for type 3, which is handled apart below.
  const std::map<int, RightRule> second = ForEach(
      kInts, Of({4, 5, 6, 7, 8, 12, 18}, SN),
      {{1, kString}, {4, Of({4, 5, 6, 12, 18}, SI)}, {7, Of(kNums, SN)}, {8, Of(kNums, SN)}, {2, Of({2, 11}, S0)},
       {11, Of({2, 11}, S0)}, {10, Of({10}, S0)}, {9, Of({9, 15}, S0)}, {15, Of({9, 15}, S0)}});
  Verifier v;
  const std::vector<Operand> universe = Universe();
  for (const Operand& a : universe) {
    for (const Operand& b : universe) {
      auto first = NodeOf(a, "A");
      auto other = NodeOf(b, "B");
      for (bool allow_null : {false, true}) {
        std::string expected;
        auto passes = [&](const Operand& o, const TypeSet& set) { return (allow_null && o.type == 0) || set.Has(o.type, o.sub); };
        if (!passes(a, kAny)) {
          expected = "A";
        } else if (a.type == 3) {
          // Here type 3 differs from the equality rules. {3, 0} goes with {3, 26}, which equality
          // refuses, while {3, 22} no longer goes with {3, 0}, which equality admits.
          const TypeSet set = a.sub != 22 ? TypeSet{{3}, {0, 22, 26}} : b.type == 1 ? TypeSet{{1}, SS} : TypeSet{{3}, {22}};
          expected = passes(b, set) ? "" : "B";
        } else if (const auto rule = second.find(a.type); rule != second.end()) {
          const TypeSet set = rule->second.rule == Rule::kStringRule
                                  ? (b.type == 1 ? TypeSet{{1}, SS} : TypeSet{{1, 3}, ST})
                                  : rule->second.set;
          expected = passes(b, set) ? "" : "B";
        }
        EXPECT_EQ(v.Refusal([&] { v.verifier.CheckCompatible(*first, *other, allow_null); }), expected)
            << "(" << a.type << "," << a.sub << ") (" << b.type << "," << b.sub << ") null " << allow_null;
      }
    }
  }
}

TEST(OperatorTypeRules, CastSources) {
  const TypeSet to_number{{1, 4, 5, 6, 7, 8, 9, 12, 15, 18}, {0, 21, 29, 31}};
  // Keyed by target type. Targets without an entry, namely 1, 3, 9 and 15, take any source, even
  // the untyped NULL.
  const std::map<int, TypeSet> sources = {
      {4, to_number}, {5, to_number}, {6, to_number}, {7, to_number}, {8, to_number}, {12, to_number},
      {18, to_number}, {2, {{1, 2, 9, 11, 15}, {0, 31}}}, {10, {{1, 9, 10, 11, 15}, {0, 31}}},
      {11, {{1, 2, 9, 10, 11, 15}, {0, 31}}}};
  Verifier v;
  const std::vector<Operand> universe = Universe();
  for (const Operand& t : universe) {
    for (const Operand& s : universe) {
      auto target = NodeOf(t, "T");
      auto source = NodeOf(s, "S");
      std::string expected;
      // The target is judged before the source although it is the second argument, so a bad target
      // hides a bad source.
      if (!kAny.Has(t.type, t.sub)) {
        expected = "T";
      } else if (const auto set = sources.find(t.type); set != sources.end()) {
        expected = set->second.Has(s.type, s.sub) ? "" : "S";
      }
      EXPECT_EQ(v.Refusal([&] { v.verifier.CheckCastSource(*source, *target, false); }), expected)
          << "(" << s.type << "," << s.sub << ") to (" << t.type << "," << t.sub << ")";
    }
  }
}

// --- Agreement with the operators ----------------------------------------------------------

// A typed operand holding a small sample value of its type.
std::unique_ptr<TExpToken> SampleOf(const Operand& o) {
  auto node = NodeOf(o, "V");
  node->Kind = kKindConstant;
  uint8_t* v = node->Value();
  switch (o.type) {
    // The untyped operand becomes a real NULL, with no value bytes stored.
    case kTypeNone: node->IsNull = 1; break;
    case kTypeString:
    case kTypeBlob:
      std::memcpy(v, "abc", 4);
      node->SetValueSize(4);
      break;
    case kTypeDate: StoreValue<int32_t>(v, 738000); node->SetValueSize(4); break;
    case kTypeTime: StoreValue<int32_t>(v, 3600000); node->SetValueSize(4); break;
    case kTypeTimestamp: StoreValue<double>(v, 738000.0 * 86400000 + 5); node->SetValueSize(8); break;
    case kTypeBoolean: StoreValue<uint16_t>(v, 1); node->SetValueSize(2); break;
    case kTypeSmallInt: StoreValue<int16_t>(v, 7); node->SetValueSize(2); break;
    case kTypeWord: StoreValue<uint16_t>(v, 9); node->SetValueSize(2); break;
    case kTypeInteger: StoreValue<int32_t>(v, 11); node->SetValueSize(4); break;
    case kTypeLargeInt: StoreValue<int64_t>(v, 13); node->SetValueSize(8); break;
    case kTypeFloat: StoreValue<double>(v, 2.5); node->SetValueSize(8); break;
    case kTypeBcd:
      // The amount is in ten-thousandths, so 12500 is 1.25, stored with two decimals.
      StoreBcdCurrency(v, 12500, 2);
      node->SetValueSize(34);
      node->Scale = 2;
      break;
    default:  // bytes
      std::memcpy(v, "ab", 3);
      node->SetValueSize(10);
      break;
  }
  return node;
}

// Lets the verifier assign the result type and size, then runs the operator on sample values. It
// checks that something was computed and that nothing was written past that size, but not whether
// the value is right.
TEST(OperatorTypeRules, OperatorsComputeWhatTheVerifierAdmits) {
  Verifier v;
  const std::vector<Operand> universe = Universe();
  int computed = 0;
  for (const Row& row : BinaryRows()) {
    for (int code : row.codes) {
      for (const Operand& l : universe) {
        for (const Operand& r : universe) {
          if (code >= kOpGreater && code <= kOpLessEqual && (l.type == kTypeBytes || l.type == kTypeVarBytes)) {
            continue;  // orderings of bytes are outside the rules' promise
          }
          TExpToken node;
          node.Kind = kKindBinaryOperator;
          node.Code = static_cast<TExpOperatorCode>(code);
          node.Text = "op";
          // The node holds plain pointers, so ownership leaves the unique_ptrs here and the loop
          // deletes both operands at its end.
          node.Left = SampleOf(l).release();
          node.Right = SampleOf(r).release();
          const std::string refused = v.Refusal([&] { v.verifier.VerifyNode(&node, nullptr, true, false); });
          if (refused.empty()) {
            // Sentinel bytes over the size the verifier gave and beyond.
            const uint32_t size = node.ValueSize();
            // Filled only after verification, because that is what sets the size. The eight bytes
            // past the size act as a guard zone.
            std::memset(node.Value(), 0xA5, size + 8);
            node.IsNull = 0;
            ApplyBinaryOperator(node.Code, *node.Left, *node.Right, 0, node);
            const uint8_t* value = node.Value();
            // An operator that does nothing leaves IsNull at 0 and every byte at 0xA5. A NULL
            // result counts as computed, since it may leave the value bytes alone.
            bool changed = node.IsNull != 0;
            for (uint32_t i = 0; i < size; ++i) changed |= value[i] != 0xA5;
            EXPECT_TRUE(changed) << "code " << code << " (" << l.type << "," << l.sub << ") (" << r.type << ","
                                 << r.sub << ") not computed";
            for (uint32_t i = size; i < size + 8; ++i) {
              ASSERT_EQ(value[i], 0xA5) << "code " << code << " (" << l.type << "," << l.sub << ") (" << r.type
                                        << "," << r.sub << ") writes past its verified size " << size;
            }
            ++computed;
          }
          delete node.Left;
          delete node.Right;
          // Cleared so that the node does not keep pointers to deleted operands when it goes out
          // of scope.
          node.Left = node.Right = nullptr;
        }
      }
    }
  }
  // Makes sure that the verifier admitted enough pairs for the checks above to mean something.
  EXPECT_GT(computed, 1000);
}

}  // namespace
}  // namespace engine::testing
