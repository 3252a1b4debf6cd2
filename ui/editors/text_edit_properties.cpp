/*
 * Holds and resolves the settings of a text editor and searches its lookup items. Setters store a
 * value and announce it through Changed or a virtual hook that leads there. Formats and maximum
 * length also raise a flag in the assigned-values object, and the getters read that flag to choose
 * between the local value and the default values provider. PrepareDisplayValue turns an edit value
 * into text: it picks a format, converts by variant type, then applies password echo or letter
 * case. Comparison and editing text take the same path with comparing_values_ raised, which leaves
 * the echo out. The lookup data reads the items through its editor's settings and keeps its own
 * current index.
 */
#include "ui/editors/text_edit_properties.h"

#include "platform/classlib/exceptions.h"
#include "platform/classlib/filer.h"
#include "platform/cp1252.h"
#include "ui/core/editor_strings.h"
#include "ui/editors/text_edit_view.h"
#include "ui/editors/value_format.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {

namespace cl = platform::classlib;

namespace {

// Narrow and wide strings both count as text; IsEditValueValid uses this to let other variant
// types through unchecked.
bool IsText(const TypedVariant& v) { return v.VType() == cl::varString || v.VType() == cl::varOleStr; }

// Whether the first `prefix.size()` characters of `item` equal `prefix`
// without regard to case (Windows-1252 letters).
bool StartsWithNoCase(const std::string& item, const std::string& prefix) {
  // An empty prefix would match every item, so Locate turns empty text away before calling this.
  if (item.size() < prefix.size()) return false;
  return platform::CompareCp1252Bytes(std::string_view(item).substr(0, prefix.size()), prefix, true) == 0;
}

}  // namespace

// ---- Assigned values

TcxTextEditPropertiesValues::TcxTextEditPropertiesValues(TcxCustomTextEditProperties* owner)
    : TcxCustomEditPropertiesValues(owner), text_owner_(owner) {}

void TcxTextEditPropertiesValues::SetDisplayFormat(bool value) {
  if (value == display_format_) return;
  display_format_ = value;
  // The owner may be null, in which case the flag changes without a notification.
  if (text_owner_ != nullptr) text_owner_->Changed();
}

void TcxTextEditPropertiesValues::SetEditFormat(bool value) {
  if (value == edit_format_) return;
  edit_format_ = value;
  if (text_owner_ != nullptr) text_owner_->Changed();
}

void TcxTextEditPropertiesValues::SetMaxLength(bool value) {
  if (value == max_length_) return;
  max_length_ = value;
  // Goes through the owner's MaxLengthChanged hook rather than straight to Changed, so an override
  // of that hook also hears of the flag alone changing.
  if (text_owner_ != nullptr) text_owner_->MaxLengthChanged();
}

void TcxTextEditPropertiesValues::Assign(TPersistent* source) {
  // The bracket lives until the method returns, so it spans the base copy and the setters below;
  // keep it first. Copying through the setters means only flags that differ notify.
  TcxEditPropertiesUpdate bracket(text_owner_);
  TcxCustomEditPropertiesValues::Assign(source);
  if (auto* src = dynamic_cast<TcxTextEditPropertiesValues*>(source)) {
    SetDisplayFormat(src->display_format_);
    SetEditFormat(src->edit_format_);
    SetMaxLength(src->max_length_);
  }
}

void TcxTextEditPropertiesValues::RestoreDefaults() {
  TcxEditPropertiesUpdate bracket(text_owner_);
  TcxCustomEditPropertiesValues::RestoreDefaults();
  // The flags are cleared directly, so the owner gets one Changed from here instead of one per
  // flag, and MaxLengthChanged is not run. The owner's stored strings and length stay as they are,
  // but DisplayFormat, GetEditFormat and MaxLength stop using them once the flags are down.
  display_format_ = edit_format_ = max_length_ = false;
  if (text_owner_ != nullptr) text_owner_->Changed();
}

