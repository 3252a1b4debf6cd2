/*
 * Checks the container's layout, states, painting, focus and mouse handling, and the helpers
 * around them. Most tests set bounds and style, then call CalculateViewInfo with a mouse point and
 * a hot-tracking flag; the getters and Paint read the view info this fills, so it must follow the
 * last change of style. Paintings are compared as grids of letters, one per pixel. Tests of focus
 * and mouse need a shown, active window, and the cursor position they override is shared state
 * that the fixture resets. The last tests cover the hooks and nested starts of the container unit.
 */
#include "ui/core/container.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/office11.h"
#include "ui/core/units.h"

namespace ui::core {
namespace {

namespace pg = platform::gui;
using Rows = std::vector<std::string>;

// A container whose focus the test decides.
class ProbeContainer : public TcxContainer {
 public:
  explicit ProbeContainer(TComponent* owner = nullptr) : TcxContainer(owner) {}
  bool focused = false;
  // The real focus still counts when `focused` is false, which the tests on a real window depend
  // on.
  bool IsFocusedEx() override { return focused || TcxContainer::IsFocusedEx(); }
};

TEST(TcxContainerGeometry, BorderExtentsByStyleEdgesTransparencyAndShadow) {
  struct Case {
    TcxContainerBorderStyle style;
    TcxBorders edges;
    bool transparent, shadow;
    TRect extent;
  };
  // Extents run left, top, right, bottom. A border counts on the edges present, a transparent
  // border raises each side to at least 2, and a shadow adds 3 to the right and bottom. Thick,
  // transparent and shadowed gives {2, 2, 2 + 3, 2 + 3}, so the transparent part is a minimum and
  // not added on top.
  const Case cases[] = {
      {cbsNone, cxBordersAll, false, false, {0, 0, 0, 0}},
      {cbsSingle, cxBordersAll, false, false, {1, 1, 1, 1}},
      {cbsThick, cxBordersAll, false, false, {2, 2, 2, 2}},
      {cbsFlat, bLeft | bTop, false, false, {2, 2, 0, 0}},
      {cbs3D, bRight | bBottom, false, false, {0, 0, 2, 2}},
      {cbsUltraFlat, cxBordersAll, false, false, {1, 1, 1, 1}},  // drawn as single
      {cbsOffice11, bTop, false, false, {0, 1, 0, 0}},
      {cbsSingle, cxBordersAll, true, false, {2, 2, 2, 2}},
      {cbsNone, 0, true, false, {2, 2, 2, 2}},
      {cbsSingle, cxBordersAll, false, true, {1, 1, 4, 4}},
      {cbsThick, cxBordersAll, true, true, {2, 2, 5, 5}},
      {cbsNone, cxBordersAll, false, true, {0, 0, 3, 3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.style) << " edges " << int(k.edges) << " transparent " << k.transparent
                                    << " shadow " << k.shadow);
    ProbeContainer c;
    c.SetBounds(0, 0, 40, 20);
    c.Style()->SetBorderStyle(k.style);
    c.Style()->SetEdges(k.edges);
    c.Style()->SetTransparentBorder(k.transparent);
    c.Style()->SetShadow(k.shadow);
    // The point lies outside the container and hot tracking is off, so the normal border is
    // measured and not the heavier hot one.
    c.CalculateViewInfo({-1, -1}, false);
    EXPECT_EQ(c.GetBorderExtent(), k.extent);
    const TRect& e = k.extent;
    // The extent is taken off the 40 by 20 bounds: a single border with a shadow, {1, 1, 4, 4},
    // leaves {1, 1, 36, 16}.
    EXPECT_EQ(c.ViewInfo()->ClientRect, (TRect{e.Left, e.Top, 40 - e.Right, 20 - e.Bottom}));
    EXPECT_EQ(GetContainerBorderExtent(c.ViewInfo()->BorderStyle, k.transparent, false, k.edges, true, k.shadow), e);
  }
  // The native style: nothing for no border, 2 on every side otherwise.
  EXPECT_EQ(GetContainerBorderExtent(cbsNone, false, true, bLeft, true, false), (TRect{0, 0, 0, 0}));
  // The edge set is ignored here: with just the left edge asked for, each side still gets 2.
  EXPECT_EQ(GetContainerBorderExtent(cbsSingle, false, true, bLeft, true, false), (TRect{2, 2, 2, 2}));
  // With the fifth argument false there is no border at all, even for a thick one on all edges.
  EXPECT_EQ(GetContainerBorderExtent(cbsThick, false, false, cxBordersAll, false, false), (TRect{0, 0, 0, 0}));
}

TEST(TcxContainerGeometry, VisibleAndInnerControlBounds) {
  struct Case {
    TcxContainerBorderStyle style;
    TcxBorders edges;
    bool transparent, shadow;
    TRect visible, inner;
  };
  // The visible part leaves out the blank rim of a transparent border, which is 2 less the width
  // drawn on that side: 1 for single, 0 for thick, 2 for none or for a missing edge. A shadow
  // takes 3 more from the right and bottom, so single with both ends at 40 - 1 - 3 = 36.
  const Case cases[] = {
      {cbsSingle, cxBordersAll, false, false, {0, 0, 40, 20}, {0, 0, 40, 20}},
      {cbsSingle, cxBordersAll, true, false, {1, 1, 39, 19}, {1, 1, 39, 19}},
      {cbsThick, cxBordersAll, true, false, {0, 0, 40, 20}, {0, 0, 40, 20}},
      {cbsThick, bLeft | bTop, true, false, {0, 0, 38, 18}, {0, 0, 38, 18}},
      {cbsNone, cxBordersAll, true, false, {2, 2, 38, 18}, {2, 2, 38, 18}},
      {cbsSingle, cxBordersAll, false, true, {0, 0, 37, 17}, {0, 0, 37, 17}},
      {cbsSingle, cxBordersAll, true, true, {1, 1, 36, 16}, {1, 1, 36, 16}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.style) << " edges " << int(k.edges) << " transparent " << k.transparent
                                    << " shadow " << k.shadow);
    ProbeContainer c;
    c.SetBounds(0, 0, 40, 20);
    c.Style()->SetBorderStyle(k.style);
    c.Style()->SetEdges(k.edges);
    c.Style()->SetTransparentBorder(k.transparent);
    c.Style()->SetShadow(k.shadow);
    c.CalculateViewInfo({-1, -1}, false);
    EXPECT_EQ(c.GetVisibleBounds(), k.visible);
    EXPECT_EQ(c.GetInnerControlBounds(), k.inner);
  }
  // A container too low for its borders is empty vertically, not inverted.
  ProbeContainer c;
  c.SetBounds(0, 0, 40, 3);
  c.Style()->SetBorderStyle(cbsNone);
  // The default transparent border takes 2 above and 2 below, 4 in all against a height of 3, so
  // the two edges have to be made to meet.
  c.CalculateViewInfo({-1, -1}, false);
  const TRect v = c.GetVisibleBounds();
  EXPECT_EQ(v.Top, v.Bottom);
}

TEST(TcxContainerGeometry, StateBitsActiveStyleAndBorderColour) {
  struct Case {
    bool enabled, focused, hot_tracking, hot_track_style;
    TPoint p;
    TcxContainerState state;
    int active;
  };
  // Disabled wins over focused, and focused over hot, when the active style is chosen. The hot bit
  // is independent of that choice: it needs a point inside the bounds and hot tracking, and it can
  // accompany any of the other three states.
  const Case cases[] = {
      {true, false, false, true, {5, 5}, csNormal, csiNormal},
      {true, false, true, true, {5, 5}, csNormal | csHotTrack, csiHot},
      {true, false, true, true, {-1, -1}, csNormal, csiNormal},
      {true, true, true, true, {5, 5}, csActive | csHotTrack, csiFocused},
      {true, true, false, true, {5, 5}, csActive, csiFocused},
      {false, true, true, true, {5, 5}, csDisabled | csHotTrack, csiDisabled},
      {true, false, true, false, {5, 5}, csNormal | csHotTrack, csiNormal},  // hot style needs HotTrack
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.enabled << k.focused << k.hot_tracking << k.hot_track_style);
    ProbeContainer c;
    c.SetBounds(0, 0, 40, 20);
    c.SetEnabled(k.enabled);
    c.focused = k.focused;
    c.Style()->SetHotTrack(k.hot_track_style);
    c.CalculateViewInfo(k.p, k.hot_tracking);
    EXPECT_EQ(c.ViewInfo()->ContainerState, k.state);
    // `active` is an index that picks one style, whereas `state` above is a set of bits, so the
    // two are not interchangeable.
    EXPECT_EQ(c.GetActiveStyle(), c.Styles()->GetStyleByState(k.active));
  }

