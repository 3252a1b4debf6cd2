// The two companions of every editor control:
//
// TcxEditDataBinding binds the editor to the source of its value and of
// its defaults. The base binds it to nothing but itself: the stored value
// is the editor's own edit value and the defaults come from a provider that
// holds no data (GetDefaultValuesProviderClass, made by the constructor,
// freed by the destructor). Data-aware editors would replace the class.
//
// TcxEditChangeEventsCatcher defers the editor's OnChange and
// OnEditValueChanged while the editor is inside an operation that locks
// change events. The editor sets the pending flags while IsLocked holds;
// the outermost unlock that asks for it fires each pending event once,
// OnChange first. The outermost lock clears the flags; an unlock without a
// lock does nothing.
//
// The editor control reaches both through IcxBoundEdit, which it
// implements (tests use fakes). GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "ui/editors/edit_default_values.h"
#include "ui/editors/edit_properties.h"

namespace ui::editors {

// What the binding and the catcher need of their editor.
class IcxBoundEdit {
 public:
  virtual TPersistent* EditObject() = 0;
  virtual std::string GetDisplayValue() = 0;
  virtual TypedVariant GetEditValue() = 0;
  virtual bool ModifiedAfterEnter() = 0;
  // Also sets Modified and clears the validated flag.
  virtual void SetModifiedAfterEnter(bool value) = 0;
  virtual void Reset() = 0;
  // Shows the value again (the display-value hook).
  virtual void UpdateDisplayValue() = 0;
  virtual void SynchronizeDisplayValue() = 0;
  virtual bool Focused() = 0;
  // The container's read-only query.
  virtual bool IsReadOnly() = 0;
  virtual bool HasRepositoryItem() = 0;
  virtual TcxCustomEditProperties* OwnProperties() = 0;
  virtual TcxCustomEditProperties* ActiveProperties() = 0;
  virtual void PropertiesChanged(TcxCustomEditProperties* sender) = 0;
  virtual bool IsDesigning() = 0;
  virtual bool IsDestroying() = 0;
  virtual void DoOnChange() = 0;
  virtual void DoOnEditValueChanged() = 0;

 protected:
  ~IcxBoundEdit() = default;
};

using TcxDefaultValuesProviderFactory =
    std::unique_ptr<TcxCustomEditDefaultValuesProvider> (*)(TPersistent* owner);

class TcxEditDataBinding : public TPersistent {
  QVD_CLASS(TcxEditDataBinding, TPersistent)

 public:
  // `provider_class` null: GetDefaultValuesProviderClass.
  explicit TcxEditDataBinding(IcxBoundEdit* edit, TcxDefaultValuesProviderFactory provider_class = nullptr);
  ~TcxEditDataBinding() override;

  IcxBoundEdit* Edit() const { return edit_; }
  TPersistent* GetOwner() override { return edit_ != nullptr ? edit_->EditObject() : nullptr; }
  // The provider's interface (null when there is none).
  IcxEditDefaultValuesProvider* DefaultValuesProvider() const { return provider_.get(); }

  virtual void DefaultValuesChanged();
  virtual TypedVariant GetDisplayValue();
  virtual bool GetModified() { return edit_->ModifiedAfterEnter(); }
  virtual bool IsModified() { return edit_->ModifiedAfterEnter(); }
  virtual TypedVariant GetStoredValue() { return edit_->GetEditValue(); }
  virtual bool IsNull();
  virtual bool IsInnerControlHaveToBeReadOnly() { return false; }
  virtual void Reset() { edit_->Reset(); }
  virtual void UpdateDisplayValue() { edit_->UpdateDisplayValue(); }
  virtual bool SetModified();
  // Where a standalone editor posts its edit value: nowhere in the base.
  virtual void StoreEditValue(const TypedVariant& value) {}
  virtual bool CanCheckEditorValue();
  virtual bool IsDataStorage();
  virtual bool Modified() { return IsModified(); }
  virtual TObject* DataSource() { return nullptr; }
  static std::unique_ptr<TcxCustomEditDefaultValuesProvider> GetDefaultValuesProviderClass(TPersistent* owner);
  virtual void SetModifiedWhenFocused();
  virtual bool IsRefreshDisabled() { return false; }
  virtual void SynchronizeDisplay() { edit_->SynchronizeDisplayValue(); }
  virtual void UpdateNotConnectedDBEditDisplayValue() {}

 private:
  IcxBoundEdit* edit_;
  std::unique_ptr<TcxCustomEditDefaultValuesProvider> provider_;
};

class TcxEditChangeEventsCatcher {
 public:
  explicit TcxEditChangeEventsCatcher(IcxBoundEdit* edit) : edit_(edit) {}
  ~TcxEditChangeEventsCatcher() { *alive_ = false; }
  TcxEditChangeEventsCatcher(const TcxEditChangeEventsCatcher&) = delete;
  TcxEditChangeEventsCatcher& operator=(const TcxEditChangeEventsCatcher&) = delete;

  bool IsLocked() const { return lock_count_ > 0; }
  void Lock(bool lock, bool invoke_changed_on_unlock = true);
  int LockCount() const { return lock_count_; }

  bool OnChangeEvent = false;            // an OnChange was asked for while locked
  bool OnEditValueChangedEvent = false;  // an OnEditValueChanged likewise

 private:
  IcxBoundEdit* edit_;
  int lock_count_ = 0;
  // False once the catcher is freed: an event fired at the unlock may free
  // the editor, and the catcher with it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui::editors
