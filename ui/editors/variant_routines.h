// Routines over the platform's typed variant that the editors compare,
// test and stream their values with.
//
// Tagged variant stream format: one tag byte, then a little-endian payload.
//   0 null                     (none)                    -> null
//   1 list                     integer item (tag 2/3/4/19 with payload)
//                              giving the count N, then N tagged variants
//                                                        -> array 0..N-1
//   2 8-bit integer            1 byte, signed            -> type 16
//   3 16-bit integer           2 bytes, signed           -> type 2
//   4 32-bit integer           4 bytes, signed           -> type 3
//   5 extended                 10 bytes, x87 80-bit      -> type 5
//   6 short byte string        1-byte length, bytes      -> type 256
//   8 false / 9 true           (none)                    -> type 11
//  12 long byte string         4-byte length, bytes      -> type 256
//  13 empty                    (none)                    -> empty
//  15 single                   4 bytes                   -> type 4
//  16 currency                 8 bytes, value * 10000    -> type 6
//  17 date                     8-byte double             -> type 7
//  18 wide string              4-byte count, 2 bytes per character
//                                                        -> type 8
//  19 64-bit integer           8 bytes                   -> type 20
// Integers go with the smallest of tags 2, 3, 4, 19 that holds them; time
// stamps as dates; every other type (BCD among them) as its text.
//
// Reading bounds every count and length by the bytes the stream has left
// and nests lists at most kMaxVariantNesting deep; a bad tag, count or
// length raises EReadError "Stream read error". A short stream raises the
// stream's own error; nothing read so far is rolled back.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/stream.h"
#include "platform/classlib/typed_variant.h"

namespace ui::editors {

using platform::classlib::TStream;
using platform::classlib::TypedVariant;

inline constexpr int kMaxVariantNesting = 64;

// -1, 0 or 1; never raises. Arrays: by high bound first, then element by
// element from index 0; an array sorts after any scalar. Scalars: empty
// first, then (when not equal) null, then by the platform's less-than.
// Values the platform cannot compare are ordered by kind (numbers and
// dates, strings, the rest) and then by type code, so the result is a
// strict weak order over any set of values.
int CompareVariants(const TypedVariant& a, const TypedVariant& b);
bool VariantsEqual(const TypedVariant& a, const TypedVariant& b);
// As VariantsEqual, but a boolean against a non-null value compares as the
// byte strings of both ("True" equals a boolean true).
bool VariantsSameValue(const TypedVariant& a, const TypedVariant& b);
bool IsDateVarType(uint16_t vtype);
bool VariantIsDate(const TypedVariant& v);
bool VariantIsNumeric(const TypedVariant& v);
bool VariantIsNullOrEmptyText(const TypedVariant& v);

TypedVariant ReadVariantFromStream(TStream& stream);
// Raises EWriteError "Stream write error" for arrays of more than one
// dimension and values without a text form.
void WriteVariantToStream(TStream& stream, const TypedVariant& value);

// 32-bit length, then the bytes (the length is bounded by the bytes left).
std::string ReadByteString(TStream& stream);
void WriteByteString(TStream& stream, const std::string& text);
// 32-bit character count, then two bytes per character.
std::u16string ReadWideText(TStream& stream);
void WriteWideText(TStream& stream, const std::u16string& text);

// The typed pairs: little-endian, whole-buffer reads and writes.
bool ReadBooleanFromStream(TStream& stream);
void WriteBooleanToStream(TStream& stream, bool value);
uint8_t ReadByteFromStream(TStream& stream);
void WriteByteToStream(TStream& stream, uint8_t value);
uint16_t ReadWordFromStream(TStream& stream);
void WriteWordToStream(TStream& stream, uint16_t value);
char16_t ReadWideCharFromStream(TStream& stream);
void WriteWideCharToStream(TStream& stream, char16_t value);
int32_t ReadIntegerFromStream(TStream& stream);
void WriteIntegerToStream(TStream& stream, int32_t value);
int64_t ReadInt64FromStream(TStream& stream);
void WriteInt64ToStream(TStream& stream, int64_t value);
int64_t ReadCurrencyFromStream(TStream& stream);  // the value times 10000
void WriteCurrencyToStream(TStream& stream, int64_t scaled);
double ReadDoubleFromStream(TStream& stream);
void WriteDoubleToStream(TStream& stream, double value);
double ReadExtendedFromStream(TStream& stream);
void WriteExtendedToStream(TStream& stream, double value);

void StartVariantRoutinesUnit();
void StopVariantRoutinesUnit();

}  // namespace ui::editors
