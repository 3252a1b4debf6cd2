/*
 * Answers ancestry questions by following parent pointers up to the root, whose null parent ends
 * the walk; a class counts as inheriting from itself.
 */
#include "platform/classlib/object.h"

namespace platform::classlib {

bool TMetaClass::InheritsFrom(const TMetaClass* other) const {
  if (other == nullptr) return false;
  for (const TMetaClass* c = this; c != nullptr; c = c->parent_) {
    if (c == other) return true;
  }
  return false;
}

TClass TObject::StaticClass() {
  static const TMetaClass meta("TObject", nullptr);
  return &meta;
}

}  // namespace platform::classlib
