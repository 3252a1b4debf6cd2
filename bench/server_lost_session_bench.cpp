// What sessions whose clients are gone cost the server (no peer):
//
//   BM_LostSessionsMemory/limits  1,000 logged-in sessions of one user,
//       each with 20 statements holding a prepared live SELECT of a table
//       of a configured database, whose connections end one after another
//       without a logout. Counters: "sessions_left" (listed once the last
//       connection ended) and "rss_mib" (the process's resident memory
//       grown by them). limits:0 keeps every lost session, as a server did
//       whose dead-session limits applied only at its next sweep; limits:1
//       applies the defaults (64 dead sessions at most, 32 per user, each
//       at every lost connection).
//
//   BM_WriterWaitAfterLostTransaction  a client's connection ends while its
//       session holds a transaction over a database; another client's
//       START TRANSACTION on it gets through once the reconnect grace (the
//       default, 30 s) has ended the lost session. The reported time is that
//       writer's wait (manual time). A server without the grace kept the
//       lost transaction for the dead-session expiry (12 hours by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/running_server.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/data_server.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/socket.h"

namespace {

constexpr int kWaitMs = 20000;

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A raw client of the bench server: one connection, frames built here.
class Client {
 public:
  Client(engine::TDataEngine& engine, uint16_t port, const std::string& identity)
      : engine_(engine),
        stream_(platform::SocketStream::Connect("127.0.0.1", port, kWaitMs)),
        request_(engine),
        reply_(engine) {
    Exchange(engine::REQUEST_CONNECTPARAMS, [&](engine::TFrame& f) {
      f.WriteI64(engine::kWireVersion);
      f.WriteBool(false);
      f.WriteString(identity);
      f.WriteU32(1);
    });
    std::vector<uint8_t> key;
    engine.CryptoInit(engine::MD5String("bench"), key);
    std::vector<uint8_t> block = {4, 'u', 's', 'e', 'r', 8, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    block.resize(16, 0);
    engine.EncryptBuffer(key, block);
    Exchange(engine::REQUEST_LOGIN, [&](engine::TFrame& f) {
      f.WriteU32(static_cast<uint32_t>(block.size()));
      f.WriteParam(block);
    });
  }

  // The reply's code; -1 without one.
  int Exchange(uint16_t code, const std::function<void(engine::TFrame&)>& params) {
    request_.Begin(code);
    params(request_);
    request_.Finish(0, engine::kWireVersion, {});
    stream_.SendAll(request_.Bytes(), kWaitMs);
    engine::TFrameReceiveOptions options;
    options.TimeoutMs = kWaitMs;
    options.MaxFrameLength = engine::kDefaultMaxFrameLength;
    if (reply_.Receive(stream_, options) != engine::TFrameResult::kComplete) return -1;
    if (!reply_.Decode({}, engine::kDefaultMaxFrameLength)) return -1;
    return reply_.Code();
  }
  uint32_t OpenDatabase(const std::string& name) {
    Exchange(engine::REQUEST_OPENDATADIR, [&](engine::TFrame& f) {
      f.WriteString(name);
      f.WriteBool(false);
    });
    return reply_.ReadU32();
  }
  int StartTransaction(uint32_t directory) {
    return Exchange(engine::REQUEST_STARTTRANS, [&](engine::TFrame& f) {
      f.WriteU32(directory);
      f.WriteU32(0);
    });
  }
  // A statement of `directory` with `sql` prepared as a live result.
  void PrepareLive(uint32_t directory, const std::string& sql) {
    Exchange(engine::REQUEST_CREATESTMT, [&](engine::TFrame& f) { f.WriteU32(directory); });
    const uint32_t statement = reply_.ReadU32();
    Exchange(engine::REQUEST_PREPARESTMT, [&](engine::TFrame& f) {
      f.WriteU32(statement);
      f.WriteU32(static_cast<uint32_t>(sql.size()));
      f.WriteParam(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sql.data()), sql.size()));
      f.WriteU8(1);
      f.WriteI32(-1);
      f.WriteU32(1);
      f.WriteU32(1);
    });
  }
  // Ends the connection without a logout, as a killed client's ends.
  void Drop() { stream_.Close(); }

 private:
  engine::TDataEngine& engine_;
  platform::SocketStream stream_;
  engine::TFrame request_;
  engine::TFrame reply_;
};

// Database "Lost" holding table T of a few rows, made by an engine of its
// own before the server names the folder.
void AddLostDatabase(bench::RunningServer& server) {
  const std::string path = server.AddDatabase("Lost", "lost");
  engine::TDataEngine maker;
  engine::UseDataSessions(maker);
  maker.Startup("duveze.lck");
  {
    engine::TDataSession& local = maker.AddSession();
    engine::TDataDirectory& directory = local.OpenDirectory("", path, false, false, false);
    for (const char* sql : {"CREATE TABLE T (A INTEGER, B VARCHAR(40))", "INSERT INTO T VALUES (1, 'one')",
                            "INSERT INTO T VALUES (2, 'two')"}) {
      engine::TQueryStatement statement(directory);
      statement.Prepare(sql);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
    }
    local.CloseDirectory(&directory, true);
    maker.RemoveSession(&local);
  }
  maker.Shutdown();
}

void BM_LostSessionsMemory(benchmark::State& state) {
  constexpr int kSessions = 1000;
  constexpr int kStatements = 20;
  const bool limits = state.range(0) != 0;
  for (auto _ : state) {
    bench::RunningServer server;
    engine::TDataServer& data_server = *server.Engine().Server();
    AddLostDatabase(server);
    if (!limits) {
      engine::TConfigSettings config = data_server.Configuration().GetConfig();
      config.MaxDeadSessions = 65535;
      data_server.Configuration().SetConfig(config);
      data_server.SetMaxUserSessions(0);
      data_server.SetReconnectGrace(std::chrono::hours(1));
    }
    const double before = ResidentMiB();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSessions; ++i) {
      Client client(server.Engine(), server.Port(), "LOSTHOST" + std::to_string(i));
      const uint32_t directory = client.OpenDatabase("Lost");
      for (int s = 0; s < kStatements; ++s) client.PrepareLive(directory, "SELECT * FROM T");
      client.Drop();
    }
    while (data_server.GetConnectedSessionCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["sessions_left"] = data_server.GetSessionCount();
    state.counters["rss_mib"] = ResidentMiB() - before;
  }
}
BENCHMARK(BM_LostSessionsMemory)->ArgName("limits")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_WriterWaitAfterLostTransaction(benchmark::State& state) {
  for (auto _ : state) {
    bench::RunningServer server;
    AddLostDatabase(server);
    Client lost(server.Engine(), server.Port(), "LOSTHOST");
    if (lost.StartTransaction(lost.OpenDatabase("Lost")) != 0) {
      state.SkipWithError("the transaction did not start");
      break;
    }
    Client writer(server.Engine(), server.Port(), "WRITERHOST");
    const uint32_t directory = writer.OpenDatabase("Lost");
    const auto start = std::chrono::steady_clock::now();
    lost.Drop();
    // Each try waits out the engine's lock retries (about 100 s) at most.
    int code = -1;
    for (int tries = 0; tries < 3 && code != 0; ++tries) code = writer.StartTransaction(directory);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (code != 0) state.SkipWithError("the writer never got through");
  }
}
BENCHMARK(BM_WriterWaitAfterLostTransaction)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
