// The Office 11 colours: the palette's fallbacks against their formulas
// worked out here from the system colours, the variant rows through a
// fake visual style, the gradient bands, the dotted grips, the brushes and
// the submenu glyph's recolouring.
#include "ui/core/office11.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/bitmaps.h"
#include "ui/core/container.h"
#include "ui/core/look_and_feel.h"
#include "ui/core/painters.h"
#include "ui/core/tests/fake_theme_library.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using gui::testing::DistinctSysColor;
using Rows = std::vector<std::string>;

// The formulas as plain arithmetic on channels, independent of the code.
int Ch(COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
int RoundDiv(int a, int b) {  // a / b rounded half away from zero
  // Integer division cuts toward zero, so half the divisor is added first, with the sign of a:
  // RoundDiv(-5, 2) is (-10 - 2) / 4 = -3, and RoundDiv(5, 2) is 3. b has to be positive.
  const int q = (2 * a + (a >= 0 ? b : -b)) / (2 * b);
  return q;
}
// Takes p percent of c1 and the rest of c2, from red at shift 0 to blue at shift 16. The tests
// pass p between 0 and 100, so no channel can fall below zero and a cap at the top is enough.
COLORREF Blend(COLORREF c1, COLORREF c2, int p) {
  COLORREF r = 0;
  for (int s = 0; s <= 16; s += 8) {
    // Each share is rounded on its own, so the sum can pass 255: two channels of 255 at p = 50
    // give 128 + 128 = 256, which would carry into the next channel without the cap.
    const int v = RoundDiv(Ch(c2, s) * (100 - p), 100) + RoundDiv(Ch(c1, s) * p, 100);
    r |= static_cast<COLORREF>(std::min(v, 255)) << s;
  }
  return r;
}
// The weights are percentages of the button face, the highlight and the window. They may be
// negative and need not add up to 100 (14, 44 and 40 make 98), so a channel can leave its range at
// either end and is clamped at both.
COLORREF Mix(int w1, int w2, int w3) {
  const COLORREF face = DistinctSysColor(gui::COLOR_BTNFACE);
  const COLORREF hi = DistinctSysColor(gui::COLOR_HIGHLIGHT);
  const COLORREF win = DistinctSysColor(gui::COLOR_WINDOW);
  COLORREF r = 0;
  for (int s = 0; s <= 16; s += 8) {
    const int v = RoundDiv(Ch(face, s) * w1, 100) + RoundDiv(Ch(hi, s) * w2, 100) + RoundDiv(Ch(win, s) * w3, 100);
    r |= static_cast<COLORREF>(std::clamp(v, 0, 255)) << s;
  }
  return r;
}
COLORREF Sys(int index) { return DistinctSysColor(index); }

// Covers the palette without a theme variant, where the fields come from the system colours. The
// table lists fields 0 to 78 except 34 and 35, which are compared with fields 2 and 3 after the
// loop.
TEST(Office11Palette, EveryFallbackFieldFollowsItsFormula) {
  gui::testing::DistinctSysColors colors;
  // The palette holds computed values, so it is refreshed after the system colours change; without
  // this the fields would still carry the colours from before the test.
  Office11ColorsRefresh();
  // With a variant active the fields would come from its row and the whole table below would
  // mismatch, so the test stops here instead.
  ASSERT_FALSE(IsOffice11SchemeActive());
  ASSERT_EQ(GetOffice11Scheme(), schUnknown);
  const auto& p = Office11Palette();
  auto f = [&](int field) { return static_cast<COLORREF>(p[static_cast<size_t>(field)]); };
  const COLORREF face = Sys(gui::COLOR_BTNFACE), shadow = Sys(gui::COLOR_BTNSHADOW), window = Sys(gui::COLOR_WINDOW);
  const COLORREF text = Sys(gui::COLOR_BTNTEXT);
  // The strong form maps a face channel 0..255 onto 128..255, the other onto 4..255; both leave
  // 255 as it is. A channel of 128 gives 128 + 63 = 191 and 128 + 4 - 2 = 130. The divisions here
  // cut off instead of rounding, unlike RoundDiv.
  auto lighter = [&](bool strong) {
    COLORREF r = 0;
    for (int s = 0; s <= 16; s += 8) {
      const int c = Ch(face, s);
      r |= static_cast<COLORREF>(strong ? 128 + c * 127 / 255 : c + 4 - 4 * c / 255) << s;
    }
    return r;
  };
  // Expected values in field order; fields named by other fields are
  // written out in full, so a stale read shows.
  const COLORREF f1 = Blend(face, window, 20), f0 = face, f3 = Blend(face, window, 96);
  // These names carry entry numbers, which are not field numbers: entry 18 is seen through field
  // 38 and entry 28 through field 48.
  const COLORREF entry4 = shadow, entry6 = Mix(-15, 29, 86), entry8 = Mix(42, 11, 47), entry11 = face;
  const COLORREF entry18 = shadow, entry28 = Mix(14, 44, 40);
  const COLORREF entry20 = Mix(-2, 30, 72), entry37 = shadow;
  const std::vector<std::pair<int, COLORREF>> cases = {
      {0, face},
      {1, f1},
      {2, Blend(face, window, 22)},
      {3, f3},
      {4, Blend(shadow, window, 74)},
      {5, Mix(-15, 29, 86)},
      {6, Mix(42, 11, 47)},
      {7, shadow},
      {8, entry6},
      {9, entry8},
      {10, Blend(face, window, 85)},
      {11, face},
      {12, Blend(entry4, window, 50)},
      {13, Blend(entry6, window, 50)},
      {14, Blend(entry8, window, 50)},
      {15, Blend(entry4, entry11, 50)},
      {16, Blend(entry6, entry11, 50)},
      {17, Blend(entry8, entry11, 50)},
      {18, Blend(shadow, window, 76)},
      {19, window},
      {20, Blend(shadow, window, 70)},
      {21, 0xFFFFFF},
      {22, text},
      {23, window},
      {24, shadow},
      {25, f3},
      {26, Blend(face, window, 22)},
      {27, shadow},
      {28, Sys(gui::COLOR_BTNHIGHLIGHT)},
      {29, text},
      {30, text},
      {31, window},
      {32, Blend(face, window, 22)},
      {33, f3},
      {36, Blend(Blend(face, window, 22), 0, 92)},
      {37, Blend(f3, 0, 92)},
      {38, shadow},
      {39, window},
      {40, entry20},
      {41, Sys(gui::COLOR_HIGHLIGHT)},
      {42, entry20},
      {43, entry20},
      {44, entry28},  // entry 28 is field 48, computed first
      {45, entry28},
      {46, f3},
      {47, Mix(41, 11, 48)},
      {48, entry28},
      {49, f3},
      {50, entry20},
      {51, text},
      {52, Sys(gui::COLOR_GRAYTEXT)},
      {53, entry18},  // entry 18 is field 38
      {54, face},
      {55, Blend(entry4, entry11, 50)},
      {56, Sys(gui::COLOR_BTNHIGHLIGHT)},
      {57, entry18},
      {58, face},
      {59, Mix(41, 11, 48)},
      {60, entry18},
      {61, face},
      {62, face},
      {63, shadow},
      {64, shadow},
      {65, shadow},
      {66, lighter(true)},
      {67, lighter(false)},
      {68, entry20},
      {69, entry20},
      {70, Mix(41, 11, 48)},
      {71, Mix(41, 11, 48)},
      {72, entry28},
      {73, entry28},
      {74, entry37},
      {75, entry37},
      {76, Sys(gui::COLOR_HIGHLIGHTTEXT)},
      {77, face},
      {78, entry37},
  };
  // EXPECT lets the loop run on after a mismatch, so one run reports all the wrong fields by
  // number.
  for (const auto& [field, expected] : cases) EXPECT_EQ(f(field), expected) << "field " << field;
  // Field 44 takes its value from field 48, which stands later in the palette. If the fields were
  // filled strictly in index order, 44 would pick up what 48 held before the refresh.
  EXPECT_EQ(f(44), f(48));
  EXPECT_EQ(Office11EdgeHighlightColor(), p[28]);
  EXPECT_EQ(Office11MidShadowColor(), p[55]);
  EXPECT_EQ(Office11BorderColor(), p[57]);
  EXPECT_EQ(f(34), f(2));
  EXPECT_EQ(f(35), f(3));
  (void)f0;
  // A black button face: the mixes give the highlight colour.
  const int index[] = {gui::COLOR_BTNFACE};
  const COLORREF black[] = {0};
  // Only the button face is replaced, so the highlight keeps its distinct colour and can be told
  // apart from a real mix. With the ordinary weights a black face would give 44 percent highlight
  // plus 40 percent window, not the plain highlight.
  gui::SetSysColors(index, black);
  Office11ColorsRefresh();
  EXPECT_EQ(static_cast<COLORREF>(Office11Palette()[48]), Sys(gui::COLOR_HIGHLIGHT));
  EXPECT_EQ(static_cast<COLORREF>(Office11Palette()[44]), Sys(gui::COLOR_HIGHLIGHT));
  // The system colours and the palette outlive the test, so both are put back, the colours first
  // because the refresh reads them.
  gui::ResetSysColors();
  Office11ColorsRefresh();
}

// Runs the palette once for each named colour variant. Three sampled fields pin the row that was
// chosen, then the loop compares all entries with that row, and the last checks cover fields that
// are blended or fixed while a variant is active.
TEST(Office11Palette, AKnownColourVariantGivesItsRow) {
  struct Case {
    std::u16string color_name;
    TdxOffice11Scheme scheme;
    TColor field0, field18, field21;
  };
  const Case cases[] = {{u"NormalColor", schNormalColor, 0xF5BE9E, 0x764127, 0xFFF9F1},
                        {u"homestead", schHomestead, 0xA7D9D9, 0x335E51, 0xDEF7F4},
                        {u"Metallic", schMetallic, 0xE5D7D7, 0x755454, 0xFFFFFF}};
  for (const Case& c : cases) {
    testing::FakeThemeLibrary fake;
    // The name is set before ThemeScope takes the library, so anything that reads the theme on
    // installation already finds it. The fake is declared first because the scope holds a pointer
    // to it and has to be destroyed before it.
    fake.color_name = c.color_name;
    testing::ThemeScope scope(&fake);
    ASSERT_TRUE(IsOffice11SchemeActive());
    EXPECT_EQ(GetOffice11Scheme(), c.scheme);
    const auto& p = Office11Palette();
    EXPECT_EQ(p[0], c.field0);
    EXPECT_EQ(p[18], c.field18);
    EXPECT_EQ(p[21], c.field21);
    // Every entry field carries the row; the formulas read the row.
    for (int entry = 0; entry < kOffice11EntryCount; ++entry) {
      EXPECT_EQ(Office11EntryColor(entry), Office11SchemeEntry(c.scheme, entry)) << entry;
    }
    // With a variant, field 12 blends entries 5 and 0 at 90, while the fallback blends the shadow
    // and the window evenly. Using the fallback formula here would show up as a wrong colour.
    EXPECT_EQ(p[12], BlendColors(Office11EntryColor(5), Office11EntryColor(0), 90));
    // Fields 22, 28 and 62 have the same value for all three variants, where the fallback takes
    // button text, button highlight and button face from the system.
    EXPECT_EQ(p[22], 0);
    EXPECT_EQ(p[28], 0xFFFFFF);
    EXPECT_EQ(p[57], Office11EntryColor(18));
    EXPECT_EQ(p[62], 0xC9EEFD);
  }
}

TEST(Office11Palette, UnknownOrClassicLooksHaveNoVariant) {
  struct Case {
    bool active;
    std::u16string color_name;
    bool name_fails;
  };
  // Three separate ways to end up without a variant: no active theme, an active theme with a name
  // that has no row, and a name query that fails although the stored name would match a row.
  const Case cases[] = {{false, u"NormalColor", false}, {true, u"Royale", false}, {true, u"NormalColor", true}};
  for (const Case& c : cases) {
    testing::FakeThemeLibrary fake;
    fake.active = c.active;
    fake.color_name = c.color_name;
    fake.name_fails = c.name_fails;
    testing::ThemeScope scope(&fake);
    EXPECT_EQ(GetOffice11Scheme(), schUnknown);
    EXPECT_FALSE(IsOffice11SchemeActive());
    // Having no variant must still leave a usable palette: field 0 falls back to the system's
    // button face, as it does without a theme.
    EXPECT_EQ(Office11Palette()[0], static_cast<TColor>(gui::GetSysColor(gui::COLOR_BTNFACE)));
  }
}

TEST(Office11Colors, BlendAndMixClampTheirChannels) {
  // The blue channel is the edge case: 255 at 50 percent rounds to 128 on both sides, and 256 has
  // to come back as 255. Red is 100 + 50 = 150 and green 0 + 25.
  EXPECT_EQ(BlendColors(gui::RGB(200, 0, 255), gui::RGB(100, 50, 255), 50), static_cast<TColor>(gui::RGB(150, 25, 255)));
  // At 120 percent the second weight is -20, so a white channel is 306 - 51 = 255 and two equal
  // colours still give that colour.
  EXPECT_EQ(BlendColors(gui::RGB(255, 255, 255), gui::RGB(255, 255, 255), 120), static_cast<TColor>(0xFFFFFF));
  // Symbolic system colours are not channel values, so they have to be resolved before the blend
  // splits them.
  EXPECT_EQ(BlendColors(gui::clBtnFace, gui::clBtnFace, 30), static_cast<TColor>(gui::GetSysColor(gui::COLOR_BTNFACE)));
  gui::testing::DistinctSysColors colors;
  EXPECT_EQ(static_cast<COLORREF>(MixSystemColors(-15, 29, 86)), Mix(-15, 29, 86));
  // Three times the face takes any channel above 85 past 255. Without the clamp it would spill
  // into its neighbour.
  EXPECT_EQ(static_cast<COLORREF>(MixSystemColors(300, 0, 0)), Mix(300, 0, 0));  // clamped to 255
}

// The x positions where a row changes colour, and the colours of the runs.
std::vector<COLORREF> Runs(const QImage& image, int y) {
  std::vector<COLORREF> runs;
  for (int x = 0; x < image.width(); ++x) {
    const COLORREF c = gui::testing::PixelColor(image, x, y);
    // A colour is added only where it differs from the pixel before, so widths are lost and a
    // colour that returns counts again: a, a, b, a gives a, b, a.
    if (runs.empty() || runs.back() != c) runs.push_back(c);
  }
  return runs;
}

TEST(Office11Gradient, BandsFollowTheExtentUpTo256) {
  {
    QImage image = gui::testing::WhiteImage(10, 3);
    gui::DeviceContext dc(&image);
    FillGradientRect(&dc, gui::Rect(0, 0, 10, 3), gui::RGB(0, 0, 0), gui::RGB(90, 180, 9), true);
    dc.Flush();
    std::vector<COLORREF> expected;
    // Ten pixels make ten bands, and the last one has the end colour in full, so the step is the
    // difference over nine: 90 / 9 = 10, 180 / 9 = 20 and 9 / 9 = 1.
    for (uint8_t i = 0; i < 10; ++i) expected.push_back(gui::RGB(10 * i, 20 * i, i));
    EXPECT_EQ(Runs(image, 1), expected);
  }
  {
    QImage image = gui::testing::WhiteImage(600, 1);
    gui::DeviceContext dc(&image);
    FillGradientRect(&dc, gui::Rect(0, 0, 600, 1), gui::RGB(0, 0, 0), gui::RGB(255, 255, 255), true);
    dc.Flush();
    const auto runs = Runs(image, 0);
    // Black to white changes by one level per band, so no two neighbouring bands merge and the
    // number of runs equals the number of bands. 600 pixels over 256 bands makes some bands two
    // pixels wide and others three.
    EXPECT_EQ(runs.size(), 256u);
    EXPECT_EQ(runs.front(), 0u);
    EXPECT_EQ(runs.back(), 0xFFFFFFu);
  }
  {
    // Vertical, equal colours (one solid fill), and an empty rectangle.
    QImage image = gui::testing::WhiteImage(3, 8);
    gui::DeviceContext dc(&image);
    FillGradientRect(&dc, gui::Rect(0, 0, 3, 4), gui::RGB(1, 2, 3), gui::RGB(1, 2, 3), false);
    FillGradientRect(&dc, gui::Rect(0, 4, 3, 8), gui::RGB(0, 0, 0), gui::RGB(30, 0, 0), false);
    // Top equals bottom, so nothing may be painted; a stray row would put (9, 9, 9) at y = 4,
    // where the gradient above has just set black.
    FillGradientRect(&dc, gui::Rect(0, 4, 3, 4), gui::RGB(9, 9, 9), gui::RGB(0, 0, 0), false);
    dc.Flush();
    std::vector<COLORREF> column;
    for (int y = 0; y < 8; ++y) column.push_back(gui::testing::PixelColor(image, 1, y));
    const COLORREF solid = gui::RGB(1, 2, 3);
    EXPECT_EQ(column, (std::vector<COLORREF>{solid, solid, solid, solid, gui::RGB(0, 0, 0), gui::RGB(10, 0, 0),
                                             gui::RGB(20, 0, 0), gui::RGB(30, 0, 0)}));
  }
}

const gui::testing::Legend kDotLegend = {
    {gui::RGB(255, 255, 255), '.'}, {gui::RGB(1, 2, 3), 'd'}, {gui::RGB(4, 5, 6), 'l'}};

TEST(Office11Dots, DotsAreCentredAlongTheirStrip) {
  QImage image = gui::testing::WhiteImage(4, 14);
  gui::DeviceContext dc(&image);
  // The light brush comes before the dark one here, while DrawOffice11SizeGrip takes the dark
  // colour first. Swapping them would exchange d and l in the picture.
  DrawOffice11Dots(&dc, gui::Rect(0, 0, 4, 14), true, gui::CreateSolidBrush(gui::RGB(4, 5, 6)),
                   gui::CreateSolidBrush(gui::RGB(1, 2, 3)));
  dc.Flush();
  // A dot is a light 2 x 2 square one pixel right and down of a dark one, with the dark on top
  // where they overlap. Dots repeat every four pixels: three take 3 * 4 - 1 = 11 of the 14 rows,
  // and of the three left over one goes above and two below.
  EXPECT_EQ(gui::testing::Grid(image, kDotLegend),
            (Rows{"....", "dd..", "ddl.", ".ll.", "....", "dd..", "ddl.", ".ll.", "....", "dd..", "ddl.", ".ll.",
                  "....", "...."}));
}

TEST(Office11Dots, TheSizeGripIsATriangleOfSixDots) {
  QImage image = gui::testing::WhiteImage(12, 12);
  gui::DeviceContext dc(&image);
  DrawOffice11SizeGrip(&dc, gui::Rect(0, 0, 12, 12), gui::RGB(1, 2, 3), gui::RGB(4, 5, 6));
  dc.Flush();
  EXPECT_EQ(gui::testing::Grid(image, kDotLegend),
            (Rows{"............", "........dd..", "........ddl.", ".........ll.", "............", "....dd..dd..",
                  "....ddl.ddl.", ".....ll..ll.", "............", "dd..dd..dd..", "ddl.ddl.ddl.", ".ll..ll..ll."}));
  // The default colours are the dot colours.
  gui::testing::DistinctSysColors colors;
  Office11ColorsRefresh();
  QImage plain = gui::testing::WhiteImage(12, 12);
  gui::DeviceContext plain_dc(&plain);
  DrawOffice11SizeGrip(&plain_dc, gui::Rect(0, 0, 12, 12));
  plain_dc.Flush();
  // Both pixels belong to the bottom left dot: (0, 9) is its dark corner, and (1, 11) lies in its
  // light square below the dark one.
  EXPECT_EQ(gui::testing::PixelColor(plain, 0, 9), static_cast<COLORREF>(Office11DotDarkColor()));
  EXPECT_EQ(gui::testing::PixelColor(plain, 1, 11), static_cast<COLORREF>(Office11DotLightColor()));
  gui::ResetSysColors();
  Office11ColorsRefresh();
}

TEST(Office11Colors, UsersHoldThirteenBrushesInSixteenReferencesAndTheGlyphs) {
  // The look-and-feel and painter units hold a use through their
  // system-colour listener: without them nobody does (the container unit
  // goes first, its default style controller has a look-and-feel too).
  StopContainerUnit();
  StopLookAndFeelUnit();
  StopPaintersUnit();
  ASSERT_EQ(Office11ColorsUseCount(), 0);
  EXPECT_EQ(Office11Brush(0), nullptr);
  EXPECT_EQ(Office11Glyph("DXSUBMENUEXPAND"), nullptr);
  // Two users are registered so that the first release can be seen to keep the brushes and the
  // second to drop them.
  Office11ColorsAddRef();
  Office11ColorsAddRef();
  // The references by the fields whose colours they carry; three share
  // the brush of an earlier reference.
  const int fields[kOffice11BrushReferences] = {18, 19, 20, 21, 31, 41, 40, 46, 47, 48, 38, 31, 49, 40, 38, 55};
  for (int i = 0; i < kOffice11BrushReferences; ++i) {
    ASSERT_NE(Office11Brush(i), nullptr) << i;
    EXPECT_EQ(Office11Brush(i)->Log().color, static_cast<COLORREF>(Office11Palette()[static_cast<size_t>(fields[i])]))
        << i;
  }
  // Equal pointers, not just equal colours: 16 references less these three leave 13 brushes. Code
  // that destroys them has to free a shared brush once, not once per reference.
  EXPECT_EQ(Office11Brush(11), Office11Brush(4));   // entry 19
  EXPECT_EQ(Office11Brush(13), Office11Brush(6));   // entry 20
  EXPECT_EQ(Office11Brush(14), Office11Brush(10));  // entry 18
  for (const char* name : {"DXSUBMENUEXPAND", "DXEXPANDBUTTON_MINUS", "DXEXPANDBUTTON_PLUS"}) {
    ASSERT_NE(Office11Glyph(name), nullptr) << name;
    EXPECT_EQ(Office11Glyph(name)->Width(), 11);
  }
  EXPECT_EQ(Office11ExpandCornerColor1(), 0xBFAE9E);
  EXPECT_EQ(Office11ExpandCornerColor2(), 0x5F462E);
  // A refresh with users remakes the brushes in the new colours.
  {
    gui::testing::DistinctSysColors colors;
    // The brushes are fetched again after the refresh, as pointers taken earlier may belong to
    // brushes that are gone.
    Office11ColorsRefresh();
    EXPECT_EQ(Office11Brush(15)->Log().color, static_cast<COLORREF>(Office11MidShadowColor()));
    EXPECT_EQ(Office11Brush(0)->Log().color, static_cast<COLORREF>(Office11DotDarkColor()));
  }
  Office11ColorsRefresh();
  Office11ColorsRelease();
  EXPECT_NE(Office11Brush(0), nullptr);
  Office11ColorsRelease();
  EXPECT_EQ(Office11Brush(0), nullptr);
  EXPECT_EQ(Office11Glyph("DXEXPANDBUTTON_PLUS"), nullptr);
  // A count that dropped to -1 here would also spoil the last check, because starting the units
  // would bring it back to 0 instead of 1.
  Office11ColorsRelease();  // no user: nothing happens
  EXPECT_EQ(Office11ColorsUseCount(), 0);
  // Started in the reverse of the stop order, so that later tests in the same process find the
  // units running again. Together they account for one use.
  StartPaintersUnit();
  StartLookAndFeelUnit();
  StartContainerUnit();
  EXPECT_EQ(Office11ColorsUseCount(), 1);
}

TEST(Office11Colors, TheSubmenuGlyphSpreadsItsTonesBetweenTwoColours) {
  const COLORREF key = gui::RGB(255, 0, 255);
  auto glyph = [&](std::vector<COLORREF> pixels) {
    auto bitmap = std::make_unique<TcxBitmap>(static_cast<int>(pixels.size()), 1);
    for (int x = 0; x < static_cast<int>(pixels.size()); ++x) {
      // A COLORREF keeps red in its low byte and a QImage pixel keeps blue there, so the value is
      // converted before it is stored.
      bitmap->Image().setPixel(x, 0, gui::ColorToPixel(pixels[static_cast<size_t>(x)]));
    }
    return bitmap;
  };
  auto row = [](TBitmap* b) {
    std::vector<COLORREF> out;
    for (int x = 0; x < b->Width(); ++x) out.push_back(gui::testing::PixelColor(b->Image(), x, 0));
    return out;
  };
  const COLORREF a = gui::RGB(200, 100, 0), b = gui::RGB(0, 0, 100);
  // The tones differ in red alone: 0x40 is the lowest and 0xC0 the highest, so 0x80 lies (0x80 -
  // 0x40) / (0xC0 - 0x40) = 50 percent of the way. The magenta key and pure black have to come
  // through unchanged and must not count as tones.
  auto two = glyph({key, gui::RGB(0x40, 1, 1), gui::RGB(0xC0, 1, 1), gui::RGB(0x80, 1, 1), 0, key});
  RecolorSubmenuGlyph(two.get(), a, b);
  EXPECT_EQ(row(two.get()),
            (std::vector<COLORREF>{key, b, a, static_cast<COLORREF>(BlendColors(a, b, 50)), 0, key}));
  // One tone: H = L, every such pixel takes colour A (no division by 0).
  auto one = glyph({key, gui::RGB(0x80, 1, 1), gui::RGB(0x80, 1, 1)});
  RecolorSubmenuGlyph(one.get(), a, b);
  EXPECT_EQ(row(one.get()), (std::vector<COLORREF>{key, a, a}));
  // Equal colours: B becomes black (white when A is black).
  auto same = glyph({key, gui::RGB(0x40, 1, 1), gui::RGB(0xC0, 1, 1)});
  RecolorSubmenuGlyph(same.get(), 0, 0);
  // The low tone takes B, which has turned white because A is black, and the high tone takes A.
  // Without the switch both tones would become black and the glyph's shape would be lost.
  EXPECT_EQ(row(same.get()), (std::vector<COLORREF>{key, 0xFFFFFF, 0}));
}

}  // namespace
}  // namespace ui::core

