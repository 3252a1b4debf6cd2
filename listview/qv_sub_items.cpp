#include "listview/qv_sub_items.h"

#include <algorithm>

#include "listview/list_error.h"

namespace listview {

using Guard = std::lock_guard<std::recursive_mutex>;

TQvSubItems::TQvSubItems() = default;
TQvSubItems::~TQvSubItems() = default;

// The string step has already happened when the image step runs; a failure
// of the image step (memory) is dropped, and later reads of the missing
// entries answer -1, so the two lists never index out of range.
void TQvSubItems::InsertImage(int index) {
  try {
    const size_t at = std::min(static_cast<size_t>(index), images_.size());
    images_.insert(images_.begin() + static_cast<std::ptrdiff_t>(at), -1);
  } catch (...) {
  }
}

int TQvSubItems::Add(std::string_view text) { return AddObject(text, nullptr); }

int TQvSubItems::AddObject(std::string_view text, void* object) {
  Guard guard(Lock());
  const int index = TThreadStringList::AddObject(text, object);
  InsertImage(index);
  return index;
}

void TQvSubItems::Insert(int index, std::string_view text) { InsertObject(index, text, nullptr); }

void TQvSubItems::InsertObject(int index, std::string_view text, void* object) {
  Guard guard(Lock());
  TThreadStringList::InsertObject(index, text, object);
  InsertImage(index);
}

void TQvSubItems::Delete(int index) {
  Guard guard(Lock());
  TThreadStringList::Delete(index);
  if (static_cast<size_t>(index) < images_.size()) images_.erase(images_.begin() + index);
}

void TQvSubItems::Clear() {
  Guard guard(Lock());
  TThreadStringList::Clear();
  images_.clear();
}

int TQvSubItems::GetImageIndex(int index) const {
  if (index < 0) RaiseListIndexError(index);
  Guard guard(Lock());
  return static_cast<size_t>(index) < images_.size() ? images_[index] : -1;
}

}  // namespace listview
