// A peer on 127.0.0.1 at an ephemeral port that serves its connections one
// after the other on a thread of its own until it is destroyed, for the
// benchmarks of the remote protocol; and the two bare peers they time the
// protocol beside.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace bench {

class LoopbackPeer {
 public:
  using Serve = std::function<void(platform::SocketStream& connection)>;

  explicit LoopbackPeer(Serve serve) : serve_(std::move(serve)) {
    listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] {
      for (;;) {
        platform::SocketStream connection = listener_.Accept();
        if (!connection.IsOpen()) return;
        serve_(connection);
      }
    });
  }
  ~LoopbackPeer() {
    listener_.Stop();
    thread_.join();
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t Port() const { return listener_.Port(); }

 private:
  Serve serve_;
  platform::SocketListener listener_;
  std::thread thread_;
};

// Sends back every byte it reads until the client closes.
inline void EchoEveryByte(platform::SocketStream& connection) {
  std::vector<uint8_t> buffer(64 << 10);
  for (;;) {
    size_t received = 0;
    if (connection.ReceiveSome(buffer, 10000, received) != platform::SocketStream::ReceiveResult::kData) return;
    connection.SendAll({buffer.data(), received}, 10000);
  }
}

// Answers every piece it reads with one byte until the client closes.
inline void AnswerEachPiece(platform::SocketStream& connection) {
  uint8_t buffer[4096];
  for (;;) {
    size_t received = 0;
    if (connection.ReceiveSome(buffer, 10000, received) != platform::SocketStream::ReceiveResult::kData) return;
    const uint8_t byte = 1;
    connection.SendAll({&byte, 1}, 10000);
  }
}

}  // namespace bench
