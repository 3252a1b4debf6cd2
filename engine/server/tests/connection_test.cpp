// The main port against a raw client: connection requests, refusals with
// their log lines, encryption of the second frame, login and the order of
// requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_session.h"

#include "engine/server/tests/server_fixture.h"

namespace engine::server_test {
namespace {

class ConnectionTest : public ServerFixture {};

struct ConnectCase {
  const char* name;
  int64_t version;
  bool encrypted_only_server;
  std::function<void(ServerFixture&)> setup;  // may be empty
  std::string identity;
  int expected_code;
  const char* log_line;
  uint8_t level;
  uint8_t category;
};

// Every refusal answers its code with an empty body, logs its line and
// closes the connection; the accepted version keeps it open.
TEST_F(ConnectionTest, AcceptAndRefuseTable) {
  std::vector<std::unique_ptr<RawClient>> keep;  // connections a case holds open
  const std::vector<ConnectCase> cases = {
      {"4.25 accepted", 42500, false, {}, std::string(kTestIdentity), 0, "Connection accepted", 0, 3},
      {"3.50 refused", 35000, false, {}, std::string(kTestIdentity), 11286,
       "Connection rejected, incorrect client version", 1, 11},
      {"5.00 refused", 50000, false, {}, std::string(kTestIdentity), 11286,
       "Connection rejected, incorrect client version", 1, 11},
      {"encrypted only", 42500, true, {}, std::string(kTestIdentity), 11277,
       "Connection rejected, encrypted connection required", 1, 11},
      {"blocked address", 42500, false,
       [](ServerFixture& f) { f.ChangeConfig([](TConfigSettings& s) { s.BlockedAddresses = {"127.0.0.*"}; }); },
       std::string(kTestIdentity), 11283, "Connection rejected, address is blocked", 1, 10},
      {"max connections", 42500, false,
       [&keep](ServerFixture& f) {
         f.ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 1; });
         keep.push_back(f.LoggedInClient());
       },
       std::string(kTestIdentity), 11282, "Connection rejected, max connections reached", 1, 11},
      // With the default limit of 5, carol (who may hold 5) logs in 4
      // times, her fifth login is refused, and a connection is left for
      // another user.
      {"one user's sessions leave room for another", 42500, false,
       [&keep](ServerFixture& f) {
         ASSERT_EQ(f.server_->Configuration().MaxConnections(), 5);
         for (int n = 0; n < 4; ++n) keep.push_back(f.LoggedInClient("carol", "word"));
         auto fifth = f.Client();
         ASSERT_EQ(fifth->Connect(), 0);
         EXPECT_EQ(fifth->Login("carol", "word"), 11282);
       },
       std::string(kTestIdentity), 0, "Connection accepted", 0, 3},
      {"identity with a separator", 42500, false, {}, "HOST/../x", 11280,
       "Connection rejected, invalid client identity", 1, 11},
      {"identity with a control character", 42500, false, {}, std::string("HOST\x01", 5), 11280,
       "Connection rejected, invalid client identity", 1, 11},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    StopServer();
    keep.clear();
    StartServer(c.encrypted_only_server);
    if (c.setup) c.setup(*this);
    auto client = Client();
    client->Version = c.version;
    ASSERT_EQ(client->Connect(c.identity), c.expected_code);
    ASSERT_TRUE(WaitForLog(c.log_line));
    const TLogEntry entry = LogEntries(c.log_line).back();
    EXPECT_EQ(entry.Level, c.level);
    EXPECT_EQ(entry.Category, c.category);
    EXPECT_EQ(entry.Context.ClientAddress, "127.0.0.1");
    EXPECT_EQ(entry.Context.ClientVersion, c.version);
    EXPECT_EQ(entry.Context.RequestCode, REQUEST_CONNECTPARAMS);
    EXPECT_EQ(entry.RequestName, "REQUEST_CONNECTPARAMS");
    EXPECT_NE(entry.Context.ThreadID, 0u);
    if (c.expected_code == 0) {
      EXPECT_EQ(entry.Context.SessionID, client->SessionID);
      client->Reply().SetPosition(kFrameHeaderSize);
      EXPECT_EQ(client->Reply().ReadU32(), client->SessionID);
      EXPECT_EQ(client->Reply().ReadI64(), kWireVersion);
      // The capability value for 4.23 and later, with the challenge login
      // taken, and the challenge after the edition.
      EXPECT_EQ(client->Reply().ReadU32(), kCapabilityServer | kCapabilityChallenge);
      EXPECT_EQ(client->Reply().ReadString(), kServerEdition);
      std::vector<uint8_t> challenge;
      client->Reply().ReadBytes(challenge, kChallengeSize);
      EXPECT_EQ(challenge.size(), kChallengeSize);
      client->Reply().CheckEnd();
      EXPECT_FALSE(client->ClosedByServer(100ms));
    } else {
      EXPECT_EQ(client->Reply().BodyLength(), 0u);
      EXPECT_TRUE(client->ClosedByServer());
      EXPECT_EQ(server_->GetSessionCount(), static_cast<int32_t>(keep.size()));
    }
  }
}

