// TLoginThrottle on its own, with time passed in: the delays it earns,
// how parallel attempts queue, what it refuses, who it leaves alone, how
// it forgets, and that its tables stay bounded; then the server: many
// guessers on parallel raw connections get their passwords checked only
// now and then, while a login from another address goes straight in.
#include "engine/server/login_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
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

TEST(LoginThrottle, ParallelGuessesFromOneAddressQueueAndPastTheMaximumAreRefusedAtOnce) {
  TLoginThrottle throttle(Small());
  const Clock::time_point last = Fail(throttle, "10.0.0.1", "", 5, Clock::now());  // a delay of 200 ms
  // Twenty guesses arrive together (different user names): each takes the
  // next slot, and each one under way counts as a failure to come, so the
  // spacing doubles (200, 400, 800 ms); those whose wait would pass 1 s
  // are refused unchecked at once, saying when the queue has room.
  std::vector<std::chrono::milliseconds> waits;
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    const TLoginThrottle::TTicket ticket = throttle.Admit("10.0.0.1", "user" + std::to_string(i), last);
    if (ticket.Decision == Decision::kRefused) {
      ++refused;
      EXPECT_EQ(ticket.Wait, 0ms);
      EXPECT_EQ(ticket.RefusedBy, TLoginThrottle::TRefusedBy::kAddress);
      EXPECT_EQ(ticket.RetryAfter, 600ms);  // the queue reaches 1.6 s
    } else {
      EXPECT_EQ(ticket.Decision, Decision::kDelayed);
      waits.push_back(ticket.Wait);
    }
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms}));
  EXPECT_EQ(refused, 17);
  const TLoginThrottle::TStats stats = throttle.Stats();
  EXPECT_EQ(stats.Admitted, 5u);  // the five failures
  EXPECT_EQ(stats.Delayed, 3u);
  EXPECT_EQ(stats.Refused, 17u);
  EXPECT_EQ(stats.Failures, 5u);
}

// Guesses that arrive together find no failures yet: the attempts under way
// count, so the free ones are used up by the first few, not by all.
TEST(LoginThrottle, GuessesArrivingTogetherDoNotAllFindTheKeyFree) {
  TLoginThrottle throttle(Small());
  const Clock::time_point now = Clock::now();
  int admitted = 0;
  for (int i = 0; i < 50; ++i) {
    const TLoginThrottle::TTicket ticket = throttle.Admit("10.0.5." + std::to_string(i), "carol", now);
    admitted += ticket.Decision == Decision::kAdmitted ? 1 : 0;
  }
  // The free ones (failures 0 to 3 expected), then the first delayed slot
  // at once; every later one queues or is refused.
  EXPECT_EQ(admitted, 5);
}

