/*
 * Implements a value that carries its type code at run time, with comparison, conversion to text
 * and conversion between types. Conversions pass through VarAsType, which settles null, empty and
 * text targets first, then reduces the source to an exact integer or a long double and checks it
 * against the target's range. Dates count days from 1899-12-30 with the time as a fraction, and
 * currency is an integer scaled by 10000. Impossible conversions and comparisons raise
 * EVariantError. Array contents are shared between copies and not changed once built.
 */
#include "platform/classlib/typed_variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/cp1252.h"

namespace platform::classlib {

// The 64-bit mantissa is what lets NumberOf hold every int64 exactly, and the extended real
// routines at the end copy the first ten bytes of a long double as they stand.
static_assert(LDBL_MANT_DIG == 64, "the extended real is the x87 80-bit format");

namespace {

const char kInvalidOp[] = "Invalid variant operation";

// The range test relies on the codes from varShortInt to varInt64 being consecutive integer types.
// Currency is left out although it is stored as an integer, because its raw value is scaled.
bool IsIntegerType(uint16_t t) {
  return t == varSmallint || t == varInteger || t == varBoolean || (t >= varShortInt && t <= varInt64);
}
bool IsRealType(uint16_t t) { return t == varSingle || t == varDouble || t == varDate; }
bool IsStringType(uint16_t t) { return t == varString || t == varOleStr; }
bool IsNumberType(uint16_t t) {
  return IsIntegerType(t) || IsRealType(t) || t == varCurrency || t == varFMTBcd || t == varSQLTimeStamp;
}

// Converts one UTF-16 unit at a time, so the result has as many bytes as the input has units. A
// unit with no CP1252 equivalent becomes a question mark, which makes the conversion lossy.
std::string WideToBytes(const std::u16string& w) {
  std::string s;
  s.reserve(w.size());
  for (char16_t c : w) {
    uint8_t b;
    s.push_back(UnicodeToCp1252(c, b) ? static_cast<char>(b) : '?');
  }
  return s;
}
std::u16string BytesToWide(const std::string& s) {
  std::u16string w;
  w.reserve(s.size());
  // The cast keeps bytes from 0x80 up from turning negative where char is signed.
  for (char c : s) w.push_back(Cp1252ToUnicode(static_cast<uint8_t>(c)));
  return w;
}

// The numeric value as long double (exact for every int64 and double).
long double NumberOf(const TypedVariant& v) {
  const uint16_t t = v.VType();
  // Any non-zero boolean counts as -1, so True compares equal to the integer -1 and less than
  // False.
  if (IsIntegerType(t)) return t == varBoolean ? (v.RawInt() != 0 ? -1.0L : 0.0L) : static_cast<long double>(v.RawInt());
  if (IsRealType(t)) return v.RawReal();
  if (t == varCurrency) return static_cast<long double>(v.RawInt()) / 10000.0L;
  if (t == varFMTBcd) return BcdToDouble(v.RawBcd());
  if (t == varSQLTimeStamp) return SQLTimeStampToDateTime(v.RawTimeStamp());
  throw EVariantError(kInvalidOp);
}

std::string TextOf(const TypedVariant& v) {
  return v.VType() == varOleStr ? WideToBytes(v.RawWide()) : v.RawString();
}

// -1, 0, 1 for two numbers; NaN equals NaN and sorts last.
int CompareNumbers(long double a, long double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Raises for incomparable pairs; null and empty handled by the callers.
int CompareScalars(const TypedVariant& a, const TypedVariant& b) {
  // Text compares with text and number with number; a string against a number raises, even when
  // the string holds digits.
  const uint16_t ta = a.VType(), tb = b.VType();
  if (IsStringType(ta) && IsStringType(tb)) return CompareCp1252Bytes(TextOf(a), TextOf(b), false);
  if (IsNumberType(ta) && IsNumberType(tb)) {
    // Both raw values share the scale of 10000, so the integers order as the amounts do and no
    // division is needed.
    if (ta == varCurrency && tb == varCurrency) {
      return a.RawInt() < b.RawInt() ? -1 : (a.RawInt() > b.RawInt() ? 1 : 0);
    }
    return CompareNumbers(NumberOf(a), NumberOf(b));
  }
  throw EVariantError(kInvalidOp);
}

[[noreturn]] void CannotConvert(uint16_t from, uint16_t to) {
  throw EVariantError("Could not convert variant of type (" + VarTypeName(from) + ") into type (" +
                      VarTypeName(to) + ")");
}

// Strips spaces and all control characters, since every byte up to the space counts. The unsigned
// cast keeps accented CP1252 letters from comparing as negative and being stripped. Text with
// nothing else in it gives an empty string.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Succeeds only if the whole trimmed text is one int64: " 12 " gives 12, while "12.5", "12x",
// empty text and values that overflow return false. VarAsType then tries ParseReal on the same
// text.
bool ParseInt(const std::string& text, int64_t& out) {
  std::string s = Trimmed(text);
  const char* p = s.c_str();
  // std::from_chars does not accept a leading plus sign, so it is stepped over.
  if (!s.empty() && s[0] == '+') ++p;
  auto [end, ec] = std::from_chars(p, s.c_str() + s.size(), out);
  return ec == std::errc() && end == s.c_str() + s.size() && p != end;
}

// The counterpart of ParseInt for reals, independent of the locale, so the decimal separator is a
// point. It also takes exponents: "1e3" gives 1000.
bool ParseReal(const std::string& text, double& out) {
  std::string s = Trimmed(text);
  const char* p = s.c_str();
  if (!s.empty() && s[0] == '+') ++p;
  auto [end, ec] = std::from_chars(p, s.c_str() + s.size(), out);
  return ec == std::errc() && end == s.c_str() + s.size() && p != end;
}

std::string GeneralFloat(long double value, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*LG", digits, value);
  std::string s = buffer;
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  // printf writes the exponent with a sign and at least two digits. Passing it through an integer
  // drops the plus and the padding: 1E+20 becomes 1E20 and 1E-05 becomes 1E-5.
  return s.substr(0, e) + "E" + std::to_string(std::atoi(s.c_str() + e + 1));
}

// Days since 1899-12-30 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
  int64_t z = days - 25569 + 719468;  // to days since 1970-01-01, shifted to 0000-03-01
  // Integer division truncates towards zero, so negative values are shifted first to round down
  // and keep doe within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// The inverse of CivilFromDays: 1899-12-30 gives day of era 109511 and returns 0. The day is
// simply added, so one past the end of the month runs on into the next.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year that began the previous March.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;
}

std::string DateText(double dt) {
  // The limit also keeps the cast to int64_t below in range; infinities, NaN and remote dates are
  // shown as plain numbers.
  if (!std::isfinite(dt) || std::fabs(dt) > 3e6) return GeneralFloat(dt, 15);
  const double whole = std::trunc(dt);
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(whole), y, m, d);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%u/%u/%lld", m, d, static_cast<long long>(y));
  std::string s = buffer;
  // The fraction counts forward from midnight even for negative dates, hence fabs: -1.25 is
  // 12/29/1899 at 6:00:00. A time of midnight is left out, so 2.0 reads 1/1/1900 and 2.5 reads
  // 1/1/1900 12:00:00.
  const int64_t ms = std::llround(std::fabs(dt - whole) * 86400000.0);
  if (ms != 0) {
    const int64_t secs = ms / 1000;
    std::snprintf(buffer, sizeof buffer, " %lld:%02lld:%02lld", static_cast<long long>(secs / 3600 % 24),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    s += buffer;
  }
  return s;
}

std::string CurrencyText(int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, whose positive
  // value does not fit in int64_t.
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string s = std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    char buffer[8];
    // The padding to four digits keeps the leading zeros of the fraction: 10050 gives "0050", then
    // "005" once the trailing zeros are dropped, and so 1.005.
    std::snprintf(buffer, sizeof buffer, "%04llu", static_cast<unsigned long long>(frac));
    std::string f = buffer;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return negative ? "-" + s : s;
}

// Returns false, leaving lo and hi unset, for types that are not ranged integers. Boolean is among
// them, so VarAsType deals with it before calling here.
bool RangeFor(uint16_t t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case varSmallint: lo = INT16_MIN; hi = INT16_MAX; return true;
    case varInteger: lo = INT32_MIN; hi = INT32_MAX; return true;
    case varShortInt: lo = INT8_MIN; hi = INT8_MAX; return true;
    case varByte: lo = 0; hi = UINT8_MAX; return true;
    case varWord: lo = 0; hi = UINT16_MAX; return true;
    case varLongWord: lo = 0; hi = UINT32_MAX; return true;
    case varInt64: lo = INT64_MIN; hi = INT64_MAX; return true;
    default: return false;
  }
}

}  // namespace

