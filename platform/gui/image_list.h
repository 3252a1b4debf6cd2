// The platform's image list and the class library's image-list component.
//
// ImageList holds images of one size. Each image is 32 bits per pixel with
// the fourth byte as alpha (a source bitmap of an opaque format enters with
// alpha 0); a list made with ILC_MASK also keeps a monochrome mask per image
// (white: transparent, black: shown).
// - Add(image, mask): the image is cut into tiles of the list's width (an
//   image as wide as n tiles adds n images; a narrower remainder is left
//   out) and the list's height (rows beyond it are left out, missing rows
//   are 0); the mask likewise (none: every pixel shown). Returns the first
//   new index, -1 when nothing could be added.
// - AddMasked(image, colour): the mask is made from the pixels of that
//   colour (they become transparent) and those pixels of the image become 0.
// - Remove(index) removes one image, -1 all of them.
// - Draw: ILD_MASK draws the mask (black shown pixels, white transparent
//   ones); otherwise an image whose alpha bytes are not all 0 is blended
//   over the destination by its alpha (straight alpha: c = s x a + d x
//   (1 - a), rounded), and any other image is copied where its mask is
//   black (everywhere without a mask).
// - Write gives the list's stream form of this system (equal lists give
//   equal bytes): "QVIL", version 1, width, height, flags, count (32-bit
//   little-endian each), then per image its pixels row by row top-down
//   (32-bit little-endian quads blue, green, red, alpha) and, with a mask,
//   its mask rows (each padded to whole bytes, bit 7 leftmost, 1
//   transparent). Read takes that form back, bounded by what the stream
//   holds; it raises EInvalidGraphic for anything else.
//
// TCustomImageList is the component around one ImageList, with its size
// and a change event. Its stored properties (DefineProperties): "Width" and
// "Height" when not 16, and "Bitmap", the list's stream form, when it has
// images. GUI thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/classlib/component.h"
#include "platform/classlib/stream.h"
#include "platform/gui/canvas.h"

namespace platform::gui {

enum : uint32_t { ILC_MASK = 0x0001, ILC_COLOR24 = 0x0018, ILC_COLOR32 = 0x0020 };
enum : uint32_t { ILD_NORMAL = 0x0000, ILD_TRANSPARENT = 0x0001, ILD_MASK = 0x0010 };

class ImageList {
 public:
  ImageList(int width, int height, uint32_t flags);
  int Width() const { return width_; }
  int Height() const { return height_; }
  uint32_t Flags() const { return flags_; }
  bool HasMask() const { return (flags_ & ILC_MASK) != 0; }
  int Count() const { return static_cast<int>(images_.size()); }

  int Add(const TBitmap& image, const TBitmap* mask);
  int AddMasked(const TBitmap& image, COLORREF mask_color);
  bool Remove(int index);
  // Copies image `index` into `image` (made pf32bit, the list's size) and
  // its mask into `mask` (made pf1bit; all black without a mask), either
  // may be null. False for an index out of range.
  bool GetImageInfo(int index, TBitmap* image, TBitmap* mask) const;
  bool Draw(int index, DeviceContext* dc, int32_t x, int32_t y, uint32_t style) const;
  void Write(platform::classlib::TStream& stream) const;
  static std::unique_ptr<ImageList> Read(platform::classlib::TStream& stream);

 private:
  // Pixels (ARGB32, alpha as data) and mask (true: transparent), each
  // width x height.
  struct Entry {
    QImage image;
    std::vector<uint8_t> mask;
  };
  int width_;
  int height_;
  uint32_t flags_;
  std::vector<Entry> images_;
};

class TCustomImageList : public platform::classlib::TComponent {
  QVD_CLASS(TCustomImageList, platform::classlib::TComponent)

 public:
  explicit TCustomImageList(TComponent* owner, int width = 16, int height = 16);
  int Width() const { return handle_->Width(); }
  int Height() const { return handle_->Height(); }
  int Count() const { return handle_->Count(); }
  // Changing the size empties the list (a list that keeps its images
  // elsewhere empties that too).
  virtual void SetSize(int width, int height);
  ImageList& Handle() { return *handle_; }
  const ImageList& Handle() const { return *handle_; }
  virtual int Add(TBitmap* image, TBitmap* mask);
  virtual int AddMasked(TBitmap* image, TColor mask_color);
  virtual void Delete(int index);
  void Clear() { Delete(-1); }
  // Image `index` and its mask as ImageList::GetImageInfo gives them; a
  // list that keeps its images elsewhere answers from there.
  virtual bool GetImageInfo(int index, TBitmap* image, TBitmap* mask) const {
    return handle_->GetImageInfo(index, image, mask);
  }
  void Draw(TCanvas* canvas, int32_t x, int32_t y, int index) const;
  void DefineProperties(platform::classlib::TFiler* filer) override;

  TNotifyEvent OnChange;

 protected:
  virtual void Change();
  // The size properties, shared with lists that store their images their
  // own way.
  void DefineSizeProperties(platform::classlib::TFiler* filer);
  // Reads the "Bitmap" form: the list's images replaced by the stream's.
  void ReadBitmapProperty(platform::classlib::TStream& stream);
  std::unique_ptr<ImageList> handle_;
};

}  // namespace platform::gui
