/*
 * Composes one image over its background in shared bitmaps and copies the result to the device
 * context in a single step. The picture is loaded, turned into a mask, cut with that mask and only
 * then altered for the drawing mode, so each stage depends on the one before. The cached bitmaps
 * are reset by the next request for their slot, so nothing in them may be kept between calls.
 */
#include "ui/core/image_drawing.h"

#include "ui/core/bitmaps.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

constexpr uint32_t kMaskCut = 0x00220326;  // destination and not source

struct ModeAlpha {
  int filter;
  uint8_t constant_alpha;
};
// The alpha records of the modes that draw an alpha image fainter.
constexpr ModeAlpha kDisabledAlpha = {afGreyShadow, 151};
constexpr ModeAlpha kFadedAlpha = {afGreyLight, 64};

}  // namespace

void cxDrawImage(DeviceContext* dc, const TRect& glyph_rect, const TRect& background_rect, TBitmap* glyph,
                 gui::TCustomImageList* images, int image_index, TcxImageDrawMode mode, bool smooth,
                 const gui::HBRUSH& brush, TColor transparent_color, bool use_glyph_transparent_color) {
  const bool glyph_assigned = glyph != nullptr && !glyph->Empty();
  const bool index_valid = images != nullptr && image_index >= 0 && image_index < images->Count();
  // Both sources may be given: a non-empty glyph wins, and the image list is read only without
  // one.
  if ((!glyph_assigned && !index_valid) || dc == nullptr || gui::IsRectEmpty(glyph_rect)) return;

  // 2. The composition and its background.
  TcxAlphaBitmap* composition = cxGetCachedAlphaBitmap(0, glyph_rect.Width(), glyph_rect.Height());
  if (composition == nullptr) return;
  if (brush) {
    composition->Canvas()->Handle()->FillRect(composition->ClientRect(), brush);
  } else {
    // Only the top left corner of background_rect counts here, as the extent copied is the
    // composition's own.
    cxBitBlt(composition->Canvas()->Handle(), dc, composition->ClientRect(), background_rect.TopLeft(), gui::SRCCOPY);
  }

  // 3. The image.
  gui::TBitmap list_image, list_mask;
  TBitmap* source = glyph;
  if (!glyph_assigned) {
    images->GetImageInfo(image_index, &list_image, &list_mask);
    source = &list_image;
  }
  TcxAlphaBitmap* image = cxGetCachedAlphaBitmap(1, source->Width(), source->Height());
  image->SetTransparentBkColor(0);
  image->CopyBitmap(source);
  // Depth alone does not prove alpha, because opaque 32-bit bitmaps read with alpha 0. The test
  // has to precede the opaque filter, which changes those bytes.
  const bool has_alpha = GetBitmapBitsPerPixel(source) == 32 && image->IsAlphaUsed();
  if (!has_alpha) image->Filter(afOpaque);

  // 4. The mask, and the image cut with it.
  TcxAlphaBitmap* mask = cxGetCachedAlphaBitmap(2, image->Width(), image->Height());
  mask->SetTransparentBkColor(0);
  mask->CopyBitmap(image);
  // An image with alpha skips the list mask and the colour keys, so only its pixels equal to 0
  // count as transparent.
  if (!has_alpha) {
    if (!glyph_assigned && !list_mask.Empty()) {
      // The list's mask (white transparent) as all bits set and 0.
      TcxAlphaBitmap list_bits(image->Width(), image->Height(), TRGBQuad{0, 0, 0, 0});
      list_bits.CopyBitmap(&list_mask);
      list_bits.Filter(afRecoverAlpha);
      mask->CopyBitmap(&list_bits, kMaskCut);
    }
    if (transparent_color != gui::clNone) mask->TransparentPixels().Add(transparent_color);
    if (use_glyph_transparent_color && glyph_assigned && glyph->TransparentColor() != gui::clDefault) {
      mask->TransparentPixels().Add(glyph->TransparentColor());
    }
  }
  mask->Filter(afMask);
  // A mask pixel of 0xFFFFFFFF turns the image pixel into 0, while a mask pixel of 0 leaves, say,
  // 0xFF204060 as it was.
  image->CopyBitmap(mask, kMaskCut);

  // 5. The mode.
  uint8_t constant_alpha = 255;
  TRect image_rect = composition->ClientRect();
  switch (mode) {
    case TcxImageDrawMode::idmDisabled:
      if (has_alpha) {
        image->Filter(kDisabledAlpha.filter);
        constant_alpha = kDisabledAlpha.constant_alpha;
      } else {
        image->Filter(afDisabled);
        image->DrawShadow(mask, 1, gui::clBtnHighlight);
      }
      break;
    case TcxImageDrawMode::idmFaded:
      image->Filter(kFadedAlpha.filter);
      constant_alpha = kFadedAlpha.constant_alpha;
      break;
    case TcxImageDrawMode::idmGrayScale:
      image->Filter(afGrey);
      break;
    case TcxImageDrawMode::idmDingy:
      image->Filter(afFade);
      break;
    case TcxImageDrawMode::idmShadowed:
      image->DrawShadow(mask, 2, gui::clBtnShadow, true);
      // For a 16 by 16 area the rectangle grows to (0, 0, 18, 18) and moves to (-1, -1, 17, 17).
      image_rect = gui::OffsetRect({image_rect.Left, image_rect.Top, image_rect.Right + 2, image_rect.Bottom + 2}, -1, -1);
      break;
    default:
      break;
  }

  // 6, 7.
  image->AlphaDraw(composition->Canvas()->Handle(), image_rect, constant_alpha, smooth);
  cxBitBlt(dc, composition->Canvas()->Handle(), glyph_rect, {0, 0}, gui::SRCCOPY);
}

}  // namespace ui::core
