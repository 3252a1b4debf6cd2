// Admission under attack, driven by raw frame clients from several loopback
// source addresses (127.0.x.x): floods of connections that never log in
// leave a real client its turn, bytes trickled before login end at the
// login deadline, frames announced large and sent slowly hold no memory
// budget, and a client the server turns away learns that it is full.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/errors/engine_error.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {

class AdmissionTest : public ServerFixture {
 protected:
  // The first 20 bytes of a frame of `total` bytes: the signature digest
  // and TotalLength.
  std::vector<uint8_t> Prefix(uint32_t total) {
    std::vector<uint8_t> bytes(20);
    std::memcpy(bytes.data(), engine_.SignatureDigest().data(), 16);
    platform::StoreLE32(bytes.data() + 16, total);
    return bytes;
  }
};

// A flood of connections that never log in, each address kept at its
// share and each connection opened again as soon as the server closes it
// or refuses it, until the test ends. From `addresses` fixed addresses
// 127.0.1.10 on, or from a fresh address per connection, of 127.0.5.x or
// of `networks` networks 127.5.n.x: networks of their own, since a flood
// marks its network too.
class Flood {
 public:
  enum class TKind {
    kIdle,              // sends nothing
    kOneByte,           // one byte of a frame
    kConnectThenStall,  // the connection request at once, then nothing
    kTrickleLogin,      // the connection request, then a frame a byte a second
  };
  Flood(TDataEngine& engine, uint16_t port, int addresses, int per_address, TKind kind, bool fresh_addresses = false,
        int networks = 1)
      : runner_([=, this, &engine](std::stop_token stop) {
          Run(stop, engine, port, addresses, per_address, kind, fresh_addresses, networks);
        }) {}
  ~Flood() { runner_.request_stop(); }
  // Connections the flood opened so far.
  int Opened() const { return opened_.load(); }

 private:
  struct Peer {
    std::unique_ptr<RawClient> client;
    std::chrono::steady_clock::time_point last_byte{};
    size_t trickled = 0;
  };

  void Run(std::stop_token stop, TDataEngine& engine, uint16_t port, int addresses, int per_address, TKind kind,
           bool fresh_addresses, int networks) {
    std::vector<Peer> peers(static_cast<size_t>(addresses * per_address));
    std::vector<uint8_t> prefix(20, 0);
    std::memcpy(prefix.data(), engine.SignatureDigest().data(), 16);
    platform::StoreLE32(prefix.data() + 16, 64);
    uint32_t fresh = 0;
    while (!stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < peers.size(); ++i) {
        Peer& peer = peers[i];
        try {
          if (peer.client && !peer.client->Stream().PeerGone()) {
            // A trickle: the next byte of a frame that never completes.
            if (kind == TKind::kTrickleLogin && now - peer.last_byte >= 1s && peer.trickled < prefix.size()) {
              peer.client->Stream().SendAll({&prefix[peer.trickled++], 1}, 100);
              peer.last_byte = now;
            }
            continue;
          }
          peer = Peer{};
          std::string source = "127.0.1." + std::to_string(10 + i % static_cast<size_t>(addresses));
          if (fresh_addresses && networks == 1) source = "127.0.5." + std::to_string(1 + fresh++ % 250);
          if (fresh_addresses && networks > 1) {
            const uint32_t network = fresh % static_cast<uint32_t>(networks);
            source = "127.5." + std::to_string(network) + "." + std::to_string(1 + fresh++ / networks % 250);
          }
          peer.client = std::make_unique<RawClient>(engine, ConnectFrom(source, port));
          ++opened_;
          const uint8_t byte = 0;
          if (kind == TKind::kOneByte) peer.client->Stream().SendAll({&byte, 1}, 100);
          if (kind == TKind::kConnectThenStall || kind == TKind::kTrickleLogin) {
            // Never waits for the answer: the flood is never idle.
            peer.client->Send(REQUEST_CONNECTPARAMS, [](TFrame& f) {
              f.WriteI64(kWireVersion);
              f.WriteBool(false);
              f.WriteString("flood");
              f.WriteU32(1);
              f.WriteU32(kCapabilityChallenge);
            });
            peer.last_byte = now;
          }
        } catch (const std::exception&) {
          peer = Peer{};
        }
      }
      // The flood's pace: a sweep over its connections every few milliseconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::atomic<int> opened_{0};
  std::jthread runner_;
};

// A raw client's login during a flood, trying again on a new connection
// while the server answers it is full (11282). The connection the server
// accepted is never closed before its answer; false when it was, or when
// the login did not succeed within the patience.
bool RawLoginDuringAFlood(TDataEngine& engine, uint16_t port, std::string_view source) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    RawClient client(engine, ConnectFrom(source, port));
    const int code = client.Connect();
    if (code == DUVEZE_REMOTEMAXCONNECT) {
      std::this_thread::sleep_for(20ms);  // the retry's pause
      continue;
    }
    EXPECT_EQ(code, 0) << "the connection was closed before its answer";
    if (code != 0 || client.Login("carol", "word") != 0) return false;
    if (client.Exchange(REQUEST_GETSERVERNAME) != 0) return false;
    client.Send(REQUEST_LOGOUT);
    return client.ClosedByServer();
  }
  return false;
}

