// The server's configuration store: loading and saving a large store (1,000
// users, 200 databases with 10 user patterns each, 100 events) through its
// file, beside the in-memory encode and decode alone (body, deflate at level
// 9, cipher) so the cost of the file steps (the backup copy, writes, syncs,
// the move) shows as the difference. The counter "over_codec" is the file
// operation's time over the in-memory one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/server/config/config_file.h"
#include "engine/server/config/configuration.h"
#include "platform/testing/temp_dir.h"

namespace {

engine::TConfigurationData BigStore() {
  engine::TConfigurationData data = engine::NewConfigurationData();
  engine::ApplyConfigurationDefaults(data);
  for (int u = 0; u < 1000; ++u) {
    data.Users["user" + std::to_string(u)] =
        engine::TConfigUser{"", "password" + std::to_string(u), "a user of the benchmark store", u % 50 == 0, 10, 0};
  }
  for (int d = 0; d < 200; ++d) {
    engine::TConfigDatabase& database = data.Databases["database" + std::to_string(d)];
    database.Description = "a database";
    database.Directory = "C:\\Data\\db" + std::to_string(d);
    for (int p = 0; p < 10; ++p) database.Users["user" + std::to_string(p) + "*"] = 1u << p;
  }
  engine::TConfigEvent event;
  event.ScheduleKind = 3;
  event.Interval = 1;
  event.DaysOfWeek[2] = true;
  for (int e = 0; e < 100; ++e) data.Events["event" + std::to_string(e)] = event;
  return data;
}

// One store for all the benchmarks: filling it saves once per change.
struct Store {
  platform::testing::TempDir dir;
  engine::TDataEngine engine;
  engine::TConfiguration config{engine, dir / "bench.scf"};
  std::vector<uint8_t> cipher;
  engine::TConfigurationData data;
  double codec_encode_ns = 0;
  double codec_decode_ns = 0;

  Store() : data(BigStore()) {
    engine.CryptoInit(engine::MD5String(engine::kDefaultConfigPassword), cipher);
    std::vector<uint8_t> file;
    engine::EncodeConfigurationFile(engine, cipher, data, file);
    FILE* out = std::fopen((dir / "bench.scf").c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    config.LoadFromFile();
    config.SetEventLastRun("event0", 1);  // modified from now on: every save writes
  }
};

Store& TheStore() {
  static Store store;
  return store;
}

double NanosPerIteration(benchmark::State& state, std::chrono::steady_clock::duration total) {
  return std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
}

void BM_ConfigurationEncode(benchmark::State& state) {
  Store& store = TheStore();
  std::vector<uint8_t> file;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    engine::EncodeConfigurationFile(store.engine, store.cipher, store.data, file);
    benchmark::DoNotOptimize(file.data());
  }
  store.codec_encode_ns = NanosPerIteration(state, std::chrono::steady_clock::now() - start);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ConfigurationEncode)->Unit(benchmark::kMillisecond);

void BM_ConfigurationDecode(benchmark::State& state) {
  Store& store = TheStore();
  std::vector<uint8_t> file;
  engine::EncodeConfigurationFile(store.engine, store.cipher, store.data, file);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    engine::TConfigurationData read;
    if (engine::DecodeConfigurationFile(store.engine, store.cipher, file, read) != engine::TConfigFileStatus::kRead) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(read.Users.size());
  }
  store.codec_decode_ns = NanosPerIteration(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_ConfigurationDecode)->Unit(benchmark::kMillisecond);

// A save writes the backup copy and the new file, each synced, and moves
// them into place.
void BM_ConfigurationSave(benchmark::State& state) {
  Store& store = TheStore();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!store.config.SaveToFile()) {
      state.SkipWithError("save failed");
      break;
    }
  }
  const double ns = NanosPerIteration(state, std::chrono::steady_clock::now() - start);
  if (store.codec_encode_ns > 0) state.counters["over_codec"] = ns / store.codec_encode_ns;
}
BENCHMARK(BM_ConfigurationSave)->Unit(benchmark::kMillisecond);

void BM_ConfigurationLoad(benchmark::State& state) {
  Store& store = TheStore();
  store.config.SaveToFile();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (store.config.LoadFromFile() != engine::TConfigLoadResult::kLoaded) {
      state.SkipWithError("load failed");
      break;
    }
  }
  const double ns = NanosPerIteration(state, std::chrono::steady_clock::now() - start);
  if (store.codec_decode_ns > 0) state.counters["over_codec"] = ns / store.codec_decode_ns;
}
BENCHMARK(BM_ConfigurationLoad)->Unit(benchmark::kMillisecond);

}  // namespace
