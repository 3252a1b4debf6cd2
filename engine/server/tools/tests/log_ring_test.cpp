// The ring of recent log records: numbered from 1, oldest first, the oldest
// dropped once full, numbers outside the ring refused.
#include "engine/server/tools/log_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/server/log_record.h"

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

// Security records (the server's start, logins, administration changes,
// refused logins) that newer records push out of the ring are kept apart,
// before the rest and in the order they came: a flood of other lines
// cannot drop them, only newer security records of their kind can.
// Refused logins, which any peer can cause, keep to a share of their own
// (a quarter of the capacity, at least 1): past it they are counted in one
// summary record that stands first, and never push out another kind.
TEST(LogRing, KeepsSecurityRecordsPastAFloodOfOtherLines) {
  constexpr uint8_t kSummary = 0xFF;  // the summary of the refusals not kept
  const struct {
    const char* name;
    size_t capacity;
    std::vector<uint8_t> categories;  // of the records added, marked 1, 2, ...
    std::vector<uint8_t> kept;        // the markers read as numbers 1, 2, ...
    uint64_t lost = 0;                // refused logins the summary counts
  } cases[] = {
      {"start and login, then a flood", 3, {1, 6, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 8, 9, 10}},
      {"the newest security records", 2, {6, 6, 6, 6, 6, 0, 0, 0, 0}, {4, 5, 8, 9}},
      {"security records still in the ring", 3, {0, 13, 0, 14, 0}, {2, 3, 4, 5}},
      {"nothing kept", 0, {1, 6, 0}, {}},
      {"refusals past their share", 4, {1, 12, 12, 6, 13, 12, 14, 0, 0, 0, 0},
       {kSummary, 1, 4, 6, 7, 8, 9, 10, 11}, 3},
      {"a flood of refusals keeps the login and the change", 4, {6, 12, 12, 12, 12, 12, 12, 14, 12, 0, 0, 0, 0},
       {kSummary, 1, 8, 9, 10, 11, 12, 13}, 6},
      {"refusals within their share in order", 8, {12, 6, 13, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLogRing ring(c.capacity);
    for (size_t i = 0; i < c.categories.size(); ++i) {
      TServerLogRecord record = Marked(static_cast<uint8_t>(i + 1));
      record[kLogCategoryOffset] = c.categories[i];
      ring.Add(record);
    }
    ASSERT_EQ(ring.Count(), static_cast<int32_t>(c.kept.size()));
    for (size_t n = 0; n < c.kept.size(); ++n) {
      TServerLogRecord record{};
      ASSERT_TRUE(ring.Get(static_cast<int32_t>(n + 1), record));
      if (c.kept[n] != kSummary) {
        EXPECT_EQ(record, [&] {
          TServerLogRecord expected = Marked(c.kept[n]);
          expected[kLogCategoryOffset] = c.categories[c.kept[n] - 1];
          return expected;
        }()) << "number " << n + 1;
        continue;
      }
      const TLogEntry summary = ReadLogRecord(record);
      EXPECT_EQ(summary.Category, lcInvalidLogin);
      EXPECT_TRUE(summary.Message.starts_with(std::to_string(c.lost) + " older refused logins were not kept"))
          << summary.Message;
    }
    TServerLogRecord record{};
    EXPECT_FALSE(ring.Get(ring.Count() + 1, record));
  }
}

// Writers add while a reader reads, as the server's threads and the
// administration port do: every record read is whole (never half of one
// and half of another), and at the end the ring holds each writer's newest
// records in the order it added them. Run under ThreadSanitizer as well.
TEST(LogRing, WholeRecordsInOrderUnderConcurrentWriters) {
  constexpr size_t kCapacity = 50;
  constexpr int kWriters = 4;
  constexpr int kEach = 2000;
  TLogRing ring(kCapacity);
  // Byte 0: the writer; bytes 1-2: its sequence number; last byte: both again.
  auto record_of = [](int writer, int sequence) {
    TServerLogRecord record{};
    record[0] = static_cast<uint8_t>(writer);
    record[1] = static_cast<uint8_t>(sequence);
    record[2] = static_cast<uint8_t>(sequence >> 8);
    record[kServerLogRecordSize - 1] = static_cast<uint8_t>(writer * 31 + sequence);
    return record;
  };
  auto whole = [&](const TServerLogRecord& record) {
    const int sequence = record[1] | record[2] << 8;
    return record == record_of(record[0], sequence);
  };
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const int32_t count = ring.Count();
      if (count < 0 || static_cast<size_t>(count) > kCapacity) ++torn;
      for (int32_t n = 1; n <= count; ++n) {
        TServerLogRecord record{};
        if (ring.Get(n, record) && !whole(record)) ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&ring, &record_of, w] {
      for (int i = 0; i < kEach; ++i) ring.Add(record_of(w, i));
    });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);

  ASSERT_EQ(ring.Count(), static_cast<int32_t>(kCapacity));
  std::vector<int> last(kWriters, -1);
  for (int32_t n = 1; n <= ring.Count(); ++n) {
    TServerLogRecord record{};
    ASSERT_TRUE(ring.Get(n, record));
    ASSERT_TRUE(whole(record)) << "number " << n;
    ASSERT_LT(record[0], kWriters);
    const int sequence = record[1] | record[2] << 8;
    EXPECT_GT(sequence, last[record[0]]) << "number " << n;
    last[record[0]] = sequence;
  }
  // The newest record of all, written last by some writer, is kept.
  int newest_kept = 0;
  for (int w = 0; w < kWriters; ++w) newest_kept += last[w] == kEach - 1 ? 1 : 0;
  EXPECT_GE(newest_kept, 1);
}

}  // namespace
}  // namespace engine::server_program
