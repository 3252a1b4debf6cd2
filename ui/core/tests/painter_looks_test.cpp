// The looks' further operations: header borders and sections, sorting
// marks, the Office 11 gradients and glyphs, the invariants that tie a
// look's answers to its drawing, and the Windows XP painter both through
// a recording fake theme and without one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/gui/geometry.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"
#include "ui/core/tests/fake_theme_library.h"
#include "ui/core/tests/painter_canvas_fixture.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using testing::Rows;

using testing::Standard;
using testing::Flat;
using testing::UltraFlat;
using testing::Office11;
using testing::WinXP;

class PainterLooks : public ::testing::Test {
 protected:
  // Office 11's colours from a visual style's colour variant, where they
  // are all distinct (the classic fallbacks may coincide).
  struct SchemeColors {
    testing::FakeThemeLibrary fake;
    testing::ThemeScope scope{&fake};
  };
  testing::PainterCanvas p_;
  TcxCanvas* C() { return p_.canvas.get(); }
  // Office 11's header colours by letter.
  void NameOffice11Colors() {
    const auto* o = Office11();
    const TColor cs = o->HeaderGradientStartColor(), ce = o->HeaderGradientEndColor(), dark = o->DarkEdgeColor();
    p_.Name(cs, 's');
    p_.Name(ce, 'e');
    p_.Name(dark, 'd');
    p_.Name(o->LightEdgeColor(), 'l');
    p_.Name(BlendColors(cs, ce, 25), 'b');
    p_.Name(BlendColors(cs, dark, 50), 'x');
    p_.Name(BlendColors(ce, dark, 50), 'y');
  }
};

TEST_F(PainterLooks, HeaderBorders) {
  struct Case {
    const char* what;
    const TcxCustomLookAndFeelPainter* painter;
    TcxPainterNeighbors neighbors;
    Rows rows;
  };
  const Case cases[] = {
      // A raised inner edge; the neighbours' corners in button face.
      {"standard, both neighbours", Standard(), bLeft | bRight, {"HHHHHH", "F....F", "H....S", "F....F", "SSSSSS"}},
      {"flat, no neighbours", Flat(), 0, {"HHHHHS", "H....S", "H....S", "H....S", "SSSSSS"}},
      // Button text on every side asked, right and bottom always.
      {"ultra-flat", UltraFlat(), bLeft, {"TTTTTT", "T....T", "T....T", "T....T", "TTTTTT"}},
      // Office 11 with a left neighbour: the left column runs from the
      // start colour through the light edge to the blend and the end.
      {"Office 11, left neighbour", Office11(), bLeft, {"sssssx", "s....d", "b....d", "e....y", "dddddd"}},
      // Alone, the light column covers top + 1; the right end's corners
      // blend into the dark edge.
      {"Office 11, alone", Office11(), 0, {"sssssx", "l....d", "l....d", "e....y", "dddddd"}},
  };
  SchemeColors scheme;
  for (const Case& c : cases) {
    p_.Reset(6, 5);
    NameOffice11Colors();
    c.painter->DrawHeaderBorder(C(), {0, 0, 6, 5}, c.neighbors, cxBordersAll);
    EXPECT_EQ(p_.Picture(), c.rows) << c.what << ::testing::PrintToString(p_.Picture());
  }
}

TEST_F(PainterLooks, Office11LeftNeighbourColumn) {
  SchemeColors scheme;
  p_.Reset(3, 9);
  NameOffice11Colors();
  Office11()->DrawHeaderBorder(C(), {0, 0, 3, 9}, bLeft, bLeft);
  std::string column;
  for (const std::string& row : p_.Picture()) column += row[0];
  // Cs at top + 1, the light edge from top + 2 to bottom - 4, the blend,
  // Ce; no top or bottom border asked.
  EXPECT_EQ(column, ".sllllbe.") << column;
}

