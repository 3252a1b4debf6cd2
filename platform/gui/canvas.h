// The platform canvas: a device context with the font, brush and pen
// objects a caller sets by property, and the graphics (bitmaps) drawn on it.
//
// TFont, TBrush and TPen describe an object by properties and make its
// handle on demand; SetHandle adopts an existing handle (the properties then
// describe it). Each fires OnChange when it changes. A canvas selects its
// objects into its device context before each drawing call that needs them
// (font colour -> text colour; a solid brush -> its colour as background
// colour and OPAQUE mode, any other brush -> TRANSPARENT; pen mode -> ROP2
// through the pen-mode table), so whatever was selected into the context
// directly is replaced by the canvas's objects at the next drawing call.
//
// Colours are TColor values resolved through the system colour table when
// the handle is made. Fonts: Size in points at 96 pixels per inch,
// Height = -MulDiv(Size, 96, 72).
//
// Lock/Unlock hold the canvas's own recursive lock (threads drawing on one
// bitmap); all else is for one thread.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/classlib/notify_event.h"
#include "platform/classlib/persistent.h"
#include "platform/classlib/stream.h"
#include "platform/gui/device_context.h"

namespace platform::gui {

using platform::classlib::TNotifyEvent;
using platform::classlib::TPersistent;

class TBitmap;
class TCanvas;

class TGraphicsObject : public TPersistent {
  QVD_CLASS(TGraphicsObject, TPersistent)

 public:
  TNotifyEvent OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange(this);
  }
};

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

class TFont : public TGraphicsObject {
  QVD_CLASS(TFont, TGraphicsObject)

 public:
  TFont();
  void Assign(TPersistent* source) override;

  const HFONT& Handle() const;
  // Adopts a font handle: name, height, style, charset and escapement come
  // from its logical record; the colour stays.
  void SetHandle(HFONT handle);

  std::string Name() const { return log_.face_name; }
  void SetName(const std::string& name);
  int32_t Height() const { return log_.height; }
  void SetHeight(int32_t height);
  int32_t Size() const;
  void SetSize(int32_t points);
  TFontStyles Style() const;
  void SetStyle(TFontStyles style);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  uint8_t Charset() const { return log_.char_set; }
  void SetCharset(uint8_t charset);
  int32_t Orientation() const { return log_.escapement; }
  void SetOrientation(int32_t tenths_of_degrees);
  const LogFont& Log() const { return log_; }

 private:
  void Modified();
  LogFont log_;
  TColor color_;
  mutable HFONT handle_;
};

enum class TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

class TBrush : public TGraphicsObject {
  QVD_CLASS(TBrush, TGraphicsObject)

 public:
  TBrush() = default;
  void Assign(TPersistent* source) override;

  const HBRUSH& Handle() const;
  void SetHandle(HBRUSH handle);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle style);
  // A pattern bitmap (not owned; nullptr for none). While set, the brush
  // paints the bitmap's top-left 8 by 8 pixels.
  TBitmap* Bitmap() const { return bitmap_; }
  void SetBitmap(TBitmap* bitmap);

 private:
  void Modified();
  TColor color_ = clWhite;
  TBrushStyle style_ = TBrushStyle::bsSolid;
  TBitmap* bitmap_ = nullptr;
  mutable HBRUSH handle_;
};

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum class TPenMode {
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor
};
// The pen-mode table: the ROP2 code of each mode, in TPenMode order.
std::span<const int, 16> PenModes();

class TPen : public TGraphicsObject {
  QVD_CLASS(TPen, TGraphicsObject)

 public:
  TPen() = default;
  void Assign(TPersistent* source) override;

  const HPEN& Handle() const;
  void SetHandle(HPEN handle);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  int32_t Width() const { return width_; }
  void SetWidth(int32_t width);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle style);
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode mode);

 private:
  void Modified();
  TColor color_ = clBlack;
  int32_t width_ = 1;
  TPenStyle style_ = TPenStyle::psSolid;
  TPenMode mode_ = TPenMode::pmCopy;
  mutable HPEN handle_;
};

// A stream that does not hold a valid image: "Bitmap image is not valid".
class EInvalidGraphic : public platform::classlib::Exception {
 public:
  EInvalidGraphic() : Exception("Bitmap image is not valid") {}
};

// Something that draws itself into a rectangle of a canvas. Changed runs
// after the graphic's size, format or content was replaced (not after each
// drawing call on its canvas) and fires OnChange.
class TGraphic : public TPersistent {
  QVD_CLASS(TGraphic, TPersistent)

 public:
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual void Draw(TCanvas* canvas, const TRect& r) = 0;
  virtual void Changed(platform::classlib::TObject* sender) {
    if (OnChange) OnChange(this);
  }
  TNotifyEvent OnChange;
};

class TCanvas : public TPersistent {
  QVD_CLASS(TCanvas, TPersistent)

 public:
  TCanvas();
  ~TCanvas() override;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The device context with the canvas's font, brush and pen selected,
  // made on first use (CreateHandle); raises platform::classlib::Exception
  // "Canvas does not allow drawing" when the canvas cannot make one.
  DeviceContext* Handle();
  void SetHandle(DeviceContext* dc);
  bool HandleAllocated() const { return dc_ != nullptr; }

  TFont* Font() { return &font_; }
  TBrush* Brush() { return &brush_; }
  TPen* Pen() { return &pen_; }
  uint32_t CopyMode() const { return copy_mode_; }
  void SetCopyMode(uint32_t rop) { copy_mode_ = rop; }

