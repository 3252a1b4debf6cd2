/*
 * Tests the scroll bar from its geometry up to mouse handling. The first tests set parameters and
 * read the computed rectangles, the part under a point, and the position after scroll codes. The
 * ScrollBarMouse tests send window messages and move a manual clock, so that auto-repeat, thumb
 * dragging and cancelling run without real waiting. Most numbers follow from one layout: a bar 200
 * long has a 17-pixel arrow at each end and 166 pixels of track between them. The last tests free
 * the bar in the middle of a press, where capture, timer and handler must all end with it.
 */
#include "ui/core/scroll_bar.h"

#include <gtest/gtest.h>

#include "platform/classlib/exceptions.h"
#include "platform/gui/testing/manual_timer_clock.h"

namespace ui::core {
namespace {

namespace pg = platform::gui;

// The bar gets no owner, so the caller must free it, through a unique_ptr or with delete.
TcxScrollBar* MakeBar(int w, int h, TScrollBarKind kind) {
  auto* bar = new TcxScrollBar(nullptr);
  bar->SetKind(kind);
  bar->SetBounds(0, 0, w, h);
  return bar;
}

// One layout, given for a horizontal bar; the vertical run uses the same numbers along y. A thumb
// Right of 0 means that neither a thumb nor page areas are expected.
struct ThumbCase {
  const char* name;
  int length;
  int min, max, page, pos;
  TRect thumb_h;  // horizontal thumb along x: Left, Right only
};

TEST(ScrollBarViewInfo, ThumbAndPagesInBothOrientations) {
  // With page 0 the thumb is 17 long, which leaves 166 - 17 = 149 pixels free; position 50 of 100
  // gives 74.5, rounded to 75, so Left is 17 + 75 = 92. Otherwise the thumb is track * page / (max
  // - min + 1): for 0..10 with page 10, 166 * 10 / 11 gives 151. The last reachable position is
  // then max - page + 1 = 1, so position 10 is drawn at the end, at 17 + 15 = 32. At length 42 the
  // thumb fills the whole 8-pixel track.
  const ThumbCase cases[] = {
      {"page 0 at min", 200, 0, 100, 0, 0, {17, 0, 34, 0}},
      {"page 0 at max", 200, 0, 100, 0, 100, {166, 0, 183, 0}},
      {"page 0 mid", 200, 0, 100, 0, 50, {92, 0, 109, 0}},
      {"page 10 mid", 200, 0, 99, 10, 45, {92, 0, 109, 0}},
      {"page equals range", 200, 0, 10, 10, 10, {32, 0, 183, 0}},
      {"min not 0, at min", 200, 50, 150, 10, 50, {17, 0, 33, 0}},
      {"min not 0, at max", 200, 50, 150, 10, 150, {167, 0, 183, 0}},
      {"too short for a thumb", 30, 0, 100, 10, 50, {0, 0, 0, 0}},
      {"no free track: thumb at the start", 42, 0, 10, 10, 10, {17, 0, 25, 0}},
  };
  for (const ThumbCase& c : cases) {
    for (TScrollBarKind kind : {sbHorizontal, sbVertical}) {
      SCOPED_TRACE(std::string(c.name) + (kind == sbVertical ? " vertical" : " horizontal"));
      TcxScrollBar* bar = kind == sbHorizontal ? MakeBar(c.length, 17, kind) : MakeBar(17, c.length, kind);
      bar->SetScrollParameters(c.min, c.max, false, c.page, c.pos);
      const TcxScrollBarViewInfo& v = *bar->ViewInfo();
      const TRect t = v.ThumbnailRect;
      if (c.thumb_h.Right == 0) {
        EXPECT_TRUE(pg::IsRectEmpty(t));
        EXPECT_TRUE(pg::IsRectEmpty(v.PageUpRect));
        EXPECT_TRUE(pg::IsRectEmpty(v.PageDownRect));
      } else if (kind == sbHorizontal) {
        EXPECT_EQ(t, pg::Rect(c.thumb_h.Left, 0, c.thumb_h.Right, 17));
        EXPECT_EQ(v.PageUpRect, pg::Rect(17, 0, c.thumb_h.Left, 17));
        EXPECT_EQ(v.PageDownRect, pg::Rect(c.thumb_h.Right, 0, c.length - 17, 17));
      } else {
        EXPECT_EQ(t, pg::Rect(0, c.thumb_h.Left, 17, c.thumb_h.Right));
      }
      delete bar;
    }
  }
}

TEST(ScrollBarViewInfo, GetPartAtProbes) {
  struct Probe {
    TPoint p;
    TcxPainterScrollBarPart part;
  };
  std::unique_ptr<TcxScrollBar> h(MakeBar(200, 17, sbHorizontal));
  h->SetScrollParameters(0, 100, false, 0, 50);  // thumb 92..109
  // Probes sit on both sides of each border. Left and top edges belong to a part, right and bottom
  // edges don't: x = 91 is still the page area, 92 the thumb and 109 the next page area. The
  // vertical bar takes the same probes with x and y swapped.
  const Probe hp[] = {{{0, 0}, sbpLineUp},    {{16, 16}, sbpLineUp},   {{17, 8}, sbpPageUp},
                      {{91, 8}, sbpPageUp},   {{92, 8}, sbpThumbnail}, {{108, 8}, sbpThumbnail},
                      {{109, 8}, sbpPageDown}, {{182, 8}, sbpPageDown}, {{183, 8}, sbpLineDown},
                      {{199, 8}, sbpLineDown}, {{200, 8}, sbpNone},     {{50, 17}, sbpNone},
                      {{-1, 8}, sbpNone}};
  for (const Probe& p : hp) EXPECT_EQ(h->GetPartAt(p.p), p.part) << p.p.X << "," << p.p.Y;
  std::unique_ptr<TcxScrollBar> v(MakeBar(17, 200, sbVertical));
  v->SetScrollParameters(0, 100, false, 0, 50);
  for (const Probe& p : hp) EXPECT_EQ(v->GetPartAt({p.p.Y, p.p.X}), p.part) << p.p.X << "," << p.p.Y;
  // A disabled bar has arrows and nothing between them.
  h->SetEnabled(false);
  EXPECT_EQ(h->GetPartAt({100, 8}), sbpNone);
  EXPECT_EQ(h->GetPartAt({5, 8}), sbpLineUp);
}

TEST(ScrollBar, OutOfRangeRaisesAndKeepsValues) {
  std::unique_ptr<TcxScrollBar> bar(MakeBar(200, 17, sbHorizontal));
  bar->SetScrollParameters(0, 50, false, 10, 20);
  // A range of 5 - 0 is smaller than the page of 10.
  EXPECT_THROW(bar->SetMax(5), platform::classlib::EInvalidOperation);
  // Max - Min below the page also when Min is not 0 (Max >= PageSize alone
  // would pass and leave no positions to scroll over).
  EXPECT_THROW(bar->SetScrollParameters(100, 105, false, 10, 100), platform::classlib::EInvalidOperation);
  try {
    // Min 60 would lie above Max 50. The checks after the block show that a refused call leaves
    // all four values as they were, with nothing half applied.
    bar->SetMin(60);
  } catch (const platform::classlib::Exception& e) {
    EXPECT_STREQ(e.what(), "Scrollbar property out of range");
  }
  EXPECT_EQ(bar->Min(), 0);
  EXPECT_EQ(bar->Max(), 50);
  EXPECT_EQ(bar->PageSize(), 10);
  EXPECT_EQ(bar->Position(), 20);
  // Position is clamped, and a change calls OnChange once.
  int changes = 0;
  bar->OnChange = [&](platform::classlib::TObject*) { ++changes; };
  bar->SetPosition(500);
  // The setter clamps to Max itself, not to the last page start of 50 - 10 + 1 = 41; only the
  // thumb's layout uses that smaller limit.
  EXPECT_EQ(bar->Position(), 50);
  EXPECT_EQ(changes, 1);
}

TEST(ScrollBar, DoScrollOverTheCodes) {
  std::unique_ptr<TcxScrollBar> bar(MakeBar(200, 17, sbHorizontal));
  bar->SetScrollParameters(10, 90, false, 0, 50);
  bar->SmallChange = 3;
  bar->LargeChange = 20;
  struct Step {
    TScrollCode code;
    int expect;
  };
  // Each step starts from the position the one before it left, so the order matters. The third
  // page down would reach 110 and the line up after scTop would reach 7; both are clamped to the
  // range 10..90. scEndScroll moves nothing.
  const Step steps[] = {{scLineDown, 53}, {scLineUp, 50}, {scPageDown, 70}, {scPageDown, 90}, {scPageDown, 90},
                        {scPageUp, 70},   {scTop, 10},    {scLineUp, 10},   {scBottom, 90},   {scEndScroll, 90}};
  std::vector<TScrollCode> seen;
  bar->OnScroll = [&](platform::classlib::TObject*, TScrollCode code, int&) { seen.push_back(code); };
  for (const Step& s : steps) {
    bar->DoScroll(s.code);
    EXPECT_EQ(bar->Position(), s.expect) << int(s.code);
  }
  // The handler is called for every code, also when the position stays the same.
  EXPECT_EQ(seen.size(), std::size(steps));
  // OnScroll may change the position; the result is clamped.
  bar->OnScroll = [](platform::classlib::TObject*, TScrollCode, int& pos) { pos = -1000; };
  bar->DoScroll(scLineDown);
  EXPECT_EQ(bar->Position(), 10);
}

// Replaces the real cursor and timers, so that the results depend only on the test's own moves and
// clock steps. TearDown gives the cursor back and drops any capture that a failed test left
// behind, which would otherwise send mouse input to the wrong control in the next test.
class ScrollBarMouse : public ::testing::Test {
 protected:
  void SetUp() override { pg::SetCursorPosOverride(TPoint{0, 0}); }
  void TearDown() override {
    pg::SetCursorPosOverride(std::nullopt);
    pg::TWinControl::SetCaptureControl(nullptr);
  }
  // Sets the cursor in screen coordinates and sends the message in client coordinates, so both
  // describe the same point whichever of them the bar reads. Move does the same with the button
  // held.
  void Press(TcxScrollBar* bar, int x, int y) {
    pg::SetCursorPos(bar->ClientToScreen({x, y}));
    bar->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(x, y));
  }
  void Move(TcxScrollBar* bar, int x, int y) {
    pg::SetCursorPos(bar->ClientToScreen({x, y}));
    bar->Perform(pg::WM_MOUSEMOVE, pg::MK_LBUTTON, pg::MakeLParam(x, y));
  }
  pg::testing::ManualTimerClock clock;
};

TEST_F(ScrollBarMouse, AutoRepeatAtPressThen400ThenEvery60) {
  std::unique_ptr<TcxScrollBar> bar(MakeBar(200, 17, sbHorizontal));
  bar->SetScrollParameters(0, 100, false, 0, 0);
  Press(bar.get(), 190, 8);
  EXPECT_EQ(bar->Position(), 1);
  EXPECT_EQ(bar->PressedPart(), sbpLineDown);
  // Stopping one millisecond short of each interval and then adding one pins down the exact delay:
  // 400 for the first repeat, 60 for those after it.
  clock.Advance(399);
  EXPECT_EQ(bar->Position(), 1);
  clock.Advance(1);
  EXPECT_EQ(bar->Position(), 2);
  clock.Advance(59);
  EXPECT_EQ(bar->Position(), 2);
  clock.Advance(1);
  EXPECT_EQ(bar->Position(), 3);
  // Two intervals pass in one call, and each of them must give its own step.
  clock.Advance(120);
  EXPECT_EQ(bar->Position(), 5);
  // The mouse leaves the arrow: no more steps until it comes back.
  Move(bar.get(), 100, 8);
  clock.Advance(600);
  EXPECT_EQ(bar->Position(), 5);
  Move(bar.get(), 190, 8);
  // Coming back continues at the 60 interval; the first delay of 400 is not waited for again.
  clock.Advance(60);
  EXPECT_EQ(bar->Position(), 6);
  bar->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(190, 8));
  EXPECT_EQ(bar->PressedPart(), sbpNone);
  clock.Advance(600);
  EXPECT_EQ(bar->Position(), 6);
  EXPECT_FALSE(bar->RepeatTimer()->Armed());
}

