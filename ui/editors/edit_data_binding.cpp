/*
 * Connects an editor, reached only through IcxBoundEdit, to its default values and to its deferred
 * change events. The binding passes value and modified queries on to the editor and asks its
 * provider whether real data stands behind it. The catcher counts nested locks and, at the last
 * unlock, calls back into the editor for what was recorded meanwhile.
 */
#include "ui/editors/edit_data_binding.h"

namespace ui::editors {

TcxEditDataBinding::TcxEditDataBinding(IcxBoundEdit* edit, TcxDefaultValuesProviderFactory provider_class)
    : edit_(edit) {
  provider_ = (provider_class != nullptr ? provider_class : &GetDefaultValuesProviderClass)(nullptr);
}

TcxEditDataBinding::~TcxEditDataBinding() = default;

std::unique_ptr<TcxCustomEditDefaultValuesProvider> TcxEditDataBinding::GetDefaultValuesProviderClass(
    TPersistent* owner) {
  return std::make_unique<TcxCustomEditDefaultValuesProvider>(owner);
}

void TcxEditDataBinding::DefaultValuesChanged() {
  TcxCustomEditProperties* p = edit_->ActiveProperties();
  if (p == nullptr) return;
  // With a repository item the change is wrapped in an update block ended with false, and this
  // editor is then told directly through PropertiesChanged.
  if (edit_->HasRepositoryItem()) {
    p->BeginUpdate();
    p->Changed();
    p->EndUpdate(false);
    edit_->PropertiesChanged(p);
  } else {
    p->Changed();
  }
}

TypedVariant TcxEditDataBinding::GetDisplayValue() { return TypedVariant::String(edit_->GetDisplayValue()); }

bool TcxEditDataBinding::IsNull() { return !IsDataStorage(); }

bool TcxEditDataBinding::IsDataStorage() { return provider_ != nullptr && provider_->IsDataStorage(); }

bool TcxEditDataBinding::SetModified() {
  edit_->SetModifiedAfterEnter(true);
  return true;
}

bool TcxEditDataBinding::CanCheckEditorValue() { return edit_->IsReadOnly() || !edit_->ModifiedAfterEnter(); }

void TcxEditDataBinding::SetModifiedWhenFocused() {
  if (edit_->Focused()) edit_->SetModifiedAfterEnter(true);
}

void TcxEditChangeEventsCatcher::Lock(bool lock, bool invoke_changed_on_unlock) {
  if (lock) {
    if (lock_count_ == 0) OnChangeEvent = OnEditValueChangedEvent = false;
    ++lock_count_;
    return;
  }
  if (lock_count_ < 1) return;
  // Only the unlock that reaches 0 decides: after two locks, unlock(true) then unlock(false) goes
  // 2, 1, 0 and fires nothing.
  if (--lock_count_ != 0 || !invoke_changed_on_unlock) return;
  if (edit_ == nullptr || edit_->IsDesigning() || edit_->IsDestroying()) return;
  auto has = [this](auto member) {
    TcxCustomEditProperties* own = edit_->OwnProperties();
    TcxCustomEditProperties* active = edit_->ActiveProperties();
    return (own != nullptr && static_cast<bool>(own->*member)) ||
           (active != nullptr && static_cast<bool>(active->*member));
  };
  // The local copy keeps the flag readable after a handler has freed the catcher; without it the
  // next test would read freed memory through this.
  const std::shared_ptr<bool> alive = alive_;
  if (OnChangeEvent && has(&TcxCustomEditProperties::OnChange)) edit_->DoOnChange();
  if (!*alive) return;
  if (OnEditValueChangedEvent && has(&TcxCustomEditProperties::OnEditValueChanged)) edit_->DoOnEditValueChanged();
}

}  // namespace ui::editors
