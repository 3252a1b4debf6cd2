// The owner-data item store of the list view: the rows themselves, which any
// thread may add while the GUI thread paints them. The view holds only a row
// count; the store announces its count to the view after every Add, or once
// at the end of a Begin/EndUpdate batch.
//
// Locking: one re-entrant store lock guards the row list. Readers that look
// at several fields of a row hold it (`Lock()`); the order is always store
// lock, then a row's sub-item lock, never the other way round. No lock is
// held while the count is announced, and announcing never waits for the GUI
// thread.
//
// A row pointer from Add or GetItem stays valid until the next Clear.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "listview/qv_list_item.h"

namespace listview {

// What the store needs of the view that shows it.
class TItemCountSink {
 public:
  // Called on the adding thread, without the store lock. `count` is the
  // store's count at the call; the view may show a later one. Must not
  // block on the GUI thread.
  virtual void AnnounceItemCount(int count, bool invalidate) = 0;

 protected:
  ~TItemCountSink() = default;
};

// Modes of FindItem, the item-find kinds of the platform list view.
enum TItemFindMode : int {
  ifData = 0,
  ifPartialString = 1,
  ifExactString = 2,
  ifNearest = 3,  // not supported: never matches
};

class TQvListItems {
 public:
  // `list_view` may be null: nothing is announced then.
  explicit TQvListItems(TItemCountSink* list_view);
  ~TQvListItems();
  TQvListItems(const TQvListItems&) = delete;
  TQvListItems& operator=(const TQvListItems&) = delete;

  int GetCount() const;
  // The row at `index`; EListError outside 0 .. count-1.
  TQvListItem* GetItem(int index) const;
  // Appends a new row (caption empty, state and image -1) and announces the
  // count unless an update is open. Any thread.
  TQvListItem* Add();

  // Batch: while at least one update is open, Add announces nothing; the
  // EndUpdate that closes the last one announces the count once, with a
  // repaint. An EndUpdate without a BeginUpdate does nothing.
  void BeginUpdate();
  void EndUpdate();
  // Announces the count now unless an update is open.
  void UpdateItemCount(bool invalidate);

  // Frees every row, then announces the count (0) with a repaint unless an
  // outer update is open. Runs no other handler.
  void Clear();

  // Swaps two rows under the lock; EListError for a bad index.
  void Exchange(int index1, int index2);

  // FindItem with mode partial (true) or exact string and no data.
  int Find(int start_index, std::string_view text, bool partial, bool inclusive, bool wrap) const;

  // The first matching row in search order, or -1. The search starts after
  // `start_index` (at it when `inclusive`) and runs to the end; with `wrap`
  // it goes on from row 0 up to the start (including it when inclusive), so
  // an inclusive wrapped search tests every row once. Modes: ifData compares
  // Data with `data`; ifPartialString: the caption begins with `text`;
  // ifExactString: the caption equals `text`; both ignore case. Any other
  // mode matches nothing.
  int FindItem(int mode, std::string_view text, const void* data, int start_index, bool inclusive,
               bool wrap) const;

  std::recursive_mutex& Lock() const { return lock_; }

 private:
  bool Matches(const TQvListItem& item, int mode, const QString& text, const void* data) const;

  std::vector<std::unique_ptr<TQvListItem>> items_;
  TItemCountSink* list_view_;
  std::atomic<int32_t> update_count_{0};
  mutable std::recursive_mutex lock_;
};

}  // namespace listview