TEST_F(ScrollBarMouse, ThumbDraggedFarAcrossSnapsBackUnlessUnlimited) {
  for (bool unlimited : {false, true}) {
    SCOPED_TRACE(unlimited ? "unlimited" : "limited");
    std::unique_ptr<TcxScrollBar> bar(MakeBar(200, 17, sbHorizontal));
    bar->UnlimitedTracking = unlimited;
    // The range equals the free track, so one pixel of mouse movement is one position. The press
    // at 20 grabs the thumb 3 pixels from its left edge, and that offset is kept: the mouse at 70
    // gives position 50 and a thumb at 67.
    bar->SetScrollParameters(0, 149, false, 0, 0);  // thumb 17..34, free track 149
    std::vector<TScrollCode> codes;
    bar->OnScroll = [&](platform::classlib::TObject*, TScrollCode code, int&) { codes.push_back(code); };
    Press(bar.get(), 20, 8);
    EXPECT_EQ(bar->PressedPart(), sbpThumbnail);
    Move(bar.get(), 70, 8);
    EXPECT_EQ(bar->Position(), 50);
    EXPECT_EQ(bar->ViewInfo()->ThumbnailRect.Left, 67);
    Move(bar.get(), 70, 17 + 135);  // the last row of the tracking rectangle
    EXPECT_EQ(bar->Position(), 50);
    Move(bar.get(), 70, 17 + 136);  // 137 pixels below the bar: beyond it
    // Outside the tracking rectangle a limited drag returns to the position it had at the press,
    // here 0. The release that follows keeps whatever position was showing.
    EXPECT_EQ(bar->Position(), unlimited ? 50 : 0);
    bar->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(70, 153));
    EXPECT_EQ(bar->Position(), unlimited ? 50 : 0);
    EXPECT_EQ(codes.back(), scEndScroll);
  }
}

