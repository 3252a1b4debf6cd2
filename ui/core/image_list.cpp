/*
 * Keeps two parallel stores of the same images: the system list in handle_, and a collection of
 * items holding the original bitmaps, masks and mask colours. Additions and deletions go to the
 * system list first and are mirrored in the collection only when they succeed. Synchronize
 * rebuilds the system list from the collection, and RebuildImageInfo does the reverse. Both stores
 * must agree on indexes, since lookups use one index for either. Streaming writes the collection,
 * and reading it back triggers Synchronize through the collection's Update.
 */
#include "ui/core/image_list.h"

#include "platform/classlib/component.h"

namespace ui::core {

namespace gui = platform::gui;
namespace classlib = platform::classlib;

namespace {

// Tile `index` (the list's size) of `source`, in the source's format.
std::unique_ptr<TcxBitmap> Tile(TBitmap* source, int index, int width, int height) {
  // Keeping the source's pixel format lets a 32-bit strip give 32-bit tiles. With a width of 16,
  // tile 2 starts at x = 32.
  auto tile = std::make_unique<TcxBitmap>(width, height, source->PixelFormat());
  tile->CopyBitmap(source, gui::Rect(0, 0, width, height), TPoint{index * width, 0});
  return tile;
}

}  // namespace

// ---- TcxImageInfo ----

TcxImageInfo::TcxImageInfo() : image_(std::make_unique<TcxBitmap>()), mask_(std::make_unique<TcxBitmap>()) {}

// The bitmap's content is assigned to the one owned here, so the caller keeps ownership of its own
// and may pass a temporary. Null empties the stored image.
void TcxImageInfo::SetImage(TBitmap* image) {
  if (image != nullptr) {
    image_->Assign(image);
  } else {
    image_->SetSize(0, 0);
  }
}

void TcxImageInfo::SetMask(TBitmap* mask) {
  if (mask != nullptr) {
    mask_->Assign(mask);
  } else {
    mask_->SetSize(0, 0);
  }
}

void TcxImageInfo::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TcxImageInfo*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  SetImage(other->Image());
  SetMask(other->Mask());
  mask_color_ = other->mask_color_;
}

// ---- TcxImageInfoItem ----

TcxImageInfoItem::TcxImageInfoItem(classlib::TCollection* collection)
    : TCollectionItem(collection), info_(std::make_unique<TcxImageInfo>()) {
  // A new item takes over the collection's current compression setting; later changes reach it
  // through the collection's SetCompressData.
  if (auto* owner = dynamic_cast<TcxImageInfoCollection*>(collection)) SetCompressData(owner->CompressData());
}

void TcxImageInfoItem::SetCompressData(bool value) {
  Image()->SetCompressData(value);
  Mask()->SetCompressData(value);
}

void TcxImageInfoItem::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TcxImageInfoItem*>(source)) {
    info_->Assign(other->ImageInfo());
    return;
  }
  TCollectionItem::Assign(source);
}

// Empty bitmaps and a mask colour of clNone are not written, so on reading an item without these
// entries keeps the values it already has.
void TcxImageInfoItem::DefineProperties(classlib::TFiler* filer) {
  filer->DefineBinaryProperty(
      "Image", [this](classlib::TStream& s) { Image()->ReadData(s); },
      [this](classlib::TStream& s) { Image()->WriteData(s); }, !Image()->Empty());
  filer->DefineBinaryProperty(
      "Mask", [this](classlib::TStream& s) { Mask()->ReadData(s); },
      [this](classlib::TStream& s) { Mask()->WriteData(s); }, !Mask()->Empty());
  filer->DefineInteger(
      "MaskColor", [this] { return MaskColor(); }, [this](int32_t v) { SetMaskColor(v); },
      MaskColor() != gui::clNone);
}

// ---- TcxImageInfoCollection ----

TcxImageInfoCollection::TcxImageInfoCollection(TcxImageList* image_list)
    : TCollection(image_list, [](TCollection* c) { return new TcxImageInfoItem(c); }), image_list_(image_list) {}

