#include "engine/foundation/values/record_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/foundation/values/records_bitmap.h"

namespace engine {
namespace {

std::vector<int32_t> MembersOf(const TRecordSet& s) {
  std::vector<int32_t> out;
  for (int32_t n = 0; s.FindNext(n);) out.push_back(n);
  return out;
}

std::vector<int32_t> MembersOf(const TRecordsBitmap& b) {
  std::vector<int32_t> out;
  for (int32_t n = 0; b.FindNext(n);) out.push_back(n);
  return out;
}

// Every answer of the set against the bitmap holding the same members:
// size, count, membership at and around the edges, single and multiple
// steps both ways from every start.
void ExpectSameAsBitmap(const TRecordSet& s, const TRecordsBitmap& b) {
  ASSERT_EQ(s.Size(), b.Size());
  ASSERT_EQ(s.CountSet(), b.CountSet());
  ASSERT_EQ(MembersOf(s), MembersOf(b));
  for (int32_t n = -1; n <= b.Size() + 2; ++n) ASSERT_EQ(s.GetBit(n), b.GetBit(n)) << n;
  for (int32_t start : {INT32_MIN, -1, 0, 1, b.Size() / 2, b.Size(), b.Size() + 1, INT32_MAX}) {
    for (int32_t count : {0, 1, 2, 7, b.CountSet(), b.CountSet() + 1}) {
      int32_t a = start, c = start;
      ASSERT_EQ(s.FindNext(a, count), b.FindNext(c, count)) << "next from " << start << " by " << count;
      ASSERT_EQ(a, c);
      a = c = start;
      ASSERT_EQ(s.FindPrior(a, count), b.FindPrior(c, count)) << "prior from " << start << " by " << count;
      ASSERT_EQ(a, c);
    }
  }
}

// The list form holds up to ListLimit members; one more makes it a bitmap.
// Members that come in ascending order or all at once keep the list form
// below the limit; single changes deep inside a long list (descending
// order) may make it a bitmap sooner. Every form holds the same members.
TEST(RecordSet, ListBecomesBitmapJustPastItsLimit) {
  for (int32_t size : {0, 1, 40, 511, 512, 513, 100000}) {
    const int32_t limit = TRecordSet::ListLimit(size);
    ASSERT_GE(limit, 16);
    if (size >= 1024) {
      // The list never takes more room than the bitmap.
      ASSERT_LE(static_cast<int64_t>(limit) * 4, static_cast<int64_t>(size) / 8);
    }
    if (size <= limit) continue;
    for (int way = 0; way < 3; ++way) {
      TRecordSet s;
      s.SetSize(size);
      TRecordsBitmap b;
      b.SetSize(size);
      std::vector<int32_t> numbers;
      // Spread over the range: ascending, descending, or through AddMembers
      // (unordered, with repeats).
      for (int32_t i = 0; i < limit; ++i) numbers.push_back(1 + static_cast<int32_t>(int64_t{i} * size / limit));
      if (way == 1) std::reverse(numbers.begin(), numbers.end());
      for (int32_t n : numbers) b.SetBit(n);
      if (way == 2) {
        std::vector<int32_t> shuffled = numbers;
        shuffled.insert(shuffled.end(), numbers.begin(), numbers.begin() + limit / 2);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(size));
        s.AddMembers(shuffled);
        EXPECT_TRUE(shuffled.empty());
      } else {
        for (int32_t n : numbers) s.SetBit(n);
      }
      if (way != 1) { EXPECT_TRUE(s.IsList()) << "size " << size << " way " << way; }
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBitmap(s, b));
      // One more member: past the limit.
      int32_t extra = 1;
      while (b.GetBit(extra)) ++extra;
      if (way == 2) {
        std::vector<int32_t> one = {extra, extra};
        s.AddMembers(one);
      } else {
        s.SetBit(extra);
      }
      b.SetBit(extra);
      EXPECT_TRUE(s.IsBitmap()) << "size " << size << " way " << way;
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBitmap(s, b));
      // Sparse again: Compact takes the list form back, with the same members.
      s.ClearBit(extra);
      b.ClearBit(extra);
      s.Compact();
      EXPECT_TRUE(s.IsList());
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBitmap(s, b));
      // Dropped one by one from the front, as a walk that deletes them
      // would: the same members at every step, whatever the form.
      for (int32_t dropped = 0; dropped < 100 && b.CountSet() > 0; ++dropped) {
        int32_t first = 0;
        ASSERT_TRUE(b.FindNext(first));
        s.ClearBit(first);
        b.ClearBit(first);
        ASSERT_EQ(s.CountSet(), b.CountSet());
        int32_t next = 0;
        int32_t expected = 0;
        ASSERT_EQ(s.FindNext(next), b.FindNext(expected));
        ASSERT_EQ(next, expected);
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBitmap(s, b));
    }
  }
}

