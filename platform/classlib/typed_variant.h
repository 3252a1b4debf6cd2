// The typed variant: a value tagged with the platform's 16-bit type code, as
// the editors' values and their variant streams carry them.
//
// Type codes (low 12 bits; varArray is the array flag above them):
//   0 empty, 1 null, 2 16-bit integer, 3 32-bit integer, 4 single,
//   5 double, 6 currency (int64 times 10,000), 7 date (double days since
//   1899-12-30), 8 wide string (UTF-16), 11 boolean, 12 variant (the element
//   type of arrays), 16 8-bit signed, 17 byte, 18 word, 19 32-bit unsigned,
//   20 64-bit integer, 256 byte string (Windows-1252), plus the two custom
//   types of the SQL units: the SQL time stamp and the BCD number
//   (platform/bcd.h).
// An array is one-dimensional with its own low bound and holds variants;
// arrays of more dimensions exist only as a dimension count (nothing here
// indexes them) so that writers can refuse them.
//
// Values are immutable once built; copies share array storage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/bcd.h"
#include "platform/classlib/exceptions.h"

namespace platform::classlib {

enum : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varBoolean = 11,
  varVariant = 12,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varString = 256,
  // The run-time custom types of the SQL units.
  varSQLTimeStamp = 0x010F,
  varFMTBcd = 0x0110,
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
};

// The SQL time stamp record (16 bytes): fraction in milliseconds.
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fractions = 0;
  friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};

// A conversion or comparison the types do not allow, or a value outside the
// target's range: "Could not convert variant of type (A) into type (B)",
// "Invalid variant operation", "Invalid variant type conversion".
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

class TypedVariant {
 public:
  TypedVariant() = default;  // empty
  static TypedVariant Null();
  static TypedVariant Smallint(int16_t v) { return Int(varSmallint, v); }
  static TypedVariant Integer(int32_t v) { return Int(varInteger, v); }
  static TypedVariant ShortInt(int8_t v) { return Int(varShortInt, v); }
  static TypedVariant Byte(uint8_t v) { return Int(varByte, v); }
  static TypedVariant Word(uint16_t v) { return Int(varWord, v); }
  static TypedVariant LongWord(uint32_t v) { return Int(varLongWord, v); }
  static TypedVariant Int64(int64_t v) { return Int(varInt64, v); }
  static TypedVariant Boolean(bool v) { return Int(varBoolean, v ? -1 : 0); }
  static TypedVariant Single(float v) { return Real(varSingle, v); }
  static TypedVariant Double(double v) { return Real(varDouble, v); }
  static TypedVariant Date(double v) { return Real(varDate, v); }
  // `scaled` is the amount times 10,000.
  static TypedVariant Currency(int64_t scaled) { return Int(varCurrency, scaled); }
  static TypedVariant String(std::string v);
  static TypedVariant WideString(std::u16string v);
  static TypedVariant SQLTimeStamp(const TSQLTimeStamp& v);
  static TypedVariant FMTBcd(const Bcd& v);
  // A one-dimensional array of variants indexed low_bound .. low_bound+n-1.
  static TypedVariant Array(std::vector<TypedVariant> elements, int32_t low_bound = 0);
  // An array of `dims` (>= 2) dimensions; it holds no elements here.
  static TypedVariant MultiDimArray(int dims);
  // A value of an integer kind, boolean or currency (Int) or of single,
  // double or date (Real), by type code; the caller keeps it in range.
  static TypedVariant Int(uint16_t type, int64_t v);
  static TypedVariant Real(uint16_t type, double v);

  uint16_t VType() const { return vtype_; }
  bool IsArray() const { return (vtype_ & varArray) != 0; }
  bool IsEmpty() const { return vtype_ == varEmpty; }
  bool IsNull() const { return vtype_ == varNull; }
  int DimCount() const;
  int32_t LowBound() const;
  int32_t HighBound() const;
  const std::vector<TypedVariant>& Elements() const;

  // Raw payloads; each requires the matching type (an integer kind, boolean
  // or currency for RawInt; single, double or date for RawReal).
  int64_t RawInt() const { return std::get<int64_t>(data_); }
  double RawReal() const { return std::get<double>(data_); }
  const std::string& RawString() const { return std::get<std::string>(data_); }
  const std::u16string& RawWide() const { return std::get<std::u16string>(data_); }
  const Bcd& RawBcd() const { return std::get<Bcd>(data_); }
  const TSQLTimeStamp& RawTimeStamp() const { return std::get<TSQLTimeStamp>(data_); }

  // Identity of type and payload (not the platform's equality below).
  friend bool operator==(const TypedVariant& a, const TypedVariant& b);

 private:
  struct ArrayData {
    int dims = 1;
    int32_t low_bound = 0;
    std::vector<TypedVariant> elements;
  };

  uint16_t vtype_ = varEmpty;
  std::variant<std::monostate, int64_t, double, std::string, std::u16string, Bcd, TSQLTimeStamp,
               std::shared_ptr<const ArrayData>>
      data_;
};

// The platform's variant equality and less-than. Numbers, booleans, dates,
// currency, BCD and time stamps compare by value with one another; byte and
// wide strings compare byte-wise (wide text through Windows-1252); null
// equals only null; empty equals only empty. Any other pair (a string
// against a number among them, arrays, less-than on null or empty) raises
// EVariantError "Invalid variant operation". NaN equals NaN and sorts above
// every other number, so the order stays total.
bool VarEqual(const TypedVariant& a, const TypedVariant& b);
bool VarLess(const TypedVariant& a, const TypedVariant& b);

// The value converted to `vtype` (a scalar type code). Raises EVariantError
// "Could not convert variant of type (A) into type (B)" when the text does
// not parse, a number lies outside the target's range, or the source is an
// array, empty-to-something-narrower is zero or the empty text; null converts
// only to null.
TypedVariant VarAsType(const TypedVariant& value, uint16_t vtype);

// The text form: "" for empty and null, "True"/"False" for booleans (the
// platform's words), decimal integers, floats and currency in general format
// (15 significant digits, '.' as decimal point), dates as "m/d/yyyy" plus
// " h:nn:ss" when a time is set, time stamps as dates, BCD numbers in full.
// Raises EVariantError for arrays.
std::string VarToText(const TypedVariant& value);

// Name of a type code as the conversion error spells it ("Integer",
// "String", "OleStr", "Array Variant" ...).
std::string VarTypeName(uint16_t vtype);

// BCD <-> double and text helpers for the variant's conversions (the text
// forms belong to the BCD module, platform/bcd.h).
double BcdToDouble(const Bcd& bcd);
using platform::BcdToText;
using platform::TextToBcd;

// Date-time <-> SQL time stamp.
double SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
TSQLTimeStamp DateTimeToSQLTimeStamp(double dt);

// The 80-bit x87 extended real, byte-exact: 10 bytes, little-endian
// (64-bit significand with explicit integer bit, 15-bit exponent, sign).
void DoubleToExtended(double value, uint8_t out[10]);
double ExtendedToDouble(const uint8_t in[10]);

}  // namespace platform::classlib
