// The base painter's query family and its painting of content, headers,
// sorting marks, indicators and panels, as answers and pixel pictures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/button_images.h"
#include "ui/core/os_flags.h"
#include "ui/core/painter.h"
#include "ui/core/tests/painter_canvas_fixture.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using Rows = std::vector<std::string>;

using testing::Base;

// A look that overrides a few parts, to show the composites reach them.
class TestLook : public TcxCustomLookAndFeelPainter {
 public:
  // The value matches no system colour constant, so an answer of 0x123456 can come only from this
  // override, reached through a virtual call.
  TColor DefaultColor2() const override { return 0x123456; }
  int HeaderBorderSize() const override { return border; }
  TSize SortingMarkSize() const override { return mark; }
  TColor DefaultColor6(bool flag) const override { return color6; }
  // The three fields are public and mutable so that a test can change one answer between two calls
  // on the same object.
  int border = 1;
  TSize mark{7, 4};
  // clDefault makes DefaultColor36 fall back to DefaultColor2; a real colour here is answered as
  // it is.
  TColor color6 = gui::clDefault;
};

// A canvas that records the flags and colours of its text.
class ContentRecordingCanvas : public TcxCanvas {
 public:
  using TcxCanvas::TcxCanvas;
  // One text output as the canvas received it. The colour is the font's at that moment, so later
  // font changes do not alter the record.
  struct Text {
    TRect r;
    uint32_t dt_flags;
    TColor color;
  };
  // Records pile up in call order until a test clears them or Reset builds a new canvas.
  std::vector<Text> texts;

 protected:
  // Recording comes before the inherited call because r is a non-const reference: the record keeps
  // the rectangle as passed in, whatever the drawing then does to it. Forwarding keeps the text in
  // the picture as well.
  void OutputMultiLineText(const std::string& text, TRect& r, uint32_t dt_flags) override {
    texts.push_back({r, dt_flags, Font()->Color()});
    TcxCanvas::OutputMultiLineText(text, r, dt_flags);
  }
  // This path gets output options rather than DrawText flags, so dt_flags is recorded as 0. The
  // start point x, y is not kept; only the rectangle is.
  void OutputSingleLineText(int32_t x, int32_t y, uint32_t options, const TRect& r, const std::string& text) override {
    texts.push_back({r, 0, Font()->Color()});
    TcxCanvas::OutputSingleLineText(x, y, options, r, text);
  }
};

// Gives a test a white bitmap, a recording canvas over it and a way to read the result as letters.
// canvas_ and bitmap_ are null until Reset, so a test that draws must call it first; the pure
// query tests leave it out.
class PainterContent : public ::testing::Test {
 protected:
  void Reset(int w, int h) {
    // The canvas wraps the bitmap's own canvas, so it has to go before the bitmap it refers to is
    // replaced.
    canvas_.reset();
    bitmap_ = std::make_unique<gui::TBitmap>(w, h);
    bitmap_->SetPixelFormat(gui::TPixelFormat::pf32bit);
    // White is the ground that reads back as '.', which both the expected pictures and AllWhite
    // rely on.
    bitmap_->Canvas()->Brush()->SetColor(0xFFFFFF);
    bitmap_->Canvas()->FillRect({0, 0, w, h});
    canvas_ = std::make_unique<ContentRecordingCanvas>(bitmap_->Canvas());
  }
  Rows Picture() {
    // Pending drawing has to reach the bitmap before its pixels are read directly, or the picture
    // could miss the latest operations.
    bitmap_->Canvas()->Handle()->Flush();
    return gui::testing::Grid(bitmap_->Image(), legend_);
  }
  // True when no row holds a letter other than '.', so one touched pixel of another colour is
  // enough to answer false.
  bool AllWhite() {
    for (const std::string& row : Picture())
      if (row.find_first_not_of('.') != std::string::npos) return false;
    return true;
  }

