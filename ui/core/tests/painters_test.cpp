// The five looks as pixel pictures on small bitmaps (every system colour
// distinct), their answers, and the invariants that tie an answer to what
// the painter draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"
#include "ui/core/tests/fake_theme_library.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using Rows = std::vector<std::string>;

// The base painter isn't in this list; only the table in AnswersOfEachLook covers it. The array is
// filled during static initialisation, so every Instance() here has to work before main starts.
const TcxCustomLookAndFeelPainter* const kLooks[] = {
    TcxStandardLookAndFeelPainter::Instance(), TcxFlatLookAndFeelPainter::Instance(),
    TcxUltraFlatLookAndFeelPainter::Instance(), TcxOffice11LookAndFeelPainter::Instance(),
    TcxWinXPLookAndFeelPainter::Instance()};
const TcxPainterButtonState kStates[] = {cxbsDefault, cxbsNormal, cxbsHot, cxbsPressed, cxbsDisabled};

// A canvas that remembers where its text went and in which colour.
class TextRectCanvas : public TcxCanvas {
 public:
  using TcxCanvas::TcxCanvas;
  std::vector<TRect> text_rects;
  std::vector<TColor> text_colors;

 protected:
  // The rectangle and colour are recorded before the base call because r is a non-const reference,
  // which the base is free to change. Text drawn in two passes, as for a disabled caption, leaves
  // two entries.
  void OutputMultiLineText(const std::string& text, TRect& r, uint32_t dt_flags) override {
    text_rects.push_back(r);
    text_colors.push_back(Font()->Color());
    TcxCanvas::OutputMultiLineText(text, r, dt_flags);
  }
};

// System colours, the Office 11 palette and the page patterns outlive a single test, so the
// fixture sets them up on entry and puts them back on exit. A test that changes a system colour
// can rely on that and needs no clean-up of its own.
class Painters : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so colors_ is already in place and the palette
  // is worked out from the distinct colours.
  Painters() { Office11ColorsRefresh(); }
  ~Painters() override {
    // The order matters: the palette and the patterns are derived from the system colours, so
    // these go back first. Otherwise the next test would start with values computed from this
    // one's colours.
    gui::ResetSysColors();
    Office11ColorsRefresh();
    RebuildPagePatterns();
  }
  // A white w x h bitmap and a canvas on it.
  void Reset(int w, int h) {
    // The old canvas draws on the old bitmap's canvas, so it has to go before that bitmap is
    // replaced. The new canvas also starts with empty text_rects and text_colors, which lets tests
    // count entries from zero after each Reset.
    canvas_.reset();
    bitmap_ = std::make_unique<gui::TBitmap>(w, h);
    canvas_ = std::make_unique<TextRectCanvas>(bitmap_->Canvas());
  }
  const QImage& Image() {
    // Pending painting has to reach the image before its pixels are read. The returned reference
    // belongs to bitmap_ and dies with the next Reset.
    bitmap_->Canvas()->Handle()->Flush();
    return bitmap_->Image();
  }
  Rows Picture() { return gui::testing::Grid(Image(), legend_); }
  // The depth of the rings (counted from the edge) that differ from white;
  // -1 when a changed pixel lies deeper than an unchanged one of a
  // shallower ring (not a clean frame).
  int ChangedRingDepth() {
    // A pixel's ring is its smallest distance to the four edges. On 10 x 10 that gives rings 0 to
    // 4; with rings 0 and 1 painted and the rest white, the result is 2. On an odd size such as 5
    // x 5 only rings 0 and 1 are looked at, and the single centre pixel is not.
    const QImage& image = Image();
    const int w = image.width(), h = image.height();
    int depth = 0;
    for (int ring = 0; ring < std::min(w, h) / 2; ++ring) {
      bool all = true, any = false;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (std::min({x, y, w - 1 - x, h - 1 - y}) != ring) continue;
          // Change is judged by colour alone, so a pixel painted pure white counts as untouched. A
          // frame colour that is white would make the measured depth too small.
          const bool changed = gui::testing::PixelColor(image, x, y) != 0xFFFFFF;
          all = all && changed;
          any = any || changed;
        }
      }
      // depth equals ring only while every shallower ring was fully painted. A full ring below an
      // unpainted one therefore fails this test and falls into the branch below, as does a partly
      // painted ring; both give -1.
      if (all && depth == ring) {
        depth = ring + 1;
      } else if (any) {
        return -1;
      }
    }
    return depth;
  }

  gui::testing::DistinctSysColors colors_;
  // Lower-case h and t keep the selection colours apart from the H and T that the pictures use for
  // button colours. The legend stays changeable so that a test can add a letter for a colour of
  // its own.
  gui::testing::Legend legend_ = [] {
    auto l = gui::testing::SystemLegend();
    l[gui::testing::DistinctSysColor(gui::COLOR_HIGHLIGHT)] = 'h';
    l[gui::testing::DistinctSysColor(gui::COLOR_HIGHLIGHTTEXT)] = 't';
    return l;
  }();
  // Declared before canvas_, so it is destroyed after it, the same order that Reset keeps by hand.
  std::unique_ptr<gui::TBitmap> bitmap_;
  std::unique_ptr<TextRectCanvas> canvas_;
};