TEST_F(PainterLooks, HotOffice11SectionHasAGradientStrip) {
  SchemeColors scheme;
  p_.Reset(8, 10);
  NameOffice11Colors();
  p_.Name(Office11EntryColor(0), '0');
  p_.Name(Office11EntryColor(22), 'P');
  p_.Name(Office11EntryColor(23), 'Q');
  Office11()->DrawHeaderSection(C(), {0, 0, 8, 9}, {0, 0, 8, 9}, 0, 0, cxbsHot, phaLeft, pvaTop, false, false, "",
                                nullptr, gui::clBtnText, gui::clWindow);
  const Rows rows = p_.Picture();
  // Filled with entry 0; the strip from entry 22 to 23 covers the last two
  // rows and the row below.
  EXPECT_EQ(rows[0], "00000000") << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[6], "00000000") << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[7], "PPPPPPPP") << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[9], "QQQQQQQQ") << ::testing::PrintToString(rows);
  // Not hot: the start colour above a four-row gradient to the end colour.
  p_.Reset(8, 10);
  Office11()->DrawHeaderSection(C(), {0, 0, 8, 9}, {0, 0, 8, 9}, 0, 0, cxbsNormal, phaLeft, pvaTop, false, false, "",
                                nullptr, gui::clBtnText, gui::clWindow);
  const Rows normal = p_.Picture();
  EXPECT_EQ(normal[0], "ssssssss") << ::testing::PrintToString(normal);
  EXPECT_EQ(normal[8], "eeeeeeee") << ::testing::PrintToString(normal);
  EXPECT_EQ(normal[9], "........") << ::testing::PrintToString(normal);
}

TEST_F(PainterLooks, SortingMarks) {
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    bool ascending;
    Rows rows;
  };
  const Case cases[] = {
      // (8, 7): the odd-width rule makes it 7 across.
      {Standard(),
       true,
       {"..........", "....SH....", "....S.H...", "...S..H...", "...S...H..", "..S....H..", "..S.....H.", ".SHHHHHHH.",
        ".........."}},
      // Ultra-flat (7, 8), all button shadow.
      {UltraFlat(),
       false,
       {"..SSSSSSS.", "..S.....S.", "...S...S..", "...S...S..", "....S.S...", "....S.S...", ".....S....", ".....S....",
        ".........."}},
  };
  for (const Case& c : cases) {
    p_.Reset(10, 9);
    c.painter->DrawSortingMark(C(), {0, 0, 10, 9}, c.ascending);
    EXPECT_EQ(p_.Picture(), c.rows) << c.painter->LookAndFeelStyle() << ::testing::PrintToString(p_.Picture());
  }
}

TEST_F(PainterLooks, ExpandButtons) {
  p_.Reset(12, 12);
  Standard()->DrawExpandButton(C(), {0, 0, 12, 12}, false, gui::clDefault);
  // Raised: highlight and 3-D dark shadow outside, button shadow inside on
  // the right and bottom; the sign in the button-face square (1, 1, 10, 10).
  EXPECT_EQ(p_.Picture(), (Rows{"HHHHHHHHHHHD",  //
                                "HFFFFFFFFFSD",  //
                                "HFFFFFFFFFSD",  //
                                "HFFFFTFFFFSD",  //
                                "HFFFFTFFFFSD",  //
                                "HFFTTTTTFFSD",  //
                                "HFFFFTFFFFSD",  //
                                "HFFFFTFFFFSD",  //
                                "HFFFFFFFFFSD",  //
                                "HFFFFFFFFFSD",  //
                                "HSSSSSSSSSSD",  //
                                "DDDDDDDDDDDD"}))
      << ::testing::PrintToString(p_.Picture());
  // The area is out of the clip region afterwards.
  C()->FillRect({0, 0, 12, 12}, 0x00FF00);
  EXPECT_EQ(p_.Picture()[5], "HFFTTTTTFFSD");
}

TEST_F(PainterLooks, Office11ExpandGlyphBlendsItsCorners) {
  Office11ColorsAddRef();
  p_.Reset(11, 11);
  C()->FillRect({0, 0, 11, 11}, 0x00FF00);
  Office11()->DrawExpandButton(C(), {0, 0, 11, 11}, true, gui::clDefault);
  EXPECT_EQ(p_.Pixel(0, 0), gui::ColorToRGB(BlendColors(Office11ExpandCornerColor1(), 0x00FF00, 25)));
  EXPECT_EQ(p_.Pixel(10, 10), gui::ColorToRGB(BlendColors(Office11ExpandCornerColor2(), 0x00FF00, 25)));
  // On another background the same glyph takes other corners.
  C()->FillRect({0, 0, 11, 11}, 0xFF0000);
  Office11()->DrawExpandButton(C(), {0, 0, 11, 11}, true, gui::clDefault);
  EXPECT_EQ(p_.Pixel(0, 10), gui::ColorToRGB(BlendColors(Office11ExpandCornerColor2(), 0xFF0000, 25)));
  Office11ColorsRelease();
}

