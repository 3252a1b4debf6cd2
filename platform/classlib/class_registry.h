// The process-wide registry of classes by name, through which stored
// objects are created from their class name. Names compare without regard
// to ASCII case. Registering a class again, or another class under a taken
// name, does nothing: the first registration wins. Thread-safe.
#pragma once

#include <string>

#include "platform/classlib/exceptions.h"
#include "platform/classlib/object.h"

namespace platform::classlib {

void RegisterClass(TClass c);
void UnRegisterClass(TClass c);
// The class registered under `name` (case-insensitive), or nullptr.
TClass GetClass(const std::string& name);
// The same, raising EClassNotFound "Class <name> not found" when absent.
TClass FindClass(const std::string& name);

class EClassNotFound : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform::classlib
