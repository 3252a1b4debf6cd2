/*
 * Feeds arbitrary bytes to the configuration reader and builds well-formed samples to start from.
 * One entry point takes a whole file through the cipher and inflate; the other goes straight to
 * the body parser, which random bytes seldom reach through zlib's checks. The two seed functions
 * supply matching input, a file and a plain body, from the same SeedData. The whole-file functions
 * share the per-thread engine and cipher held by State.
 */
#include "engine/server/config/config_fuzz.h"

#include <cstdlib>
#include <span>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/server/config/config_file.h"

namespace engine {
namespace {

// One engine and cipher per thread: deciphering advances the context.
struct FuzzState {
  TDataEngine engine;
  std::vector<uint8_t> cipher;
  FuzzState() { engine.CryptoInit(MD5String(kDefaultConfigPassword), cipher); }
};

FuzzState& State() {
  thread_local FuzzState state;
  return state;
}

// Puts at least one record in each section, so that mutated input starts from bytes that reach
// each of the list readers.
TConfigurationData SeedData() {
  TConfigurationData data = NewConfigurationData();
  ApplyConfigurationDefaults(data);
  data.BlockedAddresses.push_back("10.*");
  data.Users["reader"] = TConfigUser{"", "secret", "reads", false, 3, 0};
  data.Databases["Main"].Directory = "C:\\Data\\Main";
  data.Databases["Main"].Users["*"] = kRightRead;
  data.Procedures["Nightly"].Users["Admin"] = kRightRead;
  TConfigEvent event;
  event.ScheduleKind = 3;
  event.Interval = 2;
  event.DaysOfWeek[1] = true;
  data.Events["Sweep"] = event;
  return data;
}

}  // namespace

int FuzzConfigurationFile(const uint8_t* data, size_t size) {
  FuzzState& state = State();
  TConfigurationData read = NewConfigurationData();
  DecodeConfigurationFile(state.engine, state.cipher, std::span<const uint8_t>(data, size), read);
  return 0;
}

int FuzzConfigurationBody(const uint8_t* data, size_t size) {
  for (bool with_procedures : {false, true}) {
    TConfigurationData read;
    if (ReadConfigurationBody(std::span<const uint8_t>(data, size), with_procedures, read)) {
      // What reads must write back to the same bytes, less what the
      // reader mends (time-out and interval floors, duplicate names).
      std::vector<uint8_t> again;
      WriteConfigurationBody(read, again);
      // Without procedures the writer still adds that section's empty count, 4 bytes, so a
      // 100-byte body may come back as 104. Dropped duplicates only make it shorter.
      if (again.size() > size + 4) std::abort();
    }
  }
  return 0;
}

std::vector<uint8_t> ConfigurationFuzzSeedFile() {
  FuzzState& state = State();
  std::vector<uint8_t> file;
  EncodeConfigurationFile(state.engine, state.cipher, SeedData(), file);
  return file;
}

std::vector<uint8_t> ConfigurationFuzzSeedBody() {
  std::vector<uint8_t> body;
  WriteConfigurationBody(SeedData(), body);
  return body;
}

}  // namespace engine
