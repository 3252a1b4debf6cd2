/*
 * Checks colour helpers, regions and device contexts, mostly by drawing on tiny white images and
 * comparing the pixels with pictures written as rows of characters. A DeviceContext writes into
 * the QImage it was given, and Grid then reads that image through a legend, so one expectation
 * shows both shape and colour. Pixels, selected objects, origins, clip and current position carry
 * over from call to call within a test, so the order of calls is part of what is checked.
 * Arithmetic and regions come first, without an image; extreme coordinates, other pixel depths and
 * the screen context come last.
 */
#include "platform/gui/device_context.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

using testing::Grid;
using testing::Legend;
using testing::WhiteImage;
using Rows = std::vector<std::string>;

// Cyan is here because it is white with red removed: the xor and invert tests below produce it
// from red and white.
const Legend kDeviceLegend = {{RGB(255, 255, 255), '.'},
                        {RGB(0, 0, 0), '#'},
                        {RGB(255, 0, 0), 'r'},
                        {RGB(0, 0, 255), 'b'},
                        {RGB(0, 255, 255), 'c'}};

// Halves round away from zero: 10 * 3 / 4 is 7.5 and gives 8, while -5 / 2 is -2.5 and gives -3. A
// failure returns -1, which a caller cannot tell from a true quotient of -1.
TEST(ColorsTest, MulDivRoundsToNearestAndFailsOnZeroOrOverflow) {
  struct Case {
    int32_t a, b, c, expected;
  };
  // The product needs more than 32 bits: INT32_MAX squared divided by INT32_MAX must still come
  // back whole. Only the quotient has to fit, so INT32_MIN * -1 / 1, which is 2147483648, fails
  // with -1, and so does INT32_MIN * 2 / -2.
  const Case cases[] = {{10, 3, 4, 8},     {5, 1, 2, 3},      {-5, 1, 2, -3},       {7, 1, -2, -4},
                        {8, 72, 96, 6},    {1, 1, 0, -1},     {INT32_MAX, 2, 1, -1}, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                        {-11, 72, 96, -8}, {0, 5, 7, 0},   {INT32_MIN, 1, 1, INT32_MIN}, {INT32_MIN, -1, 1, -1},
                        {INT32_MIN, 2, -2, -1}};
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

TEST(ColorsTest, SystemColoursResolveThroughTheTableAndOtherValuesPass) {
  // Gives the table entries known colours, so that a lookup of the wrong index shows up as a
  // mismatch.
  testing::DistinctSysColors fixture;
  EXPECT_EQ(ColorToRGB(clBtnFace), testing::DistinctSysColor(COLOR_BTNFACE));
  EXPECT_EQ(ColorToRGB(SysColor(COLOR_MENUBAR)), testing::DistinctSysColor(COLOR_MENUBAR));
  EXPECT_EQ(ColorToRGB(SysColor(200)), 0u);  // outside the table
  EXPECT_EQ(ColorToRGB(0x123456), 0x123456u);
  // clDefault and clNone are not table references, so they come back unchanged with their high
  // bits instead of being cut down to a 24-bit colour.
  EXPECT_EQ(ColorToRGB(clDefault), 0x20000000u);
  EXPECT_EQ(ColorToRGB(clNone), 0x1FFFFFFFu);
  // Puts the built-in colours back, which replaces the value the fixture had supplied for the same
  // index.
  ResetSysColors();
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(212, 208, 200));
}

