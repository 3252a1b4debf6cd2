#include "ui/editors/mask_edit_modes.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/gui/messages.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/mask_edit_keys.h"
#include "ui/editors/tests/mask_edit_fake_host.h"
#include "ui/editors/tests/mask_key_script.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
using testing::FakeMaskEditHost;
using testing::FakeMaskEditProperties;
using testing::KeyRow;
using testing::PlayKeys;

// Drives a mode over the fake edit the way the mask editor does: a key
// goes through the routing and, when it goes on, the edit carries it out.
// Keys as mask_key_script.h writes them.
class ModeDriver {
 public:
  ModeDriver(TcxEditMaskKind kind, const std::string& mask) : mode(CreateMaskEditMode(kind, &host, &props)) {
    mode->SetEditMask(mask);
  }
  void Set(const std::string& text, int sel_start, int sel_length) {
    host.text = text;
    host.SetSelStart(sel_start);
    host.SetSelLength(sel_length);
  }
  void KeyDown(uint16_t key, pg::TShiftState shift) {
    uint16_t k = key;
    if (!MaskEditKeyDown(*mode, host, k, shift)) return;
    if (k == pg::VK_DELETE && (shift & pg::ssShift) != 0 && mode->IsMasked()) {
      // Shift+Delete over a selection is the editor's cut: the mode deletes.
      if (mode->PressDelete()) host.CarryOutChar(8);
      return;
    }
    host.CarryOutKey(k, shift);
  }
  void Press(char c) {
    if (MaskEditKeyPress(*mode, host, c)) host.CarryOutChar(c);
  }
  void Run(const std::string& keys) {
    PlayKeys(keys, [&](char c) { Press(c); }, [&](const std::string& token) {
      if (token == "L") KeyDown(pg::VK_LEFT, 0);
      else if (token == "R") KeyDown(pg::VK_RIGHT, 0);
      else if (token == "SL") KeyDown(pg::VK_LEFT, pg::ssShift);
      else if (token == "SR") KeyDown(pg::VK_RIGHT, pg::ssShift);
      else if (token == "CL") KeyDown(pg::VK_LEFT, pg::ssCtrl);
      else if (token == "CR") KeyDown(pg::VK_RIGHT, pg::ssCtrl);
      else if (token == "UP") KeyDown(pg::VK_UP, 0);
      else if (token == "HOME") KeyDown(pg::VK_HOME, 0);
      else if (token == "END") KeyDown(pg::VK_END, 0);
      else if (token == "DEL") KeyDown(pg::VK_DELETE, 0);
      else if (token == "SDEL") KeyDown(pg::VK_DELETE, pg::ssShift);
      else if (token == "BS") Press(8);
      else if (token == "CLICK") mode->ClickHook();
      else if (token.rfind("PASTE:", 0) == 0) Paste(token.substr(6));
      else ADD_FAILURE() << "unknown key " << token;
    });
  }
  // The editor's paste: prepare, the edit replaces the selection, complete.
  void Paste(const std::string& clip) {
    mode->SetPendingPasteLength(static_cast<int>(clip.size()));
    mode->PrePasteFromClipboard();
    host.Replace(clip);
    mode->AfterPasteFromClipboard();
    mode->SetPendingPasteLength(0);
  }

  FakeMaskEditHost host;
  FakeMaskEditProperties props;
  std::unique_ptr<TcxMaskEditCustomMode> mode;
};

class MaskEditModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cxFormatSettings();
    TcxFormatSettings s = saved_;
    s.DateSeparator = '/';
    s.TimeSeparator = ':';
    SetFormatSettings(s);
  }
  void TearDown() override { SetFormatSettings(saved_); }
  TcxFormatSettings saved_;
};

void RunRows(const KeyRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const KeyRow& r = rows[i];
    ModeDriver d(r.kind, r.mask);
    d.Set(r.before, r.sel_start, r.sel_length);
    d.Run(r.keys);
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << r.mask << " [" << r.before << "] " << r.keys);
    EXPECT_EQ(d.host.text, r.after);
    EXPECT_EQ(d.host.SelStart(), r.sel_start_after);
    EXPECT_EQ(d.host.SelLength(), r.sel_length_after);
    EXPECT_EQ(d.host.beeps, r.beeps);
  }
}

