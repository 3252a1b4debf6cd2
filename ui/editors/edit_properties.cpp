/*
 * Implements the settings object of an editor: it stores the settings, falls back to a provider
 * for those not set explicitly, and copies, streams and validates. A setter ends in Changed, which
 * raises OnPropertiesChanged at once or, inside BeginUpdate and EndUpdate, leaves one notification
 * for the outermost EndUpdate. The assigned flags decide whether a limit or the read-only state
 * comes from this object or from the provider. Objects created while the unit runs enter a shared
 * list, through which a destroyed provider reaches its users, so the unit must be started before
 * the first of them is created.
 */
#include "ui/editors/edit_properties.h"

#include <QCursor>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/gui/window_services.h"
#include "platform/unit_counter.h"
#include "ui/core/container.h"
#include "ui/core/editor_strings.h"
#include "ui/editors/edit_view_data.h"
#include "ui/editors/edit_view_info.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {

namespace cl = platform::classlib;

namespace {

platform::UnitCounter edit_properties_unit_counter;
// The live settings objects in order of creation. The list does not own them; the constructor adds
// and the destructor removes. It is null while the unit is not running.
std::vector<TcxCustomEditProperties*>* properties_list = nullptr;
TcxResourceStringGetter resource_string_getter = nullptr;

// The first component up the owner chain of `p` (null for none). The walk
// is bounded: owner chains are short, a cycle would be a fault elsewhere.
cl::TComponent* OwningComponent(TPersistent* p) {
  // Starts with p itself, so an owner that is already a component is the answer.
  for (int depth = 0; p != nullptr && depth < 64; ++depth) {
    if (auto* c = dynamic_cast<cl::TComponent*>(p)) return c;
    p = p->GetOwner();
  }
  return nullptr;
}

// Streams a double as 8 little-endian bytes, so the stored form does not depend on the machine.
// The callbacks are captured by value because the parameters may refer to temporaries that end
// with the call.
void DefineDouble(cl::TFiler* filer, const std::string& name, const std::function<double()>& get,
                  const std::function<void(double)>& set, bool stored) {
  filer->DefineBinaryProperty(
      name,
      [set](cl::TStream& s) {
        uint8_t b[8];
        s.ReadBuffer(b, 8);
        set(platform::LoadLEDouble(b));
      },
      [get](cl::TStream& s) {
        uint8_t b[8];
        platform::StoreLEDouble(b, get());
        s.WriteBuffer(b, 8);
      },
      stored);
}

}  // namespace

TcxCustomEditProperties::TcxCustomEditProperties(TPersistent* owner)
    : TcxInterfacedPersistent(owner), owner_(owner) {
  if (properties_list != nullptr) properties_list->push_back(this);
  free_notificator_ = std::make_unique<ui::core::TcxFreeNotificator>(nullptr);
  free_notificator_->OnFreeNotification = [this](cl::TComponent* c) { FreeNotification(c); };
  working_alignment_ = std::make_unique<TcxEditAlignment>(this);
  // Routes edits made on the object that Alignment returns back into own_alignment_. That part is
  // created only near the end of this constructor, so the working alignment must not change before
  // then.
  working_alignment_->OnChanged = [this](TcxEditAlignment* sender) { AlignmentChanged(sender); };
  // Virtual factories dispatch to this class while constructing; derived
  // settings classes replace the parts in their own constructor.
  assigned_values_ = CreateAssignedValues();
  auto_select_ = true;
  buttons_ = CreateButtons();
  buttons_->OnChanged = [this](cl::TCollectionItem* item) { ButtonsChanged(item); };
  buttons_view_style_ = bvsNormal;
  click_key_ = kDefaultClickKey;
  use_left_alignment_on_editing_ = DefaultUseLeftAlignmentOnEditing();
  inplace_keys_allowed_ = true;
  // Gets no OnChanged handler, unlike the working alignment: code that changes it calls Changed
  // itself, as SetAlignment and the streaming setters do.
  own_alignment_ = std::make_unique<TcxEditAlignment>(this);
  update_count_ = 0;
}

