/*
 * Loads, converts, draws and saves images through GDI+, and makes them available as a graphic
 * class for the PNG extension. StartPngImageUnit must run first: it binds the GDI+ entry points,
 * looks up the PNG encoder and switches NewOfClass from the null image to the real one.
 * TdxPNGImage is the graphic that callers use; it owns a TdxGPImage, which holds the GDI+ handle
 * and a cache of premultiplied pixels. Failed GDI+ calls on images pass through CheckStatus and
 * surface as exceptions, while a failed binding just leaves the null image class in force.
 */
#include "ui/core/png_image.h"

#include <QPainter>
#include <algorithm>
#include <cctype>
#include <map>

#include "platform/classlib/class_registry.h"
#include "platform/classlib/exceptions.h"
#include "platform/unit_counter.h"

namespace ui::core {

namespace gui = platform::gui;
namespace gp = platform::gui::gdiplus;
namespace classlib = platform::classlib;

const TResStringRec scxGdipInvalidOperation = {"Invalid operation in GDI+"};

namespace {

// ---- binding state ----
struct Binding {
  bool loaded = false;     // the lookup ran
  bool available = false;  // every entry point found and started
  std::array<void*, 97> entries{};
};
Binding binding;
// Consulted only while the lookup runs, so a change made after a result has been cached takes
// effect once the binding is reset.
GdiPlusLookup lookup_override;

bool image_class_gdiplus = false;  // TdxGPImage (true) or TdxGPNullImage
bool png_encoder_found = false;
std::array<uint8_t, 16> png_encoder{};

// The map is built on the first call, so it does not depend on the order in which static objects
// are initialized.
std::map<std::string, classlib::TClass>& FileFormats() {
  static std::map<std::string, classlib::TClass> formats;
  return formats;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 127 can be; hence the
  // detour through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TdxUnitsLoader* loader = nullptr;
int image_unit_finalization = -1;
platform::UnitCounter png_image_unit_counter;

// Straight ARGB to premultiplied, and back.
std::vector<uint32_t> PremultipliedBits(const QImage& image) {
  const QImage p = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Rows are packed without padding, so pixel (x, y) is at y * width + x; in an image 10 wide, row
  // 2 starts at index 20. Copying row by row keeps this true whatever the source's line stride is.
  std::vector<uint32_t> bits(static_cast<size_t>(p.width()) * p.height());
  for (int y = 0; y < p.height(); ++y)
    std::memcpy(bits.data() + static_cast<size_t>(y) * p.width(), p.constScanLine(y), static_cast<size_t>(p.width()) * 4);
  return bits;
}

}  // namespace

// ---- binding ----

void SetGdiPlusLookupForTesting(GdiPlusLookup lookup) { lookup_override = std::move(lookup); }

// The result is cached, failure included: after one failed attempt further calls return false
// without trying again until dxFinalizeGDIPlus or the unit's start resets the binding. One entry
// point that is not found ends the lookup, and GDI+ is started only when all were found.
bool CheckGdiPlusLoaded() {
  if (binding.loaded) return binding.available;
  binding.loaded = true;
  binding.available = true;
  binding.entries.fill(nullptr);
  const auto& names = gp::GdiplusEntryNames();
  for (size_t i = 0; i < names.size(); ++i) {
    void* entry = lookup_override ? lookup_override(names[i]) : gp::GdiplusProcAddress(names[i]);
    if (entry == nullptr) {
      binding.available = false;  // later entries stay nil
      break;
    }
    binding.entries[i] = entry;
  }
  if (binding.available && gp::GdiplusStartup() != gp::Ok) {
    binding.available = false;
  }
  return binding.available;
}

void dxFinalizeGDIPlus() {
  // available is true only after a successful startup, so a shutdown is never issued without one.
  // The reset afterwards lets a later check bind afresh.
  if (binding.available) gp::GdiplusShutdown();
  binding = Binding{};
}

void CheckStatus(int status) {
  if (status != gp::Ok) throw classlib::EAssertionFailed(cxGetResourceString(&scxGdipInvalidOperation), "dxGDIPlusAPI", 0);
}

// Returns 0 on success and 1 on any failure, in which case clsid is left untouched. MIME types are
// compared without regard to case and the first match wins.
int GetEncoderClsid(const std::string& mime_type, std::array<uint8_t, 16>* clsid) {
  if (!CheckGdiPlusLoaded()) return 1;
  std::vector<gp::ImageCodecInfo> encoders;
  if (gp::GdipGetImageEncoders(&encoders) != gp::Ok) return 1;
  for (const auto& e : encoders) {
    if (Upper(e.mime_type) == Upper(mime_type)) {
      *clsid = e.clsid;
      return 0;
    }
  }
  return 1;
}

// ---- units loader ----

TdxUnitsLoader::~TdxUnitsLoader() {
  if (initialized_)
    for (auto it = finalizations_.rbegin(); it != finalizations_.rend(); ++it)
      if (it->finalize) it->finalize();
  finalizations_.clear();
}

void TdxUnitsLoader::Add(Routine initialize, Routine finalize) {
  // An executable: the initialization runs at once.
  if (initialize) initialize();
  // Reached only if the initialization did not throw, so a routine that failed to initialize is
  // not finalized later.
  initialized_ = true;
  finalizations_.push_back({next_id_++, std::move(finalize)});
}

void TdxUnitsLoader::Remove(int id) {
  const auto it = std::find_if(finalizations_.begin(), finalizations_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == finalizations_.end()) return;
  // The routine is moved out because erasing destroys the entry. Erasing before the call means the
  // destructor cannot run the same finalization a second time.
  Routine finalize = std::move(it->finalize);
  finalizations_.erase(it);
  if (finalize) finalize();
}

// ---- TdxGPImage ----

std::unique_ptr<TdxGPImage> TdxGPImage::NewOfClass() {
  if (image_class_gdiplus) return std::make_unique<TdxGPImage>();
  return std::make_unique<TdxGPNullImage>();
}

void TdxGPImage::FreeHandle() {
  if (handle_ != nullptr) gp::GdipDisposeImage(handle_);
  handle_ = nullptr;
}

std::unique_ptr<TdxGPImage> TdxGPImage::CreateFromBitmap(TBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->Empty()) return NewOfClass();
  // Pending drawing must reach the pixels before they are read below.
  bitmap->Canvas()->Handle()->Flush();
  const QImage& pixels = bitmap->Image();
  const bool alpha = bitmap->PixelFormat() == gui::TPixelFormat::pf32bit;
  // A 32-bit bitmap's bytes are taken as premultiplied already.
  QImage argb = pixels.convertToFormat(QImage::Format_ARGB32);
  std::vector<uint32_t> bits(static_cast<size_t>(argb.width()) * argb.height());
  for (int y = 0; y < argb.height(); ++y)
    std::memcpy(bits.data() + static_cast<size_t>(y) * argb.width(), argb.constScanLine(y),
                static_cast<size_t>(argb.width()) * 4);
  return CreateFromBits(argb.width(), argb.height(), std::move(bits), alpha);
}

std::unique_ptr<TdxGPImage> TdxGPImage::CreateFromBits(int width, int height, std::vector<uint32_t> bits,
                                                       bool has_alpha) {
  auto image = NewOfClass();
  if (!image_class_gdiplus || width <= 0 || height <= 0 ||
      bits.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
    return image;
  // Sources without alpha may carry anything in the top byte, so it is forced to opaque:
  // 0x00123456 becomes 0xFF123456. With has_alpha set, the caller must supply premultiplied
  // pixels.
  if (!has_alpha)
    for (uint32_t& p : bits) p |= 0xFF000000u;
  CheckStatus(gp::GdipCreateBitmapFromScan0(width, height, width * 4, gp::PixelFormat32bppPARGB,
                                            reinterpret_cast<const uint8_t*>(bits.data()), &image->handle_));
  // Surplus pixels are dropped so that the cache matches the image size: five values for a 2 x 2
  // image become four. Shrinking and moving a vector keep its buffer in place, so the address
  // passed to GDI+ above is still the one bits_ owns.
  bits.resize(static_cast<size_t>(width) * height);
  image->bits_ = std::move(bits);
  return image;
}

std::unique_ptr<TdxGPImage> TdxGPImage::CreateFromStream(classlib::TStream& stream) {
  if (!image_class_gdiplus) return NewOfClass();
  // Peeks at the header and restores the position, so either loader starts at the same byte. Data
  // beginning with BM goes through TBitmap and then the pixel path; anything else, or fewer than
  // 14 bytes, goes to GDI+.
  if (stream.Size() - stream.Position() >= 14) {
    uint8_t head[14];
    const int64_t at = stream.Position();
    stream.ReadBuffer(head, 14);
    stream.SetPosition(at);
    if (head[0] == 'B' && head[1] == 'M') {
      TBitmap bitmap;
      bitmap.LoadFromStream(stream);
      return CreateFromBitmap(&bitmap);
    }
  }
  auto image = NewOfClass();
  image->LoadFromStream(stream);
  return image;
}

void TdxGPImage::LoadFromStream(classlib::TStream& stream) {
  // The old image is released before anything is read, so a failed load leaves this object empty.
  // The pixel cache is cleared with it and is filled again by GetBits on demand.
  FreeHandle();
  bits_.clear();
  const int64_t size = stream.Size() - stream.Position();
  if (size <= 0) return;
  if (size > classlib::TMemoryStream::kMaxSize) CheckStatus(gp::OutOfMemory);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.ReadBuffer(bytes.data(), size);
  CheckStatus(gp::GdipCreateBitmapFromStream(bytes, &handle_));
}

void TdxGPImage::SaveToStream(classlib::TStream& stream) const {
  if (handle_ == nullptr) return;
  std::vector<uint8_t> bytes;
  // The encoder is looked up once, when the unit starts. Encoding goes to memory first, so a
  // failure writes nothing to the stream.
  if (!png_encoder_found) CheckStatus(gp::GenericError);
  CheckStatus(gp::GdipSaveImageToStream(handle_, png_encoder, &bytes));
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::unique_ptr<TBitmap> TdxGPImage::GetAsBitmap() const {
  std::unique_ptr<TBitmap> bitmap;
  // No handle gives an empty 32-bit bitmap, not null.
  if (handle_ == nullptr) {
    bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(gui::TPixelFormat::pf32bit);
    return bitmap;
  }
  CheckStatus(gp::GdipCreateHBITMAPFromBitmap(handle_, &bitmap, 0));
  return bitmap;
}

int TdxGPImage::Width() const {
  uint32_t w = 0;
  if (handle_ != nullptr) CheckStatus(gp::GdipGetImageWidth(handle_, &w));
  return static_cast<int>(w);
}

int TdxGPImage::Height() const {
  uint32_t h = 0;
  if (handle_ != nullptr) CheckStatus(gp::GdipGetImageHeight(handle_, &h));
  return static_cast<int>(h);
}

const std::vector<uint32_t>& TdxGPImage::GetBits() {
  // Once filled, the cache also changes the route Clone takes.
  if (bits_.empty() && handle_ != nullptr) bits_ = PremultipliedBits(handle_->image);
  return bits_;
}

std::unique_ptr<TdxGPImage> TdxGPImage::Clone() {
  auto clone = NewOfClass();
  if (handle_ == nullptr) return clone;
  if (bits_.empty()) {
    CheckStatus(gp::GdipCloneImage(handle_, &clone->handle_));
    return clone;
  }
  // The cached pixels are already premultiplied and have their final alpha, so they are passed as
  // having alpha; false would turn transparent pixels opaque.
  return CreateFromBits(Width(), Height(), bits_, true);
}

std::unique_ptr<TdxGPImage> TdxGPImage::CloneArea(const TRect& r) const {
  auto clone = NewOfClass();
  if (handle_ == nullptr) return clone;
  CheckStatus(gp::GdipCloneBitmapAreaI(r.Left, r.Top, r.Width(), r.Height(), handle_, &clone->handle_));
  return clone;
}

void TdxGPImage::StretchDraw(gui::DeviceContext* dc, const TRect& dest, int alpha, TRect source) const {
  if (handle_ == nullptr || gui::IsRectEmpty(dest)) return;
  // Stretching samples one pixel beyond the source's last column and row:
  // drawing from one pixel less keeps the edge from blurring into nothing.
  if (dest.Width() > source.Width() && source.Width() > 1) --source.Right;
  // Each direction is tested on its own: 16 rows drawn 32 high use 15 rows, while 16 drawn 16 high
  // use all. A single row is kept, since it would shrink to nothing. source is a copy, so the
  // caller's rectangle is unchanged.
  if (dest.Height() > source.Height() && source.Height() > 1) --source.Bottom;
  CheckStatus(gp::GdipDrawImageRectRect(dc, handle_, dest, source, std::clamp(alpha, 0, 255)));
}

void TdxGPImage::StretchDraw(gui::DeviceContext* dc, const TRect& dest, int alpha) const {
  StretchDraw(dc, dest, alpha, {0, 0, Width(), Height()});
}

// ---- TdxPNGImage ----

void TdxPNGImage::SetImage(std::unique_ptr<TdxGPImage> image) {
  // Replacing the image frees the previous one. The flag is cleared before Changed, so whatever
  // that call reaches sees the new image and an unmodified state.
  image_ = std::move(image);
  modified_ = false;
  Changed(this);
}

void TdxPNGImage::Assign(classlib::TPersistent* source) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    SetImage(TdxGPImage::CreateFromBitmap(bitmap));
  } else if (auto* png = dynamic_cast<TdxPNGImage*>(source)) {
    // Cloning keeps the two graphics from sharing one image, and since the clone is complete
    // before SetImage runs, assigning a graphic to itself works.
    SetImage(png->image_ ? png->image_->Clone() : nullptr);
  } else {
    TGraphic::Assign(source);
  }
}

void TdxPNGImage::AssignTo(classlib::TPersistent* dest) {
  if (auto* png = dynamic_cast<TdxPNGImage*>(dest)) {
    png->Assign(this);
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    const std::unique_ptr<TBitmap> own = GetAsBitmap();
    bitmap->Assign(own.get());
  } else {
    TGraphic::AssignTo(dest);
  }
}

void TdxPNGImage::LoadFromStream(classlib::TStream& stream) {
  if (stream.Size() - stream.Position() <= 0) {
    SetImage(nullptr);
    return;
  }
  // If decoding throws, SetImage is not reached and the current image stays.
  SetImage(TdxGPImage::CreateFromStream(stream));
}

void TdxPNGImage::SaveToStream(classlib::TStream& stream) const {
  if (Empty()) return;
  classlib::TMemoryStream memory;
  image_->SaveToStream(memory);
  stream.WriteBuffer(memory.Memory(), memory.Size());
}

void TdxPNGImage::LoadFromClipboardFormat(TBitmap* data) {
  if (data == nullptr) return;
  // This converts the caller's own bitmap. The 32-bit format makes CreateFromBitmap keep the alpha
  // bytes instead of forcing them opaque.
  data->SetPixelFormat(gui::TPixelFormat::pf32bit);
  SetBitmap(data);
}

std::unique_ptr<TBitmap> TdxPNGImage::SaveToClipboardFormat() const {
  auto bitmap = std::make_unique<TBitmap>(Width(), Height());
  bitmap->SetPixelFormat(gui::TPixelFormat::pf32bit);
  // The image is blended over white, so its transparent parts arrive on the clipboard as white.
  bitmap->Canvas()->Brush()->SetColor(0xFFFFFF);
  bitmap->Canvas()->FillRect({0, 0, Width(), Height()});
  Draw(bitmap->Canvas()->Handle(), {0, 0, Width(), Height()});
  return bitmap;
}

void TdxPNGImage::SaveToClipboard(gui::TClipboard* clipboard) const {
  if (clipboard == nullptr || Empty()) return;
  clipboard->SetBitmap(SaveToClipboardFormat().get());
}

bool TdxPNGImage::LoadFromClipboard(gui::TClipboard* clipboard) {
  TBitmap data;
  if (clipboard == nullptr || !clipboard->GetBitmap(&data)) return false;
  LoadFromClipboardFormat(&data);
  return true;
}

bool TdxPNGImage::IsEqualImage(TdxPNGImage* other) {
  // Empty images are equal to nothing, not even to each other. Sizes must be compared as well as
  // pixels, because a 2 x 8 and a 4 x 4 image of one colour have identical pixel lists.
  if (other == nullptr || Empty() || other->Empty() || Width() != other->Width() || Height() != other->Height())
    return false;
  return image_->GetBits() == other->image_->GetBits();
}

void TdxPNGImage::Draw(gui::TCanvas* canvas, const TRect& r) { Draw(canvas->Handle(), r); }

void TdxPNGImage::Draw(gui::DeviceContext* dc, const TRect& r) const {
  if (image_) image_->StretchDraw(dc, r, 255);
}

std::unique_ptr<TBitmap> TdxPNGImage::GetAsBitmap() const {
  if (!image_) return std::make_unique<TBitmap>();
  return image_->GetAsBitmap();
}

void TdxPNGImage::SetBitmap(TBitmap* bitmap) { SetImage(TdxGPImage::CreateFromBitmap(bitmap)); }

// ---- registration and the unit ----

classlib::TClass GraphicClassOfExtension(const std::string& extension) {
  // Keys are stored in upper case without a dot: "png" is found, ".png" gives null.
  const auto it = FileFormats().find(Upper(extension));
  return it == FileFormats().end() ? nullptr : it->second;
}

bool PngImagesAvailable() { return image_class_gdiplus; }

void StartPngImageUnit() {
  if (!png_image_unit_counter.Start()) return;
  loader = new TdxUnitsLoader();
  // The binding: GDI+ itself is loaded on first use.
  loader->Add([] { binding = Binding{}; }, [] { dxFinalizeGDIPlus(); });
  loader->Add(
      [] {
        image_class_gdiplus = false;
        if (!CheckGdiPlusLoaded()) return;
        png_encoder_found = GetEncoderClsid("image/png", &png_encoder) == 0;
        image_class_gdiplus = true;
        classlib::RegisterClass(TdxPNGImage::StaticClass());
        FileFormats()["PNG"] = TdxPNGImage::StaticClass();
      },
      [] {
        FileFormats().erase("PNG");
        classlib::UnRegisterClass(TdxPNGImage::StaticClass());
        image_class_gdiplus = false;
      });
  image_unit_finalization = loader->LastId();
}

void StopPngImageUnit() {
  if (!png_image_unit_counter.Stop()) return;
  // The image class is unregistered while GDI+ is still running; deleting the loader then runs the
  // remaining finalization, which shuts it down.
  loader->Remove(image_unit_finalization);
  delete loader;
  loader = nullptr;
}

}  // namespace ui::core
