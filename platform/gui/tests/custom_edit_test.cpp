// The single-line edit on a real QLineEdit, offscreen: keys as Qt delivers
// them, the clipboard, the beep, messages and what the widget shows.
#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/beep.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/custom_edit.h"
#include "platform/gui/text_convert.h"

namespace platform::gui {
namespace {

// Exposes the edit's protected handlers to the tests: it counts changes, can swallow a key or swap
// a character, and notes where the selection starts when a mouse press arrives.
class TestEdit : public TCustomEdit {
 public:
  TestEdit() : TCustomEdit(nullptr) {}
  int changes = 0;
  uint16_t swallow_key = 0;   // KeyDown consumes it
  char map_from = 0, map_to = 0;  // KeyPress turns one character into another (0: drops it)
  std::vector<std::string> mouse;

 protected:
  // Counts first and then calls the base, so that OnChange still fires.
  void Change() override {
    ++changes;
    TCustomEdit::Change();
  }
  // Setting the key to 0 tells the edit that it has been dealt with.
  void KeyDown(uint16_t& key, TShiftState) override {
    if (key == swallow_key) key = 0;
  }
  void KeyPress(char& key) override {
    if (map_from != 0 && key == map_from) key = map_to;
  }
  // Logging the selection start here shows whether the edit has already placed the caret when the
  // handler runs.
  void MouseDown(TMouseButton, TShiftState, int, int) override { mouse.push_back("down@" + std::to_string(SelStart())); }
};

class NativeEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder replaces the audible beep with a counter. It captures the fixture, so TearDown
    // has to put the earlier one back before the fixture goes.
    previous_ = SetBeepRecorder([this](uint32_t) { ++beeps; });
    host.setGeometry(40, 30, 300, 120);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    edit = new TestEdit;
    edit->SetBounds(10, 10, 200, 20);
    edit->SetParentWindow(&host);
    // Needs the widget that the line above creates, in a host that is already active.
    edit->SetFocus();
  }
  void TearDown() override {
    // The edit goes while the host window, which holds its widget, still exists.
    delete edit;
    SetBeepRecorder(previous_);
    ClearKeyState();
  }

  // Sends one key as the window system delivers it: the key, its
  // modifiers and the text it types ("\x03" for Ctrl+C, as on X11).
  void Key(int key, Qt::KeyboardModifiers mods, const QString& text) {
    QWidget* w = edit->Widget();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    // The press may have cost the control its widget, so the release is sent only if there still
    // is one.
    if (edit->Widget() != nullptr) QApplication::sendEvent(w, &release);
  }
  // Plain characters type themselves; {Name} with S-, C- prefixes is a key.
  void Type(const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != '{') {
        const QString t = ToQString(std::string(1, keys[i]));
        // Qt names letter keys by their capitals, so "a" is sent as key 65 with the text "a".
        Key(t[0].toUpper().unicode(), Qt::NoModifier, t);
        continue;
      }
      // Every "{" needs its "}". Setting i to the closing brace lets the loop step past the whole
      // name.
      const size_t end = keys.find('}', i);
      std::string name = keys.substr(i + 1, end - i - 1);
      i = end;
      Qt::KeyboardModifiers mods;
      // Strips prefixes one by one: "C-S-Right" gives Control, then Shift, and leaves "Right". A
      // prefix other than S counts as Control.
      while (name.size() > 2 && name[1] == '-') {
        mods |= name[0] == 'S' ? Qt::ShiftModifier : Qt::ControlModifier;
        name = name.substr(2);
      }
      struct Named { const char* name; int key; const char* text; };
      static const Named kNamed[] = {
          {"Left", Qt::Key_Left, ""},      {"Right", Qt::Key_Right, ""}, {"Up", Qt::Key_Up, ""},
          {"Down", Qt::Key_Down, ""},      {"Home", Qt::Key_Home, ""},   {"End", Qt::Key_End, ""},
          {"Del", Qt::Key_Delete, ""},     {"Ins", Qt::Key_Insert, ""},  {"Back", Qt::Key_Backspace, "\b"},
          {"Enter", Qt::Key_Return, "\r"}, {"Esc", Qt::Key_Escape, "\x1b"}, {"a", Qt::Key_A, "\x01"},
          {"c", Qt::Key_C, "\x03"},        {"v", Qt::Key_V, "\x16"},     {"x", Qt::Key_X, "\x18"},
          {"z", Qt::Key_Z, "\x1a"},
      };
      for (const Named& n : kNamed) {
        // Names match exactly and with their case; one that is not in the table sends no key.
        if (name == n.name) Key(n.key, mods, QString::fromLatin1(n.text));
      }
    }
  }
  // The widget shows the model: its text (or password characters) and
  // the caret.
  void ExpectShown() {
    QLineEdit* le = edit->LineEdit();
    // A failed ASSERT leaves only this helper, not the test that called it, but it does prevent
    // the null access below.
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(FromQString(le->text()), edit->DisplayText());
    EXPECT_EQ(le->cursorPosition(), edit->CaretPos());
    // The widget shows the selection while focused or with HideSelection off. Otherwise it shows
    // none, although the model still has one.
    EXPECT_EQ(le->selectionLength(), edit->Focused() || !edit->HideSelection() ? edit->SelLength() : 0);
  }

  QWidget host;
  TestEdit* edit = nullptr;
  int beeps = 0;

 private:
  TBeepRecorder previous_;
};

