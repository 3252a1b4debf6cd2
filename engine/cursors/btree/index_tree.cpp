// The tree object, page fetches and allocation, and the searches.
#include "engine/cursors/btree/index_tree.h"

#include <algorithm>
#include <cstring>

#include "engine/cursors/btree/page_search.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace engine {

// --- Page handles -------------------------------------------------------------

TPageRef& TPageRef::operator=(TPageRef&& other) noexcept {
  // Moving a handle onto itself would release its page and then lose it. Otherwise the old page is
  // released first, and the other handle is emptied so that a buffer is given back once.
  if (this != &other) {
    Reset();
    file_ = other.file_;
    page_ = other.page_;
    other.page_ = nullptr;
  }
  return *this;
}

// Clearing page_ makes a second call harmless. Pointers into the page must not be used after this.
void TPageRef::Reset() {
  if (page_ && file_) file_->ReleaseBuffer(page_);
  page_ = nullptr;
}

// 0 means that no page is held; tree pages are numbered from 1.
uint32_t TPageRef::Number() const { return page_ ? static_cast<uint32_t>(page_->Number()) : 0; }

// --- The tree -------------------------------------------------------------------

TIndexTree::TIndexTree(TIndexFile& file, TDataCursor* cursor)
    : file_(file), cursor_(cursor), layout_(&natural_), leaf_(std::make_unique<TPage>(file)),
      first_key_() {}

TIndexTree::~TIndexTree() = default;

// Keeps a pointer, so the layout must outlive its use here. The position is dropped because its
// leaf and entry belong to the layout before.
void TIndexTree::SetLayout(const TKeyLayout& layout) {
  layout_ = &layout;
  ResetPosition();
}

// 0 means there is no tree to go down: the natural order has none.
uint32_t TIndexTree::GetIndexRootPage() const {
  return layout_->IsNatural() ? 0 : file_.GetRootPage(layout_->IndexNumber);
}

// The file stores the number of the page to come, so 9 gives 8. The test for 0 keeps the unsigned
// value from wrapping round.
uint32_t TIndexTree::LastPage() const {
  const uint32_t next = file_.GetNextPage();
  return next > 0 ? next - 1 : 0;
}

// The callers go on without a return after this call, so they count on BuffersCorrupt not coming
// back.
void TIndexTree::Corrupt() const { file_.BuffersCorrupt(); }

// Stops a walk along leaves whose links run in a circle. The first 64 steps are free; then bound
// is worked out once and kept by the caller, with 0 for not yet known. With a bound of 500, step
// 502 is reported as corrupt. Both counters must start at 0 for a new walk.
void TIndexTree::CheckWalk(uint32_t& walked, uint32_t& bound) {
  constexpr uint32_t kShortWalk = 64;
  if (++walked <= kShortWalk) return;
  if (bound == 0) {
    // Pages on disk, pages appended in the cache and pages a transaction
    // set aside (appended ones too), at most the last page.
    const int64_t size = file_.GetSize();
    const int64_t on_disk = size > static_cast<int64_t>(kIndexPagesOffset)
                                ? (size - static_cast<int64_t>(kIndexPagesOffset)) / std::max<uint32_t>(file_.PageSize(), 1)
                                : 0;
    const int64_t pages = on_disk + file_.BufferCount() + static_cast<int64_t>(file_.SpilledUnits());
    // At least 1, because 0 would have it worked out again at every step.
    bound = static_cast<uint32_t>(std::max<int64_t>(std::min<int64_t>(pages, LastPage()), 1));
  }
  if (walked > bound + 1) Corrupt();
}

// False with restart set means the page could not be had now and the caller has to begin again.
// restart is not cleared here, so callers set it to false first.
bool TIndexTree::TryFetch(uint32_t number, TPageRef& page, bool& restart) {
  page.Reset();
  // The upper limit also keeps the number within the signed type that GetPage takes.
  if (number < 1 || number > LastPage() || number > static_cast<uint32_t>(INT32_MAX)) Corrupt();
  TPage* got = nullptr;
  if (!file_.GetPage(cursor_, layout_->IndexNumber, static_cast<int32_t>(number), got)) {
    restart = true;
    return false;
  }
  page = TPageRef(&file_, got);
  return true;
}

// For callers that have no way to begin again: a page that cannot be had counts as corruption.
TPageRef TIndexTree::Fetch(uint32_t number) {
  TPageRef page;
  bool restart = false;
  if (!TryFetch(number, page, restart)) Corrupt();
  return page;
}

