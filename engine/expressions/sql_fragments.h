// Small translations between engine codes and SQL words.
#pragma once

#include <string_view>

#include "engine/expressions/expression_codes.h"

namespace engine {

// The code of an aggregate function's name, compared ignoring case with
// SUM (21), RUNSUM (22), AVG (26), STDDEV (27), MIN (24), MAX (25) and
// COUNT (23) in this order; 0 for any other name.
TExpOperatorCode AggregateCode(std::string_view name);

}  // namespace engine
