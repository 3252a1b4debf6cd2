// The platform image list: tiles, masks, drawing and its stream form.
#include "platform/gui/image_list.h"

#include <gtest/gtest.h>

#include "platform/gui/testing/pixel_grid.h"

namespace platform::gui {
namespace {

using Rows = std::vector<std::string>;
// Letters for the colours in these grids. In a mask grid '#' is a black pixel and '.' a white one.
const testing::Legend kImageListLegend = {{RGB(255, 255, 255), '.'}, {RGB(0, 0, 0), '#'}, {RGB(255, 0, 0), 'r'},
                                 {RGB(0, 0, 255), 'b'},    {RGB(0, 255, 0), 'g'}, {RGB(128, 0, 128), 'm'}};

// A strip of `tiles` 2 by 2 tiles: tile i has its top-left pixel red and
// the rest in `rest`.
void Strip(TBitmap& b, int tiles, COLORREF rest) {
  // The size comes first because the fill and the pixels below need a surface to land on.
  b.SetSize(2 * tiles, 2);
  b.Canvas()->Brush()->SetColor(static_cast<TColor>(rest));
  b.Canvas()->FillRect(Rect(0, 0, 2 * tiles, 2));
  // Tile i starts at column 2 * i, so three tiles have red pixels at 0, 2 and 4.
  for (int i = 0; i < tiles; ++i) b.Canvas()->SetPixels(2 * i, 0, RGB(255, 0, 0));
}

TEST(ImageListTest, StripsAddOneImagePerTileAndDeleteRemoves) {
  ImageList list(2, 2, ILC_COLOR32 | ILC_MASK);
  TBitmap strip;
  Strip(strip, 3, RGB(0, 0, 255));
  // Add returns the index of the first new image. The strip is 6 pixels wide, which gives 6 / 2 =
  // 3 images.
  EXPECT_EQ(list.Add(strip, nullptr), 0);
  EXPECT_EQ(list.Count(), 3);
  TBitmap narrow(1, 2);
  // One pixel of width holds no whole 2-pixel tile, so nothing is added.
  EXPECT_EQ(list.Add(narrow, nullptr), -1);
  EXPECT_TRUE(list.Remove(1));
  EXPECT_FALSE(list.Remove(5));
  EXPECT_EQ(list.Count(), 2);
  // Index -1 removes all images, while an index past the end such as 5 fails.
  EXPECT_TRUE(list.Remove(-1));
  EXPECT_EQ(list.Count(), 0);
}

TEST(ImageListTest, MaskedImagesDrawOnlyTheirShownPixels) {
  ImageList list(2, 2, ILC_COLOR32 | ILC_MASK);
  TBitmap strip;
  Strip(strip, 1, RGB(0, 0, 255));
  // Blue is the transparent colour, so the red corner is the one pixel of the tile left to show.
  EXPECT_EQ(list.AddMasked(strip, RGB(0, 0, 255)), 0);
  TBitmap image, mask;
  ASSERT_TRUE(list.GetImageInfo(0, &image, &mask));
  // Black in the mask marks a shown pixel and white a hidden one.
  EXPECT_EQ(testing::Grid(mask.Image(), kImageListLegend), (Rows{"#.", ".."}));
  EXPECT_EQ(image.Image().pixel(1, 0) & 0x00FFFFFFu, 0u);  // masked-out pixels are 0
  TBitmap target(3, 2);
  target.Canvas()->Brush()->SetColor(RGB(0, 255, 0));
  target.Canvas()->FillRect(Rect(0, 0, 3, 2));
  // Drawn at x = 1, the tile covers columns 1 and 2; its hidden pixels leave the green below them.
  list.Draw(0, target.Canvas()->Handle(), 1, 0, ILD_NORMAL);
  EXPECT_EQ(testing::Grid(target.Image(), kImageListLegend), (Rows{"grg", "ggg"}));
  // ILD_MASK paints the mask itself, black and white, over both covered columns. Column 0 is not
  // touched.
  list.Draw(0, target.Canvas()->Handle(), 1, 0, ILD_MASK);
  EXPECT_EQ(testing::Grid(target.Image(), kImageListLegend), (Rows{"g#.", "g.."}));
  EXPECT_FALSE(list.GetImageInfo(1, &image, &mask));
}

TEST(ImageListTest, AlphaImagesBlendByTheirAlpha) {
  ImageList list(1, 1, ILC_COLOR32);
  TBitmap pixel;
  // The format needs room for an alpha byte, because the pixel is written directly as 32 bits
  // below.
  pixel.SetPixelFormat(TPixelFormat::pf32bit);
  pixel.SetSize(1, 1);
  reinterpret_cast<uint32_t*>(pixel.Image().scanLine(0))[0] = 0x80FF0000u;  // half-transparent red
  list.Add(pixel, nullptr);
  TBitmap target(1, 1);
  target.Canvas()->Brush()->SetColor(RGB(0, 0, 255));
  target.Canvas()->FillRect(Rect(0, 0, 1, 1));
  list.Draw(0, target.Canvas()->Handle(), 0, 0, ILD_NORMAL);
  // Alpha 0x80 is 128 of 255: red gives 255 * 128 / 255 = 128, and the blue below keeps the
  // remaining 127.
  EXPECT_EQ(target.Canvas()->Handle()->GetPixel(0, 0), RGB(128, 0, 127));
}

TEST(ImageListTest, StreamFormIsDeterministicAndReadsBack) {
  // Two lists are built alike but apart, so bytes left unset by the writer could show as a
  // difference.
  ImageList a(2, 2, ILC_COLOR32 | ILC_MASK), b(2, 2, ILC_COLOR32 | ILC_MASK);
  TBitmap strip;
  Strip(strip, 2, RGB(0, 0, 255));
  a.AddMasked(strip, RGB(0, 0, 255));
  b.AddMasked(strip, RGB(0, 0, 255));
  platform::classlib::TMemoryStream sa, sb;
  a.Write(sa);
  b.Write(sb);
  // For each image there are 2 * 2 pixels of 4 bytes and 2 mask bytes, so two images take 24 + 36
  // = 60 bytes.
  ASSERT_EQ(sa.Size(), 24 + 2 * (16 + 2));
  EXPECT_EQ(std::vector<uint8_t>(sa.Memory(), sa.Memory() + sa.Size()),
            std::vector<uint8_t>(sb.Memory(), sb.Memory() + sb.Size()));
  // Writing leaves the position at the end, so the stream is rewound before reading.
  sa.SetPosition(0);
  std::unique_ptr<ImageList> back = ImageList::Read(sa);
  EXPECT_EQ(back->Count(), 2);
  platform::classlib::TMemoryStream sc;
  back->Write(sc);
  EXPECT_EQ(std::vector<uint8_t>(sc.Memory(), sc.Memory() + sc.Size()),
            std::vector<uint8_t>(sb.Memory(), sb.Memory() + sb.Size()));
  // A count the stream cannot hold is refused before anything is allocated.
  sc.SetPosition(20);
  // Lowest byte first this is 65535 images, in a stream with data for two.
  const uint8_t huge[4] = {0xFF, 0xFF, 0, 0};
  sc.WriteBuffer(huge, 4);
  sc.SetPosition(0);
  EXPECT_THROW(ImageList::Read(sc), EInvalidGraphic);
}

TEST(ImageListTest, ComponentNotifiesChanges) {
  TCustomImageList list(nullptr, 2, 2);
  int changes = 0;
  list.OnChange = [&](platform::classlib::TObject*) { ++changes; };
  TBitmap strip;
  Strip(strip, 2, RGB(0, 0, 255));
  EXPECT_EQ(list.AddMasked(&strip, RGB(0, 0, 255)), 0);
  list.Delete(0);
  list.Delete(7);  // out of range: no change
  list.Clear();
  // One change each for AddMasked, the valid Delete and Clear. Adding a strip of two tiles
  // notifies once, not per tile.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace platform::gui
