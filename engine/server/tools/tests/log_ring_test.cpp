// The ring of recent log records: numbered from 1, oldest first, the oldest
// dropped once full, numbers outside the ring refused.
#include "engine/server/tools/log_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine::server_program {
namespace {

TServerLogRecord Marked(uint8_t marker) {
  TServerLogRecord record{};
  record[0] = marker;
  record[kServerLogRecordSize - 1] = marker;
  return record;
}

TEST(LogRing, KeepsTheNewestRecordsOldestFirst) {
  const struct {
    size_t capacity;
    int added;
    std::vector<uint8_t> kept;  // the markers read as numbers 1, 2, ...
  } cases[] = {
      {3, 0, {}},
      {3, 2, {1, 2}},
      {3, 3, {1, 2, 3}},
      {3, 4, {2, 3, 4}},
      {3, 7, {5, 6, 7}},  // wrapped twice
      {1, 5, {5}},
      {0, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", added " << c.added);
    TLogRing ring(c.capacity);
    for (int i = 1; i <= c.added; ++i) ring.Add(Marked(static_cast<uint8_t>(i)));
    ASSERT_EQ(ring.Count(), static_cast<int32_t>(c.kept.size()));
    for (size_t n = 0; n < c.kept.size(); ++n) {
      TServerLogRecord record{};
      ASSERT_TRUE(ring.Get(static_cast<int32_t>(n + 1), record));
      EXPECT_EQ(record, Marked(c.kept[n])) << "number " << n + 1;
    }
    for (const int32_t outside : {0, -1, ring.Count() + 1, INT32_MAX, INT32_MIN}) {
      TServerLogRecord record = Marked(0xEE);
      EXPECT_FALSE(ring.Get(outside, record)) << outside;
      EXPECT_EQ(record, Marked(0xEE));
    }
  }
}

}  // namespace
}  // namespace engine::server_program
