// Connections that do not log in: they hold nothing past the login
// deadline, never count toward the connection limits, and one address can
// hold only a few of them; their refusals are logged summarised per
// address. Several peer addresses are played with 127.0.0.x sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/refusal_log.h"
#include "engine/server/tests/admin_fixture.h"
#include "engine/server/tests/server_fixture.h"

namespace engine::server_test {
namespace {

class PreLoginLimitsTest : public AdminFixture {};

// Connections sent one byte of a frame that never completes.
std::vector<platform::SocketStream> SlowByteSockets(std::string_view source, uint16_t port, int count) {
  std::vector<platform::SocketStream> sockets;
  const uint8_t byte = 0;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(ConnectFrom(source, port));
    try {
      sockets.back().SendAll({&byte, 1}, 1000);
    } catch (const platform::ESocketError&) {
      // Refused and closed already: it still made the server work.
    }
  }
  return sockets;
}

// Five connections that never log in (the configuration's default limit of
// connections) and 250 slow-byte sockets from another address leave a
// client with the right password free to log in.
TEST_F(PreLoginLimitsTest, IdleAndSlowConnectionsLeaveRoomToLogIn) {
  server_->SetRefusalLogInterval(kDefaultRefusalLogInterval);
  ASSERT_EQ(server_->Configuration().MaxConnections(), 5);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<RawClient>(engine_, ConnectFrom("127.0.0.2", port_)));
    ASSERT_EQ(idle.back()->Connect(), 0) << i;
  }
  std::vector<platform::SocketStream> slow = SlowByteSockets("127.0.0.3", port_, 250);
  EXPECT_LE(server_->PreLoginCount("127.0.0.3"), kDefaultMaxPreLoginPerAddress);

  RawClient client(engine_, ConnectFrom("127.0.0.4", port_));
  ASSERT_EQ(client.Connect(), 0);
  ASSERT_EQ(client.Login("carol", "word"), 0);
  EXPECT_EQ(client.Exchange(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(server_->PreLoginCount("127.0.0.4"), 0u);
  // The slow sockets past the address's share were refused, in a line or
  // two rather than one line each.
  const auto refused = EntriesStartingWith("Connection rejected, max connections not logged in from this address");
  EXPECT_GE(refused.size(), 1u);
  EXPECT_LE(refused.size(), 2u);
}

// Logged-in sessions alone count toward the limit, which is kept at login.
TEST_F(PreLoginLimitsTest, OnlyLoggedInSessionsCountTowardTheLimit) {
  ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 2; });
  auto first = LoggedInClient();
  auto idle = Client();
  ASSERT_EQ(idle->Connect(), 0);
  // Another user: carol's sessions leave the last place to the others.
  auto second = LoggedInClient("bob", "pass");
  // Full of logged-in sessions: refused at once, or at login for a
  // connection made before the last place went.
  auto late = Client();
  EXPECT_EQ(late->Connect(), 11282);
  EXPECT_EQ(idle->Login("carol", "word"), 11282);
  EXPECT_TRUE(idle->ClosedByServer());
  second.reset();
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 1; }));
  auto third = LoggedInClient("bob", "pass");
  EXPECT_EQ(third->Exchange(REQUEST_GETSERVERNAME), 0);
}

// A connection that does not log in is closed at the login deadline, long
// before the connection time-out, whatever it does meanwhile.
TEST_F(PreLoginLimitsTest, LoginDeadlineEndsConnectionsThatDoNotLogIn) {
  struct Case {
    const char* name;
    std::function<void(RawClient&)> behave;
  };
  const std::vector<Case> cases = {
      {"nothing sent", [](RawClient&) {}},
      {"connected", [](RawClient& c) { ASSERT_EQ(c.Connect(), 0); }},
      {"pinging", [](RawClient& c) {
         ASSERT_EQ(c.Connect(), 0);
         c.Send(REQUEST_PING);
       }},
  };
  // A client that logs in keeps its connection past the deadline. (It logs
  // in before the deadline is made short: a busy machine may take longer
  // than that for a whole login.)
  auto client = LoggedInClient();
  // Short beside the connection time-out, long enough for a connection
  // request's answer on a busy machine; the cases run side by side.
  server_->SetLoginDeadline(2s);
  std::vector<std::unique_ptr<RawClient>> others;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    others.push_back(Client());
    c.behave(*others.back());
  }
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(others[i]->ClosedByServer(10s)) << cases[i].name;
  EXPECT_TRUE(Eventually([&] { return server_->PreLoginCount("127.0.0.1") == 0; }));
  EXPECT_FALSE(client->ClosedByServer(600ms));
  EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
}