TEST_F(ScrollBarMouse, ThumbPositionRoundsToTheNearestValue) {
  std::unique_ptr<TcxScrollBar> bar(MakeBar(200, 17, sbHorizontal));
  bar->SetScrollParameters(0, 100, false, 0, 0);  // thumb 17..34, free track 149
  Press(bar.get(), 20, 8);
  struct Step {
    int x;
    int position;  // 100 * (x - 20) / 149, rounded
  };
  // Traced: x = 21 gives 0.67, so 1; 70 gives 33.6, so 34; 94 gives 49.7, so 50; 168 gives 99.3,
  // so 99. Truncating would fail the first three.
  for (const Step& s : {Step{21, 1}, Step{70, 34}, Step{94, 50}, Step{168, 99}, Step{169, 100}}) {
    Move(bar.get(), s.x, 8);
    EXPECT_EQ(bar->Position(), s.position) << s.x;
  }
  bar->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(169, 8));
  EXPECT_EQ(bar->Position(), 100);
}

TEST_F(ScrollBarMouse, ABarFreedWhilePressedEndsQuietly) {
  for (int x : {190, 150, 20}) {  // arrow, page, thumb
    auto* bar = MakeBar(200, 17, sbHorizontal);
    int scrolls = 0;
    Press(bar, x, 8);
    ASSERT_NE(bar->PressedPart(), sbpNone) << x;
    ASSERT_EQ(pg::TWinControl::CaptureControl(), bar);
    // Set only after the press, so the scroll event of the press itself isn't counted. Destroying
    // the bar must not send an event, not even the end of the scroll.
    bar->OnScroll = [&](platform::classlib::TObject*, TScrollCode, int&) { ++scrolls; };
    delete bar;
    EXPECT_EQ(pg::TWinControl::CaptureControl(), nullptr);
    EXPECT_EQ(scrolls, 0) << x;
    // Long enough for the first delay and several repeats: a timer that outlived the bar would
    // fire here.
    clock.Advance(1000);
  }
}

