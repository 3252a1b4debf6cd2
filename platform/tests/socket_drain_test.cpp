#include "platform/socket_drain.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct DrainPair {
  SocketListener listener;
  SocketStream client;
  SocketStream server;
  DrainPair() {
    listener.Listen("127.0.0.1", 0);
    client = SocketStream::Connect("127.0.0.1", listener.Port(), 1000);
    server = listener.Accept();
  }
};

// Reads until the end of the stream; false when the stream failed (a
// reset) or did not end within `timeout_ms`.
bool ReadUntilEnd(SocketStream& stream, std::string& got, int timeout_ms) {
  uint8_t buffer[256];
  for (;;) {
    size_t received = 0;
    SocketStream::ReceiveResult result;
    try {
      result = stream.ReceiveSome(buffer, timeout_ms, received);
    } catch (const ESocketError&) {
      return false;
    }
    if (result == SocketStream::ReceiveResult::kClosed) return true;
    if (result == SocketStream::ReceiveResult::kTimedOut) return false;
    got.append(reinterpret_cast<const char*>(buffer), received);
  }
}

// A side that answers before the peer's request and is drained: the peer,
// sending its request afterwards, still reads the whole answer and the end
// of the stream, whatever it sends.
TEST(SocketDrain, ThePeerReadsAnAnswerSentBeforeItsRequest) {
  const size_t requests[] = {0, 100, 60000};
  SocketDrain drain;
  for (const size_t request : requests) {
    SCOPED_TRACE(request);
    DrainPair pair;
    const std::string answer = "the server is full";
    pair.server.SendAll({reinterpret_cast<const uint8_t*>(answer.data()), answer.size()}, 1000);
    drain.Add(std::move(pair.server), 5000);
    if (request > 0) pair.client.SendAll(std::vector<uint8_t>(request, 7), 1000);
    std::string got;
    EXPECT_TRUE(ReadUntilEnd(pair.client, got, 5000));
    EXPECT_EQ(got, answer);
  }
}

// Past its capacity the drain closes the oldest stream at once; a stream
// whose peer closed leaves; one whose peer stays is closed at its deadline.
TEST(SocketDrain, ItHoldsAtMostItsCapacityAndEachStreamUntilItsDeadline) {
  SocketDrain drain(2);
  std::vector<DrainPair> pairs(3);
  drain.Add(std::move(pairs[0].server), 60000);
  drain.Add(std::move(pairs[1].server), 60000);
  drain.Add(std::move(pairs[2].server), 200);
  EXPECT_LE(drain.Held(), 2u);
  // The oldest went at once; the newest at its deadline.
  for (size_t i : {size_t{0}, size_t{2}}) {
    std::string got;
    EXPECT_TRUE(ReadUntilEnd(pairs[i].client, got, 20000)) << i;
  }
  // The one left goes when its peer closes.
  pairs[1].client.Close();
  for (int i = 0; i < 4000 && drain.Held() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(drain.Held(), 0u);
}

TEST(SocketKeepAlive, SettingsFindADeadPeerWithinTheTimeAsked) {
  const int cases[] = {3, 45, 600};
  for (const int seconds : cases) {
    SCOPED_TRACE(seconds);
    const KeepAliveSettings settings = KeepAliveWithin(seconds);
    EXPECT_TRUE(settings.Enabled);
    EXPECT_LE(settings.IdleSeconds + settings.IntervalSeconds * settings.Count, seconds + settings.Count);
    EXPECT_LE(settings.UserTimeoutMs, seconds * 1000);
    DrainPair pair;
    pair.client.SetKeepAlive(settings);
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(::getsockopt(pair.client.Descriptor(), SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(::getsockopt(pair.client.Descriptor(), IPPROTO_TCP, TCP_USER_TIMEOUT, &value, &length), 0);
    EXPECT_EQ(value, settings.UserTimeoutMs);
  }
  EXPECT_FALSE(KeepAliveWithin(0).Enabled);
  // A local pair takes no keepalive and is left as it is.
  auto [a, b] = SocketStream::Pair();
  EXPECT_NO_THROW(a.SetKeepAlive(KeepAliveWithin(45)));
}

}  // namespace
}  // namespace platform
