// The administration port against live data sessions and the main
// server: the session list, disconnection and removal (each giving the
// user's connection back exactly once), and the main server's stop and
// start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "engine/server/tests/admin_fixture.h"
#include "platform/testing/gate.h"

namespace engine::server_test {
namespace {

class AdminSessionsTest : public AdminFixture {
 public:
  struct Listed {
    bool found = false;
    uint32_t id = 0;
    std::string user;
    std::string address;
    bool encrypted = false;
    std::string last_address;
  };

  Listed Info(RawClient& admin, int32_t number) {
    Listed listed;
    EXPECT_EQ(admin.Exchange(REQUEST_GETSESSIONINFO, [&](TFrame& f) { f.WriteI32(number); }), 0);
    TFrame& reply = admin.Reply();
    listed.found = reply.ReadBool();
    if (!listed.found) return listed;
    listed.id = reply.ReadU32();
    const double connected = reply.ReadDouble();
    const double active = reply.ReadDouble();
    EXPECT_GT(connected, 0.0);
    EXPECT_GE(active, connected);
    listed.user = reply.ReadString();
    listed.address = reply.ReadString();
    listed.encrypted = reply.ReadBool();
    listed.last_address = reply.ReadString();
    return listed;
  }

  int32_t Count(RawClient& admin, uint16_t code) {
    EXPECT_EQ(admin.Exchange(code), 0);
    return admin.Reply().ReadI32();
  }

  bool SessionRequest(RawClient& admin, uint16_t code, uint32_t id) {
    EXPECT_EQ(admin.Exchange(code, [&](TFrame& f) { f.WriteU32(id); }), 0);
    return admin.Reply().ReadBool();
  }
};

TEST_F(AdminSessionsTest, ListDisconnectAndRemove) {
  auto admin = LoggedInAdmin();
  // bob may hold one connection, carol five.
  auto bob = LoggedInClient("bob", "pass");
  auto carol = LoggedInClient("carol", "word");
  auto anonymous = Client();
  ASSERT_EQ(anonymous->Connect(), 0);
  EXPECT_EQ(Count(*admin, REQUEST_GETSESSIONS), 3);
  EXPECT_EQ(Count(*admin, REQUEST_GETCONNECTEDSESSIONS), 3);
  const Listed first = Info(*admin, 1);
  ASSERT_TRUE(first.found);
  EXPECT_EQ(first.id, bob->SessionID);
  EXPECT_EQ(first.user, "bob");
  EXPECT_EQ(first.address, "127.0.0.1");
  EXPECT_FALSE(first.encrypted);
  EXPECT_EQ(first.last_address, "127.0.0.1");
  EXPECT_EQ(Info(*admin, 3).user, "");
  EXPECT_FALSE(Info(*admin, 4).found);
  EXPECT_EQ(FreeConnections("bob"), 0);

  // Disconnection: bob's connection ends and comes back to him; his
  // session stays for a reconnection.
  EXPECT_TRUE(SessionRequest(*admin, REQUEST_DISCONNECTSESSION, bob->SessionID));
  EXPECT_TRUE(bob->ClosedByServer());
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 2; }));
  EXPECT_EQ(Count(*admin, REQUEST_GETSESSIONS), 3);
  const Listed kept = Info(*admin, 1);
  EXPECT_EQ(kept.user, "bob");
  EXPECT_EQ(kept.address, "");
  EXPECT_EQ(kept.last_address, "127.0.0.1");
  EXPECT_EQ(FreeConnections("bob"), 1);
  auto bob_again = LoggedInClient("bob", "pass");  // his one connection is free again
  bob_again.reset();
  ASSERT_TRUE(Eventually([&] { return FreeConnections("bob") == 1; }));

  // Removal of a disconnected session: gone, nothing given back twice.
  ASSERT_TRUE(Eventually([&] { return server_->GetSessionCount() == 4; }));
  EXPECT_TRUE(SessionRequest(*admin, REQUEST_REMOVESESSION, bob->SessionID));
  EXPECT_EQ(server_->GetSessionCount(), 3);
  EXPECT_EQ(FreeConnections("bob"), 1);
  EXPECT_FALSE(SessionRequest(*admin, REQUEST_REMOVESESSION, bob->SessionID));
  EXPECT_FALSE(SessionRequest(*admin, REQUEST_DISCONNECTSESSION, bob->SessionID));

  // Removal of a connected session: its connection ends, the session and
  // its user connection go.
  EXPECT_EQ(FreeConnections("carol"), 4);
  EXPECT_TRUE(SessionRequest(*admin, REQUEST_REMOVESESSION, carol->SessionID));
  EXPECT_TRUE(carol->ClosedByServer());
  ASSERT_TRUE(Eventually([&] { return server_->GetSessionCount() == 2; }));
  EXPECT_EQ(FreeConnections("carol"), 5);
  auto back = Client();
  EXPECT_EQ(back->Reconnect(carol->SessionID, kTestIdentity, kTestMarker, &carol->Secret), 11280);

  // A session that never logged in goes as its connection ends.
  EXPECT_TRUE(SessionRequest(*admin, REQUEST_DISCONNECTSESSION, anonymous->SessionID));
  EXPECT_TRUE(anonymous->ClosedByServer());
  ASSERT_TRUE(Eventually([&] { return server_->GetSessionCount() == 1; }));
  for (const std::string_view user : {"bob", "carol"}) EXPECT_GE(FreeConnections(user), 1) << user;
}

