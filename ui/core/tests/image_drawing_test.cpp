// cxDrawImage in its six modes, as pictures over a fixture background.
#include "ui/core/image_drawing.h"

#include <gtest/gtest.h>

#include "platform/gui/testing/pixel_grid.h"
#include "ui/core/bitmaps.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
using Rows = std::vector<std::string>;

constexpr COLORREF kGreen = gui::RGB(0, 255, 0);
constexpr COLORREF kRed = gui::RGB(255, 0, 0);
constexpr COLORREF kMagenta = gui::RGB(255, 0, 255);

// Draws into a 6 by 6 green target, inside a rectangle that leaves a border of one pixel, so
// painting outside it shows up in the expected rows. Pictures are compared as text, one letter per
// colour. The target's brush stays green after construction, and tests use it to wipe the target
// between drawings.
class ImageDrawing : public ::testing::Test {
 protected:
  ImageDrawing() : target_(6, 6) {
    target_.Canvas()->Brush()->SetColor(kGreen);
    target_.Canvas()->FillRect(gui::Rect(0, 0, 6, 6));
    // A 4 by 4 glyph: a red 2 by 2 square on magenta, its bottom-left
    // (transparent) colour.
    glyph_.SetSize(4, 4);
    glyph_.Canvas()->Brush()->SetColor(kMagenta);
    glyph_.Canvas()->FillRect(gui::Rect(0, 0, 4, 4));
    glyph_.Canvas()->Brush()->SetColor(kRed);
    glyph_.Canvas()->FillRect(gui::Rect(0, 0, 2, 2));
  }

  Rows Picture() {
    gui::testing::Legend legend = {{kGreen, 'G'},
                                   {kRed, 'R'},
                                   {kMagenta, 'M'},
                                   {gui::RGB(0, 0, 255), 'B'},
                                   {gui::testing::DistinctSysColor(gui::COLOR_BTNHIGHLIGHT), 'H'},
                                   {gui::testing::DistinctSysColor(gui::COLOR_BTNSHADOW), 'S'},
                                   {gui::RGB(85, 85, 85), 'g'},
                                   {gui::RGB(255, 77, 77), 'l'}};
    Rows rows = gui::testing::Grid(target_.Image(), legend);
    // A colour missing from the legend becomes 'x', which the expected rows use where a pixel is
    // painted but its exact colour is left open.
    for (std::string& row : rows) std::replace(row.begin(), row.end(), '?', 'x');
    return rows;
  }

  // Passes one rectangle for both rectangle arguments and leaves the rest at their defaults, under
  // which the glyph's bottom-left colour is transparent.
  void Draw(TcxImageDrawMode mode, TBitmap* glyph, gui::TCustomImageList* list = nullptr, int index = -1) {
    const TRect r = gui::Rect(1, 1, 5, 5);
    cxDrawImage(target_.Canvas()->Handle(), r, r, glyph, list, index, mode);
  }

  // Declared before the bitmaps, so the distinct system colours are set up first and released
  // last.
  gui::testing::DistinctSysColors colors_;
  TcxBitmap target_;
  TcxBitmap glyph_;
};

TEST_F(ImageDrawing, EveryModeOverTheBackground) {
  struct Case {
    TcxImageDrawMode mode;
    Rows rows;
  };
  const Case cases[] = {
      {TcxImageDrawMode::idmNormal, {"GGGGGG", "GRRGGG", "GRRGGG", "GGGGGG", "GGGGGG", "GGGGGG"}},
      // Greyed and shaded, with an embossing highlight one pixel down-right.
      {TcxImageDrawMode::idmDisabled, {"GGGGGG", "GxxGGG", "GxxHGG", "GGHHGG", "GGGGGG", "GGGGGG"}},
      {TcxImageDrawMode::idmFaded, {"GGGGGG", "GxxGGG", "GxxGGG", "GGGGGG", "GGGGGG", "GGGGGG"}},
      {TcxImageDrawMode::idmGrayScale, {"GGGGGG", "GggGGG", "GggGGG", "GGGGGG", "GGGGGG", "GGGGGG"}},
      {TcxImageDrawMode::idmDingy, {"GGGGGG", "GllGGG", "GllGGG", "GGGGGG", "GGGGGG", "GGGGGG"}},
      // Raised: one pixel up and left, a two-pixel shadow down-right.
      {TcxImageDrawMode::idmShadowed, {"GGGGGG", "GRGGGG", "GGSSGG", "GGSSGG", "GGGGGG", "GGGGGG"}},
  };
  for (const Case& c : cases) {
    // The modes mix with what is already on the target, so leftovers from the previous case would
    // change the result. In the shadowed case the raised square starts at (0, 0) and is cut at the
    // rectangle, which leaves one red pixel at (1, 1).
    target_.Canvas()->FillRect(gui::Rect(0, 0, 6, 6));
    Draw(c.mode, &glyph_);
    EXPECT_EQ(Picture(), c.rows) << static_cast<int>(c.mode);
  }
  // The disabled grey: red's grey (76) under the button shadow (alpha 192)
  // at constant alpha 238.
  target_.Canvas()->FillRect(gui::Rect(0, 0, 6, 6));
  Draw(TcxImageDrawMode::idmDisabled, &glyph_);
  // The rows above show this pixel as 'x' and would accept any unlisted colour, so its value is
  // pinned here.
  EXPECT_EQ(target_.Canvas()->Handle()->GetPixel(1, 1), gui::RGB(38, 116, 209));
}

