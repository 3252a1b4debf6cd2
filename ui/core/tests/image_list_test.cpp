// The library's image list: tiles, the image-info collection beside the
// system list, update locking, drawing through cxDrawImage and the stream
// properties with and without an ancestor.
#include "ui/core/image_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/gui/testing/pixel_grid.h"

namespace ui::core {
namespace {

namespace gui = platform::gui;
namespace classlib = platform::classlib;

// A strip of `tiles` 16 by 16 tiles, tile t filled with RGB(t + 1, 2, 3)
// and its pixel (0, 0) with RGB(t + 1, 9, 9).
std::unique_ptr<TcxBitmap> Strip(int tiles, gui::TPixelFormat format = gui::TPixelFormat::pf24bit) {
  auto bitmap = std::make_unique<TcxBitmap>(16 * tiles, 16, format);
  for (int t = 0; t < tiles; ++t) {
    // The id is one byte, so tiles stay distinct up to 255 of them; a 256th would wrap to 0.
    const auto id = static_cast<uint8_t>(t + 1);
    bitmap->Canvas()->Brush()->SetColor(gui::RGB(id, 2, 3));
    bitmap->Canvas()->FillRect(gui::Rect(16 * t, 0, 16 * t + 16, 16));
    // The marker goes on after the fill, which would paint over it. As it sits in the tile's
    // corner, a cut that is off by one pixel shows up as a wrong colour at (0, 0).
    bitmap->Canvas()->SetPixels(16 * t, 0, gui::RGB(id, 9, 9));
  }
  bitmap->Canvas()->Handle()->Flush();
  return bitmap;
}

// Flushes pending canvas drawing before it reads the image memory directly, so the colour returned
// includes what was drawn last.
COLORREF Pixel(TBitmap* bitmap, int x, int y) {
  bitmap->Canvas()->Handle()->Flush();
  return gui::testing::PixelColor(bitmap->Image(), x, y);
}

// The ancestor has to be set before WriteObject, because the list is compared with it while it is
// written; with null the list is written in full. The stream comes back rewound, ready for a
// reader, and belongs to the caller.
std::unique_ptr<classlib::TMemoryStream> Write(TcxImageList* list, TcxImageList* ancestor = nullptr) {
  auto stream = std::make_unique<classlib::TMemoryStream>();
  classlib::TWriter writer(*stream);
  writer.SetAncestor(ancestor);
  writer.WriteObject(list);
  stream->SetPosition(0);
  return stream;
}

TEST(TcxImageList, AStripIsCutIntoTilesInBothLists) {
  TcxImageList list(nullptr);
  auto strip = Strip(3);
  // Add returns the index of the first new image, not the number added: a 48-pixel strip gives
  // three images and the result 0.
  EXPECT_EQ(list.Add(strip.get(), nullptr), 0);
  ASSERT_EQ(list.Count(), 3);
  ASSERT_EQ(list.ImageInfo()->Count(), 3);
  for (int t = 0; t < 3; ++t) {
    TcxBitmap* tile = list.ImageInfo()->Items(t)->Image();
    EXPECT_EQ(tile->Width(), 16);
    EXPECT_EQ(Pixel(tile, 0, 0), gui::RGB(static_cast<uint8_t>(t + 1), 9, 9)) << t;
    EXPECT_EQ(Pixel(tile, 5, 5), gui::RGB(static_cast<uint8_t>(t + 1), 2, 3)) << t;
    gui::TBitmap image, mask;
    list.GetImage(t, &image, &mask);  // 24-bit: from the system list
    EXPECT_EQ(Pixel(&image, 0, 0), gui::RGB(static_cast<uint8_t>(t + 1), 9, 9));
  }
  // A 16-wide image is one item; the second add starts at index 3.
  auto single = Strip(1);
  EXPECT_EQ(list.Add(single.get(), nullptr), 3);
  EXPECT_EQ(list.ImageInfo()->Count(), 4);
  list.Delete(1);
  EXPECT_EQ(list.Count(), 3);
  // Deleting index 1 took out the tile with id 2, so the tile with id 3 moved down into its place.
  // Both lists have to shift together for an index to mean the same image in each.
  EXPECT_EQ(Pixel(list.ImageInfo()->Items(1)->Image(), 0, 0), gui::RGB(3, 9, 9));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ImageInfo()->Count(), 0);
}

TEST(TcxImageList, MaskedImagesKeepTheirColourAndEmptyInfosAreNone) {
  TcxImageList list(nullptr);
  auto strip = Strip(2);
  // RGB(1, 2, 3) is the fill of tile 0 but not of its marker pixel, so that tile has both
  // transparent and opaque pixels. Tile 1 is filled with RGB(2, 2, 3) and has no match, yet its
  // item records the mask colour as well.
  EXPECT_EQ(list.AddMasked(strip.get(), gui::RGB(1, 2, 3)), 0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ImageInfo()->Items(0)->MaskColor(), static_cast<TColor>(gui::RGB(1, 2, 3)));
  gui::TBitmap image, mask;
  list.GetImage(0, &image, &mask);
  EXPECT_EQ(Pixel(&mask, 5, 5), 0xFFFFFFu);  // the mask colour is transparent
  EXPECT_EQ(Pixel(&mask, 0, 0), 0u);
  TcxImageInfo info;
  list.GetImageInfo(1, &info);
  EXPECT_EQ(info.MaskColor(), static_cast<TColor>(gui::RGB(1, 2, 3)));
  EXPECT_FALSE(info.Image()->Empty());
  // The same info object is used again while it still holds tile 1, so this shows that an index
  // outside the list clears old contents and does not leave them standing.
  list.GetImageInfo(-1, &info);
  EXPECT_TRUE(info.Image()->Empty());
  EXPECT_TRUE(info.Mask()->Empty());
  EXPECT_EQ(info.MaskColor(), gui::clNone);
  // clNone: an add without a mask.
  EXPECT_EQ(list.AddMasked(strip.get(), gui::clNone), 2);
  // The first add took indexes 0 and 1, so item 2 is the first tile of the second add.
  EXPECT_EQ(list.ImageInfo()->Items(2)->MaskColor(), gui::clNone);
}

TEST(TcxImageList, UpdatesNotifyOnceAndEndUpdateWithTheFlagAlways) {
  TcxImageList list(nullptr);
  int changes = 0;
  list.OnChange = [&](classlib::TObject*) { ++changes; };
  auto strip = Strip(2);
  list.Add(strip.get(), nullptr);
  // The strip brings two images but one notification: changes are counted per call, not per tile.
  EXPECT_EQ(changes, 1);
  list.AddMasked(strip.get(), gui::RGB(1, 2, 3));
  EXPECT_EQ(changes, 2);
  // Trace of the lock: two BeginUpdate calls make the count 2, and the Add and Delete inside stay
  // silent. EndUpdate(true) lowers it to 1 and notifies, then EndUpdate(false) lowers it to 0
  // without a notification.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add(strip.get(), nullptr);
  list.Delete(0);
  EXPECT_EQ(changes, 2);
  list.EndUpdate(true);  // the count is still 1: notified all the same
  EXPECT_EQ(changes, 3);
  list.EndUpdate(false);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(changes, 3);
  // One EndUpdate more than there were BeginUpdate calls: the count stays at 0 and does not go
  // negative, while the flag still forces a notification.
  list.EndUpdate(true);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(changes, 4);
}

TEST(TcxImageList, ThirtyTwoBitImagesKeepTheirAlphaAndDrawThroughTheLibrary) {
  // The list is as small as the bitmap, 2 by 1, so the whole bitmap is a single image and both
  // pixels can be written by hand.
  TcxImageList list(nullptr, 2, 1);
  TcxBitmap image(2, 1, gui::TPixelFormat::pf32bit);
  // Premultiplied pixels: opaque red, and a transparent one.
  reinterpret_cast<uint32_t*>(image.Image().scanLine(0))[0] = 0xFFFF0000u;
  reinterpret_cast<uint32_t*>(image.Image().scanLine(0))[1] = 0x00000000u;
  list.Add(&image, nullptr);
  gui::TBitmap stored, mask;
  ASSERT_TRUE(list.GetImageInfo(0, &stored, &mask));
  EXPECT_EQ(stored.PixelFormat(), gui::TPixelFormat::pf32bit);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(stored.Image().constScanLine(0))[0], 0xFFFF0000u);
  // The alpha channel already carries the transparency, so no separate mask is handed out for a
  // 32-bit image.
  EXPECT_TRUE(mask.Empty());
  EXPECT_FALSE(list.GetImageInfo(1, &stored, &mask));
  gui::TBitmap target(3, 1);
  // Drawn at x = 1 on a white target three pixels wide: column 0 lies outside the image, column 1
  // takes the red pixel, and column 2 takes the transparent one and so stays white.
  list.Draw(target.Canvas(), 1, 0, 0);
  EXPECT_EQ(Pixel(&target, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(&target, 1, 0), gui::RGB(255, 0, 0));
  EXPECT_EQ(Pixel(&target, 2, 0), 0xFFFFFFu);
  // Disabled: a fainter grey, not the red.
  gui::TBitmap disabled(3, 1);
  list.Draw(disabled.Canvas(), 1, 0, 0, false);
  EXPECT_NE(Pixel(&disabled, 1, 0), gui::RGB(255, 0, 0));
  EXPECT_NE(Pixel(&disabled, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(&disabled, 2, 0), 0xFFFFFFu);
}

TEST(TcxImageList, AnEmptyListWritesTheFormatVersionAndDesignInfoOnly) {
  TcxImageList list(nullptr);
  // The two halves of the value differ, so the byte order is visible in the stream: 0x00100020 is
  // stored low byte first as 20 00 10 00.
  list.SetDesignInfo(0x00100020);
  auto stream = Write(&list);
  // Each property is a length byte, the name, a byte 1 and a four-byte value, and a zero ends the
  // object. That makes 19 bytes for the version, 16 for the design info and 1 for the end, 36 in
  // all.
  const uint8_t expected[] = {13,  'F', 'o', 'r', 'm', 'a', 't', 'V', 'e', 'r', 's', 'i', 'o', 'n', 1,    1, 0,
                              0,   0,   10,  'D', 'e', 's', 'i', 'g', 'n', 'I', 'n', 'f', 'o', 1,    0x20, 0,
                              0x10, 0,  0};
  ASSERT_EQ(stream->Size(), static_cast<int64_t>(sizeof(expected)));
  EXPECT_EQ(std::memcmp(stream->Memory(), expected, sizeof(expected)), 0);
}

TEST(TcxImageList, AFilerRoundTripKeepsTheImages) {
  for (bool compress : {false, true}) {
    TcxImageList source(nullptr, 16, 16);
    source.SetCompressData(compress);
    auto strip = Strip(2);
    source.Add(strip.get(), nullptr);
    // This add starts at index 2, after the two unmasked tiles, which is why item 2 is the one
    // checked for the mask colour below. The 32-bit image added last gets index 4.
    source.AddMasked(strip.get(), gui::RGB(2, 2, 3));
    TcxBitmap alpha(16, 16, gui::TPixelFormat::pf32bit);
    // No colour byte exceeds the alpha of 0x80, as premultiplied pixels require, and all four
    // bytes differ, so swapped channels or a second premultiplication would change the value read
    // back.
    alpha.Image().fill(0x80402010u);
    source.Add(&alpha, nullptr);
    auto stream = Write(&source);
    TcxImageList target(nullptr);
    classlib::TReader(*stream).ReadObject(&target);
    EXPECT_EQ(target.Count(), 5) << compress;
    EXPECT_EQ(target.ImageInfo()->Count(), 5);
    EXPECT_TRUE(target.HasSameImages(source)) << compress;
    EXPECT_EQ(target.ImageInfo()->Items(2)->MaskColor(), static_cast<TColor>(gui::RGB(2, 2, 3)));
    gui::TBitmap image, mask;
    target.GetImage(4, &image, &mask);
    EXPECT_EQ(image.PixelFormat(), gui::TPixelFormat::pf32bit);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(image.Image().constScanLine(7))[7], 0x80402010u);
    EXPECT_EQ(target.FormatVersion(), 1);
  }
}

TEST(TcxImageList, AnAncestorWithTheSameImagesLeavesThemOut) {
  TcxImageList ancestor(nullptr), list(nullptr);
  auto strip = Strip(2);
  ancestor.Add(strip.get(), nullptr);
  list.Add(strip.get(), nullptr);
  // The size without an ancestor is taken while the list still has both images and no design info;
  // it is compared at the end to prove that the images really were in the stream.
  const int64_t alone = Write(&list)->Size();
  // 1 length byte, 13 for the name, 1 before the value, 4 for the value and 1 end mark make 20.
  EXPECT_EQ(Write(&list, &ancestor)->Size(), 20);  // "FormatVersion" only
  list.SetDesignInfo(7);
  EXPECT_EQ(Write(&list, &ancestor)->Size(), 20 + 16);  // and "DesignInfo"
  // With one image against the ancestor's two the lists differ, so the images have to be written
  // again.
  list.Delete(1);
  EXPECT_GT(Write(&list, &ancestor)->Size(), 20 + 16);  // and "ImageInfo"
  EXPECT_GT(alone, 36);
}

TEST(TcxImageList, OlderFormsWithThePlatformBitmapAreRead) {
  gui::TCustomImageList old(nullptr);
  auto strip = Strip(2);
  old.AddMasked(strip.get(), gui::RGB(1, 2, 3));
  classlib::TMemoryStream stream;
  // The form is written by the platform's own class and read below into the library's class, which
  // has to fill its image-info collection from the plain bitmap data.
  classlib::TWriter(stream).WriteObject(&old);
  stream.SetPosition(0);
  TcxImageList list(nullptr);
  classlib::TReader(stream).ReadObject(&list);
  ASSERT_EQ(list.Count(), 2);
  ASSERT_EQ(list.ImageInfo()->Count(), 2);
  TcxImageInfoItem* item = list.ImageInfo()->Items(0);
  EXPECT_EQ(item->Image()->PixelFormat(), gui::TPixelFormat::pf32bit);
  EXPECT_EQ(item->Mask()->PixelFormat(), gui::TPixelFormat::pf1bit);
  // The transparency now lives in the one-bit mask, where the former mask colour reads as white,
  // so no mask colour is left to record.
  EXPECT_EQ(item->MaskColor(), gui::clNone);
  EXPECT_EQ(Pixel(item->Mask(), 5, 5), 0xFFFFFFu);
  EXPECT_TRUE(list.HasSameImages(old));
  // ... and never written back that way.
  auto written = Write(&list);
  // The length is passed explicitly because the stream holds zero bytes, at which a plain C string
  // would end.
  const std::string bytes(reinterpret_cast<const char*>(written->Memory()), static_cast<size_t>(written->Size()));
  EXPECT_EQ(bytes.find("Bitmap"), std::string::npos);
  EXPECT_NE(bytes.find("ImageInfo"), std::string::npos);
}

TEST(TcxImageList, AssignCopiesSizeAndImages) {
  TcxImageList source(nullptr, 16, 16);
  auto strip = Strip(2);
  source.AddMasked(strip.get(), gui::RGB(1, 2, 3));
  TcxImageList copy(nullptr, 8, 8);
  int changes = 0;
  copy.OnChange = [&](classlib::TObject*) { ++changes; };
  copy.Assign(&source);
  // Size and images both change, yet the listener hears of it once.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(copy.Width(), 16);
  EXPECT_TRUE(copy.HasSameImages(source));
  EXPECT_EQ(copy.ImageInfo()->Items(1)->MaskColor(), static_cast<TColor>(gui::RGB(1, 2, 3)));
  gui::TCustomImageList plain(nullptr);
  plain.Add(strip.get(), nullptr);
  // A platform list has no image-info collection to copy, so the collection must be rebuilt from
  // its images; the old items must not remain beside the new ones.
  copy.Assign(&plain);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.ImageInfo()->Count(), 2);
  EXPECT_TRUE(copy.HasSameImages(plain));
}

}  // namespace
}  // namespace ui::core

