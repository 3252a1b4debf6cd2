// One row of the list: its caption (the first column), its sub-items (the
// later columns), a state index (-1 no state image, 0 unchecked, 1 checked),
// an image index (-1 none) and a caller's pointer.
//
// A row may be filled by the thread that added it while the GUI thread
// paints it, so every field is safe to read during a write: the caption is
// assigned under the owning store's lock, the indexes and Data are atomic,
// and the sub-items have a lock of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "listview/qv_sub_items.h"

namespace listview {

class TQvListItems;

// The caption of a row: assign it, read it with Get() or by conversion.
class TQvCaption {
 public:
  TQvCaption(const TQvCaption&) = delete;
  TQvCaption& operator=(std::string_view text);
  TQvCaption& operator=(const TQvCaption& other);
  std::string Get() const;
  operator std::string() const { return Get(); }
  bool operator==(std::string_view other) const;

 private:
  friend class TQvListItem;
  explicit TQvCaption(std::recursive_mutex& lock) : lock_(lock) {}

  std::recursive_mutex& lock_;
  std::string text_;
};

class TQvListItem {
 public:
  explicit TQvListItem(TQvListItems& owner);
  ~TQvListItem();
  TQvListItem(const TQvListItem&) = delete;
  TQvListItem& operator=(const TQvListItem&) = delete;

  TQvListItems& GetOwner() const { return owner_; }
  TQvSubItems* GetSubItems() { return &sub_items_; }
  const TQvSubItems* GetSubItems() const { return &sub_items_; }
  // The image index of sub-item `index`; -1 past the end.
  int GetSubItemImage(int index) const { return sub_items_.GetImageIndex(index); }

  // Checked exactly when the state index is 1.
  bool GetChecked() const { return state_index_.load() == 1; }
  void SetChecked(bool checked) { state_index_.store(checked ? 1 : 0); }
  int32_t GetStateIndex() const { return state_index_.load(); }
  void SetStateIndex(int32_t index) { state_index_.store(index); }
  int32_t GetImageIndex() const { return image_index_.load(); }
  void SetImageIndex(int32_t index) { image_index_.store(index); }

  TQvCaption Caption;
  std::atomic<void*> Data{nullptr};

 private:
  TQvListItems& owner_;
  TQvSubItems sub_items_;
  std::atomic<int32_t> state_index_{-1};
  std::atomic<int32_t> image_index_{-1};
};

}  // namespace listview
