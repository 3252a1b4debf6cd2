// An attacker who records what crosses the wire, driven with raw frames on
// both ports: a recorded login or enciphered frame is worth nothing on
// another connection, and a session is not taken over with what crosses in
// clear. Also: encryption that is required, and a wrong encryption
// password that is reported as one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/tests/admin_fixture.h"

namespace engine::server_test {
namespace {

class LoginSecurityTest : public AdminFixture {
 public:
  // A client of the port under test (`admin`: the administration port,
  // always encrypted).
  std::unique_ptr<RawClient> PortClient(bool admin, bool encrypted,
                                        std::string_view password = kTestEncryptionPassword) {
    auto client = std::make_unique<RawClient>(engine_, admin ? admin_port_ : port_, password);
    client->Encrypted = admin || encrypted;
    return client;
  }
  std::unique_ptr<RawClient> Victim(bool admin, bool encrypted) {
    auto client = PortClient(admin, encrypted);
    EXPECT_EQ(client->Connect(), 0);
    EXPECT_EQ(admin ? client->Login(kAdminUser, kAdminPassword) : client->Login("carol", "word"), 0);
    EXPECT_TRUE(client->HasSecret);
    return client;
  }
  // Whether `client` holds a logged-in session: the port's request that
  // needs one is answered 0 (GETUSERNAMES on the admin port, GETDBNAMES on
  // the main port).
  static bool LoggedIn(RawClient& client, bool admin) {
    return client.Exchange(admin ? REQUEST_GETUSERNAMES : REQUEST_GETDBNAMES) == 0;
  }
};

struct AttackCase {
  const char* name;
  // Runs the attack against a victim logged in on the port; true when the
  // attacker got a logged-in session.
  std::function<bool(LoginSecurityTest&, bool admin)> attack;
};

// Each attack as it was carried out against the server; none may succeed,
// on either port.
TEST_F(LoginSecurityTest, ReplayAndTakeoverTable) {
  const std::vector<AttackCase> cases = {
      {"replayed login frame on a new connection",
       [](LoginSecurityTest& t, bool admin) {
         auto victim = t.Victim(admin, false);
         const std::vector<uint8_t> recorded = victim->LastSent();
         auto attacker = t.PortClient(admin, false);
         EXPECT_EQ(attacker->Connect(), 0);
         attacker->SendRaw(recorded);
         const bool answered = attacker->Receive();
         if (answered && attacker->Reply().Code() == 0) return true;
         return answered && LoggedIn(*attacker, admin);
       }},
      {"replayed enciphered login frame on another connection",
       [](LoginSecurityTest& t, bool admin) {
         auto victim = t.Victim(admin, true);
         const std::vector<uint8_t> recorded = victim->LastSent();
         auto attacker = t.PortClient(admin, true);
         EXPECT_EQ(attacker->Connect(), 0);
         attacker->SendRaw(recorded);
         return attacker->Receive() && attacker->Reply().Code() == 0;
       }},
      {"replayed enciphered login, then a plain RECONNECT to its session",
       [](LoginSecurityTest& t, bool admin) {
         auto victim = t.Victim(admin, true);
         const std::vector<uint8_t> recorded = victim->LastSent();
         const uint32_t id = victim->SessionID;
         auto replayer = t.PortClient(admin, true);
         EXPECT_EQ(replayer->Connect(), 0);
         replayer->SendRaw(recorded);
         (void)replayer->Receive();
         victim.reset();
         auto attacker = t.PortClient(admin, false);
         return attacker->Reconnect(id) == 0 && LoggedIn(*attacker, admin);
       }},
      {"RECONNECT without the session secret, the connection cut",
       [](LoginSecurityTest& t, bool admin) {
         auto victim = t.Victim(admin, false);
         const uint32_t id = victim->SessionID;
         victim.reset();
         auto attacker = t.PortClient(admin, false);
         const TSessionSecret guessed{};
         return attacker->Reconnect(id, kTestIdentity, kTestMarker, &guessed) == 0 && LoggedIn(*attacker, admin);
       }},
      {"RECONNECT in the older form, the connection cut",
       [](LoginSecurityTest& t, bool admin) {
         auto victim = t.Victim(admin, false);
         const uint32_t id = victim->SessionID;
         victim.reset();
         auto attacker = t.PortClient(admin, false);
         attacker->OlderForm = true;
         return attacker->Reconnect(id) == 0 && LoggedIn(*attacker, admin);
       }},
      {"RECONNECT without the secret while the victim's connection lives",
       [](LoginSecurityTest& t, bool admin) {
         auto victim = t.Victim(admin, false);
         auto attacker = t.PortClient(admin, false);
         const TSessionSecret guessed{};
         return attacker->Reconnect(victim->SessionID, kTestIdentity, kTestMarker, &guessed) == 0 &&
                LoggedIn(*attacker, admin);
       }},
      {"RECONNECT with the secret but plain after an encrypted login",
       [](LoginSecurityTest& t, bool admin) {
         if (admin) return false;  // the administration port is never plain
         auto victim = t.Victim(admin, true);
         const uint32_t id = victim->SessionID;
         const TSessionSecret secret = victim->Secret;
         victim.reset();
         auto attacker = t.PortClient(admin, false);
         return attacker->Reconnect(id, kTestIdentity, kTestMarker, &secret) == 0 && LoggedIn(*attacker, admin);
       }},
      {"RECONNECT with the secret but plain while the encrypted login's connection lives",
       [](LoginSecurityTest& t, bool admin) {
         if (admin) return false;  // the administration port is never plain
         auto victim = t.Victim(admin, true);
         auto attacker = t.PortClient(admin, false);
         const bool taken =
             attacker->Reconnect(victim->SessionID, kTestIdentity, kTestMarker, &victim->Secret) == 0 &&
             LoggedIn(*attacker, admin);
         // Nor was the victim's connection cut for it.
         return taken || !LoggedIn(*victim, admin);
       }},
  };
  server_->SetReconnectInUseWaitForTest(50ms);
  for (const bool admin : {false, true}) {
    for (const AttackCase& c : cases) {
      SCOPED_TRACE(std::string(admin ? "admin port: " : "main port: ") + c.name);
      EXPECT_FALSE(c.attack(*this, admin));
    }
  }
}

// The client that logged in gets its session back on a new connection,
// encrypted or not, once the old connection is gone; the session stays
// encrypted on the main port.
TEST_F(LoginSecurityTest, TheRightfulClientReconnects) {
  for (const bool admin : {false, true}) {
    for (const bool encrypted : {false, true}) {
      if (admin && !encrypted) continue;
      SCOPED_TRACE(std::string(admin ? "admin" : "main") + (encrypted ? " encrypted" : " plain"));
      auto victim = Victim(admin, encrypted);
      const uint32_t id = victim->SessionID;
      const TSessionSecret secret = victim->Secret;
      victim.reset();
      auto again = PortClient(admin, encrypted);
      ASSERT_EQ(again->Reconnect(id, kTestIdentity, kTestMarker, &secret), 0);
      EXPECT_TRUE(LoggedIn(*again, admin));
    }
  }
}

// The secret's holder takes its session back from a connection that still
// looks alive (a client whose network changed under it): the old
// connection is cut, the new one serves the session at once.
TEST_F(LoginSecurityTest, TheRightfulClientTakesItsSessionFromALiveConnection) {
  // A proved reconnection does not wait for the old connection to be found
  // dead; without the hand-over it would be refused after this wait.
  server_->SetReconnectInUseWaitForTest(50ms);
  for (const bool admin : {false, true}) {
    for (const bool encrypted : {false, true}) {
      if (admin && !encrypted) continue;
      SCOPED_TRACE(std::string(admin ? "admin" : "main") + (encrypted ? " encrypted" : " plain"));
      auto old_connection = Victim(admin, encrypted);
      auto again = PortClient(admin, encrypted);
      ASSERT_EQ(again->Reconnect(old_connection->SessionID, kTestIdentity, kTestMarker, &old_connection->Secret), 0);
      EXPECT_TRUE(LoggedIn(*again, admin));
      EXPECT_TRUE(old_connection->ClosedByServer());
      again->Exchange(REQUEST_LOGOUT);
    }
  }
}

// Changing one's own password takes proof of the current one: a password
// proof over the connection's challenge, or a login on this connection.
TEST_F(LoginSecurityTest, OwnPasswordChangeNeedsProof) {
  struct Case {
    const char* name;
    bool reconnected;  // the session was taken by a (rightful) reconnection
    int proof;         // 0 none, 1 right, 2 made with a wrong password
    int expected;
  };
  const Case cases[] = {
      {"login here, no proof", false, 0, 0},
      {"login here, wrong proof", false, 2, 11287},
      {"reconnected, no proof", true, 0, 11287},
      {"reconnected, right proof", true, 1, 0},
      {"reconnected, wrong proof", true, 2, 11287},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Configuration().SetUserPassword("carol", "word"));
    auto client = Victim(false, false);
    if (c.reconnected) {
      const uint32_t id = client->SessionID;
      const TSessionSecret secret = client->Secret;
      client = PortClient(false, false);
      ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
      ASSERT_EQ(client->Reconnect(id, kTestIdentity, kTestMarker, &secret), 0);
    }
    const TMD5Digest proof = PasswordProof(c.proof == 1 ? "word" : "guess", client->Challenge, "carol");
    const int code = client->Exchange(kRequestSetOwnPassword, [&](TFrame& f) {
      f.WriteString("carol");
      f.WriteString("new");
      if (c.proof != 0) f.WriteParam(proof);
    });
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(server_->Configuration().CheckLogin("carol", "new"), c.expected == 0);
    client->Exchange(REQUEST_LOGOUT);
  }
}

// A server that requires encryption refuses plain connections and plain
// reconnections on the main port.
TEST_F(LoginSecurityTest, EncryptionRequired) {
  StopServer();
  ServerOptions options;
  options.EncryptedOnly = true;
  StartServer(options);
  StartAdmin();
  auto encrypted = PortClient(false, true);
  ASSERT_EQ(encrypted->Connect(), 0);
  ASSERT_EQ(encrypted->Login("carol", "word"), 0);
  const uint32_t id = encrypted->SessionID;
  const TSessionSecret secret = encrypted->Secret;
  encrypted.reset();

  auto plain = PortClient(false, false);
  EXPECT_EQ(plain->Connect(), 11277);
  EXPECT_TRUE(plain->ClosedByServer());
  auto plain_again = PortClient(false, false);
  EXPECT_EQ(plain_again->Reconnect(id, kTestIdentity, kTestMarker, &secret), 11277);
  auto back = PortClient(false, true);
  EXPECT_EQ(back->Reconnect(id, kTestIdentity, kTestMarker, &secret), 0);
  EXPECT_EQ(LogCount("Connection rejected, encrypted connection required"), 1u);
  EXPECT_EQ(LogCount("Re-connection rejected, encrypted connection required"), 1u);
}

// Clients that do not offer the challenge login are refused unless the
// server allows the older form.
TEST_F(LoginSecurityTest, OlderFormOnlyWhenAllowed) {
  for (const bool admin : {false, true}) {
    auto older = PortClient(admin, false);
    older->OlderForm = true;
    EXPECT_EQ(older->Connect(), 11286);
    EXPECT_TRUE(older->ClosedByServer());
  }
  EXPECT_EQ(LogCount("Connection rejected, challenge login required"), 1u);
  EXPECT_EQ(LogCount("Admin connection rejected, challenge login required"), 1u);

  StopServer();
  ServerOptions options;
  options.AllowOlderLogin = true;
  StartServer(options);
  StartAdmin();
  for (const bool admin : {false, true}) {
    auto older = PortClient(admin, false);
    older->OlderForm = true;
    ASSERT_EQ(older->Connect(), 0);
    EXPECT_FALSE(older->ChallengeLogin);
    EXPECT_EQ(admin ? older->Login(kAdminUser, kAdminPassword) : older->Login("carol", "word"), 0);
    EXPECT_TRUE(LoggedIn(*older, admin));
  }
}

// A client with another encryption password: its login block does not
// decipher to a valid proof (a plain connection) or its first enciphered
// frame does not decipher at all (an encrypted one). Either is logged, at
// most once per address and interval; the plain one is answered 11280.
TEST_F(LoginSecurityTest, WrongEncryptionPasswordIsLogged) {
  server_->SetLoginFailureDelayForTest(1ms);
  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "admin" : "main");
    server_->SetRefusalLogInterval(1h);
    const std::string line =
        admin ? "Connection closed, the encryption password may be wrong" : "Login rejected, the encryption password may be wrong";
    const size_t before = LogCount(line);
    for (int i = 0; i < 3; ++i) {
      auto client = PortClient(admin, false, "not the secret");
      ASSERT_EQ(client->Connect(), 0);
      if (admin) {
        client->Send(REQUEST_LOGIN, [&](TFrame& f) { f.WriteParam(client->LoginBlock(kAdminUser, kAdminPassword)); });
        EXPECT_TRUE(client->ClosedByServer());
      } else {
        EXPECT_EQ(client->Login("carol", "word"), 11280);
      }
    }
    ASSERT_TRUE(WaitForLog(line, before + 1));
    EXPECT_EQ(LogCount(line), before + 1);
    server_->SetRefusalLogInterval(1ms);
    auto client = PortClient(admin, false, "not the secret");
    ASSERT_EQ(client->Connect(), 0);
    client->Send(REQUEST_LOGIN, [&](TFrame& f) {
      const std::vector<uint8_t> block = client->LoginBlock("carol", "word");
      f.WriteU32(static_cast<uint32_t>(block.size()));
      f.WriteParam(block);
    });
    EXPECT_TRUE(WaitForLog(line, before + 2));
  }
}

}  // namespace
}  // namespace engine::server_test
