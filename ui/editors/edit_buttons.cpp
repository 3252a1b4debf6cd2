/*
 * Implements the buttons beside an editor's text, the editor's text alignment and the view record
 * that decides whether a button is repainted. A button's setter calls Changed, and the
 * collection's Update hands the change to the owner through OnChanged; the alignment calls its own
 * OnChanged directly. Stored properties are loaded through the same setters, so loading keeps
 * their checks. A view record is compared with the previous one, and only a difference leads to
 * painting.
 */
#include "ui/editors/edit_buttons.h"

#include <QWidget>

#include "platform/classlib/stream.h"
#include "ui/core/control_services.h"

namespace ui::editors {

namespace pg = platform::gui;
namespace cl = platform::classlib;

// ---- TcxEditButton

TcxEditButton::TcxEditButton(cl::TCollection* collection) : TCollectionItem(collection) {}

// The bitmap is destroyed after this body. Cutting its event first keeps it from calling Changed
// on a button that is already going away.
TcxEditButton::~TcxEditButton() {
  if (glyph_) glyph_->OnChange = nullptr;
}

TcxEditButtons* TcxEditButton::Buttons() const { return dynamic_cast<TcxEditButtons*>(Collection()); }

// The display copy is computed only here, so code that writes caption_ directly would leave it
// stale.
void TcxEditButton::SetCaption(const std::string& value) {
  if (value == caption_) return;
  caption_ = value;
  display_caption_ = ui::core::StripAccelChars(value, true);
  Changed(false);
}

void TcxEditButton::SetContentAlignment(TAlignment value) {
  if (value == content_alignment_) return;
  content_alignment_ = value;
  Changed(false);
}

// The other buttons are cleared through the field, not the setter, so they send no notifications
// of their own. One Changed(true) at the end covers them all.
void TcxEditButton::SetDefault(bool value) {
  if (value == default_) return;
  if (value) {
    if (TcxEditButtons* buttons = Buttons()) {
      for (int i = 0; i < buttons->Count(); ++i) buttons->Items(i)->default_ = false;
    }
  }
  default_ = value;
  Changed(true);
}

void TcxEditButton::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  Changed(false);
}

// The event captures this button, so the bitmap must not outlive it or pass to another owner.
// Making the bitmap does not notify.
pg::TBitmap* TcxEditButton::Glyph() {
  if (!glyph_) {
    glyph_ = std::make_unique<pg::TBitmap>();
    glyph_->OnChange = [this](TObject*) { Changed(false); };
  }
  return glyph_.get();
}

void TcxEditButton::SetGlyph(pg::TBitmap* value) {
  if (value == nullptr) {
    if (!glyph_) return;
    glyph_.reset();
    Changed(false);
    return;
  }
  Glyph()->Assign(value);  // its change notifies
}

void TcxEditButton::SetHint(const std::string& value) {
  if (value == hint_) return;
  hint_ = value;
  Changed(false);
}

void TcxEditButton::SetKind(TcxEditButtonKind value) {
  if (value == kind_) return;
  kind_ = value;
  Changed(false);
}

void TcxEditButton::SetLeftAlignment(bool value) {
  if (value == left_alignment_) return;
  left_alignment_ = value;
  Changed(false);
}

void TcxEditButton::SetStretchable(bool value) {
  if (value == stretchable_) return;
  stretchable_ = value;
  Changed(false);
}

void TcxEditButton::SetTag(int32_t value) {
  if (value == tag_) return;
  tag_ = value;
  Changed(false);
}

void TcxEditButton::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Changed(false);
}

void TcxEditButton::SetWidth(int32_t value) {
  if (value < 0 || value == width_) return;
  width_ = value;
  Changed(false);
}

void TcxEditButton::SetTextColor(TColor value) {
  if (value == text_color_) return;
  text_color_ = value;
  Changed(false);
}

// The update bracket groups the notifications of the setters. Copying a set Default clears it on
// every other button of this collection, and on the source too when it is in the same one.
void TcxEditButton::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxEditButton*>(source);
  if (src == nullptr) return TCollectionItem::Assign(source);
  cl::TCollection* collection = Collection();
  if (collection != nullptr) collection->BeginUpdate();
  SetCaption(src->caption_);
  SetContentAlignment(src->content_alignment_);
  SetDefault(src->default_);
  SetEnabled(src->enabled_);
  // Tests the field because src->Glyph() would create a bitmap in the source.
  if (src->glyph_) SetGlyph(src->glyph_.get());
  else SetGlyph(nullptr);
  SetKind(src->kind_);
  SetLeftAlignment(src->left_alignment_);
  SetStretchable(src->stretchable_);
  SetTag(src->tag_);
  SetTextColor(src->text_color_);
  SetVisible(src->visible_);
  SetWidth(src->width_);
  SetHint(src->hint_);
  if (collection != nullptr) collection->EndUpdate();
}

