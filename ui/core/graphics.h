// The graphics routines the canvas, the bitmaps, the image lists, the
// painters and the editors share: colours, 32-bit pixel access, alpha
// blending with its software path, smooth resampling, rotation, text on a
// device context, invalidation and the cursor's size, and the graphics
// unit's process-wide state. GUI thread only.
//
// Pixels are TRGBQuad (blue, green, red, alpha in memory order). A buffer
// holds width x height quads row after row, rows top-down or bottom-up as
// asked. Opaque bitmaps read with alpha 0 (see platform/gui/device_context.h).
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/canvas.h"
#include "platform/gui/device_context.h"
#include "ui/core/canvas.h"
#include "ui/core/utilities.h"

namespace ui::core {

using platform::gui::COLORREF;
using platform::gui::DeviceContext;
using platform::gui::TPixelFormat;

using TRGBColors = std::vector<TRGBQuad>;

// Rotation angles of cxRotateBitmap: +90 is counter-clockwise.
enum class TcxRotationAngle { ra0, raPlus90, raMinus90, ra180 };

class TcxBitmap32;
class TcxAlphaBitmap;

// ---- colours ----

// The nearest colour the screen can show (itself at 32 bits per pixel).
TColor GetRealColor(TColor color);
// `value` clamped to 0 .. 255.
int GetChannelValue(int value);
// Selection colours mixed from button face, highlight and window, channel
// by channel with the weights (14, 44, 40) and (-2, 30, 72) percent
// (MulDiv each, the sum clamped); the highlight colour when the button face
// is black or white.
TColor GetLightSelColor();
TColor GetLightDownedSelColor();

// ---- pixel access ----

// Fills `colors` with the bitmap's width x height pixels; false for an
// empty bitmap.
bool GetBitmapBits(TBitmap* bitmap, TRGBColors& colors, bool top_down);
// Writes `colors` (width x height) back and empties it.
void SetBitmapBits(TBitmap* bitmap, TRGBColors& colors, bool top_down);
std::unique_ptr<TBitmap> CreateBitmap(int32_t width, int32_t height, TPixelFormat format = TPixelFormat::pfDevice);
std::unique_ptr<TBitmap> CreateBitmap(const TRect& r, TPixelFormat format = TPixelFormat::pfDevice);
// 1, 4, 8, 15, 16, 24 or 32 by the pixel format; the screen's depth (32)
// for pfDevice.
int GetBitmapBitsPerPixel(const TBitmap* bitmap);
// A new 32-bit bitmap of r's size holding what the context shows at r.
std::unique_ptr<TcxBitmap32> CopyBitmapFromDC(DeviceContext* dc, const TRect& r);
void cxBitBlt(DeviceContext* dest, DeviceContext* source, const TRect& dest_rect, const TPoint& source_point,
              uint32_t rop);
// The whole source stretched onto the whole destination (SRCCOPY).
void cxStretchBlt(TBitmap* dest, TBitmap* source);

// ---- alpha blending ----

// The system's alpha blending ("AlphaBlend" of "msimg32.dll"); never on
// this platform.
bool IsAlphaBlendAvailable();
// False when the system's blending is missing.
bool SystemAlphaBlend(DeviceContext* dest, DeviceContext* source, const TRect& dest_rect, const TRect& source_rect,
                      uint8_t constant_alpha = 255);
// Blends the source rectangle over the destination rectangle: through the
// system when it can, else by software: the source is copied out, stretched
// to the destination's size (plain stretching, or the resampler below when
// `smooth`), blended pixel by pixel (see BlendPixel) and copied back.
void cxAlphaBlend(DeviceContext* dest, DeviceContext* source, const TRect& dest_rect, const TRect& source_rect,
                  bool smooth = false, uint8_t constant_alpha = 255);
// One pixel of the software blend, with a = constant / 255 and s the
// source's alpha: every byte (alpha too) becomes
// round(source x a + dest x (1 - s x a / 255)), clamped to 0 .. 255
// (the source counts as premultiplied).
uint32_t BlendPixel(uint32_t source, uint32_t dest, uint8_t constant_alpha);

// Resamples the whole source onto the whole destination: with `force` (or
// on the 9x family) by the library's two-pass Lanczos-3 resampler (weights
// in 1/256, normalised so that they sum to 256; positions outside the
// source mirrored back inside), else by the platform's HALFTONE stretch.
void cxStretchBitmapSmoothly(TBitmap* source, TBitmap* dest, bool force = false);
// The resampler on pixel buffers (width x height quads each, rows in either
// order as long as both agree).
void ResampleLanczos3(const TRGBColors& source, int source_width, int source_height, TRGBColors& dest,
                      int dest_width, int dest_height);

// Rotates (and with `flip` mirrors left to right) the bitmap; +90 and -90
// swap its width and height. ra0 without flip does nothing.
void cxRotateBitmap(TBitmap* bitmap, TcxRotationAngle angle, bool flip = false);

// ---- text on a device context (8-bit) ----

// `length` characters of `text` (all when negative).
bool cxGetTextExtentPoint32(DeviceContext* dc, const std::string& text, TSize& size, int length = -1);
// DrawText inside SaveDC/RestoreDC, in `bk_mode`, in `text_color` unless it
// is clDefault.
int cxDrawText(DeviceContext* dc, const std::string& text, TRect& r, uint32_t format,
               TColor text_color = platform::gui::clDefault, int bk_mode = platform::gui::TRANSPARENT,
               int length = -1);
bool cxExtTextOut(DeviceContext* dc, const std::string& text, const TPoint& p, uint32_t options,
                  const TRect* r = nullptr, int length = -1);
// Text turned by `angle` in r: the background under r is turned the other
// way in a 32-bit bitmap, the text drawn on it straight, and the bitmap
// turned back onto the canvas.
void cxDrawRotatedText(TcxCanvas* canvas, const std::string& text, const TRect& r, TcxRotationAngle angle,
                       TColor color, int flags);
// True for the charsets 134, 136 and 178 (1, the default, resolved to the
// system's, ANSI here), unless the text starts with a character below 128.
bool IsFarEastCharsetText(uint8_t charset, std::u16string_view text);
bool IsFarEastCharsetText(uint8_t charset, const std::string& text);

// ---- windows ----

void cxInvalidateRect(QWidget* window, const TRect& r, bool erase = true);
void cxInvalidateRect(QWidget* window, bool erase = true);

// A cursor's shape: its hot spot, and for a cursor drawn from a monochrome
// mask the mask: with a colour image the AND mask alone (height rows),
// without one the AND half above the XOR half (2 x height rows); white is a
// 1 bit.
struct CursorShape {
  TPoint hot_spot;
  QImage mask;  // null: the cursor has no monochrome mask
  bool has_color = false;
};
// The current cursor's shape (Qt's override cursor, else the arrow).
CursorShape CurrentCursorShape();
// The width is the system cursor width; the height the system cursor
// height, or, with a monochrome mask, the rows down to the lowest row not
// fully transparent in the AND mask (for a colourless cursor whose AND mask
// is all transparent, the lowest non-zero row of the XOR half), minus the
// hot spot's Y.
TSize GetCursorSize(const CursorShape& shape);
TSize GetCursorSize();

// ---- unit state ----

// The system colour brushes 0 .. 30 as the unit made them.
platform::gui::HBRUSH cxSystemBrush(int index);
// The 8 by 8 checkerboard (rows 0xAA, 0x55) for half-tone fills.
platform::gui::HBRUSH cxHalftoneBrush();
int ScreenPixelsPerInchX();
int ScreenPixelsPerInchY();
// One of the three alpha bitmaps shared by image drawing (0 composition,
// 1 image, 2 mask), made on first use and reset (resized, transparent
// colours emptied, cleared) to the size asked; nullptr once the unit is
// finalizing.
TcxAlphaBitmap* cxGetCachedAlphaBitmap(int slot, int32_t width, int32_t height);
bool IsGraphicsUnitFinalizing();

}  // namespace ui::core
