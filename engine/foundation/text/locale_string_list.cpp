/*
 * Keeps text and integer pairs in one vector, either in the order they were added or in the order
 * of a locale. The comparisons behind adding, finding and Sort go through CompareItems, so the
 * binary searches are right only while the items stand in the order it gives under the current
 * locale. AddObject uses Find both to detect a duplicate and to learn the insertion place. The
 * three finds differ only in the comparison and the starting point they hand to Search.
 */
#include "engine/foundation/text/locale_string_list.h"

#include <span>

#include "engine/foundation/text/collation.h"
#include "platform/quick_sort.h"

namespace engine {

void TLocaleStringList::SetSorted(bool value) {
  // Sorts only on the change from unsorted to sorted. After a change of locale on a sorted list,
  // setting true again does nothing; Sort has to be called.
  if (value && !sorted_) Sort();
  sorted_ = value;
}

void TLocaleStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TLocaleStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

intptr_t TLocaleStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TLocaleStringList::PutObject(int index, intptr_t object) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)].object = object;
}

int TLocaleStringList::Add(std::string_view s) { return AddObject(s, 0); }

int TLocaleStringList::AddObject(std::string_view s, intptr_t object) {
  int index = Count();
  // On an unsorted list `index` stays Count, so the item is appended. Otherwise Find sets it:
  // adding "b" to "a", "c" gives 1. Under dupAccept the new item goes in front of its equals.
  if (sorted_ && Find(s, index)) {
    // The object passed in is dropped here; the old item keeps its own.
    if (Duplicates == TDuplicates::dupIgnore) return index;
    if (Duplicates == TDuplicates::dupError) throw EStringListError("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, Item{std::string(s), object});
  return index;
}

void TLocaleStringList::Insert(int index, std::string_view s) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  if (index < 0 || index > Count())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, Item{std::string(s), 0});
}

void TLocaleStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

int TLocaleStringList::IndexOf(std::string_view s) const {
  if (sorted_) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareItems(items_[static_cast<size_t>(i)].text, s, 0) == 0) return i;
  return -1;
}

int TLocaleStringList::CompareItems(std::string_view entry, std::string_view s, int32_t length) const {
  return LocaleCompareText(locale_id_, entry, s, length, true);
}

// The one binary search of the three finds: `compare(entry, s)` orders an
// entry against the text searched for.
template <class Compare>
bool TLocaleStringList::Search(std::string_view s, int& index, int low, Compare compare) const {
  // With "a", "b", "b", "c" and dupAccept, a search for "b" hits entry 1, goes on to the left,
  // finds "a" smaller and ends with low = 1, the first "b".
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int c = compare(items_[static_cast<size_t>(mid)].text, s);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (Duplicates != TDuplicates::dupAccept) low = mid;  // ends the search here
      }
    }
  }
  index = low;
  return found;
}

bool TLocaleStringList::Find(std::string_view s, int& index) const {
  return Search(s, index, 0, [this](std::string_view entry, std::string_view text) {
    return CompareItems(entry, text, 0);
  });
}

bool TLocaleStringList::FindWildcard(std::string_view s, int& index) const {
  return Search(s, index, 0, [this](std::string_view entry, std::string_view text) {
    // An entry "abc*" compares over its first three characters; "*" alone has
    // no text before the "*" and compares whole.
    const bool prefix = entry.size() > 1 && entry.back() == '*';
    return CompareItems(entry, text, prefix ? static_cast<int32_t>(entry.size() - 1) : 0);
  });
}

bool TLocaleStringList::FindPrefix(std::string_view s, int& index, uint16_t length) const {
  // Copied before Search overwrites `index`; a negative start means the whole list.
  const int low = index < 0 ? 0 : index;
  return Search(s, index, low, [this, length](std::string_view entry, std::string_view text) {
    return CompareItems(entry, text, length);
  });
}

void TLocaleStringList::Sort() {
  platform::QuickSort(std::span<Item>(items_), [this](const Item& a, const Item& b) { return CompareItems(a.text, b.text, 0); });
}

// Leaves sorted_ as it is, so on a sorted list the comparison must agree with CompareItems or the
// binary searches miss entries.
void TLocaleStringList::CustomSort(const TCompare& compare) {
  platform::QuickSort(std::span<Item>(items_), [&compare](const Item& a, const Item& b) { return compare(a.text, b.text); });
}

}  // namespace engine
