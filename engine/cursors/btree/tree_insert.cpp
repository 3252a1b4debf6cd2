// Insertion: descent, entry insert, first-key propagation, page split and
// root growth.
#include <algorithm>
#include <cstring>

#include "engine/cursors/btree/index_tree.h"
#include "engine/cursors/btree/page_moves.h"
#include "engine/cursors/btree/page_search.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace engine {

void TIndexTree::InsertKey(const uint8_t* key, uint32_t record) { InsertKeyWorker(key, record); }

// Adds one entry at the leaf reached from the root and raises the key counts on the way. `path_`
// records the page and position of each level, which splits and first-key changes then use to
// climb back.
void TIndexTree::InsertKeyWorker(const uint8_t* key, uint32_t record) {
  if (layout_->IsNatural()) Corrupt();
  const uint32_t root = GetIndexRootPage();
  if (root == 0) {
    TPageRef page = AllocIndexPage();
    page->SetKind(kRootLeafPage);
    int32_t position = 0;
    // InsertEntry puts the new entry after `position` and sets it to the entry's own number, so 0
    // becomes 1.
    page->InsertEntry(key, position);
    page->SetEntryRecord(position, record);
    page->AdjustPackedSize(position, true);
    file_.SetRootPage(layout_->IndexNumber, page.Number());
    return;
  }
  // Down to the leaf first, checking every page; the counts on the way are
  // raised only once the leaf is reached.
  uint32_t number = root;
  TPageRef page;
  for (int32_t level = 1;; ++level) {
    if (level > kMaxTreeDepth) Corrupt();
    page = Fetch(number);
    CheckTreePage(*page, level);
    path_.Level = level;
    path_.Page[level] = number;
    const int32_t below = SearchInsertPosition(*page, *layout_, key);
    if (page->IsLeaf()) {
      path_.Position[level] = below;
      break;
    }
    // A key below the whole page still descends through entry 1; that entry's key is lowered later
    // by PropagateFirstKey.
    path_.Position[level] = std::max(below, 1);
    number = ChildOf(*page, path_.Position[level]);
  }
  const int32_t depth = path_.Level;
  // The leaf is left out, as its entries stand for single keys. The counts must be right before a
  // split redistributes them.
  for (int32_t level = 1; level < depth; ++level) Fetch(path_.Page[level])->IncEntryKeyCount(path_.Position[level]);
  InsertKeyInPage(page, depth, key, 0, record);
}

// Serves leaves and inner pages alike: for a leaf `reference` is a record and `count` 0, for an
// inner page they are a child page and the keys under it. The entry goes after
// path_.Position[level], which then names the new entry.
void TIndexTree::InsertKeyInPage(TPageRef& page, int32_t level, const uint8_t* key, uint32_t count,
                                 uint32_t reference) {
  int32_t position = path_.Position[level];
  page->InsertEntry(key, position);
  path_.Position[level] = position;
  page->SetEntryRecord(position, reference);
  page->SetEntryKeyCount(position, count);
  page->AdjustPackedSize(position, true);
  if (position == 1) PropagateFirstKey(level, key);
  if (page->IsOverfull()) SplitOverfullPage(page, level);
}

// Moves the upper half of a page to a new one and enters that page in the parent, which may
// overflow in turn and be split the same way up to the root. A root splits by gaining a new page
// above it, the one place where the tree grows a level.
void TIndexTree::SplitOverfullPage(TPageRef& page, int32_t level) {
  const bool root = page->GetKind() == kRootInnerPage || page->GetKind() == kRootLeafPage;
  if (root && level != 1) {
    const std::string table = file_.GetTableName();
    const std::string database = file_.GetDirectoryPath();
    file_.Engine().RaiseError(DUVEZE_TABLEFULL, {.DatabaseName = database, .TableName = table});
  }
  if (!root && level < 2) Corrupt();
  TPageRef fresh = AllocIndexPage();
  SplitPage(*page, *fresh);
  if (root) {
    TPageRef top = AllocIndexPage();
    top->SetKind(kRootInnerPage);
    int32_t at = 0;
    // `at` runs from 0 to 1 to 2, so the old page becomes the first entry and the new page the
    // second.
    top->InsertEntry(page->GetEntry(1), at);
    top->SetEntryRecord(at, page.Number());
    top->SetEntryKeyCount(at, KeyCountOf(*page));
    top->InsertEntry(fresh->GetEntry(1), at);
    top->SetEntryRecord(at, fresh.Number());
    top->SetEntryKeyCount(at, KeyCountOf(*fresh));
    file_.SetRootPage(layout_->IndexNumber, top.Number());
    return;
  }
  TPageRef parent = Fetch(path_.Page[level - 1]);
  // The parent's entry still counts both halves and is cut to the part that stayed. The new entry
  // brings the rest, so the totals further up do not change.
  parent->SetEntryKeyCount(path_.Position[level - 1], KeyCountOf(*page));
  page.Reset();
  // The new page's first key stays put while the levels above change.
  InsertKeyInPage(parent, level - 1, fresh->GetEntry(1), KeyCountOf(*fresh), fresh.Number());
}

