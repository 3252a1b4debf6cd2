// The masked editor on real widgets offscreen: rows of keystrokes replayed
// through a TcxMaskEdit with key events as Qt delivers them.
#include "ui/editors/mask_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/gui/beep.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/text_convert.h"
#include "platform/gui/window_services.h"
#include "ui/editors/edit_style.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/tests/editor_window_fixture.h"
#include "ui/editors/tests/mask_key_script.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace cl = platform::classlib;
using testing::KeyRow;
using testing::PlayKeys;

// Adds to the window fixture a way to build a masked editor and to replay a key script on it. The
// tests share the fixture's host window, its list of editors and its beep counter, so a test that
// loops over rows has to reset or release what the next row would otherwise inherit.
class MaskEdit : public testing::EditorWindowTest {
 protected:
  void AdjustSettings(TcxFormatSettings& s) override { s.DateSeparator = '/'; }
  // Sets the kind before the mask, because the mask is read under the current kind and a switch
  // between the standard and an expression kind empties it. Beeping is turned on so that refused
  // keys can be counted. The editor is entered in the fixture's list; a test that deletes it early
  // has to drop that entry first.
  TcxMaskEdit* Make(TcxEditMaskKind kind, const std::string& mask) {
    TcxMaskEdit* e = Own(new TcxMaskEdit(nullptr), 200);
    e->Properties()->SetBeepOnError(true);
    e->Properties()->SetMaskKind(kind);
    e->Properties()->SetEditMask(mask);
    return e;
  }
  // Keys as mask_key_script.h writes them; {CLICK} is a left press at the
  // caret.
  void Run(TcxMaskEdit* masked, const std::string& keys, TcxCustomTextEdit* target = nullptr) {
    // Keys go to the target when one is given, which lets the same script drive a plain text
    // editor. {CLICK} still acts on the masked editor.
    TcxCustomTextEdit* e = target != nullptr ? target : masked;
    PlayKeys(
        keys,
        [&](char c) {
          const QString t = pg::ToQString(std::string(1, c));
          // Qt's codes for letter keys are those of the upper case letters, while the typed case
          // travels in the text: x is sent as key X with text "x".
          Key(e, t[0].toUpper().unicode(), Qt::NoModifier, t);
        },
        [&](const std::string& token) {
          if (token == "L") {
            Key(e, Qt::Key_Left);
          } else if (token == "R") {
            Key(e, Qt::Key_Right);
          } else if (token == "SL") {
            Key(e, Qt::Key_Left, Qt::ShiftModifier);
          } else if (token == "SR") {
            Key(e, Qt::Key_Right, Qt::ShiftModifier);
          } else if (token == "HOME") {
            Key(e, Qt::Key_Home);
          } else if (token == "END") {
            Key(e, Qt::Key_End);
          } else if (token == "DEL") {
            Key(e, Qt::Key_Delete);
          } else if (token == "SDEL") {
            Key(e, Qt::Key_Delete, Qt::ShiftModifier);
          } else if (token == "BS") {
            // Backspace carries character 8 as its text and Ctrl+V below carries character 22, so
            // the editor sees both the key and the control character.
            Key(e, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
          } else if (token == "CLICK") {
            // Calls the mode's hook directly; no mouse event is sent, so the caret stays where the
            // row put it until the hook acts.
            masked->Mode()->ClickHook();
          } else if (token.rfind("PASTE:", 0) == 0) {
            pg::Clipboard()->SetAsText(token.substr(6));
            Key(e, Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
          } else {
            ADD_FAILURE() << "unknown key " << token;
          }
        });
  }
};

constexpr const char* kMePhone = "(999) 000-0000;1;_";
constexpr const char* kMeDate = "\\d\\d/\\d\\d";

TEST_F(MaskEdit, KeystrokesReplayedThroughTheControl) {
  // Columns run: kind, mask, text, selection start and length, keys, then the expected text,
  // selection start, length and beeps. In the phone text the digits sit at 1-3, 6-8 and 10-13.
  // Left from 6 therefore lands on 3, passing the bracket and space, and Backspace at 6 blanks the
  // digit at 3. Pasting 99 at 10 overwrites 10 and 11 and leaves the caret at 12. In the date
  // expression, deleting the 2 of "12/34" leaves "1/34", where the slash cannot follow a single
  // digit, so "1" remains.
  const KeyRow rows[] = {
      // Literals skipped by typing.
      {emkStandard, kMePhone, "(___) ___-____", 0, 0, "5551234567", "(555) 123-4567", 14, 0, 0},
      {emkStandard, kMePhone, "(___) ___-____", 1, 0, "x", "(___) ___-____", 1, 0, 1},
      {emkStandard, kMePhone, "(555) 123-4567", 6, 0, "{L}", "(555) 123-4567", 3, 0, 0},
      {emkStandard, kMePhone, "(555) 123-4567", 3, 0, "{R}", "(555) 123-4567", 6, 0, 0},
      {emkStandard, kMePhone, "(555) 123-4567", 14, 0, "{R}", "(555) 123-4567", 14, 0, 1},
      {emkStandard, kMePhone, "(555) 123-4567", 7, 1, "{SL}", "(555) 123-4567", 5, 1, 0},
      // Backspace at the start changes nothing and beeps.
      {emkStandard, kMePhone, "(555) 123-4567", 1, 0, "{BS}", "(555) 123-4567", 1, 0, 1},
      {emkStandard, kMePhone, "(555) 123-4567", 6, 0, "{BS}", "(55_) 123-4567", 3, 0, 0},
      {emkStandard, kMePhone, "(555) 123-4567", 10, 0, "{PASTE:99}", "(555) 123-9967", 12, 0, 0},
      {emkStandard, kMePhone, "(555) 123-4567", 7, 0, "{CLICK}", "(555) 123-4567", 7, 1, 0},
      {emkStandard, "!999;0;_", "___", 0, 0, "12", "12_", 2, 0, 0},
      {emkStandard, ">LL<ll", "____", 0, 0, "abcd", "ABcd", 4, 0, 0},
      // Completion: two digits bring the separator; Backspace takes the
      // third digit alone, then the second with the separator.
      {emkRegExprEx, kMeDate, "", 0, 0, "12", "12/", 3, 0, 0},
      {emkRegExprEx, kMeDate, "", 0, 0, "123{BS}", "12/", 3, 0, 0},
      {emkRegExprEx, kMeDate, "", 0, 0, "123{BS}{BS}", "1", 1, 0, 0},
      {emkRegExprEx, kMeDate, "", 0, 0, "1x", "1", 1, 0, 1},
      // Delete inside the text cuts the tail that no longer follows.
      {emkRegExprEx, kMeDate, "12/34", 1, 0, "{DEL}", "1", 1, 0, 0},
      // Shift+Delete without a selection is Backspace, never a cut.
      {emkRegExprEx, kMeDate, "12/34", 0, 0, "{SDEL}", "12/34", 0, 0, 0},
      {emkRegExpr, "[a-z]*", "abc", 2, 0, "{SDEL}", "ac", 1, 0, 0},
      {emkRegExpr, "[a-z]*", "abc", 0, 0, "{SDEL}x", "xabc", 1, 0, 0},
      {emkStandard, kMePhone, "(555) 123-4567", 7, 0, "{SDEL}", "(555) _23-4567", 6, 0, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const KeyRow& r = rows[i];
    SCOPED_TRACE(::testing::Message() << "row " << i << ": " << r.mask << " [" << r.before << "] " << r.keys);
    TcxMaskEdit* e = Make(r.kind, r.mask);
    e->InnerTextEdit()->SetFocus();
    ASSERT_TRUE(e->EditFocused());
    // The start text is given to both the inner editor and the mode, so the first key finds them
    // in agreement. The selection follows, since its positions refer to this text.
    e->SetInnerText(r.before);
    e->Mode()->SetText(r.before);
    e->SetSelStart(r.sel_start);
    e->SetSelLength(r.sel_length);
    // Cleared after the setup, so that the count holds the sounds of the replayed keys alone.
    beeps = 0;
    Run(e, r.keys);
    EXPECT_EQ(e->InnerText(), r.after);
    EXPECT_EQ(e->SelStart(), r.sel_start_after);
    EXPECT_EQ(e->SelLength(), r.sel_length_after);
    EXPECT_EQ(beeps, r.beeps);
    // Gone before the next row: leaving would validate the unfinished text.
    edits.pop_back();
    // The list entry goes before the object; otherwise the fixture would be left holding a pointer
    // to a deleted editor.
    delete e;
  }
}

// A cut changes the text only in a focused editor that allows editing, and
// only by what was selected; the kept edit text follows every change.
TEST_F(MaskEdit, CutTakesOnlyTheSelectionOfAFocusedEditableEditor) {
  // The last column is the clipboard afterwards. Each row starts with "clip" on it, so reading
  // "clip" back shows that the refused cut copied nothing either.
  struct Row {
    const char* name;
    TcxEditMaskKind kind;
    const char* mask;
    const char* before;
    bool focused, read_only;
    int sel_start, sel_length;
    const char* after;
    const char* clipboard;
  };
  const Row rows[] = {
      {"unfocused", emkStandard, "000;1;_", "123", false, false, 0, 1, "123", "clip"},
      {"read-only", emkStandard, "000;1;_", "123", true, true, 0, 1, "123", "clip"},
      {"unfocused read-only", emkStandard, "000;1;_", "123", false, true, 0, 1, "123", "clip"},
      {"nothing selected", emkRegExpr, "[a-z]*", "abc", true, false, 1, 0, "abc", "clip"},
      {"standard", emkStandard, "000;1;_", "123", true, false, 1, 1, "1_3", "2"},
      {"expression", emkRegExpr, "[a-z]*", "abcd", true, false, 1, 2, "ad", "bc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pg::Clipboard()->SetAsText("clip");
    TcxMaskEdit* e = Make(r.kind, r.mask);
    e->SetEditValue(TypedVariant::String(r.before));
    if (r.focused) e->InnerTextEdit()->SetFocus();
    ASSERT_EQ(e->EditFocused(), r.focused);
    e->Properties()->SetReadOnly(r.read_only);
    ASSERT_EQ(e->InnerText(), r.before);
    e->SetSelStart(r.sel_start);
    e->SetSelLength(r.sel_length);
    // With the expression, cutting two characters at 1 from "abcd" closes the gap and gives "ad".
    // With the standard mask the length is fixed, so cutting the 2 from "123" leaves a blank in
    // its place: "1_3".
    e->CutToClipboard();
    EXPECT_EQ(e->InnerText(), r.after);
    // Checked for refused cuts as well: the kept text must match what the mode derives from the
    // text on display.
    EXPECT_EQ(e->KeptEditText(), e->Mode()->GetEditValue(e->InnerText()));
    EXPECT_EQ(pg::Clipboard()->AsText(), r.clipboard);
    edits.pop_back();
    delete e;
  }
}

// A paste the editor refuses changes neither the text nor the caret.
TEST_F(MaskEdit, RefusedPasteChangesNothing) {
  struct Row {
    const char* name;
    bool focused, refuse;
    const char* after;
    int sel_start, sel_length;
  };
  const Row rows[] = {
      {"pasted", true, false, "(555) 123-9967", 12, 0},
      {"refused by OnEditing", true, true, "(555) 123-4567", 10, 0},
      {"unfocused", false, false, "(555) 123-4567", 10, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TcxMaskEdit* e = Make(emkStandard, kMePhone);
    e->SetEditValue(TypedVariant::String("(555) 123-4567"));
    if (r.focused) e->InnerTextEdit()->SetFocus();
    // The handler holds the row by reference, which is sound because the editor is deleted before
    // the loop moves on to the next row.
    e->OnEditing = [&](TObject*, bool& can) { can = !r.refuse; };
    e->SetSelStart(10);
    pg::Clipboard()->SetAsText("99");
    e->PasteFromClipboard();
    EXPECT_EQ(e->InnerText(), r.after);
    // The phone mask saves its literals and the text is completely filled, so the kept text can be
    // compared with the displayed text directly.
    EXPECT_EQ(e->KeptEditText(), r.after);
    EXPECT_EQ(e->SelStart(), r.sel_start);
    EXPECT_EQ(e->SelLength(), r.sel_length);
    edits.pop_back();
    delete e;
  }
}

// Plays each script on a masked editor with an empty mask and on a plain text editor, and holds
// both to the same expected row. In the last row, End and two Shift+Left select "bc" of "abc", and
// z replaces it, giving "az" with the caret at 2.
TEST_F(MaskEdit, WithoutAMaskTheKeysAreTheTextEditorsOwn) {
  struct Row {
    const char* before;
    int sel_start, sel_length;
    const char* keys;
    const char* after;
    int sel_start_after, sel_length_after;
  };
  const Row rows[] = {
      {"", 0, 0, "hello", "hello", 5, 0},
      {"abcdef", 1, 3, "{R}", "abcdef", 4, 0},
      {"abcdef", 1, 3, "{L}x", "axbcdef", 2, 0},
      {"abcdef", 3, 0, "{BS}{BS}{DEL}", "aef", 1, 0},
      {"", 0, 0, "a", "apple", 1, 4},  // completed from the lookup items
      {"abc", 0, 0, "{END}{SL}{SL}z", "az", 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.before) + " " + r.keys);
    TcxMaskEdit* masked = Make(emkStandard, "");
    // Not entered in the fixture's list, so the test deletes it itself at the end of the row.
    auto* plain = new TcxTextEdit(nullptr);
    plain->SetAutoSize(false);
    plain->SetBounds(10, 40, 200, 22);
    plain->SetParentWindow(&host);
    std::string texts[2];
    int starts[2], lengths[2];
    TcxCustomTextEdit* both[2] = {masked, plain};
    for (int i = 0; i < 2; ++i) {
      TcxCustomTextEdit* e = both[i];
      // Gives the completion row something to match: typing "a" yields "apple", keeping the typed
      // letter's case, with the four added characters selected from position 1.
      static_cast<TcxCustomTextEditProperties*>(e->Properties())->LookupItems()->Add("Apple");
      e->SetEditValue(TypedVariant::String(r.before));
      e->InnerTextEdit()->SetFocus();
      e->InnerTextEdit()->SetSelStart(r.sel_start);
      e->InnerTextEdit()->SetSelLength(r.sel_length);
      Run(masked, r.keys, e);
      // Read before the next pass moves the focus to the other editor, so that leaving this one
      // cannot affect the results.
      texts[i] = e->InnerTextEdit()->Text();
      starts[i] = e->InnerTextEdit()->SelStart();
      lengths[i] = e->InnerTextEdit()->SelLength();
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(texts[i], r.after) << i;
      EXPECT_EQ(starts[i], r.sel_start_after) << i;
      EXPECT_EQ(lengths[i], r.sel_length_after) << i;
    }
    delete plain;
  }
}

TEST_F(MaskEdit, KindSwitchesEmptyOrKeepTheMask) {
  struct Row {
    TcxEditMaskKind from;
    const char* mask;
    TcxEditMaskKind to;
    const char* mask_after;
    bool masked_after;
  };
  const Row rows[] = {
      {emkStandard, kMePhone, emkRegExpr, "", false},
      {emkRegExpr, kMeDate, emkStandard, "", false},
      {emkRegExpr, kMeDate, emkRegExprEx, kMeDate, true},
      {emkRegExprEx, kMeDate, emkRegExpr, kMeDate, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mask);
    TcxMaskEdit* e = Make(r.from, r.mask);
    ASSERT_EQ(e->Mode()->MaskKind(), r.from);
    ASSERT_TRUE(e->IsMasked());
    // Setting the kind is enough here: the editor's own handling of the change empties or keeps
    // the mask, with no separate call as in the settings test.
    e->Properties()->SetMaskKind(r.to);
    EXPECT_EQ(e->Mode()->MaskKind(), r.to);
    EXPECT_EQ(e->Properties()->EditMask(), r.mask_after);
    EXPECT_EQ(e->IsMasked(), r.masked_after);
    // The editor and its mode each answer this question, and the two must agree after the mode has
    // followed the new kind.
    EXPECT_EQ(e->Mode()->IsMasked(), r.masked_after);
  }
}

TEST_F(MaskEdit, IgnoreMaskBlankLetsAnUntouchedEditorValidate) {
  for (bool ignore : {true, false}) {
    SCOPED_TRACE(ignore);
    TcxMaskEdit* e = Make(emkStandard, "000;1;_");
    e->Properties()->SetIgnoreMaskBlank(ignore);
    e->InnerTextEdit()->SetFocus();
    ASSERT_EQ(e->InnerText(), "___");
    // No key is typed in this test, so the editor is marked as changed by hand before it is
    // validated.
    e->SetModifiedAfterEnter(true);
    if (ignore) {
      EXPECT_TRUE(e->ValidateEdit(true));
    } else {
      // With blanks not ignored, the untouched "___" has to be refused, and the refusal arrives as
      // an exception rather than a false result.
      try {
        e->ValidateEdit(true);
        ADD_FAILURE() << "no error";
      } catch (const EcxEditValidationError& error) {
        EXPECT_STREQ(error.what(), "The edit value is invalid");
      }
    }
    edits.pop_back();
    delete e;
  }
}

// A settings change that leaves the mask alone leaves the value alone.
TEST_F(MaskEdit, SettingsChangesKeepTheEditValue) {
  struct Row {
    TcxEditMaskKind kind;
    const char* mask;
    const char* value;
  };
  const Row rows[] = {
      {emkStandard, "000;1;_", "123"},
      {emkStandard, kMePhone, "(555) 123-4567"},
      {emkRegExprEx, kMeDate, "12/34"},
  };
  for (const Row& r : rows) {
    for (bool focused : {false, true}) {
      SCOPED_TRACE(::testing::Message() << r.mask << (focused ? " focused" : ""));
      TcxMaskEdit* e = Make(r.kind, r.mask);
      e->SetEditValue(TypedVariant::String(r.value));
      if (focused) e->InnerTextEdit()->SetFocus();
      e->Properties()->SetReadOnly(true);
      // This setting concerns how blanks and literals are shown. The values in the table fill
      // their masks completely, so the displayed text must still equal the value.
      e->Properties()->SetAlwaysShowBlanksAndLiterals(true);
      EXPECT_EQ(cl::VarToText(e->EditValue()), r.value);
      EXPECT_EQ(e->InnerText(), r.value);
      edits.pop_back();
      delete e;
    }
  }
}

// Text the user typed into a focused editor survives a settings change that
// leaves it editable, with or without a mask, and becomes the value on
// leaving; a change that makes the editor read-only ends the editing.
TEST_F(MaskEdit, SettingsChangesKeepTypedText) {
  // Every row starts from the value "ab" and types "xy" at its end. Under the six-place mask the
  // editor shows "abxy__"; literals are not saved there, and the two open places come back as
  // spaces in the value, "abxy  ". In the read-only row the typed letters are dropped and "ab"
  // returns.
  struct Row {
    const char* mask;
    bool read_only;
    const char* typed_text;
    const char* text_after;
    const char* value_after;
  };
  const Row rows[] = {
      {"", false, "abxy", "abxy", "abxy"},
      {"cccccc;0;_", false, "abxy__", "abxy__", "abxy  "},
      {"", true, "abxy", "ab", "ab"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "[" << r.mask << "] read-only " << r.read_only);
    TcxMaskEdit* e = Make(emkStandard, r.mask);
    auto* other = new TcxTextEdit(nullptr);
    other->SetParentWindow(&host);
    other->SetBounds(10, 40, 100, 22);
    e->SetEditValue(TypedVariant::String("ab"));
    e->InnerTextEdit()->SetFocus();
    e->SetSelStart(2);
    Run(e, "xy");
    ASSERT_EQ(e->InnerText(), r.typed_text);
    // For the editable rows this is the change that matters, since they stay editable when
    // read-only is set to false.
    e->Properties()->SetHideSelection(false);
    e->Properties()->SetReadOnly(r.read_only);
    EXPECT_EQ(e->InnerText(), r.text_after);
    // Moving the focus to the second editor makes the first one take its text as the value, which
    // is what the next check reads.
    other->InnerTextEdit()->SetFocus();
    EXPECT_EQ(cl::VarToText(e->EditValue()), r.value_after);
    delete other;
    edits.pop_back();
    delete e;
  }
}

TEST_F(MaskEdit, RegistrationAndFilterHelper) {
  TcxMaskEditProperties masked(nullptr), plain(nullptr);
  masked.SetEditMask("000");
  const TcxValueTypeClass text = ValueTypeClass<TcxStringValueType>();
  const TcxFilterMaskEditHelper* h = TcxFilterMaskEditHelper::Instance();
  const TcxFilterOperators basic = FilterOperatorRange(1, 6) | FilterOperator(9) | FilterOperator(10);
  // Operators 7 and 8 are offered for text without a mask and withheld once a mask is set. The
  // third call, with no value type and the last argument true, gets 11 to 14 in addition to the
  // basic set, but not 7 and 8.
  const TcxFilterOperators patterns = FilterOperator(7) | FilterOperator(8);
  EXPECT_EQ(h->GetSupportedFilterOperators(&masked, text, false), basic);
  EXPECT_EQ(h->GetSupportedFilterOperators(&plain, text, false), basic | patterns);
  EXPECT_EQ(h->GetSupportedFilterOperators(&plain, nullptr, true), basic | FilterOperatorRange(11, 14));
  EXPECT_EQ(FilterEditsController()->FindHelper(TcxMaskEditProperties::StaticClass()), h);
  EXPECT_EQ(masked.GetContainerClass(), TcxMaskEdit::StaticClass());
  const int index = GetRegisteredEditProperties()->GetIndexByClass(TcxMaskEditProperties::StaticClass());
  // Stops the test when the class is not registered, before a negative index could be used for the
  // lookup below.
  ASSERT_GE(index, 0);
  EXPECT_EQ(GetRegisteredEditProperties()->Descriptions(index), "MaskEdit|Represents a generic masked edit control.");

  TcxMaskEditProperties source(nullptr), row(nullptr);
  source.SetMaskKind(emkRegExpr);
  source.SetEditMask(kMeDate);
  h->InitializeProperties(&row, &source, false);
  // The source uses the plain expression kind, but the filter row ends up with the extended one,
  // and the mask text comes across unchanged.
  EXPECT_EQ(row.MaskKind(), emkRegExprEx);
  EXPECT_EQ(row.EditMask(), kMeDate);
}

}  // namespace
}  // namespace ui::editors
