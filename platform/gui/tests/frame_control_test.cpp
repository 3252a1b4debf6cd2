#include "platform/gui/frame_control.h"

#include <gtest/gtest.h>

#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

using Rows = std::vector<std::string>;

Rows Draw(const TRect& r, uint32_t kind, uint32_t state, int size = 9, bool* drawn = nullptr) {
  testing::DistinctSysColors colors;
  QImage image = testing::WhiteImage(size, size);
  DeviceContext dc(&image);
  const bool result = DrawFrameControl(&dc, r, kind, state);
  if (drawn != nullptr) *drawn = result;
  dc.Flush();
  return testing::Grid(image, testing::SystemLegend());
}

TEST(DrawFrameControlTest, ScrollButtonsInTheClassicLook) {
  struct Case {
    uint32_t state;
    Rows rows;
  };
  const Case cases[] = {
      {DFCS_SCROLLUP,
       {"LLLLLLLLD", "LHHHHHHSD", "LHFFFFFSD", "LHFFTFFSD", "LHFTTTFSD", "LHFFFFFSD", "LHFFFFFSD", "LSSSSSSSD",
        "DDDDDDDDD"}},
      // Pushed: the arrow one pixel right and down.
      {DFCS_SCROLLRIGHT | DFCS_PUSHED,
       {"LLLLLLLLD", "LHHHHHHSD", "LHFFFFFSD", "LHFFFFFSD", "LHFFTFFSD", "LHFFTTFSD", "LHFFTFFSD", "LSSSSSSSD",
        "DDDDDDDDD"}},
      // Flat and inactive: a shadow frame and an engraved arrow.
      {DFCS_SCROLLDOWN | DFCS_FLAT | DFCS_INACTIVE,
       {"SSSSSSSSS", "SFFFFFFFS", "SFFFFFFFS", "SFFSSSFFS", "SFFFSHHFS", "SFFFFHFFS", "SFFFFFFFS", "SFFFFFFFS",
        "SSSSSSSSS"}},
      {DFCS_SCROLLLEFT | DFCS_FLAT,
       {"SSSSSSSSS", "SFFFFFFFS", "SFFFFFFFS", "SFFFTFFFS", "SFFTTFFFS", "SFFFTFFFS", "SFFFFFFFS", "SFFFFFFFS",
        "SSSSSSSSS"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Draw(Rect(0, 0, 9, 9), DFC_SCROLL, c.state), c.rows) << c.state;
}

TEST(DrawFrameControlTest, OtherKindsAndEmptyRectanglesDrawNothing) {
  const Rows white(9, std::string(9, '.'));
  bool drawn = true;
  EXPECT_EQ(Draw(Rect(0, 0, 9, 9), DFC_BUTTON, 0, 9, &drawn), white);
  EXPECT_FALSE(drawn);
  EXPECT_EQ(Draw(Rect(4, 4, 4, 9), DFC_SCROLL, 0, 9, &drawn), white);
  EXPECT_FALSE(drawn);
}

// A rectangle wider than 32 bits: the arrow is centred on its true middle
// (x = -1 here), nothing overflows.
TEST(DrawFrameControlTest, RectanglesWiderThan32Bits) {
  const Rows expected = {"LLLLLLLLL", "HHHHHHHHH", "FFFFFFFFF", "FFFFFFFFF", "TFFFFFFFF",
                         "FFFFFFFFF", "FFFFFFFFF", "SSSSSSSSS", "DDDDDDDDD"};
  EXPECT_EQ(Draw(Rect(INT32_MIN, 0, INT32_MAX, 9), DFC_SCROLL, DFCS_SCROLLUP), expected);
}

}  // namespace
// The size grip: ridges of one highlight and two shadow diagonals, counted
// from the corner, in the square of the smaller side; nothing elsewhere.
TEST(DrawFrameControlTest, SizeGripRidgesInTheBottomRightSquare) {
  const Rows expected = {".........", ".........", "........S", ".......SS", "......SS.",
                         ".....SS.H", "....SS.HS", "...SS.HSS", "..SS.HSS."};
  EXPECT_EQ(Draw(Rect(0, 2, 9, 9), DFC_SCROLL, DFCS_SCROLLSIZEGRIP), expected);
  // Only what fits the square: a 3-pixel grip has the two shadow diagonals.
  const Rows small = {".........", ".........", ".........", ".........", ".........",
                      ".........", "........S", ".......SS", "......SS."};
  EXPECT_EQ(Draw(Rect(6, 6, 9, 9), DFC_SCROLL, DFCS_SCROLLSIZEGRIP), small);
}

}  // namespace platform::gui
