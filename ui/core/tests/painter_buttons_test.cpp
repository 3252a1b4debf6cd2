// The base painter's buttons, arrows, check marks, side buttons, progress
// bar, splitters, hooks and clock face as pixel pictures and geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/gui/window_services.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"
#include "ui/core/tests/painter_canvas_fixture.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using testing::Rows;

using testing::Base;
using testing::UltraFlat;

// Shared base for the tests here: a test calls Reset for a blank picture of a given size, draws
// through C(), and compares Picture, which has one letter per pixel. A white pixel reads '.', a
// colour without a letter '?', and Name adds letters for further colours.
class PainterButtons : public ::testing::Test {
 protected:
  testing::PainterCanvas p_;
  // The canvas stays owned by p_; callers borrow the pointer and must not delete it.
  TcxCanvas* C() { return p_.canvas.get(); }
};

TEST_F(PainterButtons, DropDownArrowIsNineWideAndFiveHighIn16) {
  p_.Reset(16, 8);
  // The arrow loses one pixel on both sides with each row, 9, 7, 5, 3, 1, which is why the width
  // has to be odd and the height is (9 + 1) / 2 = 5. Centred in 16 columns it leaves three on the
  // left and four on the right.
  Base()->DrawDropDownArrow(C(), {0, 0, 16, 8}, gui::clBtnText);
  // w = 8 made odd, h = 5, the top at MulDiv(8 - 5, 1, 2) = 2.
  EXPECT_EQ(p_.Picture(), (Rows{"................",  //
                                "................",  //
                                "...TTTTTTTTT....",  //
                                "....TTTTTTT.....",  //
                                ".....TTTTT......",  //
                                "......TTT.......",  //
                                ".......T........",  //
                                "................"}))
      << ::testing::PrintToString(p_.Picture());
}

TEST_F(PainterButtons, ScrollArrowWithoutBackgroundHasNoBorder) {
  p_.Reset(7, 7);
  // Passing false drops the border but not the fill: the face colour still covers the whole
  // rectangle, edges included.
  TcxStandardLookAndFeelPainter::Instance()->DrawScrollArrow(C(), {0, 0, 7, 7}, false, adUp, cxbsNormal);
  EXPECT_EQ(p_.Picture(), (Rows{"FFFFFFF",  //
                                "FFFFFFF",  //
                                "FFFFFFF",  //
                                "FFFTFFF",  //
                                "FFTTTFF",  //
                                "FFFFFFF",  //
                                "FFFFFFF"}))
      << ::testing::PrintToString(p_.Picture());
  // With the background the look's button border frames it.
  p_.Reset(7, 7);
  TcxUltraFlatLookAndFeelPainter::Instance()->DrawScrollArrow(C(), {0, 0, 7, 7}, true, adUp, cxbsNormal);
  EXPECT_EQ(p_.Picture()[0], "TTTTTTT");
}

TEST_F(PainterButtons, ClosePressedCrossMovesInTheBaseOnly) {
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    TcxPainterButtonState state;
    char mark;         // the cross's colour (ultra-flat pressed: highlight text)
    int first_column;  // the cross's first column on its top row
  };
  // The base shows a press by moving the cross one column to the right, from 4 to 5. The
  // ultra-flat look keeps it at 4 and changes its colour to the highlight text instead.
  const Case cases[] = {
      {Base(), cxbsNormal, 'T', 4}, {Base(), cxbsPressed, 'T', 5}, {UltraFlat(), cxbsPressed, 'H', 4}};
  p_.Name(gui::clHighlightText, 'H');
  for (const Case& c : cases) {
    p_.Reset(16, 14);
    c.painter->DrawCloseButton(C(), {0, 0, 16, 14}, c.state);
    const Rows rows = p_.Picture();
    // Stays -1 when no row holds the mark, so a missing cross fails the comparison and prints the
    // picture. Any other value ends the search, which makes it the cross's top row.
    int column = -1;
    // Below the frame, the first row that holds the cross.
    for (int y = 2; y < 14 && column < 0; ++y) {
      const size_t x = rows[y].find(c.mark);
      if (x != std::string::npos) column = static_cast<int>(x);
    }
    EXPECT_EQ(column, c.first_column) << ::testing::PrintToString(rows);
  }
}