TEST(LoginThrottle, OthersAreLeftAloneAndAGuessedNameIsCheckedOncePerDelay) {
  TLoginThrottle throttle(Small());
  // carol logged in from 10.0.0.9 once, before the guessing began.
  const Clock::time_point start = Clock::now();
  throttle.Finish(throttle.Admit("10.0.0.9", "carol", start), true, start);
  const Clock::time_point last = Fail(throttle, "10.0.0.1", "carol", 20, start + 1s);
  struct Case {
    const char* name;
    const char* address;
    const char* user;
    Decision decision;
    std::chrono::milliseconds wait;
    TLoginThrottle::TRefusedBy refused_by = TLoginThrottle::TRefusedBy::kNone;
  };
  const Case cases[] = {
      {"another address, another user", "10.0.0.2", "dave", Decision::kAdmitted, 0ms},
      {"another address, no user", "10.0.0.2", "", Decision::kAdmitted, 0ms},
      {"the name from another address takes the name's slot", "10.0.0.3", "carol", Decision::kDelayed, 1000ms},
      {"in another case the next slot is too far", "10.0.0.4", "CAROL", Decision::kRefused, 0ms,
       TLoginThrottle::TRefusedBy::kUserName},
      {"and again", "10.0.0.5", "Carol", Decision::kRefused, 0ms, TLoginThrottle::TRefusedBy::kUserName},
      {"its owner's known address queues apart", "10.0.0.9", "carol", Decision::kAdmitted, 0ms},
      {"a second attempt from there waits a delay", "10.0.0.9", "carol", Decision::kDelayed, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLoginThrottle::TTicket ticket = throttle.Admit(c.address, c.user, last);
    EXPECT_EQ(ticket.Decision, c.decision);
    EXPECT_EQ(ticket.Wait, c.wait);
    EXPECT_EQ(ticket.RefusedBy, c.refused_by);
    throttle.Cancel(ticket, last);
  }
  // A right password leaves the name slowed for everyone else (the
  // guessers get no fresh start), and makes its address one of the
  // owner's: attempts from there queue apart. The guessing address keeps
  // its failures: of two attempts together, the second waits a delay.
  const Clock::time_point then = last + 5s;
  const TLoginThrottle::TTicket right = throttle.Admit("10.0.0.6", "carol", then);
  throttle.Finish(right, true, then);
  EXPECT_EQ(throttle.Stats().Successes, 2u);
  EXPECT_EQ(throttle.Admit("10.0.0.7", "carol", then).Wait, 1000ms);
  EXPECT_EQ(throttle.Admit("10.0.0.8", "carol", then).Decision, Decision::kRefused);
  EXPECT_EQ(throttle.Admit("10.0.0.6", "carol", then).Decision, Decision::kAdmitted);
  EXPECT_EQ(throttle.Admit("10.0.0.1", "dave", then).Wait, 0ms);
  EXPECT_EQ(throttle.Admit("10.0.0.1", "dave", then).Wait, 1000ms);
}

// Guessers try without pause for ten minutes (each attempt ends a moment
// after its wait); the owner of the guessed name logs in now and then from
// the address it used before. Each row fills a table of the throttle first
// (fails closed: a key a full table cannot keep is the most slowed, never
// free) or puts guessers behind the owner's address (one NAT). What is
// counted (one name's checks, or one address's) is checked at most once per
// delay once the delay has grown, a handful of times a minute in all; the
// owner is never refused and never waits past the longest delay.
TEST(LoginThrottle, GuessesAreCheckedOncePerDelayWhateverCameBefore) {
  using Guess = std::pair<std::string, std::string>;  // address, user name
  struct Case {
    const char* name;
    // Slowed keys made before the guessing began (64 fill a table).
    int junk_names;
    int junk_addresses;
    // The i-th guess of a run, and whether its check is counted.
    std::function<Guess(int)> guess;
    std::function<bool(const Guess&)> counted;
    int fill_failures = 4;  // on each junk key
  };
  const auto carol_from_many = [](int i) {
    return Guess{"10.8." + std::to_string(i % 200 / 100) + "." + std::to_string(i % 100), "carol"};
  };
  const auto is_carol = [](const Guess& g) { return g.second == "carol"; };
  const Case cases[] = {
      {"many addresses guess one name", 0, 0, carol_from_many, is_carol},
      {"the name table is full of slowed names", 64, 0, carol_from_many, is_carol},
      {"the address table is full of slowed addresses", 0, 64,
       [](int i) { return Guess{"10.7.0.1", "fresh" + std::to_string(i)}; },
       [](const Guess& g) { return g.first == "10.7.0.1"; }},
      {"guessers behind the owner's address try other names", 0, 0,
       [&](int i) { return i % 2 == 0 ? carol_from_many(i) : Guess{"10.9.0.1", "other" + std::to_string(i)}; },
       is_carol},
      {"the name table is full of names at their free failures, and new ones push the guessed name out", 64, 0,
       [](int i) {
         // One guess a step (the others no key), each checked before the
         // next: rounds of three guesses of the name, then three failures
         // on each of 64 new names, which would push it out of the table.
         if (i % 4 != 0) return Guess{"", ""};
         const int round = i / 4 / 195, at = i / 4 % 195;
         if (at < 3) return Guess{"", "carol"};
         return Guess{"", "new" + std::to_string(round) + "." + std::to_string((at - 3) / 3)};
       },
       is_carol, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoginThrottleSettings settings;  // the defaults: 3 free, 0.5 s doubling to 16 s
    settings.MaxEntries = 64;
    settings.ForgetAfter = std::chrono::hours(1);
    TLoginThrottle throttle(settings);
    const std::chrono::milliseconds max_delay = settings.MaxDelay;
    const Clock::time_point start = Clock::now();
    // The fill: failures on each junk key (with no key on the other
    // side), a second apart, well before the guessing.
    Clock::time_point at = start - 30min;
    for (int j = 0; j < std::max(c.junk_names, c.junk_addresses); ++j) {
      for (int k = 0; k < c.fill_failures; ++k, at += 1s) {
        const TLoginThrottle::TTicket ticket = j < c.junk_names ? throttle.Admit("", "junk" + std::to_string(j), at)
                                                                : throttle.Admit("10.5.0." + std::to_string(j), "", at);
        ASSERT_NE(ticket.Decision, Decision::kRefused);
        throttle.Finish(ticket, false, at);
      }
    }
    if (c.junk_names > 0) { ASSERT_EQ(throttle.UserNameCount(), 64u); }
    if (c.junk_addresses > 0) { ASSERT_EQ(throttle.AddressCount(), 64u); }
    throttle.Finish(throttle.Admit("10.9.0.1", "carol", start), true, start);
    struct Pending {
      TLoginThrottle::TTicket ticket;
      Clock::time_point checked_at;
    };
    std::vector<Pending> pending;
    std::vector<Clock::time_point> checks;
    int owner_logins = 0;
    for (Clock::time_point now = start; now < start + 10min; now += 50ms) {
      // Attempts whose wait is over are checked: wrong, except the owner's.
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->checked_at > now) {
          ++it;
          continue;
        }
        const bool owner = it->ticket.Address == "10.9.0.1" && it->ticket.UserName == "carol";
        if (!owner && c.counted({it->ticket.Address, it->ticket.UserName})) checks.push_back(now);
        throttle.Finish(it->ticket, owner, now);
        it = pending.erase(it);
      }
      // Each step four guesses.
      const int step = static_cast<int>((now - start) / 50ms);
      for (int i = 0; i < 4; ++i) {
        const Guess g = c.guess(step * 4 + i);
        TLoginThrottle::TTicket ticket = throttle.Admit(g.first, g.second, now);
        if (ticket.Decision != Decision::kRefused) pending.push_back({ticket, now + ticket.Wait});
      }
      // Every 40 s the owner.
      if (step % 800 == 400) {
        SCOPED_TRACE(step);
        TLoginThrottle::TTicket ticket = throttle.Admit("10.9.0.1", "carol", now);
        ASSERT_NE(ticket.Decision, Decision::kRefused);
        EXPECT_LE(ticket.Wait, max_delay);
        pending.push_back({ticket, now + ticket.Wait});
        ++owner_logins;
      }
    }
    EXPECT_EQ(throttle.Stats().Successes, static_cast<uint64_t>(owner_logins) + 1);
    ASSERT_FALSE(checks.empty());
    // Per minute, and the spacing once the delay is at its longest.
    for (Clock::time_point from = start; from < start + 10min; from += 1min) {
      const auto in_minute = std::count_if(checks.begin(), checks.end(),
                                           [&](Clock::time_point t) { return t >= from && t < from + 1min; });
      EXPECT_LE(in_minute, from == start ? 12 : 5) << "minute " << (from - start) / 1min;
    }
    for (size_t i = 1; i < checks.size(); ++i) {
      if (checks[i] - start > 1min) {
        EXPECT_GE(checks[i] - checks[i - 1], max_delay - 50ms) << i;
      }
    }
  }
}

