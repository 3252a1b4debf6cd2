// Result values of a sqllogictest query: their printed form, the sort
// modes, the digest of a long result and the comparison with the expected
// lines.
//
// Printed forms by type letter: NULL is "NULL" for every letter; I prints
// an integer in decimal (a real truncated toward zero, saturating; a text's
// leading integer); R prints "%.3f"; T prints a text with every byte
// outside 0x20..0x7e as '@' and the empty text as "(empty)", an integer in
// decimal and a real as "%.15g" (with ".0" when that looks integral).
//
// A result of more than `threshold` values (threshold > 0) is the single
// line "<n> values hashing to <md5>", the MD5 in lower-case hex of every
// printed value followed by "\n", in sorted order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/tools/slt_script.h"

namespace engine::slt {

struct Value {
  enum class Kind : uint8_t { kNull, kInteger, kReal, kText };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;

  static Value Null() { return Value{}; }
  static Value Integer(int64_t v) { return Value{Kind::kInteger, v, 0, {}}; }
  static Value Real(double v) { return Value{Kind::kReal, 0, v, {}}; }
  static Value Text(std::string v) { return Value{Kind::kText, 0, 0, std::move(v)}; }
};

std::string FormatValue(const Value& value, char type);

// Orders the printed values (row after row, `columns` per row): rowsort
// sorts the rows, comparing value by value by bytes; valuesort sorts every
// value on its own; nosort keeps them.
void SortValues(std::vector<std::string>& values, size_t columns, SortMode mode);

// The MD5 of every value followed by "\n", as 32 lower-case hex digits.
std::string HashValues(const std::vector<std::string>& values);

// The lines a result prints as: one value per line, or the digest line
// when there are more than `threshold` values (threshold > 0).
std::vector<std::string> ResultLines(const std::vector<std::string>& values, uint32_t threshold);

// Whether the sorted values match the expected lines: one value per line,
// the digest line, or one row per line with its values separated by
// single spaces.
bool ResultMatches(const std::vector<std::string>& expected, const std::vector<std::string>& values, size_t columns);

}  // namespace engine::slt
