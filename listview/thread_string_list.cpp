/*
 * Keeps string-and-pointer entries in one vector and guards it with one recursive mutex. Add and
 * Insert forward to AddObject and InsertObject with a null object and take the lock there. An
 * index is checked under the same lock as the access it protects, so it cannot go stale between
 * the two; an index already returned to a caller can, once another thread inserts or deletes.
 */
#include "listview/thread_string_list.h"

#include <utility>

#include "listview/list_error.h"
#include "listview/list_text_compare.h"

namespace listview {

using Guard = std::lock_guard<std::recursive_mutex>;

TThreadStringList::TThreadStringList() = default;
TThreadStringList::~TThreadStringList() = default;

// Takes no lock itself, so the caller must already hold lock_. Negatives are tested first because
// the cast would turn them into huge sizes.
void TThreadStringList::CheckIndex(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) RaiseListIndexError(index);
}

std::string TThreadStringList::Get(int index) const {
  Guard guard(lock_);
  CheckIndex(index);
  return entries_[index].text;
}

bool TThreadStringList::TryGet(int index, std::string& text) const {
  Guard guard(lock_);
  // Test and read share one lock, which GetCount followed by Get would not give. On a miss, text
  // keeps its old content.
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
  text = entries_[index].text;
  return true;
}

int TThreadStringList::GetCapacity() const {
  Guard guard(lock_);
  return static_cast<int>(entries_.capacity());
}

int TThreadStringList::GetCount() const {
  Guard guard(lock_);
  return static_cast<int>(entries_.size());
}

void* TThreadStringList::GetObject(int index) const {
  Guard guard(lock_);
  CheckIndex(index);
  return entries_[index].object;
}

void TThreadStringList::Put(int index, std::string_view text) {
  Guard guard(lock_);
  CheckIndex(index);
  entries_[index].text.assign(text);
}

void TThreadStringList::PutObject(int index, void* object) {
  Guard guard(lock_);
  CheckIndex(index);
  entries_[index].object = object;
}

void TThreadStringList::SetCapacity(int capacity) {
  Guard guard(lock_);
  if (capacity < 0 || static_cast<size_t>(capacity) < entries_.size()) RaiseListCapacityError(capacity);
  // reserve never shrinks, so a value between the count and the current capacity changes nothing.
  entries_.reserve(static_cast<size_t>(capacity));
}

int TThreadStringList::Add(std::string_view text) { return AddObject(text, nullptr); }

int TThreadStringList::AddObject(std::string_view text, void* object) {
  Guard guard(lock_);
  entries_.push_back(Entry{std::string(text), object});
  return static_cast<int>(entries_.size()) - 1;
}

void TThreadStringList::Clear() {
  // Declared before the guard and so destroyed after it: the old strings are freed once the lock
  // is released.
  std::vector<Entry> gone;
  Guard guard(lock_);
  gone.swap(entries_);
}

void TThreadStringList::Delete(int index) {
  Guard guard(lock_);
  CheckIndex(index);
  entries_.erase(entries_.begin() + index);
}

void TThreadStringList::Exchange(int index1, int index2) {
  Guard guard(lock_);
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(entries_[index1], entries_[index2]);
}

int TThreadStringList::IndexOf(std::string_view text) const {
  Guard guard(lock_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (CompareListText(entries_[i].text, text) == 0) return static_cast<int>(i);
  }
  return -1;
}

void TThreadStringList::Insert(int index, std::string_view text) { InsertObject(index, text, nullptr); }

void TThreadStringList::InsertObject(int index, std::string_view text, void* object) {
  Guard guard(lock_);
  // CheckIndex would refuse index == size, which is valid here: with 3 entries, 3 appends and 4
  // raises.
  if (index < 0 || static_cast<size_t>(index) > entries_.size()) RaiseListIndexError(index);
  entries_.insert(entries_.begin() + index, Entry{std::string(text), object});
}

}  // namespace listview
