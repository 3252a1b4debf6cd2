// Runs the configuration fuzz targets on seeded mutations of a valid file
// and body: a few seconds in the test command, longer by hand with
// QVD_FUZZ_SECONDS (seconds per target) and QVD_FUZZ_SEED.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "engine/server/config_fuzz.h"

namespace engine {
namespace {

double FuzzSeconds() {
  const char* text = std::getenv("QVD_FUZZ_SECONDS");
  return text ? std::atof(text) : 5.0;
}

// Byte flips, random bytes, cuts, duplicated runs and little-endian counts
// set to edge values, stacked one to four at a time.
void Mutate(std::vector<uint8_t>& bytes, std::mt19937_64& random) {
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int s = 0; s < steps; ++s) {
    const size_t size = bytes.size();
    const size_t at = size ? random() % size : 0;
    switch (random() % 6) {
      case 0:
        if (size) bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        break;
      case 1:
        if (size) bytes[at] = static_cast<uint8_t>(random());
        break;
      case 2:
        bytes.resize(at);
        break;
      case 3: {
        const size_t length = std::min<size_t>(size - at, random() % 64);
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at),
                     bytes.begin() + static_cast<ptrdiff_t>(at + length));
        break;
      }
      case 4:
        if (at + 4 <= size) {
          static constexpr uint32_t kEdges[] = {0, 1, 255, 256, 0x7FFFFFFF, 0xFFFFFFFF};
          const uint32_t v = kEdges[random() % 6];
          for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        break;
      default:
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(random()));
        break;
    }
  }
}

void RunFuzzTarget(int (*target)(const uint8_t*, size_t), const std::vector<uint8_t>& seed) {
  const char* seed_text = std::getenv("QVD_FUZZ_SEED");
  std::mt19937_64 random(seed_text ? std::strtoull(seed_text, nullptr, 10) : 52);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(FuzzSeconds());
  target(seed.data(), seed.size());
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<uint8_t> bytes = seed;
    Mutate(bytes, random);
    target(bytes.data(), bytes.size());
    ++runs;
  }
  ::testing::Test::RecordProperty("runs", static_cast<int>(runs));
  EXPECT_GT(runs, 0);
}

TEST(ConfigFuzz, FileReaderTakesMutatedFiles) { RunFuzzTarget(FuzzConfigurationFile, ConfigurationFuzzSeedFile()); }

TEST(ConfigFuzz, BodyReaderTakesMutatedBodies) { RunFuzzTarget(FuzzConfigurationBody, ConfigurationFuzzSeedBody()); }

}  // namespace
}  // namespace engine
