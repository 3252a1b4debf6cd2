#include "engine/foundation/values/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace engine {
namespace {

// A bitmap of `size` records with the given members.
TRecordsBitmap Make(int32_t size, std::initializer_list<int32_t> members) {
  TRecordsBitmap b;
  b.SetSize(size);
  for (int32_t n : members) b.SetBit(n);
  return b;
}

std::vector<int32_t> Members(const TRecordsBitmap& b) {
  std::vector<int32_t> out;
  for (int32_t n = 1; n <= b.Size(); ++n)
    if (b.GetBit(n)) out.push_back(n);
  return out;
}

// The layout and the invariant the word operations rely on.
void ExpectWellFormed(const TRecordsBitmap& b) {
  ASSERT_EQ(b.WordCount(), (static_cast<int64_t>(b.Size()) + 31) / 32);
  EXPECT_EQ(b.RoundedSize(), b.WordCount() * 32);
  EXPECT_EQ(b.BitsInLastWord(), b.Size() % 32);
  EXPECT_GE(b.Allocated(), b.WordCount() * 4);
  if (b.BitsInLastWord() != 0) {
    EXPECT_EQ(b.Words()[b.WordCount() - 1] >> b.BitsInLastWord(), 0u) << "bits above Size are set";
  }
}

TEST(RecordsBitmap, LayoutAndSmallCases) {
  TRecordsBitmap empty;
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(empty.WordCount(), 0);
  EXPECT_EQ(empty.Allocated(), 0);
  EXPECT_EQ(empty.Words(), nullptr);
  EXPECT_EQ(empty.CountSet(), 0);

  TRecordsBitmap b = Make(33, {1, 33});
  ASSERT_EQ(b.WordCount(), 2);
  EXPECT_EQ(b.Words()[0], 1u);  // record 1 is bit 0 of word 0
  EXPECT_EQ(b.Words()[1], 1u);  // record 33 is bit 0 of word 1
  b.SetAll();
  EXPECT_EQ(b.CountSet(), 33);
  ExpectWellFormed(b);
  b.Invert();
  EXPECT_EQ(b.CountSet(), 0);

  // Members 5 and 40: stepping by several members at once.
  TRecordsBitmap m = Make(64, {5, 40});
  int32_t n = 0;
  EXPECT_TRUE(m.FindNext(n, 2));
  EXPECT_EQ(n, 40);
  n = 0;
  EXPECT_FALSE(m.FindNext(n, 3));
  EXPECT_EQ(n, 0);
  n = 65;  // after the last record
  EXPECT_TRUE(m.FindPrior(n, 2));
  EXPECT_EQ(n, 5);
  n = 64;
  EXPECT_FALSE(m.FindNext(n));
  n = 1;
  EXPECT_FALSE(m.FindPrior(n));
  n = 5;
  EXPECT_FALSE(m.FindNext(n, 0));  // no 0th member
  EXPECT_FALSE(m.FindPrior(n, -1));
  EXPECT_EQ(n, 5);

  // Runs of whole words of members are skipped 32 at a time.
  TRecordsBitmap full;
  full.SetSize(200);
  full.SetAll();
  n = 3;
  EXPECT_TRUE(full.FindNext(n, 100));
  EXPECT_EQ(n, 103);
  EXPECT_TRUE(full.FindPrior(n, 102));
  EXPECT_EQ(n, 1);
  n = 200;
  EXPECT_FALSE(full.FindPrior(n, 200));
}

TEST(RecordsBitmap, OutOfRangeRecordNumbersAreNeverMembers) {
  TRecordsBitmap b = Make(40, {1, 40});
  for (int32_t n : {INT32_MIN, -1, 0, 41, 64, INT32_MAX}) {
    b.SetBit(n);
    EXPECT_FALSE(b.GetBit(n)) << n;
    b.ClearBit(n);
  }
  EXPECT_EQ(Members(b), (std::vector<int32_t>{1, 40}));
  ExpectWellFormed(b);

  int32_t n = INT32_MIN;  // starts before the first record
  EXPECT_TRUE(b.FindNext(n));
  EXPECT_EQ(n, 1);
  n = INT32_MAX;  // starts after the last record
  EXPECT_TRUE(b.FindPrior(n));
  EXPECT_EQ(n, 40);
  n = INT32_MAX;
  EXPECT_FALSE(b.FindNext(n, INT32_MAX));
  EXPECT_EQ(n, INT32_MAX);

  TRecordsBitmap none;
  n = 0;
  EXPECT_FALSE(none.FindNext(n));
  n = 1;
  EXPECT_FALSE(none.FindPrior(n));
  none.SetAll();
  none.Invert();
  EXPECT_EQ(none.CountSet(), 0);

  // Sizes are clamped to 0..kMaxSize.
  none.SetSize(-5);
  EXPECT_EQ(none.Size(), 0);
}

TEST(RecordsBitmap, ResizingKeepsMembersInRangeAndAllocation) {
  TRecordsBitmap b = Make(100, {10, 70, 100});
  b.SetSize(50);
  EXPECT_EQ(Members(b), (std::vector<int32_t>{10}));
  ExpectWellFormed(b);
  EXPECT_GE(b.Allocated(), 16);  // shrinking keeps the allocation
  b.SetSize(100);                // growing adds non-members
  EXPECT_EQ(Members(b), (std::vector<int32_t>{10}));

  const int32_t before = b.Allocated();
  b.ResizeWords(4);  // smaller than held: nothing changes
  EXPECT_EQ(b.Allocated(), before);
  b.ResizeWords(before);
  EXPECT_EQ(b.Allocated(), before);
  b.ResizeWords(0);  // cannot free the words Size still needs
  EXPECT_EQ(b.Allocated(), before);
  EXPECT_EQ(Members(b), (std::vector<int32_t>{10}));
  b.ResizeWords(1000);
  EXPECT_GE(b.Allocated(), 1000);
  EXPECT_EQ(Members(b), (std::vector<int32_t>{10}));

  b.SetSize(0);
  b.ResizeWords(0);
  EXPECT_EQ(b.Allocated(), 0);
}

TEST(RecordsBitmap, AndOrOfDifferentSizes) {
  // Intersection drops this set's records beyond the other's range; union
  // ignores the other's members beyond this range, even inside a shared word.
  TRecordsBitmap a = Make(70, {3, 20, 40, 69});
  a.AndWith(Make(35, {3, 20, 34}));
  EXPECT_EQ(a.Size(), 70);
  EXPECT_EQ(Members(a), (std::vector<int32_t>{3, 20}));

  TRecordsBitmap small = Make(35, {1});
  TRecordsBitmap big = Make(100, {2, 35, 36, 64, 65, 100});
  small.OrWith(big);
  EXPECT_EQ(small.Size(), 35);
  EXPECT_EQ(Members(small), (std::vector<int32_t>{1, 2, 35}));
  ExpectWellFormed(small);
  EXPECT_EQ(small.CountSet(), 3);

  big.AndWith(big);  // with itself: unchanged
  EXPECT_EQ(big.CountSet(), 6);
  big.Assign(big);
  EXPECT_EQ(big.CountSet(), 6);
}

// Random operations against a std::vector<bool> model, with sizes around word
// edges so that partial last words are exercised.
TEST(RecordsBitmap, MatchesVectorModelUnderRandomOperations) {
  using Model = std::vector<bool>;  // index n - 1 for record n
  auto model_and = [](Model& m, const Model& o) {
    for (size_t i = 0; i < m.size(); ++i) m[i] = m[i] && i < o.size() && o[i];
  };
  auto model_or = [](Model& m, const Model& o) {
    for (size_t i = 0; i < m.size() && i < o.size(); ++i) m[i] = m[i] || o[i];
  };
  auto model_next = [](const Model& m, int32_t n, int32_t count) -> int32_t {
    if (count < 1) return -1;
    for (int64_t p = std::max<int64_t>(int64_t{n} + 1, 1); p <= static_cast<int64_t>(m.size()); ++p)
      if (m[p - 1] && --count == 0) return static_cast<int32_t>(p);
    return -1;
  };
  auto model_prior = [](const Model& m, int32_t n, int32_t count) -> int32_t {
    if (count < 1) return -1;
    for (int64_t p = std::min<int64_t>(int64_t{n} - 1, static_cast<int64_t>(m.size())); p >= 1; --p)
      if (m[p - 1] && --count == 0) return static_cast<int32_t>(p);
    return -1;
  };

  std::mt19937 rng(20240611);
  const int32_t sizes[] = {0, 1, 31, 32, 33, 63, 64, 65, 95, 200, 1000};
  auto pick_size = [&] { return sizes[rng() % std::size(sizes)]; };
  auto random_fill = [&](TRecordsBitmap& b, Model& m, int density_percent) {
    for (int32_t n = 1; n <= b.Size(); ++n) {
      const bool bit = static_cast<int>(rng() % 100) < density_percent;
      m[n - 1] = bit;
      if (bit) b.SetBit(n);
    }
  };

  TRecordsBitmap b;
  Model m;
  for (int step = 0; step < 20000; ++step) {
    const int32_t size = b.Size();
    // Record numbers a little outside the range too.
    auto pick_n = [&] { return static_cast<int32_t>(rng() % (size + 5)) - 2; };
    switch (rng() % 12) {
      case 0: {
        const int32_t s = pick_size();
        b.SetSize(s);
        m.resize(static_cast<size_t>(s), false);
        break;
      }
      case 1:
      case 2: {
        const int32_t n = pick_n();
        b.SetBit(n);
        if (n >= 1 && n <= size) m[n - 1] = true;
        break;
      }
      case 3: {
        const int32_t n = pick_n();
        b.ClearBit(n);
        if (n >= 1 && n <= size) m[n - 1] = false;
        break;
      }
      case 4: {
        const int32_t n = pick_n();
        ASSERT_EQ(b.GetBit(n), n >= 1 && n <= size && m[n - 1]) << "n " << n;
        break;
      }
      case 5:
      case 6: {
        const int32_t start = pick_n();
        const int32_t count = static_cast<int32_t>(rng() % 70);
        const bool forward = rng() % 2 == 0;
        const int32_t want = forward ? model_next(m, start, count) : model_prior(m, start, count);
        int32_t n = start;
        const bool found = forward ? b.FindNext(n, count) : b.FindPrior(n, count);
        ASSERT_EQ(found, want != -1) << (forward ? "next" : "prior") << " from " << start << " count " << count;
        ASSERT_EQ(n, found ? want : start);
        break;
      }
      case 7:
      case 8: {
        TRecordsBitmap other;
        other.SetSize(pick_size());
        Model om(static_cast<size_t>(other.Size()), false);
        random_fill(other, om, static_cast<int>(rng() % 101));
        if (rng() % 2 == 0) {
          b.AndWith(other);
          model_and(m, om);
        } else {
          b.OrWith(other);
          model_or(m, om);
        }
        break;
      }
      case 9:
        switch (rng() % 3) {
          case 0:
            b.Invert();
            m.flip();
            break;
          case 1:
            b.SetAll();
            m.assign(m.size(), true);
            break;
          default:
            b.ClearAll();
            m.assign(m.size(), false);
        }
        break;
      case 10: {
        TRecordsBitmap other;
        other.SetSize(pick_size());
        Model om(static_cast<size_t>(other.Size()), false);
        random_fill(other, om, 30);
        b.Assign(other);
        m = om;
        break;
      }
      default: {
        TRecordsBitmap copy = b;  // copies are exact
        ASSERT_EQ(Members(copy), Members(b));
        break;
      }
    }
    ASSERT_EQ(b.Size(), static_cast<int32_t>(m.size()));
    ASSERT_EQ(b.CountSet(), static_cast<int32_t>(std::count(m.begin(), m.end(), true)));
    ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(b));
  }
  // The whole set once more, bit by bit.
  for (int32_t n = 1; n <= b.Size(); ++n) ASSERT_EQ(b.GetBit(n), m[n - 1]) << n;
}

