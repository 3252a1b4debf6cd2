// Edit buttons: the buttons an editor shows beside its text (drop-down,
// ellipsis, glyph, text) as items of a collection, the text alignment of an
// editor, and the view record of one button.
//
// TcxEditButton: every setter does nothing for the value already held;
// otherwise it stores the value and notifies the collection for this item
// (Default for all items, after clearing Default on every other button).
// A negative Width is ignored. The caption's display copy drops the
// accelerator prefixes: each "&" goes, "&&" shows one "&", and a trailing
// single "&" shows as "_".
//
// Stored properties (filer.h): each published property whose value differs
// from its default (Tag only when not 0); the glyph as its pixel stream.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/classlib/collection.h"
#include "platform/classlib/filer.h"
#include "platform/gui/canvas.h"
#include "platform/gui/win_control.h"
#include "ui/core/canvas.h"
#include "ui/editors/edit_paint_utils.h"

namespace ui::editors {

using platform::classlib::TPersistent;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TcxEditVertAlignment : uint8_t { taTopJustify, taBottomJustify, taVCenter };

class TcxEditButtons;

class TcxEditButton : public platform::classlib::TCollectionItem {
  QVD_CLASS(TcxEditButton, platform::classlib::TCollectionItem)

 public:
  explicit TcxEditButton(platform::classlib::TCollection* collection);
  ~TcxEditButton() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  // The caption as shown, without accelerator prefixes.
  const std::string& DisplayCaption() const { return display_caption_; }
  TAlignment ContentAlignment() const { return content_alignment_; }
  void SetContentAlignment(TAlignment value);
  bool Default() const { return default_; }
  void SetDefault(bool value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Made on first read; its change marks the button changed.
  platform::gui::TBitmap* Glyph();
  bool HasGlyph() const { return glyph_ != nullptr && !glyph_->Empty(); }
  // Null frees the glyph; a bitmap is copied.
  void SetGlyph(platform::gui::TBitmap* value);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  TcxEditButtonKind Kind() const { return kind_; }
  void SetKind(TcxEditButtonKind value);
  bool LeftAlignment() const { return left_alignment_; }
  void SetLeftAlignment(bool value);
  bool Stretchable() const { return stretchable_; }
  void SetStretchable(bool value);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value);
  TColor TextColor() const { return text_color_; }
  void SetTextColor(TColor value);

  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;

 private:
  TcxEditButtons* Buttons() const;
  std::string caption_, display_caption_;
  TAlignment content_alignment_ = taCenter;
  bool default_ = false;
  bool enabled_ = true;
  std::unique_ptr<platform::gui::TBitmap> glyph_;
  std::string hint_;
  TcxEditButtonKind kind_ = bkDown;
  bool left_alignment_ = false;
  bool stretchable_ = true;
  int32_t tag_ = 0;
  bool visible_ = true;
  int32_t width_ = 0;
  TColor text_color_ = platform::gui::clBtnText;
};

class TcxEditButtons : public platform::classlib::TCollection {
  QVD_CLASS(TcxEditButtons, platform::classlib::TCollection)

 public:
  explicit TcxEditButtons(TPersistent* owner);
  TcxEditButton* Add() { return static_cast<TcxEditButton*>(TCollection::Add()); }
  TcxEditButton* Items(int index) const { return static_cast<TcxEditButton*>(TCollection::Items(index)); }
  int VisibleCount() const;
  // Every change of the collection (an item, or null for all) goes to the
  // owner through this event.
  std::function<void(platform::classlib::TCollectionItem*)> OnChanged;

 protected:
  void Update(platform::classlib::TCollectionItem* item) override;
};

class TcxEditAlignment : public TPersistent {
  QVD_CLASS(TcxEditAlignment, TPersistent)

 public:
  explicit TcxEditAlignment(TPersistent* owner = nullptr) : owner_(owner) {}
  TAlignment Horz() const { return horz_; }
  void SetHorz(TAlignment value);
  TcxEditVertAlignment Vert() const { return vert_; }
  void SetVert(TcxEditVertAlignment value);
  bool IsHorzAssigned() const { return horz_assigned_; }
  // Clears the assigned flag and notifies.
  void Reset();
  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;
  TPersistent* GetOwner() override { return owner_; }
  std::function<void(TcxEditAlignment* sender)> OnChanged;

 private:
  void Changed() {
    if (OnChanged) OnChanged(this);
  }
  TAlignment horz_ = taLeftJustify;
  TcxEditVertAlignment vert_ = taTopJustify;
  bool horz_assigned_ = false;
  TPersistent* owner_;
};

// What a button's painting depends on, as the view data fills it.
struct TcxEditButtonViewData {
  TcxEditButtonKind Kind = bkDown;
  int Style = 0;  // TcxEditButtonStyle
  bool Default = false;
  bool Transparent = false;
  bool Gradient = false;
  std::string Caption;
  TColor TextColor = platform::gui::clBtnText;
  friend bool operator==(const TcxEditButtonViewData&, const TcxEditButtonViewData&) = default;
};

class TcxEditButtonViewInfo : public TPersistent {
  QVD_CLASS(TcxEditButtonViewInfo, TPersistent)

 public:
  TRect Bounds;
  int ButtonIndex = 0;
  int ButtonVisibleState = 0;  // 0 disabled, 1 normal, 2 pressed, 3 hot
  bool Stretchable = false;    // set by the view data
  TcxEditButtonViewData Data;

  void Assign(TPersistent* source) override;
  // Equal when state, flag, data and index are.
  bool Equals(const TcxEditButtonViewInfo& other) const;
  // The bounds when this record differs from `previous`, else empty.
  TRect GetUpdateRegion(const TcxEditButtonViewInfo& previous) const;
  // Invalidates the bounds moved by `offset` on the editor's window when
  // this record differs from `previous`; answers whether it did.
  bool Repaint(platform::gui::TWinControl* editor, const TcxEditButtonViewInfo& previous, TPoint offset) const;
};

}  // namespace ui::editors