void TcxTextEditPropertiesValues::DefineProperties(cl::TFiler* filer) {
  TcxCustomEditPropertiesValues::DefineProperties(filer);
  auto* ancestor = dynamic_cast<TcxTextEditPropertiesValues*>(filer->Ancestor());
  // The flag is tested first on purpose: with it set, the owner's DisplayFormat() answers its own
  // string, so a provider's format cannot influence whether the flag is written.
  const bool display_stored = display_format_ && text_owner_ != nullptr && text_owner_->DisplayFormat().empty() &&
                              (ancestor == nullptr || !ancestor->display_format_);
  const bool edit_stored = edit_format_ && text_owner_ != nullptr && text_owner_->EditFormat().empty() &&
                           (ancestor == nullptr || !ancestor->edit_format_);
  filer->DefineBoolean(
      "DisplayFormat", [this] { return display_format_; }, [this](bool v) { SetDisplayFormat(v); },
      display_stored);
  filer->DefineBoolean(
      "EditFormat", [this] { return edit_format_; }, [this](bool v) { SetEditFormat(v); }, edit_stored);
}

// ---- Lookup data

TcxCustomTextEditLookupData::TcxCustomTextEditLookupData(TPersistent* owner, IcxTextEditLookupHost* edit)
    : TcxInterfacedPersistent(owner), edit_(edit) {}

TcxCustomTextEditProperties* TcxCustomTextEditLookupData::Properties() {
  // Null without an editor. ItemCount then answers 0, which makes Locate return before it uses the
  // settings.
  return edit_ != nullptr ? edit_->LookupProperties() : nullptr;
}

int TcxCustomTextEditLookupData::ItemCount() {
  TcxCustomTextEditProperties* p = Properties();
  return p != nullptr ? p->LookupItems()->Count() : 0;
}

// Needs an editor with settings and an index from 0 to ItemCount() - 1; neither is checked here,
// so callers test the index or the count first.
std::string TcxCustomTextEditLookupData::Item(int index) { return Properties()->LookupItems()->Strings(index); }

void TcxCustomTextEditLookupData::SetCurrentIndex(int index) {
  if (index < -1 || index >= ItemCount()) return;
  const bool changed = index != current_index_;
  // The index is stored before the list control and the handler are called, so code they run
  // already reads the new CurrentIndex.
  current_index_ = index;
  // The list control is told even when the index is the same, which brings a list that has drifted
  // back in line.
  if (list_ != nullptr) list_->SetLookupItemIndex(index);
  if (!changed || !OnCurrentKeyChanged) return;
  // Index -1 stands for the empty text, so clearing the current item raises the event only when
  // the editor still shows something.
  const std::string text = index >= 0 ? Item(index) : std::string();
  if (edit_ == nullptr || text != edit_->LookupEditText()) OnCurrentKeyChanged(this);
}

bool TcxCustomTextEditLookupData::Locate(std::string& text, std::string& tail, bool next, bool from_current) {
  // Cleared before any return, so a failed search never leaves an old tail behind.
  tail.clear();
  const int count = ItemCount();
  if (count == 0) return false;
  TcxCustomTextEditProperties* p = Properties();
  // The exact search runs from item 0 and ignores from_current. It comes before the empty-text
  // test, so here an empty text can still match an empty item.
  if (next && p->ExactLookup()) {
    for (int i = 0; i < count; ++i) {
      if (platform::CompareCp1252Bytes(Item(i), text, true) == 0) {
        SetCurrentIndex(i);
        return true;
      }
    }
    return false;
  }
  if (text.empty()) return false;
  // Starting one past the current item lets a repeated search move on to the next match. The
  // remainder wraps the start and also keeps it in range if the list has shrunk: with current 7
  // and 3 items it is 8 % 3 = 2.
  const int start = from_current && current_index_ >= 0 ? (current_index_ + 1) % count : 0;
  for (int step = 0; step < count; ++step) {
    // Visits each item once, the current one last. With 4 items and current 1 the order is 2, 3,
    // 0, 1, so a sole match is found again rather than lost.
    const int i = (start + step) % count;
    const std::string item = Item(i);
    if (!StartsWithNoCase(item, text)) continue;
    // For text "ap" and item "Apple", style 3 changes the text to "Ap"; other styles keep "ap".
    // The length is the same either way, so the tail is "ple" in both cases.
    if (p->GetEditingStyle() == 3) text = item.substr(0, text.size());
    tail = item.substr(text.size());
    // Both outputs are complete before this call, since it may run the OnCurrentKeyChanged
    // handler.
    SetCurrentIndex(i);
    return true;
  }
  return false;
}

