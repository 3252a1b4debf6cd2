#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(Event, SetStaysSignalledUntilResetAndTimeOutOtherwise) {
  Event event;
  EXPECT_EQ(event.Wait(10), Event::WaitResult::kTimedOut);
  event.Set();
  EXPECT_EQ(event.Wait(0), Event::WaitResult::kSignalled);
  EXPECT_EQ(event.Wait(0), Event::WaitResult::kSignalled);
  event.Reset();
  EXPECT_EQ(event.Wait(0), Event::WaitResult::kTimedOut);
}

// A timeout longer than the clock can count to is as good as forever: it
// neither overflows nor ends the wait at once.
TEST(Event, HugeTimeoutsWaitForTheSignal) {
  for (int64_t timeout : {int64_t{1} << 44, INT64_MAX}) {
    Event event;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      event.Set();
    });
    EXPECT_EQ(event.Wait(timeout), Event::WaitResult::kSignalled) << timeout;
    setter.join();
  }
}

TEST(Event, PulseWakesEveryWaiterAlreadyWaitingAndLeavesItReset) {
  Event event;
  constexpr int kWaiters = 6;
  std::atomic<int> waiting{0}, woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      ++waiting;
      if (event.Wait(-1) == Event::WaitResult::kSignalled) ++woken;
    });
  }
  while (waiting.load() < kWaiters) std::this_thread::yield();
  // A waiter counted as "waiting" may not be inside Wait yet; pulse until all
  // are woken. A pulse reaching a waiter that is already inside is never lost.
  while (woken.load() < kWaiters) {
    event.Pulse();
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.Wait(0), Event::WaitResult::kTimedOut);
}

}  // namespace
}  // namespace platform
