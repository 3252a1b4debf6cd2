// The recursive check of an index's pages used by verification and repair.
#include <cstring>

#include "engine/cursors/index_tree.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace engine {

bool TIndexTree::VerifyIndexPages(uint32_t page, const uint8_t* first_key, int64_t count, uint32_t record_count) {
  std::unordered_set<uint32_t> seen;
  try {
    return VerifySubtree(page, first_key, count, record_count, 1, seen) >= 0;
  } catch (const EDUVEZEEngineError& error) {
    // A page that cannot even be read is a finding, not a failure of the check.
    if (error.ErrorCode == DUVEZE_INDEXCORRUPT) return false;
    throw;
  }
}

int64_t TIndexTree::VerifySubtree(uint32_t number, const uint8_t* first_key, int64_t count, uint32_t record_count,
                                  int32_t depth, std::unordered_set<uint32_t>& seen) {
  // A page met twice makes the pages a graph, not a tree: without this a
  // damaged file could make the walk exponential.
  if (depth > kMaxTreeDepth || number < 1 || number > LastPage() || !seen.insert(number).second) return -1;
  TPageRef page;
  bool restart = false;
  if (!TryFetch(number, page, restart)) return -1;
  const int32_t entries = page->GetEntryCount();
  if (entries == 0 || page->GetKind() > kRootLeafPage || page->KeyLength() != layout_->KeyLength) return -1;
  const uint32_t length = layout_->KeyLength;
  if (first_key && std::memcmp(page->GetEntry(1), first_key, length) != 0) return -1;
  int64_t keys = 0;
  if (page->IsInner()) {
    for (int32_t n = 1; n <= entries; ++n) {
      const int64_t expected = layout_->NoKeyCounts ? -1 : int64_t{page->GetEntryKeyCount(n)};
      const int64_t below =
          VerifySubtree(page->GetEntryRecord(n), page->GetEntry(n), expected, record_count, depth + 1, seen);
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