TcxCustomEditProperties::~TcxCustomEditProperties() {
  if (properties_list != nullptr) {
    // Leaves the list first, so that NotifyDefaultValuesProviderDestroyed, which checks the list
    // before each call, no longer reaches this object.
    auto it = std::find(properties_list->begin(), properties_list->end(), this);
    if (it != properties_list->end()) properties_list->erase(it);
  }
  provider_ = nullptr;
  // Nothing notifies a half-destroyed owner while the parts go.
  OnPropertiesChanged = nullptr;
  // Makes NotificationsAllowed answer False, so a Changed call from a part being torn down raises
  // no event.
  change_lock_ = true;
  if (buttons_) buttons_->OnChanged = nullptr;
  if (working_alignment_) working_alignment_->OnChanged = nullptr;
  buttons_.reset();
  working_alignment_.reset();
  own_alignment_.reset();
  assigned_values_.reset();
  free_notificator_.reset();
}

std::unique_ptr<TcxCustomEditPropertiesValues> TcxCustomEditProperties::CreateAssignedValues() {
  return std::make_unique<TcxCustomEditPropertiesValues>(this);
}

std::unique_ptr<TcxEditButtons> TcxCustomEditProperties::CreateButtons() {
  return std::make_unique<TcxEditButtons>(this);
}

std::unique_ptr<TcxCustomEditViewInfo> TcxCustomEditProperties::CreateViewInfo() {
  return std::make_unique<TcxCustomEditViewInfo>();
}

std::unique_ptr<TcxCustomEditViewData> TcxCustomEditProperties::CreateViewData(TcxCustomEditStyle* style,
                                                                                bool inplace, bool preview_mode) {
  auto data = std::make_unique<TcxCustomEditViewData>(this, style, inplace);
  data->PreviewMode = preview_mode;
  return data;
}

std::unique_ptr<TcxCustomEditProperties> TcxCustomEditProperties::CreateInstance() const {
  // The new object has no owner and starts with the defaults; none of this object's settings are
  // copied.
  return std::make_unique<TcxCustomEditProperties>(nullptr);
}

// ---- Change notification

void TcxCustomEditProperties::BeginUpdate() {
  // Cleared only by the outermost call, so a nested bracket does not lose a change that is already
  // pending.
  if (update_count_ == 0) changed_locked_ = false;
  ++update_count_;
}

// Only the call that brings the count to 0 can notify. Begin, Begin, Changed, Changed, End, End
// runs the count 1, 2, 1, 0 and raises one event. An unmatched call is ignored, and False in the
// outermost call drops the pending change.
void TcxCustomEditProperties::EndUpdate(bool invoke_changed) {
  if (update_count_ <= 0) return;
  if (--update_count_ == 0 && invoke_changed && changed_locked_) Changed();
}

bool TcxCustomEditProperties::NotificationsAllowed() {
  if (change_lock_ || update_count_ != 0) return false;
  // An owner that is a component under destruction gets no events; an owner of another kind, or
  // none, does not block them.
  auto* c = dynamic_cast<cl::TComponent*>(GetOwner());
  return c == nullptr || !c->InState(cl::csDestroying);
}

void TcxCustomEditProperties::Changed() {
  if (NotificationsAllowed()) {
    DoChanged();
  } else {
    // Remembered for EndUpdate, which calls Changed again once the count is back at 0.
    changed_locked_ = true;
  }
}

void TcxCustomEditProperties::DoChanged() {
  if (!OnPropertiesChanged) return;
  // Non-zero while the handler runs, and a count instead of a flag because a handler may change a
  // setting and enter again. Both exits must lower it, hence the catch and rethrow.
  ++change_event_lock_count_;
  try {
    OnPropertiesChanged(this);
  } catch (...) {
    --change_event_lock_count_;
    throw;
  }
  --change_event_lock_count_;
}

// ---- Setters

void TcxCustomEditProperties::SetAutoSelect(bool value) {
  if (value == auto_select_) return;
  auto_select_ = value;
  Changed();
}

void TcxCustomEditProperties::SetButtonsViewStyle(TcxEditButtonsViewStyle value) {
  if (value == buttons_view_style_) return;
  buttons_view_style_ = value;
  Changed();
}

void TcxCustomEditProperties::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  Changed();
}