// One run of keys with the state before and after it. The caret may lie before the anchor, which
// makes a selection extended to the left.
struct KeyRow {
  const char* text;
  int anchor, caret;
  const char* keys;
  const char* after;
  int sel_start, sel_length, caret_after, beeps;
};

TEST_F(NativeEdit, KeysEditAsTheClassicControl) {
  // An arrow without Shift collapses a selection to its edge: with 1 to 4 selected, Left goes to 1
  // and Right to 4. Up and Down act as Left and Right, so 3 becomes 2, 1 and then 2. Ctrl+Right
  // stops at word starts, in "ab  cd ef" at 4 and then 7. Enter and Escape beep once each, while
  // the 0x7F character is dropped in silence.
  const KeyRow rows[] = {
      {"", 0, 0, "abc", "abc", 3, 0, 3, 0},
      {"hello", 5, 5, "{Back}{Back}", "hel", 3, 0, 3, 0},
      {"hello", 0, 0, "{Back}", "hello", 0, 0, 0, 0},
      {"hello", 1, 4, "X", "hXo", 2, 0, 2, 0},
      {"hello", 1, 4, "{Back}", "ho", 1, 0, 1, 0},
      {"hello", 0, 0, "{Del}{Del}", "llo", 0, 0, 0, 0},
      {"hello", 5, 5, "{Del}", "hello", 5, 0, 5, 0},
      {"hello", 2, 2, "{S-Left}{S-Left}", "hello", 0, 2, 0, 0},
      {"hello", 2, 2, "{S-Right}{S-End}", "hello", 2, 3, 5, 0},
      {"hello", 1, 4, "{Left}", "hello", 1, 0, 1, 0},
      {"hello", 4, 1, "{Right}", "hello", 4, 0, 4, 0},
      {"hello", 3, 3, "{Up}{Up}{Down}", "hello", 2, 0, 2, 0},
      {"hello", 3, 3, "{Home}", "hello", 0, 0, 0, 0},
      {"hello", 3, 3, "{S-Home}", "hello", 0, 3, 0, 0},
      {"ab  cd ef", 0, 0, "{C-Right}{C-Right}", "ab  cd ef", 7, 0, 7, 0},
      {"ab  cd ef", 9, 9, "{C-Left}{C-Left}", "ab  cd ef", 4, 0, 4, 0},
      {"ab cd", 0, 0, "{C-S-Right}", "ab cd", 0, 3, 3, 0},
      {"hello", 0, 5, "{C-a}", "hello", 0, 5, 5, 0},
      {"hello", 2, 2, "{Enter}{Esc}", "hello", 2, 0, 2, 2},
      {"", 0, 0, "a\x7f", "a", 1, 0, 1, 0},
  };
  for (const KeyRow& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " / " + r.keys);
    edit->SetText(r.text);
    // The message sets anchor and caret in that order, so the caret ends up at the second value
    // even when it is the smaller.
    edit->Perform(EM_SETSEL, static_cast<uintptr_t>(r.anchor), r.caret);
    // Reset after the set-up, so that only the typed keys are counted.
    beeps = 0;
    Type(r.keys);
    EXPECT_EQ(edit->Text(), r.after);
    EXPECT_EQ(edit->SelStart(), r.sel_start);
    EXPECT_EQ(edit->SelLength(), r.sel_length);
    EXPECT_EQ(edit->CaretPos(), r.caret_after);
    EXPECT_EQ(beeps, r.beeps);
    ExpectShown();
  }
}

