/*
 * Checks how the spin editor's view is laid out, hit-tested and painted, without a real control or
 * window. A fake settings object and a fake control feed the view data, whose Calculate fills a
 * view info with button rectangles, states and separator. Layout tests read those fields directly;
 * paint tests draw the view info into a small bitmap and compare single pixels. The view info is
 * kept between calculations within a test, so settings must be changed before Calculate, and
 * Calculate must run before anything is read or painted.
 */
#include "ui/editors/spin_edit_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/gui/testing/pixel_grid.h"
#include "platform/gui/window_services.h"
#include "ui/editors/text_edit_properties.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
namespace pgt = platform::gui::testing;
namespace uc = ui::core;

// Spin settings as the spin editor keeps them: the collection holds as
// many buttons as the spin buttons call for.
class FakeSpinProperties : public TcxCustomTextEditProperties, public IcxSpinEditSettings {
 public:
  // Rebuild reads spin_, which is already built when this body runs, so the collection starts with
  // the matching number of buttons.
  FakeSpinProperties() : TcxCustomTextEditProperties(nullptr) { Rebuild(); }
  // The settings' Changed: counts and rebuilds the collection.
  TcxSpinEditButtons* SpinButtons() override { return &spin_; }
  // Rebuilding changes the collection, and a change reported meanwhile arrives here again. The
  // flag keeps such a nested call from counting or rebuilding a second time, so one changed
  // setting counts as one change; the base class is still told each time.
  void DoChanged() override {
    if (!rebuilding_) {
      ++changes;
      rebuilding_ = true;
      Rebuild();
      rebuilding_ = false;
    }
    TcxCustomTextEditProperties::DoChanged();
  }
  std::unique_ptr<TcxCustomEditViewInfo> CreateViewInfo() override { return std::make_unique<TcxSpinEditViewInfo>(); }
  int changes = 0;

 private:
  // Buttons are removed from the end, so those that stay keep their indexes: going from four to
  // two deletes 3, then 2. Deleting an item has to take it out of the collection, or the first
  // loop would not end.
  void Rebuild() {
    while (Buttons()->Count() > spin_.ButtonCount()) delete Buttons()->Items(Buttons()->Count() - 1);
    while (Buttons()->Count() < spin_.ButtonCount()) Buttons()->Add();
  }
  TcxSpinEditButtons spin_{this};
  bool rebuilding_ = false;
};

// The control's side: the arrow held on the keyboard.
class FakeSpinControl : public uc::TcxContainer, public IcxSpinEditKeyboardState {
 public:
  FakeSpinControl() : uc::TcxContainer(nullptr) {}
  int KeyboardPressedArrow() override { return arrow; }
  // Counted from one: 1 is button 0, 2 is button 1, and 0 means no key is held.
  int arrow = 0;
};

// Answers yes to both theme questions, so the themed gaps and the separator are worked out whether
// or not the machine has a theme.
class ThemedSpinViewData : public TcxSpinEditViewData {
 public:
  using TcxSpinEditViewData::TcxSpinEditViewData;
  bool IsSpinThemeUsable(const TcxCustomEditViewInfo*) const override { return true; }
  bool IsWindowsVistaOrLater() const override { return true; }
};

class SpinLayout : public ::testing::Test {
 protected:
  SpinLayout() {
    style_->SetBorderStyle(uc::cbsSingle);
    style_->SetTransparentBorder(false);
    style_->SetHotTrack(true);
  }
  void Set(TcxSpinEditButtonsPosition position, bool fast, bool visible = true) {
    props_.SpinButtons()->SetPosition(position);
    props_.SpinButtons()->SetShowFastButtons(fast);
    props_.SpinButtons()->SetVisible(visible);
  }
  // The result is left in vi_, where Bounds and States read it. The default point (-1, -1) lies
  // outside the editor, so no button is hot unless a test passes a point.
  template <class Data = TcxSpinEditViewData>
  std::unique_ptr<Data> Calc(int height, TPoint p = {-1, -1}, pg::TShiftState shift = 0) {
    auto d = std::make_unique<Data>(&props_, style_.get(), false);
    // The held arrow reaches the calculation through this pointer, so a test sets control_.arrow
    // before it calls Calc.
    d->Edit = &control_;
    d->Calculate(&canvas_, {0, 0, 100, height}, p, pg::mbLeft, shift, &vi_, false);
    return d;
  }
  std::vector<TRect> Bounds() const {
    std::vector<TRect> r;
    for (const auto& b : vi_.ButtonsInfo) r.push_back(b->Bounds);
    return r;
  }
  std::vector<int> States() const {
    std::vector<int> r;
    for (const auto& b : vi_.ButtonsInfo) r.push_back(b->ButtonVisibleState);
    return r;
  }
  // The width of the sbpVert column is the system's scroll bar width, which differs between
  // machines, so expected rectangles are built from it instead of fixed numbers.
  static int BW() { return pg::GetSystemMetrics(pg::SM_CXVSCROLL); }

