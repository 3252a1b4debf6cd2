// The radio-button images: measuring, the pixel map, the colours of every
// kind and state, drawing and the rebuild after a colour change; the
// check-box size.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/check_boxes.h"
#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/button_images.h"
#include "ui/core/graphics.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using gui::testing::DistinctSysColor;
using Rows = std::vector<std::string>;

class ButtonImages : public ::testing::Test {
 protected:
  ButtonImages() { Office11ColorsRefresh(); }
  ~ButtonImages() override { Office11ColorsRefresh(); }

  // Image `number` drawn on a white bitmap, as rows of category letters
  // given by `colors` (RGB).
  Rows Draw(TcxLookAndFeelKind kind, TcxPainterButtonState state, bool checked, bool forced, bool enabled,
            TColor background = gui::clDefault) {
    TcxRadioButtonImageList* list = RadioButtonImageList();  // measures on first use
    const TSize size = RadioButtonSize();
    gui::TBitmap bitmap(size.cx, size.cy);
    bitmap.SetPixelFormat(gui::TPixelFormat::pf32bit);
    bitmap.Canvas()->Brush()->SetColor(0xFFFFFF);
    bitmap.Canvas()->FillRect({0, 0, size.cx, size.cy});
    TcxCanvas canvas(bitmap.Canvas());
    list->Draw(&canvas, 0, 0, kind, state, checked, forced, enabled, background);
    bitmap.Canvas()->Handle()->Flush();
    return gui::testing::Grid(bitmap.Image(), legend_);
  }

  gui::testing::DistinctSysColors colors_;
  gui::testing::Legend legend_ = [] {
    auto l = gui::testing::SystemLegend();
    l[DistinctSysColor(gui::COLOR_WINDOWTEXT)] = 'w';
    l[DistinctSysColor(gui::COLOR_HIGHLIGHT)] = 'h';
    l[0x00FF00] = 'g';
    return l;
  }();
};

TEST_F(ButtonImages, FirstUseBuildsAllImages) {
  // Either query makes all 128 at once.
  EXPECT_EQ(TcxCustomLookAndFeelPainter::Instance()->RadioButtonAreaSize(), (TSize{12, 12}));
  EXPECT_EQ(RadioButtonImageList()->Images()->Count(), 128);
  ASSERT_EQ(RadioButtonImageIndexes().size(), 128u);
  // The F, E, K, C, S order with S fastest gives every number its own
  // image, the combination number itself.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(RadioButtonImageIndexes()[i], i);
  EXPECT_EQ(RadioButtonImageList()->GetImageIndex(lfOffice11, cxbsHot, true, false, true), 1 + 4 + 24 + 32);
  EXPECT_EQ(RadioButtonImageList()->GetImageIndex(lfFlat, cxbsDefault, false, false, false), -1);
  EXPECT_EQ(CheckButtonSize(), (TSize{13, 13}));
  EXPECT_EQ(TcxCustomLookAndFeelPainter::Instance()->CheckButtonAreaSize(), (TSize{13, 13}));
}

TEST_F(ButtonImages, MeasuredShapeAndPixelMap) {
  auto* list = RadioButtonImageList();
  EXPECT_EQ(list->ButtonRect(), (TRect{0, 0, 12, 12}));
  EXPECT_EQ(list->DotRect(), (TRect{4, 4, 8, 8}));
  Rows map;
  for (int y = 0; y < 12; ++y) {
    std::string row;
    for (int x = 0; x < 12; ++x) row += static_cast<char>('0' + list->PixelCategory(x, y));
    map.push_back(row);
  }
  // The halves split on the diagonal x + y = 11 (ring pixels on it belong
  // to the upper-left half, inner-ring pixels on it right of the middle to
  // the lower-right one).
  EXPECT_EQ(map, (Rows{"000111111000",  //
                       "001333333100",  //
                       "013555555420",  //
                       "135555555542",  //
                       "135566665542",  //
                       "135566665542",  //
                       "135566665542",  //
                       "135566665542",  //
                       "135555555542",  //
                       "013555555420",  //
                       "002444444200",  //
                       "000222222000"}))
      << testing::PrintToString(map);
}