TEST(RegionTest, CombineModesOffsetBoxAndEquality) {
  const Region a(0, 0, 4, 4);
  const Region b(2, 2, 6, 6);
  Region r;
  // The results tell the shape of the region: the overlap of the two squares is one rectangle,
  // their union needs several, and a minus itself is empty.
  EXPECT_EQ(r.Combine(a, b, RGN_AND), SIMPLEREGION);
  EXPECT_EQ(r, Region(2, 2, 4, 4));
  EXPECT_EQ(r.Combine(a, b, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(r.Box(), Rect(0, 0, 6, 6));
  EXPECT_TRUE(r.Contains(5, 5));
  // The box of the union is 0,0 to 6,6, but the point 5,1 lies in neither square, so Contains has
  // to look at the shape and not at the box.
  EXPECT_FALSE(r.Contains(5, 1));
  EXPECT_EQ(r.Combine(a, b, RGN_DIFF), COMPLEXREGION);
  EXPECT_FALSE(r.Contains(3, 3));
  EXPECT_EQ(r.Combine(a, a, RGN_DIFF), NULLREGION);
  EXPECT_EQ(r.Box(), TRect{});
  // RGN_COPY takes the first operand, here b, and ignores the second. Moving b by -2,1 then gives
  // 0,3 to 4,7.
  EXPECT_EQ(r.Combine(b, a, RGN_COPY), SIMPLEREGION);
  r.Offset(-2, 1);
  EXPECT_EQ(r, Region(0, 3, 4, 7));
  // An unknown mode reports an error and leaves the destination as it was, so r still holds the
  // moved square.
  EXPECT_EQ(r.Combine(a, b, 99), RGN_ERROR);
  EXPECT_EQ(r, Region(0, 3, 4, 7));
  // Far moves and huge rectangles are clamped to +-kCoordLimit, never overflow.
  EXPECT_EQ(Region(INT32_MIN, 0, INT32_MAX, 1), Region(-kCoordLimit, 0, kCoordLimit, 1));
  Region far(0, 0, 10, 10);
  // The right edge would land at kCoordLimit + 6 and is cut back to the limit, leaving a strip 4
  // wide. The cut is permanent, since the region keeps no memory of its old width.
  EXPECT_EQ(far.Offset(kCoordLimit - 4, -3), SIMPLEREGION);
  EXPECT_EQ(far.Box(), Rect(kCoordLimit - 4, -3, kCoordLimit, 7));
  EXPECT_EQ(far.Offset(INT32_MAX, 0), NULLREGION);
  Region two;
  two.Combine(Region(0, 0, 2, 2), Region(4, 4, 6, 6), RGN_OR);
  // The first square would span -kCoordLimit - 3 to -kCoordLimit - 1 and vanishes. The second
  // keeps its full width of 2, so the complex region becomes a simple one.
  EXPECT_EQ(two.Offset(-kCoordLimit - 3, 0), SIMPLEREGION);  // the first is pushed out
  EXPECT_EQ(two.Box(), Rect(-kCoordLimit + 1, 4, -kCoordLimit + 3, 6));
}

TEST(DeviceContextTest, RectanglesLeaveOutTheirRightAndBottomEdges) {
  QImage image = WhiteImage(6, 5);
  DeviceContext dc(&image);
  // Covers columns 1 to 3 and rows 1 and 2. FillRect and FrameRect use the brush passed to them,
  // whereas PatBlt below paints with the selected one.
  dc.FillRect(Rect(1, 1, 4, 3), CreateSolidBrush(RGB(255, 0, 0)));
  dc.FrameRect(Rect(0, 0, 6, 5), CreateSolidBrush(0));
  dc.SelectObject(CreateSolidBrush(RGB(0, 0, 255)));
  dc.PatBlt(4, 3, 1, 1, PATCOPY);
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"######", "#rrr.#", "#rrr.#", "#...b#", "######"}));
}

