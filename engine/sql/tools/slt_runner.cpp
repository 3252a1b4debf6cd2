/*
 * Walks the parsed records in order and sends each statement or query to the database. A query's
 * values pass through printing, sorting and comparison, and the first check that fails decides the
 * message. The hash threshold and the label table last for one call, so nothing carries over
 * between scripts.
 */
#include "engine/sql/tools/slt_runner.h"

#include <map>

namespace engine::slt {

namespace {

// The digest of the first query seen with a label, and the line to name when a later one differs.
struct LabelResult {
  std::string hash;
  uint32_t line = 0;
};

void WriteLines(std::ostream& log, std::string_view heading, const std::vector<std::string>& lines) {
  log << "  " << heading << ":\n";
  for (const std::string& line : lines) log << "    " << line << '\n';
}

void WriteFailure(std::ostream& log, std::string_view name, const Record& record, std::string_view what) {
  log << name << ':' << record.line << ": " << what << '\n';
  if (!record.sql.empty()) {
    log << "  sql:\n";
    size_t at = 0;
    while (at <= record.sql.size()) {
      const size_t end = record.sql.find('\n', at);
      log << "    " << record.sql.substr(at, end == std::string::npos ? std::string::npos : end - at) << '\n';
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
}

}  // namespace

Outcome RunScript(std::string_view script, std::string_view name, Database& database, std::ostream& log,
                  std::string_view engine) {
  Outcome outcome;
  uint32_t threshold = 0;
  std::map<std::string, LabelResult> labels;
  for (const Record& record : ParseScript(script)) {
    // Tested before the conditions, so a malformed record fails even if it is meant for another
    // engine.
    if (record.kind == RecordKind::kMalformed) {
      ++outcome.failed;
      WriteFailure(log, name, record, "malformed record: " + record.problem);
      continue;
    }
    // This also guards halt and hash-threshold: one excluded by its conditions has no effect and
    // is not counted as skipped.
    if (!AppliesTo(record, engine)) {
      if (record.kind == RecordKind::kStatement || record.kind == RecordKind::kQuery) ++outcome.skipped;
      continue;
    }
    if (record.kind == RecordKind::kHalt) break;
    if (record.kind == RecordKind::kHashThreshold) {
      threshold = record.threshold;
      continue;
    }
    if (record.kind == RecordKind::kStatement) {
      const std::string error = database.Execute(record.sql);
      // Passes when success and expectation agree: no error with expect_error unset, or an error
      // with it set.
      if (error.empty() == !record.expect_error) {
        ++outcome.passed;
      } else {
        ++outcome.failed;
        WriteFailure(log, name, record,
                     record.expect_error ? "statement succeeded, an error was expected" : "statement failed: " + error);
      }
      continue;
    }
    std::vector<Value> values;
    size_t columns = 0;
    const std::string error = database.Query(record.sql, values, columns);
    if (!error.empty()) {
      ++outcome.failed;
      WriteFailure(log, name, record, "query failed: " + error);
      continue;
    }
    // Must come before the formatting below, which picks the type letter by i % columns: with
    // three columns, value 4 uses letter 1.
    if (columns != record.types.size()) {
      ++outcome.failed;
      WriteFailure(log, name, record,
                   std::to_string(columns) + " columns, " + std::to_string(record.types.size()) + " type letters");
      continue;
    }
    std::vector<std::string> printed;
    printed.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) printed.push_back(FormatValue(values[i], record.types[i % columns]));
    SortValues(printed, columns, record.sort);
    std::string what;
    if (record.has_results && !ResultMatches(record.expected, printed, columns)) {
      what = "wrong result";
    } else if (!record.label.empty()) {
      const std::string hash = HashValues(printed);
      // try_emplace keeps the first entry, so later queries are all compared with the same one. A
      // query with a wrong result never gets here and cannot become the reference.
      const auto [it, first] = labels.try_emplace(record.label, LabelResult{hash, record.line});
      if (!first && it->second.hash != hash) {
        what = "result differs from that of line " + std::to_string(it->second.line) + " (label " + record.label + ")";
      }
    }
    if (what.empty()) {
      ++outcome.passed;
      continue;
    }
    ++outcome.failed;
    WriteFailure(log, name, record, what);
    WriteLines(log, "expected", record.expected);
    // The threshold only shortens this log output; the comparison above works on the full list of
    // values.
    WriteLines(log, "got", ResultLines(printed, threshold));
  }
  return outcome;
}

}  // namespace engine::slt
