// The scan interval set with the library's spin editor in the main window:
// keys and typing on the real control reach the scan timer.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include "platform/gui/control_adapter.h"
#include "platform/gui/testing/rendered_region.h"
#include "ui/editors/edit_view_info.h"
#include "ui/editors/spin_edit.h"
#include "window_test_support.h"

namespace app::window::test {
namespace {

using platform::gui::testing::DarkPixels;
using platform::gui::testing::ToQRect;

// Each test calls Open first: it fills form and edit and puts the counter in front of the change
// handler. Key then acts on the focused inner text control, so a test covers the path from key
// event through editor and handler to Timer1.
class ScanIntervalWindow : public WindowTest {
 protected:
  void Open() {
    form = MakeWindow();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The cast gives null if another kind of control sits behind the widget, and the assert below
    // then stops the set-up.
    edit = dynamic_cast<ui::editors::TcxSpinEdit*>(
        platform::gui::ControlAdapter::ControlOf(form->cxSpinEdit1->Widget()));
    ASSERT_NE(edit, nullptr);
    // The window's own handler is copied before it is replaced; the wrapper calls the copy, so the
    // timer still follows the editor while calls counts.
    std::function<void()> handler = form->cxSpinEdit1->OnChange;
    form->cxSpinEdit1->OnChange = [this, handler] {
      ++calls;
      handler();
    };
    edit->InnerTextEdit()->SetFocus();
    ASSERT_TRUE(edit->EditFocused());
  }
  // sendEvent delivers before it returns, so the effects of a key can be checked straight after
  // this call.
  void Key(int key, const QString& text = {}) {
    QWidget* w = edit->InnerTextEdit()->Widget();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
  }

  std::unique_ptr<TForm1> form;
  ui::editors::TcxSpinEdit* edit = nullptr;
  int calls = 0;
};

TEST_F(ScanIntervalWindow, TheLibraryEditorStartsAtSixtySeconds) {
  Open();
  EXPECT_EQ(form->Timer1->interval(), 60000);
  EXPECT_EQ(edit->Text(), "60");
  EXPECT_EQ(edit->Width(), 73);
  EXPECT_EQ(edit->Properties()->MinValue(), 10);
  EXPECT_EQ(edit->Properties()->LargeIncrement(), 5);
}

// The window rendered the way --screenshot renders it shows the editor's
// text and both arrows, not a blank box.
TEST_F(ScanIntervalWindow, TheRenderedWindowShowsTheEditorsTextAndButtons) {
  Open();
  EXPECT_GE(edit->Height(), 18) << "a line of text and the frame";
  EXPECT_EQ(edit->Widget()->height(), edit->Height());
  const QImage shot = form->grab().toImage();
  // The view info's rectangles are relative to the editor but the picture is of the whole window,
  // so they are shifted by the editor's position in it.
  const QPoint at = edit->Widget()->mapTo(form.get(), QPoint(0, 0));
  auto* vi = static_cast<ui::editors::TcxCustomEditViewInfo*>(edit->ViewInfo());
  ASSERT_EQ(vi->ButtonsInfo.size(), 2u);
  EXPECT_GT(DarkPixels(shot, ToQRect(vi->InnerControlRect).translated(at)), 10) << "the text 60";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(DarkPixels(shot, ToQRect(vi->ButtonsInfo[static_cast<size_t>(i)]->Bounds).translated(at)), 3)
        << "the arrow";
  }
}

TEST_F(ScanIntervalWindow, KeysReachTheTimerOncePerStep) {
  struct Case {
    double start;
    int key;
    int interval;
  };
  // Page keys step by 5 and the minimum is 10: Page Down from 12 would give 7 and is held at 10,
  // so 10000 ms.
  const Case cases[] = {
      {60, Qt::Key_Up, 61000}, {60, Qt::Key_Down, 59000}, {12, Qt::Key_PageDown, 10000},
      {10, Qt::Key_Down, 10000}, {60, Qt::Key_PageUp, 65000},
  };
  Open();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.interval);
    form->cxSpinEdit1->SetValue(k.start);
    // Reset after SetValue, so that a change made by setting the start value is not counted as the
    // key's.
    calls = 0;
    Key(k.key);
    EXPECT_EQ(form->Timer1->interval(), k.interval);
    EXPECT_LE(calls, 1);
    // A key that leaves the value alone must not report a change: Down at 10 stays at 10, and 10 *
    // 1000 equals the expected interval, so no call.
    EXPECT_EQ(calls, k.start * 1000 == k.interval ? 0 : 1);
  }
}

TEST_F(ScanIntervalWindow, TypedSevenCountsAsTenAndShowsTenAfterLeaving) {
  Open();
  // Selects both characters of "60", so the typed 7 replaces them instead of joining them.
  edit->SetSelStart(0);
  edit->SetSelLength(2);
  Key('7', QStringLiteral("7"));
  EXPECT_EQ(edit->Text(), "7");
  // During typing the editor lets 7 through below its minimum; the timer is already held at 10
  // seconds.
  EXPECT_EQ(form->cxSpinEdit1->Value(), 7);
  EXPECT_EQ(form->Timer1->interval(), 10000);
  // Losing the focus is what makes the editor raise 7 to its minimum, in both text and value.
  form->CBAutoScroll->setFocus();
  ASSERT_FALSE(edit->EditFocused());
  EXPECT_EQ(edit->Text(), "10");
  EXPECT_EQ(form->cxSpinEdit1->Value(), 10);
  EXPECT_EQ(form->Timer1->interval(), 10000);
}

}  // namespace
}  // namespace app::window::test