TEST(DeviceContextTest, OriginsMoveDrawingAndClipRectsAreLogical) {
  QImage image = WhiteImage(6, 4);
  DeviceContext dc(&image);
  dc.SetWindowOrgEx(1, 0);  // logical x 1 is device x 0
  dc.SetViewportOrgEx(0, 1);
  // Device x is logical x - 1 and device y is logical y + 1, so the exclusion starts at device row
  // 1. Row 0 stays open, which is why the first row of the picture is full.
  dc.ExcludeClipRect(2, 0, 3, 10);  // device column 1
  Region clip;
  ASSERT_EQ(dc.GetClipRgn(&clip), 1);
  // GetClipRgn hands out device coordinates, so column 1 is the excluded one. GetClipBox further
  // down converts back to logical ones: device 0,0 to 6,4 becomes 1,-1 to 7,3.
  EXPECT_FALSE(clip.Contains(1, 2));
  EXPECT_TRUE(clip.Contains(0, 2));
  dc.FillRect(Rect(1, -1, 7, 2), CreateSolidBrush(0));
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"######", "#.####", "#.####", "......"}));
  TRect box;
  EXPECT_EQ(dc.GetClipBox(&box), COMPLEXREGION);
  EXPECT_EQ(box, Rect(1, -1, 7, 3));
}

TEST(DeviceContextTest, SaveAndRestoreBringBackClipObjectsAndOrigins) {
  QImage image = WhiteImage(4, 4);
  DeviceContext dc(&image);
  Region none;
  // A return of 0 means that no clip region is set, which differs from 1 with an empty region.
  EXPECT_EQ(dc.GetClipRgn(&none), 0);
  const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  dc.SelectObject(red);
  const int first = dc.SaveDC();
  dc.IntersectClipRect(0, 0, 2, 2);
  dc.SetWindowOrgEx(5, 5);
  dc.SetROP2(R2_XORPEN);
  dc.SelectObject(CreateSolidBrush(0));
  EXPECT_EQ(dc.SaveDC(), first + 1);
  dc.SetTextColor(RGB(1, 2, 3));
  // -1 means the most recent save, so only the text colour changed after it is undone. The red
  // brush, the clip and the origins of the first save come back with the next call.
  EXPECT_TRUE(dc.RestoreDC(-1));
  EXPECT_EQ(dc.GetTextColor(), 0u);
  EXPECT_TRUE(dc.RestoreDC(first));
  // Restoring a level also removes it from the stack, so the same number cannot be used twice.
  EXPECT_FALSE(dc.RestoreDC(first));  // already gone
  EXPECT_EQ(dc.GetClipRgn(&none), 0);
  EXPECT_EQ(dc.GetWindowOrgEx(), (TPoint{0, 0}));
  EXPECT_EQ(dc.GetROP2(), R2_COPYPEN);
  EXPECT_EQ(dc.CurrentBrush(), red);
}

TEST(DeviceContextTest, LinesLeaveOutTheirEndPointAndPolylinesItsLast) {
  QImage image = WhiteImage(6, 6);
  DeviceContext dc(&image);
  dc.MoveToEx(0, 0);
  dc.LineTo(5, 0);
  EXPECT_EQ(dc.GetCurrentPositionEx(), (TPoint{5, 0}));
  dc.MoveToEx(0, 1);
  dc.LineTo(4, 5);
  dc.SelectObject(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
  const TPoint corner[] = {{5, 5}, {5, 2}, {3, 2}};
  // The joint at 5,2 is drawn because the second segment starts there; only the final point 3,2
  // stays white.
  dc.Polyline(corner);
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"#####.", "#.....", ".#..rr", "..#..r", "...#.r", ".....r"}));
  // A null pen draws nothing, so row 5 keeps just the red pixel left by the polyline.
  dc.SelectObject(NullPen());
  dc.MoveToEx(0, 5);
  dc.LineTo(5, 5);
  EXPECT_EQ(Grid(image, kDeviceLegend)[5], ".....r");
}

