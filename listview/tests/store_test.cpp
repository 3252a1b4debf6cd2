#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "listview/list_error.h"
#include "listview/qv_list_items.h"

namespace listview {
namespace {

// Records what the store announces.
class RecordingSink : public TItemCountSink {
 public:
  void AnnounceItemCount(int count, bool invalidate) override {
    std::lock_guard<std::mutex> guard(lock_);
    counts.push_back(count);
    invalidates.push_back(invalidate);
  }
  std::vector<int> counts;
  std::vector<bool> invalidates;

 private:
  std::mutex lock_;
};

TEST(QvListItems, AddsFromEightThreadsAtOnceLoseNoRow) {
  RecordingSink sink;
  TQvListItems items(&sink);
  constexpr int kThreads = 8;
  constexpr int kRowsEach = 400;
  constexpr int kHalf = kRowsEach / 2;
  constexpr int kTotal = kThreads * kRowsEach;
  // Every writer adds half its rows and then waits while the reader looks at
  // the store, so the reader's checks always run between the writers' rows:
  // once with every writer paused, then while they add the rest.
  std::latch halfway(kThreads + 1);
  std::latch resume(1);
  auto add_rows = [&](int t, int from, int to) {
    for (int i = from; i < to; ++i) {
      TQvListItem* item = items.Add();
      item->Caption = "t" + std::to_string(t) + "-" + std::to_string(i);
      item->GetSubItems()->Add(std::to_string(i));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      add_rows(t, 0, kHalf);
      halfway.count_down();
      resume.wait();
      add_rows(t, kHalf, kRowsEach);
    });
  }
  int count_at_halfway = -1, row_at_halfway = -1, rows_moved = 0, counts_out_of_order = 0;
  std::thread reader([&] {
    halfway.arrive_and_wait();
    count_at_halfway = items.GetCount();
    row_at_halfway = items.FindItem(ifExactString, "t0-5", nullptr, 0, true, false);
    resume.count_down();
    // Rows are only appended: a row found stays where it is, and the count
    // never goes back or past what the writers add.
    int last = count_at_halfway;
    for (int i = 0; i < 200; ++i) {
      if (items.FindItem(ifExactString, "t0-5", nullptr, 0, true, false) != row_at_halfway) ++rows_moved;
      const int count = items.GetCount();
      if (count < last || count > kTotal) ++counts_out_of_order;
      last = count;
    }
  });
  for (auto& thread : threads) thread.join();
  reader.join();