void TcxCustomEditProperties::SetUseLeftAlignmentOnEditing(bool value) {
  if (value == use_left_alignment_on_editing_) return;
  use_left_alignment_on_editing_ = value;
  Changed();
}

void TcxCustomEditProperties::SetMaxValue(double value) {
  // An equal value is skipped only if it was already explicit. Setting 0 on a fresh object must go
  // on, because it marks 0 as assigned and so overrides the provider's maximum.
  if (assigned_values_->MaxValue() && value == max_value_) return;
  // The flag is set directly: one notification for the whole change.
  max_value_ = value;
  BeginUpdate();
  assigned_values_->SetMaxValue(true);
  // Needed when the flag was already set: going from 5 to 10 leaves the flag alone, so SetFlag
  // reports nothing. When the flag changes too, the bracket merges both calls.
  Changed();
  EndUpdate(true);
}

void TcxCustomEditProperties::SetMinValue(double value) {
  // The same rule as in SetMaxValue: the first explicit value counts as a change even if it equals
  // the stored number.
  if (assigned_values_->MinValue() && value == min_value_) return;
  min_value_ = value;
  BeginUpdate();
  assigned_values_->SetMinValue(true);
  Changed();
  EndUpdate(true);
}

void TcxCustomEditProperties::SetReadOnly(bool value) {
  // Setting False on an unassigned flag goes on as well, since an explicit False overrides a
  // provider that answers True.
  if (assigned_values_->ReadOnly() && value == read_only_) return;
  read_only_ = value;
  BeginUpdate();
  assigned_values_->SetReadOnly(true);
  Changed();
  EndUpdate(true);
}

// The explicit value wins, then the provider, then False. The stored field alone may be stale,
// because clearing the assigned flag does not reset it.
bool TcxCustomEditProperties::ReadOnly() {
  if (assigned_values_->ReadOnly()) return read_only_;
  if (provider_ != nullptr) return provider_->DefaultReadOnly();
  return false;
}

// Resolves in the same order as ReadOnly, ending in 0. Use it instead of max_value_ wherever the
// effective limit is wanted.
double TcxCustomEditProperties::GetMaxValue() const {
  if (assigned_values_->MaxValue()) return max_value_;
  if (provider_ != nullptr) return provider_->DefaultMaxValue();
  return 0;
}

double TcxCustomEditProperties::GetMinValue() const {
  if (assigned_values_->MinValue()) return min_value_;
  if (provider_ != nullptr) return provider_->DefaultMinValue();
  return 0;
}

// An explicit read-only state refuses before the provider is asked. Without a provider the
// remaining case is True. With one, CanSetEditValue and DefaultCanModify must both agree, and its
// DefaultReadOnly does not decide the result.
bool TcxCustomEditProperties::CanModify() {
  if (assigned_values_->ReadOnly() && read_only_) return false;
  if (!ReadOnly() && provider_ == nullptr) return true;
  if (provider_ == nullptr) return false;
  return provider_->CanSetEditValue() && provider_->DefaultCanModify();
}

void TcxCustomEditProperties::SetDefaultValuesProvider(IcxEditDefaultValuesProvider* provider) {
  provider_ = provider;
  // Only a direct TcxContainer owner is told of the switch; for other owners it is silent. Setting
  // the same provider again notifies too.
  if (dynamic_cast<ui::core::TcxContainer*>(owner_) != nullptr) Changed();
}

// ---- Alignment

void TcxCustomEditProperties::AlignmentChanged(TcxEditAlignment* sender) {
  // Makes an edit of the working alignment permanent; otherwise the next Alignment call would
  // overwrite it from own_alignment_.
  own_alignment_->Assign(sender);
  Changed();
}

void TcxCustomEditProperties::SetAlignment(TcxEditAlignment* value) {
  own_alignment_->Assign(value);
  Changed();
}

