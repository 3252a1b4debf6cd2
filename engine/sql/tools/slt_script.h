// The records of a sqllogictest script, as the runner executes them.
//
// A script is a sequence of records separated by blank lines; lines that
// start with '#' are comments. A record may be preceded by condition lines
// ("skipif <engine>", "onlyif <engine>", each perhaps followed by a comment
// starting with '#') that decide whether it runs here.
// The records:
//   statement ok | statement error [text]      then the SQL lines
//   query <type letters> [nosort|rowsort|valuesort] [label]
//                                              then the SQL lines, "----"
//                                              and the expected result lines
//   hash-threshold <n>                         results of more than n values
//                                              are compared by their digest
//   halt                                       ends the script
// The SQL of a record is its lines joined by "\n". A line that none of
// these forms fits becomes a malformed record, which fails when run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine::slt {

enum class RecordKind : uint8_t { kStatement, kQuery, kHashThreshold, kHalt, kMalformed };

// How the result values are ordered before they are compared or hashed.
enum class SortMode : uint8_t { kNoSort, kRowSort, kValueSort };

struct Condition {
  bool only_if = false;  // "onlyif": run only on that engine; else "skipif"
  std::string engine;
};

struct Record {
  RecordKind kind = RecordKind::kMalformed;
  uint32_t line = 0;  // 1-based line of the record's first line (after its conditions)
  std::vector<Condition> conditions;
  std::string sql;
  // statement
  bool expect_error = false;
  // query
  std::string types;  // one letter per column: I integer, T text, R real
  SortMode sort = SortMode::kNoSort;
  std::string label;
  bool has_results = false;           // a "----" line was present
  std::vector<std::string> expected;  // the lines after "----"
  // hash-threshold
  uint32_t threshold = 0;
  // malformed: what is wrong
  std::string problem;
};

std::vector<Record> ParseScript(std::string_view text);

// Reads the script file at `path` into `text`: "" or why it could not be
// read (no such file, a folder, a read error), so that a file that yields
// no records is never taken for an empty script.
std::string ReadScriptFile(const std::string& path, std::string& text);

// Whether `record` runs on the engine named `engine`: no "skipif" names it
// and every "onlyif" does (names compare case-insensitively).
bool AppliesTo(const Record& record, std::string_view engine);

}  // namespace engine::slt
