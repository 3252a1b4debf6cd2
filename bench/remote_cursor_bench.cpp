// A remote session's cursor against a server in this process on loopback
// TCP, beside a local session's cursor on the same table in the same
// iterations (the peer):
//
//   BM_RemoteCursorScan/read_ahead/level  every record of a table of
//       100,000 rows (Id, a 20-character Name, Count) through GetNextRecord
//       in the primary index's order, RemoteReadSize `read_ahead`, the
//       session's compression `level`; peer: the same scan locally.
//   BM_RemoteCursorLookup/level  10,000 finds of random Ids (unique primary
//       key) with their records; peer: the same finds locally.
//
// The reported time is ours (manual time); items are records. Counters:
// "ratio" our time over the peer's, "peer_us" the peer's time per
// iteration, "wire_bytes_per_record" the request and reply bytes of one
// more run (frames as sent, replies as inflated) over its records.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/beside_bench_support.h"
#include "bench/running_server.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/trace_record.h"

namespace {

constexpr int32_t kScanRows = 100000;
constexpr int kLookups = 10000;

// A server on 127.0.0.1 (bench::RunningServer) serving database "Bench"
// (the named rows) to its user, and a client engine with the remote
// cursors' client; made once for the process.
class CursorBenchServer {
 public:
  static CursorBenchServer& Get() {
    static CursorBenchServer made;
    return made;
  }

  engine::TDataDirectory& LocalDirectory() { return *local_directory_; }
  // A client session logged in with compression `level`, its directory.
  engine::TDataDirectory& RemoteDirectory(uint8_t level) {
    return server_.LoggedInSession(client_, level).OpenDirectory("Bench", "", false, false, false);
  }
  const std::vector<bench::NamedRow>& Rows() const { return rows_; }

 private:
  CursorBenchServer() : rows_(bench::MakeNamedRows(kScanRows, 17)) {
    engine::SetDataEngine(&server_.Engine());
    const std::string path = server_.AddDatabase("Bench", "bench");
    local_directory_ = &server_.Engine().AddSession().OpenDirectory("Bench", path, false, false, false);
    {
      engine::TDataCursor cursor(*local_directory_, false);
      cursor.SetTableName("Rows");
      cursor.Exclusive = true;
      engine::TTableDefinition definition = bench::NamedRowsDefinition();
      cursor.CreateTable(definition, false);
      cursor.OpenCursor(false);
      bench::AppendNamedRows(cursor, rows_);
      cursor.FlushBuffers(true, true, true, true);
    }
    engine::UseDataSessions(client_);
    client_.Startup("duveze.lck");
    engine::InstallRemoteCursorCalls();
  }

  bench::RunningServer server_;
  std::vector<bench::NamedRow> rows_;
  engine::TDataEngine client_;
  engine::TDataDirectory* local_directory_ = nullptr;
};

std::unique_ptr<engine::TDataCursor> OpenRows(engine::TDataDirectory& directory) {
  auto cursor = std::make_unique<engine::TDataCursor>(directory, false);
  cursor->SetTableName("Rows");
  cursor->OpenCursor(false);
  return cursor;
}

// The request and reply bytes a session moves while `run` runs.
template <typename Run>
double WireBytes(engine::TDataSession& session, Run run) {
  double bytes = 0;
  session.RemoteTrace = true;
  session.SetTraceHook({[](void* data, const engine::TTraceRecord& record) {
                          const uint8_t* at = record.data();
                          *static_cast<double*>(data) += platform::LoadLE32(at + 1301) + platform::LoadLE32(at + 1563);
                        },
                        &bytes});
  run();
  session.RemoteTrace = false;
  session.SetTraceHook({});
  return bytes;
}

int32_t Scan(engine::TDataCursor& cursor, std::vector<uint8_t>& record) {
  int32_t records = 0;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) ++records;
  return records;
}

void BM_RemoteCursorScan(benchmark::State& state) {
  CursorBenchServer& bench = CursorBenchServer::Get();
  engine::TDataDirectory& directory = bench.RemoteDirectory(static_cast<uint8_t>(state.range(1)));
  auto remote = OpenRows(directory);
  auto local = OpenRows(bench.LocalDirectory());
  remote->RemoteReadSize = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> record(remote->RecordSize());
  int32_t records = 0;
  bench::Beside(
      state, [&] { records = Scan(*remote, record); }, [&] { benchmark::DoNotOptimize(Scan(*local, record)); });
  if (records != kScanRows) state.SkipWithError("the scan missed records");
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["wire_bytes_per_record"] =
      WireBytes(directory.Session(), [&] { Scan(*remote, record); }) / kScanRows;
  remote.reset();
  directory.Session().Logout();
}
BENCHMARK(BM_RemoteCursorScan)->ArgsProduct({{1, 20}, {0, 6}})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RemoteCursorLookup(benchmark::State& state) {
  CursorBenchServer& bench = CursorBenchServer::Get();
  engine::TDataDirectory& directory = bench.RemoteDirectory(static_cast<uint8_t>(state.range(0)));
  auto remote = OpenRows(directory);
  auto local = OpenRows(bench.LocalDirectory());
  std::mt19937 random(5);
  std::vector<std::vector<uint8_t>> probes;
  for (int n = 0; n < kLookups; ++n) {
    std::vector<uint8_t> probe(remote->RecordSize());
    remote->InitNewRecord(probe.data());
    const int32_t id = static_cast<int32_t>(1 + random() % kScanRows);
    remote->SetFieldData(1, probe.data(), &id, false);
    probes.push_back(std::move(probe));
  }
  std::vector<uint8_t> record(remote->RecordSize());
  auto finds = [&](engine::TDataCursor& cursor) {
    int found = 0;
    for (const std::vector<uint8_t>& probe : probes) found += cursor.FindKeyRecord(probe.data(), record.data());
    return found;
  };
  int found = 0;
  bench::Beside(state, [&] { found = finds(*remote); }, [&] { benchmark::DoNotOptimize(finds(*local)); });
  if (found != kLookups) state.SkipWithError("a find missed its row");
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["wire_bytes_per_record"] = WireBytes(directory.Session(), [&] { finds(*remote); }) / kLookups;
  remote.reset();
  directory.Session().Logout();
}
BENCHMARK(BM_RemoteCursorLookup)->Arg(0)->Arg(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
