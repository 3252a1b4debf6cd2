/*
 * Keeps the mask settings of a masked editor and uses them to format values for display and to
 * validate them. Plain setters return early when the value is unchanged and otherwise report
 * through Changed(); compound changes run inside a TcxEditPropertiesUpdate. Display and validation
 * share one cached mode object that has no editor and is rebuilt when the kind or the mask text
 * differs. While a mask is active, a nonzero maximum length is put back to 0. Loading sets the
 * kind before the mask, since SetEditMask() checks the text against the current kind.
 */
#include "ui/editors/mask_edit_properties.h"

#include "platform/classlib/filer.h"
#include "ui/core/editor_strings.h"

namespace ui::editors {

namespace cl = platform::classlib;

TcxCustomMaskEditProperties::TcxCustomMaskEditProperties(TPersistent* owner) : TcxCustomTextEditProperties(owner) {}

TcxCustomMaskEditProperties::~TcxCustomMaskEditProperties() = default;

std::unique_ptr<TcxCustomEditProperties> TcxCustomMaskEditProperties::CreateInstance() const {
  return std::make_unique<TcxCustomMaskEditProperties>(nullptr);
}

std::unique_ptr<TcxCustomEditProperties> TcxMaskEditProperties::CreateInstance() const {
  return std::make_unique<TcxMaskEditProperties>(nullptr);
}

void TcxCustomMaskEditProperties::SetAlwaysShowBlanksAndLiterals(bool value) {
  if (value == always_show_blanks_and_literals_) return;
  always_show_blanks_and_literals_ = value;
  Changed();
}

void TcxCustomMaskEditProperties::SetCaseInsensitive(bool value) {
  if (value == case_insensitive_) return;
  case_insensitive_ = value;
  Changed();
}

void TcxCustomMaskEditProperties::SetIgnoreMaskBlank(bool value) {
  if (value == ignore_mask_blank_) return;
  ignore_mask_blank_ = value;
  Changed();
}

void TcxCustomMaskEditProperties::SetMaskKind(TcxEditMaskKind value) {
  if (value == mask_kind_ || value > emkRegExprEx) return;
  mask_kind_ = value;
  Changed();
}

std::string TcxCustomMaskEditProperties::EditMask() const {
  // Only the standard kind falls back to the provider's default mask; an empty regular expression
  // is returned as empty.
  if (mask_kind_ != emkStandard || !edit_mask_.empty()) return edit_mask_;
  if (DefaultValuesProvider() != nullptr) return DefaultValuesProvider()->DefaultEditMask();
  return {};
}

void TcxCustomMaskEditProperties::SetEditMask(const std::string& value) {
  if (value == edit_mask_) return;
  // The temporary mode raises for an invalid mask before anything changes.
  std::unique_ptr<TcxMaskEditCustomMode> check = CreateMaskEditMode(mask_kind_, nullptr, &mode_properties_);
  check->SetEditMask(value);
  TcxEditPropertiesUpdate bracket(this);
  edit_mask_ = value;
  Changed();
  // Comes after the mask is stored, because HoldMaxLength() does nothing until IsMasked() is true.
  HoldMaxLength();
}

void TcxCustomMaskEditProperties::MaskKindSwitchedFrom(TcxEditMaskKind previous) {
  // The text is dropped only when crossing between standard masks and regular expressions:
  // emkStandard to emkRegExpr compares true with false and clears, emkRegExpr to emkRegExprEx
  // compares false with false and keeps it.
  if ((previous == emkStandard) != (mask_kind_ == emkStandard)) edit_mask_.clear();
}

void TcxCustomMaskEditProperties::SetCharCase(TEditCharCase value) {
  TcxEditPropertiesUpdate bracket(this);
  TcxCustomTextEditProperties::SetCharCase(value);
  // Going back to ecNormal does not undo this: case insensitivity stays on.
  if (value != ecNormal) SetCaseInsensitive(true);
}

int32_t TcxCustomMaskEditProperties::GetDefaultMaxLength() {
  return IsMasked() ? 0 : TcxCustomTextEditProperties::GetDefaultMaxLength();
}

void TcxCustomMaskEditProperties::HoldMaxLength() {
  // The flag stops recursion, since MaxLengthChanged() calls this method again. It is cleared on
  // the exception path too, otherwise later length changes would no longer be put back to 0.
  if (holding_max_length_ || !IsMasked() || MaxLength() == 0) return;
  holding_max_length_ = true;
  try {
    TcxEditPropertiesUpdate bracket(this);
    SetMaxLength(0);
  } catch (...) {
    holding_max_length_ = false;
    throw;
  }
  holding_max_length_ = false;
}

void TcxCustomMaskEditProperties::MaxLengthChanged() {
  HoldMaxLength();
  TcxCustomTextEditProperties::MaxLengthChanged();
}

TcxMaskEditCustomMode* TcxCustomMaskEditProperties::DisplayMode() {
  const std::string mask = EditMask();
  if (display_mode_ == nullptr || display_mode_->MaskKind() != mask_kind_ || display_mode_->EditMask() != mask) {
    // Dropping the old mode first means that a mask which raises leaves the cache null, so the
    // next call tries again. The returned pointer lasts only until a later call rebuilds the mode.
    display_mode_.reset();
    auto mode = CreateMaskEditMode(mask_kind_, nullptr, &mode_properties_);
    mode->SetEditMask(mask);
    display_mode_ = std::move(mode);
  }
  return display_mode_.get();
}

void TcxCustomMaskEditProperties::PrepareDisplayValue(const TypedVariant& edit_value, TypedVariant& display_value,
                                                      bool edit_focused) {
  // A display format wins over the mask only while the editor is not focused.
  if (!IsMasked() || (!edit_focused && IsDisplayFormatDefined(false))) {
    TcxCustomTextEditProperties::PrepareDisplayValue(edit_value, display_value, edit_focused);
    return;
  }
  TcxMaskEditCustomMode* mode = DisplayMode();
  const std::string text = edit_value.IsArray() ? std::string() : cl::VarToText(edit_value);
  std::string shown;
  if (edit_focused && mode->MaskKind() == emkStandard && !always_show_blanks_and_literals_) {
    // The value as typed, without literals: fitted position by position.
    shown = mode->GetFormattedText(text, false);
  } else {
    shown = mode->GetFormattedText(text);
  }
  DisplayValueToDisplayText(shown);
  display_value = TypedVariant::String(std::move(shown));
}

void TcxCustomMaskEditProperties::ValidateDisplayValue(TypedVariant& display_value, std::string& error_text,
                                                       bool& error, IcxEditValidationTarget* edit) {
  // Held apart from error so that the inherited check still runs with error unset and cannot clear
  // the mask failure. An error already set on entry skips the mask test.
  bool mask_error = false;
  if (!error && IsMasked()) {
    const std::string text = display_value.IsArray() ? std::string() : cl::VarToText(display_value);
    if (!DisplayMode()->IsFullValidText(text)) {
      mask_error = true;
      error_text = ui::core::cxGetResourceString(&ui::core::scxMaskEditInvalidEditValue);
    }
  }
  TcxCustomTextEditProperties::ValidateDisplayValue(display_value, error_text, error, edit);
  if (mask_error) error = true;
}

void TcxCustomMaskEditProperties::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxCustomMaskEditProperties*>(source);
  if (src == nullptr) return TcxCustomTextEditProperties::Assign(source);
  TcxEditPropertiesUpdate bracket(this);
  TcxCustomTextEditProperties::Assign(source);
  SetMaskKind(src->mask_kind_);
  // The source's mask was checked when it was set.
  if (edit_mask_ != src->edit_mask_) {
    edit_mask_ = src->edit_mask_;
    Changed();
  }
  SetCaseInsensitive(src->case_insensitive_);
  SetIgnoreMaskBlank(src->ignore_mask_blank_);
  SetAlwaysShowBlanksAndLiterals(src->always_show_blanks_and_literals_);
  // Needed at the end because the mask may have become active only after the inherited Assign()
  // ran.
  HoldMaxLength();
}

