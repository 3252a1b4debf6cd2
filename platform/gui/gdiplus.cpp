/*
 * Provides a flat, status-returning image interface on top of QImage. Images come from raw
 * premultiplied pixels or from PNG or BMP bytes, and can then be cloned, cropped, saved as PNG,
 * converted to a TBitmap or blended onto a device context. Each created or cloned image is a heap
 * object that the caller owns and gives back through GdipDisposeImage. A lookup by name returns
 * the implemented functions, and gives other listed names a common entry that answers
 * NotImplemented.
 */
#include "platform/gui/gdiplus.h"

#include <QPainter>
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/classlib/stream.h"
#include "platform/gui/png.h"

namespace platform::gui::gdiplus {

namespace {

// GdipGetImageEncoders hands out this identifier and GdipSaveImageToStream compares against it, so
// both must keep using the same bytes.
constexpr std::array<uint8_t, 16> kPngEncoder = {0x06, 0xF4, 0x7C, 0x55, 0x04, 0x1A, 0xD3, 0x11,
                                                 0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E};

GpStatus NotImplementedEntry() { return NotImplemented; }

// The non-throwing new gives null when the GpImage cannot be allocated, which the callers turn
// into OutOfMemory.
GpImage* NewImage(QImage image) {
  auto* result = new (std::nothrow) GpImage{std::move(image)};
  return result;
}

}  // namespace

// The count in the array type must match the list. A larger one would leave null pointers at the
// end, and GdiplusProcAddress would then compare a name with null; a smaller one does not compile.
const std::array<const char*, 97>& GdiplusEntryNames() {
  static const std::array<const char*, 97> names = {
      "GdipAlloc", "GdipFree", "GdiplusStartup", "GdiplusShutdown",
      // brushes
      "GdipCloneBrush", "GdipDeleteBrush", "GdipGetBrushType", "GdipCreateSolidFill", "GdipSetSolidFillColor",
      "GdipGetSolidFillColor", "GdipCreateLineBrushFromRectI", "GdipGetLineRectI", "GdipSetLineColors",
      "GdipGetLineColors", "GdipSetLineWrapMode", "GdipGetLineWrapMode", "GdipCreateHatchBrush", "GdipGetHatchStyle",
      "GdipGetHatchForegroundColor", "GdipGetHatchBackgroundColor", "GdipCreateTexture2I",
      // pens
      "GdipCreatePen1", "GdipCreatePen2", "GdipClonePen", "GdipDeletePen", "GdipGetPenFillType",
      "GdipSetPenBrushFill", "GdipGetPenBrushFill", "GdipSetPenColor", "GdipGetPenColor", "GdipSetPenMode",
      "GdipGetPenMode", "GdipSetPenWidth", "GdipGetPenWidth",
      // graphics
      "GdipCreateFromHDC", "GdipDeleteGraphics", "GdipGetDC", "GdipReleaseDC", "GdipGraphicsClear",
      "GdipIsVisibleRect", "GdipIsVisibleRectI", "GdipSetInterpolationMode", "GdipGetInterpolationMode",
      "GdipSetCompositingMode", "GdipGetCompositingMode", "GdipSetCompositingQuality", "GdipGetCompositingQuality",
      "GdipSetSmoothingMode", "GdipGetSmoothingMode",
      // drawing
      "GdipDrawLineI", "GdipFillRectangleI", "GdipDrawArcI", "GdipDrawBezierI", "GdipDrawRectangleI",
      "GdipDrawEllipseI", "GdipDrawPieI", "GdipDrawPolygonI", "GdipDrawCurve2I", "GdipDrawClosedCurve2I",
      "GdipFillPolygonI", "GdipFillEllipseI", "GdipFillPieI", "GdipFillClosedCurveI",
      // images
      "GdipLoadImageFromStream", "GdipCreateBitmapFromFile", "GdipCreateBitmapFromStream",
      "GdipCreateBitmapFromStreamICM", "GdipCreateHBITMAPFromBitmap", "GdipLoadImageFromFile",
      "GdipGetImageDimension", "GdipDrawImageRectI", "GdipDisposeImage", "GdipGetImageEncodersSize",
      "GdipGetImageEncoders", "GdipSaveImageToStream", "GdipCreateBitmapFromHBITMAP",
      "GdipGetEncoderParameterListSize", "GdipGetEncoderParameterList", "GdipCreateBitmapFromGdiDib",
      "GdipCreateBitmapFromScan0", "GdipBitmapLockBits", "GdipBitmapUnlockBits", "GdipDrawImageRectRectI",
      "GdipDrawImageRectRect", "GdipDrawImagePointRect", "GdipCloneImage", "GdipCreateBitmapFromGraphics",
      "GdipGetImageGraphicsContext", "GdipGetImageWidth", "GdipGetImageHeight", "GdipCloneBitmapAreaI",
      // image attributes
      "GdipCreateImageAttributes", "GdipDisposeImageAttributes", "GdipSetImageAttributesColorMatrix",
      // cached bitmaps
      "GdipCreateCachedBitmap", "GdipDeleteCachedBitmap", "GdipDrawCachedBitmap"};
  return names;
}

// The result is an untyped address, so the caller must cast it back to the signature declared for
// that name. Matching is exact and case-sensitive, and a name in neither list gives null.
void* GdiplusProcAddress(std::string_view name) {
  struct Entry {
    std::string_view name;
    void* address;
  };
  static const Entry implemented[] = {
      {"GdipCreateBitmapFromScan0", reinterpret_cast<void*>(&GdipCreateBitmapFromScan0)},
      {"GdipCreateBitmapFromStream", reinterpret_cast<void*>(&GdipCreateBitmapFromStream)},
      {"GdipSaveImageToStream", reinterpret_cast<void*>(&GdipSaveImageToStream)},
      {"GdipGetImageWidth", reinterpret_cast<void*>(&GdipGetImageWidth)},
      {"GdipGetImageHeight", reinterpret_cast<void*>(&GdipGetImageHeight)},
      {"GdipCloneImage", reinterpret_cast<void*>(&GdipCloneImage)},
      {"GdipCloneBitmapAreaI", reinterpret_cast<void*>(&GdipCloneBitmapAreaI)},
      {"GdipDisposeImage", reinterpret_cast<void*>(&GdipDisposeImage)},
      {"GdipCreateHBITMAPFromBitmap", reinterpret_cast<void*>(&GdipCreateHBITMAPFromBitmap)},
      {"GdipDrawImageRectRect", reinterpret_cast<void*>(&GdipDrawImageRectRect)},
      {"GdipGetImageEncoders", reinterpret_cast<void*>(&GdipGetImageEncoders)},
      {"GdiplusStartup", reinterpret_cast<void*>(&GdiplusStartup)},
      {"GdiplusShutdown", reinterpret_cast<void*>(&GdiplusShutdown)},
  };
  // The implemented table is searched first because its names also stand in the full list; the
  // other order would resolve them to the NotImplemented entry. "GdipCloneImage" is found here,
  // while "GdipAlloc" falls through to the second loop.
  for (const Entry& e : implemented)
    if (e.name == name) return e.address;
  for (const char* known : GdiplusEntryNames())
    if (name == known) return reinterpret_cast<void*>(&NotImplementedEntry);
  return nullptr;
}

// The functions here keep no state that start-up would have to prepare, so this pair does nothing
// and the other calls do not depend on it.
GpStatus GdiplusStartup() { return Ok; }
void GdiplusShutdown() {}

GpStatus GdipGetImageEncoders(std::vector<ImageCodecInfo>* encoders) {
  if (encoders == nullptr) return InvalidParameter;
  // Assigning replaces whatever the caller's vector held, so repeated calls still leave a single
  // entry.
  encoders->assign({ImageCodecInfo{kPngEncoder, "image/png"}});
  return Ok;
}

GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, int format, const uint8_t* scan0,
                                   GpImage** image) {
  // The row size is computed in 64 bits: a width of 600,000,000 needs 2,400,000,000 bytes, past
  // the 32-bit range. Requiring stride to be at least width * 4 also turns away negative strides,
  // and the pixel limit bounds the allocation below.
  if (image == nullptr || width <= 0 || height <= 0 || format != PixelFormat32bppPARGB || scan0 == nullptr ||
      int64_t{stride} < int64_t{width} * 4 || uint64_t(width) * uint64_t(height) > kMaxPngPixels)
    return InvalidParameter;
  // The input has its colours already multiplied by alpha, so it is copied into an image of that
  // format and then converted to plain ARGB. Half-transparent red arrives as 0x80800000 and is
  // stored as 0x80FF0000.
  QImage premultiplied(width, height, QImage::Format_ARGB32_Premultiplied);
  if (premultiplied.isNull()) return OutOfMemory;
  // Rows are copied one by one because the caller's stride may include padding that the QImage row
  // does not have.
  for (int y = 0; y < height; ++y)
    std::memcpy(premultiplied.scanLine(y), scan0 + int64_t{y} * stride, static_cast<size_t>(width) * 4);
  *image = NewImage(premultiplied.convertToFormat(QImage::Format_ARGB32));
  return *image != nullptr ? Ok : OutOfMemory;
}