constexpr const char* kPhone = "(999) 000-0000;1;_";

TEST_F(MaskEditModesTest, StandardModeKeystrokes) {
  const KeyRow rows[] = {
      // Typing fills the positions and skips literals, also at the start.
      {emkStandard, kPhone, "(___) ___-____", 0, 0, "5551234567", "(555) 123-4567", 14, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 14, 0, "8", "(555) 123-4567", 14, 0, 0},
      {emkStandard, kPhone, "(___) ___-____", 1, 0, "x", "(___) ___-____", 1, 0, 1},
      {emkStandard, kPhone, "(5__) ___-____", 2, 1, "7", "(57_) ___-____", 3, 0, 0},
      {emkStandard, kPhone, "(55_) ___-____", 3, 0, "5", "(555) ___-____", 6, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 1, 3, "9", "(9__) 123-4567", 2, 0, 0},
      // Left and Right land on editable positions; at the edges they beep.
      {emkStandard, kPhone, "(555) 123-4567", 6, 0, "{L}", "(555) 123-4567", 3, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 3, 0, "{R}", "(555) 123-4567", 6, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 1, 0, "{L}", "(555) 123-4567", 1, 0, 1},
      {emkStandard, kPhone, "(555) 123-4567", 14, 0, "{R}", "(555) 123-4567", 14, 0, 1},
      {emkStandard, kPhone, "(555) 123-4567", 0, 6, "{L}", "(555) 123-4567", 1, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 1, 5, "{R}", "(555) 123-4567", 3, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 10, 4, "{R}", "(555) 123-4567", 14, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 8, 0, "{HOME}", "(555) 123-4567", 1, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 8, 0, "{END}", "(555) 123-4567", 14, 0, 0},
      // Shift: Right over a clicked character extends natively; Left with one
      // character selected sends two plain Lefts before extending.
      {emkStandard, kPhone, "(555) 123-4567", 7, 0, "{CLICK}{SR}", "(555) 123-4567", 7, 2, 0},
      {emkStandard, kPhone, "(555) 123-4567", 7, 1, "{SL}", "(555) 123-4567", 5, 1, 0},
      {emkStandard, kPhone, "(555) 123-4567", 7, 0, "{SR}{SR}", "(555) 123-4567", 7, 2, 0},
      // Backspace blanks the editable position before the caret; at the
      // start, or with only literals before it, nothing changes.
      {emkStandard, kPhone, "(555) 123-4567", 6, 0, "{BS}", "(55_) 123-4567", 3, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 1, 0, "{BS}", "(555) 123-4567", 1, 0, 1},
      {emkStandard, kPhone, "(555) 123-4567", 0, 0, "{BS}", "(555) 123-4567", 0, 0, 1},
      {emkStandard, kPhone, "(555) 123-4567", 1, 1, "{BS}", "(555) 123-4567", 1, 1, 1},
      {emkStandard, kPhone, "(555) 123-4567", 7, 1, "{BS}", "(555) _23-4567", 6, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 0, 14, "{BS}", "(___) ___-____", 0, 0, 0},
      // Delete blanks the selection's editable positions; the caret stays.
      {emkStandard, kPhone, "(555) 123-4567", 1, 5, "{DEL}", "(___) 123-4567", 1, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 9, 0, "{DEL}", "(555) 123-4567", 9, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 6, 0, "{SDEL}", "(55_) 123-4567", 3, 0, 0},
      // A paste overwrites as many characters as it brings.
      {emkStandard, kPhone, "(___) ___-____", 1, 0, "{PASTE:555}", "(555) ___-____", 6, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 10, 0, "{PASTE:99}", "(555) 123-9967", 12, 0, 0},
      // A paste running over literals or past the end is fitted back into
      // the mask (the keys could never mend such a text).
      {emkStandard, kPhone, "(___) ___-____", 1, 0, "{PASTE:5551234567}", "(555) 123-4567", 11, 0, 0},
      {emkStandard, kPhone, "(555) ___-____", 6, 0, "{PASTE:1234567}", "(555) 123-4567", 13, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 10, 0, "{PASTE:99999}", "(555) 123-9999", 13, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 14, 0, "{PASTE:99}", "(555) 123-4567", 13, 0, 0},
      // A click selects one character for overwriting.
      {emkStandard, kPhone, "(555) 123-4567", 7, 0, "{CLICK}", "(555) 123-4567", 7, 1, 0},
      {emkStandard, kPhone, "(555) 123-4567", 14, 0, "{CLICK}", "(555) 123-4567", 14, 0, 0},
      // Right-aligned digits type left to right; case conversion per item.
      {emkStandard, "!999;0;_", "___", 0, 0, "12", "12_", 2, 0, 0},
      {emkStandard, "!999;0;_", "___", 0, 0, "1a", "1__", 1, 0, 1},
      {emkStandard, ">LL<ll", "____", 0, 0, "abcd", "ABcd", 4, 0, 0},
      {emkStandard, ">LL<ll", "____", 0, 0, "1", "____", 0, 0, 1},
  };
  RunRows(rows, std::size(rows));
}

