/*
 * Holds the numeric rules of the spin editor: value type, bounds, steps, conversion between text
 * and number, and validation. VarToCurrentValueType brings numbers to Int64 or Double, and the
 * Prepare methods always supply a bound of that type, so comparisons and stepping need no case for
 * a missing one. CalculateNewValue builds on these to produce the next value or refuse the step.
 * Changes to the settings pass through DoChanged, which first brings the button collection in line
 * with the button settings.
 */
#include "ui/editors/spin_edit_properties.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/classlib/filer.h"
#include "ui/core/editor_strings.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/spin_edit_view.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {

namespace cl = platform::classlib;

namespace {

// Used as the float bound when none is defined and as the limit for parsed text; it lies a little
// below the largest finite double.
constexpr double kMaxFloat = 1.7E308;
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

// Values of these types are read with RawInt and compared as integers, because a double holds
// whole numbers exactly only up to 2^53.
bool IsIntType(uint16_t t) {
  switch (t) {
    case cl::varSmallint:
    case cl::varInteger:
    case cl::varShortInt:
    case cl::varByte:
    case cl::varWord:
    case cl::varLongWord:
    case cl::varInt64:
      return true;
    default:
      return false;
  }
}

int64_t ClampToInt64(__int128 v) {
  if (v > kMaxInt) return kMaxInt;
  if (v < kMinInt) return kMinInt;
  return static_cast<int64_t>(v);
}

// Strips control characters as well as blanks, since everything up to the space character counts.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

bool SpinDoubleToInt64(double value, int64_t& result) {
  // NaN has no integer counterpart: the result stays untouched and the caller picks its own
  // fallback.
  if (std::isnan(value)) return false;
  // 2^63 is exactly representable; anything at or above it clamps.
  if (value >= 9223372036854775808.0) {
    result = kMaxInt;
  } else if (value <= -9223372036854775808.0) {
    result = kMinInt;
  } else {
    // The tests above keep the cast in range, where it would otherwise be undefined. It cuts
    // toward zero, 2.9 to 2 and -2.9 to -2, so callers that want rounding apply nearbyint first.
    result = static_cast<int64_t>(value);
  }
  return true;
}

double SpinValueAsDouble(const TypedVariant& value) {
  // Anything that is no number counts as 0, as does one whose conversion throws, so comparisons
  // never have to handle an exception from it.
  if (!VariantIsNumeric(value)) return 0;
  if (IsIntType(value.VType())) return static_cast<double>(value.RawInt());
  try {
    return cl::VarAsType(value, cl::varDouble).RawReal();
  } catch (const cl::Exception&) {
    return 0;
  }
}

// ---- Assigned values

TcxSpinEditPropertiesValues::TcxSpinEditPropertiesValues(TcxCustomSpinEditProperties* owner)
    : TcxTextEditPropertiesValues(owner), spin_owner_(owner) {}

void TcxSpinEditPropertiesValues::SetValueType(bool value) {
  if (value_type_ == value) return;
  value_type_ = value;
  if (spin_owner_ != nullptr) spin_owner_->Changed();
}

void TcxSpinEditPropertiesValues::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxSpinEditPropertiesValues*>(source);
  if (src == nullptr || spin_owner_ == nullptr) return TcxTextEditPropertiesValues::Assign(source);
  // The bracket spans the inherited copy and the flag, so that both belong to one update of the
  // owner.
  TcxEditPropertiesUpdate bracket(spin_owner_);
  TcxTextEditPropertiesValues::Assign(source);
  SetValueType(src->value_type_);
}

void TcxSpinEditPropertiesValues::RestoreDefaults() {
  if (spin_owner_ == nullptr) {
    value_type_ = false;
    return TcxTextEditPropertiesValues::RestoreDefaults();
  }
  TcxEditPropertiesUpdate bracket(spin_owner_);
  TcxTextEditPropertiesValues::RestoreDefaults();
  value_type_ = false;
}

// ---- Settings

