// TLoginThrottle on its own, with time passed in: the delays it earns,
// how parallel attempts queue, what it refuses, who it leaves alone, how
// it forgets, and that its tables stay bounded; then the server: many
// guessers on parallel raw connections get their passwords checked only
// now and then, while a login from another address goes straight in.
#include "engine/server/login_throttle.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "engine/server/tests/admin_fixture.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using Decision = TLoginThrottle::TDecision;
using Clock = TLoginThrottle::Clock;

// Free 3 failures, then 100 ms doubling up to 1 s.
TLoginThrottleSettings Small() {
  TLoginThrottleSettings settings;
  settings.FreeFailures = 3;
  settings.BaseDelay = 100ms;
  settings.MaxDelay = 1000ms;
  settings.ForgetAfter = 60s;
  settings.MaxEntries = 8;
  return settings;
}

// `count` checked failures of `user` from `address` from `start` on, each
// a second after the one before, so none waits; the time of the last.
Clock::time_point Fail(TLoginThrottle& throttle, std::string_view address, std::string_view user, int count,
                       Clock::time_point start) {
  Clock::time_point at = start;
  for (int i = 0; i < count; ++i) {
    at = start + i * 1000ms;
    const TLoginThrottle::TTicket ticket = throttle.Admit(address, user, at);
    EXPECT_EQ(ticket.Decision, Decision::kAdmitted);
    throttle.Finish(ticket, false, at);
  }
  return at;
}

TEST(LoginThrottle, TheDelayGrowsByDoublingUpToTheMaximum) {
  TLoginThrottle throttle(Small());
  const struct {
    uint32_t failures;
    std::chrono::milliseconds delay;
  } cases[] = {{0, 0ms},   {3, 0ms},    {4, 100ms},   {5, 200ms},    {6, 400ms},
               {7, 800ms}, {8, 1000ms}, {9, 1000ms},  {100, 1000ms}, {UINT32_MAX, 1000ms}};
  for (const auto& c : cases) EXPECT_EQ(throttle.DelayFor(c.failures), c.delay) << c.failures;
}

TEST(LoginThrottle, AGuessAfterAFailureWaitsWhatIsLeftOfTheDelay) {
  TLoginThrottle throttle(Small());
  const Clock::time_point last = Fail(throttle, "10.0.0.1", "carol", 4, Clock::now());
  const TLoginThrottle::TTicket soon = throttle.Admit("10.0.0.1", "", last + 30ms);
  EXPECT_EQ(soon.Decision, Decision::kDelayed);
  EXPECT_EQ(soon.Wait, 70ms);
  TLoginThrottle other(Small());
  const Clock::time_point other_last = Fail(other, "10.0.0.1", "carol", 4, Clock::now());
  const TLoginThrottle::TTicket late = other.Admit("10.0.0.1", "", other_last + 150ms);
  EXPECT_EQ(late.Decision, Decision::kAdmitted);
  EXPECT_EQ(late.Wait, 0ms);
}

TEST(LoginThrottle, ParallelGuessesFromOneAddressQueueAndPastTheMaximumAreRefused) {
  TLoginThrottle throttle(Small());
  const Clock::time_point last = Fail(throttle, "10.0.0.1", "", 5, Clock::now());  // a delay of 200 ms
  // Twenty guesses arrive together (different user names): each takes the
  // next slot, 200 ms apart; those whose wait would pass 1 s are refused
  // unchecked after waiting the full second.
  std::vector<std::chrono::milliseconds> waits;
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    const TLoginThrottle::TTicket ticket = throttle.Admit("10.0.0.1", "user" + std::to_string(i), last);
    if (ticket.Decision == Decision::kRefused) {
      ++refused;
      EXPECT_EQ(ticket.Wait, 1000ms);
    } else {
      EXPECT_EQ(ticket.Decision, Decision::kDelayed);
      waits.push_back(ticket.Wait);
    }
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms, 600ms, 800ms, 1000ms}));
  EXPECT_EQ(refused, 15);
  const TLoginThrottle::TStats stats = throttle.Stats();
  EXPECT_EQ(stats.Admitted, 5u);  // the five failures
  EXPECT_EQ(stats.Delayed, 5u);
  EXPECT_EQ(stats.Refused, 15u);
  EXPECT_EQ(stats.Failures, 5u);
}

