// The edit control on real widgets offscreen: a small test editor whose
// inner control is the inner text edit and whose settings are a small
// subclass of the base settings. Keys go in as Qt delivers them; the beep
// and the timer clock are the tests' own.
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/db.h"
#include "platform/classlib/filer.h"
#include "platform/classlib/stream.h"
#include "platform/gui/beep.h"
#include "platform/gui/event_guard.h"
#include "platform/gui/testing/manual_timer_clock.h"
#include "platform/gui/text_convert.h"
#include "ui/editors/edit_control.h"
#include "ui/editors/inner_text_edit.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace cl = platform::classlib;

// Settings that permit validation and value comparison. A test sets keeps_tab directly to change
// the answer of KeepsTabKey; no change notification goes with it.
class CtlTestProperties : public TcxCustomEditProperties {
  QVD_CLASS(CtlTestProperties, TcxCustomEditProperties)

 public:
  using TcxCustomEditProperties::TcxCustomEditProperties;
  bool CanValidate() override { return true; }
  bool CanCompareEditValue() override { return true; }
  bool KeepsTabKey() override { return keeps_tab; }
  bool keeps_tab = false;
};

// Settings of another editor kind.
class CtlOtherProperties : public TcxCustomEditProperties {
  QVD_CLASS(CtlOtherProperties, TcxCustomEditProperties)

 public:
  using TcxCustomEditProperties::TcxCustomEditProperties;
};

// A minimal editor that shows its edit value as plain text in the inner text edit. The public
// flags are the answers of the virtual queries, so a test can switch a behaviour without another
// subclass.
class CtlTestEdit : public TcxCustomEdit {
 public:
  explicit CtlTestEdit(cl::TComponent* owner = nullptr, bool inplace = false) : TcxCustomEdit(owner, inplace) {
    // Called from this constructor because virtual calls made while the base constructor runs
    // would not reach the overrides below. A class derived from this one would have the same
    // problem with its own overrides.
    Initialize();
  }
  TcxEditPropertiesClass GetPropertiesClass() override {
    return {CtlTestProperties::StaticClass(),
            [](TPersistent* o) -> std::unique_ptr<TcxCustomEditProperties> {
              return std::make_unique<CtlTestProperties>(o);
            }};
  }
  TcxInnerEditClass GetInnerEditClass() override { return &TcxCustomInnerTextEdit::Create; }
  // The cast holds because GetPropertiesClass makes the editor's own settings as
  // CtlTestProperties. It must not be used on ActiveProperties, which may belong to a repository
  // item.
  CtlTestProperties* Props() { return static_cast<CtlTestProperties*>(Properties()); }
  TcxCustomInnerTextEdit* Inner() { return static_cast<TcxCustomInnerTextEdit*>(InnerEdit()->GetControl()); }

  std::string GetDisplayValue() override { return Inner()->Text(); }
  void InternalSetDisplayValue(const TypedVariant& v) override { Show(cl::VarToText(v)); }
  void SynchronizeDisplayValue() override { Show(cl::VarToText(GetEditValue())); }
  void DoApplyDisplayValue(const TypedVariant& v) override { InternalSetEditValue(v, false); }
  void SelectAll() override { Inner()->SelectAll(); }
  bool WantNavigationKeys() override { return wants_navigation; }
  bool wants_navigation = true;
  // Changes that Show makes itself are held back here; otherwise showing a value would be handled
  // like text typed by the user.
  void ChangeHandler(TObject* sender) override {
    if (!showing_) TcxCustomEdit::ChangeHandler(sender);
  }
  bool IsAutoHeight() override { return auto_height; }
  bool IsAutoWidth() override { return auto_width; }
  bool auto_height = false, auto_width = false;

 private:
  // Puts text into the inner edit with showing_ raised, so that the change handler can tell it
  // from typing.
  void Show(const std::string& text) {
    if (text == Inner()->Text()) return;  // the shown text and its selection stay
    showing_ = true;
    InnerEdit()->SetEditValue(TypedVariant::String(text));
    showing_ = false;
  }
  bool showing_ = false;
};