TypedVariant TypedVariant::Null() {
  TypedVariant v;
  v.vtype_ = varNull;
  return v;
}
// Stores the value without checking that it fits the type; VarAsType makes that check before it
// calls.
TypedVariant TypedVariant::Int(uint16_t type, int64_t value) {
  TypedVariant v;
  v.vtype_ = type;
  v.data_ = value;
  return v;
}
TypedVariant TypedVariant::Real(uint16_t type, double value) {
  TypedVariant v;
  v.vtype_ = type;
  // Rounding through float makes the stored double hold just what a single can: 0.1 becomes about
  // 0.100000001.
  v.data_ = type == varSingle ? static_cast<double>(static_cast<float>(value)) : value;
  return v;
}
TypedVariant TypedVariant::String(std::string value) {
  TypedVariant v;
  v.vtype_ = varString;
  v.data_ = std::move(value);
  return v;
}
TypedVariant TypedVariant::WideString(std::u16string value) {
  TypedVariant v;
  v.vtype_ = varOleStr;
  v.data_ = std::move(value);
  return v;
}
TypedVariant TypedVariant::SQLTimeStamp(const TSQLTimeStamp& value) {
  TypedVariant v;
  v.vtype_ = varSQLTimeStamp;
  v.data_ = value;
  return v;
}
TypedVariant TypedVariant::FMTBcd(const Bcd& value) {
  TypedVariant v;
  v.vtype_ = varFMTBcd;
  v.data_ = value;
  return v;
}
TypedVariant TypedVariant::Array(std::vector<TypedVariant> elements, int32_t low_bound) {
  TypedVariant v;
  v.vtype_ = varArray | varVariant;
  auto data = std::make_shared<ArrayData>();
  data->low_bound = low_bound;
  data->elements = std::move(elements);
  // Held as a pointer to const, so copies of the variant share the elements cheaply and none can
  // change them under another.
  v.data_ = std::shared_ptr<const ArrayData>(std::move(data));
  return v;
}
// Records only the number of dimensions. No elements are kept, so Elements() is empty for such an
// array.
TypedVariant TypedVariant::MultiDimArray(int dims) {
  TypedVariant v;
  v.vtype_ = varArray | varVariant;
  auto data = std::make_shared<ArrayData>();
  data->dims = dims;
  v.data_ = std::shared_ptr<const ArrayData>(std::move(data));
  return v;
}
int TypedVariant::DimCount() const {
  return IsArray() ? std::get<std::shared_ptr<const ArrayData>>(data_)->dims : 0;
}
// The bounds and Elements() require an array; on another kind of value std::get throws
// std::bad_variant_access.
int32_t TypedVariant::LowBound() const { return std::get<std::shared_ptr<const ArrayData>>(data_)->low_bound; }
int32_t TypedVariant::HighBound() const {
  const auto& a = *std::get<std::shared_ptr<const ArrayData>>(data_);
  // Widened to 64 bits so the sum cannot overflow midway. Low bound 0 with three elements gives 2,
  // and an empty array gives one less than its low bound.
  return static_cast<int32_t>(a.low_bound + static_cast<int64_t>(a.elements.size()) - 1);
}
// The reference points into the shared array data, so it is valid only while some variant still
// holds that data.
const std::vector<TypedVariant>& TypedVariant::Elements() const {
  return std::get<std::shared_ptr<const ArrayData>>(data_)->elements;
}