TEST_F(PainterLooks, QueryTables) {
  struct Case {
    const TcxCustomLookAndFeelPainter* painter;
    int indent, expand, header, tab, panel;
    TSize sort, close, grip;
  };
  const Case cases[] = {
      {Standard(), 1, 12, 1, 1, 1, {8, 7}, {16, 14}, {17, 2}},
      {Flat(), 1, 11, 1, 1, 1, {8, 7}, {16, 14}, {17, 2}},
      {UltraFlat(), 2, 11, 1, 1, 1, {7, 8}, {16, 15}, {17, 1}},
      {Office11(), 2, 11, 1, 1, 1, {7, 8}, {16, 15}, {17, 2}},
      {WinXP(), 2, 12, 1, 1, 1, {7, 8}, {16, 14}, {17, 2}},
  };
  for (const Case& c : cases) {
    const int look = c.painter->LookAndFeelStyle();
    EXPECT_EQ(c.painter->ButtonContentIndent(), c.indent) << look;
    EXPECT_EQ(c.painter->ExpandButtonSize(), c.expand) << look;
    EXPECT_EQ(c.painter->HeaderBorderSize(), c.header) << look;
    EXPECT_EQ(c.painter->TabBorderSize(), c.tab) << look;
    EXPECT_EQ(c.painter->PanelBorderSize(), c.panel) << look;
    EXPECT_EQ(c.painter->SortingMarkSize(), c.sort) << look;
    EXPECT_EQ(c.painter->CloseButtonSize(), c.close) << look;
    EXPECT_EQ(c.painter->SplitterGripSize(true), c.grip) << look;
  }
  EXPECT_EQ(Flat()->SplitterGripDarkColor(1), gui::cl3DDkShadow);
  EXPECT_EQ(Flat()->SplitterGripDarkColor(0), gui::clBtnShadow);
  EXPECT_EQ(Standard()->HeaderSectionBorderSize(cxbsPressed), 1);
  EXPECT_EQ(Standard()->HeaderSectionBorderSize(cxbsHot), 2);
  EXPECT_EQ(UltraFlat()->HeaderBorders(bLeft | bTop), bRight | bBottom);
  EXPECT_EQ(Office11()->HeaderBorders(bLeft | bTop), cxBordersAll);
  EXPECT_TRUE(Office11()->FollowsVisualStyle());
  EXPECT_FALSE(WinXP()->FollowsVisualStyle());  // no visual styles here
  EXPECT_FALSE(Standard()->FollowsVisualStyle());
  EXPECT_EQ(Office11()->DefaultColor14(), Office11()->DefaultColor24());
  EXPECT_EQ(Office11()->DefaultColor31(), Office11()->HeaderGradientStartColor());  // through DefaultColor23
  EXPECT_EQ(Office11()->PanelLineColor(), Office11EntryColor(14));
}

// The depth of the frame a look draws, counted from the top edge down the
// middle column, agrees with the size the look reports.
TEST_F(PainterLooks, ReportedFrameDepthIsTheDrawnDepth) {
  const TcxCustomLookAndFeelPainter* looks[] = {Standard(), Flat(), UltraFlat(), Office11(), WinXP()};
  struct Frame {
    const char* what;
    std::function<int(const TcxCustomLookAndFeelPainter*)> size;
    std::function<void(const TcxCustomLookAndFeelPainter*, TcxCanvas*, const TRect&)> draw;
  };
  const Frame frames[] = {
      {"panel border", [](auto* p) { return p->PanelBorderSize(); },
       [](auto* p, TcxCanvas* c, const TRect& r) { p->DrawPanelBorder(c, r); }},
      {"header border", [](auto* p) { return p->HeaderBorderSize(); },
       [](auto* p, TcxCanvas* c, const TRect& r) { p->DrawHeaderBorder(c, r, 0, cxBordersAll); }},
      {"check border", [](auto* p) { return p->CheckBorderSize(); },
       [](auto* p, TcxCanvas* c, const TRect& r) { p->DrawCheckBorder(c, r, cxbsNormal); }},
      {"tabs pane", [](auto* p) { return p->TabBorderSize(); },
       [](auto* p, TcxCanvas* c, const TRect& r) { p->DrawTabsPane(c, r, cxBordersAll); }},
  };
  for (const auto* look : looks) {
    for (const Frame& f : frames) {
      p_.Reset(12, 12);
      f.draw(look, C(), {0, 0, 12, 12});
      const Rows rows = p_.Picture();
      int depth = 0;
      while (depth < 12 && rows[depth][6] != '.') ++depth;
      EXPECT_EQ(depth, f.size(look)) << f.what << " of look " << look->LookAndFeelStyle()
                                     << ::testing::PrintToString(rows);
    }
  }
}

