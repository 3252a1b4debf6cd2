// Pixel pictures of the canvas's frames, edges, fills and lines on small
// bitmaps, with a system colour table in which every colour is distinct.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/canvas.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using Rows = std::vector<std::string>;

// Gives each test a fresh 12 by 12 bitmap and turns the pixels drawn on it into rows of letters,
// so an expected picture can be read off the source.
class CanvasDrawing : public ::testing::Test {
 protected:
  CanvasDrawing() : bitmap_(12, 12), canvas_(bitmap_.Canvas()) {}
  Rows Picture() { return gui::testing::Grid(bitmap_.Image(), legend_); }
  // Rows [top, bottom) of the picture, columns [left, right).
  Rows Part(int left, int top, int right, int bottom) {
    // Takes the whole picture and cuts it down, so the bounds must lie inside the 12 by 12 bitmap;
    // rows are indexed without a check.
    Rows all = Picture();
    Rows out;
    for (int y = top; y < bottom; ++y) out.push_back(all[static_cast<size_t>(y)].substr(left, right - left));
    return out;
  }

  // Members are built in declaration order, so the distinct system colours are in place before the
  // legend, the bitmap and the canvas; keep this one first.
  gui::testing::DistinctSysColors colors_;
  gui::testing::Legend legend_ = [] {
    auto l = gui::testing::SystemLegend();
    // A colour value holds red in its low byte, so the 0x0000FF passed in the tests shows as 'r'
    // and 0xFF0000 as 'b'.
    l[gui::RGB(255, 0, 0)] = 'r';
    l[gui::RGB(0, 0, 255)] = 'b';
    l[gui::RGB(0, 255, 255)] = 'c';
    return l;
  }();
  gui::TBitmap bitmap_;
  TcxCanvas canvas_;
};

TEST_F(CanvasDrawing, FrameRectDrawsTheChosenSidesInTheirWidthClampedToTheRectangle) {
  struct Case {
    TcxBorders borders;
    int width;
    Rows rows;  // columns 1..6 of rows 1..5 for the frame of (1, 1, 6, 5)
  };
  // The frame's right and bottom are exclusive, so (1, 1, 6, 5) is 5 columns by 4 rows. A bottom
  // side of width 3 covers rows 5 - 3 = 2 to 4 and leaves row 1 white.
  const Case cases[] = {
      {bLeft, 1, {"r....", "r....", "r....", "r...."}},
      {bRight, 2, {"...rr", "...rr", "...rr", "...rr"}},
      {bTop, 1, {"rrrrr", ".....", ".....", "....."}},
      {bBottom, 3, {".....", "rrrrr", "rrrrr", "rrrrr"}},
      {cxBordersAll, 1, {"rrrrr", "r...r", "r...r", "rrrrr"}},
      {bLeft | bTop, 9, {"rrrrr", "rrrrr", "rrrrr", "rrrrr"}},  // wider than R: fills it
  };
  for (const Case& c : cases) {
    // Wipes the picture of the previous case, whose sides would otherwise show up in this one.
    bitmap_.Canvas()->Brush()->SetColor(gui::clWhite);
    bitmap_.Canvas()->FillRect(gui::Rect(0, 0, 12, 12));
    canvas_.FrameRect(gui::Rect(1, 1, 6, 5), 0x0000FF, c.width, c.borders);
    EXPECT_EQ(Part(1, 1, 6, 5), c.rows) << int{c.borders} << " width " << c.width;
    EXPECT_EQ(Part(0, 0, 12, 1), Rows{"............"});  // nothing outside R
    EXPECT_EQ(Part(6, 1, 7, 5), (Rows{".", ".", ".", "."}));
  }
  // The last case filled the whole rectangle with red, so pixel (3, 3) would turn black if the
  // empty rectangle drew anything. Keep the filling case last.
  canvas_.FrameRect(gui::Rect(3, 3, 3, 9), 0);  // empty: nothing
  EXPECT_EQ(Part(3, 3, 4, 4), Rows{"r"});
}