TEST(LoginThrottle, OthersAreLeftAloneAndTheNamesOwnerIsDelayedNeverRefused) {
  TLoginThrottle throttle(Small());
  const Clock::time_point last = Fail(throttle, "10.0.0.1", "carol", 20, Clock::now());
  struct Case {
    const char* name;
    const char* address;
    const char* user;
    Decision decision;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"another address, another user", "10.0.0.2", "dave", Decision::kAdmitted, 0ms},
      {"another address, no user", "10.0.0.2", "", Decision::kAdmitted, 0ms},
      {"the user from another address", "10.0.0.3", "carol", Decision::kDelayed, 1000ms},
      {"the user in another case", "10.0.0.4", "CAROL", Decision::kDelayed, 1000ms},
      {"the user once more", "10.0.0.5", "Carol", Decision::kDelayed, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoginThrottle::TTicket ticket = throttle.Admit(c.address, c.user, last);
    EXPECT_EQ(ticket.Decision, c.decision);
    EXPECT_EQ(ticket.Wait, c.wait);
  }
  // A right password clears the name; the address keeps its failures: of
  // two attempts together, the second waits a whole delay.
  const Clock::time_point then = last + 5s;
  const TLoginThrottle::TTicket right = throttle.Admit("10.0.0.6", "carol", then);
  throttle.Finish(right, true, then);
  EXPECT_EQ(throttle.Stats().Successes, 1u);
  EXPECT_EQ(throttle.Admit("10.0.0.7", "carol", then).Decision, Decision::kAdmitted);
  EXPECT_EQ(throttle.Admit("10.0.0.7", "carol", then).Decision, Decision::kAdmitted);
  EXPECT_EQ(throttle.Admit("10.0.0.1", "dave", then).Wait, 0ms);
  EXPECT_EQ(throttle.Admit("10.0.0.1", "dave", then).Wait, 1000ms);
}

TEST(LoginThrottle, QuietKeysAreForgotten) {
  TLoginThrottle throttle(Small());
  const Clock::time_point last = Fail(throttle, "10.0.0.1", "carol", 10, Clock::now());
  // Still known after 59 s: two attempts together, the second waits.
  EXPECT_EQ(throttle.Admit("10.0.0.1", "", last + 59s).Wait, 0ms);
  EXPECT_EQ(throttle.Admit("10.0.0.1", "", last + 59s).Wait, 1000ms);
  // Forgotten 60 s after the last failure, the name as well.
  EXPECT_EQ(throttle.Admit("10.0.0.1", "carol", last + 61s).Wait, 0ms);
  EXPECT_EQ(throttle.Admit("10.0.0.1", "carol", last + 61s).Wait, 0ms);
  EXPECT_EQ(throttle.AddressCount(), 0u);
  EXPECT_EQ(throttle.UserNameCount(), 0u);
}

TEST(LoginThrottle, TheTablesKeepTheNewestKeysUpToTheirSize) {
  TLoginThrottleSettings settings = Small();
  settings.ForgetAfter = std::chrono::hours(1);
  TLoginThrottle throttle(settings);
  // A hundred addresses and names fail in turn: eight of each are kept,
  // the newest; the oldest went first.
  Clock::time_point last = Clock::now();
  for (int i = 0; i < 100; ++i) {
    last = Fail(throttle, "10.1.0." + std::to_string(i), "name" + std::to_string(i), 5, last + 1s);
    EXPECT_LE(throttle.AddressCount(), 8u);
    EXPECT_LE(throttle.UserNameCount(), 8u);
  }
  EXPECT_EQ(throttle.AddressCount(), 8u);
  EXPECT_EQ(throttle.UserNameCount(), 8u);
  // A known key queues two attempts made together; a forgotten one not.
  const auto known = [&](std::string_view address, std::string_view user) {
    throttle.Admit(address, user, last);
    return throttle.Admit(address, user, last).Wait > 0ms;
  };
  EXPECT_FALSE(known("10.1.0.0", ""));
  EXPECT_FALSE(known("", "name0"));
  EXPECT_FALSE(known("10.1.0.91", ""));
  EXPECT_TRUE(known("10.1.0.92", ""));  // the eighth newest
  EXPECT_TRUE(known("10.1.0.99", ""));
  EXPECT_FALSE(known("", "name91"));
  EXPECT_TRUE(known("", "name92"));
}

