// TcxCustomMaskEdit: the text editor with a mask. Its settings
// (TcxCustomMaskEditProperties) choose the kind of mask and hold its text;
// the control keeps a mode object of that kind (mask_edit_modes.h) and
// routes keys through it (mask_edit_keys.h). With an unusable EditMask
// every operation is the text editor's own.
//
// The control is the mode's host (TcxMaskEditHost): the mode reads and
// changes the inner box's text, caret and selection through it. Keys the
// control sends itself (moving the caret to the start or end, deleting a
// character) carry its send flag: the framework's key handling is skipped
// for them and the inner box carries them out by itself.
//
// The kept edit text: at every change of the box's text, the mode's edit
// value of that text; it is the editor's editing value while masked.
//
// Settings changes bring the mode to MaskKind (a switch between the
// standard kind and an expression kind empties EditMask; between the two
// expression kinds it is kept), give it the mask and show the value through
// it.
//
// GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "ui/editors/mask_edit_host.h"
#include "ui/editors/mask_edit_modes.h"
#include "ui/editors/mask_edit_properties.h"
#include "ui/editors/text_edit.h"

namespace ui::editors {

class TcxCustomMaskEdit : public TcxCustomTextEdit, public TcxMaskEditHost {
  QVD_CLASS(TcxCustomMaskEdit, TcxCustomTextEdit)

 public:
  explicit TcxCustomMaskEdit(TComponent* owner, bool inplace = false);
  ~TcxCustomMaskEdit() override;

  // The text editor's creation steps, then a standard mode.
  void Initialize();

  TcxCustomMaskEditProperties* ActiveProperties() const;
  TcxCustomMaskEditProperties* Properties() const;
  TcxMaskEditCustomMode* Mode() const { return mode_.get(); }
  bool IsMasked() const;
  // The mode's edit value of the box's text, as last seen.
  const std::string& KeptEditText() const { return kept_edit_text_; }
  bool Sending() const { return sending_; }

  // Overrides.
  bool CanAutoWidth() override;
  TcxEditPropertiesClass GetPropertiesClass() override;
  void ChangeHandler(TObject* sender) override;
  void DoEditKeyDown(uint16_t& key, platform::gui::TShiftState shift) override;
  void DoEditKeyPress(char& key) override;
  void DoApplyDisplayValue(const TypedVariant& value) override;
  TypedVariant InternalGetEditingValue() override;
  void PropertiesChanged(TcxCustomEditProperties* sender) override;
  void SynchronizeDisplayValue() override;
  void CutToClipboard() override;
  void PasteFromClipboard() override;
  void InnerEditChanged() override;
  bool HandleInnerControlMessage(platform::gui::TMessage& message) override;

  // The mode's host.
  std::string InnerText() const override;
  int SelStart() const override;
  int SelLength() const override;
  int CaretPos() const override;
  void SetInnerText(const std::string& text) override;
  void SetSelStart(int pos) override;
  void SetSelLength(int length) override;
  void SendKeyDown(uint16_t key, platform::gui::TShiftState shift) override;
  void SendChar(char c) override;
  bool IsCharValidForPos(char& c, int pos) override;
  void Beep() override;
  bool Focused() const override;
  bool CanProcessKeys() const override;
  bool KeyDownAllowed(uint16_t key, platform::gui::TShiftState shift) override;
  bool KeyPressAllowed(char& c) override;
  bool AllowsVerticalKeys() const override { return false; }
  std::string DisplayValueText() const override;
  void SetDisplayValueText(const std::string& text) override;
  void SetInternalEditValue(const std::string& value) override;
  using TcxCustomEdit::SetInternalEditValue;

 protected:
  void KeyDown(uint16_t& key, platform::gui::TShiftState shift) override;
  void KeyPress(char& key) override;
  void KeyUp(uint16_t& key, platform::gui::TShiftState shift) override;
  void MouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void Loaded() override;
  TypedVariant EditValueOfText(const std::string& text) override;

 private:
  void RecomputeKeptEditText();
  void CreateMode(TcxEditMaskKind kind);

  std::unique_ptr<TcxMaskEditCustomMode> mode_;
  bool sending_ = false;
  bool own_change_ = false;
  platform::gui::TEditCharCase mode_char_case_ = platform::gui::ecNormal;
  std::string kept_edit_text_;
};

class TcxMaskEdit : public TcxCustomMaskEdit {
  QVD_CLASS(TcxMaskEdit, TcxCustomMaskEdit)

 public:
  explicit TcxMaskEdit(TComponent* owner = nullptr, bool inplace = false);
  TcxMaskEditProperties* Properties() const;
  void SetProperties(TcxMaskEditProperties* value);
  TcxEditPropertiesClass GetPropertiesClass() override;
};

// The filter row editor of mask settings: operators 1 to 6, 9 and 10; 7
// and 8 for unmasked settings over text values; 11 to 14 when extended.
// A row made from expression settings completes (emkRegExprEx); AutoSelect
// only for unmasked settings.
class TcxFilterMaskEditHelper : public TcxFilterTextEditHelper {
  QVD_CLASS(TcxFilterMaskEditHelper, TcxFilterTextEditHelper)

 public:
  static const TcxFilterMaskEditHelper* Instance();
  TClass GetFilterEditClass() const override { return TcxMaskEdit::StaticClass(); }
  TcxFilterOperators GetSupportedFilterOperators(TcxCustomEditProperties* properties, TcxValueTypeClass value_type,
                                                 bool extended) const override;
  void InitializeProperties(TcxCustomEditProperties* properties, TcxCustomEditProperties* source,
                            bool keep_buttons) const override;

 protected:
  TcxFilterMaskEditHelper() = default;
};

// Registers TcxMaskEditProperties ("MaskEdit|Represents a generic masked
// edit control.") and its filter helper; the stop unregisters.
void StartMaskEditUnit();
void StopMaskEditUnit();

}  // namespace ui::editors
