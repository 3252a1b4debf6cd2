/*
 * Runs the confirmation, message box and status window helpers against a fake that records what it
 * is asked to show and gives a preset answer. The status test also uses the fake's hook to call
 * back in during a call.
 */
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace app {
namespace {

TEST(Dialogs, ConfirmButtonSetsAndAnswers) {
  struct Case {
    bool yes_no;
    DialogResult pressed;
    uint32_t style;
    bool confirmed;
  };
  // The last row presses OK on a Yes/No box and expects false, so only the confirming answer of
  // the button set shown counts.
  const Case cases[] = {
      {true, DialogResult::kYes, 0x42004, true},    {true, DialogResult::kNo, 0x42004, false},
      {false, DialogResult::kOk, 0x42001, true},    {false, DialogResult::kCancel, 0x42001, false},
      {true, DialogResult::kOk, 0x42004, false},
  };
  for (const Case& c : cases) {
    testing::FakeDialogs dialogs;
    dialogs.answer = c.pressed;
    EXPECT_EQ(Confirm(dialogs, "Sure?", c.yes_no), c.confirmed);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Halcrest Confirmation");
    EXPECT_EQ(dialogs.boxes[0].style, c.style);
  }
  testing::FakeDialogs dialogs;
  ShowMessageBox(dialogs, "Error", "text");
  EXPECT_EQ(dialogs.boxes[0].style & kMessageBoxButtonsMask, 0u);  // OK only
}

TEST(Dialogs, StatusWindowKeepsOutASecondTextWhileBusyButNotAHide) {
  testing::FakeDialogs dialogs;
  // Runs inside the outer call, while the window is still busy.
  dialogs.on_status = [&] {
    dialogs.on_status = nullptr;
    ShowStatusWindow(dialogs, "re-entered", true, false, 0, false, false);  // refused
    ShowStatusWindow(dialogs, "", false, false, 0, false, false);           // hiding proceeds
  };
  ShowStatusWindow(dialogs, "Satarting database cleanup...", true, false, kCleanupStatusColour, false, false);
  // Two entries: the outer text, then the hide; an accepted "re-entered" would make three.
  ASSERT_EQ(dialogs.status.size(), 2u);
  EXPECT_EQ(dialogs.status[0].text, "Satarting database cleanup...");
  EXPECT_EQ(dialogs.status[0].colour, 0xFAEBDEu);
  EXPECT_FALSE(dialogs.status[1].show);
  ShowStatusWindow(dialogs, "again", true, false, 0, false, false);  // not busy any more
  EXPECT_EQ(dialogs.status.size(), 3u);
}

}  // namespace
}  // namespace app
