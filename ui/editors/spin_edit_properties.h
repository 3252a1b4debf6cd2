// The spin editor's settings: the masked editor's settings plus the steps
// (Increment, LargeIncrement), the value type, wrap-around, whether text
// may be typed at all and a handler for text the editor cannot convert.
//
// Values: vtInt holds a signed 64-bit integer (TypedVariant::Int64), vtFloat
// a double. ValueType reads the own field when AssignedValues.ValueType is
// set, else vtFloat when a data-keeping default values provider reports a
// floating-point field, vtInt for one that does not, and vtFloat without
// such a provider (a provider that keeps no data does not count).
//
// Bounds: a bound is defined when it alone of MinValue/MaxValue is
// assigned, or when both or neither are assigned and MaxValue > MinValue.
// An undefined bound is the type's limit (+-9223372036854775807/-808 for
// vtInt, +-1.7E308 for vtFloat); for vtInt a defined bound is rounded to
// the nearest integer (halves to even).
//
// Spin kinds (the button indexes): 0 - Increment, 1 + Increment,
// 2 - LargeIncrement, 3 + LargeIncrement. Stepping past a bound clamps
// (out-of-range rule 1) or, with WrapValues, re-enters from the other side
// (rule 2): vtInt counts one past the end as the other end, vtFloat wraps
// by the plain overshoot; both reduce modulo the range, so the result
// always lies within the bounds.
//
// Double to vtInt casts are checked: NaN is no number, values beyond the
// 64-bit range clamp to it.
//
// Settings changes bring the base's button collection to 0 (SpinButtons
// not Visible), 4 (ShowFastButtons) or 2 buttons, adding at the end and
// deleting from the front.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/editors/mask_edit_properties.h"
#include "ui/editors/spin_edit_buttons.h"

namespace ui::editors {

enum TcxSpinEditValueType : uint8_t { vtInt, vtFloat };

// Converts text the editor cannot: may set `value`, `error_text` and clear
// or set `error`.
using TcxSpinEditGetValueEvent = std::function<void(TObject* sender, const std::string& text, TypedVariant& value,
                                                    std::string& error_text, bool& error)>;

class TcxCustomSpinEditProperties;

// What validation asks of the spin control: the value of the display text
// (the checked conversion of typed text, else the last good value).
// Answers false, with the error text, when the text is invalid and
// invalid input is an error.
class IcxSpinEditValueSource {
 public:
  virtual bool ValueForValidation(const std::string& text, TypedVariant& value, std::string& error_text) = 0;

 protected:
  ~IcxSpinEditValueSource() = default;
};

class TcxSpinEditPropertiesValues : public TcxTextEditPropertiesValues {
  QVD_CLASS(TcxSpinEditPropertiesValues, TcxTextEditPropertiesValues)

 public:
  explicit TcxSpinEditPropertiesValues(TcxCustomSpinEditProperties* owner);
  bool ValueType() const { return value_type_; }
  void SetValueType(bool value);
  void Assign(TPersistent* source) override;
  void RestoreDefaults() override;

 private:
  TcxCustomSpinEditProperties* spin_owner_;
  bool value_type_ = false;
};

class TcxCustomSpinEditProperties : public TcxCustomMaskEditProperties, public IcxSpinEditSettings {
  QVD_CLASS(TcxCustomSpinEditProperties, TcxCustomMaskEditProperties)

 public:
  explicit TcxCustomSpinEditProperties(TPersistent* owner);
  ~TcxCustomSpinEditProperties() override;

  TcxSpinEditButtons* SpinButtons() override { return spin_buttons_.get(); }
  void SetSpinButtons(TcxSpinEditButtons* value) { spin_buttons_->Assign(value); }
  bool CanEdit() const { return can_edit_; }
  void SetCanEdit(bool value) { can_edit_ = value; }
  bool WrapValues() const { return wrap_values_; }
  void SetWrapValues(bool value) { wrap_values_ = value; }
  double Increment() const { return increment_; }
  void SetIncrement(double value) { increment_ = value; }
  double LargeIncrement() const { return large_increment_; }
  void SetLargeIncrement(double value) { large_increment_ = value; }
  bool ExceptionOnInvalidInput() const { return exception_on_invalid_input_; }
  void SetExceptionOnInvalidInput(bool value) { exception_on_invalid_input_ = value; }
  bool UseCtrlIncrement() const { return use_ctrl_increment_; }
  void SetUseCtrlIncrement(bool value) { use_ctrl_increment_ = value; }
  TcxSpinEditValueType ValueType() const;
  void SetValueType(TcxSpinEditValueType value);
  TcxSpinEditPropertiesValues* AssignedValues() const;
  // Whether ValueType is written by the filer.
  bool IsValueTypeStored() const { return AssignedValues()->ValueType(); }
  bool IsIncrementStored() const { return increment_ != 1.0; }
  bool IsLargeIncrementStored() const { return large_increment_ != 10.0; }

