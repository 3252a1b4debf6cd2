// The administration port's connection requests against a raw client:
// refusals with their log lines, both forms of login, the administrator
// check at every request, logout, reconnection, and the order of requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/errors/engine_error.h"
#include "engine/server/tests/admin_fixture.h"

namespace engine::server_test {
namespace {

class AdminConnectionTest : public AdminFixture {};

struct AdminConnectCase {
  const char* name;
  int64_t version;
  bool encrypted;
  bool encrypted_only_server;
  std::function<void(ServerFixture&)> setup;  // may be empty
  int expected_code;
  const char* log_line;
  uint8_t level;
  uint8_t category;
};

// Every refusal answers its code, logs its line and closes the connection.
TEST_F(AdminConnectionTest, ConnectRefusals) {
  const std::vector<AdminConnectCase> cases = {
      {"accepted", 42500, true, false, {}, 0, "Admin connection accepted", 0, 3},
      {"old client", 35000, true, false, {}, 11286, "Connection rejected, incorrect client version", 1, 11},
      // The main port takes plain connections here; the admin port never.
      {"plain", 42500, false, false, {}, 11277, "Admin connection rejected, encrypted connection required", 1, 11},
      {"blocked address", 42500, true, false,
       [](ServerFixture& f) { f.ChangeConfig([](TConfigSettings& s) { s.BlockedAddresses = {"127.*"}; }); }, 11283,
       "Admin connection rejected, address is blocked", 1, 10},
      {"address not allowed", 42500, true, false,
       [](ServerFixture& f) { f.ChangeConfig([](TConfigSettings& s) { s.AllowedAddresses = {"10.*"}; }); }, 11283,
       "Admin connection rejected, address is blocked", 1, 10},
  };
  for (const AdminConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    StopServer();
    StartServer(c.encrypted_only_server);
    StartAdmin();
    if (c.setup) c.setup(*this);
    auto client = AdminClient();
    client->Encrypted = c.encrypted;
    client->Version = c.version;
    ASSERT_EQ(client->Connect(), c.expected_code);
    ASSERT_TRUE(WaitForLog(c.log_line));
    const TLogEntry entry = LogEntries(c.log_line).back();
    EXPECT_EQ(entry.Level, c.level);
    EXPECT_EQ(entry.Category, c.category);
    EXPECT_EQ(entry.Context.RequestCode, REQUEST_CONNECTPARAMS);
    EXPECT_EQ(entry.Context.ClientAddress, "127.0.0.1");
    if (c.expected_code == 0) {
      EXPECT_EQ(server_->GetAdminSessionCount(), 1);
      EXPECT_EQ(server_->GetSessionCount(), 0);  // not a data session
      client->Reply().SetPosition(kFrameHeaderSize);
      EXPECT_EQ(client->Reply().ReadU32(), client->SessionID);
      EXPECT_EQ(client->Reply().ReadI64(), kWireVersion);
      EXPECT_EQ(client->Reply().ReadU32(), kCapabilityServer | kCapabilityChallenge);
      EXPECT_EQ(client->Reply().ReadString(), kServerEdition);
      std::vector<uint8_t> challenge;
      client->Reply().ReadBytes(challenge, kChallengeSize);
      EXPECT_EQ(challenge.size(), kChallengeSize);
      client->Reply().CheckEnd();
      // The next frame travels enciphered and is understood.
      EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 11308);  // not logged in
    } else {
      EXPECT_EQ(client->Reply().Remaining(), 0u);
      EXPECT_TRUE(client->ClosedByServer());
      EXPECT_EQ(server_->GetAdminSessionCount(), 0);
    }
  }
}

struct AdminLoginCase {
  const char* name;
  std::string user;
  std::string password;
  int expected_code;
  const char* log_line;
  uint8_t level;
  uint8_t category;
};

// Both forms reach the same decision; a refusal keeps the connection open
// until the third.
TEST_F(AdminConnectionTest, LoginFormsAndRefusals) {
  ASSERT_TRUE(server_->Configuration().AddUser("alice", "apw", 5, false, ""));
  const std::vector<AdminLoginCase> cases = {
      {"administrator", std::string(kAdminUser), std::string(kAdminPassword), 0, "Admin login", 0, 6},
      {"wrong password", std::string(kAdminUser), "nope", 11287, "Invalid admin login", 1, 12},
      {"unknown user", "nobody", "x", 11287, "Invalid admin login", 1, 12},
      {"password in another case", std::string(kAdminUser), "ROOTPW", 11287, "Invalid admin login", 1, 12},
      // Answered as a wrong password, so the answer confirms nothing.
      {"not an administrator", "alice", "apw", 11287, "Invalid admin login - the user is not an administrator", 1,
       12},
      {"not an administrator, wrong password", "alice", "nope", 11287, "Invalid admin login", 1, 12},
  };
  for (const bool block_only : {true, false}) {
    for (const AdminLoginCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (block_only ? " (block only)" : " (length and block)"));
      auto client = AdminClient();
      ASSERT_EQ(client->Connect(), 0);
      const size_t logged = LogCount(c.log_line);
      const int code = block_only ? LoginBlockOnly(*client, c.user, c.password) : client->Login(c.user, c.password);
      ASSERT_EQ(code, c.expected_code);
      ASSERT_TRUE(WaitForLog(c.log_line, logged + 1));
      const TLogEntry entry = LogEntries(c.log_line).back();
      EXPECT_EQ(entry.Level, c.level);
      EXPECT_EQ(entry.Category, c.category);
      EXPECT_EQ(entry.Context.UserName, c.user.substr(0, kLogUserNameLength));
      EXPECT_EQ(entry.Context.ClientAddress, "127.0.0.1");
      if (c.expected_code == 0) {
        ASSERT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
        EXPECT_EQ(client->Reply().ReadString(), "TESTSRV");
        EXPECT_EQ(client->Exchange(REQUEST_LOGOUT, {}), -1);  // no reply; the connection ends
      } else {
        // Still open: a second refusal is answered, the third closes.
        EXPECT_EQ(client->Login(c.user, c.password), c.expected_code);
        EXPECT_EQ(client->Login(c.user, c.password), c.expected_code);
        EXPECT_TRUE(client->ClosedByServer());
      }
    }
  }
  // Blocks that are no login: each is refused as a wrong password.
  auto client = AdminClient();
  ASSERT_EQ(client->Connect(), 0);
  std::vector<uint8_t> block = client->LoginBlock(kAdminUser, kAdminPassword);
  EXPECT_EQ(client->Exchange(REQUEST_LOGIN, [&](TFrame& f) { f.WriteParam(block.data(), block.size() - 1); }), 11287);
  EXPECT_EQ(client->Exchange(REQUEST_LOGIN,
                             [&](TFrame& f) {
                               f.WriteU32(static_cast<uint32_t>(block.size() + 8));
                               f.WriteParam(block);
                             }),
            11287);
  EXPECT_EQ(client->Exchange(REQUEST_LOGIN), 15002);  // no parameter at all: a bad frame reply
}

