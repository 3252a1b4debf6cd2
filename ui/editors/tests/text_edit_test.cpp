// The text editor on real widgets offscreen: keys go in as Qt delivers
// them to the inner box; the beep is the tests' own.
#include "ui/editors/text_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gui/beep.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/text_convert.h"
#include "platform/gui/window_services.h"
#include "ui/editors/edit_style.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/tests/editor_window_fixture.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace cl = platform::classlib;

// Steps its lookup items with the paging keys.
class TeSteppingEdit : public TcxTextEdit {
 public:
  TeSteppingEdit() : TcxTextEdit(nullptr) {}
  // This hook alone separates the class from a plain TcxTextEdit, which leaves the same keys to
  // normal handling.
  bool WheelSelectsLookupItem() override { return true; }
};

// Numeric settings that re-format typed numbers.
class TeNumberProps : public TcxTextEditProperties {
 public:
  using TcxTextEditProperties::TcxTextEditProperties;
  bool IsEditValueNumeric() override { return true; }
  bool IsNumberFormattedWhileTyping(bool) override { return true; }
};

class TeNumberEdit : public TcxCustomTextEdit {
 public:
  // Initialize runs in this constructor's body, where virtual calls already reach this class;
  // called from the base constructor it could not see the GetPropertiesClass override below.
  TeNumberEdit() : TcxCustomTextEdit(nullptr) { Initialize(); }
  TcxEditPropertiesClass GetPropertiesClass() override {
    // The class reference names the general settings class, while the factory beside it creates
    // TeNumberProps. It is the factory that brings the numeric behaviour in.
    return {TcxCustomTextEditProperties::StaticClass(), [](TPersistent* o) -> std::unique_ptr<TcxCustomEditProperties> {
              return std::make_unique<TeNumberProps>(o);
            }};
  }
};

// Lets a test make its calls user changes.
class TeUserEdit : public TcxTextEdit {
 public:
  TeUserEdit() : TcxTextEdit(nullptr) {}
  using TcxCustomEdit::SetUserChange;
};

// Counts the extension hooks' notifications.
class TeHookEdit : public TcxTextEdit {
 public:
  TeHookEdit() : TcxTextEdit(nullptr) {}
  void DoInnerEditChanged() override { ++changed; }
  void DoInnerEditScrolled() override { ++scrolled; }
  int changed = 0, scrolled = 0;
};

class TextEdit : public testing::EditorWindowTest {
 protected:
  // Number grouping depends on these two separators, so they are fixed here instead of being taken
  // from the machine's locale.
  void AdjustSettings(TcxFormatSettings& s) override {
    s.ThousandSeparator = ',';
    s.DecimalSeparator = '.';
  }
  // Creates an editor of the given type and logs each key that gets as far as its after-key event.
  // A key the editor consumes itself leaves no entry.
  template <class T = TcxTextEdit>
  T* Make() {
    T* e = Own(new T(), 150);
    e->OnAfterKeyDown = [this](TObject*, uint16_t& key, pg::TShiftState) { after_keys.push_back(key); };
    return e;
  }

  // Shared by all editors from Make, so a test clears it before each key it wants to count.
  std::vector<uint16_t> after_keys;
};

TEST_F(TextEdit, ANewEditorHasItsSizeAndIsRegistered) {
  // Built directly rather than through Make, so that the size it is born with can be checked
  // before anything lays it out.
  auto* e = new TcxTextEdit(nullptr);
  edits.push_back(e);
  EXPECT_EQ(e->Width(), 121);
  EXPECT_EQ(e->Height(), 21);
  EXPECT_TRUE(e->BeepOnEnter());
  EXPECT_TRUE(e->InnerTextEdit()->BeepOnEnter);
  // The setting lives on the editor but the inner box acts on it, so a change has to be passed
  // down at once.
  e->SetBeepOnEnter(false);
  EXPECT_FALSE(e->InnerTextEdit()->BeepOnEnter);
  EXPECT_EQ(e->Properties()->GetContainerClass(), TcxTextEdit::StaticClass());

  ui::core::TcxRegisteredClasses* registry = GetRegisteredEditProperties();
  const int index = registry->GetIndexByClass(TcxTextEditProperties::StaticClass());
  // Stops the test when the class is not registered, as a negative index must not be used to fetch
  // the description.
  ASSERT_GE(index, 0);
  EXPECT_EQ(registry->Descriptions(index), "TextEdit|Represents a single line text editor");
  EXPECT_EQ(FilterEditsController()->FindHelper(TcxTextEditProperties::StaticClass()),
            TcxFilterTextEditHelper::Instance());
  EXPECT_NE(WM_REDRAWMISSPELLINGS(), 0u);
  EXPECT_NE(WM_SPELLCHECKERAUTOCORRECT(), WM_REDRAWMISSPELLINGS());
}

