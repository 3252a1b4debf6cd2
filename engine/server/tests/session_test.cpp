// Sessions across connections: reconnection, the sweep, user connections
// given back whatever ends a connection, and connections the server drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/server_fixture.h"

namespace engine::server_test {
namespace {

class SessionTest : public ServerFixture {};

// An idle connection is closed after the connection time-out; the next
// connection reconnects to the same logged-in session.
TEST_F(SessionTest, ReconnectAfterIdleClose) {
  server_->SetConnectionTimeoutForTest(1s);
  auto first = LoggedInClient("bob", "pass");
  const uint32_t id = first->SessionID;
  ASSERT_TRUE(first->ClosedByServer());
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
  EXPECT_EQ(server_->GetSessionCount(), 1);

  auto second = Client();
  ASSERT_EQ(second->Reconnect(id, kTestIdentity, kTestMarker, &first->Secret), 0);
  EXPECT_EQ(second->Reply().BodyLength(), 0u);
  const TLogEntry entry = LogEntries("Re-connection accepted").back();
  EXPECT_EQ(entry.Level, 0);
  EXPECT_EQ(entry.Category, 4);
  EXPECT_EQ(entry.Context.SessionID, id);
  EXPECT_EQ(entry.Context.UserName, "bob");
  // The session is logged in as before: no second login, and its user's
  // only connection is taken again.
  EXPECT_EQ(second->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { second->WriteSessionParams(f); }), 0);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  auto other = Client();
  ASSERT_EQ(other->Connect(), 0);
  EXPECT_EQ(other->Login("bob", "pass"), 11282);
}

struct ReconnectCase {
  const char* name;
  bool right_id;
  std::string identity;
  uint32_t marker;
};

TEST_F(SessionTest, ReconnectRefusalTable) {
  auto owner = LoggedInClient();
  const uint32_t id = owner->SessionID;
  const TSessionSecret secret = owner->Secret;
  owner.reset();
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
  const std::vector<ReconnectCase> cases = {
      {"wrong marker", true, std::string(kTestIdentity), kTestMarker + 1},
      {"another identity", true, "OTHERHOST1", kTestMarker},
      {"identity in other case matches", true, "testhost4242", kTestMarker},
      {"unknown session", false, std::string(kTestIdentity), kTestMarker},
  };
  for (const ReconnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool accepted = std::string_view(c.name).starts_with("identity in other case");
    const size_t before = LogCount("Re-connection rejected, session not found");
    auto client = Client();
    ASSERT_EQ(client->Reconnect(c.right_id ? id : id + 1, c.identity, c.marker, &secret), accepted ? 0 : 11280);
    if (accepted) {
      client.reset();
      ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
      continue;
    }
    EXPECT_TRUE(client->ClosedByServer());
    EXPECT_EQ(LogCount("Re-connection rejected, session not found"), before + 1);
    const TLogEntry entry = LogEntries("Re-connection rejected, session not found").back();
    EXPECT_EQ(entry.Level, 1);
    EXPECT_EQ(entry.Category, 9);
  }
  EXPECT_EQ(server_->GetSessionCount(), 1);
}

// A reconnection while the old (ended) connection's request still runs
// waits for that request to end; the counts and the user's connection stay right.
TEST_F(SessionTest, ReconnectWhileARequestRuns) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  server_->SetRequestHandlerForTest(REQUEST_GETSERVERDESC, [&](TServerThread& thread) {
    entered.set_value();
    released.wait();
    finished = true;
    thread.ReplyEmpty(0);
  });
  auto old_connection = LoggedInClient("bob", "pass");
  old_connection->Send(REQUEST_GETSERVERDESC);
  entered.get_future().wait();

  // The client leaves the old connection; the server finds it ended.
  old_connection->Stream().Shutdown();
  std::atomic<int> code{-1};
  auto client = Client();
  std::thread reconnect([&] {
    code = client->Reconnect(old_connection->SessionID, kTestIdentity, kTestMarker, &old_connection->Secret);
    if (code == 0) {
      code = client->Exchange(REQUEST_SESSIONPARAMS, [&](TFrame& f) { client->WriteSessionParams(f); }) == 0 ? 0 : 99;
    }
  });
  // The old connection is cut loose at once, but its request goes on.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(code.load(), -1);
  release.set_value();
  reconnect.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(code.load(), 0);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
}