// Strict identity, unlike VarEqual: the type codes must match, so Integer 1 and Double 1 differ.
// Array elements are compared by this same operator.
bool operator==(const TypedVariant& a, const TypedVariant& b) {
  if (a.vtype_ != b.vtype_) return false;
  if (a.IsArray()) {
    return a.DimCount() == b.DimCount() && a.LowBound() == b.LowBound() && a.Elements() == b.Elements();
  }
  // The bitwise test also tells 0.0 from -0.0.
  if (a.data_.index() == 2) {  // doubles: bitwise, so NaN equals itself
    const double x = a.RawReal(), y = b.RawReal();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  // The numbers are positions in the data_ variant, so reordering its alternatives means changing
  // these cases and the test for 2 above.
  switch (a.data_.index()) {
    case 0: return true;
    case 1: return a.RawInt() == b.RawInt();
    case 3: return a.RawString() == b.RawString();
    case 4: return a.RawWide() == b.RawWide();
    // Compares the encoding and not the number, so two encodings of one value count as different.
    case 5: return std::memcmp(a.RawBcd().bytes, b.RawBcd().bytes, kBcdSize) == 0;
    case 6: return a.RawTimeStamp() == b.RawTimeStamp();
    default: return false;
  }
}

bool VarEqual(const TypedVariant& a, const TypedVariant& b) {
  if (a.IsArray() || b.IsArray()) throw EVariantError(kInvalidOp);
  // Null is tested before empty, so null equals only null, empty equals only empty, and the two
  // are never equal to each other.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  return CompareScalars(a, b) == 0;
}

// Null and empty have no place in the order, so they raise here although VarEqual accepts them.
bool VarLess(const TypedVariant& a, const TypedVariant& b) {
  if (a.IsArray() || b.IsArray() || a.IsNull() || b.IsNull() || a.IsEmpty() || b.IsEmpty()) {
    throw EVariantError(kInvalidOp);
  }
  return CompareScalars(a, b) < 0;
}

std::string VarTypeName(uint16_t vtype) {
  // The array flag is separate from the element type, so varArray combined with varVariant reads
  // "Array Variant".
  std::string prefix = (vtype & varArray) ? "Array " : "";
  switch (vtype & varTypeMask) {
    case varEmpty: return prefix + "Empty";
    case varNull: return prefix + "Null";
    case varSmallint: return prefix + "Smallint";
    case varInteger: return prefix + "Integer";
    case varSingle: return prefix + "Single";
    case varDouble: return prefix + "Double";
    case varCurrency: return prefix + "Currency";
    case varDate: return prefix + "Date";
    case varOleStr: return prefix + "OleStr";
    case varBoolean: return prefix + "Boolean";
    case varVariant: return prefix + "Variant";
    case varShortInt: return prefix + "ShortInt";
    case varByte: return prefix + "Byte";
    case varWord: return prefix + "Word";
    case varLongWord: return prefix + "LongWord";
    case varInt64: return prefix + "Int64";
    case varString: return prefix + "String";
    case varSQLTimeStamp: return prefix + "SQLTimeStamp";
    case varFMTBcd: return prefix + "FMTBcdVariantType";
    default: return prefix + "Unknown";
  }
}

std::string VarToText(const TypedVariant& v) {
  const uint16_t t = v.VType();
  if (v.IsArray()) CannotConvert(t, varString);
  switch (t) {
    case varEmpty:
    case varNull: return "";
    case varBoolean: return v.RawInt() != 0 ? "True" : "False";
    // Seven significant digits for a single and fifteen for a double hide the binary noise beyond
    // their precision.
    case varSingle: return GeneralFloat(v.RawReal(), 7);
    case varDouble: return GeneralFloat(v.RawReal(), 15);
    case varDate: return DateText(v.RawReal());
    case varCurrency: return CurrencyText(v.RawInt());
    case varOleStr: return WideToBytes(v.RawWide());
    case varString: return v.RawString();
    case varFMTBcd: return BcdToText(v.RawBcd());
    case varSQLTimeStamp: return DateText(SQLTimeStampToDateTime(v.RawTimeStamp()));
    default:
      if (IsIntegerType(t)) return std::to_string(v.RawInt());
      CannotConvert(t, varString);
  }
}

// The order of the early returns matters: null is dealt with before the text targets, so
// converting it to a string raises, although VarToText gives an empty string for it.
TypedVariant VarAsType(const TypedVariant& v, uint16_t to) {
  const uint16_t from = v.VType();
  if (v.IsArray() || (to & varArray)) CannotConvert(from, to);
  if (from == to) return v;
  if (to == varVariant) return v;
  if (from == varNull) {
    if (to == varNull) return v;
    CannotConvert(from, to);
  }
  if (to == varEmpty) return TypedVariant();
  if (to == varNull) return TypedVariant::Null();
  if (to == varString) return TypedVariant::String(VarToText(v));
  if (to == varOleStr) return TypedVariant::WideString(BytesToWide(VarToText(v)));
  // Empty counts as 0 for the remaining targets, so it becomes False as a boolean and day 0 as a
  // date. Text targets were handled above and give an empty string.
  if (from == varEmpty) return VarAsType(TypedVariant::Integer(0), to);

  // The source as a number: exact integer where it is one.
  bool is_int = false;
  int64_t ival = 0;
  long double rval = 0;
  if (IsStringType(from)) {
    const std::string text = TextOf(v);
    double d;
    // Only the words true and false are recognised, in any case. Other text goes on to be read as
    // a number, so "2" gives True and "yes" raises.
    if (to == varBoolean) {
      std::string u = Trimmed(text);
      for (char& c : u) c = static_cast<char>(Cp1252UpperTable()[static_cast<uint8_t>(c)]);
      if (u == "TRUE") return TypedVariant::Boolean(true);
      if (u == "FALSE") return TypedVariant::Boolean(false);
    }
    // Goes straight from text to BCD, so digits beyond the precision of a double are not lost on
    // the way.
    if (to == varFMTBcd) {
      Bcd bcd;
      if (!TextToBcd(Trimmed(text), bcd)) CannotConvert(from, to);
      return TypedVariant::FMTBcd(bcd);
    }
    // The integer form is tried first to keep every digit: "9007199254740993" stays exact here but
    // would be rounded as a double.
    if (ParseInt(text, ival)) {
      is_int = true;
      rval = static_cast<long double>(ival);
    } else if (ParseReal(text, d)) {
      rval = d;
    } else {
      CannotConvert(from, to);
    }
  } else if (IsIntegerType(from)) {
    is_int = true;
    ival = v.RawInt();
    rval = static_cast<long double>(ival);
  } else if (IsNumberType(from)) {
    rval = NumberOf(v);
  } else {
    CannotConvert(from, to);
  }

  int64_t lo, hi;
  if (to == varBoolean) return TypedVariant::Boolean(is_int ? ival != 0 : rval != 0);
  if (RangeFor(to, lo, hi)) {
    if (!is_int) {
      if (!std::isfinite(rval)) CannotConvert(from, to);
      // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The range is tested on
      // the rounded value before the cast, because casting an out-of-range real to int64_t is
      // undefined.
      const long double r = std::nearbyint(rval);  // banker's rounding (default mode)
      if (r < static_cast<long double>(lo) || r > static_cast<long double>(hi)) CannotConvert(from, to);
      ival = static_cast<int64_t>(r);
    }
    // Needed for sources that were integers all along, such as 300 converted to varByte.
    if (ival < lo || ival > hi) CannotConvert(from, to);
    return TypedVariant::Int(to, ival);
  }
  switch (to) {
    case varSingle:
      // Infinities and NaN pass through, since a single can hold them; only finite values beyond
      // its range raise.
      if (std::isfinite(rval) && std::fabs(rval) > FLT_MAX) CannotConvert(from, to);
      return TypedVariant::Single(static_cast<float>(rval));
    case varDouble: return TypedVariant::Double(static_cast<double>(rval));
    case varDate: return TypedVariant::Date(static_cast<double>(rval));
    case varCurrency: {
      if (from == varCurrency) return v;
      // 1.5 becomes 15000. The limits below keep the cast to int64_t within range, and the upper
      // one is exclusive.
      const long double scaled = std::nearbyint(rval * 10000.0L);
      if (!std::isfinite(scaled) || scaled < -9.2233720368547758e18L || scaled >= 9.2233720368547758e18L) {
        CannotConvert(from, to);
      }
      return TypedVariant::Currency(static_cast<int64_t>(scaled));
    }
    case varFMTBcd: {
      Bcd bcd;
      // Integers are written out exactly; reals are cut to 18 significant digits.
      const std::string text = is_int ? std::to_string(ival) : GeneralFloat(rval, 18);
      if (!TextToBcd(text, bcd)) CannotConvert(from, to);
      return TypedVariant::FMTBcd(bcd);
    }
    case varSQLTimeStamp:
      // The limit keeps the year roughly between -6041 and 9839, inside the int16_t of the
      // timestamp, and rejects NaN and infinities before the casts.
      if (!std::isfinite(rval) || std::fabs(rval) > 2.9e6) CannotConvert(from, to);
      return TypedVariant::SQLTimeStamp(DateTimeToSQLTimeStamp(static_cast<double>(rval)));
    default: CannotConvert(from, to);
  }
}

// Converts by way of the decimal text and returns 0 if that text does not parse as a double.
double BcdToDouble(const Bcd& bcd) {
  double d;
  return ParseReal(BcdToText(bcd), d) ? d : 0.0;
}

double SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // The month is clamped to 1 to 12 and a day of 0 counts as the first, so a timestamp with zero
  // date fields still yields a date.
  const unsigned month = ts.Month < 1 ? 1 : (ts.Month > 12 ? 12 : ts.Month);
  const int64_t days = DaysFromCivil(ts.Year, month, 1) + (ts.Day > 0 ? ts.Day - 1 : 0);
  const double time = (ts.Hour * 3600000.0 + ts.Minute * 60000.0 + ts.Second * 1000.0 + ts.Fractions) / 86400000.0;
  // Before day 0 the fraction is subtracted, because its size alone gives the time: 1899-12-29
  // 06:00 is day -1 with time 0.25, hence -1.25. DateTimeToSQLTimeStamp reverses this with fabs.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// Expects a finite value whose year fits in int16_t; it makes no check itself, and VarAsType tests
// the range before calling.
TSQLTimeStamp DateTimeToSQLTimeStamp(double dt) {
  TSQLTimeStamp ts;
  const double whole = std::trunc(dt);
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(whole), y, m, d);
  ts.Year = static_cast<int16_t>(y);
  ts.Month = static_cast<uint16_t>(m);
  ts.Day = static_cast<uint16_t>(d);
  int64_t ms = std::llround(std::fabs(dt - whole) * 86400000.0);
  // A fraction such as 0.9999999999 rounds up to a full day of milliseconds. It is held at
  // 23:59:59.999 so that the hour never becomes 24.
  if (ms >= 86400000) ms = 86399999;
  ts.Hour = static_cast<uint16_t>(ms / 3600000);
  ts.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  ts.Second = static_cast<uint16_t>(ms / 1000 % 60);
  ts.Fractions = static_cast<uint32_t>(ms % 1000);
  return ts;
}

void DoubleToExtended(double value, uint8_t out[10]) {
  const long double x = value;
  uint8_t raw[sizeof(long double)] = {};
  std::memcpy(raw, &x, sizeof x);
  // Only the first ten bytes carry the value, and the rest of a long double is padding. For 1.0
  // the last three bytes copied are 80 FF 3F.
  std::memcpy(out, raw, 10);
}

double ExtendedToDouble(const uint8_t in[10]) {
  uint8_t raw[sizeof(long double)] = {};
  std::memcpy(raw, in, 10);
  // Pseudo-denormals and unnormals (integer bit clear with a non-zero
  // exponent) are not values the x87 produces; read them as zero rather
  // than leave the conversion to the hardware's invalid-operand path.
  const unsigned exponent = (raw[8] | (raw[9] << 8)) & 0x7FFF;
  if (exponent != 0 && (raw[7] & 0x80) == 0) return (raw[9] & 0x80) ? -0.0 : 0.0;
  long double x;
  std::memcpy(&x, raw, sizeof x);
  return static_cast<double>(x);
}

}  // namespace platform::classlib