TEST_F(Painters, AnswersOfEachLook) {
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    // normal_border is compared with the pressed state's size: only the default state has a wider
    // frame, by one pixel in each of the five looks. The base painter has no border in either
    // state.
    int style, border, default_border, normal_border, text_shift;
    bool hot_track;
  };
  const Case cases[] = {
      {TcxCustomLookAndFeelPainter::Instance(), 1, 0, 0, 0, 0, false},
      {TcxStandardLookAndFeelPainter::Instance(), 1, 2, 3, 2, 1, false},
      {TcxFlatLookAndFeelPainter::Instance(), 0, 1, 2, 1, 1, false},
      {TcxUltraFlatLookAndFeelPainter::Instance(), 2, 1, 2, 1, 0, true},
      {TcxOffice11LookAndFeelPainter::Instance(), 4, 1, 2, 1, 0, true},
      {TcxWinXPLookAndFeelPainter::Instance(), 3, 2, 3, 2, 0, true},
  };
  // No theme is attached in this fixture, so the Windows XP row holds the fallback sizes. With a
  // theme its BorderSize() is 1 instead of 2, as WindowsXPDrawsThemeParts shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(c.painter->LookAndFeelStyle(), c.style);
    EXPECT_EQ(c.painter->BorderSize(), c.border);
    EXPECT_EQ(c.painter->ButtonBorderSize(cxbsDefault), c.default_border);
    EXPECT_EQ(c.painter->ButtonBorderSize(cxbsPressed), c.normal_border);
    EXPECT_EQ(c.painter->ButtonTextShift(), c.text_shift);
    EXPECT_EQ(c.painter->IsScrollBarHotTrack(), c.hot_track);
    EXPECT_EQ(c.painter->ScrollBarMinimalThumbSize(true), 8);
    EXPECT_EQ(c.painter->SizeGripAreaColor(), gui::clBtnFace);
    EXPECT_EQ(c.painter->EditButtonTextColor(), gui::clDefault);
    EXPECT_EQ(c.painter->EditorBorderColor(true), gui::clDefault);
    EXPECT_EQ(c.painter->EditButtonContentSize(), (TSize{0, 0}));
  }
  // Colours by state.
  const auto* ultra = TcxUltraFlatLookAndFeelPainter::Instance();
  // Hot goes with GetLightDownedSelColor() and pressed with GetLightSelColor(), which the names
  // might lead you to swap. The pixel checks on the pressed button in
  // DrawButtonFillsFramesAndPlacesItsCaption depend on the same pairing.
  EXPECT_EQ(ultra->ButtonColor(cxbsHot), GetLightDownedSelColor());
  EXPECT_EQ(ultra->ButtonColor(cxbsPressed), GetLightSelColor());
  EXPECT_EQ(ultra->ButtonColor(cxbsNormal), gui::clBtnFace);
  // The second argument is the caller's colour for the symbol. It is used in the normal state,
  // while pressed and disabled keep their own colours; without it a normal symbol takes the button
  // text colour.
  EXPECT_EQ(ultra->ButtonSymbolColor(cxbsPressed, 0x123), gui::clHighlightText);
  EXPECT_EQ(ultra->ButtonSymbolColor(cxbsNormal, 0x123), 0x123);
  EXPECT_EQ(ultra->ButtonSymbolColor(cxbsNormal), gui::clBtnText);
  EXPECT_EQ(ultra->ButtonSymbolColor(cxbsDisabled, 0x123), gui::clBtnShadow);
  const auto* office = TcxOffice11LookAndFeelPainter::Instance();
  const auto& p = Office11Palette();
  // The index is not the entry number less a fixed offset: entry 2 is p[0], entry 22 is p[42] and
  // entry 31 is p[52]. Look up each pair when adding a check.
  EXPECT_EQ(office->ButtonColor(cxbsHot), p[42]);      // entry 22
  EXPECT_EQ(office->ButtonColor(cxbsPressed), p[44]);  // entry 24
  EXPECT_EQ(office->ButtonColor(cxbsDisabled), gui::clBtnFace);
  EXPECT_EQ(office->ButtonColor(cxbsNormal), p[0]);  // entry 2
  EXPECT_EQ(office->ButtonSymbolColor(cxbsPressed), gui::clHighlightText);
  EXPECT_EQ(office->ButtonSymbolColor(cxbsDisabled), p[52]);  // entry 31
  EXPECT_EQ(office->ButtonSymbolColor(cxbsHot), p[51]);       // entry 30
  // The edit buttons' states meet the painter's here.
  EXPECT_EQ(PainterButtonStateOfEditButton(0), cxbsDisabled);
  // Edit buttons number pressed 2 and hot 3, whereas the painter's states have hot before pressed,
  // so a plain cast between the two would swap them.
  EXPECT_EQ(PainterButtonStateOfEditButton(1), cxbsNormal);
  EXPECT_EQ(PainterButtonStateOfEditButton(2), cxbsPressed);
  EXPECT_EQ(PainterButtonStateOfEditButton(3), cxbsHot);
}