// Another thread removes or disconnects a session while its connection
// runs a request: the request ends first, the connection closes, and the
// user's connection comes back; a disconnected session stays for a
// reconnection, a removed one is gone.
TEST_F(SessionTest, EndingASessionFromAnotherThreadWhileItWorks) {
  struct EndCase {
    const char* name;
    bool remove;
  };
  for (const EndCase& c : {EndCase{"remove", true}, EndCase{"disconnect", false}}) {
    SCOPED_TRACE(c.name);
    StopServer();
    StartServer();
    std::promise<std::shared_ptr<TBaseSession>> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    server_->SetRequestHandlerForTest(REQUEST_GETSERVERDESC, [&](TServerThread& thread) {
      entered.set_value(thread.Session());
      released.wait();
      finished = true;
      thread.ReplyEmpty(0);
    });
    auto client = LoggedInClient("bob", "pass");
    client->Send(REQUEST_GETSERVERDESC);
    std::shared_ptr<TBaseSession> session = entered.get_future().get();
    EXPECT_TRUE(c.remove ? server_->RemoveSession(*session) : server_->DisconnectSession(*session));
    // The connection is cut at once, but nothing is taken from under the
    // running request.
    EXPECT_TRUE(client->ClosedByServer());
    EXPECT_EQ(server_->GetSessionCount(), 1);
    EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
    EXPECT_FALSE(finished.load());
    release.set_value();
    ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(server_->GetSessionCount(), c.remove ? 0 : 1);
    EXPECT_FALSE(session->IsAttached());
    session.reset();
    auto again = Client();
    EXPECT_EQ(again->Reconnect(client->SessionID, kTestIdentity, kTestMarker, &client->Secret), c.remove ? 11280 : 0);
    if (c.remove) {
      ASSERT_EQ(again->Connect(), -1);  // the refused reconnection closed it
      auto other = Client();
      ASSERT_EQ(other->Connect(), 0);
      EXPECT_EQ(other->Login("bob", "pass"), 0);
    }
  }
}

// Reconnections arriving together cannot pass the connection limit either.
TEST_F(SessionTest, MaxConnectionsHoldForABurstOfReconnections) {
  constexpr int kSessions = 4;
  // A session of each of four users: one user's sessions could never take
  // both connections, so the limit of the server is what is tested.
  const char* users[kSessions] = {"carol", "s1", "s2", "s3"};
  for (int i = 1; i < kSessions; ++i) ASSERT_TRUE(server_->Configuration().AddUser(users[i], "word", 5, false, ""));
  std::vector<uint32_t> ids;
  std::vector<TSessionSecret> secrets;
  for (int i = 0; i < kSessions; ++i) {
    auto client = LoggedInClient(users[i], "word");
    ids.push_back(client->SessionID);
    secrets.push_back(client->Secret);
  }
  ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
  ASSERT_EQ(server_->GetSessionCount(), kSessions);
  ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 2; });
  server_->SetRefusalLogInterval(kDefaultRefusalLogInterval);
  std::vector<std::unique_ptr<RawClient>> clients;
  const std::vector<int> codes = AllAtOnce(
      clients, kSessions, [&](RawClient& client, int i) {
        const size_t n = static_cast<size_t>(i);
        return client.Reconnect(ids[n], kTestIdentity, kTestMarker, &secrets[n]);
      });
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 11282), kSessions - 2);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 2);
  // Refusals of one address are summarised: the first is logged, the
  // rest counted.
  EXPECT_EQ(LogCount("Re-connection rejected, max connections reached"), 1u);
}

// A request that outlasts the connection time-out: the reconnection gives
// up with 11280 rather than wait without end, and the session stays.
TEST_F(SessionTest, ReconnectGivesUpAfterTheConnectionTimeout) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_->SetRequestHandlerForTest(REQUEST_GETSERVERDESC, [&](TServerThread& thread) {
    entered.set_value();
    released.wait();
    thread.ReplyEmpty(0);
  });
  auto old_connection = LoggedInClient("bob", "pass");
  old_connection->Send(REQUEST_GETSERVERDESC);
  entered.get_future().wait();
  server_->SetConnectionTimeoutForTest(400ms);
  old_connection->Stream().Shutdown();
  auto client = Client();
  EXPECT_EQ(client->Reconnect(old_connection->SessionID, kTestIdentity, kTestMarker, &old_connection->Secret), 11280);
  EXPECT_TRUE(client->ClosedByServer());
  EXPECT_EQ(LogCount("Re-connection rejected, session not found"), 1u);
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
  EXPECT_EQ(server_->GetSessionCount(), 1);
}

