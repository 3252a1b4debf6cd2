// Preparation of whole SQL statements through the statement object: parse,
// open the source tables, bind and type the columns, split WHERE, and (for
// a canned SELECT) create the result table. BM_PrepareStatement prepares
// each text per item: the three cleanup statements of the console database
// and a SELECT joining five tables. No SQLite ratio is reported: preparing
// opens cursors and creates result tables, which sqlite3_prepare_v2 does
// not, so a ratio would mislead. BM_PrepareLongInList measures the memory
// of keeping statements whose text is a 500 KB IN list (below).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "bench/peak_memory.h"

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/exp_token.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace {

const char* const kPrepareTexts[] = {
    " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
    "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as "
    "char(100)) from 1 for 2) not in ('50', '67', '33')) ",
    " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ",
    " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in (select "
    "id from computers) ",
    "SELECT t1.id, t2.name, t3.x, t4.y, t5.z FROM t1 JOIN t2 ON t1.id = t2.x JOIN t3 ON t2.id = t3.x "
    "LEFT JOIN t4 ON t3.id = t4.x, t5 WHERE t5.x = t1.id AND t1.y > 10 AND t2.name LIKE 'a%' ORDER BY t2.name",
};
const char* const kPrepareNames[] = {"cleanup1", "cleanup2", "cleanup3", "join5"};

struct PrepareWorld {
  PrepareWorld() {
    engine::UseDataSessions(engine);
    engine.Startup("duveze.lck");
    engine::SetDataEngine(&engine);
    dir = std::filesystem::temp_directory_path() / ("qvd_prepare_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    session = &engine.AddSession();
    session->SetPrivateDir(dir.string());
    directory = &session->OpenDirectory("Bench", dir.string(), false, false, false);
    const char* tables[] = {
        "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER, UNIQUE NOCASE "
        "PRIMARY KEY (id))",
        "CREATE TABLE computer_hardware (computer_id INTEGER, cpu VARCHAR(40))",
        "CREATE TABLE link_computer_software_registry (computer_id INTEGER, software_id INTEGER)",
        "CREATE TABLE t1 (id INTEGER, x INTEGER, y INTEGER, z INTEGER, name VARCHAR(20))",
        "CREATE TABLE t2 (id INTEGER, x INTEGER, y INTEGER, z INTEGER, name VARCHAR(20))",
        "CREATE TABLE t3 (id INTEGER, x INTEGER, y INTEGER, z INTEGER, name VARCHAR(20))",
        "CREATE TABLE t4 (id INTEGER, x INTEGER, y INTEGER, z INTEGER, name VARCHAR(20))",
        "CREATE TABLE t5 (id INTEGER, x INTEGER, y INTEGER, z INTEGER, name VARCHAR(20))",
    };
    for (const char* text : tables) {
      engine::TQueryStatement statement(*directory);
      statement.Prepare(text);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
    }
  }
  ~PrepareWorld() {
    session->FreeDirectories();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  engine::TDataEngine engine;
  std::filesystem::path dir;
  engine::TDataSession* session = nullptr;
  engine::TDataDirectory* directory = nullptr;
};

void BM_PrepareStatement(benchmark::State& state) {
  static PrepareWorld world;
  engine::SetDataEngine(&world.engine);
  const char* text = kPrepareTexts[state.range(0)];
  engine::TQueryStatement statement(*world.directory);
  for (auto _ : state) {
    statement.Prepare(text);
    benchmark::DoNotOptimize(statement.Block());
  }
  state.SetLabel(kPrepareNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareStatement)->DenseRange(0, 3);

}  // namespace

// The memory of keeping prepared statements whose text is a long IN list
// (about 500 KB: 90,000 integers): per statement kept, the text, the
// resident memory the preparations needed at their peak and what stays
// resident while the statements are kept (both over the resident size
// before the first), and the nodes' own memory as the server's meter
// counts it (tree_mib, per statement). Arg: how many statements are kept.
std::string LongInListText() {
  std::string sql = "SELECT * FROM t1 WHERE t1.id IN (";
  for (int n = 0; sql.size() < 500 * 1000; ++n) sql += (n == 0 ? "" : ",") + std::to_string(100000 + n);
  return sql + ")";
}

void BM_PrepareLongInList(benchmark::State& state) {
  static PrepareWorld world;
  engine::SetDataEngine(&world.engine);
  const std::string text = LongInListText();
  const auto kept = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    double tree = 0, peak = 0, resident = 0;
    {
      std::vector<std::unique_ptr<engine::TQueryStatement>> statements;
      const bench::PeakMemory memory;
      const uint64_t before = bench::PeakMemory::Status("VmRSS:");
      for (size_t n = 0; n < kept; ++n) {
        engine::TNodeMemoryMeter meter(std::numeric_limits<int64_t>::max());
        statements.push_back(std::make_unique<engine::TQueryStatement>(*world.directory));
        statements.back()->Prepare(text);
        tree += static_cast<double>(meter.Net());
      }
      peak = memory.Megabytes();
      const uint64_t now = bench::PeakMemory::Status("VmRSS:");
      resident = now > before ? static_cast<double>(now - before) / (1024.0 * 1024.0) : 0;
    }
    state.counters["text_kib"] = static_cast<double>(text.size()) / 1024.0;
    state.counters["tree_mib_each"] = tree / static_cast<double>(kept) / (1024.0 * 1024.0);
    state.counters["peak_mib"] = peak;
    state.counters["kept_mib"] = resident;
  }
}
BENCHMARK(BM_PrepareLongInList)->Arg(1)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