TEST_F(MaskEditModesTest, RefusalsBeepOnlyWithBeepOnError) {
  for (bool beep : {false, true}) {
    ModeDriver d(emkStandard, kPhone);
    d.props.beep_on_error = beep;
    d.host.refused_chars = {'7'};
    d.Set("(___) ___-____", 1, 0);
    d.Run("x7{BS}{L}");
    EXPECT_EQ(d.host.text, "(___) ___-____");
    EXPECT_EQ(d.host.beeps, beep ? 4 : 0);
  }
}

TEST_F(MaskEditModesTest, StandardModeTextsAndValidity) {
  ModeDriver phone(emkStandard, kPhone);
  EXPECT_EQ(phone.mode->GetEmptyString(), "(   )    -    ");
  EXPECT_EQ(phone.mode->GetFormattedText("5551234567"), "(555) 123-4567");
  EXPECT_EQ(phone.mode->GetEditValue("(555) 1_3-4567"), "(555) 1 3-4567");
  ModeDriver right(emkStandard, "!999;0;_");
  EXPECT_EQ(right.mode->GetFormattedText("12"), "_12");
  EXPECT_EQ(right.mode->GetEditValue("_12"), " 12");
  ModeDriver none(emkStandard, "  ");
  EXPECT_FALSE(none.mode->IsMasked());
  EXPECT_EQ(none.mode->GetEditValue("a_b"), "a_b");

  struct Case {
    const char* text;
    bool ignore_blank;
    bool valid;
  };
  const Case cases[] = {
      {"(555) 123-4567", false, true},  {"(555) 123-456_", false, false}, {"(___) ___-____", false, false},
      {"(___) ___-____", true, true},   {"(   )    -    ", true, true},   {"", true, true},
      {"(555) 123-456_", true, false},  {"(___) 123-4567", false, true},  {"", false, false},
  };
  for (const Case& c : cases) {
    phone.props.ignore_mask_blank = c.ignore_blank;
    EXPECT_EQ(phone.mode->IsFullValidText(c.text), c.valid) << c.text << " " << c.ignore_blank;
  }
}

constexpr const char* kDate = "\\d\\d/\\d\\d";

