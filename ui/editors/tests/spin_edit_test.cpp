// The spin editor on real widgets offscreen: keys, wheel and button
// presses as Qt delivers them; the auto-repeat timer ticked by hand.
#include "ui/editors/spin_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/beep.h"
#include "platform/gui/custom_edit.h"
#include "platform/gui/testing/rendered_region.h"
#include "platform/gui/text_convert.h"
#include "platform/gui/window_services.h"
#include "ui/editors/edit_properties.h"
#include "ui/editors/edit_repository.h"
#include "ui/editors/edit_view_info.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/tests/editor_window_fixture.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace cl = platform::classlib;
using pg::testing::DarkPixels;
using pg::testing::ToQRect;

// Make builds and hooks an editor, UpButtonCentre gives the point for mouse presses, and changes
// collects what OnChange saw. The list is shared by all editors of one test and Make does not
// clear it, so a test that counts the events of a single step clears it just before that step. A
// test that sets its own OnChange ends the recording for that editor.
class SpinEdit : public testing::EditorWindowTest {
 protected:
  // The main window's editor: MinValue 10, LargeIncrement 5, Value 60.
  template <class T = TcxSpinEdit>
  T* Make(bool window_settings = true) {
    T* e = Own(new T(), 120);
    e->Properties()->SetBeepOnError(true);
    // Without these settings the editor keeps its defaults: it starts at 0 and no minimum of 10
    // plays into the test.
    if (window_settings) {
      e->Properties()->SetMinValue(10);
      e->Properties()->SetLargeIncrement(5);
      e->SetValue(TypedVariant::Double(60));
    }
    // Hooked last, so the settings above record nothing. The handler reads the value back from the
    // editor, which shows whether the new value is already in place when the event fires.
    e->Properties()->OnChange = [this, e](TObject*) { changes.push_back(e->ValueAsDouble()); };
    return e;
  }
  // The centre of the up button (button 1), the view info laid out first.
  static QPoint UpButtonCentre(TcxSpinEdit* e) {
    // The button rectangles come from the layout, so it is refreshed before they are read.
    e->LayoutViewInfo();
    auto* vi = static_cast<TcxCustomEditViewInfo*>(e->ViewInfo());
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so the next line returns early before ButtonsInfo[1] is indexed.
    EXPECT_GE(vi->ButtonsInfo.size(), 2u);
    if (vi->ButtonsInfo.size() < 2) return {};
    const TRect up = vi->ButtonsInfo[1]->Bounds;
    return {(up.Left + up.Right) / 2, (up.Top + up.Bottom) / 2};
  }
  // The next typed character then replaces the whole text: with 60 selected, typing 7 leaves 7,
  // not 607 or 760.
  void SelectAllText(TcxSpinEdit* e) {
    e->SetSelStart(0);
    e->SetSelLength(static_cast<int>(e->Text().size()));
  }

  std::vector<double> changes;
};

// An automatically sized editor placed in a tool bar before its window
// shows, its width set as the main window sets it: it measures its height
// and paints its text and buttons into a rendering of the window.
TEST_F(SpinEdit, AnEditorSizedInAToolBarShowsItsTextAndButtons) {
  QWidget form;
  auto* bar = new QToolBar(&form);
  auto* layout = new QVBoxLayout(&form);
  layout->addWidget(bar);
  layout->addStretch(1);
  auto e = std::make_unique<TcxSpinEdit>(nullptr);  // freed before the form that holds its window
  e->SetParentWindow(bar);
  e->SetWidth(73);
  e->Properties()->SetMinValue(10);
  e->SetValue(TypedVariant::Double(60));
  bar->addWidget(e->Widget());
  form.resize(300, 80);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(e->Width(), 73);
  EXPECT_GE(e->Height(), 18) << "a line of text and the frame";
  EXPECT_EQ(e->Widget()->height(), e->Height());
  const QImage shot = form.grab().toImage();
  // The view info's rectangles are in the editor's own coordinates while the picture is in the
  // form's, so each rectangle is moved by this offset before its pixels are counted.
  const QPoint at = e->Widget()->mapTo(&form, QPoint(0, 0));
  auto* vi = static_cast<TcxCustomEditViewInfo*>(e->ViewInfo());
  ASSERT_EQ(vi->ButtonsInfo.size(), 2u);
  // The limit only tells drawn digits from an empty area; the exact number of dark pixels depends
  // on the font.
  EXPECT_GT(DarkPixels(shot, ToQRect(vi->InnerControlRect).translated(at)), 10) << "the text 60";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(DarkPixels(shot, ToQRect(vi->ButtonsInfo[static_cast<size_t>(i)]->Bounds).translated(at)), 3)
        << "the arrow";
  }
}