// ---- the Windows XP painter ----

// One drawing of every operation the Windows XP painter overrides, with
// what it falls back to when its theme is missing.
struct Drawing {
  const char* what;
  std::function<void(const TcxCustomLookAndFeelPainter*, TcxCanvas*)> draw;
  const TcxCustomLookAndFeelPainter* fallback;  // null: a drawing of its own below
};
using Reference = std::function<void(TcxCanvas*)>;

std::vector<Drawing> WinXPDrawings() {
  const TRect r{2, 2, 22, 18};
  return {
      {"side button", [r](auto* p, TcxCanvas* c) { p->DrawSideButton(c, r, {4, 4, 10, 11}, true, cxbsPressed); },
       Standard()},
      {"button background", [r](auto* p, TcxCanvas* c) { p->DrawButtonBackground(c, r, cxbsHot); }, Standard()},
      {"separator", [r](auto* p, TcxCanvas* c) { p->DrawSeparator(c, r, true); }, Standard()},
      {"expand button", [](auto* p, TcxCanvas* c) { p->DrawExpandButton(c, {2, 2, 14, 14}, false); }, Standard()},
      {"group expand", [r](auto* p, TcxCanvas* c) { p->DrawGroupExpandButton(c, r, true, cxbsHot); }, Standard()},
      {"check", [r](auto* p, TcxCanvas* c) { p->DrawCheck(c, r, cxbsNormal, true, gui::clBtnText); }, Standard()},
      {"check box", [r](auto* p, TcxCanvas* c) { p->DrawCheckBox(c, r, cxbsNormal, cbsChecked); }, Standard()},
      {"radio", [](auto* p, TcxCanvas* c) { p->DrawRadioButton(c, 3, 3, cxbsHot, true, false, gui::clDefault, false); },
       Standard()},
      {"header", [r](auto* p, TcxCanvas* c) {
         p->DrawHeaderEx(c, r, r, bLeft, cxBordersAll, cxbsNormal, phaLeft, pvaTop, false, false, "", nullptr,
                         gui::clBtnText, gui::clWindow, {}, false, false);
       }, Standard()},
      {"panel", [r](auto* p, TcxCanvas* c) {
         p->DrawPanel(c, r, phaLeft, pvaTop, false, "", nullptr, gui::clBtnText, gui::clWindow);
       }, Standard()},
      {"panel frame", [r](auto* p, TcxCanvas* c) { p->DrawPanelFrame(c, r); }, Standard()},
      {"close button", [r](auto* p, TcxCanvas* c) { p->DrawCloseButton(c, r, cxbsPressed); }, Standard()},
      {"drop-down button", [r](auto* p, TcxCanvas* c) { p->DrawDropDownButton(c, r, cxbsNormal, true); }, Standard()},
      {"tab border", [r](auto* p, TcxCanvas* c) { p->DrawTabBorder(c, r, bTop, cxBordersAll, false); }, Standard()},
      {"tabs pane", [r](auto* p, TcxCanvas* c) { p->DrawTabsPane(c, r, bLeft | bTop); }, Standard()},
      {"size grip", [r](auto* p, TcxCanvas* c) { p->DrawSizeGrip(c, r, gui::clBtnFace); }, Standard()},
      {"progress bar", [r](auto* p, TcxCanvas* c) { p->DrawProgressBar(c, r, {3, 3, 9, 17}, {}, false); }, Standard()},
      {"tool-bar button", [r](auto* p, TcxCanvas* c) { p->DrawToolBarButton(c, r, cxbsHot); }, Standard()},
      {"etched separator", [r](auto* p, TcxCanvas* c) { p->DrawEtchedSeparator(c, r, true, {}); }, Standard()},
      {"raised background", [r](auto* p, TcxCanvas* c) {
         TRect copy = r;
         p->DrawRaisedBackground(c, copy);
       }, Standard()},
      {"group box frame", [r](auto* p, TcxCanvas* c) { p->DrawGroupBoxFrame(c, r, true, 0, cxBordersAll); },
       Standard()},
      {"indicator", [r](auto* p, TcxCanvas* c) { p->DrawIndicatorItemEx(c, r, 1, gui::clBtnFace); }, nullptr},
      {"scroll arrows header", [r](auto* p, TcxCanvas* c) { p->DrawScrollArrowsHeader(c, r, "", 0, {}, 3, 4); },
       nullptr},
      {"sorting mark", [r](auto* p, TcxCanvas* c) { p->DrawSortingMark(c, r, true); }, UltraFlat()},
      {"small expand", [](auto* p, TcxCanvas* c) {
         p->DrawSmallExpandButton(c, {2, 2, 11, 11}, false, gui::clBtnShadow, gui::clWindow);
       }, nullptr},
  };
}

