// The rows of an IN sub-query as its outer block tests them.
//
// The values of the sub-query's first visible column are collected once
// per execution; a sub-query that reads a column of an outer block, itself
// or through a sub-query nested in it, is collected again for every outer
// row. Integer values are also kept in a
// hash set so that a membership test of an integer costs O(1); any other
// test compares with the engine's own equality (the outcome an IN list
// gives for the same values). Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/sql/data_query.h"

namespace engine {

struct TDataQuery::TSubQueryValues {
  bool Valid = false;       // collected for this execution
  bool Collecting = false;  // the sub-query's rows are being read
  bool Correlated = false;  // a column of an outer block was read
  bool AllIntegers = true;  // every non-NULL value is an integer type
  std::unordered_set<int64_t> Integers;
  std::vector<std::unique_ptr<TExpToken>> Values;  // NULLs included
  TExpToken Column;   // the column reference read when no expression is needed
  TExpToken Compare;  // the equality's result
};

}  // namespace engine