TEST_F(ScrollBarMouse, AScrollHandlerMayFreeTheBar) {
  // The bar is freed by the n-th scroll event: at the press, at the first
  // repeat, at the end of the scroll, and while dragging the thumb.
  struct Case {
    int x;
    int free_at;
  };
  for (const Case& k : {Case{190, 1}, Case{190, 2}, Case{150, 3}, Case{20, 2}}) {
    SCOPED_TRACE(std::to_string(k.x) + " at " + std::to_string(k.free_at));
    // A plain pointer, because the handler does the deleting; a unique_ptr would free the bar a
    // second time.
    auto* bar = MakeBar(200, 17, sbHorizontal);
    bar->SetScrollParameters(0, 100, false, 0, 0);
    int events = 0;
    bool freed = false;
    bar->OnScroll = [&](platform::classlib::TObject*, TScrollCode, int&) {
      if (++events == k.free_at) {
        // Must come before the delete: the captures live in the handler, which goes away with the
        // bar.
        freed = true;
        delete bar;  // frees this handler too: nothing of it is used after
      }
    };
    Press(bar, k.x, 8);
    // From here on the bar may be gone, so each message is sent only while freed is false. For x =
    // 190 with free_at 2, the press is event 1 and the repeat at 400 is event 2. For x = 150 with
    // free_at 3, the release brings the third event.
    if (!freed && k.x == 20) Move(bar, 60, 8);
    if (!freed) clock.Advance(400);
    if (!freed) bar->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(k.x, 8));
    if (!freed) bar->Perform(pg::WM_CANCELMODE);
    ASSERT_TRUE(freed);
    EXPECT_EQ(pg::TWinControl::CaptureControl(), nullptr);
    clock.Advance(1000);
  }
}

TEST_F(ScrollBarMouse, CancelModeStopsTheRepeat) {
  std::unique_ptr<TcxScrollBar> bar(MakeBar(200, 17, sbHorizontal));
  Press(bar.get(), 150, 8);  // page after the thumb
  EXPECT_EQ(bar->PressedPart(), sbpPageDown);
  bar->Perform(pg::WM_CANCELMODE);
  EXPECT_EQ(bar->PressedPart(), sbpNone);
  const int pos = bar->Position();
  // Without the cancel, 1000 milliseconds would bring the first repeat at 400 and ten more at
  // intervals of 60.
  clock.Advance(1000);
  EXPECT_EQ(bar->Position(), pos);
}

}  // namespace
}  // namespace ui::core