// Each test gets a visible host window with two controls: edit, the editor under test, and other,
// a place for the focus to go. Beeps, change events and the messages of unhandled exceptions are
// collected in the fields. Tests may delete and replace edit, but must leave it null or pointing
// at a live editor, since TearDown deletes it.
class EditControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier recorder is kept so that TearDown can put it back.
    previous_beep_ = pg::SetBeepRecorder([this](uint32_t) { ++beeps; });
    pg::SetUnhandledExceptionHandler([this](const std::string& m) { shown.push_back(m); });
    host.setGeometry(40, 30, 400, 200);
    host.show();
    host.activateWindow();
    // The focus tests need an active window. When this fails SetUp ends here and the test body is
    // skipped; TearDown still runs and deletes null pointers, which does nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    other = new pg::TCustomEdit(nullptr);
    other->SetBounds(10, 100, 100, 20);
    other->SetTabStop(true);
    other->SetParentWindow(&host);
    edit = MakeEdit(false);
  }
  // The controls are deleted here, while the host still exists, because host is a member and dies
  // only with the fixture. Clearing the key state keeps a pressed key from leaking into the next
  // test.
  void TearDown() override {
    delete edit;
    delete other;
    pg::SetBeepRecorder(previous_beep_);
    pg::SetUnhandledExceptionHandler(nullptr);
    pg::ClearKeyState();
  }
  // The caller owns the result; tests store it in edit. Automatic sizing is turned off before the
  // bounds are set so that the height of 22 stays. The two settings events only count, and a test
  // may replace them.
  CtlTestEdit* MakeEdit(bool inplace) {
    auto* e = new CtlTestEdit(nullptr, inplace);
    e->SetAutoSize(false);
    e->SetBounds(10, 10, 150, 22);
    e->SetParentWindow(&host);
    e->Props()->OnChange = [this](TObject*) { ++changes; };
    e->Props()->OnEditValueChanged = [this](TObject*) { ++value_changes; };
    return e;
  }
  // Sends the press and the release synchronously, so the effects are complete on return. The
  // release is left out when the press destroyed the widget.
  void Key(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text) {
    const QPointer<QWidget> alive(w);  // a handler may free the editor
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    if (alive.isNull()) return;
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
  }
  // The key code is that of the upper-case character while the text keeps its case: "a" goes in as
  // key 65 with the text "a". The editor is looked up again for each character, so a handler that
  // frees it may do so only on the last one.
  void Type(const std::string& s) {
    for (char c : s) {
      const QString t = pg::ToQString(std::string(1, c));
      Key(edit->Inner()->Widget(), t[0].toUpper().unicode(), Qt::NoModifier, t);
    }
  }
  // A failed ASSERT leaves this helper only; the calling test goes on.
  void Focus(CtlTestEdit* e) {
    e->Inner()->SetFocus();
    ASSERT_TRUE(e->EditFocused());
  }
  // The control is used for both messages, so a handler may free it no earlier than during the
  // second one.
  void LeftPress(pg::TWinControl* c) {
    c->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(5, 5));
    c->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(5, 5));
  }

  QWidget host;
  pg::TCustomEdit* other = nullptr;
  CtlTestEdit* edit = nullptr;
  int beeps = 0, changes = 0, value_changes = 0;
  std::vector<std::string> shown;
  pg::TBeepRecorder previous_beep_;
};

