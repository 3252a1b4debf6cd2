/*
 * Feeds TcxRegExpr one character at a time through Next, as an editor would, and checks which
 * characters it accepts, when the text may end, and how Prev, Reset and automatic completion move
 * that state. Tables fix the accepted texts and the compile errors. Random patterns are then
 * checked against QRegularExpression, and a wider random mix only for compiling or failing with
 * the right exception. Stepping needs a successful Compile first, and a second text on the same
 * object needs Reset or a new Compile. The fixture installs known separators because patterns read
 * the shared format settings.
 */
#include "ui/editors/regexpr.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <random>

#include "ui/editors/format_settings.h"

namespace ui::editors {
namespace {

// Types `text` one character at a time; the accepted characters, and
// whether each character was accepted, go to `typed`.
struct Typing {
  std::string accepted;
  bool all_accepted = true;
  // Describes the accepted characters, not the whole text: a refused character leaves the state
  // alone, so a{2,4} fed five a's refuses the fifth and is still final with four.
  bool final = false;
};
Typing Type(TcxRegExpr& re, const std::string& text) {
  Typing t;
  for (char c : text) {
    // Next takes its argument by reference and may rewrite it to the pattern's case, so it gets a
    // copy, and that copy is what is recorded.
    char ch = c;
    if (re.Next(ch)) {
      t.accepted += ch;
    } else {
      // Typing goes on after a refusal; the next character is tried from the same state.
      t.all_accepted = false;
    }
  }
  t.final = re.IsFinal();
  return t;
}

class RegExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cxFormatSettings();
    // Starts from default settings, not from saved_, so the tests don't depend on the machine's
    // locale. The comma lets the \p row prove that the decimal separator is read from here.
    TcxFormatSettings s;
    s.DateSeparator = '/';
    s.TimeSeparator = ':';
    s.DecimalSeparator = ',';
    SetFormatSettings(s);
  }
  // Runs even after a failed ASSERT, so a test that installs its own separators need not restore
  // them.
  void TearDown() override { SetFormatSettings(saved_); }
  TcxFormatSettings saved_;
};

