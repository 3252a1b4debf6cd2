/*
 * Pins the exact output of the expression scanner: token kinds, texts, positions, error messages,
 * and the marks and nesting count that a caller can use. The table-driven tests feed short texts
 * through a helper that turns the scan, or the error that ended it, into one string, so a case is
 * a plain string comparison. The other tests drive a parser step by step. There the order matters:
 * a text is set, a token is scanned to become current, and only then are marks set, requirements
 * checked or expressions parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/expressions/expression_limits.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/tests/parse_support.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/text/collation.h"

namespace engine::testing {
namespace {

// Every token of `text` as "kind:TokenText@line:column", blank-separated;
// the end of the text is the last entry (kind 0). A scan error ends the
// list with the error.
std::string Tokens(std::string_view text, uint32_t line = 1, uint32_t column = 1) {
  TestEngine();
  TExpressionParser parser(nullptr);
  parser.ErrorCode = DUVEZE_INVALIDFILTER;
  parser.StatementName = "filter expression";
  parser.SetText(text, line, column);
  std::string out;
  try {
    for (;;) {
      const TScanTokenKind kind = parser.NextToken();
      // The separator goes before each token but the first, so the list has no trailing blank and
      // the handler below can add its own before an error.
      if (!out.empty()) out += ' ';
      out += std::to_string(kind) + ":" + parser.TokenText() + "@" + std::to_string(parser.LineNo()) + ":" +
             std::to_string(parser.TokenColumn());
      // Tested after the append, so the end token is listed too. Only this break or an exception
      // leaves the loop.
      if (kind == kTokenEnd) break;
    }
  } catch (...) {
    out += (out.empty() ? "" : " ") + DescribeError(std::current_exception());
  }
  return out;
}

TEST(ExpressionScanner, TextsGiveTokens) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {"", "0:@1:1"},
      {"a -- note", "1:a@1:1 0:@1:10"},
      {"a /* x */ b", "1:a@1:1 1:b@1:11 0:@1:12"},
      {"a/**/b", "1:a@1:1 1:b@1:6 0:@1:7"},
      {"a /* line\nline */ b", "1:a@1:1 1:b@2:9 0:@2:10"},
      {"-- only a comment\nx", "1:x@2:1 0:@2:2"},
      {"x$1@ _y \xC4pfel", "1:x$1@@1:1 1:_y@1:6 1:\xC4pfel@1:9 0:@1:14"},
      {"'it''s' \"a\"\"b\" [a b]", "3:it's@1:1 4:a\"b@1:9 2:a b@1:16 0:@1:21"},
      {"'say \"hi\"'", "3:say \"hi\"@1:1 0:@1:11"},
      {"'a\"\"b'", "3:a\"\"b@1:1 0:@1:7"},
      {"\"x''y\"", "4:x'y@1:1 0:@1:7"},
      {"[a''b]", "2:a'b@1:1 0:@1:7"},
      {"#65 # #x", "5:#65@1:1 5:#@1:5 5:#@1:7 1:x@1:8 0:@1:9"},
      {"12 12.5 1e+3 12E 1.2.3", "6:12@1:1 7:12.5@1:4 7:1e+3@1:9 7:12E@1:14 7:1.2.3@1:18 0:@1:23"},
      {"1x .5 5. 1e5 1-5", "6:1@1:1 1:x@1:2 7:.5@1:4 7:5.@1:7 7:1e5@1:10 6:1@1:14 45:-@1:15 6:5@1:16 0:@1:17"},
      {".5.3 .e .5e-2", "7:.5@1:1 7:.3@1:3 46:.@1:6 1:e@1:7 7:.5e-2@1:9 0:@1:14"},
      {"(a,b).*=<>|?;", "40:(@1:1 1:a@1:2 44:,@1:3 1:b@1:4 41:)@1:5 46:.@1:6 42:*@1:7 61:=@1:8 60:<@1:9 "
                        "62:>@1:10 124:|@1:11 63:?@1:12 59:;@1:13 0:@1:14"},
      // Bytes 1..32 are blanks; 255 is a one-character token; a zero ends.
      {"\x01" "a\x1F" "b \xFF", "1:a@1:2 1:b@1:4 255:\xFF@1:6 0:@1:7"},
      // LF, CR and CR LF each end one line.
      {"a\nb\rc\r\nd\n\re", "1:a@1:1 1:b@2:1 1:c@3:1 1:d@4:1 1:e@6:1 0:@6:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(ExpressionScanner, ZeroByteEndsTheText) {
  // The length is passed explicitly because a view built from the bare literal would itself stop
  // at the zero byte, and the scanner would never see it.
  EXPECT_EQ(Tokens(std::string_view("a\0b", 3)), "1:a@1:1 0:@1:2");
}