  FakeSpinProperties props_;
  std::unique_ptr<TcxCustomEditStyle> style_{static_cast<TcxCustomEditStyle*>(TcxEditStyle::Create(nullptr, false))};
  FakeSpinControl control_;
  pg::TBitmap bitmap_{1, 1};
  // Wraps the bitmap's own canvas, so bitmap_ has to be declared before it and outlive it.
  TcxCanvas canvas_{bitmap_.Canvas()};
  TcxSpinEditViewInfo vi_;
};

TEST_F(SpinLayout, ButtonsSettingsRebuildAndAssign) {
  const int before = props_.changes;
  props_.SpinButtons()->SetPosition(sbpVert);  // the default: no change
  EXPECT_EQ(props_.changes, before);
  struct Case {
    bool visible, fast;
    int count;
  };
  // Hidden buttons count as none, whatever the fast setting says; visible ones come as a pair, or
  // as two pairs with the fast ones.
  for (const Case& c : {Case{true, false, 2}, Case{true, true, 4}, Case{false, true, 0}, Case{false, false, 0}}) {
    props_.SpinButtons()->SetVisible(c.visible);
    props_.SpinButtons()->SetShowFastButtons(c.fast);
    EXPECT_EQ(props_.Buttons()->Count(), c.count);
  }
  // Without an owner, its setters do not touch the counter in props_. The last case left props_
  // vertical, hidden and without fast buttons, so all three settings differ when Assign runs.
  TcxSpinEditButtons other(nullptr);
  other.SetPosition(sbpHorzRight);
  other.SetShowFastButtons(true);
  other.SetVisible(true);
  const int at_assign = props_.changes;
  props_.SpinButtons()->Assign(&other);
  EXPECT_EQ(props_.changes, at_assign + 1);  // one change for the three
  EXPECT_EQ(props_.SpinButtons()->Position(), sbpHorzRight);
  EXPECT_EQ(props_.Buttons()->Count(), 4);
}

// Client area (1, 1, 99, h - 1) inside a one-pixel border. Height 21: the
// arrow size is 3, so W = 9 and FW = 14; height 41: arrow size 5, W = 17,
// FW = MulDiv(17, 3, 2) = 26.
TEST_F(SpinLayout, PlacementTable) {
  const int bw = BW();
  const int c = 99 - bw;  // the left of a right-hand sbpVert column
  struct Case {
    TcxSpinEditButtonsPosition position;
    bool fast, visible;
    int height, arrow;
    std::vector<TRect> bounds;  // buttons 0 to 3
  };
  // At height 21 the client area has 19 rows: the upper button takes 19 / 2 = 9, rows 1 to 9, and
  // the lower one the remaining 10. Side by side, the buttons are taken off the right edge: 99 -
  // 14 = 85 for button 3, then 76, 67 and 53 for buttons 1, 0 and 2. With sbpHorzLeftRight,
  // buttons 2 and 0 are stacked from the left instead: 1, 15, and 24 where the text begins.
  const Case cases[] = {
      {sbpVert, false, true, 21, 3, {{c, 10, 99, 20}, {c, 1, 99, 10}}},  // lower one row taller
      {sbpVert, false, true, 22, 3, {{c, 11, 99, 21}, {c, 1, 99, 11}}},
      {sbpVert, true, true, 21, 3,
       {{c - 14, 10, 85, 20}, {c - 14, 1, 85, 10}, {c - 14 - 14, 1, c - 14, 20}, {85, 1, 99, 20}}},
      {sbpHorzRight, false, true, 21, 3, {{81, 1, 90, 20}, {90, 1, 99, 20}}},
      {sbpHorzRight, true, true, 21, 3, {{67, 1, 76, 20}, {76, 1, 85, 20}, {53, 1, 67, 20}, {85, 1, 99, 20}}},
      {sbpHorzRight, false, true, 41, 5, {{65, 1, 82, 40}, {82, 1, 99, 40}}},
      {sbpHorzRight, true, true, 41, 5, {{39, 1, 56, 40}, {56, 1, 73, 40}, {13, 1, 39, 40}, {73, 1, 99, 40}}},
      {sbpHorzLeftRight, false, true, 21, 3, {{1, 1, 10, 20}, {90, 1, 99, 20}}},
      {sbpHorzLeftRight, true, true, 21, 3, {{15, 1, 24, 20}, {76, 1, 85, 20}, {1, 1, 15, 20}, {85, 1, 99, 20}}},
      {sbpVert, true, false, 21, 0, {}},
  };
  for (const Case& k : cases) {
    Set(k.position, k.fast, k.visible);
    // The view info is reused, so the size is cleared first; otherwise the hidden case would read
    // the size left by the case before it.
    vi_.ArrowSize = 0;
    Calc(k.height);
    EXPECT_EQ(Bounds(), k.bounds) << int(k.position) << " " << k.fast << " " << k.height;
    EXPECT_EQ(vi_.ArrowSize, k.arrow);
    for (size_t i = 0; i < vi_.ButtonsInfo.size(); ++i) {
      // Only the even buttons, 0 and 2, stand on the left, and only when the pairs are split
      // between both sides.
      EXPECT_EQ(vi_.ButtonsInfo[i]->LeftAlignment, k.position == sbpHorzLeftRight && i % 2 == 0);
      EXPECT_EQ(vi_.ButtonsInfo[i]->VisibleBounds, vi_.ButtonsInfo[i]->Bounds);
    }
    // The text area lies between the buttons.
    if (k.position == sbpHorzLeftRight && k.fast) { EXPECT_EQ(vi_.InnerControlRect.Left, 24); }
  }
}