// The format is told from the leading bytes alone. Once the pointer check has passed, *image is
// cleared, so every failure after that leaves null rather than an old pointer.
GpStatus GdipCreateBitmapFromStream(std::span<const uint8_t> bytes, GpImage** image) {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  if (HasPngSignature(bytes)) {
    QImage decoded;
    std::string error;
    if (!DecodePng(bytes, &decoded, &error)) return UnknownImageFormat;
    *image = NewImage(std::move(decoded));
    return *image != nullptr ? Ok : OutOfMemory;
  }
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    // Loading a bitmap may throw; standard exceptions are turned into a status here, so callers
    // see damaged data as UnknownImageFormat.
    try {
      platform::classlib::TMemoryStream stream;
      stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      // Writing leaves the position at the end, so the stream is rewound before the bitmap reads
      // it.
      stream.SetPosition(0);
      TBitmap bitmap;
      bitmap.LoadFromStream(stream);
      if (bitmap.Empty()) return UnknownImageFormat;
      QImage pixels = bitmap.Image().convertToFormat(QImage::Format_ARGB32);
      // Formats other than pf32bit carry no alpha of their own, so every pixel is made opaque;
      // with alpha 0 GdipDrawImageRectRect would skip it. A 32-bit bitmap keeps the alpha bytes it
      // was loaded with.
      if (bitmap.PixelFormat() != TPixelFormat::pf32bit) {
        for (int y = 0; y < pixels.height(); ++y) {
          auto* row = reinterpret_cast<uint32_t*>(pixels.scanLine(y));
          for (int x = 0; x < pixels.width(); ++x) row[x] |= 0xFF000000u;
        }
      }
      *image = NewImage(std::move(pixels));
      return *image != nullptr ? Ok : OutOfMemory;
    } catch (const std::exception&) {
      return UnknownImageFormat;
    }
  }
  return UnknownImageFormat;
}

