// Throughput of the engine's digest and cipher: MD5 over record- and
// page-sized buffers, Blowfish CBC enciphering and deciphering buffers in
// place block by block as the engine's cipher hook does, and the key schedule
// that every table open and connection pays once.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/foundation/crypto/blowfish.h"
#include "engine/foundation/crypto/md5.h"

namespace {

// Fills the buffer with a fixed pattern, so each run measures the same input. The cast keeps the
// low byte: i = 0, 1, 2 give 7, 138, 13 (269 - 256).
std::vector<uint8_t> Filled(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

void BM_MD5Buffer(benchmark::State& state) {
  const std::vector<uint8_t> data = Filled(static_cast<size_t>(state.range(0)));
  engine::TMD5Digest digest;
  for (auto _ : state) {
    engine::MD5Buffer(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MD5Buffer)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1 << 20);

// The key is the 16-byte MD5 digest of the passphrase, not its text. Callers do this before their
// loop, so keying stays out of their timings.
std::unique_ptr<engine::TBlowfishContext> KeyedContext() {
  auto context = std::make_unique<engine::TBlowfishContext>();
  const engine::TMD5Digest key = engine::MD5String("quintarbolm");
  engine::BlowfishInit(*context, key.data(), key.size());
  return context;
}

void BM_BlowfishEncryptCBC(benchmark::State& state) {
  auto context = KeyedContext();
  std::vector<uint8_t> buffer = Filled(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Input and output are the same block, and the buffer is never refilled, so each pass
    // enciphers the previous pass's output. The bound would skip a tail shorter than 8 bytes; 1024
    // bytes make exactly 128 blocks.
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) engine::BlowfishEncryptCBC(*context, &buffer[i], &buffer[i]);
    // Runs inside the timed loop, once per pass, so its cost counts towards the throughput.
    engine::BlowfishReset(*context);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlowfishEncryptCBC)->Arg(1024)->Arg(64 * 1024);

void BM_BlowfishDecryptCBC(benchmark::State& state) {
  auto context = KeyedContext();
  // The starting bytes are the plain pattern, not enciphered data; the deciphered result is not
  // checked.
  std::vector<uint8_t> buffer = Filled(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) engine::BlowfishDecryptCBC(*context, &buffer[i], &buffer[i]);
    engine::BlowfishReset(*context);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlowfishDecryptCBC)->Arg(1024)->Arg(64 * 1024);

void BM_BlowfishInit(benchmark::State& state) {
  auto context = std::make_unique<engine::TBlowfishContext>();
  const engine::TMD5Digest key = engine::MD5String("quintarbolm");
  for (auto _ : state) {
    // Rekeys the same context each time, with allocation and the key's digest left outside the
    // loop.
    engine::BlowfishInit(*context, key.data(), key.size());
    benchmark::DoNotOptimize(context->p[0]);
  }
}
BENCHMARK(BM_BlowfishInit);

}  // namespace