// Requests out of place get 11308 and change nothing; the two thread-cache
// requests are not served on this port.
TEST_F(AdminConnectionTest, RequestsOutOfPlace) {
  auto client = AdminClient();
  client->Encrypted = false;  // the first frame of a connection is never enciphered
  EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 11308);
  client = AdminClient();
  ASSERT_EQ(client->Connect(), 0);
  EXPECT_EQ(client->Exchange(REQUEST_GETUSERNAMES), 11308);
  EXPECT_EQ(client->Exchange(REQUEST_LOGOUT), 11308);
  ASSERT_EQ(client->Login(kAdminUser, kAdminPassword), 0);
  EXPECT_EQ(client->Login(kAdminUser, kAdminPassword), 11308);  // already logged in
  for (const uint16_t code : {REQUEST_GETMAINTHREADCACHESIZE, REQUEST_GETADMINTHREADCACHESIZE, REQUEST_GETTABLENAMES,
                              uint16_t{849}, uint16_t{1251}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(client->Exchange(code), 11308);
  }
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS), 0);
  EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
}

// The administrator flag is read at every request; the last administrator
// can be neither demoted nor deleted.
TEST_F(AdminConnectionTest, AdministratorCheckedAtEveryRequest) {
  ASSERT_TRUE(server_->Configuration().DeleteUser("Admin"));  // the store's default administrator
  ASSERT_TRUE(server_->Configuration().AddUser("deputy", "dpw", 2, true, ""));
  auto root = LoggedInAdmin();
  auto deputy = LoggedInAdmin("deputy", "dpw");
  ASSERT_EQ(deputy->Exchange(REQUEST_GETUSERNAMES), 0);
  // root demotes the deputy, whose next request is refused.
  ASSERT_EQ(root->Exchange(REQUEST_MODIFYUSER,
                           [](TFrame& f) {
                             f.WriteString("deputy");
                             f.WriteString("dpw");
                             f.WriteString("");
                             f.WriteBool(false);
                             f.WriteU16(2);
                           }),
            0);
  EXPECT_EQ(deputy->Exchange(REQUEST_GETUSERNAMES), 11289);
  EXPECT_EQ(deputy->Exchange(REQUEST_DELETEUSER, [](TFrame& f) { f.WriteString("root"); }), 11289);
  EXPECT_TRUE(server_->Configuration().IsAdministrator("root"));
  EXPECT_EQ(deputy->Exchange(REQUEST_SESSIONPARAMS), 0);  // a session request still is served

  // root is now the only administrator.
  EXPECT_EQ(root->Exchange(REQUEST_DELETEUSER, [](TFrame& f) { f.WriteString("ROOT"); }), 11289);
  EXPECT_EQ(root->Exchange(REQUEST_MODIFYUSER,
                           [](TFrame& f) {
                             f.WriteString("root");
                             f.WriteString("rootpw");
                             f.WriteString("");
                             f.WriteBool(false);
                             f.WriteU16(3);
                           }),
            11289);
  EXPECT_TRUE(server_->Configuration().IsAdministrator("root"));
  // Deleting a user who is not the last administrator is fine.
  EXPECT_EQ(root->Exchange(REQUEST_DELETEUSER, [](TFrame& f) { f.WriteString("deputy"); }), 0);
}

