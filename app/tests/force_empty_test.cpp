/*
 * Drives the mode that keeps the selected repository's data file empty while it counts ticks down
 * from 300. The fixture gives it a list of two roots, only the first of which has a data file,
 * along with fake dialogs and a replaceable pump. Each test selects a root, presses the button
 * through Press, moves time by hand through Tick, and then reads the file, the countdown and the
 * caption back.
 */
#include "app/force_empty.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace app {
namespace {

using testing::Bytes;

class ForceEmptyTest : public ::testing::Test {
 protected:
  ForceEmptyTest() {
    list.Append("\\\\SRV");
    list.Append("\\\\GONE");
    // One whole record to start with, so an emptied file and an untouched one differ in size.
    testing::WriteBytes(file, Bytes(kRecordSize, 1));
  }
  void Press(bool down) { mode.ButtonClick(down, list, dialogs, pump); }
  void Tick() { mode.Tick(list, dialogs, pump); }

  testing::Sandbox sandbox;
  // Stays below sandbox: members are initialised in the order of declaration, and this one calls
  // sandbox.DataFile.
  const std::string file = sandbox.DataFile("SRV");
  RepositoryList list;
  testing::FakeDialogs dialogs;
  ForceEmpty mode;
  // Press and Tick pass this member at each call, so a test can swap it between calls.
  std::function<void()> pump = [] {};
};

TEST_F(ForceEmptyTest, HoldsTheFileEmptyForThreeHundredTicksThenReleases) {
  list.Select(0);
  Press(true);
  ASSERT_TRUE(mode.down());
  EXPECT_EQ(mode.countdown(), 300);
  // After tick n the countdown stands at 300 - n while the caption still shows 301 - n: tick 1
  // leaves 299 and shows 300, tick 299 leaves 1 and shows 2.
  for (int tick = 1; tick <= 299; ++tick) {
    testing::WriteBytes(file, Bytes(10, 2));  // the agents keep writing
    Tick();
    ASSERT_TRUE(testing::ReadBytes(file).empty()) << tick;
    EXPECT_EQ(mode.caption(), "File release in " + std::to_string(301 - tick) + " sec...");
  }
  EXPECT_EQ(mode.countdown(), 1);
  EXPECT_TRUE(mode.tool_bar_red());
  EXPECT_FALSE(mode.list_enabled());

  Tick();  // the last tick releases the button
  EXPECT_FALSE(mode.down());
  EXPECT_EQ(mode.caption(), "Force empty Dat file.");
  EXPECT_EQ(mode.countdown(), 300);
  EXPECT_FALSE(mode.tool_bar_red());
  EXPECT_TRUE(mode.list_enabled());

  testing::WriteBytes(file, Bytes(10, 2));
  Tick();  // up: nothing happens
  EXPECT_EQ(testing::ReadBytes(file).size(), 10u);
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ForceEmptyTest, TicksThatCannotOpenTheFileDoNotCount) {
  list.Select(1);  // \\GONE has no data file
  Press(true);
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_TRUE(mode.down());
  EXPECT_EQ(mode.countdown(), 300);
  EXPECT_EQ(mode.caption(), "File release in 300 sec...");
}

TEST_F(ForceEmptyTest, PressWithoutASelectionIsRefused) {
  // The first round has roots but no selection, the second no roots at all; both get the same
  // single message.
  for (bool empty_list : {false, true}) {
    if (empty_list) list.Clear();
    dialogs.boxes.clear();
    Press(true);
    EXPECT_FALSE(mode.down());
    EXPECT_EQ(mode.caption(), "Force empty Dat file.");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Error");
    EXPECT_EQ(dialogs.boxes[0].text,
              "At least one Repository must be selected or checked (see left Repositories panel)");
    EXPECT_EQ(dialogs.boxes[0].style, kMessageBoxStyle);
  }
  EXPECT_EQ(testing::ReadBytes(file).size(), static_cast<size_t>(kRecordSize));
}

TEST_F(ForceEmptyTest, SelectionLostWhileCountingStillCountsWithoutTouchingFiles) {
  list.Select(0);
  Press(true);
  list.Select(RepositoryList::kNoSelection);
  testing::WriteBytes(file, Bytes(10, 2));
  Tick();
  EXPECT_EQ(mode.countdown(), 299);
  EXPECT_EQ(testing::ReadBytes(file).size(), 10u);
}

TEST_F(ForceEmptyTest, ReleaseResetsAtOnceEvenFromInsideATick) {
  list.Select(0);
  Press(true);
  for (int i = 0; i < 180; ++i) Tick();
  EXPECT_EQ(mode.countdown(), 120);
  Press(false);
  EXPECT_EQ(mode.caption(), "Force empty Dat file.");
  EXPECT_EQ(mode.countdown(), 300);
  Press(true);
  Tick();
  EXPECT_EQ(mode.countdown(), 299);

  // Released while the tick lets other handlers run: the tick stops there.
  pump = [this] { Press(false); };
  // These bytes must survive the tick: the pump releases the button before the file is emptied,
  // and the count is the reset 300, not one less.
  testing::WriteBytes(file, Bytes(10, 2));
  Tick();
  EXPECT_FALSE(mode.down());
  EXPECT_EQ(mode.countdown(), 300);
  EXPECT_EQ(testing::ReadBytes(file).size(), 10u);
}

}  // namespace
}  // namespace app