// One set of flags with the keys typed under it. The caret starts at the end of the text, and a
// max_length of 0 means no limit.
struct FlagRow {
  const char* name;
  int max_length;
  bool read_only;
  TEditCharCase char_case;
  const char* text;
  const char* keys;
  const char* after;
  int beeps;
};

TEST_F(NativeEdit, LimitReadOnlyAndCharCaseRefuseOrMapTypedCharacters) {
  // Replacing a selected character fits into a full edit, because the length stays at 3. On a
  // read-only edit a typed character and Backspace beep, while Delete and Shift+Delete do nothing
  // quietly. Case mapping follows the code page beyond ASCII: 0xE9 becomes 0xC9 and 0x9A becomes
  // 0x8A.
  const FlagRow rows[] = {
      {"limit refuses", 3, false, ecNormal, "abc", "d", "abc", 1},
      {"limit over a selection", 3, false, ecNormal, "abc", "{S-Left}d", "abd", 0},
      {"no limit", 0, false, ecNormal, "abc", "d", "abcd", 0},
      {"read-only types nothing", 0, true, ecNormal, "abc", "x{Back}", "abc", 2},
      {"read-only deletes nothing", 0, true, ecNormal, "abc", "{Home}{Del}{S-Del}", "abc", 0},
      {"upper case", 0, false, ecUpperCase, "", "a\xe9\x9a", "A\xc9\x8a", 0},
      {"lower case", 0, false, ecLowerCase, "", "Q\xc9", "q\xe9", 0},
  };
  for (const FlagRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears what the previous row left behind, so the text is set on a plain edit; read-only and
    // case come on only afterwards.
    edit->SetCharCase(ecNormal);
    edit->SetReadOnly(false);
    edit->SetMaxLength(r.max_length);
    edit->SetText(r.text);
    edit->SetSelStart(static_cast<int>(edit->Text().size()));
    edit->SetReadOnly(r.read_only);
    edit->SetCharCase(r.char_case);
    beeps = 0;
    Type(r.keys);
    EXPECT_EQ(edit->Text(), r.after);
    EXPECT_EQ(beeps, r.beeps);
    ExpectShown();
  }
  // A negative limit is stored as 0, which means no limit.
  edit->SetMaxLength(-5);
  EXPECT_EQ(edit->MaxLength(), 0);
  EXPECT_EQ(edit->Perform(EM_GETLIMITTEXT), 0);
  // A case set later maps the present text.
  edit->SetCharCase(ecNormal);
  edit->SetText("Mixed");
  edit->SetCharCase(ecUpperCase);
  EXPECT_EQ(edit->Text(), "MIXED");
  // And the undo state: undo never brings the other case back.
  edit->SetCharCase(ecNormal);
  edit->SetText("Mixed");
  edit->SetSelStart(5);
  Type("x");
  edit->SetCharCase(ecUpperCase);
  // The text was "Mixedx" with "Mixed" as its undo state. Both were mapped, so the first undo
  // gives "MIXED" and the second toggles back to "MIXEDX".
  edit->Undo();
  EXPECT_EQ(edit->Text(), "MIXED");
  edit->Undo();
  EXPECT_EQ(edit->Text(), "MIXEDX");
}

// One clipboard operation, with the edit's text and the clipboard's text checked afterwards.
struct ClipRow {
  const char* name;
  const char* text;
  int anchor, caret;
  const char* clipboard_before;
  const char* keys;
  const char* after;
  const char* clipboard_after;
};