TEST_F(TextEdit, TypingKeepsTextAndValueInStep) {
  struct Case {
    const char* name;
    TypedVariant value;
    const char* display_format;
    int max_length;
    const char* unfocused_before;
    const char* focused_before;
    const char* typed;  // at the end of the text
    const char* editing;
    const char* value_after;
    const char* unfocused_after;
    int beeps;
  };
  // In the last row the text has two characters and a limit of 3: the first typed letter fits, the
  // second is refused with one beep. The typed literal is split in two because a hex escape takes
  // in all following hex digits, and the "a" would otherwise become part of it.
  const Case cases[] = {
      {"plain text", TypedVariant::String("ab"), "", 0, "ab", "ab", "cd", "abcd", "abcd", "abcd", 0},
      {"a display format applies only unfocused", TypedVariant::Double(1234.5), "0.00", 0, "1234.50", "1234.5", "6",
       "1234.56", "1234.56", "1234.56", 0},
      // Windows-1252 letters are one character each.
      {"MaxLength counts characters", TypedVariant::String("\x80\xE9"), "", 3, "\x80\xE9", "\x80\xE9",
       "\xFC"
       "a",
       "\x80\xE9\xFC", "\x80\xE9\xFC", "\x80\xE9\xFC", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxTextEdit* e = Make();
    if (*k.display_format != 0) e->Properties()->SetDisplayFormat(k.display_format);
    if (k.max_length > 0) e->Properties()->SetMaxLength(k.max_length);
    e->SetEditValue(k.value);
    EXPECT_EQ(e->Text(), k.unfocused_before);
    Focus(e);
    EXPECT_EQ(e->Text(), k.focused_before);
    // The caret is put at the end by byte count, which equals the character count since each
    // character is one byte.
    e->SetSelStart(static_cast<int>(e->Text().size()));
    // Reset after focusing, so that only beeps from typing and leaving are counted.
    beeps = 0;
    Type(e, k.typed);
    EXPECT_EQ(e->Text(), k.editing);
    EXPECT_EQ(cl::VarToText(e->GetEditingValue()), k.editing);
    EXPECT_TRUE(e->ModifiedAfterEnter());
    Leave(e);
    EXPECT_EQ(cl::VarToText(e->EditValue()), k.value_after);
    EXPECT_EQ(e->Text(), k.unfocused_after);
    EXPECT_EQ(beeps, k.beeps);
  }
}

// The inserted text replaces the selection and the result is then cut to MaxLength from the right.
// Inserting "X" at 1 in "abcd" with a limit of 4 gives "aXbcd", cut to "aXbc", with the caret at 2
// behind the insertion. When the cut reaches the insertion the caret stops at the end: "abc" plus
// "de" becomes "abcd", caret 4.
TEST_F(TextEdit, CanSetDisplayTextCountsMaxLengthInCharacters) {
  struct Case {
    const char* text;
    int sel_start, sel_length, max_length;
    const char* inserted;
    bool user;
    bool accepted;
    const char* new_text;
    int caret;
  };
  const Case cases[] = {
      {"abc", 3, 0, 0, "de", true, true, "abcde", 5},
      {"abc", 1, 1, 0, "XY", true, true, "aXYc", 3},
      {"abc", 3, 0, 4, "de", true, true, "abcd", 4},
      {"abcd", 1, 0, 4, "X", true, true, "aXbc", 2},
      {"\x80\xE9\xFC", 1, 1, 3, "\xC4\xD6", true, true, "\x80\xC4\xD6", 3},
      // Not a user change: no limit.
      {"abc", 3, 0, 2, "de", false, true, "abcde", 5},
  };
  TeUserEdit* e = Make<TeUserEdit>();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " + " + k.inserted);
    e->Properties()->SetMaxLength(k.max_length);
    e->SetEditValue(TypedVariant::String(k.text));
    e->SetSelStart(k.sel_start);
    e->SetSelLength(k.sel_length);
    // Switched on just around the call under test and off again after it, so that setting the next
    // row's value does not itself count as a user change.
    e->SetUserChange(k.user);
    std::string new_text;
    int caret = -1;
    EXPECT_EQ(e->CanSetDisplayText(k.inserted, new_text, caret), k.accepted);
    e->SetUserChange(false);
    EXPECT_EQ(new_text, k.new_text);
    EXPECT_EQ(caret, k.caret);
  }
  // The no-edit style refuses every user change.
  e->Properties()->SetEditingStyle(3);
  Focus(e);
  e->SetSelStart(0);
  Type(e, "z");
  // CanSetDisplayText computes a result without applying it, so the editor still holds the last
  // row's "abc".
  EXPECT_EQ(e->Text(), "abc");
}

