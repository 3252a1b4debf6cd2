// Deletion: the exact entry is found first, then removed with merging or
// balancing of inner pages, unlinking of emptied pages and root collapse.
#include <algorithm>
#include <cstring>

#include "engine/cursors/btree/index_tree.h"
#include "engine/cursors/btree/page_moves.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace engine {

void TIndexTree::DeleteKey(const uint8_t* key, uint32_t record) { DeleteKeyWorker(key, record); }

// The old entry goes first: when it is missing, the deletion raises and the new key is not
// inserted.
void TIndexTree::ReplaceKey(const uint8_t* old_key, const uint8_t* new_key, uint32_t record) {
  DeleteKeyWorker(old_key, record);
  InsertKeyWorker(new_key, record);
}

// Locates the entry, which fills `path_` with the page and position of each level, then takes one
// key off the counts above the leaf and removes the entry. The removal may work its way back up
// along the same path.
void TIndexTree::DeleteKeyWorker(const uint8_t* key, uint32_t record) {
  if (layout_->IsNatural() || GetIndexRootPage() == 0) Corrupt();
  TPageRef leaf;
  // Nothing changes unless the entry is there.
  if (!LocateEntry(key, record, false, leaf)) Corrupt();
  const int32_t depth = path_.Level;
  // This comes before any merge or balance, because those recompute parent counts from the child's
  // entries, which must already be reduced.
  for (int32_t level = 1; level < depth; ++level) Fetch(path_.Page[level])->DecEntryKeyCount(path_.Position[level]);
  DeleteKeyFromPage(leaf, depth);
}

// Removes the entry at path_.Position[level] and repairs the page. When the page itself
// disappears, the function calls itself one level up to remove the parent's entry for it, so
// path_.Position[level - 1] must name that entry. `page` may be released on return.
void TIndexTree::DeleteKeyFromPage(TPageRef& page, int32_t level) {
  // DeleteEntry takes `p` by reference, so the removed position is kept apart for the first-key
  // test below.
  const int32_t removed = path_.Position[level];
  int32_t p = removed;
  // The packed size is adjusted while the entry is still in place.
  page->AdjustPackedSize(p, false);
  page->DeleteEntry(p);
  path_.Position[level] = p;
  const int32_t count = page->GetEntryCount();
  // The parent's entry repeats this page's first key, so removing entry 1 gives the levels above a
  // new key. An emptied page has none to hand up.
  if (count > 0 && removed == 1) PropagateFirstKey(level, page->GetEntry(1));

  if (page->IsInner()) {
    if (page->GetKind() == kRootInnerPage) {
      // A root with one entry hands the tree to its child.
      if (count <= 1) CollapseRoot(page);
      return;
    }
    // An inner page at least half full is left alone. With a maximum of 100 entries, 50 remain
    // untouched and 49 lead to a merge or balance.
    if (count >= page->MaxEntryCount() / 2) return;
    if (level < 2) Corrupt();
    TPageRef parent = Fetch(path_.Page[level - 1]);
    const int32_t q = path_.Position[level - 1];
    const int32_t parent_count = parent->GetEntryCount();
    // The path must still lead from the parent to this very page, or the changes below would hit
    // another child's entry.
    if (q < 1 || q > parent_count || parent->GetEntryRecord(q) != page.Number()) Corrupt();
    const int32_t maximum = page->MaxEntryCount();
    // Only siblings under the same parent: their parent entries are q - 1
    // and q + 1.
    if (q > 1) {
      const uint32_t left_number = ChildOf(*parent, q - 1);
      if (page->GetPriorPage() != left_number) Corrupt();
      TPageRef left = Fetch(left_number);
      CheckTreePage(*left, level);
      if (!left->IsInner()) Corrupt();
      // The merged page stays below the maximum: with 100 as maximum, 55 + 44 merge, while 56 + 44
      // are balanced instead.
      if (left->GetEntryCount() + count < maximum) {
        MergeIntoLeftPage(page, left, parent, level, q);
      } else {
        BalanceWithLeftPage(*page, *left, *parent, q);
      }
    } else if (q < parent_count) {
      const uint32_t right_number = ChildOf(*parent, q + 1);
      if (page->GetNextPage() != right_number) Corrupt();
      TPageRef right = Fetch(right_number);
      CheckTreePage(*right, level);
      if (!right->IsInner()) Corrupt();
      if (right->GetEntryCount() + count < maximum) {
        MergeIntoRightPage(page, right, parent, level, q);
      } else {
        BalanceWithRightPage(*page, *right, *parent, level, q);
      }
    } else if (count == 0) {
      // The only child of its parent, and empty: it goes as an empty leaf.
      UnlinkPage(*page);
      FreeIndexPage(*page);
      page.Reset();
      DeleteKeyFromPage(parent, level - 1);
    }
    return;
  }

  if (count > 0) {
    // On a compressed leaf the entry after the removed one now follows an
    // entry it may share fewer leading bytes with, and can grow past what
    // the removed entry took (zeros inside the key that its neighbour
    // dropped as trailing): such a page is split as on insertion.
    if (page->IsOverfull()) SplitOverfullPage(page, level);
    return;
  }
  // The last key of a one-page tree is gone: the page is freed and root number 0 marks the index
  // as empty, which the next insertion answers with a new leaf.
  if (page->GetKind() == kRootLeafPage) {
    FreeIndexPage(*page);
    page.Reset();
    file_.SetRootPage(layout_->IndexNumber, 0);
    return;
  }
  if (level < 2) Corrupt();
  TPageRef parent = Fetch(path_.Page[level - 1]);
  const int32_t q = path_.Position[level - 1];
  if (q < 1 || q > parent->GetEntryCount() || parent->GetEntryRecord(q) != page.Number()) Corrupt();
  // Unlinking must come before freeing, since the neighbours are found through this page's own
  // links. Leaves are not merged; they leave the tree only once empty.
  UnlinkPage(*page);
  FreeIndexPage(*page);
  page.Reset();
  DeleteKeyFromPage(parent, level - 1);
}

