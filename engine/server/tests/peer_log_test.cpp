// Every log line a peer can cause, logged in or not, passes one rate limit
// per peer: per address before a login, per user after it. A flood costs a
// line and a summary per kind, and another peer's lines stay its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/server/refusal_log.h"
#include "engine/server/tests/admin_fixture.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using server_test::AdminFixture;
using server_test::ConnectFrom;
using server_test::kAdminPassword;
using server_test::kAdminUser;
using server_test::RawClient;

// Lines counted against a user are summarised per user name, case
// ignored, wherever they come from; another user, and the same address
// before a login, have lines of their own.
TEST(PeerLogTest, LinesOfAUserAreSummarisedPerUser) {
  std::vector<std::string> lines;
  TRefusalLog log([&](uint8_t, uint8_t, std::string_view message, const TLogContext&) {
    lines.emplace_back(message);
  });
  log.SetInterval(1h);
  const auto context = [](std::string user, std::string address) {
    TLogContext c;
    c.UserName = std::move(user);
    c.ClientAddress = std::move(address);
    return c;
  };
  for (int i = 0; i < 500; ++i) {
    log.Refused(2, 0, "Engine error [" + std::to_string(i) + "]",
                context(i % 2 ? "Bob" : "BOB", "10.0.0." + std::to_string(i % 200)), TLogPeer::kUser);
  }
  log.Refused(2, 0, "Engine error [x]", context("carol", "10.0.0.1"), TLogPeer::kUser);
  log.Refused(2, 0, "Engine error [y]", context("bob", "10.0.0.1"), TLogPeer::kAddress);
  // No user to count against: counted against the address.
  log.Refused(2, 0, "Engine error [z]", context("", "10.0.0.1"), TLogPeer::kUser);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Engine error [0]");
  log.Flush(true);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Engine error [499] (499 more from this user in the last 1 s)") !=
              lines.end());
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Engine error [z] (1 more from this address in the last 1 s)") !=
              lines.end());
}

// A summary says what it folded: one address's or one user's lines, or
// those of the addresses or the users past the table's size.
TEST(PeerLogTest, ASummarySaysWhatItFolded) {
  struct Case {
    const char* what;
    TLogPeer peer;
    bool past_the_table;
    const char* from;
  };
  const Case cases[] = {
      {"one address", TLogPeer::kAddress, false, " (2 more from this address in the last "},
      {"one user", TLogPeer::kUser, false, " (2 more from this user in the last "},
      {"addresses past the table", TLogPeer::kAddress, true, " (2 more from other addresses in the last "},
      {"users past the table", TLogPeer::kUser, true, " (2 more from other users in the last "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    TRefusalLog log([&](uint8_t, uint8_t, std::string_view message, const TLogContext&) {
      lines.emplace_back(message);
    });
    log.SetInterval(1h);
    TLogContext context;
    for (size_t i = 0; c.past_the_table && i < kMaxRefusalAddresses; ++i) {
      context.ClientAddress = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
      log.Refused(1, lcConnectionRefused, "Connection rejected, x", context);
    }
    for (int i = 0; i < 3; ++i) {
      const int peer = c.past_the_table ? i : 0;
      context.ClientAddress = "10.2.0." + std::to_string(peer);
      context.UserName = "user" + std::to_string(peer);
      log.Refused(2, lcRequest, "Engine error [" + std::to_string(i) + "]", context, c.peer);
    }
    log.Flush(true);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(std::string("Engine error [2]") + c.from);
    }));
  }
}

class PeerLogServerTest : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    server_->SetRefusalLogInterval(1h);
    // Room for connections the server has not seen end yet.
    ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 100; });
    server_->SetMaxPreLoginPerAddress(100);
    ASSERT_TRUE(server_->Configuration().AddUser("dave", "pw", 1000, false, ""));
  }
  size_t LinesStartingWith(std::string_view prefix) { return EntriesStartingWith(prefix).size(); }
};