// A set used again after ClearAll, at another size and in another form,
// keeps none of its old members: the storage of each form is reused, its
// contents never.
TEST(RecordSet, ReusedStorageKeepsNoOldMembers) {
  TRecordSet s;
  s.SetSize(1000);
  s.SetAll();
  s.ClearBit(500);  // a bitmap of 999 members
  ASSERT_TRUE(s.IsBitmap());
  s.ClearAll();
  EXPECT_EQ(s.CountSet(), 0);
  s.SetSize(2000);
  s.SetBit(1500);
  EXPECT_EQ(MembersOf(s), (std::vector<int32_t>{1500}));
  // A bitmap again, after shrinking and growing: the old words are cleared.
  for (int32_t n = 1; n <= 200; ++n) s.SetBit(n * 3);
  ASSERT_TRUE(s.IsBitmap());
  EXPECT_EQ(s.CountSet(), 201);
  EXPECT_FALSE(s.GetBit(500));
  EXPECT_FALSE(s.GetBit(999));
  s.ClearAll();
  s.SetSize(10);
  s.SetSize(3000);  // growing adds no members, whatever the storage held
  EXPECT_EQ(s.CountSet(), 0);
  for (int32_t n = 2001; n <= 2200; ++n) s.SetBit(n);
  ASSERT_TRUE(s.IsBitmap());
  EXPECT_FALSE(s.GetBit(1500));
  EXPECT_FALSE(s.GetBit(3));
  EXPECT_EQ(s.CountSet(), 200);

  // Moves hand the storage over and leave the empty set of size 0.
  TRecordSet taken(std::move(s));
  EXPECT_EQ(taken.CountSet(), 200);
  EXPECT_EQ(s.Size(), 0);  // NOLINT(bugprone-use-after-move): the documented state
  EXPECT_EQ(s.CountSet(), 0);
  s.SetSize(50);
  s.SetBit(7);
  EXPECT_EQ(MembersOf(s), (std::vector<int32_t>{7}));
}

// KeepIf visits the members in ascending order; when the test throws, the
// members decided so far stay decided and the rest stay members.
TEST(RecordSet, KeepIfStopsCleanlyOnAnException) {
  for (int form = 0; form < 3; ++form) {
    TRecordSet s;
    s.SetSize(200);
    if (form == 0) {
      for (int32_t n : {5, 10, 15, 20, 25}) s.SetBit(n);
    } else if (form == 1) {
      s.SetAll();
    } else {
      for (int32_t n = 1; n <= 100; ++n) s.SetBit(2 * n);
      ASSERT_TRUE(s.IsBitmap());
    }
    const std::vector<int32_t> before = MembersOf(s);
    std::vector<int32_t> asked;
    const int32_t stop = before[before.size() / 2];
    EXPECT_THROW(s.KeepIf([&](int32_t n) {
      asked.push_back(n);
      if (n == stop) throw std::runtime_error("stop");
      return n % 10 == 0;
    }),
                 std::runtime_error);
    std::vector<int32_t> expected;
    for (int32_t n : before) {
      if (n < stop && n % 10 != 0) continue;
      expected.push_back(n);
    }
    EXPECT_EQ(MembersOf(s), expected) << "form " << form;
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    s.KeepIf([](int32_t n) { return n % 20 == 0; });
    for (int32_t n : MembersOf(s)) EXPECT_EQ(n % 20, 0);
  }
}