TEST_F(PainterButtons, CloseCrossInTheBase) {
  p_.Reset(16, 14);
  // The cross is 8 wide and 7 high, in strokes two pixels thick that meet in the middle row. In 16
  // x 14 it has four columns on either side, three rows above and four below.
  Base()->DrawCloseButton(C(), {0, 0, 16, 14}, cxbsNormal);
  EXPECT_EQ(p_.Picture(), (Rows{"FFFFFFFFFFFFFFFF",  //
                                "FFFFFFFFFFFFFFFF",  //
                                "FFFFFFFFFFFFFFFF",  //
                                "FFFFTTFFFFTTFFFF",  //
                                "FFFFFTTFFTTFFFFF",  //
                                "FFFFFFTTTTFFFFFF",  //
                                "FFFFFFFTTFFFFFFF",  //
                                "FFFFFFTTTTFFFFFF",  //
                                "FFFFFTTFFTTFFFFF",  //
                                "FFFFTTFFFFTTFFFF",  //
                                "FFFFFFFFFFFFFFFF",  //
                                "FFFFFFFFFFFFFFFF",  //
                                "FFFFFFFFFFFFFFFF",  //
                                "FFFFFFFFFFFFFFFF"}))
      << ::testing::PrintToString(p_.Picture());
}

TEST_F(PainterButtons, SmallExpandButtonWithDefaultFillKeepsTheInside) {
  p_.Reset(9, 9);
  // The green shows what the painter leaves alone: with clDefault as the fill the inside has to
  // stay green around the plus.
  C()->FillRect({0, 0, 9, 9}, 0x00FF00);
  Base()->DrawSmallExpandButton(C(), {0, 0, 9, 9}, false, gui::clBtnShadow, gui::clDefault);
  EXPECT_EQ(p_.Picture(), (Rows{"SSSSSSSSS",  //
                                "SgggggggS",  //
                                "SgggTgggS",  //
                                "SgggTgggS",  //
                                "SgTTTTTgS",  //
                                "SgggTgggS",  //
                                "SgggTgggS",  //
                                "SgggggggS",  //
                                "SSSSSSSSS"}))
      << ::testing::PrintToString(p_.Picture());
  // Drawn over the first picture without a Reset, so the window fill also has to wipe out the
  // plus's upright stroke. True leaves the bar alone, which is why row 2 is blank and row 4 is
  // not.
  Base()->DrawSmallExpandButton(C(), {0, 0, 9, 9}, true, gui::clBtnShadow, gui::clWindow);
  EXPECT_EQ(p_.Picture()[2], "SWWWWWWWS");
  EXPECT_EQ(p_.Picture()[4], "SWTTTTTWS");
}

TEST_F(PainterButtons, CheckMarks) {
  // Three strokes from (3, 5 + i) down to (6, 8 + i) and up to (12, 2 + i),
  // end points left out; the picture is of the inside (2, 2, 12, 12).
  const Rows tick = {"..........",  //
                     ".........T",  //
                     "........TT",  //
                     ".T.....TTT",  //
                     ".TT...TTT.",  //
                     ".TTT.TTT..",  //
                     "..TTTTT...",  //
                     "...TTT....",  //
                     "....T.....",  //
                     ".........."};
  struct Case {
    const char* what;
    bool clear_brush;
    TcxPainterButtonState state;
    TcxPainterCheckState check;
    char fill;  // the first pixel
    char mark;  // the tick's colour, '.' for none
  };
  // The fill tells whether the box was painted and the mark whether a tick was drawn on it. A
  // clear brush suppresses the fill but not the tick; a grayed box gets the window fill and no
  // tick; a disabled one has the face as its fill.
  const Case cases[] = {
      {"clear brush: the tick only", true, cxbsNormal, cbsChecked, '.', 'T'},
      {"clear brush, unchecked: nothing", true, cxbsNormal, cbsUnchecked, '.', '.'},
      {"grayed: no tick", false, cxbsNormal, cbsGrayed, 'W', '.'},
      {"disabled and checked: a grey tick", false, cxbsDisabled, cbsChecked, 'F', 'G'},
      {"checked", false, cxbsHot, cbsChecked, 'W', 'T'},
  };
  for (const Case& c : cases) {
    p_.Reset(14, 14);
    // Set after Reset, since it applies to the canvas about to be drawn on. Later cases expect a
    // fill, so the clear brush must not last into the next round.
    if (c.clear_brush) C()->Brush()->SetStyle(gui::TBrushStyle::bsClear);
    Base()->DrawCheckBox(C(), {0, 0, 14, 14}, c.state, c.check);
    const Rows rows = p_.Picture();
    EXPECT_EQ(rows[2][2], c.fill) << c.what;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        // A '.' as the mark means that no tick is expected, so the whole inside has to be the fill
        // colour, including the pixels where the pattern has a T.
        const char expected = tick[y][x] == 'T' && c.mark != '.' ? c.mark : c.fill;
        // ASSERT ends the test at the first wrong pixel; a tick that is off by one would otherwise
        // print the picture again for many of the hundred pixels.
        ASSERT_EQ(rows[y + 2][x + 2], expected) << c.what << " at " << x << "," << y << "\n"
                                               << ::testing::PrintToString(rows);
      }
    }
  }
}

