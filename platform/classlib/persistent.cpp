/*
 * Implements assignment as a double dispatch and a default interface lookup with delegated
 * counting. Assign hands over to the source's AssignTo, whose default turns back to the
 * destination to raise the error, so the message can name both classes.
 */
#include "platform/classlib/persistent.h"

#include <string>

#include "platform/classlib/exceptions.h"

namespace platform::classlib {

void TPersistent::Assign(TPersistent* source) {
  // AssignError does not return, so the null source is never dereferenced below.
  if (source == nullptr) AssignError(nullptr);
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) {
  const std::string source_name = source != nullptr ? source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + source_name + " to a " + ClassName());
}

// The cast matters because IInterface is a second base, whose subobject can lie at a different
// address from the object itself.
bool TInterfacedPersistent::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IInterface::IID) {
    *obj = static_cast<IInterface*>(this);
    return true;
  }
  return false;
}

HRESULT TInterfacedPersistent::QueryInterface(const TGUID& iid, void** obj) {
  if (GetInterface(iid, obj)) return S_OK;
  *obj = nullptr;
  return E_NOINTERFACE;
}

IInterface* TInterfacedPersistent::OwnerInterface() {
  TPersistent* owner = GetOwner();
  // TPersistent is unrelated to IInterface, so only a run-time cast can tell whether this owner
  // implements it. An owner of this same class passes the count on to its own owner.
  return owner != nullptr ? dynamic_cast<IInterface*>(owner) : nullptr;
}

int32_t TInterfacedPersistent::_AddRef() {
  IInterface* owner = OwnerInterface();
  return owner != nullptr ? owner->_AddRef() : -1;
}

int32_t TInterfacedPersistent::_Release() {
  IInterface* owner = OwnerInterface();
  return owner != nullptr ? owner->_Release() : -1;
}

}  // namespace platform::classlib