  gui::testing::DistinctSysColors colors_;
  // Colours are written blue, green, red from the high byte down, so 0xFF0000 is blue and 0x00FF00
  // is green.
  gui::testing::Legend legend_ = [] {
    auto l = gui::testing::SystemLegend();
    l[gui::testing::DistinctSysColor(gui::COLOR_WINDOWTEXT)] = 'w';
    l[0xFF0000] = 'B';
    l[0x00FF00] = 'g';
    return l;
  }();
  std::unique_ptr<gui::TBitmap> bitmap_;
  // Declared after bitmap_ so that it is destroyed first, the same order that Reset keeps.
  std::unique_ptr<ContentRecordingCanvas> canvas_;
};

TEST_F(PainterContent, ColourAnswersOfTheBasePainter) {
  const auto* p = Base();
  const TColor W = gui::clWindow, WT = gui::clWindowText, BS = gui::clBtnShadow, BH = gui::clBtnHighlight,
               BT = gui::clBtnText, BF = gui::clBtnFace, D = gui::clDefault, H = gui::clHighlight,
               HT = gui::clHighlightText;
  // DefaultColor2 .. DefaultColor86 in number order (6, 8, 9 and 38 with
  // their argument false).
  const TColor expected[] = {
      W,        W,        W,        WT,       D,        D,        D,        D,  BS,       BH,       BT,
      BF,       BT,       BF,       BS,       BS,       BF,       BF,       BT, BS,       BF,       BF,
      BT,       0xFF0000, BF,       BT,       0xFF0000, BS,       0,        BF, D,        BF,       BT,
      0,        W,        BF,       BT,       0x0000FF, gui::clGrayText,    H,  HT,       BS,       W,
      WT,       0x000080, 0x800000, W,        WT,       0x9D9DA1, BF,       BF, BF,       BT,       0xD5FFFF,
      HT,       WT,       H,        HT,       BF,       BF,       BT,       BF, 0xFFFFFF, 0,        BF,
      BT,       0xFFFFFF, 0,        0,        0,        0xCFCFCF, 0xFFFFFF, BS, 0xF0CAA6, 0x800000, BS,
      BS,       BS,       BF,       WT,       D,        D,        BF,       BF};
  // Entry i is the method numbered i + 2 up to DefaultColor84, and the last entry, 83, is
  // DefaultColor86. A failure at entry 34 therefore means DefaultColor36, expected to be clWindow.
  // DefaultColor85 takes an index and is checked separately below.
  const TColor actual[] = {
      p->DefaultColor2(),       p->DefaultColor3(),  p->DefaultColor4(),  p->DefaultColor5(),  p->DefaultColor6(false),
      p->DefaultColor7(),       p->DefaultColor8(false), p->DefaultColor9(false), p->DefaultColor10(), p->DefaultColor11(),
      p->DefaultColor12(),      p->DefaultColor13(), p->DefaultColor14(), p->DefaultColor15(), p->DefaultColor16(),
      p->DefaultColor17(),      p->DefaultColor18(), p->DefaultColor19(), p->DefaultColor20(), p->DefaultColor21(),
      p->DefaultColor22(),      p->DefaultColor23(), p->DefaultColor24(), p->DefaultColor25(), p->DefaultColor26(),
      p->DefaultColor27(),      p->DefaultColor28(), p->DefaultColor29(), p->DefaultColor30(), p->DefaultColor31(),
      p->DefaultColor32(),      p->DefaultColor33(), p->DefaultColor34(), p->DefaultColor35(), p->DefaultColor36(),
      p->DefaultColor37(),      p->DefaultColor38(false), p->DefaultColor39(), p->DefaultColor40(), p->DefaultColor41(),
      p->DefaultColor42(),      p->DefaultColor43(), p->DefaultColor44(), p->DefaultColor45(), p->DefaultColor46(),
      p->DefaultColor47(),      p->DefaultColor48(), p->DefaultColor49(), p->DefaultColor50(), p->DefaultColor51(),
      p->DefaultColor52(),      p->DefaultColor53(), p->DefaultColor54(), p->DefaultColor55(), p->DefaultColor56(),
      p->DefaultColor57(),      p->DefaultColor58(), p->DefaultColor59(), p->DefaultColor60(), p->DefaultColor61(),
      p->DefaultColor62(),      p->DefaultColor63(), p->DefaultColor64(), p->DefaultColor65(), p->DefaultColor66(),
      p->DefaultColor67(),      p->DefaultColor68(), p->DefaultColor69(), p->DefaultColor70(), p->DefaultColor71(),
      p->DefaultColor72(),      p->DefaultColor73(), p->DefaultColor74(), p->DefaultColor75(), p->DefaultColor76(),
      p->DefaultColor77(),      p->DefaultColor78(), p->DefaultColor79(), p->DefaultColor80(), p->DefaultColor81(),
      p->DefaultColor82(),      p->DefaultColor83(), p->DefaultColor84(), p->DefaultColor86()};
  // An assertion rather than an expectation: the loop indexes both arrays by the length of one, so
  // unequal lengths must stop the test here.
  ASSERT_EQ(std::size(expected), std::size(actual));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(actual[i], expected[i]) << "entry " << i;
  EXPECT_EQ(p->DefaultColor85(2), 0x000080u);
  EXPECT_EQ(p->DefaultColor85(3), 0x0000FFu);
  EXPECT_EQ(p->CheckButtonColor(cxbsHot), W);
  EXPECT_EQ(p->CheckButtonColor(cxbsPressed), BF);
  EXPECT_EQ(p->GroupBoxTextColor(false), BS);
  EXPECT_EQ(p->SplitterGripLightColor(0), 0xFFFFFFu);
  EXPECT_EQ(p->VerticalTextColor(true), D);
}