TEST_F(NativeEdit, ClipboardKeysAndMessagesInTheCodePage) {
  // A paste stops at the first line break but leaves the whole text on the clipboard. Copy and cut
  // without a selection must not empty the clipboard, so "keep" is still there.
  const ClipRow rows[] = {
      {"Ctrl+C", "caf\xe9 \x80", 0, 6, "", "{C-c}", "caf\xe9 \x80", "caf\xe9 \x80"},
      {"Ctrl+X", "hello", 1, 3, "", "{C-x}", "hlo", "el"},
      {"Shift+Delete cuts", "hello", 0, 2, "", "{S-Del}", "llo", "he"},
      {"Ctrl+Insert copies", "hello", 3, 5, "", "{C-Ins}", "hello", "lo"},
      {"Ctrl+V replaces the selection", "hello", 1, 4, "AB", "{C-v}", "hABo", "AB"},
      {"Shift+Insert pastes the first line", "", 0, 0, "one\r\ntwo", "{S-Ins}", "one", "one\r\ntwo"},
      {"copy without a selection keeps the clipboard", "hello", 2, 2, "keep", "{C-c}{C-x}", "hello", "keep"},
  };
  for (const ClipRow& r : rows) {
    SCOPED_TRACE(r.name);
    // The clipboard is shared by all rows, so each one begins with a known content.
    Clipboard()->SetAsText(r.clipboard_before);
    edit->SetText(r.text);
    edit->Perform(EM_SETSEL, static_cast<uintptr_t>(r.anchor), r.caret);
    Type(r.keys);
    EXPECT_EQ(edit->Text(), r.after);
    EXPECT_EQ(Clipboard()->AsText(), r.clipboard_after);
    ExpectShown();
  }
  // Unicode on the clipboard arrives as the code page ("?" outside it).
  QGuiApplication::clipboard()->setText(QString::fromUtf8("\xe2\x82\xac\xce\xa9x"));
  edit->SetText("");
  edit->PasteFromClipboard();
  // The euro sign has a place in the code page, 0x80. The Greek capital omega has none and turns
  // into a question mark.
  EXPECT_EQ(edit->Text(), "\x80?x");
  // The limit cuts a paste; password echo and read-only refuse copy, cut
  // and paste.
  Clipboard()->SetAsText("12345");
  edit->SetText("ab");
  edit->SetSelStart(2);
  edit->SetMaxLength(4);
  edit->PasteFromClipboard();
  // Two characters are present and the limit is 4, so only the first two of the five pasted ones
  // fit.
  EXPECT_EQ(edit->Text(), "ab12");
  edit->SetMaxLength(0);
  edit->SetPasswordChar('#');
  edit->SelectAll();
  edit->CopyToClipboard();
  edit->CutToClipboard();
  EXPECT_EQ(edit->Text(), "ab12");
  // The refused cut changed neither the text nor the clipboard, so the password does not leak out
  // through it.
  EXPECT_EQ(Clipboard()->AsText(), "12345");
  // Echo goes off again so that only the read-only flag can stop the calls below.
  edit->SetPasswordChar(0);
  edit->SetReadOnly(true);
  edit->CutToClipboard();
  edit->PasteFromClipboard();
  edit->ClearSelection();
  EXPECT_EQ(edit->Text(), "ab12");
}

