/*
 * Checks the conversion of stored values from one field type to another, which happens in place in
 * a single buffer. A table row gives the source bytes, the target and the expected outcome;
 * Convert runs it in a heap buffer of chosen capacity, and Render turns the stored result into
 * text, so that one string comparison serves all types. Further tests cover small and empty
 * buffers, leftover bytes, today's date and the decimal separator, a process-wide setting that has
 * to be put back afterwards. The last ones check the numeric readers and the boolean and sign
 * helpers directly.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/text/format_settings.h"
#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/number_text.h"
#include "platform/clock.h"

namespace engine {
namespace {

// A value as it lies in a buffer. The length of bytes is also what is passed as the source size.
struct Source {
  TFieldDataType type;
  std::vector<uint8_t> bytes;
};

// Copies the value in the machine's own byte order, and its C++ type decides how many bytes are
// stored. The short helpers below fix that type: W(5) stores two bytes and L(5) eight, where a
// bare literal would store an int.
template <typename T>
Source Of(TFieldDataType type, T value) {
  Source s{type, std::vector<uint8_t>(sizeof value)};
  std::memcpy(s.bytes.data(), &value, sizeof value);
  return s;
}
// The terminating zero belongs to the value: S("abc") is 4 bytes long.
Source S(const std::string& text) { return {kTypeString, std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1)}; }
// Takes the bytes as they are and adds no terminating zero, which allows malformed values and
// texts that fill their whole size.
Source Raw(TFieldDataType type, std::vector<uint8_t> bytes) { return {type, std::move(bytes)}; }
Source D(int32_t day) { return Of(kTypeDate, day); }
Source T(int32_t ms) { return Of(kTypeTime, ms); }
Source TS(double value) { return Of(kTypeTimestamp, value); }
Source B(uint16_t word) { return Of(kTypeBoolean, word); }
Source SI(int16_t value) { return Of(kTypeSmallInt, value); }
Source I(int32_t value) { return Of(kTypeInteger, value); }
Source W(uint16_t value) { return Of(kTypeWord, value); }
Source L(int64_t value) { return Of(kTypeLargeInt, value); }
Source F(double value) { return Of(kTypeFloat, value); }
Source C(Currency value, uint8_t scale) {
  Source s{kTypeBcd, std::vector<uint8_t>(kBcdValueSize)};
  EXPECT_TRUE(StoreBcdCurrency(s.bytes.data(), value, scale));
  return s;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out += ' ';
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// different finite values never look alike: 1500.0 gives "1500". It adds no terminating zero, so
// the end comes from the returned pointer.
std::string Shortest(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The converted value as text, read the way its target type is stored.
std::string Render(TFieldDataType type, const uint8_t* p, uint32_t size) {
  switch (type) {
    case kTypeString: {
      std::string out;
      // Stops at the first zero or at the size, whichever comes first, so a text that fills its
      // size without a terminator is still shown. Unprintable bytes appear as hex: the byte 7
      // becomes \x07.
      for (size_t i = 0; i < size && p[i] != 0; ++i) {
        if (p[i] >= 32 && p[i] < 127) {
          out += static_cast<char>(p[i]);
        } else {
          out += "\\x" + Hex(p + i, 1);
        }
      }
      return out;
    }
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger: return std::to_string(LoadValue<int32_t>(p));
    case kTypeBoolean:
    case kTypeWord: return std::to_string(LoadValue<uint16_t>(p));
    case kTypeSmallInt: return std::to_string(LoadValue<int16_t>(p));
    case kTypeLargeInt: return std::to_string(LoadValue<int64_t>(p));
    case kTypeFloat:
    case kTypeTimestamp: return Shortest(LoadValue<double>(p));
    case kTypeBcd: {
      // Keeps the cleared value of a failed conversion apart from a stored number 0, which carries
      // a scale: F(0.000025) at scale 4 succeeds as "0/4", while a failure reads "zero".
      if (std::all_of(p, p + kBcdValueSize, [](uint8_t b) { return b == 0; })) return "zero";
      Currency value = 0;
      if (!LoadBcdCurrency(p, value)) return "bad";
      // The scale is taken from the low six bits of the second byte and shown after a slash, as in
      // "1.25/2", so a right number with a wrong scale still fails.
      return CurrToEngineStr(value) + "/" + std::to_string(p[1] & 0x3F);
    }
    default: return Hex(p, size);
  }
}

// One conversion and its outcome. The expected text is in the form that Render gives for the
// target type, not the raw bytes.
struct Row {
  Source source;
  TFieldDataType target;
  uint32_t target_size;
  uint8_t scale;
  bool ok;
  std::string expected;
  uint32_t capacity = 0;  // 0: room for both values
};

// Runs one row and returns the rendered result, with the success flag in ok. The source is
// overwritten by the result, so the buffer must normally hold the larger of the two; 64 bytes is
// the least used unless the row sets a capacity.
std::string Convert(const Row& row, bool& ok) {
  const uint32_t source_size = static_cast<uint32_t>(row.source.bytes.size());
  const uint32_t capacity = row.capacity != 0 ? row.capacity : std::max<uint32_t>({source_size, row.target_size, 64});
  // Exactly `capacity` bytes on the heap: the sanitizer sees any access beyond.
  std::vector<uint8_t> buffer(capacity, 0);
  // A small capacity cuts the source too: "12345678" in 4 bytes leaves only "1234" to be read.
  std::memcpy(buffer.data(), row.source.bytes.data(), std::min(source_size, capacity));
  ok = ConvertDataValue(row.source.type, source_size, 0, row.target, row.target_size, row.scale, buffer.data(),
                        capacity);
  // Shown from a copy with room for every form: the renderer reads whole
  // values also where the capacity cut them.
  std::vector<uint8_t> shown(buffer);
  // The smallest buffers are shorter than a BCD value, which Render reads in full, so the copy is
  // padded with zeros to at least 64 bytes.
  shown.resize(std::max<size_t>(capacity, 64), 0);
  return Render(row.target, shown.data(), std::min(row.target_size, capacity));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kDay = 738952;  // 2024-03-07, the day's ordinal
// Timestamps count milliseconds, 86400000 to a day. The time part is 13 * 3600000 + 5 * 60000 +
// 30500 = 47130500.
constexpr double kStamp = 738952.0 * 86400000 + 47130500;  // 2024-03-07 13:05:30.500

// Integers that are too wide for a short target wrap: 70000 becomes 70000 - 65536 = 4464, and
// -12345 as a word becomes 53191. A text target spends one byte on its terminating zero, so size
// 10 keeps nine characters. BCD amounts are limited by 64 bits of ten-thousandths: 922337203685477
// fits, and the next integer fails. F(1.005) at scale 2 gives 1.01 because four decimals are
// rounded first, to 1.0050, and then two.
std::vector<Row> GoldenRows() {
  // The "x" is character 261 and makes the text unreadable as a date. After the cut to 255 only
  // the date and trailing spaces are left, so success proves that the cut happens before parsing.
  const std::string long_date = "2024-03-07" + std::string(250, ' ') + "x";  // reads once cut to 255
  return {
      // --- string ---
      {S("abcdefghijklmnopqrst"), kTypeString, 10, 0, true, "abcdefghi"},
      {S("abc"), kTypeString, 64, 0, true, "abc"},
      {S("2024-03-07"), kTypeDate, 4, 0, true, "738952"},
      {S(" 2024-3-7 "), kTypeDate, 4, 0, true, "738952"},
      {S("2024-02-30"), kTypeDate, 4, 0, false, "0"},
      {S(long_date), kTypeDate, 4, 0, true, "738952"},
      {S("true"), kTypeBoolean, 2, 0, true, "1"},
      {S("FaLsE"), kTypeBoolean, 2, 0, true, "0"},
      {S("yes"), kTypeBoolean, 2, 0, false, "0"},
      {S("70000"), kTypeSmallInt, 2, 0, true, "4464"},
      {S("70000"), kTypeWord, 2, 0, true, "4464"},
      {S("-5"), kTypeWord, 2, 0, true, "65531"},
      {S(" -70000 "), kTypeInteger, 4, 0, true, "-70000"},
      {S("2147483648"), kTypeInteger, 4, 0, false, "0"},
      {S("12x"), kTypeInteger, 4, 0, false, "0"},
      {S("+5"), kTypeInteger, 4, 0, true, "5"},
      {S("-0"), kTypeSmallInt, 2, 0, true, "0"},
      {S("-"), kTypeInteger, 4, 0, false, "0"},
      {S(""), kTypeInteger, 4, 0, false, "0"},
      {S(" -9223372036854775808"), kTypeLargeInt, 8, 0, true, "-9223372036854775808"},
      {S("2147483648"), kTypeLargeInt, 8, 0, true, "2147483648"},
      {S("9223372036854775808"), kTypeLargeInt, 8, 0, false, "0"},
      {S("1.5e3"), kTypeFloat, 8, 0, true, "1500"},
      {S("nan"), kTypeFloat, 8, 0, true, "nan"},
      {S("1e400"), kTypeFloat, 8, 0, false, "0"},
      {S("12.34567"), kTypeBcd, 34, 2, true, "12.35/2"},
      {S("-0.5"), kTypeBcd, 34, 0, true, "-1/0"},
      {S("abc"), kTypeBcd, 34, 2, false, "zero"},
      {S("1e15"), kTypeBcd, 34, 2, false, "zero"},
      {Raw(kTypeString, {'a', 'b', 0, 'x', 'y', 0}), kTypeBytes, 4, 0, true, "61 62 00 00"},
      {Raw(kTypeString, {'a', 'b', 0, 'x', 'y', 0}), kTypeVarBytes, 8, 0, true, "61 62 00 00 00 00 00 00"},
      {S("13:05"), kTypeTime, 4, 0, true, "47100000"},
      {S("1:05 pm"), kTypeTime, 4, 0, true, "47100000"},
      {S("25:00"), kTypeTime, 4, 0, false, "0"},
      {S("2024-03-07 13:05:30.500"), kTypeTimestamp, 8, 0, true, Shortest(kStamp)},
      {S("2024-03-07 13:65"), kTypeTimestamp, 8, 0, false, "0"},
      {S("abc"), kTypeBlob, 4, 0, false, "00 00 00 00"},
      // --- date ---
      {D(kDay), kTypeString, 64, 0, true, "2024-03-07"},
      {D(0), kTypeString, 64, 0, false, ""},
      {D(kDay), kTypeTimestamp, 8, 0, true, Shortest(738952.0 * 86400000)},
      {D(kDay), kTypeBytes, 6, 0, true, "88 46 0b 00 00 00"},
      {D(kDay), kTypeVarBytes, 2, 0, true, "88 46"},
      {D(kDay), kTypeTime, 4, 0, false, "0"},
      {D(kDay), kTypeInteger, 4, 0, false, "0"},
      {D(kDay), kTypeBoolean, 2, 0, false, "0"},
      {D(kDay), kTypeFloat, 8, 0, false, "0"},
      {D(kDay), kTypeBcd, 34, 0, false, "zero"},
      {D(kDay), kTypeBlob, 4, 0, false, "00 00 00 00"},
      // --- time ---
      {T(47100000), kTypeString, 64, 0, true, "13:05"},
      {T(47130500), kTypeString, 64, 0, true, "13:05:30.500"},
      {T(-1), kTypeString, 64, 0, false, ""},
      {T(86400000), kTypeString, 64, 0, false, ""},
      {T(47100000), kTypeBytes, 4, 0, true, "60 b0 ce 02"},
      {T(47100000), kTypeDate, 4, 0, false, "0"},
      {T(47100000), kTypeLargeInt, 8, 0, false, "0"},
      {T(47100000), kTypeBoolean, 2, 0, false, "0"},
      // --- timestamp ---
      {TS(kStamp), kTypeString, 64, 0, true, "2024-03-07 13:05:30.500"},
      {TS(kStamp), kTypeDate, 4, 0, true, "738952"},
      {TS(kStamp), kTypeTime, 4, 0, true, "47130500"},
      {TS(738952.0 * 86400000 + 86399999.6), kTypeDate, 4, 0, true, "738953"},  // rounds into the next day
      {TS(738952.0 * 86400000 + 86399999.6), kTypeTime, 4, 0, true, "0"},
      {TS(kNaN), kTypeString, 64, 0, false, ""},
      {TS(kNaN), kTypeDate, 4, 0, false, "0"},
      {TS(1e300), kTypeTime, 4, 0, false, "0"},
      {TS(kStamp), kTypeFloat, 8, 0, false, "0"},
      {TS(kStamp), kTypeInteger, 4, 0, false, "0"},
      {TS(kStamp), kTypeBoolean, 2, 0, false, "0"},
      {TS(1.0), kTypeVarBytes, 8, 0, true, "00 00 00 00 00 00 f0 3f"},
      // --- boolean ---
      {B(1), kTypeString, 64, 0, true, "True"},
      {B(0), kTypeString, 64, 0, true, "False"},
      {B(0xFFFF), kTypeSmallInt, 2, 0, true, "1"},
      {B(2), kTypeInteger, 4, 0, true, "1"},
      {B(0xFFFF), kTypeWord, 2, 0, true, "1"},
      {B(0), kTypeLargeInt, 8, 0, true, "0"},
      {B(7), kTypeFloat, 8, 0, true, "1"},
      {B(1), kTypeBcd, 34, 2, true, "1/2"},
      {B(0xFFFF), kTypeBytes, 2, 0, true, "ff ff"},
      {B(1), kTypeDate, 4, 0, false, "0"},
      {B(1), kTypeTime, 4, 0, false, "0"},
      {B(1), kTypeTimestamp, 8, 0, false, "0"},
      // --- smallint, integer, word ---
      {SI(-7), kTypeString, 64, 0, true, "-7"},
      {SI(-7), kTypeBoolean, 2, 0, true, "65535"},
      {SI(0), kTypeBoolean, 2, 0, true, "0"},
      {SI(-7), kTypeInteger, 4, 0, true, "-7"},
      {SI(-7), kTypeWord, 2, 0, true, "65529"},
      {SI(-7), kTypeLargeInt, 8, 0, true, "-7"},
      {SI(-7), kTypeFloat, 8, 0, true, "-7"},
      {SI(-7), kTypeBcd, 34, 2, true, "-7/2"},
      {SI(-7), kTypeBytes, 4, 0, true, "f9 ff 00 00"},
      {SI(-7), kTypeDate, 4, 0, false, "0"},
      {I(70000), kTypeSmallInt, 2, 0, true, "4464"},
      {I(70000), kTypeWord, 2, 0, true, "4464"},
      {I(-1), kTypeWord, 2, 0, true, "65535"},
      {I(70000), kTypeLargeInt, 8, 0, true, "70000"},
      {I(70000), kTypeFloat, 8, 0, true, "70000"},
      {I(70000), kTypeString, 64, 0, true, "70000"},
      {I(7), kTypeBoolean, 2, 0, true, "65535"},
      {I(3), kTypeBcd, 34, 2, true, "3/2"},
      {I(70000), kTypeVarBytes, 2, 0, true, "70 11"},
      {I(70000), kTypeTime, 4, 0, false, "0"},
      {I(70000), kTypeTimestamp, 8, 0, false, "0"},
      {W(65535), kTypeSmallInt, 2, 0, true, "-1"},
      {W(65535), kTypeInteger, 4, 0, true, "65535"},
      {W(65535), kTypeLargeInt, 8, 0, true, "65535"},
      {W(65535), kTypeString, 64, 0, true, "65535"},
      {W(65535), kTypeFloat, 8, 0, true, "65535"},
      {W(65535), kTypeBcd, 34, 0, true, "65535/0"},
      // --- largeint ---
      {L(0x100000005), kTypeInteger, 4, 0, true, "5"},
      {L(0x100000005), kTypeSmallInt, 2, 0, true, "5"},
      {L(0x1FFFF), kTypeWord, 2, 0, true, "65535"},
      {L(-9223372036854775807 - 1), kTypeString, 64, 0, true, "-9223372036854775808"},
      {L(0x100000005), kTypeFloat, 8, 0, true, "4294967301"},
      {L(0x100000005), kTypeBoolean, 2, 0, true, "65535"},
      {L(922337203685477), kTypeBcd, 34, 4, true, "922337203685477/4"},
      {L(922337203685478), kTypeBcd, 34, 4, false, "zero"},
      {L(INT64_MAX), kTypeBcd, 34, 4, false, "zero"},
      {L(-2), kTypeBytes, 8, 0, true, "fe ff ff ff ff ff ff ff"},
      {L(5), kTypeDate, 4, 0, false, "0"},
      // --- float ---
      {F(-2.9), kTypeInteger, 4, 0, true, "-2"},
      {F(70000.0), kTypeSmallInt, 2, 0, true, "4464"},
      {F(-1.0), kTypeWord, 2, 0, true, "65535"},
      {F(-0x1p63), kTypeLargeInt, 8, 0, true, "-9223372036854775808"},
      {F(0x1p63), kTypeLargeInt, 8, 0, false, "0"},
      {F(1e19), kTypeInteger, 4, 0, false, "0"},
      {F(kNaN), kTypeInteger, 4, 0, false, "0"},
      {F(INFINITY), kTypeSmallInt, 2, 0, false, "0"},
      {F(kNaN), kTypeBoolean, 2, 0, true, "65535"},
      {F(0.0), kTypeBoolean, 2, 0, true, "0"},
      {F(-2.9), kTypeString, 64, 0, true, "-2.9"},
      {F(1e15), kTypeString, 64, 0, true, "1E15"},
      {F(kNaN), kTypeString, 64, 0, true, "NAN"},
      {F(1.005), kTypeBcd, 34, 2, true, "1.01/2"},
      {F(0.00005), kTypeBcd, 34, 4, true, "0.0001/4"},  // from the double's exact value
      {F(0.00015), kTypeBcd, 34, 4, true, "0.0001/4"},
      {F(2.675), kTypeBcd, 34, 4, true, "2.675/4"},
      {F(0.000025), kTypeBcd, 34, 4, true, "0/4"},
      {F(922337203685477.6), kTypeBcd, 34, 4, false, "zero"},
      {F(kNaN), kTypeBcd, 34, 4, false, "zero"},
      {F(-2.9), kTypeBytes, 8, 0, true, "33 33 33 33 33 33 07 c0"},
      {F(1.0), kTypeDate, 4, 0, false, "0"},
      {F(1.0), kTypeTimestamp, 8, 0, false, "0"},
      // --- BCD ---
      {C(-123456789, 4), kTypeString, 64, 0, true, "-12345.6789"},
      {C(12500, 2), kTypeString, 64, 0, true, "1.25"},
      {C(-123456789, 4), kTypeFloat, 8, 0, true, "-12345.6789"},
      {C(-123456789, 4), kTypeInteger, 4, 0, true, "-12345"},
      {C(-123456789, 4), kTypeSmallInt, 2, 0, true, "-12345"},
      {C(-123456789, 4), kTypeWord, 2, 0, true, "53191"},
      {C(-123456789, 4), kTypeLargeInt, 8, 0, true, "-12345"},
      {C(-123456789, 4), kTypeBoolean, 2, 0, true, "65535"},
      {C(0, 2), kTypeBoolean, 2, 0, true, "0"},
      {C(12500, 2), kTypeBcd, 34, 4, true, "1.25/2"},  // the same type keeps its scale
      {C(-123456789, 4), kTypeBytes, 4, 0, true, "20 84 00 00"},
      {Raw(kTypeBcd, std::vector<uint8_t>{4, 0, 0xF1, 0x23}), kTypeFloat, 8, 0, false, "0"},  // not a digit
      {Raw(kTypeBcd, std::vector<uint8_t>{4, 0, 0xF1, 0x23}), kTypeString, 64, 0, false, ""},
      {C(12500, 2), kTypeDate, 4, 0, false, "0"},
      {C(12500, 2), kTypeTimestamp, 8, 0, false, "0"},
      // --- bytes ---
      {Raw(kTypeBytes, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), kTypeInteger, 4, 0, true, "197121"},
      {Raw(kTypeBytes, {1, 2, 3, 4, 5, 6}), kTypeBlob, 6, 0, false, "00 00 00 00 00 00"},
      {Raw(kTypeVarBytes, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), kTypeString, 5, 0, true, "abcd"},
      {Raw(kTypeBytes, {'a', 'b', 'c', 'd'}), kTypeString, 4, 0, true, "abc"},  // ends inside its size
      {Raw(kTypeBytes, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), kTypeVarBytes, 4, 0, true, "61 62 63 00"},
      {Raw(kTypeBytes, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), kTypeBytes, 4, 0, true, "61 62 63 64"},
      // --- BLOB and unknown sources: nothing changes ---
      {Raw(kTypeBlob, {'a', 'b', 'c', 'd'}), kTypeInteger, 4, 0, true, "1684234849"},
      {Raw(kTypeBlob, {'a', 'b', 'c', 'd'}), kTypeString, 4, 0, true, "abcd"},
      {Raw(13, {'a', 'b', 'c', 'd'}), kTypeInteger, 4, 0, true, "1684234849"},
      {Raw(kTypeNone, {'a', 'b', 'c', 'd'}), kTypeBytes, 4, 0, true, "61 62 63 64"},
      // --- the capacity bounds every read and write ---
      {I(-1234567), kTypeString, 64, 0, true, "-123", 5},
      {F(1.5), kTypeString, 64, 0, true, "", 1},
      {S("12345678"), kTypeInteger, 4, 0, true, "1234", 4},
      {S("abcdefghijklmnopqrst"), kTypeString, 30, 0, true, "abcdefghij", 10},
      {Raw(kTypeBytes, {1, 2, 3, 4, 5, 6}), kTypeBlob, 64, 0, false, "00 00 00 00 00 00", 6},
  };
}

// Text and flag are compared separately, because a failed conversion and a genuine zero can both
// render as "0".
TEST(ConvertDataValue, GoldenTableOfEveryPair) {
  for (const Row& row : GoldenRows()) {
    bool ok = false;
    const std::string got = Convert(row, ok);
    EXPECT_EQ(got, row.expected) << "type " << int(row.source.type) << " to " << int(row.target) << " size "
                                 << row.target_size;
    EXPECT_EQ(ok, row.ok) << "type " << int(row.source.type) << " to " << int(row.target) << " gave " << got;
  }
}

// Every source and target code meets: nothing is read or written beyond
// the buffer and a failure always leaves a zero value.
TEST(ConvertDataValue, EveryPairStaysInsideItsBuffer) {
  // One source for each of twelve types, so that every stored width takes part.
  const std::vector<Source> sources = {S("12"), D(kDay), B(1), SI(3), I(4), F(0.5), C(12500, 2),
                                       Raw(kTypeBytes, {1, 2}), T(1000), TS(kStamp), W(5), L(6)};
  for (const Source& source : sources) {
    // The range deliberately includes codes that name no supported target, such as 13, which also
    // has to be handled without leaving the buffer.
    for (int target = 0; target <= 20; ++target) {
      // An empty buffer, which may have no address: nothing to read or write.
      ConvertDataValue(source.type, static_cast<uint32_t>(source.bytes.size()), 0, static_cast<TFieldDataType>(target),
                       40, 2, nullptr, 0);
      // With a target size of 40 throughout, the capacities 1, 2 and 8 cut most values short,
      // while 40 has room for a whole BCD value.
      for (uint32_t capacity : {1u, 2u, 8u, 40u}) {
        // The flag and expected text in this row are placeholders that are not compared. What a
        // successful conversion gives is left to the golden table; here only a failure must leave
        // a zero.
        Row row{source, static_cast<TFieldDataType>(target), 40, 2, false, "", capacity};
        bool ok = false;
        const std::string got = Convert(row, ok);
        if (!ok) {
          // Render shows a cleared value in several ways: an empty text, "0" for numbers, "zero"
          // for BCD and a run of "00" for bytes.
          const bool zero = got.empty() || got == "0" || got == "zero" || got.find_first_not_of("0 ") == std::string::npos;
          EXPECT_TRUE(zero) << int(source.type) << " to " << target << ": " << got;
        }
      }
    }
  }
}

// Bytes read as another type over a buffer that still holds an earlier,
// longer value: nothing of that value shows through, and a text ends inside
// its size.
TEST(ConvertDataValue, BytesLeaveNoEarlierValueBehind) {
  struct Case {
    TFieldDataType target;
    uint32_t target_size;
    std::string expected;
  };
  // 25185 is 'a' + 256 * 'b', that is 97 + 256 * 98, so the integer targets must see zeros above
  // the two source bytes. A text of size 2 keeps only "a", as the second byte is needed for its
  // end.
  for (const Case& c : std::vector<Case>{{kTypeString, 6, "ab"}, {kTypeString, 2, "a"}, {kTypeInteger, 4, "25185"},
                                         {kTypeLargeInt, 8, "25185"}}) {
    // The buffer is larger than the capacity of 8 passed below, so byte 8 is a guard, and any 'X'
    // left inside the value would show in the result.
    std::vector<uint8_t> buffer(64, 'X');
    buffer[0] = 'a';
    buffer[1] = 'b';
    EXPECT_TRUE(ConvertDataValue(kTypeBytes, 2, 0, c.target, c.target_size, 0, buffer.data(), 8));
    EXPECT_EQ(Render(c.target, buffer.data(), c.target_size), c.expected) << int(c.target) << " " << c.target_size;
    EXPECT_EQ(buffer[8], 'X');  // the capacity holds
  }
}

TEST(ConvertDataValue, TimeToTimestampTakesTodaysDate) {
  bool ok = false;
  const std::string got = Convert({T(47100000), kTypeTimestamp, 8, 0, true, ""}, ok);
  EXPECT_TRUE(ok);
  // The whole part of the local date and time is a day count, and the offset moves it to the
  // ordinals that date values use. The sum is done in 64-bit integers, and the total is far below
  // 2^53, so turning it into a double loses nothing.
  const int64_t today = static_cast<int64_t>(std::floor(platform::LocalDateTime())) + kDayNumberOffset;
  EXPECT_EQ(got, Shortest(static_cast<double>(today * kMSecsPerDay + 47100000)));
}

// The separator applies to BCD texts in both directions, while floats keep "." under any setting.
TEST(ConvertDataValue, DecimalTextsFollowTheProcessSeparator) {
  TLocaleSettings saved;
  // The settings belong to the whole process, so they are saved here and put back in the last
  // line. The checks in between are EXPECT and not ASSERT: a failed ASSERT would leave the
  // function early and let the comma leak into later tests.
  GetGlobalFormatSettings(saved);
  TLocaleSettings comma = saved;
  comma.DecimalSeparator = ',';
  SetGlobalFormatSettings(comma);
  bool ok = false;
  EXPECT_EQ(Convert({C(12500, 2), kTypeString, 64, 0, true, ""}, ok), "1,25");
  // The input is read with the comma, but the expected text has a dot, because Render shows BCD
  // values in the engine's own form.
  EXPECT_EQ(Convert({S("1,25"), kTypeBcd, 34, 2, true, ""}, ok), "1.25/2");
  EXPECT_TRUE(ok);
  // With a comma as separator a dot no longer counts as one, so the text is refused and not read
  // as 125.
  EXPECT_EQ(Convert({S("1.25"), kTypeBcd, 34, 2, true, ""}, ok), "zero");
  EXPECT_FALSE(ok);
  // Floats keep the engine's own form.
  EXPECT_EQ(Convert({F(1.25), kTypeString, 64, 0, true, ""}, ok), "1.25");
  comma.DecimalSeparator = '5';  // cannot stand in a number: "." serves
  SetGlobalFormatSettings(comma);
  EXPECT_EQ(Convert({C(12500, 2), kTypeString, 64, 0, true, ""}, ok), "1.25");
  SetGlobalFormatSettings(saved);
}

// One buffer is reused for all types. Each store overwrites only its own width, so a reader that
// takes more bytes than its type has may pick up remains of an earlier value.
TEST(ValueBuffer, IntegerAndFloatReaders) {
  uint8_t buffer[kBcdValueSize] = {};
  StoreValue<int16_t>(buffer, -3);
  EXPECT_EQ(GetIntegerFromBuffer(kTypeSmallInt, buffer), -3);
  EXPECT_EQ(GetFloatFromBuffer(kTypeSmallInt, buffer), -3);
  StoreValue<uint16_t>(buffer, 65535);
  EXPECT_EQ(GetIntegerFromBuffer(kTypeWord, buffer), 65535);
  // The buffer still holds 65535 from the line above, so the 0 comes from the type: neither reader
  // gives a number for a boolean.
  EXPECT_EQ(GetIntegerFromBuffer(kTypeBoolean, buffer), 0);
  EXPECT_EQ(GetFloatFromBuffer(kTypeBoolean, buffer), 0);
  StoreValue<int64_t>(buffer, 0x700000005);
  EXPECT_EQ(GetIntegerFromBuffer(kTypeLargeInt, buffer), 5);  // the low 32 bits
  EXPECT_EQ(GetFloatFromBuffer(kTypeLargeInt, buffer), 0x700000005);
  StoreValue<double>(buffer, 2.5);
  // The integer reader does not truncate floats or BCD values but gives 0 for them; the float
  // reader takes both.
  EXPECT_EQ(GetIntegerFromBuffer(kTypeFloat, buffer), 0);
  EXPECT_EQ(GetFloatFromBuffer(kTypeFloat, buffer), 2.5);
  ASSERT_TRUE(StoreBcdCurrency(buffer, -12345, 4));
  // The stored amount is in ten-thousandths, so -12345 reads as -1.2345; the divisor is a long
  // double to keep its precision in the comparison.
  EXPECT_EQ(GetFloatFromBuffer(kTypeBcd, buffer), -12345 / 10000.0L);
  EXPECT_EQ(GetIntegerFromBuffer(kTypeBcd, buffer), 0);
  EXPECT_EQ(GetFloatFromBuffer(kTypeDate, buffer), 0);
}

// Any nonzero word counts as true and becomes exactly 1.
TEST(ValueBuffer, BooleanWordsAndSigns) {
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(1), 1);
  EXPECT_EQ(NormalizeBoolean(2), 1);
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
  EXPECT_EQ(CompareResultSign(-7), -1);
  EXPECT_EQ(CompareResultSign(0), 0);
  EXPECT_EQ(CompareResultSign(INT32_MAX), 1);
  // INT32_MIN is the edge case: it has no positive counterpart in 32 bits, so a sign found by
  // negating the value would go wrong here.
  EXPECT_EQ(CompareResultSign(INT32_MIN), -1);
}

}  // namespace
}  // namespace engine
