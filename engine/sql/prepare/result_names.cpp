// Result column names.
//
// A result name holds at most 60 characters (a field name of the result
// table). Names are unique within a block's result columns, without regard
// to case, and never "RecordID" or "RecordHash", which name the record's
// identifier and hash in index definitions.
#include <string>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/sql/data_query.h"
#include "engine/storage/table_file_support.h"

namespace engine {

namespace {

constexpr size_t kMaxResultName = 60;

std::string_view LastCharacters(std::string_view text, size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

std::string_view AggregatePrefix(uint8_t kind) {
  switch (kind) {
    case kAggregateSum: return "Sum Of ";
    case kAggregateRunSum: return "Running Sum Of ";
    case kAggregateMin: return "Min Of ";
    case kAggregateMax: return "Max Of ";
    case kAggregateAvg: return "Average Of ";
    case kAggregateStdDev: return "StdDev Of ";
    case kAggregateCount: return "Count Of ";
    default: return {};
  }
}

}  // namespace

std::string TDataQuery::ResultName(std::string_view column_name, std::string_view given, size_t index,
                                   uint8_t aggregate_kind) const {
  const auto default_base = [&] {
    const bool aggregate = aggregate_kind != kAggregateNone && !AggregatePrefix(aggregate_kind).empty();
    std::string name;
    if (!column_name.empty()) {
      name = aggregate ? std::string(AggregatePrefix(aggregate_kind)) + std::string(column_name)
                       : std::string(column_name);
    } else {
      name = aggregate ? std::string(AggregatePrefix(aggregate_kind)) + "Expr" : std::string("Expression");
    }
    return std::string(LastCharacters(name, kMaxResultName));
  };
  std::string base(LastCharacters(given, kMaxResultName));
  if (base.empty()) base = default_base();
  const size_t earlier = std::min(index, ResultFields.size());
  auto clashes = [&](std::string_view name) {
    if (CompareShortText(name, "RecordID") == 0 || CompareShortText(name, "RecordHash") == 0) return true;
    for (size_t i = 0; i < earlier; ++i) {
      if (CompareShortText(ResultFields[i]->DisplayName, name) == 0) return true;
    }
    return false;
  };
  std::string name = base;
  // Each round takes the next number, so the loop ends after at most
  // earlier + 3 rounds.
  for (uint32_t n = 1; clashes(name); ++n) {
    std::string suffix(1, '_');
    suffix += std::to_string(n);
    name = std::string(LastCharacters(base, kMaxResultName - suffix.size())) + suffix;
    // Cutting a long given name for the number can leave it starting with
    // what cannot start a field name ("x + y ..." -> "+ y ..._1"): the
    // default name is numbered instead.
    if (!HasValidNameStart(TrimBlanks(name))) {
      base = default_base();
      name = std::string(LastCharacters(base, kMaxResultName - suffix.size())) + suffix;
    }
  }
  return name;
}

}  // namespace engine