// Climbs while the changed page hangs under entry 1 of its parent. With positions 2, 1, 1 on
// levels 1 to 3 and a change on level 3, entry 1 on level 2 and entry 2 on level 1 are rewritten,
// and the climb ends at the root.
void TIndexTree::PropagateFirstKey(int32_t level, const uint8_t* key) {
  for (int32_t l = level; l > 1 && path_.Position[l] == 1; --l) {
    Fetch(path_.Page[l - 1])->SetEntryKey(key, path_.Position[l - 1]);
  }
}

void TIndexTree::SplitPage(TPage& page, TPage& new_page) {
  const int32_t n = page.GetEntryCount();
  // The lower page keeps the odd entry: of 9 entries, 4 move, namely 6..9.
  const int32_t moving = n / 2;
  MoveEntries(page, n - moving + 1, moving, new_page, 0);
  const bool leaf = page.IsLeaf();
  // A former root turns into an ordinary page here, since the caller puts a new root above both
  // halves.
  page.SetKind(leaf ? kLeafPage : kInnerPage);
  new_page.SetKind(leaf ? kLeafPage : kInnerPage);

  const uint32_t number = static_cast<uint32_t>(page.Number());
  const uint32_t fresh = static_cast<uint32_t>(new_page.Number());
  const uint32_t right = page.GetNextPage();
  // The new page goes into the chain between `page` and its former right neighbour, whose back
  // link must follow.
  if (right != 0) {
    if (right == number || right == fresh) Corrupt();
    Fetch(right)->SetPriorPage(fresh);
  }
  new_page.SetNextPage(right);
  new_page.SetPriorPage(number);
  page.SetNextPage(fresh);
  page.SetDirty(true);
  new_page.SetDirty(true);
  page.CalcPackedSize();
  new_page.CalcPackedSize();

  if (leaf && page.Compression() != kKeyCompressNone) {
    // Packed sizes differ by entry: shift entries across the boundary until
    // both halves fit.
    const uint32_t capacity = page.PageSize() - static_cast<uint32_t>(kPageHeaderSize);
    // An entry is taken out of one packed size before it moves and added to the other afterwards,
    // because AdjustPackedSize works on an entry in place. The first loop hands entries down to
    // `page`; the second hands them back if that made `page` too large.
    while (new_page.GetPackedSize() > capacity && new_page.GetEntryCount() > 1) {
      new_page.AdjustPackedSize(1, false);
      MoveEntries(new_page, 1, 1, page, page.GetEntryCount());
      page.AdjustPackedSize(page.GetEntryCount(), true);
    }
    while (page.GetPackedSize() > capacity && page.GetEntryCount() > 1) {
      page.AdjustPackedSize(page.GetEntryCount(), false);
      MoveEntries(page, page.GetEntryCount(), 1, new_page, 0);
      new_page.AdjustPackedSize(1, true);
    }
  }
  // Shifting stops at one entry per page, so a split that cannot make both halves fit ends here
  // instead of leaving an overfull page in the tree.
  if (page.IsOverfull() || new_page.IsOverfull() || page.GetEntryCount() == 0 || new_page.GetEntryCount() == 0) {
    Corrupt();
  }
}

}  // namespace engine
