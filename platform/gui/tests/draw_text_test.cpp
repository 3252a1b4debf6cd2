// Text is checked by geometry (measured rectangles, where pixels changed),
// never by glyph pixels.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/gui/device_context.h"
#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

using testing::WhiteImage;

// Gives the width the same context reports for the text on one line. Expected widths are built
// from it, so they follow whatever font the device has and need no fixed numbers.
int Measure(DeviceContext& dc, const std::string& text) {
  TSize size;
  dc.GetTextExtentPoint32(text, &size);
  return size.cx;
}

// The rectangle comes in by value, so the caller's copy stays as it was. DT_CALCRECT makes
// DrawText write the measured box into the local copy, which is returned, and paint nothing.
TRect Calc(DeviceContext& dc, const std::string& text, TRect r, uint32_t format) {
  dc.DrawText(text, &r, format | DT_CALCRECT);
  return r;
}

// Whether any pixel outside `inside` differs from white.
bool InkOutside(const QImage& image, const TRect& inside) {
  // Scans the whole image and skips the points PtInRect counts as inside. The right and bottom
  // edges do not belong to the rectangle, so ink on them counts as outside.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!PtInRect(inside, {x, y}) && image.pixel(x, y) != 0xFFFFFFFFu) return true;
    }
  }
  return false;
}
// Right and bottom are exclusive. There is no clamping to the image, so the rectangle passed must
// lie within it.
bool InkInside(const QImage& image, const TRect& r) {
  for (int y = r.Top; y < r.Bottom; ++y) {
    for (int x = r.Left; x < r.Right; ++x) {
      if (image.pixel(x, y) != 0xFFFFFFFFu) return true;
    }
  }
  return false;
}

TEST(DrawTextTest, MeasuringGivesTheWidestLineAndTheHeightOfAllLines) {
  DeviceContext& dc = *ScreenDC();
  TextMetric tm;
  dc.GetTextMetrics(&tm);
  ASSERT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  const int h = tm.tmHeight;
  // Left and top stay put while right and bottom are set from the text: a start of (5, 7) ends at
  // 5 plus the width and 7 plus one line height.
  EXPECT_EQ(Calc(dc, "Hello", Rect(5, 7, 5, 7), DT_SINGLELINE), Rect(5, 7, 5 + Measure(dc, "Hello"), 7 + h));
  // Both "\r\n" and "\n" end a line and the carriage return adds no width. The given width of 1000
  // shrinks to that of the widest line.
  EXPECT_EQ(Calc(dc, "ab\r\nlonger line\nc", Rect(0, 0, 1000, 0), 0),
            Rect(0, 0, Measure(dc, "longer line"), 3 * h));
  // Prefix: "&&" shows one "&", a single "&" nothing.
  EXPECT_EQ(Calc(dc, "a&&b&c", Rect(0, 0, 0, 0), DT_SINGLELINE).Right, Measure(dc, "a&bc"));
  EXPECT_EQ(Calc(dc, "a&&b", Rect(0, 0, 0, 0), DT_SINGLELINE | DT_NOPREFIX).Right, Measure(dc, "a&&b"));
  // Tabs expand to eight average widths.
  EXPECT_EQ(Calc(dc, "\tx", Rect(0, 0, 0, 0), DT_SINGLELINE | DT_EXPANDTABS).Right,
            8 * tm.tmAveCharWidth + Measure(dc, "x"));
  TRect empty = Rect(3, 3, 9, 9);
  // Empty text returns height 0 and collapses the rectangle onto its top-left corner, so (3, 3, 9,
  // 9) becomes (3, 3, 3, 3).
  EXPECT_EQ(dc.DrawText("", &empty, DT_CALCRECT), 0);
  EXPECT_EQ(empty, Rect(3, 3, 3, 3));
}

