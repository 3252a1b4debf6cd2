// Record blocks against a model of the Items table: a vector of its live
// rows, built by random appends and deletes with a fixed seed, sorted the
// way each order sorts them and cut by the filter and range in use. Each
// read is checked slot by slot against a walk of the same cursor (records
// and bookmarks byte for byte), the walk against the model, and where the
// cursor stands afterwards. Refresh, update and delete blocks meet records
// another cursor changed or deleted; add and update carry BLOB values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "engine/storage/blob_buffer.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

// One live row of the model. The first three fields are what the test wrote. The last two are read
// back from the record after its append, because the engine assigns them and the sort below needs
// them for natural order and for ties.
struct BlockRow {
  int32_t key = 0;
  std::string name;
  int32_t count = 0;
  uint32_t number = 0;  // physical record number
  uint32_t id = 0;      // RecordID
};

// Index 0 orders by Key; 1 by upper-cased Name, then RecordID; 2 by Count
// descending, then RecordID; natural order by physical record number.
std::vector<BlockRow> BlockOrdered(std::vector<BlockRow> rows, uint8_t order) {
  // Keys are unique in the model, so order 0 needs no tie-break. Names and counts repeat, so
  // orders 1 and 2 fall back to the RecordID; without it std::sort could leave equal rows in
  // either order and the comparison with the walk would be unstable.
  std::sort(rows.begin(), rows.end(), [&](const BlockRow& a, const BlockRow& b) {
    switch (order) {
      case 0:
        return a.key < b.key;
      case 1:
        return std::make_tuple(Upper(a.name), a.id) < std::make_tuple(Upper(b.name), b.id);
      case 2:
        // Negating the count turns the ascending sort into a descending one while the RecordID
        // stays ascending. Rows (count 9, id 4), (count 3, id 1), (count 9, id 2) come out as ids
        // 2, 4, 1. Widening to 64 bits first keeps the negation from overflowing at INT32_MIN.
        return std::make_tuple(-int64_t{a.count}, a.id) < std::make_tuple(-int64_t{b.count}, b.id);
      default:
        return a.number < b.number;
    }
  });
  return rows;
}

// What the view lets through: Count > 4 for the filter; for the range, of
// index 0 keys 200..700, of index 1 names BETA..GAMMA, of index 2 counts
// 8 down to 2.
struct BlockView {
  // Used only in trace messages; some tests leave it empty.
  const char* name;
  bool filter;
  bool range;
};

// Must agree with the filter text and the range records in ViewCursor; change one and the other
// has to follow. The default branch serves order 2. Natural order would also land there, so
// callers must not combine it with a range.
bool BlockVisible(const BlockRow& row, uint8_t order, const BlockView& view) {
  if (view.filter && row.count <= 4) return false;
  if (!view.range) return true;
  switch (order) {
    case 0:
      return row.key >= 200 && row.key <= 700;
    case 1:
      // The comparison is on the upper-cased name, as in the index. Of the names Populate uses,
      // beta, BETA, delta and gamma pass, while Gamut does not, because GAMUT sorts after GAMMA at
      // its fourth letter.
      return Upper(row.name) >= "BETA" && Upper(row.name) <= "GAMMA";
    default:
      return row.count >= 2 && row.count <= 8;
  }
}

// A walk of the cursor from the first record to the last: its records,
// bookmarks and keys.
struct BlockWalk {
  // The three vectors run in parallel: entry i of each belongs to the i-th record met, so an index
  // into the walk serves as a position in the cursor's order.
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<uint8_t>> bookmarks;
  std::vector<int32_t> keys;
  size_t size() const { return keys.size(); }
};

// Reads field 1, the key. INT32_MIN stands for NULL and cannot be mistaken for a key of these
// tests, which are all zero or more.
int32_t BlockKeyOf(TDataCursor& cursor, const uint8_t* record) {
  bool null = true;
  int32_t value = 0;
  cursor.GetFieldData(1, record, null, &value);
  return null ? INT32_MIN : value;
}

// One read block: slots pre-filled with 0xAB, so that a slot the read
// should clear and did not shows.
struct BlockRead {
  // The answer of the read, kept together with what it wrote, so that a test can check the block
  // after it has moved the cursor.
  TEngineErrorCode code = 0;
  uint32_t filled = 0;
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
};

using BlockReader = std::function<TEngineErrorCode(uint32_t, uint8_t*, uint8_t*, uint32_t&)>;

// Sizes both buffers for exactly `count` slots, since BlockHolds works the slot count back out of
// the records buffer. `filled` starts at 0xFFFFFFFF so that a read which never sets it fails the
// first check instead of passing as an empty block.
BlockRead ReadBlock(TDataCursor& cursor, uint32_t count, const BlockReader& read) {
  BlockRead block;
  block.records.assign(size_t{count} * cursor.RecordSize(), 0xAB);
  block.bookmarks.assign(size_t{count} * cursor.BookmarkLength(), 0xAB);
  block.filled = 0xFFFFFFFFu;
  block.code = read(count, block.records.data(), block.bookmarks.data(), block.filled);
  return block;
}

