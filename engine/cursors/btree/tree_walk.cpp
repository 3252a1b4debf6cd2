// Positioning at the ends, walks along the leaf chain, and the counts taken
// from a leaf position.
#include <algorithm>
#include <cstring>

#include "engine/cursors/btree/index_tree.h"
#include "engine/cursors/btree/page_search.h"
#include "engine/foundation/values/record_set.h"
#include "engine/foundation/values/records_bitmap.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace engine {

// Places the tree's position on its first or last entry by descending from the root, then moves it
// along the leaf links by single steps or whole key ranges. The methods share position_ and leaf_,
// which SetPosition renews at each change of leaf, so a walk needs a position first and ends at
// once when Entry is below 1. A false return with restart clear means no entry qualified; with
// restart set, the caller must descend from the root again.
bool TIndexTree::GotoFirst(bool& restart) {
  restart = false;
  uint32_t number = GetIndexRootPage();
  if (number == 0) {
    ResetPosition();
    return false;
  }
  for (int32_t level = 1;; ++level) {
    // The depth limit ends a descent whose child links form a circle.
    if (level > kMaxTreeDepth) Corrupt();
    TPageRef page;
    if (!TryFetch(number, page, restart)) return false;
    CheckTreePage(*page, level);
    if (page->IsLeaf()) {
      SetPosition(*page, 1, 1);
      return true;
    }
    number = ChildOf(*page, 1);
  }
}

bool TIndexTree::GotoLast(bool& restart) {
  restart = false;
  uint32_t number = GetIndexRootPage();
  if (number == 0) {
    ResetPosition();
    return false;
  }
  // Counts the entries ahead of the final one. PageLastPosition adds to it on the way down, and
  // the leaf's sequence is this count plus one.
  int64_t before = 0;
  for (int32_t level = 1;; ++level) {
    if (level > kMaxTreeDepth) Corrupt();
    TPageRef page;
    if (!TryFetch(number, page, restart)) return false;
    CheckTreePage(*page, level);
    const int32_t last = PageLastPosition(*page, before);
    if (page->IsLeaf()) {
      if (layout_->NoKeyCounts) {
        // Without key counts in the inner pages the number has to come from the leaf itself: with
        // 200 keys before the leaf and last = 5, before becomes 204 and the sequence 205.
        before = KeysBeforeLeaf(*page, restart) + last - 1;
        if (restart) return false;
      }
      SetPosition(*page, last, before + 1);
      return true;
    }
    number = ChildOf(*page, last);
  }
}

bool TIndexTree::MoveToNextLeafPage(bool& restart) {
  restart = false;
  const uint32_t next = leaf_->GetNextPage();
  if (next == 0) return false;
  // The key order check below would miss a self-link on a leaf whose first and last keys are
  // equal, such as one with a single entry.
  if (next == position_.Page) Corrupt();
  const int64_t sequence = position_.Sequence;
  TPageRef page;
  if (!TryFetch(next, page, restart)) {
    ResetPosition();
    return false;
  }
  if (!page->IsLeaf() || page->KeyLength() != layout_->KeyLength) Corrupt();
  // Must precede the order check and SetPosition, which both need an entry 1.
  if (page->GetEntryCount() == 0) {
    restart = true;
    ResetPosition();
    return false;
  }
  // Leaves follow each other in key order. A link back to lower keys is a
  // leaf copy that the tree changed under, or a circle that single steps
  // would go round forever: the caller starts again from the root (and
  // gives up after its restarts when the links stay so).
  if (leaf_->GetEntryCount() > 0 &&
      CompareKeys(*layout_, page->GetEntry(1), leaf_->GetEntry(leaf_->GetEntryCount()), layout_->KeyLength) < 0) {
    restart = true;
    ResetPosition();
    return false;
  }
  // StepNext leaves a leaf from its last entry, so entry 1 of the next leaf is one further: 40
  // becomes 41. An unknown sequence stays unknown.
  SetPosition(*page, 1, sequence_known_ ? sequence + 1 : kSequenceUnknown);
  return true;
}

