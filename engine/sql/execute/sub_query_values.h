// The rows of an IN sub-query as its outer block tests them.
//
// The values of the sub-query's first visible column are collected; a
// sub-query that reads no column of an outer block is run once per
// execution, its values read from its result (the result table, or the
// source cursor of a live result with WHERE as its filters). Integer
// values are also kept in a hash set (integer_set.h) so that a membership
// test of an integer costs O(1) however large the result. Values of one equality
// class (value_fingerprint.h) that are not all integers get a semi-join
// set when first tested: their fingerprints sorted, so that a test
// compares only the values that share the tested value's fingerprint.
// Any other test compares with every value. Every comparison is the
// engine's own equality (the outcome an IN list gives for the same
// values); NULL meets a NULL value only. Values are kept compactly
// (sub_query_value_list.h; integers of one form in the hash set alone), not
// as expression nodes. The plan describes the test as the cursor filter "first
// column = tested value" on that result: the filter is added for the first
// outer row only to take its optimisation level, and dropped again.
//
// A sub-query that reads a column of an outer block, itself or through a
// sub-query nested in it, depends on the outer row: its values are
// collected again for every outer row.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/value_fingerprint.h"
#include "engine/sql/data_query.h"
#include "engine/sql/execute/integer_set.h"
#include "engine/sql/execute/sub_query_value_list.h"

namespace engine {

struct TDataQuery::TSubQueryValues {
  bool Valid = false;       // collected for this execution
  bool Collecting = false;  // the sub-query's rows are being read
  bool Correlated = false;  // a column of an outer block was read
  bool AllIntegers = true;  // every non-NULL value is an integer type
  // Every integer while AllIntegers holds.
  TIntegerSet Integers;
  // While every non-NULL value is an integer of one form (IntegerForm,
  // set by the first), those values are kept in Integers only, and Values
  // holds the NULLs: 8 bytes a slot, no entry. The first value of any other
  // kind moves them into Values first (IntegersInSet false), so that
  // Values holds every value from then on.
  bool IntegersInSet = true;
  bool IntegerFormSet = false;
  TValueForm IntegerForm;
  // The equality class of every non-NULL value (kNone: mixed, or a type
  // without one), set by the first; and the semi-join set: (fingerprint,
  // index in Values) ascending, built at the first test that uses it.
  bool ClassSet = false;
  TEqualityClass Class = TEqualityClass::kNone;
  bool FingerprintsBuilt = false;
  std::vector<std::pair<uint64_t, uint32_t>> Fingerprints;
  TSubQueryValueList Values;  // NULLs included; see IntegersInSet
  TExpToken Loaded;           // a kept value given back for a comparison
  TExpToken Column;   // the column reference read when no expression is needed
  TExpToken Compare;  // the equality's result

  // The plan's filter (PlanPending until the first test): FilterTemplate
  // is "column = value" on Cursor with FilterValue its value node.
  bool PlanPending = false;
  TDataCursor* Cursor = nullptr;
  std::unique_ptr<TExpToken, TExpressionDeleter> FilterTemplate;
  TExpToken* FilterValue = nullptr;
};

}  // namespace engine
