// Untrusted statement text: mutated statements (tokens deleted, doubled,
// swapped; random bytes such as NUL, 0x80-0xFF, unclosed quotes and
// brackets) either parse or raise engine error 11949, never anything else,
// and a failed parse leaks nothing (the sanitizer build checks). Nesting
// is bounded by the shared depth limit: at the limit a statement parses on
// the default stack, one level more is refused, and 10,000 levels are
// refused without exhausting the stack.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expressions/expression_limits.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/tests/sql_test_support.h"

namespace engine::testing {
namespace {

// Each entry must parse unchanged, since CorpusParses demands "ok" for it, and the mutation test
// then uses it as raw material. An entry needs at least one token, because the swap step takes a
// remainder by the token count. A new clause in the grammar gets its mutation coverage by being
// written into one of these texts.
const std::vector<std::string> kCorpus = {
    " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
    "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as "
    "char(100)) from 1 for 2) not in ('50', '67', '33')) ",
    " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ",
    "SELECT DISTINCT a, t.b AS bee, SUM(c) * 2 + COUNT(*) total FROM [my table] t EXCLUSIVE LEFT OUTER JOIN u ON "
    "t.x = u.x, v WHERE a > ? AND b IN (SELECT c FROM w ORDER BY 1) GROUP BY a, 2 HAVING SUM(c) > 5 ORDER BY a "
    "DESC NOCASE TOP 10 LOCALE CODE 1033 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
    "SELECT a INTO r FROM ((t JOIN u ON t.x = u.x) RIGHT JOIN v ON v.y = u.y) UNION ALL (SELECT b FROM u) EXCEPT "
    "SELECT c FROM w ORDER BY 1",
    "SELECT @@IDENTITY",
    "INSERT INTO t AS tt EXCLUSIVE (a, b) VALUES (1 + 2, 'y') COMMIT INTERVAL 100 FLUSH",
    "INSERT INTO t (SELECT a, b FROM u) COMMIT FLUSH",
    "UPDATE t x EXCLUSIVE SET a = u.b, c = ? FROM t x JOIN u ON u.k = x.k, v WHERE v.z = x.z COMMIT INTERVAL 5 "
    "NOJOINOPTIMIZE",
    "CREATE TABLE IF NOT EXISTS \"orders\" (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) DESCRIPTION 'Name' "
    "NULLABLE DEFAULT 'none' CHARCASE UPPER, amount DECIMAL(10,2) DEFAULT -0 MIN -5 MAXIMUM +100.5, code CHAR(8) "
    "UNIQUE, memo BLOB COMPRESS 6, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (id DESC) COMPRESS FULL TEXT INDEX (name) "
    "STOP WORDS 'a an' + ' the' SPACE CHARS ' -' INCLUDE CHARS '_' DESCRIPTION 'Orders' INDEX PAGE SIZE 8192 BLOB "
    "BLOCK SIZE 1024 LOCALE 'ANSI Standard' ENCRYPTED WITH '' USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST "
    "AUTOINC 77)",
    "CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ix2 ON db\\t (a ASCENDING, b DESC) COMPRESS TRAILBYTE",
    "ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER AT 2 NOT NULL, REDEFINE b b2 VARCHAR(20) DEFAULT "
    "'x', DROP COLUMN IF EXISTS f, ADD CONSTRAINT pk PRIMARY KEY (c), DROP PRIMARY KEY DESCRIPTION 'new' NOBACKUP",
    "EXPORT TABLE t EXCLUSIVE TO \"out.csv\" DELIMITER ';' WITH HEADERS COLUMNS (a, [b c]) DATE 'dd/mm/yyyy' TIME "
    "'hh:mm' DECIMAL ','",
    "REPAIR TABLE IF EXISTS t FORCEINDEXREBUILD; OPTIMIZE TABLE t ON ix NOBACKUP",
    "DROP INDEX IF EXISTS t.ix",
    "RENAME TABLE IF EXISTS t TO u",
    "START TRANSACTION WITH t, db\\u",
    "COMMIT WORK FLUSH",
};

// Splits at blanks and around punctuation, keeping quoted and bracketed
// texts whole; good enough to mutate statements token by token.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    // Starting the end one past the start makes each token at least one byte long, so the outer
    // loop moves forward on any input. Punctuation keeps this length: <> becomes the two tokens <
    // and >, and @@IDENTITY becomes @ and @IDENTITY.
    size_t end = i + 1;
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      while (end < text.size() && text[end] != close) ++end;
      // Takes in the closing quote or bracket. When none is found, the end already stands at the
      // end of the text and the token is simply the rest of it.
      if (end < text.size()) ++end;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@') {
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    }
    tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// Puts one blank between tokens, so the result is not byte for byte the source text: t.x comes
// back as t . x. A deletion or duplication therefore also changes the spacing of the whole
// statement.
std::string Join(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& t : tokens) {
    if (!text.empty()) text += ' ';
    text += t;
  }
  return text;
}