TEST_F(SpinLayout, ThemedGapsAndSeparator) {
  const int c = 99 - BW();
  Set(sbpVert, false);
  Calc<ThemedSpinViewData>(21);
  // g1 = 1: (19 - 1) / 2 rows above, the gap row 10, then 9 rows.
  EXPECT_EQ(Bounds(), (std::vector<TRect>{{c, 11, 99, 20}, {c, 1, 99, 10}}));
  EXPECT_EQ(vi_.DelimiterLine[0], (TPoint{c, 10}));
  // The end point is the last pixel of the line, 98, while the rectangles' right edge 99 is
  // exclusive.
  EXPECT_EQ(vi_.DelimiterLine[1], (TPoint{98, 10}));
  Set(sbpHorzRight, false);
  Calc<ThemedSpinViewData>(21);
  const auto b = Bounds();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].Bottom, 19);  // g2 above the bottom
  EXPECT_EQ(b[0].Bottom, 20);  // button 0 keeps the full height
  // One column is left free between the two buttons, and the separator runs in it, at x =
  // b[0].Right.
  EXPECT_EQ(b[0].Right + 1, b[1].Left);
  EXPECT_EQ(vi_.DelimiterLine[0], (TPoint{b[0].Right, 1}));
  EXPECT_EQ(vi_.DelimiterLine[1], (TPoint{b[0].Right, 19}));
  Set(sbpHorzLeftRight, false);
  Calc<ThemedSpinViewData>(21);
  // The buttons stand at opposite ends and share no edge, so there is no line. Two zero points
  // mark that, and they also show that the line of the previous calculation was cleared.
  EXPECT_EQ(vi_.DelimiterLine[0], TPoint{});
  EXPECT_EQ(vi_.DelimiterLine[1], TPoint{});
  // Classic: no separator.
  Set(sbpVert, false);
  Calc(21);
  EXPECT_EQ(vi_.DelimiterLine[1], TPoint{});
}

TEST_F(SpinLayout, ThemePartsOnlyWithTheNativeTheme) {
  struct Case {
    TcxSpinEditButtonsPosition position;
    bool native;
    std::vector<int> parts;
  };
  // Buttons 2 and 3 take parts 4 and 3 in all three placements; buttons 0 and 1 take 2 and 1 only
  // when stacked. Part 0 means that the button has no theme part.
  const Case cases[] = {{sbpVert, true, {2, 1, 4, 3}},
                        {sbpHorzRight, true, {4, 3, 4, 3}},
                        {sbpHorzLeftRight, true, {4, 3, 4, 3}},
                        {sbpVert, false, {0, 0, 0, 0}}};
  for (const Case& k : cases) {
    Set(k.position, true);
    auto d = std::make_unique<TcxSpinEditViewData>(&props_, style_.get(), false);
    d->NativeThemeForTests = k.native;
    d->Calculate(&canvas_, {0, 0, 100, 21}, {-1, -1}, pg::mbLeft, 0, &vi_, false);
    std::vector<int> parts;
    for (int i = 0; i < 4; ++i) parts.push_back(vi_.SpinButton(i).ThemePart);
    EXPECT_EQ(parts, k.parts) << int(k.position);
    // No theme engine: the theme states stay 0.
    EXPECT_EQ(vi_.SpinButton(1).NativeState, 0);
  }
}

