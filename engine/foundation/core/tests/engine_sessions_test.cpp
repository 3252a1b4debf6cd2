#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/engine_session.h"
#include "platform/testing/test_time.h"

namespace engine {

// The engine hands hooks a TDataSession&; here the fake plays that part.
class TDataSession {
 public:
  virtual ~TDataSession() = default;
};

namespace {

class FakeSession : public TEngineSession, public TDataSession {
 public:
  FakeSession(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~FakeSession() override {
    if (on_free) on_free();
    log_.push_back("free " + name_);
  }
  TDataSession& DataSession() override { return *this; }
  bool LocalCaller() const override { return local_caller_; }
  void SetLocalCaller(bool flag) override { local_caller_ = flag; }

  // Runs as the session is freed (where its databases close).
  std::function<void()> on_free;

 private:
  std::vector<std::string>& log_;
  std::string name_;
  bool local_caller_ = false;
};

class EngineSessions : public ::testing::Test {
 protected:
  EngineSessions() {
    engine_.SetSessionFactory([this](TDataEngine&) -> std::unique_ptr<TEngineSession> {
      return std::make_unique<FakeSession>(log_, "s" + std::to_string(++made_));
    });
  }
  FakeSession& Add() { return dynamic_cast<FakeSession&>(engine_.AddSession()); }

  std::vector<std::string> log_;
  int made_ = 0;
  TDataEngine engine_;
};

TEST_F(EngineSessions, AddRemoveAndFreeAll) {
  FakeSession& s1 = Add();
  Add();
  FakeSession& s3 = Add();
  EXPECT_EQ(engine_.SessionCount(), 3u);
  FakeSession stranger(log_, "stranger");
  engine_.RemoveSession(&stranger);  // not listed: nothing happens
  engine_.RemoveSession(nullptr);
  EXPECT_EQ(engine_.SessionCount(), 3u);
  EXPECT_TRUE(log_.empty());
  engine_.RemoveSession(&s1);
  EXPECT_EQ(log_, std::vector<std::string>{"free s1"});
  (void)s3;
  engine_.FreeSessions();  // the last one first
  EXPECT_EQ(log_, (std::vector<std::string>{"free s1", "free s3", "free s2"}));
  EXPECT_EQ(engine_.SessionCount(), 0u);
}

// A session that is freed closes its databases, and a close may wait for a
// lock that a session of another thread holds; that thread may need the
// session list before it lets go (a server runs every session on a thread
// of its own). The freeing thread must not hold the list meanwhile, or the
// two wait on each other. The close here waits, at most ten seconds, for
// another thread to add a session and count the list.
TEST_F(EngineSessions, AClosingSessionLeavesTheListToOtherThreads) {
  struct Way {
    const char* name;
    std::function<void(FakeSession&)> free;
  };
  const Way ways[] = {
      {"RemoveSession", [&](FakeSession& session) { engine_.RemoveSession(&session); }},
      {"FreeSessions", [&](FakeSession&) { engine_.FreeSessions(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    FakeSession& waiting = Add();
    bool other_went_on = false;
    std::thread other;
    waiting.on_free = [&] {
      std::promise<void> done;
      std::future<void> went_on = done.get_future();
      other = std::thread([&, done = std::move(done)]() mutable {
        engine_.AddSession();
        engine_.SessionCount();
        done.set_value();
      });
      other_went_on = went_on.wait_for(platform::testing::Scaled(platform::testing::kEventDeadline)) ==
                      std::future_status::ready;
    };
    way.free(waiting);
    other.join();  // once the list is free, the other thread ends either way
    EXPECT_TRUE(other_went_on);
    engine_.FreeSessions();
    EXPECT_EQ(engine_.SessionCount(), 0u);
  }
}

TEST_F(EngineSessions, TheEngineFreesItsSessionsWhenDestroyed) {
  {
    TDataEngine engine;
    engine.SetSessionFactory([this](TDataEngine&) -> std::unique_ptr<TEngineSession> {
      return std::make_unique<FakeSession>(log_, "owned");
    });
    engine.AddSession();
  }
  EXPECT_EQ(log_, std::vector<std::string>{"free owned"});
}

TEST(EngineSessionsWithoutFactory, AddSessionIsRefused) {
  TDataEngine engine;
  EXPECT_THROW(engine.AddSession(), std::logic_error);
  EXPECT_EQ(engine.SessionCount(), 0u);
}

// The dispatch sees the session marked as driven by the engine's own code;
// the mark goes afterwards, also after a throw, unless it was there before.
TEST_F(EngineSessions, DispatchMarksTheSessionAsLocalCallerForTheCall) {
  FakeSession& s = Add();
  std::vector<bool> seen;
  bool fail = false;
  engine_.SetTriggerDispatch([&](uint8_t, TDataSession& session, uint8_t*, TDataCursor&, TDataDirectory&) {
    seen.push_back(dynamic_cast<FakeSession&>(session).LocalCaller());
    if (fail) throw std::runtime_error("trigger failed");
  });
  engine_.SetRecordErrorDispatch(
      [&](uint8_t, TDataSession& session, std::exception_ptr, uint8_t*, TDataCursor&, TDataDirectory&) -> uint8_t {
        seen.push_back(dynamic_cast<FakeSession&>(session).LocalCaller());
        return 2;
      });
  auto& cursor = *reinterpret_cast<TDataCursor*>(&s);  // never used by the engine
  auto& directory = *reinterpret_cast<TDataDirectory*>(&s);

  engine_.DoTrigger(0, s, nullptr, cursor, directory);
  EXPECT_FALSE(s.LocalCaller());
  fail = true;
  EXPECT_THROW(engine_.DoTrigger(1, s, nullptr, cursor, directory), std::runtime_error);
  EXPECT_FALSE(s.LocalCaller());
  s.SetLocalCaller(true);
  EXPECT_THROW(engine_.DoTrigger(1, s, nullptr, cursor, directory), std::runtime_error);
  EXPECT_TRUE(s.LocalCaller());
  EXPECT_EQ(engine_.DoRecordError(0, s, nullptr, nullptr, cursor, directory), 2);
  EXPECT_TRUE(s.LocalCaller());
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true, true}));

  engine_.SetRecordErrorDispatch(nullptr);
  EXPECT_EQ(engine_.DoRecordError(0, s, nullptr, nullptr, cursor, directory), 0);
}

TEST_F(EngineSessions, ServerProceduresRunOnlyInAServerEngine) {
  FakeSession& s = Add();
  int calls = 0;
  engine_.SetOnServerProcedure([&](TDataSession& session, const std::string& name, TServerProcedureParams&) {
    EXPECT_EQ(name, "Purge");
    EXPECT_TRUE(dynamic_cast<FakeSession&>(session).LocalCaller());
    ++calls;
  });
  auto& params = *reinterpret_cast<TServerProcedureParams*>(&s);  // never used by the engine
  engine_.DoServerProcedure(s, "Purge", params);
  EXPECT_EQ(calls, 0);
  engine_.ServerEngine = true;
  engine_.DoServerProcedure(s, "Purge", params);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(s.LocalCaller());
}

}  // namespace
}  // namespace engine