TEST(DrawTextTest, WordBreakWrapsAtBlanksAndBreaksLongWordsOnlyForEditControls) {
  DeviceContext& dc = *ScreenDC();
  TextMetric tm;
  dc.GetTextMetrics(&tm);
  // Exactly two words fit, so the four words must take two lines. The blank at the break may not
  // add to the width, or the right edge would pass the limit.
  const int width = Measure(dc, "alpha beta");
  const TRect wrapped = Calc(dc, "alpha beta alpha beta", Rect(0, 0, width, 0), DT_WORDBREAK);
  EXPECT_EQ(wrapped.Bottom, 2 * tm.tmHeight);
  EXPECT_LE(wrapped.Right, width);
  const std::string long_word = "abcdefghijklmnopqrstuvwxyz";
  const int narrow = Measure(dc, "abcdefgh");
  // Without DT_EDITCONTROL a word that is too long stays whole on its one line.
  EXPECT_EQ(Calc(dc, long_word, Rect(0, 0, narrow, 0), DT_WORDBREAK).Bottom, tm.tmHeight);
  const TRect broken = Calc(dc, long_word, Rect(0, 0, narrow, 0), DT_WORDBREAK | DT_EDITCONTROL);
  // At the width of eight letters, 26 letters need several lines. The exact number depends on the
  // letter widths, hence a lower bound.
  EXPECT_GE(broken.Bottom, 3 * tm.tmHeight);
  EXPECT_LE(broken.Right, narrow);
  // A rectangle without width still makes progress, a character a line.
  EXPECT_EQ(Calc(dc, "abc", Rect(0, 0, 0, 0), DT_WORDBREAK | DT_EDITCONTROL).Bottom, 3 * tm.tmHeight);
}

