#include "engine/sql/execute/integer_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <vector>

namespace engine {
namespace {

// Random inserts, tests and clears against std::set, from a pool that holds
// the free-slot marker's value, its neighbours, zero and values that share
// their home slot at every size (multiples of a large power of two), so
// that probe runs wrap and collide; and sets large enough to grow and to be
// given back by a clear.
TEST(IntegerSet, AnswersAsASetOfTheValuesInserted) {
  const std::vector<int64_t> edges = {INT64_MIN, INT64_MIN + 1, INT64_MAX, -1, 0, 1, int64_t{1} << 40,
                                      int64_t{3} << 40, int64_t{5} << 40, -(int64_t{1} << 40)};
  for (const int64_t span : {int64_t{20}, int64_t{5000}}) {
    SCOPED_TRACE(span);
    std::mt19937_64 random(static_cast<uint64_t>(span));
    TIntegerSet set;
    std::set<int64_t> model;
    auto pick = [&]() -> int64_t {
      if (random() % 8 == 0) return edges[random() % edges.size()];
      return static_cast<int64_t>(random() % static_cast<uint64_t>(span)) - span / 2;
    };
    for (int step = 0; step < 60000; ++step) {
      const uint64_t op = random() % 1000;
      if (op < 2) {
        set.Clear();
        model.clear();
      } else if (op < 600) {
        const int64_t value = pick();
        set.Insert(value);
        model.insert(value);
      } else {
        const int64_t value = pick();
        ASSERT_EQ(set.Contains(value), model.count(value) != 0) << "step " << step << " value " << value;
      }
      ASSERT_EQ(set.Size(), model.size()) << "step " << step;
    }
    for (const int64_t value : model) ASSERT_TRUE(set.Contains(value)) << value;
    // AnyOf visits every member once, the free-slot marker's value too, and
    // stops at the first the test accepts.
    std::multiset<int64_t> visited;
    EXPECT_FALSE(set.AnyOf([&](int64_t value) {
      visited.insert(value);
      return false;
    }));
    EXPECT_EQ(visited, std::multiset<int64_t>(model.begin(), model.end()));
    if (!model.empty()) {
      int calls = 0;
      EXPECT_TRUE(set.AnyOf([&](int64_t value) { return ++calls, value == *model.rbegin(); }));
      EXPECT_LE(calls, static_cast<int>(model.size()));
    }
  }
}

}  // namespace
}  // namespace engine
