// Untrusted text: every prefix of accepted texts, random token soups and
// mutated texts either parse or raise the parser's engine error, with no
// other exception, no leak and no sanitizer report; nesting and tree height
// are bounded without exhausting the stack.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/foundation/errors/engine_error.h"

namespace engine::testing {
namespace {

const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> texts = {
      "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  "
      "(substring(cast(myver as char(100)) from 1 for 2) not in ('50', '67', '33'))",
      "computer_hardware.computer_id not in (select id from computers)",
      "a OR b AND NOT c = 1 + 2 * -3 / 4 MOD 5 || 'x'",
      "x LIKE 'a!%' ESCAPE '!' AND y NOT BETWEEN 1.5 AND 2e3 AND z IS NOT NULL",
      "t.c IN (1, 2, #65, '', TRUE, NULL, ?) AND [odd name] >< \"other\"",
      "COUNT(*) + SUM(DISTINCTX) - AVG(a) * STDDEV(b) / RUNSUM(c) + MIN(d) + MAX(e)",
      "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END = CASE WHEN y THEN 1 END",
      "TRIM(BOTH ' ' FROM a) || LTRIM(b) || SUBSTRING(c FROM 2 FOR 3) || REPLACE(d WITH e IN f)",
      "EXTRACT(YEAR FROM d) + YEARSFROMMSECS(m) + ROUND(x TO 2) + TRUNC(y, 1) + MOD(a, b)",
      "CAST(a AS DECIMAL(10, 2)) + CAST(b, VARCHAR(20)) + POWER(2 TO 3) + RAND(RANGE 10) + PI",
      "IF(a LIKE 'x' THEN 1 ELSE 2) + IFNULL(a, b, c) + NULLIF(a, b) + COALESCE(a, b, c)",
      "TEXTSEARCH('word' IN memo) AND TEXTOCCURS('w', memo) > 2 AND LASTAUTOINC(t) = IDENT_CURRENT('t')",
      "CURRENT_DATE < CURRENT_TIMESTAMP() AND CURRENT_GUID <> '' AND CURRENT_TIME() > 0",
      "TWOARGS(a, 1) = NOARGS() AND MY$FUNC(1) > 0 -- trailing note\n",
      "/* lead */ x IN (SELECT a FROM t WHERE b = ? AND c IN (SELECT d FROM u)) OR y = 2",
      "t.* ",
  };
  return texts;
}

// Parses `text` with every flag and a fake block that takes sub-queries;
// false when anything but a tree or an engine error came out.
bool ParsesOrRaises(const std::string& text, std::string* failure) {
  FakeOwner owner;
  FakeQueryBlock block(&owner);
  TExpressionParser parser(&owner);
  parser.ErrorCode = DUVEZE_SQLPARSE;
  parser.StatementName = "SQL statement";
  parser.CurrentQuery = &block;
  try {
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpToken* tree = parser.ParseExpression(63);
    TExpToken* copy = CopyExpression(tree);
    const bool equal = TreesEqual(tree, copy);
    FreeExpression(tree);
    FreeExpression(copy);
    if (!equal) {
      *failure = "copy differs";
      return false;
    }
  } catch (const EDUVEZEEngineError& e) {
    if (e.ErrorCode != DUVEZE_SQLPARSE) {
      *failure = e.what();
      return false;
    }
  } catch (const std::exception& e) {
    *failure = e.what();
    return false;
  }
  if (parser.CurrentQuery != &block) {
    *failure = "CurrentQuery not restored";
    return false;
  }
  return true;
}

std::string ParseWithBlock(const std::string& text) {
  FakeQueryBlock block;
  TExpressionParser parser(nullptr);
  parser.ErrorCode = DUVEZE_SQLPARSE;
  parser.StatementName = "SQL statement";
  parser.CurrentQuery = &block;
  return ParseToString(text, 63, &parser);
}

TEST(ExpressionParserRobustness, CorpusParses) {
  TestEngine();
  for (const std::string& text : Corpus()) {
    const std::string result = ParseWithBlock(text);
    EXPECT_NE(result[0], '!') << text << ": " << result;
  }
}

TEST(ExpressionParserRobustness, EveryPrefixParsesOrRaises) {
  TestEngine();
  for (const std::string& text : Corpus()) {
    for (size_t n = 0; n <= text.size(); ++n) {
      std::string failure;
      EXPECT_TRUE(ParsesOrRaises(text.substr(0, n), &failure)) << text.substr(0, n) << ": " << failure;
    }
  }
}

TEST(ExpressionParserRobustness, RandomTokenSoupsParseOrRaise) {
  TestEngine();
  const std::vector<std::string> pieces = {
      "a", "t.c", "t.", ".", "*", "?", "(", ")", ",", "+", "-", "|", "||", "/", "=", "<", ">", "<>", "NOT", "AND",
      "OR", "IN", "LIKE", "ESCAPE", "BETWEEN", "IS", "NULL", "TRUE", "SELECT", "FROM", "WHERE", "CASE", "WHEN",
      "THEN", "ELSE", "END", "CAST", "AS", "CHAR", "DECIMAL", "INTEGER", "IDENTITY", "TRIM", "BOTH", "LEADING",
      "EXTRACT", "YEAR", "SUBSTRING", "FOR", "COUNT", "SUM", "IF", "NULLIF", "COALESCE", "RAND", "RANGE", "PI",
      "TWOARGS", "NOARGS", "1", "2147483648", "1.5", "1e", "1.2.3", ".5", "'s'", "''", "'", "\"q\"", "\"", "[b]",
      "[", "#65", "#", "#999", "--", "/*", "*/", "\n", "\r", " ", "\xFF", "\x01", "MOD", "TO", "WITH", "ROUND"};
  std::mt19937 rng(4242);
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(1, 24)(rng);
    for (int k = 0; k < count; ++k) {
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
      if (rng() % 3 != 0) text += ' ';
    }
    std::string failure;
    EXPECT_TRUE(ParsesOrRaises(text, &failure)) << text << ": " << failure;
  }
}

