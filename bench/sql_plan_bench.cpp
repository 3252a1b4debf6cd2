// Statements whose speed rests on the optimiser, beside SQLite in the same
// run on the same rows and indexes, file-backed, both at their default
// settings (buffer and page caches), SQLite at synchronous=OFF with its
// rollback journal in a file (the engine's implicit transactions journal
// their writes without forcing the files to disk). The reported time is
// the engine's; "ratio" is the engine's time over SQLite's.
//
// BM_Cleanup/<indexed>: the data-file cleaner's three DELETEs on 10,000
// computers (7% faulty: NULL name, MyVer 0, 7 or 9 digits, a wrong
// prefix), 100,000 hardware rows and 500,000 link rows (5% of each
// orphaned). computers.id is indexed; with indexed = 1 so are both
// computer_id columns. Each iteration starts from an untimed copy of the
// tables. SQLite runs the join as EXISTS and this engine's NULL rules
// spelled out (the statements are those of the differential test).
// BM_Cleanup/0 runs only when QVD_BENCH_HEAVY=1 is set (see SkipHeavy).
// Both sides must delete the same rows in each statement (an iteration
// that does not stops the benchmark with an error); "peak_mb" and
// "sqlite_peak_mb" are the memory each side added at its peak
// (peak_memory.h). BM_CleanupMemory/<computers>: the same at 100,000 and
// 1,000,000 computers (as many hardware rows, twice as many links, the
// columns indexed), for the memory the sub-queries' values take.
// BM_CleanupConsole/computers:<N>: the same on tables shaped like a
// console's: about 9 hardware rows and 50 links per computer (in random
// order of computer, or with grouped:1 each computer's rows together, the
// order a console writes them), 5.1% of the computers faulty and 1.9% of the
// dependent rows orphaned, so that the cleanup deletes about 5% of the
// computers and 7% of the hardware rows and links (at 1,000,000 computers:
// 9,000,000 hardware rows and 50,000,000 links, of which about 51,000,
// 631,000 and 3,500,000 go); "deleted_*" count each statement's rows and
// "build_s" is the untimed set-up of both sides; the one run works on the
// tables as built. The sizes above 300,000 computers are heavy
// (SkipHeavy); the 1,000,000 size needs about 10 GB of disk where TMPDIR
// points.
// BM_NotInPerRow/<scale>: DELETE ... WHERE computer_id NOT IN (SELECT id
// FROM computers) over scale x 10,000 link rows and scale x 1,000
// computers, every id present, so nothing is deleted and no copy is
// needed; both statements prepared once; "ns_per_row" is the time per outer row, flat when each test is
// a hash lookup.
// BM_JoinReordered: big (100,000 rows, id indexed) JOIN small (1,000
// rows) ON small.x = big.id, prepared once, every joined row visited
// through the block's row loop (SELECT's result set is not built here);
// SQLite steps its prepared count(*). Declared, the join
// would read small.x, which has no index, so the optimiser makes small the
// driver and reads big through its id index. SQLite counts the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace {

using bench::Clock;
using bench::Seconds;
namespace fs = std::filesystem;

const char* const kCleanup[] = {
    " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
    "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as "
    "char(100)) from 1 for 2) not in ('50', '67', '33')) ",
    " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ",
    " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in (select "
    "id from computers) ",
};
const char* const kSqliteCleanup[] = {
    "DELETE FROM computers WHERE EXISTS (SELECT 1 FROM computer_hardware WHERE computer_hardware.computer_id = "
    "computers.id) AND ((coalesce(Computer_name, '') = '') OR (coalesce(MyVer, 0) = 0 AND MyVer IS NOT NULL) OR "
    "(length(coalesce(cast(myver as text), '')) <> 8) OR (substr(coalesce(cast(myver as text), ''), 1, 2) NOT IN "
    "('50', '67', '33')))",
    "DELETE FROM computer_hardware WHERE computer_id NOT IN (SELECT id FROM computers)",
    "DELETE FROM link_computer_software_registry WHERE computer_id NOT IN (SELECT id FROM computers)",
};

// The rows the statement changed.
int64_t Run(engine::TDataDirectory& directory, const std::string& sql) {
  engine::TQueryStatement statement(directory);
  statement.Prepare(sql);
  engine::TDataCursor* result = nullptr;
  std::string plan;
  statement.Execute(result, {}, {}, {}, false, plan);
  return statement.RowsAffected();
}

// The rows the last statement of `sql` changed.
int64_t Lite(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
  return sqlite3_changes(db);
}

