// The database server's connection handling, beside a peer measured in the
// same iterations:
//
//   BM_ServerConnectLoginLogout  a new TCP connection to a running server,
//       CONNECTPARAMS, LOGIN and LOGOUT (the server closes the connection);
//       peer: a new TCP connection to a bare echo thread and three round
//       trips of the same frames' sizes, then the close.
//
//   BM_ServerIdleConnectionMemory  the process's resident and virtual memory
//       grown by 200 logged-in connections that then stay idle (their
//       threads, stacks and frame buffers on the server's side, and the
//       few bytes of the client sockets), per connection: counters
//       "rss_kib_per_connection" and "vm_kib_per_connection".
//
//   BM_ServerDeadSessionSweep  one sweep over 10,000 logged-in sessions whose
//       connections ended, down to the configured 64 (no peer; items are
//       the sessions swept).
//
//   BM_RemoteCursorOpenClose  a logged-in remote session's cursor opened
//       and closed on a table of a configured database (OPENCURSOR with the
//       table's headers, CLOSECURSOR); peer: the same cursor operations on
//       a local session of the same folder, in the client's engine.
//
// The reported time is ours (manual time); items are connections (cursor
// opens for BM_RemoteCursorOpenClose), so items_per_second is connections
// per second. Counters: "ratio" our time
// over the peer's, "peer_us" the peer's time per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/beside_bench_support.h"
#include "bench/loopback_peer.h"
#include "bench/running_server.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/socket.h"

namespace {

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

void BM_ServerConnectLoginLogout(benchmark::State& state) {
  bench::RunningServer server;
  bench::LoopbackPeer echo(bench::AnswerEachPiece);
  const SessionFrames frames(server.Engine());
  engine::TFrame reply(server.Engine());
  engine::TFrameReceiveOptions options;
  options.TimeoutMs = 5000;
  bench::Beside(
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
BENCHMARK(BM_ServerConnectLoginLogout)->UseManualTime();

void BM_RemoteCursorOpenClose(benchmark::State& state) {
  bench::RunningServer server;
  const std::string folder = server.AddDatabase("Bench", "bench");
  {
    engine::TDataSession& maker = server.Engine().AddSession();
    engine::TDataDirectory& directory = maker.OpenDirectory("Bench", folder, false, false, false);
    bench::CreateStockTable(directory, "Stock");
    maker.CloseDirectory(&directory, true);
    server.Engine().RemoveSession(&maker);
  }
  engine::TDataEngine client;
  engine::UseDataSessions(client);
  client.Startup("duveze.lck");
  engine::InstallRemoteCursorCalls();
  {
    engine::TDataSession& remote = server.LoggedInSession(client);
    engine::TDataSession& local = client.AddSession();
    engine::TDataCursor remote_cursor(remote.OpenDirectory("Bench", "", false, false, false), false);
    engine::TDataCursor local_cursor(local.OpenDirectory("Bench", folder, false, false, false), false);
    remote_cursor.SetTableName("Stock");
    local_cursor.SetTableName("Stock");
    bench::Beside(
        state,
        [&] {
          remote_cursor.OpenCursor(false);
          remote_cursor.CloseCursor(false);
        },
        [&] {
          local_cursor.OpenCursor(false);
          local_cursor.CloseCursor(false);
        });
    state.SetItemsProcessed(state.iterations());
  }
  client.Shutdown();
}
BENCHMARK(BM_RemoteCursorOpenClose)->UseManualTime();

// Resident and virtual size of this process in KiB (/proc/self/statm).
std::pair<double, double> ProcessMemoryKiB() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  const double page_kib = static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
  return {resident * page_kib, pages * page_kib};
}

void BM_ServerIdleConnectionMemory(benchmark::State& state) {
  constexpr int kConnections = 200;
  bench::RunningServer server;
  const SessionFrames frames(server.Engine());
  engine::TFrame reply(server.Engine());
  engine::TFrameReceiveOptions options;
  options.TimeoutMs = 5000;
  for (auto _ : state) {
    const auto [rss_before, vm_before] = ProcessMemoryKiB();
    std::vector<platform::SocketStream> streams;
    for (int i = 0; i < kConnections; ++i) {
      streams.push_back(platform::SocketStream::Connect("127.0.0.1", server.Port(), 5000));
      streams.back().SendAll(frames.connect, 5000);
      reply.Receive(streams.back(), options);
      streams.back().SendAll(frames.login, 5000);
      reply.Receive(streams.back(), options);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto [rss_after, vm_after] = ProcessMemoryKiB();
    state.counters["rss_kib_per_connection"] = (rss_after - rss_before) / kConnections;
    state.counters["vm_kib_per_connection"] = (vm_after - vm_before) / kConnections;
    state.SetIterationTime(0.2);
    for (platform::SocketStream& stream : streams) {
      stream.SendAll(frames.logout, 5000);
      stream.Close();
    }
  }
}
BENCHMARK(BM_ServerIdleConnectionMemory)->Iterations(1)->UseManualTime();

void BM_ServerDeadSessionSweep(benchmark::State& state) {
  constexpr int kSessions = 10000;
  bench::RunningServer server;
  engine::TDataServer& data_server = *server.Engine().Server();
  const SessionFrames frames(server.Engine());
  engine::TFrame reply(server.Engine());
  engine::TFrameReceiveOptions options;
  options.TimeoutMs = 5000;
  int64_t swept = 0;
  // The limits that apply at every lost connection are lifted while the
  // sessions pile up, so that the sweep finds them all.
  data_server.SetMaxUserSessions(0);
  const auto max_dead = [&](uint16_t count) {
    engine::TConfigSettings config = data_server.Configuration().GetConfig();
    config.MaxDeadSessions = count;
    data_server.Configuration().SetConfig(config);
  };
  for (auto _ : state) {
    max_dead(65535);
    for (int i = 0; i < kSessions; ++i) {
      platform::SocketStream stream = platform::SocketStream::Connect("127.0.0.1", server.Port(), 5000);
      stream.SendAll(frames.connect, 5000);
      reply.Receive(stream, options);
      stream.SendAll(frames.login, 5000);
      reply.Receive(stream, options);
    }
    while (data_server.GetConnectedSessionCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    max_dead(64);
    const int32_t before = data_server.GetSessionCount();
    const auto start = std::chrono::steady_clock::now();
    data_server.RemoveDeadSessions();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    swept += before - data_server.GetSessionCount();
  }
  state.SetItemsProcessed(swept);
}
BENCHMARK(BM_ServerDeadSessionSweep)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
