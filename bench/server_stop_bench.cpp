// The server program's stop: the time from SIGTERM to the process's exit
// with 50 connections open, each past its REQUEST_CONNECTPARAMS (a data
// session with a connection thread waiting for its next request). The stop
// closes the listeners and every connection, joins their threads, saves the
// configuration and shuts the engine down. Each iteration starts a fresh
// program (not timed); the reported time is the stop alone (manual time).
// No peer: nothing else stops this server.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/tools/tests/program_process.h"
#include "platform/socket.h"

namespace {

constexpr int kWaitMs = 5000;

void BM_ServerStopWithOpenConnections(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  char pattern[] = "/tmp/qvd_stop_bench_XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  engine::TDataEngine engine;
  engine::TFrame request(engine);
  engine::TFrame reply(engine);
  for (auto _ : state) {
    std::filesystem::remove(dir + "/server.scf");
    std::filesystem::remove(dir + "/server.scb");
    engine::program_test::Process server(
        {QVD_SERVER_PROGRAM, "--config", dir + "/server.scf", "--address", "127.0.0.1", "--port", "0",
         "--admin-port", "0", "--temp-dir", dir + "/temp"},
        {"QVDATFIX_SERVER_ADMIN_PASSWORD=bench password"}, dir + "/stderr.txt");
    const std::optional<std::string> main = server.ReadLine();
    if (!main || !main->starts_with("main port ")) {
      state.SkipWithError("the server program did not start");
      break;
    }
    const auto port = static_cast<uint16_t>(std::stoi(main->substr(10)));
    std::vector<platform::SocketStream> streams;
    for (int i = 0; i < connections; ++i) {
      streams.push_back(platform::SocketStream::Connect("127.0.0.1", port, kWaitMs));
      request.Begin(engine::REQUEST_CONNECTPARAMS);
      request.WriteI64(engine::kWireVersion);
      request.WriteBool(false);
      request.WriteString("BENCHHOST" + std::to_string(i));
      request.WriteU32(static_cast<uint32_t>(i + 1));
      request.Finish(0, engine::kWireVersion, {});
      streams.back().SendAll(request.Bytes(), kWaitMs);
      engine::TFrameReceiveOptions options;
      options.TimeoutMs = kWaitMs;
      options.MaxFrameLength = engine::kDefaultMaxFrameLength;
      reply.Receive(streams.back(), options);
    }
    const auto start = std::chrono::steady_clock::now();
    server.Signal(SIGTERM);
    const int code = server.Wait();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (code != 0) {
      state.SkipWithError("the server program did not exit with 0");
      break;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_ServerStopWithOpenConnections)->Arg(50)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