// A line is walked only where it can reach the image; the part seen
// through a small image is exactly that part of the whole line.
TEST(DeviceContextTest, AClippedLineShowsThePixelsOfTheWholeLine) {
  // Mixes shallow, steep, right-to-left and nearly flat lines. The line from 0,50 to 300,51
  // changes row only once, near x 150, inside the window at 140,40; a walk restarted at the image
  // edge with fresh rounding would put that step elsewhere.
  const TPoint ends[][2] = {{{0, 0}, {300, 100}}, {{300, 7}, {0, 93}}, {{13, 0}, {170, 100}},
                            {{250, 100}, {3, 1}}, {{0, 50}, {300, 51}}, {{150, 0}, {149, 100}}};
  for (const auto& e : ends) {
    QImage whole = WhiteImage(301, 101);
    DeviceContext big(&whole);
    big.MoveToEx(e[0].X, e[0].Y);
    big.LineTo(e[1].X, e[1].Y);
    for (const TPoint window : {TPoint{140, 40}, TPoint{5, 80}, TPoint{280, 3}}) {
      QImage part = WhiteImage(12, 12);
      DeviceContext small(&part);
      // Makes the logical point of the window fall on device 0,0, so the small image shows the
      // same area that is copied out of the whole one.
      small.SetWindowOrgEx(window.X, window.Y);
      small.MoveToEx(e[0].X, e[0].Y);
      small.LineTo(e[1].X, e[1].Y);
      const QImage expected = whole.copy(window.X, window.Y, 12, 12);
      EXPECT_EQ(Grid(part, kDeviceLegend), Grid(expected, kDeviceLegend))
          << e[0].X << "," << e[0].Y << " to " << e[1].X << "," << e[1].Y << " at " << window.X << "," << window.Y;
    }
  }
}

TEST(DeviceContextTest, XorPenTwiceRestoresAndDottedPensSkip) {
  QImage image = WhiteImage(8, 2);
  DeviceContext dc(&image);
  dc.SetROP2(R2_XORPEN);
  dc.SelectObject(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
  dc.MoveToEx(0, 0);
  dc.LineTo(8, 0);
  EXPECT_EQ(Grid(image, kDeviceLegend)[0], "cccccccc");  // white xor red
  dc.MoveToEx(0, 0);
  dc.LineTo(8, 0);
  EXPECT_EQ(Grid(image, kDeviceLegend)[0], "........");
  dc.SetROP2(R2_COPYPEN);
  dc.SelectObject(CreatePen(PS_DOT, 1, 0));
  dc.MoveToEx(0, 1);
  dc.LineTo(8, 1);
  // The dots are three pixels on and three off, counted from the start of the line, so 8 pixels
  // end two into the second dot.
  EXPECT_EQ(Grid(image, kDeviceLegend)[1], "###...##");
}

// The interior is the pixels whose points lie inside, right and bottom
// edges exclusive; the fill meets the outline without a gap.
TEST(DeviceContextTest, PolygonFillsInsideAndOutlinesWithThePen) {
  QImage image = WhiteImage(7, 5);
  DeviceContext dc(&image);
  dc.SelectObject(CreateSolidBrush(RGB(255, 0, 0)));
  const TPoint triangle[] = {{0, 0}, {6, 0}, {3, 3}};
  dc.Polygon(triangle);
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"#######", ".#rrr#.", "..#r#..", "...#...", "......."}));
  QImage bare = WhiteImage(7, 5);
  DeviceContext dc2(&bare);
  dc2.SelectObject(CreateSolidBrush(RGB(255, 0, 0)));
  dc2.SelectObject(NullPen());
  dc2.Polygon(triangle);
  // Without a pen the right edge is open: in row 1 the sides cross at x 1 and x 5 and columns 1 to
  // 4 are filled. The tip at 3,3 has no width, so row 3 stays empty, while the outlined version
  // above shows it.
  EXPECT_EQ(Grid(bare, kDeviceLegend), (Rows{"rrrrrr.", ".rrrr..", "..rr...", ".......", "......."}));
}

