// Base classes of the library's components and settings objects.
//
// TcxIUnknownObject answers QueryInterface from its interface table and does
// not count references: AddRef and Release return -1 and never free it.
// TcxInterfacedPersistent is a settings object with an owner given at
// construction (GetOwner). TcxComponent clears every object link pointing to
// it when destroyed and, while designed, keeps up to three fake links to
// the components it depends on. TcxObjectList is a pointer list that may own
// its items (TObjects). TcxFreeNotificator turns free notifications into an
// event.
#pragma once

#include <functional>

#include "platform/classlib/component.h"
#include "platform/classlib/list.h"
#include "platform/classlib/notify_event.h"
#include "platform/classlib/persistent.h"

namespace ui::core {

using platform::classlib::IInterface;
using platform::classlib::TClass;
using platform::classlib::TComponent;
using platform::classlib::TGUID;
using platform::classlib::TNotifyEvent;
using platform::classlib::TObject;
using platform::classlib::TOperation;
using platform::classlib::TPersistent;

class TcxIUnknownObject : public TObject, public IInterface {
  QVD_CLASS(TcxIUnknownObject, TObject)

 public:
  platform::classlib::HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

 protected:
  // The interface table: places interface `iid` in *obj. Derived classes
  // answer their own and call this for the rest (IInterface).
  virtual bool GetInterface(const TGUID& iid, void** obj);
};

class TcxInterfacedPersistent : public platform::classlib::TInterfacedPersistent {
  QVD_CLASS(TcxInterfacedPersistent, platform::classlib::TInterfacedPersistent)

 public:
  explicit TcxInterfacedPersistent(TPersistent* owner) : owner_(owner) {}
  TPersistent* GetOwner() override { return owner_; }

 private:
  TPersistent* owner_;
};

class TcxComponent : public TComponent {
  QVD_CLASS(TcxComponent, TComponent)

 public:
  explicit TcxComponent(TComponent* owner) : TComponent(owner) {}
  ~TcxComponent() override;

  TComponent* FakeComponentLink1() const { return fake_links_[0]; }
  TComponent* FakeComponentLink2() const { return fake_links_[1]; }
  TComponent* FakeComponentLink3() const { return fake_links_[2]; }
  void SetFakeComponentLink1(TComponent* c) { fake_links_[0] = c; }
  void SetFakeComponentLink2(TComponent* c) { fake_links_[1] = c; }
  void SetFakeComponentLink3(TComponent* c) { fake_links_[2] = c; }

 protected:
  // The components this one depends on, for design tools; none by default.
  virtual void GetFakeComponentLinks(std::vector<TComponent*>& list) {}
  // While designed, not destroying and owned: stores the first three of
  // GetFakeComponentLinks into the fake links (nil where there are fewer).
  void Loaded() override;

 private:
  TComponent* fake_links_[3] = {nullptr, nullptr, nullptr};
};

class TcxObjectList : public platform::classlib::TList {
  QVD_CLASS(TcxObjectList, platform::classlib::TList)

 public:
  explicit TcxObjectList(bool owns_objects = true) : owns_objects_(owns_objects) {}
  ~TcxObjectList() override { Clear(); }
  bool OwnsObjects() const { return owns_objects_; }
  // Frees every item first when the list owns them.
  void Clear() override;

 private:
  bool owns_objects_;
};

class TcxFreeNotificator : public TComponent {
  QVD_CLASS(TcxFreeNotificator, TComponent)

 public:
  explicit TcxFreeNotificator(TComponent* owner) : TComponent(owner) {}
  std::function<void(TComponent*)> OnFreeNotification;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
};

// Calls `event` with `sender` when it is assigned.
void CallNotify(const TNotifyEvent& event, TObject* sender);
// The owner of a persistent object (nullptr for none).
TPersistent* GetPersistentOwner(TPersistent* persistent);

}  // namespace ui::core