TEST_F(Painters, BordersOfEachLook) {
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    Rows rows;
  };
  // The dots in the middle prove that DrawBorder leaves the inside alone. The corners matter too:
  // in the two-colour frames the top right and bottom left pixels belong to the right and bottom
  // edges, so those are drawn last or the top and left edges stop one pixel short.
  const Case cases[] = {
      {TcxStandardLookAndFeelPainter::Instance(), {"SSSSSH", "SDDDLH", "SD..LH", "SD..LH", "SLLLLH", "HHHHHH"}},
      {TcxFlatLookAndFeelPainter::Instance(), {"SSSSSH", "S....H", "S....H", "S....H", "S....H", "HHHHHH"}},
      {TcxUltraFlatLookAndFeelPainter::Instance(), {"SSSSSS", "S....S", "S....S", "S....S", "S....S", "SSSSSS"}},
      // The Office 11 border is entry 18, button shadow without a scheme.
      {TcxOffice11LookAndFeelPainter::Instance(), {"SSSSSS", "S....S", "S....S", "S....S", "S....S", "SSSSSS"}},
      {TcxWinXPLookAndFeelPainter::Instance(), {"SSSSSH", "SDDDLH", "SD..LH", "SD..LH", "SLLLLH", "HHHHHH"}},
  };
  for (const Case& c : cases) {
    Reset(6, 6);
    c.painter->DrawBorder(canvas_.get(), gui::Rect(0, 0, 6, 6));
    EXPECT_EQ(Picture(), c.rows) << c.painter->LookAndFeelStyle();
  }
}

TEST_F(Painters, ButtonBordersOfTheStandardLookByState) {
  // The rows are indexed by the state's enum value, so their order has to follow the enum. The
  // default frame is a one pixel ring around the normal frame of a 4 x 4 button. That makes it
  // three deep, which uses up the whole 6 x 6 bitmap.
  const Rows expected[] = {
      /* default */ {"######", "#HHHD#", "#HLSD#", "#HSSD#", "#DDDD#", "######"},
      /* normal */ {"HHHHHD", "HLLLSD", "HL..SD", "HL..SD", "HSSSSD", "DDDDDD"},
      /* hot */ {"HHHHHD", "HLLLSD", "HL..SD", "HL..SD", "HSSSSD", "DDDDDD"},
      /* pressed */ {"######", "#SSSS#", "#S..S#", "#S..S#", "#SSSS#", "######"},
      /* disabled */ {"HHHHHD", "HLLLSD", "HL..SD", "HL..SD", "HSSSSD", "DDDDDD"},
  };
  for (TcxPainterButtonState state : kStates) {
    Reset(6, 6);
    TcxStandardLookAndFeelPainter::Instance()->DrawButtonBorder(canvas_.get(), gui::Rect(0, 0, 6, 6), state);
    EXPECT_EQ(Picture(), expected[state]) << int{state};
  }
}

TEST_F(Painters, TheBorderSizesAreTheDepthsOfWhatIsDrawn) {
  for (const auto* painter : kLooks) {
    // Ten pixels give five rings, so even the deepest frame, three, leaves white rings inside it.
    // A frame with a gap measures -1, which no painter answers, so it fails here as well.
    Reset(10, 10);
    painter->DrawBorder(canvas_.get(), gui::Rect(0, 0, 10, 10));
    EXPECT_EQ(ChangedRingDepth(), painter->BorderSize()) << painter->LookAndFeelStyle();
    for (TcxPainterButtonState state : kStates) {
      Reset(10, 10);
      painter->DrawButtonBorder(canvas_.get(), gui::Rect(0, 0, 10, 10), state);
      EXPECT_EQ(ChangedRingDepth(), painter->ButtonBorderSize(state))
          << painter->LookAndFeelStyle() << " state " << int{state};
    }
  }
}