TEST(ExpressionParserRobustness, MutatedTextsParseOrRaise) {
  TestEngine();
  static constexpr char kSpecials[] = "'\"[]()#.,*?|-/\n\r\0\xFF";
  const std::string specials(kSpecials, sizeof kSpecials - 1);
  std::mt19937 rng(9001);
  for (int i = 0; i < 4000; ++i) {
    std::string text = Corpus()[rng() % Corpus().size()];
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      const char byte = rng() % 2 ? specials[rng() % specials.size()] : static_cast<char>(rng() % 256);
      switch (rng() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.insert(at, 1, byte); break;
        default: text.erase(at, 1 + rng() % 8); break;
      }
    }
    std::string failure;
    EXPECT_TRUE(ParsesOrRaises(text, &failure)) << text << ": " << failure;
  }
}

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Depth limits run on the default stack of the sanitizer build.
TEST(ExpressionParserRobustness, DepthAtTheLimitParsesAndBeyondIsRefused) {
  TestEngine();
  constexpr size_t L = kMaxExpressionDepth;
  constexpr size_t kSubQueries = (L - 1) / kSubQueryNestingCost;
  struct DepthCase {
    std::string text;
    bool accepted;
  };
  const DepthCase cases[] = {
      // Nesting: each parenthesis opens one more level below the outermost.
      {Repeat("(", L - 1) + "x" + Repeat(")", L - 1), true},
      {Repeat("(", L) + "x" + Repeat(")", L), false},
      // Height: a left-deep chain of L leaves... of L - 1 operators is L high.
      {"x" + Repeat("+x", L - 1), true},
      {"x" + Repeat("+x", L), false},
      {"x" + Repeat(" AND x", L - 1), true},
      {"x" + Repeat(" AND x", L), false},
      {"x" + Repeat(" OR x", L), false},
      {"x" + Repeat("*x", L), false},
      // Both at once: nested functions with a unary operator in each.
      {Repeat("ABS(-", L / 2 - 1) + "x" + Repeat(")", L / 2 - 1), true},
      {Repeat("ABS(-", L / 2) + "x" + Repeat(")", L / 2), false},
      {Repeat("CASE WHEN ", L) + "x", false},
      // The most stack per level: a function's argument or a CASE condition
      // holding an IN list whose item is the next level. Such a text nests
      // to the limit before its height is known and is refused on the way
      // back.
      {Repeat("CAST(x IN (", L - 1) + "x" + Repeat(") AS INT)", L - 1), false},
      {Repeat("CASE WHEN x IN (", L - 1) + "x" + Repeat(") THEN 1 END", L - 1), false},
      // A sub-query costs kSubQueryNestingCost levels; its innermost
      // primary one more.
      {Repeat("x IN (SELECT a FROM t WHERE ", kSubQueries) + "x" + Repeat(")", kSubQueries), true},
      {Repeat("x IN (SELECT a FROM t WHERE ", kSubQueries + 1) + "x" + Repeat(")", kSubQueries + 1), false},
      {Repeat("(", 100000), false},
      {"a" + Repeat("+a", 100000), false},
      {Repeat("NOT (", 100000), false},
      {Repeat("COALESCE(1,", 100000), false},
  };
  for (const DepthCase& c : cases) {
    const std::string result = ParseWithBlock(c.text);
    if (c.accepted) {
      EXPECT_NE(result[0], '!') << c.text.substr(0, 40) << ": " << result.substr(0, 200);
    } else {
      EXPECT_EQ(result.substr(0, 21), "! Invalid expression ") << c.text.substr(0, 40) << ": " << result.substr(0, 200);
    }
  }
}

// Each WHEN of a CASE with a selector compares its own copy of the
// selector. The copies of one text are bounded by an allowance plus the
// text's length, so a short text cannot make nodes in the square of its
// length, while a long text may copy more.
TEST(ExpressionParserRobustness, CaseSelectorCopiesAreBounded) {
  TestEngine();
  const std::string selector = "a" + Repeat("+a", 49);  // 99 nodes
  auto case_text = [&](size_t whens) { return "CASE " + selector + Repeat(" WHEN 1 THEN 1", whens) + " END"; };
  // 150 copies of 99 nodes: within the allowance.
  EXPECT_NE(ParseWithBlock(case_text(150))[0], '!');
  // 400 copies: 39,600 nodes from a text of under 6,000 bytes.
  EXPECT_EQ(ParseWithBlock(case_text(400)).substr(0, 32), "! Invalid expression WHEN found ");
  // 40 CASEs of a 9-node selector under 50 WHENs: 18,000 copies in a text
  // long enough for them.
  std::string many = "COALESCE(0";
  for (int i = 0; i < 40; ++i) many += ", CASE a+b+c+d+e" + Repeat(" WHEN 1 THEN 2", 50) + " END";
  EXPECT_NE(ParseWithBlock(many + ")")[0], '!');
}

// A filter over every field of a wide table: 1,024 comparisons under AND.
TEST(ExpressionParserRobustness, WideAndChainFits) {
  std::string text = "f0 = 0";
  for (int i = 1; i < 1024; ++i) text += " AND f" + std::to_string(i) + " = " + std::to_string(i);
  const std::string result = ParseToString(text, kParsePredicates);
  EXPECT_NE(result[0], '!') << result.substr(0, 200);
}

}  // namespace
}  // namespace engine::testing