// With no text area the buttons fill the client width from 1 to 99. Stacked buttons must both get
// the full width instead of sharing it, and the split into 9 and 10 rows stays the same.
TEST_F(SpinLayout, SpreadingKeepsTheColumnTogether) {
  props_.SetButtonsViewStyle(bvsButtonsOnly);
  Set(sbpVert, false);
  Calc(21);
  EXPECT_EQ(Bounds(), (std::vector<TRect>{{1, 10, 99, 20}, {1, 1, 99, 10}}));
  props_.SetButtonsViewStyle(bvsNormal);
}

TEST_F(SpinLayout, KeyboardArrowPressesAndStopsHotTracking) {
  Set(sbpHorzRight, false);
  struct Case {
    int arrow;
    TPoint mouse;
    std::vector<int> states;
  };
  // State 1 is normal, 2 pressed and 3 hot. The point (85, 5) lies in button 0, which spans 81 to
  // 90.
  const Case cases[] = {
      {0, {-1, -1}, {1, 1}}, {2, {-1, -1}, {1, 2}}, {1, {-1, -1}, {2, 1}},
      {0, {85, 5}, {3, 1}},  // hot under the mouse
      {2, {85, 5}, {1, 2}},  // no hot button while an arrow is held
  };
  for (const Case& k : cases) {
    control_.arrow = k.arrow;
    Calc(21, k.mouse);
    EXPECT_EQ(States(), k.states) << k.arrow << " " << k.mouse.X;
  }
  control_.arrow = 0;
}

TEST_F(SpinLayout, HitTestKnowsNoButtons) {
  Set(sbpVert, true);
  Calc(21);
  struct Case {
    TPoint p;
    int part;
  };
  const int column = vi_.ButtonsInfo[1]->Bounds.Left + 1;
  // A point over a button gives -1 just like one over the text. The border gives -2: x = 0 is left
  // of the client area, and y = 20 is just below its last row, 19.
  for (const Case& k : {Case{{5, 5}, -1}, Case{{column, 3}, -1}, Case{{0, 5}, -2}, Case{{50, 20}, -2}}) {
    EXPECT_EQ(vi_.GetHitTestIndex(k.p), k.part) << k.p.X << "," << k.p.Y;
  }
  EXPECT_EQ(vi_.GetPartRect(-1), vi_.ClientRect);
  EXPECT_EQ(vi_.GetPartRect(-2), TRect{});
  EXPECT_EQ(vi_.GetPartRect(0), TRect{});
}

TEST_F(SpinLayout, FrameKindTables) {
  struct Case {
    TcxSpinEditButtonsPosition position;
    int count;
    std::vector<int> hot_flat, ultra_flat;  // by button
  };
  // The kind depends on the neighbours as well as on the button: in the stacked column button 0
  // has the hot-flat kind 7, but 5 once the fast buttons stand beside it.
  const Case cases[] = {
      {sbpHorzLeftRight, 2, {1, 3}, {0, 0}},          {sbpHorzRight, 2, {3, 2}, {1, 1}},
      {sbpVert, 2, {7, 6}, {6, 1}},                   {sbpHorzLeftRight, 4, {1, 3, 0, 2}, {1, 0, 2, 1}},
      {sbpHorzRight, 4, {2, 2, 3, 2}, {1, 1, 2, 1}}, {sbpVert, 4, {5, 4, 3, 2}, {4, 1, 2, 3}},
  };
  for (const Case& k : cases) {
    Set(k.position, k.count == 4);
    Calc(21);
    std::vector<int> hot, ultra;
    for (int i = 0; i < k.count; ++i) {
      hot.push_back(vi_.HotFlatFrameKind(i));
      ultra.push_back(vi_.UltraFlatFrameKind(i));
    }
    EXPECT_EQ(hot, k.hot_flat) << int(k.position) << " " << k.count;
    EXPECT_EQ(ultra, k.ultra_flat) << int(k.position) << " " << k.count;
  }
}