TcxCustomSpinEditProperties::TcxCustomSpinEditProperties(TPersistent* owner) : TcxCustomMaskEditProperties(owner) {
  // During the base constructor virtual calls do not reach this class, so the values object is
  // built again here. AssignedValues() casts it without a check and needs the spin type.
  RecreateAssignedValues();
  // Two buttons match the initial button settings. spin_buttons_ is created last, and
  // SyncButtonCount does nothing while it is null, so these calls cannot set it off.
  Buttons()->Add();
  Buttons()->Add();
  spin_buttons_ = std::make_unique<TcxSpinEditButtons>(this);
}

TcxCustomSpinEditProperties::~TcxCustomSpinEditProperties() = default;

TcxSpinEditPropertiesValues* TcxCustomSpinEditProperties::AssignedValues() const {
  return static_cast<TcxSpinEditPropertiesValues*>(TcxCustomEditProperties::AssignedValues());
}

std::unique_ptr<TcxCustomEditPropertiesValues> TcxCustomSpinEditProperties::CreateAssignedValues() {
  return std::make_unique<TcxSpinEditPropertiesValues>(this);
}

std::unique_ptr<TcxCustomEditProperties> TcxCustomSpinEditProperties::CreateInstance() const {
  return std::make_unique<TcxCustomSpinEditProperties>(nullptr);
}

std::unique_ptr<TcxCustomEditProperties> TcxSpinEditProperties::CreateInstance() const {
  return std::make_unique<TcxSpinEditProperties>(nullptr);
}

std::unique_ptr<TcxCustomEditViewInfo> TcxCustomSpinEditProperties::CreateViewInfo() {
  return std::make_unique<TcxSpinEditViewInfo>();
}

std::unique_ptr<TcxCustomEditViewData> TcxCustomSpinEditProperties::CreateViewData(TcxCustomEditStyle* style,
                                                                                   bool inplace,
                                                                                   bool preview_mode) {
  auto vd = std::make_unique<TcxSpinEditViewData>(this, style, inplace);
  vd->PreviewMode = preview_mode;
  return vd;
}

bool TcxCustomSpinEditProperties::HasDataProvider() const {
  IcxEditDefaultValuesProvider* p = DefaultValuesProvider();
  return p != nullptr && p->IsDataAvailable();
}

TcxSpinEditValueType TcxCustomSpinEditProperties::ValueType() const {
  // An assigned type wins, then the type of the data provider if it has data, and float is the
  // fallback.
  if (AssignedValues()->ValueType()) return value_type_;
  if (HasDataProvider()) return DefaultValuesProvider()->DefaultIsFloatValue() != 0 ? vtFloat : vtInt;
  return vtFloat;
}

void TcxCustomSpinEditProperties::SetValueType(TcxSpinEditValueType value) {
  // An equal value still goes through while the type is unassigned, because setting it pins the
  // type against the data provider.
  if (AssignedValues()->ValueType() && value_type_ == value) return;
  TcxEditPropertiesUpdate bracket(this);
  value_type_ = value;
  // The flag follows the value because setting it can run Changed, and listeners should then see
  // the new type.
  AssignedValues()->SetValueType(true);
  Changed();
}

double TcxCustomSpinEditProperties::GetIncrement(int kind) const {
  switch (kind) {
    case 0:
      return -increment_;
    case 1:
      return increment_;
    case 2:
      return -large_increment_;
    case 3:
      return large_increment_;
    default:
      throw ui::core::EdxException("TcxCustomSpinEditProperties.GetIncrement fails");
  }
}

TypedVariant TcxCustomSpinEditProperties::StepOf(int kind) const {
  const double step = GetIncrement(kind);
  if (ValueType() == vtFloat) return TypedVariant::Double(step);
  int64_t i = 0;
  // Rounds to the nearest whole step, halves to the even one in the default rounding mode: 2.5
  // becomes 2 and 0.4 becomes 0. A NaN increment also gives a step of 0.
  if (!SpinDoubleToInt64(std::nearbyint(step), i)) i = 0;
  return TypedVariant::Int64(i);
}

bool TcxCustomSpinEditProperties::IsMinBoundDefined() const {
  const bool min_set = AssignedValues()->MinValue(), max_set = AssignedValues()->MaxValue();
  // When just one bound is assigned, only that side limits the value. When both or neither are,
  // they count only if the maximum exceeds the minimum, so 0 and 0 mean no limits.
  if (min_set != max_set) return min_set;
  return MaxValue() > MinValue();
}