  // Border colours: the style's, except ultra-flat and Office 11, which
  // show the button shadow until hot or focused.
  struct ColorCase {
    TcxContainerBorderStyle style;
    bool focused, hot;
    TColor color;
  };
  const ColorCase colors[] = {
      {cbsSingle, false, false, 0x123456},         {cbsSingle, true, false, 0x123456},
      {cbsUltraFlat, false, false, pg::clBtnShadow}, {cbsUltraFlat, true, false, pg::clHighlight},
      {cbsUltraFlat, false, true, pg::clHighlight},  {cbsOffice11, false, false, pg::clBtnShadow},
      {cbsOffice11, false, true, Office11EntryColor(21)},
  };
  for (const ColorCase& k : colors) {
    SCOPED_TRACE(testing::Message() << int(k.style) << k.focused << k.hot);
    ProbeContainer c;
    c.SetBounds(0, 0, 40, 20);
    c.Style()->SetBorderStyle(k.style);
    c.Style()->SetBorderColor(0x123456);
    // The border style is set for the focused and hot states too, because a single border on the
    // normal style alone would turn thick there and the row would test another style.
    c.StyleFocused()->SetBorderStyle(k.style);
    c.StyleFocused()->SetBorderColor(0x123456);
    c.StyleHot()->SetBorderStyle(k.style);
    c.focused = k.focused;
    // Hot tracking stays on throughout, so the point alone decides whether the container is hot.
    c.CalculateViewInfo(k.hot ? TPoint{5, 5} : TPoint{-1, -1}, true);
    EXPECT_EQ(c.GetBorderColor(), k.color);
    EXPECT_EQ(c.ViewInfo()->BorderColor, k.color);
  }
}