TEST_F(ButtonImages, ColoursOfKindsAndStates) {
  // Upper-left outer ring, lower-right outer ring, inner ring (both halves),
  // inside and dot, one row per case.
  struct Case {
    TcxLookAndFeelKind kind;
    TcxPainterButtonState state;
    bool checked, forced, enabled;
    TColor ring1, ring2, ring3, ring4, inside, dot;
  };
  const TColor W = gui::clWindow, S = gui::clBtnShadow, H = gui::clBtnHighlight, F = gui::clBtnFace,
               L = gui::cl3DLight, D = gui::cl3DDkShadow, T = gui::clWindowText, HL = gui::clHighlight;
  const Case cases[] = {
      {lfStandard, cxbsNormal, true, false, false, S, H, D, L, W, T},
      {lfStandard, cxbsPressed, true, false, false, S, H, D, L, F, T},  // button face, dark inner ring
      {lfStandard, cxbsDisabled, true, false, false, S, H, D, L, F, S},
      {lfFlat, cxbsNormal, false, false, false, S, H, L, L, W, W},  // unchecked: no dot
      {lfUltraFlat, cxbsDisabled, true, true, false, HL, HL, F, F, F, S},  // forced highlight stays
      {lfUltraFlat, cxbsDisabled, true, false, true, S, S, F, F, F, S},
      {lfUltraFlat, cxbsNormal, true, false, true, HL, HL, W, W, W, T},
      {lfUltraFlat, cxbsHot, false, false, false, HL, HL, GetLightDownedSelColor(), GetLightDownedSelColor(),
       GetLightDownedSelColor(), GetLightDownedSelColor()},
      {lfOffice11, cxbsNormal, true, false, false, gui::clBtnText, gui::clBtnText, W, W, W, T},
      {lfOffice11, cxbsDisabled, true, false, false, Office11EntryColor(31), Office11EntryColor(31),
       TcxOffice11LookAndFeelPainter::Instance()->ButtonColor(cxbsDisabled),
       TcxOffice11LookAndFeelPainter::Instance()->ButtonColor(cxbsDisabled),
       TcxOffice11LookAndFeelPainter::Instance()->ButtonColor(cxbsDisabled), Office11EntryColor(31)},
  };
  auto* list = RadioButtonImageList();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.kind} << "/" << int{c.state} << c.checked << c.forced << c.enabled);
    const auto colors = TcxRadioButtonImageList::CategoryColors(c.kind, c.state, c.checked, c.forced, c.enabled);
    // An RGB value has 24 bits, so it keeps its value as a colour.
    const auto rgb = [](TColor color) { return static_cast<TColor>(gui::ColorToRGB(color)); };
    const TColor want[7] = {0, rgb(c.ring1), rgb(c.ring2), rgb(c.ring3), rgb(c.ring4), rgb(c.inside), rgb(c.dot)};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(colors[k], want[k]) << "category " << k;
    // The image shows them where the map says.
    const TSize size = RadioButtonSize();
    gui::TBitmap bitmap(size.cx, size.cy);
    bitmap.SetPixelFormat(gui::TPixelFormat::pf32bit);
    TcxCanvas canvas(bitmap.Canvas());
    list->Draw(&canvas, 0, 0, c.kind, c.state, c.checked, c.forced, c.enabled, 0x00FF00);
    bitmap.Canvas()->Handle()->Flush();
    for (int y = 0; y < size.cy; ++y)
      for (int x = 0; x < size.cx; ++x) {
        const int category = list->PixelCategory(x, y);
        const TColor expected = category == 0 ? TColor{0x00FF00} : want[category];
        ASSERT_EQ(gui::testing::PixelColor(bitmap.Image(), x, y), expected) << x << "," << y;
      }
  }
}

TEST_F(ButtonImages, PicturesOfAStandardButton) {
  // Drawn without a background the corners keep the canvas.
  EXPECT_EQ(Draw(lfStandard, cxbsPressed, true, false, false),
            (Rows{"...SSSSSS...",  //
                  "..SDDDDDDS..",  //
                  ".SDFFFFFFLH.",  //
                  "SDFFFFFFFFLH",  //
                  "SDFFwwwwFFLH",  //
                  "SDFFwwwwFFLH",  //
                  "SDFFwwwwFFLH",  //
                  "SDFFwwwwFFLH",  //
                  "SDFFFFFFFFLH",  //
                  ".SDFFFFFFLH.",  //
                  "..HLLLLLLH..",  //
                  "...HHHHHH..."}))
      << testing::PrintToString(Draw(lfStandard, cxbsPressed, true, false, false));
  // The native look draws as the standard one.
  EXPECT_EQ(RadioButtonKindOfStyle(TcxWinXPLookAndFeelPainter::Instance()->LookAndFeelStyle()), lfStandard);
  EXPECT_EQ(RadioButtonKindOfStyle(lfsOffice11), lfOffice11);
  EXPECT_EQ(RadioButtonKindOfStyle(lfsFlat), lfFlat);
}

TEST_F(ButtonImages, ColourChangeRebuildsWithTheSameIndexes) {
  auto* list = RadioButtonImageList();
  const std::vector<int32_t> indexes = RadioButtonImageIndexes();
  const Rows before = Draw(lfStandard, cxbsNormal, true, false, false);
  const std::vector<int> idx{gui::COLOR_WINDOW};
  const std::vector<gui::COLORREF> col{0x00FF00};
  gui::SetSysColors(idx, col);  // the notifier rebuilds
  EXPECT_EQ(RadioButtonImageList(), list);
  EXPECT_EQ(list->Images()->Count(), 128);
  EXPECT_EQ(RadioButtonImageIndexes(), indexes);
  const Rows after = Draw(lfStandard, cxbsNormal, true, false, false);
  EXPECT_EQ(before[5][2], 'W');
  EXPECT_EQ(after[5][2], 'g');
}

TEST(CheckBoxBitmap, CellsAndUnknownIds) {
  const auto boxes = gui::LoadSystemBitmap(gui::OBM_CHECKBOXES);
  ASSERT_NE(boxes, nullptr);
  EXPECT_EQ(boxes->Width(), 52);
  EXPECT_EQ(boxes->Height(), 39);
  EXPECT_EQ(gui::LoadSystemBitmap(1), nullptr);
}

}  // namespace
}  // namespace ui::core