TEST_F(SpinEdit, ANewEditorReadsItsValueAndIsRegistered) {
  TcxSpinEdit* e = Make();
  EXPECT_EQ(e->Properties()->ValueType(), vtFloat);
  EXPECT_EQ(e->ValueAsDouble(), 60);
  EXPECT_EQ(e->Text(), "60");
  const int index = GetRegisteredEditProperties()->GetIndexByClass(TcxSpinEditProperties::StaticClass());
  ASSERT_GE(index, 0);
  EXPECT_EQ(GetRegisteredEditProperties()->Descriptions(index), "SpinEdit|Represents a spin editor");
  EXPECT_EQ(e->Properties()->GetContainerClass(), TcxSpinEdit::StaticClass());
  TcxSpinEdit* plain = Make(false);
  EXPECT_EQ(plain->ValueAsDouble(), 0);
  plain->SetValue(TypedVariant::String("x"));
  EXPECT_EQ(plain->ValueAsDouble(), 0) << "a value that is no number is ignored";
}

TEST_F(SpinEdit, EachKeySpinsOnceAndFiresOnChangeOnce) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    double value;
  };
  // The cases form a chain, each starting from the value the one before left: 60, 61, 60, 65, 60,
  // 55, 54. Page keys step by the LargeIncrement of 5. Ctrl+Down steps by 1 like the plain arrow,
  // because UseCtrlIncrement is not set. Reordering the rows changes the expected values.
  const Case cases[] = {
      {Qt::Key_Up, Qt::NoModifier, 61},      {Qt::Key_Down, Qt::NoModifier, 60},
      {Qt::Key_PageUp, Qt::NoModifier, 65},  {Qt::Key_PageDown, Qt::NoModifier, 60},
      {Qt::Key_PageDown, Qt::NoModifier, 55}, {Qt::Key_Down, Qt::ControlModifier, 54},
  };
  TcxSpinEdit* e = Make();
  Focus(e);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    changes.clear();
    Key(e, k.key, k.mods);
    EXPECT_EQ(e->ValueAsDouble(), k.value);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], k.value) << "OnChange sees the new value";
  }
  Leave(e);
  EXPECT_EQ(e->ValueAsDouble(), 54) << "the edit value follows on leaving";
}

// From 12 a large step would reach 7, so the value is held at 10. The second key would give 9 and
// is held at 10 again, which leaves the value as it was, and so OnChange stays silent.
TEST_F(SpinEdit, SpinningDownStopsAtTheMinimum) {
  TcxSpinEdit* e = Make();
  e->SetValue(TypedVariant::Double(12));
  Focus(e);
  Key(e, Qt::Key_PageDown);
  EXPECT_EQ(e->ValueAsDouble(), 10);
  changes.clear();
  Key(e, Qt::Key_Down);
  EXPECT_EQ(e->ValueAsDouble(), 10);
  EXPECT_TRUE(changes.empty()) << "no change, no event";
}

TEST_F(SpinEdit, UpShowsButtonOnePressedUntilReleased) {
  TcxSpinEdit* e = Make();
  Focus(e);
  Press(e, Qt::Key_Up);
  // The arrow is counted from one: 2 stands for button 1, and 0 means that no arrow is held.
  EXPECT_EQ(e->KeyboardPressedArrow(), 2);
  Release(e, Qt::Key_Up);
  EXPECT_EQ(e->KeyboardPressedArrow(), 0);
}

