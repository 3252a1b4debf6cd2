/*
 * Small base classes for components: interface lookup that knows only IInterface, cleanup of
 * object links on destruction, a list that can own its items, and a forwarder of removal notices.
 */
#include "ui/core/cx_classes.h"

#include "ui/core/object_links.h"

namespace ui::core {

bool TcxIUnknownObject::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IInterface::IID) {
    *obj = static_cast<IInterface*>(this);
    return true;
  }
  return false;
}

platform::classlib::HRESULT TcxIUnknownObject::QueryInterface(const TGUID& iid, void** obj) {
  // GetInterface leaves the output untouched on a miss, so it is nulled here.
  if (GetInterface(iid, obj)) return platform::classlib::S_OK;
  *obj = nullptr;
  return platform::classlib::E_NOINTERFACE;
}

TcxComponent::~TcxComponent() { cxClearObjectLinks(this); }

void TcxComponent::Loaded() {
  TComponent::Loaded();
  if (!InState(platform::classlib::csDesigning) || InState(platform::classlib::csDestroying) || Owner() == nullptr) {
    return;
  }
  std::vector<TComponent*> list;
  GetFakeComponentLinks(list);
  // Fills all three slots: a shorter list leaves null in the rest, and entries past the third are
  // ignored.
  for (size_t i = 0; i < 3; ++i) fake_links_[i] = i < list.size() ? list[i] : nullptr;
}

void TcxObjectList::Clear() {
  if (owns_objects_) {
    // Deletes through TObject, so an owning list may hold only TObject descendants.
    for (int i = 0; i < Count(); ++i) delete static_cast<TObject*>(Items(i));
  }
  TList::Clear();
}

void TcxFreeNotificator::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && OnFreeNotification) OnFreeNotification(component);
}

void CallNotify(const TNotifyEvent& event, TObject* sender) {
  if (event) event(sender);
}

TPersistent* GetPersistentOwner(TPersistent* persistent) {
  return persistent != nullptr ? persistent->GetOwner() : nullptr;
}

}  // namespace ui::core
