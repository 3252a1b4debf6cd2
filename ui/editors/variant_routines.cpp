/*
 * Orders variants against one another and moves them to and from a binary stream. In the tagged
 * form a value starts with one byte that tells the reader which payload follows, and lists recurse
 * through WriteTagged and ReadTagged, which share one depth limit. The untagged helpers further
 * down write bare payloads, so a reader must call the matching routines in the same order. Lengths
 * and counts taken from a stream are checked against the bytes left in it before memory is sized
 * by them.
 */
#include "ui/editors/variant_routines.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/unit_counter.h"

namespace ui::editors {

namespace pc = platform::classlib;

namespace {

// Touched only by the start and stop functions at the end; the compare and stream routines never
// consult it.
platform::UnitCounter variant_routines_unit_counter;

// These numbers are the stored format: changing one makes existing streams unreadable. A byte that
// is not listed here, such as 7 or 10, makes ReadTagged raise EReadError.
enum : uint8_t {
  kTagNull = 0,
  kTagList = 1,
  kTagInt8 = 2,
  kTagInt16 = 3,
  kTagInt32 = 4,
  kTagExtended = 5,
  kTagShortString = 6,
  kTagFalse = 8,
  kTagTrue = 9,
  kTagLongString = 12,
  kTagEmpty = 13,
  kTagSingle = 15,
  kTagCurrency = 16,
  kTagDate = 17,
  kTagWideString = 18,
  kTagInt64 = 19,
};

// Boolean counts as a number here, dates do not. The range tests depend on the order of the
// platform's type codes.
bool IsNumericType(uint16_t t) {
  return (t >= pc::varSmallint && t <= pc::varCurrency) || t == pc::varBoolean ||
         (t >= pc::varShortInt && t <= pc::varInt64) || t == pc::varFMTBcd;
}

// Kind rank of values the platform cannot compare with one another:
// numbers and dates, strings, the rest.
int KindRank(uint16_t t) {
  // Dates share the rank of numbers, so a date against a double still reaches the platform's
  // comparison instead of being ordered by kind.
  if (IsNumericType(t) || t == pc::varDate || t == pc::varSQLTimeStamp) return 0;
  if (t == pc::varString || t == pc::varOleStr) return 1;
  return 2;
}

// Gives a sort order without raising EVariantError: Empty comes before Null, Null before any other
// value, then the kind rank decides, and only values of equal rank are compared by content.
int CompareScalars(const TypedVariant& a, const TypedVariant& b) {
  if (a.IsEmpty()) return b.IsEmpty() ? 0 : -1;
  if (b.IsEmpty()) return 1;
  if (a.IsNull()) return b.IsNull() ? 0 : -1;
  if (b.IsNull()) return 1;
  // Values of different kinds never compare on the platform; ordering them
  // here spares the raised error on the common path.
  const int ra = KindRank(a.VType()), rb = KindRank(b.VType());
  if (ra != rb) return ra < rb ? -1 : 1;
  try {
    if (pc::VarEqual(a, b)) return 0;
    return pc::VarLess(a, b) ? -1 : 1;
  } catch (const pc::EVariantError&) {
    // Equal rank does not guarantee that the platform can compare the pair. The type codes then
    // decide, so two values of the same type that cannot be compared count as equal.
    return a.VType() < b.VType() ? -1 : (a.VType() > b.VType() ? 1 : 0);
  }
}

// Elements reserved up front when a list is read.
constexpr int64_t kListReserve = 256;

// A position beyond the end counts as nothing left, so the length checks built on this never see a
// negative number.
int64_t BytesLeft(TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  return left < 0 ? 0 : left;
}

// Picks the narrowest tag that holds the value, so the original integer type is not kept: an
// Integer 5 comes back as a ShortInt, and a Byte 200, being above 127, is written as tag 3 with
// bytes C8 00 and comes back as a Smallint.
void WriteInteger64(TStream& stream, int64_t v) {
  uint8_t buf[9];
  size_t n;
  if (v >= INT8_MIN && v <= INT8_MAX) {
    buf[0] = kTagInt8;
    buf[1] = static_cast<uint8_t>(static_cast<int8_t>(v));
    n = 2;
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    buf[0] = kTagInt16;
    platform::StoreLE16(buf + 1, static_cast<uint16_t>(static_cast<int16_t>(v)));
    n = 3;
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    buf[0] = kTagInt32;
    platform::StoreLE32(buf + 1, static_cast<uint32_t>(static_cast<int32_t>(v)));
    n = 5;
  } else {
    buf[0] = kTagInt64;
    platform::StoreLE64(buf + 1, static_cast<uint64_t>(v));
    n = 9;
  }
  stream.WriteBuffer(buf, static_cast<int64_t>(n));
}

void WriteBytes(TStream& stream, const std::string& s) {
  // One length byte reaches up to 255. A text of 256 bytes takes the long form, with tag 12 and
  // the length as 00 01 00 00.
  if (s.size() <= 255) {
    const uint8_t head[2] = {kTagShortString, static_cast<uint8_t>(s.size())};
    stream.WriteBuffer(head, 2);
  } else {
    // The length field has 32 bits; testing before the header goes out leaves the stream untouched
    // when the text is refused.
    if (s.size() > UINT32_MAX) throw pc::EWriteError();
    uint8_t head[5] = {kTagLongString};
    platform::StoreLE32(head + 1, static_cast<uint32_t>(s.size()));
    stream.WriteBuffer(head, 5);
  }
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

// Writes one value and, for an array, its elements by recursion. The depth is 0 for the outermost
// value and grows by one per list.
void WriteTagged(TStream& stream, const TypedVariant& v, int depth) {
  const uint16_t t = v.VType() & pc::varTypeMask;
  if (v.IsArray()) {
    // The limit equals the one in ReadTagged, so a nesting accepted here is also accepted on
    // reading. An inner array that is refused raises after the outer list headers have already
    // been written.
    if (v.DimCount() != 1 || depth >= kMaxVariantNesting) throw pc::EWriteError();
    const uint8_t tag = kTagList;
    stream.WriteBuffer(&tag, 1);
    // Only the element count is stored, not the bounds: an array from 1 to 3 writes 3 - 1 + 1 = 3.
    WriteInteger64(stream, static_cast<int64_t>(v.HighBound()) - v.LowBound() + 1);
    for (const TypedVariant& e : v.Elements()) WriteTagged(stream, e, depth + 1);
    return;
  }
  uint8_t tag;
  switch (t) {
    case pc::varNull: tag = kTagNull; stream.WriteBuffer(&tag, 1); return;
    case pc::varEmpty: tag = kTagEmpty; stream.WriteBuffer(&tag, 1); return;
    case pc::varBoolean:
      // The tag itself carries the value, with no payload after it; any nonzero raw value becomes
      // true.
      tag = v.RawInt() != 0 ? kTagTrue : kTagFalse;
      stream.WriteBuffer(&tag, 1);
      return;
    case pc::varSmallint:
    case pc::varInteger:
    case pc::varShortInt:
    case pc::varByte:
    case pc::varWord:
    case pc::varLongWord:
    case pc::varInt64: WriteInteger64(stream, v.RawInt()); return;
    case pc::varDouble: {
      // One tag byte plus the ten bytes of an extended. The reader narrows it back to a double.
      uint8_t buf[11] = {kTagExtended};
      pc::DoubleToExtended(v.RawReal(), buf + 1);
      stream.WriteBuffer(buf, 11);
      return;
    }
    case pc::varSingle: {
      uint8_t buf[5] = {kTagSingle};
      platform::StoreLE32(buf + 1, std::bit_cast<uint32_t>(static_cast<float>(v.RawReal())));
      stream.WriteBuffer(buf, 5);
      return;
    }
    case pc::varCurrency: {
      uint8_t buf[9] = {kTagCurrency};
      // The raw scaled integer is stored as it is, so no rounding through floating point takes
      // place.
      platform::StoreLE64(buf + 1, static_cast<uint64_t>(v.RawInt()));
      stream.WriteBuffer(buf, 9);
      return;
    }
    case pc::varDate:
    case pc::varSQLTimeStamp: {
      // Both kinds share the date tag, so an SQL timestamp is read back as a plain date variant.
      const double dt = t == pc::varDate ? v.RawReal() : pc::SQLTimeStampToDateTime(v.RawTimeStamp());
      uint8_t buf[9] = {kTagDate};
      platform::StoreLEDouble(buf + 1, dt);
      stream.WriteBuffer(buf, 9);
      return;
    }
    case pc::varOleStr: {
      const std::u16string& w = v.RawWide();
      tag = kTagWideString;
      stream.WriteBuffer(&tag, 1);
      WriteWideText(stream, w);
      return;
    }
    case pc::varString: WriteBytes(stream, v.RawString()); return;
    default: {
      // Types without a tag of their own, such as varFMTBcd, are stored as text and come back as
      // strings. A failed conversion is turned into EWriteError, and since the text is made first,
      // nothing of this value has been written by then.
      std::string text;
      try {
        text = pc::VarToText(v);
      } catch (const pc::EVariantError&) {
        throw pc::EWriteError();
      }
      WriteBytes(stream, text);
    }
  }
}

// Reads a 32-bit count of items, each `unit` bytes wide, and refuses it when the stream cannot
// hold that many.
uint32_t ReadLength(TStream& stream, int64_t unit) {
  uint8_t buf[4];
  stream.ReadBuffer(buf, 4);
  const uint32_t n = platform::LoadLE32(buf);
  // The product is formed in 64 bits, so even the largest count times two cannot wrap. A count of
  // 10 with unit 2 needs 20 bytes left.
  if (static_cast<int64_t>(n) * unit > BytesLeft(stream)) throw pc::EReadError();
  return n;
}

// Reads `n` bytes. Large texts grow chunk by chunk, so memory follows the
// bytes the stream actually delivers, not the length it announced.
std::string ReadBytes(TStream& stream, uint64_t n) {
  constexpr uint64_t kChunk = uint64_t{1} << 20;
  std::string s;
  s.resize(static_cast<size_t>(std::min(n, kChunk)));
  if (!s.empty()) stream.ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
  while (s.size() < n) {
    const size_t done = s.size();
    // Each step at most doubles the text, but may always be a full chunk. For 5 MiB the size goes
    // 1, 2, 4, 5 MiB.
    const size_t more = static_cast<size_t>(std::min<uint64_t>(n - done, std::max<uint64_t>(kChunk, done)));
    s.resize(done + more);
    stream.ReadBuffer(s.data() + done, static_cast<int64_t>(more));
  }
  return s;
}

// Counterpart of WriteTagged: the tag alone decides the type of the result. It leaves the stream
// just behind the value, which is what lets list elements follow one another without separators.
TypedVariant ReadTagged(TStream& stream, int depth) {
  uint8_t tag;
  stream.ReadBuffer(&tag, 1);
  // Ten bytes fit the largest fixed payload, the extended; texts and lists do not pass through
  // this buffer.
  uint8_t buf[10];
  switch (tag) {
    case kTagNull: return TypedVariant::Null();
    case kTagEmpty: return TypedVariant();
    case kTagFalse: return TypedVariant::Boolean(false);
    case kTagTrue: return TypedVariant::Boolean(true);
    case kTagInt8: stream.ReadBuffer(buf, 1); return TypedVariant::ShortInt(static_cast<int8_t>(buf[0]));
    case kTagInt16:
      stream.ReadBuffer(buf, 2);
      return TypedVariant::Smallint(static_cast<int16_t>(platform::LoadLE16(buf)));
    case kTagInt32:
      stream.ReadBuffer(buf, 4);
      return TypedVariant::Integer(static_cast<int32_t>(platform::LoadLE32(buf)));
    case kTagInt64:
      stream.ReadBuffer(buf, 8);
      return TypedVariant::Int64(static_cast<int64_t>(platform::LoadLE64(buf)));
    case kTagExtended: stream.ReadBuffer(buf, 10); return TypedVariant::Double(pc::ExtendedToDouble(buf));
    case kTagSingle:
      stream.ReadBuffer(buf, 4);
      return TypedVariant::Single(std::bit_cast<float>(platform::LoadLE32(buf)));
    case kTagCurrency:
      stream.ReadBuffer(buf, 8);
      return TypedVariant::Currency(static_cast<int64_t>(platform::LoadLE64(buf)));
    case kTagDate: stream.ReadBuffer(buf, 8); return TypedVariant::Date(platform::LoadLEDouble(buf));
    case kTagShortString: {
      stream.ReadBuffer(buf, 1);
      if (buf[0] > BytesLeft(stream)) throw pc::EReadError();
      return TypedVariant::String(ReadBytes(stream, buf[0]));
    }
    case kTagLongString: return TypedVariant::String(ReadBytes(stream, ReadLength(stream, 1)));
    case kTagWideString: return TypedVariant::WideString(ReadWideText(stream));
    case kTagList: {
      if (depth >= kMaxVariantNesting) throw pc::EReadError();
      const TypedVariant count_item = ReadTagged(stream, kMaxVariantNesting);  // no list allowed here
      const uint16_t ct = count_item.VType();
      // These four types are what the integer tags produce, the same ones WriteInteger64 uses for
      // the count. RawInt is therefore read only from an integer item.
      if (ct != pc::varShortInt && ct != pc::varSmallint && ct != pc::varInteger && ct != pc::varInt64) {
        throw pc::EReadError();
      }
      const int64_t count = count_item.RawInt();
      // Every element takes at least its tag byte. An element in memory is
      // many times its one byte on the stream, and nested lists each claim
      // the rest of it: reserve only a little up front and let the vector
      // grow with the elements actually read.
      if (count < 0 || count > BytesLeft(stream)) throw pc::EReadError();
      std::vector<TypedVariant> elements;
      // A count of 3 reserves 3 elements, a count of 1000 reserves 256.
      elements.reserve(static_cast<size_t>(std::min<int64_t>(count, kListReserve)));
      for (int64_t i = 0; i < count; ++i) elements.push_back(ReadTagged(stream, depth + 1));
      return TypedVariant::Array(std::move(elements), 0);
    }
    default: throw pc::EReadError();
  }
}

}  // namespace

// Arrays sort after all scalars. Two arrays are ordered by high bound first, and only with equal
// high bounds by their first differing element, so a shorter array precedes a longer one whatever
// it contains.
int CompareVariants(const TypedVariant& a, const TypedVariant& b) {
  const bool aa = a.IsArray(), ba = b.IsArray();
  if (aa && ba) {
    // An array with more than one dimension takes -1 as its high bound. It thus sorts before a
    // one-dimensional array that reaches index 0, and two such arrays compare equal without a look
    // at their elements.
    const int64_t ha = a.DimCount() == 1 ? a.HighBound() : -1, hb = b.DimCount() == 1 ? b.HighBound() : -1;
    if (ha != hb) return ha < hb ? -1 : 1;
    if (a.DimCount() != 1) return 0;
    const auto& ea = a.Elements();
    const auto& eb = b.Elements();
    // Indexes from 0 up to the high bound, whatever the low bound: the
    // element at index i is the (i - low)th; indexes below the low bound
    // hold nothing and compare as empty.
    for (int64_t i = 0; i <= ha; ++i) {
      // For example, bounds 1 to 2 holding 5, 6 equal bounds 0 to 2 holding Empty, 5, 6: at i = 0
      // the first gives -1 and so the empty value, and from i = 1 on the elements match.
      const int64_t ia = i - a.LowBound(), ib = i - b.LowBound();
      // Must live as long as x and y, which may refer to it.
      const TypedVariant empty;
      const TypedVariant& x = ia >= 0 && ia < static_cast<int64_t>(ea.size()) ? ea[static_cast<size_t>(ia)] : empty;
      const TypedVariant& y = ib >= 0 && ib < static_cast<int64_t>(eb.size()) ? eb[static_cast<size_t>(ib)] : empty;
      const int r = CompareVariants(x, y);
      if (r != 0) return r;
    }
    return 0;
  }
  if (aa) return 1;
  if (ba) return -1;
  return CompareScalars(a, b);
}

bool VariantsEqual(const TypedVariant& a, const TypedVariant& b) { return CompareVariants(a, b) == 0; }

// Differs from VariantsEqual when either side is a Boolean and neither is Null: both are then
// compared as strings, not as numbers. A value that cannot be cast to a string is simply not the
// same. Null against a Boolean takes the ordinary path and is unequal.
bool VariantsSameValue(const TypedVariant& a, const TypedVariant& b) {
  if (!a.IsNull() && !b.IsNull() && (a.VType() == pc::varBoolean || b.VType() == pc::varBoolean)) {
    try {
      return pc::VarEqual(pc::VarAsType(a, pc::varString), pc::VarAsType(b, pc::varString));
    } catch (const pc::EVariantError&) {
      return false;
    }
  }
  return VariantsEqual(a, b);
}

bool IsDateVarType(uint16_t vtype) { return vtype == pc::varDate || vtype == pc::varSQLTimeStamp; }
bool VariantIsDate(const TypedVariant& v) { return IsDateVarType(v.VType()); }

// True for a Boolean and false for a date, following IsNumericType.
bool VariantIsNumeric(const TypedVariant& v) { return IsNumericType(v.VType()); }

// An Empty variant answers false: only Null and strings of length zero count, and a string of
// blanks does not.
bool VariantIsNullOrEmptyText(const TypedVariant& v) {
  if (v.IsNull()) return true;
  if (v.VType() == pc::varString) return v.RawString().empty();
  if (v.VType() == pc::varOleStr) return v.RawWide().empty();
  return false;
}

TypedVariant ReadVariantFromStream(TStream& stream) { return ReadTagged(stream, 0); }
void WriteVariantToStream(TStream& stream, const TypedVariant& value) { WriteTagged(stream, value, 0); }

// Same layout as a long string in the tagged form, but without the tag byte.
std::string ReadByteString(TStream& stream) { return ReadBytes(stream, ReadLength(stream, 1)); }
void WriteByteString(TStream& stream, const std::string& text) {
  if (text.size() > UINT32_MAX) throw pc::EWriteError();
  // The cast keeps the bit pattern, so a length above the signed range survives: 3000000000 passes
  // through as a negative number, and ReadLength loads it as unsigned again.
  WriteIntegerToStream(stream, static_cast<int32_t>(text.size()));
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// The stored length counts 16-bit units, not bytes, hence the unit of 2 in the check and the
// doubling for the read.
std::u16string ReadWideText(TStream& stream) {
  const uint32_t n = ReadLength(stream, 2);
  const std::string raw = ReadBytes(stream, uint64_t{n} * 2);
  std::u16string w(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) w[i] = static_cast<char16_t>(platform::LoadLE16(raw.data() + 2 * i));
  return w;
}
void WriteWideText(TStream& stream, const std::u16string& text) {
  // This bound keeps the byte size, twice the unit count, within 32 bits: 2147483647 units make
  // 4294967294 bytes.
  if (text.size() > UINT32_MAX / 2) throw pc::EWriteError();
  std::string raw(text.size() * 2, '\0');
  // Storing unit by unit fixes the byte order on the stream whatever the host uses.
  for (size_t i = 0; i < text.size(); ++i) platform::StoreLE16(raw.data() + 2 * i, text[i]);
  WriteIntegerToStream(stream, static_cast<int32_t>(text.size()));
  stream.WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
}

// Any nonzero byte reads as true, while writing produces only 0 or 1.
bool ReadBooleanFromStream(TStream& stream) { return ReadByteFromStream(stream) != 0; }
void WriteBooleanToStream(TStream& stream, bool value) { WriteByteToStream(stream, value ? 1 : 0); }
uint8_t ReadByteFromStream(TStream& stream) {
  uint8_t b;
  stream.ReadBuffer(&b, 1);
  return b;
}
void WriteByteToStream(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }
uint16_t ReadWordFromStream(TStream& stream) {
  uint8_t b[2];
  stream.ReadBuffer(b, 2);
  return platform::LoadLE16(b);
}
void WriteWordToStream(TStream& stream, uint16_t value) {
  uint8_t b[2];
  platform::StoreLE16(b, value);
  stream.WriteBuffer(b, 2);
}
char16_t ReadWideCharFromStream(TStream& stream) { return static_cast<char16_t>(ReadWordFromStream(stream)); }
void WriteWideCharToStream(TStream& stream, char16_t value) { WriteWordToStream(stream, value); }
int32_t ReadIntegerFromStream(TStream& stream) {
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  return static_cast<int32_t>(platform::LoadLE32(b));
}
// Negative values go out in two's complement: -2 becomes FE FF FF FF.
void WriteIntegerToStream(TStream& stream, int32_t value) {
  uint8_t b[4];
  platform::StoreLE32(b, static_cast<uint32_t>(value));
  stream.WriteBuffer(b, 4);
}
int64_t ReadInt64FromStream(TStream& stream) {
  uint8_t b[8];
  stream.ReadBuffer(b, 8);
  return static_cast<int64_t>(platform::LoadLE64(b));
}
void WriteInt64ToStream(TStream& stream, int64_t value) {
  uint8_t b[8];
  platform::StoreLE64(b, static_cast<uint64_t>(value));
  stream.WriteBuffer(b, 8);
}
// Works on the scaled integer behind a currency value, not on the amount itself; scaling is left
// to the caller.
int64_t ReadCurrencyFromStream(TStream& stream) { return ReadInt64FromStream(stream); }
void WriteCurrencyToStream(TStream& stream, int64_t scaled) { WriteInt64ToStream(stream, scaled); }
double ReadDoubleFromStream(TStream& stream) {
  uint8_t b[8];
  stream.ReadBuffer(b, 8);
  return platform::LoadLEDouble(b);
}
void WriteDoubleToStream(TStream& stream, double value) {
  uint8_t b[8];
  platform::StoreLEDouble(b, value);
  stream.WriteBuffer(b, 8);
}
// Takes ten bytes, not eight, so it must be paired with WriteExtendedToStream and not with the
// double routines. The result has only double precision.
double ReadExtendedFromStream(TStream& stream) {
  uint8_t b[10];
  stream.ReadBuffer(b, 10);
  return pc::ExtendedToDouble(b);
}
void WriteExtendedToStream(TStream& stream, double value) {
  uint8_t b[10];
  pc::DoubleToExtended(value, b);
  stream.WriteBuffer(b, 10);
}

void StartVariantRoutinesUnit() { variant_routines_unit_counter.Start(); }
void StopVariantRoutinesUnit() { variant_routines_unit_counter.Stop(); }

}  // namespace ui::editors
