// Text through the canvas, checked by geometry: which output path is taken,
// where and in which colours the text is placed, and measured rectangles.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ui/core/canvas.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;

// Records every text output with the state it was made in.
class TextOutputCanvas : public TcxCanvas {
 public:
  using TcxCanvas::TcxCanvas;
  // A copy of one output call, taken before the text is drawn, so later changes to the font, brush
  // or rectangle don't reach it.
  struct Output {
    bool multi_line;
    TRect rect;
    TPoint at;  // single-line path: the text's top-left
    uint32_t flags;  // DrawText flags or ExtTextOut options
    TColor font_color;
    gui::TBrushStyle brush_style;
  };
  std::vector<Output> outputs;

 protected:
  void OutputMultiLineText(const std::string& text, TRect& r, uint32_t dt_flags) override {
    // Recorded before the call is passed on, because the rectangle is a non-const reference that
    // the base method may change.
    outputs.push_back({true, r, {}, dt_flags, Font()->Color(), Brush()->Style()});
    TcxCanvas::OutputMultiLineText(text, r, dt_flags);
  }
  void OutputSingleLineText(int32_t x, int32_t y, uint32_t options, const TRect& r, const std::string& text) override {
    outputs.push_back({false, r, {x, y}, options, Font()->Color(), Brush()->Style()});
    // The base method still runs, so the tests cover real drawing and not just the recorded
    // arguments.
    TcxCanvas::OutputSingleLineText(x, y, options, r, text);
  }
};

class CanvasText : public ::testing::Test {
 protected:
  // The tests' rectangles and expected positions are chosen for this 200 by 100 size and the
  // default font.
  CanvasText() : bitmap_(200, 100), canvas_(bitmap_.Canvas()) {}
  gui::TBitmap bitmap_;
  TextOutputCanvas canvas_;
};

TEST(TextFlagsTest, LibraryFlagsConvertToThePlatformsFlags) {
  struct Case {
    int flags;
    uint32_t dt;
  };
  // Two flags work by their absence: DT_NOPREFIX is set unless cxShowPrefix is given, and
  // cxWordBreak brings DT_EDITCONTROL, which lets long words break between characters, unless
  // cxDontBreakChars is given. Left and top add no bits.
  const Case cases[] = {
      {cxAlignLeft | cxAlignTop, gui::DT_NOPREFIX},
      {cxShowPrefix, 0},
      {cxAlignRight | cxAlignBottom | cxSingleLine, gui::DT_NOPREFIX | gui::DT_RIGHT | gui::DT_BOTTOM | gui::DT_SINGLELINE},
      {cxAlignHCenter | cxAlignVCenter | cxDontClip | cxExpandTabs,
       gui::DT_NOPREFIX | gui::DT_CENTER | gui::DT_VCENTER | gui::DT_NOCLIP | gui::DT_EXPANDTABS},
      {cxWordBreak, gui::DT_NOPREFIX | gui::DT_WORDBREAK | gui::DT_EDITCONTROL},
      {cxWordBreak | cxDontBreakChars, gui::DT_NOPREFIX | gui::DT_WORDBREAK},
      {cxWordBreak | cxDontBreakChars | cxNoFullWidthCharBreak,
       gui::DT_NOPREFIX | gui::DT_WORDBREAK | gui::DT_NOFULLWIDTHCHARBREAK},
      {cxShowEndEllipsis | cxDontPrint | cxShowPathEllipsis,
       gui::DT_NOPREFIX | gui::DT_END_ELLIPSIS | gui::DT_CALCRECT | gui::DT_PATH_ELLIPSIS},
  };
  for (const Case& c : cases) EXPECT_EQ(cxFlagsToDTFlags(c.flags), c.dt) << c.flags;
}

TEST_F(CanvasText, SingleLineFlagsTakeTheSingleLinePathAndEllipsisTheMultiLineOne) {
  const TRect r = gui::Rect(10, 10, 190, 90);
  canvas_.DrawText("Scan interval", r, cxAlignLeft | cxAlignTop | cxSingleLine);
  canvas_.DrawText("Scan interval", r, cxAlignLeft | cxAlignTop | cxSingleLine | cxShowEndEllipsis);
  // A prefix character needs the platform's DrawText to interpret it, so this takes the multi-line
  // path despite cxSingleLine.
  canvas_.DrawText("Scan interval", r, cxAlignLeft | cxAlignTop | cxSingleLine | cxShowPrefix);
  canvas_.DrawText("Scan interval", r, cxAlignLeft | cxAlignTop);
  canvas_.DrawText("", r, cxSingleLine);  // empty: nothing
  // Five calls but four outputs, as the empty text never reaches an output method.
  ASSERT_EQ(canvas_.outputs.size(), 4u);
  EXPECT_FALSE(canvas_.outputs[0].multi_line);
  EXPECT_EQ(canvas_.outputs[0].at, (TPoint{10, 10}));
  EXPECT_EQ(canvas_.outputs[0].flags, 0u);  // it fits: not clipped
  EXPECT_TRUE(canvas_.outputs[1].multi_line);
  // DT_NOCLIP is there although cxDontClip was not passed.
  EXPECT_EQ(canvas_.outputs[1].flags, gui::DT_NOPREFIX | gui::DT_SINGLELINE | gui::DT_END_ELLIPSIS | gui::DT_NOCLIP);
  EXPECT_TRUE(canvas_.outputs[2].multi_line);
  EXPECT_TRUE(canvas_.outputs[3].multi_line);
}

