// The library's bitmaps.
//
// TcxBitmap adds to the platform bitmap a TcxCanvas, update locking with
// one change notification at the end, copy and rotate operations and a
// compressed stream form. TcxBitmap32 is always 32 bits per pixel and gives
// pixel access. TcxAlphaBitmap adds a transparent colour, further
// transparent colours and per-pixel filters used to draw glyphs in their
// states.
//
// Change notification (Changed): while locked (BeginUpdate .. EndUpdate)
// it only marks the change; otherwise it fires the platform's notification
// (OnChange), then runs Update, then clears the mark. EndUpdate(force)
// notifies at the outermost level when forced or when a change was marked.
//
// Compressed stream ("XDBM"; written when CompressData, always read):
//   0  4  the number of bytes after this 10-byte header
//   4  4  "XDBM"
//   8  2  method: 1 or 2 (2 when written)
//   10 .. payload
// Method 1: runs with 1-byte elements. Method 2: element size E (1 byte),
// prefix length P (1 byte), P bytes as they are, then runs with E-byte
// elements over the rest. Written: E = bits per pixel / 8 (at least 1), P =
// data length mod E; the data is the platform bitmap's form data
// (TBitmap::WriteData). Runs: see bitmap_stream.h. A stream without the
// signature is the platform bitmap's form data from its start. The reader
// never reads past the length or the stream's end, bounds its output by the
// size the form data declares, and leaves the stream after the payload.
#pragma once

#include <memory>
#include <vector>

#include "platform/gui/canvas.h"
#include "ui/core/canvas.h"
#include "ui/core/graphics.h"

namespace ui::core {

class TcxBitmap : public TBitmap {
  QVD_CREATABLE_CLASS(TcxBitmap, TBitmap)

 public:
  TcxBitmap();  // 0 by 0, 24 bits per pixel
  TcxBitmap(int32_t width, int32_t height);
  explicit TcxBitmap(const TRect& r);
  TcxBitmap(int32_t width, int32_t height, TPixelFormat format);
  TcxBitmap(const TRect& r, TPixelFormat format);
  ~TcxBitmap() override;

  bool CompressData() const { return compress_data_; }
  void SetCompressData(bool value) { compress_data_ = value; }
  TcxCanvas* cxCanvas() const { return cx_canvas_.get(); }
  TRect ClientRect() const { return {0, 0, Width(), Height()}; }

  void BeginUpdate() { ++lock_count_; }
  void EndUpdate(bool force = true);
  int LockCount() const { return lock_count_; }

  // Negative sizes count as 0; one notification for both sides.
  void SetSize(int32_t width, int32_t height) override;
  void CopyBitmap(TBitmap* source, uint32_t rop = platform::gui::SRCCOPY);
  void CopyBitmap(TBitmap* source, const TRect& dest_rect, const TPoint& source_point,
                  uint32_t rop = platform::gui::SRCCOPY);
  void Rotate(TcxRotationAngle angle, bool flip = false);

  void Changed(platform::classlib::TObject* sender) override;
  void WriteData(platform::classlib::TStream& stream) const override;
  void ReadData(platform::classlib::TStream& stream) override;

 protected:
  // Sets the format and size under a lock ended with a forced notification.
  void Initialize(int32_t width, int32_t height, TPixelFormat format);
  // Runs after every notification.
  virtual void Update() {}

 private:
  bool compress_data_ = false;
  std::unique_ptr<TcxCanvas> cx_canvas_;
  int lock_count_ = 0;
  bool changed_while_locked_ = false;
};

class TcxBitmap32 : public TcxBitmap {
  QVD_CREATABLE_CLASS(TcxBitmap32, TcxBitmap)

 public:
  TcxBitmap32();
  TcxBitmap32(int32_t width, int32_t height);
  explicit TcxBitmap32(const TRect& r);

  // Every pixel 0 (transparent black), through the black stock brush.
  virtual void Clear();
  // Pixel access, rows bottom-up.
  void GetBitmapColors(TRGBColors& colors);
  void SetBitmapColors(const TRGBColors& colors);
  // Whether any pixel has a non-zero alpha byte.
  bool IsAlphaUsed() const;
  // cxAlphaBlend of the whole bitmap onto `dest` at `dest_rect`.
  void AlphaDraw(DeviceContext* dest, const TRect& dest_rect, uint8_t constant_alpha = 255, bool smooth = false);
  // Reading keeps the format at 32 bits.
  void LoadFromStream(platform::classlib::TStream& stream) override;

