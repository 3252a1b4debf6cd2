/*
 * Implements a text editor control around an inner edit box, keeping two things in step: the edit
 * value and the text the box shows. SynchronizeDisplayValue formats the value and puts it in the
 * box through ShowText; SynchronizeEditValue parses the box's text back and fires the change
 * events. Clipboard and clear commands adjust the selection where the editing style needs it, then
 * let the box carry out the message itself. Window text set or read from outside arrives in
 * WndProc. Event handlers may destroy the editor, so several methods test an alive flag before
 * going on. StartTextEditUnit supplies the message numbers and registrations.
 */
#include "ui/editors/text_edit.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/clipboard.h"
#include "platform/gui/message_window.h"
#include "platform/unit_counter.h"
#include "ui/core/canvas.h"
#include "ui/core/editor_strings.h"
#include "ui/core/resource_strings.h"
#include "ui/editors/edit_style.h"
#include "ui/editors/flag_scope.h"
#include "ui/editors/text_edit_view.h"

namespace ui::editors {

namespace pg = platform::gui;
namespace cl = platform::classlib;

namespace {

platform::UnitCounter text_edit_unit_counter;
// Both message numbers are 0 until StartTextEditUnit runs and again after StopTextEditUnit; the
// one for redrawing is tested against 0 before it is posted.
uint32_t redraw_misspellings_message = 0;
uint32_t spell_checker_autocorrect_message = 0;

pg::TEditAlignment InnerAlignment(TAlignment a) {
  switch (a) {
    case taRightJustify:
      return pg::eaRightJustify;
    case taCenter:
      return pg::eaCenter;
    default:
      return pg::eaLeftJustify;
  }
}

// The clipboard's text as the box pastes it: up to its first line break.
std::string ClipboardLine() {
  std::string text = pg::Clipboard()->AsText();
  const size_t cut = text.find_first_of("\r\n");
  if (cut != std::string::npos) text.resize(cut);
  return text;
}

}  // namespace

uint32_t WM_REDRAWMISSPELLINGS() { return redraw_misspellings_message; }
uint32_t WM_SPELLCHECKERAUTOCORRECT() { return spell_checker_autocorrect_message; }

// Locale format changes refresh the shown text.
class TcxCustomTextEdit::FormatListener final : public IcxFormatControllerListener {
 public:
  explicit FormatListener(TcxCustomTextEdit* edit) : edit_(edit) {}
  void FormatChanged() override {
    // Text the user has typed since entering is left as typed, because rewriting it in the new
    // format would lose the unfinished input.
    if (!edit_->IsDestroyingEdit() && !edit_->KeepsTypedText()) edit_->DataBinding()->UpdateDisplayValue();
  }
  pc::HRESULT QueryInterface(const pc::TGUID& iid, void** obj) override {
    if (iid == IcxFormatControllerListener::IID || iid == pc::IInterface::IID) {
      *obj = static_cast<IcxFormatControllerListener*>(this);
      return pc::S_OK;
    }
    *obj = nullptr;
    return pc::E_NOINTERFACE;
  }
  // No references are counted: the editor's unique_ptr owns the listener, so a caller releasing
  // its pointer must not end it.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

