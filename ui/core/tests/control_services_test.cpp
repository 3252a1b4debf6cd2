/*
 * Tests the timer, the mouse tracking that tells a caller when the cursor has left it, the
 * settings-change listeners and the small text, key and cursor helpers. Time and the cursor are
 * simulated: timers run as a test advances a ManualTimerClock, and the fixture overrides the
 * cursor position. A mouse test therefore places the cursor, starts tracking, moves the cursor,
 * advances the clock and then reads the leave count of Caller and the messages recorded by
 * Control. Trackers and listeners are registered outside the test objects, so a test that ends
 * with one still registered has to remove it.
 */
#include "ui/core/control_services.h"

#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

#include "platform/gui/testing/manual_timer_clock.h"

namespace ui::core {
namespace {

namespace pg = platform::gui;

TEST(TcxTimer, ArmingTable) {
  pg::testing::ManualTimerClock clock;
  struct Case {
    const char* name;
    bool enabled;
    bool on_timer;
    uint32_t interval;
    bool armed;
  };
  const Case cases[] = {
      {"enabled with handler", true, true, 100, true},
      {"disabled", false, true, 100, false},
      {"no handler", true, false, 100, false},
      {"interval 0 keeps 1000", true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcxTimer t(nullptr);
    int ticks = 0;
    // The handler is set last, so SetOnTimer has to arm the timer too, with an interval chosen
    // while there was no handler.
    t.SetEnabled(c.enabled);
    t.SetInterval(c.interval);
    if (c.on_timer) t.SetOnTimer([&](platform::classlib::TObject* sender) {
      EXPECT_EQ(sender, &t);
      ++ticks;
    });
    EXPECT_EQ(t.Armed(), c.armed);
    EXPECT_EQ(t.Interval(), c.interval == 0 ? 1000u : c.interval);
    clock.Advance(1000);
    // Over 1000 units an interval of 100 gives 10 ticks, and the kept default of 1000 gives 1.
    EXPECT_EQ(ticks, c.armed ? static_cast<int>(1000 / t.Interval()) : 0);
  }
}

TEST(TcxTimer, ChangesReArmAndZeroIntervalDoesNot) {
  pg::testing::ManualTimerClock clock;
  TcxTimer t(nullptr);
  int ticks = 0;
  t.SetOnTimer([&](platform::classlib::TObject*) { ++ticks; });
  t.SetInterval(100);
  clock.Advance(50);
  t.SetInterval(0);  // ignored: the running period goes on
  // 50 + 50 completes the first period of 100. Had the 0 restarted the period, there would be no
  // tick yet.
  clock.Advance(50);
  EXPECT_EQ(ticks, 1);
  t.SetInterval(30);  // re-armed from now
  // The new interval is set at 100, so the next tick is due at 130: none at 129, one at 130.
  clock.Advance(29);
  EXPECT_EQ(ticks, 1);
  clock.Advance(1);
  EXPECT_EQ(ticks, 2);
  t.SetEnabled(false);
  EXPECT_FALSE(t.Armed());
  EXPECT_EQ(clock.ArmedCount(), 0u);
  t.SetEnabled(true);
  EXPECT_TRUE(t.Armed());
}

TEST(TcxTimer, DestroyingStopsIt) {
  pg::testing::ManualTimerClock clock;
  int ticks = 0;
  {
    TcxTimer t(nullptr);
    t.SetOnTimer([&](platform::classlib::TObject*) { ++ticks; });
  }
  // The timer was armed when its scope ended, since it starts enabled with an interval of 1000.
  // Left running, it would tick five times in the 5000 below.
  EXPECT_EQ(clock.ArmedCount(), 0u);
  clock.Advance(5000);
  EXPECT_EQ(ticks, 0);
}

class Control : public pg::TWinControl {
 public:
  using TWinControl::TWinControl;
  std::vector<uint32_t> messages;
  std::function<void(uint32_t)> on_message;
  // Records the message and calls the hook before the inherited handling, so a test can change
  // trackers or listeners in the middle of a delivery.
  void WndProc(pg::TMessage& m) override {
    messages.push_back(m.Msg);
    if (on_message) on_message(m.Msg);
    TWinControl::WndProc(m);
  }
};

class Caller : public IcxMouseTrackingCaller {
 public:
  int leaves = 0;
  bool use_pt = false;
  TRect inside;
  void MouseLeave() override { ++leaves; }
  // Selects how the cursor is judged: true asks PtInCaller, false uses the bounds given to
  // StartMouseTracking.
  bool HasPtInCaller() const override { return use_pt; }
  bool PtInCaller(TPoint p) override { return pg::PtInRect(inside, p); }
};

class MouseTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    pg::SetCursorPosOverride(TPoint{0, 0});
    host.setGeometry(100, 100, 300, 300);
    control = new Control(nullptr);
    control->SetBounds(10, 10, 100, 50);
    control->SetParentWindow(&host);
    ASSERT_TRUE(control->HandleAllocated());
  }
  // Runs before the fixture's members are destroyed, so the control is deleted while its host
  // widget still exists.
  void TearDown() override {
    delete control;
    pg::SetCursorPosOverride(std::nullopt);
  }
  // Takes client coordinates of the control, which is 100 by 50: (5, 5) is inside it and (150, 5)
  // is past its right edge.
  void CursorAt(int x, int y) { pg::SetCursorPos(control->ClientToScreen({x, y})); }
  int Leaves() {
    int n = 0;
    for (uint32_t m : control->messages) n += m == pg::CM_MOUSELEAVE;
    return n;
  }
  QWidget host;
  Control* control = nullptr;
  pg::testing::ManualTimerClock clock;
};

TEST_F(MouseTracking, OneTrackerPerCallerAndLeaveFiresOnce) {
  Caller caller;
  CursorAt(5, 5);
  StartMouseTracking(control, pg::Rect(0, 0, 100, 50), &caller);
  // Trackers are keyed by caller, so a second start for the same caller does not add one.
  StartMouseTracking(control, pg::Rect(0, 0, 100, 50), &caller);
  EXPECT_EQ(MouseTrackingCount(), 1);
  EXPECT_TRUE(IsMouseTracking(&caller));
  clock.Advance(100);
  EXPECT_EQ(caller.leaves, 0);
  CursorAt(150, 5);
  clock.Advance(10);
  EXPECT_EQ(caller.leaves, 1);
  EXPECT_EQ(Leaves(), 1);
  EXPECT_FALSE(IsMouseTracking(&caller));
  clock.Advance(100);
  EXPECT_EQ(caller.leaves, 1);
}

TEST_F(MouseTracking, ALeaveHandlerMayStopOrRestartTheTracking) {
  Caller caller;
  CursorAt(5, 5);
  // The control ends its own tracking when told that the mouse left.
  control->on_message = [&](uint32_t msg) {
    if (msg == pg::CM_MOUSELEAVE) StopMouseTracking(&caller);
  };
  StartMouseTracking(control, pg::Rect(0, 0, 100, 50), &caller);
  CursorAt(150, 5);
  clock.Advance(10);
  EXPECT_EQ(Leaves(), 1);
  // Stopping from within the control's own message does not cost the caller its leave: both are
  // told once.
  EXPECT_EQ(caller.leaves, 1);
  EXPECT_EQ(MouseTrackingCount(), 0);
  // A caller that starts tracking again from its leave keeps one tracker.
  control->on_message = nullptr;
  CursorAt(5, 5);
  StartMouseTracking(control, pg::Rect(0, 0, 100, 50), &caller);
  control->on_message = [&](uint32_t msg) {
    // The new bounds are 200 wide, so the cursor at 150 is inside them and the restarted tracking
    // goes on.
    if (msg == pg::CM_MOUSELEAVE) StartMouseTracking(control, pg::Rect(0, 0, 200, 50), &caller);
  };
  CursorAt(150, 5);
  clock.Advance(10);
  EXPECT_EQ(caller.leaves, 2);
  EXPECT_TRUE(IsMouseTracking(&caller));
  EXPECT_EQ(MouseTrackingCount(), 1);
  control->on_message = nullptr;
  // The caller is a local, so its tracker must end before it goes out of scope.
  StopMouseTracking(&caller);
}

TEST_F(MouseTracking, AFreedControlEndsItsTrackingWithoutBeingTouched) {
  for (bool use_pt : {false, true}) {
    auto* other = new Control(nullptr);
    other->SetBounds(10, 70, 100, 50);
    other->SetParentWindow(&host);
    Caller caller;
    caller.use_pt = use_pt;
    caller.inside = pg::Rect(0, 0, 100, 50);
    pg::SetCursorPos(other->ClientToScreen({5, 5}));
    StartMouseTracking(other, pg::Rect(0, 0, 100, 50), &caller);
    clock.Advance(10);
    EXPECT_EQ(caller.leaves, 0);
    delete other;  // without stopping the tracking
    clock.Advance(10);
    // The caller is told even though its control is gone, whether the bounds or PtInCaller would
    // have judged the cursor.
    EXPECT_EQ(caller.leaves, 1) << use_pt;
    EXPECT_FALSE(IsMouseTracking(&caller));
  }
}

TEST_F(MouseTracking, PtInCallerDecidesAndDisablingEndsTracking) {
  Caller caller;
  caller.use_pt = true;
  caller.inside = pg::Rect(0, 0, 20, 20);
  CursorAt(5, 5);
  StartMouseTracking(control, pg::Rect(0, 0, 1, 1), &caller);  // bounds unused with PtInCaller
  clock.Advance(50);
  // The cursor at (5, 5) is outside the 1 by 1 bounds but inside the caller's 20 by 20, so no
  // leave shows that PtInCaller decided.
  EXPECT_EQ(caller.leaves, 0);
  // Still in the control but out of the caller: the caller leaves, the
  // control does not get the leave message.
  CursorAt(50, 5);
  clock.Advance(10);
  EXPECT_EQ(caller.leaves, 1);
  EXPECT_EQ(Leaves(), 0);
  // A disabled control ends the tracking with the leave message.
  CursorAt(5, 5);
  StartMouseTracking(control, pg::Rect(0, 0, 1, 1), &caller);
  control->SetEnabled(false);
  clock.Advance(10);
  EXPECT_EQ(caller.leaves, 2);
  EXPECT_EQ(Leaves(), 1);
  StopMouseTracking(&caller);
}

TEST_F(MouseTracking, SettingsChangePostsToListenersWithHandles) {
  AddSettingsListener(control);
  AddSettingsListener(control);
  ASSERT_NE(SettingsWindow(), 0u);
  pg::SendMessage(SettingsWindow(), pg::WM_SETTINGCHANGE, 41, 0);
  pg::SendMessage(SettingsWindow(), pg::WM_SETTINGCHANGE, 42, 0);
  int count = 0;
  for (uint32_t m : control->messages) count += m == CM_NCSIZECHANGED;
  // Of the two changes only 42 is passed on, and the control added twice gets it once. The count
  // is read without running an event loop, so the message must arrive within SendMessage.
  EXPECT_EQ(count, 1);
  RemoveSettingsListener(control);
  // One removal undoes both additions, and the window goes with the last listener.
  EXPECT_EQ(SettingsWindow(), 0u);
}

TEST_F(MouseTracking, AListenerMayFreeAnotherWhileTold) {
  auto* other = new Control(nullptr);
  other->SetBounds(10, 70, 100, 50);
  other->SetParentWindow(&host);
  AddSettingsListener(control);
  AddSettingsListener(other);
  control->on_message = [&](uint32_t msg) {
    if (msg != CM_NCSIZECHANGED || other == nullptr) return;
    RemoveSettingsListener(other);
    delete other;
    other = nullptr;
  };
  // The loop that tells the listeners has to cope with one being removed and freed by another's
  // handler, and must not send to it afterwards.
  pg::SendMessage(SettingsWindow(), pg::WM_SETTINGCHANGE, 42, 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(IsSettingsListener(control));
  // The hook refers to the local other, and TearDown deletes the control after that local is gone.
  control->on_message = nullptr;
  RemoveSettingsListener(control);
}

TEST(ControlRoutines, StripAccelChars) {
  // A doubled ampersand becomes one literal ampersand. A single one is dropped, or turned into an
  // underscore when the second argument is true.
  EXPECT_EQ(StripAccelChars("&&Word&", true), "&Word_");
  EXPECT_EQ(StripAccelChars("&&Word&", false), "&Word");
  EXPECT_EQ(StripAccelChars("&File &Open"), "File Open");
  EXPECT_EQ(StripAccelChars(u"&&Word&", true), u"&Word_");
  EXPECT_EQ(StripAccelChars(u"a&b"), u"ab");
}

TEST(ControlRoutines, CharsKeysAndThreshold) {
  struct C {
    char c;
    bool k0, k1, k2;
  };
  // The columns are the modes 0, 1 and 2, each accepting more than the one before: digits and
  // signs, then the point, then the exponent letters.
  const C chars[] = {{'5', 1, 1, 1}, {'+', 1, 1, 1}, {'-', 1, 1, 1}, {'.', 0, 1, 1},
                     {'e', 0, 0, 1}, {'E', 0, 0, 1}, {'x', 0, 0, 0}, {' ', 0, 0, 0}};
  for (const C& c : chars) {
    EXPECT_EQ(IsNumericChar(c.c, 0), c.k0) << c.c;
    EXPECT_EQ(IsNumericChar(c.c, 1), c.k1) << c.c;
    EXPECT_EQ(IsNumericChar(c.c, 2), c.k2) << c.c;
  }
  // Shift gives 4, Ctrl 8, left 1, right 2 and middle 16, the MK_ key flags of Windows mouse
  // messages. Alt and double-click have no such flag and give 0.
  EXPECT_EQ(ShiftStateToKeys(pg::ssShift | pg::ssCtrl | pg::ssLeft | pg::ssRight | pg::ssMiddle), 4u + 8 + 1 + 2 + 16);
  EXPECT_EQ(ShiftStateToKeys(pg::ssAlt | pg::ssDouble), 0u);
  const int t = pg::MouseDragThreshold();
  // The threshold itself is already outside. With a threshold of 4, x 13 and y 7 still count as
  // near (10, 10), while x 14 or y 6 do not.
  EXPECT_TRUE(IsPointInDragThreshold({10, 10}, 10 + t - 1, 10 - t + 1));
  EXPECT_FALSE(IsPointInDragThreshold({10, 10}, 10 + t, 10));
  EXPECT_FALSE(IsPointInDragThreshold({10, 10}, 10, 10 - t));
}

TEST(ControlRoutines, LibraryCursorsAndMessagesAreInstalled) {
  for (TCursor c = 2100; c <= 2115; ++c) EXPECT_TRUE(pg::HasScreenCursor(c)) << c;
  EXPECT_TRUE(pg::HasScreenCursor(crHand));
  EXPECT_NE(ControlServicesMessage(0), 0u);
  EXPECT_NE(ControlServicesMessage(1), 0u);
  EXPECT_NE(ControlServicesMessage(0), ControlServicesMessage(1));
}

}  // namespace
}  // namespace ui::core
