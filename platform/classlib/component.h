// Components: persistent objects with an owner, a name and free
// notification.
//
// Ownership: an owner holds its components in insertion order and frees
// them (last first) when it is freed; a component removes itself from its
// owner when freed. Free notification: A.FreeNotification(B) makes each of
// A and B call the other's Notification(.., opRemove) when it is freed, so
// neither keeps a dangling pointer; the link is symmetric and dropped by
// RemoveFreeNotification or by either side's destruction.
//
// States (ComponentState): csLoading and csReading while the component is
// being read (BeginLoading .. EndLoading, which calls Loaded), csWriting
// while it is written, csDesigning in a designer, csDestroying from the
// start of its destruction. A component is freed by Free() (or by its owner)
// so csDestroying is set, and owned components are told, before any
// destructor runs; deleting it directly is allowed and skips that step.
//
// Not thread-safe: components live on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classlib/persistent.h"

namespace platform::classlib {

enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
  csUpdating = 1u << 5,
};
using TComponentState = uint32_t;

enum class TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
  QVD_CLASS(TComponent, TPersistent)

 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Marks this component and its owned ones as destroying, then deletes it.
  void Free();

  TComponent* Owner() const { return owner_; }
  TPersistent* GetOwner() override { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  const std::string& Name() const { return name_; }
  // Renaming; classes that follow their name (auto-named sessions) extend it.
  virtual void SetName(const std::string& name) { name_ = name; }
  // Where a form designer shows a non-visual component (left in the low,
  // top in the high 16 bits); kept and streamed, not interpreted.
  int32_t DesignInfo() const { return design_info_; }
  void SetDesignInfo(int32_t value) { design_info_ = value; }

  TComponentState ComponentState() const { return state_; }
  bool InState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }
  void SetDesigning(bool designing);

  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Filer states: reading runs BeginLoading, the property reads, then
  // EndLoading, which clears csReading and calls Loaded.
  void BeginLoading();
  void EndLoading();
  void BeginWriting() { state_ |= csWriting; }
  void EndWriting() { state_ &= ~csWriting; }

  // Sets csDestroying here and in every owned component.
  void Destroying();
  virtual void BeforeDestruction();

 protected:
  // Told about components inserted into or removed from the owner, and about
  // the destruction of a component this one watches. The default drops the
  // free-notification link to a removed component and passes the news on to
  // the owned components.
  virtual void Notification(TComponent* component, TOperation operation);
  // End of loading; the default clears csLoading.
  virtual void Loaded();

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void DestroyComponents();

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  std::string name_;
  int32_t design_info_ = 0;
  TComponentState state_ = 0;
};

}  // namespace platform::classlib
