// The fixture of the editor tests on real widgets offscreen: a shown and
// active host window, a plain edit in it to take the focus away, beeps
// counted, the editors' locale settings set for the test and put back
// after it, and keys sent the way Qt delivers them to an editor's inner
// control. Editors handed to Own are freed after the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/gui/beep.h"
#include "platform/gui/custom_edit.h"
#include "platform/gui/text_convert.h"
#include "platform/gui/window_services.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/text_edit.h"

namespace ui::editors::testing {

class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_beep_ = platform::gui::SetBeepRecorder([this](uint32_t) { ++beeps; });
    saved_settings_ = cxFormatSettings();
    TcxFormatSettings s = saved_settings_;
    AdjustSettings(s);
    SetFormatSettings(s);
    host.setGeometry(40, 30, 400, 200);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    other = new platform::gui::TCustomEdit(nullptr);
    other->SetBounds(10, 100, 100, 20);
    other->SetParentWindow(&host);
  }
  void TearDown() override {
    for (TcxCustomEdit* e : edits) delete e;
    edits.clear();
    delete other;
    other = nullptr;
    platform::gui::SetBeepRecorder(previous_beep_);
    SetFormatSettings(saved_settings_);
    platform::gui::ClearKeyState();
  }
  // The locale settings of the test: the decimal separator a point.
  virtual void AdjustSettings(TcxFormatSettings& s) { s.DecimalSeparator = '.'; }

  // Places `e` in the host at (10, 10), `width` by 22 pixels, and frees it
  // after the test.
  template <class T>
  T* Own(T* e, int width) {
    e->SetAutoSize(false);
    e->SetBounds(10, 10, width, 22);
    e->SetParentWindow(&host);
    edits.push_back(e);
    return e;
  }

  static void Press(TcxCustomTextEdit* e, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(e->InnerTextEdit()->Widget(), &press);
  }
  static void Release(TcxCustomTextEdit* e, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                      const QString& text = {}) {
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(e->InnerTextEdit()->Widget(), &release);
  }
  static void Key(TcxCustomTextEdit* e, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  const QString& text = {}) {
    Press(e, key, mods, text);
    Release(e, key, mods, text);
  }
  // Each character as its key with its text.
  static void Type(TcxCustomTextEdit* e, const std::string& s) {
    for (char c : s) {
      const QString t = platform::gui::ToQString(std::string(1, c));
      Key(e, t[0].toUpper().unicode(), Qt::NoModifier, t);
    }
  }
  static void Focus(TcxCustomTextEdit* e) {
    e->InnerTextEdit()->SetFocus();
    ASSERT_TRUE(e->EditFocused());
  }
  void Leave(TcxCustomTextEdit* e) {
    other->SetFocus();
    ASSERT_FALSE(e->EditFocused());
  }

  QWidget host;
  platform::gui::TCustomEdit* other = nullptr;
  std::vector<TcxCustomEdit*> edits;
  int beeps = 0;

 private:
  platform::gui::TBeepRecorder previous_beep_;
  TcxFormatSettings saved_settings_;
};

}  // namespace ui::editors::testing