// Joins the two neighbours in the level's chain to each other; a link of 0 means there is no
// neighbour on that side. A page linking to itself is refused.
void TIndexTree::UnlinkPage(TPage& page) {
  const uint32_t number = static_cast<uint32_t>(page.Number());
  const uint32_t prior = page.GetPriorPage();
  const uint32_t next = page.GetNextPage();
  if (prior == number || next == number) Corrupt();
  if (next != 0) Fetch(next)->SetPriorPage(prior);
  if (prior != 0) Fetch(prior)->SetNextPage(next);
  page.SetPriorPage(0);
  page.SetNextPage(0);
}

void TIndexTree::MergeIntoLeftPage(TPageRef& page, TPageRef& left, TPageRef& parent, int32_t level, int32_t q) {
  MoveEntries(*page, 1, page->GetEntryCount(), *left, left->GetEntryCount());
  UnlinkPage(*page);
  FreeIndexPage(*page);
  page.Reset();
  // The left page now holds both runs, so its parent entry is recounted. Its first key is
  // unchanged, as the run was appended, and the emptied page's entry `q` is then removed one level
  // up.
  parent->SetEntryKeyCount(q - 1, KeyCountOf(*left));
  left.Reset();
  path_.Position[level - 1] = q;
  DeleteKeyFromPage(parent, level - 1);
}

void TIndexTree::MergeIntoRightPage(TPageRef& page, TPageRef& right, TPageRef& parent, int32_t level, int32_t q) {
  MoveEntries(*page, 1, page->GetEntryCount(), *right, 0);
  UnlinkPage(*page);
  FreeIndexPage(*page);
  page.Reset();
  // The run was put in front, so the right page has a new first key and its parent entry must
  // carry it. Removing entry `q` then moves that entry down to `q`, and if it becomes entry 1 its
  // key is passed further up.
  parent->SetEntryKey(right->GetEntry(1), q + 1);
  parent->SetEntryKeyCount(q + 1, KeyCountOf(*right));
  right.Reset();
  path_.Position[level - 1] = q;
  DeleteKeyFromPage(parent, level - 1);
}

void TIndexTree::BalanceWithLeftPage(TPage& page, TPage& left, TPage& parent, int32_t q) {
  const int32_t left_count = left.GetEntryCount();
  const int32_t total = left_count + page.GetEntryCount();
  // The left page keeps the odd entry: 60 and 45 make 105, `keep` is 53, and entries 54..60 move
  // to the front of `page`.
  const int32_t keep = total - total / 2;
  if (left_count > keep) {
    MoveEntries(left, keep + 1, left_count - keep, page, 0);
  } else if (left_count < keep) {
    MoveEntries(page, 1, keep - left_count, left, left_count);
  }
  // Only the boundary between the two pages moved. Entry `q` is not the parent's first here, so no
  // higher level needs a new key.
  parent.SetEntryKey(page.GetEntry(1), q);
  parent.SetEntryKeyCount(q, KeyCountOf(page));
  parent.SetEntryKeyCount(q - 1, KeyCountOf(left));
}

void TIndexTree::BalanceWithRightPage(TPage& page, TPage& right, TPage& parent, int32_t level, int32_t q) {
  const int32_t page_count = page.GetEntryCount();
  const int32_t total = page_count + right.GetEntryCount();
  // Here the left part is `page` itself: 45 and 60 make 105, `keep` is 52, and the right page's
  // first 7 entries are appended to it.
  const int32_t keep = total / 2;
  if (page_count > keep) {
    MoveEntries(page, keep + 1, page_count - keep, right, 0);
  } else if (page_count < keep) {
    MoveEntries(right, 1, keep - page_count, page, page_count);
  }
  parent.SetEntryKeyCount(q, KeyCountOf(page));
  parent.SetEntryKey(right.GetEntry(1), q + 1);
  parent.SetEntryKeyCount(q + 1, KeyCountOf(right));
  // A page that was empty starts with the right page's former first key.
  parent.SetEntryKey(page.GetEntry(1), q);
  path_.Position[level - 1] = q;
  // The parent's entry may itself be the first of its page, in which case the levels above repeat
  // its key and must change as well.
  PropagateFirstKey(level - 1, page.GetEntry(1));
}

// Replaces a root of one entry by its child, repeatedly while the new root is again an inner page
// with a single entry. The depth limit ends a walk through damaged pages.
void TIndexTree::CollapseRoot(TPageRef& root) {
  for (int32_t levels = 0; root->GetEntryCount() <= 1; ++levels) {
    if (levels >= kMaxTreeDepth) Corrupt();
    if (root->GetEntryCount() == 0) {
      FreeIndexPage(*root);
      root.Reset();
      file_.SetRootPage(layout_->IndexNumber, 0);
      return;
    }
    const uint32_t child_number = ChildOf(*root, 1);
    TPageRef child = Fetch(child_number);
    CheckTreePage(*child, 2);
    // The child keeps its entries and only changes kind. As a root it has no siblings, so both
    // links are cleared.
    child->SetKind(child->IsInner() ? kRootInnerPage : kRootLeafPage);
    child->SetPriorPage(0);
    child->SetNextPage(0);
    file_.SetRootPage(layout_->IndexNumber, child_number);
    FreeIndexPage(*root);
    root = std::move(child);
    if (!root->IsInner()) return;
  }
}

}  // namespace engine
