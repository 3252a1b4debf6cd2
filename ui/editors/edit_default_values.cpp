/*
 * Keeps the flags that say which limits and read-only state of a settings object were set
 * explicitly, and supplies a default provider for use without data. Flag changes go through
 * SetFlag to the owner's Changed, and the owner's BeginUpdate and EndUpdate merge several of them
 * into one notification. A provider that is destroyed announces itself to the live settings
 * objects through NotifyDefaultValuesProviderDestroyed.
 */
#include "ui/editors/edit_default_values.h"

#include "ui/editors/edit_properties.h"

namespace ui::editors {

namespace cl = platform::classlib;

TPersistent* TcxCustomEditPropertiesValues::GetOwner() { return owner_; }

void TcxCustomEditPropertiesValues::SetFlag(bool& flag, bool value) {
  if (flag == value) return;
  flag = value;
  if (owner_ != nullptr) owner_->Changed();
}

void TcxCustomEditPropertiesValues::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TcxCustomEditPropertiesValues*>(source);
  if (src == nullptr) return TPersistent::Assign(source);
  if (owner_ != nullptr) owner_->BeginUpdate();
  try {
    SetMaxValue(src->max_value_);
    SetMinValue(src->min_value_);
    SetReadOnly(src->read_only_);
  } catch (...) {
    if (owner_ != nullptr) owner_->EndUpdate(true);
    throw;
  }
  if (owner_ != nullptr) owner_->EndUpdate(true);
}

void TcxCustomEditPropertiesValues::RestoreDefaults() {
  if (owner_ != nullptr) owner_->BeginUpdate();
  // Written directly instead of through SetFlag, so the Changed call below is needed; it also
  // reports a reset that found the flags already False.
  max_value_ = min_value_ = read_only_ = false;
  if (owner_ != nullptr) {
    owner_->Changed();
    owner_->EndUpdate(true);
  }
}

void TcxCustomEditPropertiesValues::DefineProperties(cl::TFiler* filer) {
  // False without an owner. The conditions below test it before they read the owner's limit, so a
  // null owner_ is not dereferenced.
  const bool limits = owner_ != nullptr && owner_->PublishesLimits();
  filer->DefineBoolean(
      "MaxValue", [this] { return max_value_; }, [this](bool v) { SetMaxValue(v); },
      max_value_ && limits && owner_->MaxValue() == 0);
  filer->DefineBoolean(
      "MinValue", [this] { return min_value_; }, [this](bool v) { SetMinValue(v); },
      min_value_ && limits && owner_->MinValue() == 0);
  filer->DefineBoolean(
      "ReadOnly", [this] { return read_only_; }, [this](bool v) { SetReadOnly(v); }, read_only_);
}

// The notification calls GetInstance on this object to find its users, so it has to run here,
// before the base parts are gone.
TcxCustomEditDefaultValuesProvider::~TcxCustomEditDefaultValuesProvider() { DefaultValuesProviderDestroyed(); }

void TcxCustomEditDefaultValuesProvider::DefaultValuesProviderDestroyed() {
  NotifyDefaultValuesProviderDestroyed(this);
}

bool TcxCustomEditDefaultValuesProvider::GetInterface(const cl::TGUID& iid, void** obj) {
  if (iid == IcxEditDefaultValuesProvider::IID) {
    *obj = static_cast<IcxEditDefaultValuesProvider*>(this);
    return true;
  }
  return TcxInterfacedPersistent::GetInterface(iid, obj);
}

}  // namespace ui::editors
