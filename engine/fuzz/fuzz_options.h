// The command line of engine_fuzz:
//
//   engine_fuzz [--seconds S] [--iterations N] [--seed S] [--target NAME] [FILE...]
//   engine_fuzz --help
//
// Every argument that starts with "-" is an option; an unknown one, an
// option without its value, a value that is not a number where one is
// expected, and a corpus file that cannot be read are refused before any
// target runs (exit code 2), so that a mistyped command never passes for a
// clean run. "--" ends the options: what follows are files.
#pragma once

#include <string>
#include <vector>

namespace engine::fuzz {

struct FuzzOptions {
  double seconds = 10;
  long iterations = 0;
  unsigned seed = 0;
  bool seed_given = false;
  std::string only;                // a target's name; empty: all
  std::vector<std::string> files;  // the corpus, read by every target
};

enum class FuzzCommand {
  kRun,      // the options are good: run the targets
  kHelp,     // --help: the usage goes to the standard output, exit 0
  kRefused,  // `error` says why; it and the usage go to the standard error, exit 2
};

FuzzCommand ParseFuzzOptions(int argc, const char* const* argv, FuzzOptions& options, std::string& error);

// The usage text, with the targets' names (`targets`, separated by '|').
std::string FuzzUsage(const std::string& targets);

}  // namespace engine::fuzz