TEST(DrawTextTest, EllipsisShortensToTheRectangle) {
  DeviceContext& dc = *ScreenDC();
  // This is the width of a beginning of the path, so the full path cannot fit and has to be
  // shortened.
  const int width = Measure(dc, "C:\\Program");
  const std::string path = "C:\\Program Files\\Vendor\\Product\\file.txt";
  const TRect end = Calc(dc, path, Rect(0, 0, width, 0), DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_LE(end.Right, width);
  // Wider than the dots alone means that some of the text is kept in front of them.
  EXPECT_GT(end.Right, Measure(dc, "..."));
  // The path form keeps the last part whole even when the head shrinks away.
  const int tail = Measure(dc, "...\\file.txt");
  EXPECT_EQ(Calc(dc, path, Rect(0, 0, tail, 0), DT_SINGLELINE | DT_PATH_ELLIPSIS).Right, tail);
}

TEST(DrawTextTest, TextIsClippedToTheRectangleUnlessNoClip) {
  const std::string text = "WWWWWWWWWWWW";
  // The box is 16 wide and starts 4 pixels in from the left and top, so text that escapes it still
  // lands on the image and can be seen.
  const TRect r = Rect(4, 4, 20, 30);
  QImage clipped = WhiteImage(120, 40);
  DeviceContext dc(&clipped);
  // In transparent mode just the glyphs change pixels; no background box is painted behind them.
  dc.SetBkMode(TRANSPARENT);
  TRect box = r;
  dc.DrawText(text, &box, DT_SINGLELINE);
  EXPECT_TRUE(InkInside(clipped, r));
  EXPECT_FALSE(InkOutside(clipped, r));
  QImage free = WhiteImage(120, 40);
  DeviceContext dc2(&free);
  dc2.SetBkMode(TRANSPARENT);
  // DrawText takes the rectangle by pointer, so the second drawing starts from a fresh copy.
  box = r;
  dc2.DrawText(text, &box, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_TRUE(InkOutside(free, r));
}

TEST(DrawTextTest, SingleLinesAlignVerticallyAndReportTheirBottom) {
  QImage image = WhiteImage(100, 40);
  DeviceContext dc(&image);
  dc.SetBkMode(TRANSPARENT);
  TextMetric tm;
  dc.GetTextMetrics(&tm);
  TRect r = Rect(0, 0, 100, 40);
  // The result is the distance from the rectangle's top to the bottom of the text. With a line
  // height of 16 it would be (40 - 16) / 2 + 16 = 28.
  EXPECT_EQ(dc.DrawText("x", &r, DT_SINGLELINE | DT_VCENTER), (40 - tm.tmHeight) / 2 + tm.tmHeight);
  EXPECT_EQ(dc.DrawText("x", &r, DT_SINGLELINE | DT_BOTTOM), 40);
  EXPECT_EQ(dc.DrawText("x\ny", &r, DT_VCENTER), 2 * tm.tmHeight);  // several lines stay on top
  // Bottom alignment puts ink only in the last line's band.
  QImage bottom = WhiteImage(100, 40);
  DeviceContext dc2(&bottom);
  dc2.SetBkMode(TRANSPARENT);
  dc2.DrawText("Hx", &r, DT_SINGLELINE | DT_BOTTOM | DT_RIGHT);
  EXPECT_FALSE(InkInside(bottom, Rect(0, 0, 100, 40 - tm.tmHeight)));
  // DT_RIGHT is checked the same way: the columns left of the text's own width must stay white.
  EXPECT_FALSE(InkInside(bottom, Rect(0, 0, 100 - Measure(dc2, "Hx"), 40)));
}

TEST(DrawTextTest, RectanglesAndOriginsAtTheEndsOfTheRangeStayInIt) {
  QImage image = WhiteImage(40, 20);
  DeviceContext dc(&image);
  TextMetric tm;
  dc.GetTextMetrics(&tm);
  TRect r = Rect(INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX);
  // The rectangle is 10 high, so a taller font makes the first term negative: a height of 16 gives
  // -3 + 16 = 13. The result is relative to the top and stays small although the coordinates are
  // at their limit.
  EXPECT_EQ(dc.DrawText("x", &r, DT_SINGLELINE | DT_VCENTER), (10 - tm.tmHeight) / 2 + tm.tmHeight);
  EXPECT_EQ(dc.DrawText("x\ny", &r, DT_RIGHT | DT_EDITCONTROL | DT_WORDBREAK), 2 * tm.tmHeight);
  // Left plus the text width would pass INT32_MAX, so the right and bottom edges stop there
  // instead of wrapping to negative values.
  EXPECT_EQ(Calc(dc, "Hello", r, DT_SINGLELINE), Rect(INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX));
  // Text at the far end of an origin draws nothing here.
  dc.SetWindowOrgEx(INT32_MIN, INT32_MIN);
  r = Rect(0, 0, 40, 20);
  // With the origin at INT32_MIN, logical 0 becomes device 2^31, one more than 32 bits can hold. A
  // wrapped result could bring the text back near the image.
  dc.DrawText("WWWW", &r, DT_SINGLELINE | DT_NOCLIP);
  // Here x maps to 2^32 - 1 while y maps to 0, so the row is visible and the column alone keeps
  // the text away.
  dc.ExtTextOut(INT32_MAX, INT32_MIN, ETO_OPAQUE, &r, "WWWW");
  EXPECT_FALSE(InkInside(image, Rect(0, 0, 40, 20)));
}

TEST(DrawTextTest, OpaqueOutputFillsTheBackground) {
  QImage image = WhiteImage(40, 20);
  DeviceContext dc(&image);
  dc.SetBkColor(RGB(0, 0, 255));
  const TRect r = Rect(2, 2, 30, 18);
  // The string is empty, so the fill comes from ETO_OPAQUE and the rectangle, not from a text box.
  dc.ExtTextOut(3, 3, ETO_OPAQUE | ETO_CLIPPED, &r, "");
  EXPECT_EQ(testing::PixelColor(image, 2, 2), RGB(0, 0, 255));
  // (29, 17) is the last pixel of the half-open rectangle; column 30 must stay white.
  EXPECT_EQ(testing::PixelColor(image, 29, 17), RGB(0, 0, 255));
  EXPECT_EQ(testing::PixelColor(image, 30, 17), RGB(255, 255, 255));
  // OPAQUE mode: the text's box takes the background colour.
  QImage boxed = WhiteImage(60, 20);
  DeviceContext dc2(&boxed);
  dc2.SetBkColor(RGB(0, 0, 255));
  dc2.TextOut(0, 0, "ab");
  // The box ends with the text's measured width: its last column is blue and the next one is still
  // white.
  EXPECT_EQ(testing::PixelColor(boxed, Measure(dc2, "ab") - 1, 0), RGB(0, 0, 255));
  EXPECT_EQ(testing::PixelColor(boxed, Measure(dc2, "ab"), 0), RGB(255, 255, 255));
}

}  // namespace
}  // namespace platform::gui
