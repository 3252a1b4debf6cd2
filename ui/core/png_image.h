// The GDI+ binding and the PNG picture: images with an alpha channel that
// load, save and draw through the platform's GDI+ image functions
// (platform/gui/gdiplus.h).
//
// Binding: CheckGdiPlusLoaded loads the 97 entry points on first use, in
// the order of GdiplusEntryNames; the first missing one leaves GDI+
// unavailable. dxFinalizeGDIPlus shuts it down. Tests may replace the
// lookup (SetGdiPlusLookupForTesting) to force the unavailable path.
//
// TdxUnitsLoader: pairs of initialization and finalization routines; in an
// executable each initialization runs when added; finalizations run in
// reverse order of registration when the loader is destroyed, or singly
// through Remove.
//
// Images: TdxGPImage owns a GDI+ image handle and a cache of its pixels
// (premultiplied ARGB, top-down rows); TdxGPNullImage stands in when GDI+
// is not available (every image is empty). TdxPNGImage is a graphic that
// owns one image; it registers for the "PNG" extension while GDI+ is
// available. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/stream.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gdiplus.h"
#include "ui/core/canvas.h"
#include "ui/core/resource_strings.h"

namespace ui::core {

extern const TResStringRec scxGdipInvalidOperation;  // "Invalid operation in GDI+"

// ---- binding ----
bool CheckGdiPlusLoaded();
void dxFinalizeGDIPlus();
// Raises EAssertionFailed with "Invalid operation in GDI+" (source
// "dxGDIPlusAPI") for any status but Ok.
void CheckStatus(int status);
// 0 and the CLSID of the first encoder of that MIME type (ignoring case);
// 1 when GDI+ is unavailable or no encoder matches.
int GetEncoderClsid(const std::string& mime_type, std::array<uint8_t, 16>* clsid);
// The lookup of entry points by name; nullptr restores the platform's.
using GdiPlusLookup = std::function<void*(std::string_view name)>;
void SetGdiPlusLookupForTesting(GdiPlusLookup lookup);

// ---- units loader ----
class TdxUnitsLoader {
 public:
  using Routine = std::function<void()>;
  ~TdxUnitsLoader();
  void Add(Routine initialize, Routine finalize);
  // Runs `id`'s finalization when it is registered and forgets it.
  void Remove(int id);
  // The id of the last routine added (for Remove).
  int LastId() const { return next_id_ - 1; }

 private:
  struct Entry {
    int id;
    Routine finalize;
  };
  std::vector<Entry> finalizations_;
  bool initialized_ = false;
  int next_id_ = 0;
};

// ---- images ----
class TdxGPBase {
 public:
  virtual ~TdxGPBase() = default;
};

class TdxGPImage : public TdxGPBase {
 public:
  TdxGPImage() = default;
  ~TdxGPImage() override { FreeHandle(); }
  TdxGPImage(const TdxGPImage&) = delete;
  TdxGPImage& operator=(const TdxGPImage&) = delete;

  // The pixels of a platform bitmap (alpha only from a 32-bit one).
  static std::unique_ptr<TdxGPImage> CreateFromBitmap(TBitmap* bitmap);
  // Premultiplied ARGB pixels; without alpha every pixel is made opaque.
  static std::unique_ptr<TdxGPImage> CreateFromBits(int width, int height, std::vector<uint32_t> bits,
                                                    bool has_alpha);
  // A "BM" stream is read as a platform bitmap, anything else by GDI+.
  static std::unique_ptr<TdxGPImage> CreateFromStream(platform::classlib::TStream& stream);

  virtual void FreeHandle();
  virtual void LoadFromStream(platform::classlib::TStream& stream);
  void SaveToStream(platform::classlib::TStream& stream) const;
  virtual std::unique_ptr<TBitmap> GetAsBitmap() const;
  int Width() const;
  int Height() const;
  bool Empty() const { return Width() < 1 || Height() < 1; }
  // The premultiplied ARGB pixels, top-down (made from the image when not
  // cached).
  const std::vector<uint32_t>& GetBits();
  std::unique_ptr<TdxGPImage> Clone();
  std::unique_ptr<TdxGPImage> CloneArea(const TRect& r) const;
  void StretchDraw(platform::gui::DeviceContext* dc, const TRect& dest, int alpha, TRect source) const;
  void StretchDraw(platform::gui::DeviceContext* dc, const TRect& dest, int alpha = 255) const;

  platform::gui::gdiplus::GpImage* Handle() const { return handle_; }

 protected:
  static std::unique_ptr<TdxGPImage> NewOfClass();
  std::vector<uint32_t> bits_;
  platform::gui::gdiplus::GpImage* handle_ = nullptr;
};

// The image class while GDI+ is unavailable: loads nothing.
class TdxGPNullImage : public TdxGPImage {
 public:
  void LoadFromStream(platform::classlib::TStream& stream) override {}
};

class TdxPNGImage : public platform::gui::TGraphic {
  QVD_CLASS(TdxPNGImage, platform::gui::TGraphic)

 public:
  TdxPNGImage() = default;
  ~TdxPNGImage() override = default;

  void Assign(platform::classlib::TPersistent* source) override;
  void LoadFromStream(platform::classlib::TStream& stream);
  void SaveToStream(platform::classlib::TStream& stream) const;
  // The clipboard format: a 32-bit bitmap in, the image over white out.
  void LoadFromClipboardFormat(TBitmap* data);
  std::unique_ptr<TBitmap> SaveToClipboardFormat() const;
  // The clipboard itself: the image is copied in its clipboard format;
  // loading takes the clipboard's bitmap (false when it holds none).
  void SaveToClipboard(platform::gui::TClipboard* clipboard) const;
  bool LoadFromClipboard(platform::gui::TClipboard* clipboard);
  bool IsEqualImage(TdxPNGImage* other);
  bool Empty() const { return Width() < 1 || Height() < 1; }
  bool Transparent() const { return true; }
  int32_t Width() const override { return image_ ? image_->Width() : 0; }
  int32_t Height() const override { return image_ ? image_->Height() : 0; }
  void SetWidth(int32_t) {}
  void SetHeight(int32_t) {}
  void Draw(platform::gui::TCanvas* canvas, const TRect& r) override;
  void Draw(platform::gui::DeviceContext* dc, const TRect& r) const;
  std::unique_ptr<TBitmap> GetAsBitmap() const;
  void SetBitmap(TBitmap* bitmap);
  TdxGPImage* Image() const { return image_.get(); }
  bool Modified() const { return modified_; }

 protected:
  void AssignTo(platform::classlib::TPersistent* dest) override;

 private:
  void SetImage(std::unique_ptr<TdxGPImage> image);
  std::unique_ptr<TdxGPImage> image_;
  bool modified_ = false;
};

// The graphic classes registered for file extensions (case-insensitive).
platform::classlib::TClass GraphicClassOfExtension(const std::string& extension);
// Whether the PNG image class in use is the GDI+ one.
bool PngImagesAvailable();

// Start-up and shut-down of the binding and the image unit (registration
// for "PNG" while GDI+ is available); Restart re-runs them (tests).
void StartPngImageUnit();
void StopPngImageUnit();

}  // namespace ui::core