// Pictures on the distinct system palette.
class SpinPaint : public SpinLayout {
 protected:
  // Draws whatever the last calculation left in the view info, so the bitmap has the same 100 by
  // 21 as Calc(21). The white fill removes the previous picture, and the flush at the end
  // completes pending drawing before pixels are read.
  void Paint(TcxSpinEditViewInfo& vi) {
    bitmap_.SetSize(100, 21);
    bitmap_.SetPixelFormat(pg::TPixelFormat::pf32bit);
    canvas_.FillRect({0, 0, 100, 21}, 0xFFFFFF);
    vi.Paint(&canvas_);
    bitmap_.Canvas()->Handle()->Flush();
  }
  // Counts exact matches only, after resolving system colours to their RGB values. The right and
  // bottom edges are exclusive.
  int Count(const TRect& r, TColor color) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y) {
      for (int x = r.Left; x < r.Right; ++x) n += pgt::PixelColor(bitmap_.Image(), x, y) == pg::ColorToRGB(color);
    }
    return n;
  }
  // Gives one letter per pixel from the column from up to, but not including, to, so a whole edge
  // of a button can be compared as a string.
  std::string Row(int y, int from, int to) {
    const auto grid = pgt::Grid(bitmap_.Image(), pgt::SystemLegend());
    return grid[static_cast<size_t>(y)].substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  }
  pgt::DistinctSysColors colors_;
};

TEST_F(SpinPaint, FastButtonsCarryDoubleArrows) {
  Set(sbpHorzRight, true);
  Calc(21);
  Paint(vi_);
  // Arrow size 3: one arrow is 1 + 2 + 3 pixels.
  const TcxEditButtonViewInfoEx& b1 = *vi_.ButtonsInfo[1];
  const TcxEditButtonViewInfoEx& b3 = *vi_.ButtonsInfo[3];
  const TColor arrow = pg::clBtnText;
  // Two pixels are cut off each side to keep the frame out of the count. The fast button holds two
  // arrows of the same size, hence twice 9.
  EXPECT_EQ(Count(pg::InflateRect(b1.Bounds, -2, -2), arrow), 9);
  EXPECT_EQ(Count(pg::InflateRect(b3.Bounds, -2, -2), arrow), 18);
}

TEST_F(SpinPaint, DisabledArrowsAreEmbossed) {
  Set(sbpHorzRight, false);
  auto d = std::make_unique<TcxSpinEditViewData>(&props_, style_.get(), false);
  // Set before Calculate, because painting uses only what the calculation stored in the view info.
  d->Enabled = false;
  d->Calculate(&canvas_, {0, 0, 100, 21}, {-1, -1}, pg::mbLeft, 0, &vi_, false);
  Paint(vi_);
  const TRect inside = pg::InflateRect(vi_.ButtonsInfo[1]->Bounds, -2, -2);
  // The shadow arrow has the same 9 pixels as an enabled one. The highlight is only required to
  // show up, not to match a count, and no pixel may keep the normal arrow colour.
  EXPECT_EQ(Count(inside, pg::clBtnShadow), 9);
  EXPECT_GT(Count(inside, pg::clBtnHighlight), 0);
  EXPECT_EQ(Count(inside, pg::clBtnText), 0);
}

TEST_F(SpinPaint, HotFlatFramesOfTheVerticalColumn) {
  // A single border gives hot-flat buttons. Kind 6 (button 1): a full
  // shadow frame; kind 7 (button 0): shadow left, right and bottom, its
  // top row in the face colour.
  Set(sbpVert, false);
  Calc(21);
  ASSERT_EQ(vi_.ButtonsInfo[0]->Data.Style, btsHotFlat);
  Paint(vi_);
  const TRect b0 = vi_.ButtonsInfo[0]->Bounds, b1 = vi_.ButtonsInfo[1]->Bounds;
  const int w = b0.Width();
  EXPECT_EQ(Row(b1.Top, b1.Left, b1.Right), std::string(static_cast<size_t>(w), 'S'));
  EXPECT_EQ(Row(b1.Bottom - 1, b1.Left, b1.Right), std::string(static_cast<size_t>(w), 'S'));
  // Button 1 ends right above with a full shadow line, so button 0 leaves its own top row open
  // between the side lines, and the edge is not drawn twice.
  EXPECT_EQ(Row(b0.Top, b0.Left, b0.Right), "S" + std::string(static_cast<size_t>(w - 2), 'F') + "S");
  EXPECT_EQ(Row(b0.Bottom - 1, b0.Left, b0.Right), std::string(static_cast<size_t>(w), 'S'));
}