// Level 1 must be one of the root kinds and deeper levels must not be. As empty pages are refused,
// callers may read entry 1 without a test.
void TIndexTree::CheckTreePage(const TPage& page, int32_t level) const {
  const uint8_t kind = page.GetKind();
  const bool kind_fits = level == 1 ? (kind == kRootInnerPage || kind == kRootLeafPage)
                                    : (kind == kInnerPage || kind == kLeafPage);
  if (!kind_fits || page.KeyLength() != layout_->KeyLength || page.GetEntryCount() == 0) Corrupt();
}

// In an inner page the record number of an entry is the page number of its child.
uint32_t TIndexTree::ChildOf(const TPage& page, int32_t n) const {
  const uint32_t child = page.GetEntryRecord(n);
  if (child < 1 || child > LastPage()) Corrupt();
  return child;
}

TPageRef TIndexTree::AllocIndexPage() {
  const uint32_t number = file_.GetFreeIndexPage();
  const uint32_t head = file_.GetFreePageHead();
  // One past the last page is allowed, for a file that grows. That is why GetPage is called
  // directly here: TryFetch would refuse that number.
  if (number < 1 || number > LastPage() + 1 || number > static_cast<uint32_t>(INT32_MAX)) Corrupt();
  // A free chain can hold just pages that exist already. With last page 8, number 9 is right when
  // head is 0 and corrupt when it is not.
  if (head != 0 && number > LastPage()) Corrupt();
  TPage* got = nullptr;
  if (!file_.GetPage(cursor_, layout_->IndexNumber, static_cast<int32_t>(number), got)) Corrupt();
  TPageRef page(&file_, got);
  if (head != 0) {
    // A page on the free chain holds nothing; its next link is the new head.
    if (page->GetEntryCount() != 0 || page->GetKind() == kParameterPage) Corrupt();
    // The link has to be read before the page is cleared below. A page that links to itself would
    // be handed out again and again.
    const uint32_t next = page->GetNextPage();
    if (next == number || next > LastPage()) Corrupt();
    file_.SetFreeIndexPageHead(next);
  }
  page->Clear(layout_->IndexNumber);
  page->SetDirty(true);
  return page;
}

// Puts the page at the front of the free chain: with head 5, freeing page 8 links 8 to 5 and makes
// 8 the head. The link is set after Clear, and the entry count of 0 is what AllocIndexPage expects
// to find.
void TIndexTree::FreeIndexPage(TPage& page) {
  page.Clear(layout_->IndexNumber);
  page.SetNextPage(file_.GetFreePageHead());
  page.SetDirty(true);
  file_.SetFreeIndexPageHead(static_cast<uint32_t>(page.Number()));
}

// --- Descents -----------------------------------------------------------------------

bool TIndexTree::Descend(const uint8_t* key, uint32_t length, bool not_above, TPageRef& leaf, int64_t* before,
                         bool& restart, bool check_first_keys) {
  // Goes from the root to a leaf and notes page and entry of each level in path_. False without
  // restart means there is no tree or, with check_first_keys, that a child does not begin with the
  // key its parent holds for it.
  restart = false;
  path_.Level = 0;
  uint32_t number = GetIndexRootPage();
  if (number == 0) return false;
  const uint32_t key_length = layout_->KeyLength;
  if (check_first_keys) first_key_.resize(kKeyBufferSize);
  for (int32_t level = 1;; ++level) {
    // Also keeps level within the arrays of path_.
    if (level > kMaxTreeDepth) Corrupt();
    TPageRef page;
    if (!TryFetch(number, page, restart)) return false;
    CheckTreePage(*page, level);
    if (check_first_keys && level > 1 && std::memcmp(page->GetEntry(1), first_key_.data(), key_length) != 0) {
      return false;
    }
    path_.Level = level;
    path_.Page[level] = number;
    if (page->IsLeaf()) {
      // The entry within the leaf is left to the caller.
      path_.Position[level] = 0;
      leaf = std::move(page);
      return true;
    }
    // For key 20 over entries 10, 20, 20, 30, not_above takes entry 3, the last child that can
    // hold 20. Otherwise entry 1 is taken, as the first 20 may stand at the end of the child that
    // begins with 10. A key below all entries still goes down the first child.
    const int32_t n = std::max(not_above ? CountEntriesNotAbove(*page, *layout_, key, length)
                                         : CountEntriesBelow(*page, *layout_, key, length),
                               1);
    path_.Position[level] = n;
    // Added to what is there, so the caller starts it at 0.
    if (before) *before += page->CountKeysBefore(n);
    // Copied, because this page is released before its child is compared.
    if (check_first_keys) std::memcpy(first_key_.data(), page->GetEntry(n), key_length);
    number = ChildOf(*page, n);
  }
}