void TcxImageInfoCollection::SetCompressData(bool value) {
  compress_data_ = value;
  for (int i = 0; i < Count(); ++i) Items(i)->SetCompressData(value);
}

// A null item means the collection as a whole changed. The system list is rebuilt from here only
// while the component is being read; at other times the list's own methods keep both stores in
// step.
void TcxImageInfoCollection::Update(classlib::TCollectionItem* item) {
  if (item == nullptr && image_list_ != nullptr && image_list_->InState(classlib::csReading)) {
    // The product is taken in 64 bits because streamed values can exceed 32: 70000 items of 256 by
    // 256 make 4587520000 pixels. The limit is checked before Synchronize allocates the images.
    const int64_t pixels = int64_t{Count()} * image_list_->Width() * image_list_->Height();
    if (pixels > TcxImageList::kMaxReadPixels) {
      Clear();  // comes back here with no items: the system list empties
      throw gui::EInvalidGraphic();
    }
    image_list_->Synchronize();
  }
}

// ---- TcxImageList ----

TcxImageList::TcxImageList(TComponent* owner, int width, int height)
    : TCustomImageList(owner, width, height), image_info_(std::make_unique<TcxImageInfoCollection>(this)) {}

TcxImageList::~TcxImageList() = default;

void TcxImageList::Change() {
  if (update_count_ == 0) TCustomImageList::Change();
}

// With notify set the inherited Change runs at once, even inside an outer update. The methods here
// therefore pass false and call Change() afterwards, which stays silent until the outermost update
// has ended.
void TcxImageList::EndUpdate(bool notify) {
  if (update_count_ > 0) --update_count_;
  if (notify) TCustomImageList::Change();
}

// Splits a strip into one item per tile. In a list 16 wide, an image 50 wide gives 3 tiles and its
// last 2 columns are dropped; one 10 wide gives 0 by division but still makes one item, cut to the
// list's size by Tile.
void TcxImageList::AddToImageInfo(TBitmap* image, TBitmap* mask, TColor mask_color) {
  const int tiles = image->Width() / Width();
  const bool tiled = tiles > 1 || image->Width() != Width() || image->Height() != Height();
  for (int t = 0; t < std::max(tiles, 1); ++t) {
    TcxImageInfoItem* item = image_info_->Add();
    if (tiled) {
      item->ImageInfo()->SetImage(Tile(image, t, Width(), Height()).get());
      if (mask != nullptr && !mask->Empty()) item->ImageInfo()->SetMask(Tile(mask, t, Width(), Height()).get());
    } else {
      item->ImageInfo()->SetImage(image);
      if (mask != nullptr && !mask->Empty()) item->ImageInfo()->SetMask(mask);
    }
    item->SetMaskColor(mask_color);
  }
}

// Returns the system list's index, or -1 for a null image. A failed addition leaves the collection
// untouched, which keeps the two stores aligned.
int TcxImageList::Add(TBitmap* image, TBitmap* mask) {
  if (image == nullptr) return -1;
  const int index = handle_->Add(*image, mask);
  if (!synchronizing_ && index >= 0) AddToImageInfo(image, mask, gui::clNone);
  Change();
  return index;
}

// The system list gets the resolved RGB value, while the item keeps the colour as given, so
// Synchronize can resolve it again when it repeats the masking.
int TcxImageList::AddMasked(TBitmap* image, TColor mask_color) {
  if (image == nullptr) return -1;
  if (mask_color == gui::clNone) return Add(image, nullptr);
  BeginUpdate();
  const int index = handle_->AddMasked(*image, gui::ColorToRGB(mask_color));
  if (!synchronizing_ && index >= 0) AddToImageInfo(image, nullptr, mask_color);
  EndUpdate(false);
  Change();
  return index;
}