TEST_F(CanvasDrawing, FrameRect3DAndTheFourEdges) {
  // With width 2 the right and bottom sides take both corners they share with the highlight sides,
  // and of the 5 rows just 5 - 4 = 1 shows the white inside.
  canvas_.FrameRect3D(gui::Rect(0, 0, 6, 5), gui::clBtnHighlight, gui::clBtnShadow, cxBordersAll, 2);
  EXPECT_EQ(Part(0, 0, 6, 5), (Rows{"HHHHSS", "HHHHSS", "HH..SS", "SSSSSS", "SSSSSS"}));
  struct Case {
    bool sunken, outer;
    Rows rows;
  };
  // H and S are the button highlight and shadow, L and D the light and dark 3D colours. The inner
  // raised edge uses H over S and the outer one L over D; sunken swaps the pairs, giving S over H
  // outside and D over L inside.
  const Case cases[] = {
      {false, false, {"HHHS", "H..S", "SSSS"}},
      {false, true, {"LLLD", "L..D", "DDDD"}},
      {true, true, {"SSSH", "S..H", "HHHH"}},
      {true, false, {"DDDL", "D..L", "LLLL"}},
  };
  for (const Case& c : cases) {
    bitmap_.Canvas()->Brush()->SetColor(gui::clWhite);
    bitmap_.Canvas()->FillRect(gui::Rect(0, 0, 12, 12));
    canvas_.DrawEdge(gui::Rect(1, 1, 5, 4), c.sunken, c.outer);
    EXPECT_EQ(Part(1, 1, 5, 4), c.rows) << c.sunken << c.outer;
  }
  // Where top and right meet, the right side's shadow wins the corner, and the two sides not asked
  // for leave their pixels white.
  canvas_.DrawEdge(gui::Rect(6, 6, 9, 8), false, false, bTop | bRight);
  EXPECT_EQ(Part(6, 6, 9, 8), (Rows{"HHS", "..S"}));
}

TEST_F(CanvasDrawing, FramesAtTheEndsOfTheCoordinateRangeAndWiderThanItStayInIt) {
  canvas_.SetWindowOrg({INT32_MAX - 12, INT32_MIN});  // logical (INT32_MAX - 12, INT32_MIN) is device (0, 0)
  // In device pixels this is columns 2 to 11 of rows 0 to 3. Adding the width to the left edge
  // would overflow 32 bits, so the width has to be cut to the 10 columns first.
  canvas_.FrameRect(gui::Rect(INT32_MAX - 10, INT32_MIN, INT32_MAX, INT32_MIN + 4), 0x0000FF, INT32_MAX, bLeft);
  // Device columns 9 to 11, rows 6 to 11. The bottom side takes 5 of the 6 rows and the left side,
  // cut from 5 to 3 columns, keeps row 6.
  canvas_.FrameRect3D(gui::Rect(INT32_MAX - 3, INT32_MIN + 6, INT32_MAX, INT32_MIN + 12), gui::clBtnHighlight,
                      gui::clBtnShadow, bLeft | bBottom, 5);
  EXPECT_EQ(Picture(), (Rows{"..rrrrrrrrrr", "..rrrrrrrrrr", "..rrrrrrrrrr", "..rrrrrrrrrr", "............",
                             "............", ".........HHH", ".........SSS", ".........SSS", ".........SSS",
                             ".........SSS", ".........SSS"}));
}

TEST_F(CanvasDrawing, FillRectWithFrameFramesThenFillsTheInside) {
  // Without a top or right side the fill runs up to those edges: it covers columns 1 to 4 of rows
  // 0 to 2.
  canvas_.FillRectWithFrame(gui::Rect(0, 0, 5, 4), TcxViewParams{nullptr, 0xFF0000}, bLeft | bBottom, 0x0000FF, 1);
  EXPECT_EQ(Part(0, 0, 6, 5), (Rows{"rbbbb.", "rbbbb.", "rbbbb.", "rrrrr.", "......"}));
}

TEST_F(CanvasDrawing, LinesTrianglesAndInversion) {
  canvas_.Pen()->SetColor(0x0000FF);
  canvas_.MoveTo(0, 0);
  // A line leaves out its end point, so pixels 0 to 3 are red and pixel 4 stays white.
  canvas_.LineTo(4, 0);
  canvas_.Brush()->SetColor(0xFF0000);
  const TPoint triangle[] = {{0, 2}, {6, 2}, {3, 5}};
  // The pen draws the red outline and the brush the blue inside; inverting white below gives the
  // black '#' pixels.
  canvas_.Polygon(triangle);
  canvas_.InvertRect(gui::Rect(8, 0, 10, 2));
  EXPECT_EQ(Part(0, 0, 11, 6), (Rows{"rrrr....##.", "........##.", "rrrrrrr....", ".rbbbr.....",
                                     "..rbr......", "...r......."}));
  EXPECT_EQ(canvas_.CopyMode(), gui::SRCCOPY);
}