// A logged-in user's refused requests, on either port, on one connection or
// on many, and its logins in a loop: a line per kind, not per request; the
// summary counts the rest once the interval has ended; another user's line
// is its own.
TEST_F(PeerLogServerTest, AFloodAfterLoginCostsALinePerKind) {
  constexpr int kFlood = 300;
  const auto refused_request = [](bool admin) {
    return [admin](RawClient& client) {
      if (admin) {
        return client.Exchange(REQUEST_GETUSER, [](TFrame& f) { f.WriteString("nobody"); });
      }
      return client.Exchange(REQUEST_OPENDATADIR, [](TFrame& f) {
        f.WriteString("nosuchdb");
        f.WriteBool(false);
      });
    };
  };
  const struct {
    const char* name;
    bool admin;
    // One step of the flood (kFlood of them); true when it did its part.
    std::function<bool(PeerLogServerTest&, std::unique_ptr<RawClient>&)> step;
    const char* line;  // the start of the flood's lines
  } floods[] = {
      {"refused requests, one connection", false,
       [&](PeerLogServerTest& t, std::unique_ptr<RawClient>& c) {
         if (!c) c = t.LoggedInClient("dave", "pw");
         return refused_request(false)(*c) == DUVEZE_REMOTENODB;
       },
       "Engine error ["},
      {"refused requests, a connection each", false,
       [&](PeerLogServerTest& t, std::unique_ptr<RawClient>& c) {
         c.reset();
         c = t.LoggedInClient("dave", "pw");
         return refused_request(false)(*c) == DUVEZE_REMOTENODB;
       },
       "Engine error ["},
      {"refused administration requests", true,
       [&](PeerLogServerTest& t, std::unique_ptr<RawClient>& c) {
         if (!c) c = t.LoggedInAdmin();
         return refused_request(true)(*c) == DUVEZE_REMOTENOUSER;
       },
       "Engine error ["},
      {"logins and logouts", false,
       [&](PeerLogServerTest& t, std::unique_ptr<RawClient>& c) {
         c = t.LoggedInClient("dave", "pw");
         c->Send(REQUEST_LOGOUT);
         return c->ClosedByServer();
       },
       "Login"},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    const size_t before = LinesStartingWith(flood.line);
    const size_t all_before = LinesStartingWith("");
    std::unique_ptr<RawClient> client;
    for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(flood.step(*this, client)) << i;
    client.reset();
    // Each kind once (its first line in the interval), whatever the count.
    EXPECT_LE(LinesStartingWith(flood.line), before + 1);
    EXPECT_LE(LinesStartingWith(""), all_before + 8);
  }
  // Another user's refused request is its own line.
  const size_t before = LinesStartingWith("Engine error [");
  auto bob = LoggedInClient("bob", "pass");
  EXPECT_EQ(refused_request(false)(*bob), DUVEZE_REMOTENODB);
  EXPECT_EQ(LinesStartingWith("Engine error ["), before + 1);
  const auto bobs = EntriesStartingWith("Engine error [");
  EXPECT_EQ(bobs.back().Context.UserName, "bob");
  bob.reset();
  // The interval ends: dave's summary counts what was not written.
  server_->SetRefusalLogInterval(1ms);
  ASSERT_TRUE(Eventually([&] {
    for (const TLogEntry& entry : EntriesStartingWith("Engine error [")) {
      if (entry.Context.UserName == "dave" &&
          entry.Message.find("(" + std::to_string(2 * kFlood - 1) + " more from this user in the last ") !=
              std::string::npos) {
        return true;
      }
    }
    return false;
  }));
}

// Logins the throttle refuses without a check, on either port: one line
// per address and interval, however many.
TEST_F(PeerLogServerTest, UncheckedRefusalsCostOneLine) {
  TLoginThrottleSettings settings;
  settings.FreeFailures = 0;
  settings.BaseDelay = 10000ms;
  settings.MaxDelay = 10000ms;
  server_->LoginThrottle().SetSettings(settings);
  constexpr int kRefusals = 30;
  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin port" : "main port");
    const std::string source = admin ? "127.0.0.61" : "127.0.0.60";
    const std::string line = std::string(admin ? "Invalid admin login" : "Invalid login") +
                             " - too many failed logins, not checked";
    const uint16_t port = admin ? admin_port_ : port_;
    const auto client_from = [&] {
      auto client = std::make_unique<RawClient>(engine_, ConnectFrom(source, port));
      client->Encrypted = admin;
      EXPECT_EQ(client->Connect(), 0);
      return client;
    };
    // The first failure is checked; the next login waits a delay, and
    // the logins meanwhile are refused unchecked (on a slow machine the
    // delay may end before the last of them).
    const std::string guessed = admin ? "nobody2" : "nobody1";
    ASSERT_EQ(client_from()->Login(guessed, "wrong"), DUVEZE_REMOTEINVLOGIN);
    const uint64_t delayed = server_->LoginThrottle().Stats().Delayed;
    std::jthread waiting([&] { EXPECT_EQ(client_from()->Login(guessed, "wrong"), DUVEZE_REMOTEINVLOGIN); });
    ASSERT_TRUE(Eventually([&] { return server_->LoginThrottle().Stats().Delayed > delayed; }));
    const size_t before = LogCount(line);
    int unchecked = 0;
    for (int i = 0; i < kRefusals; ++i) unchecked += client_from()->Login("carol", "word") == DUVEZE_REMOTENOLOGIN;
    EXPECT_GE(unchecked, 2);
    waiting.join();
    EXPECT_EQ(LogCount(line), before + 1);
  }
}

}  // namespace
}  // namespace engine