TEST(LoginThrottle, QuietKeysAreForgotten) {
  TLoginThrottle throttle(Small());
  const Clock::time_point last = Fail(throttle, "10.0.0.1", "carol", 10, Clock::now());
  // Still known after 59 s: two attempts together, the second waits.
  const auto two_together = [&](std::string_view user, Clock::time_point at) {
    const TLoginThrottle::TTicket first = throttle.Admit("10.0.0.1", user, at);
    const TLoginThrottle::TTicket second = throttle.Admit("10.0.0.1", user, at);
    throttle.Cancel(first, at);
    throttle.Cancel(second, at);
    return second.Wait;
  };
  EXPECT_EQ(two_together("", last + 59s), 1000ms);
  // Forgotten 60 s after the last failure, the name as well.
  EXPECT_EQ(two_together("carol", last + 61s), 0ms);
  const TLoginThrottle::TTicket elsewhere = throttle.Admit("10.0.0.3", "carol", last + 61s);
  const TLoginThrottle::TTicket again = throttle.Admit("10.0.0.4", "carol", last + 61s);
  EXPECT_EQ(again.Wait, 0ms);
}

// Past its size a table drops only a key without failures, never one with
// a failure (it would have its free failures again): a flood of new names
// or addresses cannot make the throttle forget the ones it counts, and a
// new key it cannot keep is the most slowed.
TEST(LoginThrottle, TheTablesNeverForgetTheKeysTheyCountForNewOnes) {
  TLoginThrottleSettings settings = Small();
  settings.ForgetAfter = std::chrono::hours(1);
  TLoginThrottle throttle(settings);
  Clock::time_point last = Clock::now();
  // Four keys slowed (five failures each), three with two failures, and
  // an address whose login was right.
  for (int i = 0; i < 7; ++i) {
    last = Fail(throttle, "10.1.0." + std::to_string(i), "name" + std::to_string(i), i < 4 ? 5 : 2, last + 1s);
  }
  last += 1s;
  throttle.Finish(throttle.Admit("10.1.0.7", "name7", last), true, last);
  // Then a hundred new addresses and names fail once each.
  for (int i = 100; i < 200; ++i) {
    last = Fail(throttle, "10.1.0." + std::to_string(i), "name" + std::to_string(i), 1, last + 1s);
    EXPECT_LE(throttle.AddressCount(), 8u);
    EXPECT_LE(throttle.UserNameCount(), 8u);
  }
  // Whether four attempts made together queue (or are refused): a key
  // with two failures or more, or one not kept, does; a key with one
  // failure does not.
  const auto slowed = [&](std::string_view address, std::string_view user) {
    std::vector<TLoginThrottle::TTicket> tickets;
    for (int i = 0; i < 4; ++i) tickets.push_back(throttle.Admit(address, user, last + 2s));
    for (const TLoginThrottle::TTicket& ticket : tickets) throttle.Cancel(ticket, last + 2s);
    return std::any_of(tickets.begin(), tickets.end(), [](const TLoginThrottle::TTicket& ticket) {
      return ticket.Wait > 0ms || ticket.Decision == Decision::kRefused;
    });
  };
  const struct {
    const char* address;
    const char* user;
    bool slowed;
  } cases[] = {
      {"10.1.0.0", "", true},     {"10.1.0.3", "", true},    {"", "name0", true},    {"", "name3", true},
      {"10.1.0.4", "", true},     {"", "name6", true},       {"10.1.0.100", "", false},  // in the place of 10.1.0.7
      {"", "name100", false},     {"10.1.0.150", "", true},  {"", "name150", true},
  };
  for (const auto& c : cases) EXPECT_EQ(slowed(c.address, c.user), c.slowed) << c.address << c.user;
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
  // main or the administration port, from five loopback addresses, all at
  // once. Every answer is that of a wrong password (checked) or of a login
  // not checked; the codes in client order.
  std::vector<int> GuessAtOnce(bool admin, int count) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
      const std::string source = "127.0.0." + std::to_string(10 + i % 5);
      clients.push_back(std::make_unique<RawClient>(engine_, ConnectFrom(source, admin ? admin_port_ : port_)));
      clients.back()->Encrypted = admin;
      EXPECT_EQ(clients.back()->Connect(), 0);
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
    for (int code : codes) EXPECT_TRUE(code == DUVEZE_REMOTEINVLOGIN || code == DUVEZE_REMOTENOLOGIN) << code;
    clients.clear();
    // The administration port holds few connections: let these go first
    // (the owner and the other user of the test may be logged in).
    EXPECT_TRUE(ServerFixture::Eventually([&] { return !admin || server_->GetAdminSessionCount() <= 2; }));
    return codes;
  }
};