TEST(ExpressionScanner, StartPositionCountsOnTheFirstLineOnly) {
  // The start column is added to the offset within the first line: ab lies two characters in, so
  // 10 + 2 = 12. After the line break columns count from 1 again, so d is at 4:2.
  EXPECT_EQ(Tokens("  ab c\n d", 3, 10), "1:ab@3:12 1:c@3:15 1:d@4:2 0:@4:3");
}

TEST(ExpressionScanner, BadTextsGiveExactErrors) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // An unclosed comment is reported from the token before it, or from its own start when it comes
  // first. An unclosed string is reported at its own opening delimiter: in the fourth case that is
  // column 5, not the x or the = before it.
  const Case cases[] = {
      {"a /* never closed", "1:a@1:1 ! Expected / but instead found a /* never closed in filter expression @1:1"},
      {"/* x *", "! Expected / but instead found /* x * in filter expression @1:1"},
      // The token before the comment began on an earlier line: the error
      // points where the scan stopped.
      {"a\n /* x\n y", "1:a@1:1 ! Expected / but instead found a\n /* x\n y in filter expression @3:3"},
      // An unclosed string stops before the end of its line.
      {"x = 'abc", "1:x@1:1 61:=@1:3 ! Expected ' but instead found 'ab in filter expression @1:5"},
      {"'ab\ncd'", "! Expected ' but instead found 'a in filter expression @1:1"},
      {"'", "! Expected ' but instead found  in filter expression @1:1"},
      {"\"name", "! Expected \" but instead found \"nam in filter expression @1:1"},
      {"[name\n]", "! Expected ] but instead found [name in filter expression @1:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
    // Read after the parser inside Tokens has been destroyed, so the error record has to outlive
    // the parser that raised it.
    EXPECT_EQ(LastParseError().code, DUVEZE_INVALIDFILTER);
  }
}

TEST(ExpressionScanner, KeywordsAreIdentifiersOnly) {
  TExpressionParser parser(nullptr);
  parser.SetText("select Select SELECT \"SELECT\" [SELECT] SELECTED", 1, 1);
  // One entry per token of the text, in order. Quoted and bracketed forms do not match even with
  // the same letters, and neither does a longer word that starts with the keyword.
  const bool expected[] = {true, true, true, false, false, false};
  for (bool is_keyword : expected) {
    parser.NextToken();
    EXPECT_EQ(parser.TokenIsKeyword("SELECT"), is_keyword) << parser.RawTokenText();
    EXPECT_EQ(parser.TokenIsKeyword("select"), is_keyword) << parser.RawTokenText();
  }
}

// Keywords compare as the engine compares names, also for identifiers
// outside ASCII, where the fast path does not decide.
TEST(ExpressionScanner, KeywordsCompareAsEngineNames) {
  // The literal is split after \xAD because a hex escape takes in all hex digits that follow, and
  // the "e" and "c" of "ect" would be read as part of it.
  const char* identifiers[] = {"select", "SELECTX", "sel\xAD" "ect", "S\xC9LECT", "\xC4pfel", "\xE4PFEL", "_a$1", "_A$1"};
  const char* words[] = {"SELECT", "\xC4PFEL", "_a$1", "SELECTX"};
  for (const char* identifier : identifiers) {
    TExpressionParser parser(nullptr);
    parser.SetText(identifier, 1, 1);
    // Only identifiers can match a keyword, so with another token kind the comparisons below would
    // fail for a reason unrelated to name comparison.
    ASSERT_EQ(parser.NextToken(), kTokenIdentifier) << identifier;
    for (const char* word : words) {
      // The expected value is computed by the engine's own comparison rather than listed, so all
      // 32 pairs follow its rules for case and for characters outside ASCII.
      EXPECT_EQ(parser.TokenIsKeyword(word), CompareShortText(identifier, word) == 0) << identifier << " " << word;
    }
  }
}

