/*
 * Keeps raw pointers in a vector and guards each index before touching it, raising EListError
 * instead of running out of bounds. Searches compare addresses, not contents, and null is an
 * ordinary item.
 */
#include "platform/classlib/list.h"

#include <algorithm>
#include <utility>

#include "platform/classlib/exceptions.h"

namespace platform::classlib {

void TList::Check(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
}

void* TList::Items(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)];
}

void TList::SetItem(int index, void* item) {
  Check(index);
  items_[static_cast<size_t>(index)] = item;
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

// Unlike the other indexed calls, this accepts an index equal to Count, which appends. With 3
// items, 3 is valid and 4 raises EListError.
void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) throw EListError(index);
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  Check(index);
  items_.erase(items_.begin() + index);
}

// Goes through the virtual Delete, so a derived class's handling of deleted items applies here.
int TList::Remove(void* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

int TList::IndexOf(const void* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void* TList::Extract(void* item) {
  const int index = IndexOf(item);
  if (index < 0) return nullptr;
  // Erases directly instead of calling Delete, so an overriding Delete doesn't see the item and
  // the caller gets it back intact.
  items_.erase(items_.begin() + index);
  return item;
}

void TList::Exchange(int index1, int index2) {
  Check(index1);
  Check(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

void TList::Clear() { items_.clear(); }

}  // namespace platform::classlib