// The main server stops and starts from the admin port, which goes on.
TEST_F(AdminSessionsTest, StopAndStartTheMainServer) {
  auto admin = LoggedInAdmin();
  auto carol = LoggedInClient();
  const std::string bound = std::to_string(server_->BoundMainPort());
  ASSERT_EQ(admin->Exchange(REQUEST_STOPSERVER), 0);
  EXPECT_TRUE(carol->ClosedByServer());
  EXPECT_EQ(server_->BoundMainPort(), 0);
  ASSERT_EQ(admin->Exchange(REQUEST_GETUPTIME), 0);
  EXPECT_EQ(admin->Reply().ReadI64(), -1);
  EXPECT_EQ(Count(*admin, REQUEST_GETCONNECTEDSESSIONS), 0);
  EXPECT_EQ(Count(*admin, REQUEST_GETSESSIONS), 1);   // logged in: kept
  EXPECT_EQ(admin->Exchange(REQUEST_STOPSERVER), 0);  // stopped already: nothing
  EXPECT_EQ(LogEntries("Stopping server on address 127.0.0.1 and port " + bound).size(), 1u);

  ASSERT_EQ(admin->Exchange(REQUEST_STARTSERVER), 0);
  port_ = server_->BoundMainPort();
  ASSERT_NE(port_, 0);
  ASSERT_EQ(admin->Exchange(REQUEST_GETUPTIME), 0);
  EXPECT_GE(admin->Reply().ReadI64(), 0);
  auto again = Client();
  EXPECT_EQ(again->Reconnect(carol->SessionID, kTestIdentity, kTestMarker, &carol->Secret), 0);
  EXPECT_EQ(again->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { again->WriteSessionParams(f); }), 0);
}

// A start that fails (the port was taken meanwhile) is an error reply.
TEST_F(AdminSessionsTest, StartFailureIsAnErrorReply) {
  StopServer();
  platform::SocketListener taken;
  taken.Listen("127.0.0.1", 0);
  ServerOptions busy;
  busy.MainPort = taken.Port();
  busy.StartMain = false;
  StartServer(busy);
  StartAdmin();
  auto admin = LoggedInAdmin();
  EXPECT_EQ(admin->Exchange(REQUEST_STARTSERVER), kReplyUnknownError);
  EXPECT_EQ(LogEntries("Internal error starting server [Socket Error: cannot listen on address 127.0.0.1 and port " +
                       std::to_string(taken.Port()) + " (Address already in use)]")
                .size(),
            1u);
  EXPECT_EQ(admin->Exchange(REQUEST_GETSERVERNAME), 0);
}

// Start and stop requests that reach the administration port while the
// server is being freed: the main server is not started again behind the
// shutdown's back, and the shutdown does not wait forever for the
// administrator's thread (which would be waiting for the shutdown).
TEST_F(AdminSessionsTest, StartAndStopRequestsDuringShutdown) {
  for (const uint16_t code : {REQUEST_STARTSERVER, REQUEST_STOPSERVER}) {
    SCOPED_TRACE(code);
    auto admin = LoggedInAdmin();
    std::atomic<bool> stopped{false};
    std::atomic<int> starts_after_stop{0};
    std::thread requester;
    engine_.SetOnServerStart([&] { starts_after_stop += stopped.load() ? 1 : 0; });
    engine_.SetOnServerStop([&] {
      if (stopped.exchange(true)) return;
      // The request comes while the shutdown is stopping the main server;
      // the pause lets its thread reach the server before the stop ends.
      requester = std::thread([&] { admin->Send(code); });
      std::this_thread::sleep_for(300ms);
    });
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread shutdown([&] {
      StopServer();
      done.set_value();
    });
    if (finished.wait_for(platform::testing::Gate::kBound) != std::future_status::ready) {
      std::fprintf(stderr, "the server's shutdown waits for an administrator's request forever\n");
      std::_Exit(1);
    }
    shutdown.join();
    requester.join();
    EXPECT_EQ(starts_after_stop.load(), 0);
    engine_.SetOnServerStart({});
    engine_.SetOnServerStop({});
    admin.reset();
    StartServer();
    StartAdmin();
  }
}

}  // namespace
}  // namespace engine::server_test