// Adds up the entries of the leaves before this one, one page fetch for each. It serves layouts
// without key counts. When restart is set the 0 returned means nothing.
int64_t TIndexTree::KeysBeforeLeaf(const TPage& leaf, bool& restart) {
  int64_t keys = 0;
  uint32_t prior = leaf.GetPriorPage();
  uint32_t walked = 0;
  uint32_t bound = 0;
  while (prior != 0) {
    CheckWalk(walked, bound);
    TPageRef page;
    if (!TryFetch(prior, page, restart)) return 0;
    if (!page->IsLeaf() || page->KeyLength() != layout_->KeyLength) Corrupt();
    keys += page->GetEntryCount();
    prior = page->GetPriorPage();
  }
  return keys;
}

// Moves path_ to the next leaf by way of the parents, so that path_ stays right for all levels,
// which the leaf links alone could not do. Say level 2 stands on its last entry and level 1 on 1
// of 3: level 1 goes to 2, and the levels below start at entry 1. At the last leaf it returns
// false and leaves path_ as it was; after a first-key mismatch path_ is partly moved.
bool TIndexTree::AdvancePath(TPageRef& leaf, bool check_first_keys) {
  const int32_t depth = path_.Level;
  const uint32_t key_length = layout_->KeyLength;
  first_key_.resize(kKeyBufferSize);
  // Starts at the leaf's parent. In a tree of one page there is none, and the answer is false.
  int32_t level = depth - 1;
  TPageRef page;
  for (; level >= 1; --level) {
    page = Fetch(path_.Page[level]);
    CheckTreePage(*page, level);
    if (path_.Position[level] < page->GetEntryCount()) break;
  }
  if (level < 1) return false;
  ++path_.Position[level];
  // At the start of a pass page is the one at level, and its chosen entry leads to the page below.
  for (; level < depth; ++level) {
    if (page->IsLeaf()) Corrupt();
    const int32_t n = path_.Position[level];
    std::memcpy(first_key_.data(), page->GetEntry(n), key_length);
    const uint32_t child = ChildOf(*page, n);
    page = Fetch(child);
    CheckTreePage(*page, level + 1);
    if (check_first_keys && std::memcmp(page->GetEntry(1), first_key_.data(), key_length) != 0) return false;
    path_.Page[level + 1] = child;
    path_.Position[level + 1] = 1;
  }
  // All leaves must lie at the same depth.
  if (!page->IsLeaf()) Corrupt();
  leaf = std::move(page);
  return true;
}

// Finds the entry that has both this key and this record number, as equal keys may belong to
// several records. On success path_ leads to the entry itself.
bool TIndexTree::LocateEntry(const uint8_t* key, uint32_t record, bool check_first_keys, TPageRef& leaf) {
  const uint32_t length = layout_->KeyLength;
  bool restart = false;
  if (!Descend(key, length, false, leaf, nullptr, restart, check_first_keys)) {
    if (restart) Corrupt();
    return false;
  }
  const int32_t depth = path_.Level;
  // This may be one past the last entry; the search then goes straight on to the next leaf.
  int32_t n = CountEntriesBelow(*leaf, *layout_, key, length) + 1;
  // Equal keys may run on over several leaves: each leaf is visited once.
  uint32_t walked = 0;
  uint32_t bound = 0;
  for (;;) {
    const int32_t count = leaf->GetEntryCount();
    for (; n <= count; ++n) {
      const int c = CompareKeys(*layout_, leaf->GetEntry(n), key, length);
      // Keys are in order, so a greater one ends the search.
      if (c > 0) return false;
      if (c == 0 && leaf->GetEntryRecord(n) == record) {
        path_.Position[depth] = n;
        return true;
      }
    }
    CheckWalk(walked, bound);
    if (!AdvancePath(leaf, check_first_keys)) return false;
    n = 1;
  }
}

