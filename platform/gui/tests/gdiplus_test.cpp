#include "platform/gui/gdiplus.h"

#include <gtest/gtest.h>

#include "platform/gui/device_context.h"

namespace platform::gui::gdiplus {
namespace {

// Stretched drawing maps destination pixel d to the source point
// start + d * source size / size and takes the pixel nearest it (the
// source's last one where that lies off the image); only the part on the surface is worked on, so a
// destination far larger than any image costs nothing more.
TEST(GdiplusTest, StretchedDrawingPicksTheNearestSourcePixel) {
  const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
  GpImage image{QImage(2, 2, QImage::Format_ARGB32)};
  for (int i = 0; i < 4; ++i) image.image.setPixel(i % 2, i / 2, colours[i]);
  struct Case {
    TRect dest;
    TRect source;
    int expected[4][4];  // index into colours, -1 the white surface
  };
  const Case cases[] = {
      // Doubled: the last row and column round past the image, to its edge.
      {{0, 0, 4, 4}, {0, 0, 2, 2}, {{0, 1, 1, 1}, {2, 3, 3, 3}, {2, 3, 3, 3}, {2, 3, 3, 3}}},
      // One column of the source, stretched: its right half rounds to the
      // pixel just past it.
      {{0, 0, 4, 4}, {0, 0, 1, 2}, {{0, 0, 1, 1}, {2, 2, 3, 3}, {2, 2, 3, 3}, {2, 2, 3, 3}}},
      // From a source one pixel narrower: every pixel, doubled.
      {{0, 0, 4, 4}, {0, 0, 1, 1}, {{0, 0, 1, 1}, {0, 0, 1, 1}, {2, 2, 3, 3}, {2, 2, 3, 3}}},
      {{1, 1, 3, 3}, {0, 0, 2, 2}, {{-1, -1, -1, -1}, {-1, 0, 1, -1}, {-1, 2, 3, -1}, {-1, -1, -1, -1}}},
      // The source's right column only.
      {{0, 0, 4, 2}, {1, 0, 2, 2}, {{1, 1, 1, 1}, {3, 3, 3, 3}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}},
      // A source reaching past the image: transparent there.
      {{0, 0, 4, 4}, {1, 1, 3, 3}, {{3, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}},
      // Centred on the surface's far corner, 2^31 wide: the surface shows
      // the lower right source pixel.
      {{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30}, {0, 0, 2, 2}, {{3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}}},
      // As wide as 32 bits allow, and one ending at the end of the range.
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 2, 2}, {{3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}}},
      {{2, 2, INT32_MAX, INT32_MAX}, {0, 0, 2, 2}, {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, 0, 0}, {-1, -1, 0, 0}}},
  };
  for (const Case& c : cases) {
    QImage surface(4, 4, QImage::Format_RGB32);
    surface.fill(Qt::white);
    DeviceContext dc(&surface);
    ASSERT_EQ(GdipDrawImageRectRect(&dc, &image, c.dest, c.source, 255), Ok);
    dc.Flush();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int want = c.expected[y][x];
        EXPECT_EQ(surface.pixel(x, y) & 0xFFFFFF, (want < 0 ? qRgb(255, 255, 255) : colours[want]) & 0xFFFFFF)
            << c.dest.Left << "," << c.dest.Right << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace platform::gui::gdiplus
