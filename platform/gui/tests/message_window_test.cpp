// Hidden message windows: sending, posting, registered messages, timers on
// a manual clock, the system-colour broadcast and stale handles.
#include "platform/gui/message_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/gui/colors.h"
#include "platform/gui/testing/manual_timer_clock.h"

namespace platform::gui {
namespace {

// A window that records message and WParam and answers with twice the WParam, so an answer proves
// that the handler ran. The handler holds this object's address, so a Log must stay where it was
// built.
struct Log {
  std::vector<std::pair<uint32_t, uintptr_t>> seen;
  HWND wnd = 0;
  Log() {
    wnd = AllocateHWnd([this](TMessage& m) {
      seen.emplace_back(m.Msg, m.WParam);
      m.Result = static_cast<intptr_t>(m.WParam) * 2;
    });
  }
  // The window goes before the list its handler writes to.
  ~Log() { DeallocateHWnd(wnd); }
};

TEST(MessageWindowTest, SendAnswersAtOncePostWaitsForTheLoopInOrder) {
  Log log;
  EXPECT_EQ(SendMessage(log.wnd, WM_USER, 21, 0), 42);
  EXPECT_TRUE(PostMessage(log.wnd, WM_USER + 1, 1, 0));
  EXPECT_TRUE(PostMessage(log.wnd, WM_USER + 2, 2, 0));
  std::thread poster([&] { PostMessage(log.wnd, WM_USER + 3, 3, 0); });
  // Joining before the loop runs makes the order certain: the thread's message is queued behind
  // the two posted earlier.
  poster.join();
  // Only the sent message has arrived; the three posted ones wait for processEvents.
  EXPECT_EQ(log.seen.size(), 1u);
  QCoreApplication::processEvents();
  const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
      {WM_USER, 21}, {WM_USER + 1, 1}, {WM_USER + 2, 2}, {WM_USER + 3, 3}};
  EXPECT_EQ(log.seen, expected);
  EXPECT_TRUE(SendNotifyMessage(log.wnd, WM_USER + 4, 4, 0));  // on the GUI thread: at once
  EXPECT_EQ(log.seen.back(), std::make_pair(uint32_t{WM_USER + 4}, uintptr_t{4}));
}

TEST(MessageWindowTest, StaleHandlesReachNothingAndPostedMessagesToFreedWindowsDrop) {
  HWND stale;
  int calls = 0;
  {
    Log log;
    stale = log.wnd;
    // Posted while the window lives, but the window is freed before the loop gets to deliver it.
    PostMessage(stale, WM_USER, 1, 0);
  }
  EXPECT_FALSE(IsWindow(stale));
  EXPECT_EQ(SendMessage(stale, WM_USER, 1, 0), 0);
  EXPECT_FALSE(PostMessage(stale, WM_USER, 1, 0));
  // A new window may take the slot; the old handle still reaches nothing.
  const HWND fresh = AllocateHWnd([&](TMessage&) { ++calls; });
  // The old message is still pending here. It must not reach the new window, even if that took
  // over the slot.
  QCoreApplication::processEvents();
  EXPECT_EQ(SendMessage(stale, WM_USER, 1, 0), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_NE(fresh, stale);
  DeallocateHWnd(fresh);
}

TEST(MessageWindowTest, RegisteredMessagesAreStablePerNameFrom0xC000) {
  const uint32_t a = RegisterWindowMessage("{B2CE3777-44D8-4998-9701-47BBBC10B656}");
  const uint32_t b = RegisterWindowMessage("{B2CE3777-44D8-1321-4656-12C54AA613BB}");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  // Names are compared without regard to case, so the lower-case form gives the same number.
  EXPECT_EQ(RegisterWindowMessage("{b2ce3777-44d8-4998-9701-47bbbc10b656}"), a);
  // An empty name is refused with 0.
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(MessageWindowTest, TimersFireByWindowAndIdOnTheManualClock) {
  testing::ManualTimerClock clock;
  Log a, b;
  // Both windows use id 7; the window is part of a timer's identity, so neither replaces the
  // other.
  EXPECT_EQ(SetTimer(a.wnd, 7, 100), 7u);
  EXPECT_EQ(SetTimer(b.wnd, 7, 250), 7u);
  // Id 0 is refused and arms nothing.
  EXPECT_EQ(SetTimer(a.wnd, 0, 100), 0u);
  clock.Advance(99);
  EXPECT_TRUE(a.seen.empty());
  clock.Advance(201);  // now 300: a at 100, 200, 300; b at 250
  EXPECT_EQ(a.seen.size(), 3u);
  ASSERT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(b.seen[0], std::make_pair(uint32_t{WM_TIMER}, uintptr_t{7}));
  // Set again at time 300, the timer is next due at 1300. Advancing 999 stops at 1299, one short
  // of it.
  SetTimer(a.wnd, 7, 1000);  // re-arming replaces the period
  clock.Advance(999);
  EXPECT_EQ(a.seen.size(), 3u);
  EXPECT_TRUE(KillTimer(b.wnd, 7));
  EXPECT_FALSE(KillTimer(b.wnd, 7));
  clock.Advance(1);
  EXPECT_EQ(a.seen.size(), 4u);
  EXPECT_EQ(b.seen.size(), 5u);  // 250 .. 1250, all before the kill at 1299
  // A freed window's timers go with it.
  {
    Log c;
    SetTimer(c.wnd, 1, 10);
    // The timers left are those of a and c, as b's was killed above.
    EXPECT_EQ(clock.ArmedCount(), 2u);
  }
  EXPECT_EQ(clock.ArmedCount(), 1u);
}

TEST(MessageWindowTest, InstallingAColourTableBroadcastsSysColorChange) {
  Log log;
  const int index = COLOR_BTNFACE;
  const COLORREF color = RGB(1, 2, 3);
  SetSysColors({&index, 1}, {&color, 1});
  ResetSysColors();
  int broadcasts = 0;
  for (const auto& m : log.seen) broadcasts += m.first == WM_SYSCOLORCHANGE ? 1 : 0;
  // One broadcast comes from setting the colour and one from the reset.
  EXPECT_EQ(broadcasts, 2);
}

TEST(MessageWindowTest, ExceptionsFromTheLoopGoToTheHandler) {
  std::vector<std::string> caught;
  // The handler gets an exception_ptr, and rethrowing it is the way to reach the exception's type
  // and text.
  SetMessageExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      caught.push_back(x.what());
    }
  });
  const HWND wnd = AllocateHWnd([](TMessage&) { throw std::runtime_error("boom"); });
  PostMessage(wnd, WM_USER, 0, 0);
  QCoreApplication::processEvents();
  DeallocateHWnd(wnd);
  // The handler refers to the local vector, so it is removed before that goes out of scope.
  SetMessageExceptionHandler(nullptr);
  EXPECT_EQ(caught, std::vector<std::string>{"boom"});
}

}  // namespace
}  // namespace platform::gui
