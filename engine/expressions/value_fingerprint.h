// Fingerprints of values under the evaluator's equality, so that a hash
// table can find the values equal to a given one without comparing it
// with every value.
//
// Contract: two non-NULL values a and b whose types have the same class
// (not kNone) under `locale`, and that the evaluator's = calls equal
// (ApplyBinaryOperator, or CompareTextValues over whole texts with case
// counted, under `locale`), have the same fingerprint. The converse does
// not hold: different values may share a fingerprint, so a caller still
// compares each value a fingerprint finds. Values of different classes
// are never compared through fingerprints (the evaluator may still call
// them equal: a boolean and an integer, say).
//
// Classes: the integer types and floats are numbers (an integer equals
// the float of the same value); dates and timestamps lie on one time line
// (a date at its midnight); times; booleans (by being zero or not); texts
// (kTypeString) only where texts compare by their bytes (locale 0). Kept
// out (kNone), as their equality is not one of bytes or numbers that this
// function can reproduce without doubt: decimals (equal values in
// different digits), texts under a collation (which ignores marks), BLOBs
// and memos, bytes and anything else.
//
// A value is read as the evaluator holds it, which is also how a record
// holds a field after its presence byte: `value` points at the value
// bytes, `size` bytes readable (a text ends at its first zero byte within
// them). NULL has no fingerprint: the evaluator's = calls two NULLs equal
// and a NULL equal to nothing else, which callers keep apart. Pure
// functions; thread-safe.
#pragma once

#include <cstdint>

#include "engine/expressions/data_types.h"

namespace engine {

enum class TEqualityClass : uint8_t { kNone, kNumber, kTimeline, kTime, kBoolean, kText };

TEqualityClass EqualityClassOf(TFieldDataType type, uint32_t locale);

// The fingerprint of a non-NULL value of `type` (whose class is not kNone).
uint64_t EqualityFingerprint(TFieldDataType type, const uint8_t* value, uint32_t size);

}  // namespace engine
