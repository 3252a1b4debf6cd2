// The engine's one value conversion: a typed value in a caller's buffer
// turned, in place, into the same value of another data type. The
// evaluator assigns and combines values with it; cursors and SQL store
// values into fields and parameters with it. Value forms: value_buffer.h.
//
// ConvertDataValue never raises. A conversion that cannot be made leaves a
// zero value (an empty string for a string target) and returns false;
// callers decide what that means (the evaluator makes the value NULL).
//
// Rules, in order:
//  1. Same type: only a string changes: a source longer than the target
//     size is cut to target size - 1 characters. True. (A BCD keeps its own
//     scale.)
//  2. A BLOB source, or an unknown source type: nothing changes. True.
//  3. A bytes or varbytes source: to a BLOB the buffer is zeroed over the
//     target size and the result is false; to anything else the bytes stay
//     and are read as the target type, the byte at target size - 1 zeroed
//     when the source is longer, the bytes past a shorter source zeroed up
//     to the target size; a string target always ends with a zero inside
//     its size. True.
//  4. Every other source is read (never past its size) and converted:
//       string ->   date, time, timestamp: the engine's fixed text forms;
//                   boolean: "TRUE"/"FALSE" in any case, giving 1 or 0;
//                   smallint, integer, word: a 32-bit decimal integer, the
//                   low 16 bits kept for smallint and word; largeint: a
//                   64-bit decimal integer; float: the engine's number form;
//                   BCD: a currency text with the process-wide decimal
//                   separator, at the target scale; bytes: its bytes,
//                   zero-padded. Texts are cut to 255 characters before a
//                   date, time, timestamp, boolean or float is read.
//       date ->     string "yyyy-mm-dd"; timestamp at midnight; bytes
//       time ->     string (24-hour form); timestamp on today's local date;
//                   bytes
//       timestamp -> string (rounded to the millisecond); its date; its
//                   time; bytes
//       boolean ->  string "True"/"False"; integers and float 1 or 0; BCD 1
//                   or 0; bytes
//       smallint, integer, word, largeint ->
//                   decimal string; boolean -1 for non-zero; the other
//                   integers sign- or zero-extended and cut to the target
//                   width (wrapping); float; BCD (false outside the currency
//                   range); bytes
//       float ->    string (the engine's number form); boolean -1 for
//                   non-zero; integers cut toward zero, then to the target
//                   width (false for NaN or beyond 64 bits); BCD of the
//                   value times 10,000 rounded half to even (false beyond
//                   the currency range); bytes
//       BCD ->      string with the process-wide decimal separator and no
//                   trailing zeros; boolean -1 for non-zero; float; integers
//                   cut toward zero, then to the target width; bytes
//     A bytes target takes the smaller of source and target size, zeroed
//     beyond. Every other pair (anything to BLOB, dates and times to numbers
//     or to each other beyond the rows above, numbers to dates) zeroes the
//     buffer over the target size and gives false.
//
// The buffer holds `capacity` bytes: nothing is read or written beyond it
// (with a capacity of 0 the buffer may be null).
// A non-string result is written over the target size (at most its form's
// width); a string result whole with its terminator, cut to fit the
// capacity. Sizes of strings count the terminator.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expressions/data_types.h"

namespace engine {

bool ConvertDataValue(TFieldDataType source_type, uint32_t source_size, uint8_t source_scale,
                      TFieldDataType target_type, uint32_t target_size, uint8_t target_scale, void* buffer,
                      uint32_t capacity);

// The range of an integer column type (smallint, integer, word, largeint)
// and its name in SQL; false for any other type.
struct IntegerTypeRange {
  int64_t lowest = 0;
  int64_t highest = 0;
  const char* name = "";
};
bool GetIntegerTypeRange(TFieldDataType type, IntegerTypeRange& range);

// Whether the value of `source_type` in `buffer` (`source_size` bytes),
// stored into the integer type `target_type`, keeps its number: an
// integer, a float or BCD cut toward zero, or a text holding a whole
// number must lie within the target's range. Anything else (another
// target, a text that is not a whole number, booleans, dates) is not
// judged here: true. `shown` receives the value as text when false.
bool FitsIntegerType(TFieldDataType source_type, uint32_t source_size, const void* buffer,
                     TFieldDataType target_type, std::string& shown);

// A boolean word as stored by the operators: 0 stays 0, anything else is 1.
constexpr uint16_t NormalizeBoolean(uint16_t value) { return value == 0 ? 0 : 1; }

// -1, 0 or 1 by the sign of `value`.
constexpr int32_t CompareResultSign(int64_t value) { return (value > 0) - (value < 0); }

}  // namespace engine