// A 16 by 16 tile whose pixel (x, y) is RGB(x * 8, y * 8, 7): after tiling,
// logical pixel (x, y) must show the tile's pixel (x mod 16, y mod 16),
// which tells both coverage and the grid's anchor.
class Tiling : public ::testing::Test {
 protected:
  Tiling() : tile_(16, 16), target_(40, 40), canvas_(target_.Canvas()) {
    for (int y = 0; y < 16; ++y) {
      // The largest component is 15 * 8 = 120, so no value wraps and each of the 256 pixels has
      // its own colour, none of them white.
      for (int x = 0; x < 16; ++x) tile_.Canvas()->SetPixels(x, y, gui::RGB(x * 8, y * 8, 7));
    }
  }
  // The % operator keeps the sign of a negative value, hence the second step: -20 % 16 is -4, and
  // -4 + 16 gives 12.
  static int Mod16(int v) { return ((v % 16) + 16) % 16; }
  // Checks every logical pixel of r, and that the ones around it are white.
  void ExpectTiled(const TRect& r) {
    // Goes one pixel beyond r on each side to catch a fill that spills over.
    for (int y = r.Top - 1; y <= r.Bottom; ++y) {
      for (int x = r.Left - 1; x <= r.Right; ++x) {
        const gui::COLORREF got = static_cast<gui::COLORREF>(target_.Canvas()->Pixels(x, y));
        if (got == gui::CLR_INVALID) continue;  // outside the image
        const bool inside = gui::PtInRect(r, {x, y});
        const gui::COLORREF want = inside ? gui::RGB(Mod16(x) * 8, Mod16(y) * 8, 7) : gui::RGB(255, 255, 255);
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
  }
  gui::TBitmap tile_;
  gui::TBitmap target_;
  TcxCanvas canvas_;
};

TEST_F(Tiling, TwoWholeTiles) {
  canvas_.FillRect(gui::Rect(0, 0, 32, 16), &tile_);
  ExpectTiled(gui::Rect(0, 0, 32, 16));
}

TEST_F(Tiling, FourPartialTiles) {
  // The grid lines at 16 cut this into four 8 by 8 quarters. Its first pixel must show tile pixel
  // (8, 8), not (0, 0), because the grid starts at the logical origin and not at the rectangle.
  canvas_.FillRect(gui::Rect(8, 8, 24, 24), &tile_);
  ExpectTiled(gui::Rect(8, 8, 24, 24));
}

TEST_F(Tiling, ANegativeOriginIsCoveredOnTheSameGrid) {
  canvas_.SetWindowOrg({-20, -20});  // logical (-20, -20) is device (0, 0)
  // The first pixel, (-20, -19), must show tile pixel (12, 13).
  canvas_.FillRect(gui::Rect(-20, -19, 5, 3), &tile_);
  ExpectTiled(gui::Rect(-20, -19, 5, 3));
}

TEST_F(Tiling, AnyRectangleIsTiledOnTheSameGridAsFarAsTheImageShows) {
  gui::TBitmap small(3, 5);  // pixel (x, y) is RGB(x * 8, y * 8, 9)
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 3; ++x) small.Canvas()->SetPixels(x, y, gui::RGB(x * 8, y * 8, 9));
  }
  for (const TPoint origin : {TPoint{0, 0}, TPoint{-20, 7}}) {
    canvas_.SetWindowOrg(origin);
    // The sides are longer than a 32-bit int can hold, so the fill has to limit itself to the
    // visible part before it counts tiles.
    canvas_.FillRect(gui::Rect(INT32_MIN + 1, INT32_MIN + 1, INT32_MAX, INT32_MAX), &small);
    for (int y = 0; y < target_.Height(); ++y) {
      for (int x = 0; x < target_.Width(); ++x) {
        const int lx = x + origin.X;  // the logical pixel
        const int ly = y + origin.Y;
        // For origin (-20, 7) the first device pixel is tile pixel (1, 2), which is RGB(8, 16, 9).
        const gui::COLORREF want = gui::RGB(((lx % 3) + 3) % 3 * 8, ((ly % 5) + 5) % 5 * 8, 9);
        ASSERT_EQ(gui::testing::PixelColor(target_.Image(), x, y), want) << x << "," << y;
      }
    }
  }
}

TEST_F(Tiling, ExcludedRectanglesAreLeftAloneAfterwards) {
  canvas_.FillRect(gui::Rect(0, 0, 4, 4), &tile_, true);
  canvas_.FillRect(gui::Rect(0, 0, 8, 8), 0x0000FF);
  EXPECT_EQ(gui::testing::PixelColor(target_.Image(), 1, 1), gui::RGB(8, 8, 7));
  EXPECT_EQ(gui::testing::PixelColor(target_.Image(), 5, 5), gui::RGB(255, 0, 0));
  EXPECT_EQ(target_.Canvas()->Pixels(1, 1), static_cast<gui::TColor>(gui::CLR_INVALID));  // outside the clip
}

}  // namespace
}  // namespace ui::core