GpStatus GdipSaveImageToStream(const GpImage* image, const std::array<uint8_t, 16>& encoder,
                               std::vector<uint8_t>* out) {
  if (image == nullptr || out == nullptr || encoder != kPngEncoder) return InvalidParameter;
  *out = EncodePng(image->image);
  // An empty result is how a failed encoding is recognised; *out has already been replaced by
  // then.
  return out->empty() ? GenericError : Ok;
}

GpStatus GdipGetImageWidth(const GpImage* image, uint32_t* width) {
  if (image == nullptr || width == nullptr) return InvalidParameter;
  *width = static_cast<uint32_t>(image->image.width());
  return Ok;
}

GpStatus GdipGetImageHeight(const GpImage* image, uint32_t* height) {
  if (image == nullptr || height == nullptr) return InvalidParameter;
  *height = static_cast<uint32_t>(image->image.height());
  return Ok;
}

GpStatus GdipCloneImage(const GpImage* image, GpImage** clone) {
  // copy() duplicates the pixels, so the clone does not depend on the original and each is
  // disposed of separately.
  if (image == nullptr || clone == nullptr) return InvalidParameter;
  *clone = NewImage(image->image.copy());
  return *clone != nullptr ? Ok : OutOfMemory;
}

GpStatus GdipCloneBitmapAreaI(int x, int y, int width, int height, const GpImage* image, GpImage** clone) {
  // The area must lie wholly inside the image, since QImage::copy would fill outside parts with
  // blank pixels instead of failing. With a width of 100, x = 90 and width = 20 reach 110 and are
  // refused. The sums are 64-bit so that a large x cannot wrap round and pass.
  if (image == nullptr || clone == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 ||
      int64_t{x} + width > image->image.width() || int64_t{y} + height > image->image.height())
    return InvalidParameter;
  *clone = NewImage(image->image.copy(x, y, width, height));
  return *clone != nullptr ? Ok : OutOfMemory;
}

