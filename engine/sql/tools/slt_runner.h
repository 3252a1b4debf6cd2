// Runs the records of a sqllogictest script against a database and counts
// the statement and query records that pass and fail.
//
// A statement record passes when the statement succeeds ("ok") or fails
// ("error") as it says. A query record passes when the query succeeds,
// answers as many columns as it has type letters, and its printed, sorted
// values match the expected lines (not checked when the record has no
// "----"); every query of one label must also give the same values. A
// malformed record fails; a record whose conditions exclude this engine is
// skipped; "halt" ends the script. Each failure is written to the log as
// "<name>:<line>: <what>", then the SQL, the expected and the got lines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/tools/slt_results.h"

namespace engine::slt {

// The name "skipif" and "onlyif" use for this engine.
inline constexpr std::string_view kEngineName = "qvdatfix";

// What the runner needs of a database: one statement at a time.
class Database {
 public:
  virtual ~Database() = default;
  // Runs a statement: "" or the error's text.
  virtual std::string Execute(const std::string& sql) = 0;
  // Runs a query: "" and its values (row after row, `columns` per row), or
  // the error's text.
  virtual std::string Query(const std::string& sql, std::vector<Value>& values, size_t& columns) = 0;
};

struct Outcome {
  uint32_t passed = 0;
  uint32_t failed = 0;
  uint32_t skipped = 0;
};

Outcome RunScript(std::string_view script, std::string_view name, Database& database, std::ostream& log,
                  std::string_view engine = kEngineName);

}  // namespace engine::slt
