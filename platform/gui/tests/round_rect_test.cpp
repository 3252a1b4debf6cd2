#include "platform/gui/round_rect.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/gui/device_context.h"
#include "platform/gui/frame_control.h"
#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

bool AllWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) return false;
  return true;
}

// Shapes at the ends of the coordinate range, shown on the surface by the
// window origin: the neighbour tests of the outline and the dot of a radio
// image step one pixel beyond the rectangle, which must not overflow (the
// sanitizers trap it).
TEST(RoundRectTest, ShapesAtTheEndsOfTheCoordinateRange) {
  const HBRUSH black = BlackBrush();
  struct Case {
    TRect r;
    TPoint origin;  // the logical point at the surface's top left
  };
  const Case cases[] = {{{INT32_MIN, INT32_MIN, INT32_MIN + 6, INT32_MIN + 6}, {INT32_MIN, INT32_MIN}},
                        {{INT32_MAX - 6, INT32_MAX - 6, INT32_MAX, INT32_MAX}, {INT32_MAX - 6, INT32_MAX - 6}}};
  for (const Case& c : cases) {
    QImage image = testing::WhiteImage(6, 6);
    DeviceContext dc(&image);
    dc.SetWindowOrgEx(c.origin.X, c.origin.Y);
    EXPECT_TRUE(RoundRect(&dc, c.r, 5, 5, black, &black));
    dc.Flush();
    EXPECT_FALSE(AllWhite(image)) << c.r.Left;
    EXPECT_TRUE(RoundRectContains(c.r, 5, 5, c.r.Left + 3, c.r.Top + 3));
    for (const uint32_t state : {DFCS_BUTTONRADIOIMAGE | DFCS_CHECKED, uint32_t{DFCS_BUTTONRADIOMASK}}) {
      EXPECT_TRUE(DrawFrameControl(&dc, {c.r.Left, c.r.Top, c.r.Left + 2, c.r.Top + 2}, DFC_BUTTON, state));
      EXPECT_TRUE(DrawFrameControl(&dc, {c.r.Right - 2, c.r.Bottom - 2, c.r.Right, c.r.Bottom}, DFC_BUTTON, state));
    }
  }
}

// Only the visible part of a shape is worked on, and it is the shape's
// own: pixels match the containment test for the largest rectangle taken,
// seen through a small surface at its left edge, its top and a corner.
TEST(RoundRectTest, LargeShapesThroughASmallSurface) {
  const HBRUSH black = BlackBrush(), white = WhiteBrush();
  const int32_t side = kMaxRoundRectSide;
  const TRect r{-side / 2, -side / 2, side / 2, side / 2};
  const TPoint origins[] = {{-side / 2 - 2, -4}, {-4, -side / 2 - 2}, {-11588, -11588}};
  for (const TPoint& origin : origins) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    DeviceContext dc(&image);
    dc.SetWindowOrgEx(origin.X, origin.Y);
    ASSERT_TRUE(RoundRect(&dc, r, side - 1, side - 1, black, &white));
    dc.Flush();
    int outline = 0, inside = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int32_t lx = origin.X + x, ly = origin.Y + y;
        auto in = [&](int64_t px, int64_t py) { return RoundRectContains(r, side - 1, side - 1, int32_t(px), int32_t(py)); };
        QRgb want = qRgb(0, 0, 255);
        if (in(lx, ly)) {
          const bool edge = !in(lx - 1, ly) || !in(lx + 1, ly) || !in(lx, ly - 1) || !in(lx, ly + 1);
          want = edge ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
          ++(edge ? outline : inside);
        }
        EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << origin.X << "," << origin.Y << " at " << x << "," << y;
      }
    }
    EXPECT_GT(outline, 0) << origin.X << "," << origin.Y;
    EXPECT_GT(inside, 0) << origin.X << "," << origin.Y;
  }
}

}  // namespace
}  // namespace platform::gui