// Logout gives the user's connection back and removes the session; a lost
// connection keeps a logged-in session for a reconnection, which takes the
// user's connection again.
TEST_F(AdminConnectionTest, LogoutAndReconnect) {
  // root has 3 connections; two sessions hold two.
  auto first = LoggedInAdmin();
  auto second = LoggedInAdmin();
  ASSERT_EQ(server_->GetAdminSessionCount(), 2);
  first->Send(REQUEST_LOGOUT);
  EXPECT_TRUE(first->ClosedByServer());
  ASSERT_TRUE(WaitForLog("Logout"));
  ASSERT_TRUE(Eventually([&] { return server_->GetAdminSessionCount() == 1; }));

  const uint32_t kept = second->SessionID;
  const TSessionSecret secret = second->Secret;
  second.reset();
  ASSERT_TRUE(WaitForLog("Admin connection closed", 2));
  EXPECT_EQ(server_->GetAdminSessionCount(), 1);
  // Both connections are back, the session kept.
  EXPECT_TRUE(Eventually([&] { return FreeConnections(kAdminUser) == 3; }));

  auto plain = AdminClient();
  plain->Encrypted = false;
  EXPECT_EQ(plain->Reconnect(kept, kTestIdentity, kTestMarker, &secret), 11277);
  EXPECT_TRUE(WaitForLog("Admin re-connection rejected, encrypted connection required"));
  auto stranger = AdminClient();
  EXPECT_EQ(stranger->Reconnect(kept, "OTHERHOST", kTestMarker, &secret), 11280);
  EXPECT_TRUE(WaitForLog("Admin re-connection rejected, session not found"));
  EXPECT_EQ(LogEntries("Admin re-connection rejected, session not found").back().Category, 9);

  auto again = AdminClient();
  ASSERT_EQ(again->Reconnect(kept, kTestIdentity, kTestMarker, &secret), 0);
  ASSERT_TRUE(WaitForLog("Admin re-connection accepted"));
  again->SessionID = kept;
  ASSERT_EQ(again->Exchange(REQUEST_GETSERVERNAME), 0);  // logged in as before
  // The reconnection holds one of root's three connections again.
  auto a = LoggedInAdmin();
  auto b = LoggedInAdmin();
  auto c = AdminClient();
  ASSERT_EQ(c->Connect(), 0);
  EXPECT_EQ(c->Login(kAdminUser, kAdminPassword), 11282);
  EXPECT_TRUE(WaitForLog("Connection rejected, max user connections reached"));
}