bool AllZero(const uint8_t* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// The block holds walk[lo, hi) in its first slots and cleared slots after;
// its answer is 0 when it is full, else `end`.
::testing::AssertionResult BlockHolds(TDataCursor& cursor, const BlockRead& block, const BlockWalk& walk, size_t lo,
                                      size_t hi, TEngineErrorCode end) {
  // Slot i of the block is compared with entry lo + i of the walk. Backward reads are checked the
  // same way, so they too must fill from slot 0 in the cursor's order, not in the order they met
  // the records.
  const size_t rs = cursor.RecordSize();
  const size_t kl = cursor.BookmarkLength();
  const size_t count = block.records.size() / rs;
  // Comes first because the slot loop relies on it: with filled equal to hi - lo, lo + slot stays
  // below hi and inside the walk.
  if (block.filled != hi - lo) {
    return ::testing::AssertionFailure() << "filled " << block.filled << ", expected " << hi - lo;
  }
  // A block that is exactly full answers 0 even when its last record is also the last of the
  // table. With 3 slots, hi - lo of 3 expects 0 and hi - lo of 2 expects `end`.
  const TEngineErrorCode code = hi - lo == count ? 0 : end;
  if (block.code != code) return ::testing::AssertionFailure() << "answer " << block.code << ", expected " << code;
  for (size_t slot = 0; slot < count; ++slot) {
    const uint8_t* record = block.records.data() + slot * rs;
    const uint8_t* bookmark = block.bookmarks.data() + slot * kl;
    if (slot >= block.filled) {
      // Both buffers were pre-filled with 0xAB, so zeros here can only come from the read itself.
      if (!AllZero(record, rs) || !AllZero(bookmark, kl)) {
        return ::testing::AssertionFailure() << "slot " << slot << " not cleared";
      }
      continue;
    }
    if (std::memcmp(record, walk.records[lo + slot].data(), rs) != 0) {
      return ::testing::AssertionFailure()
             << "slot " << slot << " holds key " << BlockKeyOf(cursor, record) << ", expected " << walk.keys[lo + slot];
    }
    if (std::memcmp(bookmark, walk.bookmarks[lo + slot].data(), kl) != 0) {
      return ::testing::AssertionFailure() << "slot " << slot << " bookmark differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// The key GetNextRecord (GetPriorRecord) answers next; INT32_MIN at the end.
int32_t BlockNextKey(TDataCursor& cursor, bool forward) {
  // Moves the cursor as it asks, so it has to be the last check before the cursor is positioned
  // again. Any nonzero answer counts as the end.
  std::vector<uint8_t> record(cursor.RecordSize());
  const TEngineErrorCode code = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
  return code == 0 ? BlockKeyOf(cursor, record.data()) : INT32_MIN;
}

class RecordBlocks : public CursorTest {
 protected:
  // Random appends (unique keys below 1000, names of a small set with case
  // and duplicates, counts 0..9) with a delete of a random row now and then,
  // so that appends reuse freed records.
  void Populate(int steps) {
    // Applies each step to the table and to rows_ alike, so that the two agree when it returns.
    // The cursor stays on index 0 because the deletes look their record up by Key.
    auto cursor = NewCursor();
    cursor->SwitchIndex(0);
    // The standard fixes the output of mt19937 for a given seed, so the same rows are built on
    // each run. Adding or removing a draw anywhere below shifts all later ones and gives another
    // table.
    std::mt19937 random(54);
    const char* names[] = {"alpha", "Alpine", "beta", "BETA", "gamma", "Gamut", "delta", "omega"};
    std::set<int32_t> keys;
    for (int step = 0; step < steps; ++step) {
      // About one step in four deletes, once there is a row to delete. While rows_ is empty the
      // test stops before random() is called, so no number is drawn for it.
      if (!rows_.empty() && random() % 4 == 0) {
        const size_t at = random() % rows_.size();
        std::vector<uint8_t> found(cursor->RecordSize());
        auto probe = Item(*cursor, rows_[at].key, "", 0);
        // The probe needs only the key. The delete works on the record that the search returns in
        // `found`, not on the probe.
        ASSERT_TRUE(cursor->FindKeyRecord(probe.data(), found.data()));
        cursor->DeleteRecord(found.data());
        // Frees the key for a later append, which may then draw it again.
        keys.erase(rows_[at].key);
        rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(at));
        continue;
      }
      int32_t key = 0;
      // Draws until the key is unused. This ends because the tests ask for at most 110 steps, far
      // fewer than the 1000 keys available.
      do {
        key = static_cast<int32_t>(random() % 1000);
      } while (keys.count(key) != 0);
      keys.insert(key);
      // A braced list is evaluated from left to right, so the name is drawn before the count with
      // each compiler and the rows stay the same.
      BlockRow row{key, names[random() % 8], static_cast<int32_t>(random() % 10)};
      auto record = Item(*cursor, row.key, row.name, row.count);
      cursor->AppendRecord(record.data());
      // Taken after the append and from the same buffer, where the engine has left the record's
      // number and RecordID. Natural order and the tie-breaks of the model depend on these two.
      row.number = TDataCursor::GetRecordLink(record.data());
      row.id = TDataCursor::GetRecordID(record.data());
      rows_.push_back(row);
    }
  }

  // A cursor in `order` under `view`.
  std::unique_ptr<TDataCursor> ViewCursor(uint8_t order, const BlockView& view) {
    // The index is chosen before the range is set, because the bounds are meant for that index.
    // Filter and range are independent, so a view may have both.
    auto cursor = NewCursor();
    cursor->SwitchIndex(order);
    if (view.filter) {
      cursor->ActivateFilter(cursor->AddFilter(0, "\"Count\" > 4", false, false, true, false, nullptr, true, nullptr));
    }
    if (view.range) {
      // The low bound is the one that comes first in index order. Index 2 runs from high counts to
      // low, so its range starts at 8 and ends at 2. The records carry a key, a name and a count
      // each, so one pair serves all three indexes.
      const bool descending = order == 2;
      auto low = Item(*cursor, 200, "beta", descending ? 8 : 2);
      auto high = Item(*cursor, 700, "gamma", descending ? 2 : 8);
      cursor->SetRange(low.data(), high.data(), false, 0, 0, 0, 0);
    }
    return cursor;
  }

  // The model's rows in `order` under `view`, in their keys.
  std::vector<int32_t> ModelKeys(uint8_t order, const BlockView& view) const {
    // Sorts first and drops hidden rows afterwards, which keeps the order of those that remain.
    // BlockOrdered takes its rows by value, so rows_ itself is not reordered.
    std::vector<int32_t> keys;
    for (const BlockRow& row : BlockOrdered(rows_, order)) {
      if (BlockVisible(row, order, view)) keys.push_back(row.key);
    }
    return keys;
  }

  // Starts from the beginning whatever the cursor's position and leaves it past the last record,
  // so a test has to position the cursor again before it reads a block relative to a record.
  static BlockWalk WalkOf(TDataCursor& cursor) {
    BlockWalk walk;
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      walk.records.push_back(record);
      // Taken right after the read, while the cursor stands on that record.
      walk.bookmarks.push_back(cursor.GetBookmark());
      walk.keys.push_back(BlockKeyOf(cursor, record.data()));
    }
    return walk;
  }

  // The live rows in the order they were appended. Only Populate keeps it in step with the table:
  // tests that delete or change records afterwards do not update it and must compare with a fresh
  // walk instead.
  std::vector<BlockRow> rows_;
};

constexpr uint8_t kBlockOrders[] = {0, 1, 2, kNaturalOrder};
// The four combinations of filter and range.
const BlockView kBlockViews[] = {
    {"all", false, false}, {"filter", true, false}, {"range", false, true}, {"filter and range", true, true}};

TEST_F(RecordBlocks, ReadsFromEveryStartHoldWhatTheWalkMeets) {
  Populate(110);
  for (uint8_t order : kBlockOrders) {
    for (const BlockView& view : kBlockViews) {
      if (view.range && order == kNaturalOrder) continue;  // natural order has no range
      SCOPED_TRACE(::testing::Message() << "order " << int{order} << ", " << view.name);
      auto cursor = ViewCursor(order, view);
      const BlockWalk walk = WalkOf(*cursor);
      // Ties the walk to the model before the walk is used as the yardstick; without it a cursor
      // that skips a record could agree with its own blocks.
      ASSERT_EQ(walk.keys, ModelKeys(order, view));
      const size_t n = walk.size();
      // With at least six records, blocks of 3 can be full, partly full and empty, depending on
      // the start.
      ASSERT_GT(n, 5u);
      auto next = [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
        return cursor->ReadNextRecordBlock(c, r, b, f);
      };
      auto prior = [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
        return cursor->ReadPriorRecordBlock(c, r, b, f);
      };
      // One slot, a few slots, and more slots than there are records, so that the last size can
      // never be filled and must answer the end.
      for (uint32_t count : {1u, 3u, static_cast<uint32_t>(n + 4)}) {
        // Starts: BOF (-1), every record, EOF (n).
        for (int64_t start = -1; start <= static_cast<int64_t>(n); ++start) {
          SCOPED_TRACE(::testing::Message() << "start " << start << ", count " << count);
          // Called before each read, since the read before it and BlockNextKey both moved the
          // cursor.
          auto stand = [&] {
            if (start < 0) {
              cursor->SetToBegin();
            } else if (start == static_cast<int64_t>(n)) {
              cursor->SetToEnd();
            } else {
              ASSERT_TRUE(cursor->SetToBookmark(walk.bookmarks[static_cast<size_t>(start)]));
            }
          };
          // Forward: the records after the start.
          stand();
          // The start record itself is not part of the block. With n = 10 and count 3, start 7
          // gives entries 8 and 9 and then EOF; start 9 gives lo = 10 and an empty block. EOF
          // would give 11 and is held at 10.
          const size_t lo = static_cast<size_t>(std::min<int64_t>(start + 1, static_cast<int64_t>(n)));
          const size_t hi = std::min(n, lo + count);
          EXPECT_TRUE(BlockHolds(*cursor, ReadBlock(*cursor, count, next), walk, lo, hi, DUVEZE_EOF));
          // After a forward block the cursor stands on the last record read, so the next one is
          // entry hi. When the block reached the end there is none.
          EXPECT_EQ(BlockNextKey(*cursor, true), hi < n ? walk.keys[hi] : INT32_MIN);
          // Backward: the records before the start, still in the cursor's order.
          stand();
          // The block ends just before the start. With count 3, start 5 gives entries 2, 3 and 4
          // in slots 0 to 2, and the record before the block is entry 1. From BOF and from the
          // first record `end` is 0 and the block is empty.
          const size_t end = static_cast<size_t>(std::max<int64_t>(start, 0));
          const size_t first = end > count ? end - count : 0;
          EXPECT_TRUE(BlockHolds(*cursor, ReadBlock(*cursor, count, prior), walk, first, end, DUVEZE_BOF));
          EXPECT_EQ(BlockNextKey(*cursor, false), first > 0 ? walk.keys[first - 1] : INT32_MIN);
        }
        // First and last blocks from anywhere.
        ASSERT_TRUE(cursor->SetToBookmark(walk.bookmarks[n / 2]));
        EXPECT_TRUE(BlockHolds(*cursor,
                               ReadBlock(*cursor, count,
                                         [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
                                           return cursor->ReadFirstRecordBlock(c, r, b, f);
                                         }),
                               walk, 0, std::min<size_t>(n, count), DUVEZE_EOF));
        ASSERT_TRUE(cursor->SetToBookmark(walk.bookmarks[n / 2]));
        EXPECT_TRUE(BlockHolds(*cursor,
                               ReadBlock(*cursor, count,
                                         [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
                                           return cursor->ReadLastRecordBlock(c, r, b, f);
                                         }),
                               walk, n > count ? n - count : 0, n, DUVEZE_BOF));
        // Absolute: the records after the after-th.
        for (uint32_t after = 0; after <= n + 1; ++after) {
          SCOPED_TRACE(::testing::Message() << "after " << after << ", count " << count);
          const size_t lo = std::min<size_t>(after, n);
          EXPECT_TRUE(BlockHolds(*cursor,
                                 ReadBlock(*cursor, count,
                                           [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
                                             return cursor->ReadAbsoluteRecordBlock(after, c, r, b, f);
                                           }),
                                 walk, lo, std::min(n, lo + count), DUVEZE_EOF));
        }
      }
    }
  }
}

// A statement's result cursor in natural order walks to the position from
// the nearer end; any other counts from the first. Both land on the same
// records, with and without a filter.
TEST_F(RecordBlocks, AbsoluteBlocksCountTheSameFromEitherEnd) {
  Populate(90);
  for (bool statement : {false, true}) {
    for (bool filter : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (statement ? "statement result" : "table cursor")
                                        << (filter ? ", filter" : ""));
      // Built by hand rather than with ViewCursor, because both flags must be set before
      // OpenCursor.
      auto cursor = std::make_unique<TDataCursor>(*directory_, false);
      cursor->SetTableName("Items");
      cursor->StatementOwned = statement;
      cursor->NaturalOrderOpen = true;
      cursor->OpenCursor(false);
      // Guards the premise of the test: in an index order the expectations below would be for
      // another sequence.
      ASSERT_TRUE(cursor->IsNaturalOrder());
      if (filter) {
        cursor->ActivateFilter(
            cursor->AddFilter(0, "\"Count\" > 4", false, false, true, false, nullptr, true, nullptr));
      }
      const BlockWalk walk = WalkOf(*cursor);
      // The position counts records the filter lets through, not physical ones, as the walk it is
      // compared with is filtered too.
      ASSERT_EQ(walk.keys, ModelKeys(kNaturalOrder, {"", filter, false}));
      const size_t n = walk.size();
      for (uint32_t count : {1u, 3u, static_cast<uint32_t>(n + 4)}) {
        for (uint32_t after = 0; after <= n + 2; ++after) {
          SCOPED_TRACE(::testing::Message() << "after " << after << ", count " << count);
          // With n = 10 and count 3, after = 8 expects entries 8 and 9 and EOF, whichever end the
          // cursor counted from.
          const size_t lo = std::min<size_t>(after, n);
          const size_t hi = std::min(n, lo + count);
          EXPECT_TRUE(BlockHolds(*cursor,
                                 ReadBlock(*cursor, count,
                                           [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
                                             return cursor->ReadAbsoluteRecordBlock(after, c, r, b, f);
                                           }),
                                 walk, lo, hi, DUVEZE_EOF));
          // The direction of the count must not show in the final position either: the cursor goes
          // on from the last record of the block.
          EXPECT_EQ(BlockNextKey(*cursor, true), hi < n ? walk.keys[hi] : INT32_MIN);
        }
      }
    }
  }
}

TEST_F(RecordBlocks, BookmarkBlocksStartOffsetRecordsFromTheBookmark) {
  Populate(70);
  for (uint8_t order : {uint8_t{0}, uint8_t{2}, kNaturalOrder}) {
    for (bool filter : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "order " << int{order} << (filter ? ", filter" : ""));
      auto cursor = ViewCursor(order, {"", filter, false});
      const BlockWalk walk = WalkOf(*cursor);
      const int64_t n = static_cast<int64_t>(walk.size());
      const uint32_t count = 3;
      for (int64_t at = 0; at < n; ++at) {
        // The outer two offsets overshoot the table from each position, the others stay near the
        // bookmark. Zero starts with the bookmarked record itself.
        for (int32_t offset : {static_cast<int32_t>(-n - 2), -2, -1, 0, 1, 3, static_cast<int32_t>(n + 1)}) {
          for (bool back : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "at " << at << ", offset " << offset << (back ? ", back" : ""));
            const std::vector<uint8_t>& mark = walk.bookmarks[static_cast<size_t>(at)];
            // Moves the cursor away from the bookmark, so that the block can only be right if it
            // starts from `mark`.
            cursor->SetToEnd();
            // A start before the first record is held at the first and still fills the block: at 0
            // with offset -2 gives entries 0, 1, 2. A start past the last gives an empty block:
            // with n = 10, at 9 with offset 1 gives lo = 10.
            const size_t lo = static_cast<size_t>(std::clamp<int64_t>(at + offset, 0, n));
            const size_t hi = std::min(static_cast<size_t>(n), lo + count);
            EXPECT_TRUE(BlockHolds(*cursor,
                                   ReadBlock(*cursor, count,
                                             [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
                                               return cursor->ReadBookmarkRecordBlock(offset, mark.data(), back, c, r,
                                                                                      b, f);
                                             }),
                                   walk, lo, hi, DUVEZE_EOF));
            // With `back` the cursor returns to the bookmarked record after the read, even when
            // the block was empty; without it the cursor stays at the end of the block.
            if (back) {
              EXPECT_EQ(cursor->GetBookmark(), mark);
            } else {
              EXPECT_EQ(BlockNextKey(*cursor, true), hi < static_cast<size_t>(n) ? walk.keys[hi] : INT32_MIN);
            }
          }
        }
      }
      // The bookmark of a record another cursor deleted counts from the
      // record after it.
      for (int round = 0; round < 3; ++round) {
        // Walked anew each round, since each round takes one record out of the table. The rounds
        // delete the first, a middle and the last record.
        const BlockWalk before = WalkOf(*cursor);
        const size_t at = round == 0 ? 0 : round == 1 ? before.size() / 2 : before.size() - 1;
        const std::vector<uint8_t> mark = before.bookmarks[at];
        auto other = NewCursor();
        std::vector<uint8_t> record = before.records[at];
        // The other cursor takes the same order before it uses the bookmark, which came from a
        // cursor in that order.
        other->SwitchIndex(order);
        ASSERT_TRUE(other->SetToBookmark(mark));
        ASSERT_EQ(other->GetCurrentRecord(record.data(), false), 0);
        other->DeleteRecord(record.data());
        const BlockWalk after = WalkOf(*cursor);
        // Shows that this cursor sees the delete, which the positions below assume.
        ASSERT_EQ(after.size(), before.size() - 1);
        for (int32_t offset : {-1, 0, 1}) {
          SCOPED_TRACE(::testing::Message() << "deleted at " << at << ", offset " << offset);
          // The record after the deleted one has moved up to index `at`. Of A B C D with B
          // deleted, at is 1 and A C D remain: offset -1 starts at A, 0 at C, 1 at D. If the last
          // record was deleted, offset 0 already lies past the end.
          const size_t lo = static_cast<size_t>(
              std::clamp<int64_t>(static_cast<int64_t>(at) + offset, 0, static_cast<int64_t>(after.size())));
          EXPECT_TRUE(BlockHolds(*cursor,
                                 ReadBlock(*cursor, count,
                                           [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
                                             return cursor->ReadBookmarkRecordBlock(offset, mark.data(), false, c, r, b,
                                                                                    f);
                                           }),
                                 after, lo, std::min(after.size(), lo + count), DUVEZE_EOF));
        }
      }
    }
  }
}