TEST_F(PainterButtons, SideButtonGlyphHasFourStepsAndABar) {
  p_.Reset(6, 7);
  // Each step is two pixels wide and moves one column per row, and the lower half mirrors the
  // upper about row 3, so four steps make 2 * 4 - 1 = 7 rows. The last argument picks the side of
  // the bar; false mirrors the glyph left to right.
  Base()->DrawSideButtonGlyph(C(), {0, 0, 6, 7}, gui::clBtnText, true);
  EXPECT_EQ(p_.Picture(), (Rows{"TT...T",  //
                                ".TT..T",  //
                                "..TT.T",  //
                                "...TTT",  //
                                "..TT.T",  //
                                ".TT..T",  //
                                "TT...T"}))
      << ::testing::PrintToString(p_.Picture());
  p_.Reset(6, 7);
  Base()->DrawSideButtonGlyph(C(), {0, 0, 6, 7}, gui::clBtnText, false);
  EXPECT_EQ(p_.Picture(), (Rows{"T...TT",  //
                                "T..TT.",  //
                                "T.TT..",  //
                                "TTT...",  //
                                "T.TT..",  //
                                "T..TT.",  //
                                "T...TT"}))
      << ::testing::PrintToString(p_.Picture());
}

// A glyph far taller than the canvas: its top steps show as usual (and
// the steps out of sight cost nothing).
TEST_F(PainterButtons, SideButtonGlyphTallerThanTheCanvas) {
  p_.Reset(6, 4);
  // Visible are the first four steps counted from the top edge. A loop over the full height would
  // run through about a billion steps.
  Base()->DrawSideButtonGlyph(C(), {0, 0, 6, 2000000000}, gui::clBtnText, true);
  EXPECT_EQ(p_.Picture(), (Rows{"TT...T", ".TT..T", "..TT.T", "...TTT"})) << ::testing::PrintToString(p_.Picture());
  p_.Reset(6, 4);
  // The height is again 4 + 1999999996 = 2000000000, but here the lower end is in sight. Steps
  // count from the bottom edge as well, so row 3 has the outermost one and row 0 the fourth.
  Base()->DrawSideButtonGlyph(C(), {0, -1999999996, 6, 4}, gui::clBtnText, false);
  EXPECT_EQ(p_.Picture(), (Rows{"TTT...", "T.TT..", "T..TT.", "T...TT"})) << ::testing::PrintToString(p_.Picture());
}

TEST_F(PainterButtons, TransparentProgressBarKeepsTheInside) {
  p_.Name(0x808080, 'm');
  p_.Name(0x800000, 'b');
  p_.Reset(6, 4);
  C()->FillRect({0, 0, 6, 4}, 0x00FF00);
  // The second rectangle is the filled part, columns 1 and 2 of the inside. As transparent, the
  // rest of the inside keeps the green background.
  Base()->DrawProgressBar(C(), {0, 0, 6, 4}, {1, 1, 3, 3}, TcxPainterViewInfo{}, true);
  EXPECT_EQ(p_.Picture(), (Rows{"mmmmmm", "mbbggm", "mbbggm", "mmmmmm"})) << ::testing::PrintToString(p_.Picture());
  // Painted over the first result, so the window colour has to cover the green that is still
  // there.
  Base()->DrawProgressBar(C(), {0, 0, 6, 4}, {1, 1, 3, 3}, TcxPainterViewInfo{}, false);
  EXPECT_EQ(p_.Picture(), (Rows{"mmmmmm", "mbbWWm", "mbbWWm", "mmmmmm"})) << ::testing::PrintToString(p_.Picture());
}