// Floods of connections that never log in, from more addresses than the
// total of connections not logged in, and more than the threads allow:
// idle ones, and ones that are never idle (the connection request answered,
// then nothing or a frame trickled), from fixed addresses or from a fresh
// address per connection. A real client from another network (a client in
// the flood's own /24 may be refused while the flood lasts), with the raw
// frame client and with the project's client, connects and logs in every
// time: it is never closed before its login (at worst told the server is
// full, and tries again), and the connections not logged in never pass
// their total.
TEST_F(AdmissionTest, APreLoginFloodFromManyAddressesLeavesARealClientItsTurn) {
  const struct {
    const char* name;
    Flood::TKind kind;
    bool fresh_addresses;
    int networks = 1;
  } cases[] = {
      {"idle sockets", Flood::TKind::kIdle, false},
      {"a byte each", Flood::TKind::kOneByte, false},
      {"the connection request, then nothing", Flood::TKind::kConnectThenStall, false},
      {"the connection request, then a frame trickled", Flood::TKind::kTrickleLogin, false},
      {"a fresh address per connection", Flood::TKind::kConnectThenStall, true},
      {"a fresh address per connection over 12 networks", Flood::TKind::kConnectThenStall, true, 12},
  };
  server_->SetMaxConnectionThreads(48);
  server_->SetMaxPreLogin(16);
  server_->SetMaxPreLoginPerAddress(4);
  ClientEngine client_engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flood flood(engine_, port_, 20, 4, c.kind, c.fresh_addresses, c.networks);
    ASSERT_TRUE(Eventually([&] { return flood.Opened() > 200; }));
    for (int attempt = 0; attempt < 10; ++attempt) {
      SCOPED_TRACE(attempt);
      EXPECT_TRUE(RawLoginDuringAFlood(engine_, port_, "127.0.0.200"));
      EXPECT_LE(server_->PreLoginTotal(), 16u);
    }
    // The project's client (from 127.0.0.1) tries a full server again
    // itself.
    for (int attempt = 0; attempt < 5; ++attempt) {
      SCOPED_TRACE(attempt);
      TDataSession& session = client_engine.Session(port_, "carol", "word");
      session.RemoteFullRetryMs = static_cast<int32_t>(kPatience.count());
      EXPECT_NO_THROW({
        session.Connect();
        session.Login();
        session.Logout();
      });
      client_engine.Engine().RemoveSession(&session);
    }
    EXPECT_GE(EntriesStartingWith("Connection closed, too many connections not logged in").size(), 1u);
  }
}

// Bytes trickled before login, whatever part of the frame they are, must
// all be in by the login deadline: the connection is closed long before a
// peer sending one byte every 300 ms has sent its frame's first 20 bytes
// (each byte used to restart a 30 s wait).
TEST_F(AdmissionTest, BytesTrickledBeforeLoginEndAtTheLoginDeadline) {
  server_->SetLoginDeadline(500ms);
  const std::vector<uint8_t> prefix = Prefix(64);
  struct Case {
    const char* name;
    std::string source;
    bool connect_first;  // CONNECTPARAMS answered, then the next frame trickled
  };
  const Case cases[] = {{"the first frame's prefix", "127.0.0.21", false},
                        {"the first frame's prefix, another address", "127.0.0.22", false},
                        {"the login frame's prefix", "127.0.0.23", true}};
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<RawClient>(engine_, ConnectFrom(c.source, port_)));
    if (c.connect_first) { ASSERT_EQ(clients.back()->Connect(), 0) << c.name; }
  }
  std::vector<size_t> sent_when_closed(clients.size(), prefix.size());
  for (size_t byte = 0; byte < prefix.size(); ++byte) {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (sent_when_closed[i] != prefix.size()) continue;
      if (clients[i]->Stream().PeerGone()) {
        sent_when_closed[i] = byte;
        continue;
      }
      try {
        clients[i]->Stream().SendAll({&prefix[byte], 1}, 1000);
      } catch (const platform::ESocketError&) {
        sent_when_closed[i] = byte;
      }
    }
    // The trickle's pace.
    std::this_thread::sleep_for(300ms);
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_LT(sent_when_closed[i], prefix.size()) << cases[i].name;
  }
}