// After this cursor deleted its current record, a forward block starts
// with the record after it and a backward block ends with the one before.
TEST_F(RecordBlocks, BlocksAfterADeleteOfTheCurrentRecordGoOnFromItsPlace) {
  Populate(60);
  for (uint8_t order : kBlockOrders) {
    for (bool forward : {true, false}) {
      auto cursor = ViewCursor(order, {"", false, false});
      for (int round = 0; round < 3; ++round) {
        const BlockWalk before = WalkOf(*cursor);
        const size_t at = round == 0 ? 0 : round == 1 ? before.size() / 2 : before.size() - 1;
        SCOPED_TRACE(::testing::Message()
                     << "order " << int{order} << (forward ? ", forward" : ", backward") << ", at " << at);
        std::vector<uint8_t> record(cursor->RecordSize());
        // The walk left the cursor at the end, so it is brought back to the record to be deleted.
        // The delete then leaves it at the place the block has to go on from.
        ASSERT_TRUE(cursor->SetToBookmark(before.bookmarks[at]));
        ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
        cursor->DeleteRecord(record.data());
        // Has to be read before the `after` walk, which moves the cursor away from the place of
        // the deleted record.
        BlockRead block = ReadBlock(*cursor, 3, [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
          return forward ? cursor->ReadNextRecordBlock(c, r, b, f) : cursor->ReadPriorRecordBlock(c, r, b, f);
        });
        const BlockWalk after = WalkOf(*cursor);
        ASSERT_EQ(after.size(), before.size() - 1);
        if (forward) {
          // Entry `at` of the new walk is the record that followed the deleted one. After a delete
          // of the last record, `at` equals the size and the block is empty with EOF.
          EXPECT_TRUE(BlockHolds(*cursor, block, after, at, std::min(after.size(), at + 3), DUVEZE_EOF));
        } else {
          // The entries before `at` are untouched by the delete. With at = 5 the block holds 2, 3
          // and 4; with at = 0 it is empty with BOF.
          EXPECT_TRUE(BlockHolds(*cursor, block, after, at > 3 ? at - 3 : 0, at, DUVEZE_BOF));
        }
      }
    }
  }
}

