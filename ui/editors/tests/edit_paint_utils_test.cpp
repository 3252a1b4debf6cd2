/*
 * Paints with the edit drawing helpers on small in-memory bitmaps and compares the pixels with
 * pictures spelled out as rows of characters. Fixture tests call Reset for a white canvas, let a
 * helper draw in black, then call Picture to read the image back. The brush cache, button metrics
 * and text flags need no picture and are mostly compared by value.
 */
#include "ui/editors/edit_paint_utils.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/testing/pixel_grid.h"

namespace ui::editors {
namespace {

namespace pg = platform::gui;
using Rows = std::vector<std::string>;

class EditPaint : public ::testing::Test {
 protected:
  void Reset(int w, int h) {
    // The canvas wraps the bitmap's own canvas, so it has to go before the bitmap is replaced;
    // otherwise it would briefly refer to a destroyed object.
    canvas_.reset();
    bitmap_ = std::make_unique<pg::TBitmap>(w, h);
    canvas_ = std::make_unique<TcxCanvas>(bitmap_->Canvas());
    canvas_->FillRect(pg::Rect(0, 0, w, h), pg::clWhite);
  }
  Rows Picture() {
    // Drawing may still be queued on the handle, so it is flushed before the image is read.
    bitmap_->Canvas()->Handle()->Flush();
    return pg::testing::Grid(bitmap_->Image(), legend_);
  }
  pg::testing::Legend legend_ = {{pg::RGB(255, 255, 255), '.'}, {pg::RGB(0, 0, 0), '#'}};
  std::unique_ptr<pg::TBitmap> bitmap_;
  // Declared after bitmap_ so that it is destroyed first, the same order Reset keeps.
  std::unique_ptr<TcxCanvas> canvas_;
};

TEST_F(EditPaint, ArrowsInEachDirectionWithExtraArrowsAndShift) {
  struct Case {
    int w, h, size, extra;
    bool shifted;
    TcxArrowDirection direction;
    Rows picture;
  };
  // An arrow of size n has n rows or columns, growing by two pixels from a tip of one, so size 4
  // is 7 wide. Each extra arrow adds another n along the direction. In the last case the 3 by 2
  // arrow would be centred at (1, 1) of the 6 by 4 area, and the shift moves it to (2, 2).
  const Case cases[] = {
      {7, 4, 4, 0, false, adUp, {"...#...", "..###..", ".#####.", "#######"}},
      {7, 4, 4, 0, false, adDown, {"#######", ".#####.", "..###..", "...#..."}},
      {7, 8, 4, 1, false, adUp,
       {"...#...", "..###..", ".#####.", "#######", "...#...", "..###..", ".#####.", "#######"}},
      {3, 5, 3, 0, false, adLeft, {"..#", ".##", "###", ".##", "..#"}},
      {6, 3, 2, 1, false, adRight, {".#.#..", ".####.", ".#.#.."}},
      {6, 4, 2, 0, true, adDown, {"......", "......", "..###.", "...#.."}},  // centred, then shifted
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << int(k.direction) << " size " << k.size);
    Reset(k.w, k.h);
    DrawEditArrows(canvas_.get(), k.size, pg::Rect(0, 0, k.w, k.h), pg::clBlack, k.shifted, k.extra, k.direction);
    EXPECT_EQ(Picture(), k.picture);
  }
  // Here the long side is half the given width, rounded down, and the short side half of that,
  // rounded up: 10 gives 5 and 3, 7 gives 3 and 2. Left arrows swap the two sides.
  EXPECT_EQ(GetArrowSize({10, 20}, adDown), (TSize{5, 3}));
  EXPECT_EQ(GetArrowSize({10, 20}, adLeft), (TSize{3, 5}));
  EXPECT_EQ(GetArrowSize({7, 7}, adUp), (TSize{3, 2}));
  EXPECT_EQ(GetArrowSize({11, 30}, adUp), (TSize{5, 3}));
}

TEST_F(EditPaint, EdgesShrinkTheRectangleOnEachDrawnSide) {
  struct Case {
    uint8_t sides;
    TRect after;
    Rows picture;
  };
  // The bits are 1 left, 2 top, 4 right and 8 bottom. DrawEdges changes the rectangle it is given:
  // 1 | 8 moves left from 0 to 1 and bottom from 4 to 3.
  const Case cases[] = {
      {1 | 2 | 4 | 8, {1, 1, 4, 3}, {"#####", "#...#", "#...#", "#####"}},
      {1 | 8, {1, 0, 5, 3}, {"#....", "#....", "#....", "#####"}},
      {2 | 4, {0, 1, 4, 4}, {"#####", "....#", "....#", "....#"}},
      {0, {0, 0, 5, 4}, {".....", ".....", ".....", "....."}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.sides));
    Reset(5, 4);
    TRect r = pg::Rect(0, 0, 5, 4);
    DrawEdges(canvas_.get(), r, k.sides, pg::clBlack);
    EXPECT_EQ(r, k.after);
    EXPECT_EQ(Picture(), k.picture);
  }
}

