// The query component over the bare statement it runs: the database
// cleanup's three DELETEs through ExecSQL (the database component set as
// the cleaner sets it) against the same statements on an open directory,
// SQLite running its form of them beside; and a one-row DELETE by ExecSQL,
// with and without KeepConnection, against the bare statement.
//
// The cleanup data: 10,000 computers (one in ten faulty), 100,000 hardware
// rows and 500,000 link rows (a few per cent orphans), each table indexed on
// its computer id as the console's are. Each run starts from
// a copy of the tables made once, copied back (and the file cache's dirty
// pages written out) outside the timing. The
// engine runs at its default settings (BM_CleanupBare/1: every write forced
// to disk); SQLite at synchronous=OFF with its journal in memory, or with
// its rollback journal in a file at synchronous=OFF and FULL, matching the
// engine's journal without and with forced writes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/database_cleanup.h"
#include "bench/running_server.h"
#include "bench/table_bench_support.h"
#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/query_component.h"
#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/sql/query_statement.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::Clock;
using bench::Seconds;

namespace ec = engine::components;
namespace fs = std::filesystem;

// The console's size the cleanup is meant for.
constexpr int kComputers = 10000;
constexpr int kHardware = 100000;
constexpr int kLinks = 500000;

const char* const kSqliteStatement1 =
    "DELETE FROM computers WHERE EXISTS (SELECT 1 FROM computer_hardware WHERE computer_hardware.computer_id = "
    "computers.id) AND ((coalesce(Computer_name, '') = '') or (MyVer = 0) or "
    "(length(coalesce(cast(myver as text), '')) <> 8) or  (substr(coalesce(cast(myver as text), ''), 1, 2) not in "
    "('50', '67', '33')))";

struct Row {
  int32_t id;
  std::string name;
  int32_t version;
};

// The computers and the computer ids of the hardware and link rows.
struct CleanupData {
  std::vector<Row> computers;
  std::vector<int32_t> hardware, links;
  CleanupData() {
    std::mt19937 random(11);
    const int32_t faulty[] = {0, 12345678, 5012345, 501234567, 99999999};
    for (int32_t id = 1; id <= kComputers; ++id) {
      const bool bad = random() % 10 == 0;
      computers.push_back({id, bad && random() % 3 == 0 ? std::string() : "PC" + std::to_string(id),
                           bad ? faulty[random() % 5] : 50000000 + static_cast<int32_t>(random() % 1000000)});
    }
    for (int i = 0; i < kHardware; ++i) {
      hardware.push_back(random() % 50 == 0 ? kComputers + 1 + static_cast<int32_t>(random() % 1000)
                                            : 1 + static_cast<int32_t>(random() % kComputers));
    }
    for (int i = 0; i < kLinks; ++i) {
      links.push_back(random() % 50 == 0 ? kComputers + 1 + static_cast<int32_t>(random() % 1000)
                                         : 1 + static_cast<int32_t>(random() % kComputers));
    }
  }
};

class Components {
 public:
  Components() { ec::InitializeComponents(); }
  ~Components() { ec::FinalizeComponents(); }
};

// The database component of `dir`, named "Halcrest".
ec::TDUVEZEDatabase* MakeDatabase(const std::string& dir, bool keep_connection) {
  auto* database = new ec::TDUVEZEDatabase(nullptr);
  database->SetDatabaseName("Halcrest");
  database->SetDirectory(dir);
  database->SetKeepConnection(keep_connection);
  database->SetKeepTablesOpen(false);
  return database;
}

void AppendInts(engine::TDataDirectory& directory, const std::string& table, const std::vector<int32_t>& ids) {
  engine::TDataCursor cursor(directory, false);
  cursor.SetTableName(table);
  cursor.OpenCursor(false);
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int32_t id : ids) {
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(1, record.data(), &id, false);
    cursor.AppendRecord(record.data());
  }
  cursor.CloseCursor(false);
}

// The cleanup tables in `dir`, filled once.
void WriteTables(const std::string& dir, const CleanupData& data) {
  ec::TDUVEZEDatabase* database = MakeDatabase(dir, true);
  database->Execute(
      "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);"
      "CREATE INDEX ById ON computers (id);"
      "CREATE TABLE computer_hardware (computer_id INTEGER);"
      "CREATE INDEX ByComputer ON computer_hardware (computer_id);"
      "CREATE TABLE link_computer_software_registry (computer_id INTEGER);"
      "CREATE INDEX ByComputer ON link_computer_software_registry (computer_id)");
  {
    engine::TDataCursor cursor(*database->Handle(), false);
    cursor.SetTableName("computers");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (const Row& row : data.computers) {
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &row.id, false);
      cursor.SetFieldData(2, record.data(), row.name.c_str(), row.name.empty());
      cursor.SetFieldData(3, record.data(), &row.version, false);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
  }
  AppendInts(*database->Handle(), "computer_hardware", data.hardware);
  AppendInts(*database->Handle(), "link_computer_software_registry", data.links);
  database->Free();
}