// Another session (as another process would) moves records into and out
// of the filter, deletes one and adds one after the cursor read the table:
// under strict change detection the next block, forward or backward,
// shows the table as a cursor opened afterwards walks it.
TEST_F(RecordBlocks, BlocksSeeAnotherSessionsChangesAsAWalkDoes) {
  Populate(60);
  // Set before the cursor is opened and reads, so that it applies to the block read after the
  // other session's changes.
  directory_->Session().SetStrictChangeDetection(true);
  const BlockView filter{"filter", true, false};
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    auto cursor = ViewCursor(0, filter);
    // The walk itself is not used. It makes the cursor read the table before the changes, so the
    // block below has older reads behind it.
    WalkOf(*cursor);
    {
      // Sessions of their own for the changer and later for the fresh cursor, so that neither
      // works through the session of the cursor under test.
      TDataDirectory& other = Open(engine_->AddSession());
      auto changer = NewCursor(&other);
      std::vector<uint8_t> record(changer->RecordSize());
      changer->SetToBegin();
      std::vector<std::vector<uint8_t>> rows;
      while (changer->GetNextRecord(record.data()) == 0) rows.push_back(record);
      // With five or more rows the indexes 1, size / 2 and the last are three different records:
      // for 5 rows they are 1, 2 and 4. Otherwise a record could be both changed and deleted.
      ASSERT_GT(rows.size(), 4u);
      for (size_t at : {size_t{1}, rows.size() / 2}) {
        // Moves the record across the limit of the filter: a count above 4 becomes 0 and drops
        // out, any other becomes 9 and comes in.
        const int32_t count = IntField(*changer, rows[at], 3) > 4 ? 0 : 9;
        changer->SetFieldData(3, rows[at].data(), &count, false);
        changer->ModifyRecord(rows[at].data());
      }
      changer->DeleteRecord(rows.back().data());
      // Both keys lie above those Populate draws, and each pass has its own, so the second append
      // does not meet the key of the first. Count 9 puts the record inside the filter.
      auto added = Item(*changer, forward ? 2000 : 2001, "added", 9);
      changer->AppendRecord(added.data());
    }
    TDataDirectory& after = Open(engine_->AddSession());
    // Opened after the changes are made. The blocks are compared slot by slot, so its opening
    // order has to be the one `cursor` uses, index 0.
    auto fresh = NewCursor(&after);
    fresh->ActivateFilter(fresh->AddFilter(0, "\"Count\" > 4", false, false, true, false, nullptr, true, nullptr));
    const BlockWalk walk = WalkOf(*fresh);
    // Two slots more than records, so that each direction has to return the whole view, clear the
    // rest and answer its end.
    const uint32_t count = static_cast<uint32_t>(walk.size() + 2);
    const BlockRead block = ReadBlock(*cursor, count, [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
      return forward ? cursor->ReadFirstRecordBlock(c, r, b, f) : cursor->ReadLastRecordBlock(c, r, b, f);
    });
    EXPECT_TRUE(BlockHolds(*cursor, block, walk, 0, walk.size(), forward ? DUVEZE_EOF : DUVEZE_BOF));
  }
}