// Pictures of the container's painting in each border style and state.
class TcxContainerPainting : public ::testing::Test {
 protected:
  Rows Paint(ProbeContainer& c, TPoint p, bool hot_tracking) {
    pg::TBitmap bitmap(c.Width(), c.Height());
    TcxCanvas canvas(bitmap.Canvas());
    // White marks the pixels the container leaves alone; they come out as dots in the pictures.
    canvas.FillRect(pg::Rect(0, 0, c.Width(), c.Height()), pg::clWhite);
    c.CalculateViewInfo(p, hot_tracking);
    c.ViewInfo()->Paint(&canvas);
    // The drawing has to be completed before the image is read back.
    bitmap.Canvas()->Handle()->Flush();
    return pg::testing::Grid(bitmap.Image(), legend_);
  }
  // Declared ahead of legend_ because members are initialised in this order, and the legend asks
  // for system colours.
  pg::testing::DistinctSysColors colors_;
  pg::testing::Legend legend_ = [] {
    auto l = pg::testing::SystemLegend();
    // The tests' border colour 0xFF0000 is blue, not red, because a TColor keeps blue in its high
    // byte. The letter r is merely its mark in the pictures.
    l[pg::RGB(0, 0, 255)] = 'r';
    l[pg::testing::DistinctSysColor(pg::COLOR_HIGHLIGHT)] = 'h';
    return l;
  }();
};

