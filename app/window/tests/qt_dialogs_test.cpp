/*
 * Tests the real Qt dialogs with no user at hand. A modal call blocks until its dialog is
 * answered, so a test first queues the answer with WhenModal() and then makes the call. The
 * dialog's own event loop runs the queued action, which may note what the dialog shows and then
 * presses a button or key, accepts or rejects. The notes are checked after the call has returned.
 */
#include "app/window/qt_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace app::window {
namespace {

// Runs `act` on the modal dialog once it is up.
void WhenModal(std::function<void(QWidget&)> act) {
  // A zero timer fires only once an event loop runs, and the next one to run is that of the dialog
  // the test opens after this call.
  QTimer::singleShot(0, [act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    act(*modal);
  });
}

TEST(QtDialogsTest, MessageBoxesAnswerWithTheButtonPressed) {
  struct Case {
    uint32_t style;
    QMessageBox::StandardButton press;  // NoButton: closed with Escape
    DialogResult expected;
  };
  // Escape must pick the declining answer where there is one: No for Yes/No, Cancel for OK/Cancel.
  // A box with OK alone answers OK.
  const Case cases[] = {
      {kConfirmYesNoStyle, QMessageBox::Yes, DialogResult::kYes},
      {kConfirmYesNoStyle, QMessageBox::No, DialogResult::kNo},
      {kConfirmYesNoStyle, QMessageBox::NoButton, DialogResult::kNo},
      {kConfirmOkCancelStyle, QMessageBox::Ok, DialogResult::kOk},
      {kConfirmOkCancelStyle, QMessageBox::NoButton, DialogResult::kCancel},
      {kMessageBoxStyle, QMessageBox::NoButton, DialogResult::kOk},
  };
  QtDialogs dialogs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    QString title, text;
    bool topmost = false;
    QMessageBox::StandardButtons buttons;
    // The locals captured by reference outlive the action, because MessageBox() returns only after
    // the action has answered the box.
    WhenModal([&](QWidget& widget) {
      auto& box = dynamic_cast<QMessageBox&>(widget);
      title = box.windowTitle();
      text = box.text();
      topmost = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      buttons = box.standardButtons();
      if (c.press == QMessageBox::NoButton) {
        QTest::keyClick(&box, Qt::Key_Escape);
      } else {
        box.button(c.press)->click();
      }
    });
    // The carriage return in the text must reach the box as a line feed.
    EXPECT_EQ(dialogs.MessageBox("Halcrest Confirmation", "first\rsecond", c.style), c.expected);
    EXPECT_EQ(title, QStringLiteral("Halcrest Confirmation"));
    EXPECT_EQ(text, QStringLiteral("first\nsecond"));
    EXPECT_TRUE(topmost);
    // Both styles without Yes, the one with Cancel and the one without, must offer Ok.
    const bool yes_no = (c.style & kMessageBoxButtonsMask) == 4;
    EXPECT_EQ(buttons.testFlag(QMessageBox::Yes), yes_no);
    EXPECT_EQ(buttons.testFlag(QMessageBox::Ok), !yes_no);
  }
}

TEST(QtDialogsTest, InputQueryGivesTheEditedTextOnlyOnOk) {
  QtDialogs dialogs;
  std::string text = "\\\\OLD";
  QString shown;
  WhenModal([&](QWidget& widget) {
    auto& dialog = dynamic_cast<QInputDialog&>(widget);
    shown = dialog.textValue();
    dialog.setTextValue(QStringLiteral("\\\\NEW"));
    dialog.accept();
  });
  // The string holds the starting text on entry and the edited one on return.
  EXPECT_TRUE(dialogs.InputQuery("Add a repository", "Enter Repository path.", &text));
  EXPECT_EQ(shown, QStringLiteral("\\\\OLD"));
  EXPECT_EQ(text, "\\\\NEW");

  // A cancelled query must leave the caller's text alone, so "typed" is discarded and the result
  // of the first query stays.
  WhenModal([&](QWidget& widget) {
    auto& dialog = dynamic_cast<QInputDialog&>(widget);
    dialog.setTextValue(QStringLiteral("typed"));
    dialog.reject();
  });
  EXPECT_FALSE(dialogs.InputQuery("Add a repository", "Enter Repository path.", &text));
  EXPECT_EQ(text, "\\\\NEW");
}

TEST(QtDialogsTest, StatusWindowShowsUpdatesAndHides) {
  QtDialogs dialogs;
  // The window comes with the first request, not with the dialogs object.
  EXPECT_EQ(dialogs.status_window(), nullptr);
  ShowStatusWindow(dialogs, kCleanupStartingText, true, false, kCleanupStatusColour, false, false);
  QDialog* window = dialogs.status_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Halcrest"));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_GE(window->width(), 200);
  EXPECT_GE(window->height(), 90);
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0xDE, 0xEB, 0xFA));
  auto* label = window->findChild<QLabel*>(QStringLiteral("StatusText"));
  auto* ok = window->findChild<QPushButton*>(QStringLiteral("StatusOk"));
  ASSERT_NE(label, nullptr);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral(
                               "Satarting database cleanup...\nThis may take several minutes. Please wait...\n"));
  EXPECT_FALSE(ok->isVisible());

  ShowStatusWindow(dialogs, kCleanupRelatedTablesText, true, false, kCleanupStatusColour, false, false);
  // `label` was found in the first window and is read again below, which relies on this.
  EXPECT_EQ(dialogs.status_window(), window);  // one window for the whole run
  EXPECT_EQ(label->text(), QStringLiteral("Cleaning up related tables...\n"));

  ShowStatusWindow(dialogs, "", false, false, kCleanupStatusColour, false, false);
  EXPECT_FALSE(window->isVisible());

  // Modal with "Ok": returns when the button is pressed.
  bool ok_shown = false;
  WhenModal([&](QWidget& widget) {
    auto* button = widget.findChild<QPushButton*>(QStringLiteral("StatusOk"));
    // Read before the click, which ends the call and hides the window.
    ok_shown = button->isVisible();
    button->click();
  });
  ShowStatusWindow(dialogs, "Done.", true, true, 0xFFFFFF, true, true);
  EXPECT_TRUE(ok_shown);
  EXPECT_FALSE(window->isVisible());
}

TEST(QtDialogsTest, DefaultErrorTextEndsWithAPeriod) {
  // Of these texts only the one ending in a letter gains a period; those ending in a period, an
  // exclamation mark or a bracket, and the empty one, come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Cannot write", "Cannot write."}, {"Done.", "Done."}, {"Failed!", "Failed!"}, {"", ""}, {"x)", "x)"}};
  for (const auto& [message, expected] : cases) EXPECT_EQ(DefaultErrorText(message), expected) << message;
}

}  // namespace
}  // namespace app::window