TEST_F(NativeEdit, UndoIsOneLevelThatToggles) {
  edit->SetText("start");
  // Setting the text is not an undoable step.
  EXPECT_FALSE(edit->CanUndo());
  edit->SetSelStart(5);
  Type("abc");  // one typed run
  EXPECT_TRUE(edit->CanUndo());
  EXPECT_TRUE(edit->Modified());
  Type("{C-z}");
  EXPECT_EQ(edit->Text(), "start");
  // Undo restores the caret as well as the text.
  EXPECT_EQ(edit->CaretPos(), 5);
  Type("{C-z}");  // redoes
  EXPECT_EQ(edit->Text(), "startabc");
  // A move ends the run; a delete is its own step.
  Type("{Left}x{Back}");
  EXPECT_EQ(edit->Text(), "startabc");
  edit->Undo();
  EXPECT_EQ(edit->Text(), "startabxc");
  edit->ClearUndo();
  // With no undo state the message answers 0 and leaves the text alone.
  EXPECT_EQ(edit->Perform(EM_UNDO), 0);
  EXPECT_EQ(edit->Text(), "startabxc");
  // EM_REPLACESEL without undo empties the undo state.
  Type("q");
  // The first parameter is the can-undo flag, here 0; the second is a pointer to the replacement
  // text.
  edit->Perform(EM_REPLACESEL, 0, reinterpret_cast<intptr_t>("R"));
  EXPECT_FALSE(edit->CanUndo());
  // WM_SETTEXT clears undo and the modified flag.
  Type("z");
  edit->SetText("new");
  EXPECT_FALSE(edit->CanUndo());
  EXPECT_FALSE(edit->Modified());
  EXPECT_EQ(edit->Perform(EM_GETMODIFY), 0);
}

