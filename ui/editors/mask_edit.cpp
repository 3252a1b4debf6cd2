/*
 * Runs a text editor whose typing, pasting and value go through an input mask. The editor owns one
 * mode object for the current mask kind and is its host: key, mouse and clipboard handlers consult
 * the mode, which acts on the box through the host methods. Two flags separate the mode's work
 * from the user's: own_change_ covers text and selection changes, sending_ covers keys sent to the
 * box. Initialize makes the first mode, and PropertiesChanged later replaces or reconfigures it.
 * The mode keeps its own idea of the text, so code that changes the box from outside must hand it
 * the new text.
 */
#include "ui/editors/mask_edit.h"

#include "platform/gui/beep.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/window_services.h"
#include "platform/unit_counter.h"
#include "ui/core/editor_strings.h"
#include "ui/core/resource_strings.h"
#include "ui/editors/edit_style.h"
#include "ui/editors/flag_scope.h"
#include "ui/editors/mask_edit_keys.h"

namespace ui::editors {

namespace pg = platform::gui;
namespace cl = platform::classlib;

namespace {

platform::UnitCounter mask_edit_unit_counter;

}  // namespace

// Leaves the mode unmade. A virtual call made here would not reach a derived class, for instance
// its GetPropertiesClass, so the derived constructor calls Initialize, as TcxMaskEdit does.
TcxCustomMaskEdit::TcxCustomMaskEdit(TComponent* owner, bool inplace) : TcxCustomTextEdit(owner, inplace) {}

TcxCustomMaskEdit::~TcxCustomMaskEdit() = default;

void TcxCustomMaskEdit::Initialize() {
  // An existing mode makes a second call harmless. While the base call below runs there is no mode
  // yet, so a settings change during it takes the plain path in PropertiesChanged.
  if (mode_) return;
  TcxCustomTextEdit::Initialize();
  // A standard mode first, whatever MaskKind says: the first settings
  // change brings the mode to its kind and applies the mask.
  mode_ = CreateMaskEditMode(emkStandard, this, ActiveProperties()->ModeProperties());
  mode_->SetShift(false);
  kept_edit_text_ = mode_->GetEmptyString();
  // Remembered so that PropertiesChanged can tell when the letter case has changed.
  mode_char_case_ = ActiveProperties()->CharCase();
}

TcxEditPropertiesClass TcxCustomMaskEdit::GetPropertiesClass() {
  return EditPropertiesClassOf<TcxCustomMaskEditProperties>();
}

TcxCustomMaskEditProperties* TcxCustomMaskEdit::ActiveProperties() const {
  return static_cast<TcxCustomMaskEditProperties*>(TcxCustomEdit::ActiveProperties());
}

TcxCustomMaskEditProperties* TcxCustomMaskEdit::Properties() const {
  return static_cast<TcxCustomMaskEditProperties*>(TcxCustomEdit::Properties());
}

// False until Initialize has made the mode. The methods below choose between masked and plain
// behaviour by it, and may use mode_ without a test once it is true.
bool TcxCustomMaskEdit::IsMasked() const {
  TcxCustomMaskEditProperties* p = ActiveProperties();
  return mode_ && p != nullptr && p->IsMasked();
}

bool TcxCustomMaskEdit::CanAutoWidth() {
  return ActiveProperties()->EditMask().empty() && TcxCustomTextEdit::CanAutoWidth();
}

// The previous mode and what it knew of mask and text are gone after this, so the caller has to
// set the mask and synchronize again, as PropertiesChanged does.
void TcxCustomMaskEdit::CreateMode(TcxEditMaskKind kind) {
  mode_ = CreateMaskEditMode(kind, this, ActiveProperties()->ModeProperties());
}

// ---- The host

std::string TcxCustomMaskEdit::InnerText() const {
  TcxCustomInnerTextEdit* inner = InnerTextEdit();
  return inner != nullptr ? inner->Text() : std::string();
}

int TcxCustomMaskEdit::SelStart() const { return InnerEdit() != nullptr ? InnerEdit()->GetSelStart() : 0; }

int TcxCustomMaskEdit::SelLength() const { return InnerEdit() != nullptr ? InnerEdit()->GetSelLength() : 0; }

int TcxCustomMaskEdit::CaretPos() const {
  TcxCustomInnerTextEdit* inner = InnerTextEdit();
  return inner != nullptr ? inner->CaretPos() : 0;
}

// Keeps the caret where it was, or at the end of a shorter text: caret 5 and a new text of 3
// characters give caret 3. Because of own_change_, InnerEditChanged does not report this to the
// mode as a change from outside.
void TcxCustomMaskEdit::SetInnerText(const std::string& text) {
  TcxCustomInnerTextEdit* inner = InnerTextEdit();
  if (inner == nullptr) return;
  FlagScope own(own_change_);
  const int caret = inner->CaretPos();
  inner->SetText(text);
  inner->SetSelStart(std::min(caret, static_cast<int>(text.size())));
  inner->Invalidate();
}

void TcxCustomMaskEdit::SetSelStart(int pos) {
  FlagScope own(own_change_);
  if (InnerEdit() != nullptr) InnerEdit()->SetSelStart(pos);
}

void TcxCustomMaskEdit::SetSelLength(int length) {
  FlagScope own(own_change_);
  if (InnerEdit() != nullptr) InnerEdit()->SetSelLength(length);
}

// Gives the box a key on the mode's behalf. sending_ makes KeyDown, KeyPress and KeyUp ignore the
// key if it comes round to this editor, and own_change_ marks what the key does to the text.
void TcxCustomMaskEdit::SendKeyDown(uint16_t key, pg::TShiftState shift) {
  if (InnerEdit() == nullptr) return;
  FlagScope sending(sending_);
  FlagScope own(own_change_);
  // The box reads Shift and Ctrl from the key state: the sent key carries
  // the given ones, whatever the user holds.
  const bool shift_down = pg::GetKeyState(pg::VK_SHIFT) < 0;
  const bool ctrl_down = pg::GetKeyState(pg::VK_CONTROL) < 0;
  pg::SetKeyDown(pg::VK_SHIFT, (shift & pg::ssShift) != 0);
  pg::SetKeyDown(pg::VK_CONTROL, (shift & pg::ssCtrl) != 0);
  // The user's real Shift and Ctrl states are put back on both ways out; otherwise an exception
  // would leave the keys looking held or released when they are not.
  try {
    InnerEdit()->CallDefWndProc(pg::WM_KEYDOWN, key, 0);
  } catch (...) {
    pg::SetKeyDown(pg::VK_SHIFT, shift_down);
    pg::SetKeyDown(pg::VK_CONTROL, ctrl_down);
    throw;
  }
  pg::SetKeyDown(pg::VK_SHIFT, shift_down);
  pg::SetKeyDown(pg::VK_CONTROL, ctrl_down);
}

// The unsigned cast keeps characters above 127 from being sign-extended: byte 0xE9 is sent as 233.
void TcxCustomMaskEdit::SendChar(char c) {
  if (InnerEdit() == nullptr) return;
  FlagScope sending(sending_);
  FlagScope own(own_change_);
  InnerEdit()->CallDefWndProc(pg::WM_CHAR, static_cast<uint8_t>(c), 0);
}

// Without an inner control every character passes. The character goes by reference, so the inner
// control may also replace it.
bool TcxCustomMaskEdit::IsCharValidForPos(char& c, int pos) {
  return InnerEdit() == nullptr || InnerEdit()->IsCharValidForPos(c, pos);
}

void TcxCustomMaskEdit::Beep() { pg::MessageBeep(0); }

bool TcxCustomMaskEdit::Focused() const { return IsFocused(); }

bool TcxCustomMaskEdit::CanProcessKeys() const { return !IsDestroyingEdit() && InnerEdit() != nullptr; }

bool TcxCustomMaskEdit::KeyDownAllowed(uint16_t key, pg::TShiftState shift) {
  // Delete changes the text: not in a read-only editor.
  if (key == pg::VK_DELETE && IsEditReadOnly()) return false;
  return KeyDownHook(key, shift);
}

// A hook can refuse a character by its answer or by setting it to 0; both count as a refusal.
bool TcxCustomMaskEdit::KeyPressAllowed(char& c) { return KeyPressHook(c) && c != 0; }

std::string TcxCustomMaskEdit::DisplayValueText() const { return InnerText(); }

void TcxCustomMaskEdit::SetDisplayValueText(const std::string& text) {
  TcxCustomTextEdit::InternalSetDisplayValue(TypedVariant::String(text));
}

void TcxCustomMaskEdit::SetInternalEditValue(const std::string& value) {
  TcxCustomEdit::SetInternalEditValue(TypedVariant::String(value));
}

// ---- Text and value

void TcxCustomMaskEdit::RecomputeKeptEditText() {
  const std::string text = InnerText();
  // With a mask the mode derives the value from the shown text; without one the text is the value.
  // InternalGetEditingValue hands out this kept copy, so it must be renewed whenever the text
  // changes.
  kept_edit_text_ = IsMasked() ? mode_->GetEditValue(text) : text;
}

void TcxCustomMaskEdit::ChangeHandler(TObject* sender) {
  // Comes before the base handler, so that anyone it notifies who asks for the editing value gets
  // the new one.
  RecomputeKeptEditText();
  TcxCustomTextEdit::ChangeHandler(sender);
}

TypedVariant TcxCustomMaskEdit::InternalGetEditingValue() {
  if (!IsMasked()) return TcxCustomTextEdit::InternalGetEditingValue();
  return TypedVariant::String(kept_edit_text_);
}

// An unfocused standard mask may show text that needs no conversion: either the literals belong to
// the value, or DoApplyDisplayValue has already put the bare value in the box. Such text is taken
// as it stands. In the other cases, such as a focused editor or another mask kind, the mode
// derives the value from the text.
TypedVariant TcxCustomMaskEdit::EditValueOfText(const std::string& text) {
  if (!IsMasked()) return TcxCustomTextEdit::EditValueOfText(text);
  TcxCustomMaskEditProperties* p = ActiveProperties();
  if (!IsFocused() && mode_->MaskKind() == emkStandard) {
    auto* standard = static_cast<TcxMaskEditStandardMode*>(mode_.get());
    if (standard->Mask().SaveLiterals() || !p->AlwaysShowBlanksAndLiterals()) {
      return TcxCustomTextEdit::EditValueOfText(text);
    }
  }
  return TypedVariant::String(mode_->GetEditValue(text));
}

void TcxCustomMaskEdit::DoApplyDisplayValue(const TypedVariant& value) {
  // During loading the text goes in unformatted; Loaded applies the mask afterwards.
  if (!IsMasked() || IsLoadingEdit()) {
    TcxCustomTextEdit::DoApplyDisplayValue(value);
    return;
  }
  const std::string text = cl::VarToText(value);
  std::string shown;
  if (!IsFocused() && mode_->MaskKind() == emkStandard) {
    // An unfocused standard mask shows blanks and literals only when the properties ask for them
    // at all times, else the bare value. EditValueOfText relies on the same distinction on the way
    // back.
    shown =
        ActiveProperties()->AlwaysShowBlanksAndLiterals() ? mode_->GetFormattedText(text) : mode_->GetEditValue(text);
  } else {
    shown = mode_->GetFormattedText(text);
  }
  TcxCustomTextEdit::DoApplyDisplayValue(TypedVariant::String(shown));
  // Read from the box and not from the local text, so the mode holds what the box really took.
  mode_->SetText(InnerText());
}

void TcxCustomMaskEdit::SynchronizeDisplayValue() {
  TcxCustomTextEdit::SynchronizeDisplayValue();
  // The base may have put another text in the box; the mode's next key would otherwise work on the
  // old one.
  if (IsMasked()) mode_->SetText(InnerText());
}

// ---- Keys

void TcxCustomMaskEdit::KeyDown(uint16_t& key, pg::TShiftState shift) {
  // The key comes from SendKeyDown or SendChar, and the mode has dealt with it already; handling
  // it here would run it through the mode a second time.
  if (sending_) return;
  TcxCustomTextEdit::KeyDown(key, shift);
}

void TcxCustomMaskEdit::KeyPress(char& key) {
  if (sending_) return;
  TcxCustomTextEdit::KeyPress(key);
}

void TcxCustomMaskEdit::KeyUp(uint16_t& key, pg::TShiftState shift) {
  if (sending_) return;
  TcxCustomTextEdit::KeyUp(key, shift);
}

void TcxCustomMaskEdit::DoEditKeyDown(uint16_t& key, pg::TShiftState shift) {
  if (IsMasked()) {
    mode_->SetShift((shift & pg::ssShift) != 0);
    const std::shared_ptr<const bool> alive = AliveFlag();
    // False means that the key ends here. On true the key, which the mode may have changed, goes
    // on to the text editor's own handling.
    if (!MaskEditKeyDown(*mode_, *this, key, shift)) return;
    // Hooks run while the mode handles the key and may close the editor, so no member is touched
    // before this test.
    if (!*alive) return;
    // Shift+Delete over a selection is the editor's cut; without one the
    // mode took it as Backspace, and what it passes on is the box's own
    // backspace (never a cut, which would delete once more).
    if (key == pg::VK_DELETE && (shift & pg::ssShift) != 0) {
      // Cleared first, so that the caller takes the key as consumed and the box does not carry out
      // a Delete of its own.
      key = 0;
      if (SelLength() > 0) {
        CutToClipboard();
      } else {
        SendChar(8);
      }
      return;
    }
  }
  TcxCustomTextEdit::DoEditKeyDown(key, shift);
}

void TcxCustomMaskEdit::DoEditKeyPress(char& key) {
  if (IsMasked()) {
    const std::shared_ptr<const bool> alive = AliveFlag();
    if (!MaskEditKeyPress(*mode_, *this, key)) return;
    // The mode may accept a character and still set it to 0, having entered it itself; then
    // nothing is left for the text editor to do.
    if (!*alive || key == 0) return;
  }
  TcxCustomTextEdit::DoEditKeyPress(key);
}

// ---- Mouse and inner changes

void TcxCustomMaskEdit::MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  if (button == pg::mbLeft && IsMasked()) mode_->ClickHook();
  TcxCustomTextEdit::MouseDown(button, shift, x, y);
}

