#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A listener on an ephemeral loopback port and one connection to it.
struct LoopbackPair {
  SocketListener listener;
  SocketStream client;
  SocketStream server;
  LoopbackPair() {
    listener.Listen("127.0.0.1", 0);
    client = SocketStream::Connect("127.0.0.1", listener.Port(), 1000);
    server = listener.Accept();
  }
};

TEST(Socket, LoopbackCarriesBytesBothWaysAndNamesThePeer) {
  LoopbackPair pair;
  ASSERT_NE(pair.listener.Port(), 0);
  ASSERT_TRUE(pair.server.IsOpen());
  EXPECT_EQ(pair.server.PeerAddress(), "127.0.0.1");

  std::vector<uint8_t> sent(300000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
  // Larger than the socket buffers: the reader must run beside the writer.
  std::thread writer([&] { pair.client.SendAll(sent, 1000); });
  std::vector<uint8_t> got(sent.size());
  size_t received = 0;
  EXPECT_EQ(pair.server.ReceiveAll(got, 1000, received), SocketStream::ReceiveResult::kData);
  writer.join();
  EXPECT_EQ(received, sent.size());
  EXPECT_EQ(got, sent);

  const uint8_t answer[3] = {1, 2, 3};
  pair.server.SendAll(answer, 1000);
  uint8_t back[3] = {};
  EXPECT_EQ(pair.client.ReceiveAll(back, 1000, received), SocketStream::ReceiveResult::kData);
  EXPECT_EQ(std::memcmp(back, answer, 3), 0);
}

// Waits end in time, a closed peer reads as readable and then as the end of
// the stream, and a send to it is an error rather than a signal.
TEST(Socket, TimeOutsAndClosedPeers) {
  auto [a, b] = SocketStream::Pair();
  EXPECT_FALSE(a.WaitReadable(20));
  uint8_t byte = 0;
  size_t received = 0;
  EXPECT_EQ(a.ReceiveSome({&byte, 1}, 20, received), SocketStream::ReceiveResult::kTimedOut);
  EXPECT_EQ(received, 0u);

  const uint8_t two[2] = {9, 8};
  b.SendAll(two, 100);
  uint8_t got[4] = {};
  EXPECT_EQ(a.ReceiveAll({got, 4}, 50, received), SocketStream::ReceiveResult::kTimedOut);
  EXPECT_EQ(received, 2u);

  b.Close();
  EXPECT_TRUE(a.WaitReadable(1000));
  EXPECT_EQ(a.ReceiveSome({&byte, 1}, 1000, received), SocketStream::ReceiveResult::kClosed);
  try {
    a.SendAll(two, 100);
    a.SendAll(two, 100);
    FAIL() << "sent to a closed peer";
  } catch (const ESocketError& error) {
    EXPECT_STREQ(error.what(), "Socket Error");
    EXPECT_EQ(error.OSError(), EPIPE);
  }
}

// A peer that reads nothing fills the buffers; the send then ends with
// ETIMEDOUT after its wait instead of blocking for ever.
TEST(Socket, ASendThatCannotProceedTimesOut) {
  LoopbackPair pair;
  std::vector<uint8_t> big(64 << 20);
  try {
    pair.client.SendAll(big, 200);
    FAIL() << "64 MiB went into an unread connection";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.OSError(), ETIMEDOUT);
  }
}

// A peer that reads a little now and then keeps each wait for room short,
// but a send with a deadline still ends by it, however long the waits
// may each be.
TEST(Socket, ASlowReaderCannotStretchASendPastItsDeadline) {
  LoopbackPair pair;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> piece(64 << 10);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      size_t got = 0;
      pair.server.ReceiveSome(piece, 20, got);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<uint8_t> big(64 << 20);
  const auto began = std::chrono::steady_clock::now();
  int error = 0;
  try {
    pair.client.SendAll(big, 10000, began + std::chrono::milliseconds(300));
  } catch (const ESocketError& failure) {
    error = failure.OSError();
  }
  const auto took = std::chrono::steady_clock::now() - began;
  stop.store(true);
  reader.join();
  EXPECT_EQ(error, ETIMEDOUT);
  // Well before the reader stops (5 s) and the wait after it runs out.
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(Socket, ConnectByNameAndConnectFailures) {
  SocketListener listener;
  listener.Listen("127.0.0.1", 0);
  const uint16_t port = listener.Port();
  // A name may resolve to ::1 first, where nothing listens: the next
  // address is tried.
  SocketStream by_name = SocketStream::Connect("localhost", port, 1000);
  EXPECT_TRUE(by_name.IsOpen());
  by_name.Close();
  listener.Close();
  try {
    SocketStream::Connect("127.0.0.1", port, 1000);
    FAIL() << "connected to a closed port";
  } catch (const ESocketError& error) {
    EXPECT_STREQ(error.what(), "Socket Error");
    EXPECT_EQ(error.OSError(), ECONNREFUSED);
  }
  try {
    SocketStream::Connect("no-such-host.invalid", 12005, 1000);
    FAIL() << "resolved an invalid name";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.OSError(), EHOSTUNREACH);
  }
}

// Another thread's Stop ends a blocked Accept, which then hands back a
// closed stream; Shutdown from another thread wakes a blocked wait.
TEST(Socket, StopAndShutdownWakeBlockedThreads) {
  SocketListener listener;
  listener.Listen("", 0);
  SocketStream accepted(-1);
  std::thread acceptor([&] { accepted = listener.Accept(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  listener.Stop();
  acceptor.join();
  EXPECT_FALSE(accepted.IsOpen());
  EXPECT_TRUE(listener.Stopped());

  auto [a, b] = SocketStream::Pair();
  bool readable = false;
  std::thread waiter([&, &stream = a] { readable = stream.WaitReadable(10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a.Shutdown();
  waiter.join();
  EXPECT_TRUE(readable);
}

// Shutdown and Stop come from other threads to end a blocked wait, also
// while the owner is closing: they must act on the descriptor the object
// owned and never on a number the owner already gave back to the system
// (which may by then name another connection). scripts/tsan.sh sees a
// descriptor read beside the owner's close.
TEST(Socket, ShutdownAndStopFromAnotherThreadBesideTheOwnersClose) {
  for (int round = 0; round < 20; ++round) {
    auto [stream, peer] = SocketStream::Pair();
    SocketListener listener;
    listener.Listen("127.0.0.1", 0);
    std::thread other([&] {
      stream.Shutdown();
      listener.Stop();
    });
    stream.Close();
    listener.Close();
    other.join();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_FALSE(listener.IsListening());
    EXPECT_TRUE(listener.Stopped());
  }
}

}  // namespace
}  // namespace platform
