// The settings of the masked editor: the text editor's settings plus the
// kind of mask and its text. With an empty (unusable) EditMask they behave
// exactly as the text editor's.
//
// EditMask reads, for the standard kind, the own text when set, else the
// default values provider's edit mask; for the expression kinds the own
// text. Writing a different text first gives it to a temporary mode of the
// current kind, so an invalid expression raises EcxMaskEditError
// ("Regular expression errors:" and one line per error) and the old mask
// stays. The settings are masked exactly when EditMask is usable
// (IsMaskTextUsable); then MaxLength is held at 0 and the lookup items are
// not used.
//
// CaseInsensitive reads True while CharCase is upper or lower case, and
// setting such a CharCase sets it.
//
// Display values are fitted into the mask by a cached mode of MaskKind
// with EditMask, rebuilt when either changes.
//
// GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "ui/editors/mask_edit_host.h"
#include "ui/editors/mask_edit_modes.h"
#include "ui/editors/text_edit_properties.h"

namespace ui::editors {

class TcxCustomMaskEditProperties : public TcxCustomTextEditProperties {
  QVD_CLASS(TcxCustomMaskEditProperties, TcxCustomTextEditProperties)

 public:
  explicit TcxCustomMaskEditProperties(TPersistent* owner);
  ~TcxCustomMaskEditProperties() override;

  bool AlwaysShowBlanksAndLiterals() const { return always_show_blanks_and_literals_; }
  void SetAlwaysShowBlanksAndLiterals(bool value);
  bool CaseInsensitive() const { return case_insensitive_ || CharCase() != ecNormal; }
  void SetCaseInsensitive(bool value);
  std::string EditMask() const;
  void SetEditMask(const std::string& value);
  bool IgnoreMaskBlank() const { return ignore_mask_blank_; }
  void SetIgnoreMaskBlank(bool value);
  TcxEditMaskKind MaskKind() const { return mask_kind_; }
  void SetMaskKind(TcxEditMaskKind value);

  bool IsMasked() const { return IsMaskTextUsable(EditMask()); }
  // The settings a mode of these properties reads.
  const TcxMaskEditModeProperties* ModeProperties() const { return &mode_properties_; }
  // The cached mode that fits display values (rebuilt on demand).
  TcxMaskEditCustomMode* DisplayMode();
  // A mode of `previous` kind gave way to one of MaskKind: a switch between
  // the standard kind and an expression kind (either way) empties the
  // stored mask, a switch between the two expression kinds keeps it. The
  // control calls it when it recreates its mode; nothing is notified.
  void MaskKindSwitchedFrom(TcxEditMaskKind previous);

  void SetCharCase(TEditCharCase value) override;
  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;
  std::unique_ptr<TcxCustomEditProperties> CreateInstance() const override;
  // The masked editor control (defined with it).
  TClass GetContainerClass() const override;
  int32_t GetDefaultMaxLength() override;
  void MaxLengthChanged() override;
  bool UseLookupData() override { return !IsMasked(); }
  void PrepareDisplayValue(const TypedVariant& edit_value, TypedVariant& display_value, bool edit_focused) override;
  // A masked text the mode finds not fully valid fails with "The edit value
  // is invalid" (unless an error is reported already); then the text
  // editor's validation runs and cannot clear that error.
  void ValidateDisplayValue(TypedVariant& display_value, std::string& error_text, bool& error,
                            IcxEditValidationTarget* edit) override;

 private:
  class ModeSettings final : public TcxMaskEditModeProperties {
   public:
    explicit ModeSettings(const TcxCustomMaskEditProperties* owner) : owner_(owner) {}
    bool BeepOnError() const override { return owner_->BeepOnError(); }
    bool IgnoreMaskBlank() const override { return owner_->IgnoreMaskBlank(); }
    bool CaseInsensitive() const override { return owner_->CaseInsensitive(); }

   private:
    const TcxCustomMaskEditProperties* owner_;
  };

  void HoldMaxLength();

  bool always_show_blanks_and_literals_ = false;
  bool case_insensitive_ = true;
  std::string edit_mask_;
  bool ignore_mask_blank_ = false;
  TcxEditMaskKind mask_kind_ = emkStandard;
  bool holding_max_length_ = false;
  ModeSettings mode_properties_{this};
  std::unique_ptr<TcxMaskEditCustomMode> display_mode_;
};

// The published masked-editor settings (the limits and the formats are
// not).
class TcxMaskEditProperties : public TcxCustomMaskEditProperties {
  QVD_CLASS(TcxMaskEditProperties, TcxCustomMaskEditProperties)

 public:
  using TcxCustomMaskEditProperties::TcxCustomMaskEditProperties;
  std::unique_ptr<TcxCustomEditProperties> CreateInstance() const override;
  bool PublishesLimits() const override { return false; }
  bool PublishesFormats() const override { return false; }
};

}  // namespace ui::editors