// The administration port: sixteen connections that never log in leave
// room for sixteen administrators; the seventeenth logged-in one is refused.
TEST_F(PreLoginLimitsTest, AdminPortCountsLoggedInSessions) {
  server_->SetMaxPreLoginPerAddress(64);
  ASSERT_TRUE(server_->Configuration().AddUser("admins", "many", 40, true, ""));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kMaxAdminConnections; ++i) {
    idle.push_back(AdminClient());
    ASSERT_EQ(idle.back()->Connect(), 0) << i;
  }
  std::vector<std::unique_ptr<RawClient>> admins;
  for (int i = 0; i < kMaxAdminConnections; ++i) admins.push_back(LoggedInAdmin("admins", "many"));
  auto refused = AdminClient();
  EXPECT_EQ(refused->Connect(), 11282);
  EXPECT_EQ(idle.back()->Login("admins", "many"), 11282);
  admins.pop_back();
  ASSERT_TRUE(Eventually([&] {
    auto room = AdminClient();
    return room->Connect() == 0 && room->Login("admins", "many") == 0;
  }));
}

// One address holds at most its share of connections that did not log in;
// past it connections are answered 11282, and its share comes back as they
// log in or end.
TEST_F(PreLoginLimitsTest, PreLoginConnectionsAreCappedPerAddress) {
  server_->SetMaxPreLoginPerAddress(3);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(engine_, ConnectFrom("127.0.0.5", port_)));
    ASSERT_EQ(held.back()->Connect(), 0);
  }
  RawClient refused(engine_, ConnectFrom("127.0.0.5", port_));
  EXPECT_EQ(refused.Connect(), 11282);
  RawClient other(engine_, ConnectFrom("127.0.0.6", port_));
  EXPECT_EQ(other.Connect(), 0);
  EXPECT_EQ(held[0]->Login("carol", "word"), 0);
  held[1].reset();
  ASSERT_TRUE(Eventually([&] { return server_->PreLoginCount("127.0.0.5") == 1; }));
  std::vector<std::unique_ptr<RawClient>> again;
  for (int i = 0; i < 2; ++i) {
    again.push_back(std::make_unique<RawClient>(engine_, ConnectFrom("127.0.0.5", port_)));
    EXPECT_EQ(again.back()->Connect(), 0);
  }
}

// Refusals of connections from one address make one line per interval for
// each kind of refusal, and the summary counts the rest; another address,
// or another refusal, has lines of its own.
TEST(RefusalLogTest, RepeatsAreSummarisedPerAddress) {
  struct Line {
    std::string message;
    std::string address;
  };
  std::vector<Line> lines;
  TRefusalLog log([&](uint8_t, uint8_t, std::string_view message, const TLogContext& context) {
    lines.push_back({std::string(message), context.ClientAddress});
  });
  log.SetInterval(std::chrono::hours(1));
  TLogContext a;
  a.ClientAddress = "10.0.0.1";
  TLogContext b;
  b.ClientAddress = "10.0.0.2";
  for (int i = 0; i < 1000; ++i) log.Refused(1, 11, "Connection rejected, x", a);
  for (int i = 0; i < 5; ++i) log.Refused(1, 11, "Connection rejected, y", b);
  log.Refused(1, 11, "Connection rejected, y", a);
  ASSERT_EQ(lines.size(), 3u);
  log.Flush();  // nothing has ended yet
  ASSERT_EQ(lines.size(), 3u);
  log.Flush(true);
  ASSERT_EQ(lines.size(), 5u);
  std::sort(lines.begin() + 3, lines.end(), [](const Line& l, const Line& r) { return l.address < r.address; });
  EXPECT_EQ(lines[3].message.rfind("Connection rejected, x (999 more from this address in the last ", 0), 0u);
  EXPECT_EQ(lines[3].address, "10.0.0.1");
  EXPECT_EQ(lines[4].message.rfind("Connection rejected, y (4 more from this address", 0), 0u);

  // Past the table's size further addresses share one entry per category:
  // a refused login of yet another address is not hidden by the flood.
  lines.clear();
  for (size_t i = 0; i < 3 * kMaxRefusalAddresses; ++i) {
    TLogContext many;
    many.ClientAddress = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    log.Refused(1, 11, "Connection rejected, z", many);
  }
  EXPECT_EQ(lines.size(), kMaxRefusalAddresses + 1);
  TLogContext login;
  login.ClientAddress = "10.2.0.1";
  log.Refused(1, lcInvalidLogin, "Invalid login", login);
  ASSERT_EQ(lines.size(), kMaxRefusalAddresses + 2);
  EXPECT_EQ(lines.back().message, "Invalid login");
  EXPECT_EQ(lines.back().address, "10.2.0.1");
  log.Flush(true);
  EXPECT_EQ(lines.size(), kMaxRefusalAddresses + 3);
}