bool TcxCustomSpinEditProperties::IsMaxBoundDefined() const {
  const bool min_set = AssignedValues()->MinValue(), max_set = AssignedValues()->MaxValue();
  if (min_set != max_set) return max_set;
  return MaxValue() > MinValue();
}

// An undefined bound becomes the limit of the value type, so callers can compare without asking
// first. Integer bounds are rounded, 10.6 to 11, and a NaN bound falls back to the limit.
TypedVariant TcxCustomSpinEditProperties::PrepareMaxValue() const {
  const bool defined = IsMaxBoundDefined();
  if (ValueType() == vtFloat) return TypedVariant::Double(defined ? MaxValue() : kMaxFloat);
  int64_t i = kMaxInt;
  if (defined && !SpinDoubleToInt64(std::nearbyint(MaxValue()), i)) i = kMaxInt;
  return TypedVariant::Int64(i);
}

TypedVariant TcxCustomSpinEditProperties::PrepareMinValue() const {
  const bool defined = IsMinBoundDefined();
  if (ValueType() == vtFloat) return TypedVariant::Double(defined ? MinValue() : -kMaxFloat);
  int64_t i = kMinInt;
  if (defined && !SpinDoubleToInt64(std::nearbyint(MinValue()), i)) i = kMinInt;
  return TypedVariant::Int64(i);
}

bool TcxCustomSpinEditProperties::StrToValue(const std::string& text, TypedVariant& value) const {
  value = TypedVariant::Null();
  std::string s = Trim(text);
  if (s.empty()) return false;
  if (ValueType() == vtInt) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // from_chars does not accept a leading plus, so it is skipped by hand. A minus after it must
    // be refused here, or "+-5" would be read as -5.
    if (*b == '+') {
      ++b;
      if (b == e || *b == '-') return false;
    }
    int64_t i = 0;
    auto [ptr, ec] = std::from_chars(b, e, i);
    // Both tests are needed: ec reports overflow or no digits, and the end pointer catches
    // trailing text, as in "12a" or "1.5".
    if (ec != std::errc() || ptr != e) return false;
    value = TypedVariant::Int64(i);
    return true;
  }
  const char sep = cxFormatSettings().DecimalSeparator;
  // Only the locale's separator is a decimal point.
  if (sep != '.' && s.find('.') != std::string::npos) return false;
  // from_chars reads only a point, whatever the locale. With a comma as separator "1,5" becomes
  // "1.5", while "1,5,2" stops at the second point and fails the end test below.
  for (char& c : s) {
    if (c == sep) c = '.';
  }
  const char* b = s.data();
  const char* e = s.data() + s.size();
  bool negative = false;
  // The sign is taken off by hand so that plus works too; a second sign is refused just below,
  // before from_chars could accept it.
  if (*b == '+' || *b == '-') {
    negative = *b == '-';
    ++b;
  }
  if (b == e || *b == '+' || *b == '-') return false;
  double d = 0;
  auto [ptr, ec] = std::from_chars(b, e, d);
  // from_chars also reads words such as "inf" and "nan", which the finiteness test turns away.
  if (ec != std::errc() || ptr != e || !std::isfinite(d)) return false;
  if (negative) d = -d;
  if (d > kMaxFloat || d < -kMaxFloat) return false;
  value = TypedVariant::Double(d);
  return true;
}

std::string TcxCustomSpinEditProperties::ValueToStr(const TypedVariant& value, bool edit_focused) {
  TypedVariant display;
  PrepareDisplayValue(value, display, edit_focused);
  return cl::VarToText(display);
}

// Values that are no number come back unchanged, so callers test the result again. In integer mode
// fractions are cut, 2.9 to 2, unlike steps and bounds, which are rounded. NaN gives Null in
// either mode.
TypedVariant TcxCustomSpinEditProperties::VarToCurrentValueType(const TypedVariant& value) const {
  if (!VariantIsNumeric(value)) return value;
  if (ValueType() == vtInt) {
    if (IsIntType(value.VType())) return TypedVariant::Int64(value.RawInt());
    int64_t i = 0;
    if (!SpinDoubleToInt64(SpinValueAsDouble(value), i)) return TypedVariant::Null();
    return TypedVariant::Int64(i);
  }
  if (IsIntType(value.VType())) return TypedVariant::Double(static_cast<double>(value.RawInt()));
  const double d = SpinValueAsDouble(value);
  // Not a number is no value of either type.
  if (std::isnan(d)) return TypedVariant::Null();
  return TypedVariant::Double(d);
}