TEST_F(RecordBlocks, AnEmptyTableAnswersTheEndWithClearedSlots) {
  auto cursor = NewCursor();
  // There is no record to take a bookmark from, so a buffer of the right length takes its place.
  const std::vector<uint8_t> zero_mark(cursor->BookmarkLength(), 0);
  struct Case {
    const char* name;
    // Which end is answered follows the direction of the read: BOF for prior and last, EOF for the
    // others.
    TEngineErrorCode end;
    std::function<TEngineErrorCode(uint32_t, uint8_t*, uint8_t*, uint32_t&)> read;
  } cases[] = {
      {"next", DUVEZE_EOF,
       [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) { return cursor->ReadNextRecordBlock(c, r, b, f); }},
      {"prior", DUVEZE_BOF,
       [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) { return cursor->ReadPriorRecordBlock(c, r, b, f); }},
      {"first", DUVEZE_EOF,
       [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) { return cursor->ReadFirstRecordBlock(c, r, b, f); }},
      {"last", DUVEZE_BOF,
       [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) { return cursor->ReadLastRecordBlock(c, r, b, f); }},
      {"absolute 0", DUVEZE_EOF,
       [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) { return cursor->ReadAbsoluteRecordBlock(0, c, r, b, f); }},
      {"absolute 2", DUVEZE_EOF,
       [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) { return cursor->ReadAbsoluteRecordBlock(2, c, r, b, f); }},
      {"bookmark", DUVEZE_EOF,
       [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
         return cursor->ReadBookmarkRecordBlock(0, zero_mark.data(), true, c, r, b, f);
       }},
  };
  // An empty walk with lo = hi = 0: BlockHolds then wants filled 0, each slot cleared and the end
  // code, and never indexes the walk.
  const BlockWalk none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t count : {1u, 4u}) {
      cursor->SetToBegin();
      EXPECT_TRUE(BlockHolds(*cursor, ReadBlock(*cursor, count, c.read), none, 0, 0, c.end));
      // An empty table is at both ends at once, and no kind of read may change that.
      EXPECT_TRUE(cursor->Bof() && cursor->Eof());
    }
  }
}

// --- Refresh, update and delete against another cursor's changes ----------------------------------

class RecordBlockEdits : public RecordBlocks, public ::testing::WithParamInterface<TLockProtocol> {
 protected:
  // Eight records with keys 1 to 8 and Count equal to Key, so expected values can be worked out
  // from the key. The base comes first because directory_ is used right after it; the protocol is
  // set before the cursor that fills the table. rows_ is not used here.
  void SetUp() override {
    RecordBlocks::SetUp();
    directory_->Session().SetLockProtocol(GetParam());
    auto cursor = NewCursor();
    for (int32_t key = 1; key <= 8; ++key) {
      auto record = Item(*cursor, key, "item", key);
      cursor->AppendRecord(record.data());
    }
  }

  // Values for an update or add: every field of Items, Notes (when the
  // table has it) NULL.
  static std::vector<TDataCursor::TBlockFieldValue> Values(TDataCursor& cursor, const int32_t& key,
                                                           const std::vector<uint8_t>& name, const int32_t& count) {
    // The entries refer to the caller's variables, so key, name and count have to outlive the
    // returned vector. Passing a literal and keeping the result would leave an entry pointing at a
    // dead temporary.
    std::vector<TDataCursor::TBlockFieldValue> values(cursor.FieldCount());
    values[0] = {false, {reinterpret_cast<const uint8_t*>(&key), sizeof key}};
    values[1] = {false, name};
    values[2] = {false, {reinterpret_cast<const uint8_t*>(&count), sizeof count}};
    return values;
  }

  // Pads the text with zeros to the full physical size of the field, since a value of another
  // length is refused. Longer text is cut so that at least one zero byte remains.
  static std::vector<uint8_t> NameBytes(TDataCursor& cursor, const std::string& text) {
    std::vector<uint8_t> bytes(cursor.GetFieldDesc(2).Definition.PhysicalSize(), 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size() - 1));
    return bytes;
  }

  // The result that replaces a record which could not be touched: byte 0 is 1, the next four hold
  // the error code in little-endian order, the rest is zero. Comparing the whole record also
  // catches leftovers of the old one.
  static bool IsChangedResult(TDataCursor& cursor, const uint8_t* record) {
    std::vector<uint8_t> expected(cursor.RecordSize(), 0);
    expected[0] = 1;
    platform::StoreLE32(expected.data() + 1, DUVEZE_KEYORRECDELETED);
    return std::memcmp(record, expected.data(), expected.size()) == 0;
  }

  // The first six records read as a block; then another cursor changes
  // Count of key 2, deletes key 4 and moves key 6 to key 60.
  void ReadThenChangeElsewhere(TDataCursor& cursor, BlockRead& block) {
    // Leaves the cursor's block out of date on purpose. Slot i holds key i + 1. Afterwards slots
    // 0, 2 and 4 still match the table, slot 1 has an old Count, slot 3 has no record, and slot
    // 5's record is found under key 60.
    block = ReadBlock(cursor, 6, [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
      return cursor.ReadFirstRecordBlock(c, r, b, f);
    });
    ASSERT_EQ(block.filled, 6u);
    auto other = NewCursor();
    std::vector<uint8_t> record(other->RecordSize());
    for (int32_t key : {2, 4, 6}) {
      auto probe = Item(*other, key, "", 0);
      ASSERT_TRUE(other->FindKeyRecord(probe.data(), record.data()));
      if (key == 4) {
        other->DeleteRecord(record.data());
        continue;
      }
      const int32_t value = key == 2 ? 20 : 60;
      // Key 2 gets Count 20 (field 3) and keeps its place; key 6 gets Key 60 (field 1), which
      // moves it in the index the bookmarks were taken in.
      other->SetFieldData(key == 2 ? 3 : 1, record.data(), &value, false);
      other->ModifyRecord(record.data());
    }
  }

  std::vector<int32_t> Keys() {
    auto cursor = NewCursor();
    return Walk(*cursor);
  }
};