 private:
  TcxCustomTextEdit* edit_;
};

// ---- Creation

TcxCustomTextEdit::TcxCustomTextEdit(TComponent* owner, bool inplace) : TcxCustomEdit(owner, inplace) {}

TcxCustomTextEdit::~TcxCustomTextEdit() {
  if (InnerEdit() != nullptr) {
    // The text is saved while the box still exists; WM_GETTEXT and WM_GETTEXTLENGTH answer from
    // last_text_ once the properties are gone.
    last_text_ = GetDisplayValue();
    DoInnerEditDestroyed();
  }
  if (format_listener_) {
    // The controller may be gone already, so null is accepted. If it exists, it must drop the
    // pointer before format_listener_ frees the object.
    if (TcxFormatController* controller = cxExistingFormatController()) {
      controller->RemoveListener(format_listener_.get());
    }
  }
  // The callback captures this, and lookup_data_ is destroyed only after the body of this
  // destructor has run.
  if (lookup_data_) lookup_data_->OnCurrentKeyChanged = nullptr;
}

// TcxTextEdit calls this from its own constructor. In the constructor of TcxCustomTextEdit,
// virtual calls would not yet reach the overrides of the derived class. A second call does
// nothing.
void TcxCustomTextEdit::Initialize() {
  if (text_initialized_) return;
  TcxCustomEdit::Initialize();
  text_initialized_ = true;
  SetBeepOnEnter(true);
  if (TcxCustomInnerTextEdit* inner = InnerTextEdit()) {
    inner->SetColor(pg::clWindow);
    inner->GetHelper()->SetOnChange([this](TObject* sender) { ChangeHandler(sender); });
    DoInnerEditCreated();
  }
  {
    // The creation size stands as given; automatic sizing applies from the
    // next change of the bounds.
    FlagScope sizing(sizing_at_creation_);
    SetBounds(Left(), Top(), 121, 21);
  }
  lookup_data_ = ActiveProperties()->CreateLookupData(this, this);
  lookup_data_->OnCurrentKeyChanged = [this](TObject* sender) { LookupDataChanged(sender); };
  format_listener_ = std::make_unique<FormatListener>(this);
  cxFormatController()->AddListener(format_listener_.get());
}

TcxEditPropertiesClass TcxCustomTextEdit::GetPropertiesClass() {
  return EditPropertiesClassOf<TcxCustomTextEditProperties>();
}

TcxCustomTextEditProperties* TcxCustomTextEdit::ActiveProperties() const {
  return static_cast<TcxCustomTextEditProperties*>(TcxCustomEdit::ActiveProperties());
}

TcxCustomTextEditProperties* TcxCustomTextEdit::Properties() const {
  return static_cast<TcxCustomTextEditProperties*>(TcxCustomEdit::Properties());
}

// Null both without a box and when the box's control is of another class, which is why the callers
// test the result.
TcxCustomInnerTextEdit* TcxCustomTextEdit::InnerTextEdit() const {
  IcxCustomInnerEdit* inner = InnerEdit();
  return inner != nullptr ? dynamic_cast<TcxCustomInnerTextEdit*>(inner->GetControl()) : nullptr;
}

void TcxCustomTextEdit::SetBeepOnEnter(bool value) {
  beep_on_enter_ = value;
  if (TcxCustomInnerTextEdit* inner = InnerTextEdit()) inner->BeepOnEnter = value;
}

uint8_t TcxCustomTextEdit::EditingStyle() const {
  TcxCustomTextEditProperties* p = ActiveProperties();
  return p != nullptr ? p->GetEditingStyle() : 0;
}

void TcxCustomTextEdit::SetTextEditing(bool value) {
  if (text_editing_ == value) return;
  text_editing_ = value;
  if (!value) {
    Invalidate();
    UpdateEditState();
  }
}

// ---- Text and selection

std::string TcxCustomTextEdit::GetDisplayValue() {
  TcxCustomInnerTextEdit* inner = InnerTextEdit();
  return inner != nullptr ? inner->Text() : std::string();
}

TypedVariant TcxCustomTextEdit::InternalGetEditingValue() { return TypedVariant::String(GetDisplayValue()); }

// Asks through the window messages, so it follows the same path as an outside reader, last_text_
// included. The extra byte is for the NUL that WM_GETTEXT writes; the final resize removes it and
// whatever was not filled, in case the text got shorter between the two messages.
std::string TcxCustomTextEdit::Text() {
  const auto length = static_cast<size_t>(Perform(pg::WM_GETTEXTLENGTH));
  std::string text(length + 1, '\0');
  const auto n = static_cast<size_t>(Perform(pg::WM_GETTEXT, text.size(), reinterpret_cast<intptr_t>(text.data())));
  text.resize(std::min(n, length));
  return text;
}

// Runs through WM_SETTEXT and so through SetTextChecked, which can refuse. The text ends at its
// first NUL, as only a C string is passed.
void TcxCustomTextEdit::SetText(const std::string& text) {
  Perform(pg::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

int TcxCustomTextEdit::SelStart() { return InnerEdit() != nullptr ? InnerEdit()->GetSelStart() : 0; }
void TcxCustomTextEdit::SetSelStart(int value) {
  if (InnerEdit() != nullptr) InnerEdit()->SetSelStart(value);
}
int TcxCustomTextEdit::SelLength() { return InnerEdit() != nullptr ? InnerEdit()->GetSelLength() : 0; }
void TcxCustomTextEdit::SetSelLength(int value) {
  if (InnerEdit() != nullptr) InnerEdit()->SetSelLength(value);
}
std::string TcxCustomTextEdit::SelText() { return InnerEdit() != nullptr ? InnerEdit()->GetSelText() : std::string(); }
void TcxCustomTextEdit::SetSelText(const std::string& value) {
  if (InnerEdit() != nullptr) InnerEdit()->SetSelText(value);
}

void TcxCustomTextEdit::SelectAll() {
  if (TcxCustomInnerTextEdit* inner = InnerTextEdit()) inner->SelectAll();
}

void TcxCustomTextEdit::ShowText(const std::string& text, bool keep_modified) {
  TcxCustomInnerTextEdit* inner = InnerTextEdit();
  if (inner == nullptr || inner->Text() == text) return;
  // A focused box whose whole text was selected (AutoSelect on entering)
  // keeps it selected when the text changes form.
  const bool all_selected = IsFocused() && !inner->Text().empty() && inner->SelStart() == 0 &&
                            inner->SelLength() == static_cast<int>(inner->Text().size());
  // Putting text in the box can run ChangeHandler, and showing a value is not an edit: with
  // keep_modified the saved state is put back afterwards, also when the setting throws.
  if (keep_modified) SaveModified();
  try {
    InnerEdit()->SetEditValue(TypedVariant::String(text));
  } catch (...) {
    if (keep_modified) RestoreModified();
    throw;
  }
  if (keep_modified) RestoreModified();
  if (all_selected) inner->SelectAll();
}

// ---- Value and text

void TcxCustomTextEdit::SynchronizeDisplayValue() {
  TcxCustomTextEditProperties* p = ActiveProperties();
  if (p == nullptr || InnerEdit() == nullptr) return;
  // The focus state the text is shown for: the box's own focus (while the
  // editor is being left it is already gone).
  const bool focused = IsFocused();
  TypedVariant value = GetEditValue();
  TypedVariant display;
  // A value that fails the check is shown as its plain text while the box is not focused, and as
  // the empty display text while it is. Properties that cannot compare values skip the check and
  // format the value directly.
  if (p->CanCompareEditValue()) {
    if (p->IsEditValueValid(value, focused)) {
      p->PrepareEditingText(value, display, focused);
    } else if (!focused) {
      display = TypedVariant::String(cl::VarToText(value));
    } else {
      p->GetEmptyDisplayValue(display);
    }
  } else {
    p->PrepareEditingText(value, display, focused);
  }
  ShowText(cl::VarToText(display), true);
}

void TcxCustomTextEdit::SynchronizeEditValue() {
  TcxCustomTextEditProperties* p = ActiveProperties();
  if (p == nullptr) return;
  const bool compare = p->CanCompareEditValue();
  // Read before StoreEditValue replaces it; afterwards there would be nothing to compare. Null
  // stands in when the properties cannot compare, and the change events are then skipped.
  const TypedVariant old = compare ? GetEditValue() : TypedVariant::Null();
  const TypedVariant value = EditValueOfText(GetDisplayValue());
  StoreEditValue(value);
  // Only an edit by the user counts as a modification; a value set by code clears the flag.
  if (UserChange()) {
    SetModifiedAfterEnter(true);
  } else {
    SetModified(false);
  }
  if (compare && !p->IsEditValueEqual(old, value)) {
    // DoEditValueChanged may run a handler that destroys the editor, so the flag is copied first
    // and tested before a member is touched again.
    const std::shared_ptr<const bool> alive = AliveFlag();
    DoEditValueChanged();
    if (*alive && !ActiveProperties()->IsChangeFiredByText()) DoChange();
  }
}

TypedVariant TcxCustomTextEdit::EditValueOfText(const std::string& text) {
  TypedVariant value;
  ActiveProperties()->PrepareEditValue(TypedVariant::String(text), value);
  return value;
}

void TcxCustomTextEdit::InternalSetDisplayValue(const TypedVariant& value) { ShowText(cl::VarToText(value), true); }

void TcxCustomTextEdit::DoApplyDisplayValue(const TypedVariant& value) {
  InternalSetDisplayValue(value);
  SynchronizeEditValue();
}

void TcxCustomTextEdit::SetInternalDisplayValueByText(const std::string& text) {
  InternalSetDisplayValue(TypedVariant::String(text));
}

std::string TcxCustomTextEdit::GetDisplayTextByEditValue(const TypedVariant& edit_value) {
  TypedVariant display;
  PrepareDisplayValue(edit_value, display, IsFocused());
  return cl::VarToText(display);
}

// The value is stored as given and not parsed from the text, so the text may be in a form that
// would not convert back.
void TcxCustomTextEdit::SetDisplayAndEditValue(const std::string& display_text, const TypedVariant& edit_value) {
  StoreEditValue(edit_value);
  SetInternalDisplayValueByText(display_text);
}

bool TcxCustomTextEdit::SetTextChecked(const std::string& text) {
  if (!DoEditing()) return false;
  ShowText(text, true);
  SynchronizeEditValue();
  // Has to follow SynchronizeEditValue, which calls SetModified(false) when UserChange() is false.
  SetModifiedAfterEnter(true);
  return true;
}

void TcxCustomTextEdit::UpdateDrawValueAndSelect() {
  SynchronizeDisplayValue();
  if (IsFocused()) SelectAll();
}

void TcxCustomTextEdit::PrepareForEditing() {
  SynchronizeDisplayValue();
  if (ActiveProperties()->AutoSelect()) SelectAll();
}

bool TcxCustomTextEdit::IsValidChar(char key) {
  TcxCustomTextEditProperties* p = ActiveProperties();
  return (p != nullptr && p->IsValidCharInSet(key)) || TcxCustomEdit::IsValidChar(key);
}

void TcxCustomTextEdit::InitializeViewData(TcxCustomEditViewData* view_data) {
  TcxCustomEdit::InitializeViewData(view_data);
  auto* vd = dynamic_cast<TcxCustomTextEditViewData*>(view_data);
  if (vd == nullptr) return;
  vd->EditValue = GetEditValue();
  // The box shows the text whenever it exists.
  vd->InnerEditShowsText = InnerEdit() != nullptr;
  vd->SelStart = SelStart();
  vd->SelLength = SelLength();
}

// ---- Settings

bool TcxCustomTextEdit::KeepsTypedText() { return IsFocused() && ModifiedAfterEnter() && !IsEditReadOnly(); }

// GetEditingTextWidth measures the real text, but a password box shows other characters, so the
// measured width would not fit.
bool TcxCustomTextEdit::CanAutoWidth() { return ActiveProperties()->EchoMode() != eemPassword && !IsEditReadOnly(); }

void TcxCustomTextEdit::PropertiesChangedInternal() {
  ActiveProperties()->Changed();
  SynchronizeDisplayValue();
}

void TcxCustomTextEdit::PropertiesChanged(TcxCustomEditProperties* sender) {
  TcxCustomTextEditProperties* p = ActiveProperties();
  IcxCustomInnerEdit* inner = InnerEdit();
  if (p != nullptr && inner != nullptr) {
    inner->SetAlignment(InnerAlignment(p->Alignment()->Horz()));
    if (!IsInplace()) inner->SetAutoSelect(p->AutoSelect());
    inner->SetCharCase(p->CharCase());
    inner->SetEchoMode(p->EchoMode());
    inner->SetHideSelection(p->HideSelection());
    inner->SetImeMode(p->ImeMode());
    inner->SetImeName(p->ImeName());
    inner->SetMaxLength(p->MaxLength());
    inner->SetOEMConvert(p->OEMConvert());
    inner->SetPasswordChar(p->PasswordChar());
    inner->SetReadOnly(IsEditReadOnly());
  }
  // The box has its new settings by now, so the text is shown under them. Text being typed is
  // kept, or a property change in mid-edit would overwrite it.
  if (!KeepsTypedText()) SynchronizeDisplayValue();
  UpdateEditState();
  TcxCustomEdit::PropertiesChanged(sender);
  if (p != nullptr) CheckEditValueRange();
  if (inner != nullptr) inner->GetControl()->Invalidate();
}

void TcxCustomTextEdit::CheckEditValueRange() {
  TcxCustomTextEditProperties* p = ActiveProperties();
  if (!DataBinding()->CanCheckEditorValue() || !p->IsEditValueNumeric() || !p->HasRangeCheck()) return;
  if (IsDestroyingEdit() || (GetInnerEditClass() != nullptr && InnerEdit() == nullptr)) return;
  CheckEditValue();
}

// ---- Changes of the box's text

void TcxCustomTextEdit::ChangeHandler(TObject* sender) {
  const std::shared_ptr<const bool> alive = AliveFlag();
  // Change events are held back until the number has been reformatted, so handlers see the
  // finished text.
  LockChangeEvents(true);
  try {
    TcxCustomEdit::ChangeHandler(sender);
    if (*alive) {
      auto* view_info = dynamic_cast<TcxCustomTextEditViewInfo*>(ViewInfo());
      if (view_info == nullptr || !view_info->DrawTextAsFocused) UpdateEditState();
      TcxCustomTextEditProperties* p = ActiveProperties();
      // Formatting rewrites the box's text and so can come back to this handler;
      // formatting_number_ stops the second pass from formatting again.
      if (!formatting_number_ && IsFocused() && p->IsEditValueNumeric() && p->IsNumberFormattedWhileTyping(false)) {
        FlagScope formatting(formatting_number_);
        FormatNumberWhileTyping(static_cast<IcxNumberTypingEdit&>(*this));
      }
    }
  } catch (...) {
    if (*alive) LockChangeEvents(false, false);
    throw;
  }
  // Once the editor is destroyed the lock must be left alone too, as it belongs to the editor.
  if (*alive) LockChangeEvents(false);
}

// ---- Lookup

int TcxCustomTextEdit::GetLookupItemIndex() { return lookup_data_ ? lookup_data_->CurrentIndex() : -1; }

TypedVariant TcxCustomTextEdit::GetLookupIndexValue() { return TypedVariant::Integer(GetLookupItemIndex()); }

TypedVariant TcxCustomTextEdit::GetLookupKeyValue() {
  const int index = GetLookupItemIndex();
  if (index < 0) return TypedVariant::Null();
  return TypedVariant::String(lookup_data_->Item(index));
}

bool TcxCustomTextEdit::CanSelectLookupItem() {
  if (IsInplace()) return false;
  IcxEditDefaultValuesProvider* provider = DataBinding()->DefaultValuesProvider();
  return !(provider != nullptr && provider->IsDataStorage());
}

void TcxCustomTextEdit::LookupDataChanged(TObject*) {
  if (completing_ || lookup_data_ == nullptr) return;
  const int index = lookup_data_->CurrentIndex();
  if (index < 0) return;
  FlagScope changing(text_changing_);
  // A choice the user makes may mark the editor as modified, so the earlier state is restored only
  // when UserChange() is false.
  ShowText(lookup_data_->Item(index), !UserChange());
  if (IsFocused()) SelectAll();
}

void TcxCustomTextEdit::DoSelectLookupItem() {
  if (lookup_data_ && lookup_data_->OnSelectItem) lookup_data_->OnSelectItem(lookup_data_.get());
}

void TcxCustomTextEdit::DoNewLookupDisplayText(const std::string& text) {
  TcxCustomTextEditProperties* own = Properties();
  if (own->OnNewLookupDisplayText) own->OnNewLookupDisplayText(this, text);
  TcxCustomTextEditProperties* active = ActiveProperties();
  // The repository item's handler runs after the editor's own, and not when both are the same
  // properties object, which would call it twice.
  if (RepositoryItem() != nullptr && active != own && active->OnNewLookupDisplayText) {
    active->OnNewLookupDisplayText(this, text);
  }
}

// ---- Measuring

int TcxCustomTextEdit::GetTextHeight() { return ui::core::GetFontTextHeight(Font(), "Wg"); }

int TcxCustomTextEdit::GetEditingTextWidth() {
  ui::core::TcxCanvas* canvas = ui::core::GetScreenCanvas();
  canvas->Font()->Assign(Font());
  return canvas->TextWidth(GetDisplayValue());
}

// ---- The text check and the clipboard

bool TcxCustomTextEdit::CanSetDisplayText(const std::string& text, std::string& new_text, int& new_caret) {
  // Works out the text and caret that replacing the selection would give, and whether that is
  // allowed; the caller makes the change. Styles 2 and 3 take the whole text as the selection, and
  // style 3 refuses a change by the user outright.
  const uint8_t style = EditingStyle();
  if (UserChange() && style == 3) return false;
  if (style == 2 || style == 3) SelectAll();
  const std::string shown = GetDisplayValue();
  const int size = static_cast<int>(shown.size());
  // Clamped so that the substr calls stay in range even if the selection reaches past the text
  // just read; substr throws when its start lies beyond the end.
  const int start = std::clamp(SelStart(), 0, size);
  const int end = std::clamp(start + SelLength(), start, size);
  const std::string before = shown.substr(0, static_cast<size_t>(start));
  const std::string after = shown.substr(static_cast<size_t>(end));
  const int max_length = ActiveProperties()->MaxLength();
  if (UserChange() && style == 0 && max_length > 0) {
    // Each Windows-1252 byte is one character: the limit counts bytes.
    new_text = (before + text).substr(0, static_cast<size_t>(max_length));
    new_caret = static_cast<int>(new_text.size());
    // Happens when the box already holds more than the limit: start 6 with limit 5 leaves caret 5,
    // so nothing can go in there.
    if (start > new_caret) return false;
    new_text = (new_text + after).substr(0, static_cast<size_t>(max_length));
  } else {
    new_text = style == 2 ? text : before + text + after;
    new_caret = start + static_cast<int>(text.size());
  }
  TypedVariant display = TypedVariant::String(new_text);
  bool accepted = ActiveProperties()->IsDisplayValueValid(display, IsFocused());
  // DoEditing asks for leave to edit, so it is called only for a text that has passed the check.
  if (accepted && UserChange()) accepted = DoEditing();
  if (accepted) new_text = cl::VarToText(display);
  return accepted;
}

void TcxCustomTextEdit::CopyToClipboard() {
  IcxCustomInnerEdit* inner = InnerEdit();
  if (inner == nullptr) return;
  const uint8_t style = EditingStyle();
  if (style == 2 || style == 3) SelectAll();
  if (inner->GetSelLength() > 0) inner->CallDefWndProc(pg::WM_COPY, 0, 0);
}

void TcxCustomTextEdit::CutToClipboard() {
  IcxCustomInnerEdit* inner = InnerEdit();
  if (inner == nullptr || !IsFocused()) return;
  const bool saved = UserChange();
  // Marks the coming change as the user's: CanSetDisplayText then applies the length limit and
  // asks DoEditing, and SynchronizeEditValue sets the modified state. The old value returns on
  // both ways out.
  SetUserChange(true);
  try {
    std::string new_text;
    int caret = 0;
    // Only the answer counts here; the new text and caret are dropped, as the box makes the cut
    // itself.
    if (CanSetDisplayText("", new_text, caret)) inner->CallDefWndProc(pg::WM_CUT, 0, 0);
  } catch (...) {
    SetUserChange(saved);
    throw;
  }
  SetUserChange(saved);
}

void TcxCustomTextEdit::PasteFromClipboard() {
  IcxCustomInnerEdit* inner = InnerEdit();
  if (inner == nullptr || !IsFocused() || !pg::Clipboard()->HasFormat(pg::CF_TEXT)) return;
  const bool saved = UserChange();
  SetUserChange(true);
  try {
    std::string new_text;
    int caret = 0;
    // The check sees the clipboard text cut at its first line break, while WM_PASTE lets the box
    // insert from the clipboard itself.
    if (CanSetDisplayText(ClipboardLine(), new_text, caret)) inner->CallDefWndProc(pg::WM_PASTE, 0, 0);
  } catch (...) {
    SetUserChange(saved);
    throw;
  }
  SetUserChange(saved);
}

void TcxCustomTextEdit::ClearSelection() {
  IcxCustomInnerEdit* inner = InnerEdit();
  if (inner == nullptr) return;
  std::string new_text;
  int caret = 0;
  if (!CanSetDisplayText("", new_text, caret)) return;
  // Read after CanSetDisplayText, which may have selected everything. The caret goes back to this
  // place once the selection is gone.
  const int start = inner->GetSelStart();
  inner->CallDefWndProc(pg::WM_CLEAR, 0, 0);
  inner->SetSelStart(start);
}

// ---- Messages

void TcxCustomTextEdit::DoInnerEditKeyDown(uint16_t& key, pg::TShiftState shift) { KeyDown(key, shift); }

void TcxCustomTextEdit::DoInnerEditKeyPress(char& key) { KeyPress(key); }

bool TcxCustomTextEdit::HandleInnerControlMessage(pg::TMessage& m) {
  // Set while HandleInnerEditHookMessage passes a message on to the box itself; hooking it again
  // there would recurse without end.
  if (hook_message_) return TcxCustomEdit::HandleInnerControlMessage(m);
  if (TcxCustomEdit::HandleInnerControlMessage(m)) return true;
  return HandleInnerEditHookMessage(m);
}

bool TcxCustomTextEdit::HandleInnerEditHookMessage(pg::TMessage& m) {
  TcxCustomInnerTextEdit* inner = InnerTextEdit();
  if (inner == nullptr) return false;
  switch (m.Msg) {
    case pg::WM_KEYUP:
    case pg::WM_LBUTTONUP: {
      // Carried out here, so that a selection it changed can be told.
      const int start = inner->SelStart(), length = inner->SelLength();
      const std::shared_ptr<const bool> alive = AliveFlag();
      {
        FlagScope hook(hook_message_);
        inner->WndProc(m);
      }
      if (*alive && InnerEdit() != nullptr && (start != inner->SelStart() || length != inner->SelLength())) {
        DoInnerEditChanged();
        if (*alive) InnerEditChanged();
      }
      // The box has handled the message already; answering false could have it handled a second
      // time.
      return true;
    }
    case pg::WM_UNDO:
    case pg::WM_SETFONT:
      DoInnerEditChanged();
      return false;
    case WM_CTLCOLOREDIT:
      if (redraw_misspellings_message != 0 && inner->HandleAllocated()) {
        pg::PostMessage(inner->Handle(), redraw_misspellings_message, 0, 0);
      }
      return false;
    default:
      return false;
  }
}

void TcxCustomTextEdit::WndProc(pg::TMessage& m) {
  switch (m.Msg) {
    case pg::WM_GETTEXT: {
      const std::string text = ActiveProperties() != nullptr ? GetDisplayValue() : last_text_;
      char* buffer = reinterpret_cast<char*>(m.LParam);
      const auto size = static_cast<size_t>(m.WParam);
      // The buffer holds size - 1 characters and the NUL; a buffer of size
      // 0 holds nothing at all.
      if (buffer == nullptr || size == 0) {
        m.Result = 0;
        return;
      }
      // A buffer of 4 for "hello" takes "hel" and the NUL, and the result is 3, without the NUL.
      const size_t n = std::min(size - 1, text.size());
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
      m.Result = static_cast<intptr_t>(n);
      return;
    }
    case pg::WM_GETTEXTLENGTH:
      // Must use the same source as WM_GETTEXT, since Text() sizes its buffer by this answer.
      m.Result = static_cast<intptr_t>((ActiveProperties() != nullptr ? GetDisplayValue() : last_text_).size());
      return;
    case pg::WM_SETTEXT: {
      // A handler run by SetTextChecked may set the text again; that nested call is refused with
      // 0.
      if (setting_text_) {
        m.Result = 0;
        return;
      }
      FlagScope setting(setting_text_);
      const char* text = reinterpret_cast<const char*>(m.LParam);
      m.Result = SetTextChecked(text != nullptr ? std::string(text) : std::string()) ? 1 : 0;
      return;
    }
    case pg::WM_SETFOCUS:
      if (TcxCustomInnerTextEdit* inner = InnerTextEdit(); inner != nullptr && !inner->HandleAllocated()) {
        inner->HandleNeeded();
      }
      break;
    case pg::WM_CLEAR: {
      const bool saved = UserChange();
      SetUserChange(true);
      try {
        if (!IsEditReadOnly()) ClearSelection();
      } catch (...) {
        SetUserChange(saved);
        throw;
      }
      SetUserChange(saved);
      return;
    }
    case WM_COMMAND:
      // The high word holds the notification code: 0x03000005 is code 0x0300, EN_CHANGE, from
      // control 5.
      switch ((static_cast<uint32_t>(m.WParam) >> 16) & 0xFFFF) {
        case EN_CHANGE:
          DoInnerEditChanged();
          break;
        case EN_HSCROLL:
        case EN_VSCROLL:
          DoInnerEditScrolled();
          break;
        default:
          break;
      }
      return;
    default:
      break;
  }
  TcxCustomEdit::WndProc(m);
}

// ---- The published control

TcxTextEdit::TcxTextEdit(TComponent* owner, bool inplace) : TcxCustomTextEdit(owner, inplace) { Initialize(); }

TcxEditPropertiesClass TcxTextEdit::GetPropertiesClass() {
  return EditPropertiesClassOf<TcxTextEditProperties>();
}

TcxTextEditProperties* TcxTextEdit::Properties() const {
  return static_cast<TcxTextEditProperties*>(TcxCustomTextEdit::Properties());
}

void TcxTextEdit::SetProperties(TcxTextEditProperties* value) { Properties()->Assign(value); }

TClass TcxCustomTextEditProperties::GetContainerClass() const { return TcxTextEdit::StaticClass(); }

// ---- Filter helper

const TcxFilterTextEditHelper* TcxFilterTextEditHelper::Instance() {
  // Created on the first call and the same object from then on, so StopTextEditUnit can unregister
  // exactly the pointer that was registered.
  static const TcxFilterTextEditHelper instance;
  return &instance;
}

void TcxFilterTextEditHelper::GetFilterValue(TcxCustomEditProperties*, const TypedVariant& edit_value,
                                             TypedVariant& value, std::string& display_text) const {
  value = edit_value;
  display_text = cl::VarToText(edit_value);
}

void TcxFilterTextEditHelper::InitializeProperties(TcxCustomEditProperties* properties, TcxCustomEditProperties* source,
                                                   bool keep_buttons) const {
  TcxCustomFilterEditHelper::InitializeProperties(properties, source, keep_buttons);
  // Set after the base method, so these settings win over those taken from source.
  properties->SetAutoSelect(true);
  if (auto* p = dynamic_cast<TcxCustomTextEditProperties*>(properties)) {
    p->SetHideSelection(true);
    // Properties that forbid editing go back to style 0, so that a filter text can be typed.
    if (p->NoEdit()) p->SetEditingStyle(0);
  }
}

// ---- Unit

void StartTextEditUnit() {
  // The counter decides whether this call does the work, so nested starts do not register twice.
  // RegisterWindowMessage gives the same number for the same name throughout the session, so other
  // modules can share these messages.
  if (!text_edit_unit_counter.Start()) return;
  redraw_misspellings_message = pg::RegisterWindowMessage("WM_REDRAWMISSPELLINGS");
  spell_checker_autocorrect_message = pg::RegisterWindowMessage("WM_SPELLCHECKERAUTOCORRECT");
  GetRegisteredEditProperties()->Register(TcxTextEditProperties::StaticClass(),
                                          ui::core::cxGetResourceString(&ui::core::scxSEditRepositoryTextItem));
  FilterEditsController()->Register(TcxTextEditProperties::StaticClass(), TcxFilterTextEditHelper::Instance());
}

void StopTextEditUnit() {
  if (!text_edit_unit_counter.Stop()) return;
  // The filter helper goes before the properties class it is registered for, the reverse of the
  // order at the start.
  UnregisterFilterEditHelper(TcxTextEditProperties::StaticClass(), TcxFilterTextEditHelper::Instance());
  GetRegisteredEditProperties()->Unregister(TcxTextEditProperties::StaticClass());
  redraw_misspellings_message = 0;
  spell_checker_autocorrect_message = 0;
}

}  // namespace ui::editors