// ---- Settings

pc::HRESULT TcxCustomTextEditProperties::FormatListener::QueryInterface(const pc::TGUID& iid, void** obj) {
  // No reference is counted for the returned pointer: _AddRef and _Release are fixed at -1, and
  // the listener lives exactly as long as the settings object that owns it.
  if (iid == IcxFormatControllerListener::IID || iid == pc::IInterface::IID) {
    *obj = static_cast<IcxFormatControllerListener*>(this);
    return pc::S_OK;
  }
  *obj = nullptr;
  return pc::E_NOINTERFACE;
}

TcxCustomTextEditProperties::TcxCustomTextEditProperties(TPersistent* owner) : TcxCustomEditProperties(owner) {
  // A base constructor cannot reach this class's CreateAssignedValues through a virtual call, so
  // the values object is made again here. AssignedValues casts without a check and relies on it
  // being a TcxTextEditPropertiesValues.
  RecreateAssignedValues();
  lookup_items_ = std::make_unique<cl::TStringList>();
  // Edits made directly on the LookupItems() list also notify, without passing through
  // SetLookupItems.
  lookup_items_->OnChange = [this](TObject*) { Changed(); };
  format_listener_ = std::make_unique<FormatListener>(this);
  cxFormatController()->AddListener(format_listener_.get());
}

TcxCustomTextEditProperties::~TcxCustomTextEditProperties() {
  // A controller freed by the unit's stop has no listeners left to drop.
  if (TcxFormatController* controller = cxExistingFormatController()) {
    controller->RemoveListener(format_listener_.get());
  }
  // The list is a member and is destroyed after this body; dropping the handler first keeps it
  // from calling Changed on an object already being torn down.
  lookup_items_->OnChange = nullptr;
}

TcxTextEditPropertiesValues* TcxCustomTextEditProperties::AssignedValues() const {
  return static_cast<TcxTextEditPropertiesValues*>(TcxCustomEditProperties::AssignedValues());
}

std::unique_ptr<TcxCustomEditPropertiesValues> TcxCustomTextEditProperties::CreateAssignedValues() {
  return std::make_unique<TcxTextEditPropertiesValues>(this);
}

std::unique_ptr<TcxCustomEditProperties> TcxCustomTextEditProperties::CreateInstance() const {
  // The new object has no owner; the caller holds it. Derived settings override this so that a
  // copy has their own class, as TcxTextEditProperties does.
  return std::make_unique<TcxCustomTextEditProperties>(nullptr);
}

std::unique_ptr<TcxCustomTextEditLookupData> TcxCustomTextEditProperties::CreateLookupData(
    TPersistent* owner, IcxTextEditLookupHost* edit) {
  return std::make_unique<TcxCustomTextEditLookupData>(owner, edit);
}

// ---- Setters