TEST_F(PainterButtons, SplittersOneAndTwoTone) {
  // The light mark is white: the background is green.
  p_.Reset(16, 3);
  C()->FillRect({0, 0, 16, 3}, 0x00FF00);
  // The light line is the dark one moved a pixel right and down: dark at columns 4 and 5 gives
  // light at 5 and 6 in the next row. The last dash's light copy would reach column 16 and is cut
  // off at the edge.
  Base()->DrawSplitter(C(), {0, 0, 16, 3}, 0, 0, true);  // (17, 2): two-tone
  EXPECT_EQ(p_.Picture(), (Rows{"gggggggggggggggg",  //
                                "SSSgSSgSSgSSgSSS",  //
                                "g...g..g..g..g.."}))
      << ::testing::PrintToString(p_.Picture());
  p_.Reset(16, 3);
  // No green is needed underneath, as this look draws no light line.
  UltraFlat()->DrawSplitter(C(), {0, 0, 16, 3}, 0, 0, true);  // (17, 1): one line, one shorter
  EXPECT_EQ(p_.Picture(), (Rows{"................",  //
                                "SS.SS.SS.SS.SSS.",  //
                                "................"}))
      << ::testing::PrintToString(p_.Picture());
  p_.Reset(3, 16);
  C()->FillRect({0, 0, 3, 16}, 0x00FF00);
  // The upright splitter has the same two tones turned: the dark dashes stand in column 1 and the
  // light ones in column 2, one row lower. The two columns are gathered into strings so that they
  // can be compared like rows.
  Base()->DrawSplitter(C(), {0, 0, 3, 16}, 0, 0, false);
  Rows vertical = p_.Picture();
  std::string middle, right;
  for (const std::string& row : vertical) {
    middle += row[1];
    right += row[2];
  }
  EXPECT_EQ(middle, "SSgSSgSSgSSgSSSg") << ::testing::PrintToString(vertical);
  EXPECT_EQ(right, "g..g..g..g..g...") << ::testing::PrintToString(vertical);
}

TEST_F(PainterButtons, Element11CastsAShadowOutsideTheBoxAndArea) {
  p_.Reset(8, 8);
  // GetClipRegion hands over a region that the caller has to delete, as the test does below.
  // Drawing outside the area works by clipping, so the copies from before and after show whether
  // the clip was put back.
  TcxRegion* before = C()->GetClipRegion();
  Base()->DrawElement11(C(), {0, 0, 8, 8}, {0, 0, 2, 2}, 1, true);
  // The shadow is two pixels deep and starts two pixels in from the left and the top, so the upper
  // right and lower left corners stay white. The 2 x 2 area at the top left is kept free of the
  // box's border colour.
  EXPECT_EQ(p_.Picture(), (Rows{"WWhhhh..",  //
                                "WWhhhh..",  //
                                "hhhhhhww",  //
                                "hhhhhhww",  //
                                "hhhhhhww",  //
                                "hhhhhhww",  //
                                "..wwwwww",  //
                                "..wwwwww"}))
      << ::testing::PrintToString(p_.Picture());
  TcxRegion* after = C()->GetClipRegion();
  EXPECT_TRUE(before->IsEqual(*after));
  delete before;
  delete after;
}

TEST_F(PainterButtons, RaisedBackgroundPerLook) {
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    TRect returned;
    Rows rows;
  };
  const Case cases[] = {
      {Base(), {1, 1, 4, 3}, {"HHHHS", "HFFFS", "HFFFS", "SSSSS"}},
      {TcxStandardLookAndFeelPainter::Instance(), {1, 1, 4, 3}, {"HHHHS", "HFFFS", "HFFFS", "SSSSS"}},
      {TcxFlatLookAndFeelPainter::Instance(), {0, 0, 5, 3}, {"FFFFF", "FFFFF", "FFFFF", "FFFFF"}},
      {UltraFlat(), {1, 1, 4, 3}, {"HHHHS", "HFFFS", "HFFFS", "SSSSS"}},
      {TcxWinXPLookAndFeelPainter::Instance(), {1, 1, 4, 3}, {"HHHHS", "HFFFS", "HFFFS", "SSSSS"}},
  };
  for (const Case& c : cases) {
    p_.Reset(5, 4);
    // Made anew in each round because the painter changes it: it comes back as the space left
    // inside the border. The flat look takes off a single row at the bottom although the whole
    // picture has the face colour.
    TRect r{0, 0, 5, 4};
    c.painter->DrawRaisedBackground(C(), r);
    EXPECT_EQ(r, c.returned) << c.painter->LookAndFeelStyle();
    EXPECT_EQ(p_.Picture(), c.rows) << c.painter->LookAndFeelStyle() << ::testing::PrintToString(p_.Picture());
  }
  // Office 11 fills with its own colour and leaves r alone.
  p_.Reset(5, 4);
  TRect r{0, 0, 5, 4};
  TcxOffice11LookAndFeelPainter::Instance()->DrawRaisedBackground(C(), r);
  EXPECT_EQ(r, (TRect{0, 0, 5, 4}));
  EXPECT_EQ(p_.Pixel(2, 2), gui::ColorToRGB(Office11EntryColor(2)));
}