// The last argument of each entry tells whether the value is stored; properties that default to
// true, such as Enabled, negate it. Integers are range-checked before the cast to an enum, so a
// bad stored number leaves the current value.
void TcxEditButton::DefineProperties(cl::TFiler* filer) {
  filer->DefineString(
      "Caption", [this] { return caption_; }, [this](const std::string& v) { SetCaption(v); }, !caption_.empty());
  filer->DefineInteger(
      "ContentAlignment", [this] { return static_cast<int32_t>(content_alignment_); },
      [this](int32_t v) {
        if (v >= taLeftJustify && v <= taCenter) SetContentAlignment(static_cast<TAlignment>(v));
      },
      content_alignment_ != taCenter);
  filer->DefineBoolean("Default", [this] { return default_; }, [this](bool v) { SetDefault(v); }, default_);
  filer->DefineBoolean("Enabled", [this] { return enabled_; }, [this](bool v) { SetEnabled(v); }, !enabled_);
  // Reading makes the bitmap through Glyph(), with its event attached. The writer uses glyph_
  // unchecked and relies on HasGlyph() being false when there is none.
  filer->DefineBinaryProperty(
      "Glyph", [this](cl::TStream& s) { Glyph()->LoadFromStream(s); },
      [this](cl::TStream& s) { glyph_->SaveToStream(s); }, HasGlyph());
  filer->DefineString(
      "Hint", [this] { return hint_; }, [this](const std::string& v) { SetHint(v); }, !hint_.empty());
  filer->DefineInteger(
      "Kind", [this] { return static_cast<int32_t>(kind_); },
      [this](int32_t v) {
        if (v >= bkEllipsis && v <= bkText) SetKind(static_cast<TcxEditButtonKind>(v));
      },
      kind_ != bkDown);
  filer->DefineBoolean(
      "LeftAlignment", [this] { return left_alignment_; }, [this](bool v) { SetLeftAlignment(v); }, left_alignment_);
  filer->DefineBoolean(
      "Stretchable", [this] { return stretchable_; }, [this](bool v) { SetStretchable(v); }, !stretchable_);
  filer->DefineInteger("Tag", [this] { return tag_; }, [this](int32_t v) { SetTag(v); }, tag_ != 0);
  filer->DefineBoolean("Visible", [this] { return visible_; }, [this](bool v) { SetVisible(v); }, !visible_);
  filer->DefineInteger("Width", [this] { return width_; }, [this](int32_t v) { SetWidth(v); }, width_ != 0);
}

// ---- TcxEditButtons

TcxEditButtons::TcxEditButtons(TPersistent* owner)
    : TCollection(owner, [](cl::TCollection* c) -> cl::TCollectionItem* { return new TcxEditButton(c); }) {}

// Counted afresh on each call, so there is no cached number to keep in step with SetVisible.
int TcxEditButtons::VisibleCount() const {
  int n = 0;
  for (int i = 0; i < Count(); ++i) n += Items(i)->Visible() ? 1 : 0;
  return n;
}

void TcxEditButtons::Update(cl::TCollectionItem* item) {
  if (OnChanged) OnChanged(item);
}

// ---- TcxEditAlignment

void TcxEditAlignment::SetHorz(TAlignment value) {
  // The first assignment counts even when the value is the same: setting taLeftJustify on a new
  // object still raises the flag and notifies.
  if (horz_assigned_ && value == horz_) return;
  horz_ = value;
  horz_assigned_ = true;
  Changed();
}

void TcxEditAlignment::SetVert(TcxEditVertAlignment value) {
  if (value == vert_) return;
  vert_ = value;
  Changed();
}

// horz_ keeps its value, so Horz() still answers the old alignment; callers must ask
// IsHorzAssigned().
void TcxEditAlignment::Reset() {
  horz_assigned_ = false;
  Changed();
}

// Writes the fields directly, because SetHorz would raise the assigned flag even when the source
// has it clear. It notifies once, also when nothing differs.
void TcxEditAlignment::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxEditAlignment*>(source);
  if (src == nullptr) return TPersistent::Assign(source);
  vert_ = src->vert_;
  horz_ = src->horz_;
  horz_assigned_ = src->horz_assigned_;
  Changed();
}

// Horz is stored whenever it is assigned, even at taLeftJustify, so that loading through SetHorz
// restores the flag.
void TcxEditAlignment::DefineProperties(cl::TFiler* filer) {
  filer->DefineInteger(
      "Horz", [this] { return static_cast<int32_t>(horz_); },
      [this](int32_t v) {
        if (v >= taLeftJustify && v <= taCenter) SetHorz(static_cast<TAlignment>(v));
      },
      horz_assigned_);
  filer->DefineInteger(
      "Vert", [this] { return static_cast<int32_t>(vert_); },
      [this](int32_t v) {
        if (v >= taTopJustify && v <= taVCenter) SetVert(static_cast<TcxEditVertAlignment>(v));
      },
      vert_ != taTopJustify);
}

// ---- TcxEditButtonViewInfo

void TcxEditButtonViewInfo::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxEditButtonViewInfo*>(source);
  if (src == nullptr) return TPersistent::Assign(source);
  Bounds = src->Bounds;
  ButtonIndex = src->ButtonIndex;
  ButtonVisibleState = src->ButtonVisibleState;
  Stretchable = src->Stretchable;
  Data = src->Data;
}

// Bounds are left out on purpose of the comparison: a button that only moved counts as equal, and
// GetUpdateRegion and Repaint report nothing for it.
bool TcxEditButtonViewInfo::Equals(const TcxEditButtonViewInfo& other) const {
  return ButtonVisibleState == other.ButtonVisibleState && Stretchable == other.Stretchable && Data == other.Data &&
         ButtonIndex == other.ButtonIndex;
}

TRect TcxEditButtonViewInfo::GetUpdateRegion(const TcxEditButtonViewInfo& previous) const {
  return Equals(previous) ? TRect{} : Bounds;
}

bool TcxEditButtonViewInfo::Repaint(pg::TWinControl* editor, const TcxEditButtonViewInfo& previous,
                                    TPoint offset) const {
  if (editor == nullptr || Equals(previous)) return false;
  const TRect r = pg::OffsetRect(Bounds, offset.X, offset.Y);
  // update() takes a position and a size, not two corners, and only schedules the painting.
  // Without a widget the whole editor is invalidated, and the answer is still true.
  if (QWidget* w = editor->Widget()) w->update(r.Left, r.Top, r.Width(), r.Height());
  else editor->Invalidate();
  return true;
}

}  // namespace ui::editors