  EXPECT_EQ(count_at_halfway, kThreads * kHalf);
  ASSERT_GE(row_at_halfway, 0);
  EXPECT_LT(row_at_halfway, kThreads * kHalf);
  EXPECT_EQ(rows_moved, 0);
  EXPECT_EQ(counts_out_of_order, 0);
  ASSERT_EQ(items.GetCount(), kTotal);
  std::set<std::string> captions;
  for (int i = 0; i < items.GetCount(); ++i) {
    captions.insert(items.GetItem(i)->Caption.Get());
    EXPECT_EQ(items.GetItem(i)->GetSubItems()->GetCount(), 1);
  }
  EXPECT_EQ(captions.size(), static_cast<size_t>(kTotal));
  // One announcement per Add; the last ones carry the full count.
  ASSERT_EQ(sink.counts.size(), static_cast<size_t>(kTotal));
  EXPECT_EQ(*std::max_element(sink.counts.begin(), sink.counts.end()), kTotal);
}

TEST(QvListItems, CaptionWrittenWhileReadIsAlwaysWhole) {
  TQvListItems items(nullptr);
  TQvListItem* item = items.Add();
  const std::string first(200, 'a');
  const std::string second(300, 'b');
  item->Caption = first;
  // The writer goes on only as far as the reader keeps up: before each run
  // of writes it waits for one more read, so reads fall between the writes
  // from the first run to the last.
  constexpr int kRuns = 200, kWritesPerRun = 100;
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int run = 0; run < kRuns; ++run) {
      while (reads.load() <= run) std::this_thread::yield();
      for (int i = 0; i < kWritesPerRun; ++i) item->Caption = (i % 2) ? first : second;
    }
    stop = true;
  });
  int torn = 0;
  while (!stop.load()) {
    const std::string read = item->Caption;
    if (read != first && read != second) ++torn;
    reads.fetch_add(1);
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

struct FindCase {
  int mode;
  std::string text;
  int start;
  bool inclusive;
  bool wrap;
  int expected;
};

TEST(QvListItems, FindItemModesStartsAndWrapAround) {
  TQvListItems items(nullptr);
  static int tag = 0;
  for (const char* caption : {"a", "Bob", "bill", "Carl", "bob"}) items.Add()->Caption = caption;
  items.GetItem(3)->Data = &tag;

  const FindCase cases[] = {
      {ifPartialString, "b", 1, false, false, 2},   // the start row is skipped; case ignored
      {ifPartialString, "b", 1, true, false, 1},    // inclusive tests the start row
      {ifPartialString, "b", 4, false, false, -1},  // nothing after the last row
      {ifPartialString, "b", 4, false, true, 1},    // wraps to the top
      {ifPartialString, "a", 0, false, false, -1},  // row 0 is never tested from start 0...
      {ifPartialString, "a", 0, false, true, -1},   // ...not even with wrap
      {ifPartialString, "a", 0, true, false, 0},
      {ifPartialString, "a", 3, true, true, 0},     // inclusive + wrap tests every row once
      {ifPartialString, "", 2, false, false, 3},    // an empty text matches the first row tested
      {ifPartialString, "billy", 0, true, true, -1},  // the caption is shorter than the text
      {ifPartialString, "b", -7, false, false, 1},  // a negative start searches from the top
      {ifPartialString, "c", 99, false, true, 3},   // a start past the end wraps over the whole list
      {ifExactString, "BOB", 0, true, false, 1},
      {ifExactString, "BOB", 1, false, false, 4},
      {ifExactString, "bo", 0, true, true, -1},
      {ifData, "", 0, true, false, 3},
      {ifNearest, "a", 0, true, true, -1},          // nearest is not supported
      {7, "a", 0, true, true, -1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " '" << c.text << "' start " << c.start
                                      << (c.inclusive ? " inclusive" : "") << (c.wrap ? " wrap" : ""));
    EXPECT_EQ(items.FindItem(c.mode, c.text, c.mode == ifData ? &tag : nullptr, c.start, c.inclusive, c.wrap),
              c.expected);
  }
  EXPECT_EQ(items.Find(1, "b", true, false, false), 2);
  EXPECT_EQ(items.Find(0, "bill", false, false, false), 2);
  EXPECT_EQ(TQvListItems(nullptr).FindItem(ifPartialString, "", nullptr, 0, true, true), -1);
}

TEST(QvListItems, UpdatesBatchAnnouncementsIntoOne) {
  RecordingSink sink;
  TQvListItems items(&sink);
  items.Add();
  ASSERT_EQ(sink.counts, std::vector<int>{1});
  EXPECT_FALSE(sink.invalidates[0]);

  items.BeginUpdate();
  items.BeginUpdate();
  for (int i = 0; i < 10; ++i) items.Add();
  items.EndUpdate();
  EXPECT_EQ(sink.counts.size(), 1u);  // the outer update is still open
  items.EndUpdate();
  ASSERT_EQ(sink.counts.size(), 2u);
  EXPECT_EQ(sink.counts[1], 11);
  EXPECT_TRUE(sink.invalidates[1]);

  // An EndUpdate without a BeginUpdate changes nothing: later Adds still
  // announce at once.
  items.EndUpdate();
  EXPECT_EQ(sink.counts.size(), 2u);
  items.Add();
  ASSERT_EQ(sink.counts.size(), 3u);
  EXPECT_EQ(sink.counts[2], 12);
}

TEST(QvListItems, ClearAnnouncesZeroAndRepaintsUnlessAnOuterUpdateIsOpen) {
  RecordingSink sink;
  TQvListItems items(&sink);
  items.Clear();
  ASSERT_EQ(sink.counts, std::vector<int>{0});
  EXPECT_TRUE(sink.invalidates[0]);

  items.Add();
  items.Add();
  items.BeginUpdate();
  items.Clear();
  EXPECT_EQ(items.GetCount(), 0);
  EXPECT_EQ(sink.counts.size(), 3u);
  items.EndUpdate();
  ASSERT_EQ(sink.counts.size(), 4u);
  EXPECT_EQ(sink.counts[3], 0);
}

TEST(QvListItems, BadIndexesRaiseTheListIndexError) {
  TQvListItems items(nullptr);
  items.Add();
  items.Add();
  try {
    items.GetItem(2);
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
  EXPECT_THROW(items.GetItem(-1), EListError);
  EXPECT_THROW(items.Exchange(0, 2), EListError);
  TQvListItem* first = items.GetItem(0);
  items.Exchange(0, 1);
  EXPECT_EQ(items.GetItem(1), first);
}

TEST(QvListItem, CheckStateFollowsTheStateIndex) {
  TQvListItems items(nullptr);
  TQvListItem* item = items.Add();
  EXPECT_EQ(item->GetStateIndex(), -1);
  EXPECT_FALSE(item->GetChecked());
  item->SetChecked(true);
  EXPECT_TRUE(item->GetChecked());
  EXPECT_EQ(item->GetStateIndex(), 1);
  item->SetChecked(false);
  EXPECT_EQ(item->GetStateIndex(), 0);
  EXPECT_FALSE(item->GetChecked());
}

TEST(QvSubItems, ImageIndexesStayBesideTheirStrings) {
  TQvSubItems subs;
  subs.Add("one");
  subs.Add("two");
  subs.Add("three");
  EXPECT_EQ(subs.GetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(subs.GetImageIndex(i), -1);
  subs.Delete(1);
  EXPECT_EQ(subs.GetCount(), 2);
  EXPECT_EQ(subs.Get(1), "three");
  EXPECT_EQ(subs.GetImageIndex(1), -1);
  EXPECT_EQ(subs.GetImageIndex(2), -1);
  EXPECT_EQ(subs.GetImageIndex(5), -1);
  EXPECT_THROW(subs.GetImageIndex(-1), EListError);
  subs.Insert(0, "zero");
  subs.Insert(3, "end");
  EXPECT_THROW(subs.Insert(6, "far"), EListError);
  EXPECT_EQ(subs.IndexOf("END"), 3);  // case ignored, as the list's searches do
  EXPECT_EQ(subs.IndexOf("none"), -1);
  subs.Clear();
  EXPECT_EQ(subs.GetCount(), 0);
  EXPECT_EQ(subs.GetImageIndex(0), -1);
}

TEST(ThreadStringList, ConcurrentInsertsAndDeletesKeepTheListWhole) {
  TQvSubItems subs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&subs, t] {
      for (int i = 0; i < 500; ++i) {
        subs.Insert(0, std::to_string(t));
        if (i % 3 == 0) subs.Delete(0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const int expected = 4 * (500 - 167);
  EXPECT_EQ(subs.GetCount(), expected);
  EXPECT_EQ(subs.GetImageIndex(expected - 1), -1);
  EXPECT_THROW(subs.SetCapacity(expected - 1), EListError);
}

}  // namespace
}  // namespace listview