TEST_F(NativeEdit, ChangeFiresAfterEveryTextChangeOnly) {
  struct Row { const char* name; const char* keys; int changes; };
  // Only a real change of the text counts: keys at either end that find nothing to delete, caret
  // moves and a refused Enter give 0. The cut and its undo are one change each.
  const Row rows[] = {
      {"two characters", "ab", 2},
      {"moves", "{Left}{S-Home}{End}", 0},
      {"backspace at the start", "{Home}{Back}", 0},
      {"delete at the end", "{End}{Del}", 0},
      {"refused Enter", "{Enter}", 0},
      {"cut and undo", "{S-Home}{C-x}{C-z}", 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    edit->SetText("xy");
    edit->SetSelStart(2);
    // SetText notifies too, so the count is reset after the set-up.
    edit->changes = 0;
    Type(r.keys);
    EXPECT_EQ(edit->changes, r.changes);
  }
  int events = 0;
  edit->OnChange = [&](platform::classlib::TObject* sender) {
    EXPECT_EQ(sender, edit);
    ++events;
  };
  edit->SetText("same");
  edit->SetText("same");  // the same text still notifies
  edit->SetSelText("!");
  EXPECT_EQ(events, 3);
}

TEST_F(NativeEdit, TheControlsHandlersComeFirst) {
  edit->SetText("abc");
  edit->SetSelStart(0);
  // KeyDown sees Delete first and sets it to 0, so the edit never gets to delete anything.
  edit->swallow_key = VK_DELETE;
  Type("{Del}");
  EXPECT_EQ(edit->Text(), "abc");
  edit->map_from = 'q';
  edit->map_to = 'Q';
  Type("q");
  EXPECT_EQ(edit->Text(), "Qabc");
  edit->map_to = 0;  // dropped
  Type("q");
  EXPECT_EQ(edit->Text(), "Qabc");
  // A character that a handler drops is not an error and does not beep, unlike one the edit itself
  // refuses.
  EXPECT_EQ(beeps, 0);
}

TEST_F(NativeEdit, MessagesOfTheClassicControl) {
  edit->SetText("hello");
  EXPECT_EQ(edit->Perform(WM_GETTEXTLENGTH), 5);
  EXPECT_EQ(edit->Perform(WM_GETDLGCODE), 0x89);
  struct GetRow { size_t size; intptr_t answer; const char* text; };
  // The size includes the closing NUL: 3 has room for "he", and 6 just fits "hello". Size 1 writes
  // only the NUL, and size 0 leaves the buffer untouched. The answer is the number of characters
  // without the NUL.
  for (const GetRow& r : {GetRow{0, 0, "#"}, GetRow{1, 0, ""}, GetRow{3, 2, "he"}, GetRow{6, 5, "hello"}, GetRow{20, 5, "hello"}}) {
    char buffer[32] = "#";
    EXPECT_EQ(edit->Perform(WM_GETTEXT, r.size, reinterpret_cast<intptr_t>(buffer)), r.answer) << r.size;
    EXPECT_STREQ(buffer, r.text) << r.size;
  }
  struct SelRow { intptr_t start, end; int sel_start, sel_length, caret; };
  // An end of -1 selects to the end of the text, and an end past the text is cut to 5. With start
  // 4 and end 1 the caret stays at 1. A start of -1 only drops the selection, so the last row
  // needs the caret that the row before it left at 3.
  const SelRow sels[] = {
      {0, -1, 0, 5, 5}, {4, 1, 1, 3, 1}, {2, 99, 2, 3, 5}, {3, 3, 3, 0, 3}, {-1, 0, 3, 0, 3},
  };
  for (const SelRow& r : sels) {
    edit->Perform(EM_SETSEL, static_cast<uintptr_t>(r.start), r.end);
    EXPECT_EQ(edit->SelStart(), r.sel_start) << r.start << "," << r.end;
    EXPECT_EQ(edit->SelLength(), r.sel_length) << r.start << "," << r.end;
    EXPECT_EQ(edit->CaretPos(), r.caret) << r.start << "," << r.end;
    ExpectShown();
  }
  // The property setters clamp where the message has its own meanings.
  struct SetterRow { int start, length; int sel_start, sel_length; };
  // A negative start becomes 0 and one past the end becomes 5. A negative length selects
  // backwards: start 3 with -2 gives 1 and 2, and start 2 with -9 stops at 0.
  for (const SetterRow& r : {SetterRow{-1, 0, 0, 0}, SetterRow{-7, 2, 0, 2}, SetterRow{3, -2, 1, 2}, SetterRow{9, 1, 5, 0},
                             SetterRow{2, -9, 0, 2}}) {
    edit->SetSelStart(r.start);
    edit->SetSelLength(r.length);
    EXPECT_EQ(edit->SelStart(), r.sel_start) << r.start << "," << r.length;
    EXPECT_EQ(edit->SelLength(), r.sel_length) << r.start << "," << r.length;
  }
  edit->Perform(EM_SETSEL, 1, 4);
  uint32_t lo = 0, hi = 0;
  // The answer packs the start into the low word and the end into the high word, and both are also
  // written through the two pointers.
  EXPECT_EQ(edit->Perform(EM_GETSEL, reinterpret_cast<uintptr_t>(&lo), reinterpret_cast<intptr_t>(&hi)), 1 | (4 << 16));
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 4u);
  EXPECT_EQ(edit->SelText(), "ell");
  edit->SetSelText("ipp");
  EXPECT_EQ(edit->Text(), "hippo");
  // The caret goes behind the inserted text: start 1 plus 3 characters.
  EXPECT_EQ(edit->CaretPos(), 4);
  // EM_REPLACESEL works on a read-only control; WM_CLEAR does not.
  edit->SetReadOnly(true);
  edit->SetSelText("!");
  EXPECT_EQ(edit->Text(), "hipp!o");
  edit->SelectAll();
  edit->Perform(WM_CLEAR);
  EXPECT_EQ(edit->Text(), "hipp!o");
  edit->SetReadOnly(false);
  edit->Perform(WM_CLEAR);
  EXPECT_EQ(edit->Text(), "");

  // Margins: both, one side, and kept across a new window.
  edit->Perform(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MakeLParam(0, 1));
  EXPECT_EQ(edit->Perform(EM_GETMARGINS), 0 | (1 << 16));
  // Only the left flag is given, so the 9 in the high word is ignored and the right margin stays
  // at 1.
  edit->Perform(EM_SETMARGINS, EC_LEFTMARGIN, MakeLParam(4, 9));
  EXPECT_EQ(edit->LeftMargin(), 4);
  EXPECT_EQ(edit->RightMargin(), 1);
  EXPECT_EQ(edit->LineEdit()->textMargins(), QMargins(4, 0, 1, 0));
  edit->SetParentWindow(nullptr);
  // This makes a new QLineEdit, so its margins can only come from the control.
  edit->SetParentWindow(&host);
  EXPECT_EQ(edit->LineEdit()->textMargins(), QMargins(4, 0, 1, 0));
}

