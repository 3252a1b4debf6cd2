// Frames over real streams: a local pair and a loopback TCP connection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/wire/frame.h"
#include "platform/socket.h"

namespace engine {
namespace {

using StreamPair = std::pair<platform::SocketStream, platform::SocketStream>;

StreamPair LocalPair() { return platform::SocketStream::Pair(); }

StreamPair LoopbackStreams() {
  platform::SocketListener listener;
  listener.Listen("127.0.0.1", 0);
  platform::SocketStream client = platform::SocketStream::Connect("127.0.0.1", listener.Port(), 1000);
  platform::SocketStream server = listener.Accept();
  return {std::move(client), std::move(server)};
}

struct StreamKind {
  const char* name;
  StreamPair (*make)();
};

class FrameOverStreams : public ::testing::TestWithParam<StreamKind> {
 protected:
  TDataEngine engine;
  StreamPair streams = GetParam().make();
  platform::SocketStream& sender = streams.first;
  platform::SocketStream& receiver = streams.second;
  TFrameReceiveOptions options = [] {
    TFrameReceiveOptions o;
    o.TimeoutMs = 1000;
    o.MaxFrameLength = kDefaultMaxFrameLength;
    return o;
  }();

  std::vector<uint8_t> FrameBytes(size_t body_size) {
    TFrame frame(engine);
    frame.Begin(REQUEST_LOGIN);
    frame.WriteParam(std::vector<uint8_t>(body_size, 0x5A));
    frame.Finish(0, kWireVersion, {});
    return {frame.Bytes().begin(), frame.Bytes().end()};
  }
};

// TCP may hand over the digest and the length in any pieces.
TEST_P(FrameOverStreams, APrefixSentAByteAtATimeIsAccepted) {
  const std::vector<uint8_t> bytes = FrameBytes(100);
  std::thread trickle([&] {
    for (uint8_t byte : bytes) {
      sender.SendAll({&byte, 1}, 1000);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  TFrame frame(engine);
  const TFrameResult result = frame.Receive(receiver, options);
  trickle.join();
  ASSERT_EQ(result, TFrameResult::kComplete);
  ASSERT_TRUE(frame.Decode({}, options.MaxFrameLength));
  EXPECT_EQ(frame.Code(), REQUEST_LOGIN);
  std::vector<uint8_t> body;
  frame.ReadBytes(body, 100);
  EXPECT_EQ(body, std::vector<uint8_t>(100, 0x5A));
}

// Nothing at all is a time-out; a frame that stops after 20 bytes, or whose
// peer goes away inside the body, is bad.
TEST_P(FrameOverStreams, StalledAndCutFrames) {
  TFrame frame(engine);
  options.TimeoutMs = 100;
  EXPECT_EQ(frame.Receive(receiver, options), TFrameResult::kTimedOut);

  const std::vector<uint8_t> bytes = FrameBytes(1000);
  sender.SendAll(std::span(bytes).first(20), 1000);
  EXPECT_EQ(frame.Receive(receiver, options), TFrameResult::kBad);

  StreamPair fresh = GetParam().make();
  fresh.first.SendAll(std::span(bytes).first(600), 1000);
  fresh.first.Close();
  EXPECT_EQ(frame.Receive(fresh.second, options), TFrameResult::kBad);
}

// A deadline judges the peer, not the receiver: past it, a frame whose
// bytes are all in the socket is read whole (the receiver looked late, as
// a starved thread does), one with bytes missing ends at once as bad, and
// nothing at all is a time-out; none of them waits.
TEST_P(FrameOverStreams, PastTheDeadlineWhatCameIsReadAndNothingIsAwaited) {
  const std::vector<uint8_t> bytes = FrameBytes(1000);
  options.TimeoutMs = 60000;
  options.Deadline = TFrameReceiveOptions::Clock::now() - std::chrono::seconds(1);
  TFrame frame(engine);
  EXPECT_EQ(frame.Receive(receiver, options), TFrameResult::kTimedOut);
  sender.SendAll(bytes, 1000);
  ASSERT_EQ(frame.Receive(receiver, options), TFrameResult::kComplete);
  ASSERT_TRUE(frame.Decode({}, options.MaxFrameLength));
  EXPECT_EQ(frame.Code(), REQUEST_LOGIN);
  sender.SendAll(std::span(bytes).first(600), 1000);
  EXPECT_EQ(frame.Receive(receiver, options), TFrameResult::kBad);
}

// A length the receiver does not take is refused before the body is read,
// and a stop flag set while a frame is arriving ends it.
TEST_P(FrameOverStreams, LimitsAndStop) {
  const std::vector<uint8_t> bytes = FrameBytes(100000);
  std::thread writer([&] {
    try {
      sender.SendAll(bytes, 1000);
    } catch (const platform::ESocketError&) {
    }
  });
  TFrame frame(engine);
  options.MaxFrameLength = kMaxFrameBeforeLogin;
  EXPECT_EQ(frame.Receive(receiver, options), TFrameResult::kBad);
  EXPECT_LE(frame.Buffer().capacity(), 4096u);
  receiver.Close();
  writer.join();

  StreamPair fresh = GetParam().make();
  std::atomic<bool> stop{true};
  options.MaxFrameLength = kDefaultMaxFrameLength;
  options.Stop = &stop;
  fresh.first.SendAll(std::span(bytes).first(100), 1000);
  EXPECT_EQ(frame.Receive(fresh.second, options), TFrameResult::kBad);
}

TEST_P(FrameOverStreams, ALargeFrameArrivesWhole) {
  TFrame out(engine);
  out.Begin(0);
  std::vector<uint8_t> body(1 << 20);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31 >> 3);
  out.WriteParam(body);
  out.Finish(6, kWireVersion, {});
  size_t reports = 0;
  std::thread writer([&] { SendFrame(sender, out, 1000, [&](size_t, size_t) { ++reports; }); });
  TFrame in(engine);
  const TFrameResult result = in.Receive(receiver, options);
  writer.join();
  ASSERT_EQ(result, TFrameResult::kComplete);
  ASSERT_TRUE(in.Decode({}, options.MaxFrameLength));
  std::vector<uint8_t> read;
  in.ReadBytes(read, body.size());
  EXPECT_EQ(read, body);
  EXPECT_EQ(reports, (out.Bytes().size() + kFrameChunkSize - 1) / kFrameChunkSize);
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameOverStreams,
                         ::testing::Values(StreamKind{"LocalPair", &LocalPair},
                                           StreamKind{"Loopback", &LoopbackStreams}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine
