// SQL statements of a remote session against a server in this process on
// loopback TCP, beside a local session's statements on the same table in
// the same iterations (the peer):
//
//   BM_RemoteDeleteInsertRow  a one-row DELETE by key and the INSERT that
//       puts the row back, each a statement created, prepared, executed
//       and freed, on a table of 10,000 rows (Id, a 20-character Name,
//       Count); peer: the same statements locally.
//   BM_RemoteSelectWalk/read_ahead  SELECT * of 1,000 rows by a key range
//       as a result table, prepared, executed and walked to its end with
//       RemoteReadSize `read_ahead`; peer: the same locally.
//
// The reported time is ours (manual time); items are statements or rows.
// Counters: "ratio" our time over the peer's, "peer_us" the peer's time per
// iteration.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/beside_bench_support.h"
#include "bench/running_server.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/sql/query_statement.h"

namespace {

constexpr int32_t kRows = 10000;
constexpr int32_t kWalkRows = 1000;

// The server with database "Stmt" holding Rows, a client engine, and a
// local engine of its own with the same Rows in a folder of its own (a
// server engine's sessions name databases, not folders); made once for
// the process.
class StatementBenchServer {
 public:
  static StatementBenchServer& Get() {
    static StatementBenchServer made;
    return made;
  }
  engine::TDataDirectory& LocalDirectory() { return *local_directory_; }
  engine::TDataDirectory& RemoteDirectory() {
    return server_.LoggedInSession(client_).OpenDirectory("Stmt", "", false, false, false);
  }

 private:
  StatementBenchServer() {
    engine::SetDataEngine(&server_.Engine());
    // Where the server's sessions keep result tables.
    std::filesystem::create_directories(server_.Dir() + "/temp");
    const std::string path = server_.AddDatabase("Stmt", "stmt");
    engine::TDataSession& filler = server_.Engine().AddSession();
    MakeRows(filler.OpenDirectory("Stmt", path, false, false, false));
    server_.Engine().RemoveSession(&filler);
    engine::UseDataSessions(client_);
    client_.Startup("duveze.lck");
    engine::InstallRemoteCursorCalls();
    engine::UseDataSessions(local_);
    local_.Startup("duveze.lck");
    const std::string local_path = server_.Dir() + "/local";
    std::filesystem::create_directories(local_path);
    local_directory_ = &local_.AddSession().OpenDirectory("Local", local_path, false, false, false);
    MakeRows(*local_directory_);
  }

  static void MakeRows(engine::TDataDirectory& directory) {
    engine::TDataCursor cursor(directory, false);
    cursor.SetTableName("Rows");
    cursor.Exclusive = true;
    engine::TTableDefinition definition = bench::NamedRowsDefinition();
    cursor.CreateTable(definition, false);
    cursor.OpenCursor(false);
    bench::AppendNamedRows(cursor, bench::MakeNamedRows(kRows, 23));
    cursor.FlushBuffers(true, true, true, true);
  }

  bench::RunningServer server_;
  engine::TDataEngine client_;
  engine::TDataEngine local_;
  engine::TDataDirectory* local_directory_ = nullptr;
};

// Creates, prepares and executes `sql` in `directory`; its rows affected.
int32_t Run(engine::TDataDirectory& directory, const std::string& sql) {
  engine::TQueryStatement statement(directory);
  statement.Prepare(sql);
  engine::TDataCursor* result = nullptr;
  std::string plan;
  statement.Execute(result, {}, {}, {}, false, plan);
  return statement.RowsAffected();
}

void BM_RemoteDeleteInsertRow(benchmark::State& state) {
  StatementBenchServer& bench = StatementBenchServer::Get();
  engine::TDataDirectory& remote = bench.RemoteDirectory();
  int32_t id = 0, changed = 0;
  auto pair = [&](engine::TDataDirectory& directory) {
    const std::string key = std::to_string(1 + id % kRows);
    return Run(directory, "DELETE FROM Rows WHERE Id = " + key) +
           Run(directory, "INSERT INTO Rows (Id, Name) VALUES (" + key + ", 'back')");
  };
  bench::Beside(
      state, [&] { changed += pair(remote); }, [&] { benchmark::DoNotOptimize(pair(bench.LocalDirectory())); ++id; });
  if (changed != 2 * static_cast<int32_t>(state.iterations())) state.SkipWithError("a statement missed its row");
  state.SetItemsProcessed(state.iterations() * 2);
  remote.Session().Logout();
}
BENCHMARK(BM_RemoteDeleteInsertRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RemoteSelectWalk(benchmark::State& state) {
  StatementBenchServer& bench = StatementBenchServer::Get();
  engine::TDataDirectory& remote = bench.RemoteDirectory();
  const std::string sql = "SELECT * FROM Rows WHERE Id <= " + std::to_string(kWalkRows) + " ORDER BY Name";
  auto walk = [&](engine::TDataDirectory& directory) {
    engine::TQueryStatement statement(directory);
    statement.Prepare(sql);
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    result->RemoteReadSize = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> record(result->RecordSize());
    int32_t rows = 0;
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == 0) ++rows;
    return rows;
  };
  int32_t rows = 0;
  bench::Beside(
      state, [&] { rows = walk(remote); }, [&] { benchmark::DoNotOptimize(walk(bench.LocalDirectory())); });
  if (rows != kWalkRows) state.SkipWithError("the walk missed rows");
  state.SetItemsProcessed(state.iterations() * rows);
  remote.Session().Logout();
}
BENCHMARK(BM_RemoteSelectWalk)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
