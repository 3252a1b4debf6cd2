// Letter case and number typing: tables of texts and carets under fixed
// separators.
#include <gtest/gtest.h>

#include <string>

#include "ui/editors/format_settings.h"
#include "ui/editors/text_edit_utils.h"

namespace ui::editors {
namespace {

using platform::gui::ecLowerCase;
using platform::gui::ecNormal;
using platform::gui::ecUpperCase;

// The separators live in global settings, so the fixture puts the earlier ones back after each
// test; otherwise later tests would run with the separators left here.
class NumberTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cxFormatSettings();
    Use(',', '.');
  }
  void TearDown() override { SetFormatSettings(saved_); }
  // Copies the settings in force and replaces just the two separators, so a test can swap them
  // midway and keep the other fields.
  static void Use(char thousand, char decimal) {
    TcxFormatSettings fs = cxFormatSettings();
    fs.ThousandSeparator = thousand;
    fs.DecimalSeparator = decimal;
    SetFormatSettings(fs);
  }

 private:
  TcxFormatSettings saved_;
};

TEST(ApplyCharCase, MapsTheCodePageLettersAndKeepsTheLength) {
  struct Row { const char* in; TEditCharCase cc; const char* out; };
  const Row rows[] = {
      {"abc\xc9\xe9 1", ecUpperCase, "ABC\xc9\xc9 1"},
      {"ABC\xc9\xe9 1", ecLowerCase, "abc\xe9\xe9 1"},
      {"AbC\xe9", ecNormal, "AbC\xe9"},
      {"\xdf\xff\x9a", ecUpperCase, "\xdf\x9f\x8a"},  // sharp s has no capital here
      {"", ecUpperCase, ""},
  };
  for (const Row& r : rows) {
    std::string s = r.in;
    ApplyCharCase(s, r.cc);
    EXPECT_EQ(s, r.out) << r.in;
  }
}

// Separators already typed are dropped before regrouping: 1,2,3,4 becomes 1234 and then 1,234.
// Groups of three are counted leftwards from the decimal point or the exponent letter, and digits
// after either stay ungrouped. Leading blanks survive, trailing ones go.
TEST_F(NumberTyping, NormalizeRegroupsTheDigitsBeforeThePoint) {
  struct Row { const char* in; const char* out; };
  const Row rows[] = {
      {"1234567.5", "1,234,567.5"},
      {"12E5", "12E5"},
      {"1234e+5", "1,234e+5"},
      {"12345E1234", "12,345E1234"},
      {"1,2,3,4", "1,234"},
      {"-1234", "-1,234"},
      {"  1234  ", "  1,234"},
      {"123", "123"},
      {"1234.56789", "1,234.56789"},
      {".5", ".5"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const Row& r : rows) {
    std::string s = r.in;
    NormalizeNumberText(s);
    EXPECT_EQ(s, r.out) << r.in;
  }
  Use('.', ',');
  std::string s = "1234567,5";
  NormalizeNumberText(s);
  EXPECT_EQ(s, "1.234.567,5");
}

// 1,,2 passes because the spacing of thousand separators is not judged, but a lone comma fails for
// want of a digit. 1E999 is shaped like 12E5 and still refused: its value is beyond the range of a
// double.
TEST_F(NumberTyping, IsNumberTextTakesSeparatorsSignsAndExponents) {
  struct Row { const char* text; bool number; };
  const Row rows[] = {
      {"1,234.5", true}, {"12E5", true},  {"-1.5e-3", true}, {" 7 ", true},  {".5", true},
      {"1.", true},      {"+3", true},    {"1,,2", true},    {"", false},    {"  ", false},
      {"abc", false},    {"1.2.3", false}, {"1e", false},    {"1e+", false}, {"e5", false},
      {"1E999", false},  {",", false},    {"-", false},      {"1 2", false}, {"12a", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsNumberText(r.text), r.number) << r.text;
  Use('.', ',');
  EXPECT_TRUE(IsNumberText("1.234,5"));
  EXPECT_FALSE(IsNumberText("1,234,5"));
}

// The caret is a count of characters before it. Seven digits precede caret 7 in 1234567.5, and the
// two separators put in among them make it 9. The row 12E5 returns true with text and caret
// unchanged, so the result says that the text was taken as a number, not that it differs.
TEST_F(NumberTyping, TheCaretStaysAfterTheSameDigit) {
  struct Row { const char* text; int caret; const char* out; int caret_out; bool changed; };
  const Row rows[] = {
      {"1234567.5", 7, "1,234,567.5", 9, true},   // after the 7
      {"1234567.5", 9, "1,234,567.5", 11, true},  // at the end
      {"1234567.5", 1, "1,234,567.5", 1, true},
      {"1234567.5", 0, "1,234,567.5", 0, true},
      {"1,2345", 3, "12,345", 2, true},  // after the 2, before the new separator
      {"1,23", 4, "123", 3, true},
      {"12E5", 4, "12E5", 4, true},
      {"12a", 3, "12a", 3, false},  // not a number: left as typed
      {"", 0, "", 0, false},
  };
  for (const Row& r : rows) {
    std::string text = r.text;
    int caret = r.caret;
    EXPECT_EQ(FormatNumberWhileTyping(text, caret), r.changed) << r.text;
    EXPECT_EQ(text, r.out) << r.text;
    EXPECT_EQ(caret, r.caret_out) << r.text << " at " << r.caret;
  }
}

TEST_F(NumberTyping, AnEditorShowsTheTextAndGetsItsCaretBack) {
  struct FakeEdit : IcxNumberTypingEdit {
    std::string text;
    int caret = 0;
    int sets = 0;
    std::string GetDisplayText() override { return text; }
    int GetSelStart() override { return caret; }
    void SetSelStart(int value) override { caret = value; }
    void InternalSetDisplayValue(const std::string& value) override {
      text = value;
      caret = static_cast<int>(value.size());  // as a new text puts the caret
      ++sets;
    }
  };
  FakeEdit e;
  e.text = "1234567.5";
  e.caret = 7;
  // Setting the text throws the caret to its end, 11 here, so the caret is 9 only if the editor
  // gets the text first and the caret position afterwards.
  FormatNumberWhileTyping(e);
  EXPECT_EQ(e.text, "1,234,567.5");
  EXPECT_EQ(e.caret, 9);
  e.text = "x1";
  e.caret = 1;
  FormatNumberWhileTyping(e);
  // Still one: text that is no number must not be written back, as that alone would move the
  // user's caret.
  EXPECT_EQ(e.sets, 1);
  EXPECT_EQ(e.text, "x1");
  EXPECT_EQ(e.caret, 1);
}

}  // namespace
}  // namespace ui::editors