// A change the mode did not make is reported to it as a click is, since text or caret may have
// moved without its knowledge.
void TcxCustomMaskEdit::InnerEditChanged() {
  if (!own_change_ && IsMasked()) mode_->ClickHook();
}

bool TcxCustomMaskEdit::HandleInnerControlMessage(pg::TMessage& m) {
  if (m.Msg != pg::WM_UNDO) return TcxCustomTextEdit::HandleInnerControlMessage(m);
  // After the box undid its last change, the mode takes its text again.
  TcxCustomTextEdit::HandleInnerControlMessage(m);
  if (InnerEdit() != nullptr) {
    InnerEdit()->CallDefWndProc(pg::WM_UNDO, m.WParam, m.LParam);
    if (mode_) mode_->SetText(InnerText());
  }
  // True stops the inner control from passing the message on; the box has had its undo above and
  // would otherwise get it twice.
  return true;
}

// ---- Clipboard

void TcxCustomMaskEdit::PasteFromClipboard() {
  if (!IsMasked()) {
    TcxCustomTextEdit::PasteFromClipboard();
    return;
  }
  if (!pg::Clipboard()->HasFormat(pg::CF_TEXT) || InnerEdit() == nullptr || !IsFocused()) return;
  // Checked before the mode prepares (it moves the selection): a refused
  // paste leaves text, caret and selection as they were.
  {
    // DoEditing is asked with UserChange raised, as for typing, and the flag gets its old value
    // back whatever the answer, on an exception too.
    const bool saved = UserChange();
    SetUserChange(true);
    bool allowed = false;
    try {
      allowed = DoEditing();
    } catch (...) {
      SetUserChange(saved);
      throw;
    }
    SetUserChange(saved);
    if (!allowed) return;
  }
  std::string text = pg::Clipboard()->AsText();
  // The box holds a single line, so only the first is pasted: "12", a line break and "34" give
  // "12". A text that begins with a line break becomes empty.
  const size_t cut = text.find_first_of("\r\n");
  if (cut != std::string::npos) text.resize(cut);
  // Set before the mode prepares, so that it knows how much is coming, and back to 0 once the
  // paste is over, since the length belongs to this paste alone.
  mode_->SetPendingPasteLength(static_cast<int>(text.size()));
  mode_->PrePasteFromClipboard();
  {
    // Marks the insertion as the editor's own, so that InnerEditChanged does not report a click to
    // the mode between its two paste steps.
    FlagScope own(own_change_);
    InnerEdit()->SetSelText(text);
  }
  mode_->AfterPasteFromClipboard();
  mode_->SetPendingPasteLength(0);
}

