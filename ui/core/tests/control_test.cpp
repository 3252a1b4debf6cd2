/*
 * Tests the base control from scroll bar layout through input to painting, mostly by way of
 * ContentControl, which reports a content size and records the scrolls, keys and characters it
 * receives. Layout and painting tests use controls without a window and draw into an image, while
 * the widget fixture puts them on a shown, active host and sends real Qt events or window
 * messages. Several tests let a control delete itself inside a handler, and pass if nothing
 * touches it afterwards. Loops that block, such as DragDetectLoop, get their input from zero-delay
 * timers queued before the call.
 */
#include "ui/core/control.h"

#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

#include "platform/gui/control_widget.h"
#include "platform/gui/device_context.h"
#include "platform/gui/event_guard.h"

namespace ui::core {
namespace {

namespace pg = platform::gui;

// A control showing content of a given size with pixel scroll bars.
class ContentControl : public TcxControl {
 public:
  explicit ContentControl(TComponent* owner = nullptr) : TcxControl(owner) {}
  int content_w = 0, content_h = 0;
  bool allow_hide = true;
  bool start_drag = false;
  bool throw_on_key = false;
  std::vector<std::pair<TScrollBarKind, TScrollCode>> scrolls;
  std::vector<uint16_t> keys;
  std::string chars;
  bool free_on_key = false;
  bool free_on_press = false;
  bool free_on_release = false;

  // Reads the client bounds anew on each call, so a bar that takes up room shrinks the page of the
  // other one. Positions run from 0 to content - 1, and a bar is needed when the page is smaller
  // than the content.
  void InitScrollBarsParameters() override {
    const TRect r = GetClientBounds();
    SetScrollBarInfo(sbHorizontal, 0, content_w - 1, 1, r.Width(), 0, true, allow_hide);
    SetScrollBarInfo(sbVertical, 0, content_h - 1, 1, r.Height(), 0, true, allow_hide);
  }
  bool IsPixelScrollBar(TScrollBarKind) override { return true; }
  // Only records the call. The position stays as it was, so a test counts requests and not
  // movement.
  void Scroll(TScrollBarKind kind, TScrollCode code, int&) override { scrolls.push_back({kind, code}); }
  bool StartDragAndDrop(TPoint) override { return start_drag; }