// Frames a child process can write with plain system calls.
std::vector<uint8_t> FrameBytes(TDataEngine& engine, uint16_t code, const std::function<void(TFrame&)>& params) {
  TFrame frame(engine);
  frame.Begin(code);
  params(frame);
  frame.Finish(0, kWireVersion, {});
  return {frame.Bytes().begin(), frame.Bytes().end()};
}

struct LossCase {
  const char* name;
  bool kill_process;
};

// A client that goes away without logging out, its socket closed or its
// process killed, leaves its session; the user's connection comes back at
// once, and the sweep removes the session.
TEST_F(SessionTest, LostClientSessionIsSwept) {
  for (const LossCase& c : {LossCase{"socket closed", false}, LossCase{"process killed", true}}) {
    SCOPED_TRACE(c.name);
    StopServer();
    // The child can only replay frames made beforehand: the login form
    // without a challenge.
    ServerOptions options;
    options.AllowOlderLogin = c.kill_process;
    StartServer(options);
    if (c.kill_process) {
      RawClient builder(engine_, port_);
      builder.OlderForm = true;
      const std::vector<uint8_t> block = builder.LoginBlock("bob", "pass");
      const std::vector<uint8_t> connect = FrameBytes(engine_, REQUEST_CONNECTPARAMS, [](TFrame& f) {
        f.WriteI64(kWireVersion);
        f.WriteBool(false);
        f.WriteString(kTestIdentity);
        f.WriteU32(kTestMarker);
      });
      const std::vector<uint8_t> login = FrameBytes(engine_, REQUEST_LOGIN, [&](TFrame& f) {
        f.WriteU32(static_cast<uint32_t>(block.size()));
        f.WriteParam(block);
      });
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Only system calls here: the parent has threads.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        uint8_t reply[256];
        if (::write(fd, connect.data(), connect.size()) < 0 || ::read(fd, reply, sizeof reply) <= 0) ::_exit(1);
        if (::write(fd, login.data(), login.size()) < 0) ::_exit(1);
        ::pause();
        ::_exit(0);
      }
      ASSERT_TRUE(WaitForLog("Login"));
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    } else {
      auto lost = LoggedInClient("bob", "pass");
      lost.reset();  // no logout
    }
    ASSERT_TRUE(WaitForLog("Connection closed"));
    ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == 0; }));
    ASSERT_EQ(server_->GetSessionCount(), 1);
    TSessionInfo lost_info;
    ASSERT_TRUE(server_->GetSessionInfo(1, lost_info));
    EXPECT_EQ(lost_info.UserName, "bob");
    EXPECT_EQ(lost_info.Address, "");
    EXPECT_EQ(lost_info.LastAddress, "127.0.0.1");

    auto again = LoggedInClient("bob", "pass");  // bob has one connection
    ChangeConfig([](TConfigSettings& s) { s.MaxDeadSessions = 0; });
    server_->RemoveDeadSessions();
    ASSERT_EQ(LogCount("Dead session removed"), 1u);
    const TLogEntry entry = LogEntries("Dead session removed").back();
    EXPECT_EQ(entry.Level, 1);
    EXPECT_EQ(entry.Category, 8);
    EXPECT_EQ(entry.Context.SessionID, lost_info.SessionID);
    EXPECT_EQ(entry.Context.UserName, "bob");
    EXPECT_EQ(entry.Context.ClientAddress, "127.0.0.1");
    EXPECT_EQ(server_->GetSessionCount(), 1);
    TSessionInfo info;
    ASSERT_TRUE(server_->GetSessionInfo(1, info));
    EXPECT_EQ(info.SessionID, again->SessionID);
    EXPECT_FALSE(server_->GetSessionInfo(2, info));
  }
}

