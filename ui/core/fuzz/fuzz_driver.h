// The driver shared by the UI library's long fuzzers: their command line
//
//   <fuzzer> [--iterations N] [--seed S] [FILE...]
//
// (the files a corpus, tried first) and the round of random edits they make
// to a valid input's bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ui::core::fuzz {

using Bytes = std::vector<uint8_t>;

struct FuzzArguments {
  long iterations = 0;
  unsigned seed = 1;
  std::vector<std::string> files;
};

// `iterations` is the count without --iterations.
inline FuzzArguments ParseFuzzArguments(int argc, char** argv, long iterations) {
  FuzzArguments arguments;
  arguments.iterations = iterations;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      arguments.iterations = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      arguments.seed = static_cast<unsigned>(std::atol(argv[++i]));
    } else {
      arguments.files.emplace_back(argv[i]);
    }
  }
  return arguments;
}

// The whole file; empty when it cannot be read.
inline Bytes ReadCorpusFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One round of 1 to 6 edits while bytes remain, each at a random place:
// `edit(bytes, at)` makes one (it draws its kind from `random`).
template <typename Edit>
void MutateBytes(Bytes& bytes, std::mt19937& random, Edit&& edit) {
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = random() % bytes.size();
    edit(bytes, at);
  }
}

// The edits of every fuzzer, kinds 0 to 2: a byte changed, a bit flipped,
// the bytes cut at `at`. False for any other kind, left to the caller.
inline bool CommonEdit(unsigned kind, Bytes& bytes, size_t at, std::mt19937& random) {
  switch (kind) {
    case 0:
      bytes[at] = static_cast<uint8_t>(random());
      return true;
    case 1:
      bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      return true;
    case 2:
      bytes.resize(at);
      return true;
    default:
      return false;
  }
}

}  // namespace ui::core::fuzz