void TcxCustomMaskEdit::CutToClipboard() {
  if (!IsMasked()) {
    TcxCustomTextEdit::CutToClipboard();
    return;
  }
  // As in the text editor: only a focused editor that allows editing, and
  // only what is selected (the mode's Delete alone would take the character
  // at the caret).
  if (InnerEdit() == nullptr || !IsFocused() || SelLength() == 0 || !DoEditing()) return;
  // The copy comes first, as the deletion takes the selection away. When PressDelete answers true,
  // the removal is left to the box, which gets a backspace (8) for it.
  InnerEdit()->CallDefWndProc(pg::WM_COPY, 0, 0);
  if (mode_->PressDelete()) SendChar(8);
}

// ---- Settings

void TcxCustomMaskEdit::PropertiesChanged(TcxCustomEditProperties* sender) {
  TcxCustomMaskEditProperties* p = ActiveProperties();
  if (!mode_ || p == nullptr) {
    TcxCustomTextEdit::PropertiesChanged(sender);
    return;
  }
  // The steps below write to the properties themselves. The lock holds back the notices this would
  // cause, and must be released on both ways out.
  p->LockChanged(true);
  bool kind_changed = false, mask_changed = false, case_changed = false;
  try {
    // 1.
    const std::string mask = p->EditMask();
    // The three differences are worked out before anything is altered, because step 2 replaces the
    // mode they are compared with. A format change counts as a mask change even when the mask text
    // is the same.
    mask_changed = mask != mode_->EditMask() || p->FormatChanging();
    kind_changed = mode_->MaskKind() != p->MaskKind();
    case_changed = p->CharCase() != mode_char_case_;
    // 2.
    if (kind_changed) {
      const TcxEditMaskKind previous = mode_->MaskKind();
      CreateMode(p->MaskKind());
      p->MaskKindSwitchedFrom(previous);
      // The mask is read again here, since the properties have just been told of the kind switch
      // and may hold another one than in step 1.
      mode_->SetEditMask(p->EditMask());
      if (mode_->IsMasked()) mode_->SynchronizeEditValue();
    }
    // 3.
    if (mask_changed) {
      mode_->SetEditMask(mask);
      // If the properties no longer hold the mask read in step 1, for instance after a kind
      // switch, it is written back, so that mode and properties agree.
      if (p->EditMask() != mask) p->SetEditMask(mask);
      if (mode_->IsMasked()) {
        mode_->SynchronizeEditValue();
      } else if (mode_->MaskKind() == emkStandard && IsFocused() && SelLength() == 1) {
        SetSelStart(SelStart());
      }
    }
    // 4.
    if (case_changed) {
      // Only the return to normal case is passed to the box in this step, and a masked text is
      // then synchronized; for another case just the new setting is remembered.
      if (p->CharCase() == ecNormal && InnerEdit() != nullptr) {
        InnerEdit()->SetCharCase(ecNormal);
        if (mode_->IsMasked()) mode_->SynchronizeEditValue();
      }
      mode_char_case_ = p->CharCase();
    }
    // 6. A new mask's empty value stands in for a Null value only: a value
    // the editor holds is never replaced by a settings change.
    if (IsMasked() && !IsDestroyingEdit() && InnerEdit() != nullptr && EditValue().IsNull()) {
      mode_->UpdateEditValue();
    }
  } catch (...) {
    p->LockChanged(false);
    throw;
  }
  // 7.
  p->LockChanged(false);
  // Only an expression mode has this rule; for the other kinds the cast gives null and the step is
  // skipped.
  if (auto* expression = dynamic_cast<TcxMaskEditRegExprMode*>(mode_.get())) expression->UpdateCaseRule();
  TcxCustomTextEdit::PropertiesChanged(sender);
  // 9.
  if (kind_changed || mask_changed || case_changed) RecomputeKeptEditText();
}