// Checks that composite colour queries go through virtual calls, so a look that overrides one
// colour changes the answers built on it.
TEST_F(PainterContent, ForwardersCallThroughTheLook) {
  TestLook look;
  EXPECT_EQ(look.DefaultColor3(), 0x123456u);
  EXPECT_EQ(look.DefaultColor4(), 0x123456u);
  EXPECT_EQ(look.DefaultColor36(), 0x123456u);  // DefaultColor6 answers clDefault
  look.color6 = 0x00FF00;
  EXPECT_EQ(look.DefaultColor36(), 0x00FF00u);
  // The base DefaultColor6 answers clDefault for false, and its DefaultColor36 ends at
  // DefaultColor2's clWindow, the same fallback as above without an override.
  EXPECT_EQ(Base()->DefaultColor36(), gui::clWindow);
}

TEST_F(PainterContent, DefaultColor38FollowsTheSystemGeneration) {
  // The flags are shared state outside the fixture, so they are saved here and put back at the
  // end; otherwise later tests would see the made-up system. The loop uses EXPECT, which lets a
  // mismatch still reach the restoring line.
  const OSFlags saved = OSVersionFlags();
  for (uint32_t major : {5u, 6u}) {
    OSFacts facts;
    facts.platform_id = 2;
    facts.major = major;
    SetOSVersionFlags(ComputeOSFlags(facts));
    // Major version 5 gives the system highlight text colour, and 6 gives the fixed 0xCC6600.
    EXPECT_EQ(Base()->DefaultColor38(true), major == 5 ? gui::clHighlightText : TColor{0xCC6600}) << major;
  }
  SetOSVersionFlags(saved);
}