// A path records its lines instead of drawing them; FillPath fills the
// figure as a polygon without an outline and discards the path.
TEST(DeviceContextTest, PathsFillTheirFiguresWithoutOutline) {
  QImage image = WhiteImage(7, 5);
  DeviceContext dc(&image);
  dc.SelectObject(CreateSolidBrush(RGB(255, 0, 0)));
  EXPECT_FALSE(dc.FillPath());  // no path
  EXPECT_TRUE(dc.BeginPath());
  dc.MoveToEx(0, 0);
  dc.LineTo(6, 0);
  dc.LineTo(3, 3);
  dc.LineTo(0, 0);
  EXPECT_EQ(Grid(image, kDeviceLegend)[0], ".......");  // nothing drawn yet
  // The failed call leaves the path open, so EndPath can still close it on the next line.
  EXPECT_FALSE(dc.FillPath());                    // not closed by EndPath
  EXPECT_TRUE(dc.EndPath());
  EXPECT_TRUE(dc.FillPath());
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"rrrrrr.", ".rrrr..", "..rr...", ".......", "......."}));
  EXPECT_FALSE(dc.FillPath());  // discarded
  // Recording moved the current position to 0,0, and this line starts there. In row 3 it is at x
  // 2.25, which is drawn in column 2.
  dc.LineTo(3, 4);              // lines draw again
  EXPECT_EQ(Grid(image, kDeviceLegend)[3], "..#....");
  EXPECT_TRUE(dc.BeginPath());
  dc.LineTo(6, 4);
  EXPECT_TRUE(dc.AbortPath());
  // Aborting drops the open path together with the line recorded in it, so there is nothing left
  // to end.
  EXPECT_FALSE(dc.EndPath());
  EXPECT_EQ(Grid(image, kDeviceLegend)[4], ".......");
}

// The figures of one path are filled together by the poly fill mode: a
// square inside another is a hole under ALTERNATE and filled under WINDING
// when both run the same way.
TEST(DeviceContextTest, PathFiguresFillTogether) {
  for (const auto& [mode, inside] : {std::pair{ALTERNATE, '.'}, std::pair{WINDING, 'r'}}) {
    QImage image = WhiteImage(7, 7);
    DeviceContext dc(&image);
    dc.SelectObject(CreateSolidBrush(RGB(255, 0, 0)));
    dc.SetPolyFillMode(mode);
    dc.BeginPath();
    // Each MoveToEx starts a new figure. Only three sides are recorded; the fill closes the
    // fourth. The inner square covers columns and rows 2 to 4, the three middle characters of
    // hole.
    for (const auto& [a, b] : {std::pair{0, 7}, std::pair{2, 5}}) {
      dc.MoveToEx(a, a);
      dc.LineTo(b, a);
      dc.LineTo(b, b);
      dc.LineTo(a, b);
    }
    dc.EndPath();
    EXPECT_TRUE(dc.FillPath());
    const std::string hole = std::string("rr") + inside + inside + inside + "rr";
    EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"rrrrrrr", "rrrrrrr", hole, hole, hole, "rrrrrrr", "rrrrrrr"})) << mode;
  }
}

// A polygon whose rows lie past the 32-bit range once the origin moves it
// there draws nothing (and does not walk the rows between).
TEST(DeviceContextTest, PolygonBeyondThe32BitRangeDrawsNothing) {
  QImage image = WhiteImage(4, 4);
  DeviceContext dc(&image);
  dc.SelectObject(CreateSolidBrush(RGB(255, 0, 0)));
  dc.SelectObject(CreatePen(PS_NULL, 1, 0));
  // The points at y 1 and 3 move to rows 2147483648 and 2147483650, which no 32-bit value can
  // hold. Polygon still returns true, since drawing nothing is not a failure.
  dc.SetViewportOrgEx(0, INT32_MAX);
  const TPoint points[] = {{0, 1}, {4, 1}, {4, 3}};
  EXPECT_TRUE(dc.Polygon(points));
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"....", "....", "....", "...."}));
}