void TcxCustomMaskEdit::Loaded() {
  TcxCustomTextEdit::Loaded();
  if (!IsMasked()) return;
  // Formatting the loaded text is no edit, so change events are held back while the mask is
  // applied.
  LockChangeEvents(true);
  try {
    DoApplyDisplayValue(TypedVariant::String(InnerText()));
  } catch (...) {
    LockChangeEvents(false, false);
    throw;
  }
  LockChangeEvents(false);
}

// ---- The published control

TcxMaskEdit::TcxMaskEdit(TComponent* owner, bool inplace) : TcxCustomMaskEdit(owner, inplace) { Initialize(); }

TcxEditPropertiesClass TcxMaskEdit::GetPropertiesClass() {
  return EditPropertiesClassOf<TcxMaskEditProperties>();
}

TcxMaskEditProperties* TcxMaskEdit::Properties() const {
  return static_cast<TcxMaskEditProperties*>(TcxCustomMaskEdit::Properties());
}

// Copies the settings into the editor's own properties object; the caller's object is not adopted.
void TcxMaskEdit::SetProperties(TcxMaskEditProperties* value) { Properties()->Assign(value); }

TClass TcxCustomMaskEditProperties::GetContainerClass() const { return TcxMaskEdit::StaticClass(); }

// ---- Filter helper

