// The B-tree of an index, all pages cached (4,096-byte pages, a buffer
// limit that holds the whole index), beside std::multimap doing the same
// job in the same run as the floor of an in-memory ordered structure.
//
//   insert, integer: 100,000 random distinct integers into a unique index
//     (key 5 bytes), InsertKey each; the multimap inserts the same keys.
//   insert, string: 100,000 keys of a 20-character string field with few
//     distinct values into a non-unique index with full key compression
//     (key 26 bytes, the RecordID suffix making each distinct).
//   find: 100,000 FindKeyInIndex of present keys in the integer index;
//     the multimap's find.
//   walk: the integer index from its first key to its last by
//     StepNextEntry; the multimap's iteration.
//
// The reported time is ours; counters give the multimap's in milliseconds
// per iteration and our time over it ("ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/btree/index_tree.h"
#include "engine/cursors/btree/key_layout.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::BenchTable;
using bench::Clock;
using bench::Seconds;
using Key = std::vector<uint8_t>;

constexpr size_t kCount = 100000;

engine::TFieldDefinition MakeField(uint16_t number, const char* name, uint8_t type, uint16_t declared,
                                   uint16_t offset) {
  engine::TFieldDefinition field;
  field.SetNumber(number);
  field.SetName(name);
  field.SetDataType(type);
  field.SetDeclaredSize(declared);
  engine::SetFieldPhysicalSize(field);
  field.SetOffset(offset);
  return field;
}

// A table with Num (integer) and Name (string 20), index 1 unique on Num,
// index 2 non-unique on Name with full compression.
struct Table {
  Table() {
    engine.MaxTableIndexBufferSize = 256 << 20;
    engine.MaxTableIndexBufferCount = 65536;
    engine.Startup("duveze.lck");
    engine::SetDataEngine(&engine);
    data = std::make_unique<engine::TDataFile>(engine, &owner);
    data->FileName = dir / "Parts.dat";
    data->CreateFile();
    data->SetHeaderProperties(0, 0, 0, 4096, 4096, "", engine::TMD5Digest{}, false, 0);
    data->BuildFieldDefs(std::vector<engine::TFieldDefinition>{MakeField(1, "Num", 6, 0, 25),
                                                                MakeField(2, "Name", 1, 20, 30)});
    data->WriteHeader(true);
    data->WriteFieldDefs();
    index = std::make_unique<engine::TIndexFile>(engine, &owner, *data);
    index->FileName = dir / "Parts.idx";
    index->CreateFile();
    index->SetPrimaryIndexDef(engine::TIndexDefinition::DefaultPrimary());
    engine::TIndexDefinition by_num;
    by_num.SetName("ByNum");
    by_num.SetFieldNumber(0, 1);
    by_num.SetFieldCount(1);
    by_num.SetUnique(true);
    by_num.SetKeyLength(5);
    index->AddIndexDef(by_num);
    engine::TIndexDefinition by_name;
    by_name.SetName("ByName");
    by_name.SetFieldNumber(0, 2);
    by_name.SetFieldCount(1);
    by_name.SetCompression(engine::kKeyCompressFull);
    by_name.SetKeyLength(26);
    index->AddIndexDef(by_name);
    index->ResetBuffers();
  }
  ~Table() {
    index->DiscardBuffers();
    index->Close();
    data->Close();
    engine::SetDataEngine(nullptr);
  }
  engine::TDataEngine engine;
  platform::testing::TempDir dir;
  BenchTable owner;
  std::unique_ptr<engine::TDataFile> data;
  std::unique_ptr<engine::TIndexFile> index;
};