  TcxSpinEditGetValueEvent OnGetValue;

  // The signed step of a spin kind; any other kind raises EdxException
  // "TcxCustomSpinEditProperties.GetIncrement fails".
  double GetIncrement(int kind) const;
  // GetIncrement, rounded to the nearest integer (halves to even) for vtInt.
  TypedVariant StepOf(int kind) const;
  bool IsMinBoundDefined() const;
  bool IsMaxBoundDefined() const;
  // The effective bounds, as values of the value type.
  virtual TypedVariant PrepareMaxValue() const;
  virtual TypedVariant PrepareMinValue() const;
  // 2 with WrapValues, else 1 (0: a step past a bound does nothing).
  virtual int OutOfRangeRule() const { return wrap_values_ ? 2 : 1; }
  // Text to value: vtInt the whole text as a 64-bit integer, vtFloat a
  // number with the locale decimal separator within +-1.7E308. `value` is
  // Null when it does not convert.
  bool StrToValue(const std::string& text, TypedVariant& value) const;
  // The value's display text (DisplayFormat, or EditFormat while focused).
  std::string ValueToStr(const TypedVariant& value, bool edit_focused);
  // A numeric value cast to the value type (Null when it is no number);
  // anything else unchanged.
  TypedVariant VarToCurrentValueType(const TypedVariant& value) const;
  // 0 moved into the defined bounds.
  TypedVariant DefaultValue() const;
  // An empty or Null display value counts as 0; then the cast.
  TypedVariant DisplayValueToValue(const TypedVariant& display_value) const;
  // The value after stepping `value` by `kind` (see the file comment);
  // false when there is none.
  bool CalculateNewValue(const TypedVariant& value, int kind, TypedVariant& result) const;
  // Whether a value lies below the effective minimum / above the maximum.
  bool IsBelowMin(const TypedVariant& value) const;
  bool IsAboveMax(const TypedVariant& value) const;
  // Whether a default values provider that keeps data is attached.
  bool HasDataProvider() const;

  // Overrides.
  // Stores "ZeroIncrement" / "ZeroLargeIncrement" (True) for a step of 0.
  void DefineProperties(platform::classlib::TFiler* filer) override;
  void Assign(TPersistent* source) override;
  void DoChanged() override;
  std::unique_ptr<TcxCustomEditPropertiesValues> CreateAssignedValues() override;
  std::unique_ptr<TcxCustomEditProperties> CreateInstance() const override;
  TClass GetContainerClass() const override;
  std::unique_ptr<TcxCustomEditViewInfo> CreateViewInfo() override;
  std::unique_ptr<TcxCustomEditViewData> CreateViewData(TcxCustomEditStyle* style, bool inplace,
                                                        bool preview_mode = false) override;
  bool IsDisplayValueValid(TypedVariant& display_value, bool edit_focused) override;
  void ValidateDisplayValue(TypedVariant& display_value, std::string& error_text, bool& error,
                            IcxEditValidationTarget* edit) override;
  bool IsEditValueValid(TypedVariant& edit_value, bool edit_focused) override;
  bool IsEditValueNumeric() override { return true; }
  // A text becomes its value (the default value when it does not
  // convert); numbers, Null and empty pass.
  void PrepareEditValue(const TypedVariant& source, TypedVariant& dest) override;
  bool IsValueBoundsDefined() override { return true; }

 private:
  void SyncButtonCount();
  std::unique_ptr<TcxSpinEditButtons> spin_buttons_;
  bool can_edit_ = true;
  bool wrap_values_ = false;
  double increment_ = 1.0;
  double large_increment_ = 10.0;
  bool exception_on_invalid_input_ = false;
  bool use_ctrl_increment_ = false;
  TcxSpinEditValueType value_type_ = vtFloat;
  bool syncing_buttons_ = false;
};

class TcxSpinEditProperties : public TcxCustomSpinEditProperties {
  QVD_CLASS(TcxSpinEditProperties, TcxCustomSpinEditProperties)

 public:
  using TcxCustomSpinEditProperties::TcxCustomSpinEditProperties;
  std::unique_ptr<TcxCustomEditProperties> CreateInstance() const override;
};

// Numeric helpers shared with the control.
// A value as a double (numbers only; others 0).
double SpinValueAsDouble(const TypedVariant& value);
// A double cast to int64: false for NaN, clamped beyond the 64-bit range.
bool SpinDoubleToInt64(double value, int64_t& result);

}  // namespace ui::editors