TEST_F(MaskEditModesTest, RegExprModeKeystrokes) {
  const KeyRow rows[] = {
      {emkRegExpr, kDate, "", 0, 0, "12/34", "12/34", 5, 0, 0},
      {emkRegExpr, kDate, "", 0, 0, "1x", "1", 1, 0, 1},
      {emkRegExpr, kDate, "12/34", 5, 0, "{BS}{BS}", "12/", 3, 0, 0},
      // A typed character the rest no longer follows cuts the rest.
      {emkRegExpr, kDate, "12/34", 0, 0, "{R}{R}{R}5", "12/5", 4, 0, 0},
      // Deleting inside the text: what no longer follows is cut off.
      {emkRegExpr, kDate, "12/34", 2, 0, "{DEL}", "12", 1, 0, 0},
      {emkRegExpr, kDate, "12/34", 3, 0, "{DEL}", "12/4", 3, 0, 0},
      {emkRegExpr, kDate, "12/34", 4, 0, "{DEL}", "12/3", 4, 0, 0},
      // Backspace over the separator leaves a rest that does not follow.
      {emkRegExpr, kDate, "12/34", 3, 0, "{BS}", "12", 2, 0, 0},
      // A typed character replacing a selection; a refused one keeps it.
      {emkRegExpr, kDate, "12/34", 3, 2, "9", "12/9", 4, 0, 0},
      {emkRegExpr, kDate, "12/34", 3, 2, "x", "12/34", 3, 2, 1},
      {emkRegExpr, kDate, "12/34", 1, 0, "{HOME}7", "7", 1, 0, 0},
      {emkRegExpr, kDate, "12/3", 3, 0, "{HOME}{R}{R}{R}9", "12/93", 4, 0, 0},
      {emkRegExpr, kDate, "12/34", 2, 0, "{END}", "12/34", 5, 0, 0},
      {emkRegExpr, kDate, "12/34", 0, 0, "{L}", "12/34", 0, 0, 0},
      // A paste becomes the accepted part up to its end.
      {emkRegExpr, kDate, "12/", 3, 0, "{PASTE:34}{BS}", "12/3", 4, 0, 0},
  };
  RunRows(rows, std::size(rows));
}

TEST_F(MaskEditModesTest, CompletingModeKeystrokes) {
  const KeyRow rows[] = {
      // Two digits bring the separator; Backspace takes the third digit
      // alone, then the second with the separator.
      {emkRegExprEx, kDate, "", 0, 0, "12", "12/", 3, 0, 0},
      {emkRegExprEx, kDate, "", 0, 0, "123", "12/3", 4, 0, 0},
      {emkRegExprEx, kDate, "", 0, 0, "123{BS}", "12/", 3, 0, 0},
      {emkRegExprEx, kDate, "", 0, 0, "123{BS}{BS}", "1", 1, 0, 0},
      {emkRegExprEx, kDate, "", 0, 0, "1x", "1", 1, 0, 1},
      {emkRegExprEx, kDate, "12/34", 5, 0, "{BS}{BS}9", "12/9", 4, 0, 0},
      // A fixed prefix is put in by completion and cannot be backspaced.
      {emkRegExprEx, "'ID-'\\d+", "ID-", 3, 0, "7", "ID-7", 4, 0, 0},
      {emkRegExprEx, "'ID-'\\d+", "ID-7", 4, 0, "{BS}", "ID-", 3, 0, 0},
      {emkRegExprEx, "'ID-'\\d+", "ID-", 3, 0, "{BS}", "ID-", 3, 0, 1},
      {emkRegExprEx, "'ID-'\\d+", "", 0, 0, "5{BS}{BS}", "ID-", 3, 0, 1},
      // Delete takes the character after the caret with what completion
      // put in after it; the rest that no longer follows is cut.
      {emkRegExprEx, kDate, "12/34", 1, 0, "{DEL}", "1", 1, 0, 0},
      {emkRegExprEx, kDate, "12/34", 4, 0, "{DEL}", "12/3", 4, 0, 0},
      // A selection survives the walk to the caret: its start moves to the
      // split point, its end stays, and the key works on it.
      {emkRegExprEx, kDate, "12/34", 2, 3, "{BS}", "12", 2, 0, 0},
      {emkRegExprEx, "'ID-'\\d+", "ID-12", 0, 5, "9", "ID-9", 4, 0, 0},
      {emkRegExprEx, "'ID-'\\d+", "ID-12", 0, 5, "{BS}", "ID-", 3, 0, 0},
      {emkRegExprEx, "'ID-'\\d+", "ID-12", 0, 5, "{DEL}", "ID-", 3, 0, 0},
      // The caret may stand between a typed character and the characters
      // completion put in after it: Right walks across them, Backspace
      // there takes the typed character.
      {emkRegExprEx, kDate, "12/34", 0, 0, "{R}{R}{R}{R}", "12/34", 4, 0, 0},
      {emkRegExprEx, "\\d\\d' - '\\d\\d", "12 - 34", 0, 0, "{R}{R}{R}{R}{R}{R}", "12 - 34", 6, 0, 0},
      {emkRegExprEx, kDate, "12/34", 2, 0, "{BS}", "1", 1, 0, 0},
      {emkRegExprEx, kDate, "", 0, 0, "12{L}{BS}", "1", 1, 0, 0},
  };
  RunRows(rows, std::size(rows));
}