TEST_F(PainterContent, SizesAndBounds) {
  const auto* p = Base();
  TestLook look;
  EXPECT_EQ(p->HeaderHeight(13), 17);
  // The look's one-pixel border counts at top and bottom, so 13 becomes 13 + 4 + 2 = 19, against
  // 17 for the base painter.
  EXPECT_EQ(look.HeaderHeight(13), 19);
  // The focus rectangle is inset by 4 on each side. At a width of 10 that leaves columns 4 to 6;
  // at a width of 6 it would turn inside out, and the bounds come back unchanged.
  EXPECT_EQ(p->ButtonFocusRect(nullptr, {0, 0, 6, 20}), (TRect{0, 0, 6, 20}));
  EXPECT_EQ(p->ButtonFocusRect(nullptr, {0, 0, 10, 20}), (TRect{4, 4, 6, 16}));
  EXPECT_EQ(p->SplitterGripSize(true), (TSize{17, 2}));
  EXPECT_EQ(p->SplitterGripSize(false), (TSize{2, 17}));
  EXPECT_EQ(p->CheckButtonAreaSize(), (TSize{13, 13}));
  // Kept in a variable so that this call happens before RadioButtonSize() is read in the next
  // check.
  const TSize radio = p->RadioButtonAreaSize();  // makes the images
  EXPECT_EQ(radio, RadioButtonSize());
  EXPECT_EQ(radio, (TSize{12, 12}));
  EXPECT_EQ(look.SortingMarkAreaSize(), (TSize{16, 4}));
  // A strip of 3 in 10 leaves 7 pixels over, and the odd one goes in front: 4 before the strip, 3
  // after. The flag chooses whether the strip runs the full height or the full width.
  EXPECT_EQ(p->CenteredStripBounds({0, 0, 10, 10}, 3, true), (TRect{4, 0, 7, 10}));
  EXPECT_EQ(p->CenteredStripBounds({0, 0, 10, 10}, 3, false), (TRect{0, 4, 10, 7}));
  EXPECT_EQ(p->CenteredStripBounds({-9, -9, 0, 0}, 3, true), (TRect{-5, -9, -2, 0}));  // toward zero
  // Only the named sides move in: left goes from 0 to 1 and bottom from 10 to 9, while top and
  // right stay.
  EXPECT_EQ(look.HeaderContentBounds({0, 0, 10, 10}, bLeft | bBottom), (TRect{1, 0, 10, 9}));
  // Pressed text is shifted by one pixel right and down with its size kept, whereas the content
  // bounds of a normal section shrink by one on each side.
  EXPECT_EQ(p->HeaderSectionTextBounds({0, 0, 5, 5}, cxbsPressed), (TRect{1, 1, 6, 6}));
  EXPECT_EQ(p->HeaderSectionContentBounds({0, 0, 5, 5}, cxbsNormal), (TRect{1, 1, 4, 4}));
  EXPECT_EQ(p->PanelTextBounds({0, 0, 10, 10}), (TRect{2, 2, 8, 8}));
  EXPECT_EQ(p->ButtonContentOffsets(), (TRect{0, 0, 0, 0}));
}

TEST_F(PainterContent, HeaderWidthCountsTheBorders) {
  Reset(4, 4);
  TestLook look;
  // Measured on the same canvas that HeaderWidth uses, so the expected widths do not depend on the
  // installed font.
  const int text = canvas_->TextWidth("Name");
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    TcxBorders borders;
    int width;
  };
  // The base painter adds 4 to the text. With the look's border of 1, the left side alone gives
  // text + 5, the right side alone text + 3, and both or neither text + 4.
  const Case cases[] = {{Base(), cxBordersAll, text + 4},   {&look, cxBordersAll, text + 4},
                        {&look, bLeft, text + 5},           {&look, bRight, text + 3},
                        {&look, bTop | bBottom, text + 4}};
  for (const Case& c : cases)
    EXPECT_EQ(c.painter->HeaderWidth(canvas_.get(), c.borders, "Name", nullptr), c.width) << int{c.borders};
}