void TcxCustomMaskEditProperties::DefineProperties(cl::TFiler* filer) {
  TcxCustomTextEditProperties::DefineProperties(filer);
  filer->DefineBoolean(
      "AlwaysShowBlanksAndLiterals", [this] { return always_show_blanks_and_literals_; },
      [this](bool v) { SetAlwaysShowBlanksAndLiterals(v); }, always_show_blanks_and_literals_);
  // Written only when false, the reverse of the neighbouring flags, so a true value leaves no
  // entry in the stream.
  filer->DefineBoolean(
      "CaseInsensitive", [this] { return case_insensitive_; }, [this](bool v) { SetCaseInsensitive(v); },
      !case_insensitive_);
  filer->DefineBoolean(
      "IgnoreMaskBlank", [this] { return ignore_mask_blank_; }, [this](bool v) { SetIgnoreMaskBlank(v); },
      ignore_mask_blank_);
  // The kind before the mask: reading the mask checks it with its kind.
  filer->DefineInteger(
      "MaskKind", [this] { return static_cast<int32_t>(mask_kind_); },
      [this](int32_t v) {
        // The range is tested before the cast because the enum is one byte wide: 256 would become
        // 0 and pass SetMaskKind() as emkStandard.
        if (v >= emkStandard && v <= emkRegExprEx) SetMaskKind(static_cast<TcxEditMaskKind>(v));
      },
      mask_kind_ != emkStandard);
  filer->DefineString(
      "EditMask", [this] { return edit_mask_; }, [this](const std::string& v) { SetEditMask(v); },
      !edit_mask_.empty());
}

}  // namespace ui::editors