TEST_F(TcxContainerPainting, EachBorderStyleInEachState) {
  struct Case {
    TcxContainerBorderStyle style;
    int state;  // 0 normal, 1 focused, 2 disabled, 3 hot
    Rows picture;
  };
  // Pictures are 7 wide and 6 high. A border of width 1 leaves an interior of 5 by 4, and one of
  // width 2 leaves 3 by 2. A disabled container also swaps the interior colour and, for single,
  // takes the button shadow as its border colour.
  const Case cases[] = {
      {cbsSingle, 0, { "rrrrrrr", "rWWWWWr", "rWWWWWr", "rWWWWWr", "rWWWWWr", "rrrrrrr" }},
      {cbsSingle, 1, { "rrrrrrr", "rrrrrrr", "rrWWWrr", "rrWWWrr", "rrrrrrr", "rrrrrrr" }},  // focused: thick
      {cbsSingle, 2, { "SSSSSSS", "SFFFFFS", "SFFFFFS", "SFFFFFS", "SFFFFFS", "SSSSSSS" }},
      {cbsSingle, 3, { "rrrrrrr", "rrrrrrr", "rrWWWrr", "rrWWWrr", "rrrrrrr", "rrrrrrr" }},  // hot: thick
      {cbsNone, 0, { "WWWWWWW", "WWWWWWW", "WWWWWWW", "WWWWWWW", "WWWWWWW", "WWWWWWW" }},
      {cbsNone, 1, { "SSSSSSH", "SFFFFFH", "SFWWWFH", "SFWWWFH", "SFFFFFH", "HHHHHHH" }},  // focused: flat
      {cbsFlat, 0, { "SSSSSSH", "SFFFFFH", "SFWWWFH", "SFWWWFH", "SFFFFFH", "HHHHHHH" }},
      {cbsFlat, 3, { "SSSSSSH", "SDDDDLH", "SDWWWLH", "SDWWWLH", "SLLLLLH", "HHHHHHH" }},  // hot: 3-D
      {cbs3D, 2, { "SSSSSSH", "SDDDDLH", "SDFFFLH", "SDFFFLH", "SLLLLLH", "HHHHHHH" }},
      {cbsUltraFlat, 0, { "SSSSSSS", "SWWWWWS", "SWWWWWS", "SWWWWWS", "SWWWWWS", "SSSSSSS" }},
      {cbsUltraFlat, 3, { "hhhhhhh", "hWWWWWh", "hWWWWWh", "hWWWWWh", "hWWWWWh", "hhhhhhh" }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.style) << " state " << k.state);
    ProbeContainer c;
    c.SetBounds(0, 0, 7, 6);
    // A transparent border would put a blank rim around the thinner styles and shift the pictures.
    c.Style()->SetTransparentBorder(false);
    c.Style()->SetBorderStyle(k.style);
    c.Style()->SetBorderColor(0xFF0000);
    c.SetEnabled(k.state != 2);
    c.focused = k.state == 1;
    // The mouse point is inside in each case, so the last argument is what separates hot from the
    // rest.
    EXPECT_EQ(Paint(c, {1, 1}, k.state == 3), k.picture);
  }
}

TEST_F(TcxContainerPainting, ShadowIsThreePixelsRightAndBelow) {
  ProbeContainer c;
  c.SetBounds(0, 0, 8, 6);
  c.Style()->SetTransparentBorder(false);
  c.Style()->SetBorderStyle(cbsSingle);
  c.Style()->SetBorderColor(0xFF0000);
  c.Style()->SetShadow(true);
  // The shadow takes 3 from 8 by 6 and leaves a 5 by 3 frame. The same shape moved by 3 covers
  // columns 3 to 7 and rows 3 to 5, and the corners outside both stay unpainted.
  EXPECT_EQ(Paint(c, {-1, -1}, false), (Rows{"rrrrr...", "rWWWr...", "rrrrr...", "...SSSSS", "...SSSSS",
                                            "...SSSSS"}));
}

// A container with a plain inner control on a real window.
class TcxContainerWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    host.setGeometry(50, 50, 300, 200);
    host.show();
    host.activateWindow();
    // Keyboard focus goes to controls of the active window, so a test body makes no sense before
    // this succeeds; a failed assertion here skips it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  }
  void TearDown() override {
    pg::SetCursorPosOverride(std::nullopt);
    // TearDown runs before the fixture's members are destroyed, so the controls go while their
    // host window still exists.
    for (pg::TWinControl* c : controls) delete c;
  }
  // Routes its keys to the container, as an editor's inner edit does.
  class Inner : public pg::TWinControl {
   public:
    using pg::TWinControl::TWinControl;
    TcxContainer* container = nullptr;
    void WndProc(pg::TMessage& m) override {
      // Asking for Tab and the other keys keeps dialog navigation from taking them, so they arrive
      // as key messages and can be handed to the container.
      if (m.Msg == pg::WM_GETDLGCODE) {
        m.Result = pg::DLGC_WANTALLKEYS | pg::DLGC_WANTTAB | pg::DLGC_WANTCHARS;
        return;
      }
      if ((m.Msg == pg::WM_SETFOCUS || m.Msg == pg::WM_KILLFOCUS) && container != nullptr) {
        // The base handler goes first so that the focus has really changed by the time the
        // container works out its state.
        pg::TWinControl::WndProc(m);
        container->Perform(0x807F);  // the container's state follows
        return;
      }
      if ((m.Msg == pg::WM_KEYDOWN || m.Msg == pg::WM_SYSKEYDOWN) && container != nullptr) {
        uint16_t key = static_cast<uint16_t>(m.WParam);
        // The key goes to the container in place of the base handler, so whether Tab leaves the
        // control is decided there.
        container->ContainerKeyDown(key, pg::KeyboardShiftState());
        return;
      }
      pg::TWinControl::WndProc(m);
    }
  };
  ProbeContainer* AddContainer(int x, int y, Inner** inner_out) {
    auto* c = new ProbeContainer;
    c->SetBounds(x, y, 60, 24);
    c->SetParentWindow(&host);
    auto* inner = new Inner(nullptr);
    inner->container = c;
    inner->SetParent(c);
    inner->SetTabStop(true);
    c->SetInnerControl(inner);
    c->HandleNeeded();
    inner->HandleNeeded();
    // The view info must be worked out first, since the inner control is placed in the
    // InnerControlRect it holds.
    c->CalculateViewInfo({-1, -1}, false);
    c->AdjustInnerControlBounds();
    controls.push_back(c);
    if (inner_out != nullptr) *inner_out = inner;
    return c;
  }
  pg::TWinControl* AddPlain(int x, int y) {
    auto* w = new pg::TWinControl(nullptr);
    w->SetBounds(x, y, 30, 20);
    w->SetTabStop(true);
    w->SetParentWindow(&host);
    w->HandleNeeded();
    controls.push_back(w);
    return w;
  }
  QWidget host;
  std::vector<pg::TWinControl*> controls;
};