bool TcxCustomSpinEditProperties::IsBelowMin(const TypedVariant& value) const {
  const TypedVariant min = PrepareMinValue();
  // Integers are compared as such: 9007199254740993 and 9007199254740992 would be equal as
  // doubles, and a value one past the bound would slip through.
  if (ValueType() == vtInt && IsIntType(value.VType())) return value.RawInt() < min.RawInt();
  return SpinValueAsDouble(value) < SpinValueAsDouble(min);
}

bool TcxCustomSpinEditProperties::IsAboveMax(const TypedVariant& value) const {
  const TypedVariant max = PrepareMaxValue();
  if (ValueType() == vtInt && IsIntType(value.VType())) return value.RawInt() > max.RawInt();
  return SpinValueAsDouble(value) > SpinValueAsDouble(max);
}

TypedVariant TcxCustomSpinEditProperties::DefaultValue() const {
  TypedVariant zero = ValueType() == vtInt ? TypedVariant::Int64(0) : TypedVariant::Double(0);
  // Zero if the range allows it, else the nearer bound: 5 for a range of 5 to 10, and -5 for -10
  // to -5.
  if (IsMinBoundDefined() && IsBelowMin(zero)) return PrepareMinValue();
  if (IsMaxBoundDefined() && IsAboveMax(zero)) return PrepareMaxValue();
  return zero;
}

TypedVariant TcxCustomSpinEditProperties::DisplayValueToValue(const TypedVariant& display_value) const {
  if (display_value.IsNull() || display_value.IsEmpty() || VariantIsNullOrEmptyText(display_value)) {
    // Empty input becomes a plain zero of the value type here, without the move into the bounds
    // that DefaultValue makes.
    return VarToCurrentValueType(TypedVariant::Int64(0));
  }
  return VarToCurrentValueType(display_value);
}

bool TcxCustomSpinEditProperties::CalculateNewValue(const TypedVariant& value, int kind, TypedVariant& result) const {
  // The rule applies to steps that leave the range: 0 refuses them, 1 stops at the bound and 2
  // wraps to the other end.
  const int rule = OutOfRangeRule();
  // Direction comes from the kind and not from the sign of the step, which matters when an
  // increment is negative.
  const bool adding = kind == 1 || kind == 3;
  const TypedVariant v = VarToCurrentValueType(value);
  if (!VariantIsNumeric(v)) return false;
  const TypedVariant step = StepOf(kind);
  // A value already outside the range moves to the nearer bound when stepped toward it, whatever
  // the step size: with 0 to 10, stepping up from -5 gives 0. Stepping further away is refused, or
  // under rule 2 lands on the opposite bound.
  if (IsBelowMin(v)) {
    if (adding) {
      result = PrepareMinValue();
      return true;
    }
    if (rule != 2) return false;
    result = PrepareMaxValue();
    return true;
  }
  if (IsAboveMax(v)) {
    if (!adding) {
      result = PrepareMaxValue();
      return true;
    }
    if (rule != 2) return false;
    result = PrepareMinValue();
    return true;
  }
  if (ValueType() == vtInt) {
    // Exact in 128 bits: no room computation can pass the type's limits.
    const __int128 min = PrepareMinValue().RawInt(), max = PrepareMaxValue().RawInt();
    const __int128 x = v.RawInt(), s = step.RawInt();
    const __int128 sum = x + s;
    if (sum >= min && sum <= max) {
      result = TypedVariant::Int64(static_cast<int64_t>(sum));
      return true;
    }
    if (rule == 0) return false;
    if (rule == 1) {
      result = TypedVariant::Int64(static_cast<int64_t>(sum < min ? min : max));
      return true;
    }
    // One past an end is the other end: positions modulo the range size.
    const __int128 size = max - min + 1;
    // With 0 to 10 the size is 11. From 9 up by 3 the sum is 12 and the offset 1, giving 1. From 0
    // down by 1 the remainder is -1, which the next line lifts to 10.
    __int128 offset = (sum - min) % size;
    if (offset < 0) offset += size;
    result = TypedVariant::Int64(ClampToInt64(min + offset));
    return true;
  }
  const double min = PrepareMinValue().RawReal(), max = PrepareMaxValue().RawReal();
  const double x = v.RawReal(), s = step.RawReal();
  const double sum = x + s;
  if (std::isnan(sum)) return false;  // a step that is no number
  if (sum >= min && sum <= max) {
    result = TypedVariant::Double(sum);
    return true;
  }
  if (rule == 0) return false;
  // A range of zero width cannot wrap, since fmod by zero gives NaN, so it is treated like
  // stopping at the bound.
  if (rule == 1 || !(max > min)) {
    result = TypedVariant::Double(sum < min ? min : max);
    return true;
  }
  // Wrapped by the plain overshoot, reduced into [min, max].
  const double size = max - min;
  double offset = std::fmod(sum - min, size);
  // For the widest ranges the differences can overflow to infinity and fmod then yields NaN; an
  // offset of 0 gives the minimum.
  if (!std::isfinite(offset)) offset = 0;
  if (offset < 0) offset += size;
  double r = min + offset;
  // Rounding in min + offset may pass an end by a hair, and an infinite size may pass it by far,
  // so the result is held inside.
  if (r > max) r = max;
  if (r < min) r = min;
  result = TypedVariant::Double(r);
  return true;
}