// A caller keeps its own start offsets: marks set by nested parsing in
// between do not move them.
TEST(ExpressionScanner, RawTextFromAKeptOffset) {
  TExpressionParser parser(nullptr);
  parser.SetText("SELECT a\r\n FROM t; x", 1, 1);
  parser.NextToken();
  const size_t start = parser.TokenOffset();
  parser.NextToken();
  parser.SetRawMark();
  parser.NextToken();  // FROM
  parser.NextToken();  // t
  parser.NextToken();  // ;
  // The current token is the semicolon, and the text stops before it. The kept offset still yields
  // SELECT although the raw mark was set later, on a.
  EXPECT_EQ(parser.RawTextFrom(start), "SELECT a\r\n FROM t");
  EXPECT_EQ(parser.RawMarkedText(), "a\r\n FROM t");
  // An offset past the end gives an empty string instead of failing.
  EXPECT_EQ(parser.RawTextFrom(parser.TextLength() + 5), "");
}

// Nesting counted by a caller shares the limit of the parser's own levels.
TEST(ExpressionScanner, NestingCountedByTheCallerSharesTheLimit) {
  TestEngine();
  TExpressionParser parser(nullptr);
  parser.ErrorCode = 11949;
  parser.StatementName = "SQL statement";
  parser.SetText("(((x)))", 1, 1);
  parser.NextToken();
  // Leaves room for exactly three more levels. Four more are refused below, both when counted
  // directly and when parsed: three parentheses and x make four.
  parser.EnterNesting(kMaxExpressionDepth - 3);
  EXPECT_THROW(parser.EnterNesting(4), EDUVEZEEngineError);
  EXPECT_THROW(delete parser.ParseExpression(0), EDUVEZEEngineError);
  parser.SetText("((x))", 1, 1);
  parser.NextToken();
  // Fits only if at least three levels are free here, whatever the two refused attempts counted on
  // their way.
  TExpToken* tree = parser.ParseExpression(0);  // two parentheses and x: three levels
  FreeExpression(tree);
  parser.LeaveNesting(kMaxExpressionDepth - 3);
  EXPECT_THROW(parser.EnterNesting(kMaxExpressionDepth + 1), EDUVEZEEngineError);
  // The limit itself is allowed, one more is not. This call succeeds only if the refused one above
  // left nothing counted.
  parser.EnterNesting(kMaxExpressionDepth);
  parser.LeaveNesting(kMaxExpressionDepth);
}

TEST(ExpressionScanner, MarksSavedTextAndRawText) {
  TExpressionParser parser(nullptr);
  parser.SetText("SELECT a,\r\n  [b c] FROM t", 1, 1);
  parser.NextToken();
  parser.NextToken();
  // All three positions are taken on the same token, a, so the texts compared below differ only in
  // how each service ends and cleans its text.
  parser.SetMark();
  parser.SetRawMark();
  parser.SavePosition();
  parser.NextToken();  // ,
  parser.NextToken();  // [b c]
  EXPECT_EQ(parser.RawTokenText(), "[b c]");
  EXPECT_EQ(parser.TokenText(), "b c");
  // The saved text includes the current token, here the bracketed name with its brackets.
  EXPECT_EQ(parser.SavedText(), "a,\r\n  [b c]");
  EXPECT_EQ(parser.SavedLine(), 1u);
  EXPECT_EQ(parser.SavedColumn(), 8u);
  EXPECT_EQ(parser.TokenColumn(), 3u);
  parser.NextToken();  // FROM
  // Both marked texts end with the token before the current one, without the blank in front of
  // FROM. The plain form drops the CR LF but keeps the two blanks after it; the raw form keeps
  // everything.
  EXPECT_EQ(parser.MarkedText(), "a,  [b c]");
  EXPECT_EQ(parser.RawMarkedText(), "a,\r\n  [b c]");
  EXPECT_EQ(parser.GetText(), "SELECT a,\r\n  [b c] FROM t");
  parser.ClearText();
  EXPECT_EQ(parser.TextLength(), 0u);
  EXPECT_EQ(parser.NextToken(), kTokenEnd);
}