namespace ui::core {
namespace {

// Items of another size than the list's (a form made for another list)
// still give one system image each.
TEST(TcxImageList, ItemsOfAnotherSizeKeepTheListsAligned) {
  // At 32 by 16 the two-tile strip is exactly one image, whose left half is the tile with id 1.
  TcxImageList wide(nullptr, 32, 16);
  auto strip = Strip(2);
  wide.Add(strip.get(), nullptr);
  auto written = Write(&wide);
  std::string bytes(reinterpret_cast<const char*>(written->Memory()), static_cast<size_t>(written->Size()));
  // The length byte is part of the search, so the match starts where the property starts. The
  // escape ends before the W, which is not a hex digit.
  const size_t width = bytes.find("\x05Width");
  ASSERT_NE(width, std::string::npos);
  // The 11 bytes are the length byte, five letters, the byte before the value and the four-byte
  // value. Taking out fewer or more would shift everything the reader finds after them.
  bytes.erase(width, 11);  // the list read stays 16 wide
  classlib::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TcxImageList narrow(nullptr);
  classlib::TReader(stream).ReadObject(&narrow);
  // The stored item is twice as wide as the list, yet it must not be split into two images as a
  // strip passed to Add would be, or the indexes of the two lists would drift apart.
  EXPECT_EQ(narrow.ImageInfo()->Count(), 1);
  EXPECT_EQ(narrow.Count(), 1);
  gui::TBitmap image, mask;
  narrow.GetImage(0, &image, &mask);
  EXPECT_EQ(Pixel(&image, 0, 0), gui::RGB(1, 9, 9));
}

// Mutated forms either read or raise the library's errors; the sanitizers
// watch for anything worse.
TEST(TcxImageList, MutatedFormsReadOrRaise) {
  TcxImageList source(nullptr, 4, 4);
  auto strip = std::make_unique<TcxBitmap>(8, 4, gui::TPixelFormat::pf32bit);
  strip->Image().fill(0x80112233u);
  source.Add(strip.get(), nullptr);
  source.AddMasked(strip.get(), gui::RGB(0x33, 0x22, 0x11));
  source.SetCompressData(true);
  auto written = Write(&source);
  const std::vector<uint8_t> original(written->Memory(), written->Memory() + written->Size());
  // The fixed seed gives the same mutations on every run, so a failing round number can be
  // reproduced. The unsigned arithmetic wraps by definition, and the shift drops the low bits,
  // which repeat quickly in such a generator.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int read = 0, raised = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = original;
    const int flips = 1 + static_cast<int>(next() % 4);
    // Between one and four single bits are flipped; two flips may hit the same bit and cancel out.
    for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    // Rounds 0, 7, 14 and so on are also cut short. The remainder is below the full size, so at
    // least one byte is lost and the form may even be empty.
    if (round % 7 == 0) bytes.resize(next() % bytes.size());
    classlib::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    TcxImageList target(nullptr, 4, 4);
    try {
      classlib::TReader(stream).ReadObject(&target);
      ++read;
      // A damaged form that still reads may hold any number of images, so only the agreement of
      // the two lists is checked.
      EXPECT_EQ(target.Count(), target.ImageInfo()->Count()) << round;
    } catch (const classlib::Exception&) {
      ++raised;
    }
  }
  // Both outcomes must occur, otherwise the mutations would be too mild or too harsh to exercise
  // one of the two paths.
  EXPECT_GT(raised, 0);
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace ui::core

namespace ui::core {
namespace {

// A new size empties the system list, and the collection with it, so both
// stay aligned whatever the order: through the setter, and through a form
// that names the size after the images.
TEST(TcxImageList, ANewSizeEmptiesBothLists) {
  TcxImageList list(nullptr);
  auto strip = Strip(1, gui::TPixelFormat::pf32bit);
  list.Add(strip.get(), nullptr);
  list.SetSize(32, 16);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ImageInfo()->Count(), 0);
  auto wide = std::make_unique<TcxBitmap>(32, 16, gui::TPixelFormat::pf32bit);
  wide->Image().fill(0xFF405060u);
  EXPECT_EQ(list.Add(wide.get(), nullptr), 0);
  gui::TBitmap image, mask;
  list.GetImage(0, &image, &mask);
  EXPECT_EQ(image.Width(), 32);
  // A size the list's limits bring back to the old one still renews it.
  TcxImageList narrow(nullptr, 1, 16);
  narrow.Add(strip.get(), nullptr);
  // Width 0 is raised to the minimum of 1, which is the width the list already had. The counts are
  // therefore compared with each other and not with a fixed number.
  narrow.SetSize(0, 16);
  EXPECT_EQ(narrow.Width(), 1);
  EXPECT_EQ(narrow.Count(), narrow.ImageInfo()->Count());