void TIndexTree::ResetPosition() {
  position_ = TIndexPosition{};
  // An empty position has nothing to work out, so Position must not go looking.
  sequence_known_ = true;
  leaf_->Clear(kPageNoLayout);
}

// The leaf is copied, so the position outlives the page's buffer. A negative sequence means
// unknown and is worked out when Position is asked.
void TIndexTree::SetPosition(const TPage& leaf, int32_t entry, int64_t sequence) {
  leaf_->Assign(leaf);
  position_.Page = static_cast<uint32_t>(leaf.Number());
  position_.Entry = entry;
  position_.Sequence = sequence < 0 ? 0 : sequence;
  sequence_known_ = sequence >= 0;
  position_.Bof = false;
  position_.Eof = false;
}

// Works out the sequence at the first request, which spares searches that do not need it the cost.
// After a restart it shows 0 and stays unknown, so the next call tries again.
const TIndexPosition& TIndexTree::Position() {
  if (!sequence_known_) {
    bool restart = false;
    const int64_t sequence = SequenceOfPosition(restart);
    position_.Sequence = restart ? 0 : sequence;
    sequence_known_ = !restart;
  }
  return position_;
}

// The sequence is the number of keys before the leaf plus the entry. If the parent entries passed
// on the way count 40 and 35 keys and the entry is 7, the result is 82. path_ is overwritten.
int64_t TIndexTree::SequenceOfPosition(bool& restart) {
  if (position_.Entry < 1 || position_.Entry > leaf_->GetEntryCount()) return 0;
  if (layout_->NoKeyCounts) return KeysBeforeLeaf(*leaf_, restart) + position_.Entry;
  // The way down to the position's leaf: to the first leaf that may hold its
  // first key, then on along the leaves (equal keys may span several).
  TPageRef leaf;
  if (!Descend(leaf_->GetEntry(1), layout_->KeyLength, false, leaf, nullptr, restart)) return 0;
  uint32_t walked = 0;
  uint32_t bound = 0;
  while (leaf.Number() != position_.Page) {
    CheckWalk(walked, bound);
    // The leaf of the position is no longer reached from its first key, so the copy does not fit
    // the tree now.
    if (!AdvancePath(leaf, false)) {
      restart = true;
      return 0;
    }
  }
  int64_t before = 0;
  for (int32_t level = 1; level < path_.Level; ++level) {
    TPageRef page;
    if (!TryFetch(path_.Page[level], page, restart)) return 0;
    before += page->CountKeysBefore(path_.Position[level]);
  }
  return before + position_.Entry;
}

// Points into the tree's copy of the leaf, so it holds until the position is next set or reset.
// Null when the position is on no entry.
const uint8_t* TIndexTree::CurrentKey() const {
  return position_.Entry >= 1 && position_.Entry <= leaf_->GetEntryCount() ? leaf_->GetEntry(position_.Entry)
                                                                            : nullptr;
}

uint32_t TIndexTree::CurrentRecord() const {
  return position_.Entry >= 1 && position_.Entry <= leaf_->GetEntryCount() ? leaf_->GetEntryRecord(position_.Entry)
                                                                           : 0;
}

// Finds the first entry not below the key and tells whether it equals the key over length. After a
// plain false, leaf and entry still show where the key would stand; if it is above all keys, entry
// is one past the last leaf's count.
bool TIndexTree::LowerBoundEntry(const uint8_t* key, uint32_t length, TPageRef& leaf, int32_t& entry,
                                 bool& restart) {
  if (!Descend(key, length, false, leaf, nullptr, restart)) return false;
  entry = CountEntriesBelow(*leaf, *layout_, key, length) + 1;
  if (entry > leaf->GetEntryCount()) {
    // Every key here is below: the first key not below starts the next leaf.
    const uint32_t next = leaf->GetNextPage();
    if (next == 0) return false;
    TPageRef page;
    if (!TryFetch(next, page, restart)) return false;
    if (!page->IsLeaf() || page->KeyLength() != layout_->KeyLength || page->GetEntryCount() == 0) Corrupt();
    leaf = std::move(page);
    entry = 1;
  }
  return CompareKeys(*layout_, leaf->GetEntry(entry), key, length) == 0;
}

// --- Searches --------------------------------------------------------------------------