// Appends rows of integers (NULL where `null` says) and one optional text
// per row to `table`, in one transaction.
class Appender {
 public:
  Appender(engine::TDataDirectory& directory, const std::string& table) : directory_(directory), cursor_(directory, false) {
    cursor_.SetTableName(table);
    cursor_.OpenCursor(false);
    record_.resize(cursor_.RecordSize());
    directory_.StartTransaction(false);
  }
  ~Appender() {
    directory_.Commit(false, true, false);
    cursor_.CloseCursor(false);
  }
  // Values by field number; a text field takes `text`.
  void Add(const std::vector<std::pair<int32_t, bool>>& numbers, const std::string* text) {
    cursor_.InitNewRecord(record_.data());
    size_t n = 0;
    for (uint16_t field = 1; field <= cursor_.FieldCount(); ++field) {
      if (cursor_.GetFieldDesc(field).Definition.DataType() == 1) {
        cursor_.SetFieldData(field, record_.data(), text != nullptr ? text->c_str() : nullptr, text == nullptr);
      } else {
        const auto& [value, null] = numbers[n++];
        cursor_.SetFieldData(field, record_.data(), null ? nullptr : &value, null);
      }
    }
    cursor_.AppendRecord(record_.data());
  }

 private:
  engine::TDataDirectory& directory_;
  engine::TDataCursor cursor_;
  std::vector<uint8_t> record_;
};

struct Computer {
  int32_t id;
  bool named;
  bool version_null;
  int32_t version;
};