TEST_F(CanvasText, SingleLinesAreAlignedInsideTheRectangleAndClippedWhenTheyDoNotFit) {
  // Measured with the same canvas and font as the drawing, so the expected positions don't depend
  // on which font is installed.
  const TSize extent = canvas_.TextExtent("Wide text");
  const TRect r = gui::Rect(0, 0, 101, 41);
  canvas_.DrawText("Wide text", r, cxSingleLine | cxAlignRight | cxAlignBottom);
  canvas_.DrawText("Wide text", r, cxSingleLine | cxAlignHCenter | cxAlignVCenter);
  // Aligning right in 5 pixels would put the start at 5 - extent.cx, left of the rectangle, so the
  // text begins at 0 and is clipped instead.
  canvas_.DrawText("Wide text", gui::Rect(0, 0, 5, 5), cxSingleLine | cxAlignRight);
  ASSERT_EQ(canvas_.outputs.size(), 3u);
  EXPECT_EQ(canvas_.outputs[0].at, (TPoint{101 - extent.cx, 41 - extent.cy}));
  EXPECT_EQ(canvas_.outputs[1].at, (TPoint{(101 - extent.cx) / 2, (41 - extent.cy) / 2}));
  EXPECT_EQ(canvas_.outputs[2].at, (TPoint{0, 0}));  // wider than R: stays at the left
  EXPECT_EQ(canvas_.outputs[2].flags, gui::ETO_CLIPPED);
}

TEST_F(CanvasText, DisabledTextIsDrawnTwiceHighlightBelowRightThenShadow) {
  canvas_.Font()->SetColor(0x123456);
  const TRect r = gui::Rect(20, 20, 180, 80);
  canvas_.DrawText("Off", r, cxSingleLine | cxAlignRight, false);
  // One disabled call makes two outputs, and their order matters: the shadow has to lie on top of
  // the highlight.
  ASSERT_EQ(canvas_.outputs.size(), 2u);
  const TSize extent = canvas_.TextExtent("Off");
  const auto& first = canvas_.outputs[0];
  const auto& second = canvas_.outputs[1];
  EXPECT_EQ(first.font_color, gui::clBtnHighlight);
  // A clear brush keeps the background behind the letters unpainted.
  EXPECT_EQ(first.brush_style, gui::TBrushStyle::bsClear);
  EXPECT_EQ(first.rect, gui::OffsetRect(r, 1, 1));
  // The pass works in the rectangle moved by 1, whose right edge is 181. Less the free pixel, the
  // text starts at 180 - extent.cx, while the shadow pass starts at 179 - extent.cx and one row
  // higher.
  EXPECT_EQ(first.at, (TPoint{r.Right + 1 - extent.cx - 1, 21}));  // the shadow pixel is kept free
  EXPECT_EQ(second.font_color, gui::clBtnShadow);
  EXPECT_EQ(second.rect, r);
  EXPECT_EQ(second.at, (TPoint{r.Right - extent.cx - 1, 20}));
  // Both passes change the font colour, so the caller's font and brush must be back afterwards.
  EXPECT_EQ(canvas_.Font()->Color(), 0x123456);
  EXPECT_EQ(canvas_.Brush()->Style(), gui::TBrushStyle::bsSolid);
}

TEST_F(CanvasText, TextNearTheEndOfTheCoordinateRangeIsCentredWithoutOverflow) {
  const TRect r = gui::Rect(INT32_MAX - 100, INT32_MAX - 40, INT32_MAX, INT32_MAX);
  const TSize extent = canvas_.TextExtent("Off");
  const int line = canvas_.TextHeight("Wg");
  canvas_.DrawText("Off", r, cxSingleLine | cxAlignHCenter | cxAlignVCenter);
  canvas_.DrawText("one\ntwo", r, cxAlignVCenter);
  ASSERT_EQ(canvas_.outputs.size(), 2u);
  // Centring halves left + right, which is 2 * INT32_MAX - 100 here and does not fit in 32 bits,
  // so the expected values are worked out in 64 bits.
  const int64_t twice_right = int64_t{INT32_MAX} * 2;
  EXPECT_EQ(canvas_.outputs[0].at, (TPoint{static_cast<int32_t>((twice_right - 100 - extent.cx) / 2),
                                           static_cast<int32_t>((twice_right - 40 - extent.cy) / 2)}));
  // The block is two lines high, so its top lies one line above the middle of the rectangle.
  EXPECT_EQ(canvas_.outputs[1].rect.Top, static_cast<int32_t>((twice_right - 40 - 2 * line) / 2));
}