// Rebuilds the working alignment from the own one on each call and fills in a default horizontal
// alignment if none is assigned. The returned object belongs to this one, and a later call
// refreshes the same object.
TcxEditAlignment* TcxCustomEditProperties::Alignment() {
  // The handler is taken off while the copy is filled. Otherwise AlignmentChanged would store the
  // filled-in default in own_alignment_ as an explicit choice, and a mere read would raise
  // Changed.
  auto handler = std::move(working_alignment_->OnChanged);
  // Moving from the handler does not promise to leave it empty, so it is cleared explicitly.
  working_alignment_->OnChanged = nullptr;
  working_alignment_->Assign(own_alignment_.get());
  const bool own_stored = own_alignment_->IsHorzAssigned() || own_alignment_->Vert() != taTopJustify;
  cl::TComponent* component = OwningComponent(owner_);
  const bool writing = component != nullptr && component->InState(cl::csWriting);
  // While the owning component is being written, an own alignment with only the vertical part set
  // keeps its horizontal part unassigned, so the provider's default does not appear as a stored
  // value.
  if (!(own_stored && writing) && !own_alignment_->IsHorzAssigned()) {
    working_alignment_->SetHorz(GetDefaultHorzAlignment());
  }
  working_alignment_->OnChanged = std::move(handler);
  return working_alignment_.get();
}

TAlignment TcxCustomEditProperties::GetDefaultHorzAlignment() {
  if (provider_ != nullptr) return provider_->DefaultAlignment();
  // Without a provider this is the value Alignment has just copied from own_alignment_, so the
  // fallback relies on that copy being made first.
  return working_alignment_->Horz();
}

// ---- Queries

std::string TcxCustomEditProperties::GetValidateErrorText(int) {
  return ui::core::cxGetResourceString(&ui::core::cxSEditValidateErrorText);
}

bool TcxCustomEditProperties::IsDisplayFormatDefined(bool edit_focused) {
  if (edit_focused) return false;
  const uint8_t options = GetDisplayFormatOptions();
  if ((options & 1) == 0 || provider_ == nullptr) return false;
  // The second option bit is passed on inverted: options 1 ask with True, options 3 with False,
  // and 0 or 2 return above without asking the provider.
  return provider_->IsDisplayFormatDefined((options & 2) == 0);
}

bool TcxCustomEditProperties::IsEditValueEqual(const TypedVariant& a, const TypedVariant& b) {
  // Compares the prepared forms, so two different raw values that PrepareEditValue turns into the
  // same one count as equal.
  TypedVariant pa, pb;
  PrepareEditValue(a, pa);
  PrepareEditValue(b, pb);
  return VariantsEqual(pa, pb);
}

uint16_t TcxCustomEditProperties::GetSupportedOperations() {
  return buttons_->Count() > 0 ? esoHasButtons : 0;
}