TEST_F(Painters, DrawButtonFillsFramesAndPlacesItsCaption) {
  // A pressed ultra-flat button: the light selection face, a highlight
  // frame, its caption in highlight text where it was (no shift).
  Reset(40, 20);
  // The empty caption keeps text off the face. The four pixels read below are the outer corners of
  // the one pixel frame and the face corners just inside it.
  TcxUltraFlatLookAndFeelPainter::Instance()->DrawButton(canvas_.get(), gui::Rect(0, 0, 40, 20), "", cxbsPressed);
  const QImage& image = Image();
  EXPECT_EQ(gui::testing::PixelColor(image, 0, 0), gui::testing::DistinctSysColor(gui::COLOR_HIGHLIGHT));
  EXPECT_EQ(gui::testing::PixelColor(image, 39, 19), gui::testing::DistinctSysColor(gui::COLOR_HIGHLIGHT));
  EXPECT_EQ(gui::testing::PixelColor(image, 1, 1), gui::ColorToRGB(GetLightSelColor()));
  EXPECT_EQ(gui::testing::PixelColor(image, 38, 18), gui::ColorToRGB(GetLightSelColor()));
  EXPECT_EQ(canvas_->Brush()->Style(), gui::TBrushStyle::bsSolid);

  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    TcxPainterButtonState state;
    TRect bounds;
    TRect text;
    TColor color;
  };
  // The ultra-flat rows show the limits. Pressed, 20 high less a border of 1 on each side leaves
  // 18, which is even and not below 18, so nothing moves. In the default state the border is 2,
  // giving 2 to 18, which is 16 high; that is below 18, so the top goes up to 1.
  const Case cases[] = {
      // 17 high: shrunk by 2 to 13 (odd: bottom up), 12 (< 18: top up).
      {TcxStandardLookAndFeelPainter::Instance(), cxbsNormal, gui::Rect(0, 0, 40, 17), gui::Rect(2, 1, 38, 14),
       gui::clBtnText},
      // Pressed: moved right and down by the text shift.
      {TcxStandardLookAndFeelPainter::Instance(), cxbsPressed, gui::Rect(0, 0, 40, 17), gui::Rect(3, 2, 39, 15),
       gui::clBtnText},
      // 24 high: even and not below 18 after the border.
      {TcxFlatLookAndFeelPainter::Instance(), cxbsNormal, gui::Rect(0, 0, 40, 24), gui::Rect(1, 1, 39, 23),
       gui::clBtnText},
      {TcxUltraFlatLookAndFeelPainter::Instance(), cxbsPressed, gui::Rect(0, 0, 40, 20), gui::Rect(1, 1, 39, 19),
       gui::clHighlightText},
      {TcxUltraFlatLookAndFeelPainter::Instance(), cxbsDefault, gui::Rect(0, 0, 40, 20), gui::Rect(2, 1, 38, 18),
       gui::clBtnText},
  };
  for (const Case& c : cases) {
    Reset(40, 24);
    c.painter->DrawButton(canvas_.get(), c.bounds, "Go", c.state);
    // An ASSERT, because the next lines read element 0, which would be out of range if no text had
    // been drawn.
    ASSERT_EQ(canvas_->text_rects.size(), 1u) << c.painter->LookAndFeelStyle();
    EXPECT_EQ(canvas_->text_rects[0], c.text) << c.painter->LookAndFeelStyle() << " state " << int{c.state};
    EXPECT_EQ(canvas_->text_colors[0], c.color);
  }
  // Disabled: engraved (drawn twice), and given colours win.
  Reset(40, 24);
  // The corner pixel shows the given face colour, where the disabled frame would have put its
  // highlight, so passing false here leaves the frame out.
  TcxStandardLookAndFeelPainter::Instance()->DrawButton(canvas_.get(), gui::Rect(0, 0, 40, 24), "Go", cxbsDisabled,
                                                         false, 0x0000FF, 0x00FF00);
  EXPECT_EQ(canvas_->text_rects.size(), 2u);
  EXPECT_EQ(gui::testing::PixelColor(Image(), 0, 0), 0x0000FFu);
}