TEST_F(TextEdit, TypingAPrefixCompletesFromTheLookupItems) {
  struct Case {
    const char* typed;
    const char* text;
    int sel_start, sel_length, current;
  };
  // Typed letters keep their case; the first item in list order wins.
  const Case cases[] = {
      {"a", "abc", 1, 2, 0}, {"ab", "abc", 2, 1, 0},  {"abd", "abd", 3, 0, 1},
      {"x", "x", 1, 0, -1},  {"AbD", "AbD", 3, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    // A new editor for each row, because the current lookup index and the selection carry over
    // from one key to the next.
    TcxTextEdit* e = Make();
    e->Properties()->LookupItems()->Add("Abc");
    e->Properties()->LookupItems()->Add("abd");
    Focus(e);
    Type(e, k.typed);
    EXPECT_EQ(e->Text(), k.text);
    EXPECT_EQ(e->SelStart(), k.sel_start);
    EXPECT_EQ(e->SelLength(), k.sel_length);
    EXPECT_EQ(e->LookupData()->CurrentIndex(), k.current);
  }
}

// With a page size of 8 a page step moves 7 items: 10 goes back to 3, 7 forward to 14. Steps past
// an end stop there, so 15 gives 19. Wrapping happens only from the end itself: 19 goes to 0, and
// 0 goes to 19. A start of -1 means no current item, from which Next gives 0 and PageForward 7.
TEST_F(TextEdit, LookupStepIndexArithmetic) {
  using S = TcxLookupStep;
  struct Case {
    int start, count;
    S step;
    bool wrap;
    int expected;
  };
  const Case cases[] = {
      {5, 20, S::First, false, 0},         {5, 20, S::Last, false, 19},        {19, 20, S::Next, false, 19},
      {19, 20, S::Next, true, 0},          {0, 20, S::Prior, false, 0},        {0, 20, S::Prior, true, 19},
      {-1, 20, S::Next, false, 0},         {10, 20, S::PageBack, false, 3},    {3, 20, S::PageBack, false, 0},
      {0, 20, S::PageBack, true, 19},      {-1, 20, S::PageForward, false, 7}, {7, 20, S::PageForward, false, 14},
      {15, 20, S::PageForward, false, 19}, {19, 20, S::PageForward, true, 0},  {-1, 3, S::PageForward, false, 2},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(LookupStepIndex(k.start, k.count, k.step, 8, k.wrap), k.expected)
        << k.start << " " << static_cast<int>(k.step) << " wrap " << k.wrap;
  }
}

TEST_F(TextEdit, PagingKeysStepOnlyWhereTheWheelHookAllows) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;  // the stepping editor's text after the key
  };
  // The rows form one sequence, each starting where the previous key left the index, so their
  // order matters. Down selects the first item, PageDown moves on by 7 to i07 and i14, and Control
  // with a paging key jumps to an end. Down at i19 and Up at i00 stay put, as the keys do not
  // wrap.
  const Case cases[] = {
      {Qt::Key_Down, Qt::NoModifier, "i00"},          {Qt::Key_PageDown, Qt::NoModifier, "i07"},
      {Qt::Key_PageDown, Qt::NoModifier, "i14"},      {Qt::Key_PageUp, Qt::NoModifier, "i07"},
      {Qt::Key_Down, Qt::NoModifier, "i08"},          {Qt::Key_Up, Qt::NoModifier, "i07"},
      {Qt::Key_PageDown, Qt::ControlModifier, "i19"}, {Qt::Key_Down, Qt::NoModifier, "i19"},
      {Qt::Key_PageUp, Qt::ControlModifier, "i00"},   {Qt::Key_Up, Qt::NoModifier, "i00"},
  };
  TcxTextEdit* plain = Make();
  TeSteppingEdit* stepping = Make<TeSteppingEdit>();
  // The casts give both pointers one type, which the braced list needs in order to be looped over.
  for (TcxTextEdit* e : {static_cast<TcxTextEdit*>(plain), static_cast<TcxTextEdit*>(stepping)}) {
    for (int i = 0; i < 20; ++i)
      e->Properties()->LookupItems()->Add(i < 10 ? "i0" + std::to_string(i) : "i" + std::to_string(i));
  }
  Focus(plain);
  for (const Case& k : cases) {
    after_keys.clear();
    Key(plain, k.key, k.mods);
    EXPECT_EQ(plain->Text(), "");
    EXPECT_EQ(plain->LookupData()->CurrentIndex(), -1);
    EXPECT_EQ(after_keys.size(), 1u) << "the after-key event fires once";
  }
  Focus(stepping);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    after_keys.clear();
    Key(stepping, k.key, k.mods);
    EXPECT_EQ(stepping->Text(), k.text);
    // The stepping editor uses the key up itself, so the after-key event does not fire; the plain
    // editor above saw it once per key.
    EXPECT_TRUE(after_keys.empty());
  }
  // Stepping through items counts as an edit by the user, just like typing.
  EXPECT_TRUE(stepping->ModifiedAfterEnter());
}