// Parses and reports what came out: "ok", "11949", or a failure text.
std::string Outcome(FakeStatement& statement, const std::string& text) {
  // The engine error is caught first so that its code can be told apart. Anything else derived
  // from std::exception becomes a text that matches neither accepted outcome, which makes the
  // calling test fail with the message in its output.
  try {
    statement.Parse(text);
    return "ok";
  } catch (const EDUVEZEEngineError& e) {
    if (e.ErrorCode == DUVEZE_SQLPARSE) return "11949";
    return "engine error " + std::to_string(e.ErrorCode) + ": " + e.ContextMessage;
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
}

TEST(SqlParserRobustness, CorpusParses) {
  FakeStatement statement;
  for (const std::string& text : kCorpus) EXPECT_EQ(Outcome(statement, text), "ok") << text;
}

TEST(SqlParserRobustness, MutatedStatementsParseOrRaise11949) {
  // The fixed seed makes mt19937 yield the same sequence on each run, so a failing mutation can be
  // reproduced. Adding or reordering corpus entries shifts the sequence for the entries after
  // them.
  std::mt19937 random(20261212);
  const char kOdd[] = {'\0', '\x80', '\xFF', '\xA0', '\'', '"', '[', ']', '(', ')', '\\', ';', '@', '?', '\n', '\r'};
  // One statement object serves all the mutations, so a text that was refused halfway is followed
  // directly by the next parse. This also exercises the reset at the start of Parse.
  FakeStatement statement;
  size_t parsed = 0;
  size_t refused = 0;
  for (const std::string& text : kCorpus) {
    const std::vector<std::string> tokens = Tokens(text);
    // Every single-token deletion and duplication.
    for (size_t i = 0; i < tokens.size(); ++i) {
      std::vector<std::string> deleted = tokens;
      deleted.erase(deleted.begin() + static_cast<long>(i));
      std::vector<std::string> doubled = tokens;
      // Inserts the copy in front of the original, so the two stand side by side.
      doubled.insert(doubled.begin() + static_cast<long>(i), tokens[i]);
      for (const std::string& mutated : {Join(deleted), Join(doubled)}) {
        const std::string outcome = Outcome(statement, mutated);
        // An assertion rather than an expectation: the first bad outcome ends the test, with the
        // mutated text printed, instead of thousands of failures.
        ASSERT_TRUE(outcome == "ok" || outcome == "11949") << outcome << "\n" << mutated;
        (outcome == "ok" ? parsed : refused)++;
      }
    }
    // Random swaps and random bytes.
    for (int round = 0; round < 300; ++round) {
      std::vector<std::string> swapped = tokens;
      // The two indexes may be equal, in which case the statement keeps its token order and only
      // the spacing from Join differs.
      std::swap(swapped[random() % swapped.size()], swapped[random() % swapped.size()]);
      std::string bytes = text;
      for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
        // The position may equal the size, so that an insertion can also land behind the last
        // byte. Overwriting has to stay inside the text, hence the second remainder below: with 17
        // bytes, position 17 wraps to 0.
        const size_t at = random() % (bytes.size() + 1);
        // About half of the bytes come from the list of awkward characters and the rest from the
        // full range 0 to 255. The list is a plain char array, so sizeof gives its element count
        // and includes the leading NUL.
        const char c = random() % 2 ? kOdd[random() % sizeof kOdd] : static_cast<char>(random() % 256);
        if (random() % 3 == 0 && !bytes.empty()) {
          bytes[at % bytes.size()] = c;
        } else {
          bytes.insert(at, 1, c);
        }
      }
      // The third variant cuts the damaged text at a random length, from empty to complete, which
      // leaves quotes, brackets and clauses open at the end of the input.
      for (const std::string& mutated : {Join(swapped), bytes, bytes.substr(0, random() % (bytes.size() + 1))}) {
        const std::string outcome = Outcome(statement, mutated);
        ASSERT_TRUE(outcome == "ok" || outcome == "11949") << outcome << "\n" << mutated;
        (outcome == "ok" ? parsed : refused)++;
      }
    }
  }
  // Both ways out are taken many times.
  EXPECT_GT(parsed, 500u);
  // The 17 corpus entries alone give 17 * 300 * 3 = 15,300 random variants. The thresholds guard
  // against a test that passes because nearly everything falls on one side, for instance a parser
  // that refuses all input.
  EXPECT_GT(refused, 5000u);
}

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// At-limit cases run on the default stack of the sanitizer build.
TEST(SqlParserRobustness, NestingAtTheLimitParsesAndBeyondIsRefused) {
  // Integer division gives the deepest nesting that still fits. With a limit of 100 and a cost of
  // 4, for example, this would be 99 / 4 = 24 levels.
  constexpr size_t kLevels = (kMaxExpressionDepth - 1) / kSubQueryNestingCost;  // the innermost x takes one
  constexpr size_t kTables = kMaxExpressionDepth / kSubQueryNestingCost;
  // With n = 1 this gives SELECT a FROM t WHERE x IN (SELECT a FROM t WHERE x), and n = 0 leaves a
  // plain SELECT.
  auto sub_queries = [](size_t n) {
    return "SELECT a FROM t WHERE " + Repeat("x IN (SELECT a FROM t WHERE ", n) + "x" + Repeat(")", n);
  };
  // The deepest frames per level: each sub-query sits in a set member of
  // the SELECT of an INSERT.
  auto member_sub_queries = [](size_t n) {
    // Each repetition opens two parentheses, one for the sub-query and one for the set member, so
    // it closes with two and is charged twice the cost in the cases below.
    return "INSERT INTO t SELECT a FROM t WHERE " +
           Repeat("x IN (SELECT a FROM t UNION ALL (SELECT a FROM t WHERE ", n) + "x" + Repeat("))", n);
  };
  auto parenthesised_tables = [](size_t n) { return "SELECT a FROM " + Repeat("(", n) + "t" + Repeat(")", n); };
  auto joined_tables = [](size_t n) {
    return "DELETE FROM " + Repeat("(", n) + "t" + Repeat(" JOIN u ON u.k = t.k)", n);
  };
  struct DepthCase {
    std::string text;
    bool accepted;
  } cases[] = {
      {sub_queries(kLevels), true},
      {sub_queries(kLevels + 1), false},
      {"(" + sub_queries(kLevels - 1) + ")", true},
      {"(" + sub_queries(kLevels) + ")", false},
      {member_sub_queries(kMaxExpressionDepth / (2 * kSubQueryNestingCost)), true},
      {member_sub_queries(kMaxExpressionDepth / (2 * kSubQueryNestingCost) + 1), false},
      {parenthesised_tables(kTables), true},
      {parenthesised_tables(kTables + 1), false},
      {sub_queries(10000), false},
      {parenthesised_tables(10000), false},
      {joined_tables(10000), false},
      {"SELECT a FROM t WHERE x IN (" + Repeat("(", 10000) + "SELECT", false},
      {Repeat("(", 10000) + "SELECT a FROM t", false},
      {"INSERT INTO t " + Repeat("(", 10000), false},
  };
  FakeStatement statement;
  for (const DepthCase& c : cases) {
    // The message shows just the first 80 characters, since some of these texts run to hundreds of
    // thousands.
    EXPECT_EQ(Outcome(statement, c.text), c.accepted ? "ok" : "11949") << c.text.substr(0, 80);
  }
  // Width is not depth: 10,000 set members and joins parse.
  EXPECT_EQ(Outcome(statement, "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", 10000)), "ok");
  std::string joins = "SELECT a FROM t0";
  for (int i = 1; i <= 2000; ++i) joins += " JOIN t" + std::to_string(i) + " ON a = b";
  EXPECT_EQ(Outcome(statement, joins), "ok");
}

// The refusal names the token that would pass the limit.
TEST(SqlParserRobustness, RefusalStandsAtTheOffendingToken) {
  constexpr size_t kTables = kMaxExpressionDepth / kSubQueryNestingCost;
  // The text before the parentheses is 14 characters long, so the first one stands in column 15
  // and the last of the kTables + 1 in column 15 + kTables. With kTables = 25 the 26 parentheses
  // fill columns 15 to 40, and the error has to name column 40.
  const std::string text = "SELECT a FROM " + std::string(kTables + 1, '(') + "t";
  EXPECT_EQ(ParseToDump(text),
            "! Invalid expression ( found  in SELECT SQL statement @1:" + std::to_string(15 + kTables) + "");
}

}  // namespace
}  // namespace engine::testing