namespace ui::core {
namespace {

// Rectangles at the ends of the 32-bit range: the dots end (a cell moved
// past the limit stays there), and a gradient's extent may be wider than
// 32 bits.
TEST(Office11Dots, RectanglesAtTheCoordinateLimitsEnd) {
  QImage image = gui::testing::WhiteImage(4, 4);
  gui::DeviceContext dc(&image);
  const HBRUSH light = gui::CreateSolidBrush(gui::RGB(4, 5, 6));
  const HBRUSH dark = gui::CreateSolidBrush(gui::RGB(1, 2, 3));
  // The rectangles lie outside the 4 x 4 image, so the test is about the loops ending: a cell
  // position stepped past INT32_MAX in 32 bits would overflow and might never reach the limit. The
  // calls cover a row, a column, an area smaller than one dot, and the grip.
  DrawOffice11Dots(&dc, gui::Rect(INT32_MAX - 12, 0, INT32_MAX, 3), false, light, dark);
  DrawOffice11Dots(&dc, gui::Rect(0, INT32_MAX - 2, 3, INT32_MAX), true, light, dark);
  DrawOffice11Dots(&dc, gui::Rect(INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX), true, light, dark);
  DrawOffice11SizeGrip(&dc, gui::Rect(INT32_MAX - 12, INT32_MAX - 12, INT32_MAX, INT32_MAX));
  dc.Flush();
  EXPECT_EQ(gui::testing::Grid(image, kDotLegend), Rows(4, "...."));
}

TEST(Office11Gradient, AnExtentWiderThan32BitsStillGives256Bands) {
  QImage image = gui::testing::WhiteImage(2, 2);
  gui::DeviceContext dc(&image);
  // The width is 2^32 - 1, which a signed 32-bit subtraction cannot hold. A band is then about
  // 2^24 pixels wide, and x = 0 is 2^31 pixels in, at band 128.
  FillGradientRect(&dc, gui::Rect(INT32_MIN, 0, INT32_MAX, 1), gui::RGB(0, 0, 0), gui::RGB(255, 255, 255), true);
  FillGradientRect(&dc, gui::Rect(0, INT32_MIN, 1, INT32_MAX), gui::RGB(255, 0, 0), gui::RGB(0, 0, 0), false);
  dc.Flush();
  // x = 0 lies halfway: band 128 of 256.
  EXPECT_EQ(gui::testing::PixelColor(image, 1, 0), gui::RGB(128, 128, 128));
  // The two fills cross at (0, 0), so each is read where the other did not paint. Down the column,
  // red falls from 255 by one per band, which leaves 255 - 128 = 127.
  EXPECT_EQ(gui::testing::PixelColor(image, 0, 1), gui::RGB(127, 0, 0));
}

}  // namespace
}  // namespace ui::core