TEST(DeviceContextTest, HatchesHonourTheBackgroundModeAndPatternsAnchorAtTheOrigin) {
  QImage image = WhiteImage(8, 8);
  DeviceContext dc(&image);
  dc.SetBkMode(TRANSPARENT);
  dc.FillRect(Rect(0, 0, 8, 8), CreateHatchBrush(HS_CROSS, 0));
  Rows grid = Grid(image, kDeviceLegend);
  // The cross hatch repeats every 8 pixels with its lines in the last row and column of the cell.
  // In transparent mode the gaps leave the image untouched.
  EXPECT_EQ(grid[0], ".......#");
  EXPECT_EQ(grid[7], "########");
  dc.SetBkMode(OPAQUE);
  dc.SetBkColor(RGB(0, 0, 255));
  // In opaque mode the gaps are painted with the background colour, so this fill hides the earlier
  // cross completely.
  dc.FillRect(Rect(0, 0, 8, 8), CreateHatchBrush(HS_FDIAGONAL, 0));
  grid = Grid(image, kDeviceLegend);
  EXPECT_EQ(grid[0], "#bbbbbbb");
  EXPECT_EQ(grid[2], "bb#bbbbb");

  QImage pattern = WhiteImage(2, 2);
  pattern.setPixel(0, 0, 0xFF000000u);
  pattern.setPixel(1, 1, 0xFF000000u);
  QImage target = WhiteImage(4, 2);
  DeviceContext dc2(&target);
  // The tile is counted from the device origin and not from the left edge of the rectangle: row 0
  // is black at even columns, so column 1 stays white and column 2 is black.
  dc2.FillRect(Rect(1, 0, 4, 2), CreatePatternBrush(pattern));
  EXPECT_EQ(Grid(target, kDeviceLegend), (Rows{"..#.", ".#.#"}));
}

TEST(DeviceContextTest, InvertBlitAndPixelsStayInsideTheClip) {
  QImage image = WhiteImage(4, 2);
  DeviceContext dc(&image);
  dc.FillRect(Rect(0, 0, 2, 1), CreateSolidBrush(RGB(255, 0, 0)));
  // Source and destination are the same context; columns 0 to 2 of row 0 land in columns 1 to 3 of
  // row 1.
  dc.BitBlt(1, 1, 3, 1, &dc, 0, 0, SRCCOPY);
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"rr..", ".rr."}));
  dc.InvertRect(Rect(0, 0, 4, 1));
  EXPECT_EQ(Grid(image, kDeviceLegend), (Rows{"cc##", ".rr."}));
  dc.IntersectClipRect(0, 0, 2, 2);
  // Outside the clip both setting and reading a pixel report CLR_INVALID, although 3,1 is on the
  // image.
  EXPECT_EQ(dc.SetPixel(3, 1, 0), CLR_INVALID);
  EXPECT_EQ(dc.GetPixel(3, 1), CLR_INVALID);
  EXPECT_EQ(dc.SetPixel(1, 1, RGB(0, 0, 255)), RGB(0, 0, 255));
  EXPECT_EQ(dc.GetPixel(1, 1), RGB(0, 0, 255));
}

TEST(DeviceContextTest, DrawEdgeUsesTheSystemColoursPerLayerAndAdjusts) {
  testing::DistinctSysColors fixture;
  const Legend legend = testing::SystemLegend();
  struct Case {
    uint32_t edge;
    Rows rows;
  };
  const Case cases[] = {
      {EDGE_RAISED, {"LLLLLD", "LHHHSD", "LH..SD", "LSSSSD", "DDDDDD"}},
      {EDGE_SUNKEN, {"SSSSSH", "SDDDLH", "SD..LH", "SLLLLH", "HHHHHH"}},
      {EDGE_ETCHED, {"SSSSSH", "SHHHSH", "SH..SH", "SSSSSH", "HHHHHH"}},
      {EDGE_BUMP, {"LLLLLD", "LDDDLD", "LD..LD", "LLLLLD", "DDDDDD"}},
  };
  for (const Case& c : cases) {
    QImage image = WhiteImage(6, 5);
    DeviceContext dc(&image);
    TRect r = Rect(0, 0, 6, 5);
    dc.DrawEdge(&r, c.edge, BF_RECT | BF_ADJUST);
    EXPECT_EQ(Grid(image, legend), c.rows) << c.edge;
    // Two layers take 2 pixels from every side: 6 - 2 gives right 4 and 5 - 2 gives bottom 3.
    EXPECT_EQ(r, Rect(2, 2, 4, 3));
  }
  QImage image = WhiteImage(4, 3);
  DeviceContext dc(&image);
  TRect r = Rect(0, 0, 4, 3);
  // With no top or right side the middle fill reaches those edges of the rectangle.
  dc.DrawEdge(&r, BDR_RAISEDINNER, BF_LEFT | BF_BOTTOM | BF_MIDDLE);
  EXPECT_EQ(Grid(image, legend), (Rows{"HFFF", "HFFF", "SSSS"}));
  EXPECT_EQ(r, Rect(0, 0, 4, 3));  // no BF_ADJUST
}

