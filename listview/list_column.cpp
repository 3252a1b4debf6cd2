/*
 * Holds column settings and reports changes to the owning view. Most setters store first and then
 * call Changed, while the width limits are stored without a report. The collection owns the
 * columns and keeps each one's index equal to its position, because the notifications name a
 * column by index.
 */
#include "listview/list_column.h"

#include "listview/list_error.h"
#include "listview/qv_list_view.h"

namespace listview {

void TListColumn::Changed(bool width_changed) { owner_.GetOwner().ColumnChanged(index_, width_changed); }

void TListColumn::SetCaption(std::string_view caption) {
  caption_.assign(caption);
  Changed(false);
}

void TListColumn::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  Changed(false);
}

void TListColumn::SetWidth(int width) {
  width_ = width < 0 ? 0 : width;
  Changed(true);
}

void TListColumn::SetMinWidth(int width) {
  min_width_ = width < 0 ? 0 : width;
}

void TListColumn::SetMaxWidth(int width) {
  max_width_ = width < 0 ? 0 : width;
}

void TListColumn::SetAutoSize(bool auto_size) {
  auto_size_ = auto_size;
  Changed(true);
}

void TListColumn::SetImageIndex(int index) {
  image_index_ = index;
  Changed(false);
}

// The minimum is applied last and so wins a conflict: with maximum 50 and minimum 80, a width of
// 60 becomes 50 and then 80.
int TListColumn::ClampWidth(int width) const {
  if (max_width_ > 0 && width > max_width_) width = max_width_;
  if (min_width_ > 0 && width < min_width_) width = min_width_;
  return width;
}

TListColumn* TListColumns::Items(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return columns_[index].get();
}

TListColumn* TListColumns::Add() {
  const int index = Count();
  columns_.push_back(std::unique_ptr<TListColumn>(new TListColumn(*this, index)));
  owner_.ColumnInserted(index);
  return columns_.back().get();
}

void TListColumns::Delete(int index) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  // The view hears of the removal while the column still exists, and again only after the later
  // columns are renumbered.
  owner_.ColumnRemoving(index);
  columns_.erase(columns_.begin() + index);
  for (int i = index; i < Count(); ++i) columns_[i]->index_ = i;
  owner_.ColumnRemoved(index);
}

void TListColumns::Clear() {
  while (Count() > 0) Delete(Count() - 1);
}

void TListColumns::StoreWidth(int index, int width) {
  // Written straight to the field, without Changed, so a width chosen by the header is not
  // reported back to the view.
  if (index >= 0 && index < Count()) columns_[index]->width_ = width;
}

}  // namespace listview