// The tables made once; each run works on a copy.
struct CleanupTables {
  platform::testing::TempDir dir;
  std::string source = dir / "source";
  std::string work = dir / "work";
  std::string sqlite_source = dir / "source.db";
  std::string sqlite_work = dir / "work.db";
  CleanupTables() {
    const Clock::time_point start = Clock::now();
    const CleanupData data;
    fs::create_directories(source);
    {
      Components components;
      WriteTables(source, data);
    }
    sqlite3* db = nullptr;
    sqlite3_open(sqlite_source.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                 "CREATE TABLE computers(id INTEGER, Computer_name TEXT, MyVer INTEGER);"
                 "CREATE INDEX ById ON computers(id);"
                 "CREATE TABLE computer_hardware(computer_id INTEGER);"
                 "CREATE INDEX HardwareByComputer ON computer_hardware(computer_id);"
                 "CREATE TABLE link_computer_software_registry(computer_id INTEGER);"
                 "CREATE INDEX LinkByComputer ON link_computer_software_registry(computer_id)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO computers VALUES(?,?,?)", -1, &insert, nullptr);
    for (const Row& row : data.computers) {
      sqlite3_bind_int(insert, 1, row.id);
      if (row.name.empty()) {
        sqlite3_bind_null(insert, 2);
      } else {
        sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_bind_int(insert, 3, row.version);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    for (const auto& [table, ids] : {std::pair{"computer_hardware", &data.hardware},
                                     std::pair{"link_computer_software_registry", &data.links}}) {
      sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + table + " VALUES(?)").c_str(), -1, &insert, nullptr);
      for (int32_t id : *ids) {
        sqlite3_bind_int(insert, 1, id);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::fprintf(stderr, "cleanup tables written in %.1f s\n", Seconds(start));
  }
  void Reset() {
    fs::remove_all(work);
    fs::copy(source, work, fs::copy_options::recursive);
    fs::copy_file(sqlite_source, sqlite_work, fs::copy_options::overwrite_existing);
  }
};

CleanupTables& Tables() {
  static CleanupTables tables;
  return tables;
}

// Arg: KeepConnection (0 as the cleaner sets it: each statement connects
// and disconnects the database).
void BM_CleanupExecSQL(benchmark::State& state) {
  CleanupTables& tables = Tables();
  Components components;
  ec::TDUVEZEDatabase* database = MakeDatabase(tables.work, state.range(0) != 0);
  auto* query = new ec::TDUVEZEQuery(nullptr);
  query->SetDatabaseName("Halcrest");
  query->SetSessionName("Default");
  const std::string_view statements[] = {app::kCleanupStatement1, app::kCleanupStatement2,
                                         app::kCleanupStatement3};
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tables.Reset();
    bench::SettleWrites();
    state.ResumeTiming();
    database->SetConnected(true);
    for (std::string_view statement : statements) {
      query->SQL().SetText(std::string(statement));
      query->ExecSQL();
      rows += query->RowsAffected();
    }
    database->SetConnected(false);
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  query->Free();
  database->Free();
}
BENCHMARK(BM_CleanupExecSQL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg: ForceBufferFlush (1: every write of the statements' commits forced
// to disk).
void BM_CleanupBare(benchmark::State& state) {
  CleanupTables& tables = Tables();
  Components components;
  ec::TDUVEZEDatabase* database = MakeDatabase(tables.work, false);
  const bool force_flush = state.range(0) != 0;
  const std::string_view statements[] = {app::kCleanupStatement1, app::kCleanupStatement2,
                                         app::kCleanupStatement3};
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tables.Reset();
    bench::SettleWrites();
    state.ResumeTiming();
    database->SetConnected(true);
    database->Handle()->Session().SetForceBufferFlush(force_flush);
    for (std::string_view statement : statements) {
      engine::TQueryStatement bare(*database->Handle());
      bare.Prepare(statement);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      bare.Execute(result, {}, {}, {}, false, plan);
      rows += bare.RowsAffected();
    }
    database->SetConnected(false);
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  database->Free();
}
BENCHMARK(BM_CleanupBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same three statements through a remote session to a server in this
// process on loopback TCP, serving the same copy of the tables: compare
// with BM_CleanupBare/0 (the statements run on the server).
void BM_CleanupRemote(benchmark::State& state) {
  CleanupTables& tables = Tables();
  static bench::RunningServer server;
  engine::SetDataEngine(&server.Engine());
  // Where the server's sessions keep result tables.
  fs::create_directories(server.Dir() + "/temp");
  bool failed = false;
  engine::TConfiguration& config = server.Engine().Server()->Configuration();
  std::string description, directory_name;
  if (!config.GetDatabase("Cleanup", description, directory_name)) {
    config.AddDatabase("Cleanup", "", tables.work, failed);
    config.AddDatabaseUser("Cleanup", "user", engine::kAllDatabaseRights);
  }
  engine::TDataEngine client;
  engine::UseDataSessions(client);
  client.Startup("duveze.lck");
  engine::InstallRemoteCursorCalls();
  engine::TDataSession& session = server.LoggedInSession(client);
  const std::string_view statements[] = {app::kCleanupStatement1, app::kCleanupStatement2,
                                         app::kCleanupStatement3};
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tables.Reset();
    bench::SettleWrites();
    state.ResumeTiming();
    engine::TDataDirectory& directory = session.OpenDirectory("Cleanup", "", false, false, false);
    for (std::string_view statement : statements) {
      engine::TQueryStatement remote(directory);
      remote.Prepare(statement);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      remote.Execute(result, {}, {}, {}, false, plan);
      rows += remote.RowsAffected();
    }
    session.CloseDirectory(&directory, true);
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  session.Logout();
  client.Shutdown();
  engine::SetDataEngine(nullptr);
}
BENCHMARK(BM_CleanupRemote)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg: 0 its journal in memory at synchronous=OFF; 1 its rollback journal
// in a file (journal_mode=DELETE) at synchronous=OFF, as OpenBesideSqlite
// opens it; 2 the same at synchronous=FULL.
void BM_CleanupSqlite(benchmark::State& state) {
  CleanupTables& tables = Tables();
  const int64_t mode = state.range(0);
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tables.Reset();
    bench::SettleWrites();
    state.ResumeTiming();
    sqlite3* db = bench::OpenBesideSqlite(tables.sqlite_work);
    if (mode == 0) sqlite3_exec(db, "PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
    if (mode == 2) sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    for (const std::string& statement :
         {std::string(kSqliteStatement1), std::string(app::kCleanupStatement2), std::string(app::kCleanupStatement3)}) {
      sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
      rows += sqlite3_changes(db);
    }
    sqlite3_close(db);
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CleanupSqlite)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// A table of 5,000 numbered rows with an index; each run deletes the next
// one (without the query optimiser the DELETE reads the whole table).
constexpr int32_t kOneRowTableRows = 5000;

struct OneRowTable {
  platform::testing::TempDir dir;
  OneRowTable() {
    Components components;
    ec::TDUVEZEDatabase* database = MakeDatabase(dir.path(), true);
    database->Execute("CREATE TABLE t (id INTEGER, pad VARCHAR(40)); CREATE INDEX ById ON t (id)");
    std::vector<int32_t> ids(kOneRowTableRows);
    for (int32_t i = 0; i < kOneRowTableRows; ++i) ids[static_cast<size_t>(i)] = i;
    AppendInts(*database->Handle(), "t", ids);
    database->Free();
  }
};

constexpr int kOneRowRuns = 2000;

// Arg: KeepConnection.
void BM_OneRowDeleteExecSQL(benchmark::State& state) {
  OneRowTable table;
  Components components;
  ec::TDUVEZEDatabase* database = MakeDatabase(table.dir.path(), state.range(0) != 0);
  auto* query = new ec::TDUVEZEQuery(nullptr);
  query->SetDatabaseName("Halcrest");
  query->SQL().SetText("DELETE FROM t WHERE id = :id");
  int32_t id = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    query->ParamByName("id")->SetAsInteger(id++);
    query->ExecSQL();
    rows += query->RowsAffected();
  }
  if (rows != state.iterations()) state.SkipWithError("a run deleted no row");
  query->Free();
  database->Free();
}
BENCHMARK(BM_OneRowDeleteExecSQL)->Arg(1)->Arg(0)->Iterations(kOneRowRuns);

void BM_OneRowDeleteBare(benchmark::State& state) {
  OneRowTable table;
  Components components;
  ec::TDUVEZEDatabase* database = MakeDatabase(table.dir.path(), true);
  database->SetConnected(true);
  ec::TDUVEZEParams params;
  ec::TDUVEZEParam* param = params.AddParam("id");
  engine::TCustomFunctionParams buffers;
  int32_t id = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    engine::TQueryStatement bare(*database->Handle());
    bare.Prepare("DELETE FROM t WHERE id = ?");
    param->SetAsInteger(id++);
    ec::ParamsToEngine(params, buffers);
    engine::TDataCursor* result = nullptr;
    std::string plan;
    bare.Execute(result, buffers.Params, buffers.Record, buffers.Blobs, false, plan);
    rows += bare.RowsAffected();
  }
  if (rows != state.iterations()) state.SkipWithError("a run deleted no row");
  database->Free();
}
BENCHMARK(BM_OneRowDeleteBare)->Iterations(kOneRowRuns);

}  // namespace