// Frames that came before the login deadline are read after it, however
// late a busy server looks at them, but only two: a peer that keeps frames
// queued (here behind a refused login's pause, which ends past the
// deadline) does not stay on past it. Ten requests sent with the login:
// the login's reply and at most two more, then the connection is closed.
TEST_F(AdmissionTest, OnlyTwoFramesAreReadPastTheLoginDeadline) {
  server_->SetLoginDeadline(300ms);
  server_->SetLoginFailureDelayForTest(600ms);
  auto client = Client();
  ASSERT_EQ(client->Connect(), 0);
  const std::vector<uint8_t> block = client->LoginBlock("carol", "not her password");
  client->Send(REQUEST_LOGIN, [&](TFrame& f) {
    f.WriteU32(static_cast<uint32_t>(block.size()));
    f.WriteParam(block);
  });
  for (int i = 0; i < 10; ++i) client->Send(REQUEST_GETSERVERNAME);
  int replies = 0;
  while (client->Receive()) ++replies;
  EXPECT_GE(replies, 1);
  EXPECT_LE(replies, 3);
}

// After login: connections that announce large frames and send them a
// byte at a time hold none of the frame memory budget, so another client's
// large request still goes through; one connection cannot hold more than
// half the budget; and a large frame that falls behind the minimum rate
// ends its connection.
TEST_F(AdmissionTest, FramesAnnouncedLargeAndSentSlowlyHoldNoBudget) {
  ChangeConfig([](TConfigSettings& s) { s.MaxConnections = 20; });
  ASSERT_TRUE(server_->Configuration().AddUser("many", "pw", 20, false, ""));
  server_->FrameBudget().SetLimit(8 << 20);
  const auto logged_in = [&](std::string_view source) {
    auto client = std::make_unique<RawClient>(engine_, ConnectFrom(source, port_));
    EXPECT_EQ(client->Connect(), 0);
    EXPECT_EQ(client->Login("many", "pw"), 0);
    return client;
  };
  // A PUTBLOB of `size` bytes: 11308 (an unknown handle) once it reached
  // its handler, 11016 when the budget had no room.
  const auto put_blob = [&](RawClient& client, size_t size) {
    return client.Exchange(REQUEST_PUTBLOB, [&](TFrame& f) {
      f.WriteU32(1);
      f.WriteParam(std::vector<uint8_t>(size, 1));
    });
  };

  // Nine connections announce 4 MiB frames (half the budget each) and send
  // one byte after the prefix.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 9; ++i) {
    slow.push_back(logged_in("127.0.0." + std::to_string(30 + i % 3)));
    std::vector<uint8_t> start = Prefix(4 << 20);
    start.push_back(0);
    slow.back()->Stream().SendAll(start, 1000);
  }
  auto client = logged_in("127.0.0.40");
  EXPECT_EQ(put_blob(*client, 3 << 20), DUVEZE_REMOTEINVREQUEST);
  EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
  // One connection's frame past half the budget is refused, and the
  // connection goes on.
  EXPECT_EQ(put_blob(*client, 5 << 20), DUVEZE_OSENOMEM);
  EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
  slow.clear();
  EXPECT_TRUE(Eventually([&] { return server_->FrameBudget().InUse() == 0; }));

  // A 1 MiB frame at a byte every 20 ms, against a minimum of 1 MiB a
  // second after the stall time-out's grace: closed long before it is in.
  server_->SetFrameStallTimeoutForTest(500ms);
  server_->SetMinFrameBytesPerSecond(1 << 20);
  auto trickler = logged_in("127.0.0.41");
  const std::vector<uint8_t> prefix = Prefix(1 << 20);
  trickler->Stream().SendAll(prefix, 1000);
  bool closed = false;
  for (int i = 0; i < 1000 && !closed; ++i) {
    const uint8_t byte = 0;
    try {
      trickler->Stream().SendAll({&byte, 1}, 1000);
    } catch (const platform::ESocketError&) {
      closed = true;
    }
    closed = closed || trickler->Stream().PeerGone();
    // The trickle's pace.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
}