TEST_F(TcxContainerWidgets, FocusPassesToTheInnerControlAndTabLeaves) {
  // The controls are created in the order before, container, after, and the Tab and Shift+Tab
  // checks below expect to walk them in that order.
  pg::TWinControl* before = AddPlain(0, 100);
  Inner* inner = nullptr;
  ProbeContainer* c = AddContainer(0, 0, &inner);
  pg::TWinControl* after = AddPlain(100, 100);
  // Leaves the real focus as the one source of IsFocusedEx, so the checks below follow the window
  // and not the test's switch.
  c->focused = false;
  c->SetFocus();
  EXPECT_TRUE(inner->Focused());
  EXPECT_TRUE(c->IsFocused());
  EXPECT_EQ(inner->BoundsRect(), c->ViewInfo()->InnerControlRect);
  EXPECT_TRUE(c->ViewInfo()->ContainerState & csActive);
  EXPECT_EQ(c->ActiveStyle(), c->StyleFocused());

  // Ctrl+Tab and Alt+Tab stay.
  QTest::keyClick(inner->Widget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_TRUE(inner->Focused());
  QTest::keyClick(inner->Widget(), Qt::Key_Tab, Qt::AltModifier);
  EXPECT_TRUE(inner->Focused());
  QTest::keyClick(inner->Widget(), Qt::Key_Tab);
  EXPECT_TRUE(after->Focused());
  EXPECT_FALSE(c->IsFocused());
  EXPECT_FALSE(c->ViewInfo()->ContainerState & csActive);
  // Focus is put back into the middle so that the backward step is tried from the same place. It
  // must reach `before`, not stop at the container around the inner control.
  c->SetFocus();
  ASSERT_TRUE(inner->Focused());
  QTest::keyClick(inner->Widget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(before->Focused());
}

TEST_F(TcxContainerWidgets, MouseSetsTheHotStateAndTheRegionHoldsTheShadow) {
  Inner* inner = nullptr;
  ProbeContainer* c = AddContainer(10, 10, &inner);
  c->Style()->SetBorderStyle(cbsSingle);
  c->Style()->SetShadow(true);
  EXPECT_TRUE(c->CanRefreshContainer());
  // The overridden cursor and the point in the messages must agree, so that code asking for the
  // cursor position and code reading the message see the same place.
  pg::SetCursorPosOverride(c->ClientToScreen({5, 5}));
  QTest::mouseMove(c->Widget(), QPoint(5, 5));
  c->Perform(pg::WM_MOUSEMOVE, 0, pg::MakeLParam(5, 5));
  EXPECT_TRUE(c->ViewInfo()->ContainerState & csHotTrack);
  EXPECT_EQ(c->ActiveStyle(), c->StyleHot());
  // The single border has become thick because the container is hot.
  EXPECT_EQ(c->ViewInfo()->BorderStyle, cbsThick);

  // A held button turns hot tracking off.
  c->Perform(pg::WM_MOUSEMOVE, pg::MK_LBUTTON, pg::MakeLParam(6, 6));
  EXPECT_FALSE(c->ViewInfo()->ContainerState & csHotTrack);

  // The cursor is moved well outside before the leave message, so a container that looks up the
  // position finds the mouse gone.
  pg::SetCursorPosOverride(c->ClientToScreen({200, 200}));
  c->Perform(pg::CM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(c->ViewInfo()->ContainerState & csHotTrack);

  ASSERT_TRUE(c->WindowRegion().has_value());
  const pg::Region& region = *c->WindowRegion();
  // 60 x 24 with a shadow: the frame is 57 x 21, the shadow to the right
  // and below, offset by 3.
  EXPECT_TRUE(region.Contains(58, 10));
  EXPECT_TRUE(region.Contains(10, 22));
  EXPECT_TRUE(region.Contains(59, 23));
  // These two points lie in the notches left by the offset: right of the frame but above row 3,
  // and below it but left of column 3. They belong to neither frame nor shadow.
  EXPECT_FALSE(region.Contains(58, 1));
  EXPECT_FALSE(region.Contains(1, 22));
  EXPECT_TRUE(region.Contains(1, 1));

  // The frame outside the inner control shows the arrow, inside the
  // control's own cursor.
  c->SetCursor(pg::crHandPoint);
  EXPECT_EQ(c->GetCursor(0, 0), pg::crArrow);
  const TRect inner_rect = c->ViewInfo()->InnerControlRect;
  EXPECT_EQ(c->GetCursor(inner_rect.Left, inner_rect.Top), pg::crHandPoint);
  EXPECT_EQ(inner->Cursor(), pg::crHandPoint);  // passed on
}

TEST(TcxContainerRoutines, StringsFramesAndWindows) {
  EXPECT_TRUE(StringsEqual("Font", "FONT", false));
  EXPECT_FALSE(StringsEqual("Font", "FONT", true));
  EXPECT_FALSE(StringsEqual("Font", "Fonts", false));
  const pg::Region frame = FrameRegion(pg::Rect(0, 0, 10, 10), pg::Rect(2, 2, 8, 8));
  EXPECT_TRUE(frame.Contains(0, 0));
  // Right and bottom are exclusive: the inner rectangle ends before column 8, so column 9 is in
  // the frame.
  EXPECT_TRUE(frame.Contains(9, 5));
  EXPECT_FALSE(frame.Contains(5, 5));
  // An empty inner rectangle cuts nothing out, so the whole outer one is left.
  EXPECT_TRUE(FrameRegion(pg::Rect(0, 0, 10, 10), TRect{}).Contains(5, 5));
  pg::TWinControl parent(nullptr), child(nullptr), grandchild(nullptr);
  child.SetParent(&parent);
  grandchild.SetParent(&child);
  // The search goes through any number of parents, here two, but not downwards, as the next check
  // shows.
  EXPECT_TRUE(IsInnerControlWindow(&parent, &grandchild));
  EXPECT_FALSE(IsInnerControlWindow(&child, &parent));
  // The controls are on the stack, so they are unlinked from the innermost outwards before their
  // destructors run.
  grandchild.SetParent(nullptr);
  child.SetParent(nullptr);
  EXPECT_EQ(GetContainerBorderWidth(cbsThick, true), 2);
  // With the second argument true a 3-D border counts 1, although its extent in the geometry table
  // is 2; thick keeps its 2.
  EXPECT_EQ(GetContainerBorderWidth(cbs3D, true), 1);
  EXPECT_EQ(GetContainerBorderWidth(cbsFlat), 2);
}

}  // namespace
}  // namespace ui::core

namespace ui::core {
namespace {

TEST(TcxContainerUnit, PopupHooksAreInstalledAndPassEventsOn) {
  EXPECT_EQ(ContainerHookCount(), 3);
  EXPECT_TRUE(OpenPopupWindows().empty());
  QWidget w;
  struct Counter : QObject {
    int events = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::User) ++events;
      // Returning false lets the event go on, so the counter watches without changing delivery. If
      // a hook swallowed the event before it got here, the count would stay 0.
      return false;
    }
  } counter;
  w.installEventFilter(&counter);
  QEvent e(QEvent::User);
  QApplication::sendEvent(&w, &e);
  EXPECT_EQ(counter.events, 1);
}

TEST(TcxContainerUnit, ANestedStartAndStopLeaveTheUnitRunning) {
  TcxStyleController* def = GetDefaultStyleController();
  { UnitsScope nested; }  // the test main started the units already
  EXPECT_EQ(ContainerHookCount(), 3);
  // The same pointer shows that the default controller was kept, not freed and created again by
  // the nested pair.
  EXPECT_EQ(GetDefaultStyleController(), def);
}

}  // namespace
}  // namespace ui::core