TEST_F(MaskEditModesTest, CompletingModeTexts) {
  ModeDriver date(emkRegExprEx, kDate);
  EXPECT_EQ(date.mode->GetEmptyString(), "");
  EXPECT_EQ(date.mode->GetFormattedText("1234"), "12/34");
  EXPECT_EQ(date.mode->GetFormattedText("12"), "12/");
  ModeDriver id(emkRegExprEx, "'ID-'\\d+");
  EXPECT_EQ(id.mode->GetEmptyString(), "ID-");
  ModeDriver plain(emkRegExpr, kDate);
  EXPECT_EQ(plain.mode->GetFormattedText("1a2/34"), "12/34");
}

TEST_F(MaskEditModesTest, RegExprValidity) {
  struct Case {
    const char* text;
    bool ignore_blank;
    bool valid;
  };
  const Case cases[] = {
      {"12/34", false, true}, {"12/3", false, false}, {"12/3", true, true},
      {"12a", true, false},   {"", false, false},     {"", true, true},
  };
  for (TcxEditMaskKind kind : {emkRegExpr, emkRegExprEx}) {
    ModeDriver d(kind, kDate);
    for (const Case& c : cases) {
      d.props.ignore_mask_blank = c.ignore_blank;
      EXPECT_EQ(d.mode->IsFullValidText(c.text), c.valid) << kind << " " << c.text;
    }
  }
  ModeDriver ci(emkRegExpr, "ABC");
  EXPECT_FALSE(ci.mode->IsFullValidText("abc"));
  ci.props.case_insensitive = true;
  EXPECT_TRUE(ci.mode->IsFullValidText("abc"));
}

TEST_F(MaskEditModesTest, InvalidExpressionRaisesItsErrorLinesAndKeepsTheMask) {
  struct Case {
    const char* mask;
    const char* message;
  };
  const Case cases[] = {
      {"(\\d", "Regular expression errors:\r\nMissing ')'"},
      {"a||b", "Regular expression errors:\r\nLine1, Char3: The alternative should not be empty"},
      {"(a))[", "Regular expression errors:\r\nLine1, Char6: Missing ']'\r\nUnnecessary ')'"},
  };
  for (TcxEditMaskKind kind : {emkRegExpr, emkRegExprEx}) {
    for (const Case& c : cases) {
      ModeDriver d(kind, kDate);
      try {
        d.mode->SetEditMask(c.mask);
        ADD_FAILURE() << c.mask << " compiled";
      } catch (const EcxMaskEditError& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.mask;
      }
      EXPECT_EQ(d.mode->EditMask(), kDate);
      EXPECT_TRUE(d.mode->IsMasked());
      EXPECT_TRUE(d.mode->IsFullValidText("12/34"));
    }
  }
}

