// Persistent objects: objects that copy their settings from another object
// of a class they know (Assign) and may name an owner (GetOwner).
//
// Assign(source) lets the source copy itself into this object (AssignTo);
// when neither side knows the other the result is EConvertError
// "Cannot assign a <source class> to a <destination class>", with "nil" for
// a missing source. Classes extend Assign for the sources they accept and
// call the inherited step for the others.
#pragma once

#include "platform/classlib/interfaces.h"
#include "platform/classlib/object.h"

namespace platform::classlib {

class TFiler;

class TPersistent : public TObject {
  QVD_CLASS(TPersistent, TObject)

 public:
  virtual void Assign(TPersistent* source);
  // The object this one belongs to for naming and streaming, or nullptr.
  virtual TPersistent* GetOwner() { return nullptr; }
  // Names the object's stored properties to a filer (filer.h), each with
  // its stored test; the default has none.
  virtual void DefineProperties(TFiler* filer) {}

 protected:
  virtual void AssignTo(TPersistent* dest);
  [[noreturn]] void AssignError(const TPersistent* source);
};

// A persistent object that implements IInterface. Reference counting is
// delegated to the owner when the owner implements IInterface; otherwise it
// is not counted (-1) and the object lives as long as whoever created it.
class TInterfacedPersistent : public TPersistent, public IInterface {
  QVD_CLASS(TInterfacedPersistent, TPersistent)

 public:
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

 protected:
  // Places the interface `iid` of this object in *obj; derived classes
  // answer for their own interfaces and call this for the others.
  virtual bool GetInterface(const TGUID& iid, void** obj);

 private:
  IInterface* OwnerInterface();
};

}  // namespace platform::classlib
