#include "engine/expressions/sql_fragments.h"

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
  const bool ascii = IsPrintableAscii(name);
  for (const Aggregate& aggregate : kAggregates) {
    if (SameKeyword(name, ascii, aggregate.Name)) return aggregate.Code;
  }
  return 0;
}

}  // namespace engine