// Many connections from several addresses guess one name at once, in two
// waves: its password is checked only for the free failures and then once
// per delay, the rest answered at once without a check; meanwhile a right
// password from an address with no failures, and the name's owner from
// the address it logged in from before, go in.
TEST_F(LoginGuessingTest, ParallelGuessersAreCheckedOnlyNowAndThenWhileOthersLogIn) {
  TLoginThrottleSettings settings;
  settings.FreeFailures = 3;
  settings.BaseDelay = 1000ms;
  settings.MaxDelay = 1000ms;
  TLoginThrottle& throttle = server_->LoginThrottle();
  throttle.SetSettings(settings);
  ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 100; });
  server_->SetMaxPreLoginPerAddress(100);
  server_->SetMaxPreLogin(200);
  ASSERT_TRUE(server_->Configuration().AddUser("carol2", "word", 5, true, ""));

  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin port" : "main port");
    const std::string user = admin ? "carol2" : "carol";
    const auto client_from = [&](std::string_view source) {
      auto client = std::make_unique<RawClient>(engine_, ConnectFrom(source, admin ? admin_port_ : port_));
      client->Encrypted = admin;
      EXPECT_EQ(client->Connect(), 0);
      return client;
    };
    // The owner logged in from 127.0.0.3 before the guessing began.
    {
      auto owner = client_from("127.0.0.3");
      ASSERT_EQ(owner->Login(user, "word"), 0);
    }
    const int guessers = admin ? 12 : 30;
    const TLoginThrottle::TStats before = throttle.Stats();
    const auto began = std::chrono::steady_clock::now();
    // (A jthread: an assertion failing below still joins it.)
    std::vector<int> codes;
    std::jthread waves([&] {
      codes = GuessAtOnce(admin, guessers);
      const std::vector<int> second = GuessAtOnce(admin, guessers);
      codes.insert(codes.end(), second.begin(), second.end());
    });
    ASSERT_TRUE(ServerFixture::Eventually([&] { return throttle.Stats().Refused > before.Refused; }));
    const TLoginThrottle::TStats during = throttle.Stats();
    auto other = client_from("127.0.0.2");
    EXPECT_EQ(other->Login("bob", "pass"), admin ? DUVEZE_REMOTEINVLOGIN : 0);  // bob is no administrator
    EXPECT_GE(throttle.Stats().Admitted, during.Admitted + 1);
    auto owner = client_from("127.0.0.3");
    EXPECT_EQ(owner->Login(user, "word"), 0);
    waves.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const TLoginThrottle::TStats after = throttle.Stats();
    // The wrong guesses checked: the free ones and the slot at hand, then
    // one per second (the delay) while the waves lasted.
    EXPECT_LE(after.Failures - before.Failures - (admin ? 1 : 0), 3u + 2u + static_cast<uint64_t>(seconds));
    EXPECT_GE(after.Refused - before.Refused, static_cast<uint64_t>(2 * guessers) / 2);
    const auto unanswered = std::count(codes.begin(), codes.end(), DUVEZE_REMOTENOLOGIN);
    EXPECT_EQ(static_cast<uint64_t>(unanswered), after.Refused - before.Refused);
    // The refusals the throttle made without a check say so in the log.
    const std::string unchecked = std::string(admin ? "Invalid admin login" : "Invalid login") +
                                  " - too many failed logins, not checked";
    EXPECT_GE(LogCount(unchecked), static_cast<size_t>(after.Refused - before.Refused));
    if (!admin) {
      for (RawClient* client : {owner.get(), other.get()}) {
        client->Send(REQUEST_LOGOUT);
        ASSERT_TRUE(client->ClosedByServer());
      }
    }
  }
}