void TcxCustomEditProperties::RestoreDefaults() {
  // These changes raise no event themselves; the values object's RestoreDefaults below calls
  // Changed in every case and so reports them too. Its bracket nests in this one, which leaves one
  // notification at the end. The stored limits keep their numbers but are ignored once their flags
  // are cleared.
  own_alignment_->Reset();
  own_alignment_->SetVert(taTopJustify);
  BeginUpdate();
  try {
    assigned_values_->RestoreDefaults();
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

void TcxCustomEditProperties::ValidateDisplayValue(TypedVariant& display_value, std::string& error_text,
                                                   bool& error, IcxEditValidationTarget* edit) {
  if (!CanValidate()) return;
  // A text supplied by the caller is kept; the standard one only gives the handler something to
  // start from.
  if (error_text.empty()) error_text = GetValidateErrorText(0);
  error = false;
  if (edit == nullptr) return;
  // The handler comes from the edit's active settings, which need not be this object.
  TcxCustomEditProperties* active = edit->ActiveProperties();
  if (active == nullptr || !active->OnValidate) return;
  const TypedVariant kept = display_value;
  active->OnValidate(edit->ValidationSender(), display_value, error_text, error);
  // A rejected value that the handler left alone is replaced by the edit's display text. If the
  // handler changed the text, its replacement stays. The comparison is made on text, so a change
  // of type alone does not count.
  if (error && platform::classlib::VarToText(kept) == platform::classlib::VarToText(display_value)) {
    display_value = TypedVariant::String(edit->DisplayText());
  }
}

// ---- Assign and streaming

void TcxCustomEditProperties::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxCustomEditProperties*>(source);
  if (src == nullptr) return TcxInterfacedPersistent::Assign(source);
  TcxEditPropertiesUpdate bracket(this);
  // 1.
  SetAutoSelect(src->AutoSelect());
  buttons_->Assign(src->Buttons());
  SetButtonsViewStyle(src->ButtonsViewStyle());
  // 2.
  beep_on_error_ = src->beep_on_error_;
  // Copied without a Changed call each; SetAlignment below calls it in every Assign, so these are
  // reported as well.
  clear_key_ = src->clear_key_;
  click_key_ = src->click_key_;
  use_left_alignment_on_editing_ = src->use_left_alignment_on_editing_;
  // 3.
  provider_ = src->provider_;
  // 4.
  SetAlignment(src->Alignment());
  // 5.
  assigned_values_->SetMaxValue(false);
  // The flag was cleared just above, so SetMaxValue cannot take its early return and assigns even
  // an equal number. With a source maximum of 100 the target gets an explicit 100; with an
  // unassigned one it stays unassigned and GetMaxValue falls back to the provider.
  if (src->AssignedValues()->MaxValue()) SetMaxValue(src->GetMaxValue());
  assigned_values_->SetMinValue(false);
  if (src->AssignedValues()->MinValue()) SetMinValue(src->GetMinValue());
  // 6.
  assigned_values_->SetReadOnly(false);
  // As with the limits, an inherited read-only state is not turned into an explicit one.
  if (src->AssignedValues()->ReadOnly()) SetReadOnly(src->ReadOnly());
  // 7.
  immediate_post_ = src->immediate_post_;
  SetTransparent(src->Transparent());
  inplace_keys_allowed_ = src->inplace_keys_allowed_;
  validate_on_enter_ = src->validate_on_enter_;
  // 8.
  OnButtonClick = src->OnButtonClick;
  // The editing events are copied, but OnPropertiesChanged is not: it belongs to whoever listens
  // to this object.
  OnChange = src->OnChange;
  OnEditValueChanged = src->OnEditValueChanged;
  OnValidate = src->OnValidate;
}

void TcxCustomEditProperties::DefineProperties(cl::TFiler* filer) {
  // Reads the own alignment, not Alignment(), so a default filled in from the provider is not
  // written as a setting.
  const bool own_alignment_stored = own_alignment_->IsHorzAssigned() || own_alignment_->Vert() != taTopJustify;
  filer->DefineInteger(
      "Alignment.Horz", [this] { return static_cast<int32_t>(own_alignment_->Horz()); },
      [this](int32_t v) {
        // A number outside the enumeration is ignored, so a damaged stream cannot leave an invalid
        // alignment behind.
        if (v >= taLeftJustify && v <= taCenter) {
          own_alignment_->SetHorz(static_cast<TAlignment>(v));
          Changed();
        }
      },
      own_alignment_stored && own_alignment_->IsHorzAssigned());
  filer->DefineInteger(
      "Alignment.Vert", [this] { return static_cast<int32_t>(own_alignment_->Vert()); },
      [this](int32_t v) {
        if (v >= taTopJustify && v <= taVCenter) {
          own_alignment_->SetVert(static_cast<TcxEditVertAlignment>(v));
          Changed();
        }
      },
      own_alignment_->Vert() != taTopJustify);
  // The assigned flags as the values object writes them, under its name.
  const bool limits = PublishesLimits();
  // Complements the "MaxValue" entry below, which is written only for a non-zero number. An
  // assigned 25.5 is written as the number, and loading it through SetMaxValue sets the flag; an
  // assigned 0 is written as this flag alone.
  filer->DefineBoolean(
      "AssignedValues.MaxValue", [this] { return assigned_values_->MaxValue(); },
      [this](bool v) { assigned_values_->SetMaxValue(v); },
      assigned_values_->MaxValue() && limits && max_value_ == 0);
  filer->DefineBoolean(
      "AssignedValues.MinValue", [this] { return assigned_values_->MinValue(); },
      [this](bool v) { assigned_values_->SetMinValue(v); },
      assigned_values_->MinValue() && limits && min_value_ == 0);
  filer->DefineBoolean(
      "AutoSelect", [this] { return auto_select_; }, [this](bool v) { SetAutoSelect(v); }, !auto_select_);
  filer->DefineBoolean(
      "BeepOnError", [this] { return beep_on_error_; }, [this](bool v) { beep_on_error_ = v; }, beep_on_error_);
  filer->DefineCollection("Buttons", buttons_.get(), buttons_->Count() > 0);
  filer->DefineInteger(
      "ClearKey", [this] { return static_cast<int32_t>(clear_key_); },
      [this](int32_t v) { clear_key_ = static_cast<TShortCut>(v); }, clear_key_ != 0);
  filer->DefineBoolean(
      "ImmediatePost", [this] { return immediate_post_; }, [this](bool v) { immediate_post_ = v; },
      immediate_post_);
  DefineDouble(
      filer, "MaxValue", [this] { return max_value_; }, [this](double v) { SetMaxValue(v); },
      limits && assigned_values_->MaxValue() && max_value_ != 0);
  DefineDouble(
      filer, "MinValue", [this] { return min_value_; }, [this](double v) { SetMinValue(v); },
      limits && assigned_values_->MinValue() && min_value_ != 0);
  // Written whenever it is assigned, even as False, because an explicit False still overrides the
  // provider. Loading through SetReadOnly sets the flag again.
  filer->DefineBoolean(
      "ReadOnly", [this] { return read_only_; }, [this](bool v) { SetReadOnly(v); }, assigned_values_->ReadOnly());
  // Compared with the same default the constructor starts from, so a missing entry reads back as
  // that default.
  filer->DefineBoolean(
      "UseLeftAlignmentOnEditing", [this] { return use_left_alignment_on_editing_; },
      [this](bool v) { SetUseLeftAlignmentOnEditing(v); },
      use_left_alignment_on_editing_ != DefaultUseLeftAlignmentOnEditing());
  filer->DefineBoolean(
      "ValidateOnEnter", [this] { return validate_on_enter_; }, [this](bool v) { validate_on_enter_ = v; },
      validate_on_enter_);
}

// ---- The list and the unit

int EditPropertiesCount() { return properties_list != nullptr ? static_cast<int>(properties_list->size()) : 0; }

// Needs a running unit, since the list is null otherwise; at() throws for an index outside it.
TcxCustomEditProperties* EditPropertiesItem(int index) { return properties_list->at(static_cast<size_t>(index)); }

void NotifyDefaultValuesProviderDestroyed(IcxEditDefaultValuesProvider* provider) {
  if (properties_list == nullptr) return;
  // A copy: a notified object may change the list.
  const std::vector<TcxCustomEditProperties*> live = *properties_list;
  for (TcxCustomEditProperties* p : live) {
    // Looks the pointer up in the current list before using it: an earlier notification may have
    // destroyed this object, and the copy would still hold its address.
    if (std::find(properties_list->begin(), properties_list->end(), p) == properties_list->end()) continue;
    // Compares the implementing objects, because two interface pointers to one object need not be
    // equal.
    if (p->DefaultValuesProvider() != nullptr &&
        p->DefaultValuesProvider()->GetInstance() == provider->GetInstance()) {
      p->DefaultValuesProviderDestroyed();
    }
  }
}

TcxResourceStringGetter EditResourceStringGetter() { return resource_string_getter; }

void StartEditPropertiesUnit() {
  if (!edit_properties_unit_counter.Start()) return;
  // No cursor resources on this platform: the mouse-wheel panning cursor
  // takes the nearest standard shape.
  platform::gui::SetScreenCursorShape(kEditMouseWheelCursor, QCursor(Qt::SizeAllCursor));
  // The default edit style controller is the edit style unit's, started
  // before this one (units.cpp).
  properties_list = new std::vector<TcxCustomEditProperties*>;
  resource_string_getter = &ui::core::GetLocalizedResString;
}

void StopEditPropertiesUnit() {
  if (!edit_properties_unit_counter.Stop()) return;
  resource_string_getter = nullptr;
  // Deletes only the list, not the objects in it. Those still alive test for null in their
  // destructor, so they may outlast the unit.
  delete properties_list;
  properties_list = nullptr;
}

}  // namespace ui::editors