TEST_F(PainterContent, ContentFillsUnlessTheEventPaints) {
  Reset(6, 4);
  int calls = 0;
  // Returns true, meaning the background is done, yet paints nothing. A bitmap that stays white
  // then proves that DrawContent skipped its own fill.
  TcxDrawBackgroundEvent painted = [&](TcxCanvas*, const TRect&) {
    ++calls;
    return true;
  };
  Base()->DrawContent(canvas_.get(), {0, 0, 6, 4}, {0, 0, 6, 4}, 0, phaLeft, pvaTop, false, false, "", nullptr,
                      gui::clBtnText, 0x00FF00, painted);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(AllWhite());
  EXPECT_TRUE(canvas_->texts.empty());
  // Without an event the first rectangle is filled, not the larger second one: columns 1 to 4 of
  // rows 1 and 2. The empty text adds no output.
  Base()->DrawContent(canvas_.get(), {1, 1, 5, 3}, {0, 0, 6, 4}, 0, phaLeft, pvaTop, false, false, "", nullptr,
                      gui::clBtnText, 0x00FF00, nullptr);
  EXPECT_EQ(Picture(), (Rows{"......", ".gggg.", ".gggg.", "......"}));
}

TEST_F(PainterContent, TextFlagsOfACell) {
  // Here 4 + 32 come from the two centred alignments, 64 from single line and 2048 from the
  // ellipsis. In the next case the third argument is true, which replaces 64 with 1024.
  EXPECT_EQ(PainterTextFlags(phaCenter, pvaCenter, false, true), 4 + 32 + 64 + 2048);
  EXPECT_EQ(PainterTextFlags(phaRight, pvaBottom, true, false), 2 + 16 + 1024);
  EXPECT_EQ(PainterTextFlags(phaLeft, pvaTop, false, false), 1 + 8 + 64);
  // The flags reach the canvas: centred, single line, ellipsis.
  Reset(60, 20);
  Base()->DrawContent(canvas_.get(), {0, 0, 60, 20}, {0, 0, 60, 20}, 0, phaCenter, pvaCenter, false, true, "Ab",
                      nullptr, gui::clBtnText, gui::clWindow, nullptr);
  // Draws the same text directly with the expected painter flags, so the two records can be
  // compared without spelling out the translated DrawText flags.
  canvas_->DrawText("Ab", {0, 0, 60, 20}, 4 + 32 + 64 + 2048);
  ASSERT_EQ(canvas_->texts.size(), 2u);
  EXPECT_EQ(canvas_->texts[0].dt_flags, canvas_->texts[1].dt_flags);
  EXPECT_EQ(canvas_->texts[0].color, gui::clBtnText);
  // Text output must leave the brush solid, since later fills on this canvas use the same brush.
  EXPECT_EQ(canvas_->Brush()->Style(), gui::TBrushStyle::bsSolid);
}

TEST_F(PainterContent, DisabledSectionTextIsEngraved) {
  Reset(60, 20);
  Base()->DrawHeaderSectionText(canvas_.get(), {2, 2, 50, 18}, cxbsDisabled, phaLeft, pvaTop, false, false, "Ab",
                                nullptr, 0x00FF00);
  // The highlight copy goes first, one pixel to the right, and the shadow copy then covers it at
  // the original place. Swapping the two would put the light text on top. The green passed in is
  // not used for a disabled section.
  ASSERT_EQ(canvas_->texts.size(), 2u);
  EXPECT_EQ(canvas_->texts[0].r.Left, 3);
  EXPECT_EQ(canvas_->texts[0].color, gui::clBtnHighlight);
  EXPECT_EQ(canvas_->texts[1].r.Left, 2);
  EXPECT_EQ(canvas_->texts[1].color, gui::clBtnShadow);
  // The canvas is the same one, so the two disabled records must go before the count for the
  // normal section is taken.
  canvas_->texts.clear();
  Base()->DrawHeaderSectionText(canvas_.get(), {2, 2, 50, 18}, cxbsNormal, phaLeft, pvaTop, false, false, "Ab",
                                nullptr, 0x00FF00);
  ASSERT_EQ(canvas_->texts.size(), 1u);
  EXPECT_EQ(canvas_->texts[0].color, 0x00FF00u);
}

