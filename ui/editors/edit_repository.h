// The edit repository: settings shared by many editors. A TcxEditRepository
// component keeps an ordered list of TcxEditRepositoryItem components, each
// holding one settings object (Properties, owned by the item, made by the
// item class's properties factory); an editor whose repository item is set
// works with the item's settings.
//
// Item: a change of its settings goes to every listener, last to first
// (PropertiesChanged). Destroying an item tells every listener, last to
// first, that it is removed, then detaches it from its repository, then
// frees the settings. A listener removed while others are told (it may be
// freed by then) is not told. An item is in at most one repository's list,
// once.
//
// Repository: destroying it frees its items last to first (also those
// another component owns); CreateItem makes an item it owns, CreateItemEx
// one with another owner; both place it in this repository.
//
// GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/component.h"
#include "ui/editors/edit_properties.h"

namespace ui::editors {

class TcxEditRepository;
class TcxEditRepositoryItem;

class IcxEditRepositoryItemListener {
 public:
  virtual void ItemRemoved(TcxEditRepositoryItem* sender) = 0;
  virtual void PropertiesChanged(TcxEditRepositoryItem* sender) = 0;

 protected:
  ~IcxEditRepositoryItemListener() = default;
};

// The settings class of an item kind, as a factory (owner: the item).
using TcxEditPropertiesFactory = std::unique_ptr<TcxCustomEditProperties> (*)(TPersistent* owner);
// An item class, as its virtual constructor.
using TcxEditRepositoryItemClass = TcxEditRepositoryItem* (*)(platform::classlib::TComponent* owner);

class TcxEditRepositoryItem : public platform::classlib::TComponent {
  QVD_CLASS(TcxEditRepositoryItem, platform::classlib::TComponent)

 public:
  // `properties_class` null: the base settings (GetEditPropertiesClass).
  explicit TcxEditRepositoryItem(TComponent* owner, TcxEditPropertiesFactory properties_class = nullptr);
  ~TcxEditRepositoryItem() override;
  static TcxEditRepositoryItem* Create(TComponent* owner) { return new TcxEditRepositoryItem(owner); }

  TcxCustomEditProperties* Properties() const { return properties_.get(); }
  void SetProperties(TcxCustomEditProperties* value) { properties_->Assign(value); }
  TcxEditRepository* Repository() const { return repository_; }
  void SetRepository(TcxEditRepository* value);
  int ListenerCount() const { return static_cast<int>(listeners_.size()); }

  virtual void PropertiesChanged(TObject* sender);
  virtual void AddListener(IcxEditRepositoryItemListener* listener);
  static std::unique_ptr<TcxCustomEditProperties> GetEditPropertiesClass(TPersistent* owner);
  // The repository's name and the item's class name after
  // "TcxEditRepository" (empty without a repository).
  virtual std::string GetNamePrefix() const;
  virtual void RemoveListener(IcxEditRepositoryItemListener* listener);

  // A parent set from outside loading places the item in that repository.
  void SetParentComponent(TComponent* parent);

 private:
  void NotifyListeners(const std::function<void(IcxEditRepositoryItemListener*)>& tell);
  std::unique_ptr<TcxCustomEditProperties> properties_;
  TcxEditRepository* repository_ = nullptr;
  std::vector<IcxEditRepositoryItemListener*> listeners_;
};

class TcxEditRepository : public platform::classlib::TComponent {
  QVD_CLASS(TcxEditRepository, platform::classlib::TComponent)

 public:
  explicit TcxEditRepository(TComponent* owner) : TComponent(owner) {}
  ~TcxEditRepository() override;

  TcxEditRepositoryItem* CreateItem(TcxEditRepositoryItemClass item_class);
  TcxEditRepositoryItem* CreateItemEx(TcxEditRepositoryItemClass item_class, TComponent* owner);
  int Count() const { return static_cast<int>(items_.size()); }
  TcxEditRepositoryItem* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  // The items form streaming writes as children of `root`.
  std::vector<TcxEditRepositoryItem*> GetChildren(TComponent* root) const;

 private:
  friend class TcxEditRepositoryItem;
  void AddItem(TcxEditRepositoryItem* item);
  void RemoveItem(TcxEditRepositoryItem* item);
  std::vector<TcxEditRepositoryItem*> items_;
};

}  // namespace ui::editors
