// The per-session handle table on its own: lookups by kind and owner,
// removal of what lies under a handle, the cap, and numbers that do not
// come back.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/server/session_handles.h"

namespace engine::server_test {
namespace {

// Exercises a table that gives out numbers for object pointers and finds them again by number,
// kind and owner. The elements here serve only as distinct addresses; their values are never read.
// Each test builds its own table and hangs cursors and statements under a directory, and filters
// or BLOBs under a cursor, so owners have to be added before what they own. Add reports a refusal
// as 0, which is therefore never a valid handle.
int handle_objects[8];

TEST(SessionHandles, LookupsNeedTheKindAndTheOwner) {
  TSessionHandles handles;
  const uint32_t directory = handles.Add(THandleKind::Directory, &handle_objects[0]);
  const uint32_t other_directory = handles.Add(THandleKind::Directory, &handle_objects[1]);
  const uint32_t cursor = handles.Add(THandleKind::Cursor, &handle_objects[2], directory);
  const uint32_t blob = handles.Add(THandleKind::Blob, &handle_objects[3], cursor);
  ASSERT_NE(blob, 0u);
  struct Case {
    const char* what;
    uint32_t handle;
    THandleKind kind;
    uint32_t owner;
    void* found;
  };
  // Owner 0 in a lookup leaves the owner unchecked: the cursor lies under directory and is still
  // found with 0. Any other owner has to be the direct one, so the BLOB is not found through the
  // directory two levels up.
  const Case cases[] = {
      {"a directory", directory, THandleKind::Directory, 0, &handle_objects[0]},
      {"a directory as a cursor", directory, THandleKind::Cursor, 0, nullptr},
      {"a cursor", cursor, THandleKind::Cursor, 0, &handle_objects[2]},
      {"a cursor of its directory", cursor, THandleKind::Cursor, directory, &handle_objects[2]},
      {"a cursor of another directory", cursor, THandleKind::Cursor, other_directory, nullptr},
      {"a BLOB of its cursor", blob, THandleKind::Blob, cursor, &handle_objects[3]},
      {"a BLOB of another cursor", blob, THandleKind::Blob, directory, nullptr},
      {"a BLOB as a filter", blob, THandleKind::Filter, cursor, nullptr},
      {"no handle", 0, THandleKind::Directory, 0, nullptr},
      {"a number never given", blob + 1000, THandleKind::Blob, 0, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(handles.Get<void>(c.handle, c.kind, c.owner), c.found) << c.what;
  // Owners of the wrong kind, or none, take nothing.
  EXPECT_EQ(handles.Add(THandleKind::Cursor, &handle_objects[4], cursor), 0u);
  EXPECT_EQ(handles.Add(THandleKind::Blob, &handle_objects[4], directory), 0u);
  EXPECT_EQ(handles.Add(THandleKind::Cursor, &handle_objects[4], 0), 0u);
  // The opposite case: a directory stands at the top, so naming an owner for it is refused too.
  EXPECT_EQ(handles.Add(THandleKind::Directory, &handle_objects[4], directory), 0u);
}

TEST(SessionHandles, RemovingTakesWhatLiesBelowDeepestFirst) {
  TSessionHandles handles;
  const uint32_t directory = handles.Add(THandleKind::Directory, &handle_objects[0]);
  const uint32_t kept = handles.Add(THandleKind::Directory, &handle_objects[1]);
  const uint32_t cursor = handles.Add(THandleKind::Cursor, &handle_objects[2], directory);
  const uint32_t filter = handles.Add(THandleKind::Filter, &handle_objects[3], cursor);
  const uint32_t statement = handles.Add(THandleKind::Statement, &handle_objects[4], directory);
  const uint32_t other_cursor = handles.Add(THandleKind::Cursor, &handle_objects[5], kept);
  const std::vector<TSessionHandles::TEntry> removed = handles.Remove(directory);
  // The directory, its cursor, the filter below that cursor and the statement; kept and
  // other_cursor belong to another tree and stay.
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_EQ(removed.back().Object, &handle_objects[0]);
  // The filter went before its cursor.
  size_t filter_at = 0, cursor_at = 0;
  for (size_t i = 0; i < removed.size(); ++i) {
    if (removed[i].Object == &handle_objects[3]) filter_at = i;
    if (removed[i].Object == &handle_objects[2]) cursor_at = i;
  }
  EXPECT_LT(filter_at, cursor_at);
  // Every removed number is tried under all four kinds, so an entry left behind cannot pass as
  // gone merely because the wrong kind was asked for.
  for (const uint32_t gone : {directory, cursor, filter, statement}) {
    for (const THandleKind kind : {THandleKind::Directory, THandleKind::Cursor, THandleKind::Filter,
                                   THandleKind::Statement}) {
      EXPECT_EQ(handles.Find(gone, kind), nullptr) << gone;
    }
  }
  EXPECT_EQ(handles.Get<void>(other_cursor, THandleKind::Cursor, kept), &handle_objects[5]);
  EXPECT_EQ(handles.Count(THandleKind::Cursor), 1u);
  EXPECT_EQ(handles.Count(THandleKind::Filter), 0u);
  // Removing a number already gone yields an empty list, not an error.
  EXPECT_TRUE(handles.Remove(directory).empty());
}

TEST(SessionHandles, EachKindIsCappedAndNumbersDoNotComeBack) {
  TSessionHandles handles(3);
  const uint32_t directory = handles.Add(THandleKind::Directory, &handle_objects[0]);
  std::set<uint32_t> seen = {directory};
  std::vector<uint32_t> cursors;
  for (int i = 0; i < 3; ++i) cursors.push_back(handles.Add(THandleKind::Cursor, &handle_objects[1], directory));
  EXPECT_EQ(handles.Add(THandleKind::Cursor, &handle_objects[1], directory), 0u);
  // Another kind has a cap of its own.
  EXPECT_NE(handles.Add(THandleKind::Statement, &handle_objects[2], directory), 0u);
  for (int round = 0; round < 50; ++round) {
    // Makes room first: the table is at its cap of 3 cursors, so without this the Add below would
    // return 0. The count goes 3, 2, 3 in each round.
    handles.Remove(cursors.front());
    cursors.erase(cursors.begin());
    const uint32_t added = handles.Add(THandleKind::Cursor, &handle_objects[1], directory);
    ASSERT_NE(added, 0u);
    // insert reports false in second when the set already holds the number, which is how a reused
    // one shows.
    EXPECT_TRUE(seen.insert(added).second) << "handed out again: " << added;
    cursors.push_back(added);
  }
  // Another session's table never hands out this one's numbers.
  TSessionHandles other;
  // Both tables live at once and both add a directory first, so numbering that started afresh in
  // each table would give the same number here.
  EXPECT_FALSE(seen.contains(other.Add(THandleKind::Directory, &handle_objects[3])));
}

// Frees are remembered with their kind and owner, a bounded number of
// them: the oldest goes first; removal by an owner is no free.
TEST(SessionHandles, FreesAreRememberedBoundedWithKindAndOwner) {
  TSessionHandles handles;
  const uint32_t directory = handles.Add(THandleKind::Directory, &handle_objects[0]);
  const uint32_t cursor = handles.Add(THandleKind::Cursor, &handle_objects[1], directory);
  const uint32_t filter = handles.Add(THandleKind::Filter, &handle_objects[2], cursor);
  // Never freed by its own number: it goes when its cursor is freed, which is why WasFreed denies
  // it further down.
  const uint32_t taken = handles.Add(THandleKind::Filter, &handle_objects[3], cursor);
  ASSERT_EQ(handles.Free(filter).size(), 1u);
  ASSERT_EQ(handles.Free(cursor).size(), 2u);  // the cursor and its remaining filter
  EXPECT_TRUE(handles.WasFreed(filter, THandleKind::Filter, cursor));
  EXPECT_TRUE(handles.WasFreed(filter, THandleKind::Filter));
  EXPECT_FALSE(handles.WasFreed(filter, THandleKind::Filter, directory));
  EXPECT_FALSE(handles.WasFreed(filter, THandleKind::Cursor));
  EXPECT_TRUE(handles.WasFreed(cursor, THandleKind::Cursor, directory));
  EXPECT_FALSE(handles.WasFreed(taken, THandleKind::Filter, cursor));
  EXPECT_FALSE(handles.WasFreed(0, THandleKind::Directory));
  EXPECT_TRUE(handles.Free(cursor).empty());
  // Filter and cursor already take two places, so kFreedRemembered - 2 more frees fill the memory
  // exactly: with room for 10, 8 rounds. This count holds only if neither taken nor the repeated
  // Free of cursor used a place; otherwise filter would be forgotten too early. Adding 2 to i
  // avoids an unsigned subtraction.
  for (size_t i = 0; i + 2 < kFreedRemembered; ++i) {
    // Freed before the next is added, so at most one statement is live and the cap on statements
    // does not come into play.
    handles.Free(handles.Add(THandleKind::Statement, &handle_objects[4], directory));
  }
  EXPECT_TRUE(handles.WasFreed(filter, THandleKind::Filter));
  // One free beyond the bound pushes out filter, the oldest; cursor, the second oldest, is still
  // remembered.
  handles.Free(handles.Add(THandleKind::Statement, &handle_objects[4], directory));
  EXPECT_FALSE(handles.WasFreed(filter, THandleKind::Filter));
  EXPECT_TRUE(handles.WasFreed(cursor, THandleKind::Cursor));
}

}  // namespace
}  // namespace engine::server_test