TEST_F(CanvasText, MultiLineBlocksMoveTheirTopForBottomAndCentreAlignment) {
  const int line = canvas_.TextHeight("Wg");
  const TRect r = gui::Rect(0, 0, 200, 100);
  canvas_.DrawText("one\ntwo", r, cxAlignBottom);
  canvas_.DrawText("one\ntwo", r, cxAlignVCenter);
  // Adds two outputs, numbers 2 and 3, so the call after it is number 4.
  canvas_.DrawText("one\ntwo", r, cxAlignBottom, false);
  // End ellipsis with word break: the block is R's height in whole lines.
  canvas_.DrawText("one two", r, cxAlignBottom | cxWordBreak | cxShowEndEllipsis);
  ASSERT_EQ(canvas_.outputs.size(), 5u);
  EXPECT_EQ(canvas_.outputs[0].rect.Top, 100 - 2 * line);
  EXPECT_EQ(canvas_.outputs[1].rect.Top, (100 - 2 * line) / 2);
  // A disabled block counts one row more for the shadow, 2 * line + 1. The shadow pass starts at
  // 100 less that, and the highlight pass one row lower.
  EXPECT_EQ(canvas_.outputs[2].rect.Top, 101 - (2 * line + 1));  // highlight pass, moved by +1
  EXPECT_EQ(canvas_.outputs[3].rect.Top, 100 - (2 * line + 1));
  // The integer division drops the partial line: with a line height of 15 the block would be 6 *
  // 15 = 90 high and start at 10.
  EXPECT_EQ(canvas_.outputs[4].rect.Top, 100 - 100 / line * line);
}

TEST_F(CanvasText, CalculateTextRectMovesTheMeasuredRectangleByTheAlignment) {
  const TSize extent = canvas_.TextExtent("abc");
  struct Case {
    int flags;
    TPoint offset;
  };
  const Case cases[] = {
      {cxAlignLeft | cxAlignTop, {0, 0}},
      {cxAlignHCenter | cxAlignVCenter, {(100 - extent.cx) / 2, (50 - extent.cy) / 2}},
      {cxAlignRight | cxAlignBottom, {100 - extent.cx, 50 - extent.cy}},
  };
  for (const Case& c : cases) {
    // The rectangle is both the space to align in, 100 by 50, and the result, so each case needs a
    // new one.
    TRect r = gui::Rect(10, 20, 110, 70);
    canvas_.CalculateTextRect("abc", r, c.flags | cxSingleLine);
    // Just the measured size remains, moved inside the old rectangle: right and bottom alignment
    // shift it by 100 - extent.cx and 50 - extent.cy.
    EXPECT_EQ(r, gui::Bounds(10 + c.offset.X, 20 + c.offset.Y, extent.cx, extent.cy)) << c.flags;
  }
  TRect empty = gui::Rect(5, 5, 50, 50);
  canvas_.CalculateTextRect("", empty, cxAlignLeft);
  // Empty text collapses the rectangle to zero size at its top-left corner and does not leave it
  // as it was.
  EXPECT_EQ(empty, gui::Rect(5, 5, 5, 5));
  TRect no_width = gui::Rect(5, 5, 5, 50);  // widened to one pixel, so words break
  canvas_.CalculateTextRect("ab cd", no_width, cxWordBreak);
  EXPECT_EQ(no_width.Bottom - no_width.Top, 4 * extent.cy);  // a character a line for "ab", "cd"
}

TEST_F(CanvasText, SetFontAngleRotatesTheFontAndScreenMeasuresHeights) {
  canvas_.SetFontAngle(270);
  // The logical font counts tenths of a degree, so 270 becomes 2700.
  EXPECT_EQ(canvas_.Font()->Handle()->Log().escapement, 2700);
  // Asks for TrueType fonts, since raster fonts can't be relied on to rotate.
  EXPECT_EQ(canvas_.Font()->Handle()->Log().out_precision, gui::OUT_TT_ONLY_PRECIS);
  canvas_.SetFontAngle(0);
  EXPECT_EQ(canvas_.Font()->Handle()->Log().escapement, 0);
  gui::TFont font;
  font.SetSize(20);
  const int big = GetFontTextHeight(&font);
  EXPECT_GT(big, GetFontTextHeight(&font, "Wg", 8));
  // Measures again through a separate bitmap canvas, which also shows that the call with 8 left
  // the font's own size of 20 in place.
  EXPECT_EQ(big, [&] {
    gui::TBitmap b(1, 1);
    b.Canvas()->Font()->Assign(&font);
    return b.Canvas()->TextHeight("Wg");
  }());
  EXPECT_FALSE(GetScreenCanvas()->Canvas()->HandleAllocated());  // released after measuring
}

}  // namespace
}  // namespace ui::core
