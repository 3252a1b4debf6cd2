/*
 * Keeps the rows and tells the view how many there are. Add and Clear change the list under the
 * store lock, let go of it, and then reach UpdateItemCount, which stays silent while the update
 * counter is above zero. Lookups, searches and exchanges work on the list under the same lock.
 */
#include "listview/qv_list_items.h"

#include <utility>

#include "listview/list_error.h"
#include "listview/list_text_compare.h"
#include "platform/gui/text_convert.h"

namespace listview {

using Guard = std::lock_guard<std::recursive_mutex>;

TQvListItems::TQvListItems(TItemCountSink* list_view) : list_view_(list_view) {}

TQvListItems::~TQvListItems() = default;

int TQvListItems::GetCount() const {
  Guard guard(lock_);
  return static_cast<int>(items_.size());
}

TQvListItem* TQvListItems::GetItem(int index) const {
  {
    Guard guard(lock_);
    if (index >= 0 && static_cast<size_t>(index) < items_.size()) return items_[index].get();
  }
  RaiseListIndexError(index);
}

TQvListItem* TQvListItems::Add() {
  auto item = std::make_unique<TQvListItem>(*this);
  TQvListItem* added = item.get();
  {
    Guard guard(lock_);
    items_.push_back(std::move(item));
  }
  UpdateItemCount(false);
  return added;
}

void TQvListItems::BeginUpdate() { update_count_.fetch_add(1); }

// A failed exchange reloads `open`, so the test for zero runs again and threads closing at the
// same time cannot push the counter below zero. From a count of 2, the call that takes it to 1 is
// silent and the one that takes it to 0 announces.
void TQvListItems::EndUpdate() {
  int32_t open = update_count_.load();
  do {
    if (open <= 0) return;
  } while (!update_count_.compare_exchange_weak(open, open - 1));
  if (open == 1) UpdateItemCount(true);
}

void TQvListItems::UpdateItemCount(bool invalidate) {
  if (update_count_.load() != 0 || list_view_ == nullptr) return;
  list_view_->AnnounceItemCount(GetCount(), invalidate);
}

void TQvListItems::Clear() {
  // Holding an update open keeps an Add on another thread from announcing halfway; the closing
  // EndUpdate reports the count once.
  BeginUpdate();
  std::vector<std::unique_ptr<TQvListItem>> gone;
  try {
    Guard guard(lock_);
    gone.swap(items_);
  } catch (...) {
    // Without this the counter would stay raised and no later change would be announced.
    EndUpdate();
    throw;
  }
  gone.clear();  // the rows are freed outside the lock
  EndUpdate();
}

// Both indexes are checked before anything moves, so a bad one leaves the order as it was. Only
// the owning pointers are swapped: each row object keeps its address and contents.
void TQvListItems::Exchange(int index1, int index2) {
  Guard guard(lock_);
  const auto count = static_cast<int>(items_.size());
  if (index1 < 0 || index1 >= count) RaiseListIndexError(index1);
  if (index2 < 0 || index2 >= count) RaiseListIndexError(index2);
  std::swap(items_[index1], items_[index2]);
}

int TQvListItems::Find(int start_index, std::string_view text, bool partial, bool inclusive, bool wrap) const {
  return FindItem(partial ? ifPartialString : ifExactString, text, nullptr, start_index, inclusive, wrap);
}

bool TQvListItems::Matches(const TQvListItem& item, int mode, const QString& text, const void* data) const {
  switch (mode) {
    case ifData:
      return item.Data.load() == data;
    case ifPartialString:
      return ListTextStartsWith(platform::gui::ToQString(item.Caption.Get()), text);
    case ifExactString:
      return CompareListText(platform::gui::ToQString(item.Caption.Get()), text) == 0;
    default:
      return false;
  }
}

int TQvListItems::FindItem(int mode, std::string_view text, const void* data, int start_index, bool inclusive,
                           bool wrap) const {
  if (mode != ifData && mode != ifPartialString && mode != ifExactString) return -1;
  const QString wanted = platform::gui::ToQString(text);
  Guard guard(lock_);
  const int64_t count = static_cast<int64_t>(items_.size());
  // `start` is the row before the first one tested: for start index 3 it is 2 when inclusive and 3
  // otherwise, so the loop begins at 3 or 4. The 64-bit type keeps the subtraction from
  // overflowing at the smallest int, and a negative start begins at row 0.
  int64_t start = inclusive ? int64_t{start_index} - 1 : int64_t{start_index};
  if (start < 0) start = -1;
  for (int64_t i = start + 1; i < count; ++i) {
    if (Matches(*items_[i], mode, wanted, data)) return static_cast<int>(i);
  }
  if (wrap) {
    // Up to the start row (including it when inclusive), never past the end
    // of the list whatever start index the caller gave.
    int64_t end = inclusive ? start + 1 : start;
    if (end > count) end = count;
    for (int64_t i = 0; i < end; ++i) {
      if (Matches(*items_[i], mode, wanted, data)) return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace listview
