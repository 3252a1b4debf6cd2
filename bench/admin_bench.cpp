// Round trips on the database server's administration port, beside a peer
// measured in the same iterations:
//
//   BM_AdminGetConfig  one REQUEST_GETCONFIG on a logged-in, encrypted
//       administration connection (the settings copied under the
//       configuration's lock and sent back); peer: the same request frame
//       sent to a bare echo thread and its first bytes back.
//
//   BM_AdminAddAndDeleteUser  REQUEST_ADDUSER then REQUEST_DELETEUSER of
//       one user: two changes of the configuration, each saving the file
//       (written beside, synced, moved into place); items are the two
//       requests. Peer: the two frames echoed.
//
// The reported time is ours (manual time). Counters: "ratio" our time over
// the peer's, "peer_us" the peer's time per iteration.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/beside_bench_support.h"
#include "bench/loopback_peer.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/data_server.h"
#include "platform/socket.h"

namespace {

constexpr int kWaitMs = 5000;

// A server engine on 127.0.0.1 with its administration port listening, an
// administrator, and one connection logged in there.
class AdminConnection {
 public:
  AdminConnection() : request_(engine_), reply_(engine_) {
    char pattern[] = "/tmp/qvd_admin_bench_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    engine_.ServerEngine = true;
    engine::UseDataServer(engine_);
    engine::TServerSettings settings;
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = dir_ + "/server";
    settings.ServerEncryptionPassword = "bench";
    engine_.Startup("duveze.lck", settings);
    engine::TDataServer& server = *engine_.Server();
    server.Configuration().AddUser("root", "password", 10, true, "");
    engine_.StartAdminServer();
    engine_.CryptoInit(engine::MD5String("bench"), key_);
    stream_ = platform::SocketStream::Connect("127.0.0.1", server.BoundAdminPort(), kWaitMs);

    request_.Begin(engine::REQUEST_CONNECTPARAMS);
    request_.WriteI64(engine::kWireVersion);
    request_.WriteBool(true);
    request_.WriteString("BENCHHOST1");
    request_.WriteU32(1);
    request_.Finish(0, engine::kWireVersion, {});
    Exchange(request_.Bytes(), false);
    std::vector<uint8_t> block = {4, 'r', 'o', 'o', 't', 8, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    block.resize(16, 0);
    engine_.EncryptBuffer(key_, block);
    Exchange(Frame(engine::REQUEST_LOGIN, [&](engine::TFrame& f) { f.WriteParam(block); }), true);
  }
  ~AdminConnection() {
    stream_.Close();
    engine_.Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A finished, enciphered request frame.
  std::vector<uint8_t> Frame(uint16_t code, const std::function<void(engine::TFrame&)>& write = {}) {
    request_.Begin(code);
    if (write) write(request_);
    request_.Finish(0, engine::kWireVersion, key_);
    return {request_.Bytes().begin(), request_.Bytes().end()};
  }
  // Sends `frame` and decodes the reply; its code.
  uint16_t Exchange(std::span<const uint8_t> frame, bool enciphered) {
    stream_.SendAll(frame, kWaitMs);
    engine::TFrameReceiveOptions options;
    options.TimeoutMs = kWaitMs;
    options.MaxFrameLength = engine::kDefaultMaxFrameLength;
    reply_.Receive(stream_, options);
    reply_.Decode(enciphered ? std::span<uint8_t>(key_) : std::span<uint8_t>(), engine::kDefaultMaxFrameLength);
    return reply_.Code();
  }

 private:
  engine::TDataEngine engine_;
  std::string dir_;
  std::vector<uint8_t> key_;
  platform::SocketStream stream_;
  engine::TFrame request_;
  engine::TFrame reply_;
};

void Echo(platform::SocketStream& stream, std::span<const uint8_t> frame) {
  stream.SendAll(frame, kWaitMs);
  uint8_t bytes[64];
  size_t got = 0;
  stream.ReceiveSome(bytes, kWaitMs, got);
}

void BM_AdminGetConfig(benchmark::State& state) {
  AdminConnection admin;
  bench::LoopbackPeer echo(bench::AnswerEachPiece);
  platform::SocketStream peer = platform::SocketStream::Connect("127.0.0.1", echo.Port(), kWaitMs);
  const std::vector<uint8_t> frame = admin.Frame(engine::REQUEST_GETCONFIG);
  bench::Beside(
      state, [&] { benchmark::DoNotOptimize(admin.Exchange(frame, true)); }, [&] { Echo(peer, frame); });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdminGetConfig)->UseManualTime();

void BM_AdminAddAndDeleteUser(benchmark::State& state) {
  AdminConnection admin;
  bench::LoopbackPeer echo(bench::AnswerEachPiece);
  platform::SocketStream peer = platform::SocketStream::Connect("127.0.0.1", echo.Port(), kWaitMs);
  const std::vector<uint8_t> add = admin.Frame(engine::REQUEST_ADDUSER, [](engine::TFrame& f) {
    f.WriteString("benchuser");
    f.WriteString("benchpassword");
    f.WriteString("a user added and deleted");
    f.WriteBool(false);
    f.WriteU16(5);
  });
  const std::vector<uint8_t> remove =
      admin.Frame(engine::REQUEST_DELETEUSER, [](engine::TFrame& f) { f.WriteString("benchuser"); });
  bench::Beside(
      state,
      [&] {
        if (admin.Exchange(add, true) != 0 || admin.Exchange(remove, true) != 0) state.SkipWithError("refused");
      },
      [&] {
        Echo(peer, add);
        Echo(peer, remove);
      });
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_AdminAddAndDeleteUser)->UseManualTime();

}  // namespace