TEST_F(NativeEdit, EchoAlignmentAndTextSurviveANewWindow) {
  edit->SetText("caf\xe9");
  EXPECT_EQ(edit->LineEdit()->text(), QString::fromUtf8("caf\xc3\xa9"));
  edit->SetPasswordChar('*');
  EXPECT_EQ(edit->Perform(EM_GETPASSWORDCHAR), '*');
  // The echo lives only in the widget and the display text: four characters give four stars, while
  // Text still returns the real ones.
  EXPECT_EQ(edit->LineEdit()->text(), QString("****"));
  EXPECT_EQ(edit->Text(), "caf\xe9");
  edit->Perform(EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_EQ(edit->DisplayText(), "caf\xe9");
  struct AlignRow { TEditAlignment a; Qt::Alignment q; };
  for (const AlignRow& r : {AlignRow{eaRightJustify, Qt::AlignRight}, AlignRow{eaCenter, Qt::AlignHCenter},
                            AlignRow{eaLeftJustify, Qt::AlignLeft}}) {
    edit->SetAlignment(r.a);
    // The mask takes out the vertical flags, which are part of the same value.
    EXPECT_EQ(edit->LineEdit()->alignment() & Qt::AlignHorizontal_Mask, r.q);
  }
  edit->SetAlignment(eaRightJustify);
  edit->SetPasswordChar('#');
  edit->Perform(EM_SETSEL, 1, 3);
  edit->SetParentWindow(nullptr);
  EXPECT_EQ(edit->LineEdit(), nullptr);
  edit->SetSelText("X");  // the model works without a window
  edit->SetParentWindow(&host);
  // The model kept its selection from 1 to 3 without a widget, so X replaced two characters. The
  // new widget then shows three echo characters with the caret behind X, at 2.
  EXPECT_EQ(edit->Text(), "cX\xe9");
  EXPECT_EQ(edit->LineEdit()->text(), QString("###"));
  EXPECT_EQ(edit->LineEdit()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(edit->LineEdit()->cursorPosition(), 2);
}

TEST_F(NativeEdit, TheWidgetDrawsTheTextOnTheControlsColour) {
  host.setFocus();  // no caret in the picture
  edit->SetColor(RGB(255, 255, 0));
  // Counts pixels of the rendered widget: with dark set those with a grey value under 100,
  // otherwise all that differ from the yellow background.
  auto count = [&](bool dark) {
    const QImage image = edit->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        n += dark ? qGray(p) < 100 : p != qRgb(255, 255, 0);
      }
    }
    return n;
  };
  edit->SetText("");
  // An empty edit has to be pure background, without a frame or a leftover white area.
  EXPECT_EQ(count(false), 0);
  edit->SetText("WWWW");
  // The bound is low on purpose of the check: fonts and smoothing vary, and it only has to show
  // that glyphs were drawn.
  EXPECT_GT(count(true), 20);
}

TEST_F(NativeEdit, InputMethodCommitsTypeCodePageCharacters) {
  edit->SetText("");
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\xc3\xa9\xce\xa9!"));
  QApplication::sendEvent(edit->Widget(), &commit);
  // Committed text takes the same conversion as a paste: the omega has no code page character and
  // arrives as a question mark.
  EXPECT_EQ(edit->Text(), "\xe9?!");
  ExpectShown();
}

