#include "engine/foundation/core/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/testing/gate.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using platform::testing::Gate;

// Counts handler calls and lets a test wait for a number of them.
class FireCounter {
 public:
  void Hit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // False when `n` calls did not come within a generous time.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};


// Lets as much worker time pass as `ticks` calls of a 1 ms timer take: a
// stopped timer that still ran would fire about as often meanwhile. Waiting
// by counts instead of a fixed sleep keeps the check meaningful on a slow or
// loaded machine.
void WaitWitnessTicks(int ticks) {
  FireCounter witnessed;
  TThreadTimer witness;
  witness.SetInterval(1);
  witness.SetOnTimer([&](TThreadTimer&) { witnessed.Hit(); });
  witness.SetEnabled(true);
  ASSERT_TRUE(witnessed.WaitFor(ticks));
}

// What a handler touches is declared before the timer, so that it outlives
// the timer's workers.

TEST(ThreadTimer, RunsOnlyWithIntervalEnabledAndHandler) {
  FireCounter fired;
  std::atomic<TThreadTimer*> argument{nullptr};
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());

  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer& t) {
    argument = &t;
    fired.Hit();
  });
  WaitWitnessTicks(5);
  EXPECT_EQ(fired.Count(), 0);  // not enabled

  timer.SetEnabled(true);
  ASSERT_TRUE(fired.WaitFor(3));
  EXPECT_EQ(argument.load(), &timer);

  // A stop lets a call already decided finish, so at most one more comes.
  timer.SetInterval(0);  // stops it
  const int stopped_at = fired.Count();
  WaitWitnessTicks(10);
  EXPECT_LE(fired.Count(), stopped_at + 1);

  timer.SetInterval(1);  // back on
  ASSERT_TRUE(fired.WaitFor(stopped_at + 3));

  timer.SetOnTimer(nullptr);  // no handler: stops as well
  const int cleared_at = fired.Count();
  WaitWitnessTicks(10);
  EXPECT_LE(fired.Count(), cleared_at + 1);
}

TEST(ThreadTimer, HandlerRunsOnTheWorkerThread) {
  FireCounter fired;
  std::atomic<bool> on_caller_thread{false};
  const std::thread::id caller = std::this_thread::get_id();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer&) {
    if (std::this_thread::get_id() == caller) on_caller_thread = true;
    fired.Hit();
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(fired.WaitFor(2));
  EXPECT_FALSE(on_caller_thread);
}

TEST(ThreadTimer, StopWhileFiringNeitherWaitsNorFiresAgain) {
  FireCounter entered;
  Gate gate;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer&) {
    entered.Hit();
    gate.Wait();
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(entered.WaitFor(1));
  timer.SetEnabled(false);  // returns while the handler still runs
  gate.Open();
  WaitWitnessTicks(10);
  EXPECT_EQ(entered.Count(), 1);
}

TEST(ThreadTimer, DestroyWhileFiringWaitsForTheHandler) {
  FireCounter entered;
  std::atomic<bool> handler_done{false};
  auto timer = std::make_unique<TThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer&) {
    entered.Hit();
    std::this_thread::sleep_for(20ms);
    handler_done = true;
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(entered.WaitFor(1));
  timer.reset();
  EXPECT_TRUE(handler_done);
}

TEST(ThreadTimer, DestroyWhileAStoppedWorkerIsStillFiring) {
  // A change replaces the worker without waiting; destruction must still
  // wait for the replaced worker's handler.
  FireCounter entered;
  Gate gate;
  std::atomic<int> running{0};
  auto timer = std::make_unique<TThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer&) {
    ++running;
    entered.Hit();
    gate.Wait();
    --running;
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(entered.WaitFor(1));
  timer->SetInterval(2);  // the first worker is stopped, still in its handler
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.Open();
  });
  timer.reset();
  EXPECT_EQ(running.load(), 0);
  opener.join();
}

TEST(ThreadTimer, HandlerMayDestroyItsOwnTimer) {
  // The worker outlives the test's view of it (it is not joined), so the
  // handler reports through atomics only.
  static std::atomic<int> calls{0};
  static std::atomic<bool> deleted{false};
  calls = 0;  // statics outlive one run of the test (--gtest_repeat)
  deleted = false;
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([](TThreadTimer& self) {
    ++calls;
    delete &self;
    deleted = true;
  });
  timer->SetEnabled(true);
  for (int i = 0; i < 10000 && !deleted; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(deleted);
  WaitWitnessTicks(10);
  EXPECT_EQ(calls.load(), 1);
}

TEST(ThreadTimer, HandlerMayChangeItsOwnTimer) {
  FireCounter fired;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer& self) {
    fired.Hit();
    self.SetEnabled(false);
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(fired.WaitFor(1));
  WaitWitnessTicks(10);
  EXPECT_EQ(fired.Count(), 1);
  EXPECT_FALSE(timer.Enabled());
}

TEST(ThreadTimer, RapidChangesLeaveOneWorkingWorkerAndDestructionStopsAll) {
  // Every change replaces the worker while earlier ones may be firing; in the
  // end exactly the last settings run, and destruction leaves no worker that
  // calls the handler again.
  FireCounter fired;
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> running{0};
    auto handler = [&](TThreadTimer&) {
      ++running;
      fired.Hit();
      --running;
    };
    {
      TThreadTimer timer;
      timer.SetInterval(1);
      timer.SetOnTimer(handler);
      for (int i = 0; i < 50; ++i) {
        timer.SetEnabled(i % 3 != 0);
        timer.SetInterval(1 + i % 2);
        if (i % 7 == 0) timer.SetOnTimer(handler);
      }
      timer.SetEnabled(false);
      const int before = fired.Count();
      timer.SetEnabled(true);
      ASSERT_TRUE(fired.WaitFor(before + 3));  // the last worker runs
    }
    const int destroyed_at = fired.Count();
    EXPECT_EQ(running.load(), 0);  // destruction waited for every handler
    WaitWitnessTicks(10);
    EXPECT_EQ(fired.Count(), destroyed_at);
  }
}

}  // namespace
}  // namespace engine