// The first case types nothing, so OnValidate must stay silent even though it would report an
// error. The others type "ab" after "x" and differ in whether the error is kept and whether it
// beeps.
TEST_F(EditControl, ValidateEditChecksOnlyValuesChangedSinceEntering) {
  struct Case {
    const char* name;
    const char* typed;
    bool set_error, beep_on_error;
    bool expect_calls, expect_throw;
    int expect_beeps;
  };
  const Case cases[] = {
      {"unchanged since entering: no OnValidate", "", true, true, false, false, 0},
      {"changed, no error: validated and applied", "ab", false, true, true, false, 0},
      {"error kept: raises, no beep", "ab", true, false, true, true, 0},
      {"error kept: raises and beeps", "ab", true, true, true, true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh editor for each case starts without the previous case's changes and handlers.
    delete edit;
    edit = MakeEdit(false);
    edit->SetEditValue(TypedVariant::String("x"));
    Focus(edit);
    edit->Props()->SetBeepOnError(k.beep_on_error);
    int calls = 0;
    edit->Props()->OnValidate = [&](TObject*, TypedVariant&, std::string&, bool& error) {
      ++calls;
      error = k.set_error;
    };
    // Puts the caret behind the "x", so that typing "ab" gives "xab", the value expected below.
    edit->Inner()->SetSelStart(1);
    Type(k.typed);
    // Beeps caused by focusing or typing must not count towards those of ValidateEdit.
    beeps = 0;
    const std::string shown_text = edit->GetDisplayValue();
    if (k.expect_throw) {
      // A try block instead of EXPECT_THROW, because the text of the exception is checked too.
      try {
        edit->ValidateEdit(true);
        ADD_FAILURE() << "no exception";
      } catch (const EcxEditValidationError& e) {
        EXPECT_STREQ(e.what(), "Invalid input value. Use escape key to abandon changes");
      }
      EXPECT_EQ(edit->GetDisplayValue(), shown_text) << "the shown text is kept";
      // The rejected text stays visible as "xab" while the edit value is still the "x" from
      // before.
      EXPECT_EQ(cl::VarToText(edit->EditValue()), "x");
    } else {
      EXPECT_TRUE(edit->ValidateEdit(true));
      EXPECT_EQ(cl::VarToText(edit->EditValue()), std::string("x") + k.typed);
    }
    // Checks whether OnValidate ran, not how many times.
    EXPECT_EQ(calls > 0, k.expect_calls);
    EXPECT_EQ(beeps, k.expect_beeps);
  }
}

// A successful validation stores the new value but does not replace the one kept on entering. So
// "keep" becomes "keepXY", is validated, and Escape still goes back to "keep".
TEST_F(EditControl, EscapeRestoresTheValueKeptAtEnteringWithoutTypingIt) {
  edit->SetEditValue(TypedVariant::String("keep"));
  Focus(edit);
  edit->Inner()->SetSelStart(4);
  Type("XY");
  ASSERT_EQ(edit->GetDisplayValue(), "keepXY");
  ASSERT_TRUE(edit->ValidateEdit(true));
  ASSERT_EQ(cl::VarToText(edit->EditValue()), "keepXY") << "validated, still changed since entering";
  ASSERT_TRUE(edit->ModifiedAfterEnter());
  beeps = 0;
  // The key carries its character 27 as text, so an Escape that got through to the inner edit
  // could show up as typed input or as a beep.
  Key(edit->Inner()->Widget(), Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
  EXPECT_EQ(edit->GetDisplayValue(), "keep");
  EXPECT_EQ(cl::VarToText(edit->EditValue()), "keep");
  EXPECT_FALSE(edit->ModifiedAfterEnter());
  EXPECT_EQ(beeps, 0) << "the Escape character never reached the native edit";
}

// Clearing must pass through OnEditing like typing does, and it posts only for an in-place editor
// with ImmediatePost. The refused case shows that neither the value nor the shown text changes.
TEST_F(EditControl, ClearKeyClearsAsAUserChangeAndPostsWithImmediatePost) {
  struct Case {
    const char* name;
    bool inplace, immediate, refuse;
    bool expect_cleared;
    int expect_posts;
  };
  const Case cases[] = {
      {"standalone clears", false, false, false, true, 0},
      {"in place with ImmediatePost posts", true, true, false, true, 1},
      {"in place without ImmediatePost does not post", true, false, false, true, 0},
      {"a refused OnEditing keeps the value", false, false, true, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    delete edit;
    edit = MakeEdit(k.inplace);
    edit->SetEditValue(TypedVariant::String("abc"));
    edit->Props()->SetClearKey(pg::VK_DELETE | 0x4000);  // Ctrl+Delete
    edit->Props()->SetImmediatePost(k.immediate);
    int posts = 0, asked = 0;
    edit->OnPost = [&](TObject*) { ++posts; };
    edit->OnEditing = [&](TObject*, bool& can) {
      ++asked;
      can = !k.refuse;
    };
    Focus(edit);
    Key(edit->Inner()->Widget(), Qt::Key_Delete, Qt::ControlModifier, QString());
    EXPECT_GE(asked, 1) << "a user change asks OnEditing";
    // A cleared value is null, not an empty string; the display shows both as empty text, so each
    // is checked.
    EXPECT_EQ(edit->EditValue().IsNull(), k.expect_cleared);
    EXPECT_EQ(edit->GetDisplayValue(), k.expect_cleared ? "" : "abc");
    EXPECT_EQ(posts, k.expect_posts);
    EXPECT_TRUE(shown.empty());
  }
}

// In all cases "z" is typed after "v", so the display reads "vz". The edit value tells whether the
// key validated: it becomes "vz" then and otherwise stays "v". The Ctrl+Enter rows set no ClickKey
// and so depend on its default.
TEST_F(EditControl, EnterAndClickKey) {
  struct Case {
    const char* name;
    bool validate_on_enter, default_button;
    Qt::KeyboardModifiers mods;
    int expect_validations, expect_button_clicks;
    const char* expect_value;
  };
  const Case cases[] = {
      {"Enter with ValidateOnEnter validates and posts", true, false, Qt::NoModifier, 1, 0, "vz"},
      {"Enter without ValidateOnEnter goes on", false, false, Qt::NoModifier, 0, 0, "v"},
      {"ClickKey without a default button does nothing", false, false, Qt::ControlModifier, 0, 0, "v"},
      {"ClickKey with a default button clicks it", false, true, Qt::ControlModifier, 0, 1, "v"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    delete edit;
    edit = MakeEdit(false);
    edit->SetEditValue(TypedVariant::String("v"));
    edit->Props()->SetValidateOnEnter(k.validate_on_enter);
    // Added before the key is sent; this default button is the one ClickKey is expected to click.
    if (k.default_button) edit->Props()->Buttons()->Add()->SetDefault(true);
    int validations = 0, clicks = 0;
    edit->Props()->OnValidate = [&](TObject*, TypedVariant&, std::string&, bool&) { ++validations; };
    edit->Props()->OnButtonClick = [&](TObject*, int) { ++clicks; };
    Focus(edit);
    edit->Inner()->SetSelStart(1);
    Type("z");
    // Reset after typing, so that the last check covers the Enter key alone.
    beeps = 0;
    Key(edit->Inner()->Widget(), Qt::Key_Return, k.mods, QString("\r"));
    EXPECT_EQ(validations, k.expect_validations);
    EXPECT_EQ(clicks, k.expect_button_clicks);
    EXPECT_EQ(cl::VarToText(edit->EditValue()), k.expect_value);
    EXPECT_EQ(edit->GetDisplayValue(), "vz") << "Enter types nothing";
    EXPECT_EQ(beeps, 0) << "Enter in a standalone editor does not beep";
  }
}

// The caret starts at 2 in "abc". A wanted Left key moves it to 1 and raises no after-key event;
// an unwanted one leaves it at 2 and raises the event once.
TEST_F(EditControl, NavigationKeysGoToTheAfterKeyEventUnlessWanted) {
  struct Case {
    const char* name;
    bool wants;
    int expect_caret, expect_after_keys;
  };
  const Case cases[] = {{"wanted: the caret moves", true, 1, 0}, {"not wanted: the after-key event", false, 2, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    edit->wants_navigation = k.wants;
    edit->SetEditValue(TypedVariant::String("abc"));
    Focus(edit);
    edit->Inner()->SetSelStart(2);
    int after = 0;
    edit->OnAfterKeyDown = [&](TObject*, uint16_t& key, pg::TShiftState) {
      if (key == pg::VK_LEFT) ++after;
    };
    Key(edit->Inner()->Widget(), Qt::Key_Left, Qt::NoModifier, QString());
    EXPECT_EQ(edit->Inner()->SelStart(), k.expect_caret);
    EXPECT_EQ(after, k.expect_after_keys);
  }
}

TEST_F(EditControl, TabMovesTheFocusUnlessTheSettingsKeepIt) {
  // The moving case comes first and leaves the focus on other; Focus brings it back for the second
  // pass.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "moves");
    edit->Props()->keeps_tab = keep;
    Focus(edit);
    QTest::keyClick(edit->Inner()->Widget(), Qt::Key_Tab);
    EXPECT_EQ(edit->EditFocused(), keep);
    EXPECT_EQ(other->Focused(), !keep);
  }
}

// OnValidate reports an error and also replaces the value with "fixed". The replacement must
// appear in the display although the edit value stays "ok", and the focus must return in both
// cases, with or without an error text.
TEST_F(EditControl, LeavingWithAnInvalidValueShowsTheErrorAndKeepsTheFocus) {
  struct Case {
    const char* name;
    const char* error_text;
    std::vector<std::string> expect_shown;
  };
  const Case cases[] = {
      {"an error text is shown", "Bad value", {"Bad value"}},
      {"an empty text is the silent abort", "", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    shown.clear();
    delete edit;
    edit = MakeEdit(false);
    edit->SetEditValue(TypedVariant::String("ok"));
    Focus(edit);
    edit->Props()->OnValidate = [&](TObject*, TypedVariant& v, std::string& text, bool& error) {
      error = true;
      text = k.error_text;
      v = TypedVariant::String("fixed");
    };
    // Something has to be typed, because a value unchanged since entering is not validated.
    edit->Inner()->SetSelStart(2);
    Type("!");
    // SetFocus returns normally here; the error arrives in shown through the handler installed by
    // SetUp.
    other->SetFocus();  // leaving: the error passes the adapter's guard
    EXPECT_EQ(shown, k.expect_shown);
    EXPECT_EQ(edit->GetDisplayValue(), "fixed") << "the display value is corrected first";
    EXPECT_TRUE(edit->EditFocused()) << "the focus came back";
    EXPECT_EQ(cl::VarToText(edit->EditValue()), "ok");
  }
}

TEST_F(EditControl, AHandlerMayFreeTheEditor) {
  // A form that closes an editor from its own event (leaving it, a change
  // typed into it) frees it there; nothing of it is touched afterwards.
  enum Road { kLeaving, kTyping, kUnlocking, kAssigning, kAfterKey, kPostingOnEnter, kPostingOnClearKey, kClick };
  struct Case {
    const char* name;
    Road road;
  };
  const Case cases[] = {{"OnExit while leaving", kLeaving},
                        {"OnChange while typing", kTyping},
                        {"OnChange at the unlock of the change events", kUnlocking},
                        {"OnEditValueChanged while assigning a value", kAssigning},
                        {"the after-key event of a key the editor leaves", kAfterKey},
                        {"OnPost of an in-place editor on Enter", kPostingOnEnter},
                        {"OnPost of an in-place editor on the clear key", kPostingOnClearKey},
                        {"OnClick", kClick}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    delete edit;
    // The two posting roads need an in-place editor, and the others use a standalone one.
    edit = MakeEdit(k.road == kPostingOnEnter || k.road == kPostingOnClearKey);
    edit->SetEditValue(TypedVariant::String("v"));
    Focus(edit);
    edit->Inner()->SetSelStart(1);
    int fired = 0;
    // Sets edit to null before the deletion, so that the next round and TearDown delete nothing
    // twice. The count goes up first, because after the delete the handler may no longer exist.
    auto free_edit = [&](TObject*) {
      ++fired;
      CtlTestEdit* gone = edit;
      edit = nullptr;
      delete gone;  // last: the handler itself goes with the editor
    };
    switch (k.road) {
      case kLeaving:
        // The change is typed before OnExit is set, so the editor has a changed value to deal with
        // while it is being left.
        Type("w");
        edit->OnExit = free_edit;
        other->SetFocus();
        break;
      case kTyping:
        edit->Props()->OnChange = free_edit;
        Type("w");
        break;
      case kUnlocking:
        // Both events are pending at the unlock. OnChange frees the editor, and OnEditValueChanged
        // adds to the same counter, so a count of 1 proves that the second event no longer runs.
        edit->Props()->OnChange = free_edit;
        edit->Props()->OnEditValueChanged = [&](TObject*) { ++fired; };
        edit->LockChangeEvents(true);
        edit->SetEditValue(TypedVariant::String("w"));
        edit->LockChangeEvents(false);
        break;
      case kAssigning:
        edit->Props()->OnEditValueChanged = free_edit;
        edit->SetEditValue(TypedVariant::String("w"));
        break;
      case kAfterKey:
        edit->wants_navigation = false;
        // Wrapped in a lambda because this event passes more arguments than free_edit takes.
        edit->OnAfterKeyDown = [&](TObject* sender, uint16_t&, pg::TShiftState) { free_edit(sender); };
        Key(edit->Inner()->Widget(), Qt::Key_Up, Qt::NoModifier, QString());
        break;
      case kPostingOnEnter:
        edit->Props()->SetValidateOnEnter(true);
        edit->OnPost = free_edit;
        Type("w");
        Key(edit->Inner()->Widget(), Qt::Key_Return, Qt::NoModifier, QString("\r"));
        break;
      case kPostingOnClearKey:
        edit->Props()->SetClearKey(pg::VK_DELETE | 0x4000);  // Ctrl+Delete
        edit->Props()->SetImmediatePost(true);
        edit->OnPost = free_edit;
        Key(edit->Inner()->Widget(), Qt::Key_Delete, Qt::ControlModifier, QString());
        break;
      case kClick:
        edit->OnClick = free_edit;
        // The press goes to the inner control but must arrive as the editor's own OnClick.
        LeftPress(edit->Inner());
        break;
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(edit, nullptr);
    EXPECT_TRUE(shown.empty());
  }
}

// The handler moves the focus out and back while the Enter key is being validated. If that counted
// as leaving, OnValidate would run a second time and OnExit would fire; the counts of 1 and 0 rule
// out both.
TEST_F(EditControl, AValidationThatTakesTheFocusAwayForAMomentValidatesOnce) {
  // OnValidate asking the user (a message box takes the focus and gives
  // it back) is no leaving of the editor.
  edit->SetEditValue(TypedVariant::String("ok"));
  edit->Props()->SetValidateOnEnter(true);
  Focus(edit);
  int calls = 0, exits = 0;
  edit->OnExit = [&](TObject*) { ++exits; };
  edit->Props()->OnValidate = [&](TObject*, TypedVariant&, std::string& text, bool& error) {
    ++calls;
    other->SetFocus();
    edit->Inner()->SetFocus();
    error = true;
    text = "Bad";
  };
  edit->Inner()->SetSelStart(2);
  Type("!");
  Key(edit->Inner()->Widget(), Qt::Key_Return, Qt::NoModifier, QString("\r"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(shown, std::vector<std::string>{"Bad"});
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(edit->EditFocused());
  EXPECT_EQ(cl::VarToText(edit->EditValue()), "ok");
}

// The refusal must leave no trace: the text stays "k", the editor does not count as modified, and
// there is neither a beep nor a message.
TEST_F(EditControl, ARefusedOnEditingAbandonsTypingSilently) {
  edit->SetEditValue(TypedVariant::String("k"));
  edit->OnEditing = [](TObject*, bool& can) { can = false; };
  Focus(edit);
  beeps = 0;
  Type("abc");
  EXPECT_EQ(edit->GetDisplayValue(), "k");
  EXPECT_FALSE(edit->ModifiedAfterEnter());
  EXPECT_EQ(beeps, 0);
  EXPECT_TRUE(shown.empty());
}

TEST_F(EditControl, PressesWithinTheDoubleClickTimeAreDoubleClicks) {
  // Time moves only through Advance, so the waits below are exact and the test does not sleep.
  pg::testing::ManualTimerClock clock;
  delete edit;
  edit = MakeEdit(false);
  int doubles = 0;
  edit->OnDblClick = [&](TObject*) { ++doubles; };
  struct Step {
    uint64_t wait_ms;
    int expect_doubles;
  };
  // Each wait is measured from the press before it, and the press after a double click can be one
  // again: 100 ms after the second press gives the second double click. 501 ms is too late and 499
  // ms is in time, which pins the limit between them.
  const Step steps[] = {{0, 0}, {100, 1}, {100, 2}, {501, 2}, {499, 3}};
  for (const Step& s : steps) {
    clock.Advance(s.wait_ms);
    LeftPress(edit->Inner());
    EXPECT_EQ(doubles, s.expect_doubles) << "after waiting " << s.wait_ms;
  }
}

// Covers activation by a key, which types over the selected old text, and by the mouse, where a
// timer decides whether the next press still belongs to the activating click.
TEST_F(EditControl, InPlaceActivation) {
  pg::testing::ManualTimerClock clock;
  delete edit;
  edit = MakeEdit(true);
  edit->SetEditValue(TypedVariant::String("old"));
  int doubles = 0;
  edit->OnDblClick = [&](TObject*) { ++doubles; };
  TObject* data = nullptr;
  edit->ActivateByKey('q', data);
  EXPECT_TRUE(edit->Activated());
  EXPECT_EQ(edit->GetDisplayValue(), "q") << "the key replaces the selected text";
  EXPECT_TRUE(edit->ModifiedAfterEnter());

  // The point is offset by the editor's Left and Top, so it is given in the parent's coordinates;
  // the messages sent below use the editor's own.
  edit->ActivateByMouse(pg::ssLeft, edit->Left() + 3, edit->Top() + 3, data);
  EXPECT_TRUE(edit->ClickTimer()->Enabled());
  edit->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(1, 1));
  EXPECT_EQ(doubles, 1) << "a press soon after the activating one is a double click";
  edit->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(1, 1));
  // Activates again to start the timer afresh. This time it runs out after the 600 ms, so the next
  // press is a plain one and doubles stays at 1.
  edit->ActivateByMouse(pg::ssLeft, edit->Left() + 3, edit->Top() + 3, data);
  clock.Advance(600);
  EXPECT_FALSE(edit->ClickTimer()->Enabled());
  edit->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(1, 1));
  edit->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(1, 1));
  EXPECT_EQ(doubles, 1);
}

// The recreation count shows what each setting costs: password echo rebuilds the native edit once
// and a password character of its own once more, which makes 2. Under normal echo the character
// causes none.
TEST_F(EditControl, InnerTextEditEchoAndMargins) {
  struct Case {
    const char* name;
    TcxEditEchoMode echo;
    char password_char;
    const char* expect_shown;
    int expect_recreations;
  };
  const Case cases[] = {
      {"normal echo: a password character changes nothing", eemNormal, '#', "abcd", 0},
      {"password echo shows one star per character", eemPassword, 0, "****", 1},
      {"password echo with its own character", eemPassword, '#', "####", 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    delete edit;
    edit = MakeEdit(false);
    edit->SetEditValue(TypedVariant::String("abcd"));
    IcxCustomInnerEdit* inner = edit->InnerEdit();
    inner->SetEchoMode(k.echo);
    inner->SetPasswordChar(k.password_char);
    EXPECT_EQ(edit->Inner()->DisplayText(), k.expect_shown);
    EXPECT_EQ(edit->Inner()->RecreateCount(), k.expect_recreations);
    EXPECT_EQ(edit->Inner()->LeftMargin(), 0);
    EXPECT_EQ(edit->Inner()->RightMargin(), 1);
  }
}

// The accelerator of "&Go" is matched in either case. "A&&B" contains an escaped ampersand and so
// has no accelerator, which is why "b" is not taken.
TEST_F(EditControl, ButtonsTakeTheirAcceleratorsAndShowTheirHints) {
  TcxEditButtons* buttons = edit->Props()->Buttons();
  TcxEditButton* go = buttons->Add();
  go->SetKind(bkText);
  go->SetCaption("&Go");
  go->SetHint("Go on");
  TcxEditButton* amp = buttons->Add();
  amp->SetKind(bkText);
  amp->SetCaption("A&&B");
  std::vector<int> clicked;
  edit->Props()->OnButtonClick = [&](TObject*, int index) { clicked.push_back(index); };
  struct Case {
    char key;
    bool expect_taken;
  };
  const Case cases[] = {{'g', true}, {'G', true}, {'b', false}, {'x', false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.key));
    clicked.clear();
    EXPECT_EQ(edit->DialogChar(k.key), k.expect_taken);
    // Index 0 is the "&Go" button; a key that is not taken must click nothing.
    EXPECT_EQ(clicked, k.expect_taken ? std::vector<int>{0} : std::vector<int>{});
  }
  edit->Hint = "own";
  // The button bounds are read from the view info, so the layout is brought up to date first.
  edit->LayoutViewInfo();
  auto* vi = dynamic_cast<TcxCustomEditViewInfo*>(edit->ViewInfo());
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(vi->ButtonsInfo.size(), 2u);
  const TRect r = vi->ButtonsInfo[0]->Bounds;
  // The middle of the button gives the button's hint, and a point outside it falls back to the
  // editor's own.
  EXPECT_EQ(edit->HintAt({(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}), "Go on");
  EXPECT_EQ(edit->HintAt({1, 1}), "own");
  EXPECT_LE(edit->Inner()->Left() + edit->Inner()->Width(), r.Left) << "the text box leaves the buttons free";
}

// Two assignments inside the lock collapse into one event of each kind. Afterwards events fire at
// once again, and setting "2" over "2" fires nothing.
TEST_F(EditControl, ChangeEventsInsideALockFireOnceAtTheUnlock) {
  edit->LockChangeEvents(true);
  edit->SetEditValue(TypedVariant::String("1"));
  edit->SetEditValue(TypedVariant::String("2"));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(value_changes, 0);
  edit->LockChangeEvents(false);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(value_changes, 1);
  edit->SetEditValue(TypedVariant::String("2"));
  EXPECT_EQ(changes, 1) << "the same value is no change";
  edit->SetEditValue(TypedVariant::String("3"));
  EXPECT_EQ(changes, 2);
}

// SetEditValue holds back clicks while it runs. When the handler throws, that lock must still be
// released, or the second press would not raise OnClick.
TEST_F(EditControl, ClickFiresAgainAfterSetEditValueEvenWhenItRaises) {
  int clicks = 0;
  edit->OnClick = [&](TObject*) { ++clicks; };
  edit->SetEditValue(TypedVariant::String("a"));
  LeftPress(edit);
  EXPECT_EQ(clicks, 1);
  edit->Props()->OnEditValueChanged = [](TObject*) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(edit->SetEditValue(TypedVariant::String("b")), std::runtime_error);
  EXPECT_EQ(edit->ClickLockCount(), 0);
  LeftPress(edit);
  EXPECT_EQ(clicks, 2);
}

// A repository item replaces the editor's own settings as the active ones while it is linked. The
// listener count shows that linking twice registers once and that unlinking removes the
// registration.
TEST_F(EditControl, RepositoryItemRules) {
  auto same_kind = [](TPersistent* o) -> std::unique_ptr<TcxCustomEditProperties> {
    return std::make_unique<CtlTestProperties>(o);
  };
  auto other_kind = [](TPersistent* o) -> std::unique_ptr<TcxCustomEditProperties> {
    return std::make_unique<CtlOtherProperties>(o);
  };
  TcxEditRepositoryItem item(nullptr, same_kind);
  edit->SetRepositoryItem(&item);
  EXPECT_EQ(edit->ActiveProperties(), item.Properties());
  edit->SetRepositoryItem(&item);
  EXPECT_EQ(item.ListenerCount(), 1) << "the same item twice does nothing";
  edit->SetRepositoryItem(nullptr);
  EXPECT_EQ(edit->ActiveProperties(), edit->Properties());
  EXPECT_EQ(item.ListenerCount(), 0);

  TcxEditRepositoryItem wrong(nullptr, other_kind);
  try {
    edit->SetRepositoryItem(&wrong);
    ADD_FAILURE() << "no exception";
  } catch (const EcxEditError& e) {
    EXPECT_STREQ(e.what(), "The repository item is not acceptable");
  }
  // The refused item must not stay behind as a half-made link.
  EXPECT_EQ(edit->RepositoryItem(), nullptr);
  {
    TcxEditRepositoryItem gone(nullptr, same_kind);
    // The item dies at the end of this block while it is still linked, so it is the item that has
    // to tell the editor.
    edit->SetRepositoryItem(&gone);
  }
  EXPECT_EQ(edit->RepositoryItem(), nullptr) << "a freed item is cleared";
  EXPECT_EQ(edit->ActiveProperties(), edit->Properties());
}

TEST_F(EditControl, AutoSizeKeepsTheSizeOfAClientAlignedEditor) {
  struct Case {
    const char* name;
    TAlign align;
    bool expect_kept;
  };
  const Case cases[] = {{"client aligned", alClient, true}, {"left aligned", alLeft, true}, {"not aligned", alNone, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    delete edit;
    edit = MakeEdit(false);
    edit->Align = k.align;
    // The alignment is set before automatic sizing is turned on, so the bounds assigned next are
    // already judged by both.
    edit->SetAutoSize(true);
    edit->SetBounds(0, 0, 300, 77);
    EXPECT_EQ(edit->Width(), 300);
    // For the unaligned editor this asks only that the height differs from 77, not which height is
    // chosen, as that may depend on the font.
    EXPECT_EQ(edit->Height() == 77, k.expect_kept);
  }
}

// The names of the properties in a written stream (integers and
// booleans only), and the integer stored under `wanted`.
std::vector<std::string> StoredNames(cl::TMemoryStream& s, const std::string& wanted = "", int32_t* value = nullptr) {
  // A property is stored as a length byte, the name, a kind byte and perhaps a value; a zero
  // length ends the list. For example 5, "Width", 0x01, 120, 0, 0, 0 gives the name "Width" and
  // the value 120.
  std::vector<std::string> names;
  const uint8_t* p = s.Memory();
  size_t i = 0;
  while (i < static_cast<size_t>(s.Size()) && p[i] != 0) {
    const size_t len = p[i++];
    names.emplace_back(reinterpret_cast<const char*>(p + i), len);
    i += len;
    // Kind 0x01 is followed by four bytes, lowest first. Any other kind is taken to have no value
    // bytes, so a property of a further type would throw the reading out of step.
    if (p[i++] == 0x01) {
      if (names.back() == wanted && value != nullptr) {
        *value = static_cast<int32_t>(p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (uint32_t{p[i + 3]} << 24));
      }
      i += 4;
    }
  }
  return names;
}

// A dimension that is sized automatically is stored as an anchor instead of a size. Names are
// compared in stream order, so the expected lists are ordered too.
TEST_F(EditControl, StoredSizesFollowAutomaticSizing) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    bool auto_size, auto_width, auto_height, same_as_ancestor;
    Names expect;
  };
  const Case cases[] = {
      {"no automatic sizing", false, false, false, false, {"Height", "Width"}},
      {"automatic height", true, false, true, false, {"Width", "AnchorY"}},
      {"automatic width", true, true, false, false, {"Height", "AnchorX"}},
      {"both", true, true, true, false, {"AnchorX", "AnchorY"}},
      {"as the ancestor", false, false, false, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CtlTestEdit e;
    e.SetAutoSize(false);
    e.SetBounds(5, 6, 120, 40);
    e.auto_width = k.auto_width;
    e.auto_height = k.auto_height;
    e.SetAutoSize(k.auto_size);
    e.PropertiesChanged(e.Properties());  // places the anchors
    CtlTestEdit ancestor;
    ancestor.SetAutoSize(false);
    // A size of 10 by 10 differs from the written 120 by 40, so both dimensions are stored; an
    // ancestor of equal size leaves nothing to store.
    ancestor.SetBounds(0, 0, k.same_as_ancestor ? 120 : 10, k.same_as_ancestor ? 40 : 10);
    cl::TMemoryStream s;
    cl::TWriter w(s);
    if (k.same_as_ancestor) w.SetAncestor(&ancestor);
    w.WriteObject(&e);
    int32_t anchor_x = 0;
    EXPECT_EQ(StoredNames(s, "AnchorX", &anchor_x), k.expect);
    if (k.auto_width) {
      // AnchorX is the right edge: with Left at 5 and a width of 120 it would be 125. The actual
      // width is used because automatic sizing may have changed it.
      EXPECT_EQ(anchor_x, e.Left() + e.Width());
    }

    // Read back into a fresh editor.
    s.SetPosition(0);
    CtlTestEdit back;
    back.SetAutoSize(false);
    // The flags belong to the test class and are not in the stream, so they are set by hand before
    // reading.
    back.auto_width = k.auto_width;
    back.auto_height = k.auto_height;
    cl::TReader r(s);
    back.ReadState(r);
    // An automatic dimension has no stored size to compare, and the ancestor case stored nothing,
    // so both are left out of the check.
    if (!k.same_as_ancestor && !k.auto_height) {
      EXPECT_EQ(back.Height(), e.Height());
    }
    if (!k.same_as_ancestor && !k.auto_width) {
      EXPECT_EQ(back.Width(), 120);
    }
  }
}

}  // namespace
}  // namespace ui::editors