TEST_F(PainterButtons, Element10LightensTheShadowByAThird) {
  // A grey of 128 makes the third easy to follow: 128 + (255 - 128) / 3 = 128 + 42 = 170 in each
  // channel. The base paints the shadow as it is.
  gui::SetSysColors(std::vector<int>{gui::COLOR_BTNSHADOW}, std::vector<gui::COLORREF>{gui::RGB(128, 128, 128)});
  p_.Reset(2, 2);
  UltraFlat()->DrawElement10(C(), {0, 0, 2, 2});
  EXPECT_EQ(p_.Pixel(1, 1), gui::RGB(170, 170, 170));
  Base()->DrawElement10(C(), {0, 0, 2, 2});
  EXPECT_EQ(p_.Pixel(1, 1), gui::RGB(128, 128, 128));
}

TEST_F(PainterButtons, GeometryAnswers) {
  EXPECT_EQ(UltraFlat()->ButtonContentOffsets(1, 0), (TRect{2, 2, 1, 2}));
  EXPECT_EQ(UltraFlat()->ButtonContentOffsets(3, 1), (TRect{1, 2, 1, 2}));
  EXPECT_EQ(UltraFlat()->ButtonContentOffsets(3, 2), (TRect{1, 2, 2, 2}));
  // Small buttons get their rectangle back unchanged, since taking three pixels off each side of 5
  // x 5 would turn it inside out. At 8 x 9 the inset leaves (3, 3, 5, 6). The null canvas shows
  // that this look answers from the rectangle alone.
  EXPECT_EQ(UltraFlat()->ButtonFocusRect(nullptr, {0, 0, 5, 5}), (TRect{0, 0, 5, 5}));
  EXPECT_EQ(UltraFlat()->ButtonFocusRect(nullptr, {0, 0, 8, 9}), (TRect{3, 3, 5, 6}));
  struct Point {
    TPoint p;
    bool over;
  };
  // Right and bottom edges are outside: (9, 9) is the last point that counts in a 10 x 10 button,
  // and 10 on either axis misses.
  const Point points[] = {{{0, 0}, true}, {{9, 9}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-1, 5}, false}};
  for (const Point& c : points) {
    EXPECT_EQ(Base()->IsPointOverGroupExpandButton({0, 0, 10, 10}, c.p), c.over) << c.p.X << "," << c.p.Y;
  }
  // Glyph layout: the centred kind keeps the margins around a 3h area.
  TRect area{0, 0, 20, 40}, content{1, 1, 1, 1}, glyph;
  // The three rectangles at the end are results too. The area shrinks to 33 rows, with (40 - 33) /
  // 2 = 3 above it, and the 7 x 7 glyph is centred at (20 - 7) / 2 = 6 and 3 + (33 - 7) / 2 = 16.
  // Content goes in as ones to prove that it is cleared.
  Base()->CalculateGlyphLayout(0, true, {0, 0}, {0, 0}, area, content, glyph);
  EXPECT_EQ(area, (TRect{0, 3, 20, 36}));
  EXPECT_EQ(content, (TRect{0, 0, 0, 0}));
  EXPECT_EQ(glyph, (TRect{6, 16, 13, 23}));
  area = {0, 0, 20, 100};
  Base()->CalculateGlyphLayout(1, false, {90, 0}, {10, 0}, area, content, glyph);
  // Inner (2, 6, 20, 94); content (2, 32, 20, 80) is 48 high, 42 short of 90.
  EXPECT_EQ(content, (TRect{2, -10, 20, 122}));
  EXPECT_EQ(glyph, (TRect{7, -29, 14, -22}));
  EXPECT_EQ(area, (TRect{0, -42, 20, 142}));
  // Only the width metric is changed, so the result shows that width and height are read
  // separately. The metrics are shared by the process and have to be reset afterwards.
  gui::SetSystemMetric(gui::SM_CXVSCROLL, 21);
  EXPECT_EQ(Base()->SizeGripSize(), (TSize{21, 17}));
  gui::ResetSystemMetrics();
}