TEST_F(ImageDrawing, NothingToDrawLeavesTheBackground) {
  // Three ways of having no image: neither glyph nor list, an index into a list without images,
  // and a glyph without a size. They draw on the same target, so the one comparison at the end
  // covers them together.
  Draw(TcxImageDrawMode::idmNormal, nullptr, nullptr, -1);
  gui::TCustomImageList list(nullptr, 4, 4);
  Draw(TcxImageDrawMode::idmNormal, nullptr, &list, 0);  // the list is empty
  TcxBitmap empty;
  Draw(TcxImageDrawMode::idmNormal, &empty);
  EXPECT_EQ(Picture(), Rows(6, "GGGGGG"));
}

TEST_F(ImageDrawing, TransparencyByFlagColourListMaskAndBrush) {
  // Without the glyph's own colour the magenta shows.
  const TRect r = gui::Rect(1, 1, 5, 5);
  // With the flag off and no colour given, nothing is transparent and the full 4 by 4 glyph covers
  // the rectangle.
  cxDrawImage(target_.Canvas()->Handle(), r, r, &glyph_, nullptr, -1, TcxImageDrawMode::idmNormal, false, nullptr,
              gui::clNone, false);
  EXPECT_EQ(Picture(), (Rows{"GGGGGG", "GRRMMG", "GRRMMG", "GMMMMG", "GMMMMG", "GGGGGG"}));
  // A transparent colour given by the caller.
  target_.Canvas()->FillRect(gui::Rect(0, 0, 6, 6));
  // The flag is still off: an explicit colour is enough to make the magenta transparent.
  cxDrawImage(target_.Canvas()->Handle(), r, r, &glyph_, nullptr, -1, TcxImageDrawMode::idmNormal, false, nullptr,
              static_cast<TColor>(kMagenta), false);
  EXPECT_EQ(Picture()[2], "GRRGGG");
  // An image list's own mask.
  gui::TCustomImageList list(nullptr, 4, 4);
  // The magenta is turned into the list's mask here, so the draw call needs no transparent colour
  // of its own.
  list.AddMasked(&glyph_, static_cast<TColor>(kMagenta));
  target_.Canvas()->FillRect(gui::Rect(0, 0, 6, 6));
  Draw(TcxImageDrawMode::idmNormal, nullptr, &list, 0);
  EXPECT_EQ(Picture(), (Rows{"GGGGGG", "GRRGGG", "GRRGGG", "GGGGGG", "GGGGGG", "GGGGGG"}));
  // A background brush stands for the context's pixels.
  cxDrawImage(target_.Canvas()->Handle(), r, r, &glyph_, nullptr, -1, TcxImageDrawMode::idmNormal, false,
              gui::CreateSolidBrush(gui::RGB(0, 0, 255)));
  // The target wasn't wiped before this draw. The brush colour replaces the old pixels throughout
  // the rectangle, while the border stays green.
  EXPECT_EQ(Picture(), (Rows{"GGGGGG", "GRRBBG", "GRRBBG", "GBBBBG", "GBBBBG", "GGGGGG"}));
}

TEST_F(ImageDrawing, ALargerRectangleStretchesTheImage) {
  TcxBitmap small(2, 2);
  small.Canvas()->Brush()->SetColor(kMagenta);
  small.Canvas()->FillRect(gui::Rect(0, 0, 2, 2));
  small.Canvas()->SetPixels(0, 0, kRed);
  // Each source pixel becomes a 2 by 2 block, so the red one fills columns and rows 1 and 2. The
  // magenta stays transparent, and no mixed colours appear along the edge.
  Draw(TcxImageDrawMode::idmNormal, &small);
  EXPECT_EQ(Picture(), (Rows{"GGGGGG", "GRRGGG", "GRRGGG", "GGGGGG", "GGGGGG", "GGGGGG"}));
}

TEST_F(ImageDrawing, FadedAlphaImagesAreFainterThanNormalOnes) {
  TcxBitmap32 alpha(4, 4);
  alpha.Clear();
  for (int y = 0; y < 2; ++y) {
    // Colours are premultiplied, so a red byte equal to the alpha means full red at alpha 192. The
    // rest keeps the alpha 0 left by Clear.
    for (int x = 0; x < 2; ++x) reinterpret_cast<uint32_t*>(alpha.Image().scanLine(y))[x] = 0xC0C00000u;  // red, alpha 192
  }
  // Measures how far the drawn pixel has moved from the green background, summed over the
  // channels. A plain premultiplied blend gives (192, 63, 0), a distance of 192 + 192 = 384.
  auto distance = [&](TcxImageDrawMode mode) {
    target_.Canvas()->FillRect(gui::Rect(0, 0, 6, 6));
    Draw(mode, &alpha);
    const COLORREF p = target_.Canvas()->Handle()->GetPixel(1, 1);
    EXPECT_EQ(target_.Canvas()->Handle()->GetPixel(4, 4), kGreen);  // alpha 0 stays background
    return std::abs(gui::GetRValue(p) - 0) + std::abs(gui::GetGValue(p) - 255) + std::abs(gui::GetBValue(p) - 0);
  };
  const int normal = distance(TcxImageDrawMode::idmNormal);
  const int faded = distance(TcxImageDrawMode::idmFaded);
  const int disabled = distance(TcxImageDrawMode::idmDisabled);
  EXPECT_GT(normal, 0);
  // The bounds are relative, so they don't fix the exact fading factor; the last check makes sure
  // that the faded image is still drawn at all.
  EXPECT_LT(faded, normal / 2);
  EXPECT_LT(disabled, normal);
  EXPECT_GT(faded, 0);
}

}  // namespace
}  // namespace ui::core
