// Test support for evaluation: a fixed row with one column of most types,
// parsed and verified trees over it, the column callback and a compact
// print of a node's value.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_evaluator.h"
#include "engine/expressions/expression_tree.h"

namespace engine::testing {

using Tree = std::unique_ptr<TExpToken, TExpressionDeleter>;

// The row's columns (name: type = value):
//   s: string(21) = 'Smith'      e: string(21) = '' (empty)
//   n: integer = NULL            i: integer = 42
//   si: smallint = -7            wo: word = 65535
//   li: largeint = 5000000000    f: float = 2.5
//   bcd: BCD scale 2 = 12.34     b: boolean = TRUE
//   d: date = 2024-02-29         t: time = 13:45:30.250
//   ts: timestamp = 2021-01-03 23:59:59.999
//   bl: string(21) = '   ' (blanks)
//   m: memo = 'memo text'      ns: string(21) = NULL
// Every callback call is counted in ColumnReads().
void FillColumn(void* context, uintptr_t row, TExpToken& node);
uint32_t& ColumnReads();

// Parses `text` as an SQL expression (aggregates, predicates, qualified
// names) and verifies it with NULL allowed; throws the engine error.
Tree ParseVerified(std::string_view text, bool filter = false);

// "NULL" or "<type>:<value>" with the value converted to text (strings
// quoted).
std::string ValueText(const TExpToken& node);

// Evaluates the parsed and verified text over the row: ValueText of the
// root, or "! <message>" for an error.
std::string EvaluateText(std::string_view text, uint32_t locale = 0);

// A random condition over i, si, wo, f and s of up to `depth` levels of
// AND, OR and NOT: comparisons, IN lists, BETWEEN and LIKE with constants
// chosen to meet the edges of each column's type, and comparisons of CASE,
// IF and COALESCE values (their conditions one level less deep).
std::string RandomCondition(std::mt19937& random, int depth);

}  // namespace engine::testing
