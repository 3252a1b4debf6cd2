// The remote protocol's frame, each beside a peer measured in the same
// iterations:
//
//   BM_FrameEncodeDecode/size/level/enciphered  build, finish, take as
//       received, decode and read one parameter of `size` bytes (text-like
//       bytes; level as given: the peer is older than the small-body rule);
//       peer: a memcpy of the body.
//   BM_DeflateKeptStream/size/level  the thread's kept deflate stream;
//       peer: a fresh stream per buffer (what every frame paid before).
//   BM_LoopbackFrame  a 1 MiB frame to a server thread over loopback TCP,
//       which receives and decodes it and answers with an empty reply
//       frame; peer: the same bytes sent bare and echoed by one byte.
//
// The reported time is ours (manual time). Counters: "ratio" our time over
// the peer's, "peer_us" the peer's time per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/beside_peer.h"
#include "engine/foundation/crypto/compression.h"
#include "engine/foundation/wire/frame.h"
#include "platform/socket.h"

namespace {

using bench_support::Beside;
using engine::TFrame;

std::vector<uint8_t> TextLike(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<uint8_t>("etaoin shrdlu,0123"[(state >> 16) % 18]);
  }
  return bytes;
}

void BM_FrameEncodeDecode(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto level = static_cast<uint8_t>(state.range(1));
  const bool enciphered = state.range(2) != 0;
  engine::TDataEngine data_engine;
  std::vector<uint8_t> key;
  data_engine.CryptoInit(engine::MD5String("quintarbolm"), key);
  const std::span<uint8_t> cipher = enciphered ? std::span<uint8_t>(key) : std::span<uint8_t>();
  const std::vector<uint8_t> body = TextLike(size);
  std::vector<uint8_t> read(size);
  std::vector<uint8_t> copy(size);
  TFrame out(data_engine);
  TFrame in(data_engine);
  Beside(
      state,
      [&] {
        out.Begin(engine::REQUEST_PUTBLOB);
        out.WriteParam(body);
        out.Finish(level, 40800, cipher);
        in.Load(out.Bytes(), engine::kDefaultMaxFrameLength);
        in.Decode(cipher, engine::kDefaultMaxFrameLength);
        benchmark::DoNotOptimize(in.ReadParam(read));
      },
      [&] {
        std::memcpy(copy.data(), body.data(), size);
        benchmark::ClobberMemory();
      });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_FrameEncodeDecode)
    ->ArgsProduct({{32, 1024, 64 << 10, 1 << 20}, {0, 1, 6}, {0, 1}})
    ->UseManualTime();

void BM_DeflateKeptStream(benchmark::State& state) {
  const std::vector<uint8_t> body = TextLike(static_cast<size_t>(state.range(0)));
  const auto level = static_cast<uint8_t>(state.range(1));
  engine::TDeflater kept;
  std::vector<uint8_t> output;
  Beside(
      state, [&] { kept.Compress(body, level, output); },
      [&] {
        engine::TDeflater fresh;
        fresh.Compress(body, level, output);
      });
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeflateKeptStream)->ArgsProduct({{1024, 64 << 10}, {1, 6}})->UseManualTime();

// A server thread on a loopback connection: per round it takes either one
// frame (decoded, answered with an empty reply frame) or 1 MiB of bare
// bytes (answered with one byte), as the client asks.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_.Listen("127.0.0.1", 0);
    client_ = platform::SocketStream::Connect("127.0.0.1", listener_.Port(), 5000);
    server_ = listener_.Accept();
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    client_.Shutdown();
    thread_.join();
  }

  platform::SocketStream& Client() { return client_; }
  engine::TDataEngine& Engine() { return engine_; }
  // Which the next round is; set before the client sends.
  std::atomic<bool> bare{false};
  static constexpr size_t kBareBytes = 1 << 20;

 private:
  void Serve() {
    TFrame in(engine_);
    TFrame reply(engine_);
    std::vector<uint8_t> bare_bytes(kBareBytes + 64);
    engine::TFrameReceiveOptions options;
    options.TimeoutMs = 10000;
    options.MaxFrameLength = engine::kDefaultMaxFrameLength;
    for (;;) {
      if (!server_.WaitReadable(10000)) return;
      if (bare.load()) {
        size_t received = 0;
        if (server_.ReceiveAll({bare_bytes.data(), kBareBytes}, 10000, received) !=
            platform::SocketStream::ReceiveResult::kData) {
          return;
        }
        const uint8_t byte = 1;
        server_.SendAll({&byte, 1}, 10000);
      } else {
        if (in.Receive(server_, options) != engine::TFrameResult::kComplete) return;
        in.Decode({}, options.MaxFrameLength);
        reply.Begin(0);
        reply.Finish(0, engine::kWireVersion, {});
        engine::SendFrame(server_, reply, 10000);
      }
    }
  }

  engine::TDataEngine engine_;
  platform::SocketListener listener_;
  platform::SocketStream client_;
  platform::SocketStream server_;
  std::thread thread_;
};

void BM_LoopbackFrame(benchmark::State& state) {
  LoopbackServer server;
  TFrame request(server.Engine());
  TFrame reply(server.Engine());
  const std::vector<uint8_t> body = TextLike(LoopbackServer::kBareBytes - 64);
  request.Begin(engine::REQUEST_PUTBLOB);
  request.WriteParam(body);
  request.Finish(0, engine::kWireVersion, {});
  const std::vector<uint8_t> bare(request.Bytes().begin(), request.Bytes().end());
  std::vector<uint8_t> bare_sized(LoopbackServer::kBareBytes);
  std::memcpy(bare_sized.data(), bare.data(), std::min(bare.size(), bare_sized.size()));
  engine::TFrameReceiveOptions options;
  options.TimeoutMs = 10000;
  Beside(
      state,
      [&] {
        server.bare.store(false);
        engine::SendFrame(server.Client(), request, 10000);
        reply.Receive(server.Client(), options);
        reply.Decode({}, options.MaxFrameLength);
      },
      [&] {
        server.bare.store(true);
        server.Client().SendAll(bare_sized, 10000);
        uint8_t byte = 0;
        size_t received = 0;
        server.Client().ReceiveAll({&byte, 1}, 10000, received);
      });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(LoopbackServer::kBareBytes));
}
BENCHMARK(BM_LoopbackFrame)->UseManualTime();

}  // namespace
