// The rows of an IN sub-query as its outer block tests them.
//
// A sub-query that reads no column of an outer block is run once per
// execution; its result (the result table, or the source cursor of a live
// result) then gets a cursor filter "first column = tested value" whose
// value is replaced for every outer row, and the test is whether the
// filtered result holds a record (the filter optimiser serves it from an
// index of that column where there is one).
//
// A sub-query that reads a column of an outer block, itself or through a
// sub-query nested in it, depends on the outer row: the values of its
// first visible column are collected again for every outer row. Integer
// values are also kept in a hash set so that a membership test of an
// integer costs O(1); any other test compares with the engine's own
// equality (the outcome an IN list gives for the same values).
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_tree.h"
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

  // The filter form (UsesFilter): Filter stands on Cursor; FilterTemplate
  // is "column = value" with FilterValue its value node, set to the tested
  // value before each refresh.
  bool UsesFilter = false;
  TDataCursor* Cursor = nullptr;
  TFilter* Filter = nullptr;
  std::unique_ptr<TExpToken, TExpressionDeleter> FilterTemplate;
  TExpToken* FilterValue = nullptr;
  std::vector<uint8_t> Record;
};

}  // namespace engine
