// Small translations between engine codes and SQL words: the words of the
// query plan and the SQL type names of the text form. A code outside its
// table gives the empty string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expressions/expression_codes.h"

namespace engine {

// The code of an aggregate function's name, compared ignoring case with
// SUM (21), RUNSUM (22), AVG (26), STDDEV (27), MIN (24), MAX (25) and
// COUNT (23) in this order; 0 for any other name.
TExpOperatorCode AggregateCode(std::string_view name);

// 0 "UN-OPTIMIZED", 1 "PARTIALLY-OPTIMIZED", 2 "OPTIMIZED".
std::string OptimizationLevelText(uint8_t level);
// 0 "CARTESIAN JOIN", 1 "INNER JOIN", 2 "LEFT OUTER JOIN".
std::string JoinTypeText(uint8_t join_kind);
// 1-6: "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT",
// "EXCEPT ALL".
std::string SetOperatorText(uint8_t set_operation);
// The SQL name of a column type: CHAR(n), WIDECHAR(n), GUID or VARCHAR(n)
// for strings (n = size - 1), DATE, MEMO / GRAPHIC / BLOB, BOOLEAN,
// SMALLINT, AUTOINC / INTEGER, MONEY / FLOAT, DECIMAL(0,scale), BYTES(size),
// TIME, TIMESTAMP, WORD, VARBYTES(size), LARGEINT.
std::string ColumnTypeText(uint8_t data_type, uint8_t sub_type, uint16_t size, uint8_t scale);

}  // namespace engine