// An index of -1 removes all images. Listeners are told only when the system list really removed
// something.
void TcxImageList::Delete(int index) {
  BeginUpdate();
  const bool removed = handle_->Remove(index);
  if (removed && !synchronizing_) {
    if (index == -1) {
      image_info_->Clear();
    } else if (index < image_info_->Count()) {
      image_info_->Delete(index);
    }
  }
  EndUpdate(false);
  if (removed) Change();
}

// The count is compared as well as the size: if a list of 5 images ends at its old size but was
// recreated, its count falls to 0, and that alone shows that the collection must be cleared too.
void TcxImageList::SetSize(int width, int height) {
  const int old_width = Width();
  const int old_height = Height();
  const int old_count = Count();
  BeginUpdate();
  TCustomImageList::SetSize(width, height);
  // The system list is new whenever the requested size differed, even when
  // its limits brought it back to the old one.
  const bool changed = Width() != old_width || Height() != old_height || Count() != old_count;
  if (changed && !synchronizing_) image_info_->Clear();
  EndUpdate(false);
  if (changed) Change();
}

void TcxImageList::Assign(TPersistent* source) {
  auto* other = dynamic_cast<gui::TCustomImageList*>(source);
  if (other == nullptr) {
    TCustomImageList::Assign(source);
    return;
  }
  // Without this test, assigning a list to itself would clear the images before they could be
  // copied.
  if (other == this) return;
  BeginUpdate();
  Clear();
  SetSize(other->Width(), other->Height());
  // Another list of this class hands over its collection, original bitmaps and mask colours
  // included, and the system list is rebuilt from it. Other lists are copied image by image
  // through Add, which fills both stores.
  if (auto* cx = dynamic_cast<TcxImageList*>(other)) {
    image_info_->Assign(cx->image_info_.get());
    Synchronize();
  } else {
    for (int i = 0; i < other->Count(); ++i) {
      gui::TBitmap image, mask;
      other->GetImageInfo(i, &image, &mask);
      Add(&image, &mask);
    }
  }
  EndUpdate(false);
  Change();
}

// While synchronizing_ is set, Add, AddMasked, Delete and SetSize leave the collection alone, as
// it is the source being read here. The flag is cleared before Change, so listeners may modify the
// list normally.
void TcxImageList::Synchronize() {
  synchronizing_ = true;
  handle_ = std::make_unique<gui::ImageList>(Width(), Height(), handle_->Flags());
  for (int i = 0; i < image_info_->Count(); ++i) {
    TcxImageInfoItem* item = image_info_->Items(i);
    // Each item gives exactly one system image, so the indexes of both
    // lists stay aligned: an item of another size (only a stream made for
    // another list gives one) is cut or padded to the list's size.
    std::unique_ptr<TcxBitmap> image_tile, mask_tile;
    TBitmap* image = item->Image();
    TBitmap* mask = item->Mask()->Empty() ? nullptr : item->Mask();
    if (image->Width() != Width() || image->Height() != Height()) {
      image_tile = Tile(image, 0, Width(), Height());
      image = image_tile.get();
    }
    if (mask != nullptr && (mask->Width() != Width() || mask->Height() != Height())) {
      mask_tile = Tile(mask, 0, Width(), Height());
      mask = mask_tile.get();
    }
    // A mask colour takes precedence over a stored mask, which is then not passed on.
    if (item->MaskColor() != gui::clNone) {
      handle_->AddMasked(*image, gui::ColorToRGB(item->MaskColor()));
    } else {
      handle_->Add(*image, mask);
    }
  }
  synchronizing_ = false;
  Change();
}

void TcxImageList::RebuildImageInfo() {
  // The update bracket matters while reading: otherwise the first change to the collection would
  // run Synchronize and replace the system list, which this loop still has to copy, with one built
  // from the unfinished items.
  image_info_->BeginUpdate();
  image_info_->Clear();
  for (int i = 0; i < Count(); ++i) {
    TcxImageInfoItem* item = image_info_->Add();
    handle_->GetImageInfo(i, item->Image(), item->Mask());
  }
  image_info_->EndUpdate();
}