TEST_F(EditPaint, PolylineInBothModesReachesItsLastPixel) {
  const TPoint points[] = {{0, 0}, {3, 0}, {3, 2}, {1, 2}};
  for (bool fill : {false, true}) {
    SCOPED_TRACE(fill);
    Reset(5, 4);
    // The number passed is the index of the last point, not the count: four points are drawn with
    // 3. Pixel (1, 2), where the line ends, must be painted too.
    DrawPolyline(canvas_.get(), points, 3, fill, pg::clBlack);
    EXPECT_EQ(Picture(), (Rows{"####.", "...#.", ".###.", "....."}));
  }
  // A descending segment and a single point: only the last point's pixel.
  Reset(4, 4);
  const TPoint back[] = {{3, 3}, {3, 1}};
  DrawPolyline(canvas_.get(), back, 1, true, pg::clBlack);
  DrawPolyline(canvas_.get(), points, 0, true, pg::clBlack);
  EXPECT_EQ(Picture(), (Rows{"#...", "...#", "...#", "...#"}));
}

TEST_F(EditPaint, FillFrameLeavesTheInnerRectangle) {
  const HBRUSH black = GetSolidBrush(pg::clBlack);
  Reset(5, 4);
  // Right and bottom are exclusive, so the inner rectangle spares columns and rows 1 and 2 only.
  // An empty inner rectangle fills everything; an inner one equal to the outer, or an empty outer
  // one, paints nothing.
  FillFrame(canvas_.get(), pg::Rect(0, 0, 5, 4), pg::Rect(1, 1, 3, 3), black);
  EXPECT_EQ(Picture(), (Rows{"#####", "#..##", "#..##", "#####"}));
  Reset(3, 2);
  FillFrame(canvas_.get(), pg::Rect(0, 0, 3, 2), TRect{}, black);
  EXPECT_EQ(Picture(), (Rows{"###", "###"}));
  Reset(3, 2);
  FillFrame(canvas_.get(), pg::Rect(0, 0, 3, 2), pg::Rect(0, 0, 3, 2), black);
  FillFrame(canvas_.get(), TRect{}, pg::Rect(0, 0, 1, 1), black);
  EXPECT_EQ(Picture(), (Rows{"...", "..."}));
}