TEST_F(PainterButtons, SideButtonTextOnlyWithATextRectangle) {
  p_.Reset(20, 40);
  // An empty text rectangle means no caption even though a text is given, so the picture has to
  // equal that of DrawSideButton with the same arguments.
  Base()->DrawSideButtonWithText(C(), {0, 0, 20, 40}, true, cxbsNormal, "Ab", {0, 0, 0, 0}, {6, 2, 12, 9});
  const Rows plain = p_.Picture();
  p_.Reset(20, 40);
  Base()->DrawSideButton(C(), {0, 0, 20, 40}, {6, 2, 12, 9}, true, cxbsNormal);
  EXPECT_EQ(p_.Picture(), plain);
  // With a text rectangle the caption appears in it, turned (its pixels
  // are the font colour blended into the face).
  C()->Font()->SetColor(0x00FF00);
  Base()->DrawSideButtonWithText(C(), {0, 0, 20, 40}, true, cxbsNormal, "Ab", {2, 12, 18, 38}, {6, 2, 12, 9});
  const Rows captioned = p_.Picture();
  int text = 0;
  for (int y = 12; y < 38; ++y) text += static_cast<int>(std::count(captioned[y].begin() + 2, captioned[y].end(), '?'));
  EXPECT_GT(text, 0) << ::testing::PrintToString(captioned);
  // The caption must stay inside its rectangle, which starts at row 12; the rows above hold the
  // glyph and have to be the same as without text.
  for (int y = 0; y < 12; ++y) EXPECT_EQ(captioned[y], plain[y]);
}

TEST_F(PainterButtons, VerticalTextEnabledAndDisabled) {
  p_.Reset(24, 40);
  const TColor colour_before = gui::ColorToRGB(C()->Font()->Color());
  // With clDefault the painter picks the text colour itself. It has to set that colour on the
  // canvas font to draw, which is why the font's colour is compared before and after.
  Base()->DrawVerticalText(C(), true, true, "Ab", {2, 2, 22, 38}, 0, {0, 0, 24, 40}, gui::clDefault);
  Rows rows = p_.Picture();
  int text = 0, other = 0;
  for (const std::string& row : rows) {
    for (char ch : row) {
      if (ch == 'w') ++text;
      else if (ch != '.') ++other;
    }
  }
  EXPECT_GT(text, 0) << ::testing::PrintToString(rows);  // DefaultColor81: window text
  EXPECT_EQ(gui::ColorToRGB(C()->Font()->Color()), colour_before);  // the canvas state is back
  // Disabled: embossed in button highlight and button shadow, nothing else.
  p_.Reset(24, 40);
  // Green is passed as the text colour to show that a disabled caption ignores it: a green pixel
  // would be counted under other, which has to be zero.
  Base()->DrawVerticalText(C(), true, false, "Ab", {2, 2, 22, 38}, 0, {0, 0, 24, 40}, 0x00FF00);
  rows = p_.Picture();
  int highlight = 0, shadow = 0;
  other = 0;
  for (const std::string& row : rows) {
    for (char ch : row) {
      if (ch == 'H') ++highlight;
      else if (ch == 'S') ++shadow;
      else if (ch != '.') ++other;
    }
  }
  EXPECT_GT(highlight, 0) << ::testing::PrintToString(rows);
  EXPECT_GT(shadow, 0) << ::testing::PrintToString(rows);
  EXPECT_EQ(other, 0) << ::testing::PrintToString(rows);
  // No image list, no glyph.
  p_.Reset(4, 4);
  // A null image list is accepted and means that nothing is drawn.
  Base()->DrawGlyph(C(), nullptr, 0, 0, {0, 0}, true, 0);
  EXPECT_EQ(p_.Picture(), Rows(4, "...."));
}

