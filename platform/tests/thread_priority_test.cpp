#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

// The thread that lowers itself goes below the process; the others keep
// their priority, and a second call changes nothing.
TEST(ThreadPriority, OnlyTheCallingThreadGoesBelowNormal) {
  const int before = CurrentThreadNice();
  int lowered = 0, again = 0;
  bool done = false;
  std::thread worker([&] {
    done = LowerCurrentThreadPriority();
    lowered = CurrentThreadNice();
    LowerCurrentThreadPriority();
    again = CurrentThreadNice();
  });
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(lowered, std::min(before + kBelowNormalNiceStep, 19));
  EXPECT_EQ(again, lowered);
  EXPECT_EQ(CurrentThreadNice(), before);
}

}  // namespace
}  // namespace platform