bool TIndexTree::MoveToPriorLeafPage(bool& restart) {
  restart = false;
  const uint32_t prior = leaf_->GetPriorPage();
  if (prior == 0) return false;
  if (prior == position_.Page) Corrupt();
  const int64_t sequence = position_.Sequence;
  TPageRef page;
  if (!TryFetch(prior, page, restart)) {
    ResetPosition();
    return false;
  }
  if (!page->IsLeaf() || page->KeyLength() != layout_->KeyLength) Corrupt();
  if (page->GetEntryCount() == 0) {
    restart = true;
    ResetPosition();
    return false;
  }
  // The mirrored order check: the prior leaf's last key may equal this leaf's first key but not
  // exceed it.
  if (leaf_->GetEntryCount() > 0 &&
      CompareKeys(*layout_, page->GetEntry(page->GetEntryCount()), leaf_->GetEntry(1), layout_->KeyLength) > 0) {
    restart = true;
    ResetPosition();
    return false;
  }
  SetPosition(*page, page->GetEntryCount(), sequence_known_ ? sequence - 1 : kSequenceUnknown);
  return true;
}

// A walk that does not find its entry may stand on the entry that stopped
// it (out of range, or the last one looked at); the plain steps stay put.
bool TIndexTree::StepNext(const TRecordSet* filter, const uint8_t* high_key, bool& restart) {
  restart = false;
  if (position_.Entry < 1) return false;
  uint32_t walked = 0;
  uint32_t bound = 0;
  for (;;) {
    if (position_.Entry < leaf_->GetEntryCount()) {
      ++position_.Entry;
      ++position_.Sequence;
    } else {
      // Runs once per change of leaf, not per entry. A filter that hides long runs can take a
      // single step across many leaves.
      CheckWalk(walked, bound);
      if (!MoveToNextLeafPage(restart)) return false;
    }
    // Tested before the filter, so that a hidden entry beyond the range also stops the walk
    // instead of letting it run on through the chain.
    if (high_key && CompareKeys(*layout_, CurrentKey(), high_key, layout_->KeyLength) > 0) return false;
    // The clamp keeps a record number above INT32_MAX from turning negative in the cast:
    // 3000000000 is looked up as 2147483647.
    if (filter && !filter->GetBit(static_cast<int32_t>(std::min<uint32_t>(CurrentRecord(), INT32_MAX)))) continue;
    return true;
  }
}

// Mirrors StepNext: from entry 1 it goes to the last entry of the prior leaf, and low_key is the
// bound.
bool TIndexTree::StepPrior(const TRecordSet* filter, const uint8_t* low_key, bool& restart) {
  restart = false;
  if (position_.Entry < 1) return false;
  uint32_t walked = 0;
  uint32_t bound = 0;
  for (;;) {
    if (position_.Entry > 1) {
      --position_.Entry;
      --position_.Sequence;
    } else {
      CheckWalk(walked, bound);
      if (!MoveToPriorLeafPage(restart)) return false;
    }
    if (low_key && CompareKeys(*layout_, CurrentKey(), low_key, layout_->KeyLength) < 0) return false;
    if (filter && !filter->GetBit(static_cast<int32_t>(std::min<uint32_t>(CurrentRecord(), INT32_MAX)))) continue;
    return true;
  }
}

// With neither filter nor bound the loop returns after its first move.
bool TIndexTree::StepNextEntry(bool& restart) { return StepNext(nullptr, nullptr, restart); }
bool TIndexTree::StepPriorEntry(bool& restart) { return StepPrior(nullptr, nullptr, restart); }
bool TIndexTree::StepNextEntryInRange(const uint8_t* high_key, bool& restart) {
  return StepNext(nullptr, high_key, restart);
}
bool TIndexTree::StepPriorEntryInRange(const uint8_t* low_key, bool& restart) {
  return StepPrior(nullptr, low_key, restart);
}
bool TIndexTree::StepNextVisibleEntry(const TRecordSet& filter, bool& restart) {
  return StepNext(&filter, nullptr, restart);
}
bool TIndexTree::StepPriorVisibleEntry(const TRecordSet& filter, bool& restart) {
  return StepPrior(&filter, nullptr, restart);
}
bool TIndexTree::StepNextVisibleEntryInRange(const TRecordSet& filter, const uint8_t* high_key, bool& restart) {
  return StepNext(&filter, high_key, restart);
}
bool TIndexTree::StepPriorVisibleEntryInRange(const TRecordSet& filter, const uint8_t* low_key, bool& restart) {
  return StepPrior(&filter, low_key, restart);
}