// A login refused without a check is answered 11281 with the reason and
// the time to try again, never as a wrong password: the right password
// behind a guessing address, and the name's owner from an address it never
// logged in from while the name's queue is full.
TEST_F(LoginGuessingTest, ALoginNotCheckedIsToldWhyAndWhenToTryAgain) {
  TLoginThrottleSettings settings;
  settings.FreeFailures = 3;
  settings.BaseDelay = 2000ms;
  settings.MaxDelay = 2000ms;
  TLoginThrottle& throttle = server_->LoginThrottle();
  throttle.SetSettings(settings);
  // Each case its own addresses and names.
  struct Case {
    const char* name;
    // Four wrong logins one after the other, then a fifth that waits.
    std::function<std::string(int)> guess_source;
    std::function<std::string(int)> guess_user;
    const char* right_source;
    const char* cause;
  };
  const Case cases[] = {
      {"behind a guessing address", [](int) { return std::string("127.0.0.20"); },
       [](int i) { return "nobody" + std::to_string(i); }, "127.0.0.20", "from this address"},
      {"the name from a new address", [](int i) { return "127.0.0." + std::to_string(30 + i); },
       [](int) { return std::string("carol"); }, "127.0.0.40", "for this user name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; ++i) {
      RawClient guesser(engine_, ConnectFrom(c.guess_source(i), port_));
      ASSERT_EQ(guesser.Connect(), 0);
      ASSERT_EQ(guesser.Login(c.guess_user(i), "wrong"), DUVEZE_REMOTEINVLOGIN);
    }
    const uint64_t delayed = throttle.Stats().Delayed;
    std::jthread waiting([&] {
      RawClient guesser(engine_, ConnectFrom(c.guess_source(4), port_));
      ASSERT_EQ(guesser.Connect(), 0);
      EXPECT_EQ(guesser.Login(c.guess_user(4), "wrong"), DUVEZE_REMOTEINVLOGIN);
    });
    ASSERT_TRUE(ServerFixture::Eventually([&] { return throttle.Stats().Delayed > delayed; }));
    RawClient carol(engine_, ConnectFrom(c.right_source, port_));
    ASSERT_EQ(carol.Connect(), 0);
    ASSERT_EQ(carol.Login("carol", "word"), DUVEZE_REMOTENOLOGIN);
    const std::string message = carol.Reply().ReadErrorContext(kWireVersion).Message;
    EXPECT_NE(message.find("not checked"), std::string::npos) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_NE(message.find("try again in "), std::string::npos) << message;
    waiting.join();
  }
}

}  // namespace
}  // namespace engine