TEST_F(PainterLooks, WithoutAThemeWinXPDrawsItsFallback) {
  for (const Drawing& d : WinXPDrawings()) {
    p_.Reset(24, 20);
    d.draw(WinXP(), C());
    const Rows xp = p_.Picture();
    p_.Reset(24, 20);
    if (d.fallback != nullptr) {
      d.draw(d.fallback, C());
    } else if (std::string(d.what) == "indicator") {
      Flat()->TcxCustomLookAndFeelPainter::DrawIndicatorItemEx(C(), {2, 2, 22, 18}, 1, gui::clBtnFace);
    } else if (std::string(d.what) == "scroll arrows header") {
      // The base drawing over the standard look's header.
      Standard()->TcxCustomLookAndFeelPainter::DrawScrollArrowsHeader(C(), {2, 2, 22, 18}, "", 0, {}, 3, 4);
    } else {
      // The small expand button: the fill colour frames it, the inside kept.
      TcxCustomLookAndFeelPainter::Instance()->DrawSmallExpandButton(C(), {2, 2, 11, 11}, false, gui::clWindow,
                                                                     gui::clDefault);
    }
    const Rows expected = p_.Picture();
    EXPECT_EQ(xp, expected) << d.what;
    // A drawing that draws nothing would prove nothing.
    EXPECT_NE(xp, Rows(20, std::string(24, '.'))) << d.what;
  }
}

class PainterWinXPTheme : public PainterLooks {
 protected:
  testing::FakeThemeLibrary fake_;
};

TEST_F(PainterWinXPTheme, ToolBarButtonStates) {
  testing::ThemeScope scope(&fake_);
  p_.Reset(10, 10);
  WinXP()->DrawToolBarButton(C(), {0, 0, 10, 10}, cxbsNormal);
  WinXP()->DrawToolBarButton(C(), {0, 0, 10, 10}, cxbsHot);
  WinXP()->DrawToolBarButton(C(), {0, 0, 10, 10}, cxbsPressed);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"bg ToolBar 1 2", "bg ToolBar 1 5", "bg ToolBar 1 3"}));
  // Office 11 draws its tool-bar buttons the same way.
  fake_.calls.clear();
  Office11()->DrawToolBarButton(C(), {0, 0, 10, 10}, cxbsNormal);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"bg ToolBar 1 2"}));
}

TEST_F(PainterWinXPTheme, VerticalTabGoesThroughARotatedBitmap) {
  testing::ThemeScope scope(&fake_);
  p_.Reset(12, 20);
  p_.Name(testing::FakeThemeLibrary::PartColor(1, 2), 'p');
  WinXP()->DrawTab(C(), {2, 2, 10, 18}, {2, 2, 10, 18}, "Tab", cxbsHot, true, nullptr, gui::clBtnText);
  ASSERT_EQ(fake_.calls, (std::vector<std::string>{"bg Tab 1 2", "text Tab 1 2"}));
  // The part was drawn in a bitmap laid on its side (16 wide, 8 high),
  // then the text on the canvas itself.
  EXPECT_NE(fake_.call_dcs[0], C()->Handle());
  EXPECT_EQ(fake_.call_dcs[1], C()->Handle());
  const Rows rows = p_.Picture();
  EXPECT_EQ(rows[1], "............") << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[2], "..pppppppp..") << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[17], "..pppppppp..") << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[18], "............") << ::testing::PrintToString(rows);
}