TEST_P(RecordBlockEdits, RefreshReadsEachSlotAgainAndMarksTheOnesGone) {
  auto cursor = NewCursor();
  BlockRead block;
  ReadThenChangeElsewhere(*cursor, block);
  const size_t rs = cursor->RecordSize();
  const size_t kl = cursor->BookmarkLength();
  // Four of six: keys 1, 2, 3 and 5. A changed Count is simply read again, while key 6 counts as
  // gone although its record lives on under key 60.
  EXPECT_EQ(cursor->RefreshRecordBlock(6, block.records.data(), block.bookmarks.data()), 4u);
  for (size_t slot = 0; slot < 6; ++slot) {
    const int32_t key = static_cast<int32_t>(slot) + 1;
    SCOPED_TRACE(key);
    uint8_t* record = block.records.data() + slot * rs;
    if (key == 4 || key == 6) {
      EXPECT_TRUE(IsChangedResult(*cursor, record));
      continue;
    }
    // The record as stored now, its bookmark with it.
    auto reader = NewCursor();
    std::vector<uint8_t> stored(rs);
    auto probe = Item(*reader, key, "", 0);
    ASSERT_TRUE(reader->FindKeyRecord(probe.data(), stored.data()));
    EXPECT_EQ(std::memcmp(record, stored.data(), rs), 0);
    EXPECT_EQ(std::vector<uint8_t>(block.bookmarks.begin() + static_cast<ptrdiff_t>(slot * kl),
                                   block.bookmarks.begin() + static_cast<ptrdiff_t>((slot + 1) * kl)),
              reader->GetBookmark());
  }
  // Slot 1 (key 2) shows the other cursor's Count.
  bool null = true;
  int32_t count = 0;
  cursor->GetFieldData(3, block.records.data() + rs, null, &count);
  EXPECT_EQ(count, 20);
}

TEST_P(RecordBlockEdits, UpdateWritesUnchangedRecordsAndMarksChangedOnes) {
  auto cursor = NewCursor();
  BlockRead block;
  ReadThenChangeElsewhere(*cursor, block);
  const size_t rs = cursor->RecordSize();
  const size_t kl = cursor->BookmarkLength();
  const std::vector<uint8_t> name = NameBytes(*cursor, "renamed");
  for (size_t slot = 0; slot < 6; ++slot) {
    const int32_t key = static_cast<int32_t>(slot) + 1;
    SCOPED_TRACE(key);
    const int32_t new_key = key + 100;
    const int32_t count = key * 10;
    auto values = Values(*cursor, new_key, name, count);
    uint8_t* record = block.records.data() + slot * rs;
    uint8_t* bookmark = block.bookmarks.data() + slot * kl;
    // Stricter than a refresh: key 2 is refused here because its record differs from the one sent,
    // even though it can still be found.
    const bool changed = key == 2 || key == 4 || key == 6;
    // Writes one record per call and returns how many it wrote, so the answer is 1 or 0. Record
    // and bookmark are both input and output.
    EXPECT_EQ(cursor->UpdateRecordBlock(values, record, bookmark), changed ? 0u : 1u);
    if (changed) {
      EXPECT_TRUE(IsChangedResult(*cursor, record));
      continue;
    }
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(BlockKeyOf(*cursor, record), new_key);
    // The bookmark returned is the record's new one.
    auto reader = NewCursor();
    // The update changed the key, for example 1 to 101, so finding the record with the buffer's
    // content shows that the bookmark was replaced as well.
    ASSERT_TRUE(reader->SetToBookmark(std::vector<uint8_t>(bookmark, bookmark + kl)));
    std::vector<uint8_t> stored(rs);
    ASSERT_EQ(reader->GetCurrentRecord(stored.data(), false), 0);
    EXPECT_EQ(std::memcmp(record, stored.data(), rs), 0);
    EXPECT_EQ(NameOf(*reader, stored), "renamed");
    EXPECT_EQ(IntField(*reader, stored, 3), count);
  }
  // 1, 3 and 5 became 101, 103 and 105; 2, 7 and 8 kept their keys; 4 was deleted and 6 became 60
  // by the other cursor.
  EXPECT_EQ(Keys(), (std::vector<int32_t>{2, 7, 8, 60, 101, 103, 105}));
  // No record stays locked, updated or refused.
  for (uint32_t number = 1; number <= cursor->GetPhysicalRecordCount(); ++number) {
    EXPECT_FALSE(cursor->Table()->IsRecordLocked(number)) << number;
  }
}

TEST_P(RecordBlockEdits, DeleteRemovesUnchangedRecordsAndMarksChangedOnes) {
  auto cursor = NewCursor();
  BlockRead block;
  ReadThenChangeElsewhere(*cursor, block);
  const size_t rs = cursor->RecordSize();
  // The delete writes its results over the records, so a copy of what was sent is kept for the
  // comparison.
  const BlockRead sent = block;
  EXPECT_EQ(cursor->DeleteRecordBlock(6, block.records.data(), block.bookmarks.data()), 3u);
  for (size_t slot = 0; slot < 6; ++slot) {
    const int32_t key = static_cast<int32_t>(slot) + 1;
    SCOPED_TRACE(key);
    const uint8_t* record = block.records.data() + slot * rs;
    if (key == 2 || key == 4 || key == 6) {
      EXPECT_TRUE(IsChangedResult(*cursor, record));
      continue;
    }
    // Status 1, the rest as sent.
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(std::memcmp(record + 1, sent.records.data() + slot * rs + 1, rs - 1), 0);
  }
  // 1, 3 and 5 are deleted by the block, 4 by the other cursor; 2 is refused and stays.
  EXPECT_EQ(Keys(), (std::vector<int32_t>{2, 7, 8, 60}));
  // After a block whose last record was deleted the walk goes on after it.
  block = ReadBlock(*cursor, 2, [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
    return cursor->ReadFirstRecordBlock(c, r, b, f);
  });
  // Of 2, 7, 8 and 60 this block holds 2 and 7, so after both are deleted the next record is 8.
  EXPECT_EQ(cursor->DeleteRecordBlock(2, block.records.data(), block.bookmarks.data()), 2u);
  EXPECT_EQ(BlockNextKey(*cursor, true), 8);
}