TEST_F(PainterContent, HeaderIsBorderThenContent) {
  Reset(6, 4);
  TestLook look;
  // The content is inside the look's one-pixel border on the given sides.
  look.DrawHeader(canvas_.get(), {0, 0, 6, 4}, {0, 0, 6, 4}, 0, bLeft | bTop, cxbsNormal, phaLeft, pvaTop, false,
                  false, "", nullptr, gui::clBtnText, 0x00FF00);
  EXPECT_EQ(Picture(), (Rows{"......", ".ggggg", ".ggggg", ".ggggg"}));
  Reset(4, 3);
  Base()->DrawHeaderSection(canvas_.get(), {0, 0, 4, 3}, {0, 0, 4, 3}, 0, cxBordersAll, cxbsNormal, phaLeft, pvaTop,
                            false, false, "", nullptr, gui::clBtnText, 0x00FF00);
  // A section insets its content by one pixel on each side, so 4 by 3 leaves a 2 by 1 fill, in
  // line with HeaderSectionContentBounds.
  EXPECT_EQ(Picture(), (Rows{"....", ".gg.", "...."}));
}

TEST_F(PainterContent, SortingTriangles) {
  TestLook look;
  look.mark = {7, 4};
  Reset(9, 6);
  // A 7 by 4 mark centred in 9 by 6 leaves one pixel around it, so it occupies columns 1 to 7 and
  // rows 1 to 4.
  look.DrawSortingTriangle(canvas_.get(), {0, 0, 9, 6}, true, gui::clBtnHighlight, gui::clBtnShadow);
  // Right side and base light, left side dark; the right side's first
  // stroke runs from one row above the base to the apex.
  EXPECT_EQ(Picture(), (Rows{".........",  //
                             "....S....",  //
                             "...S.HH..",  //
                             "..S...HH.",  //
                             ".SHHHHHH.",  //
                             "........."}))
      << ::testing::PrintToString(Picture());
  // A fresh bitmap, because the triangle does not clear its background and the first one would
  // show through. Pointing down, the base is on top and takes the dark colour, while the right
  // side stays light.
  Reset(9, 6);
  look.DrawSortingTriangle(canvas_.get(), {0, 0, 9, 6}, false, gui::clBtnHighlight, gui::clBtnShadow);
  EXPECT_EQ(Picture(), (Rows{".........",  //
                             ".SSSSSSS.",  //
                             "..S...HH.",  //
                             "...S.HH..",  //
                             "....S....",  //
                             "........."}))
      << ::testing::PrintToString(Picture());
}

TEST_F(PainterContent, IndicatorListMark) {
  Reset(12, 11);
  Base()->DrawIndicatorListMark(canvas_.get(), {0, 0, 12, 11}, gui::clBtnText);
  // The mark is 6 wide and 9 high, centred in 12 by 11: 3 columns are free on either side and 1
  // row above and below. Lines sit on every second row, with a dot beside the first, third and
  // fifth.
  EXPECT_EQ(Picture(), (Rows{"............",  //
                             "...T.TTTT...",  //
                             "............",  //
                             ".....TTTT...",  //
                             "............",  //
                             "...T.TTTT...",  //
                             "............",  //
                             ".....TTTT...",  //
                             "............",  //
                             "...T.TTTT...",  //
                             "............"}))
      << ::testing::PrintToString(Picture());
}