TEST(LoginThrottle, ManyThreadsCountEveryAttemptOnce) {
  TLoginThrottle throttle(Small());
  constexpr int kThreads = 8;
  constexpr int kAttempts = 200;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kAttempts; ++i) {
        const Clock::time_point now = Clock::now();
        const TLoginThrottle::TTicket ticket =
            throttle.Admit("10.2.0." + std::to_string((t + i) % 12), "user" + std::to_string(i % 10), now);
        throttle.Finish(ticket, i % 7 == 0, now);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const TLoginThrottle::TStats stats = throttle.Stats();
  EXPECT_EQ(stats.Admitted + stats.Delayed + stats.Refused, uint64_t{kThreads * kAttempts});
  EXPECT_EQ(stats.Failures + stats.Successes + stats.Refused, uint64_t{kThreads * kAttempts});
  EXPECT_LE(throttle.AddressCount(), 8u);
  EXPECT_LE(throttle.UserNameCount(), 8u);
}

// --- The server ---------------------------------------------------------------------------

using server_test::AdminFixture;
using server_test::ConnectFrom;
using server_test::RawClient;

class LoginGuessingTest : public AdminFixture {
 protected:
  // One wrong login of carol on each of `count` new connections of the
  // main or the administration port, all at once; every answer must be
  // that of a wrong password.
  void GuessAtOnce(bool admin, int count) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<RawClient>(engine_, admin ? admin_port_ : port_));
      clients.back()->Encrypted = admin;
      ASSERT_EQ(clients.back()->Connect(), 0);
    }
    std::latch start(count);
    std::vector<int> codes(static_cast<size_t>(count), -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        codes[static_cast<size_t>(i)] = clients[static_cast<size_t>(i)]->Login("carol", "guess" + std::to_string(i));
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int code : codes) EXPECT_EQ(code, DUVEZE_REMOTEINVLOGIN);
    clients.clear();
    // The administration port holds few connections: let these go first.
    EXPECT_TRUE(ServerFixture::Eventually([&] { return !admin || server_->GetAdminSessionCount() == 0; }));
  }
};

TEST_F(LoginGuessingTest, ParallelGuessersAreCheckedOnlyNowAndThenWhileAnotherAddressLogsIn) {
  TLoginThrottleSettings settings;
  settings.FreeFailures = 3;
  settings.BaseDelay = 1000ms;
  settings.MaxDelay = 1000ms;
  TLoginThrottle& throttle = server_->LoginThrottle();
  throttle.SetSettings(settings);
  ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 100; });
  // The guessers all come from one address at once, before they log in.
  server_->SetMaxPreLoginPerAddress(100);

  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin port" : "main port");
    const int guessers = admin ? 12 : 30;
    // A first wave of guesses at once (on the main port they find no
    // failure yet and are all checked).
    GuessAtOnce(admin, guessers);
    const TLoginThrottle::TStats first = throttle.Stats();

    // The second wave: the address is delayed now. Only the slot at hand is
    // checked (a straggler on a slow machine may find the next); the rest
    // wait the longest delay and are answered unchecked.
    // (A jthread: an assertion failing below still joins it.)
    std::jthread second([&] { GuessAtOnce(admin, guessers); });
    // Meanwhile a right password from another address goes in, and so
    // does the owner of the guessed name, delayed at most but checked.
    ASSERT_TRUE(ServerFixture::Eventually([&] { return throttle.Stats().Refused > first.Refused; }));
    const TLoginThrottle::TStats during = throttle.Stats();
    RawClient other(engine_, ConnectFrom("127.0.0.2", port_));
    ASSERT_EQ(other.Connect(), 0);
    EXPECT_EQ(other.Login("bob", "pass"), 0);
    EXPECT_GE(throttle.Stats().Admitted, during.Admitted + 1);
    RawClient owner(engine_, ConnectFrom("127.0.0.3", port_));
    ASSERT_EQ(owner.Connect(), 0);
    EXPECT_EQ(owner.Login("carol", "word"), 0);
    second.join();

    const TLoginThrottle::TStats after = throttle.Stats();
    EXPECT_LE(after.Failures - first.Failures, 3u);
    EXPECT_GE(after.Refused - first.Refused, static_cast<uint64_t>(guessers - 3));
    EXPECT_EQ(after.Successes - first.Successes, 2u);
    // The refusals the throttle made without a check say so in the log.
    const std::string unchecked = std::string(admin ? "Invalid admin login" : "Invalid login") +
                                  " - too many failed logins, not checked";
    EXPECT_GE(LogCount(unchecked), static_cast<size_t>(after.Refused - first.Refused));
    for (RawClient* client : {&owner, &other}) {
      client->Send(REQUEST_LOGOUT);
      ASSERT_TRUE(client->ClosedByServer());
    }
  }
}

}  // namespace
}  // namespace engine