// Disabled text in a rectangle far larger than the canvas looks as it does
// in one that fits: only the part that can reach the canvas matters.
TEST_F(PainterButtons, DisabledVerticalTextInAHugeRectangle) {
  p_.Reset(24, 40);
  Base()->DrawVerticalText(C(), true, false, "Ab", {2, 2, 22, 38}, 0, {0, 0, 24, 40}, gui::clDefault);
  const Rows fitting = p_.Picture();
  // Two blank pictures would also be equal, so the test first makes sure that the fitting case has
  // drawn something.
  ASSERT_NE(fitting, Rows(40, std::string(24, '.')));
  p_.Reset(24, 40);
  // Both rectangles share their top right corner, (22, 2), which is where the turned text is
  // anchored, so the same pixels are expected. This one is 40000 wide and 40036 high, far too
  // large for an off-screen picture of the full size to be reasonable.
  Base()->DrawVerticalText(C(), true, false, "Ab", {22 - 40000, 2, 22, 40038}, 0, {0, 0, 24, 40}, gui::clDefault);
  EXPECT_EQ(p_.Picture(), fitting);
}

// ---- the clock ----

class PainterClock : public PainterButtons {
 protected:
  static constexpr double kPi = 3.14159265358979323846;
  // The tip pixel of a hand of the 61 x 61 face at `angle`.
  static TPoint Tip(double angle, double factor) {
    // The centre of 61 pixels is column 30, and the radius 30.5 - 2 = 28.5. Since y grows
    // downwards, angle 0 is three o'clock and angles increase clockwise. Tip(0, 0.75) is 30 +
    // 21.375, rounded to column 51, in row 30.
    const double c = 30, r = 61 / 2.0 - 2;
    return {static_cast<int32_t>(std::lround(c + std::cos(angle) * factor * r)),
            static_cast<int32_t>(std::lround(c + std::sin(angle) * factor * r))};
  }
};

TEST_F(PainterClock, TheClipRegionComesBack) {
  p_.Reset(61, 61);
  // The clip is made narrower than the face, so a painter that simply removed the clip at the end
  // would be caught by the comparison.
  C()->IntersectClipRect({0, 0, 50, 61});
  TcxRegion* before = C()->GetClipRegion();
  Base()->DrawClock(C(), {0, 0, 61, 61}, 0.5, gui::clWindow);
  TcxRegion* after = C()->GetClipRegion();
  EXPECT_TRUE(before->IsEqual(*after));
  delete before;
  delete after;
  // What is drawn next reaches the hour marks' squares (the nine o'clock
  // mark stands at (2, 30)).
  C()->FillRect({0, 0, 61, 61}, 0x00FF00);
  // The hour marks are kept out of the face's fill by clipping. If those squares were still
  // excluded, this fill would leave them as they were.
  EXPECT_EQ(p_.Pixel(2, 30), gui::RGB(0, 255, 0));
  EXPECT_EQ(p_.Pixel(3, 31), gui::RGB(0, 255, 0));
}

TEST_F(PainterClock, HandsPointAtTheTime) {
  p_.Name(0x808000, 'k');
  struct Case {
    int hours, minutes, seconds;
  };
  // The seconds keep the red second hand off the two tips.
  const Case cases[] = {{3, 0, 40}, {6, 30, 40}, {9, 15, 30}, {0, 45, 20}, {14, 20, 50}};
  for (const Case& c : cases) {
    p_.Reset(61, 61);
    // The whole part is the day and the fraction the time of day, so seconds are divided by 86400.
    const double time = 45000 + (c.hours * 3600 + c.minutes * 60 + c.seconds) / 86400.0;
    Base()->DrawClock(C(), {0, 0, 61, 61}, time, gui::clWindow);
    // Subtracting 10800 seconds puts three o'clock at angle 0, and 43200 seconds make a full turn.
    // At 6:30:40 this is (23440 - 10800) / 43200 of a turn, about 105 degrees: just past straight
    // down, as minutes and seconds move the hour hand too.
    const double hour = ((c.hours % 12) * 3600 + c.minutes * 60 + c.seconds - 10800) * 2 * kPi / 43200;
    // Quarter past is angle 0 here, hence the 900 seconds. At 6:30:40 the hand stands at 940 /
    // 3600 of a turn, 94 degrees.
    const double minute = (c.minutes * 60 + c.seconds - 900) * 2 * kPi / 3600;
    for (const auto& [angle, factor] : {std::pair{hour, 0.75}, std::pair{minute, 0.85}}) {
      const TPoint tip = Tip(angle, factor);
      EXPECT_EQ(p_.Pixel(tip.X, tip.Y), gui::RGB(0, 128, 128)) << c.hours << ":" << c.minutes << " " << factor;
      // Halfway along the hand the face is covered too.
      const TPoint mid = Tip(angle, factor / 2);
      // A tip alone could be hit by a stray pixel; the point halfway shows that the hand reaches
      // back towards the centre.
      EXPECT_EQ(p_.Pixel(mid.X, mid.Y), gui::RGB(0, 128, 128)) << c.hours << ":" << c.minutes << " " << factor;
    }
  }
}

