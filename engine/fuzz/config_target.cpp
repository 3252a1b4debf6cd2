// Fuzz targets: the database server's configuration file. Inputs are the
// file of a store with every record kind; decoding deciphers, inflates and
// reads it ("config-file"), or reads a mutated uncompressed body directly
// ("config-body"), since mutations of the enciphered file mostly stop at
// inflation.
#include "engine/fuzz/fuzz_target.h"
#include "engine/server/config/config_fuzz.h"

namespace engine::fuzz {

Bytes MakeConfigFile(std::mt19937&) { return ConfigurationFuzzSeedFile(); }
void DecodeConfigFile(const Bytes& input) { FuzzConfigurationFile(input.data(), input.size()); }

Bytes MakeConfigBody(std::mt19937&) { return ConfigurationFuzzSeedBody(); }
void DecodeConfigBody(const Bytes& input) { FuzzConfigurationBody(input.data(), input.size()); }

}  // namespace engine::fuzz
