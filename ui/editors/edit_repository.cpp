/*
 * Lets many editors work from one settings object and hear of its changes. A change travels from
 * the settings' OnPropertiesChanged handler through PropertiesChanged to the registered listeners.
 * SetRepository alone calls AddItem and RemoveItem, which keeps an item's repository pointer and
 * the repository's list in step.
 */
#include "ui/editors/edit_repository.h"

#include <algorithm>

namespace ui::editors {

namespace cl = platform::classlib;

TcxEditRepositoryItem::TcxEditRepositoryItem(TComponent* owner, TcxEditPropertiesFactory properties_class)
    : TComponent(owner) {
  properties_ = (properties_class != nullptr ? properties_class : &GetEditPropertiesClass)(this);
  // Hooked up after the factory returns, so this handler hears nothing of changes made while the
  // settings are built.
  properties_->OnPropertiesChanged = [this](TObject* sender) { PropertiesChanged(sender); };
}

TcxEditRepositoryItem::~TcxEditRepositoryItem() {
  NotifyListeners([this](IcxEditRepositoryItemListener* l) { l->ItemRemoved(this); });
  SetRepository(nullptr);
  // Freed here while listeners_ still exists; left to member order, the list would be destroyed
  // first.
  properties_.reset();
}

std::unique_ptr<TcxCustomEditProperties> TcxEditRepositoryItem::GetEditPropertiesClass(TPersistent* owner) {
  return std::make_unique<TcxCustomEditProperties>(owner);
}

void TcxEditRepositoryItem::PropertiesChanged(TObject*) {
  NotifyListeners([this](IcxEditRepositoryItemListener* l) { l->PropertiesChanged(this); });
}

// Last to first over a copy: a listener told may remove itself or others
// (and free them), so one removed meanwhile is skipped, never called.
void TcxEditRepositoryItem::NotifyListeners(const std::function<void(IcxEditRepositoryItemListener*)>& tell) {
  const std::vector<IcxEditRepositoryItemListener*> listeners = listeners_;
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    // With listeners A, B and C, C is told first; if it removes A, B is still told and A is
    // skipped. One added meanwhile waits for the next notification.
    if (std::find(listeners_.begin(), listeners_.end(), *it) == listeners_.end()) continue;
    tell(*it);
  }
}

void TcxEditRepositoryItem::AddListener(IcxEditRepositoryItemListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void TcxEditRepositoryItem::RemoveListener(IcxEditRepositoryItemListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// In a repository named Repo1, a class TcxEditRepositoryTextItem gives Repo1TextItem; a class name
// without the base text gives just Repo1.
std::string TcxEditRepositoryItem::GetNamePrefix() const {
  if (repository_ == nullptr) return {};
  static constexpr std::string_view kBase = "TcxEditRepository";
  const std::string class_name = ClassName();
  const size_t at = class_name.find(kBase);
  return repository_->Name() + (at == std::string::npos ? std::string() : class_name.substr(at + kBase.size()));
}

void TcxEditRepositoryItem::SetRepository(TcxEditRepository* value) {
  if (value == repository_) return;
  if (repository_ != nullptr) repository_->RemoveItem(this);
  repository_ = value;
  if (repository_ != nullptr) repository_->AddItem(this);
}

void TcxEditRepositoryItem::SetParentComponent(TComponent* parent) {
  if (InState(cl::csLoading)) return;
  // A parent that is no repository casts to null, which takes the item out of its present one.
  SetRepository(dynamic_cast<TcxEditRepository*>(parent));
}

TcxEditRepository::~TcxEditRepository() {
  // Reads the list afresh each round, since a listener told of one removal may free further items.
  while (!items_.empty()) {
    TcxEditRepositoryItem* item = items_.back();
    item->Free();  // detaches itself from this list
  }
}

TcxEditRepositoryItem* TcxEditRepository::CreateItem(TcxEditRepositoryItemClass item_class) {
  return CreateItemEx(item_class, this);
}

TcxEditRepositoryItem* TcxEditRepository::CreateItemEx(TcxEditRepositoryItemClass item_class, TComponent* owner) {
  TcxEditRepositoryItem* item = item_class(owner);
  item->SetRepository(this);
  return item;
}

std::vector<TcxEditRepositoryItem*> TcxEditRepository::GetChildren(TComponent* root) const {
  std::vector<TcxEditRepositoryItem*> result;
  for (TcxEditRepositoryItem* item : items_) {
    // An item made by CreateItem is owned by the repository, so it is returned only when root is
    // the repository itself.
    if (item->Owner() == root) result.push_back(item);
  }
  return result;
}

void TcxEditRepository::AddItem(TcxEditRepositoryItem* item) {
  if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
}

void TcxEditRepository::RemoveItem(TcxEditRepositoryItem* item) {
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

}  // namespace ui::editors
