// The database components' hot paths beside the floor each is built on:
// parameters to and from the engine's buffers against copying the bytes,
// the statement scan of a 1 MB script against memchr finding its
// semicolons, and a Connected cycle of a database component against
// opening and closing the directory's lock file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/params.h"
#include "engine/components/statement_scan.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace engine::components;

void FillParams(TDUVEZEParams& params, int count) {
  for (int i = 0; i < count; ++i) {
    TDUVEZEParam* p = params.AddParam(std::string("p").append(std::to_string(i)));
    if (i % 2 == 0) {
      p->SetAsInteger(i);
    } else {
      p->SetAsString("value " + std::to_string(i));
    }
  }
}

void BM_ParamsRoundTrip(benchmark::State& state) {
  TDUVEZEParams params;
  FillParams(params, static_cast<int>(state.range(0)));
  engine::TCustomFunctionParams buffers;
  TDUVEZEParams back;
  for (auto _ : state) {
    ParamsToEngine(params, buffers);
    EngineToParams(buffers, back);
    benchmark::DoNotOptimize(back.Count());
  }
}
BENCHMARK(BM_ParamsRoundTrip)->Arg(1)->Arg(16)->Arg(1023);

// The floor: the same record and descriptors copied out and back.
void BM_ParamsCopyFloor(benchmark::State& state) {
  TDUVEZEParams params;
  FillParams(params, static_cast<int>(state.range(0)));
  engine::TCustomFunctionParams buffers;
  ParamsToEngine(params, buffers);
  engine::TCustomFunctionParams copy, again;
  for (auto _ : state) {
    copy = buffers;
    again = copy;
    benchmark::DoNotOptimize(again.Record.data());
  }
}
BENCHMARK(BM_ParamsCopyFloor)->Arg(1)->Arg(16)->Arg(1023);

std::string Script() {
  std::string script;
  int n = 0;
  while (script.size() < (1u << 20)) {
    script += "DELETE FROM Agents WHERE Name = :name" + std::to_string(n % 7) +
              " AND Note <> 'it''s; :not' -- done: ok\r\n";
    script += "/* clean up; */ UPDATE Log SET Stamp = :stamp WHERE [Key Id] = 5;\n";
    ++n;
  }
  return script;
}

// Arg 1: the statements' parameters are collected (a new item per
// parameter, as the query component asks); arg 0: the split only.
void BM_ScanScript(benchmark::State& state) {
  const std::string script = Script();
  TDUVEZEParams params;
  TDUVEZEParams* collect = state.range(0) != 0 ? &params : nullptr;
  TScannedStatement statement;
  for (auto _ : state) {
    TStatementScanner scanner(script);
    size_t count = 0;
    while (scanner.Next(statement, collect)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_ScanScript)->Arg(0)->Arg(1);

void BM_ScanMemchrFloor(benchmark::State& state) {
  const std::string script = Script();
  for (auto _ : state) {
    size_t count = 0;
    const char* p = script.data();
    const char* end = p + script.size();
    while ((p = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)))) != nullptr) {
      ++count;
      ++p;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_ScanMemchrFloor);

void BM_ConnectedCycle(benchmark::State& state) {
  platform::testing::TempDir dir;
  InitializeComponents();
  auto* db = new TDUVEZEDatabase(nullptr);
  db->SetDatabaseName("Halcrest");
  db->SetDirectory(dir.path());
  db->Open();  // the engine and the session stay active
  db->Close();
  for (auto _ : state) {
    db->Open();
    db->Close();
  }
  db->Free();
  FinalizeComponents();
}
BENCHMARK(BM_ConnectedCycle);

void BM_LockFileOpenCloseFloor(benchmark::State& state) {
  platform::testing::TempDir dir;
  const std::string path = dir / "duveze.lck";
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    flock(fd, LOCK_SH | LOCK_NB);
    close(fd);
  }
}
BENCHMARK(BM_LockFileOpenCloseFloor);

}  // namespace
