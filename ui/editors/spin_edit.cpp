/*
 * Turns keyboard, wheel and button input into steps of a number shown as text. Every step goes
 * through DoSpin, which asks the settings for the next value, writes it and posts it when
 * ImmediatePost allows. Input handlers raise typing_, ChangeHandler turns that into typed_text_
 * unless writing_text_ marks the change as the control's own, and Value() uses typed_text_ to
 * choose between parsing the text and returning last_good_value_. The repeat timer is created by a
 * button press and dropped by StopAutoRepeat. The unit start registers the settings class and the
 * filter helper, and the stop removes them in reverse order.
 */
#include "ui/editors/spin_edit.h"

#include <cmath>

#include "platform/gui/beep.h"
#include "platform/unit_counter.h"
#include "ui/core/control_services.h"
#include "ui/core/editor_strings.h"
#include "ui/editors/edit_repository.h"
#include "ui/editors/flag_scope.h"
#include "ui/editors/format_settings.h"
#include "ui/editors/regexpr.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {

namespace cl = platform::classlib;
namespace pg = platform::gui;

namespace {

platform::UnitCounter spin_edit_unit_counter;

// The timer's own interval tells the phases apart: a tick that still finds 400 is the first and
// switches to 100, so steps fall at about 0, 400, 500 and 600 ms.
constexpr uint32_t kRepeatDelay = 400;
constexpr uint32_t kRepeatInterval = 100;

// The result doubles as a button index: 1 and 3 step up, 0 and 2 step down, and 2 and 3 use the
// large increment. Callers test for a negative result to recognise other keys.
int SpinKindOfKey(uint16_t key) {
  switch (key) {
    case pg::VK_UP:
      return 1;
    case pg::VK_DOWN:
      return 0;
    case pg::VK_PRIOR:
      return 3;
    case pg::VK_NEXT:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

TcxCustomSpinEdit::TcxCustomSpinEdit(TComponent* owner, bool inplace) : TcxCustomMaskEdit(owner, inplace) {}

// The timer's callback captures this, so the timer goes before anything else in the control is
// torn down.
TcxCustomSpinEdit::~TcxCustomSpinEdit() { timer_.reset(); }

void TcxCustomSpinEdit::Initialize() {
  TcxCustomMaskEdit::Initialize();
  // Gives the control a numeric fallback before any input. The default is zero moved into the
  // bounds, so a minimum of 5 starts it at 5.
  last_good_value_ = ActiveProperties()->DefaultValue();
}

TcxEditPropertiesClass TcxCustomSpinEdit::GetPropertiesClass() {
  return EditPropertiesClassOf<TcxCustomSpinEditProperties>();
}

// The unchecked cast relies on GetPropertiesClass naming a class derived from
// TcxCustomSpinEditProperties; an override has to keep to that.
TcxCustomSpinEditProperties* TcxCustomSpinEdit::ActiveProperties() const {
  return static_cast<TcxCustomSpinEditProperties*>(TcxCustomEdit::ActiveProperties());
}

TcxCustomSpinEditProperties* TcxCustomSpinEdit::Properties() const {
  return static_cast<TcxCustomSpinEditProperties*>(TcxCustomEdit::Properties());
}

// ---- Value

bool TcxCustomSpinEdit::CheckedConvert(const std::string& text, TypedVariant& value, std::string& error_text,
                                       bool raise) {
  TcxCustomSpinEditProperties* p = ActiveProperties();
  error_text.clear();
  // Empty text is valid and gives Null without touching last_good_value_; Value() later turns that
  // Null into the default.
  if (text.empty()) {
    value = TypedVariant::Null();
    return true;
  }
  bool error = !p->StrToValue(text, value);
  // Handlers see only text that StrToValue refused, and may supply a value and clear the error.
  // The control's own settings come first, then the active ones if they are another object, so
  // that one settings object is not asked twice.
  if (error) {
    TcxCustomSpinEditProperties* own = Properties();
    if (own->OnGetValue) own->OnGetValue(this, text, value, error_text, error);
    if (p != own && p->OnGetValue) p->OnGetValue(this, text, value, error_text, error);
  }
  if (error) {
    if (error_text.empty()) error_text = ui::core::cxGetResourceString(&ui::core::cxSSpinEditInvalidNumericValue);
    // Without ExceptionOnInvalidInput the caller gets false and an empty message, with the last
    // good value in place of the text's. The throw below happens before value is replaced.
    if (!p->ExceptionOnInvalidInput()) error_text.clear();
    if (raise && p->ExceptionOnInvalidInput()) throw EcxEditError(error_text);
    value = last_good_value_;
  } else {
    // A handler may return any variant type, so the result is brought to the value type first;
    // only a number then becomes the new fallback.
    value = p->VarToCurrentValueType(value);
    if (!VariantIsNumeric(value) && !value.IsNull()) {
      // A handler's value that is no number: the last good one.
      value = last_good_value_;
    } else if (!value.IsNull()) {
      last_good_value_ = value;
    }
  }
  return !error;
}

TypedVariant TcxCustomSpinEdit::Value() {
  TcxCustomSpinEditProperties* p = ActiveProperties();
  TypedVariant result;
  if (EditFocused()) {
    if (typed_text_) {
      std::string error_text;
      // Raising is on here, so reading the value of a focused control can throw EcxEditError while
      // its typed text is invalid.
      CheckedConvert(Text(), result, error_text, true);
    } else {
      result = last_good_value_;
    }
  } else {
    const TypedVariant edit_value = EditValue();
    if (VariantIsNumeric(edit_value)) {
      result = edit_value;
    } else if (edit_value.VType() == cl::varString || edit_value.VType() == cl::varOleStr) {
      if (!p->StrToValue(cl::VarToText(edit_value), result)) result = p->DefaultValue();
    } else {
      result = p->DefaultValue();
    }
  }
  // Checked on both sides of the conversion: the first test catches Null from empty typed text,
  // the second catches a conversion that itself gives Null, as it does for NaN.
  if (!VariantIsNumeric(result)) result = p->DefaultValue();
  result = p->VarToCurrentValueType(result);
  if (!VariantIsNumeric(result)) result = p->DefaultValue();
  return result;
}

void TcxCustomSpinEdit::SetValue(const TypedVariant& value) {
  if (!VariantIsNumeric(value)) return;
  TypedVariant v = value;
  // The check works on a copy because it converts its argument in place, and it can leave Null
  // there, hence the second number test.
  if (!ActiveProperties()->IsDisplayValueValid(v, EditFocused())) return;
  if (!VariantIsNumeric(v)) return;
  // Both fields are set before SetEditValue, so a read of Value() on a focused control during that
  // call already gives the new number.
  last_good_value_ = v;
  typed_text_ = false;
  SetEditValue(v);
}

bool TcxCustomSpinEdit::ValueForValidation(const std::string& text, TypedVariant& value, std::string& error_text) {
  // Text that was not typed is not parsed again, so whatever formatting left out of the display
  // cannot change the stored number.
  if (!typed_text_) {
    value = last_good_value_;
    return true;
  }
  const bool valid = CheckedConvert(text, value, error_text, false);
  // Invalid input that is no error shows the last good value.
  return valid || !ActiveProperties()->ExceptionOnInvalidInput();
}

void TcxCustomSpinEdit::ChangeHandler(TObject* sender) {
  // Decided before the inherited handler runs, so that code it calls reads Value() from the right
  // source. typing_ is used up here, which keeps one keystroke from marking a later change as
  // typed.
  typed_text_ = typing_ && !writing_text_;
  typing_ = false;
  TcxCustomMaskEdit::ChangeHandler(sender);
}

void TcxCustomSpinEdit::EnterEdit() {
  // The value at entry becomes the fallback, and with typed_text_ cleared the focused editor
  // returns it until the user types.
  last_good_value_ = Value();
  typed_text_ = false;
  TcxCustomMaskEdit::EnterEdit();
}

void TcxCustomSpinEdit::InternalPostEditValue() {
  // The posted text's value is the one to fall back to from now on.
  TcxCustomSpinEditProperties* p = ActiveProperties();
  const std::string text = Text();
  TypedVariant display = TypedVariant::String(text);
  TypedVariant value;
  // Text that does not convert, empty text included, gives the default here and not the previous
  // good value.
  if (!p->IsDisplayValueValid(display, EditFocused()) || !p->StrToValue(text, value)) value = p->DefaultValue();
  value = p->VarToCurrentValueType(value);
  if (VariantIsNumeric(value)) last_good_value_ = value;
  TcxCustomMaskEdit::InternalPostEditValue();
}

// ---- Spinning

void TcxCustomSpinEdit::DoSpin(int kind) {
  // The lock is released by hand on each way out: two early returns, the normal end and the catch
  // block. A new exit needs its own release.
  LockChangeEvents(true);
  try {
    // Handlers run during a step may destroy the control. The shared flag outlives it and tells
    // whether the final unlock may still touch the object.
    const std::shared_ptr<const bool> alive = AliveFlag();
    if (!DoEditing()) {
      LockChangeEvents(false);
      return;
    }
    TcxCustomSpinEditProperties* p = ActiveProperties();
    TypedVariant new_value;
    // A false result means the range rule refuses the step; the text and the fallback stay as they
    // were.
    if (!p->CalculateNewValue(Value(), kind, new_value)) {
      LockChangeEvents(false);
      return;
    }
    const std::string old_text = Text();
    const std::string new_text = p->ValueToStr(new_value, EditFocused());
    last_good_value_ = new_value;
    {
      // Keeps ChangeHandler from marking this text as typed even if a key press raised typing_, so
      // Value() returns new_value itself and not a reading of its formatted text.
      FlagScope writing(writing_text_, true);
      if (EditFocused()) {
        InternalSetDisplayValue(TypedVariant::String(new_text));
      } else {
        SetInternalEditValue(new_value);
      }
    }
    // Also clears the mark of earlier typing when the step ran no change handler.
    typed_text_ = false;
    // A step that ends on the same text neither marks the control modified nor posts. With a
    // maximum of 10 and the rule that stops at the bound, stepping up from 10 gives 10 again.
    if (Text() != old_text) {
      SetModified(true);
      if (EditFocused()) SetModifiedAfterEnter(true);
      SetSelStart(static_cast<int>(Text().size()));
      if (p->ImmediatePost() && CanPostEditValue() && ValidateEdit(true)) PostEditValue();
    }
    if (*alive) LockChangeEvents(false);
  } catch (...) {
    LockChangeEvents(false);
    throw;
  }
}

void TcxCustomSpinEdit::RepaintButtons() {
  if (HandleAllocated()) Invalidate();
}

void TcxCustomSpinEdit::SetKeyboardArrow(int value) {
  // A held key sends repeated key-downs; the comparison spares a repaint for each of them.
  if (keyboard_arrow_ == value) return;
  keyboard_arrow_ = value;
  RepaintButtons();
}

void TcxCustomSpinEdit::StartAutoRepeat() {
  if (ActiveProperties()->ReadOnly() || InnerTextEdit() == nullptr) return;
  // A fresh timer, not the old one, makes each press begin with the long delay again.
  timer_.reset();
  timer_ = std::make_unique<ui::core::TcxTimer>(nullptr);
  timer_->SetInterval(kRepeatDelay);
  timer_->SetOnTimer([this](TObject*) { AutoRepeatTick(); });
}

void TcxCustomSpinEdit::AutoRepeatTick() {
  if (timer_ && timer_->Interval() == kRepeatDelay) timer_->SetInterval(kRepeatInterval);
  const int pressed = PressedButton();
  // Indexes above 3 belong to buttons that are not spin buttons; while none of the four is pressed
  // the timer ticks without stepping.
  if (pressed >= 0 && pressed <= 3) DoSpin(pressed);
}

// Also serves as a plain reset when nothing is repeating, which is how KeyDown, KeyUp and DoExit
// use it.
void TcxCustomSpinEdit::StopAutoRepeat() {
  timer_.reset();
  ResetPressedButton();
  SetKeyboardArrow(0);
  if (MouseCapture()) SetMouseCapture(false);
  RepaintButtons();
}

// ---- Keys

void TcxCustomSpinEdit::KeyDown(uint16_t& key, pg::TShiftState shift) {
  TcxCustomSpinEditProperties* p = ActiveProperties();
  const int kind = SpinKindOfKey(key);
  // With UseCtrlIncrement on and Ctrl up, the key falls through to the inherited handling further
  // down.
  if (kind >= 0 && (!p->UseCtrlIncrement() || (shift & pg::ssCtrl) != 0)) {
    // Text the inner control will not take directly (read-only) may still
    // change once editing is allowed; a refusal leaves the key untouched.
    IcxCustomInnerEdit* inner = InnerEdit();
    if (inner != nullptr && inner->GetReadOnly() && !DoEditing()) return;
    SetKeyboardArrow(kind + 1);
    if (MouseCapture()) SetMouseCapture(false);
    DoSpin(kind);
    key = 0;
    return;
  }
  if (kind < 0) StopAutoRepeat();
  // Escape does not raise the mark, so a text change it causes is not taken as typed by this key.
  if (key != pg::VK_ESCAPE) typing_ = true;
  // Delete and Shift+Insert produce no printable character for KeyPress to refuse, so the CanEdit
  // rule is applied to them here.
  if (!p->CanEdit() && (key == pg::VK_DELETE || (key == pg::VK_INSERT && (shift & pg::ssShift) != 0))) {
    if (p->BeepOnError()) pg::MessageBeep(0);
    key = 0;
    return;
  }
  TcxCustomMaskEdit::KeyDown(key, shift);
}

void TcxCustomSpinEdit::KeyUp(uint16_t& key, pg::TShiftState shift) {
  // A key that changed no text leaves the mark up; dropping it stops a later change made by code
  // from counting as typed.
  typing_ = false;
  const int kind = SpinKindOfKey(key);
  TcxCustomMaskEdit::KeyUp(key, shift);
  if (kind >= 0) StopAutoRepeat();
}

bool TcxCustomSpinEdit::IsCharAccepted(char c) {
  TcxCustomSpinEditProperties* p = ActiveProperties();
  const auto u = static_cast<unsigned char>(c);
  // With a handler to interpret the text, any character may be meaningful, so no filter applies.
  if (p->CanEdit() && (p->OnGetValue || Properties()->OnGetValue)) return true;
  bool accepted;
  if (p->ValueType() == vtFloat) {
    // The decimal separator is the editors' locale setting (the one the
    // conversion reads), not the process locale's.
    accepted = ui::core::IsNumericChar(c, 0) || c == cxFormatSettings().DecimalSeparator || c == 'e' || c == 'E';
  } else {
    accepted = ui::core::IsNumericChar(c, 0) || c == 'e' || c == 'E';
  }
  if (u < 32 || p->IsValidCharInSet(c)) accepted = true;
  // With CanEdit off, printable characters and backspace are refused, while other control
  // characters still pass.
  if (!p->CanEdit() && accepted && (u >= 32 || c == '\b')) accepted = false;
  return accepted;
}

void TcxCustomSpinEdit::KeyPress(char& key) {
  // Either key enters the locale's separator: where that is a comma, pressing the point types a
  // comma.
  if (key == '.' || key == ',') key = cxFormatSettings().DecimalSeparator;
  const auto u = static_cast<unsigned char>(key);
  // Control characters other than backspace, such as Ctrl+C (code 3), skip the filter and go
  // straight to the inherited handler.
  if (u >= 32 || key == '\b' || key == '.') {
    if (!IsCharAccepted(key)) {
      key = 0;
      pg::MessageBeep(0);
      return;
    }
    typing_ = true;
  }
  TcxCustomMaskEdit::KeyPress(key);
}

// ---- Mouse

bool TcxCustomSpinEdit::DoMouseWheel(pg::TShiftState shift, int delta, TPoint mouse_pos) {
  // A wheel the text editor's own handling took (scrolling, stepping
  // lookup items) is not a spin as well.
  if (TcxCustomMaskEdit::DoMouseWheel(shift, delta, mouse_pos)) return true;
  if (delta == 0) return false;
  // Only the sign counts, so a delta of 240 makes one small step just as 120 does.
  DoSpin(delta < 0 ? 0 : 1);
  return true;
}

void TcxCustomSpinEdit::MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  TcxCustomMaskEdit::MouseDown(button, shift, x, y);
  if (button != pg::mbLeft) return;
  // Capture brings the release to this control even when the pointer has left it by then, so the
  // repeat can end.
  SetMouseCapture(true);
  const int pressed = PressedButton();
  // PressedButton is read after the inherited handler has seen the press. A spin arrow still held
  // on the keyboard blocks the mouse step.
  if (keyboard_arrow_ == 0 && pressed >= 0 && pressed <= 3) {
    DoSpin(pressed);
    StartAutoRepeat();
  }
}

void TcxCustomSpinEdit::MouseUp(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  TcxCustomMaskEdit::MouseUp(button, shift, x, y);
  if (PressedButton() < 0) StopAutoRepeat();
}

void TcxCustomSpinEdit::MouseMove(pg::TShiftState shift, int x, int y) {
  TcxCustomMaskEdit::MouseMove(shift, x, y);
  // Moving onto another button keeps the repeat going, since the index is still not negative.
  if (timer_ && GetButtonIndexAt({x, y}) < 0) StopAutoRepeat();
}

// ---- Leaving

void TcxCustomSpinEdit::DoExit() {
  StopAutoRepeat();
  TcxCustomMaskEdit::DoExit();
  // Still being focused means the exit did not take place, so the value is left unbounded.
  if (EditFocused()) return;
  TcxCustomSpinEditProperties* p = ActiveProperties();
  const TypedVariant v = Value();
  TypedVariant bound;
  if (p->IsBelowMin(v)) {
    bound = p->PrepareMinValue();
  } else if (p->IsAboveMax(v)) {
    bound = p->PrepareMaxValue();
  } else {
    return;
  }
  // Typed numbers may lie outside the range until now. With a maximum of 100, an edit value of 150
  // becomes 100 here, and the flag keeps that write from counting as typed.
  FlagScope writing(writing_text_, true);
  SetValue(bound);
}

// ---- Wrapped text changes

void TcxCustomSpinEdit::CutToClipboard() {
  if (EditFocused() && !ActiveProperties()->CanEdit()) return;
  // The mark makes the text change caused by the cut count as typed, so Value() parses the
  // remaining text. Paste and ClearSelection do the same.
  FlagScope typing(typing_, true);
  TcxCustomMaskEdit::CutToClipboard();
}

void TcxCustomSpinEdit::PasteFromClipboard() {
  if (EditFocused() && !ActiveProperties()->CanEdit()) return;
  FlagScope typing(typing_, true);
  TcxCustomMaskEdit::PasteFromClipboard();
}

void TcxCustomSpinEdit::ClearSelection() {
  if (EditFocused() && !ActiveProperties()->CanEdit()) return;
  FlagScope typing(typing_, true);
  TcxCustomMaskEdit::ClearSelection();
}

// ---- Published control

TcxSpinEdit::TcxSpinEdit(TComponent* owner, bool inplace) : TcxCustomSpinEdit(owner, inplace) { Initialize(); }

TcxEditPropertiesClass TcxSpinEdit::GetPropertiesClass() {
  return EditPropertiesClassOf<TcxSpinEditProperties>();
}

TcxSpinEditProperties* TcxSpinEdit::Properties() const {
  return static_cast<TcxSpinEditProperties*>(TcxCustomSpinEdit::Properties());
}

void TcxSpinEdit::SetProperties(TcxSpinEditProperties* value) { Properties()->Assign(value); }

// Defined beside the control because the settings source does not include the control's header.
TClass TcxCustomSpinEditProperties::GetContainerClass() const { return TcxSpinEdit::StaticClass(); }

// ---- Filter helper

const TcxFilterSpinEditHelper* TcxFilterSpinEditHelper::Instance() {
  static const TcxFilterSpinEditHelper instance;
  return &instance;
}

TcxFilterOperators TcxFilterSpinEditHelper::GetSupportedFilterOperators(TcxCustomEditProperties*,
                                                                        TcxValueTypeClass, bool extended) const {
  TcxFilterOperators result = FilterOperatorRange(1, 6) | FilterOperator(9) | FilterOperator(10);
  if (extended) result |= FilterOperatorRange(11, 14);
  return result;
}

void TcxFilterSpinEditHelper::InitializeProperties(TcxCustomEditProperties* properties, TcxCustomEditProperties* source,
                                                   bool keep_buttons) const {
  TcxFilterMaskEditHelper::InitializeProperties(properties, source, keep_buttons);
  // Comes after the inherited setup so that a CanEdit copied from the source settings cannot
  // switch typing off in the filter row.
  if (auto* p = dynamic_cast<TcxCustomSpinEditProperties*>(properties)) p->SetCanEdit(true);
}

// ---- Unit

void StartSpinEditUnit() {
  // The counter lets nested starts pass without registering twice; the stop is guarded in the same
  // way.
  if (!spin_edit_unit_counter.Start()) return;
  GetRegisteredEditProperties()->Register(TcxSpinEditProperties::StaticClass(),
                                          ui::core::cxGetResourceString(&ui::core::scxSEditRepositorySpinItem));
  FilterEditsController()->Register(TcxSpinEditProperties::StaticClass(), TcxFilterSpinEditHelper::Instance());
}

void StopSpinEditUnit() {
  if (!spin_edit_unit_counter.Stop()) return;
  UnregisterFilterEditHelper(TcxSpinEditProperties::StaticClass(), TcxFilterSpinEditHelper::Instance());
  GetRegisteredEditProperties()->Unregister(TcxSpinEditProperties::StaticClass());
}

}  // namespace ui::editors
