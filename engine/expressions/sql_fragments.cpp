/*
 * Translates between engine codes and SQL words with constant tables and one switch. The functions
 * keep no state and do not call one another, so they can be used in any order. Table lookups use
 * the code as the index, which makes the order of the words part of their meaning.
 */
#include "engine/expressions/sql_fragments.h"

#include <iterator>

#include "engine/expressions/data_types.h"
#include "engine/expressions/keyword_compare.h"

namespace engine {

TExpOperatorCode AggregateCode(std::string_view name) {
  struct Aggregate {
    std::string_view Name;
    TExpOperatorCode Code;
  };
  static constexpr Aggregate kAggregates[] = {{"SUM", kOpSum}, {"RUNSUM", kOpRunSum}, {"AVG", kOpAvg},
                                              {"STDDEV", kOpStdDev}, {"MIN", kOpMin}, {"MAX", kOpMax},
                                              {"COUNT", kOpCount}};
  // Tested once before the loop, since name stays the same while the words change.
  const bool ascii = IsPrintableAscii(name);
  for (const Aggregate& aggregate : kAggregates) {
    if (SameKeyword(name, ascii, aggregate.Name)) return aggregate.Code;
  }
  return 0;
}

std::string OptimizationLevelText(uint8_t level) {
  static constexpr const char* kWords[] = {"UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED"};
  return level < std::size(kWords) ? kWords[level] : "";
}

std::string JoinTypeText(uint8_t join_kind) {
  static constexpr const char* kWords[] = {"CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN"};
  return join_kind < std::size(kWords) ? kWords[join_kind] : "";
}

std::string SetOperatorText(uint8_t set_operation) {
  static constexpr const char* kWords[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT",
                                           "EXCEPT ALL"};
  // The empty word at index 0 keeps the codes from 1 up equal to their indexes.
  return set_operation < std::size(kWords) ? kWords[set_operation] : "";
}

std::string ColumnTypeText(uint8_t data_type, uint8_t sub_type, uint16_t size, uint8_t scale) {
  // The size of a string column counts one byte beyond its length: 21 gives VARCHAR(20). Size 0 is
  // caught so that it prints 0 and not -1. The BYTES and VARBYTES cases print size unreduced.
  const std::string length = std::to_string(size == 0 ? 0 : size - 1);
  switch (data_type) {
    case kTypeString:
      if (sub_type == kSubTypeFixedChar) return "CHAR(" + length + ")";
      if (sub_type == kSubTypeWideChar) return "WIDECHAR(" + length + ")";
      if (sub_type == kSubTypeGuid) return "GUID";
      return "VARCHAR(" + length + ")";
    case kTypeDate: return "DATE";
    case kTypeBlob:
      if (sub_type == kSubTypeMemo) return "MEMO";
      if (sub_type == kSubTypeGraphic) return "GRAPHIC";
      return "BLOB";
    case kTypeBoolean: return "BOOLEAN";
    case kTypeSmallInt: return "SMALLINT";
    case kTypeInteger: return sub_type == kSubTypeAutoInc ? "AUTOINC" : "INTEGER";
    case kTypeFloat: return sub_type == kSubTypeMoney ? "MONEY" : "FLOAT";
    // No precision is passed in, so 0 stands in its place: scale 2 gives DECIMAL(0,2).
    case kTypeBcd: return "DECIMAL(0," + std::to_string(scale) + ")";
    case kTypeBytes: return "BYTES(" + std::to_string(size) + ")";
    case kTypeTime: return "TIME";
    case kTypeTimestamp: return "TIMESTAMP";
    case kTypeWord: return "WORD";
    case kTypeVarBytes: return "VARBYTES(" + std::to_string(size) + ")";
    case kTypeLargeInt: return "LARGEINT";
    default: return "";
  }
}

}  // namespace engine