// Both databases of one shape, built once in master folders.
struct World {
  // With `grouped`, each computer's hardware rows and links are stored
  // together, in order of computer (as a console writes them); else in
  // random order of computer. Both orders hold the same rows.
  World(const std::string& name, bool indexed, int32_t computers, int32_t hardware, int32_t links, double faulty,
        double orphans, bool grouped = false)
      : started(bench::StartDefaultEngine()), engine(*started) {
    root = bench::FreshBenchFolder("qvd_sql_plan_" + name);
    master = root / "master";
    fs::create_directories(master);
    lite_master = (root / "master.db").string();
    session = &engine.AddSession();
    session->SetPrivateDir(root.string());
    engine::TDataDirectory& directory = session->OpenDirectory("Master", master.string(), false, false, false);
    sqlite3* db = nullptr;
    sqlite3_open(lite_master.c_str(), &db);
    // The set-up only (the runs open the files anew at the default
    // settings): SQLite's page cache and the engine's transaction memory
    // large enough that filling the indexes in random key order does not
    // go to the disk at every row. The files come out the same.
    Lite(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; PRAGMA cache_size=-1048576;");
    struct TBuildMemory {
      engine::TDataEngine& engine;
      int64_t transaction = engine.MaxTransactionMemory;
      ~TBuildMemory() { engine.MaxTransactionMemory = transaction; }
    } build_memory{engine};
    engine.MaxTransactionMemory = int64_t{1} << 30;
    Run(directory, "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER, PRIMARY KEY (id))");
    Run(directory, "CREATE TABLE computer_hardware (computer_id INTEGER, cpu VARCHAR(40))");
    Run(directory, "CREATE TABLE link_computer_software_registry (computer_id INTEGER, software_id INTEGER)");
    Lite(db, "CREATE TABLE computers (id INTEGER PRIMARY KEY, Computer_name TEXT, MyVer INTEGER);"
             "CREATE TABLE computer_hardware (computer_id INTEGER, cpu TEXT);"
             "CREATE TABLE link_computer_software_registry (computer_id INTEGER, software_id INTEGER);");
    if (indexed) {
      Run(directory, "CREATE INDEX ByComputer ON computer_hardware (computer_id)");
      Run(directory, "CREATE INDEX ByComputer ON link_computer_software_registry (computer_id)");
      Lite(db, "CREATE INDEX hw_computer ON computer_hardware (computer_id);"
               "CREATE INDEX link_computer ON link_computer_software_registry (computer_id);");
    }
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> unit(0, 1);
    const int32_t good[] = {50123456, 67000001, 33999999};
    const int32_t bad[] = {0, 5012345, 501234567, 12345678};
    Lite(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    {
      Appender append(directory, "computers");
      sqlite3_prepare_v2(db, "INSERT INTO computers VALUES (?, ?, ?)", -1, &insert, nullptr);
      for (int32_t id = 1; id <= computers; ++id) {
        Computer c{id, true, false, good[random() % 3]};
        if (unit(random) < faulty) {
          const uint32_t kind = random() % 6;
          if (kind == 0) c.named = false;
          else if (kind == 1) c.version_null = true;
          else c.version = bad[kind - 2];
        }
        const std::string name = "PC" + std::to_string(id);
        append.Add({{id, false}, {c.version, c.version_null}}, c.named ? &name : nullptr);
        sqlite3_bind_int(insert, 1, id);
        if (c.named) sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(insert, 2);
        if (c.version_null) sqlite3_bind_null(insert, 3);
        else sqlite3_bind_int(insert, 3, c.version);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    auto child = [&](const char* table, const char* sql, int32_t count, bool text) {
      Appender append(directory, table);
      sqlite3_prepare_v2(db, sql, -1, &insert, nullptr);
      const std::string cpu = "Intel";
      std::vector<int32_t> ids(static_cast<size_t>(count));
      for (int32_t& id : ids) {
        id = unit(random) < orphans ? computers + 1 + static_cast<int32_t>(random() % 1000)
                                    : 1 + static_cast<int32_t>(random() % computers);
      }
      if (grouped) std::sort(ids.begin(), ids.end());
      for (int32_t i = 0; i < count; ++i) {
        const int32_t id = ids[static_cast<size_t>(i)];
        if (text) {
          append.Add({{id, false}}, &cpu);
        } else {
          append.Add({{id, false}, {i, false}}, nullptr);
        }
        sqlite3_bind_int(insert, 1, id);
        if (text) sqlite3_bind_text(insert, 2, cpu.c_str(), -1, SQLITE_STATIC);
        else sqlite3_bind_int(insert, 2, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    };
    child("computer_hardware", "INSERT INTO computer_hardware VALUES (?, ?)", hardware, true);
    child("link_computer_software_registry", "INSERT INTO link_computer_software_registry VALUES (?, ?)", links,
          false);
    Lite(db, "COMMIT");
    sqlite3_close(db);
    session->CloseDirectory(&directory, false);
  }
  ~World() {
    session->FreeDirectories();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // A fresh copy of the master tables, opened; and of SQLite's file.
  engine::TDataDirectory& CopyEngine() {
    const fs::path work = root / "work";
    fs::remove_all(work);
    fs::copy(master, work, fs::copy_options::recursive);
    return session->OpenDirectory("Work", work.string(), false, false, false);
  }
  sqlite3* CopySqlite() {
    const std::string work = (root / "work.db").string();
    fs::copy_file(lite_master, work, fs::copy_options::overwrite_existing);
    return bench::OpenBesideSqlite(work);
  }
  engine::TDataDirectory& OpenMaster() { return session->OpenDirectory("Master", master.string(), false, false, false); }
  sqlite3* OpenSqliteMaster() { return bench::OpenBesideSqlite(lite_master); }

  std::unique_ptr<engine::TDataEngine> started;
  engine::TDataEngine& engine;
  engine::TDataSession* session = nullptr;
  fs::path root;
  fs::path master;
  std::string lite_master;
};

// The cleanup's tables with and without the computer_id indexes, each built
// once per process; its engine made the current one.
World& CleanupWorld(bool indexed) {
  auto with = []() -> World& {
    static World built("cleanup_indexed", true, 10000, 100000, 500000, 0.07, 0.05);
    return built;
  };
  auto without = []() -> World& {
    static World built("cleanup_unindexed", false, 10000, 100000, 500000, 0.07, 0.05);
    return built;
  };
  World& world = indexed ? with() : without();
  engine::SetDataEngine(world.started.get());
  return world;
}

// One run of the cleanup on fresh copies of `world`'s tables, each side's
// time and peak memory added to the totals; false when the two sides
// deleted other numbers of rows in any of the three statements.
struct CleanupTotals {
  double ours = 0, lite = 0, peak_mb = 0, lite_peak_mb = 0;
  int64_t deleted = 0;
  int64_t statement_rows[3] = {};  // of the last run
  double statement_s[3] = {}, lite_statement_s[3] = {};  // each statement's time, summed over the runs
};
// With `in_place` the run works on the master tables themselves (a world
// run once: no copies, half the disk).
bool RunCleanup(World& world, CleanupTotals& totals, double& once, bool in_place = false) {
  engine::TDataDirectory& directory = in_place ? world.OpenMaster() : world.CopyEngine();
  bench::SettleWrites();
  int64_t ours[3] = {}, theirs[3] = {};
  std::optional<bench::PeakMemory> memory(std::in_place);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point each = Clock::now();
    ours[i] = Run(directory, kCleanup[i]);
    totals.statement_s[i] += Seconds(each);
  }
  once = Seconds(start);
  totals.peak_mb = std::max(totals.peak_mb, memory->Megabytes());
  totals.ours += once;
  world.session->CloseDirectory(&directory, false);
  sqlite3* db = in_place ? world.OpenSqliteMaster() : world.CopySqlite();
  bench::SettleWrites();
  memory.emplace();
  start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point each = Clock::now();
    theirs[i] = Lite(db, kSqliteCleanup[i]);
    totals.lite_statement_s[i] += Seconds(each);
  }
  totals.lite += Seconds(start);
  totals.lite_peak_mb = std::max(totals.lite_peak_mb, memory->Megabytes());
  sqlite3_close(db);
  totals.deleted = ours[0] + ours[1] + ours[2];
  std::copy(std::begin(ours), std::end(ours), std::begin(totals.statement_rows));
  return std::equal(std::begin(ours), std::end(ours), std::begin(theirs));
}

void ReportCleanup(benchmark::State& state, const CleanupTotals& totals) {
  state.counters["ratio"] = totals.ours / totals.lite;
  state.counters["sqlite_s"] = totals.lite / static_cast<double>(state.iterations());
  state.counters["peak_mb"] = totals.peak_mb;
  state.counters["sqlite_peak_mb"] = totals.lite_peak_mb;
  state.counters["deleted"] = static_cast<double>(totals.deleted);
}

void BM_Cleanup(benchmark::State& state) {
  if (state.range(0) == 0 && bench::SkipHeavy(state)) return;
  World& world = CleanupWorld(state.range(0) != 0);
  CleanupTotals totals;
  for (auto _ : state) {
    double once = 0;
    if (!RunCleanup(world, totals, once)) state.SkipWithError("the sides deleted other numbers of rows");
    state.SetIterationTime(once);
  }
  ReportCleanup(state, totals);
}
BENCHMARK(BM_Cleanup)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Without the index the engine took minutes per run: a heavy benchmark
// (table_bench_support.h's SkipHeavy), one run.
BENCHMARK(BM_Cleanup)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// range(0): computers, with as many hardware rows and twice as many link
// rows, every computer_id indexed; one world per size, built at its first
// run. The NOT IN sub-queries each hold every computer's id.
void BM_CleanupMemory(benchmark::State& state) {
  const int32_t computers = static_cast<int32_t>(state.range(0));
  static std::map<int32_t, std::unique_ptr<World>> worlds;
  std::unique_ptr<World>& world = worlds[computers];
  if (!world) {
    world = std::make_unique<World>("cleanup_memory_" + std::to_string(computers), true, computers, computers,
                                    2 * computers, 0.07, 0.05);
  }
  engine::SetDataEngine(world->started.get());
  CleanupTotals totals;
  for (auto _ : state) {
    double once = 0;
    if (!RunCleanup(*world, totals, once)) state.SkipWithError("the sides deleted other numbers of rows");
    state.SetIterationTime(once);
  }
  ReportCleanup(state, totals);
  state.counters["bytes_per_computer"] = totals.peak_mb * 1024 * 1024 / computers;
}
BENCHMARK(BM_CleanupMemory)
    ->ArgName("computers")
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// range(0): computers; range(1): 1 when each computer's rows are stored
// together (grouped), 0 in random order of computer. The console's shape
// (see the top of this file), built for the run and removed after it.
void BM_CleanupConsole(benchmark::State& state) {
  const int32_t computers = static_cast<int32_t>(state.range(0));
  const bool grouped = state.range(1) != 0;
  if (computers > 300000 && bench::SkipHeavy(state)) return;
  const Clock::time_point built = Clock::now();
  World world("cleanup_console_" + std::to_string(computers) + (grouped ? "_grouped" : "_random"), true, computers,
              9 * computers, 50 * computers, 0.051, 0.019, grouped);
  const double build_s = Seconds(built);
  engine::SetDataEngine(world.started.get());
  CleanupTotals totals;
  for (auto _ : state) {
    double once = 0;
    if (!RunCleanup(world, totals, once, true)) state.SkipWithError("the sides deleted other numbers of rows");
    state.SetIterationTime(once);
  }
  ReportCleanup(state, totals);
  state.counters["build_s"] = build_s;
  state.counters["deleted_computers"] = static_cast<double>(totals.statement_rows[0]);
  state.counters["deleted_hardware"] = static_cast<double>(totals.statement_rows[1]);
  state.counters["deleted_links"] = static_cast<double>(totals.statement_rows[2]);
  // Each statement's share: the JOIN DELETE of computers, then the NOT IN
  // DELETEs of hardware rows and of links, ours over SQLite's.
  for (int i = 0; i < 3; ++i) {
    state.counters["ratio_" + std::to_string(i + 1)] = totals.statement_s[i] / totals.lite_statement_s[i];
  }
}
// The cases: each size in both orders.
BENCHMARK(BM_CleanupConsole)
    ->ArgNames({"computers", "grouped"})
    ->ArgsProduct({{100000, 300000, 1000000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_NotInPerRow(benchmark::State& state) {
  const int32_t scale = static_cast<int32_t>(state.range(0));
  World world("not_in_" + std::to_string(scale), false, 1000 * scale, 0, 10000 * scale, 0, 0);
  engine::TDataDirectory& directory = world.OpenMaster();
  sqlite3* db = world.OpenSqliteMaster();
  sqlite3_stmt* lite_statement = nullptr;
  sqlite3_prepare_v2(db, kSqliteCleanup[2], -1, &lite_statement, nullptr);
  const double rows = 10000.0 * scale;
  double ours = 0;
  double lite = 0;
  {
    engine::TQueryStatement statement(directory);
    statement.Prepare(kCleanup[2]);
    for (auto _ : state) {
      Clock::time_point start = Clock::now();
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      const double once = Seconds(start);
      ours += once;
      start = Clock::now();
      sqlite3_step(lite_statement);
      sqlite3_reset(lite_statement);
      lite += Seconds(start);
      state.SetIterationTime(once);
    }
  }
  sqlite3_finalize(lite_statement);
  sqlite3_close(db);
  world.session->CloseDirectory(&directory, false);
  const double n = static_cast<double>(state.iterations());
  state.counters["ns_per_row"] = ours / n / rows * 1e9;
  state.counters["sqlite_ns_per_row"] = lite / n / rows * 1e9;
  state.counters["ratio"] = ours / lite;
}
BENCHMARK(BM_NotInPerRow)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every joined row of the prepared block visited through its row loop.
int64_t CountJoined(engine::TDataQuery& block) {
  block.PrepareExecution();
  block.OptimizeWhereAndJoins();
  int64_t count = 0;
  for (bool row = block.FirstRow(); row; row = block.NextRow()) {
    if (block.EvaluateScanExpression() && block.EvaluateRowCondition()) ++count;
  }
  return count;
}

void BM_JoinReordered(benchmark::State& state) {
  const fs::path root = bench::FreshBenchFolder("qvd_sql_plan_join");
  const std::unique_ptr<engine::TDataEngine> started = bench::StartDefaultEngine();
  engine::TDataSession& session = started->AddSession();
  session.SetPrivateDir(root.string());
  engine::TDataDirectory& directory = session.OpenDirectory("Join", root.string(), false, false, false);
  sqlite3* db = bench::OpenBesideSqlite((root / "join.db").string());
  Run(directory, "CREATE TABLE big (id INTEGER, x INTEGER, PRIMARY KEY (id))");
  Run(directory, "CREATE TABLE small (id INTEGER, x INTEGER, PRIMARY KEY (id))");
  Lite(db, "CREATE TABLE big (id INTEGER PRIMARY KEY, x INTEGER); CREATE TABLE small (id INTEGER PRIMARY KEY, x "
           "INTEGER); BEGIN");
  {
    Appender big(directory, "big");
    for (int32_t id = 1; id <= 100000; ++id) {
      big.Add({{id, false}, {id % 97, false}}, nullptr);
      Lite(db, ("INSERT INTO big VALUES (" + std::to_string(id) + ", " + std::to_string(id % 97) + ")").c_str());
    }
  }
  {
    Appender small(directory, "small");
    for (int32_t id = 1; id <= 1000; ++id) {
      small.Add({{id, false}, {id * 37, false}}, nullptr);
      Lite(db, ("INSERT INTO small VALUES (" + std::to_string(id) + ", " + std::to_string(id * 37) + ")").c_str());
    }
  }
  Lite(db, "COMMIT");
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM big JOIN small ON small.x = big.id", -1, &count, nullptr);
  double ours = 0;
  double lite = 0;
  int64_t rows = 0;
  auto statement = std::make_unique<engine::TQueryStatement>(directory);
  statement->Prepare("SELECT big.id, small.id FROM big JOIN small ON small.x = big.id");
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    rows = CountJoined(*statement->Block());
    const double once = Seconds(start);
    ours += once;
    start = Clock::now();
    sqlite3_step(count);
    const int64_t lite_rows = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    lite += Seconds(start);
    if (lite_rows != rows) state.SkipWithError("the joined rows differ from SQLite's");
    state.SetIterationTime(once);
  }
  statement.reset();
  sqlite3_finalize(count);
  sqlite3_close(db);
  session.CloseDirectory(&directory, false);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ratio"] = ours / lite;
}
BENCHMARK(BM_JoinReordered)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