// Visits records from the current entry up to the last key not above high_key, comparing only the
// first length bytes. The caller positions at the low end first. Entry is not advanced within a
// leaf, so afterwards the position does not mark the last record visited.
template <typename TVisit>
void TIndexTree::WalkKeyRange(const uint8_t* high_key, uint32_t length, TVisit visit, bool& restart) {
  restart = false;
  if (position_.Entry < 1) return;
  uint32_t walked = 0;
  uint32_t bound = 0;
  for (;;) {
    CheckWalk(walked, bound);
    const TPage& leaf = *leaf_;
    const int32_t count = leaf.GetEntryCount();
    if (count == 0) Corrupt();
    const int32_t from = position_.Entry;
    if (from > count || CompareKeys(*layout_, leaf.GetEntry(from), high_key, length) > 0) return;
    // One comparison with the leaf's last key decides whether the rest of the leaf is in range, so
    // only the final leaf is searched. An equal last key does not end the walk, as the next leaf
    // may hold more equal keys.
    const bool last_above = CompareKeys(*layout_, leaf.GetEntry(count), high_key, length) > 0;
    const int32_t to = last_above ? SearchPageHighKey(leaf, *layout_, high_key, length) : count;
    for (int32_t n = from; n <= to; ++n) {
      const uint32_t record = leaf.GetEntryRecord(n);
      // Numbers outside 1 to INT32_MAX are skipped, since the visitor takes a signed record
      // number.
      if (record >= 1 && record <= static_cast<uint32_t>(INT32_MAX)) visit(static_cast<int32_t>(record));
    }
    if (last_above) return;
    if (!MoveToNextLeafPage(restart)) return;
  }
}

// Bits set before a restart stay set; nothing is cleared here.
void TIndexTree::MarkKeyRangeRecords(const uint8_t* high_key, uint32_t length, TRecordsBitmap& bitmap,
                                     bool& restart) {
  WalkKeyRange(high_key, length, [&](int32_t record) { bitmap.SetBit(record); }, restart);
}

// After a restart, a repeated walk can hand the visitor records it has already seen.
void TIndexTree::VisitKeyRangeRecords(const uint8_t* high_key, uint32_t length,
                                      void (*visit)(void* context, int32_t record), void* context, bool& restart) {
  WalkKeyRange(high_key, length, [&](int32_t record) { visit(context, record); }, restart);
}

// Measures the run of consecutive record numbers that starts at the current entry, without moving
// the position. Records 7, 8, 9, 12 give 3 going forward from 7, and also 3 going backward from 9.
int32_t TIndexTree::CountSequentialRecords(int32_t maximum, bool forward) {
  const TPage& leaf = *leaf_;
  const int32_t count = leaf.GetEntryCount();
  if (count == 0) Corrupt();
  int32_t n = position_.Entry;
  if (n < 1 || n > count || maximum < 1) return 0;
  int32_t run = 1;
  uint32_t previous = leaf.GetEntryRecord(n);
  while (run < maximum) {
    n += forward ? 1 : -1;
    // The run ends at the leaf's edge even if the neighbouring leaf would continue it, so a result
    // below maximum does not prove that the sequence breaks there.
    if (n < 1 || n > count) break;
    const uint32_t record = leaf.GetEntryRecord(n);
    if (record != (forward ? previous + 1 : previous - 1)) break;
    previous = record;
    ++run;
  }
  return run;
}

}  // namespace engine