// The keys of `count` records built through the index's layout.
std::vector<Key> BuildKeys(Table& table, uint8_t index) {
  engine::TKeyLayout layout;
  engine::SetupKeyLayout(*table.index, index, layout);
  std::mt19937 rng(42);
  std::vector<int32_t> numbers(kCount);
  for (size_t i = 0; i < kCount; ++i) numbers[i] = static_cast<int32_t>(i * 3);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::vector<Key> keys;
  std::vector<uint8_t> record(table.data->RecordSize(), 0);
  std::vector<uint8_t> key(engine::kKeyBufferSize);
  for (size_t i = 0; i < kCount; ++i) {
    std::fill(record.begin(), record.end(), 0);
    platform::StoreLE32(record.data() + 5, static_cast<uint32_t>(i + 1));
    record[25] = 1;
    platform::StoreLE32(record.data() + 26, static_cast<uint32_t>(numbers[i]));
    const std::string name = "Customer " + std::to_string(rng() % 2000);
    record[30] = 1;
    std::memcpy(record.data() + 31, name.data(), name.size());
    engine::BuildKey(layout, record.data(), 0, key.data());
    keys.emplace_back(key.begin(), key.begin() + layout.KeyLength);
  }
  return keys;
}

struct BytesLess {
  bool operator()(const Key& a, const Key& b) const { return a < b; }
};

void ReportFloor(benchmark::State& state, double ours, double floor) {
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["multimap_ms"] = floor * 1e3 / runs;
  state.counters["ratio"] = floor > 0 ? ours / floor : 0;
}

void Insert(benchmark::State& state, uint8_t index) {
  double ours = 0;
  double floor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Table table;
    const std::vector<Key> keys = BuildKeys(table, index);
    engine::TKeyLayout layout;
    engine::SetupKeyLayout(*table.index, index, layout);
    engine::TIndexTree tree(*table.index);
    tree.SetLayout(layout);
    state.ResumeTiming();
    auto start = Clock::now();
    for (size_t i = 0; i < keys.size(); ++i) tree.InsertKey(keys[i].data(), static_cast<uint32_t>(i + 1));
    ours += Seconds(start);
    state.PauseTiming();
    start = Clock::now();
    std::multimap<Key, uint32_t, BytesLess> model;
    for (size_t i = 0; i < keys.size(); ++i) model.emplace(keys[i], static_cast<uint32_t>(i + 1));
    floor += Seconds(start);
    benchmark::DoNotOptimize(model.size());
    state.ResumeTiming();
  }
  ReportFloor(state, ours, floor);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_BTreeInsertInteger(benchmark::State& state) { Insert(state, 1); }
void BM_BTreeInsertString(benchmark::State& state) { Insert(state, 2); }

// A filled integer index and its multimap, shared by the find and walk
// runs.
struct Filled {
  Filled() : keys(BuildKeys(table, 1)), tree(*table.index) {
    engine::SetupKeyLayout(*table.index, 1, layout);
    tree.SetLayout(layout);
    for (size_t i = 0; i < keys.size(); ++i) {
      tree.InsertKey(keys[i].data(), static_cast<uint32_t>(i + 1));
      model.emplace(keys[i], static_cast<uint32_t>(i + 1));
    }
  }
  Table table;
  std::vector<Key> keys;
  engine::TKeyLayout layout;
  engine::TIndexTree tree;
  std::multimap<Key, uint32_t, BytesLess> model;
};

void BM_BTreeFind(benchmark::State& state) {
  Filled filled;
  double ours = 0;
  double floor = 0;
  size_t found = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const Key& key : filled.keys) found += filled.tree.FindKeyInIndex(key.data());
    ours += Seconds(start);
    state.PauseTiming();
    start = Clock::now();
    for (const Key& key : filled.keys) found += filled.model.find(key) != filled.model.end();
    floor += Seconds(start);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(found);
  ReportFloor(state, ours, floor);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_BTreeLeafWalk(benchmark::State& state) {
  Filled filled;
  double ours = 0;
  double floor = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bool restart = false;
    if (filled.tree.GotoFirst(restart)) {
      do {
        sum += filled.tree.CurrentRecord();
      } while (filled.tree.StepNextEntry(restart));
    }
    ours += Seconds(start);
    state.PauseTiming();
    start = Clock::now();
    for (const auto& [key, record] : filled.model) sum += record;
    floor += Seconds(start);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
  ReportFloor(state, ours, floor);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

BENCHMARK(BM_BTreeInsertInteger)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BTreeInsertString)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BTreeFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeLeafWalk)->Unit(benchmark::kMillisecond);

}  // namespace