// Through the server: a flood of refused connections from one address
// makes a line and, once the interval has ended, a summary.
TEST_F(PreLoginLimitsTest, RefusedFloodIsSummarisedInTheServerLog) {
  ChangeConfig([](TConfigSettings& s) { s.BlockedAddresses = {"127.0.0.7"}; });
  server_->SetRefusalLogInterval(1h);
  constexpr int kFlood = 100;
  for (int i = 0; i < kFlood; ++i) {
    RawClient client(engine_, ConnectFrom("127.0.0.7", port_));
    ASSERT_EQ(client.Connect(), 11283);
  }
  EXPECT_EQ(EntriesStartingWith("Connection rejected, address is blocked").size(), 1u);
  // The interval ends; summaries are written at the next refusal of any
  // address.
  server_->SetRefusalLogInterval(1ms);
  std::this_thread::sleep_for(10ms);
  RawClient later(engine_, ConnectFrom("127.0.0.8", port_));
  later.Version = 35000;
  ASSERT_EQ(later.Connect(), 11286);
  const auto lines = EntriesStartingWith("Connection rejected, address is blocked");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].Message.rfind("Connection rejected, address is blocked (" + std::to_string(kFlood - 1) +
                                       " more from this address in the last ",
                                   0),
            0u);
  EXPECT_EQ(lines[1].Context.ClientAddress, "127.0.0.7");
}

// Every line a peer can cause without a password is summarised per address
// and kind: a flood of connections that are accepted and dropped, that
// fail their login, that send a frame the server cannot read, or that are
// refused, costs a few lines, not one or two per connection. The summaries
// come when the interval ends, without waiting for another refusal.
TEST_F(PreLoginLimitsTest, AFloodWithoutAPasswordCostsAFewLogLines) {
  ChangeConfig([](TConfigSettings& s) { s.BlockedAddresses = {"127.0.0.19"}; });
  // Only the summaries' own timer may write them (not the sweep).
  server_->SetSweepInterval(3600);
  server_->SetRefusalLogInterval(1h);
  constexpr int kFlood = 60;
  const struct {
    const char* name;
    const char* source;
    std::function<void(RawClient&)> act;
  } floods[] = {
      {"accepted and dropped", "127.0.0.16", [](RawClient& c) { ASSERT_EQ(c.Connect(), 0); }},
      {"wrong password", "127.0.0.17",
       [](RawClient& c) {
         ASSERT_EQ(c.Connect(), 0);
         ASSERT_NE(c.Login("carol", "guess"), 0);
       }},
      {"unreadable frame", "127.0.0.18",
       [](RawClient& c) {
         ASSERT_EQ(c.Connect(), 0);
         const std::vector<uint8_t> junk(64, 0xEE);
         c.SendRaw(junk);
         EXPECT_TRUE(c.ClosedByServer());
       }},
      {"blocked address", "127.0.0.19", [](RawClient& c) { ASSERT_EQ(c.Connect(), 11283); }},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    const size_t before = EntriesStartingWith("").size();
    for (int i = 0; i < kFlood; ++i) {
      {
        RawClient client(engine_, ConnectFrom(flood.source, port_));
        flood.act(client);
      }
      // One at a time, so the address's share of connections is never the
      // reason for a refusal here.
      ASSERT_TRUE(Eventually([&] { return server_->PreLoginCount(flood.source) == 0; }));
    }
    // Every connection has ended (its lines are written by then).
    ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
    // A kind or two (accepted, refused, the login's refusals, closed): each
    // once, the rest counted for the summary.
    const size_t lines = EntriesStartingWith("").size() - before;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 5u);
  }
  // Two more refusals in the same interval are counted; once the interval
  // ends, the summary is written with no later refusal to bring it (only
  // the summaries' timer can). The interval is shortened only after both,
  // so a slow machine cannot end it between them.
  RawClient last(engine_, ConnectFrom("127.0.0.19", port_));
  ASSERT_EQ(last.Connect(), 11283);
  RawClient again(engine_, ConnectFrom("127.0.0.19", port_));
  ASSERT_EQ(again.Connect(), 11283);
  const std::string summary = "(" + std::to_string(kFlood - 1 + 2) + " more from this address";
  EXPECT_FALSE(Eventually([&] {
    for (const TLogEntry& entry : EntriesStartingWith("Connection rejected, address is blocked (")) {
      if (entry.Message.find(summary) != std::string::npos) return true;
    }
    return false;
  }, 200ms));
  server_->SetRefusalLogInterval(1ms);
  EXPECT_TRUE(Eventually([&] {
    for (const TLogEntry& entry : EntriesStartingWith("Connection rejected, address is blocked (")) {
      if (entry.Message.find(summary) != std::string::npos) return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace engine::server_test