// What a handler copies out of an accepted body, and a statement's parse,
// count against the budget while the request runs: a deflate bomb (a small
// frame whose statement inflates large) is refused once the copies and the
// parse would pass the connection's share, while a smaller statement
// passes, and the budget is whole again after each.
TEST_F(AdmissionTest, WhatAStatementBuildsFromItsBodyCountsAgainstTheBudget) {
  server_->FrameBudget().SetLimit(8 << 20);  // a share of 4 MiB
  auto client = LoggedInClient();
  ASSERT_EQ(client->Exchange(REQUEST_OPENDATADIR, [](TFrame& f) {
    f.WriteString("Memory");
    f.WriteBool(false);
  }), 0);
  const uint32_t directory = client->Reply().ReadU32();
  ASSERT_EQ(client->Exchange(REQUEST_CREATESTMT, [&](TFrame& f) { f.WriteU32(directory); }), 0);
  const uint32_t statement = client->Reply().ReadU32();
  const struct {
    size_t text;
    bool refused;
  } cases[] = {{256 << 10, false}, {1 << 20, true}, {128 << 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string sql = "SELECT '" + std::string(c.text, 'a') + "' AS A";
    TFrame frame(engine_);
    frame.Begin(REQUEST_PREPARESTMT);
    frame.WriteU32(statement);
    frame.WriteU32(static_cast<uint32_t>(sql.size()));
    frame.WriteParam(sql.data(), sql.size());
    frame.WriteU8(0);
    frame.WriteI32(0);
    frame.WriteU32(1);
    frame.WriteU32(1);
    frame.Finish(9, kWireVersion, {});  // a few KiB on the wire
    SendFrame(client->Stream(), frame, 5000);
    ASSERT_TRUE(client->Receive());
    if (c.refused) {
      EXPECT_EQ(client->Reply().Code(), DUVEZE_OSENOMEM);
    } else {
      EXPECT_NE(client->Reply().Code(), DUVEZE_OSENOMEM);
    }
    EXPECT_TRUE(Eventually([&] { return server_->FrameBudget().InUse() == 0; }));
    EXPECT_EQ(client->Exchange(REQUEST_GETSERVERNAME), 0);
  }
}

// A client the server turns away at once (its address holds its share of
// connections not logged in, or no thread is free) reads the answer 11282
// ("server full"), never a lost connection (11276), although its request
// reaches the server after the answer was sent.
TEST_F(AdmissionTest, TheProjectsClientLearnsThatTheServerIsFull) {
  const struct {
    const char* name;
    std::function<void(TDataServer&)> limit;
  } cases[] = {
      {"its address's share", [](TDataServer& server) { server.SetMaxPreLoginPerAddress(1); }},
      {"the threads", [](TDataServer& server) { server.SetMaxConnectionThreads(1); }},
  };
  ClientEngine client_engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.limit(*server_);
    auto holder = Client();
    ASSERT_EQ(holder->Connect(), 0);
    for (int attempt = 0; attempt < 20; ++attempt) {
      TDataSession& session = client_engine.Session(port_, "carol", "word");
      session.RemoteFullRetryMs = 0;
      int code = 0;
      try {
        session.Connect();
      } catch (const EDUVEZEEngineError& error) {
        code = error.ErrorCode;
      }
      EXPECT_EQ(code, DUVEZE_REMOTEMAXCONNECT) << attempt;
      client_engine.Engine().RemoveSession(&session);
    }
    holder.reset();
    server_->SetMaxPreLoginPerAddress(kDefaultMaxPreLoginPerAddress);
    server_->SetMaxConnectionThreads(kDefaultMaxConnectionThreads);
    ASSERT_TRUE(Eventually([&] { return server_->PreLoginTotal() == 0 && server_->ConnectionThreadCount() == 0; }));
  }
}

// The project's client tries a full server again for a short while: a
// burst that meets its address's share gets in once a place is free.
TEST_F(AdmissionTest, TheProjectsClientTriesAFullServerAgainForAShortWhile) {
  server_->SetMaxPreLoginPerAddress(2);
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(Client());
    ASSERT_EQ(holders.back()->Connect(), 0);
  }
  ClientEngine client_engine;
  TDataSession& session = client_engine.Session(port_, "carol", "word");
  session.RemoteFullRetryMs = 20000;
  std::jthread connecting([&] {
    EXPECT_NO_THROW({
      session.Connect();
      session.Login();
    });
  });
  ASSERT_TRUE(WaitForLog("Connection rejected, max connections not logged in from this address"));
  holders.clear();
  connecting.join();
  EXPECT_TRUE(session.LoggedIn());
  session.Logout();
}

}  // namespace
}  // namespace engine::server_test