// 32-bit images come from the collection, which holds the original pixels with their alpha; other
// depths come from the system list. An index out of range leaves both bitmaps unchanged.
void TcxImageList::GetImage(int index, TBitmap* image, TBitmap* mask) const {
  if (index < 0 || index >= Count()) return;
  const TcxImageInfoItem* item = index < image_info_->Count() ? image_info_->Items(index) : nullptr;
  if (item == nullptr || item->Image()->PixelFormat() != gui::TPixelFormat::pf32bit) {
    handle_->GetImageInfo(index, image, mask);
    return;
  }
  if (image != nullptr) image->Assign(item->Image());
  if (mask != nullptr) {
    // The caller's mask is emptied so that a reused bitmap does not keep the mask of an earlier
    // image.
    if (item->Mask()->Empty()) {
      mask->SetSize(0, 0);
    } else {
      mask->Assign(item->Mask());
    }
  }
}

bool TcxImageList::GetImageInfo(int index, TBitmap* image, TBitmap* mask) const {
  if (index < 0 || index >= Count()) return false;
  GetImage(index, image, mask);
  return true;
}

// Reads the collection alone, so the mask colour comes along. An index out of range resets the
// result instead of leaving old content in it.
void TcxImageList::GetImageInfo(int index, TcxImageInfo* info) const {
  if (index >= 0 && index < image_info_->Count()) {
    info->Assign(image_info_->Items(index)->ImageInfo());
    return;
  }
  info->SetImage(nullptr);
  info->SetMask(nullptr);
  info->SetMaskColor(gui::clNone);
}

void TcxImageList::Draw(TCanvas* canvas, int32_t x, int32_t y, int index, bool enabled) {
  if (canvas == nullptr) return;
  const TRect r{x, y, x + Width(), y + Height()};
  if (alpha_drawing_) {
    // The same rectangle serves as target and background, so the image is blended over what the
    // canvas already shows there.
    cxDrawImage(canvas->Handle(), r, r, nullptr, this, index,
                enabled ? TcxImageDrawMode::idmNormal : TcxImageDrawMode::idmDisabled);
  } else {
    TCustomImageList::Draw(canvas, x, y, index);
  }
}

// Compares the streamed bytes of both system lists. The size test comes first, so std::equal
// cannot run past the end of the shorter stream.
bool TcxImageList::HasSameImages(const gui::TCustomImageList& other) const {
  if (Count() != other.Count()) return false;
  classlib::TMemoryStream mine, theirs;
  handle_->Write(mine);
  other.Handle().Write(theirs);
  return mine.Size() == theirs.Size() && std::equal(mine.Memory(), mine.Memory() + mine.Size(), theirs.Memory());
}

void TcxImageList::DefineProperties(classlib::TFiler* filer) {
  // The size comes before the images, because reading the collection checks the pixel limit and
  // cuts tiles with the list's width and height.
  DefineSizeProperties(filer);
  auto* ancestor = dynamic_cast<TcxImageList*>(filer->Ancestor());
  filer->DefineInteger(
      "FormatVersion", [] { return kFormatVersion; }, [this](int32_t v) { format_version_ = v; }, true);
  filer->DefineInteger(
      "DesignInfo", [this] { return DesignInfo(); }, [this](int32_t v) { SetDesignInfo(v); },
      ancestor == nullptr || ancestor->DesignInfo() != DesignInfo());
  filer->DefineCollection("ImageInfo", image_info_.get(),
                          ancestor == nullptr ? Count() > 0 : !HasSameImages(*ancestor));
  if (filer->IsReading()) {
    // Older forms: the platform list's own images; the collection follows.
    filer->DefineBinaryProperty(
        "Bitmap",
        [this](classlib::TStream& s) {
          // This fills the system list alone, so the collection has to be rebuilt from it straight
          // afterwards.
          ReadBitmapProperty(s);
          RebuildImageInfo();
        },
        [](classlib::TStream&) {}, false);
  }
}

}  // namespace ui::core
