// The image part of the platform's GDI+ flat interface, on QImage: what the
// UI library's PNG images use. Images are straight-alpha ARGB (QImage
// Format_ARGB32); PNG is read and written by png.h, "BM" streams by the
// platform bitmap's reader. Status codes are GDI+'s (0 Ok).
//
// GdiplusEntryNames lists the 97 entry points the UI library binds by
// name; GdiplusProcAddress answers each of them (the image ones are the
// functions below, the others exist and answer NotImplemented), nullptr
// for any other name.
//
// Thread-safe for distinct images; an image is used by one thread at a time.
#pragma once

#include <QImage>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/canvas.h"
#include "platform/gui/device_context.h"

namespace platform::gui::gdiplus {

enum GpStatus : int {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  NotImplemented = 6,
  UnknownImageFormat = 13,
};

inline constexpr int PixelFormat32bppPARGB = 0xE200B;

// An image handle.
struct GpImage {
  QImage image;  // Format_ARGB32, straight alpha
};

struct ImageCodecInfo {
  std::array<uint8_t, 16> clsid;
  std::string mime_type;
};

const std::array<const char*, 97>& GdiplusEntryNames();
void* GdiplusProcAddress(std::string_view name);

GpStatus GdiplusStartup();
void GdiplusShutdown();

GpStatus GdipGetImageEncoders(std::vector<ImageCodecInfo>* encoders);
// From premultiplied ARGB pixels, top-down rows of `stride` bytes.
GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, int format, const uint8_t* scan0,
                                   GpImage** image);
// A PNG or "BM" file's bytes.
GpStatus GdipCreateBitmapFromStream(std::span<const uint8_t> bytes, GpImage** image);
GpStatus GdipSaveImageToStream(const GpImage* image, const std::array<uint8_t, 16>& encoder,
                               std::vector<uint8_t>* out);
GpStatus GdipGetImageWidth(const GpImage* image, uint32_t* width);
GpStatus GdipGetImageHeight(const GpImage* image, uint32_t* height);
GpStatus GdipCloneImage(const GpImage* image, GpImage** clone);
GpStatus GdipCloneBitmapAreaI(int x, int y, int width, int height, const GpImage* image, GpImage** clone);
GpStatus GdipDisposeImage(GpImage* image);
// A new 32-bit bitmap of the image over `background` (ARGB; 0 keeps the
// image's alpha).
GpStatus GdipCreateHBITMAPFromBitmap(const GpImage* image, std::unique_ptr<TBitmap>* bitmap, uint32_t background);
// The source rectangle of the image stretched over the destination (each
// destination pixel d takes the source pixel nearest start + d * source
// size / destination size, pixel centres on whole coordinates; source
// pixels outside the image are transparent), its
// alpha scaled by alpha / 255, blended over the context's surface at the
// context's origin (the clip region is not applied).
GpStatus GdipDrawImageRectRect(DeviceContext* dc, const GpImage* image, const TRect& dest, const TRect& source,
                               int alpha);

}  // namespace platform::gui::gdiplus
