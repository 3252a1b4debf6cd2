/*
 * Runs the common behaviour of an editor control: it holds an edit value, shows it as text, often
 * in an inner control, and validates and posts what the user enters. User input passes DoEditing,
 * sets the modified flags and fires change events through a lockable catcher. Leaving the editor,
 * or Enter when so configured, runs ValidateEdit and then PostEditValue, which hands the value to
 * the data binding or, in place, to OnPost. Settings are read through ActiveProperties, so an
 * attached repository item replaces the own ones. Initialize must follow construction, as it
 * creates the properties, catcher and binding. Handlers may free the editor, hence the AliveFlag
 * tests.
 */
#include "ui/editors/edit_control.h"

#include <QApplication>
#include <QWidget>

#include "platform/classlib/db.h"
#include "platform/gui/beep.h"
#include "ui/core/editor_strings.h"
#include "ui/core/resource_strings.h"
#include "ui/editors/flag_scope.h"
#include "ui/editors/variant_routines.h"

namespace ui::editors {

namespace pg = platform::gui;
namespace cl = platform::classlib;

// Packs a key and its modifiers into one number, so a shortcut can be tested with a single
// comparison. The key takes the low byte and the modifiers take high bits: key 0x28 with Alt gives
// 0x28 | 0x8000 = 0x8028.
TShortCut ShortCutOf(uint16_t key, pg::TShiftState shift) {
  TShortCut r = key & 0xFF;
  if (shift & pg::ssShift) r |= 0x2000;
  if (shift & pg::ssCtrl) r |= 0x4000;
  if (shift & pg::ssAlt) r |= 0x8000;
  return r;
}

// ---- Companions: what the binding, the repository item and validation
// see of the editor.

class TcxCustomEdit::BoundEdit : public IcxBoundEdit {
 public:
  explicit BoundEdit(TcxCustomEdit* e) : e_(e) {}
  TPersistent* EditObject() override { return e_; }
  std::string GetDisplayValue() override { return e_->GetDisplayValue(); }
  TypedVariant GetEditValue() override { return e_->GetEditValue(); }
  bool ModifiedAfterEnter() override { return e_->ModifiedAfterEnter(); }
  void SetModifiedAfterEnter(bool value) override { e_->SetModifiedAfterEnter(value); }
  void Reset() override { e_->Reset(); }
  // Both display calls of the interface end in the editor's SynchronizeDisplayValue, so the caller
  // gets the same refresh from either.
  void UpdateDisplayValue() override { e_->SynchronizeDisplayValue(); }
  void SynchronizeDisplayValue() override { e_->SynchronizeDisplayValue(); }
  bool Focused() override { return e_->EditFocused(); }
  bool IsReadOnly() override { return e_->IsReadOnly(); }
  bool HasRepositoryItem() override { return e_->RepositoryItem() != nullptr; }
  TcxCustomEditProperties* OwnProperties() override { return e_->Properties(); }
  TcxCustomEditProperties* ActiveProperties() override { return e_->ActiveProperties(); }
  void PropertiesChanged(TcxCustomEditProperties* sender) override { e_->PropertiesChanged(sender); }
  bool IsDesigning() override { return e_->TcxControl::IsDesigning(); }
  bool IsDestroying() override { return e_->IsDestroyingEdit(); }
  void DoOnChange() override { e_->DoOnChange(); }
  void DoOnEditValueChanged() override { e_->DoOnEditValueChanged(); }

 private:
  TcxCustomEdit* e_;
};

// Keeps the editor in step with its repository item. A removed item is detached, which puts the
// own properties back in charge, and a change in the item's properties runs the same refresh as a
// change in the own ones.
class TcxCustomEdit::RepositoryListener : public IcxEditRepositoryItemListener {
 public:
  explicit RepositoryListener(TcxCustomEdit* e) : e_(e) {}
  void ItemRemoved(TcxEditRepositoryItem* sender) override {
    // A notice about an item that is not the attached one leaves the link alone.
    if (e_->repository_item_ == sender) e_->SetRepositoryItem(nullptr);
  }
  void PropertiesChanged(TcxEditRepositoryItem* sender) override { e_->PropertiesChanged(sender->Properties()); }

 private:
  TcxCustomEdit* e_;
};

// Gives the validating properties the text now shown and the settings in force. Both are read from
// the editor at the time of the call, so a swapped repository item is seen without rebuilding this
// object.
class TcxCustomEdit::ValidationTarget : public IcxEditValidationTarget {
 public:
  explicit ValidationTarget(TcxCustomEdit* e) : e_(e) {}
  TObject* ValidationSender() override { return e_; }
  TcxCustomEditProperties* ActiveProperties() override { return e_->ActiveProperties(); }
  std::string DisplayText() override { return e_->GetDisplayValue(); }

 private:
  TcxCustomEdit* e_;
};

namespace {
// Raises a counter for a scope, lowering it also when the scope raises,
// unless the object that holds it was freed meanwhile (`alive` false).
class CountGuard {
 public:
  // Without an alive flag the counter is lowered unconditionally, so its holder must outlive the
  // scope. With one, the reference is not touched once the flag reads false, since it would then
  // point into freed memory.
  explicit CountGuard(int& count, std::shared_ptr<const bool> alive = nullptr)
      : count_(count), alive_(std::move(alive)) {
    ++count_;
  }
  ~CountGuard() {
    if (!alive_ || *alive_) --count_;
  }
  CountGuard(const CountGuard&) = delete;
  CountGuard& operator=(const CountGuard&) = delete;