// The connection limit holds when many clients connect at once: no two of
// them take the last place.
TEST_F(ConnectionTest, MaxConnectionsHoldUnderABurst) {
  ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 2; });
  server_->SetMaxPreLoginPerAddress(64);
  // Four users, so that the server's limit and not a user's decides.
  const std::string users[] = {"many0", "many1", "many2", "many3"};
  for (const std::string& user : users) ASSERT_TRUE(server_->Configuration().AddUser(user, "pw", 100, false, ""));
  constexpr int kClients = 16;
  std::vector<std::unique_ptr<RawClient>> clients;
  // Only logged-in sessions count: the limit is kept at connection and at
  // login.
  const std::vector<int> codes = AllAtOnce(clients, kClients, [&](RawClient& client, int i) {
    const int code = client.Connect();
    return code != 0 ? code : client.Login(users[i % 4], "pw");
  });
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 11282), kClients - 2);
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 2; }));
}

// The connection exchange is plain even when the client asks for
// encryption; after it, frames are enciphered both ways: the server
// understands the enciphered login and answers enciphered.
TEST_F(ConnectionTest, FirstFramePlainSecondEnciphered) {
  auto client = Client();
  client->Encrypted = true;
  ASSERT_EQ(client->Connect(), 0);  // read without the key
  const std::vector<uint8_t> block = client->LoginBlock("carol", "word");
  client->Send(REQUEST_LOGIN, [&](TFrame& f) {
    f.WriteU32(static_cast<uint32_t>(block.size()));
    f.WriteParam(block);
  });
  TFrame received(engine_);
  TFrameReceiveOptions options;
  options.TimeoutMs = 5000;
  ASSERT_EQ(received.Receive(client->Stream(), options), TFrameResult::kComplete);
  const std::vector<uint8_t> bytes(received.Bytes().begin(), received.Bytes().end());

  TFrame without_key(engine_);
  ASSERT_EQ(without_key.Load(bytes, kDefaultMaxFrameLength), TFrameResult::kComplete);
  EXPECT_FALSE(without_key.Decode({}, kDefaultMaxFrameLength) && without_key.Code() == 0 &&
               without_key.BodyLength() == 0);
  TFrame with_key(engine_);
  ASSERT_EQ(with_key.Load(bytes, kDefaultMaxFrameLength), TFrameResult::kComplete);
  ASSERT_TRUE(with_key.Decode(client->Key(), kDefaultMaxFrameLength));
  EXPECT_EQ(with_key.Code(), 0);
  EXPECT_TRUE(WaitForLog("Login"));
  EXPECT_TRUE(LogEntries("Login").back().Context.Encrypted);
}

struct SequenceCase {
  const char* name;
  bool connect;
  bool login;
  uint16_t code;
  int expected;
};

