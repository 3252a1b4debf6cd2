// The remote session's client against a server thread on loopback TCP that
// answers with the frame codec, each beside a peer in the same iterations:
//
//   BM_SessionParamsRoundTrip/mode  TDataSession::SendSessionParams (mode 0
//       plain, 1 enciphered, 2 session compression level 6); peer: the same
//       request bytes sent bare and echoed back by the server thread.
//   BM_ClientConnectLoginLogout  Connect, Login and Logout of one session; peer: a
//       bare loopback connect, one byte there and back, close.
//
// The reported time is ours (manual time). Counters: "ratio" our time over
// the peer's, "peer_us" the peer's time per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/beside_bench_support.h"
#include "bench/loopback_peer.h"
#include "engine/foundation/wire/frame.h"
#include "engine/storage/data_session.h"
#include "platform/socket.h"

namespace {

using bench::Beside;


// A started engine that makes data sessions.
struct BenchEngine {
  BenchEngine() {
    engine::UseDataSessions(engine);
    engine.Startup("duveze.lck");
  }
  engine::TDataEngine engine;
};

// Serves sessions one connection after the other: every request is
// answered with success (the connection request with a session id and
// version), except the ping; LOGOUT ends the connection.
class SessionServer {
 public:
  SessionServer(engine::TDataEngine& engine, bool enciphered) : engine_(engine), enciphered_(enciphered) {}
  uint16_t Port() const { return peer_.Port(); }

 private:
  void Serve(platform::SocketStream& stream) {
    engine::TFrame in(engine_);
    engine::TFrame out(engine_);
    std::vector<uint8_t> key;
    engine::TFrameReceiveOptions options;
    options.TimeoutMs = 10000;
    options.MaxFrameLength = engine::kDefaultMaxFrameLength;
    for (;;) {
      if (in.Receive(stream, options) != engine::TFrameResult::kComplete || !in.Decode(key, options.MaxFrameLength)) {
        return;
      }
      const uint16_t code = in.Code();
      if (code == engine::REQUEST_LOGOUT) return;
      if (code == engine::REQUEST_PING) continue;
      out.Begin(0);
      if (code == engine::REQUEST_CONNECTPARAMS) {
        out.WriteU32(1);
        out.WriteI64(engine::kWireVersion);
        out.WriteU32(1);
        out.WriteString("bench");
      }
      out.Finish(0, engine::kWireVersion, key);
      engine::SendFrame(stream, out, 10000);
      if (code == engine::REQUEST_CONNECTPARAMS && enciphered_) {
        engine_.CryptoInit(engine::MD5String("quintarbolm"), key);
      }
    }
  }

  engine::TDataEngine& engine_;
  bool enciphered_;
  bench::LoopbackPeer peer_{[this](platform::SocketStream& stream) { Serve(stream); }};
};

void Aim(engine::TDataSession& session, uint16_t port, bool enciphered, uint8_t level) {
  session.SetRemote(true);
  session.RemotePort = port;
  session.RemoteTimeout = 10;
  session.RemoteUser = "bench";
  session.RemotePassword = "secret";
  session.SetRemoteEncryption(enciphered);
  session.RemoteCompression = level;
}

void BM_SessionParamsRoundTrip(benchmark::State& state) {
  const bool enciphered = state.range(0) == 1;
  const uint8_t level = state.range(0) == 2 ? 6 : 0;
  BenchEngine bench;
  SessionServer server(bench.engine, enciphered);
  bench::LoopbackPeer echo(bench::EchoEveryByte);
  engine::TDataSession& session = bench.engine.AddSession();
  Aim(session, server.Port(), enciphered, level);
  session.Connect();
  session.Login();
  // The bare peer: the same request bytes, echoed.
  session.SendSessionParams();
  const std::vector<uint8_t> bytes(session.RequestBuffer().begin(), session.RequestBuffer().end());
  std::vector<uint8_t> back(bytes.size());
  platform::SocketStream bare = platform::SocketStream::Connect("127.0.0.1", echo.Port(), 5000);
  Beside(
      state, [&] { session.SendSessionParams(); },
      [&] {
        bare.SendAll(bytes, 10000);
        size_t received = 0;
        bare.ReceiveAll(back, 10000, received);
      });
  bare.Close();
  session.Logout();
}
BENCHMARK(BM_SessionParamsRoundTrip)->DenseRange(0, 2)->UseManualTime();

void BM_ClientConnectLoginLogout(benchmark::State& state) {
  BenchEngine bench;
  SessionServer server(bench.engine, false);
  bench::LoopbackPeer echo(bench::EchoEveryByte);
  engine::TDataSession& session = bench.engine.AddSession();
  Aim(session, server.Port(), false, 0);
  Beside(
      state,
      [&] {
        session.Connect();
        session.Login();
        session.Logout();
      },
      [&] {
        platform::SocketStream bare = platform::SocketStream::Connect("127.0.0.1", echo.Port(), 5000);
        const uint8_t byte = 1;
        bare.SendAll({&byte, 1}, 10000);
        uint8_t back = 0;
        size_t received = 0;
        bare.ReceiveAll({&back, 1}, 10000, received);
        bare.Close();
      });
}
BENCHMARK(BM_ClientConnectLoginLogout)->UseManualTime();

}  // namespace
