// The SQL text form of an expression tree, for the query plan and the
// names of computed select-list items.
//
// Written by kind with single blanks and no added parentheses: operators
// as "left Text right" (unary minus and plus as their Text alone, which
// already holds the operand; NOT as "NOT operand"); predicates as
// "x Text y" with BETWEEN's bounds joined by " AND ", IN lists as
// "x IN (a , b)" and IN sub-queries as "x IN (SELECT ...)"; IS [NOT] NULL
// as "x IS NULL"; functions as Text(arguments), TRIM with its LEADING,
// TRAILING or BOTH word, CAST with the target's SQL type name and EXTRACT
// as EXTRACT(part,value); leaves as their Text.
#pragma once

#include <string>

#include "engine/expressions/exp_token.h"

namespace engine {

// The text of `tree`; empty for null.
std::string ExpressionToSQL(const TExpToken* tree);

}  // namespace engine