// What a connection may ask at each stage.
TEST_F(ConnectionTest, RequestOrderTable) {
  const std::vector<SequenceCase> cases = {
      {"login before connecting", false, false, REQUEST_LOGIN, 11308},
      {"session params before login", true, false, REQUEST_SESSIONPARAMS, 11308},
      {"logout before login", true, false, REQUEST_LOGOUT, 11308},
      {"a second connect", true, false, REQUEST_CONNECTPARAMS, 11308},
      {"a second connect after login", true, true, REQUEST_CONNECTPARAMS, 11308},
      {"reconnect on a connected session", true, true, REQUEST_RECONNECT, 11308},
      {"login twice", true, true, REQUEST_LOGIN, 11308},
      {"a callback answer nobody waits for", true, true, REQUEST_CALLBACKRESPONSE, 11308},
      {"an administration request", true, true, REQUEST_GETUSERNAMES, 11308},
      {"an unknown number", true, true, 4321, 11308},
      {"session params after login", true, true, REQUEST_SESSIONPARAMS, 0},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Client();
    if (c.connect) {
      ASSERT_EQ(client->Connect(), 0);
    }
    if (c.login) {
      ASSERT_EQ(client->Login("carol", "word"), 0);
    }
    const int code = client->Exchange(c.code, [&](TFrame& f) {
      if (c.code == REQUEST_SESSIONPARAMS) client->WriteSessionParams(f);
      if (c.code == REQUEST_CONNECTPARAMS) {
        f.WriteI64(kWireVersion);
        f.WriteBool(false);
        f.WriteString(kTestIdentity);
        f.WriteU32(kTestMarker);
      }
    });
    EXPECT_EQ(code, c.expected);
    if (code == 11308) {
      // An empty error context, with line and column once the server knows
      // the client is 4.25 (not before its connection request).
      const TEngineErrorContext context = client->Reply().ReadErrorContext(c.connect ? kWireVersion : 0);
      EXPECT_EQ(context.Message, "");
      EXPECT_EQ(client->Reply().Remaining(), 0u);
    }
    // Out-of-place requests leave the connection open.
    EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { client->WriteSessionParams(f); }),
              c.login ? 0 : 11308);
  }
}

// Three refused logins end the connection; each is logged and the session
// stays unlogged until then.
TEST_F(ConnectionTest, ThreeWrongPasswordsCloseTheConnection) {
  auto client = Client();
  ASSERT_EQ(client->Connect(), 0);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(client->Login("carol", "wrong"), 11287);
    EXPECT_EQ(client->Reply().BodyLength(), 0u);
    EXPECT_EQ(LogCount("Invalid login"), static_cast<size_t>(attempt));
    if (attempt < 3) {
      EXPECT_FALSE(client->ClosedByServer(50ms));
    }
  }
  EXPECT_TRUE(client->ClosedByServer());
  const TLogEntry entry = LogEntries("Invalid login").back();
  EXPECT_EQ(entry.Level, 1);
  EXPECT_EQ(entry.Category, 12);
  // The line names the user tried and where the login came from.
  EXPECT_EQ(entry.Context.UserName, "carol");
  EXPECT_EQ(entry.Context.ClientAddress, "127.0.0.1");
}

struct LoginCase {
  const char* name;
  std::function<std::vector<uint8_t>(RawClient&)> block;
  int length_delta;  // added to the announced block length
  int expected;
  const char* log_line;
};