TEST_F(MaskEditModesTest, KeyRouting) {
  const KeyRow rows[] = {
      // Ctrl+Left and Ctrl+Right send Home and End, then the mode's own.
      {emkStandard, kPhone, "(555) 123-4567", 8, 0, "{CL}", "(555) 123-4567", 1, 0, 0},
      {emkStandard, kPhone, "(555) 123-4567", 8, 0, "{CR}", "(555) 123-4567", 14, 0, 0},
      // Up is refused without vertical keys; Tab and Escape are dropped.
      {emkStandard, kPhone, "(555) 123-4567", 8, 0, "{UP}\t\x1b", "(555) 123-4567", 8, 0, 1},
      {emkRegExpr, kDate, "12/34", 2, 0, "{CR}{BS}", "12/3", 4, 0, 0},
  };
  RunRows(rows, std::size(rows));
  ModeDriver d(emkStandard, kPhone);
  d.Set("(555) 123-4567", 3, 0);
  for (char key : {'\r', '\x03', '\x16', '\x18'}) {
    char k = key;
    EXPECT_TRUE(MaskEditKeyPress(*d.mode, d.host, k)) << int(key);
  }
  char tab = '\t';
  EXPECT_FALSE(MaskEditKeyPress(*d.mode, d.host, tab));
  EXPECT_EQ(tab, 0);
}

TEST_F(MaskEditModesTest, RegExprTextSetFromOutsideIsAccepted) {
  ModeDriver d(emkRegExpr, kDate);
  d.Set("12/3", 0, 0);
  d.mode->SetText("12/3");
  EXPECT_EQ(d.host.SelStart(), 4);
  d.Run("4");
  EXPECT_EQ(d.host.text, "12/34");
  auto* mode = static_cast<TcxMaskEditRegExprMode*>(d.mode.get());
  EXPECT_EQ(mode->Accepted(), "12/34");
  EXPECT_EQ(mode->Rest(), "");
}

TEST_F(MaskEditModesTest, CompletingModeTextSetFromOutsideKeepsItsFixedPrefix) {
  ModeDriver d(emkRegExprEx, "'ID-'\\d+");
  d.Set("ID-12", 0, 0);
  d.mode->SetText("ID-12");
  d.Run("{BS}{BS}{BS}");
  EXPECT_EQ(d.host.text, "ID-");
  EXPECT_EQ(d.host.SelStart(), 3);
  EXPECT_EQ(d.host.beeps, 1);
}

// Random keys and clicks (pastes are checked by the editor, not the
// mode): the standard text keeps its shape (every
// literal in place, every other position blank or accepted by its item),
// an expression text is always accepted by its automaton from the start,
// and the selection stays inside the text.
TEST_F(MaskEditModesTest, RandomKeysKeepTheTextInShape) {
  const char* tokens[] = {"{L}", "{R}", "{SL}", "{SR}", "{CL}", "{CR}", "{HOME}", "{END}", "{DEL}",
                          "{SDEL}", "{BS}", "{CLICK}", "1", "7", "/", "a", "Z", " "};
  struct Mask {
    TcxEditMaskKind kind;
    const char* mask;
    const char* empty;
  };
  const Mask masks[] = {{emkStandard, kPhone, "(___) ___-____"},
                        {emkStandard, ">LL<ll", "____"},
                        {emkRegExpr, kDate, ""},
                        {emkRegExprEx, kDate, ""},
                        {emkRegExprEx, "'ID-'\\d+(/[a-z]+)?", "ID-"}};
  std::mt19937 rng(20261212);
  for (const Mask& m : masks) {
    for (int round = 0; round < 40; ++round) {
      ModeDriver d(m.kind, m.mask);
      d.Set(m.empty, static_cast<int>(rng() % (std::string(m.empty).size() + 1)), 0);
      std::string key = "[" + std::string(m.empty) + "]";  // the keys so far, for the failure message
      for (int step = 0; step < 30; ++step) {
        const std::string token = tokens[rng() % std::size(tokens)];
        key += token;
        d.Run(token);
        const std::string text = d.host.text;
        ASSERT_LE(d.host.SelStart() + d.host.SelLength(), static_cast<int>(text.size())) << m.mask << " " << key;
        if (m.kind == emkStandard) {
          auto* mode = static_cast<TcxMaskEditStandardMode*>(d.mode.get());
          const TcxStandardMask& mask = mode->Mask();
          ASSERT_EQ(static_cast<int>(text.size()), mask.Count()) << m.mask << " " << key << " [" << text << "]";
          for (int i = 0; i < mask.Count(); ++i) {
            char c = text[static_cast<size_t>(i)];
            const bool blank = c == mask.BlankChar() &&
                               dynamic_cast<const TcxStandardMaskLiteralItem*>(&mask.Items(i)) == nullptr;
            ASSERT_TRUE(blank || mask.Items(i).Check(c)) << m.mask << " " << key << " [" << text << "] at " << i;
          }
        } else {
          TcxRegExpr fresh;
          fresh.Compile(m.mask);
          for (char c : text) ASSERT_TRUE(fresh.Next(c)) << m.mask << " " << key << " [" << text << "]";
        }
      }
    }
  }
}