TEST_F(TextEdit, LeftAndRightCollapseASelectionToItsEdge) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    int sel_start, sel_length;
  };
  // The selection is "bcd", positions 1 to 4. A plain arrow drops it and puts the caret on the
  // edge on that side without moving a further character; with Shift the selection grows by one
  // instead.
  const Case cases[] = {
      {Qt::Key_Right, Qt::NoModifier, 4, 0},
      {Qt::Key_Left, Qt::NoModifier, 1, 0},
      {Qt::Key_Right, Qt::ShiftModifier, 1, 4},
  };
  TcxTextEdit* e = Make();
  e->SetEditValue(TypedVariant::String("abcdef"));
  Focus(e);
  for (const Case& k : cases) {
    // Restored for each row, since the previous key changed it.
    e->SetSelStart(1);
    e->SetSelLength(3);
    Key(e, k.key, k.mods);
    EXPECT_EQ(e->SelStart(), k.sel_start) << k.key;
    EXPECT_EQ(e->SelLength(), k.sel_length) << k.key;
  }
}

TEST_F(TextEdit, ClipboardCutAndPasteOnlyWhenFocusedAndAccepted) {
  struct Case {
    const char* name;
    bool focused;
    bool refuse_editing;
    // A pointer to member, so that one loop body can run copy, cut and paste with the same setup.
    void (TcxCustomTextEdit::*op)();
    const char* text;
    const char* clipboard;
  };
  // The selection is "ell". Cutting it leaves "ho", and pasting "clip" over it gives "hclipo".
  // Copy works without focus because it leaves the text alone, while cut and paste need both the
  // focus and the consent of OnEditing; when refused they touch neither text nor clipboard.
  const Case cases[] = {
      {"copy unfocused", false, false, &TcxCustomTextEdit::CopyToClipboard, "hello", "ell"},
      {"cut unfocused: nothing", false, false, &TcxCustomTextEdit::CutToClipboard, "hello", "clip"},
      {"paste unfocused: nothing", false, false, &TcxCustomTextEdit::PasteFromClipboard, "hello", "clip"},
      {"cut focused", true, false, &TcxCustomTextEdit::CutToClipboard, "ho", "ell"},
      {"paste focused", true, false, &TcxCustomTextEdit::PasteFromClipboard, "hclipo", "clip"},
      {"cut refused by OnEditing", true, true, &TcxCustomTextEdit::CutToClipboard, "hello", "clip"},
      {"paste refused by OnEditing", true, true, &TcxCustomTextEdit::PasteFromClipboard, "hello", "clip"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The clipboard is shared by all rows, so it is filled again before each one; otherwise "ell"
    // from an earlier cut could hide a failure.
    pg::Clipboard()->SetAsText("clip");
    TcxTextEdit* e = Make();
    e->SetEditValue(TypedVariant::String("hello"));
    if (k.focused) Focus(e);
    e->OnEditing = [&](TObject*, bool& can) { can = !k.refuse_editing; };
    e->SetSelStart(1);
    e->SetSelLength(3);
    (e->*k.op)();
    EXPECT_EQ(e->Text(), k.text);
    EXPECT_EQ(pg::Clipboard()->AsText(), k.clipboard);
    // Gives up the focus before the next row creates its own editor, since some rows depend on not
    // being focused.
    if (k.focused) Leave(e);
  }
}

TEST_F(TextEdit, WindowMessages) {
  TeHookEdit* e = Make<TeHookEdit>();
  e->SetEditValue(TypedVariant::String("hello"));
  struct Case {
    size_t size;
    intptr_t answer;
    const char* text;
  };
  // A buffer takes size - 1 characters and the NUL; size 0 takes nothing.
  const Case cases[] = {{0, 0, "#"}, {1, 0, ""}, {3, 2, "he"}, {6, 5, "hello"}, {100, 5, "hello"}};
  for (const Case& k : cases) {
    char buffer[100];
    // The filler shows whether the message wrote anything: with size 0 the first '#' has to
    // survive. The NUL in the last byte keeps the buffer a valid string in that case.
    std::memset(buffer, '#', sizeof buffer);
    buffer[99] = '\0';
    const intptr_t answer = e->Perform(pg::WM_GETTEXT, k.size, reinterpret_cast<intptr_t>(buffer));
    EXPECT_EQ(answer, k.answer) << k.size;
    EXPECT_EQ(std::string(buffer, std::strlen(k.text)), k.text) << k.size;
    if (k.size == 0) {
      EXPECT_EQ(buffer[0], '#');
    }
  }
  EXPECT_EQ(e->Perform(pg::WM_GETTEXTLENGTH), 5);

  // Setting the text through the message updates the edit value at once, with no need to leave the
  // editor; 1 reports success and 0 a refusal.
  EXPECT_EQ(e->Perform(pg::WM_SETTEXT, 0, reinterpret_cast<intptr_t>("xyz")), 1);
  EXPECT_EQ(e->Text(), "xyz");
  EXPECT_EQ(cl::VarToText(e->EditValue()), "xyz");
  e->SetModified(false);  // editing not started: OnEditing decides
  e->OnEditing = [](TObject*, bool& can) { can = false; };
  EXPECT_EQ(e->Perform(pg::WM_SETTEXT, 0, reinterpret_cast<intptr_t>("no")), 0);
  EXPECT_EQ(e->Text(), "xyz");
  // The refusing handler has to go, or it would block the WM_CLEAR that follows as well.
  e->OnEditing = nullptr;

  e->SetSelStart(1);
  e->SetSelLength(1);
  e->Perform(pg::WM_CLEAR);
  EXPECT_EQ(e->Text(), "xz");
  EXPECT_EQ(e->SelStart(), 1);
  e->Properties()->SetReadOnly(true);
  const std::string read_only_text = e->Text();
  e->SetSelStart(0);
  e->SetSelLength(1);
  // The same message that removed "y" above has no effect once the settings are read-only.
  e->Perform(pg::WM_CLEAR);
  EXPECT_EQ(e->Text(), read_only_text);

  // Earlier steps changed the text and may have raised these counts, so both are cleared first.
  e->changed = e->scrolled = 0;
  // The notification code travels in the high word of the first parameter, hence the shift by 16;
  // the low word, the control id, stays 0.
  e->Perform(WM_COMMAND, uintptr_t{EN_CHANGE} << 16, 0);
  e->Perform(WM_COMMAND, uintptr_t{EN_HSCROLL} << 16, 0);
  EXPECT_EQ(e->changed, 1);
  EXPECT_EQ(e->scrolled, 1);
}

TEST_F(TextEdit, PasswordEchoKeepsTheRealTextInTheBox) {
  TcxTextEdit* e = Make();
  e->Properties()->SetEchoMode(eemPassword);
  e->SetEditValue(TypedVariant::String("secret"));
  EXPECT_EQ(e->Text(), "secret");
  // Masking happens in what the inner box draws. Its text stays real, so that typing "!" at
  // position 6 extends "secret" itself and not a row of stars.
  EXPECT_EQ(e->InnerTextEdit()->DisplayText(), "******");
  Focus(e);
  e->SetSelStart(6);
  Type(e, "!");
  Leave(e);
  EXPECT_EQ(cl::VarToText(e->EditValue()), "secret!");
}

TEST_F(TextEdit, TypedNumbersAreRegrouped) {
  struct Case {
    const char* typed;
    const char* text;
    int caret;
  };
  // Grouping is redone as digits arrive, and the caret moves along with the added separators: nine
  // typed characters plus two commas put it at 11. An exponent or a letter leaves the text as
  // typed, so "12E5" and "12a" stay unchanged with the caret at their end.
  const Case cases[] = {{"1234567.5", "1,234,567.5", 11}, {"12E5", "12E5", 4}, {"12a", "12a", 3}};
  TeNumberEdit* e = Make<TeNumberEdit>();
  Focus(e);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    // One editor serves all rows; selecting everything makes the first typed character replace the
    // previous row's text.
    e->SelectAll();
    Type(e, k.typed);
    EXPECT_EQ(e->Text(), k.text);
    EXPECT_EQ(e->SelStart(), k.caret);
  }
}

}  // namespace
}  // namespace ui::editors