// Shapes reaching far beyond the image, under origins that move them
// further: only what lies on the image is drawn, with no overflow on the
// way and at a cost bounded by the image.
TEST(DeviceContextTest, ExtremeCoordinatesDrawWhatLiesOnTheImage) {
  constexpr int32_t kMin = INT32_MIN;
  constexpr int32_t kMax = INT32_MAX;
  const HBRUSH black = CreateSolidBrush(0);
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture anything. The brush is therefore
    // passed in, while kMin and kMax are constants whose values need no capture.
    void (*draw)(DeviceContext& dc, const HBRUSH& black);
    Rows rows;
  };
  const Case cases[] = {
      {"everything", [](DeviceContext& dc, const HBRUSH& b) { dc.FillRect(Rect(kMin, kMin, kMax, kMax), b); },
       {"######", "######", "######", "######"}},
      {"up to logical -5, device 3",
       [](DeviceContext& dc, const HBRUSH& b) {
         // Device x is logical x + 8, so the right edge at -5 falls on device column 3 and columns
         // 0 to 2 are filled.
         dc.SetWindowOrgEx(-8, 0);
         dc.FillRect(Rect(kMin, 1, -5, kMax), b);
       },
       {"......", "###...", "###...", "###..."}},
      {"a frame around the image", [](DeviceContext& dc, const HBRUSH& b) { dc.FrameRect(Rect(kMin, -1, kMax, 2), b); },
       {"......", "######", "......", "......"}},
      {"inverted rectangle turned around",
       [](DeviceContext& dc, const HBRUSH&) { dc.InvertRect(Rect(kMax, 3, kMin, 2)); },
       {"......", "......", "######", "......"}},
      {"a pattern blit reaching left from INT32_MAX to -1",
       [](DeviceContext& dc, const HBRUSH&) {
         // The two origins cancel out, but only if their difference is kept in more than 32 bits.
         // The negative width runs from INT32_MAX back to INT32_MAX + INT32_MIN, which is -1.
         dc.SetViewportOrgEx(kMax, 0);
         dc.SetWindowOrgEx(kMax, 0);
         dc.PatBlt(kMax, 0, kMin, 1, BLACKNESS);
       },
       {"######", "......", "......", "......"}},
      {"a line across", [](DeviceContext& dc, const HBRUSH&) {
         // The line is 3000000000 pixels long, more than a signed 32-bit difference can hold.
         dc.MoveToEx(-1500000000, 1);
         dc.LineTo(1500000000, 1);
       },
       {"......", "######", "......", "......"}},
      {"a long diagonal, moved by the origin", [](DeviceContext& dc, const HBRUSH&) {
         // Shifts the diagonal one column left, so row 1 is hit at column 0. The start, one less
         // than INT32_MIN, no longer fits in 32 bits.
         dc.SetWindowOrgEx(1, 0);
         dc.MoveToEx(kMin, kMin);
         dc.LineTo(kMax, kMax);
       },
       {"......", "#.....", ".#....", "..#..."}},
      {"clipped by a far exclusion",
       [](DeviceContext& dc, const HBRUSH& b) {
         dc.ExcludeClipRect(kMin, kMin, 2, kMax);
         dc.IntersectClipRect(kMin, 1, kMax, kMax);
         dc.FillRect(Rect(0, 0, 6, 4), b);
       },
       {"......", "..####", "..####", "..####"}},
      {"a triangle around the image",
       [](DeviceContext& dc, const HBRUSH& b) {
         dc.SelectObject(b);
         const TPoint triangle[] = {{kMin, kMin}, {kMax, kMin}, {0, kMax}};
         dc.Polygon(triangle);
       },
       {"######", "######", "######", "######"}},
      {"a pen wider than anything", [](DeviceContext& dc, const HBRUSH&) {
         dc.SelectObject(CreatePen(PS_SOLID, kMax, 0));
         dc.MoveToEx(3, 3);
         dc.LineTo(4, 3);
       },
       {"######", "######", "######", "######"}},
      {"pixels and blits far away",
       [](DeviceContext& dc, const HBRUSH&) {
         dc.SetWindowOrgEx(kMin, kMin);
         EXPECT_EQ(dc.SetPixel(kMax, kMax, 0), CLR_INVALID);
         EXPECT_EQ(dc.GetPixel(kMax, kMin), CLR_INVALID);
         dc.BitBlt(kMax, kMax, kMax, kMax, &dc, kMin, kMin, SRCCOPY);
         // The destination does cover the image, as kMin maps to device 0, but the single source
         // pixel lies off it, so nothing is copied.
         dc.StretchBlt(kMin, kMin, kMax, kMax, &dc, kMax, kMax, 1, 1, SRCCOPY);
       },
       {"......", "......", "......", "......"}},
  };
  for (const Case& c : cases) {
    QImage image = WhiteImage(6, 4);
    DeviceContext dc(&image);
    c.draw(dc, black);
    EXPECT_EQ(Grid(image, kDeviceLegend), c.rows) << c.what;
  }
}

