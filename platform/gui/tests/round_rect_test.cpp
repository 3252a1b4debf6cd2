#include "platform/gui/round_rect.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/gui/device_context.h"
#include "platform/gui/frame_control.h"
#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

// Shapes at the ends of the coordinate range: the neighbour tests of the
// outline and the dot of a radio image step one pixel beyond the
// rectangle, which must not overflow (the sanitizers trap it).
TEST(RoundRectTest, ShapesAtTheEndsOfTheCoordinateRange) {
  QImage image = testing::WhiteImage(4, 4);
  DeviceContext dc(&image);
  const HBRUSH black = BlackBrush();
  const TRect corners[] = {{INT32_MIN, INT32_MIN, INT32_MIN + 6, INT32_MIN + 6},
                           {INT32_MAX - 6, INT32_MAX - 6, INT32_MAX, INT32_MAX}};
  for (const TRect& r : corners) {
    EXPECT_TRUE(RoundRect(&dc, r, 5, 5, black, &black));
    EXPECT_TRUE(RoundRectContains(r, 5, 5, r.Left + 3, r.Top + 3));
    for (const uint32_t state : {DFCS_BUTTONRADIOIMAGE | DFCS_CHECKED, uint32_t{DFCS_BUTTONRADIOMASK}})
      EXPECT_TRUE(DrawFrameControl(&dc, {r.Left, r.Top, r.Left + 2, r.Top + 2}, DFC_BUTTON, state));
    EXPECT_TRUE(DrawFrameControl(&dc, {r.Right - 2, r.Bottom - 2, r.Right, r.Bottom}, DFC_BUTTON,
                                 DFCS_BUTTONRADIOIMAGE | DFCS_CHECKED));
  }
  dc.Flush();
  // Nothing reached the image.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

}  // namespace
}  // namespace platform::gui
