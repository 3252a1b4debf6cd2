// TcxCustomSpinEdit: the masked editor whose value is a number, stepped up
// and down by its buttons (spin_edit_view.h), the cursor and page keys and
// the mouse wheel. The settings are TcxCustomSpinEditProperties.
//
// Value: while focused, the checked conversion of the text when the text
// was typed, else the last good value; out of focus, the edit value (a
// number as it is, a text converted, anything else the default value).
// Never Null; always of the value type.
//
// The last good value: the default value at creation; set by the Value
// setter, on entering, after every spin, every successful checked
// conversion and every posting. Text that does not convert falls back to
// it (validation shows its text when invalid input is no error).
//
// Spinning (DoSpin) runs with the change events locked, so OnChange fires
// once per step, after the new text is in place.
//
// Keys: Up 1, Down 0, Page Up 3, Page Down 2 (only with Ctrl held when
// UseCtrlIncrement); the arrow shows its button pressed until key-up.
// Mouse: wheel down 0, up 1 (unless the text editor's own wheel handling
// took the wheel); a pressed button spins at once and repeats
// after 400 ms, then every 100 ms, until released (AutoRepeatTimer; tests
// tick it by hand).
//
// GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "ui/core/control_services.h"
#include "ui/editors/mask_edit.h"
#include "ui/editors/spin_edit_properties.h"

namespace ui::editors {

class TcxCustomSpinEdit : public TcxCustomMaskEdit, public IcxSpinEditKeyboardState, public IcxSpinEditValueSource {
  QVD_CLASS(TcxCustomSpinEdit, TcxCustomMaskEdit)

 public:
  explicit TcxCustomSpinEdit(TComponent* owner, bool inplace = false);
  ~TcxCustomSpinEdit() override;

  // The masked editor's creation steps, then the default value as the last
  // good one.
  void Initialize();

  TcxCustomSpinEditProperties* ActiveProperties() const;
  TcxCustomSpinEditProperties* Properties() const;

  TypedVariant Value();
  // A value that is no number is ignored.
  virtual void SetValue(const TypedVariant& value);
  // Value as a double.
  double ValueAsDouble() { return SpinValueAsDouble(Value()); }

  // The checked conversion of `text`: whether it is valid, its value and
  // error text. With `raise` and ExceptionOnInvalidInput, an invalid text
  // raises EcxEditError.
  bool CheckedConvert(const std::string& text, TypedVariant& value, std::string& error_text, bool raise);

  // One step of `kind` (0 to 3).
  virtual void DoSpin(int kind);
  // The step of `kind` for the value type.
  TypedVariant GetIncrement(int kind) const { return ActiveProperties()->StepOf(kind); }

  const TypedVariant& LastGoodValue() const { return last_good_value_; }
  ui::core::TcxTimer* AutoRepeatTimer() const { return timer_.get(); }
  void StopAutoRepeat();

  int KeyboardPressedArrow() override { return keyboard_arrow_; }
  bool ValueForValidation(const std::string& text, TypedVariant& value, std::string& error_text) override;

  // Overrides.
  TcxEditPropertiesClass GetPropertiesClass() override;
  void ChangeHandler(TObject* sender) override;
  void EnterEdit() override;
  void CutToClipboard() override;
  void PasteFromClipboard() override;
  void ClearSelection() override;
  // The posted text's value (the default value when it does not convert)
  // becomes the last good value, then the value is posted.
  void InternalPostEditValue() override;

 protected:
  void KeyDown(uint16_t& key, platform::gui::TShiftState shift) override;
  void KeyUp(uint16_t& key, platform::gui::TShiftState shift) override;
  void KeyPress(char& key) override;
  void MouseDown(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void MouseUp(platform::gui::TMouseButton button, platform::gui::TShiftState shift, int x, int y) override;
  void MouseMove(platform::gui::TShiftState shift, int x, int y) override;
  bool DoMouseWheel(platform::gui::TShiftState shift, int delta, TPoint mouse_pos) override;
  void DoExit() override;

 private:
  bool IsCharAccepted(char c);
  void SetKeyboardArrow(int value);
  void StartAutoRepeat();
  void AutoRepeatTick();
  void RepaintButtons();

  TypedVariant last_good_value_;
  bool typing_ = false;
  bool typed_text_ = false;
  bool writing_text_ = false;
  int keyboard_arrow_ = 0;
  std::unique_ptr<ui::core::TcxTimer> timer_;
};

class TcxSpinEdit : public TcxCustomSpinEdit {
  QVD_CLASS(TcxSpinEdit, TcxCustomSpinEdit)

 public:
  explicit TcxSpinEdit(TComponent* owner = nullptr, bool inplace = false);
  TcxSpinEditProperties* Properties() const;
  void SetProperties(TcxSpinEditProperties* value);
  TcxEditPropertiesClass GetPropertiesClass() override;
};

// The filter row editor of spin settings: operators 1 to 6, 9 and 10, and
// 11 to 14 when extended; CanEdit on.
class TcxFilterSpinEditHelper : public TcxFilterMaskEditHelper {
  QVD_CLASS(TcxFilterSpinEditHelper, TcxFilterMaskEditHelper)

 public:
  static const TcxFilterSpinEditHelper* Instance();
  bool KeepsButtons() const override { return true; }
  TClass GetFilterEditClass() const override { return TcxSpinEdit::StaticClass(); }
  TcxFilterOperators GetSupportedFilterOperators(TcxCustomEditProperties* properties, TcxValueTypeClass value_type,
                                                 bool extended) const override;
  void InitializeProperties(TcxCustomEditProperties* properties, TcxCustomEditProperties* source,
                            bool keep_buttons) const override;

 protected:
  TcxFilterSpinEditHelper() = default;
};

// Registers TcxSpinEditProperties ("SpinEdit|Represents a spin editor")
// and its filter helper; the stop unregisters.
void StartSpinEditUnit();
void StopSpinEditUnit();

}  // namespace ui::editors