// A date-time splits into day and time as the platform's date-time does:
// before 1899-12-30 the fraction's magnitude is the time of day, and the
// seconds are whole seconds of the time rounded to milliseconds.
TEST_F(PainterClock, TimeOfDayOfTheDateTime) {
  p_.Name(0x808000, 'k');
  p_.Name(0x0000FF, 'r');
  // 1899-12-29 09:00 is -1.375: the hour hand points left, not right.
  p_.Reset(61, 61);
  // Rounding down would split -1.375 into day -2 and 0.625, which is 15:00 and would point the
  // hour hand right. The magnitude of the fraction, 0.375, gives nine o'clock.
  Base()->DrawClock(C(), {0, 0, 61, 61}, -1.375, gui::clWindow);
  const TPoint nine = Tip(kPi, 0.75), three = Tip(0, 0.75);
  EXPECT_EQ(p_.Pixel(nine.X, nine.Y), gui::RGB(0, 128, 128));
  EXPECT_NE(p_.Pixel(three.X, three.Y), gui::RGB(0, 128, 128));
  // 03:00:59.6 is still second 59: the second hand leans left of twelve
  // o'clock instead of standing upright (column 30).
  p_.Reset(61, 61);
  Base()->DrawClock(C(), {0, 0, 61, 61}, 45000 + (3 * 3600 + 59.6) / 86400.0, gui::clWindow);
  const Rows picture = p_.Picture();
  // Row 10 is 20 pixels above the centre. At second 59 the hand leans 6 degrees to the left, about
  // 2 pixels at that height, so red stands in column 28. Rounding 59.6 up to a full minute would
  // put it in column 30.
  EXPECT_EQ(picture[10].substr(27, 4), "WrWW") << ::testing::PrintToString(picture);
}

TEST_F(PainterClock, TwelveHourMarks) {
  p_.Name(0x808000, 'k');
  p_.Name(0xFFFF00, 'c');
  p_.Name(0x0000FF, 'r');
  p_.Reset(21, 21);
  // Time 0 lays the three hands over one another. The red second hand stays visible along column
  // 10, so it has to be drawn after the other two.
  Base()->DrawClock(C(), {0, 0, 21, 21}, 0, 0x00FF00);
  // Midnight: the three hands point up. Each mark is the pixel in 808000,
  // FFFF00 on its left and top and button text on its right and bottom,
  // the two lines' end points left out (white: the fill never reached
  // the excluded squares).
  EXPECT_EQ(p_.Picture(), (Rows{"ggggggggggggggggggggg",  //
                                "gggggggggc..ggggggggg",  //
                                "gggggc..gckTgc..ggggg",  //
                                "gggggckTgcTTgckTggggg",  //
                                "gggggcTTggrggcTTggggg",  //
                                "ggc..gggggrkggggc..gg",  //
                                "ggckTggggkrkggggckTgg",  //
                                "ggcTTgggkkrkkgggcTTgg",  //
                                "ggggggggkkrkkkggggggg",  //
                                "gc..gggkkkrkkkkgggc..",  //
                                "gckTggkkkkrkkkkgggckT",  //
                                "gcTTgggggkkkggggggcTT",  //
                                "ggggggggggggggggggggg",  //
                                "ggc..gggggggggggc..gg",  //
                                "ggckTgggggggggggckTgg",  //
                                "ggcTTgggggggggggcTTgg",  //
                                "gggggc..gggggc..ggggg",  //
                                "gggggckTgggggckTggggg",  //
                                "gggggcTTgc..gcTTggggg",  //
                                "gggggggggckTggggggggg",  //
                                "gggggggggcTTggggggggg"}))
      << ::testing::PrintToString(p_.Picture());
}

}  // namespace
}  // namespace ui::core