// The context writes 32-bit pixels; an image of another depth is not drawn
// on (nor read), rather than written past its rows.
TEST(DeviceContextTest, AnImageOfAnotherDepthIsLeftAlone) {
  for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_Indexed8, QImage::Format_RGB16}) {
    QImage image(6, 4, format);
    image.fill(0);
    // A deep copy of the whole buffer, row padding included, so a write past the end of a row is
    // noticed too. Six 32-bit pixels need 24 bytes, while an 8-bit row here has 8.
    const QByteArray before(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    DeviceContext dc(&image);
    EXPECT_FALSE(dc.Drawable());
    dc.SelectObject(CreateHatchBrush(HS_CROSS, 0));
    dc.FillRect(Rect(0, 0, 6, 4), CreateHatchBrush(HS_CROSS, 0));
    dc.PatBlt(0, 0, 6, 4, BLACKNESS);
    dc.MoveToEx(0, 3);
    dc.LineTo(6, 3);
    EXPECT_EQ(dc.SetPixel(5, 3, 0), CLR_INVALID);
    EXPECT_EQ(dc.GetPixel(5, 3), CLR_INVALID);
    QImage target = WhiteImage(6, 4);
    DeviceContext copy(&target);
    // As a source the image is refused as well: the target keeps its white pixels.
    copy.BitBlt(0, 0, 6, 4, &dc, 0, 0, SRCCOPY);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()), before) << format;
    EXPECT_EQ(Grid(target, kDeviceLegend)[3], "......");
  }
}

TEST(DeviceContextTest, AScreenContextMeasuresButDrawsNothing) {
  DeviceContext* screen = ScreenDC();
  TSize size;
  ASSERT_TRUE(screen->GetTextExtentPoint32("Wg", &size));
  EXPECT_GT(size.cx, 0);
  EXPECT_GT(size.cy, 0);
  // Drawing reports success even though no pixel can be read back afterwards.
  EXPECT_TRUE(screen->FillRect(Rect(0, 0, 10, 10), BlackBrush()));
  EXPECT_EQ(screen->GetPixel(0, 0), CLR_INVALID);
  Region none;
  EXPECT_EQ(screen->GetClipRgn(&none), 0);
}

}  // namespace
}  // namespace platform::gui