bool TIndexTree::FindKeyInIndex(const uint8_t* key, bool* restart) {
  bool again = false;
  TPageRef leaf;
  bool found = false;
  if (Descend(key, layout_->KeyLength, true, leaf, nullptr, again)) {
    SearchPage(*leaf, *layout_, key, layout_->KeyLength, found);
  }
  if (restart) *restart = again;
  return found;
}

// Compares over the layout's exact length and moves the position only when the key is found.
bool TIndexTree::FindExactKey(const uint8_t* key, bool* restart) {
  bool again = false;
  TPageRef leaf;
  int32_t entry = 0;
  const bool found = LowerBoundEntry(key, layout_->ExactLength(), leaf, entry, again);
  if (found) SetPosition(*leaf, entry, kSequenceUnknown);
  if (restart) *restart = again;
  return found;
}

// Without a tree the position is reset; with a tree and no match it stays where it was.
bool TIndexTree::DescendToKey(const uint8_t* key, uint32_t length, bool& restart) {
  restart = false;
  if (GetIndexRootPage() == 0) {
    ResetPosition();
    return false;
  }
  TPageRef leaf;
  int32_t entry = 0;
  const bool found = LowerBoundEntry(key, length, leaf, entry, restart);
  if (found) SetPosition(*leaf, entry, kSequenceUnknown);
  return found;
}

// Unlike DescendToKey this also settles on the next greater key: over 10 and 30, seeking 20 stops
// at 30.
bool TIndexTree::SeekKey(const uint8_t* key, uint32_t length, bool& restart) {
  restart = false;
  if (GetIndexRootPage() == 0) return false;
  TPageRef leaf;
  int32_t entry = 0;
  LowerBoundEntry(key, length, leaf, entry, restart);
  // Refuses the entry past the end that LowerBoundEntry leaves for a key above all others.
  if (restart || !leaf || entry < 1 || entry > leaf->GetEntryCount()) return false;
  SetPosition(*leaf, entry, kSequenceUnknown);
  return true;
}

// Leaves the found place in path_, not in the position.
bool TIndexTree::FindIndexEntry(const uint8_t* key, uint32_t record) {
  TPageRef leaf;
  return LocateEntry(key, record, true, leaf);
}

// Takes the keys before the leaf from the parents' counts on the way down, or from a walk over the
// earlier leaves when the layout has none. The result is of use just when restart is not set.
int64_t TIndexTree::CountKeysBelow(const uint8_t* key, uint32_t length, bool& restart) {
  TPageRef leaf;
  int64_t before = 0;
  if (!Descend(key, length, false, leaf, layout_->NoKeyCounts ? nullptr : &before, restart)) return 0;
  if (layout_->NoKeyCounts) before = KeysBeforeLeaf(*leaf, restart);
  return before + CountEntriesBelow(*leaf, *layout_, key, length);
}

// Counts equal keys too: over 10, 20, 20, 30, key 20 gives 3 here and 1 in CountKeysBelow, and the
// difference is the number of entries with that key.
int64_t TIndexTree::CountKeysUpTo(const uint8_t* key, uint32_t length, bool& restart) {
  TPageRef leaf;
  int64_t before = 0;
  if (!Descend(key, length, true, leaf, layout_->NoKeyCounts ? nullptr : &before, restart)) return 0;
  if (layout_->NoKeyCounts) before = KeysBeforeLeaf(*leaf, restart);
  return before + CountEntriesNotAbove(*leaf, *layout_, key, length);
}

int64_t TIndexTree::CountAllKeys(bool& restart) {
  restart = false;
  const uint32_t root = GetIndexRootPage();
  if (root == 0) return 0;
  TPageRef page;
  if (!TryFetch(root, page, restart)) return 0;
  CheckTreePage(*page, 1);
  // With counts, or with a root that is itself a leaf, the root page alone gives the answer.
  if (!layout_->NoKeyCounts || page->IsLeaf()) return page->TotalKeyCount();
  // No counts: down the last entries to the last leaf, then along the
  // leaves before it. The position stays where it is.
  for (int32_t level = 2;; ++level) {
    if (level > kMaxTreeDepth) Corrupt();
    const uint32_t child = ChildOf(*page, page->GetEntryCount());
    if (!TryFetch(child, page, restart)) return 0;
    CheckTreePage(*page, level);
    if (page->IsLeaf()) break;
  }
  const int64_t before = KeysBeforeLeaf(*page, restart);
  return restart ? 0 : before + page->GetEntryCount();
}

}  // namespace engine