const TcxFilterMaskEditHelper* TcxFilterMaskEditHelper::Instance() {
  // Made on the first call and kept until the program ends, so the pointer handed to the filter
  // controller stays valid between start and stop.
  static const TcxFilterMaskEditHelper instance;
  return &instance;
}

TcxFilterOperators TcxFilterMaskEditHelper::GetSupportedFilterOperators(TcxCustomEditProperties* properties,
                                                                        TcxValueTypeClass value_type,
                                                                        bool extended) const {
  // Operators are numbered and joined into a set. A masked text field that is not extended gets 1
  // to 6, 9 and 10; without a mask a text value adds 7 and 8, and extended adds 11 to 14.
  // Properties of another class count as unmasked.
  TcxFilterOperators result = FilterOperatorRange(1, 6) | FilterOperator(9) | FilterOperator(10);
  auto* p = dynamic_cast<TcxCustomMaskEditProperties*>(properties);
  if ((p == nullptr || !p->IsMasked()) && value_type != nullptr && value_type->HoldsText()) {
    result |= FilterOperator(7) | FilterOperator(8);
  }
  if (extended) result |= FilterOperatorRange(11, 14);
  return result;
}

void TcxFilterMaskEditHelper::InitializeProperties(TcxCustomEditProperties* properties, TcxCustomEditProperties* source,
                                                   bool keep_buttons) const {
  TcxCustomFilterEditHelper::InitializeProperties(properties, source, keep_buttons);
  auto* p = dynamic_cast<TcxCustomMaskEditProperties*>(properties);
  if (p == nullptr) return;
  if (p->MaskKind() == emkRegExpr) {
    // Switched the way a mode switch between the expression kinds goes:
    // the mask stays.
    const std::string mask = p->EditMask();
    p->SetMaskKind(emkRegExprEx);
    if (p->EditMask() != mask) p->SetEditMask(mask);
  }
  // Tested after the kind switch above, so it judges the properties as the filter will use them.
  // With a mask, AutoSelect stays as the base left it.
  if (!p->IsMasked()) p->SetAutoSelect(true);
}

// ---- Unit

void StartMaskEditUnit() {
  // Only a start that the counter answers with true registers, so repeated starts do not register
  // twice.
  if (!mask_edit_unit_counter.Start()) return;
  GetRegisteredEditProperties()->Register(TcxMaskEditProperties::StaticClass(),
                                          ui::core::cxGetResourceString(&ui::core::scxSEditRepositoryMaskItem));
  FilterEditsController()->Register(TcxMaskEditProperties::StaticClass(), TcxFilterMaskEditHelper::Instance());
}

void StopMaskEditUnit() {
  if (!mask_edit_unit_counter.Stop()) return;
  // Taken back in the opposite order of StartMaskEditUnit: the filter helper goes first, then the
  // properties class it was registered for.
  UnregisterFilterEditHelper(TcxMaskEditProperties::StaticClass(), TcxFilterMaskEditHelper::Instance());
  GetRegisteredEditProperties()->Unregister(TcxMaskEditProperties::StaticClass());
}

}  // namespace ui::editors