TEST_F(NativeEdit, MouseAndFocusPlaceTheCaretAndSelection) {
  edit->SetText("abc def");
  QWidget* w = edit->Widget();
  host.setFocus();
  ASSERT_FALSE(edit->Focused());
  // A click focuses without selecting all and puts the caret at the point;
  // the control's handler runs after.
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(edit->CaretPos(), 0);
  EXPECT_EQ(edit->SelLength(), 0);
  // The handler saw selection start 0, so the click had been carried out before it ran.
  EXPECT_EQ(edit->mouse, std::vector<std::string>{"down@0"});
  // The edit is 200 wide, so x 195 lies beyond the text; with Shift the selection runs from the
  // caret at 0 to the end at 7.
  QTest::mouseClick(w, Qt::LeftButton, Qt::ShiftModifier, QPoint(195, 10));
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_EQ(edit->SelLength(), 7);
  // A double click beyond the text takes the last word.
  QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(195, 10));
  EXPECT_EQ(edit->SelText(), "def");
  ExpectShown();

  // Keyboard focus selects all with AutoSelect, keeps the selection
  // without; the selection is hidden while unfocused unless HideSelection
  // is off, and survives the focus going away.
  struct FocusRow { bool auto_select, hide; int sel_length, shown_unfocused; };
  for (const FocusRow& r : {FocusRow{true, true, 7, 0}, FocusRow{false, true, 1, 0}, FocusRow{false, false, 1, 1}}) {
    edit->AutoSelect = r.auto_select;
    edit->SetHideSelection(r.hide);
    edit->Perform(EM_SETSEL, 2, 3);
    host.setFocus();
    // Losing the focus leaves the model's selection alone; only what the widget displays depends
    // on HideSelection.
    EXPECT_EQ(edit->SelLength(), 1);
    EXPECT_EQ(edit->LineEdit()->selectionLength(), r.shown_unfocused);
    edit->SetFocus();
    // AutoSelect turns the one selected character into all 7 on focus; without it the selection
    // stays at 1.
    EXPECT_EQ(edit->SelLength(), r.sel_length);
    ExpectShown();
  }
}

TEST_F(NativeEdit, FocusComingBackToTheWindowOrFromAPopupKeepsTheCaret) {
  edit->SetText("abc def");
  edit->Perform(EM_SETSEL, 3, 3);
  ASSERT_TRUE(edit->Focused());
  // Another window takes the activation and gives it back: the edit keeps
  // its caret, so the next character is inserted, not typed over all.
  QWidget other;
  other.setGeometry(400, 30, 100, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  ASSERT_TRUE(edit->Focused());
  EXPECT_EQ(edit->SelLength(), 0);
  EXPECT_EQ(edit->CaretPos(), 3);
  // So does a closing popup handing the focus back.
  QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
  // The event goes straight to the widget, so the focus reason is all that tells the edit a popup
  // was involved.
  QApplication::sendEvent(edit->Widget(), &out);
  QFocusEvent in(QEvent::FocusIn, Qt::PopupFocusReason);
  QApplication::sendEvent(edit->Widget(), &in);
  EXPECT_EQ(edit->SelLength(), 0);
  Type("x");
  // Had the returning focus selected everything, the x would have replaced the whole text.
  EXPECT_EQ(edit->Text(), "abcx def");
  ExpectShown();
}

TEST_F(NativeEdit, PasswordEchoKeepsInputMethodsOut) {
  QLineEdit* le = edit->LineEdit();
  EXPECT_TRUE(le->testAttribute(Qt::WA_InputMethodEnabled));
  edit->SetPasswordChar('*');
  EXPECT_FALSE(le->testAttribute(Qt::WA_InputMethodEnabled));
  // The hints also tell the platform that the text is hidden and sensitive, so it should not be
  // displayed or remembered.
  EXPECT_TRUE(le->inputMethodHints().testFlag(Qt::ImhHiddenText));
  EXPECT_TRUE(le->inputMethodHints().testFlag(Qt::ImhSensitiveData));
  edit->SetParentWindow(nullptr);
  edit->SetParentWindow(&host);
  // The old widget is gone with its window, so the pointer has to be fetched again before use.
  le = edit->LineEdit();
  EXPECT_FALSE(le->testAttribute(Qt::WA_InputMethodEnabled));
  edit->SetPasswordChar(0);
  EXPECT_TRUE(le->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_FALSE(le->inputMethodHints().testFlag(Qt::ImhHiddenText));
}

TEST_F(NativeEdit, AFontChangedAfterTheWindowIsShown) {
  edit->SetText("text");
  // Changing the font object in place is enough: the control is told and passes the new font on to
  // its existing widget.
  edit->Font()->SetHeight(-30);
  edit->Font()->SetStyle(fsBold);
  EXPECT_EQ(edit->LineEdit()->font(), edit->Font()->Handle()->Font());
  edit->Font()->SetColor(RGB(255, 0, 0));
  // The font's colour is not part of a QFont, so it reaches the widget through the palette.
  EXPECT_EQ(edit->LineEdit()->palette().color(QPalette::Text), QColor(255, 0, 0));
}

}  // namespace
}  // namespace platform::gui