TEST_F(Painters, ArrowsAreTrianglesCentredInASquare) {
  Reset(9, 9);
  TcxStandardLookAndFeelPainter::Instance()->DrawArrow(canvas_.get(), gui::Rect(0, 0, 9, 9), adDown, gui::clBlack);
  EXPECT_EQ(Picture(), (Rows{".........", ".........", ".........", "..#####..", "...###...", "....#....",
                             ".........", ".........", "........."}));
  EXPECT_EQ(canvas_->Brush()->Style(), gui::TBrushStyle::bsSolid);
  struct Case {
    TRect r;
    TcxPainterArrowDirection direction;
    std::array<TPoint, 3> points;
  };
  // The order of the three points is part of the check: up and left begin with the tip, down and
  // right end with it. In every row the base reaches 2 pixels to each side of its middle and the
  // tip lies 2 pixels away from it.
  const Case cases[] = {
      {gui::Rect(0, 0, 9, 9), adDown, {TPoint{2, 3}, TPoint{6, 3}, TPoint{4, 5}}},
      // 20 x 10 is squared to 10 x 10 first (without: s would be 5).
      {gui::Rect(0, 0, 20, 10), adDown, {TPoint{7, 4}, TPoint{11, 4}, TPoint{9, 6}}},
      {gui::Rect(0, 0, 9, 9), adUp, {TPoint{4, 3}, TPoint{2, 5}, TPoint{6, 5}}},
      {gui::Rect(0, 0, 9, 9), adLeft, {TPoint{3, 4}, TPoint{5, 2}, TPoint{5, 6}}},
      {gui::Rect(10, 0, 19, 9), adRight, {TPoint{13, 2}, TPoint{13, 6}, TPoint{15, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(GetArrowPoints(c.r, c.direction, 0, true), c.points) << int{c.direction};
  // Odd sums round half away from zero, below zero too; coordinates near
  // the 32-bit limits neither overflow nor wrap.
  EXPECT_EQ(GetArrowPoints(gui::Rect(0, -10, 9, 0), adDown, 0, true)[0], (TPoint{2, -7}));
  // Both far edges are at INT32_MAX, so adding two edges in 32 bits would overflow. The result has
  // to be the 9 x 9 case shifted by INT32_MAX - 9: the tip (4, 5) becomes (INT32_MAX - 5,
  // INT32_MAX - 4).
  const auto far = GetArrowPoints(gui::Rect(INT32_MAX - 9, INT32_MAX - 9, INT32_MAX, INT32_MAX), adDown, 0, true);
  EXPECT_EQ(far[2], (TPoint{INT32_MAX - 5, INT32_MAX - 4}));
}

TEST_F(Painters, ButtonArrowsMoveWhenPressedAndAreEngravedWhenDisabled) {
  const auto* standard = TcxStandardLookAndFeelPainter::Instance();
  Reset(9, 9);
  // The unpressed arrow has its base on row 3 from x 2 to 6; here it is on row 4 from 3 to 7, one
  // pixel right and down.
  standard->DrawButtonArrow(canvas_.get(), gui::Rect(0, 0, 9, 9), adDown, cxbsPressed);
  EXPECT_EQ(Picture(), (Rows{".........", ".........", ".........", ".........", "...TTTTT.", "....TTT..",
                             ".....T...", ".........", "........."}));
  Reset(9, 9);
  // Engraving is a highlight arrow one pixel right and down with the shadow arrow on top. On row 4
  // the highlight covers x 3 to 7 and the shadow 3 to 5, so only 6 and 7 stay H. Drawn in the
  // opposite order, the shadow would lose those shared pixels.
  standard->DrawButtonArrow(canvas_.get(), gui::Rect(0, 0, 9, 9), adDown, cxbsDisabled);
  EXPECT_EQ(Picture(), (Rows{".........", ".........", ".........", "..SSSSS..", "...SSSHH.", "....SHH..",
                             ".....H...", ".........", "........."}));
  // The highlight copy of an arrow at the coordinate limit stays there.
  standard->DrawButtonArrow(canvas_.get(), gui::Rect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), adDown,
                            cxbsDisabled);
  // There was no Reset, so this row still holds the highlight tip of the previous arrow. Moving
  // the highlight copy by one from INT32_MAX must not overflow.
  EXPECT_EQ(Picture()[6], ".....H...");
}

TEST_F(Painters, ScrollBarPartsOfTheClassicLooks) {
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    TcxPainterScrollBarPart part;
    TcxPainterButtonState state;
    Rows rows;
  };
  const auto* standard = TcxStandardLookAndFeelPainter::Instance();
  const auto* flat = TcxFlatLookAndFeelPainter::Instance();
  const auto* ultra = TcxUltraFlatLookAndFeelPainter::Instance();
  // The thumb's frame is not the button frame: its outer ring is button face with the highlight
  // inside, whereas a normal button has the highlight outside. The page parts are a checkerboard
  // with button face where x + y is even, and other colours when pressed.
  const Case cases[] = {
      {standard, sbpThumbnail, cxbsNormal, {"FFFFFD", "FHHHSD", "FHFFSD", "FHFFSD", "FSSSSD", "DDDDDD"}},
      {standard, sbpThumbnail, cxbsHot, {"FFFFFD", "FHHHSD", "FHFFSD", "FHFFSD", "FSSSSD", "DDDDDD"}},
      {standard, sbpPageUp, cxbsNormal, {"FHFHFH", "HFHFHF", "FHFHFH", "HFHFHF", "FHFHFH", "HFHFHF"}},
      {standard, sbpPageDown, cxbsPressed, {"#D#D#D", "D#D#D#", "#D#D#D", "D#D#D#", "#D#D#D", "D#D#D#"}},
      {flat, sbpThumbnail, cxbsHot, {"HHHHHS", "HFFFFS", "HFFFFS", "HFFFFS", "HFFFFS", "SSSSSS"}},
      {ultra, sbpPageUp, cxbsHot, {"FHFHFH", "HFHFHF", "FHFHFH", "HFHFHF", "FHFHFH", "HFHFHF"}},
  };
  for (const Case& c : cases) {
    Reset(6, 6);
    c.painter->DrawScrollBarPart(canvas_.get(), false, gui::Rect(0, 0, 6, 6), c.part, c.state);
    EXPECT_EQ(Picture(), c.rows) << c.painter->LookAndFeelStyle() << " part " << int{c.part} << " state "
                                 << int{c.state};
    // Page parts are filled with a pattern. If the brush kept its bitmap or style, the next fill
    // on the same canvas would be tiled too.
    EXPECT_EQ(canvas_->Brush()->Style(), gui::TBrushStyle::bsSolid);
    EXPECT_EQ(canvas_->Brush()->Bitmap(), nullptr);
  }
  // Arrows: the frame control under the button frame; pressed, the
  // button moves by one and the frame goes flat.
  const Case arrows[] = {
      {standard, sbpLineUp, cxbsNormal,
       {"FFFFFFFFD", "FHHHHHHSD", "FHFFFFFSD", "FHFFTFFSD", "FHFTTTFSD", "FHFFFFFSD", "FHFFFFFSD", "FSSSSSSSD",
        "DDDDDDDDD"}},
      {standard, sbpLineUp, cxbsPressed,
       {"SSSSSSSSS", "SFFFFFFFS", "SFFFFFFFS", "SFFFFFFFS", "SFFFFTFFS", "SFFFTTTFS", "SFFFFFFFS", "SFFFFFFFS",
        "SSSSSSSSS"}},
      // Ultra-flat: a button in the state's colours, the arrow on the
      // whole rectangle.
      {ultra, sbpLineDown, cxbsNormal,
       {"TTTTTTTTT", "TFFFFFFFT", "TFFFFFFFT", "TFTTTTTFT", "TFFTTTFFT", "TFFFTFFFT", "TFFFFFFFT", "TFFFFFFFT",
        "TTTTTTTTT"}},
  };
  // The standard arrow sits within the button frame and is only 3 wide; pressed, its tip goes from
  // (4, 3) to (5, 4). The ultra-flat arrow is 5 wide, with the same points that GetArrowPoints
  // gives for the full 9 x 9 rectangle.
  for (const Case& c : arrows) {
    Reset(9, 9);
    c.painter->DrawScrollBarPart(canvas_.get(), false, gui::Rect(0, 0, 9, 9), c.part, c.state);
    EXPECT_EQ(Picture(), c.rows) << c.painter->LookAndFeelStyle() << " part " << int{c.part} << " state "
                                 << int{c.state};
  }
}

TEST_F(Painters, PagePatternsFollowTheSystemColours) {
  // Two pixels side by side are enough to see both colours of the checkerboard.
  Reset(2, 1);
  TcxStandardLookAndFeelPainter::Instance()->DrawScrollBarBackground(canvas_.get(), gui::Rect(0, 0, 2, 1), false);
  EXPECT_EQ(Picture(), Rows{"FH"});
  // A system colour change reaches the patterns through the notifier.
  const int index[] = {gui::COLOR_BTNFACE};
  const COLORREF red[] = {gui::RGB(255, 0, 0)};
  // The test does not call RebuildPagePatterns itself, so the red pixel below can only come from
  // the change notification. The highlight pixel has to stay as it was, since only the button face
  // changed.
  gui::SetSysColors(index, red);
  legend_[gui::RGB(255, 0, 0)] = 'r';
  Reset(2, 1);
  TcxStandardLookAndFeelPainter::Instance()->DrawScrollBarBackground(canvas_.get(), gui::Rect(0, 0, 2, 1), false);
  EXPECT_EQ(Picture(), Rows{"rH"});
}

TEST_F(Painters, NothingForADisabledThumbOrAnEmptyRectangle) {
  const TcxPainterScrollBarPart parts[] = {sbpLineUp, sbpLineDown, sbpThumbnail, sbpPageUp, sbpPageDown};
  const Rows white(8, std::string(8, '.'));
  for (const auto* painter : kLooks) {
    Reset(8, 8);
    painter->DrawScrollBarPart(canvas_.get(), true, gui::Rect(0, 0, 8, 8), sbpThumbnail, cxbsDisabled);
    // The rectangle has no width but is 5 high, so checking the height alone would not be enough
    // to skip it. All calls paint on the same bitmap, and one stray pixel from any of them fails
    // the comparison.
    for (auto part : parts) painter->DrawScrollBarPart(canvas_.get(), false, gui::Rect(3, 3, 3, 8), part, cxbsNormal);
    EXPECT_EQ(Picture(), white) << painter->LookAndFeelStyle();
  }
}

// Draws every part in every state with two painters and compares.
void ExpectSameScrollBars(const TcxCustomLookAndFeelPainter* a, const TcxCustomLookAndFeelPainter* b) {
  const TcxPainterScrollBarPart parts[] = {sbpLineUp, sbpLineDown, sbpThumbnail, sbpPageUp, sbpPageDown};
  for (bool horizontal : {false, true}) {
    for (auto part : parts) {
      for (auto state : kStates) {
        // The bitmap is wider than high, so mixing up the two axes would show in the picture. Each
        // combination gets fresh bitmaps, which keeps a difference from carrying over into the
        // next one.
        gui::TBitmap left(11, 9), right(11, 9);
        TcxCanvas left_canvas(left.Canvas()), right_canvas(right.Canvas());
        a->DrawScrollBarPart(&left_canvas, horizontal, gui::Rect(0, 0, 11, 9), part, state);
        b->DrawScrollBarPart(&right_canvas, horizontal, gui::Rect(0, 0, 11, 9), part, state);
        left.Canvas()->Handle()->Flush();
        right.Canvas()->Handle()->Flush();
        EXPECT_EQ(left.Image(), right.Image()) << horizontal << " part " << int{part} << " state " << int{state};
      }
    }
  }
}

TEST_F(Painters, WithoutAThemeWindowsXPDrawsTheStandardWay) {
  const auto* xp = TcxWinXPLookAndFeelPainter::Instance();
  const auto* standard = TcxStandardLookAndFeelPainter::Instance();
  ExpectSameScrollBars(xp, standard);
  gui::TBitmap left(7, 7), right(7, 7);
  TcxCanvas left_canvas(left.Canvas()), right_canvas(right.Canvas());
  xp->DrawBorder(&left_canvas, gui::Rect(0, 0, 7, 7));
  standard->DrawBorder(&right_canvas, gui::Rect(0, 0, 7, 7));
  EXPECT_EQ(left.Image(), right.Image());
  EXPECT_EQ(xp->ButtonColor(cxbsHot), gui::clBtnFace);
  EXPECT_EQ(xp->ButtonSymbolColor(cxbsNormal), gui::clBtnText);
  // Office 11 without a themed scroll bar: the standard drawing too.
  ExpectSameScrollBars(TcxOffice11LookAndFeelPainter::Instance(), standard);
}

TEST_F(Painters, Office11IsUltraFlatWhereItDoesNotOverride) {
  // Scroll bar parts and state colours are left out on purpose: Office 11 takes its colours from
  // its palette, and its scroll bars come from the theme or the standard look, not from
  // ultra-flat.
  const auto* office = TcxOffice11LookAndFeelPainter::Instance();
  const auto* ultra = TcxUltraFlatLookAndFeelPainter::Instance();
  EXPECT_EQ(office->BorderSize(), ultra->BorderSize());
  EXPECT_EQ(office->ButtonTextShift(), ultra->ButtonTextShift());
  EXPECT_EQ(office->IsScrollBarHotTrack(), ultra->IsScrollBarHotTrack());
  EXPECT_EQ(office->ScrollBarMinimalThumbSize(false), ultra->ScrollBarMinimalThumbSize(false));
  for (auto state : kStates) EXPECT_EQ(office->ButtonBorderSize(state), ultra->ButtonBorderSize(state));
  for (auto direction : {adUp, adDown, adLeft, adRight}) {
    gui::TBitmap left(9, 7), right(9, 7);
    TcxCanvas left_canvas(left.Canvas()), right_canvas(right.Canvas());
    office->DrawArrow(&left_canvas, gui::Rect(0, 0, 9, 7), direction, 0x00FF00);
    ultra->DrawArrow(&right_canvas, gui::Rect(0, 0, 9, 7), direction, 0x00FF00);
    EXPECT_EQ(left.Image(), right.Image()) << int{direction};
  }
  // The default button frame is the ultra-flat one.
  gui::TBitmap left(6, 6), right(6, 6);
  TcxCanvas left_canvas(left.Canvas()), right_canvas(right.Canvas());
  office->DrawButtonBorder(&left_canvas, gui::Rect(0, 0, 6, 6), cxbsDefault);
  ultra->DrawButtonBorder(&right_canvas, gui::Rect(0, 0, 6, 6), cxbsDefault);
  EXPECT_EQ(left.Image(), right.Image());
}

class ThemedPainters : public Painters {
 protected:
  // Tests attach it through a local ThemeScope, which ends before this member is destroyed. A
  // scope that lived longer would be left with a dangling pointer.
  testing::FakeThemeLibrary fake_;
};

TEST_F(ThemedPainters, WindowsXPDrawsThemeParts) {
  testing::ThemeScope scope(&fake_);
  const auto* xp = TcxWinXPLookAndFeelPainter::Instance();
  struct Case {
    bool horizontal;
    TcxPainterScrollBarPart part;
    TcxPainterButtonState state;
    std::vector<std::string> calls;
  };
  // Each call reads as class, part, state. Arrow buttons are all part 1, with four states per
  // direction in the order up, down, left, right: a hot down arrow is 4 + 2 = 6, a disabled right
  // arrow 12 + 4 = 16. The default state counts as normal. A thumb takes two calls, its button
  // first and then the gripper on top.
  const Case cases[] = {
      {false, sbpLineUp, cxbsNormal, {"bg ScrollBar 1 1"}},
      {false, sbpLineUp, cxbsDefault, {"bg ScrollBar 1 1"}},
      {false, sbpLineDown, cxbsHot, {"bg ScrollBar 1 6"}},
      {true, sbpLineUp, cxbsPressed, {"bg ScrollBar 1 11"}},
      {true, sbpLineDown, cxbsDisabled, {"bg ScrollBar 1 16"}},
      {false, sbpThumbnail, cxbsHot, {"bg ScrollBar 3 2", "bg ScrollBar 9 2"}},
      {true, sbpThumbnail, cxbsNormal, {"bg ScrollBar 2 1", "bg ScrollBar 8 1"}},
      {false, sbpPageUp, cxbsPressed, {"bg ScrollBar 6 3"}},
      {false, sbpPageDown, cxbsNormal, {"bg ScrollBar 7 1"}},
      {true, sbpPageUp, cxbsNormal, {"bg ScrollBar 4 1"}},
      {true, sbpPageDown, cxbsDisabled, {"bg ScrollBar 5 4"}},
      {false, sbpThumbnail, cxbsDisabled, {}},
  };
  for (const Case& c : cases) {
    // Office 11 has to make exactly the same theme calls as Windows XP. The casts give both
    // pointers the one type that the braced list needs.
    for (const TcxCustomLookAndFeelPainter* painter :
         {static_cast<const TcxCustomLookAndFeelPainter*>(xp),
          static_cast<const TcxCustomLookAndFeelPainter*>(TcxOffice11LookAndFeelPainter::Instance())}) {
      Reset(8, 8);
      // The fake keeps adding to its log, so the calls of the previous painter or case have to be
      // dropped first.
      fake_.calls.clear();
      painter->DrawScrollBarPart(canvas_.get(), c.horizontal, gui::Rect(0, 0, 8, 8), c.part, c.state);
      EXPECT_EQ(fake_.calls, c.calls) << painter->LookAndFeelStyle() << " " << c.horizontal << " part "
                                      << int{c.part} << " state " << int{c.state};
    }
  }
  // The border: only the outer ring of the ListView theme's part 5 shows.
  EXPECT_EQ(xp->BorderSize(), 1);
  Reset(5, 5);
  legend_[testing::FakeThemeLibrary::PartColor(5, 0)] = 'p';
  xp->DrawBorder(canvas_.get(), gui::Rect(0, 0, 5, 5));
  EXPECT_EQ(Picture(), (Rows{"ppppp", "p...p", "p...p", "p...p", "ppppp"}));
  EXPECT_EQ(ChangedRingDepth(), xp->BorderSize());
  // Only the ring may show, and any clipping used for that has to be undone. A leftover clip
  // region or saved state would affect whatever is drawn next on this canvas.
  EXPECT_EQ(canvas_->Handle()->SaveLevel(), 0);
  EXPECT_FALSE(canvas_->Handle()->HasClipRgn());
  // Colours from the Button theme; a failed read gives button face.
  EXPECT_EQ(xp->ButtonColor(cxbsHot), 0x123456);
  EXPECT_EQ(xp->ButtonSymbolColor(cxbsNormal), 0x123456);
  fake_.color_fails = true;
  EXPECT_EQ(xp->ButtonColor(cxbsHot), gui::clBtnFace);
  // Symbols fall back by state, not to one fixed colour: disabled gives the button shadow, just as
  // in the ultra-flat look.
  EXPECT_EQ(xp->ButtonSymbolColor(cxbsDisabled), gui::clBtnShadow);
}

TEST_F(ThemedPainters, WindowsXPFallsBackPartByPart) {
  // Only the ScrollBar class is refused. Its parts and the thumb size fall back, while the
  // ListView border keeps its themed size of 1, so availability has to be decided per class and
  // not once for the whole theme.
  fake_.refused = {u"ScrollBar"};
  testing::ThemeScope scope(&fake_);
  ExpectSameScrollBars(TcxWinXPLookAndFeelPainter::Instance(), TcxStandardLookAndFeelPainter::Instance());
  ExpectSameScrollBars(TcxOffice11LookAndFeelPainter::Instance(), TcxStandardLookAndFeelPainter::Instance());
  EXPECT_EQ(TcxWinXPLookAndFeelPainter::Instance()->BorderSize(), 1);  // the ListView type is there
  EXPECT_EQ(TcxWinXPLookAndFeelPainter::Instance()->ScrollBarMinimalThumbSize(true), 8);
}

TEST_F(ThemedPainters, WindowsXPMinimalThumbSize) {
  struct Case {
    TSize min, real;
    bool min_fails, real_fails, vertical;
    int expected;
  };
  // The answer is the largest of the minimum, the true size plus 4, and 8. For the horizontal row
  // that is max(17, 17 + 4, 8) = 21. A failed minimum ends it at 8: the last row ignores its true
  // size, which would have given 14.
  const Case cases[] = {
      {{17, 8}, {17, 10}, false, false, true, 14},   // the true length plus 4
      {{17, 20}, {17, 10}, false, false, true, 20},  // the minimum is larger
      {{17, 8}, {17, 10}, false, false, false, 21},  // horizontal: widths
      {{17, 12}, {17, 10}, false, true, true, 12},   // no true size: the minimum
      {{17, 3}, {17, 10}, false, true, true, 8},     // never below 8
      {{17, 40}, {17, 10}, true, false, true, 8},    // no minimum: 8
  };
  testing::ThemeScope scope(&fake_);
  for (const Case& c : cases) {
    // The sizes change while the same scope and the same painter instance stay in use, so the
    // painter has to ask the theme on every call. A remembered size would repeat the first row's
    // 14.
    fake_.min_size = c.min;
    fake_.true_size = c.real;
    fake_.min_size_fails = c.min_fails;
    fake_.true_size_fails = c.real_fails;
    EXPECT_EQ(TcxWinXPLookAndFeelPainter::Instance()->ScrollBarMinimalThumbSize(c.vertical), c.expected);
  }
}

}  // namespace
}  // namespace ui::core