TEST_F(SpinPaint, UltraFlatHotFramesByKind) {
  // An ultra-flat editor; the mouse over one button makes it hot. 'b' the
  // border colour, 'o' the hot face.
  style_->SetBorderStyle(uc::cbsUltraFlat);
  auto legend = pgt::SystemLegend();
  // Both entries are added to a local copy of the legend and replace the letter of any system
  // colour with the same value, so expected strings use b and o for these pixels.
  legend[pg::ColorToRGB(GetHotButtonColor(false, false))] = 'o';
  legend[pg::ColorToRGB(GetEditButtonBorderColor(false))] = 'b';
  struct Case {
    TcxSpinEditButtonsPosition position;
    int button;
    const char* top_row;  // the button's top row, first, second and last pixels
    const char* left_column;  // the button's left column, top, second and bottom pixels
  };
  const Case cases[] = {
      {sbpHorzRight, 1, "bob", "bbb"},      // kind 1: left and right
      {sbpHorzLeftRight, 1, "oob", "ooo"},  // kind 0: right only
      {sbpVert, 0, "bbb", "bbb"},           // kind 6: top and left
  };
  for (const Case& k : cases) {
    Set(k.position, false);
    Calc(21);
    const TRect b = vi_.ButtonsInfo[static_cast<size_t>(k.button)]->Bounds;
    // The first calculation only finds the button; the second one puts the mouse at its centre to
    // make it hot. For button 1 of sbpHorzRight, 90 to 99 across and 1 to 20 down, that is the
    // point (94, 10).
    Calc(21, {b.Left + b.Width() / 2, b.Top + b.Height() / 2});
    ASSERT_EQ(vi_.ButtonsInfo[static_cast<size_t>(k.button)]->ButtonVisibleState, 3);
    ASSERT_EQ(vi_.ButtonsInfo[0]->Data.Style, btsUltraFlat);
    Paint(vi_);
    const auto grid = pgt::Grid(bitmap_.Image(), legend);
    const std::string& top = grid[static_cast<size_t>(b.Top)];
    // Three pixels are enough: the first and last show the side lines, and the second shows
    // whether the line runs along the edge or the hot face begins there. The left column is
    // sampled in the same way.
    const std::string got_top{top[static_cast<size_t>(b.Left)], top[static_cast<size_t>(b.Left + 1)],
                              top[static_cast<size_t>(b.Right - 1)]};
    const std::string got_left{grid[static_cast<size_t>(b.Top)][static_cast<size_t>(b.Left)],
                               grid[static_cast<size_t>(b.Top + 1)][static_cast<size_t>(b.Left)],
                               grid[static_cast<size_t>(b.Bottom - 1)][static_cast<size_t>(b.Left)]};
    EXPECT_EQ(got_top, k.top_row) << int(k.position);
    EXPECT_EQ(got_left, k.left_column) << int(k.position);
  }
}

TEST_F(SpinPaint, SeparatorInTheBackgroundColour) {
  Set(sbpVert, false);
  auto d = std::make_unique<ThemedSpinViewData>(&props_, style_.get(), false);
  d->NativeThemeForTests = true;  // gives button 0 a theme part
  d->Calculate(&canvas_, {0, 0, 100, 21}, {-1, -1}, pg::mbLeft, 0, &vi_, false);
  // A colour chosen to stand out: in the legend it is X, so the row read below shows that the
  // separator takes the view info's background colour.
  vi_.SetBackgroundColor(pg::clWindowFrame);
  Paint(vi_);
  const TPoint a = vi_.DelimiterLine[0], b = vi_.DelimiterLine[1];
  // A zero point would mean that there is no separator, and the row read next would then lie at
  // the bitmap's corner.
  ASSERT_NE(a, TPoint{});
  // The end point belongs to the line, so the range and the expected length both add one.
  EXPECT_EQ(Row(a.Y, a.X, b.X + 1), std::string(static_cast<size_t>(b.X + 1 - a.X), 'X'));
  // Not drawn when button 0 draws itself.
  vi_.OnCustomDrawButton = [](int index) { return index == 0; };
  vi_.SetBackgroundColor(pg::clBtnFace);
  canvas_.FillRect(TRect{a.X, a.Y, b.X + 1, a.Y + 1}, pg::clWindow);
  vi_.OnCustomDrawButton = [](int index) { return index == 0; };
  Paint(vi_);
  EXPECT_EQ(Count(TRect{a.X, a.Y, b.X + 1, a.Y + 1}, pg::clWindowFrame), 0);
}

}  // namespace
}  // namespace ui::editors