void TcxCustomSpinEditProperties::SyncButtonCount() {
  // Adding or deleting a button may report a change that leads back here through DoChanged; the
  // flag stops that recursion.
  if (syncing_buttons_ || !spin_buttons_) return;
  const int wanted = spin_buttons_->ButtonCount();
  if (Buttons()->Count() == wanted) return;
  syncing_buttons_ = true;
  BeginUpdate();
  try {
    while (Buttons()->Count() < wanted) Buttons()->Add();
    while (Buttons()->Count() > wanted) Buttons()->Delete(0);
  } catch (...) {
    // The bracket and the flag are undone on failure too; a flag left set would turn off every
    // later adjustment.
    EndUpdate(false);
    syncing_buttons_ = false;
    throw;
  }
  EndUpdate(false);
  syncing_buttons_ = false;
}

void TcxCustomSpinEditProperties::DoChanged() {
  // The collection is adjusted before the inherited notification, so whoever reacts to it finds
  // the right number of buttons.
  SyncButtonCount();
  TcxCustomMaskEditProperties::DoChanged();
}

// The filer has no zero float: a zero step is written as a True flag of
// its own (unless the ancestor's step is zero too), and reading the flag,
// whatever its value, makes the step zero.
void TcxCustomSpinEditProperties::DefineProperties(cl::TFiler* filer) {
  TcxCustomMaskEditProperties::DefineProperties(filer);
  auto* ancestor = dynamic_cast<TcxCustomSpinEditProperties*>(filer->Ancestor());
  filer->DefineBoolean(
      "ZeroIncrement", [] { return true; }, [this](bool) { SetIncrement(0); },
      increment_ == 0 && (ancestor == nullptr || ancestor->increment_ != 0));
  filer->DefineBoolean(
      "ZeroLargeIncrement", [] { return true; }, [this](bool) { SetLargeIncrement(0); },
      large_increment_ == 0 && (ancestor == nullptr || ancestor->large_increment_ != 0));
}

void TcxCustomSpinEditProperties::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxCustomSpinEditProperties*>(source);
  if (src == nullptr) return TcxCustomMaskEditProperties::Assign(source);
  TcxEditPropertiesUpdate bracket(this);
  // The provider and the value type come before the inherited copy because ValueType(), and with
  // it every conversion and bound, depends on them.
  SetDefaultValuesProvider(src->DefaultValuesProvider());
  value_type_ = src->value_type_;
  AssignedValues()->SetValueType(src->AssignedValues()->ValueType());
  TcxCustomMaskEditProperties::Assign(source);
  can_edit_ = src->can_edit_;
  wrap_values_ = src->wrap_values_;
  exception_on_invalid_input_ = src->exception_on_invalid_input_;
  increment_ = src->increment_;
  large_increment_ = src->large_increment_;
  // Copies the contents only; the button settings object stays this one and keeps reporting to
  // this owner.
  spin_buttons_->Assign(src->spin_buttons_.get());
  use_ctrl_increment_ = src->use_ctrl_increment_;
  OnGetValue = src->OnGetValue;
  Changed();
}

