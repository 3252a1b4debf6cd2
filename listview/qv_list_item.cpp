/*
 * Caption texts are swapped in and copied out under the lock of the store that owns the row.
 */
#include "listview/qv_list_item.h"

#include "listview/qv_list_items.h"

namespace listview {

using Guard = std::lock_guard<std::recursive_mutex>;

TQvCaption& TQvCaption::operator=(std::string_view text) {
  std::string copy(text);  // allocate outside the lock
  Guard guard(lock_);
  text_.swap(copy);
  return *this;
}

TQvCaption& TQvCaption::operator=(const TQvCaption& other) {
  // Get copies the other caption and releases its lock before this one's is taken, so captions of
  // two stores never need both locks at once.
  if (this != &other) *this = std::string_view(other.Get());
  return *this;
}

std::string TQvCaption::Get() const {
  Guard guard(lock_);
  return text_;
}

bool TQvCaption::operator==(std::string_view other) const {
  Guard guard(lock_);
  return text_ == other;
}

// The caption borrows the store's lock by reference, so a row must not outlive its store.
TQvListItem::TQvListItem(TQvListItems& owner) : Caption(owner.Lock()), owner_(owner) {}

TQvListItem::~TQvListItem() = default;

}  // namespace listview
