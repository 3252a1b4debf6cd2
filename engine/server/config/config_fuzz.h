// Fuzz targets for the configuration file readers, in the libFuzzer shape
// (bytes in, 0 out): each feeds its bytes to a reader, which must answer
// with a result (never crash, never allocate past its bound, never throw).
// A driver runs them on mutated seeds (see the server tests) or a fuzzing
// engine links them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// The whole file, as LoadFromFile reads it, under the default password.
int FuzzConfigurationFile(const uint8_t* data, size_t size);
// An uncompressed body, read with and without the procedures section.
int FuzzConfigurationBody(const uint8_t* data, size_t size);

// Seeds for both: a file and the body it holds, of a store with every
// record kind.
std::vector<uint8_t> ConfigurationFuzzSeedFile();
std::vector<uint8_t> ConfigurationFuzzSeedBody();

}  // namespace engine
