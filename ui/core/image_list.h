// The library's image list: a platform image list that also keeps the
// source of every image (TcxImageInfo: the image bitmap, its mask and its
// mask colour) in a collection, so that images keep their alpha, draw
// through cxDrawImage in their states, compare with an ancestor and store
// themselves in the list's own stream properties.
//
// Invariant: outside a rebuild, the collection holds one item per system
// image, in the same order (an image wider than the list is cut into tiles
// both in the system list and in the collection). Reading "ImageInfo"
// rebuilds the system list from the collection ("synchronizing": adds and
// deletes then leave the collection alone).
//
// Stored properties (platform/classlib/filer.h), besides the size:
// | "FormatVersion" | integer    | always                                        | 1 |
// | "DesignInfo"    | integer    | no ancestor image list, or its value differs  |   |
// | "ImageInfo"     | collection | images (with an ancestor: images that differ) | Image, Mask, MaskColor per item |
// Reading rebuilds at most kMaxReadPixels pixels of system images (items
// of another size are cut or padded to the list's, so a few bytes could
// otherwise ask for any number of the largest images): a form beyond it
// raises EInvalidGraphic and leaves both lists empty.
// The platform list's "Bitmap" property is never written; a reader
// accepts it (older forms) and rebuilds the collection from the images it
// gives (32-bit images, monochrome masks, no mask colour).
//
// Change notification: adds, deletes and assignments run under the update
// lock and notify once at their end; between an outer BeginUpdate and
// EndUpdate nothing is notified; EndUpdate with the notify flag notifies
// every time it is called, locked or not.
//
// GUI thread only.
#pragma once

#include <memory>

#include "platform/classlib/collection.h"
#include "platform/classlib/filer.h"
#include "platform/gui/image_list.h"
#include "ui/core/bitmaps.h"
#include "ui/core/cx_classes.h"
#include "ui/core/image_drawing.h"

namespace ui::core {

class TcxImageList;

class TcxImageInfo : public TPersistent {
  QVD_CLASS(TcxImageInfo, TPersistent)

 public:
  TcxImageInfo();
  TcxBitmap* Image() const { return image_.get(); }
  TcxBitmap* Mask() const { return mask_.get(); }
  TColor MaskColor() const { return mask_color_; }
  void SetMaskColor(TColor color) { mask_color_ = color; }
  void SetImage(TBitmap* image);  // copies; null empties
  void SetMask(TBitmap* mask);
  // Copies image, mask and mask colour of another image info.
  void Assign(TPersistent* source) override;

 private:
  std::unique_ptr<TcxBitmap> image_;
  std::unique_ptr<TcxBitmap> mask_;
  TColor mask_color_ = platform::gui::clNone;
};

class TcxImageInfoItem : public platform::classlib::TCollectionItem {
  QVD_CLASS(TcxImageInfoItem, platform::classlib::TCollectionItem)

 public:
  explicit TcxImageInfoItem(platform::classlib::TCollection* collection);
  TcxImageInfo* ImageInfo() const { return info_.get(); }
  TcxBitmap* Image() const { return info_->Image(); }
  TcxBitmap* Mask() const { return info_->Mask(); }
  TColor MaskColor() const { return info_->MaskColor(); }
  void SetMaskColor(TColor color) { info_->SetMaskColor(color); }
  void SetCompressData(bool value);
  void Assign(TPersistent* source) override;
  // "Image" and "Mask" (the bitmaps' form data) when not empty,
  // "MaskColor" when not none.
  void DefineProperties(platform::classlib::TFiler* filer) override;

 private:
  std::unique_ptr<TcxImageInfo> info_;
};

class TcxImageInfoCollection : public platform::classlib::TCollection {
  QVD_CLASS(TcxImageInfoCollection, platform::classlib::TCollection)

 public:
  explicit TcxImageInfoCollection(TcxImageList* image_list);
  TcxImageInfoItem* Items(int index) const { return static_cast<TcxImageInfoItem*>(TCollection::Items(index)); }
  TcxImageInfoItem* Add() { return static_cast<TcxImageInfoItem*>(TCollection::Add()); }
  bool CompressData() const { return compress_data_; }
  void SetCompressData(bool value);
  TcxImageList* ImageList() const { return image_list_; }

 protected:
  // The whole collection read from a stream: the system list is rebuilt.
  void Update(platform::classlib::TCollectionItem* item) override;

 private:
  TcxImageList* image_list_;
  bool compress_data_ = false;
};

class TcxImageList : public platform::gui::TCustomImageList {
  QVD_CLASS(TcxImageList, platform::gui::TCustomImageList)

 public:
  static constexpr int kFormatVersion = 1;
  // 256 MB of 32-bit pixels, the bound of one stored bitmap's data.
  static constexpr int64_t kMaxReadPixels = int64_t{1} << 26;

  explicit TcxImageList(TComponent* owner, int width = 16, int height = 16);
  ~TcxImageList() override;

  // Adds to the system list and, unless synchronizing, to the collection
  // (one item per tile); returns the first new index, -1 when nothing was
  // added. A missing mask means every pixel is shown.
  int Add(TBitmap* image, TBitmap* mask) override;
  // With a colour other than clNone the pixels of that colour become
  // transparent and the item keeps the colour; with clNone, Add without a
  // mask.
  int AddMasked(TBitmap* image, TColor mask_color) override;
  // One image, or all of them for -1.
  void Delete(int index) override;
  // A new size empties the system list and, unless synchronizing, the
  // collection; one notification.
  void SetSize(int width, int height) override;

  void BeginUpdate() { ++update_count_; }
  void EndUpdate(bool notify = true);
  int UpdateCount() const { return update_count_; }

  // From another image list: its size and every image (through its image
  // infos when it is a TcxImageList, else extracted as 32-bit images and
  // masks).
  void Assign(TPersistent* source) override;
  // Image `index`: the stored image and mask when the image is 32-bit,
  // else the system list's (mask colour applied). Nothing for an index out
  // of range.
  void GetImage(int index, TBitmap* image, TBitmap* mask) const;
  // What image drawing asks for: GetImage's answer.
  bool GetImageInfo(int index, TBitmap* image, TBitmap* mask) const override;
  // A copy of item `index`; an empty info (mask colour none) out of range.
  void GetImageInfo(int index, TcxImageInfo* info) const;
  // Through cxDrawImage, normal or disabled.
  void Draw(TCanvas* canvas, int32_t x, int32_t y, int index, bool enabled = true);

  bool CompressData() const { return image_info_->CompressData(); }
  void SetCompressData(bool value) { image_info_->SetCompressData(value); }
  TcxImageInfoCollection* ImageInfo() const { return image_info_.get(); }
  int FormatVersion() const { return format_version_; }
  // Equal counts and equal platform stream forms.
  bool HasSameImages(const platform::gui::TCustomImageList& other) const;

  void DefineProperties(platform::classlib::TFiler* filer) override;

 protected:
  void Change() override;

 private:
  friend class TcxImageInfoCollection;
  // Rebuilds the system list from the collection.
  void Synchronize();
  // Rebuilds the collection from the system list (after a "Bitmap" read).
  void RebuildImageInfo();
  void AddToImageInfo(TBitmap* image, TBitmap* mask, TColor mask_color);

  bool alpha_drawing_ = true;
  int format_version_ = kFormatVersion;
  std::unique_ptr<TcxImageInfoCollection> image_info_;
  int update_count_ = 0;
  bool synchronizing_ = false;
};

}  // namespace ui::core
