/*
 * Checks how an edit mask is compiled, fitted to text, validated and turned into a stored value.
 * Each case compiles a mask string and compares what the mask reports or produces with a literal
 * result. The separators come from process-wide format settings, so the fixture pins them to '.'
 * and ':' before each test; without that, "00/00" could not be relied on to show as "__.__".
 */
#include "ui/editors/standard_mask.h"

#include <gtest/gtest.h>

#include "ui/editors/format_settings.h"

namespace ui::editors {
namespace {

class StandardMaskTest : public ::testing::Test {
 protected:
  // The old settings are copied out before the new ones go in, because TearDown has to put them
  // back for tests that run later in the same process.
  void SetUp() override {
    saved_ = cxFormatSettings();
    TcxFormatSettings s;
    s.DateSeparator = '.';
    s.TimeSeparator = ':';
    SetFormatSettings(s);
  }
  void TearDown() override { SetFormatSettings(saved_); }
  TcxFormatSettings saved_;
};

// The optional tail of a mask holds the save-literals digit and the blank character. "00:00;0;*"
// therefore shows "**:**", and its empty value is four spaces, since the 0 leaves the colon out.
TEST_F(StandardMaskTest, CompilesSettingsTemplateAndEmptyValue) {
  struct Case {
    const char* mask;
    const char* display_template;
    const char* empty_value;
    char blank;
    bool right_to_left;
    bool save_literals;
  };
  const Case cases[] = {
      {"999;0;_", "___", "   ", '_', false, false},
      {"!999;0;_", "___", "   ", '_', true, false},
      {"(999) 000-0000;1;_", "(___) ___-____", "(   )    -    ", '_', false, true},
      {"00/00", "__.__", "  .  ", '_', false, true},
      {"00:00;0;*", "**:**", "    ", '*', false, false},
      {"LL;1", "__", "  ", '_', false, true},
      {"a;", "_;", " ;", '_', false, true},            // a lone semicolon is a literal
      {"a;2", "_;2", " ;2", '_', false, true},         // so is one before another digit
      {"a;0;", "_;_;", " ; ;", '_', false, true},      // not three characters after it: 0 is a digit
      {"\\L\\\\0", "L\\_", "L\\ ", '_', false, true},  // escapes
      {"0\\", "_", " ", '_', false, true},             // a trailing backslash adds nothing
      {">L<l<>c#", "____", "    ", '_', false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    TcxStandardMask m;
    m.Compile(c.mask);
    EXPECT_EQ(m.DisplayTemplate(), c.display_template);
    EXPECT_EQ(m.EmptyValue(), c.empty_value);
    EXPECT_EQ(m.BlankChar(), c.blank);
    EXPECT_EQ(m.RightToLeft(), c.right_to_left);
    EXPECT_EQ(m.SaveLiterals(), c.save_literals);
  }
  // Recompiling returns to the defaults.
  TcxStandardMask m;
  // All three settings are first moved off their defaults, so anything left over from the earlier
  // mask would show after the second Compile.
  m.Compile("!0;0;*");
  m.Compile("0");
  EXPECT_EQ(m.BlankChar(), '_');
  EXPECT_FALSE(m.RightToLeft());
  EXPECT_TRUE(m.SaveLiterals());
}

TEST_F(StandardMaskTest, FittingTextIntoTheMask) {
  struct Case {
    const char* mask;
    const char* text;
    const char* fitted;
    bool match_literals;
  };
  // A literal in the text ends its group early: in "(12) 345" the ')' leaves the third digit
  // blank, giving "(12_) 345". "12345" has no literals, so its digits run straight on to "(123)
  // 45_".
  const Case cases[] = {
      {"999;0;_", "(12", "12_", true},      // refused everywhere: dropped
      {"999;0;_", "1 2", "1_2", true},      // the space leaves its position blank
      {"999;0;_", "1_2", "1_2", true},
      {"!999;0;_", "12", "_12", true},      // right-aligned
      {"!999;0;_", "1234", "234", true},    // the first given character falls off
      {"999;0;_", "1234", "123", true},
      {"(999) 000;1;_", "(12) 345", "(12_) 345", true},
      {"(999) 000;1;_", "12345", "(123) 45_", true},
      {"(999) 000;0;_", "(12) 345", "(12_) 345", false},
      {">LL<ll", "abcd", "ABcd", true},
      {">L<>l", "aB", "AB", true},
      {"LL", "a1b", "ab", true},
      {"00/00", "1231", "12.31", true},
      {"00/00", "12.3", "12.3_", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " <- " + c.text);
    TcxStandardMask m;
    m.Compile(c.mask);
    std::string text = c.text;
    m.Format(text, c.match_literals);
    EXPECT_EQ(text, c.fitted);
  }
  // Without the converted character the given case stays.
  TcxStandardMask m;
  m.Compile(">LL");
  std::string text = "ab";
  m.Format(text, true, false);
  EXPECT_EQ(text, "ab");
}

TEST_F(StandardMaskTest, ValidityAndEditValues) {
  TcxStandardMask phone;
  phone.Compile("(999) 000-0000;1;_");
  EXPECT_TRUE(phone.IsFullValid("(555) 123-4567"));
  EXPECT_TRUE(phone.IsFullValid("(5__) 123-4567"));   // optional digits may be blank
  EXPECT_TRUE(phone.IsFullValid("(5  ) 123-4567"));
  EXPECT_FALSE(phone.IsFullValid("(555) 1_3-4567"));  // required digit blank
  EXPECT_FALSE(phone.IsFullValid("(555) 123-456"));   // one short
  EXPECT_FALSE(phone.IsFullValid("[555] 123-4567"));  // literal differs
  EXPECT_EQ(phone.EditValue("(5__) 123-4567"), "(5  ) 123-4567");

  TcxStandardMask bare;
  bare.Compile("(999) 000-0000;0;_");
  EXPECT_EQ(bare.EditValue("(5__) 123-4567"), "5  1234567");
  // Positions past the end of a short text add nothing, so two digits come back rather than a
  // value padded to ten places.
  EXPECT_EQ(bare.EditValue("(55"), "55");

  TcxStandardMask letters;
  letters.Compile(">LL<ll");
  EXPECT_TRUE(letters.IsFullValid("ABcd"));
  // Lower-case l marks an optional letter and may stay blank; the capital L positions may not,
  // which is why "_Bcd" fails below.
  EXPECT_TRUE(letters.IsFullValid("AB__"));
  EXPECT_FALSE(letters.IsFullValid("A1cd"));
  EXPECT_FALSE(letters.IsFullValid("_Bcd"));

  TcxStandardMask sign;
  sign.Compile("#0");
  EXPECT_TRUE(sign.IsFullValid("-1"));
  EXPECT_TRUE(sign.IsFullValid("+1"));
  EXPECT_TRUE(sign.IsFullValid(" 1"));
  EXPECT_FALSE(sign.IsFullValid("x1"));
}

}  // namespace
}  // namespace ui::editors