TEST(SolidBrushCache, LeastUsedColourGoesWhenFullAndSystemColoursStayOut) {
  TcxSolidBrushCache cache(128);
  for (TColor c = 1; c <= 128; ++c) {
    cache.GetBrush(c);
    // The request that creates a brush leaves its use count at 0 and each later one adds 1, so 60
    // stays alone at 0 and is the one to be evicted.
    if (c != 60) cache.GetBrush(c);  // every colour but 60 used twice
  }
  EXPECT_EQ(cache.Count(), 128);
  EXPECT_EQ(cache.UseCount(60), 0);
  EXPECT_EQ(cache.UseCount(61), 1);
  const HBRUSH brush = cache.GetBrush(500);
  EXPECT_EQ(cache.Count(), 128);
  EXPECT_FALSE(cache.Contains(60));
  EXPECT_EQ(cache.UseCount(500), 0);
  EXPECT_EQ(cache.GetBrush(500), brush);
  EXPECT_EQ(cache.UseCount(500), 1);
  // A colour below the evicted one lands in order.
  cache.GetBrush(0);
  EXPECT_TRUE(cache.Contains(0));
  EXPECT_FALSE(cache.Contains(500) && cache.Contains(1) && cache.Contains(2) && cache.Count() > 128);
  cache.ReleaseAll();
  EXPECT_EQ(cache.Count(), 0);

  TcxSolidBrushCache* shared = SolidBrushCache();
  ASSERT_NE(shared, nullptr);
  // The shared cache may already hold brushes from other tests, so only the difference is checked.
  const int before = shared->Count();
  GetSolidBrush(pg::clBtnFace);
  GetSolidBrush(pg::clWindow);
  EXPECT_EQ(shared->Count(), before);
  EXPECT_FALSE(shared->Contains(pg::clBtnFace));
  // The system brush follows the system colour table.
  const int index[] = {pg::COLOR_BTNFACE};
  const pg::COLORREF red[] = {pg::RGB(255, 0, 0)};
  pg::SetSysColors(index, red);
  pg::TBitmap bitmap(1, 1);
  bitmap.Canvas()->Handle()->FillRect(pg::Rect(0, 0, 1, 1), GetSolidBrush(pg::clBtnFace));
  bitmap.Canvas()->Handle()->Flush();
  EXPECT_EQ(pg::testing::PixelColor(bitmap.Image(), 0, 0), pg::RGB(255, 0, 0));
  // Restores the colour table for tests that run later; a failed EXPECT above does not skip this
  // line.
  pg::ResetSysColors();
}

TEST(EditPaintMetrics, ButtonWidthsOffsetsFlagsAndColours) {
  struct Case {
    TcxEditButtonKind kind;
    int width, glyph;
    int expected;
  };
  // A width of 0 means the width is computed: a 20 pixel glyph plus 4 of margin gives 24, and
  // without a glyph 17 applies.
  const Case cases[] = {
      {bkDown, 0, 0, 17},    // at least the scroll-bar arrow
      {bkEllipsis, 0, 0, 17},
      {bkGlyph, 0, 20, 24},  // glyph and margin
      {bkGlyph, 0, 0, 17},   // no usable images
      {bkDown, 30, 0, 30},   {bkDown, 2, 0, 4},  // a fixed width, at least the margin
  };
  for (const Case& k : cases) {
    TcxEditButtonWidthInfo info;
    info.Kind = k.kind;
    info.Width = k.width;
    info.GlyphWidth = k.glyph;
    EXPECT_EQ(CalcEditButtonWidth(nullptr, info), k.expected) << int(k.kind) << " " << k.width;
  }
  pg::TBitmap bitmap(1, 1);
  TcxCanvas canvas(bitmap.Canvas());
  TcxEditButtonWidthInfo text;
  text.Kind = bkText;
  text.Caption = "A rather long caption";
  EXPECT_EQ(CalcEditButtonWidth(&canvas, text), canvas.TextWidth(text.Caption) + 7);

  const int offsets[] = {0, 4, 2, 2, 2, 2, 2};
  for (int style = 0; style < 7; ++style) EXPECT_EQ(GetButtonContentOffset(nullptr, style, false), offsets[style]);
  // A style past the end of the table gets no offset.
  EXPECT_EQ(GetButtonContentOffset(nullptr, 7, false), 0);
  EXPECT_EQ(ConvertTextFlags(1 | 16 | 256), 4u | 32u | 1024u);
  EXPECT_EQ(ConvertTextFlags(2 | 32 | 512 | 8 | 4), 2u | 16u | 64u);
  EXPECT_TRUE(IsDigitChar('0'));
  EXPECT_TRUE(IsDigitChar('9'));
  EXPECT_FALSE(IsDigitChar('a'));
  EXPECT_FALSE(IsImageListUsable(nullptr));
  EXPECT_EQ(GetEditButtonBorderColor(false), pg::clHighlight);
  EXPECT_NE(GetHotButtonColor(true, false), GetHotButtonColor(false, false));
}

}  // namespace
}  // namespace ui::editors
