// The scan interval set with the library's spin editor in the main window:
// keys and typing on the real control reach the scan timer.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTimer>

#include "platform/gui/control_adapter.h"
#include "ui/editors/spin_edit.h"
#include "window_test_support.h"

namespace app::window::test {
namespace {

class ScanIntervalWindow : public WindowTest {
 protected:
  void Open() {
    form = MakeWindow();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    edit = dynamic_cast<ui::editors::TcxSpinEdit*>(
        platform::gui::ControlAdapter::ControlOf(form->cxSpinEdit1->Widget()));
    ASSERT_NE(edit, nullptr);
    std::function<void()> handler = form->cxSpinEdit1->OnChange;
    form->cxSpinEdit1->OnChange = [this, handler] {
      ++calls;
      handler();
    };
    edit->InnerTextEdit()->SetFocus();
    ASSERT_TRUE(edit->EditFocused());
  }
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

TEST_F(ScanIntervalWindow, KeysReachTheTimerOncePerStep) {
  struct Case {
    double start;
    int key;
    int interval;
  };
  const Case cases[] = {
      {60, Qt::Key_Up, 61000}, {60, Qt::Key_Down, 59000}, {12, Qt::Key_PageDown, 10000},
      {10, Qt::Key_Down, 10000}, {60, Qt::Key_PageUp, 65000},
  };
  Open();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.interval);
    form->cxSpinEdit1->SetValue(k.start);
    calls = 0;
    Key(k.key);
    EXPECT_EQ(form->Timer1->interval(), k.interval);
    EXPECT_LE(calls, 1);
    EXPECT_EQ(calls, k.start * 1000 == k.interval ? 0 : 1);
  }
}

TEST_F(ScanIntervalWindow, TypedSevenCountsAsTenAndShowsTenAfterLeaving) {
  Open();
  edit->SetSelStart(0);
  edit->SetSelLength(2);
  Key('7', QStringLiteral("7"));
  EXPECT_EQ(edit->Text(), "7");
  EXPECT_EQ(form->cxSpinEdit1->Value(), 7);
  EXPECT_EQ(form->Timer1->interval(), 10000);
  form->CBAutoScroll->setFocus();
  ASSERT_FALSE(edit->EditFocused());
  EXPECT_EQ(edit->Text(), "10");
  EXPECT_EQ(form->cxSpinEdit1->Value(), 10);
  EXPECT_EQ(form->Timer1->interval(), 10000);
}

}  // namespace
}  // namespace app::window::test