TEST_F(ConnectionTest, LoginTable) {
  const std::vector<LoginCase> cases = {
      {"right password", [](RawClient& c) { return c.LoginBlock("carol", "word"); }, 0, 0, "Login"},
      {"unknown user", [](RawClient& c) { return c.LoginBlock("nobody", "word"); }, 0, 11287, "Invalid login"},
      {"password case matters", [](RawClient& c) { return c.LoginBlock("carol", "WORD"); }, 0, 11287,
       "Invalid login"},
      {"block not whole cipher blocks", [](RawClient& c) {
         auto b = c.LoginBlock("carol", "word");
         b.pop_back();
         return b;
       }, 0, 11287, "Invalid login"},
      {"length that disagrees", [](RawClient& c) { return c.LoginBlock("carol", "word"); }, 8, 11287,
       "Invalid login"},
      {"strings past the block", [](RawClient&) { return std::vector<uint8_t>(8, 0xEE); }, 0, 11287,
       "Invalid login"},
      {"empty block", [](RawClient&) { return std::vector<uint8_t>(); }, 0, 11287, "Invalid login"},
      {"block longer than its form allows",
       [](RawClient&) { return std::vector<uint8_t>(kMaxChallengeLoginBlock + 8, 0xEE); }, 0, 11287,
       "Invalid login"},
      {"block that does not decipher to its proof", [](RawClient&) { return std::vector<uint8_t>(528, 0xEE); }, 0,
       11280, "Login rejected, the encryption password may be wrong"},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Client();
    ASSERT_EQ(client->Connect(), 0);
    const std::vector<uint8_t> block = c.block(*client);
    const size_t before = LogCount(c.log_line);
    EXPECT_EQ(client->Exchange(REQUEST_LOGIN, [&](TFrame& f) {
      f.WriteU32(static_cast<uint32_t>(block.size() + c.length_delta));
      f.WriteParam(block);
    }), c.expected);
    EXPECT_EQ(LogCount(c.log_line), before + 1);
  }
}

TEST_F(ConnectionTest, DeniedLoginsAndUserConnections) {
  // bob may hold one connection.
  auto first = LoggedInClient("bob", "pass");
  auto second = Client();
  ASSERT_EQ(second->Connect(), 0);
  EXPECT_EQ(second->Login("bob", "pass"), 11282);
  EXPECT_TRUE(WaitForLog("Connection rejected, max user connections reached"));
  EXPECT_EQ(LogEntries("Connection rejected, max user connections reached").back().Context.UserName, "bob");
  // A logout gives the connection back.
  first->Send(REQUEST_LOGOUT);
  EXPECT_TRUE(first->ClosedByServer());
  EXPECT_TRUE(WaitForLog("Logout"));
  EXPECT_EQ(second->Login("bob", "pass"), 0);

  ChangeConfig([](TConfigSettings& s) { s.DenyLogins = true; });
  auto third = Client();
  ASSERT_EQ(third->Connect(), 0);
  EXPECT_EQ(third->Login("carol", "word"), 11281);
  const TLogEntry entry = LogEntries("Login denied").back();
  EXPECT_EQ(entry.Level, 1);
  EXPECT_EQ(entry.Category, 13);
  EXPECT_EQ(entry.Context.UserName, "carol");
}

// The session parameters reach the engine session; the memory directory is
// the user's and the client process's own.
TEST_F(ConnectionTest, SessionParamsAndMemoryDirectory) {
  server_->SetRequestHandlerForTest(REQUEST_GETSERVERNAME, [](TServerThread& thread) {
    TDataSession& session = thread.ServerSession()->EngineSession();
    thread.BeginReply(0);
    thread.Reply().WriteU16(session.LockWaitTime());
    thread.Reply().WriteBool(session.LockProtocol() == lpOptimistic);
    thread.Reply().WriteString(thread.ServerSession()->DatabaseDirectory("memory"));
    thread.FinishReply();
  });
  std::vector<std::string> directories;
  for (const auto& [user, password, identity] :
       {std::tuple{"carol", "word", "HOSTA1"}, std::tuple{"bob", "pass", "HOSTA1"}, std::tuple{"carol", "word", "HOSTA2"}}) {
    auto client = LoggedInClient(user, password, identity);
    ASSERT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { client->WriteSessionParams(f, 321); }), 0);
    ASSERT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
    EXPECT_EQ(client->Reply().ReadU16(), 321);
    EXPECT_TRUE(client->Reply().ReadBool());
    directories.push_back(client->Reply().ReadString());
  }
  EXPECT_NE(directories[0], directories[1]);
  EXPECT_NE(directories[0], directories[2]);
  EXPECT_NE(directories[1], directories[2]);
}

}  // namespace
}  // namespace engine::server_test
