/*
 * Maintains a tree of owned components and the two-way links by which components learn of each
 * other's end. Inserting and removing send Notification down the tree, while destruction marks the
 * subtree, tells the watchers, frees the children and last leaves the owner. The state flags
 * record loading, designing and destroying along the way.
 */
#include "platform/classlib/component.h"

#include <algorithm>

#include "platform/classlib/exceptions.h"

namespace platform::classlib {

namespace {
void Erase(std::vector<TComponent*>& list, TComponent* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}
}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Each watcher drops its pointer to this component; a watcher may remove
  // itself from the list while being told, so take them one at a time.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    // The far side of the link goes first, so the watcher holds no entry for this component when
    // it is told.
    Erase(other->free_notifies_, this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::Free() {
  BeforeDestruction();
  delete this;
}

void TComponent::BeforeDestruction() {
  if (!InState(csDestroying)) Destroying();
}

void TComponent::Destroying() {
  // Free marks the tree before the destructor asks again; the second call stops here.
  if (InState(csDestroying)) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Detached before it is freed, so its destructor finds no owner and does not call back into
    // this list.
    Remove(c);
    c->Free();
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(index);
  return components_[static_cast<size_t>(index)];
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  component->owner_ = nullptr;
  Erase(components_, component);
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  if (InState(csDesigning)) component->SetDesigning(true);
  // The component is already in the list, so the default walk tells it of its own insertion too.
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Sent before the unlinking, while the component can still be reached through the list.
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::SetDesigning(bool designing) {
  if (designing) {
    state_ |= csDesigning;
  } else {
    state_ &= ~csDesigning;
  }
  for (TComponent* c : components_) c->SetDesigning(designing);
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  // Both lists are checked for duplicates, so repeated calls leave one entry on each side and one
  // removal undoes them.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
    free_notifies_.push_back(component);
  }
  if (std::find(component->free_notifies_.begin(), component->free_notifies_.end(), this) ==
      component->free_notifies_.end()) {
    component->free_notifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(free_notifies_, component);
  Erase(component->free_notifies_, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component != nullptr) RemoveFreeNotification(component);
  // Walk by index from the end: a component told here may free others.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    // The list may have shrunk during the previous call, so the index is checked again.
    if (i < ComponentCount()) components_[static_cast<size_t>(i)]->Notification(component, operation);
  }
}

void TComponent::BeginLoading() { state_ |= csLoading | csReading; }

void TComponent::EndLoading() {
  // Loaded runs with csReading already clear but csLoading still set, until the default Loaded
  // clears it.
  state_ &= ~csReading;
  Loaded();
}

void TComponent::Loaded() { state_ &= ~csLoading; }

}  // namespace platform::classlib