// Random operations on sets of every form against TRecordsBitmap, the
// dense reference: the same members, counts and steps after each step, with
// sizes around the list limit and the word edges.
TEST(RecordSet, MatchesTheBitmapUnderRandomOperations) {
  std::mt19937 rng(4711);
  const int32_t sizes[] = {0, 1, 31, 33, 64, 100, 511, 513, 1000, 4000};
  auto pick_size = [&] { return sizes[rng() % std::size(sizes)]; };
  // A set and its reference filled in one of the forms.
  auto make = [&](TRecordSet& s, TRecordsBitmap& b, int32_t size) {
    s.ClearAll();
    s.SetSize(size);
    b.SetSize(size);
    b.ClearAll();
    switch (rng() % 4) {
      case 0:  // every record
        s.SetAll();
        b.SetAll();
        break;
      case 1: {  // a few, in any order
        std::vector<int32_t> numbers;
        for (int i = static_cast<int>(rng() % 20); i > 0; --i) {
          numbers.push_back(static_cast<int32_t>(rng() % (size + 3)) - 1);
        }
        for (int32_t n : numbers) b.SetBit(n);
        s.AddMembers(numbers);
        break;
      }
      case 2: {  // dense
        for (int32_t n = 1; n <= size; ++n) {
          if (rng() % 3 != 0) {
            s.SetBit(n);
            b.SetBit(n);
          }
        }
        break;
      }
      default: {  // a prefix
        const int32_t last = size == 0 ? 0 : static_cast<int32_t>(rng() % size);
        for (int32_t n = 1; n <= last; ++n) {
          s.SetBit(n);
          b.SetBit(n);
        }
        break;
      }
    }
  };
  TRecordSet s;
  TRecordsBitmap b;
  make(s, b, pick_size());
  for (int step = 0; step < 4000; ++step) {
    const int32_t size = b.Size();
    auto pick_n = [&] { return static_cast<int32_t>(rng() % (size + 5)) - 2; };
    switch (rng() % 11) {
      case 0: {
        const int32_t to = pick_size();
        s.SetSize(to);
        b.SetSize(to);
        break;
      }
      case 1:
      case 2: {
        const int32_t n = pick_n();
        s.SetBit(n);
        b.SetBit(n);
        break;
      }
      case 3: {
        const int32_t n = pick_n();
        s.ClearBit(n);
        b.ClearBit(n);
        break;
      }
      case 4:
      case 5: {
        TRecordSet other;
        TRecordsBitmap reference;
        make(other, reference, pick_size());
        if (rng() % 2 == 0) {
          s.AndWith(other);
          b.AndWith(reference);
        } else {
          s.OrWith(other);
          b.OrWith(reference);
        }
        break;
      }
      case 6:
        switch (rng() % 3) {
          case 0:
            s.Invert();
            b.Invert();
            break;
          case 1:
            s.SetAll();
            b.SetAll();
            break;
          default:
            s.ClearAll();
            b.ClearAll();
        }
        break;
      case 7: {
        std::vector<int32_t> numbers;
        for (int i = static_cast<int>(rng() % 40); i > 0; --i) numbers.push_back(pick_n());
        for (int32_t n : numbers) b.SetBit(n);
        s.AddMembers(numbers);
        break;
      }
      case 8: {
        const int32_t modulus = 2 + static_cast<int32_t>(rng() % 5);
        s.KeepIf([&](int32_t n) { return n % modulus != 0; });
        for (int32_t n = 1; n <= size; ++n) {
          if (n % modulus == 0) b.ClearBit(n);
        }
        if (rng() % 2 == 0) s.Compact();
        break;
      }
      case 9: {
        TRecordSet copy = s;  // copies are exact
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsBitmap(copy, b));
        TRecordSet other;
        other.Assign(s);
        s.Swap(other);
        break;
      }
      default:
        s.AssignBitmap(b);
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsBitmap(s, b)) << "step " << step;
  }
}

}  // namespace
}  // namespace engine