  TcxImageList source(nullptr);
  source.Add(strip.get(), nullptr);
  auto written = Write(&source);
  std::vector<uint8_t> bytes(written->Memory(), written->Memory() + written->Size());
  // The last byte must be the object's end mark, since it is removed to let one more property
  // follow the images.
  ASSERT_EQ(bytes.back(), 0);
  bytes.pop_back();
  // Width = 32, low byte first, followed by a new end mark in place of the one removed.
  const uint8_t width[] = {5, 'W', 'i', 'd', 't', 'h', 1, 32, 0, 0, 0, 0};
  bytes.insert(bytes.end(), std::begin(width), std::end(width));
  classlib::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TcxImageList target(nullptr);
  classlib::TReader(stream).ReadObject(&target);
  EXPECT_EQ(target.Width(), 32);
  EXPECT_EQ(target.Count(), target.ImageInfo()->Count());
}

}  // namespace
}  // namespace ui::core

namespace ui::core {
namespace {

// Items of another size are cut or padded to the list's, so a few bytes
// of empty items could ask for images of the largest size without end:
// a form whose rebuilt list would pass the bound raises, the lists empty.
TEST(TcxImageList, AFormCannotRebuildBeyondTheBound) {
  // Builds a form by hand: width and height are 0x1000, that is 4096, and each item is two bytes,
  // a 1 that opens it and a 0 that ends it with no properties.
  auto form = [](int items) {
    std::vector<uint8_t> bytes = {5, 'W', 'i', 'd', 't', 'h', 1, 0x00, 0x10, 0, 0,
                                  6, 'H', 'e', 'i', 'g', 'h', 't', 1, 0x00, 0x10, 0, 0,
                                  9, 'I', 'm', 'a', 'g', 'e', 'I', 'n', 'f', 'o', 6};
    for (int i = 0; i < items; ++i) {
      bytes.push_back(1);
      bytes.push_back(0);
    }
    // The first zero ends the collection, the second the list itself.
    bytes.push_back(0);
    bytes.push_back(0);
    auto stream = std::make_unique<classlib::TMemoryStream>();
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
  };
  auto stream = form(5);  // five images of 4096 x 4096 from 10 bytes
  TcxImageList list(nullptr);
  EXPECT_THROW(classlib::TReader(*stream).ReadObject(&list), classlib::Exception);
  // The exception must not leave a partly rebuilt list behind: both sides are empty, and so still
  // aligned.
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ImageInfo()->Count(), 0);
}

}  // namespace
}  // namespace ui::core