TEST_F(PainterWinXPTheme, HeaderBorderSizeFromTheMargins) {
  testing::ThemeScope scope(&fake_);
  struct Case {
    int margin, size;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
  for (const Case& c : cases) {
    fake_.content_margin = c.margin;
    EXPECT_EQ(WinXP()->HeaderBorderSize(), c.size) << c.margin;
    EXPECT_EQ(WinXP()->HeaderSectionBorderSize(cxbsPressed), c.size) << c.margin;
  }
  fake_.content_margin = 2;
  EXPECT_EQ(WinXP()->ButtonContentOffsets(), (TRect{2, 2, 2, 2}));
  // A partially transparent button: every offset one less, the background
  // one pixel larger on every side.
  fake_.partially_transparent = true;
  EXPECT_EQ(WinXP()->ButtonContentOffsets(), (TRect{1, 1, 1, 1}));
  EXPECT_EQ(WinXP()->ButtonBackgroundBounds({5, 5, 10, 10}, 0, 0), (TRect{4, 4, 11, 11}));
  fake_.partially_transparent = false;
  EXPECT_EQ(WinXP()->ButtonFocusRect(nullptr, {0, 0, 10, 10}), (TRect{2, 2, 8, 8}));
  EXPECT_TRUE(WinXP()->FollowsVisualStyle());
  EXPECT_EQ(WinXP()->CheckBorderSize(), 0);
  EXPECT_EQ(WinXP()->CheckButtonAreaSize(), fake_.true_size);
}

TEST_F(PainterWinXPTheme, PartsAndStatesOfTheDrawings) {
  testing::ThemeScope scope(&fake_);
  p_.Reset(20, 20);
  const TRect r{0, 0, 20, 20};
  WinXP()->DrawCheck(C(), r, cxbsHot, true, gui::clBtnText);
  WinXP()->DrawCheck(C(), r, cxbsDisabled, false, gui::clBtnText);
  WinXP()->DrawExpandButton(C(), r, true);
  WinXP()->DrawSeparator(C(), r, true);
  WinXP()->DrawGroupExpandButton(C(), r, false, cxbsPressed);
  WinXP()->DrawCloseButton(C(), r, cxbsDefault);
  WinXP()->DrawHeaderEx(C(), r, r, 0, cxBordersAll, cxbsDisabled, phaLeft, pvaTop, false, false, "A", nullptr,
                        gui::clBtnText, gui::clWindow, {}, false, false);
  WinXP()->DrawGroupBoxFrame(C(), r, false, 0, cxBordersAll);
  WinXP()->DrawSideButton(C(), r, {4, 4, 10, 11}, false, cxbsPressed);
  WinXP()->DrawProgressBar(C(), r, {1, 1, 5, 19}, {}, false);
  WinXP()->DrawPanel(C(), r, phaLeft, pvaTop, true, "Ab", nullptr, gui::clBtnText, gui::clWindow);
  WinXP()->DrawTabsPane(C(), r, cxBordersAll, true);
  WinXP()->DrawRadioButton(C(), 2, 2, cxbsHot, true, false, gui::clDefault, false);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"bg Button 3 6", "bg Button 3 4", "bg TreeView 2 2",
                                                   "bg ToolBar 5 1", "bg ExplorerBar 7 3", "bg Window 19 1",
                                                   "bg Header 1 1", "text Header 1 1", "bg Button 4 2",
                                                   "bg Tab 1 3", "bg Progress 1 0", "bg Progress 3 0",
                                                   "bg TrackBar 1 1", "text TrackBar 1 1", "bg Tab 9 0",
                                                   "bg Button 2 6"}));
  // The side button's tab item was drawn on its side in a bitmap.
  EXPECT_NE(fake_.call_dcs[9], C()->Handle());
}

}  // namespace
}  // namespace ui::core
