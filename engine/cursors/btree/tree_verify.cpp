// The recursive check of an index's pages used by verification and repair.
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursors/btree/index_tree.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace engine {

// What the walk carries from page to page: the pages met, and per level the
// page met last there, its next link and its last key.
struct TIndexTree::TVerifyWalk {
  std::unordered_set<uint32_t> seen;
  std::array<uint32_t, kMaxTreeDepth + 2> last_page{};
  std::array<uint32_t, kMaxTreeDepth + 2> last_next{};
  std::vector<std::vector<uint8_t>> last_key = std::vector<std::vector<uint8_t>>(kMaxTreeDepth + 2);
};

bool TIndexTree::VerifyIndexPages(uint32_t page, const uint8_t* first_key, int64_t count, uint32_t record_count) {
  TVerifyWalk walk;
  try {
    if (VerifySubtree(page, first_key, count, record_count, 1, walk) < 0) return false;
    // The last page of every level ends its chain.
    for (const uint32_t next : walk.last_next) {
      if (next != 0) return false;
    }
    return true;
  } catch (const EDUVEZEEngineError& error) {
    // A page that cannot even be read is a finding, not a failure of the check.
    if (error.ErrorCode == DUVEZE_INDEXCORRUPT) return false;
    throw;
  }
}

int64_t TIndexTree::VerifySubtree(uint32_t number, const uint8_t* first_key, int64_t count, uint32_t record_count,
                                  int32_t depth, TVerifyWalk& walk) {
  // A page met twice makes the pages a graph, not a tree: without this a
  // damaged file could make the walk exponential.
  if (depth > kMaxTreeDepth || number < 1 || number > LastPage() || !walk.seen.insert(number).second) return -1;
  TPageRef page;
  bool restart = false;
  if (!TryFetch(number, page, restart)) return -1;
  const int32_t entries = page->GetEntryCount();
  if (entries == 0 || page->GetKind() > kRootLeafPage || page->KeyLength() != layout_->KeyLength) return -1;
  const uint32_t length = layout_->KeyLength;
  if (first_key && std::memcmp(page->GetEntry(1), first_key, length) != 0) return -1;
  // Pages of a level are met in key order: each links back to the one met
  // before it, that one forward to it, and its keys follow on.
  if (page->GetPriorPage() != walk.last_page[depth]) return -1;
  if (walk.last_page[depth] != 0 && walk.last_next[depth] != number) return -1;
  std::vector<uint8_t>& last_key = walk.last_key[depth];
  if (!last_key.empty() && engine::CompareKeys(*layout_, last_key.data(), page->GetEntry(1), length) > 0) return -1;
  for (int32_t n = 2; n <= entries; ++n) {
    if (engine::CompareKeys(*layout_, page->GetEntry(n - 1), page->GetEntry(n), length) > 0) return -1;
  }
  walk.last_page[depth] = number;
  walk.last_next[depth] = page->GetNextPage();
  last_key.assign(page->GetEntry(entries), page->GetEntry(entries) + length);
  int64_t keys = 0;
  if (page->IsInner()) {
    for (int32_t n = 1; n <= entries; ++n) {
      const int64_t expected = layout_->NoKeyCounts ? -1 : int64_t{page->GetEntryKeyCount(n)};
      const int64_t below =
          VerifySubtree(page->GetEntryRecord(n), page->GetEntry(n), expected, record_count, depth + 1, walk);
      if (below < 0) return -1;
      keys += below;
    }
  } else {
    for (int32_t n = 1; n <= entries; ++n) {
      const uint32_t record = page->GetEntryRecord(n);
      if (record < 1 || record > record_count) return -1;
    }
    keys = entries;
  }
  if (count >= 0 && keys != count) return -1;
  return keys;
}

}  // namespace engine
