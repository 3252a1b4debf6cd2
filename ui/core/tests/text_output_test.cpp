// Drawing rows of wide text: where ink may fall (clipping, ellipsis,
// selection), bars for tiny fonts; geometry only, never glyph pixels.
#include <gtest/gtest.h>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/text_drawing.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;

class TextOutput : public ::testing::Test {
 protected:
  TextOutput() : image_(gui::testing::WhiteImage(200, 60)), dc_(&image_) {}

  // The bounding box of pixels that are not white, and of pixels of `color`.
  TRect Ink(std::optional<COLORREF> color = std::nullopt) const {
    TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = 0; x < image_.width(); ++x) {
        const COLORREF p = gui::testing::PixelColor(image_, x, y);
        if (color.has_value() ? p != *color : p == 0xFFFFFFu) continue;
        box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1), std::max(box.Bottom, y + 1)};
      }
    }
    return box;
  }
  int Width(std::u16string_view s) {
    TSize size;
    cxGetTextExtentPoint32W(&dc_, s.data(), static_cast<int>(s.size()), size);
    return size.cx;
  }

  QImage image_;
  DeviceContext dc_;
};

TEST_F(TextOutput, SelectionIsFilledOverItsCharactersOnly) {
  TRect r = gui::Rect(10, 5, 190, 55);
  TcxMultilineTextParams p;
  p.SelectionStart = 6;
  p.SelectionLength = 5;
  p.SelectionColor = static_cast<TColor>(gui::RGB(0, 0, 255));
  p.SelectedTextColor = static_cast<TColor>(gui::RGB(255, 255, 0));
  dc_.SetTextColor(gui::RGB(1, 2, 3));
  EXPECT_EQ(DrawMultilineText(&dc_, u"Hello world", r, CXTO_LEFT | CXTO_TOP, p), 1);
  EXPECT_EQ(dc_.GetTextColor(), gui::RGB(1, 2, 3));
  const TRect blue = Ink(gui::RGB(0, 0, 255));
  gui::TextMetric tm;
  dc_.GetTextMetrics(&tm);
  EXPECT_EQ(blue.Left, 10 + Width(u"Hello "));
  EXPECT_EQ(blue.Right, 10 + Width(u"Hello world"));
  EXPECT_EQ(blue.Top, 5);
  EXPECT_EQ(blue.Bottom, 5 + tm.tmHeight);
  // A selection past the text's end is cut; one starting beyond it is none.
  image_.fill(0xFFFFFFFFu);
  p.SelectionStart = 11;
  DrawMultilineText(&dc_, u"Hello world", r, 0, p);
  EXPECT_EQ(Ink(gui::RGB(0, 0, 255)).Right, INT32_MIN);
}

TEST_F(TextOutput, RowsAreClippedToTheRectangleAndEndInAnEllipsis) {
  const std::u16string text = u"The quick brown fox jumps over the lazy dog";
  TRect r = gui::Rect(20, 10, 90, 30);
  DrawMultilineText(&dc_, text, r, CXTO_END_ELLIPSIS);
  const TRect ink = Ink();
  ASSERT_GE(ink.Right, 0);
  EXPECT_GE(ink.Left, r.Left);
  EXPECT_LE(ink.Right, r.Right);
  EXPECT_GE(ink.Top, r.Top);
  EXPECT_LE(ink.Bottom, r.Bottom);
  // Wrapped rows stop at the bottom (the last one cut there).
  image_.fill(0xFFFFFFFFu);
  TRect tall = gui::Rect(20, 10, 90, 35);
  const int rows = DrawMultilineText(&dc_, text, tall, CXTO_WORDBREAK);
  gui::TextMetric tm;
  dc_.GetTextMetrics(&tm);
  EXPECT_EQ(rows, (25 + tm.tmHeight - 1) / tm.tmHeight);
  EXPECT_LE(Ink().Bottom, tall.Bottom);
  // Without clipping the text runs on past the right edge.
  image_.fill(0xFFFFFFFFu);
  TRect narrow = gui::Rect(20, 10, 60, 30);
  DrawMultilineText(&dc_, text, narrow, CXTO_NOCLIP);
  EXPECT_GT(Ink().Right, narrow.Right);
}

TEST_F(TextOutput, CalculatedRectangleHoldsTheDrawnText) {
  const std::u16string text = u"one\ntwo three\nfour";
  TRect calc = gui::Rect(30, 5, 30 + 1000, 5);
  EXPECT_EQ(DrawMultilineText(&dc_, text, calc, CXTO_CALCRECT), 3);
  EXPECT_EQ(calc.Width(), Width(u"two three"));
  TRect draw = calc;
  DrawMultilineText(&dc_, text, draw, 0);
  const TRect ink = Ink();
  EXPECT_GE(ink.Left, calc.Left);
  EXPECT_LE(ink.Right, calc.Right + 1);
  EXPECT_GE(ink.Top, calc.Top);
  EXPECT_LE(ink.Bottom, calc.Bottom);
}

TEST_F(TextOutput, TinyFontsDrawBars) {
  gui::LogFont log;
  log.height = -4;
  log.face_name = "Tahoma";
  dc_.SelectObject(gui::CreateFontIndirect(log));
  gui::TextMetric tm;
  dc_.GetTextMetrics(&tm);
  ASSERT_LT(tm.tmHeight, 6);
  dc_.SetTextColor(gui::RGB(255, 0, 0));
  TRect r = gui::Rect(0, 0, 200, 60);
  DrawMultilineText(&dc_, u"tiny tiny", r, CXTO_PATTERNEDTEXT);
  // A checkerboard bar of the row's width and the font's height.
  const TRect red = Ink(gui::RGB(255, 0, 0));
  EXPECT_EQ(red, gui::Rect(0, 0, Width(u"tiny tiny"), tm.tmHeight));
  EXPECT_NE(gui::testing::PixelColor(image_, 0, 0), gui::testing::PixelColor(image_, 1, 0));
  EXPECT_EQ(gui::testing::PixelColor(image_, 0, 0), gui::testing::PixelColor(image_, 1, 1));
}

}  // namespace
}  // namespace ui::core