TEST_F(RegExprTest, TypedTextIsAcceptedAndFinalAsThePatternSays) {
  struct Case {
    const char* pattern;
    const char* text;
    bool accepted;  // every character
    bool final;
  };
  // The two flags are independent: "ab" for abc is fully accepted but not final, while "aaaaa" for
  // a{2,4} is refused in part yet final. Unquoted blanks and line breaks in a pattern are skipped,
  // so the pattern spread over two lines still reads abc, and a doubled quote inside a quoted
  // literal stands for one quote.
  const Case cases[] = {
      {"abc", "abc", true, true},
      {"abc", "ab", true, false},
      {"abc", "abd", false, false},
      {"a|b", "b", true, true},
      {"a*", "", true, true},
      {"a*", "aaaa", true, true},
      {"a+", "", true, false},
      {"a?b", "b", true, true},
      {"(ab)*", "", true, true},
      {"(ab)*", "aba", true, false},
      {"(ab)*", "abab", true, true},
      {"a(b)?", "a", true, true},
      {"a(b)?", "ab", true, true},
      {"'it''s'", "it's", true, true},
      {"[a-]", "-", true, true},
      {"[a-]", "b", false, false},
      {"[^0-9]", "x", true, true},
      {"[^0-9]", "5", false, false},
      {"(ab)\\1", "abab", true, true},
      {"a{2,4}", "a", true, false},
      {"a{2,4}", "aa", true, true},
      {"a{2,4}", "aaaa", true, true},
      {"a{2,4}", "aaaaa", false, true},
      {"a{2}", "aa", true, true},
      {"a{2,}", "aaaaaa", true, true},
      {"a{0,2}b", "b", true, true},
      {"\\d\\d/\\d\\d", "12/31", true, true},
      {"\\d\\d:\\d\\d", "12:3", true, false},
      {"\\p\\d", ",5", true, true},
      {"\\x41\\t", "A\t", true, true},
      {"\\w+", "a_Z9", true, true},
      {"\\W", "a", false, false},
      {"\\s\\S", " x", true, true},
      {"\\D", "5", false, false},
      {".", "\xE9", true, true},
      {"a b\r\n c", "abc", true, true},
      {"(a|bc)+d", "abcad", true, true},
      {"x(a|b*)y", "xy", true, true},
      {"[\\d:]+", "1:2", true, true},
      {"\\.\\*", ".*", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    TcxRegExpr re;
    re.Compile(c.pattern);
    const Typing t = Type(re, c.text);
    EXPECT_EQ(t.all_accepted, c.accepted);
    EXPECT_EQ(t.final, c.final);
  }
}

TEST_F(RegExprTest, CaseInsensitiveTextTakesThePatternsCase) {
  TcxRegExpr re;
  re.Compile("ABC");
  EXPECT_FALSE(Type(re, "a").all_accepted);
  re.Reset();
  // Set after Compile, so the option must act on a pattern that is already compiled; the next test
  // sets it before.
  re.SetCaseInsensitive(true);
  const Typing t = Type(re, "abc");
  EXPECT_EQ(t.accepted, "ABC");
  EXPECT_TRUE(t.final);
  re.Reset();
  // The string overload returns the characters it accepted and carries on past a refused one:
  // after X is dropped, b still fits the waiting B.
  EXPECT_EQ(re.Next(std::string("aXbc")), "ABC");  // X refused and left out
}

TEST_F(RegExprTest, ARefusingSetLeavesTheCharacterAsTyped) {
  // Under case-insensitivity the negated set's member a matches A; the set
  // refuses it, and the next state still sees the A that was typed.
  TcxRegExpr re;
  re.SetCaseInsensitive(true);
  // Two alternatives compete for the same A. The negated set refuses it and [A-Z] takes it, so the
  // step succeeds.
  re.Compile("[^a]|[A-Z]");
  char c = 'A';
  EXPECT_TRUE(re.Next(c));
  EXPECT_EQ(c, 'A');
  // Compiling again replaces the pattern and starts over without a Reset.
  re.Compile("[^a]x");
  c = 'A';
  EXPECT_FALSE(re.Next(c));
  EXPECT_EQ(c, 'A');  // refused: unchanged
}

TEST_F(RegExprTest, SeparatorsAreReadWhenTested) {
  TcxRegExpr re;
  re.Compile("\\d/\\d:\\d");
  // The change comes after Compile, so the pattern must hold "date separator" and "time separator"
  // rather than the characters / and : that were current then.
  TcxFormatSettings s = cxFormatSettings();
  s.DateSeparator = '-';
  s.TimeSeparator = '.';
  SetFormatSettings(s);
  EXPECT_EQ(re.Next(std::string("1-2.3")), "1-2.3");
  EXPECT_TRUE(re.IsFinal());
  re.Reset();
  // After 1 the pattern waits for '-'. The characters /, 2, : and 3 are each tried against that
  // same state and each refused, leaving "1".
  EXPECT_EQ(re.Next(std::string("1/2:3")), "1");  // the old separators are refused, and so what follows
}

TEST_F(RegExprTest, StartFinalAndPrevWalkTheHistory) {
  TcxRegExpr re;
  re.Compile("a*|b");
  EXPECT_TRUE(re.IsStart());
  // Zero a's already satisfy a*, so the start is also a valid end.
  EXPECT_TRUE(re.IsFinal());
  char c = 'a';
  EXPECT_TRUE(re.Next(c));
  EXPECT_FALSE(re.IsStart());
  // The first a chose the a* branch, so b no longer fits.
  c = 'b';
  EXPECT_FALSE(re.Next(c));  // refused: nothing changes
  EXPECT_TRUE(re.Prev());
  EXPECT_TRUE(re.IsStart());
  // At the start there is nothing to undo; Prev reports false instead of raising.
  EXPECT_FALSE(re.Prev());
  c = 'b';
  // b fits again only because Prev brought back the states of both alternatives.
  EXPECT_TRUE(re.Next(c));
  re.Reset();
  EXPECT_TRUE(re.IsStart());
}

TEST_F(RegExprTest, SteppingBeforeCompileRaises) {
  TcxRegExpr re;
  char c = 'a';
  EXPECT_FALSE(re.IsCompiled());
  try {
    re.Next(c);
    FAIL();
  } catch (const EcxEditError& e) {
    EXPECT_STREQ(e.what(), "Regular expression is not compiled");
  }
  EXPECT_THROW(re.IsFinal(), EcxEditError);
  EXPECT_THROW(re.Reset(), EcxEditError);
  EXPECT_THROW(re.Prev(), EcxEditError);
  // A failed compile leaves it uncompiled.
  re.Compile("a");
  // The working pattern "a" is not kept when the new one fails, so a caller that catches the error
  // must compile again before stepping.
  EXPECT_THROW(re.Compile("("), EcxRegExprError);
  EXPECT_FALSE(re.IsCompiled());
}

TEST_F(RegExprTest, CompletionInsertsForcedCharactersAndPrevUndoesThem) {
  TcxRegExpr re;
  std::string text, inserted;
  // Completed characters arrive while Next is still running, before the caller has stored the
  // typed one. They wait in `inserted` so that the text gets '2' first and '/' after it.
  re.OnCompletionInsert = [&](char c) { inserted += c; };
  // Prev reports each completed character it takes back, and the caller then removes the typed one
  // itself: from "12/" the callback drops '/', and `back` drops '2'.
  re.OnCompletionRemove = [&](char) { text.pop_back(); };
  re.SetAutoComplete(true);
  re.Compile("\\d\\d/\\d\\d");
  // Completion runs inside Next, after the typed character.
  auto type = [&](char c) {
    // A failed ASSERT leaves only the lambda, not the test, so later checks still run.
    ASSERT_TRUE(re.Next(c));
    text += c + inserted;
    inserted.clear();
  };
  auto back = [&] {
    ASSERT_TRUE(re.Prev());
    text.pop_back();
  };
  type('1');
  type('2');
  EXPECT_EQ(text, "12/");  // the separator came by itself
  type('3');
  EXPECT_EQ(text, "12/3");
  back();
  EXPECT_EQ(text, "12/");  // only the digit
  back();
  EXPECT_EQ(text, "1");  // the digit and the separator together
  back();
  EXPECT_EQ(text, "");
  EXPECT_TRUE(re.IsStart());
}

TEST_F(RegExprTest, CompletionFillsLeadingTextAndStopsWhereTheTextMayEnd) {
  TcxRegExpr re;
  std::string text;
  re.OnCompletionInsert = [&](char c) { text += c; };
  re.SetAutoComplete(true);
  // Completion is already on, so Compile itself inserts the leading literal, before any Next.
  re.Compile("'ID-'\\d+'.'");
  EXPECT_EQ(text, "ID-");
  char c = '7';
  ASSERT_TRUE(re.Next(c));
  EXPECT_EQ(text, "ID-");  // a digit or the dot may follow: nothing forced
  // Both objects append to the same string, so it is emptied before the second one starts.
  text.clear();
  TcxRegExpr opt;
  opt.OnCompletionInsert = [&](char ch) { text += ch; };
  // Compiled with completion still off, so nothing is inserted yet.
  opt.Compile("a(bc)?");
  opt.SetAutoComplete(true);  // switching on completes at once; at start nothing is forced but a
  EXPECT_EQ(text, "a");
  EXPECT_TRUE(opt.IsFinal());  // after a the text may end: bc is not inserted
}

struct ErrorCase {
  const char* pattern;
  // Line and column count from 1; both are 0 for errors without a position, such as a missing ')'.
  int line;
  int column;
  const char* message;
};

TEST_F(RegExprTest, ErrorsCarryTheirTextLineAndColumn) {
  const ErrorCase cases[] = {
      {"(a?)*", 1, 5, "The '*' quantifier cannot be applied here"},
      {"(a|b*)+", 1, 7, "The '+' quantifier cannot be applied here"},
      {"ab\n  c**", 2, 5, "The '*' quantifier cannot be applied here"},
      {"ab\r\n  c**", 2, 5, "The '*' quantifier cannot be applied here"},
      {"ab\r  c**", 2, 5, "The '*' quantifier cannot be applied here"},
      {"a|", 1, 2, "The alternative should not be empty"},
      {"|a", 1, 1, "The alternative should not be empty"},
      {"a||b", 1, 3, "The alternative should not be empty"},
      {"x()", 1, 2, "The block should not be empty"},
      {"a)", 0, 0, "Unnecessary ')'"},
      {")a(b", 1, 1, "Illegal ')'"},
      {"(a", 0, 0, "Missing ')'"},
      {"*a", 1, 1, "Illegal quantifier '*'"},
      {"a{3,1}", 1, 2, "Incorrect parameter quantifier"},
      {"{2}", 1, 1, "Incorrect parameter quantifier"},
      {"a{,2}", 1, 2, "Incorrect parameter quantifier"},
      {"a{99999999999}", 1, 3, "Illegal integer value"},
      {"a?{2}", 1, 3, "The parameter quantifier cannot be applied here"},
      {"(a?){2,}", 1, 5, "The parameter quantifier cannot be applied here"},
      {"a{2x}", 1, 4, "Illegal 'x'"},
      {"a{2", 1, 4, "Missing '}'"},
      {"[ab", 1, 4, "Missing ']'"},
      {"'ab", 1, 4, "Missing '''"},
      {"[]", 1, 1, "Can't create empty enumeration"},
      {"[z-a]", 1, 2, "The starting character of the subrange must be less than the finishing one"},
      {"\\x4", 1, 4, "Hexadecimal number expected"},
      {"\\x4g", 1, 4, "Hexadecimal number expected but 'g' found"},
      {"a\\ b", 1, 3, "The space character is not allowed after '\\'"},
      {"(a)\\2", 1, 4, "Too big reference number"},
      {"(a\\1)", 1, 3, "Too big reference number"},
      {"   \r\n ", 0, 0, "The source stream is empty"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    TcxRegExpr re;
    try {
      re.Compile(c.pattern);
      ADD_FAILURE() << "compiled";
    } catch (const EcxRegExprError& e) {
      // Checked with ASSERT because Items(0) needs an entry. Only the first error is compared; a
      // pattern may raise more.
      ASSERT_GE(e.Errors().Count(), 1);
      const TcxRegExprError& err = e.Errors().Items(0);
      EXPECT_EQ(err.Message, c.message);
      EXPECT_EQ(err.Line, c.line);
      EXPECT_EQ(err.Column, c.column);
    }
  }
}

TEST_F(RegExprTest, ErrorTextsAndTheExceptionCarryEveryError) {
  TcxRegExpr re;
  try {
    re.Compile("a\n*b)");
    FAIL();
  } catch (const EcxRegExprError& e) {
    ASSERT_EQ(e.Errors().Count(), 1);  // the lexer's error stops before the parser
    // With no position the text is the bare message; a line without a column gives "Line3: m", and
    // both give "Line1, Char2: ...".
    EXPECT_EQ(e.Errors().Items(0).Text(), "Unnecessary ')'");
  }
  try {
    // The parser goes on after an error, so each star is reported, and what() joins the texts with
    // CR LF.
    re.Compile("**");
    FAIL();
  } catch (const EcxRegExprError& e) {
    ASSERT_EQ(e.Errors().Count(), 2);
    EXPECT_EQ(e.Errors().Items(1).Text(), "Line1, Char2: Illegal quantifier '*'");
    EXPECT_EQ(std::string(e.what()), "Line1, Char1: Illegal quantifier '*'\r\nLine1, Char2: Illegal quantifier '*'");
  }
  EXPECT_EQ((TcxRegExprError{3, 0, "m"}.Text()), "Line3: m");
  try {
    // The cast selects the stream overload. A null stream is reported as a compile error, not
    // dereferenced.
    re.Compile(static_cast<platform::classlib::TStream*>(nullptr));
    FAIL();
  } catch (const EcxRegExprError& e) {
    EXPECT_EQ(e.Errors().Items(0).Text(), "The source stream is not assigned");
  }
}

TEST_F(RegExprTest, SetsDoNotGrowOnAmbiguousPatterns) {
  // Each state is held once, so a doubling pattern stays small.
  TcxRegExpr re;
  re.Compile("(a|a)*(a|a|a)*");
  // If duplicates were kept, the states would multiply with each character, and 5000 of them could
  // not finish.
  const Typing t = Type(re, std::string(5000, 'a'));
  EXPECT_TRUE(t.all_accepted);
  EXPECT_TRUE(t.final);
}

TEST_F(RegExprTest, BoundsRefuseHugeExpansionsAndDeepNesting) {
  TcxRegExpr re;
  EXPECT_THROW(re.Compile("a{100000}"), EcxRegExprError);
  // Each count is modest, but together they ask for 10000 copies: the bound covers the product of
  // nested counts, not each count alone.
  EXPECT_THROW(re.Compile("(a{100}){100}"), EcxRegExprError);
  EXPECT_THROW(re.Compile(std::string(200, '(') + "a" + std::string(200, ')')), EcxRegExprError);
  EXPECT_THROW(re.Compile("a" + std::string(500, '?')), EcxRegExprError);
  // Thirty levels and fifty copies stay within the bounds, and the object still compiles after the
  // failures above.
  re.Compile(std::string(30, '(') + "a" + std::string(30, ')') + "{1,50}");
  EXPECT_TRUE(Type(re, std::string(50, 'a')).final);
}

TEST_F(RegExprTest, DumpShowsTheTree) {
  TcxRegExpr re;
  re.Compile("a(b|c)*");
  // Even a single top-level sequence is wrapped as an alternative, and a block's quantifier is
  // printed after its closing mark.
  EXPECT_EQ(re.Dump(),
            "<Start_Alt>\r\nitem --> a\r\n<Start_Block>\r\n<Start_Alt>\r\nitem --> b\r\n<Finish_Alt>\r\n"
            "<Start_Alt>\r\nitem --> c\r\n<Finish_Alt>\r\n<Finish_Block> --> *\r\n<Finish_Alt>\r\n");
}

// --- differential against QRegularExpression --------------------------------------

// A random pattern of the common subset, written in both syntaxes.
struct GenPattern {
  std::string ours;
  std::string qt;
};

// Alts, Seq and Atom call each other down to a depth limit and build both spellings from the same
// random choices, so the two patterns mean the same. Equal seeds give equal patterns and texts.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  GenPattern Pattern() { return Alts(0); }
  std::string Text() {
    std::string t;
    const int n = static_cast<int>(rng_() % 8);
    for (int i = 0; i < n; ++i) t += "ab1-_ c"[rng_() % 7];
    return t;
  }

 private:
  // n must be above zero. Plain modulo on mt19937 gives the same numbers on every platform, which
  // the standard distributions do not promise.
  int R(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  GenPattern Alts(int depth) {
    GenPattern p = Seq(depth);
    while (R(4) == 0) {
      GenPattern q = Seq(depth);
      p.ours += "|" + q.ours;
      p.qt += "|" + q.qt;
    }
    return p;
  }
  GenPattern Seq(int depth) {
    GenPattern p;
    // One to three atoms, never none, since our language refuses an empty alternative.
    const int n = 1 + R(3);
    for (int i = 0; i < n; ++i) {
      GenPattern a = Atom(depth);
      p.ours += a.ours;
      p.qt += a.qt;
    }
    return p;
  }
  GenPattern Atom(int depth) {
    GenPattern a;
    // Stays false for the cases that match exactly one character; only a block can be skippable.
    bool skippable = false;
    // Values 6 and 7 open a block and are drawn only below depth 2, so blocks nest at most two
    // deep and the recursion ends.
    switch (depth < 2 ? R(8) : R(6)) {
      case 0: case 1: {
        const char c = "ab1-_ c"[R(7)];
        // A bare blank in our pattern would be skipped, so it is quoted; Qt takes it as it is.
        a.ours = c == ' ' ? "' '" : (c == '-' ? "\\-" : std::string(1, c));
        a.qt = c == '-' ? "\\-" : std::string(1, c);
        break;
      }
      case 2: a.ours = a.qt = "\\d"; break;
      case 3: a.ours = a.qt = "."; break;
      case 4:
        // Blanks inside a set are skipped in our language: quote the space.
        if (R(2)) {
          a.ours = a.qt = "[a-c]";
        } else {
          a.ours = "[^1' ']";
          a.qt = "[^1 ]";
        }
        break;
      case 5: a.ours = a.qt = "\\w"; break;
      default: {
        GenPattern inner = Alts(depth + 1);
        a.ours = "(" + inner.ours + ")";
        a.qt = "(?:" + inner.qt + ")";
        // Whether the block may match nothing decides which quantifiers
        // our language allows on it.
        skippable = QRegularExpression("^(?:" + QString::fromStdString(inner.qt) + ")$").match("").hasMatch();
      }
    }
    // 6 means no quantifier, and so does an unbounded one drawn for a skippable block: (a?) with q
    // == 1 stays (a?). The bounded forms are allowed on both.
    const int q = R(7);
    std::string quant;
    if (q == 0) quant = "?";
    if (q == 1 && !skippable) quant = "*";
    if (q == 2 && !skippable) quant = "+";
    if (q == 3) quant = "{1,2}";
    if (q == 4 && !skippable) quant = "{2,}";
    if (q == 5) quant = "{2}";
    a.ours += quant;
    a.qt += quant;
    return a;
  }
  std::mt19937 rng_;
};

TEST_F(RegExprTest, AgreesWithQRegularExpressionOnGeneratedPatterns) {
  Generator gen(20261212);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    const GenPattern p = gen.Pattern();
    TcxRegExpr re;
    try {
      re.Compile(p.ours);
    } catch (const EcxRegExprError& e) {
      // Quantifiers on items that became skippable only through nesting
      // are refused by our language; Qt accepts them. Skip those.
      continue;
    }
    // Anchored at both ends: a complete match is the whole text, a partial
    // match a text that can still grow into one.
    const QRegularExpression qre("\\A(?:" + QString::fromStdString(p.qt) + ")\\z",
                                 QRegularExpression::DotMatchesEverythingOption);
    ASSERT_TRUE(qre.isValid()) << p.qt;
    for (int t = 0; t < 10; ++t) {
      const std::string text = gen.Text();
      re.Reset();
      std::string typed;
      for (char c : text) {
        char ch = c;
        const bool ours = re.Next(ch);
        // A partial match means the text can still grow into a full one, which is when Next should
        // accept. For ab, "a" is partial only, so Next is true and IsFinal false.
        const auto m = qre.match(QString::fromStdString(typed + c), 0, QRegularExpression::PartialPreferCompleteMatch);
        ASSERT_EQ(ours, m.hasMatch() || m.hasPartialMatch()) << "pattern " << p.ours << " text '" << typed + c << "'";
        // Once both sides refuse, the remaining characters would only extend a dead text.
        if (!ours) break;
        typed += c;
        ASSERT_EQ(re.IsFinal(), m.hasMatch()) << "pattern " << p.ours << " text '" << typed << "'";
        ++checked;
      }
    }
  }
  // Guards against an empty pass: if nearly all patterns were refused or texts died at once, the
  // loop would prove little.
  EXPECT_GT(checked, 1000);
}

// Random patterns over the whole syntax: compile or raise the compile
// error, never crash; stepping compiled ones stays within bounds.
TEST_F(RegExprTest, RandomPatternsCompileOrFailCleanly) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab()|?*+{},[]^-\\dxw1'. /:\n";
  int compiled = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string pattern;
    const int n = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) pattern += alphabet[rng() % alphabet.size()];
    TcxRegExpr re;
    // No callbacks are set, so completion also has to work without listeners.
    re.SetAutoComplete(rng() % 2 == 0);
    try {
      // Only the compile error is caught; any other exception fails the test.
      re.Compile(pattern);
    } catch (const EcxRegExprError&) {
      continue;
    }
    ++compiled;
    for (int i = 0; i < 40; ++i) {
      char c = "ab1x/: \n"[rng() % 8];
      // About one step in four goes back, including at the start, where Prev has nothing to undo.
      if (rng() % 4 == 0) {
        re.Prev();
      } else {
        re.Next(c);
      }
      re.IsFinal();
    }
  }
  EXPECT_GT(compiled, 100);
}

}  // namespace
}  // namespace ui::editors