// After Ok the pointer is dangling and must not be used again. Null is answered with
// InvalidParameter instead of being ignored.
GpStatus GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  delete image;
  return Ok;
}

// A background of 0 means no compositing, so the source's alpha goes into the bitmap. Any other
// value is read as 0xAARRGGBB and the image is painted over it: half-transparent red over
// 0xFFFFFFFF comes out as opaque pink.
GpStatus GdipCreateHBITMAPFromBitmap(const GpImage* image, std::unique_ptr<TBitmap>* bitmap, uint32_t background) {
  if (image == nullptr || bitmap == nullptr) return InvalidParameter;
  auto result = std::make_unique<TBitmap>(image->image.width(), image->image.height());
  result->SetPixelFormat(TPixelFormat::pf32bit);
  // This is a reference into the new bitmap, so the assignment to target further down is what puts
  // the pixels there.
  QImage& target = result->Image();
  QImage source = image->image;
  if (background != 0) {
    QImage composed(source.size(), QImage::Format_ARGB32);
    composed.fill(QColor::fromRgba(background));
    QPainter painter(&composed);
    painter.drawImage(0, 0, source);
    // The painter is ended before composed is assigned to source, so no painter is still active on
    // pixels the two images share.
    painter.end();
    source = composed;
  }
  // The pixels take the format the bitmap's image already has, with ARGB32 as the fallback when it
  // has none.
  target = source.convertToFormat(target.format() == QImage::Format_Invalid ? QImage::Format_ARGB32 : target.format());
  *bitmap = std::move(result);
  return Ok;
}