// The sweep takes the longest idle disconnected sessions first, whatever
// their order in the registry.
TEST_F(SessionTest, SweepEvictsLongestIdleFirst) {
  ChangeConfig([](TConfigSettings& s) {
    s.DeadSessionExpiry = 0;
    s.MaxDeadSessions = 1;
  });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(LoggedInClient());
  // Disconnect the newest first: registry order and idle order differ.
  std::vector<uint32_t> by_idle;
  for (int i = 2; i >= 0; --i) {
    by_idle.push_back(clients[i]->SessionID);
    clients[i].reset();
    const int32_t connected = i;
    ASSERT_TRUE(Eventually([&] { return server_->GetConnectedSessionCount() == connected; }));
    std::this_thread::sleep_for(20ms);
  }
  server_->RemoveDeadSessions();
  ASSERT_EQ(server_->GetSessionCount(), 1);
  TSessionInfo info;
  ASSERT_TRUE(server_->GetSessionInfo(1, info));
  EXPECT_EQ(info.SessionID, by_idle.back());
  std::vector<uint32_t> removed;
  for (const TLogEntry& entry : LogEntries("Dead session removed")) removed.push_back(entry.Context.SessionID);
  std::sort(removed.begin(), removed.end());
  std::vector<uint32_t> expected = {by_idle[0], by_idle[1]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
}

// A connection that ends before login takes its session with it; logout
// removes it at once.
TEST_F(SessionTest, SessionsEndingWithTheirConnection) {
  auto unlogged = Client();
  ASSERT_EQ(unlogged->Connect(), 0);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  unlogged.reset();
  EXPECT_TRUE(Eventually([&] { return server_->GetSessionCount() == 0; }));

  auto client = LoggedInClient();
  client->Send(REQUEST_LOGOUT);
  EXPECT_TRUE(client->ClosedByServer());
  EXPECT_TRUE(Eventually([&] { return server_->GetSessionCount() == 0; }));
  EXPECT_EQ(server_->GetConnectedSessionCount(), 0);
}

struct DropCase {
  const char* name;
  std::function<void(ServerFixture&)> limit;
  std::function<void(RawClient&)> behave;  // runs on its own thread until the connection ends
};

// Slow or silent peers are dropped within their deadline.
TEST_F(SessionTest, SlowPeersAreDropped) {
  const std::vector<DropCase> cases = {
      {"no first frame", [](ServerFixture& f) { f.server_->SetFirstFrameTimeoutForTest(200ms); },
       [](RawClient&) {}},
      {"a frame that stalls", [](ServerFixture& f) { f.server_->SetFrameStallTimeoutForTest(200ms); },
       [](RawClient& c) {
         const uint8_t prefix[20] = {};
         c.Stream().SendAll(prefix, 1000);
       }},
      {"pings without login", [](ServerFixture& f) { f.server_->SetConnectionTimeoutForTest(500ms); },
       [](RawClient& c) {
         ASSERT_EQ(c.Connect(), 0);
         for (int i = 0; i < 100; ++i) {
           try {
             c.Send(REQUEST_PING);
           } catch (const platform::ESocketError&) {
             return;
           }
           std::this_thread::sleep_for(50ms);
         }
       }},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    StopServer();
    StartServer();
    c.limit(*this);
    auto client = Client();
    std::thread peer([&] { c.behave(*client); });
    peer.join();
    EXPECT_TRUE(client->ClosedByServer());
    EXPECT_TRUE(WaitForLog("Connection closed"));
  }
}

// A frame that has begun keeps its connection only while its bytes keep
// coming within the stall deadline; before login, not even a steady trickle
// keeps it past the connection time-out.
TEST_F(SessionTest, FramesThatDragOnAreDropped) {
  struct DragCase {
    const char* name;
    std::function<void(ServerFixture&)> limit;
    std::chrono::milliseconds gap;  // between the bytes after the prefix
  };
  const std::vector<DragCase> cases = {
      {"a frame that stalls", [](ServerFixture& f) { f.server_->SetFrameStallTimeoutForTest(200ms); }, 5s},
      {"a frame that trickles before login",
       [](ServerFixture& f) { f.server_->SetConnectionTimeoutForTest(500ms); }, 50ms},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    StopServer();
    StartServer();
    c.limit(*this);
    // A real frame, long enough that its bytes never all arrive here.
    const std::vector<uint8_t> frame =
        FrameBytes(engine_, REQUEST_PING, [](TFrame& f) { f.WriteParam(std::vector<uint8_t>(4000, 'x')); });
    auto client = Client();
    client->Stream().SendAll({frame.data(), 20}, 1000);
    bool closed = false;
    // Ten seconds at most; the frame is far from complete by then.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (size_t sent = 20; std::chrono::steady_clock::now() < give_up; ++sent) {
      closed = client->ClosedByServer(c.gap);
      if (closed) break;
      try {
        client->Stream().SendAll({&frame[sent], 1}, 1000);
      } catch (const platform::ESocketError&) {
        closed = true;
      }
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(WaitForLog("Connection closed"));
  }
}

// Past the thread cap connections are closed at once and logged; the cap
// is never passed.
TEST_F(SessionTest, ConnectionThreadCap) {
  server_->SetMaxConnectionThreads(50);
  // 200 connections from one address: its share of connections not logged
  // in must not be what refuses them.
  server_->SetMaxPreLoginPerAddress(1000);
  server_->SetRefusalLogInterval(kDefaultRefusalLogInterval);
  std::vector<platform::SocketStream> sockets;
  for (int i = 0; i < 200; ++i) sockets.push_back(platform::SocketStream::Connect("127.0.0.1", port_, 2000));
  // Past the cap a client's connection request is answered: the server is
  // full.
  auto refused = Client();
  EXPECT_EQ(refused->Connect(), 11282);
  ASSERT_TRUE(WaitForLog("Connection rejected, max connection threads reached"));
  EXPECT_EQ(server_->ConnectionThreadCount(), 50u);
  EXPECT_EQ(server_->PeakConnectionThreadCount(), 50u);
  const TLogEntry entry = LogEntries("Connection rejected, max connection threads reached").back();
  EXPECT_EQ(entry.Level, 1);
  EXPECT_EQ(entry.Category, 11);
  EXPECT_EQ(entry.Context.ClientAddress, "127.0.0.1");
  // One line for the 151 refusals of one address (the rest are counted).
  EXPECT_EQ(LogCount("Connection rejected, max connection threads reached"), 1u);
  refused.reset();
  sockets.clear();
  EXPECT_TRUE(Eventually([&] { return server_->ConnectionThreadCount() == 0; }));
  // Room again.
  auto client = Client();
  EXPECT_EQ(client->Connect(), 0);
}

// With a thread cache, the thread of an ended connection serves the next
// one; without, each connection has a thread of its own that ends with it.
TEST_F(SessionTest, ThreadCacheServesTheNextConnection) {
  for (const int32_t cache_size : {1, 0}) {
    SCOPED_TRACE(cache_size);
    StopServer();
    ServerOptions options;
    options.MainThreadCacheSize = cache_size;
    StartServer(options);
    for (int i = 1; i <= 3; ++i) {
      auto client = Client();
      ASSERT_EQ(client->Connect(), 0);
      client.reset();
      ASSERT_TRUE(WaitForLog("Connection closed", static_cast<size_t>(i)));
      ASSERT_TRUE(Eventually([&] {
        return server_->ConnectionThreadCount() == static_cast<size_t>(cache_size) &&
               server_->IdleConnectionThreadCount() == static_cast<size_t>(cache_size);
      }));
    }
    std::vector<uint32_t> threads;
    for (const TLogEntry& entry : LogEntries("Connection closed")) threads.push_back(entry.Context.ThreadID);
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0] == threads[1] && threads[1] == threads[2], cache_size > 0);
    EXPECT_EQ(server_->PeakConnectionThreadCount(), 1u);
  }
}

// An accept that fails for want of descriptors is logged and retried after
// a pause, not in a busy loop; the connection is taken once descriptors are
// free again.
TEST_F(SessionTest, AcceptOutOfDescriptorsBacksOff) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  platform::SocketStream client(fd);
  // The sanitizers' type checks cannot work without descriptors the first
  // time they meet a type: let them meet the socket error now.
  EXPECT_EQ(platform::ESocketError(EMFILE).OSError(), EMFILE);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = fd;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  // The limit just above the descriptors in use: no new one can be had.
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
  for (;;) {
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int spare = ::dup(0);
    if (spare < 0) break;
    ::close(spare);
    --lowered.rlim_cur;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::string line = "Internal error accepting connection [Socket Error " + std::to_string(EMFILE) + "]";
  const bool logged = WaitForLog(line);
  std::this_thread::sleep_for(500ms);
  const size_t lines = LogCount(line);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(logged);
  // About one line per pause of 100 ms; a busy loop writes thousands.
  EXPECT_LE(lines, 20u);
  EXPECT_TRUE(Eventually([&] { return server_->ConnectionThreadCount() == 1; }));
  EXPECT_EQ(LogEntries(line).back().Level, 2);
}

}  // namespace
}  // namespace engine::server_test