TEST_F(SpinEdit, UseCtrlIncrementLeavesPlainArrowsToTheTextEditor) {
  TcxSpinEdit* e = Make();
  e->Properties()->SetUseCtrlIncrement(true);
  Focus(e);
  // The caret is put behind both digits, so the plain Up that follows is left to a text editor
  // with its caret at the end. Only the key with Ctrl takes 60 to 61.
  e->SetSelStart(2);
  Key(e, Qt::Key_Up);
  EXPECT_EQ(e->ValueAsDouble(), 60);
  EXPECT_TRUE(changes.empty());
  Key(e, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(e->ValueAsDouble(), 61);
}

// The wheel spins wherever the pointer is over the editor: over its text,
// where Qt hands the event to the inner text control, and over its buttons.
TEST_F(SpinEdit, TheWheelSpinsOverTheTextAndOverTheButtons) {
  TcxSpinEdit* e = Make();
  Focus(e);
  struct Case {
    const char* where;
    QPoint at;
    QWidget* receiver;  // the widget under the pointer
  };
  const Case cases[] = {
      {"text", QPoint(20, 10), e->InnerTextEdit()->Widget()},
      {"up button", UpButtonCentre(e), e->Widget()},
  };
  for (const Case& c : cases) {
    // childAt gives null where no child widget lies. The buttons are painted by the editor itself,
    // so over them the editor is the receiver; over the text it is the inner control. The check
    // keeps the test from sending events to a widget the pointer would not reach.
    QWidget* under = e->Widget()->childAt(c.at);
    ASSERT_EQ(under != nullptr ? under : e->Widget(), c.receiver) << c.where;
    const double before = e->ValueAsDouble();
    changes.clear();
    const QPoint local = c.receiver->mapFrom(e->Widget(), c.at);
    // Two notches up and one down leave a net step of one but fire three events. The second case
    // goes on from the first: 60 becomes 61 over the text, then 62 over the button.
    for (int delta : {120, 120, -120}) {
      QWheelEvent ev(local, c.receiver->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(c.receiver, &ev);
    }
    EXPECT_EQ(e->ValueAsDouble(), before + 1) << c.where;
    EXPECT_EQ(changes.size(), 3u) << c.where;
  }
}

// An editor whose wheel steps its lookup items (the text editor's own
// wheel handling).
class LookupWheelSpinEdit : public TcxSpinEdit {
 public:
  bool WheelSelectsLookupItem() override { return true; }
};

// One notch down picks the lookup item 20. Had the spin acted on the same event as well, the text
// would show a stepped number, such as 59 from the starting 60.
TEST_F(SpinEdit, AWheelTheTextEditorTookDoesNotSpin) {
  auto* e = Make<LookupWheelSpinEdit>();
  e->Properties()->LookupItems()->Add("20");
  e->Properties()->LookupItems()->Add("30");
  Focus(e);
  const QPoint at(20, 10);
  QWidget* text = e->InnerTextEdit()->Widget();
  const QPoint local = text->mapFrom(e->Widget(), at);
  QWheelEvent ev(local, text->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(text, &ev);
  EXPECT_EQ(e->Text(), "20");
}

// Spin keys on an editor whose inner control is read-only ask for editing
// first; a refusal shows no pressed arrow.
TEST_F(SpinEdit, SpinKeysAskForEditingFirstWhenTheTextIsReadOnly) {
  struct Case {
    const char* name;
    bool read_only;
    bool allow;
    int arrow;
    double value;
  };
  // The two refusals differ in what the key press shows. In a writable editor the arrow goes down
  // although the step is refused, so it reads 2 with the value still 60. With a read-only text the
  // arrow stays 0, even though the OnEditing handler would allow the edit.
  const Case cases[] = {
      {"writable", false, true, 2, 61},
      {"writable, editing refused by the spin", false, false, 2, 60},
      {"read-only", true, true, 0, 60},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TcxSpinEdit* e = Make();
    e->OnEditing = [&k](TObject*, bool& can_edit) { can_edit = k.allow; };
    e->Properties()->SetReadOnly(k.read_only);
    Focus(e);
    Press(e, Qt::Key_Up);
    EXPECT_EQ(e->KeyboardPressedArrow(), k.arrow);
    EXPECT_EQ(e->ValueAsDouble(), k.value);
    Release(e, Qt::Key_Up);
  }
}

TEST_F(SpinEdit, PostingSetsTheLastGoodValue) {
  struct Case {
    const char* typed;
    double last_good;
  };
  // A lone e passes as typed input, since it may begin an exponent, but the finished text is no
  // number.
  const Case cases[] = {
      {"42", 42},
      {"e", 10},  // no number: the default value
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    TcxSpinEdit* e = Make();
    e->Properties()->OnChange = nullptr;  // reading Value would convert the text first
    Focus(e);
    SelectAllText(e);
    Type(e, k.typed);
    // Typing alone does not move the last good value; it is still 60 until PostEditValue takes
    // over the text.
    ASSERT_EQ(SpinValueAsDouble(e->LastGoodValue()), 60);
    e->PostEditValue();
    EXPECT_EQ(SpinValueAsDouble(e->LastGoodValue()), k.last_good);
  }
}

// CanEdit governs typing, not spinning. The whole text is selected first, so an accepted 5 would
// show as 5; the refusal leaves 60 and beeps once, which needs the BeepOnError that Make turns on.
TEST_F(SpinEdit, CanEditFalseRefusesDigitsButSpins) {
  TcxSpinEdit* e = Make();
  e->Properties()->SetCanEdit(false);
  Focus(e);
  SelectAllText(e);
  Type(e, "5");
  EXPECT_EQ(e->Text(), "60");
  EXPECT_EQ(beeps, 1);
  Key(e, Qt::Key_Up);
  EXPECT_EQ(e->Text(), "61");
}

TEST_F(SpinEdit, CharacterTest) {
  struct Case {
    TcxSpinEditValueType type;
    char separator;
    const char* typed;
    const char* text;
    int beeps;
  };
  // Either separator key enters the one in the format settings: a typed comma becomes a point when
  // the point is set, and the other way round. A refused character beeps and is dropped while the
  // rest goes in, so a1 leaves 1. The integer type still takes e but not the separator.
  const Case cases[] = {
      {vtFloat, '.', "1,5", "1.5", 0}, {vtFloat, ',', "1.5", "1,5", 0}, {vtFloat, '.', "2e3", "2e3", 0},
      {vtFloat, '.', "a1", "1", 1},    {vtInt, '.', "-7e", "-7e", 0},   {vtInt, '.', "7.", "7", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    TcxFormatSettings s = cxFormatSettings();
    s.DecimalSeparator = k.separator;
    SetFormatSettings(s);
    // The beep counter runs on across the cases, so it is set back before each one.
    beeps = 0;
    TcxSpinEdit* e = Make(false);
    e->Properties()->SetValueType(k.type);
    Focus(e);
    SelectAllText(e);
    Type(e, k.typed);
    EXPECT_EQ(e->Text(), k.text);
    EXPECT_EQ(beeps, k.beeps);
  }
}

// The press steps to 61 at once and starts a timer with the interval 400. The first tick gives 62
// and shortens the interval to 100, and two more ticks give 64. The release ends the timer without
// a step, so there are four events: one for the press and three for the ticks.
TEST_F(SpinEdit, HeldButtonRepeatsByTheTimer) {
  TcxSpinEdit* e = Make();
  Focus(e);
  const QPoint at = UpButtonCentre(e);
  QTest::mousePress(e->Widget(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(e->ValueAsDouble(), 61) << "one step at once";
  ASSERT_NE(e->AutoRepeatTimer(), nullptr);
  EXPECT_EQ(e->AutoRepeatTimer()->Interval(), 400u);
  e->AutoRepeatTimer()->Timer();
  EXPECT_EQ(e->ValueAsDouble(), 62);
  EXPECT_EQ(e->AutoRepeatTimer()->Interval(), 100u);
  e->AutoRepeatTimer()->Timer();
  e->AutoRepeatTimer()->Timer();
  EXPECT_EQ(e->ValueAsDouble(), 64);
  QTest::mouseRelease(e->Widget(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(e->AutoRepeatTimer(), nullptr);
  EXPECT_EQ(e->ValueAsDouble(), 64);
  EXPECT_EQ(changes.size(), 4u);
}

// A control disabled while its button is held (say by its own change
// handler at a limit) spins no more, and leaves no timer behind.
TEST_F(SpinEdit, DisablingStopsTheAutoRepeat) {
  TcxSpinEdit* e = Make();
  Focus(e);
  const QPoint at = UpButtonCentre(e);
  QTest::mousePress(e->Widget(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_EQ(e->ValueAsDouble(), 61);
  ASSERT_NE(e->AutoRepeatTimer(), nullptr);
  ui::core::TcxTimer* timer = e->AutoRepeatTimer();
  e->SetEnabled(false);
  // The old pointer is ticked only while the editor still reports it, because disabling may
  // already have freed the timer. The repeat may thus end at once or at the next tick, as long as
  // the value stays 61.
  if (e->AutoRepeatTimer() == timer) timer->Timer();
  EXPECT_EQ(e->ValueAsDouble(), 61);
  EXPECT_EQ(e->AutoRepeatTimer(), nullptr);
  EXPECT_EQ(changes.size(), 1u);
}

// Once the repeat stopped because the mouse left the buttons, a later
// press outside the buttons spins nothing, even when the release of the
// first press went to another window.
TEST_F(SpinEdit, StoppedRepeatForgetsThePressedButton) {
  TcxSpinEdit* e = Make();
  Focus(e);
  const QPoint at = UpButtonCentre(e);
  QTest::mousePress(e->Widget(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_EQ(e->ValueAsDouble(), 61);
  // The event names no button as its cause but lists the left one as still held, as in a drag. The
  // point (2, 2) lies outside the buttons. No release is sent between the two presses.
  QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(e->Widget(), &move);
  ASSERT_EQ(e->AutoRepeatTimer(), nullptr);
  EXPECT_LT(e->PressedButton(), 0);
  QTest::mousePress(e->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(e->ValueAsDouble(), 61);
  EXPECT_EQ(e->AutoRepeatTimer(), nullptr);
  QTest::mouseRelease(e->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

// A change handler that moves the focus away during a repeat tick stops the
// repeat from inside the tick.
TEST_F(SpinEdit, RepeatStoppedFromItsOwnTick) {
  TcxSpinEdit* e = Make();
  Focus(e);
  const QPoint at = UpButtonCentre(e);
  QTest::mousePress(e->Widget(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_EQ(e->ValueAsDouble(), 61);
  // Replaced only after the press, so the first step runs with the recording handler and it is the
  // tick that moves the focus.
  e->Properties()->OnChange = [this](TObject*) { other->SetFocus(); };
  ASSERT_NE(e->AutoRepeatTimer(), nullptr);
  // The tick steps to 62 and then calls the handler, so the repeat ends while Timer is still
  // running. Code in the tick after the change event cannot rely on the timer still being there.
  // The test asks the editor for it again and does not keep the pointer.
  e->AutoRepeatTimer()->Timer();
  EXPECT_EQ(e->AutoRepeatTimer(), nullptr);
  EXPECT_FALSE(e->EditFocused());
  EXPECT_EQ(e->ValueAsDouble(), 62);
}

TEST_F(SpinEdit, NotANumberIsNoValue) {
  TcxSpinEdit* e = Make();
  // The assignment is dropped as a whole: text and value both keep the 60 from Make.
  e->SetValue(TypedVariant::Double(std::nan("")));
  EXPECT_EQ(e->Text(), "60");
  EXPECT_EQ(e->ValueAsDouble(), 60);
}

TEST_F(SpinEdit, LeavingCorrectsTheText) {
  struct Case {
    const char* typed;
    const char* shown;
    double value;
  };
  const Case cases[] = {
      {"abc", "60", 60},  // the last good value
      {"7", "10", 10},    // raised to the minimum
      {"75", "75", 75},
      {"", "10", 10},  // empty: the default value
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    TcxSpinEdit* e = Make();
    // The handler changes nothing, so the value, error text and failed flag stay as they were
    // passed in.
    e->Properties()->OnGetValue = [](TObject*, const std::string&, TypedVariant&, std::string&, bool&) {};
    Focus(e);
    SelectAllText(e);
    // Typing an empty string would send no key and leave 60 in place, so Delete removes the
    // selected text.
    if (*k.typed == 0) {
      Key(e, Qt::Key_Delete);
    } else {
      Type(e, k.typed);
    }
    Leave(e);
    EXPECT_EQ(e->Text(), k.shown);
    EXPECT_EQ(e->ValueAsDouble(), k.value);
  }
}

// The minimum is not enforced while the text is being edited: 7 is below 10 but reads as 7 and is
// reported as 7. Only leaving raises it to 10.
TEST_F(SpinEdit, TypedSevenReadsSevenUntilLeaving) {
  TcxSpinEdit* e = Make();
  Focus(e);
  SelectAllText(e);
  Type(e, "7");
  EXPECT_EQ(e->ValueAsDouble(), 7);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), 7);
  Leave(e);
  EXPECT_EQ(e->Text(), "10");
  EXPECT_EQ(e->ValueAsDouble(), 10);
}

TEST_F(SpinEdit, InvalidInputRaisesWhenAsked) {
  TcxSpinEdit* e = Make();
  e->Properties()->SetExceptionOnInvalidInput(true);
  TypedVariant v;
  std::string error;
  // An exception needs both the property and the last argument. With the argument false the
  // failure comes back as the return value and a message, and v receives the 60 the editor held.
  // With the property off, the same text fails without exception or message.
  EXPECT_FALSE(e->CheckedConvert("abc", v, error, false));
  EXPECT_EQ(error, "Invalid numeric value");
  EXPECT_EQ(cl::VarToText(v), "60");
  EXPECT_THROW(e->CheckedConvert("abc", v, error, true), EcxEditError);
  e->Properties()->SetExceptionOnInvalidInput(false);
  EXPECT_FALSE(e->CheckedConvert("abc", v, error, true));
  EXPECT_EQ(error, "");
  // The handler clears the failed flag only for the word it knows. Its integer answer is brought
  // to the editor's value type, so v ends up as a double.
  e->Properties()->OnGetValue = [](TObject*, const std::string& text, TypedVariant& value, std::string&,
                                   bool& failed) {
    if (text == "ten") {
      value = TypedVariant::Integer(10);
      failed = false;
    }
  };
  EXPECT_TRUE(e->CheckedConvert("ten", v, error, true));
  EXPECT_EQ(v.VType(), cl::varDouble);
  EXPECT_EQ(cl::VarToText(v), "10");
}

TEST_F(SpinEdit, FilterHelper) {
  const TcxFilterSpinEditHelper* h = TcxFilterSpinEditHelper::Instance();
  EXPECT_EQ(FilterEditsController()->FindHelper(TcxSpinEditProperties::StaticClass()), h);
  const TcxFilterOperators basic = FilterOperatorRange(1, 6) | FilterOperator(9) | FilterOperator(10);
  TcxSpinEditProperties p(nullptr), source(nullptr);
  EXPECT_EQ(h->GetSupportedFilterOperators(&p, nullptr, false), basic);
  EXPECT_EQ(h->GetSupportedFilterOperators(&p, nullptr, true), basic | FilterOperatorRange(11, 14));
  EXPECT_TRUE(h->KeepsButtons());
  EXPECT_EQ(h->GetFilterEditClass(), TcxSpinEdit::StaticClass());
  // Turned off first, so that the true read at the end must come from InitializeProperties.
  p.SetCanEdit(false);
  h->InitializeProperties(&p, &source, true);
  EXPECT_TRUE(p.CanEdit());
}

}  // namespace
}  // namespace ui::editors