bool TcxCustomSpinEditProperties::IsDisplayValueValid(TypedVariant& display_value, bool edit_focused) {
  // Nothing is rejected here; the point is the conversion in place, which cuts fractions in
  // integer mode and turns NaN into Null.
  if (VariantIsNumeric(display_value)) display_value = VarToCurrentValueType(display_value);
  return true;
}

void TcxCustomSpinEditProperties::ValidateDisplayValue(TypedVariant& display_value, std::string& error_text,
                                                       bool& error, IcxEditValidationTarget* edit) {
  // The control decides the value (typed text or the last good value);
  // settings used without a control convert the text.
  TypedVariant value;
  bool valid = true;
  if (auto* hook = edit != nullptr ? dynamic_cast<IcxSpinEditValueSource*>(edit->ValidationSender()) : nullptr) {
    valid = hook->ValueForValidation(cl::VarToText(display_value), value, error_text);
  } else if (!StrToValue(cl::VarToText(display_value), value)) {
    // Without a control, text that does not convert is an error only under
    // ExceptionOnInvalidInput; otherwise the default quietly takes its place.
    valid = exception_on_invalid_input_ ? false : true;
    if (!valid) error_text = ui::core::cxGetResourceString(&ui::core::cxSSpinEditInvalidNumericValue);
    value = DefaultValue();
  }
  if (!valid) {
    error = true;
  } else {
    // Empty typed text is valid but arrives as Null, which has no place in the range checks that
    // follow.
    if (value.IsNull()) value = DefaultValue();
    // With 0 to 100, an entry of 150 is replaced by 100 when invalid input is tolerated, and is
    // reported as an error when it is not.
    if (!exception_on_invalid_input_) {
      if (IsBelowMin(value)) value = PrepareMinValue();
      if (IsAboveMax(value)) value = PrepareMaxValue();
    } else if (IsBelowMin(value) || IsAboveMax(value)) {
      error = true;
      error_text = "Value out of bounds";
    }
    // On an error the display value keeps what the user entered, so it can be corrected.
    if (!error) display_value = TypedVariant::String(ValueToStr(value, true));
  }
  TcxCustomEditProperties::ValidateDisplayValue(display_value, error_text, error, edit);
}

void TcxCustomSpinEditProperties::PrepareEditValue(const TypedVariant& source, TypedVariant& dest) {
  if (source.VType() == cl::varString || source.VType() == cl::varOleStr) {
    const std::string text = Trim(cl::VarToText(source));
    // Blank text means no value and stays Null, while text that is no number becomes the default.
    if (text.empty()) {
      dest = TypedVariant::Null();
    } else if (!StrToValue(text, dest)) {
      dest = DefaultValue();
    }
    return;
  }
  TcxCustomMaskEditProperties::PrepareEditValue(source, dest);
}

bool TcxCustomSpinEditProperties::IsEditValueValid(TypedVariant& edit_value, bool edit_focused) {
  if (!TcxCustomMaskEditProperties::IsEditValueValid(edit_value, edit_focused)) return false;
  if (edit_value.IsNull() || edit_value.IsEmpty() || VariantIsNumeric(edit_value)) return true;
  const std::string text = Trim(cl::VarToText(edit_value));
  if (text.empty()) return true;
  TypedVariant value;
  if (!StrToValue(text, value)) return false;
  // Being out of range does not make an edit value invalid here: the text is only rewritten in
  // display form. The bounds are applied by ValidateDisplayValue and by the control on exit.
  if (IsBelowMin(value) || IsAboveMax(value)) edit_value = TypedVariant::String(ValueToStr(value, edit_focused));
  return true;
}

}  // namespace ui::editors