// The requirement services and their messages, in the middle and at the end
// of the text.
TEST(ExpressionScanner, RequirementsReportExactly) {
  TestEngine();
  TExpressionParser parser(nullptr);
  parser.ErrorCode = DUVEZE_SQLPARSE;
  parser.StatementName = "SQL statement";
  parser.DatabaseName = "db";
  parser.TableName = "tbl";
  struct Case {
    const char* text;
    // A plain function pointer, so the lambdas in the table cannot capture and reach the parser
    // only through their argument.
    void (*action)(TExpressionParser&);
    const char* error;
  };
  // The first token is already current when an action runs. At the end of the text the message
  // says "Missing", elsewhere "Expected ... but instead found". SkipToken('a') fails on the
  // identifier a because it compares kinds, and an identifier has kind 1, not the code of the
  // letter. Passing true to the raise calls reports from the saved position, 1:1 with "a  b";
  // false reports the current token, b at 1:4.
  const Case cases[] = {
      {"a b", [](TExpressionParser& p) { p.SkipToken(')'); }, "! Expected ) but instead found a in SQL statement @1:1"},
      {"", [](TExpressionParser& p) { p.SkipToken(')'); }, "! Missing ) in SQL statement @1:1"},
      {"  ", [](TExpressionParser& p) { p.RequireToken(','); }, "! Missing , in SQL statement @1:3"},
      {"x", [](TExpressionParser& p) { p.ExpectKeyword("FROM"); }, "! Expected FROM but instead found x in SQL statement @1:1"},
      {"x\n", [](TExpressionParser& p) { p.NextToken(); p.ExpectKeyword("FROM"); }, "! Missing FROM in SQL statement @2:1"},
      {"from", [](TExpressionParser& p) { p.ExpectKeyword("FROM"); }, "ok"},
      {"( a", [](TExpressionParser& p) { p.SkipToken('('); p.SkipToken('a'); }, "! Expected a but instead found a in SQL statement @1:3"},
      {"( a", [](TExpressionParser& p) { if (!p.AcceptToken('(') || p.AcceptToken(',')) p.RaiseCharExpected('x'); }, "ok"},
      {"a  b", [](TExpressionParser& p) { p.SavePosition(); p.NextToken(); p.RaiseExpected("thing", true); },
       "! Expected thing but instead found a  b in SQL statement @1:1"},
      {"a  b", [](TExpressionParser& p) { p.SavePosition(); p.NextToken(); p.RaiseInvalidExpression(true); },
       "! Invalid expression a  b found  in SQL statement @1:1"},
      {"a  b", [](TExpressionParser& p) { p.SavePosition(); p.NextToken(); p.RaiseInvalidExpression(false); },
       "! Invalid expression b found  in SQL statement @1:4"},
      {"a", [](TExpressionParser& p) { p.NextToken(); p.RaiseInvalidExpression(false); },
       "! Invalid expression  found  in SQL statement @1:2"},
  };
  for (const Case& c : cases) {
    // One parser serves all cases, so the names and the error code set above must survive each new
    // text and each error raised before.
    EXPECT_EQ(ErrorOf(parser, c.text, c.action), c.error) << c.text;
    if (std::string(c.error) != "ok") {
      EXPECT_EQ(LastParseError().code, DUVEZE_SQLPARSE);
      EXPECT_EQ(LastParseError().database_name, "db");
      EXPECT_EQ(LastParseError().table_name, "tbl");
    }
  }
}

// A position saved on the first line keeps that line's starting column even
// after the scan has moved to the next line.
TEST(ExpressionScanner, SavedColumnKeepsItsLinesStart) {
  TestEngine();
  TExpressionParser parser(nullptr);
  parser.ErrorCode = DUVEZE_INVALIDFILTER;
  parser.StatementName = "filter expression";
  parser.SetText("  t\n.c", 3, 10);
  parser.NextToken();
  try {
    TExpToken* tree = parser.ParseExpression(kParsePredicates);
    ADD_FAILURE() << PrintTree(tree);
  } catch (...) {
    EXPECT_EQ(DescribeError(std::current_exception()), "! Invalid expression t\n. found  in filter expression @3:12");
  }
}

// The message is cut to 255 characters, whatever the token's length.
TEST(ExpressionScanner, MessagesAreCutTo255Characters) {
  TestEngine();
  TExpressionParser parser(nullptr);
  parser.StatementName = "SQL statement";
  const std::string text = "x" + std::string(400, 'y');
  const std::string error = ErrorOf(parser, text, [](TExpressionParser& p) { p.SkipToken('('); });
  // Strips the leading "! " and the position, so that only the message itself is measured.
  const std::string message = error.substr(2, error.find(" @") - 2);
  EXPECT_EQ(message.size(), 255u);
  // The wording before the token takes 29 characters, which leaves room for at most 226 of its
  // 401.
  EXPECT_EQ(message.substr(0, 30), "Expected ( but instead found x");
}

}  // namespace
}  // namespace engine::testing
