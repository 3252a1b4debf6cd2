// The built-in functions of the expression language: name, code, argument
// form and preset result type. The parser tests an identifier against these
// names, ignoring case, before TRUE, FALSE, NULL, the custom functions and
// column names; a column named like a function must be written in brackets
// or double quotes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/expressions/data_types.h"
#include "engine/expressions/expression_codes.h"

namespace engine {

// Argument forms. A = argument parsed as an additive expression, P = as a
// primary, E = as a whole expression; "K or ," = the keyword K or a comma.
enum class TFunctionForm : uint8_t {
  kAggregate,       // (A); needs aggregates allowed; COUNT's A may be "*"
  kOne,             // (A)
  kTwo,             // (A "K or ," A)
  kSubstring,       // (A "FROM or ," A [FOR or "," A])
  kReplace,         // (A "WITH or ," A "IN or ," A)
  kCast,            // (E "AS or ," data type)
  kTrim,            // (LEADING|TRAILING|BOTH P "FROM or ," A); the word picks the code
  kTrimShort,       // (A), after a made " " argument
  kExtract,         // (part "FROM or ," A); the part picks the code
  kRounding,        // (A [TO or "," P])
  kCommaPair,       // (A "," A)
  kOptionalParens,  // [( )]
  kRand,            // [( [A | RANGE A] )]
  kIf,              // (E "THEN or ," E "ELSE or ," E)
  kNullIf,          // (E "," E)
  kCase,            // CASE [S] WHEN .. THEN .. [ELSE ..] END
  kCoalesce,        // (E {"," E})
  kTextSearch,      // (A "IN or ," P)
  kPrimary,         // (P)
};

struct TFunctionEntry {
  std::string_view Name;
  TExpOperatorCode Code;
  TFunctionForm Form;
  std::string_view Separator;  // K of a kTwo form
  TFieldDataType DataType;     // preset result type, 0 for none
  uint32_t ValueSize;          // preset value size, 0 for none
};

// Every entry, in the order the names are tested.
std::span<const TFunctionEntry> FunctionTable();

// The entry named `name` (ignoring case under the engine's name
// comparison), null when none. `ascii` tells that `name` is printable ASCII.
const TFunctionEntry* FindFunction(std::string_view name, bool ascii);

}  // namespace engine