// Stepping and counting over sets laid out at the word edges: members at
// the first and last bit of a word, in the last partial word, alone at either
// end of long empty runs, and no members at all. Every start from before the
// first record to past the last, several steps at once, against a plain scan.
TEST(RecordsBitmap, SteppingAtWordEdgesMatchesAPlainScan) {
  struct Layout {
    int32_t size;
    std::vector<int32_t> members;
  };
  const Layout layouts[] = {
      {1, {}},           {1, {1}},
      {31, {31}},        {32, {32}},
      {32, {1, 32}},     {33, {33}},
      {33, {32, 33}},    {33, {1}},
      {64, {32, 33}},    {65, {64, 65}},
      {65, {1, 65}},     {95, {31, 33, 63, 65, 95}},
      {200, {1}},        {200, {200}},
      {200, {1, 200}},   {200, {96, 97, 128, 129}},
      {224, {}},         {224, {224}},
  };
  for (const Layout& layout : layouts) {
    TRecordsBitmap b;
    b.SetSize(layout.size);
    for (int32_t n : layout.members) b.SetBit(n);
    // Full words too: every member of the set stepped over at once.
    for (bool full : {false, true}) {
      if (full) b.SetAll();
      std::vector<int32_t> members = full ? std::vector<int32_t>() : layout.members;
      if (full)
        for (int32_t n = 1; n <= layout.size; ++n) members.push_back(n);
      ASSERT_EQ(b.CountSet(), static_cast<int32_t>(members.size())) << "size " << layout.size;
      // One step, a few, every member, and one past them.
      const auto all = static_cast<int32_t>(members.size());
      const int32_t counts[] = {1, 2, 3, 33, all, all + 1};
      for (int32_t start = -1; start <= layout.size + 2; ++start) {
        for (int32_t count : counts) {
          // The count-th member after / before start, or none.
          int32_t next = -1;
          int32_t seen = 0;
          for (int32_t m : members)
            if (m > start && ++seen == count) {
              next = m;
              break;
            }
          int32_t prior = -1;
          seen = 0;
          for (auto it = members.rbegin(); it != members.rend(); ++it)
            if (*it < start && ++seen == count) {
              prior = *it;
              break;
            }
          int32_t n = start;
          ASSERT_EQ(b.FindNext(n, count), next != -1)
              << "size " << layout.size << " next from " << start << " count " << count;
          ASSERT_EQ(n, next != -1 ? next : start);
          n = start;
          ASSERT_EQ(b.FindPrior(n, count), prior != -1)
              << "size " << layout.size << " prior from " << start << " count " << count;
          ASSERT_EQ(n, prior != -1 ? prior : start);
        }
      }
    }
  }
}

}  // namespace
}  // namespace engine
