// The engine's fuzzer, for the sanitizer build: for each target (fuzz_
// target.h) it makes valid inputs, mutates their bytes (changes, bit flips,
// cuts, inserted and repeated runs, and, half the time, a fixed-up length
// field so that mutations reach past the first checks) and decodes them.
// Files named on the command line are decoded first, by every target
// (a corpus).
//
//   engine_fuzz [--seconds S] [--iterations N] [--seed S] [--target NAME] [FILE...]
//
// (fuzz_options.h: --help, and what is refused).
// Each target runs for S seconds (10 by default, as the test command runs
// it) or N inputs. It stops at the first failure with the seed and the
// input's bytes in hex, so that the case can be run again.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "engine/foundation/errors/engine_error.h"
#include "engine/fuzz/fuzz_options.h"
#include "engine/fuzz/fuzz_target.h"
#include "platform/byte_order.h"

namespace engine::fuzz {
namespace {

const FuzzTarget kTargets[] = {
    {"frame", &MakeFrame, &DecodeFrame, 256u << 10},
    // The file reader inflates into at most its 64 MiB bound.
    {"config-file", &MakeConfigFile, &DecodeConfigFile, (64u << 20) + 4096},
    {"config-body", &MakeConfigBody, &DecodeConfigBody, 256u << 10},
    // The server's threads allocate too; a frame before login is at most
    // 64 KiB.
    {"server-requests", &MakeServerRequests, &DecodeServerRequests, 256u << 10, &StopServer},
    // After login a frame may be larger; the table's caches are the largest
    // blocks the server takes for these requests.
    {"server-cursor-requests", &MakeCursorRequests, &DecodeCursorRequests, 4u << 20, &StopServer},
    {"admin-requests", &MakeAdminRequests, &DecodeAdminRequests, 256u << 10, &StopServer},
    {"record-block-values", &MakeRecordBlockValues, &DecodeRecordBlockValues, 256u << 10, &StopRecordBlockValues},
    {"table-definition", &MakeTableDefinition, &DecodeTableDefinition, 256u << 10, &StopTableDefinition},
    // The reader alone stays within 256 KiB; the INSERT it feeds sizes its
    // value buffers and the table's caches for BLOB values as long as a
    // frame.
    {"statement-parameters", &MakeStatementParameters, &DecodeStatementParameters, 4u << 20,
     &StopStatementParameters},
};

// The largest single allocation since the last reset, by any thread (the
// server target's threads allocate beside the driver).
std::atomic<size_t> g_largest_allocation{0};

void Mutate(Bytes& bytes, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = random() % bytes.size();
    switch (random() % 6) {
      case 0: bytes[at] = static_cast<uint8_t>(random()); break;
      case 1: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
      case 2: bytes.resize(at); break;
      case 3: {  // a run of one byte inserted
        const size_t length = 1 + random() % 64;
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, static_cast<uint8_t>(random()));
        break;
      }
      case 4: {  // a piece repeated
        const size_t length = std::min<size_t>(1 + random() % 32, bytes.size() - at);
        const Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        break;
      }
      default:  // a 32-bit field set to a border value
        if (at + 4 <= bytes.size()) {
          const uint32_t borders[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, static_cast<uint32_t>(bytes.size())};
          platform::StoreLE32(bytes.data() + at, borders[random() % 6]);
        }
        break;
    }
  }
  // Half the time the frame's own length is made to agree with the bytes,
  // so that the decoder and the readers see the mutation.
  if (random() % 2 == 0 && bytes.size() >= 20) {
    bytes.resize((bytes.size() + 7) / 8 * 8);
    platform::StoreLE32(bytes.data() + 16, static_cast<uint32_t>(bytes.size()));
  }
}

void PrintInput(const Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(stderr, "%02x%s", bytes[i], i % 32 == 31 ? "\n" : "");
  std::fprintf(stderr, "\n");
}

// False (and a report) when the decoder failed other than by an engine
// error, or allocated more than its bound.
bool Survives(const FuzzTarget& target, const Bytes& input) {
  g_largest_allocation = 0;
  try {
    target.decode(input);
  } catch (const EDUVEZEEngineError&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: uncoded failure: %s\n", target.name, error.what());
    return false;
  }
  if (g_largest_allocation.load() > target.max_allocation) {
    std::fprintf(stderr, "%s: allocated %zu bytes at once (bound %zu)\n", target.name, g_largest_allocation.load(),
                 target.max_allocation);
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  std::string names;
  for (const FuzzTarget& target : kTargets) names += std::string(names.empty() ? "" : "|") + target.name;
  FuzzOptions options;
  std::string error;
  switch (ParseFuzzOptions(argc, argv, options, error)) {
    case FuzzCommand::kHelp:
      std::printf("%s", FuzzUsage(names).c_str());
      return 0;
    case FuzzCommand::kRefused:
      std::fprintf(stderr, "engine_fuzz: %s\n%s", error.c_str(), FuzzUsage(names).c_str());
      return 2;
    case FuzzCommand::kRun:
      break;
  }
  const double seconds = options.seconds;
  const long iterations = options.iterations;
  const unsigned seed = options.seed_given
                            ? options.seed
                            : static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string& only = options.only;
  const std::vector<std::string>& files = options.files;

  int ran = 0;
  for (const FuzzTarget& target : kTargets) {
    if (!only.empty() && only != target.name) continue;
    ++ran;
    struct Finish {
      void (*finish)();
      ~Finish() {
        if (finish != nullptr) finish();
      }
    } finish{target.finish};
    for (const std::string& name : files) {
      std::ifstream in(name, std::ios::binary);
      const Bytes input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!Survives(target, input)) {
        std::fprintf(stderr, "corpus file %s\n", name.c_str());
        return 1;
      }
    }
    std::mt19937 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long done = 0;
    while (iterations > 0 ? done < iterations : std::chrono::steady_clock::now() < end) {
      Bytes input = target.make(random);
      if (done % 8 != 0) Mutate(input, random);
      if (!Survives(target, input)) {
        std::fprintf(stderr, "seed %u, input %ld:\n", seed, done);
        PrintInput(input);
        return 1;
      }
      ++done;
    }
    std::printf("%s: %ld inputs (seed %u)\n", target.name, done, seed);
  }
  if (ran == 0) {
    std::fprintf(stderr, "no target named '%s'\n", only.c_str());
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace engine::fuzz

// Every allocation of the process goes through these, so a decoder that
// sizes memory from unchecked input shows up even when the allocation
// succeeds.
void* operator new(size_t size) {
  size_t largest = engine::fuzz::g_largest_allocation.load(std::memory_order_relaxed);
  while (size > largest &&
         !engine::fuzz::g_largest_allocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every form of delete frees what one of the forms above took: all of them
// are malloc underneath (the nothrow and array forms too, which a sorting
// buffer or a library may use).
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

int main(int argc, char** argv) { return engine::fuzz::Run(argc, argv); }