void TcxCustomTextEditProperties::SetCharCase(TEditCharCase value) {
  // An unchanged value returns before Changed, so assigning or streaming the same setting again
  // stays silent. The plain setters below follow the same pattern.
  if (value == char_case_) return;
  char_case_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetEchoMode(TcxEditEchoMode value) {
  if (value == echo_mode_) return;
  echo_mode_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetHideSelection(bool value) {
  if (value == hide_selection_) return;
  hide_selection_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetImeMode(TImeMode value) {
  if (value == ime_mode_) return;
  ime_mode_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetImeName(const std::string& value) {
  if (value == ime_name_) return;
  ime_name_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetLookupItems(const cl::TStringList* value) {
  // Clear and the adds sit in one update block, so the OnChange handler need not run for every
  // line. A null source just empties the list.
  lookup_items_->BeginUpdate();
  lookup_items_->Clear();
  for (int i = 0; value != nullptr && i < value->Count(); ++i) lookup_items_->Add(value->Strings(i));
  lookup_items_->EndUpdate();
}

void TcxCustomTextEditProperties::SetOEMConvert(bool value) {
  if (value == oem_convert_) return;
  oem_convert_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetPasswordChar(char value) {
  if (value == password_char_) return;
  password_char_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetUseDisplayFormatWhenEditing(bool value) {
  if (value == use_display_format_when_editing_) return;
  use_display_format_when_editing_ = value;
  Changed();
}

void TcxCustomTextEditProperties::SetStyle2TextEditing(bool value) {
  if (value == style2_text_) return;
  style2_text_ = value;
  // The flag is stored in any style. The GetEditingStyle of this class answers only 0 or 3, so the
  // notification takes a derived class that answers 2.
  if (GetEditingStyle() == 2) Changed();
}

void TcxCustomTextEditProperties::SetEditingStyle(uint8_t value) {
  // Values above 3 are ignored, which also keeps the index into kSelector within its four entries.
  if (value > 3) return;
  TcxEditPropertiesUpdate bracket(this);
  // Styles 0 and 1 share bvsNormal and differ only in no_edit_. Going from 1 to 0 therefore leaves
  // the selector alone and notifies through the flag, while going from 2 to 3 changes only the
  // selector.
  static constexpr TcxEditButtonsViewStyle kSelector[] = {bvsNormal, bvsNormal, bvsButtonsOnly,
                                                         bvsButtonsAutoWidth};
  SetButtonsViewStyle(kSelector[value]);
  const bool no_edit = value != 0;
  if (no_edit != no_edit_) {
    no_edit_ = no_edit;
    Changed();
  }
}

uint8_t TcxCustomTextEditProperties::EditingStyle() const {
  // The selector decides first, and no_edit_ matters only for the remaining view styles. After
  // SetEditingStyle(2) this answers 2, while GetEditingStyle, which looks at the flag alone,
  // answers 3.
  switch (ButtonsViewStyle()) {
    case bvsButtonsOnly:
      return 2;
    case bvsButtonsAutoWidth:
      return 3;
    default:
      return no_edit_ ? 1 : 0;
  }
}

std::string TcxCustomTextEditProperties::DisplayFormat() {
  // An assigned format wins even when it is empty; that is how a provider's format is switched off
  // for one editor.
  if (AssignedValues()->DisplayFormat()) return display_format_;
  if (DefaultValuesProvider() != nullptr) {
    std::string format = DefaultValuesProvider()->DefaultDisplayFormat();
    if (!format.empty()) return format;
  }
  return {};
}

void TcxCustomTextEditProperties::SetDisplayFormat(const std::string& value) {
  // The flag is part of the test: setting "" on new settings matches the stored string but must
  // still raise the flag, or the provider's format would keep applying.
  if (AssignedValues()->DisplayFormat() && value == display_format_) return;
  TcxEditPropertiesUpdate bracket(this);
  // The string goes in before the flag, because raising the flag already runs Changed and its
  // listeners may read DisplayFormat().
  display_format_ = value;
  AssignedValues()->SetDisplayFormat(true);
  DisplayFormatChanged();
}

void TcxCustomTextEditProperties::SetEditFormat(const std::string& value) {
  if (AssignedValues()->EditFormat() && value == edit_format_) return;
  TcxEditPropertiesUpdate bracket(this);
  edit_format_ = value;
  AssignedValues()->SetEditFormat(true);
  Changed();
}

int32_t TcxCustomTextEditProperties::MaxLength() {
  // Without an assigned length the provider decides, and without a provider the answer is 0.
  return AssignedValues()->MaxLength() ? max_length_ : GetDefaultMaxLength();
}

void TcxCustomTextEditProperties::SetMaxLength(int32_t value) {
  // Negative lengths become 0. An explicit 0 still raises the flag and so hides the provider's
  // default. There is no test for an equal value, so MaxLengthChanged runs on every call.
  if (value < 0) value = 0;
  TcxEditPropertiesUpdate bracket(this);
  max_length_ = value;
  AssignedValues()->SetMaxLength(true);
  MaxLengthChanged();
}

int32_t TcxCustomTextEditProperties::GetDefaultMaxLength() {
  return DefaultValuesProvider() != nullptr ? DefaultValuesProvider()->DefaultMaxLength() : 0;
}

// ---- Slots

void TcxCustomTextEditProperties::FormatChanged() {
  // Code run by Changed can ask FormatChanging() to tell a format change from a settings change.
  // The flag is lowered on the throwing path too, or later changes would pass for format changes.
  format_changing_ = true;
  try {
    Changed();
  } catch (...) {
    format_changing_ = false;
    throw;
  }
  format_changing_ = false;
}

bool TcxCustomTextEditProperties::IsLookupItem(const std::string& text) {
  for (int i = 0; i < lookup_items_->Count(); ++i) {
    // Compares whole texts, not prefixes, so unlike Locate an empty text can match, provided the
    // list has an empty item.
    if (platform::CompareCp1252Bytes(lookup_items_->Strings(i), text, true) == 0) return true;
  }
  return false;
}

void TcxCustomTextEditProperties::GetEditFormat(bool& is_on_get_text_assigned, bool& use_display_format,
                                                std::string& format, bool edit_inplace) {
  // All outputs are reset first, since several paths below return after setting only one of them.
  is_on_get_text_assigned = false;
  use_display_format = false;
  format.clear();
  // Order of precedence: the assigned edit format, even if empty; the provider's OnGetText, for
  // editors that are not in-place; the provider's edit format; and last a display format, which
  // counts only with UseDisplayFormatWhenEditing.
  if (AssignedValues()->EditFormat()) {
    format = edit_format_;
    return;
  }
  IcxEditDefaultValuesProvider* provider = DefaultValuesProvider();
  if (!edit_inplace && provider != nullptr && provider->IsOnGetTextAssigned()) {
    is_on_get_text_assigned = true;
    return;
  }
  if (provider != nullptr) {
    format = provider->DefaultEditFormat();
    if (!format.empty()) return;
  }
  if (!AssignedValues()->DisplayFormat()) {
    const std::string provider_format = provider != nullptr ? provider->DefaultDisplayFormat() : std::string();
    if (!provider_format.empty()) {
      format = use_display_format_when_editing_ ? provider_format : std::string();
      // Needs bit 1 of the display format options. This class answers 1, and 1 & 2 is 0, so the
      // result is true only for settings that override GetDisplayFormatOptions.
      use_display_format = (GetDisplayFormatOptions() & 2) != 0 && provider->IsDisplayFormatDefined(false);
    } else {
      format = GetDefaultDisplayFormat();
    }
  } else {
    format = display_format_;
  }
  // Reached only with a format borrowed from display. With "0.00" assigned for display and no edit
  // format, the result is "0.00" when the option is on and empty when it is off.
  if (!use_display_format_when_editing_) format.clear();
}

void TcxCustomTextEditProperties::DisplayValueToDisplayText(std::string& text) {
  if (echo_mode_ == eemPassword && !comparing_values_) {
    // Keeps the length and replaces every character: "abc" becomes "***" when no password
    // character is set. While comparing_values_ is up, the real text takes the letter-case branch
    // instead.
    text.assign(text.size(), password_char_ != 0 ? password_char_ : '*');
  } else {
    ApplyCharCase(text, char_case_);
  }
}

// ---- Overrides

void TcxCustomTextEditProperties::AlignmentChanged(TcxEditAlignment* sender) {
  TcxEditPropertiesUpdate bracket(this);
  TcxCustomEditProperties::AlignmentChanged(sender);
}

void TcxCustomTextEditProperties::SetAlignment(TcxEditAlignment* value) {
  TcxEditPropertiesUpdate bracket(this);
  TcxCustomEditProperties::SetAlignment(value);
}

std::string TcxCustomTextEditProperties::GetValidateErrorText(int error_kind) {
  if (error_kind == 1) return ui::core::cxGetResourceString(&ui::core::cxSEditValueOutOfBounds);
  return TcxCustomEditProperties::GetValidateErrorText(error_kind);
}

uint16_t TcxCustomTextEditProperties::GetSupportedOperations() {
  // The added bits are 2 + 4 + 8 + 16 + 64 + 256 = 350; the OR keeps whatever the base supports.
  return TcxCustomEditProperties::GetSupportedOperations() | kTextEditSupportedOperations;
}

void TcxCustomTextEditProperties::PrepareDisplayValue(const TypedVariant& edit_value, TypedVariant& display_value,
                                                      bool edit_focused) {
  std::string text;
  if (edit_value.IsArray()) {
    // Arrays have no text form; an editor shows them as empty.
  } else if (IsDisplayFormatDefined(edit_focused)) {
    text = cl::VarToText(edit_value);
  } else {
    std::string format;
    if (edit_focused) {
      // Only the format is used here; the two flags are dropped. If the provider handles OnGetText
      // the format comes back empty, and the value is shown unformatted.
      bool on_get_text = false, use_display = false;
      GetEditFormat(on_get_text, use_display, format);
    } else {
      format = DisplayFormat();
    }
    const uint16_t type = edit_value.VType();
    // Dates are handled before numbers and do not use `format`. An SQL timestamp has its own
    // layout and is converted first; the other date values are read as a real.
    if (IsDisplayFormatUsed(edit_focused) && VariantIsDate(edit_value)) {
      const double date = type == cl::varSQLTimeStamp ? cl::SQLTimeStampToDateTime(edit_value.RawTimeStamp())
                                                      : edit_value.RawReal();
      try {
        text = DateTimeToStr(date);
      } catch (const cl::EConvertError&) {
        // No calendar date (out of range or not finite): the number shows.
        text = FormatFloat("", date);
      }
    } else if (type == cl::varFMTBcd) {
      // Without a format the BCD goes straight to text. Only a format takes it through a double,
      // which holds about 15 to 17 significant digits.
      text = format.empty() ? cl::BcdToText(edit_value.RawBcd())
                            : FormatFloat(format, cl::BcdToDouble(edit_value.RawBcd()));
    } else if (VariantIsNumeric(edit_value) && !format.empty() && type != cl::varBoolean) {
      text = FormatFloat(format, cl::VarAsType(edit_value, cl::varDouble).RawReal());
    } else {
      text = cl::VarToText(edit_value);
    }
  }
  // Echo and letter case come last, so they act on the finished text whichever branch made it.
  DisplayValueToDisplayText(text);
  display_value = TypedVariant::String(std::move(text));
}

void TcxCustomTextEditProperties::PrepareEditValue(const TypedVariant& source, TypedVariant& dest) {
  if (IsEditValueNumeric()) {
    // Null and empty pass through unchanged as "no value". Anything else that is not numeric
    // throws before `dest` is written, so the caller's old value survives.
    if (!(VariantIsNumeric(source) || source.IsNull() || source.IsEmpty())) {
      throw cl::EConvertError(ui::core::cxGetResourceString(&ui::core::cxSEditNumericValueConvertError));
    }
    dest = source;
    return;
  }
  // Arrays (of any dimension) have no text form: they become the empty text.
  dest = TypedVariant::String(source.IsArray() ? std::string() : cl::VarToText(source));
}

bool TcxCustomTextEditProperties::IsEditValueValid(TypedVariant& edit_value, bool edit_focused) {
  if (edit_value.IsNull() || !IsText(edit_value)) return true;
  // The value is passed by reference, so an override of IsDisplayValueValid may adjust it as well
  // as judge it.
  return IsDisplayValueValid(edit_value, edit_focused);
}

void TcxCustomTextEditProperties::PrepareEditingText(const TypedVariant& edit_value, TypedVariant& display_value,
                                                     bool edit_focused) {
  // The earlier state is saved and put back, not simply cleared, so a call made while another
  // comparison is under way does not switch the echo on again for it.
  const bool was_comparing = comparing_values_;
  comparing_values_ = true;
  try {
    PrepareDisplayValue(edit_value, display_value, edit_focused);
  } catch (...) {
    comparing_values_ = was_comparing;
    throw;
  }
  comparing_values_ = was_comparing;
}

bool TcxCustomTextEditProperties::IsEditValueEqual(const TypedVariant& a, const TypedVariant& b) {
  TypedVariant da, db;
  const bool was_comparing = comparing_values_;
  comparing_values_ = true;
  try {
    // Both sides take the focused path, so values of different types are equal when they give the
    // same text. Letter case is applied first: under ecUpperCase "abc" and "ABC" are equal.
    PrepareDisplayValue(a, da, true);
    PrepareDisplayValue(b, db, true);
  } catch (...) {
    comparing_values_ = was_comparing;
    throw;
  }
  comparing_values_ = was_comparing;
  return da.RawString() == db.RawString();
}

void TcxCustomTextEditProperties::ValidateDisplayValue(TypedVariant& display_value, std::string& error_text,
                                                       bool& error, IcxEditValidationTarget* edit) {
  // The base call receives `error` by reference, so the range result is kept apart and merged in
  // afterwards.
  bool range_error = false;
  if (IsEditValueNumeric() && HasRangeCheck()) {
    CheckEditValueBounds(display_value, error_text, range_error, edit);
  }
  TcxCustomEditProperties::ValidateDisplayValue(display_value, error_text, error, edit);
  if (range_error) error = true;
}

void TcxCustomTextEditProperties::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxCustomTextEditProperties*>(source);
  // A source of another class is left to the base; nothing specific to text settings is copied.
  if (src == nullptr) return TcxCustomEditProperties::Assign(source);
  TcxEditPropertiesUpdate bracket(this);
  TcxCustomEditProperties::Assign(source);
  SetCharCase(src->CharCase());
  SetEchoMode(src->EchoMode());
  // The fields written directly here and below do not notify by themselves, unlike those copied
  // through setters.
  style2_text_ = src->style2_text_;
  no_edit_ = src->no_edit_;
  SetHideSelection(src->HideSelection());
  list_follows_text_ = src->list_follows_text_;
  incremental_search_ = src->incremental_search_;
  exact_lookup_ = src->exact_lookup_;
  valid_chars_ = src->valid_chars_;
  // Sorting is off while the items are copied, so they arrive in the source's order; the source's
  // sorting is then turned on after them.
  SetLookupItemsSorted(false);
  SetLookupItems(src->LookupItems());
  SetLookupItemsSorted(src->LookupItemsSorted());
  // Lowering the flag first makes the setter store the string even if it equals the old one. A
  // source without an assigned format leaves the flag down, so this object falls back to its own
  // provider. Edit format and maximum length work the same way.
  AssignedValues()->SetDisplayFormat(false);
  if (src->AssignedValues()->DisplayFormat()) SetDisplayFormat(src->DisplayFormat());
  AssignedValues()->SetEditFormat(false);
  if (src->AssignedValues()->EditFormat()) SetEditFormat(src->EditFormat());
  AssignedValues()->SetMaxLength(false);
  if (src->AssignedValues()->MaxLength()) SetMaxLength(src->MaxLength());
  SetOEMConvert(src->OEMConvert());
  SetImeMode(src->ImeMode());
  SetImeName(src->ImeName());
  SetPasswordChar(src->PasswordChar());
  SetUseDisplayFormatWhenEditing(src->UseDisplayFormatWhenEditing());
  OnNewLookupDisplayText = src->OnNewLookupDisplayText;
}

void TcxCustomTextEditProperties::DefineProperties(cl::TFiler* filer) {
  TcxCustomEditProperties::DefineProperties(filer);
  TcxTextEditPropertiesValues* values = AssignedValues();
  auto* ancestor = dynamic_cast<TcxCustomTextEditProperties*>(filer->Ancestor());
  // An assigned empty format is written as its flag alone; a non-empty one
  // as the format (whose reader sets the flag).
  const bool formats = PublishesFormats();
  // An ancestor blocks the flag only if it too has an empty assigned format. If the ancestor
  // assigns "0.00" and this object assigns "", the flag is written.
  const bool display_flag_stored =
      formats && values->DisplayFormat() && display_format_.empty() &&
      (ancestor == nullptr || !ancestor->AssignedValues()->DisplayFormat() || !ancestor->display_format_.empty());
  const bool edit_flag_stored =
      formats && values->EditFormat() && edit_format_.empty() &&
      (ancestor == nullptr || !ancestor->AssignedValues()->EditFormat() || !ancestor->edit_format_.empty());
  filer->DefineBoolean(
      "AssignedValues.DisplayFormat", [values] { return values->DisplayFormat(); },
      [values](bool v) { values->SetDisplayFormat(v); }, display_flag_stored);
  filer->DefineBoolean(
      "AssignedValues.EditFormat", [values] { return values->EditFormat(); },
      [values](bool v) { values->SetEditFormat(v); }, edit_flag_stored);
  filer->DefineInteger(
      "CharCase", [this] { return static_cast<int32_t>(char_case_); },
      [this](int32_t v) {
        // Out-of-range numbers in a stream are ignored and the current value stays; EchoMode,
        // ImeMode and PasswordChar are guarded likewise.
        if (v >= ecNormal && v <= ecLowerCase) SetCharCase(static_cast<TEditCharCase>(v));
      },
      char_case_ != ecNormal);
  filer->DefineString(
      "DisplayFormat", [this] { return display_format_; }, [this](const std::string& v) { SetDisplayFormat(v); },
      formats && values->DisplayFormat() && !display_format_.empty());
  filer->DefineInteger(
      "EchoMode", [this] { return static_cast<int32_t>(echo_mode_); },
      [this](int32_t v) {
        if (v >= eemNormal && v <= eemPassword) SetEchoMode(static_cast<TcxEditEchoMode>(v));
      },
      echo_mode_ != eemNormal);
  filer->DefineString(
      "EditFormat", [this] { return edit_format_; }, [this](const std::string& v) { SetEditFormat(v); },
      formats && values->EditFormat() && !edit_format_.empty());
  // The default is true, so only false is written. The stored conditions in this method mirror the
  // member defaults in the header; a default and its condition must change together, or a value
  // would be lost on reloading.
  filer->DefineBoolean(
      "HideSelection", [this] { return hide_selection_; }, [this](bool v) { SetHideSelection(v); },
      !hide_selection_);
  filer->DefineInteger(
      "ImeMode", [this] { return static_cast<int32_t>(ime_mode_); },
      [this](int32_t v) {
        if (v >= imDisable && v <= imHanguel) SetImeMode(static_cast<TImeMode>(v));
      },
      ime_mode_ != imDontCare);
  filer->DefineString(
      "ImeName", [this] { return ime_name_; }, [this](const std::string& v) { SetImeName(v); }, !ime_name_.empty());
  filer->DefineBoolean(
      "IncrementalSearch", [this] { return incremental_search_; }, [this](bool v) { incremental_search_ = v; },
      !incremental_search_);
  // Written by older versions; reading it marks the display format as set.
  filer->DefineBoolean(
      "IsDisplayFormatAssigned", [values] { return values->DisplayFormat(); },
      [values](bool v) { values->SetDisplayFormat(v); }, false);
  filer->DefineString(
      "LookupItems", [this] { return lookup_items_->Text(); },
      [this](const std::string& v) { lookup_items_->SetText(v); }, lookup_items_->Count() > 0);
  filer->DefineBoolean(
      "LookupItemsSorted", [this] { return LookupItemsSorted(); }, [this](bool v) { SetLookupItemsSorted(v); },
      LookupItemsSorted());
  // Reads and writes the local field, not MaxLength(), so a provider's default never ends up in
  // the stream.
  filer->DefineInteger(
      "MaxLength", [this] { return max_length_; }, [this](int32_t v) { SetMaxLength(v); },
      values->MaxLength());
  filer->DefineBoolean(
      "OEMConvert", [this] { return oem_convert_; }, [this](bool v) { SetOEMConvert(v); }, oem_convert_);
  // Goes through uint8_t so that characters above 127 do not turn negative where char is signed:
  // byte 149 is written as 149 and passes the 0 to 255 test on reading.
  filer->DefineInteger(
      "PasswordChar", [this] { return static_cast<int32_t>(static_cast<uint8_t>(password_char_)); },
      [this](int32_t v) {
        if (v >= 0 && v <= 255) SetPasswordChar(static_cast<char>(v));
      },
      password_char_ != 0);
  filer->DefineBoolean(
      "UseDisplayFormatWhenEditing", [this] { return use_display_format_when_editing_; },
      [this](bool v) { SetUseDisplayFormatWhenEditing(v); }, formats && use_display_format_when_editing_);
}

std::unique_ptr<TcxCustomEditProperties> TcxTextEditProperties::CreateInstance() const {
  return std::make_unique<TcxTextEditProperties>(nullptr);
}

std::unique_ptr<TcxCustomEditViewInfo> TcxCustomTextEditProperties::CreateViewInfo() {
  return std::make_unique<TcxCustomTextEditViewInfo>();
}

std::unique_ptr<TcxCustomEditViewData> TcxCustomTextEditProperties::CreateViewData(TcxCustomEditStyle* style,
                                                                                    bool inplace, bool preview_mode) {
  auto data = std::make_unique<TcxCustomTextEditViewData>(this, style, inplace);
  // The constructor does not take the preview flag, so it is set before the view data is handed to
  // the caller, who owns it.
  data->PreviewMode = preview_mode;
  return data;
}

}  // namespace ui::editors
