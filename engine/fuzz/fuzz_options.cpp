/*
 * Turns the arguments into FuzzOptions in one left-to-right pass that stops at the first refusal
 * or help request. Values go into `options` as they are read, so after a refusal it may be partly
 * filled and even hold the rejected value. `error` is written only on a refusal.
 */
#include "engine/fuzz/fuzz_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace engine::fuzz {
namespace {

// The whole text as a number, or false.
bool WholeNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale value would refuse
  // a good number.
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  // `end` must have reached the terminator: "12x" stops at the x and is refused, while "-1" parses
  // whole and fails the sign check.
  return errno == 0 && *end == '\0' && value >= 0;
}

bool Decimal(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan" without an error; isfinite keeps them out.
  return errno == 0 && *end == '\0' && std::isfinite(value) && value >= 0;
}

}  // namespace

FuzzCommand ParseFuzzOptions(int argc, const char* const* argv, FuzzOptions& options, std::string& error) {
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (files_only || argument.empty() || argument[0] != '-') {
      // A corpus file must be there and readable: an empty input in its
      // place would pass every target.
      std::ifstream in(argument, std::ios::binary);
      if (!in) {
        error = "cannot read the corpus file '" + argument + "'";
        return FuzzCommand::kRefused;
      }
      options.files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      files_only = true;
      continue;
    }
    // Acts at once: a bad argument before it is still refused, those after it are not looked at.
    if (argument == "--help" || argument == "-h") return FuzzCommand::kHelp;
    const bool known =
        argument == "--seconds" || argument == "--iterations" || argument == "--seed" || argument == "--target";
    if (!known) {
      error = "unknown option '" + argument + "'";
      return FuzzCommand::kRefused;
    }
    if (i + 1 >= argc) {
      error = "the option " + argument + " needs a value";
      return FuzzCommand::kRefused;
    }
    // Taken whatever it looks like: `--seed --help` reads "--help" as the seed and is refused.
    const std::string value = argv[++i];
    long number = 0;
    bool good = true;
    if (argument == "--seconds") {
      good = Decimal(value, options.seconds);
    } else if (argument == "--iterations") {
      good = WholeNumber(value, number);
      options.iterations = number;
    } else if (argument == "--seed") {
      // The bound keeps the cast below lossless: 4294967295 passes, 4294967296 is refused.
      good = WholeNumber(value, number) && number <= 0xFFFFFFFFL;
      options.seed = static_cast<unsigned>(number);
      options.seed_given = true;
    } else {
      // An empty name would otherwise select all targets.
      good = !value.empty();
      options.only = value;
    }
    if (!good) {
      error = "the value '" + value + "' of " + argument + " is not valid";
      return FuzzCommand::kRefused;
    }
  }
  return FuzzCommand::kRun;
}

std::string FuzzUsage(const std::string& targets) {
  return "usage: engine_fuzz [--seconds S] [--iterations N] [--seed S] [--target NAME] [--] [FILE...]\n"
         "       engine_fuzz --help\n"
         "Mutates valid inputs of each target and decodes them under the sanitizers; the FILEs (a corpus)\n"
         "are decoded first by every target.\n"
         "  --seconds S     run each target S seconds (10)\n"
         "  --iterations N  run each target N inputs instead\n"
         "  --seed S        the random seed (default: from the clock)\n"
         "  --target NAME   run one target: " +
         targets + "\n";
}

}  // namespace engine::fuzz