  TColor Pixels(int32_t x, int32_t y);
  void SetPixels(int32_t x, int32_t y, TColor color);

  void Lock();
  void Unlock();
  int LockCount() const { return lock_count_; }

  TPoint PenPos() { return EnsureHandle()->GetCurrentPositionEx(); }
  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);
  void Polygon(std::span<const TPoint> points);
  void Polyline(std::span<const TPoint> points);
  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  // Copies `source_rect` of `source` onto `dest` with the copy mode,
  // stretching when the sizes differ.
  void CopyRect(const TRect& dest, TCanvas* source, const TRect& source_rect);
  void Draw(int32_t x, int32_t y, TGraphic* graphic);
  void StretchDraw(const TRect& r, TGraphic* graphic);
  void TextOut(int32_t x, int32_t y, const std::string& text);
  TSize TextExtent(const std::string& text);
  int32_t TextWidth(const std::string& text) { return TextExtent(text).cx; }
  int32_t TextHeight(const std::string& text) { return TextExtent(text).cy; }

  // Selects the named objects into the device context unless they are
  // already there (csFontValid, csBrushValid, csPenValid).
  enum : uint8_t { csFontValid = 1, csBrushValid = 2, csPenValid = 4 };
  void RequiredState(uint8_t needed);

 protected:
  virtual void CreateHandle() {}
  // The device context as it is (made on first use), nothing selected.
  DeviceContext* EnsureHandle();

 private:
  DeviceContext* dc_ = nullptr;
  TFont font_;
  TBrush brush_;
  TPen pen_;
  uint32_t copy_mode_ = SRCCOPY;
  uint8_t state_ = 0;
  std::recursive_mutex lock_;
  int lock_count_ = 0;
};

// Pixel formats of a bitmap. pfDevice is the screen's (32 bits per pixel
// here, opaque); pf32bit a device-independent bitmap whose fourth byte is
// data (alpha); pf1bit monochrome. The pixels are always held at 32 bits:
// pf4bit .. pf24bit keep full colour and differ from pfDevice only in the
// depth they report and in the stream form (24 bits per pixel).
enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A bitmap in memory with a canvas drawing on it. The image is a QImage:
// ARGB32_Premultiplied with opaque pixels for the opaque formats (Qt paints
// fastest on it) and for monochrome (black and white pixels), ARGB32 with
// the alpha byte as data for pf32bit; its device context takes the surface
// kind of the format (device_context.h). A new or resized bitmap is white
// (alpha 0 in pf32bit). Assign copies the pixels and the format.
//
// Stream forms: SaveToStream/LoadFromStream hold a BMP file (file header,
// 40-byte information header, palette for 1 bit per pixel, rows bottom-up,
// each padded to 4 bytes): 1 bit per pixel for pf1bit, 32 for pf32bit, 24
// for every other format. Reading accepts 1, 4, 8, 16 (5-5-5), 24 and 32
// bits per pixel uncompressed, rows either way; it raises EInvalidGraphic
// for anything else, for sizes beyond kMaxDimension, or when the stream
// ends before the pixels do, and reads nothing past the file's own size.
// WriteData/ReadData, the form data of a bitmap property, are a 32-bit
// little-endian byte count followed by the BMP file.
class TBitmap : public TGraphic {
  QVD_CLASS(TBitmap, TGraphic)

 public:
  static constexpr int32_t kMaxDimension = 32768;

  TBitmap();
  TBitmap(int32_t width, int32_t height);
  ~TBitmap() override;

  // The size may have one side 0 (an empty bitmap that still has the
  // other side); the image is null then.
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  virtual void SetSize(int32_t width, int32_t height);
  void SetWidth(int32_t width) { SetSize(width, Height()); }
  void SetHeight(int32_t height) { SetSize(Width(), height); }
  TPixelFormat PixelFormat() const { return format_; }
  virtual void SetPixelFormat(TPixelFormat format);
  bool Monochrome() const { return format_ == TPixelFormat::pf1bit; }
  SurfaceKind Kind() const;
  // The colour that counts as transparent when the bitmap is drawn as a
  // glyph: the bottom-left pixel's colour unless one was set (clDefault
  // returns to that); clDefault for an empty bitmap.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor color) { transparent_color_ = color; }
  TCanvas* Canvas() { return &canvas_; }
  QImage& Image() { return image_; }
  const QImage& Image() const { return image_; }
  void Assign(TPersistent* source) override;
  void Draw(TCanvas* canvas, const TRect& r) override;

  void SaveToStream(platform::classlib::TStream& stream) const;
  virtual void LoadFromStream(platform::classlib::TStream& stream);
  virtual void WriteData(platform::classlib::TStream& stream) const;
  virtual void ReadData(platform::classlib::TStream& stream);

 private:
  class BitmapCanvas : public TCanvas {
   public:
    explicit BitmapCanvas(TBitmap* owner) : owner_(owner) {}

   protected:
    void CreateHandle() override;

   private:
    TBitmap* owner_;
  };
  // Takes `image` (in the format's storage) as the bitmap's pixels, of
  // width x height (the image's own size unless it is null).
  void Replace(QImage image, TPixelFormat format, int32_t width = 0, int32_t height = 0);
  QImage image_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  TColor transparent_color_ = clDefault;
  TPixelFormat format_ = TPixelFormat::pfDevice;
  std::unique_ptr<DeviceContext> dc_;
  BitmapCanvas canvas_;
};

// Bits per pixel of a format (the screen's 32 for pfDevice, 0 for
// pfCustom).
int BitsPerPixel(TPixelFormat format);

}  // namespace platform::gui