 protected:
  void KeyDown(uint16_t& key, pg::TShiftState shift) override {
    // Throws before recording, so a refused key leaves no trace in keys.
    if (throw_on_key) throw std::runtime_error("key refused");
    keys.push_back(key);
    // Has to be the last statement, since no member may be used after it. The code that called
    // KeyDown must not use the control either.
    if (free_on_key) delete this;  // an editor that closes itself on a key
  }
  void KeyPress(char& key) override { chars.push_back(key); }
  void MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) override {
    // The inherited handling runs first, while the control still exists, so any capture or drag it
    // sets up is in place when the control is deleted.
    TcxControl::MouseDown(button, shift, x, y);
    if (free_on_press) delete this;  // a popup closing on a click
  }
  void MouseUp(pg::TMouseButton button, pg::TShiftState shift, int x, int y) override {
    TcxControl::MouseUp(button, shift, x, y);
    if (free_on_release) delete this;
  }
};

TEST(TcxControlScrollBars, BarsNeededOnlyByEachOtherDisappear) {
  ContentControl c;
  c.SetBounds(0, 0, 100, 100);
  c.content_w = c.content_h = 200;
  c.UpdateScrollBars();
  EXPECT_TRUE(c.HScrollBar()->Visible());
  EXPECT_TRUE(c.VScrollBar()->Visible());
  EXPECT_TRUE(c.SizeGrip()->Visible());
  // The bars are 17 thick: 100 - 17 leaves 83 for the client area, for the length of each bar and
  // for the page.
  EXPECT_EQ(c.HScrollBar()->BoundsRect(), pg::Rect(0, 83, 83, 100));
  EXPECT_EQ(c.VScrollBar()->BoundsRect(), pg::Rect(83, 0, 100, 83));
  EXPECT_EQ(c.HScrollBar()->PageSize(), 83);

  struct Case {
    int w, h;
    bool hv, vv;
  };
  // The control is reused, so the order of the rows matters. The first row starts with both bars
  // shown by the 200 by 200 content above: 95 does not fit in 83 but does fit in 100, so each bar
  // is there only because of the other. In the second row the vertical bar is really needed and
  // leaves a width of 83, which is less than 95.
  const Case cases[] = {
      {95, 95, false, false},  // fits once both bars are gone
      {95, 200, true, true},   // the vertical bar is needed, and then the horizontal one too
      {50, 200, false, true},
      {200, 200, true, true},
      {100, 100, false, false},
  };
  for (const Case& k : cases) {
    c.content_w = k.w;
    c.content_h = k.h;
    c.UpdateScrollBars();
    EXPECT_EQ(c.HScrollBar()->Visible(), k.hv) << k.w << "x" << k.h;
    EXPECT_EQ(c.VScrollBar()->Visible(), k.vv) << k.w << "x" << k.h;
    EXPECT_EQ(c.SizeGrip()->Visible(), k.hv && k.vv);
  }
}

TEST(TcxControlScrollBars, NoHideShowsADisabledBarAndScrollStyleHides) {
  ContentControl c;
  c.SetBounds(0, 0, 100, 100);
  c.allow_hide = false;
  c.content_w = c.content_h = 50;
  c.UpdateScrollBars();
  // Content of 50 fits in 100, so a bar that may not hide stays visible but disabled.
  EXPECT_TRUE(c.HScrollBar()->Visible());
  EXPECT_FALSE(c.HScrollBar()->Enabled());
  EXPECT_TRUE(c.VScrollBar()->Visible());
  EXPECT_FALSE(c.VScrollBar()->Enabled());
  c.allow_hide = true;
  c.content_w = c.content_h = 400;
  // The content of 400 needs both bars, but the style allows only the vertical one, and the
  // horizontal one stays hidden in spite of the need.
  c.SetScrollBars(ssVertical);
  EXPECT_FALSE(c.HScrollBar()->Visible());
  EXPECT_TRUE(c.VScrollBar()->Visible());
  EXPECT_TRUE(c.VScrollBar()->Enabled());
}

TEST(TcxControlScrollBars, FullRangeDataDoNotWrap) {
  ContentControl c;
  c.SetBounds(0, 0, 100, 100);
  // The range holds 2^32 positions, one more than 32 bits can count. Computed in 32 bits, its
  // length would wrap to 0 and the bar would seem unneeded.
  c.SetScrollBarInfo(sbVertical, INT32_MIN, INT32_MAX, 1, 10, 0, true, true);
  EXPECT_TRUE(c.VScrollBar()->PendingData.Visible);
  // 0 to 9 is 10 positions, as the upper end is included, so a page of 10 shows them all.
  c.SetScrollBarInfo(sbVertical, 0, 9, 1, 10, 0, true, true);  // page equals the range
  EXPECT_FALSE(c.VScrollBar()->PendingData.Visible);
}

TEST(TcxControlScrollBars, PagesNearTheIntegerLimitDoNotOverflow) {
  // Pixel bars whose pages almost reach a range of INT32_MAX: enlarging
  // the page by the other bar's thickness must not wrap.
  struct Huge : ContentControl {
    void InitScrollBarsParameters() override {
      // The range is INT32_MAX positions and the page is 5 short of it. Adding the thickness of
      // the other bar, 17 in the layout test above, covers the range but passes INT32_MAX. A
      // wrapped, negative page would keep both bars.
      SetScrollBarInfo(sbHorizontal, 0, INT32_MAX - 1, 1, INT32_MAX - 5, 0, true, true);
      SetScrollBarInfo(sbVertical, 0, INT32_MAX - 1, 1, INT32_MAX - 5, 0, true, true);
    }
  } c;
  c.SetBounds(0, 0, 100, 100);
  c.UpdateScrollBars();
  EXPECT_FALSE(c.HScrollBar()->Visible());
  EXPECT_FALSE(c.VScrollBar()->Visible());
}

TEST(TcxControlPanning, DirectionAndSpeedFromOffsets) {
  struct Case {
    int dx, dy;
    bool hv, vv;
    TcxDirection dir;
    int speed;
  };
  // Offsets up to the threshold of 14 do not pan, and 15 starts at speed 1. The speed grows with
  // the distance, from 6 at 40 to 12 at 100, and stays at 12 even for INT32_MAX. The larger offset
  // picks the axis and a tie goes to the vertical one. An axis without a visible bar is left out:
  // (100, 500) without a vertical bar pans right, at the speed for 100.
  const Case cases[] = {
      {0, 0, true, true, dirNone, 0},       {14, -14, true, true, dirNone, 0},  {15, 0, true, true, dirRight, 1},
      {-40, 0, true, true, dirLeft, 6},     {0, -20, true, true, dirUp, 2},     {0, 100, true, true, dirDown, 12},
      {30, 30, true, true, dirDown, 4},     {31, 30, true, true, dirRight, 4},  {0, 500, true, false, dirNone, 0},
      {100, 500, true, false, dirRight, 12}, {500, 0, false, true, dirNone, 0}, {500, -19, false, true, dirUp, 2},
      {INT32_MAX, 0, true, true, dirRight, 12},
  };
  for (const Case& k : cases) {
    TcxDirection dir;
    int speed;
    TcxControl::CalculatePanning(k.dx, k.dy, k.hv, k.vv, 14, dir, speed);
    EXPECT_EQ(dir, k.dir) << k.dx << "," << k.dy;
    EXPECT_EQ(speed, k.speed) << k.dx << "," << k.dy;
  }
}

class TcxControlWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    host.setGeometry(50, 50, 300, 200);
    host.show();
    host.activateWindow();
    // Focus and Tab handling need an active window, so a test must not begin before the host has
    // become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  }
  void TearDown() override {
    // Deletes whatever Add created. A test whose control deletes itself has to take it out of the
    // list first, or it would be deleted twice here.
    for (TcxControl* c : controls) delete c;
    // The wheel lines and the exception handler are global, so they are reset for the tests that
    // follow.
    pg::SetWheelScrollLines(3);
    pg::SetUnhandledExceptionHandler(nullptr);
  }
  ContentControl* Add(int x, int y, int w, int h) {
    auto* c = new ContentControl;
    c->SetBounds(x, y, w, h);
    c->SetParentWindow(&host);
    controls.push_back(c);
    return c;
  }
  QWidget host;
  std::vector<TcxControl*> controls;
};

