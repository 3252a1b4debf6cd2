// A session's cancellation flag ends its lock waits: whatever lock it waits
// for, and however long its retries would last, the wait gives up with the
// lock's own error soon after the flag is set, and a session without the
// flag set waits as before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/lock_wait.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_time.h"

namespace engine {
namespace {

using namespace std::chrono_literals;

TEST(LockWaitCancel, APauseEndsWhenTheFlagIsSet) {
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(PauseBeforeLockRetry(&cancel, 1));
  EXPECT_TRUE(PauseBeforeLockRetry(nullptr, 0));
  cancel.store(true);
  EXPECT_FALSE(PauseBeforeLockRetry(&cancel, 60000));  // at once
  cancel.store(false);
  auto paused = std::async(std::launch::async, [&] { return PauseBeforeLockRetry(&cancel, 60000); });
  std::this_thread::sleep_for(50ms);
  cancel.store(true);
  ASSERT_EQ(paused.wait_for(platform::testing::Scaled(platform::testing::kEventDeadline)), std::future_status::ready);
  EXPECT_FALSE(paused.get());
}

// A thread's stop flag ends its pauses while its scope lasts; a scope
// inside it without a flag leaves it in force, and other threads never
// see it.
TEST(LockWaitCancel, AThreadsStopFlagHoldsForItsScopeAndItsThread) {
  std::atomic<bool> stop{true};
  {
    const LockWaitStopScope outer(&stop);
    EXPECT_FALSE(PauseBeforeLockRetry(nullptr, 60000));
    {
      const LockWaitStopScope inner(nullptr);
      EXPECT_FALSE(PauseBeforeLockRetry(nullptr, 60000));
    }
    EXPECT_TRUE(std::async(std::launch::async, [] { return PauseBeforeLockRetry(nullptr, 1); }).get());
  }
  EXPECT_TRUE(PauseBeforeLockRetry(nullptr, 1));
}

// Session A holds a lock, session B waits for a conflicting one with the
// engine's default retries (about 100 s); B's flag ends the wait.
TEST(LockWaitCancel, EveryDirectoryLockWaitGivesUpOnceCancelled) {
  testing::StartedEngine engine;
  engine->TableReadLockRetryCount = engine->TableWriteLockRetryCount = engine->TableTransLockRetryCount = 32768;
  engine->TableReadLockWaitTime = engine->TableWriteLockWaitTime = engine->TableTransLockWaitTime = 3;
  platform::testing::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(TDataDirectory&)> hold;
    std::function<void(TDataDirectory&)> wait;
    TEngineErrorCode raised;
  };
  const auto table = [](TDataDirectory& d) -> TDataTableLocks& { return d.Locks()->GetTableLocks("T"); };
  const Case cases[] = {
      {"write after write", [&](TDataDirectory& d) { table(d).WriteLock(true); },
       [&](TDataDirectory& d) { table(d).WriteLock(true); }, DUVEZE_WRITELOCK},
      {"read after write", [&](TDataDirectory& d) { table(d).WriteLock(true); },
       [&](TDataDirectory& d) { table(d).ReadLock(); }, DUVEZE_READLOCK},
      {"transaction after transaction", [&](TDataDirectory& d) { table(d).TransactionLock(); },
       [&](TDataDirectory& d) { table(d).TransactionLock(); }, DUVEZE_TRANSLOCK},
      {"database transaction after a table's",
       [&](TDataDirectory& d) { table(d).TransactionLock(); },
       [&](TDataDirectory& d) { d.Locks()->TransactionLockDatabase(); }, DUVEZE_TRANSLOCK},
      {"database write after a table's read", [&](TDataDirectory& d) { table(d).ReadLock(); },
       [&](TDataDirectory& d) { d.Locks()->WriteLockDatabase(); }, DUVEZE_TRANSLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataSession& holder = engine->AddSession();
    TDataSession& waiter = engine->AddSession();
    std::atomic<bool> cancel{false};
    waiter.SetLockWaitCancel(&cancel);
    TDataDirectory& held = holder.OpenDirectory("Waits", dir.path(), false, false, false);
    TDataDirectory& waiting = waiter.OpenDirectory("Waits", dir.path(), false, false, false);
    ASSERT_FALSE(held.ReadOnly);
    c.hold(held);
    auto waited = std::async(std::launch::async, [&] { return testing::RaisedCode([&] { c.wait(waiting); }); });
    EXPECT_EQ(waited.wait_for(300ms), std::future_status::timeout);  // waiting
    cancel.store(true);
    // A bound against a hung wait only.
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waited.get(), c.raised);
    engine->RemoveSession(&waiter);
    engine->RemoveSession(&holder);
  }
}

}  // namespace
}  // namespace engine