// Lists that would refuse the administrator's own address are refused,
// saying why, and change nothing.
TEST_F(AdminConnectionTest, ConfigurationThatLocksOutIsRefused) {
  auto client = LoggedInAdmin();
  struct Lists {
    const char* name;
    std::vector<std::string> allowed;
    std::vector<std::string> blocked;
    int expected_code;
  };
  const std::vector<Lists> cases = {
      {"no allowed address", {}, {}, 11315},
      {"every address blocked", {"*"}, {"*"}, 11315},
      {"own address blocked", {"*"}, {"127.0.0.1"}, 11315},
      {"own address not allowed", {"10.*"}, {}, 11315},
      {"another address blocked", {"127.*"}, {"10.*"}, 0},
  };
  for (const Lists& c : cases) {
    SCOPED_TRACE(c.name);
    const TConfigSettings before = server_->Configuration().GetConfig();
    const int code = client->Exchange(REQUEST_MODIFYCONFIG, [&](TFrame& f) {
      f.WriteBool(false);
      for (uint16_t n : {uint16_t{7}, uint16_t{300}, uint16_t{30}, uint16_t{600}, uint16_t{8}}) f.WriteU16(n);
      f.WriteString(dir_ + "/temp");
      f.WriteU32(static_cast<uint32_t>(c.allowed.size()));
      for (const std::string& p : c.allowed) f.WriteString(p);
      f.WriteU32(static_cast<uint32_t>(c.blocked.size()));
      for (const std::string& p : c.blocked) f.WriteString(p);
    });
    EXPECT_EQ(code, c.expected_code);
    const TConfigSettings after = server_->Configuration().GetConfig();
    if (code != 0) {
      // The client names its server in the message.
      TEngineErrorContext context = client->Reply().ReadErrorContext(kWireVersion);
      context.RemoteName = "TESTSRV";
      EXPECT_EQ(FormatErrorMessage(static_cast<TEngineErrorCode>(code), context),
                "The database server at 'TESTSRV' refused the configuration change - the allowed and blocked addresses "
                "would refuse this administrator's address 127.0.0.1, and every later change of them; nothing was "
                "changed");
      EXPECT_EQ(after.AllowedAddresses, before.AllowedAddresses);
      EXPECT_EQ(after.BlockedAddresses, before.BlockedAddresses);
      EXPECT_EQ(after.MaxConnections, before.MaxConnections);
    } else {
      EXPECT_EQ(after.AllowedAddresses, c.allowed);
      EXPECT_EQ(after.BlockedAddresses, c.blocked);
    }
  }
}

// A logged-in session whose connection ended waits for a reconnection no
// longer than a data session would: the sweep's rules apply to it.
TEST_F(AdminConnectionTest, DisconnectedSessionsAreSwept) {
  auto kept = LoggedInAdmin();
  const uint32_t id = kept->SessionID;
  kept.reset();
  ASSERT_TRUE(WaitForLog("Admin connection closed"));
  auto live = LoggedInAdmin();
  server_->RemoveDeadSessions();
  EXPECT_EQ(server_->GetAdminSessionCount(), 2);  // within the limits
  ChangeConfig([](TConfigSettings& s) { s.MaxDeadSessions = 0; });
  server_->RemoveDeadSessions();
  EXPECT_EQ(server_->GetAdminSessionCount(), 1);  // the connected one stays
  const std::vector<TLogEntry> swept = LogEntries("Dead session removed");
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].Context.SessionID, id);
  EXPECT_EQ(swept[0].Context.UserName, kAdminUser);
  auto again = AdminClient();
  EXPECT_EQ(again->Reconnect(id), 11280);
  EXPECT_EQ(live->Exchange(REQUEST_GETSERVERNAME), 0);
}

// Logged-in administration sessions with a connection are capped; one
// that ends makes room.
TEST_F(AdminConnectionTest, ConnectionsAreCapped) {
  ASSERT_TRUE(server_->Configuration().AddUser("admins", "many", 40, true, ""));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kMaxAdminConnections; ++i) clients.push_back(LoggedInAdmin("admins", "many"));
  auto refused = AdminClient();
  EXPECT_EQ(refused->Connect(), 11282);
  EXPECT_TRUE(refused->ClosedByServer());
  const std::vector<TLogEntry> lines = LogEntries("Admin connection rejected, max connections reached");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Level, 1);
  EXPECT_EQ(lines[0].Category, 11);
  clients.pop_back();
  // The ended connection's session stays listed (lost, for a reconnection):
  // the count shows nothing, so a new client tries until the server has
  // seen the connection end.
  std::unique_ptr<RawClient> room;
  ASSERT_TRUE(Eventually([&] {
    room = AdminClient();
    return room->Connect() == 0;
  }));
  EXPECT_EQ(room->Login("admins", "many"), 0);
}

}  // namespace
}  // namespace engine::server_test