TEST_F(PainterContent, IndicatorImagesByKind) {
  // Asserted because the next line dereferences the list.
  ASSERT_NE(IndicatorImages(), nullptr);
  EXPECT_EQ(IndicatorImages()->Count(), 6);
  Reset(15, 15);
  // Kind 0 draws nothing, so kinds do not index the list from zero: 6 is still a valid kind with a
  // count of 6.
  Base()->DrawIndicatorImage(canvas_.get(), {0, 0, 15, 15}, 0);
  EXPECT_TRUE(AllWhite());
  // Kind 6 is the filter funnel, centred: its wide top row is row 3.
  Base()->DrawIndicatorImage(canvas_.get(), {0, 0, 15, 15}, 6);
  const Rows picture = Picture();
  EXPECT_EQ(picture[3], "...#########...") << ::testing::PrintToString(picture);
  EXPECT_EQ(picture[2], "...............");
  // An item is a header filled with the background, then the image.
  Reset(15, 15);
  Base()->DrawIndicatorItem(canvas_.get(), {0, 0, 15, 15}, 1, 0x00FF00);
  const Rows item = Picture();
  // The green reaches the outermost row and column, so the base header takes no border away from
  // the fill.
  EXPECT_EQ(item[0], "ggggggggggggggg");
  EXPECT_EQ(item[7], "ggggg#####ggggg") << ::testing::PrintToString(item);
}

TEST_F(PainterContent, PanelsAndBackgrounds) {
  Reset(6, 5);
  Base()->DrawPanelFrameWithLine(canvas_.get(), {0, 1, 6, 5});
  EXPECT_EQ(Picture(), (Rows{"......", "SSSSSS", "......", "......", "......"}));
  Reset(6, 4);
  // clDefault is replaced by the sunken pair: button shadow along the top and button highlight
  // along the bottom.
  Base()->DrawSunkenBorders(canvas_.get(), {0, 0, 6, 4}, gui::clDefault, gui::clDefault, 0);
  EXPECT_EQ(Picture(), (Rows{"SSSSSS", "......", "......", "HHHHHH"}));
  Reset(6, 2);
  // Ends of width 1 take the view's button face and the green fills columns 1 to 4 between them.
  Base()->DrawFramedEnds(canvas_.get(), {0, 0, 6, 2}, 1, 0x00FF00, TcxPainterViewInfo{nullptr, gui::clBtnFace});
  EXPECT_EQ(Picture(), (Rows{"FggggF", "FggggF"}));
  Reset(3, 2);
  Base()->DrawBackground(canvas_.get(), {0, 0, 3, 2}, nullptr, 0x00FF00, true);  // transparent, no bitmap
  EXPECT_TRUE(AllWhite());
  // The transparent call left the bitmap white, so no Reset is needed. With the flag false the
  // same colour fills the given 2 by 2 area and column 2 stays white.
  Base()->DrawBackground2(canvas_.get(), {0, 0, 2, 2}, nullptr, 0x00FF00, false);
  EXPECT_EQ(Picture(), (Rows{"gg.", "gg."}));
}

TEST_F(PainterContent, ScrollArrowsHeader) {
  Reset(20, 11);
  // The green background and the button text colour have letters other than 'w', so the arrows,
  // which come out in window text, can be told from both.
  TcxPainterViewInfo view{nullptr, 0x00FF00, nullptr, gui::clBtnText};
  Base()->DrawScrollArrowsHeader(canvas_.get(), {0, 0, 20, 11}, "", 0, view, 3, 5);
  const Rows picture = Picture();
  // A = rows 1..10; H = 4 + 1 = 5; y0 = (1 + 10 - 5) / 2 - 1 = 2; the left
  // arrow's base is column 4 (rows 2..8), its apex (1, 5).
  EXPECT_EQ(picture[5].substr(0, 6), "gwwwwg") << ::testing::PrintToString(picture);
  // Rows 2 and 8 are the ends of the arrow's base, three rows either side of the apex row 5; row 1
  // must already be background.
  EXPECT_EQ(picture[2][4], 'w');
  EXPECT_EQ(picture[8][4], 'w');
  EXPECT_EQ(picture[1][4], 'g');
  // The right arrow mirrors the left one but reaches the last column, whereas the left one keeps
  // column 0 free. The substring starts at column 14, so its two 'g' are columns 14 and 15.
  EXPECT_EQ(picture[5].substr(14), "ggwwww");  // base column 16, apex 19
}

}  // namespace
}  // namespace ui::core