// Stretches the source rectangle over the destination and blends it straight into the surface's
// pixels. The alpha argument is an opacity for the whole image, on top of each pixel's own; values
// above 255 count as 255. A missing or non-32-bit surface, or an alpha of 0 or less, draws nothing
// and still answers Ok.
GpStatus GdipDrawImageRectRect(DeviceContext* dc, const GpImage* image, const TRect& dest, const TRect& source,
                               int alpha) {
  if (dc == nullptr || image == nullptr) return InvalidParameter;
  QImage* surface = dc->Surface();
  if (surface == nullptr || surface->isNull() || surface->depth() != 32 || alpha <= 0) return Ok;
  // The pixels are written directly below, so drawing the context still holds back has to reach
  // the surface first, or the order of the two would be reversed.
  dc->Flush();
  const TPoint window = dc->GetWindowOrgEx(), viewport = dc->GetViewportOrgEx();
  // Destination and source in 64 bits: any 32-bit rectangles and origins,
  // nothing wraps. Only the destination's part on the surface is worked
  // on, each pixel taking one source pixel (below), so the work
  // and memory are bounded by the surface whatever the rectangles' sizes.
  const int64_t left = int64_t{dest.Left} + viewport.X - window.X, top = int64_t{dest.Top} + viewport.Y - window.Y;
  const int64_t width = int64_t{dest.Right} - dest.Left, height = int64_t{dest.Bottom} - dest.Top;
  const int64_t source_width = int64_t{source.Right} - source.Left, source_height = int64_t{source.Bottom} - source.Top;
  // Empty and reversed rectangles draw nothing, so no mirroring takes place. This also guarantees
  // that nearest never divides by zero.
  if (width <= 0 || height <= 0 || source_width <= 0 || source_height <= 0) return Ok;
  // Clipping moves only the loop bounds, not left and top, so the scale stays that of the full
  // rectangle. With left = -5, width = 20 and a surface 10 wide, x runs from 0 to 9 and d from 5
  // to 14.
  const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(left + width, surface->width());
  const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min<int64_t>(top + height, surface->height());
  // Pixel centres lie on whole coordinates (GDI+'s default pixel offset):
  // destination pixel d maps to the source point start + d * source_size /
  // size and takes the pixel nearest it, floor((2 d source_size + size) /
  // (2 size)) past the start; the product needs up to 67 bits. The point
  // may round to the pixel just past the source's end: that pixel is taken
  // (so a source one pixel narrower than the image, stretched, still
  // reaches the image's last pixel), or, where it lies off the image, the
  // source's last pixel.
  auto nearest = [](int64_t d, int64_t size, int64_t source_size, int32_t source_start, int limit) {
    // Stretching 2 source pixels over 4 gives the offsets 0, 1, 1, 2 for d = 0 to 3. The last one
    // is one past the source: in an image 3 pixels wide, with the source starting at 0, it takes
    // pixel 2, while in an image 2 wide it steps back to pixel 1.
    const auto offset = std::min<int64_t>(
        static_cast<int64_t>((static_cast<__int128>(2 * d) * source_size + size) / (static_cast<__int128>(2) * size)),
        source_size);
    const int64_t at = source_start + offset;
    return offset == source_size && (at < 0 || at >= limit) ? at - 1 : at;
  };
  // An image already in ARGB32 is shared without copying its pixels; others are converted because
  // the loop reads 0xAARRGGBB words.
  const QImage pixels = image->image.format() == QImage::Format_ARGB32 ? image->image
                                                                     : image->image.convertToFormat(QImage::Format_ARGB32);
  // The surface's alpha byte carries no meaning for drawing (as in the
  // classic interface), so the blend is done here: every destination pixel
  // is taken as opaque, c = s * a + d * (1 - a), its alpha byte kept.
  // Source pixels outside the image are transparent.
  const uint32_t opacity = static_cast<uint32_t>(std::min(alpha, 255));
  for (int64_t y = y0; y < y1; ++y) {
    // The source row depends on y alone, so it is looked up once per line, and a row outside the
    // image skips the whole line.
    const int64_t sy = nearest(y - top, height, source_height, source.Top, pixels.height());
    if (sy < 0 || sy >= pixels.height()) continue;
    const auto* src = reinterpret_cast<const uint32_t*>(pixels.constScanLine(static_cast<int>(sy)));
    auto* dst = reinterpret_cast<uint32_t*>(surface->scanLine(static_cast<int>(y)));
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t sx = nearest(x - left, width, source_width, source.Left, pixels.width());
      if (sx < 0 || sx >= pixels.width()) continue;
      const uint32_t s = src[sx];
      // Adding 127 rounds to the nearest value: pixel alpha 128 with opacity 128 gives (16384 +
      // 127) / 255 = 64.
      const uint32_t a = ((s >> 24) * opacity + 127) / 255;
      if (a == 0) continue;
      const uint32_t d = dst[x];
      auto mix = [a](uint32_t sc, uint32_t dc) { return (sc * a + dc * (255 - a) + 127) / 255; };
      // Opaque red at opacity 128 over 0x00FFFFFF has a = 128: red stays 255, green and blue
      // become (255 * 127 + 127) / 255 = 127, and the stored pixel is 0x00FF7F7F.
      dst[x] = (d & 0xFF000000u) | (mix((s >> 16) & 0xFF, (d >> 16) & 0xFF) << 16) |
               (mix((s >> 8) & 0xFF, (d >> 8) & 0xFF) << 8) | mix(s & 0xFF, d & 0xFF);
    }
  }
  return Ok;
}

}  // namespace platform::gui::gdiplus
