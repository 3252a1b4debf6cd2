// The database server's connection handling, beside a peer measured in the
// same iterations:
//
//   BM_ConnectLoginLogout  a new TCP connection to a running server,
//       CONNECTPARAMS, LOGIN and LOGOUT (the server closes the connection);
//       peer: a new TCP connection to a bare echo thread and three round
//       trips of the same frames' sizes, then the close.
//
// The reported time is ours (manual time); items are connections, so
// items_per_second is connections per second. Counters: "ratio" our time
// over the peer's, "peer_us" the peer's time per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/beside_peer.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/data_server.h"
#include "platform/socket.h"

namespace {

// A server engine on 127.0.0.1 with one user, in a directory of its own.
class RunningServer {
 public:
  RunningServer() {
    char pattern[] = "/tmp/qvd_server_bench_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    engine_.ServerEngine = true;
    engine::UseDataServer(engine_);
    engine::TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerMainThreadCacheSize = 10;  // the engine component's default
    settings.ServerConfigFileName = dir_ + "/server";
    settings.ServerEncryptionPassword = "bench";
    engine_.Startup("duveze.lck", settings);
    engine::TDataServer& server = *engine_.Server();
    server.Configuration().AddUser("user", "password", 100, false, "");
    engine::TConfigSettings config = server.Configuration().GetConfig();
    config.TempDirectory = dir_ + "/temp";
    config.MaxConnections = 1000;
    server.Configuration().SetConfig(config);
    engine_.StartMainServer();
    port_ = server.BoundMainPort();
  }
  ~RunningServer() {
    engine_.Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  engine::TDataEngine& Engine() { return engine_; }
  uint16_t Port() const { return port_; }

 private:
  engine::TDataEngine engine_;
  std::string dir_;
  uint16_t port_ = 0;
};

// The three request frames of a session's life, finished once.
struct SessionFrames {
  explicit SessionFrames(engine::TDataEngine& engine) {
    engine::TFrame frame(engine);
    frame.Begin(engine::REQUEST_CONNECTPARAMS);
    frame.WriteI64(engine::kWireVersion);
    frame.WriteBool(false);
    frame.WriteString("BENCHHOST1");
    frame.WriteU32(1);
    frame.Finish(0, engine::kWireVersion, {});
    connect.assign(frame.Bytes().begin(), frame.Bytes().end());

    std::vector<uint8_t> key;
    engine.CryptoInit(engine::MD5String("bench"), key);
    std::vector<uint8_t> block = {4, 'u', 's', 'e', 'r', 8, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    block.resize(16, 0);
    engine.EncryptBuffer(key, block);
    frame.Begin(engine::REQUEST_LOGIN);
    frame.WriteU32(static_cast<uint32_t>(block.size()));
    frame.WriteParam(block);
    frame.Finish(0, engine::kWireVersion, {});
    login.assign(frame.Bytes().begin(), frame.Bytes().end());

    frame.Begin(engine::REQUEST_LOGOUT);
    frame.Finish(0, engine::kWireVersion, {});
    logout.assign(frame.Bytes().begin(), frame.Bytes().end());
  }
  std::vector<uint8_t> connect;
  std::vector<uint8_t> login;
  std::vector<uint8_t> logout;
};

// Answers every chunk it reads with one byte until the peer closes.
class EchoServer {
 public:
  EchoServer() {
    listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] {
      for (;;) {
        platform::SocketStream stream = listener_.Accept();
        if (!stream.IsOpen()) return;
        uint8_t buffer[4096];
        for (;;) {
          size_t got = 0;
          if (stream.ReceiveSome(buffer, 5000, got) != platform::SocketStream::ReceiveResult::kData) break;
          const uint8_t byte = 1;
          stream.SendAll({&byte, 1}, 5000);
        }
      }
    });
  }
  ~EchoServer() {
    listener_.Stop();
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }

 private:
  platform::SocketListener listener_;
  std::thread thread_;
};

void BM_ConnectLoginLogout(benchmark::State& state) {
  RunningServer server;
  EchoServer echo;
  const SessionFrames frames(server.Engine());
  engine::TFrame reply(server.Engine());
  engine::TFrameReceiveOptions options;
  options.TimeoutMs = 5000;
  bench_support::Beside(
      state,
      [&] {
        platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), 5000);
        stream.SendAll(frames.connect, 5000);
        reply.Receive(stream, options);
        stream.SendAll(frames.login, 5000);
        reply.Receive(stream, options);
        stream.SendAll(frames.logout, 5000);
        uint8_t byte = 0;
        size_t got = 0;
        stream.ReceiveSome({&byte, 1}, 5000, got);  // the server closes
      },
      [&] {
        platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", echo.Port(), 5000);
        uint8_t byte = 0;
        size_t got = 0;
        for (const std::vector<uint8_t>* bytes : {&frames.connect, &frames.login, &frames.logout}) {
          stream.SendAll(*bytes, 5000);
          stream.ReceiveSome({&byte, 1}, 5000, got);
        }
      });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectLoginLogout)->UseManualTime();

}  // namespace
