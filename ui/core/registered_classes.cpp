/*
 * Holds two registries of class references, one ordered by inheritance and one by description. In
 * the first, Register uses the index that Find sets even when Find returns false, so an override
 * of Find must keep both results meaningful. In the second the class pointer is the key, and the
 * platform's registry is touched only when the list itself gains or loses a class.
 */
#include "ui/core/registered_classes.h"

#include "platform/classlib/class_registry.h"

namespace ui::core {

bool TcxRegisteredClassList::Find(TClass a_class, int& index) const {
  for (int i = Count() - 1; i >= 0; --i) {
    const TClass item_class = items_[static_cast<size_t>(i)]->ItemClass;
    if (a_class != nullptr && a_class->InheritsFrom(item_class)) {
      index = i;
      return true;
    }
    // The walk runs downwards, so the value left here is the lowest descendant's index, the place
    // where an ancestor has to go in.
    if (item_class != nullptr && item_class->InheritsFrom(a_class)) index = i;
  }
  return false;
}

void TcxRegisteredClassList::Register(TClass item_class, TClass registered_class) {
  int index = -1;
  auto item = std::make_unique<TcxRegisteredClassListItemData>(item_class, registered_class);
  if (Find(item_class, index)) {
    // With Base at 0 and Leaf at 1, registering Middle, which lies between them, first notes
    // Leaf's index 1 and then matches Base at 0; inserting at 0 + 1 gives Base, Middle, Leaf.
    items_.insert(items_.begin() + index + 1, std::move(item));
  } else if (index != -1) {
    items_.insert(items_.begin() + index, std::move(item));
  } else {
    items_.push_back(std::move(item));
  }
}

void TcxRegisteredClassList::Unregister(TClass item_class, TClass registered_class) {
  // Going backwards keeps an erase from shifting items that are still to be visited.
  for (size_t i = items_.size(); i-- > 0;) {
    if (items_[i]->ItemClass == item_class && items_[i]->RegisteredClass == registered_class) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

int TcxRegisteredClassesStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return owner_->CompareItems(a, b);
}

TcxRegisteredClasses::TcxRegisteredClasses(bool register_classes)
    : items_(this), register_classes_(register_classes) {}

TcxRegisteredClasses::~TcxRegisteredClasses() = default;

int TcxRegisteredClasses::CompareItems(const std::string& a, const std::string& b) const {
  // Without a "|" find returns npos and substr keeps the whole text; "Edit|Single line" is
  // compared as "Edit".
  const std::string kind_a = a.substr(0, a.find('|'));
  const std::string kind_b = b.substr(0, b.find('|'));
  return platform::classlib::CompareText1252(kind_a, kind_b, false);
}

void TcxRegisteredClasses::Sort() {
  items_.CustomSort([this](const platform::classlib::TStringList& list, int i, int j) {
    return CompareItems(list.Strings(i), list.Strings(j));
  });
}

void TcxRegisteredClasses::Register(TClass a_class, const std::string& description) {
  if (GetIndexByClass(a_class) == -1) {
    items_.AddObject(description, const_cast<platform::classlib::TMetaClass*>(a_class));
    if (sorted_) Sort();
    if (register_classes_) platform::classlib::RegisterClass(a_class);
  }
}

void TcxRegisteredClasses::Unregister(TClass a_class) {
  const int index = GetIndexByClass(a_class);
  if (index == -1) return;
  items_.Delete(index);
  if (register_classes_) platform::classlib::UnRegisterClass(a_class);
}

void TcxRegisteredClasses::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  sorted_ = sorted;
  if (sorted_) Sort();
}

}  // namespace ui::core