TEST_F(TcxControlWidgets, WheelNotchScrollsByTheLinesAndZeroLinesStillHandles) {
  ContentControl* c = Add(0, 0, 100, 100);
  c->content_w = 50;
  c->content_h = 400;
  c->UpdateScrollBars();
  ASSERT_TRUE(c->VScrollBar()->Visible());
  auto wheel = [&](int delta) {
    QWheelEvent e(QPointF(10, 10), QPointF(60, 60), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(c->Widget(), &e);
  };
  // With 0 lines a notch scrolls nothing, yet the message below still returns 1, so it counts as
  // handled.
  pg::SetWheelScrollLines(0);
  wheel(-120);
  EXPECT_TRUE(c->scrolls.empty());
  // The wheel distance travels in the high word as a signed 16-bit value, hence the cast to
  // uint16_t before the shift.
  EXPECT_EQ(c->Perform(pg::WM_MOUSEWHEEL, static_cast<uint32_t>(static_cast<uint16_t>(-120)) << 16, 0), 1);
  pg::SetWheelScrollLines(3);
  wheel(-120);
  // One notch of 120 at 3 lines makes three line scrolls. The list is not cleared, so the notch
  // back up brings it to 6.
  ASSERT_EQ(c->scrolls.size(), 3u);
  EXPECT_EQ(c->scrolls[0], std::make_pair(sbVertical, scLineDown));
  wheel(120);
  ASSERT_EQ(c->scrolls.size(), 6u);
  EXPECT_EQ(c->scrolls[5], std::make_pair(sbVertical, scLineUp));
  // A tilt of the wheel is not a vertical scroll.
  QWheelEvent tilt(QPointF(10, 10), QPointF(60, 60), QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(c->Widget(), &tilt);
  EXPECT_EQ(c->scrolls.size(), 6u);
}

TEST_F(TcxControlWidgets, KeyDuringDragAndDropCancelsItAndStopsThere) {
  ContentControl* c = Add(0, 0, 100, 100);
  c->start_drag = true;
  int done = 0;
  struct Obj : TcxDragAndDropObject {
    using TcxDragAndDropObject::TcxDragAndDropObject;
    // Points to a vector of the test, because the control owns the drag object and the results are
    // read after the drag has ended.
    std::vector<bool>* ends;
    void EndDragAndDrop(bool accepted) override { ends->push_back(accepted); }
  };
  std::vector<bool> ends;
  c->DragAndDropObjectClass = [&](TcxControl* control) {
    auto o = std::make_unique<Obj>(control);
    o->ends = &ends;
    return o;
  };
  (void)done;
  // Messages go straight to Perform, so the drag is driven step by step: the press only prepares
  // it, and the move beyond the threshold makes it start.
  c->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(10, 10));
  EXPECT_EQ(c->DragAndDropState(), ddsStarting);
  c->Perform(pg::WM_MOUSEMOVE, pg::MK_LBUTTON, pg::MakeLParam(12, 12));  // inside the threshold
  EXPECT_EQ(c->DragAndDropState(), ddsStarting);
  c->Perform(pg::WM_MOUSEMOVE, pg::MK_LBUTTON, pg::MakeLParam(40, 40));
  EXPECT_EQ(c->DragAndDropState(), ddsInProcess);
  QTest::keyClick(c->Widget(), Qt::Key_A);
  EXPECT_EQ(c->DragAndDropState(), ddsNone);
  // The drag ended once, as not accepted, and the key that ended it did not reach KeyDown. The
  // same key sent again without a drag does.
  EXPECT_EQ(ends, std::vector<bool>{false});
  EXPECT_TRUE(c->keys.empty());
  QTest::keyClick(c->Widget(), Qt::Key_A);
  EXPECT_EQ(c->keys, std::vector<uint16_t>{'A'});

  // Every key that types a character cancels, punctuation and letters of
  // other layouts too; none of them types into the control.
  const std::pair<Qt::Key, const char*> typed[] = {
      {Qt::Key_Semicolon, ";"}, {Qt::Key_BracketLeft, "["}, {Qt::Key_Exclam, "!"}, {Qt::Key_Eacute, "\xC3\xA9"}};
  for (const auto& [key, text] : typed) {
    // The last plain key typed an "a", so the characters are cleared before each round.
    c->chars.clear();
    c->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(10, 10));
    c->Perform(pg::WM_MOUSEMOVE, pg::MK_LBUTTON, pg::MakeLParam(40, 40));
    ASSERT_EQ(c->DragAndDropState(), ddsInProcess) << text;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromUtf8(text));
    QApplication::sendEvent(c->Widget(), &press);
    EXPECT_EQ(c->DragAndDropState(), ddsNone) << text;
    EXPECT_EQ(c->chars, "") << text;
    // Release and button-up put the key and mouse state back, so the next round starts from a
    // clean press.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString::fromUtf8(text));
    QApplication::sendEvent(c->Widget(), &release);
    c->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(40, 40));
  }
  // A negative state means that the key is down. VK_PACKET is the shared virtual key of characters
  // without one of their own, here the exclamation mark and the accented letter, so a missed
  // release would show here.
  EXPECT_GE(pg::GetKeyState(pg::VK_PACKET), 0);  // every key released
}