 private:
  int& count_;
  std::shared_ptr<const bool> alive_;
};

// Change events locked for a scope; the unlock fires what was recorded
// (but not while an exception passes: then the records are dropped). An
// editor freed inside the scope (an event handler closing it) is left alone.
class ChangeLock {
 public:
  // The shared flag is taken while the editor still exists, because it has to stay readable after
  // the editor is gone.
  explicit ChangeLock(TcxCustomEdit* e, bool invoke = true) : e_(e), alive_(e->AliveFlag()), invoke_(invoke) {
    e_->LockChangeEvents(true);
  }
  ~ChangeLock() {
    // Reached without Unlock when an exception or an early return leaves the scope. The lock count
    // still has to come down, or later events would stay held back.
    if (!done_ && *alive_) e_->LockChangeEvents(false, false);
  }
  void Unlock() {
    // Set before the unlock, since a handler fired by it may throw. The destructor would otherwise
    // lower the lock a second time.
    done_ = true;
    if (*alive_) e_->LockChangeEvents(false, invoke_);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  TcxCustomEdit* e_;
  std::shared_ptr<const bool> alive_;
  bool invoke_;
  bool done_ = false;
};
}  // namespace

// ---- Creation and destruction

TcxCustomEdit::TcxCustomEdit(TComponent* owner) : TcxCustomEdit(owner, false) {}

// The companions merely store the editor's pointer here, so it does not matter that the editor is
// still being built. Properties, catcher, binding and inner control are left to Initialize.
TcxCustomEdit::TcxCustomEdit(TComponent* owner, bool inplace)
    : TcxContainer(owner, &TcxEditStyle::Create, inplace),
      bound_(std::make_unique<BoundEdit>(this)),
      listener_(std::make_unique<RepositoryListener>(this)),
      target_(std::make_unique<ValidationTarget>(this)),
      edit_value_(TypedVariant::Null()) {
  previous_edit_value_ = TypedVariant::Null();
  anchor_x_ = kNoAnchor;
  anchor_y_ = kNoAnchor;
}

// Second phase of construction; a repeated call returns at once. The order counts: the properties
// must exist before the view data and the inner control are made, and the inner control is set up
// before the binding exists, which is why IsEditReadOnly copes with a null binding.
void TcxCustomEdit::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  ControlState |= pg::csCreating;
  // 1-2. The catcher and the own properties.
  catcher_ = std::make_unique<TcxEditChangeEventsCatcher>(bound_.get());
  properties_ = GetPropertiesClass().Create(this);
  // 3. The client-extent record of a fresh view data, for in-place preview.
  {
    // These view data are made just to read their ClientExtent and are freed at the end of the
    // block. CreateViewData copies the record into the view data of an in-place editor.
    std::unique_ptr<TcxCustomEditViewData> vd =
        properties_->CreateViewData(dynamic_cast<TcxCustomEditStyle*>(Style()), IsInplace());
    if (vd) preview_values_ = vd->ClientExtent;
    preview_data_ = true;
  }
  // 4. Mouse capture; a tab stop.
  ControlStyle |= pg::csCaptureMouse;
  SetTabStop(true);
  // 5. The inner control.
  CreateInnerEdit();
  if (inner_edit_ != nullptr) {
    InitializeInnerEdit();
    SetInnerControl(inner_edit_->GetControl());
  }
  // 7-8.
  data_binding_ = std::make_unique<TcxEditDataBinding>(bound_.get());
  // In place the flag starts out false, and SetAutoSize refuses to change it there.
  auto_size_ = !IsInplace();
  pressed_button_ = -1;
  edit_value_ = TypedVariant::Null();
  validation_bypass_ = 0;
  // 9. The internal change handler.
  properties_->OnPropertiesChanged = [this](TObject*) { PropertiesChanged(properties_.get()); };
  // 10. In-place input options.
  if (IsInplace()) {
    InputOptions |= ui::core::ioWantAllKeys | ui::core::ioWantArrows;
    // Tab is asked for when there is no inner control class, so that the key reaches the editor
    // itself.
    if (GetInnerEditClass() == nullptr) InputOptions |= ui::core::ioWantTab;
  }
  // 11. The click timer: its tick only disables it.
  click_timer_ = new ui::core::TcxTimer(this);
  click_timer_->SetEnabled(false);
  // ActivateByMouse starts the timer. A left press while it is still enabled counts in MouseDown
  // as the second half of a double click, so the interval is the system's double-click time.
  click_timer_->SetInterval(pg::GetDoubleClickTime());
  click_timer_->SetOnTimer([this](TObject*) { click_timer_->SetEnabled(false); });
  // 12. The defaults come from the binding's provider.
  if (!IsInplace()) properties_->SetDefaultValuesProvider(data_binding_->DefaultValuesProvider());
  // 13.
  parent_pending_ = true;
  ControlState &= ~pg::csCreating;
  if (HandleAllocated()) UpdateMouseState();
}

// Takes the parts down while what they point to still exists: the listener leaves the item before
// the item is forgotten, and the properties lose the binding's provider before the binding is
// freed.
TcxCustomEdit::~TcxCustomEdit() {
  Destroying();
  delete click_timer_;
  click_timer_ = nullptr;
  if (repository_item_ != nullptr) {
    // The item can outlive the editor, so it has to forget both the listener and the editor.
    // Otherwise its next notice would call into freed memory.
    repository_item_->RemoveListener(listener_.get());
    repository_item_->RemoveFreeNotification(this);
    repository_item_ = nullptr;
  }
  if (inner_edit_ != nullptr) {
    pg::TWinControl* inner = inner_edit_->GetControl();
    // Both references are cleared before the delete, so code reached while the control is being
    // destroyed finds null and not a dying object.
    inner_edit_ = nullptr;
    SetInnerControl(nullptr);
    delete inner;
  }
  if (properties_) {
    properties_->OnPropertiesChanged = nullptr;
    if (!IsInplace()) properties_->SetDefaultValuesProvider(nullptr);
  }
  data_binding_.reset();
  saved_modified_.clear();
  properties_.reset();
  catcher_.reset();
}

TcxEditPropertiesClass TcxCustomEdit::GetPropertiesClass() {
  return EditPropertiesClassOf<TcxCustomEditProperties>();
}

void TcxCustomEdit::CreateInnerEdit() {
  TcxInnerEditClass cls = GetInnerEditClass();
  // An editor without an inner control is a normal case: inner_edit_ stays null, and the methods
  // that use it test for that.
  if (cls == nullptr) return;
  pg::TWinControl* control = cls(this);
  // A control may supply the inner-edit interface through a helper object or implement it itself;
  // the helper is asked first.
  if (auto* helper = dynamic_cast<IcxInnerEditHelper*>(control)) {
    inner_edit_ = helper->GetHelper();
  } else {
    inner_edit_ = dynamic_cast<IcxCustomInnerEdit*>(control);
  }
  if (inner_edit_ == nullptr) {
    // A control with neither form of the interface cannot be driven. It is deleted before it gets
    // a parent, and the editor goes on as one without an inner control.
    delete control;
    return;
  }
  control->SetParent(this);
}

// The change handler is attached last, so nothing the two setters before it do to the control can
// reach ChangeHandler and mark the editor as modified.
void TcxCustomEdit::InitializeInnerEdit() {
  UpdateInnerEditReadOnly();
  inner_edit_->SetAutoSelect(ActiveProperties()->AutoSelect());
  inner_edit_->SetOnChange([this](TObject* sender) { ChangeHandler(sender); });
}

ui::core::TcxContainerViewInfo* TcxCustomEdit::CreateViewInfo() {
  // Before Initialize there are no properties to ask, so a plain view info stands in. In both
  // cases the caller receives a raw pointer and takes over the object.
  if (!properties_) return new TcxCustomEditViewInfo;
  return ActiveProperties()->CreateViewInfo().release();
}

std::unique_ptr<TcxCustomEditViewData> TcxCustomEdit::CreateViewData() {
  std::unique_ptr<TcxCustomEditViewData> vd =
      ActiveProperties()->CreateViewData(dynamic_cast<TcxCustomEditStyle*>(ActiveStyle()), IsInplace());
  if (!vd) return vd;
  if (IsInplace() && preview_data_) vd->ClientExtent = preview_values_;
  // During destruction the view data get no editor, so they cannot call back into one that is half
  // taken down.
  vd->Edit = IsDestroyingEdit() ? nullptr : this;
  InitializeViewData(vd.get());
  return vd;
}

void TcxCustomEdit::InitializeViewData(TcxCustomEditViewData* vd) {
  vd->Enabled = Enabled();
  vd->Focused = EditFocused();
  vd->IsDesigning = TcxControl::IsDesigning();
}

// ---- Properties and repository item

TcxCustomEditProperties* TcxCustomEdit::ActiveProperties() const {
  // The item's properties replace the own ones as a whole, not setting by setting. With no item
  // and before Initialize the result is null.
  if (repository_item_ != nullptr) return repository_item_->Properties();
  return properties_.get();
}

// An item fits when its properties are of the editor's own properties class or a descendant,
// because the editor will use them in place of its own. Null fits too, as it detaches the current
// item.
bool TcxCustomEdit::IsRepositoryItemAcceptable(TcxEditRepositoryItem* item) {
  if (item == nullptr) return true;
  TClass own = GetPropertiesClass().Class;
  return own == nullptr || item->Properties()->InheritsFrom(own);
}

void TcxCustomEdit::SetRepositoryItem(TcxEditRepositoryItem* value) {
  if (value == repository_item_) return;
  // Tested before the old item is let go, so a rejected item leaves the present link untouched.
  if (!IsRepositoryItemAcceptable(value)) {
    throw EcxEditError(ui::core::cxGetResourceString(&ui::core::cxSEditInvalidRepositoryItem));
  }
  if (repository_item_ != nullptr) {
    repository_item_->RemoveListener(listener_.get());
    repository_item_->RemoveFreeNotification(this);
  }
  repository_item_ = value;
  if (value != nullptr) {
    value->AddListener(listener_.get());
    value->FreeNotification(this);
    // While an item is in charge, the own properties have neither a provider nor a change handler,
    // so editing them does not refresh the editor.
    properties_->SetDefaultValuesProvider(nullptr);
    properties_->OnPropertiesChanged = nullptr;
    if (!IsLoadingEdit() && !IsDestroyingEdit()) PropertiesChanged(value->Properties());
  } else {
    // While loading, the handler stays off; Loaded attaches it once the settings have been read.
    if (!IsLoadingEdit() && !IsDestroyingEdit()) {
      properties_->OnPropertiesChanged = [this](TObject*) { PropertiesChanged(properties_.get()); };
    }
    properties_->SetDefaultValuesProvider(data_binding_->DefaultValuesProvider());
  }
  // Refresh with the settings now active.
  if (!IsDestroyingEdit()) PropertiesChanged(ActiveProperties());
}

void TcxCustomEdit::Notification(TComponent* component, cl::TOperation operation) {
  TcxContainer::Notification(component, operation);
  // The attached item is being freed, so the pointer has to go now. The own properties then get
  // back the handler and the provider that SetRepositoryItem took from them.
  if (operation == cl::TOperation::opRemove && component == repository_item_) {
    repository_item_->RemoveListener(listener_.get());
    repository_item_ = nullptr;
    if (properties_ && !IsDestroyingEdit()) {
      properties_->OnPropertiesChanged = [this](TObject*) { PropertiesChanged(properties_.get()); };
      properties_->SetDefaultValuesProvider(data_binding_->DefaultValuesProvider());
    }
  }
}

// Reapplies the settings in force, whichever properties sent the notice: ActiveProperties is read,
// not the sender. An earlier validation no longer counts, since the new settings may reject text
// that passed before.
void TcxCustomEdit::PropertiesChanged(TcxCustomEditProperties* sender) {
  validated_ = false;
  UpdateInnerEditReadOnly();
  // An editor that turned read-only has no user change left to check or undo. With the mark
  // cleared, ValidateEdit and Reset return at once.
  if (modified_after_enter_ && IsEditReadOnly()) modified_after_enter_ = false;
  if (ActiveProperties()->Transparent()) SetTransparent(true);
  CalculateAnchors();
  if (HandleAllocated()) UpdateMouseState();
}

void TcxCustomEdit::UpdateInnerEditReadOnly() {
  if (inner_edit_ != nullptr) inner_edit_->SetReadOnly(IsEditReadOnly());
}

// Either side can make the editor read-only: the active properties or the default of the binding's
// provider. The binding may still be null, because Initialize sets up the inner control first.
bool TcxCustomEdit::IsEditReadOnly() {
  TcxCustomEditProperties* p = ActiveProperties();
  if (p->ReadOnly()) return true;
  IcxEditDefaultValuesProvider* provider = data_binding_ ? data_binding_->DefaultValuesProvider() : nullptr;
  return provider != nullptr && provider->DefaultReadOnly();
}

void TcxCustomEdit::SetTransparent(bool value) {
  if (transparent_ == value) return;
  transparent_ = value;
  if (value) {
    // csOpaque promises that the control fills its whole area. A transparent editor must not
    // promise that, or what lies behind it might not be drawn.
    ControlStyle &= ~pg::csOpaque;
  } else {
    ControlStyle |= pg::csOpaque;
  }
  Invalidate();
}

// In place the properties decide alone. Otherwise a ReadOnly that is marked as assigned blocks
// first, and then the provider must allow both setting the value and modifying it. Without a
// provider nothing further blocks.
bool TcxCustomEdit::CanModify() {
  if (IsInplace()) return ActiveProperties()->CanModify();
  TcxCustomEditProperties* p = ActiveProperties();
  if (p->AssignedValues()->ReadOnly() && p->ReadOnly()) return false;
  IcxEditDefaultValuesProvider* provider = data_binding_->DefaultValuesProvider();
  return provider == nullptr || (provider->CanSetEditValue() && provider->DefaultCanModify());
}

// ---- Modification state

void TcxCustomEdit::SetModified(bool value) {
  modified_ = value;
  // A change since entering implies a change at all, so clearing modified_ has to clear the
  // narrower mark too. SetModifiedAfterEnter keeps the same rule from the other side.
  if (!value) modified_after_enter_ = false;
}

void TcxCustomEdit::SetModifiedAfterEnter(bool value) {
  modified_after_enter_ = value;
  if (value) {
    modified_ = true;
    // New input makes an earlier check worthless; without this ValidateEdit would return true for
    // text it has not seen.
    validated_ = false;
  }
}

// The flags go on a stack as a pair, so saves can nest: DoExit saves, and the validation inside it
// saves again in ApplyDisplayValue. A save has to be matched by one restore, on the exception path
// as well.
void TcxCustomEdit::SaveModified() { saved_modified_.emplace_back(modified_, modified_after_enter_); }

void TcxCustomEdit::RestoreModified() {
  if (saved_modified_.empty()) return;
  modified_ = saved_modified_.back().first;
  modified_after_enter_ = saved_modified_.back().second;
  saved_modified_.pop_back();
}

// ---- Change events

void TcxCustomEdit::LockChangeEvents(bool lock, bool invoke_changed_on_unlock) {
  catcher_->Lock(lock, invoke_changed_on_unlock);
}

// The inner control's OnChange lands here. With the focus the change counts as the user's; without
// it just the binding is told, and not while the properties are in the middle of a change of their
// own. DoChange follows in both cases.
void TcxCustomEdit::ChangeHandler(TObject* sender) {
  if (EditFocused()) {
    SetModifiedAfterEnter(true);
  } else if (!ActiveProperties()->IsChanging()) {
    data_binding_->SetModifiedWhenFocused();
  }
  DoChange();
}

void TcxCustomEdit::DoChange() {
  if (TcxControl::IsDesigning() || IsDestroyingEdit()) return;
  TcxCustomEditProperties* active = ActiveProperties();
  if (properties_->OnChange || active->OnChange) {
    // Under a lock the event is noted in a flag, so several changes in one locked scope leave a
    // single record.
    if (catcher_->IsLocked()) {
      catcher_->OnChangeEvent = true;
    } else {
      // The handler may free the editor or change its settings.
      const std::shared_ptr<const bool> alive = AliveFlag();
      DoOnChange();
      if (!*alive) return;
      active = ActiveProperties();
    }
  }
  // Where values cannot be compared, a change is taken as a change of the edit value too, unless
  // the properties fire changes by text.
  if (!active->IsChangeFiredByText() && !active->CanCompareEditValue()) DoEditValueChanged();
}

void TcxCustomEdit::DoEditValueChanged() {
  if (TcxControl::IsDesigning() || IsDestroyingEdit()) return;
  TcxCustomEditProperties* active = ActiveProperties();
  if (properties_->OnEditValueChanged || active->OnEditValueChanged) {
    if (catcher_->IsLocked()) {
      catcher_->OnEditValueChangedEvent = true;
    } else {
      DoOnEditValueChanged();
    }
  }
}

// The own handler runs first and the repository item's second, so both can listen. The own one may
// free the editor or swap the item, so the active properties are fetched after it, and the
// comparison with properties_ keeps one handler from running twice.
void TcxCustomEdit::DoOnChange() {
  const std::shared_ptr<const bool> alive = AliveFlag();
  if (properties_->OnChange) properties_->OnChange(this);
  if (!*alive) return;
  TcxCustomEditProperties* active = ActiveProperties();
  if (repository_item_ != nullptr && active != properties_.get() && active->OnChange) active->OnChange(this);
}

// Follows the same order as DoOnChange: own handler, alive test, then the item's handler.
void TcxCustomEdit::DoOnEditValueChanged() {
  const std::shared_ptr<const bool> alive = AliveFlag();
  if (properties_->OnEditValueChanged) properties_->OnEditValueChanged(this);
  if (!*alive) return;
  TcxCustomEditProperties* active = ActiveProperties();
  if (repository_item_ != nullptr && active != properties_.get() && active->OnEditValueChanged) {
    active->OnEditValueChanged(this);
  }
}

// ---- Edit value

void TcxCustomEdit::SetEditValue(const TypedVariant& value) {
  // While this count is up, a new value is dropped without notice and is not kept for later.
  if (value_lock_count_ > 0) return;
  // The click lock is lowered again however this ends (a change event may
  // free the editor: then nothing is left to lower).
  CountGuard click_lock(click_lock_count_, AliveFlag());
  // user_change_ tells a change by the user from one made by code. Just the user's needs leave
  // from DoEditing, and a refusal keeps the old value.
  if (user_change_ && !DoEditing()) return;
  InternalSetEditValue(value, true);
}

// Works as SetEditValue does but leaves the click lock down, so Click is not suppressed meanwhile.
// Reset restores its value this way.
void TcxCustomEdit::SetInternalEditValue(const TypedVariant& value) {
  if (value_lock_count_ > 0) return;
  if (user_change_ && !DoEditing()) return;
  InternalSetEditValue(value, true);
}

void TcxCustomEdit::InternalSetEditValue(const TypedVariant& value, bool validate) {
  if (user_change_ && !DoEditing()) return;
  TcxCustomEditProperties* active = ActiveProperties();
  // Has to be worked out before edit_value_ is overwritten. Values that cannot be compared count
  // as changed even when the same one is set again.
  const bool changed = !active->CanCompareEditValue() || !active->IsEditValueEqual(value, edit_value_);
  edit_value_ = value;
  SynchronizeDisplayValue();
  // A value set by code leaves the editor unmodified, whatever the user typed before. A value set
  // for the user marks it and asks for a new validation.
  if (user_change_) {
    SetModifiedAfterEnter(true);
  } else {
    SetModified(false);
  }
  if (changed) {
    const std::shared_ptr<const bool> alive = AliveFlag();
    DoEditValueChanged();
    if (*alive && !ActiveProperties()->IsChangeFiredByText()) DoChange();
  }
}

TypedVariant TcxCustomEdit::GetEditingValue() {
  // With the focus and a user change not yet validated, the value is asked from
  // InternalGetEditingValue; once validated_ is set, the stored edit value counts.
  if (EditFocused() && !validated_ && modified_after_enter_) return InternalGetEditingValue();
  return GetEditValue();
}

bool TcxCustomEdit::HasEditValue() { return !VariantIsNullOrEmptyText(GetEditingValue()); }

// Taking over text that was already typed is no new change, so the modified flags come out as they
// went in, whatever DoApplyDisplayValue does to them.
void TcxCustomEdit::ApplyDisplayValue(const TypedVariant& value) {
  SaveModified();
  try {
    DoApplyDisplayValue(value);
  } catch (...) {
    RestoreModified();
    throw;
  }
  RestoreModified();
}

void TcxCustomEdit::PrepareDisplayValue(const TypedVariant& edit_value, TypedVariant& display_value,
                                        bool edit_focused) {
  ActiveProperties()->PrepareDisplayValue(edit_value, display_value, edit_focused);
}

bool TcxCustomEdit::IsValidChar(char key) {
  IcxEditDefaultValuesProvider* provider = data_binding_->DefaultValuesProvider();
  return provider == nullptr || provider->IsValidChar(key);
}

// Decides whether a change by the user may begin. A binding already modified has given its answer,
// so OnEditing does not fire again for further keystrokes. Otherwise CanModify is asked, and then
// the handler may refuse by setting can_edit, which starts out true.
bool TcxCustomEdit::DoEditing() {
  if (data_binding_->IsModified()) return true;
  if (!CanModify()) return false;
  bool can_edit = true;
  if (OnEditing) {
    FlagScope inside(inside_editing_);
    OnEditing(this, can_edit);
  }
  // The no-data provider keeps no data of its own, so there is no editing
  // to start in it.
  return can_edit;
}

// ---- Validation and posting

void TcxCustomEdit::DoValidateDisplayValue(TypedVariant& display_value, std::string& error_text, bool& error) {
  TcxCustomEditProperties* active = ActiveProperties();
  if (active->CanValidate()) active->ValidateDisplayValue(display_value, error_text, error, target_.get());
}

// Returns true without work when there is nothing to check: no change since entering, text already
// validated, or the bypass count raised. Otherwise the shown text is validated as a variant the
// properties may alter, and on success that variant, not the raw text, becomes the value.
bool TcxCustomEdit::ValidateEdit(bool raise_on_error) {
  if (!modified_after_enter_ || validated_ || validation_bypass_ > 0) return true;
  FlagScope validating(validating_);
  TypedVariant value = TypedVariant::String(GetDisplayValue());
  std::string error_text;
  bool error = false;
  DoValidateDisplayValue(value, error_text, error);
  if (error) {
    // The display text is put back before any exception leaves.
    auto correct = [&] {
      // The validator may have replaced the value. The display is rewritten just when it differs,
      // so matching text keeps its selection.
      if (GetDisplayValue() != cl::VarToText(value)) {
        InternalSetDisplayValue(value);
        if (Visible()) SelectAll();
      }
    };
    if (raise_on_error) {
      try {
        // With the focus this call throws, either a validation error or an abort. Without the
        // focus it returns, and the code goes on to correct the text and report false.
        HandleValidationError(error_text, true);
      } catch (...) {
        correct();
        throw;
      }
    }
    correct();
    return false;
  }
  // EAbort is the silent exception, so a refused edit stops the caller without an error message.
  if (user_change_ && !DoEditing()) throw cl::EAbort();
  ApplyDisplayValue(value);
  // A standalone editor without the focus has no leaving ahead that would clear the mark, so it is
  // cleared here. With the focus it stays up.
  if (!IsInplace() && !EditFocused()) modified_after_enter_ = false;
  validated_ = true;
  return true;
}

void TcxCustomEdit::HandleValidationError(const std::string& error_text, bool can_abort) {
  // Without the focus there is no user at the editor to send back to the text. The error is
  // dropped, and the text counts as validated so that it is not reported again.
  if (!EditFocused()) {
    validated_ = true;
    return;
  }
  if (Visible() && !exiting_) {
    if (inner_edit_ != nullptr) inner_edit_->SafelySetFocus();
    // While the flag is up, DoEnter, DoExit and FocusChanged do nothing, so a focus move during
    // the selection is not taken for entering or leaving.
    FlagScope reporting(reporting_error_);
    SelectAll();
  } else {
    SelectAll();
  }
  if (ActiveProperties()->BeepOnError()) pg::MessageBeep(0);
  // An error text goes out as a validation error. Without one the action ends in the silent
  // EAbort, provided the caller allows an abort.
  if (!error_text.empty()) throw EcxEditValidationError(error_text);
  if (can_abort) throw cl::EAbort();
}

void TcxCustomEdit::PostEditValue(bool validate) {
  if (validate) {
    // Validation runs here as if code had made the change, so ValidateEdit does not ask DoEditing
    // again.
    FlagScope no_user(user_change_, false);
    if (!ValidateEdit(true)) return;
  }
  InternalPostEditValue();
}

void TcxCustomEdit::InternalPostEditValue() {
  // OnPost may free the editor (a host closing it once the value is
  // posted): nothing of it is touched then.
  const std::shared_ptr<const bool> alive = AliveFlag();
  // The former state is put back on both ways out, so a post nested inside another leaves the
  // outer one marked as running.
  const bool was_posting = posting_;
  posting_ = true;
  try {
    // In place the host takes the value in OnPost, and the editor counts as unmodified afterwards.
    // Standalone, the binding stores the value, and just when it is modified.
    if (IsInplace()) {
      if (OnPost) OnPost(this);
      if (!*alive) return;
      SetModified(false);
    } else if (data_binding_->IsModified()) {
      data_binding_->StoreEditValue(GetEditValue());
    }
  } catch (...) {
    if (!*alive) throw;
    posting_ = was_posting;
    if (!IsInplace()) {
      // A failed post is shown to the user like a failed validation. Whatever that raises is
      // swallowed, so the exception that leaves is the one from the post.
      try {
        HandleValidationError("", false);
      } catch (...) {
      }
    }
    throw;
  }
  posting_ = was_posting;
}

void TcxCustomEdit::ValidateAndSynchronize() {
  if (click_timer_ != nullptr) click_timer_->SetEnabled(false);
  user_change_ = false;
  if (ValidateEdit(true)) {
    SynchronizeDisplayValue();
    // Set again after the refresh: with the focus, a text change reported by the inner control
    // runs through ChangeHandler, which clears the mark.
    validated_ = true;
  }
}

void TcxCustomEdit::Reset() {
  if (!modified_after_enter_) return;
  ChangeLock lock(this);
  modified_after_enter_ = false;
  IcxEditDefaultValuesProvider* provider = data_binding_->DefaultValuesProvider();
  // Where data is available, the stored value is read back from it. Otherwise the value that
  // EnterEdit kept serves as the one to return to.
  if (provider != nullptr && provider->IsDataAvailable()) {
    SetInternalEditValue(data_binding_->GetStoredValue());
  } else {
    SetInternalEditValue(previous_edit_value_);
  }
  SetModified(false);
  SelectAll();
  // With ImmediatePost the value now undone may have been posted already, so the restored one is
  // posted as well.
  if (ActiveProperties()->ImmediatePost() && CanPostEditValue()) PostEditValue();
  lock.Unlock();
}

// ---- Entering, leaving, focus

void TcxCustomEdit::DoEnter() {
  // Repeated enters are ignored until DoExit has cleared entered_, and so is a focus that arrives
  // while an error is being reported.
  if (entered_ || IsDestroyingEdit() || reporting_error_) return;
  entered_ = true;
  EnterEdit();
  if (HandleAllocated()) UpdateMouseState();
}

void TcxCustomEdit::EnterEdit() {
  // OnEnter and the two refreshes may touch the modified flags; the saved pair is put back, so
  // opening an editor does not mark it. previous_edit_value_ is taken after the binding's refresh,
  // because Reset may return to it.
  SaveModified();
  if (OnEnter) OnEnter(this);
  data_binding_->UpdateDisplayValue();
  previous_edit_value_ = GetEditValue();
  SynchronizeDisplayValue();
  RestoreModified();
  modified_after_enter_ = false;
}

void TcxCustomEdit::DoExit() {
  user_change_ = false;
  // A validation that asks the user (a message box takes the focus for a
  // moment) decides itself: the focus leaving meanwhile is no leaving.
  if (!entered_ || IsDestroyingEdit() || reporting_error_ || validating_) return;
  // The events fired here (OnChange at the unlock, OnExit) may free the
  // editor, as a host closing it does: nothing of it is touched then.
  const std::shared_ptr<const bool> alive = AliveFlag();
  const bool was_exiting = exiting_;
  exiting_ = true;
  SaveModified();
  try {
    // Change events are held until the value is validated and posted, so their handlers run after
    // the post. OnExit comes later still, once entered_ is false.
    ChangeLock lock(this);
    // A validation that throws skips the rest, so entered_ stays true and the editor does not
    // count as left.
    if (ValidateEdit(true)) {
      // An in-place editor does not post on leaving; that is left to its host.
      if (!IsInplace() && CanPostEditValue()) PostEditValue();
      lock.Unlock();
      if (!*alive) return;
      data_binding_->UpdateDisplayValue();
      if (HandleAllocated()) UpdateMouseState();
      entered_ = false;
      if (OnExit) OnExit(this);
      if (!*alive) return;
      modified_after_enter_ = false;
    }
  } catch (...) {
    if (*alive) {
      RestoreModified();
      exiting_ = was_exiting;
    }
    throw;
  }
  exiting_ = was_exiting;
  // The state saved above is put back, with ModifiedAfterEnter as leaving
  // left it.
  const bool after_enter = modified_after_enter_;
  RestoreModified();
  if (!entered_) modified_after_enter_ = after_enter;
}

void TcxCustomEdit::FocusChanged() {
  if (IsDestroyingEdit() || reporting_error_) return;
  // Qt reports no active window while another application is in front. The focused look then goes
  // off, although the control may still hold the focus within its own window.
  const bool look = IsFocused() && QApplication::activeWindow() != nullptr;
  if (look == focused_look_) return;
  focused_look_ = look;
  TcxContainer::FocusChanged();
  EditFocusChanged();
}

void TcxCustomEdit::EditFocusChanged() { UpdateEditState(); }

bool TcxCustomEdit::IsActiveInForm() {
  if (EditFocused()) return true;
  pg::TWinControl* active = pg::TWinControl::FocusedControl();
  return active != nullptr && (active == this || (InnerControl() != nullptr && active == InnerControl()));
}

bool TcxCustomEdit::IsInplaceKeyAllowed(pg::TShiftState shift) {
  if (!IsInplace()) return true;
  return ActiveProperties()->InplaceKeysAllowed() || (shift & pg::ssCtrl) != 0;
}

// ---- Keys

void TcxCustomEdit::FireAfterKeyDown(uint16_t& key, pg::TShiftState shift) {
  if (OnAfterKeyDown) OnAfterKeyDown(this, key, shift);
}

// The first button marked as default wins; -1 means there is none, and the click key then has no
// effect.
int TcxCustomEdit::DefaultButtonIndex() {
  TcxEditButtons* buttons = ActiveProperties()->Buttons();
  for (int i = 0; i < buttons->Count(); ++i) {
    if (buttons->Items(i)->Default()) return i;
  }
  return -1;
}

bool TcxCustomEdit::IsClickKey(uint16_t key, pg::TShiftState shift) {
  return DefaultButtonIndex() >= 0 && ShortCutOf(key, shift) == ActiveProperties()->ClickKey();
}

void TcxCustomEdit::ClickDefaultButton() {
  const int index = DefaultButtonIndex();
  if (index >= 0) DoButtonClick(index);
}

void TcxCustomEdit::DoButtonClick(int index) {
  if (properties_->OnButtonClick) properties_->OnButtonClick(this, index);
  TcxCustomEditProperties* active = ActiveProperties();
  if (repository_item_ != nullptr && active != properties_.get() && active->OnButtonClick) {
    active->OnButtonClick(this, index);
  }
}

void TcxCustomEdit::KeyDown(uint16_t& key, pg::TShiftState shift) {
  // Both marks concern the character that follows this key. They are cleared here, may be set in
  // DoEditKeyDown and are read in KeyPress.
  escape_handled_ = false;
  drop_next_char_ = false;
  // The key's events (the key-down and after-key events, change events)
  // may free the editor, as a host closing it does.
  const std::shared_ptr<const bool> alive = AliveFlag();
  const bool was_escape_down = escape_down_;
  escape_down_ = key == pg::VK_ESCAPE;
  try {
    // The container's own Tab handling is the editor's (DoEditKeyDown).
    if (!IsClickKey(key, shift) && key != pg::VK_TAB) TcxContainer::KeyDown(key, shift);
    // The key is passed by reference, and zero means it was used up. A later stage therefore runs
    // just when the earlier ones left the key alone.
    if (*alive && key != 0) DoEditKeyDown(key, shift);
    if (*alive && key != 0 && NeedsInvokeAfterKeyDown(key, shift)) FireAfterKeyDown(key, shift);
  } catch (...) {
    if (*alive) escape_down_ = was_escape_down;
    throw;
  }
  if (*alive) escape_down_ = was_escape_down;
}

void TcxCustomEdit::DoEditKeyDown(uint16_t& key, pg::TShiftState shift) {
  TcxCustomEditProperties* active = ActiveProperties();
  const TShortCut shortcut = ShortCutOf(key, shift);
  // The events fired below (OnPost, OnEditing, change events) may free
  // the editor, as a host closing it does.
  const std::shared_ptr<const bool> alive = AliveFlag();
  // A ClearKey of 0 stands for no key, and the first test keeps it from matching.
  if (active->ClearKey() != 0 && shortcut == active->ClearKey()) {
    key = 0;
    ChangeLock lock(this);
    const bool saved_user = user_change_;
    // Clearing counts as the user's change, so SetEditValue asks DoEditing and marks the editor as
    // modified. The flag is put back on the exception path too, or later changes by code would
    // pass as the user's.
    user_change_ = true;
    try {
      SetEditValue(GetEmptyValue());
      if (*alive && ActiveProperties()->ImmediatePost() && CanPostEditValue()) PostEditValue();
    } catch (...) {
      if (*alive) user_change_ = saved_user;
      throw;
    }
    if (!*alive) return;
    user_change_ = saved_user;
    // Setting a value for the user clears this mark. It is raised again so that the empty value
    // does not go through the text validation.
    validated_ = true;
    lock.Unlock();
    return;
  }
  if (shortcut == active->ClickKey() && DefaultButtonIndex() >= 0) {
    // The character of the key is pending: it is dropped.
    drop_next_char_ = true;
    ClickDefaultButton();
    key = 0;
    return;
  }
  if (!KeyDownHook(key, shift)) {
    // The event is fired here because the key is zeroed next, and KeyDown skips its own after-key
    // event for a zero key.
    FireAfterKeyDown(key, shift);
    key = 0;
    return;
  }
  switch (key) {
    case pg::VK_TAB:
      // Tab moves on when neither Ctrl nor Alt is down and the properties do not keep the key.
      // Shift+Tab goes to the previous control.
      if (EditFocused() && (shift & (pg::ssCtrl | pg::ssAlt)) == 0 && !active->KeepsTabKey()) {
        DoTabKey(shift);
        key = 0;
        ui::core::SelectNextControl(this, (shift & pg::ssShift) == 0);
      }
      break;
    case pg::VK_RETURN:
      // Enter checks and posts without leaving the editor. Without ValidateOnEnter the key is left
      // as it is for the caller.
      if (active->ValidateOnEnter()) {
        key = 0;
        ChangeLock lock(this);
        if (ValidateEdit(true) && *alive && CanPostEditValue()) PostEditValue();
        lock.Unlock();
      }
      break;
    case pg::VK_ESCAPE:
      key = 0;
      if (modified_after_enter_ && !IsEditReadOnly()) {
        ChangeLock lock(this);
        data_binding_->Reset();
        if (!*alive) return;
        modified_ = true;
        lock.Unlock();
        if (!*alive) return;
      }
      // Tells KeyPress to drop the Escape character that follows this key.
      escape_handled_ = true;
      break;
    case pg::VK_PRIOR:
    case pg::VK_NEXT:
    case pg::VK_END:
    case pg::VK_HOME:
    case pg::VK_LEFT:
    case pg::VK_UP:
    case pg::VK_RIGHT:
    case pg::VK_DOWN:
      // Editors that move a caret (the text editor) want them.
      if (!WantNavigationKeys()) {
        // As with the hook, the after-key event goes out before the key is zeroed, since KeyDown
        // would skip it afterwards.
        FireAfterKeyDown(key, shift);
        key = 0;
      }
      break;
    default:
      break;
  }
}

bool TcxCustomEdit::KeyDownHook(uint16_t& key, pg::TShiftState shift) {
  // The no-data provider restricts no key.
  return true;
}

bool TcxCustomEdit::KeyPressHook(char& key) {
  if (!IsValidChar(key)) {
    key = 0;
    pg::MessageBeep(0);
    return false;
  }
  const auto c = static_cast<uint8_t>(key);
  // Printable characters from 32 up, Backspace (8), Ctrl+V (22) and Ctrl+X (24) alter the text and
  // need DoEditing. Others, such as Ctrl+C (3), pass without starting an edit. The unsigned cast
  // matters where char is signed: a byte of -28 becomes 228 and counts as text.
  const bool changes_value = c >= 32 || c == 8 || c == 22 || c == 24;
  if (changes_value && !DoEditing()) {
    key = 0;
    return false;
  }
  return true;
}

void TcxCustomEdit::KeyPress(char& key) {
  // The key-down has already dealt with this character. The drop mark is used up by one character,
  // while escape_handled_ stands until the next KeyDown.
  if ((key == 27 && escape_handled_) || drop_next_char_) {
    drop_next_char_ = false;
    key = 0;
    return;
  }
  TcxContainer::KeyPress(key);
  if (key != 0) DoEditKeyPress(key);
}

void TcxCustomEdit::KeyUp(uint16_t& key, pg::TShiftState shift) {
  TcxContainer::KeyUp(key, shift);
  if (key != 0) DoEditKeyUp(key, shift);
}

// ---- Mouse and buttons

int TcxCustomEdit::GetButtonIndexAt(TPoint p) {
  // The layout is worked out anew first, so the button bounds match the present size and settings.
  LayoutViewInfo();
  auto* vi = dynamic_cast<TcxCustomEditViewInfo*>(ViewInfo());
  if (vi == nullptr) return -1;
  for (size_t i = 0; i < vi->ButtonsInfo.size(); ++i) {
    if (pg::PtInRect(vi->ButtonsInfo[i]->Bounds, p)) return static_cast<int>(i);
  }
  return -1;
}

void TcxCustomEdit::MouseDown(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  // The first click went to ActivateByMouse, which started the timer, so this press completes a
  // double click. The timer is stopped at once, or a third press would count as another one. A
  // press on a button is left out.
  if (button == pg::mbLeft && click_timer_ != nullptr && click_timer_->Enabled()) {
    click_timer_->SetEnabled(false);
    if (GetButtonIndexAt({x, y}) < 0) DblClick();
  }
  TcxContainer::MouseDown(button, shift, x, y);
  if (button == pg::mbLeft) {
    mouse_clicked_ = true;
    const int index = GetButtonIndexAt({x, y});
    // A button counts as pressed just when the mouse is captured, as the release might otherwise
    // go to another window.
    if (index >= 0 && MouseCapture()) pressed_button_ = index;
  }
}

void TcxCustomEdit::MouseUp(pg::TMouseButton button, pg::TShiftState shift, int x, int y) {
  TcxContainer::MouseUp(button, shift, x, y);
  if (button != pg::mbLeft) return;
  pressed_button_ = -1;
  // A click needs the press and the release on the editor; a release outside its bounds cancels
  // it.
  if (mouse_clicked_ && pg::PtInRect(pg::Rect(0, 0, Width(), Height()), {x, y})) {
    mouse_clicked_ = false;
    Click();  // last: OnClick may free the editor
    return;
  }
  mouse_clicked_ = false;
}

// Finds the visible button whose caption marks the character with '&' and clicks it. In "A && &Bc"
// the pair is skipped as a plain ampersand, and the next '&' makes B the key, in either case.
// Hidden buttons are passed over but still count in the index handed to DoButtonClick.
bool TcxCustomEdit::DialogChar(char key) {
  TcxEditButtons* buttons = ActiveProperties()->Buttons();
  const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  for (int i = 0; i < buttons->Count(); ++i) {
    TcxEditButton* b = buttons->Items(i);
    if (!b->Visible()) continue;
    const std::string& caption = b->Caption();
    // Stopping one short of the end lets caption[j + 1] be read and makes an '&' in last place
    // mean nothing. An empty caption is covered, since 0 + 1 < 0 is false.
    for (size_t j = 0; j + 1 < caption.size(); ++j) {
      if (caption[j] != '&') continue;
      if (caption[j + 1] == '&') {
        ++j;  // "&&" is a plain ampersand
        continue;
      }
      if (upper(caption[j + 1]) == upper(key)) {
        DoButtonClick(i);
        return true;
      }
      // Just the first single ampersand of a caption counts, so the search moves on to the next
      // button.
      break;
    }
  }
  return false;
}

std::string TcxCustomEdit::HintAt(TPoint p) {
  const int index = GetButtonIndexAt(p);
  // The index comes from the view info and the hint from the properties' button list, so it is
  // checked against that list before use.
  if (index >= 0 && index < ActiveProperties()->Buttons()->Count()) {
    return ActiveProperties()->Buttons()->Items(index)->Hint();
  }
  return Hint;
}

void TcxCustomEdit::LayoutViewInfo() {
  if (!initialized_ || IsDestroyingEdit()) return;
  auto* vi = dynamic_cast<TcxCustomEditViewInfo*>(ViewInfo());
  if (vi == nullptr) return;
  std::unique_ptr<TcxCustomEditViewData> vd = CreateViewData();
  if (!vd) return;
  vi->Window = this;
  vd->Calculate(ui::core::GetScreenCanvas(), pg::Rect(0, 0, Width(), Height()), {-1, -1}, pg::mbLeft, 0, vi, false);
  // Has to follow Calculate, since it reads the inner rectangle from the view info that was just
  // filled.
  AdjustInnerEditPosition();
}

void TcxCustomEdit::Click() {
  // The click lock is up while SetEditValue or Loaded runs, so a Click caused by setting a value
  // fires no OnClick.
  if (IsDestroyingEdit() || click_lock_count_ > 0 || TcxControl::IsDesigning()) return;
  if (OnClick) OnClick(this);
}

void TcxCustomEdit::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

// ---- In-place activation

void TcxCustomEdit::Activate(TObject*& edit_data) {
  edit_data_ = edit_data;
  SetVisible(true);
  if (HandleAllocated() && CanFocus()) {
    SetFocus();
    if (ActiveProperties()->AutoSelect()) SelectAll();
  }
  SynchronizeDisplayValue();
  // Comes after the focus and the refresh, as both can run through change handling. The editor
  // starts out unmodified.
  SetModified(false);
  activated_ = true;
}

void TcxCustomEdit::ActivateByKey(char key, TObject*& edit_data) {
  Activate(edit_data);
  pg::TWinControl* target = InnerControl() != nullptr ? InnerControl() : this;
  // The key that opened the editor is replayed as its first character, so it is not lost. The
  // unsigned cast keeps a byte from 128 up from widening to a negative value.
  if (IsValidChar(key)) target->Perform(pg::WM_CHAR, static_cast<uint8_t>(key), 0);
}

void TcxCustomEdit::ActivateByMouse(pg::TShiftState shift, int x, int y, TObject*& edit_data) {
  Activate(edit_data);
  // The host's point in the editor's client coordinates.
  const TPoint p{x - Left(), y - Top()};
  pg::TWinControl* target = this;
  TPoint q = p;
  if (InnerControl() != nullptr && pg::PtInRect(InnerControl()->BoundsRect(), p)) {
    target = InnerControl();
    // A child takes coordinates relative to itself, so its own offset comes off too. With the
    // editor at Left 100, the inner control at Left 3 and a host x of 120, p.X is 20 and q.X is
    // 17.
    q = {p.X - target->Left(), p.Y - target->Top()};
  }
  const std::shared_ptr<const bool> alive = AliveFlag();
  if (shift & pg::ssLeft) {
    target->Perform(pg::WM_MOUSEMOVE, 0, pg::MakeLParam(q.X, q.Y));
    if (!*alive) return;
    target->Perform(pg::WM_LBUTTONDOWN, pg::MK_LBUTTON, pg::MakeLParam(q.X, q.Y));
    if (!*alive) return;
    // The high bit says whether the button is down right now. If it is already up, the release has
    // gone by and will not end the capture taken by the replayed press, so the capture is dropped
    // here.
    if ((pg::GetAsyncKeyState(pg::VK_LBUTTON) & 0x8000) == 0 && pg::TWinControl::CaptureControl() != nullptr) {
      pg::TWinControl::SetCaptureControl(nullptr);
    }
  } else {
    target->Perform(pg::WM_LBUTTONUP, 0, pg::MakeLParam(q.X, q.Y));
    if (!*alive) return;
  }
  if (click_timer_ != nullptr) click_timer_->SetEnabled(true);
}

// ---- Messages

bool TcxCustomEdit::HandleInnerControlMessage(pg::TMessage& m) {
  // True means the message has been dealt with here; false leaves it to the inner control.
  if (inner_edit_ == nullptr) return false;
  switch (m.Msg) {
    case pg::WM_CUT:
      if (!inner_edit_->GetReadOnly()) {
        FlagScope user(user_change_);
        // When editing is refused, the cut turns into a copy, so the user still gets the text.
        if (DoEditing()) {
          CutToClipboard();
        } else {
          CopyToClipboard();
        }
      }
      return true;
    case pg::WM_PASTE:
      if (!inner_edit_->GetReadOnly() && DoEditing()) {
        FlagScope user(user_change_);
        PasteFromClipboard();
      }
      return true;
    case pg::WM_UNDO:
      // Undo just marks the binding as modified; returning false leaves the undoing itself to the
      // inner control.
      data_binding_->SetModified();
      return false;
    default:
      return false;
  }
}

void TcxCustomEdit::WndProc(pg::TMessage& m) {
  switch (m.Msg) {
    case pg::WM_COPY:
      CopyToClipboard();
      return;
    case pg::WM_CUT: {
      FlagScope user(user_change_);
      // Clipboard messages sent to the editor itself ask IsEditReadOnly and CanModify. Where
      // either forbids a change, a cut becomes a copy and a paste does nothing.
      if (!IsEditReadOnly() && CanModify()) {
        CutToClipboard();
      } else {
        CopyToClipboard();
      }
      return;
    }
    case pg::WM_PASTE:
      if (!IsEditReadOnly() && CanModify()) {
        FlagScope user(user_change_);
        PasteFromClipboard();
      }
      return;
    default:
      break;
  }
  TcxContainer::WndProc(m);
}

void TcxCustomEdit::CreateWnd() {
  TcxContainer::CreateWnd();
  // Runs for the first window created after Initialize; a window recreated later skips it. The
  // value is refreshed once more after PropertiesChanged, so the display follows the settings just
  // applied.
  if (parent_pending_ && initialized_) {
    parent_pending_ = false;
    data_binding_->UpdateDisplayValue();
    PropertiesChanged(properties_.get());
    data_binding_->UpdateDisplayValue();
  }
}

// ---- Painting

void TcxCustomEdit::Paint() {
  if (IsPaintCopyDrawing()) {
    PaintCopy();
  } else {
    LayoutViewInfo();
    TcxContainer::Paint();
  }
}

void TcxCustomEdit::PaintCopy() {
  ui::core::TcxCanvas* canvas = CxCanvas();
  UpdateCanvasClipRegion(canvas);
  // The copy is laid out in a view info of its own, so the live one, with the button bounds that
  // the mouse code reads, stays as it is.
  std::unique_ptr<TcxCustomEditViewInfo> vi = properties_->CreateViewInfo();
  vi->Window = this;
  std::unique_ptr<TcxCustomEditViewData> vd = CreateViewData();
  const TRect r = pg::Rect(0, 0, Width(), Height());
  vd->Calculate(canvas, r, {-1, -1}, pg::mbLeft, 0, vi.get(), false);
  vi->Paint(canvas);
  // Takes the painted area out of the clip region, so later drawing on this canvas does not cover
  // it.
  canvas->ExcludeClipRect(r);
}

// ---- Sizing

void TcxCustomEdit::CalculateAnchors() {
  if (IsLoadingEdit()) return;
  TcxEditAlignment* a = ActiveProperties()->Alignment();
  if (IsAutoWidth()) {
    // The anchor is the middle for centred text and the right edge for other alignments. With Left
    // 10 and Width 81 the middle is 10 + 82 / 2 = 51 and the right edge is 91; adding 1 rounds odd
    // widths up.
    anchor_x_ = a->Horz() == taCenter ? Left() + (Width() + 1) / 2 : Left() + Width();
  }
  if (IsAutoHeight()) {
    anchor_y_ = a->Vert() == taVCenter ? Top() + (Height() + 1) / 2 : Top() + Height();
  }
}

void TcxCustomEdit::AdjustInnerEditPosition() {
  if (inner_edit_ == nullptr) return;
  const TRect r = ViewInfo()->InnerControlRect;
  inner_edit_->GetControl()->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

TcxEditSizeProperties TcxCustomEdit::GetSizeProperties() {
  TcxEditSizeProperties p;
  p.Height = -1;
  p.MaxLineCount = 1;
  // An auto-width editor offers the largest bound, so the measured width is not held to the
  // present one. While loading, the current width stands.
  p.Width = (IsAutoWidth() && !IsLoadingEdit()) ? kMaxEditBound : Width();
  return p;
}

void TcxCustomEdit::SetAutoSize(bool value) {
  if (IsInplace() || auto_size_ == value) return;
  auto_size_ = value;
  if (value) {
    if (HasParentWindow()) HandleNeeded();
    AdjustSize();
    if (HandleAllocated()) UpdateMouseState();
  }
}

// Passing the present bounds is not idle: SetBounds goes through CanResize, which replaces width
// and height with the measured ones.
void TcxCustomEdit::AdjustSize() { SetBounds(Left(), Top(), Width(), Height()); }

// Adjusts the proposed size and does not refuse it: each path returns true, and the caller must
// use the two values as changed. They pass through untouched at design time, before Initialize and
// without auto size.
bool TcxCustomEdit::CanResize(int& new_width, int& new_height) {
  if (TcxControl::IsDesigning() || !initialized_ || !CanAutoSize()) return true;
  std::unique_ptr<TcxCustomEditViewData> vd = CreateViewData();
  if (!vd) return true;
  // The editor measured for its value (text, border, buttons), laid out
  // by the view data themselves.
  const TSize size = vd->GetEditSize(ui::core::GetScreenCanvas(), GetSizeProperties().Width, GetEditValue());
  // Width is measured where the alignment leaves it free; alTop and alBottom, for example, stretch
  // the control across its parent.
  if (HasAutoWidthStyle() && (Align == alNone || Align == alLeft || Align == alRight)) {
    new_width = size.cx;
  }
  // Height is the counterpart: alLeft, alRight and alClient take it from the parent, while alNone,
  // alTop and alBottom leave it to the measured value.
  if (Align != alLeft && Align != alRight && Align != alClient && Align != alCustom) {
    new_height = size.cy;
  }
  return true;
}

void TcxCustomEdit::SetBounds(int left, int top, int width, int height) {
  if (!CanResize(width, height)) return;
  TcxContainer::SetBounds(left, top, width, height);
}

// ---- Streaming and loading

void TcxCustomEdit::DefineProperties(cl::TFiler* filer) {
  TcxContainer::DefineProperties(filer);
  auto* ancestor = dynamic_cast<TcxCustomEdit*>(filer->Ancestor());
  // An extent that auto size works out is not written; its anchor is written instead. A fixed
  // extent is written when there is no ancestor or when it differs from the ancestor's.
  const bool auto_height = IsAutoHeight() && auto_size_;
  const bool auto_width = IsAutoWidth() && auto_size_;
  filer->DefineInteger(
      "Height", [this] { return Height(); }, [this](int32_t v) { SetHeight(v); },
      !auto_height && (ancestor == nullptr || ancestor->Height() != Height()));
  filer->DefineInteger(
      "Width", [this] { return Width(); }, [this](int32_t v) { SetWidth(v); },
      !auto_width && (ancestor == nullptr || ancestor->Width() != Width()));
  filer->DefineInteger(
      "AnchorX", [this] { return anchor_x_; },
      [this](int32_t v) {
        anchor_x_ = v;
        // The anchor read from the stream takes effect through a new sizing pass.
        AdjustSize();
      },
      auto_width);
  filer->DefineInteger(
      "AnchorY", [this] { return anchor_y_; },
      [this](int32_t v) {
        anchor_y_ = v;
        AdjustSize();
      },
      auto_height);
}

void TcxCustomEdit::ReadState(cl::TReader& reader) {
  // Detached while the stream is read, so half-read settings cause no refresh.
  properties_->OnPropertiesChanged = nullptr;
  reader.ReadObject(this);
}

void TcxCustomEdit::Loaded() {
  loaded_ = true;
  TcxContainer::Loaded();
  // With the second argument false, even the normal Unlock drops the recorded events, so loading a
  // form fires no change events for values it merely restores.
  ChangeLock lock(this, false);
  CountGuard click_lock(click_lock_count_);
  data_binding_->UpdateDisplayValue();
  if (HandleAllocated()) UpdateMouseState();
  // With an item attached, the own properties stay without a handler, as SetRepositoryItem left
  // them.
  if (repository_item_ == nullptr) {
    properties_->OnPropertiesChanged = [this](TObject*) { PropertiesChanged(properties_.get()); };
  }
  PropertiesChanged(ActiveProperties());
  lock.Unlock();
}

}  // namespace ui::editors
