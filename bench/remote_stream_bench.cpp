// Table streams through a remote session's cursor against a server in this
// process on loopback TCP, beside a local session's cursor doing the same
// on the server's files in the same iterations (the peer):
//
//   BM_RemoteStreamSave/level  a table of 330,000 rows (Id, a 20-character
//       Name, Count) saved to a stream of about 10 MB (mode 0); the
//       session's compression `level`.
//   BM_RemoteStreamLoad/level  that stream loaded into an emptied table of
//       the same layout (mode 0), the empty included.
//
// The reported time is ours (manual time). Counters: "ratio" our time over
// the peer's, "peer_us" the peer's time per iteration, "stream_mb" the
// stream's size.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/beside_bench_support.h"
#include "bench/running_server.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/server/data_server.h"

namespace {

constexpr int32_t kStreamRows = 330000;

// A server on 127.0.0.1 (bench::RunningServer) serving database "Streams"
// (Rows with the named rows, empty LocalCopy and RemoteCopy) to its user,
// and a client engine with the remote cursors' client; made once for the
// process.
class StreamBenchServer {
 public:
  static StreamBenchServer& Get() {
    static StreamBenchServer made;
    return made;
  }

  engine::TDataDirectory& LocalDirectory() { return *local_directory_; }
  engine::TDataDirectory& RemoteDirectory(uint8_t level) {
    return server_.LoggedInSession(client_, level).OpenDirectory("Streams", "", false, false, false);
  }
  const std::vector<uint8_t>& Stream() const { return stream_; }

 private:
  StreamBenchServer() {
    engine::SetDataEngine(&server_.Engine());
    const std::string path = server_.AddDatabase("Streams", "streams");
    local_directory_ = &server_.Engine().AddSession().OpenDirectory("Streams", path, false, false, false);
    for (const char* table : {"Rows", "LocalCopy", "RemoteCopy"}) {
      engine::TDataCursor cursor(*local_directory_, false);
      cursor.SetTableName(table);
      cursor.Exclusive = true;
      engine::TTableDefinition definition = bench::NamedRowsDefinition();
      cursor.CreateTable(definition, false);
      if (std::string(table) != "Rows") continue;
      cursor.OpenCursor(false);
      bench::AppendNamedRows(cursor, bench::MakeNamedRows(kStreamRows, 23));
      cursor.FlushBuffers(true, true, true, true);
      stream_ = cursor.SaveToStream(0);
    }
    engine::UseDataSessions(client_);
    client_.Startup("duveze.lck");
    engine::InstallRemoteCursorCalls();
  }

  bench::RunningServer server_;
  engine::TDataEngine client_;
  engine::TDataDirectory* local_directory_ = nullptr;
  std::vector<uint8_t> stream_;
};

std::unique_ptr<engine::TDataCursor> OpenTable(engine::TDataDirectory& directory, const char* table,
                                               bool exclusive) {
  auto cursor = std::make_unique<engine::TDataCursor>(directory, false);
  cursor->SetTableName(table);
  cursor->Exclusive = exclusive;
  cursor->OpenCursor(false);
  return cursor;
}

void BM_RemoteStreamSave(benchmark::State& state) {
  StreamBenchServer& bench = StreamBenchServer::Get();
  engine::TDataDirectory& directory = bench.RemoteDirectory(static_cast<uint8_t>(state.range(0)));
  auto remote = OpenTable(directory, "Rows", false);
  auto local = OpenTable(bench.LocalDirectory(), "Rows", false);
  size_t size = 0;
  bench::Beside(
      state, [&] { size = remote->SaveToStream(0).size(); },
      [&] { benchmark::DoNotOptimize(local->SaveToStream(0).size()); });
  if (size != bench.Stream().size()) state.SkipWithError("the remote stream differs in size");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["stream_mb"] = static_cast<double>(size) / 1e6;
  remote.reset();
  directory.Session().Logout();
}
BENCHMARK(BM_RemoteStreamSave)->Arg(0)->Arg(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RemoteStreamLoad(benchmark::State& state) {
  StreamBenchServer& bench = StreamBenchServer::Get();
  engine::TDataDirectory& directory = bench.RemoteDirectory(static_cast<uint8_t>(state.range(0)));
  auto remote = OpenTable(directory, "RemoteCopy", true);
  auto local = OpenTable(bench.LocalDirectory(), "LocalCopy", true);
  const std::vector<uint8_t>& stream = bench.Stream();
  auto load = [&](engine::TDataCursor& cursor) {
    cursor.EmptyTable();
    cursor.LoadFromStream(stream, 0);
  };
  bench::Beside(
      state, [&] { load(*remote); }, [&] { load(*local); });
  if (remote->GetRecordCount() != static_cast<uint32_t>(kStreamRows)) state.SkipWithError("the load missed records");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.counters["stream_mb"] = static_cast<double>(stream.size()) / 1e6;
  remote.reset();
  directory.Session().Logout();
}
BENCHMARK(BM_RemoteStreamLoad)->Arg(0)->Arg(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