// A bookmark that leads to another record than the one in its slot is no
// licence to change either: the slot gets the changed result.
TEST_P(RecordBlockEdits, BookmarksOfOtherRecordsChangeNothing) {
  auto cursor = NewCursor();
  BlockRead block = ReadBlock(*cursor, 3, [&](uint32_t c, uint8_t* r, uint8_t* b, uint32_t& f) {
    return cursor->ReadFirstRecordBlock(c, r, b, f);
  });
  const size_t rs = cursor->RecordSize();
  const size_t kl = cursor->BookmarkLength();
  // Each slot's bookmark is the next slot's.
  std::vector<uint8_t> marks(block.bookmarks.begin() + static_cast<ptrdiff_t>(kl), block.bookmarks.end());
  // Rotates the bookmarks by one: slots 0, 1 and 2 get those of keys 2, 3 and 1. Each of them
  // leads to an existing record, just not to the one in its slot.
  marks.insert(marks.end(), block.bookmarks.begin(), block.bookmarks.begin() + static_cast<ptrdiff_t>(kl));
  // The update overwrites its record with the result, so it works on a copy and the delete below
  // still gets the records as read.
  BlockRead update = block;
  const std::vector<uint8_t> name = NameBytes(*cursor, "other");
  // A free key, so that a key violation cannot be the reason for the refusal.
  const int32_t key = 50;
  const int32_t count = 5;
  EXPECT_EQ(cursor->UpdateRecordBlock(Values(*cursor, key, name, count), update.records.data(), marks.data()), 0u);
  EXPECT_TRUE(IsChangedResult(*cursor, update.records.data()));
  EXPECT_EQ(cursor->DeleteRecordBlock(3, block.records.data(), marks.data()), 0u);
  for (size_t slot = 0; slot < 3; ++slot) EXPECT_TRUE(IsChangedResult(*cursor, block.records.data() + slot * rs));
  EXPECT_EQ(Keys(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A refused update, add or delete raises what the single-record operation
// raises, leaves the table as it was and no record locked.
TEST_P(RecordBlockEdits, RefusedChangesRaiseAndLeaveNoLock) {
  const std::vector<int32_t> keys = Keys();
  enum Change { kUpdate, kAdd, kDelete };
  struct Case {
    const char* what;
    bool read_only;
    Change change;
    int32_t key;  // of the values of an update or add
    TEngineErrorCode code;
  } cases[] = {
      {"update to a duplicate key", false, kUpdate, 3, DUVEZE_KEYVIOL},
      {"update through a read-only cursor", true, kUpdate, 30, DUVEZE_OSEACCES},
      {"add through a read-only cursor", true, kAdd, 30, DUVEZE_OSEACCES},
      {"delete through a read-only cursor", true, kDelete, 0, DUVEZE_OSEACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName("Items");
    // Set before OpenCursor, so a cursor is built for each case instead of taken from NewCursor.
    cursor->ReadOnly = c.read_only;
    cursor->OpenCursor(false);
    BlockRead block = ReadBlock(*cursor, 2, [&](uint32_t n, uint8_t* r, uint8_t* b, uint32_t& f) {
      return cursor->ReadFirstRecordBlock(n, r, b, f);
    });
    const int32_t count = 1;
    const std::vector<uint8_t> name = NameBytes(*cursor, "x");
    const auto values = Values(*cursor, c.key, name, count);
    // Each case runs one of the three changes and compares the code it raised. The update and the
    // add take one record, the delete the whole block of two.
    EXPECT_EQ(RaisedCode([&] {
                if (c.change == kUpdate)
                  cursor->UpdateRecordBlock(values, block.records.data(), block.bookmarks.data());
                if (c.change == kAdd) cursor->AddRecordBlock(values, block.records.data(), block.bookmarks.data());
                if (c.change == kDelete) cursor->DeleteRecordBlock(2, block.records.data(), block.bookmarks.data());
              }),
              c.code);
    for (uint32_t number = 1; number <= cursor->GetPhysicalRecordCount(); ++number) {
      EXPECT_FALSE(cursor->Table()->IsRecordLocked(number)) << number;
    }
    EXPECT_EQ(Keys(), keys);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RecordBlockEdits, ::testing::Values(lpPessimistic, lpOptimistic),
                         [](const auto& info) { return info.param == lpPessimistic ? "Pessimistic" : "Optimistic"; });

// --- BLOB values --------------------------------------------------------------------------------------

class RecordBlockBlobs : public RecordBlocks {
 protected:
  // Set in the constructor because googletest calls SetUp after it, so the flag is in place before
  // the fixture is set up.
  RecordBlockBlobs() { blob_ = true; }

  static constexpr uint16_t kNotesField = 4;

  // The values of one record apart from its key. For notes an empty vector and nullopt are
  // different inputs, though both read back as NULL.
  struct Values {
    std::optional<std::string> name;  // nullopt: NULL
    std::optional<int32_t> count;
    std::optional<std::vector<uint8_t>> notes;
  };

  // The block values of key `key` and `v`; `name_bytes` keeps the name's
  // bytes alive.
  static std::vector<TDataCursor::TBlockFieldValue> Pack(TDataCursor& cursor, const int32_t& key, const Values& v,
                                                         std::vector<uint8_t>& name_bytes) {
    // Entries not assigned below keep their default, which is how a NULL is sent. The others refer
    // to `key`, `v` and `name_bytes`, so all three have to live until the values have been used.
    std::vector<TDataCursor::TBlockFieldValue> values(cursor.FieldCount());
    values[0] = {false, {reinterpret_cast<const uint8_t*>(&key), sizeof key}};
    name_bytes.assign(cursor.GetFieldDesc(2).Definition.PhysicalSize(), 0);
    if (v.name) {
      // Copies without a limit, so a name has to be shorter than the physical size of the field.
      std::memcpy(name_bytes.data(), v.name->data(), v.name->size());
      values[1] = {false, name_bytes};
    }
    if (v.count) values[2] = {false, {reinterpret_cast<const uint8_t*>(&*v.count), sizeof(int32_t)}};
    if (v.notes) values[3] = {false, *v.notes};
    return values;
  }

  // Takes the record by value, so that opening and freeing the BLOB works on a copy and the
  // caller's buffer stays as it was read.
  static std::optional<std::vector<uint8_t>> Notes(TDataCursor& cursor, std::vector<uint8_t> record) {
    bool null = false;
    // With no destination the call only reports whether the field is NULL. It is asked before the
    // BLOB is opened, and below a NULL has to go with a size of zero.
    cursor.GetFieldData(kNotesField, record.data(), null, nullptr);
    cursor.OpenBlob(kNotesField, record.data(), false, 0, false);
    std::vector<uint8_t> value(cursor.GetBlobSize(kNotesField, record.data()));
    // An empty value has nothing to fetch, and data() of an empty vector need not point anywhere.
    if (!value.empty())
      cursor.GetBlob(kNotesField, record.data(), 0, static_cast<uint32_t>(value.size()), value.data());
    cursor.FreeBlob(kNotesField, record.data(), false);
    if (null) {
      EXPECT_TRUE(value.empty());
      return std::nullopt;
    }
    return value;
  }

  // What a fresh cursor reads for `key`, compared with `v` (an empty
  // value reads as NULL).
  void ExpectStored(int32_t key, const Values& v) {
    auto reader = NewCursor();
    std::vector<uint8_t> record(reader->RecordSize());
    auto probe = Item(*reader, key, "", 0);
    ASSERT_TRUE(reader->FindKeyRecord(probe.data(), record.data()));
    bool null = false;
    reader->GetFieldData(2, record.data(), null, nullptr);
    EXPECT_EQ(null, !v.name);
    if (v.name) { EXPECT_EQ(NameOf(*reader, record), *v.name); }
    // IntField is expected to answer INT32_MIN for NULL, so a missing count is compared with that.
    EXPECT_EQ(IntField(*reader, record, 3), v.count ? *v.count : INT32_MIN);
    auto expected = v.notes;
    if (expected && expected->empty()) expected.reset();
    EXPECT_EQ(Notes(*reader, record), expected);
  }
};

TEST_F(RecordBlockBlobs, AddedAndUpdatedValuesReadBackWithTheirNulls) {
  auto cursor = NewCursor();
  const uint32_t capacity = cursor->GetBlobBlockCapacity();
  // The pattern rises by 13 per byte and by one more at each seventh: seed 1 gives 1, 14, 27 and
  // so on, and 93 at index 7. The slower term keeps it from repeating every 256 bytes, so
  // misplaced or swapped pieces of a value would show.
  auto bytes = [](size_t size, uint8_t seed) {
    std::vector<uint8_t> value(size);
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(seed + i * 13 + i / 7);
    return value;
  };
  // The sizes sit around the block limit: exactly one capacity still fits one block, one byte more
  // needs a second, and 5 * capacity + 17 ends in a partly used sixth. NULL names and counts are
  // mixed in.
  const std::vector<Values> cases = {
      {"plain", 1, std::nullopt},
      {std::nullopt, std::nullopt, bytes(1, 1)},
      {"empty notes", 3, std::vector<uint8_t>{}},
      {"one block", 4, bytes(capacity, 4)},
      {"two blocks", 5, bytes(capacity + 1, 5)},
      {"long", std::nullopt, bytes(5 * capacity + 17, 6)},
  };
  const size_t rs = cursor->RecordSize();
  const size_t kl = cursor->BookmarkLength();
  // Kept for each case, because the update loop needs the record and bookmark as the add returned
  // them.
  std::vector<std::vector<uint8_t>> records(cases.size(), std::vector<uint8_t>(rs));
  std::vector<std::vector<uint8_t>> marks(cases.size(), std::vector<uint8_t>(kl));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const int32_t key = static_cast<int32_t>(i) + 1;
    std::vector<uint8_t> name;
    EXPECT_EQ(cursor->AddRecordBlock(Pack(*cursor, key, cases[i], name), records[i].data(), marks[i].data()), 1u);
    EXPECT_EQ(records[i][0], 0);
    // The add opens BLOBs to write the notes; none may stay open after it.
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    ExpectStored(key, cases[i]);
    // The bookmark leads to the record as returned.
    auto reader = NewCursor();
    ASSERT_TRUE(reader->SetToBookmark(marks[i]));
    std::vector<uint8_t> stored(rs);
    ASSERT_EQ(reader->GetCurrentRecord(stored.data(), false), 0);
    EXPECT_EQ(stored, records[i]);
  }
  // Each record takes the next case's values: BLOBs grow, shrink, appear
  // and go.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const int32_t key = static_cast<int32_t>(i) + 1;
    // The last record wraps round to the first case and so trades its longest notes for NULL. The
    // first goes from NULL to one byte, the second from one byte to an empty value, the fourth
    // from one block to two.
    const Values& v = cases[(i + 1) % cases.size()];
    std::vector<uint8_t> name;
    EXPECT_EQ(cursor->UpdateRecordBlock(Pack(*cursor, key, v, name), records[i].data(), marks[i].data()), 1u);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    ExpectStored(key, v);
  }
  // Nothing leaked or lost in the BLOB file.
  bool sound = false;
  // Closes the cursor before the table is verified.
  cursor.reset();
  EXPECT_EQ(VerifyFindings(*directory_, "Items", sound), std::vector<std::string>{});
  EXPECT_TRUE(sound);
}

TEST_F(RecordBlockBlobs, ValuesThatDoNotFitTheFieldsChangeNothing) {
  auto cursor = NewCursor();
  const int32_t key = 7;
  const std::vector<uint8_t> notes = {1, 2, 3};
  std::vector<uint8_t> name;
  const Values seven{"seven", 7, notes};
  // Refers to key, seven and name, which are all declared before it and live to the end of the
  // test.
  const auto good = Pack(*cursor, key, seven, name);
  const std::vector<uint8_t> short_name(name.begin(), name.end() - 1);
  const uint8_t wide[8] = {};
  struct Case {
    const char* what;
    // Spoils one thing in a copy of the good values, so that each refusal has a single cause.
    std::function<void(std::vector<TDataCursor::TBlockFieldValue>&)> spoil;
  } cases[] = {
      {"a field missing", [](auto& values) { values.pop_back(); }},
      {"a field too many", [](auto& values) { values.push_back({}); }},
      {"a string one byte short", [&](auto& values) { values[1].Data = short_name; }},
      {"an integer of eight bytes",
       [&](auto& values) {
         values[2].Data = {wide, sizeof wide};
       }},
  };
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<uint8_t> mark(cursor->BookmarkLength());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto values = good;
    c.spoil(values);
    EXPECT_EQ(RaisedCode([&] { cursor->AddRecordBlock(values, record.data(), mark.data()); }), DUVEZE_REMOTEINVREQUEST);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  }
  // None of the refused adds may have left a record behind.
  EXPECT_EQ(cursor->GetTableRecordCount(), 0u);
  // The same values fit, and an update refuses the spoilt ones with the
  // record left as it was.
  ASSERT_EQ(cursor->AddRecordBlock(good, record.data(), mark.data()), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto values = good;
    c.spoil(values);
    // Each update gets its own copy of the record, so that whatever one call writes to the buffer
    // does not reach the next case.
    std::vector<uint8_t> sent = record;
    EXPECT_EQ(RaisedCode([&] { cursor->UpdateRecordBlock(values, sent.data(), mark.data()); }),
              DUVEZE_REMOTEINVREQUEST);
  }
  ExpectStored(key, seven);
}

}  // namespace
}  // namespace engine::testing