 protected:
  // Raises EdxException "Wrong PixelFormat" for any format but pf32bit.
  void Update() override;
};

// Colours as 24-bit RGB values (a TRGBQuad's value without its fourth
// byte: blue | green << 8 | red << 16).
class TcxColorList {
 public:
  int Add(TColor color);
  int Count() const { return static_cast<int>(colors_.size()); }
  uint32_t Items(int index) const { return colors_.at(static_cast<size_t>(index)); }
  bool Contains(uint32_t rgb) const;
  void Clear() { colors_.clear(); }

 private:
  std::vector<uint32_t> colors_;
};

// The value of a quad: blue | green << 8 | red << 16 | reserved << 24.
inline uint32_t QuadValue(const TRGBQuad& q) {
  return uint32_t{q.rgbBlue} | uint32_t{q.rgbGreen} << 8 | uint32_t{q.rgbRed} << 16 | uint32_t{q.rgbReserved} << 24;
}

// Filter kinds of TcxAlphaBitmap::Filter.
enum TcxBitmapFilter : int {
  afFade = 0,
  afDisabled = 1,
  afGrey = 2,
  afOpaque = 3,
  afMask = 4,
  afGreyLight = 5,
  afGreyShadow = 6,
  afRecoverAlpha = 7,
  afHatch = 8,
  afFill = 9,
  afClearAlpha = 10,
};

class TcxAlphaBitmap : public TcxBitmap32 {
  QVD_CREATABLE_CLASS(TcxAlphaBitmap, TcxBitmap32)

 public:
  static constexpr uint32_t kNoTransparentColor = 0xFFFFFFFFu;

  TcxAlphaBitmap();
  TcxAlphaBitmap(int32_t width, int32_t height);
  TcxAlphaBitmap(int32_t width, int32_t height, const TRGBQuad& transparent_bk_color);
  TcxAlphaBitmap(const TRect& r, bool clear);

  // The transparent colour as a quad value; kNoTransparentColor: none.
  uint32_t TransparentBkColor() const { return transparent_bk_color_; }
  void SetTransparentBkColor(uint32_t value) { transparent_bk_color_ = value; }
  TcxColorList& TransparentPixels() { return transparent_pixels_; }
  // A pixel equal to the transparent colour (when there is one), or whose
  // RGB part is one of the TransparentPixels.
  bool IsColorTransparent(uint32_t pixel) const;

  // With a plain RGB transparent colour (high byte 0): every pixel 0;
  // otherwise every pixel the transparent colour's value.
  void Clear() override;
  // SetSize, then no further transparent colours, then Clear.
  void Reset(int32_t width, int32_t height);
  // Applies a filter kind (0 .. 10) to every pixel, column by column; see
  // the rules beside the implementation. Unknown kinds do nothing.
  void Filter(int kind);
  void SetHatchParams(TColor color1, uint8_t alpha1, TColor color2, uint8_t alpha2, int step);
  // The pixel Filter is visiting.
  int CurrentX() const { return current_x_; }
  int CurrentY() const { return current_y_; }
  // Adds a drop shadow of the shape of `mask` (0xFFFFFFFF transparent, 0
  // shown; this bitmap's size) in `color`, `size` pixels right and down,
  // under the image: the result shows the image where it is shown and the
  // shadow where only the shadow is. With `grow` the bitmap becomes `size`
  // wider and higher (else the shadow is cut at the edge).
  void DrawShadow(TcxAlphaBitmap* mask, int size, TColor color, bool grow = false);

 private:
  uint32_t transparent_bk_color_ = kNoTransparentColor;
  TcxColorList transparent_pixels_;
  int current_x_ = 0;
  int current_y_ = 0;
  uint32_t hatch_color1_ = 0;
  uint8_t hatch_alpha1_ = 0;
  uint32_t hatch_color2_ = 0;
  uint8_t hatch_alpha2_ = 0;
  int hatch_step_ = 0;
};

}  // namespace ui::core
