// Drawing an image (a glyph bitmap or an image of an image list) in one of
// six modes, with transparency and alpha, over a background, composed in
// the graphics unit's three cached alpha bitmaps and copied to the context
// once, so nothing flickers.
//
// cxDrawImage:
// 1. Nothing happens when there is no glyph (null or empty) and the index
//    is not an image of the list.
// 2. The composition bitmap takes the glyph rectangle's size and the
//    background: the brush when given, else the context's pixels at the
//    background rectangle.
// 3. The image bitmap takes the glyph (copied), else the list's image. It
//    has alpha when its source is 32 bits per pixel and some alpha byte is
//    not 0; otherwise it is made opaque (filter 3).
// 4. The mask bitmap starts as a copy of the image. For an image without
//    alpha: the list's own mask clears the pixels it marks transparent; the
//    given transparent colour (unless clNone) and, with the flag and a
//    glyph, the glyph's transparent colour join the mask's transparent
//    colours. Filter 4 makes the mask all bits set where transparent (a
//    pixel 0 or a registered colour), 0 elsewhere, and the image is cut
//    with it (0x220326): its transparent pixels become 0.
// 5. The mode: normal; disabled (without alpha: filter 1 and an embossing
//    highlight shadow of size 1; with alpha: filter 6 at constant alpha
//    151); faded (filter 5 at constant alpha 64); greyed (filter 2);
//    lightened (filter 0); raised (a button-shadow shadow of size 2 that
//    grows the image, drawn 2 pixels larger one pixel up and left).
// 6. The image is alpha-drawn onto the composition (stretched, smoothly
//    with `smooth`, when the sizes differ), 7. which is copied to the
//    context at the glyph rectangle.
// The image bitmap's transparent colour is 0 during the filters, so the
// pixels step 4 cleared stay clear.
#pragma once

#include "platform/gui/image_list.h"
#include "ui/core/graphics.h"

namespace ui::core {

enum class TcxImageDrawMode { idmNormal, idmDisabled, idmFaded, idmGrayScale, idmDingy, idmShadowed };

void cxDrawImage(DeviceContext* dc, const TRect& glyph_rect, const TRect& background_rect, TBitmap* glyph,
                 platform::gui::TCustomImageList* images, int image_index, TcxImageDrawMode mode, bool smooth = false,
                 const platform::gui::HBRUSH& brush = nullptr, TColor transparent_color = platform::gui::clNone,
                 bool use_glyph_transparent_color = true);

}  // namespace ui::core
