/*
 * Holds registered classes in one mutex-guarded list, searched linearly by name; registration and
 * lookup share the same search, and FindClass turns a failed lookup into an exception.
 */
#include "platform/classlib/class_registry.h"

#include <cctype>
#include <mutex>
#include <vector>

namespace platform::classlib {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<TClass> classes;
};

// Built on first use, so static initialisers elsewhere can register classes in any order.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

bool SameName(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  // Both names must end together, so a mere prefix does not match.
  return a[i] == '\0' && i == b.size();
}

// The caller must hold r.mutex, which is not recursive: calling GetClass from under it would
// deadlock.
TClass FindLocked(Registry& r, const std::string& name) {
  for (TClass c : r.classes) {
    if (SameName(c->ClassName(), name)) return c;
  }
  return nullptr;
}

}  // namespace

void RegisterClass(TClass c) {
  if (c == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (FindLocked(r, c->ClassName()) == nullptr) r.classes.push_back(c);
}

void UnRegisterClass(TClass c) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Removes by pointer, not name, so a class whose registration was ignored cannot remove the one
  // holding its name.
  std::erase(r.classes, c);
}

TClass GetClass(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return FindLocked(r, name);
}

TClass FindClass(const std::string& name) {
  TClass c = GetClass(name);
  if (c == nullptr) throw EClassNotFound("Class " + name + " not found");
  return c;
}

}  // namespace platform::classlib