// An expression mode's parts and automaton are a cache of the text and
// the caret: after any keys, a key must do exactly what it does in a fresh
// mode shown the same text and selection.
TEST_F(MaskEditModesTest, ExpressionModesAnswerLikeAFreshModeOnTheSameText) {
  const char* tokens[] = {"{L}", "{R}", "{SL}", "{SR}", "{CL}", "{CR}", "{HOME}", "{END}", "{DEL}",
                          "{SDEL}", "{BS}", "1", "7", "/", "a", "-", " "};
  struct Mask {
    TcxEditMaskKind kind;
    const char* mask;
  };
  const Mask masks[] = {{emkRegExpr, kDate},
                        {emkRegExpr, "\\d+(-[a-z]+)*"},
                        {emkRegExprEx, kDate},
                        {emkRegExprEx, "\\d\\d' - '\\d\\d"},
                        {emkRegExprEx, "'ID-'\\d+(/[a-z]+)?"},
                        {emkRegExprEx, "(ab)+"}};
  std::mt19937 rng(7);
  for (const Mask& m : masks) {
    for (int round = 0; round < 60; ++round) {
      ModeDriver d(m.kind, m.mask);
      d.Set(d.mode->GetEmptyString(), 0, 0);
      std::string keys = "[" + d.host.text + "]";  // for the failure message
      for (int step = 0; step < 25; ++step) {
        const std::string token = tokens[rng() % std::size(tokens)];
        ModeDriver fresh(m.kind, m.mask);
        fresh.host.text = d.host.text;
        fresh.host.anchor = d.host.anchor;
        fresh.host.caret = d.host.caret;
        const int beeps = d.host.beeps;
        d.Run(token);
        fresh.Run(token);
        keys += token;
        ASSERT_EQ(d.host.text, fresh.host.text) << m.mask << " " << keys;
        ASSERT_EQ(d.host.SelStart(), fresh.host.SelStart()) << m.mask << " " << keys;
        ASSERT_EQ(d.host.SelLength(), fresh.host.SelLength()) << m.mask << " " << keys;
        ASSERT_EQ(d.host.beeps - beeps, fresh.host.beeps) << m.mask << " " << keys;
      }
    }
  }
}

TEST_F(MaskEditModesTest, UnmaskedModesLetEveryKeyThrough) {
  for (TcxEditMaskKind kind : {emkStandard, emkRegExpr, emkRegExprEx}) {
    ModeDriver d(kind, "");
    d.Set("ab", 1, 0);
    d.Run("x{BS}{L}{DEL}");
    EXPECT_EQ(d.host.text, "b") << kind;
    EXPECT_EQ(d.host.beeps, 0);
  }
}

TEST_F(MaskEditModesTest, EmptyValueUpdateRunsOncePerMask) {
  ModeDriver d(emkStandard, kPhone);
  d.mode->UpdateEditValue();
  EXPECT_EQ(d.host.edit_value, "(   )    -    ");
  d.host.edit_value = "x";
  d.mode->UpdateEditValue();
  EXPECT_EQ(d.host.edit_value, "x");
  EXPECT_EQ(d.mode->MaskKind(), emkStandard);
  EXPECT_EQ(CreateMaskEditMode(emkRegExprEx, nullptr, nullptr)->MaskKind(), emkRegExprEx);
}

}  // namespace
}  // namespace ui::editors