TEST_F(TcxControlWidgets, FocusOnClickAndTabSkipsAControlThatDoesNotWantIt) {
  ContentControl* a = Add(0, 0, 50, 50);
  ContentControl* b = Add(60, 0, 50, 50);
  ContentControl* c = Add(120, 0, 50, 50);
  b->SetTabStop(false);
  QTest::mouseClick(a->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(a->Focused());
  // Tab from a passes over b, which has no tab stop, and lands on c.
  QTest::keyClick(a->Widget(), Qt::Key_Tab);
  EXPECT_TRUE(c->Focused());
  EXPECT_FALSE(b->Focused());
  // A control that does not take focus on click keeps the focus where it is.
  b->FocusOnClick = false;
  QTest::mouseClick(b->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(c->Focused());
}

TEST_F(TcxControlWidgets, ExceptionsStayInTheGuard) {
  ContentControl* c = Add(0, 0, 50, 50);
  c->throw_on_key = true;
  std::vector<std::string> shown;
  // Exceptions must not travel through Qt's event dispatch, so the guard catches them at the
  // control and hands the text to this handler.
  pg::SetUnhandledExceptionHandler([&](const std::string& m) { shown.push_back(m); });
  c->SetFocus();
  QTest::keyClick(c->Widget(), Qt::Key_B);
  EXPECT_EQ(shown, std::vector<std::string>{"key refused"});
}

TEST_F(TcxControlWidgets, AKeyThatFreesTheControlSendsNothingMore) {
  ContentControl* c = Add(0, 0, 50, 50);
  controls.pop_back();  // the control frees itself
  c->free_on_key = true;
  c->SetFocus();
  // A key press normally goes on to send a character after KeyDown. Here the control is gone by
  // then, and the test passes if that step is skipped without a crash.
  QTest::keyClick(c->Widget(), Qt::Key_A);  // no character to the freed control
  SUCCEED();
}

TEST_F(TcxControlWidgets, APressThatFreesTheControlEndsThere) {
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
    ContentControl* c = Add(0, 0, 50, 50);
    controls.pop_back();  // the control frees itself
    // The content is larger than the control, so its bars are shown and a middle press has
    // something to pan.
    c->content_w = c->content_h = 400;
    c->UpdateScrollBars();
    c->free_on_press = true;
    QTest::mousePress(c->Widget(), button, {}, QPoint(5, 5));
  }
  // A capture or pan left over from the freed controls would surface when the mouse moves again.
  QTest::mouseMove(&host, QPoint(100, 100));
  SUCCEED();
}

TEST_F(TcxControlWidgets, KeysGiveVirtualKeysAndCharactersButAltGivesNoCharacter) {
  ContentControl* c = Add(0, 0, 50, 50);
  c->SetFocus();
  QTest::keyClick(c->Widget(), Qt::Key_A);
  QTest::keyClick(c->Widget(), Qt::Key_X, Qt::AltModifier);
  // Keys are virtual keys, so the letter is a capital 'A' while the character is "a". Alt arrives
  // as a key of its own, VK_MENU, before the X, and the X makes no character.
  EXPECT_EQ(c->keys, (std::vector<uint16_t>{'A', pg::VK_MENU, 'X'}));
  EXPECT_EQ(c->chars, "a");
}

TEST(ControlAdapter, KeypadAndMainKeyboardKeysHaveTheirOwnVirtualKeys) {
  struct Case {
    int qt_key;
    bool keypad;
    uint16_t vk;
  };
  // Qt gives one key code for both places of a key, so the keypad flag has to tell them apart:
  // minus is VK_OEM_MINUS or VK_SUBTRACT. Shifted and plain signs of one key share a virtual key,
  // as the colon and the semicolon do. A character without a key of its own becomes VK_PACKET, and
  // a key that types nothing known becomes 0.
  const Case cases[] = {
      {Qt::Key_Minus, false, pg::VK_OEM_MINUS}, {Qt::Key_Minus, true, pg::VK_SUBTRACT},
      {Qt::Key_Plus, false, pg::VK_OEM_PLUS},   {Qt::Key_Plus, true, pg::VK_ADD},
      {Qt::Key_Slash, false, pg::VK_OEM_2},     {Qt::Key_Slash, true, pg::VK_DIVIDE},
      {Qt::Key_Period, false, pg::VK_OEM_PERIOD}, {Qt::Key_Period, true, pg::VK_DECIMAL},
      {Qt::Key_Comma, false, pg::VK_OEM_COMMA}, {Qt::Key_Asterisk, true, pg::VK_MULTIPLY},
      {Qt::Key_7, false, '7'},                  {Qt::Key_7, true, pg::VK_NUMPAD0 + 7},
      {Qt::Key_Enter, true, pg::VK_RETURN},     {Qt::Key_Left, true, pg::VK_LEFT},
      {Qt::Key_F5, false, pg::VK_F1 + 4},       {Qt::Key_Q, false, 'Q'},
      {Qt::Key_Semicolon, false, pg::VK_OEM_1}, {Qt::Key_Colon, false, pg::VK_OEM_1},
      {Qt::Key_QuoteLeft, false, pg::VK_OEM_3}, {Qt::Key_BraceLeft, false, pg::VK_OEM_4},
      {Qt::Key_Backslash, false, pg::VK_OEM_5}, {Qt::Key_BracketRight, false, pg::VK_OEM_6},
      {Qt::Key_Apostrophe, false, pg::VK_OEM_7}, {Qt::Key_Eacute, false, pg::VK_PACKET},
      {Qt::Key_Exclam, false, pg::VK_PACKET},   {Qt::Key_unknown, false, 0},
      {Qt::Key_MediaPlay, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pg::VirtualKeyOfQtKey(c.qt_key, c.keypad), c.vk) << std::hex << c.qt_key << " keypad " << c.keypad;
  }
}

TEST(ControlAdapter, ComponentMessagesKeepTheClassLibraryNumbers) {
  // Stored as numbers by controls that forward or compare them: the class
  // library's own numbering, with mouse leave at 0xB014.
  const std::pair<uint32_t, uint32_t> table[] = {
      {pg::CM_VISIBLECHANGED, 0xB00B}, {pg::CM_ENABLEDCHANGED, 0xB00C}, {pg::CM_COLORCHANGED, 0xB00D},
      {pg::CM_FONTCHANGED, 0xB00E},    {pg::CM_CURSORCHANGED, 0xB00F},  {pg::CM_CTL3DCHANGED, 0xB010},
      {pg::CM_TEXTCHANGED, 0xB012},    {pg::CM_MOUSEENTER, 0xB013},     {pg::CM_MOUSELEAVE, 0xB014},
      {pg::CM_DESIGNHITTEST, 0xB01C},  {pg::CM_SYSCOLORCHANGE, 0xB024}, {pg::CM_CHILDKEY, 0xB02E},
      {pg::CM_INVALIDATE, 0xB034},
  };
  // The right-hand side is written as plain numbers, so a constant inserted or moved in the
  // enumeration fails here.
  for (const auto& [msg, number] : table) EXPECT_EQ(msg, number) << std::hex << number;
}

TEST_F(TcxControlWidgets, DragDetectLoopResults) {
  ContentControl* c = Add(0, 0, 100, 100);
  QWidget* w = c->Widget();
  // The loop takes the cursor position as the start of the drag. The host stands at (50, 50), so
  // (60, 60) on the screen is (10, 10) in the control, and the events below use matching pairs.
  pg::SetCursorPosOverride(pg::TPoint{60, 60});
  struct Case {
    const char* name;
    std::function<void()> act;
    int expect;
  };
  const Case cases[] = {
      {"release", [&] { QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(10, 10)); }, 0},
      {"move past the threshold",
       [&] {
         QMouseEvent e(QEvent::MouseMove, QPointF(20, 10), QPointF(70, 60), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
         QApplication::sendEvent(w, &e);
       },
       1},
      {"escape", [&] { QTest::keyClick(w, Qt::Key_Escape); }, 2},
  };
  for (const Case& k : cases) {
    // DragDetectLoop returns only when the drag is decided, so the input is queued first and
    // arrives inside the loop. It gives 0 for a release, 1 for a drag and 2 for a cancel.
    QTimer::singleShot(0, k.act);
    EXPECT_EQ(DragDetectLoop(c), k.expect) << k.name;
    // The loop captures the mouse and must let it go on every way out.
    EXPECT_FALSE(c->MouseCapture());
  }
  // A move inside the drag rectangle does not start the drag.
  QTimer::singleShot(0, [&] {
    QMouseEvent e(QEvent::MouseMove, QPointF(12, 10), QPointF(62, 60), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    QTest::keyClick(w, Qt::Key_Escape);
  });
  // The move by 2 did not decide anything, or the result would be 1. It is the Escape that ends
  // the loop.
  EXPECT_EQ(DragDetectLoop(c), 2);
  pg::SetCursorPosOverride(std::nullopt);
}

TEST_F(TcxControlWidgets, DragDetectRectangleIsHalfOpenAroundTheCursor) {
  ContentControl* c = Add(0, 0, 100, 100);
  QWidget* w = c->Widget();
  pg::SetCursorPosOverride(pg::TPoint{60, 60});
  struct Case {
    int dx, dy;
    int expect;  // 1 drag, 2 still inside (ended by Escape)
  };
  // From 60 the rectangle runs from 55 up to but not including 65: -5 and +4 are inside, -6 and +5
  // are outside, the same for both axes.
  const Case cases[] = {{-5, 0, 2}, {0, -5, 2}, {4, 4, 2}, {5, 0, 1}, {0, 5, 1}, {-6, 0, 1}, {0, -6, 1}};
  for (const Case& k : cases) {
    QTimer::singleShot(0, [&] {
      QMouseEvent e(QEvent::MouseMove, QPointF(10 + k.dx, 10 + k.dy), QPointF(60 + k.dx, 60 + k.dy), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w, &e);
      // Sent after the move in every row, so that a move inside the rectangle does not leave the
      // loop waiting. After a move outside it, the result must stay 1 although the Escape follows.
      QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(DragDetectLoop(c), k.expect) << k.dx << "," << k.dy;
  }
  pg::SetCursorPosOverride(std::nullopt);
}

TEST_F(TcxControlWidgets, DragDetectLoopSurvivesAReleaseThatFreesTheControl) {
  ContentControl* c = Add(0, 0, 100, 100);
  controls.pop_back();  // the control frees itself
  c->free_on_release = true;
  QWidget* w = c->Widget();
  QTimer::singleShot(0, [&] { QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(10, 10)); });
  // The release deletes the control while the loop is running. The result is still 0, and the loop
  // may not use the control to give up the capture.
  EXPECT_EQ(DragDetectLoop(c), 0);
  EXPECT_EQ(pg::TWinControl::CaptureControl(), nullptr);
}

TEST_F(TcxControlWidgets, PanningEndedByAReleaseThatFreesTheControl) {
  ContentControl* c = Add(0, 0, 100, 100);
  controls.pop_back();  // the control frees itself
  c->content_w = c->content_h = 400;
  c->UpdateScrollBars();
  QWidget* w = c->Widget();
  pg::SetCursorPosOverride(pg::TPoint{60, 60});
  // Queued before the press, because the move and the release have to arrive while the middle
  // press is still being handled. The move goes 50 down from the start, far enough to pan.
  QTimer::singleShot(0, [&] {
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 60), QPointF(60, 110), Qt::NoButton, Qt::MiddleButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    // Set just before the release, so the control is freed by the release that ends the panning.
    c->free_on_release = true;
    QTest::mouseRelease(w, Qt::MiddleButton, {}, QPoint(10, 60));
  });
  QTest::mousePress(w, Qt::MiddleButton, {}, QPoint(10, 10));
  EXPECT_EQ(pg::TWinControl::CaptureControl(), nullptr);
  // The panning cursor is global, so it must be put back even though the control that set it is
  // gone.
  EXPECT_EQ(pg::ScreenCursor(), pg::crDefault);
  pg::SetCursorPosOverride(std::nullopt);
}

TEST(TcxControlChildComponent, FollowsItsControl) {
  // The link between the control and its children is kept from both ends: a deleted child leaves
  // the control's list, and a deleted control clears the pointer of the child that is left. The
  // child itself is not deleted with it.
  auto* control = new ContentControl;
  auto* first = new TcxControlChildComponent(control, false);
  auto* second = new TcxControlChildComponent(nullptr);
  second->SetParentComponent(control);
  EXPECT_EQ(first->Control(), control);
  EXPECT_EQ(second->GetParentComponent(), control);
  EXPECT_EQ(control->ChildComponentCount(), 2);
  delete first;  // removed from the control
  EXPECT_EQ(control->ChildComponentCount(), 1);
  delete control;  // clears the remaining child's control
  EXPECT_EQ(second->Control(), nullptr);
  EXPECT_FALSE(second->HasParent());
  delete second;  // nothing more to tell
}

// Drops the alpha byte, so colors can be compared as plain RRGGBB values.
QRgb Pixel(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

TEST(TcxControlPainting, BorderPerLookAndClientClip) {
  const TcxLookAndFeelKind kinds[] = {lfFlat, lfStandard, lfUltraFlat, lfOffice11};
  for (TcxLookAndFeelKind kind : kinds) {
    SCOPED_TRACE(int(kind));
    ContentControl c;
    c.SetBounds(0, 0, 40, 30);
    c.BorderStyle = 1;
    c.LookAndFeel()->SetKind(kind);
    c.OnPaint = [&](platform::classlib::TObject*) {
      // TColor keeps blue in the high byte and red in the low one, so 0x00563412 reads back from
      // the image as 0x123456.
      c.Canvas()->Brush()->SetColor(0x00563412);
      c.Canvas()->FillRect(c.ClientRect());  // clipped to the client bounds
    };
    const int b = c.GetBorderSize();
    EXPECT_EQ(b, c.GetPainter()->BorderSize());
    EXPECT_GT(b, 0);
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
      // The inner scope ends the device context before the image is read.
      pg::DeviceContext dc(&img);
      c.PaintTo(&dc);
    }
    // The client area starts at b and ends at 39 - b and 29 - b. Both corners have the fill color,
    // while the b border pixels next to it must not.
    EXPECT_EQ(Pixel(img, b, b), 0x123456u);
    EXPECT_EQ(Pixel(img, 39 - b, 29 - b), 0x123456u);
    for (int i = 0; i < b; ++i) {
      EXPECT_NE(Pixel(img, i, 15), 0x123456u) << i;
      EXPECT_NE(Pixel(img, 20, 29 - i), 0x123456u) << i;
    }
    EXPECT_NE(Pixel(img, 0, 0), 0xFFFFFFu);  // the painter drew the border
  }
}

TEST(TcxControlPainting, PaintControlToWithAChild) {
  ContentControl parent;
  parent.SetBounds(0, 0, 60, 40);
  auto* child = new ContentControl;
  child->SetBounds(10, 10, 20, 15);
  child->SetParent(&parent);
  auto fill = [](ContentControl* c, pg::TColor color) {
    c->OnPaint = [c, color](platform::classlib::TObject*) {
      c->Canvas()->Brush()->SetColor(color);
      // Fills far more than the control covers, so any missing clip shows up as color outside its
      // bounds.
      c->Canvas()->FillRect(pg::Rect(-100, -100, 500, 500));
    };
  };
  fill(&parent, 0x000000FF);  // red
  fill(child, 0x00FF0000);    // blue
  QImage img(80, 60, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    pg::DeviceContext dc(&img);
    cxPaintControlTo(&parent, &dc, {5, 5}, parent.ClientRect(), false, true);
  }
  EXPECT_EQ(Pixel(img, 2, 2), 0xFFFFFFu);
  EXPECT_EQ(Pixel(img, 7, 7), 0xFF0000u);
  // The parent is drawn at (5, 5) and the child sits at (10, 10) in it, 20 by 15. The child
  // therefore covers x 15 to 34 and y 15 to 29 of the image: (34, 29) is its last pixel and x 35
  // is the parent again.
  EXPECT_EQ(Pixel(img, 5 + 12, 5 + 12), 0x0000FFu);
  EXPECT_EQ(Pixel(img, 5 + 29, 5 + 24), 0x0000FFu);
  EXPECT_EQ(Pixel(img, 5 + 30, 5 + 12), 0xFF0000u);
  EXPECT_EQ(Pixel(img, 5 + 60, 5 + 12), 0xFFFFFFu);
  // Without children only the parent is painted.
  img.fill(Qt::white);
  {
    pg::DeviceContext dc(&img);
    cxPaintControlTo(&parent, &dc, {5, 5}, parent.ClientRect(), false, false);
  }
  EXPECT_EQ(Pixel(img, 5 + 12, 5 + 12), 0xFF0000u);
  // The parent's background under the child.
  img.fill(Qt::white);
  {
    pg::DeviceContext dc(&img);
    DrawParentBackground(child, &dc, child->ClientRect());
  }
  // The child paints blue, so red here comes from the parent. It fills just the child's 20 by 15
  // rectangle, with the child's corner at the origin.
  EXPECT_EQ(Pixel(img, 0, 0), 0xFF0000u);
  EXPECT_EQ(Pixel(img, 19, 14), 0xFF0000u);
  EXPECT_EQ(Pixel(img, 20, 14), 0xFFFFFFu);
  // Clipped to the window regions when asked: the child's region is its
  // left half.
  const pg::Region left_half(pg::Rect(0, 0, 10, 15));
  child->SetWindowRgn(&left_half);
  for (bool use_region : {false, true}) {
    img.fill(Qt::white);
    {
      pg::DeviceContext dc(&img);
      // Moves the drawing one pixel right, so the child starts at image x 16 and its region ends
      // after x 25. A region placed without this shift would end one pixel early and hide child x
      // 9.
      dc.SetViewportOrgEx(1, 0);  // the clip is in device coordinates
      cxPaintControlTo(&parent, &dc, {5, 5}, parent.ClientRect(), false, use_region, true);
    }
    EXPECT_EQ(Pixel(img, 1 + 5 + 12, 5 + 12), 0x0000FFu) << use_region;
    EXPECT_EQ(Pixel(img, 1 + 5 + 25, 5 + 12), use_region ? 0xFF0000u : 0x0000FFu) << use_region;
    // The region's edge: child x 9 shown, x 10 not.
    EXPECT_EQ(Pixel(img, 1 + 5 + 10 + 9, 5 + 12), 0x0000FFu) << use_region;
    EXPECT_EQ(Pixel(img, 1 + 5 + 10 + 10, 5 + 12), use_region ? 0xFF0000u : 0x0000FFu) << use_region;
  }
}

}  // namespace
}  // namespace ui::core
