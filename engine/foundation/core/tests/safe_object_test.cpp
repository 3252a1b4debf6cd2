#include "engine/foundation/core/safe_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace engine {
namespace {

class Cursor : public TSafeObject {
 public:
  int value = 7;
};
class Statement : public TSafeObject {};

TEST(SafeObject, ValidOnlyWhileAlive) {
  EXPECT_FALSE(TSafeObject::IsValid(nullptr));
  auto* cursor = new Cursor;
  const TSafeObject::THandle handle = cursor->Handle();
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(TSafeObject::IsValid(cursor));
  EXPECT_EQ(TSafeObject::FromHandle(handle), cursor);
  delete cursor;
  // The test reads nothing of the freed object; AddressSanitizer would
  // report it if it did.
  EXPECT_FALSE(TSafeObject::IsValid(cursor));
  EXPECT_EQ(TSafeObject::FromHandle(handle), nullptr);
}

TEST(SafeObject, ForeignPointersAndHandlesAreRefused) {
  int not_an_object = 0;
  EXPECT_FALSE(TSafeObject::IsValid(reinterpret_cast<const TSafeObject*>(&not_an_object)));
  EXPECT_EQ(TSafeObject::FromHandle(0), nullptr);
  EXPECT_EQ(TSafeObject::FromHandle(0xFFFFFFFFu), nullptr);

  Cursor cursor;
  Statement statement;
  EXPECT_EQ(TSafeObject::FromHandleAs<Cursor>(cursor.Handle()), &cursor);
  EXPECT_EQ(TSafeObject::FromHandleAs<Cursor>(statement.Handle()), nullptr);
  // The same slot with another generation is not the object.
  EXPECT_EQ(TSafeObject::FromHandle(cursor.Handle() ^ (1u << 20)), nullptr);
}

TEST(SafeObject, StaleHandleStaysRefusedWhileItsSlotIsReused) {
  auto first = std::make_unique<Cursor>();
  const TSafeObject::THandle stale = first->Handle();
  first.reset();
  // Make and destroy many objects; each live one has a handle of its own and
  // none of them answers to the stale handle.
  std::set<TSafeObject::THandle> seen;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<Cursor>> batch;
    for (int i = 0; i < 500; ++i) batch.push_back(std::make_unique<Cursor>());
    for (const auto& c : batch) {
      EXPECT_TRUE(seen.insert(c->Handle()).second);
      EXPECT_NE(c->Handle(), stale);
    }
    EXPECT_EQ(TSafeObject::FromHandle(stale), nullptr);
  }
}

TEST(SafeObject, RegistryIsSafeAcrossThreads) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failed] {
      for (int i = 0; i < 2000; ++i) {
        auto c = std::make_unique<Cursor>();
        const TSafeObject* raw = c.get();
        const TSafeObject::THandle handle = c->Handle();
        if (!TSafeObject::IsValid(raw) || TSafeObject::FromHandle(handle) != raw) failed = true;
        c.reset();
        if (TSafeObject::FromHandle(handle) != nullptr) failed = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace engine
