/*
 * Computes unary and binary operators over operand nodes and writes the value and null flag of a
 * result node. A binary call first tries a short path for frequent type pairs, which declines
 * without writing, and then a general path that sorts both operands into groups and picks the
 * arithmetic, temporal or comparison routine from them. Operand readers assume that the group was
 * checked first, since they load a fixed width whatever the node holds. Results go through a few
 * setters that store the value and set the flag together. Both paths must agree wherever they
 * overlap.
 */
#include "engine/expressions/value_operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/expressions/currency_math.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_conversion.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/key_encoding.h"

namespace engine {

namespace {

// --- Operand classes ---------------------------------------------------------------------

enum class Group : uint8_t { kOther, kInteger, kFloat, kBcd, kText, kDate, kTime, kTimestamp, kBoolean, kBytes };

// The group decides which reader fits a node and which row applies. Strings and BLOBs share one
// group, so they concatenate and compare with each other. A type outside the list becomes kOther,
// which no arithmetic or temporal row accepts, so such a pair leaves the result as it was unless a
// NULL rule applies first.
Group GroupOf(TFieldDataType type) {
  switch (type) {
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt: return Group::kInteger;
    case kTypeFloat: return Group::kFloat;
    case kTypeBcd: return Group::kBcd;
    case kTypeString:
    case kTypeBlob: return Group::kText;
    case kTypeDate: return Group::kDate;
    case kTypeTime: return Group::kTime;
    case kTypeTimestamp: return Group::kTimestamp;
    case kTypeBoolean: return Group::kBoolean;
    case kTypeBytes:
    case kTypeVarBytes: return Group::kBytes;
    default: return Group::kOther;
  }
}

bool IsNumeric(Group group) { return group == Group::kInteger || group == Group::kFloat || group == Group::kBcd; }

// An integer operand, sign- or zero-extended.
int64_t IntegerOf(const TExpToken& node) {
  // The node must be of an integer type, because the default branch loads eight bytes. The bytes
  // FF FF give -1 as a smallint and 65535 as a word.
  const uint8_t* value = node.Value();
  switch (node.DataType) {
    case kTypeSmallInt: return LoadValue<int16_t>(value);
    case kTypeInteger: return LoadValue<int32_t>(value);
    case kTypeWord: return LoadValue<uint16_t>(value);
    default: return LoadValue<int64_t>(value);
  }
}

// Fits floats and timestamps, both of which hold a double.
double DoubleOf(const TExpToken& node) { return LoadValue<double>(node.Value()); }

// Reads 16 bits whatever the type and the null flag, so a NULL operand counts as false only
// because its buffer was zero-filled.
uint16_t WordOf(const TExpToken& node) { return LoadValue<uint16_t>(node.Value()); }

// The text of a string or BLOB operand: its bytes up to the first zero
// within its size.
std::string_view TextOf(const TExpToken& node) {
  // The search for the zero byte stops at the smaller of size and capacity, so a text that fills
  // its buffer needs no terminator. The view points into the node and lives only as long as the
  // node's buffer does.
  const auto* chars = reinterpret_cast<const char*>(node.Value());
  const uint32_t bound = std::min(node.ValueSize(), node.ValueCapacity());
  return std::string_view(chars, std::find(chars, chars + bound, '\0') - chars);
}

// --- Results ---------------------------------------------------------------------------------

void SetNull(TExpToken& result, bool clear) {
  // The flag alone is not enough: WordOf and TextOf read a node without looking at it, and the
  // zero fill is what makes a NULL read as false or as the empty text. With `clear` false the old
  // bytes stay.
  result.IsNull = 1;
  if (clear) std::memset(result.Value(), 0, std::min(result.ValueSize(), result.ValueCapacity()));
}

template <typename T>
void SetValue(TExpToken& result, T value) {
  // T sets the width of the store, so callers cast to the result's own width before they call.
  StoreValue(result.Value(), value);
  result.IsNull = 0;
}

// Keeps the low 32 bits of a 64-bit sum, difference or product: 3,000,000,000 is stored as
// -1,294,967,296. Unsigned input lets callers wrap without signed overflow.
void SetInt32(TExpToken& result, uint64_t wrapped) { SetValue(result, static_cast<int32_t>(wrapped)); }

// A double result: NULL when it is not finite.
void SetDouble(TExpToken& result, double value) {
  // Both infinities and NaN end here, so 1e308 * 10 becomes NULL instead of a stored infinity.
  if (!std::isfinite(value)) return SetNull(result, true);
  SetValue(result, value);
}

// Goes through NormalizeBoolean so that every comparison and logical operator stores the same form
// of true and false.
void SetBoolean(TExpToken& result, bool value) { SetValue<uint16_t>(result, NormalizeBoolean(value ? 0xFFFF : 0)); }

// A currency result in 128 bits: NULL outside the currency range or when
// the BCD cannot hold it.
void SetCurrency(TExpToken& result, Int128 value, uint8_t scale) {
  // The value arrives still exact in 128 bits, so a result too large for a currency is detected
  // here instead of having wrapped on the way. The null flag is cleared only after both steps
  // succeed; a failure of either zero-fills the buffer.
  Currency currency = 0;
  if (!FitCurrency(value, currency) || !StoreBcdCurrency(result.Value(), currency, scale)) {
    return SetNull(result, true);
  }
  result.IsNull = 0;
}

// --- Unary operators ----------------------------------------------------------------------------

void Negate(const TExpToken& operand, TExpToken& result) {
  // Integers are negated as 0 - x in unsigned arithmetic, because negating the most negative
  // signed value is undefined. A smallint of -32768 stays -32768, and a word of 1 becomes 65535.
  const uint8_t* value = operand.Value();
  switch (operand.DataType) {
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime: return SetInt32(result, 0 - uint64_t(LoadValue<int32_t>(value)));
    case kTypeSmallInt: return SetValue(result, static_cast<int16_t>(0 - uint32_t(LoadValue<int16_t>(value))));
    case kTypeWord: return SetValue(result, static_cast<uint16_t>(0 - uint32_t(LoadValue<uint16_t>(value))));
    case kTypeFloat:
    case kTypeTimestamp: return SetDouble(result, -LoadValue<double>(value));
    case kTypeLargeInt: return SetValue(result, static_cast<int64_t>(0 - uint64_t(LoadValue<int64_t>(value))));
    case kTypeBcd: {
      Currency currency = 0;
      // A BCD that cannot be read gives NULL. The negation below runs in 128 bits, where the most
      // negative currency still has a positive counterpart; the range check then turns it into
      // NULL.
      if (!LoadBcdCurrency(value, currency)) return SetNull(result, true);
      return SetCurrency(result, -Int128{currency}, operand.Scale);
    }
    default: return;  // text, boolean, bytes: not computed
  }
}

void Copy(const TExpToken& operand, TExpToken& result) {
  // A copy is not always bit for bit: a float or timestamp that is not finite becomes NULL, and a
  // BCD is read and stored again through its currency value. Smallint and word share one row
  // because only their 16 bits matter here.
  const uint8_t* value = operand.Value();
  switch (operand.DataType) {
    case kTypeSmallInt:
    case kTypeWord: return SetValue(result, LoadValue<uint16_t>(value));
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime: return SetValue(result, LoadValue<int32_t>(value));
    case kTypeFloat:
    case kTypeTimestamp: return SetDouble(result, LoadValue<double>(value));
    case kTypeLargeInt: return SetValue(result, LoadValue<int64_t>(value));
    case kTypeBcd: {
      Currency currency = 0;
      if (!LoadBcdCurrency(value, currency)) return SetNull(result, true);
      return SetCurrency(result, currency, operand.Scale);
    }
    default: return;
  }
}

// --- Arithmetic -----------------------------------------------------------------------------------

void Concatenate(const TExpToken& left, const TExpToken& right, TExpToken& result) {
  // The result buffer must be distinct from both operands, as memcpy does not allow overlap. Null
  // flags are not looked at; a NULL text adds nothing because its zeroed buffer reads as empty.
  const std::string_view a = TextOf(left);
  const std::string_view b = TextOf(right);
  const uint32_t room = std::min(result.ValueSize(), result.ValueCapacity());
  if (room == 0) return;
  auto* out = reinterpret_cast<char*>(result.Value());
  // One byte is kept for the terminator, and the left text takes its space first. With room 6,
  // "abcd" and "ef" give first = 4 and second = 1, so the result is "abcde". As `first` is at most
  // room - 1, the next subtraction cannot go below zero.
  const size_t first = std::min<size_t>(a.size(), room - 1);
  const size_t second = std::min<size_t>(b.size(), room - 1 - first);
  std::memcpy(out, a.data(), first);
  std::memcpy(out + first, b.data(), second);
  out[first + second] = 0;
  result.IsNull = 0;
}

// A number as a double; a BCD by its currency value.
bool ReadDouble(const TExpToken& node, Group group, double& value) {
  // The last branch takes any other group for a BCD, so callers pass numeric groups only. False
  // means that the BCD could not be read, and `value` is then not set. A largeint beyond 2^53 may
  // be rounded here.
  if (group == Group::kFloat) {
    value = DoubleOf(node);
  } else if (group == Group::kInteger) {
    value = static_cast<double>(IntegerOf(node));
  } else {
    Currency currency = 0;
    if (!LoadBcdCurrency(node.Value(), currency)) return false;
    value = CurrencyToFloat(currency);
  }
  return true;
}

// A number in ten-thousandths: a BCD's currency value, an integer times
// 10,000.
bool ReadScaled(const TExpToken& node, Group group, Int128& value) {
  // Floats must be kept out by the caller, since anything that is not an integer is read as a BCD.
  // The product is formed in 128 bits because a largeint times 10,000 can exceed 64.
  if (group == Group::kInteger) {
    value = Int128{IntegerOf(node)} * kCurrencyUnit;
    return true;
  }
  Currency currency = 0;
  if (!LoadBcdCurrency(node.Value(), currency)) return false;
  value = currency;
  return true;
}

// A BCD that cannot be read does not count as zero; it passes this test and becomes a cleared NULL
// when the arithmetic fails to read it.
bool IsZeroDivisor(const TExpToken& node, Group group) {
  if (group == Group::kInteger) return IntegerOf(node) == 0;
  if (group == Group::kFloat) return DoubleOf(node) == 0;
  Currency currency = 0;
  return LoadBcdCurrency(node.Value(), currency) && currency == 0;
}

// The default branch is division. Numeric turns zero divisors away beforehand, and the short path
// sends only + - and * here.
void FloatArithmetic(TExpOperatorCode code, double a, double b, TExpToken& result) {
  switch (code) {
    case kOpAdd: return SetDouble(result, a + b);
    case kOpSubtract: return SetDouble(result, a - b);
    case kOpMultiply: return SetDouble(result, a * b);
    default: return SetDouble(result, a / b);
  }
}

// Both sides are brought to ten-thousandths, so sums and differences need no rescaling: 1.5 + 2 is
// 15000 + 20000 = 35000, or 3.5. At least one side must be a BCD and neither a float.
void BcdArithmetic(TExpOperatorCode code, const TExpToken& left, Group lg, const TExpToken& right, Group rg,
                   TExpToken& result) {
  Int128 a = 0;
  Int128 b = 0;
  if (!ReadScaled(left, lg, a) || !ReadScaled(right, rg, b)) return SetNull(result, true);
  const bool both = lg == Group::kBcd && rg == Group::kBcd;
  // The result keeps the places of the BCD operand, the more of the two
  // when both are BCD, as the verifier sizes the node: 1.23 + 1.2345 is
  // 2.4645, not 2.46.
  const uint8_t scale = both ? std::max(left.Scale, right.Scale) : lg == Group::kBcd ? left.Scale : right.Scale;
  switch (code) {
    case kOpAdd: return SetCurrency(result, a + b, scale);
    case kOpSubtract: return SetCurrency(result, a - b, scale);
    // Two scaled factors carry the unit twice, so one is divided out: 1.5 * 2.5 is 15000 * 25000 /
    // 10000 = 37500, or 3.75. An unscaled integer brings no extra unit: 1.5 * 3 is 15000 * 3 =
    // 45000, or 4.5. The products of 64-bit factors fit in 128 bits.
    case kOpMultiply: {
      // The integer side multiplies the currency value as it is.
      const Int128 product = both ? DivideHalfEven(a * b, kCurrencyUnit)
                                  : (lg == Group::kBcd ? a * IntegerOf(right) : IntegerOf(left) * b);
      return SetCurrency(result, product, scale);
    }
    default:  // "/", the divisor not zero
      // The quotient must come out in ten-thousandths, so the dividend carries one unit more than
      // the divisor. For 3 / 1.5, 3 * 10000 * 10000 / 15000 = 20000, or 2. A BCD over a plain
      // integer needs no extra unit: 4.5 / 3 is 45000 / 3 = 15000, or 1.5.
      if (lg == Group::kInteger) {
        return SetCurrency(result, DivideHalfEven(Int128{IntegerOf(left)} * kCurrencyUnit * kCurrencyUnit, b), scale);
      }
      if (rg == Group::kInteger) return SetCurrency(result, DivideHalfEven(a, IntegerOf(right)), scale);
      return SetCurrency(result, DivideHalfEven(a * kCurrencyUnit, b), scale);
  }
}

void IntegerArithmetic(TExpOperatorCode code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
  // Operands are widened with their sign and then treated as unsigned, so overflow wraps instead
  // of being undefined. One 64-bit computation serves both widths, because the low 32 bits of a
  // sum, difference or product depend only on the low 32 bits of the operands.
  const auto a = static_cast<uint64_t>(IntegerOf(left));
  const auto b = static_cast<uint64_t>(IntegerOf(right));
  const bool wide = left.DataType == kTypeLargeInt || right.DataType == kTypeLargeInt;
  uint64_t value = 0;
  switch (code) {
    case kOpAdd: value = a + b; break;
    case kOpSubtract: value = a - b; break;
    default: value = a * b; break;
  }
  if (wide) return SetValue(result, static_cast<int64_t>(value));
  SetInt32(result, value);
}

// Divisors 0 and -1 are handled apart. The remainder by 0 is undefined, and so is that of the most
// negative value by -1, whose quotient does not fit; any remainder by -1 is 0 anyway. Otherwise -7
// MOD 3 is -1.
void Modulo(const TExpToken& left, const TExpToken& right, TExpToken& result) {
  const int64_t a = IntegerOf(left);
  const int64_t b = IntegerOf(right);
  if (left.DataType == kTypeLargeInt || right.DataType == kTypeLargeInt) {
    if (b == 0) return SetNull(result, false);
    return SetValue(result, b == -1 ? int64_t{0} : a % b);
  }
  const auto a32 = static_cast<int32_t>(a);
  const auto b32 = static_cast<int32_t>(b);
  if (b32 == 0) return SetNull(result, false);
  SetValue(result, b32 == -1 ? int32_t{0} : a32 % b32);
}

// The order of the tests sets the result form: a float on either side wins over a BCD, and a BCD
// over integers. Two integers under division also go through doubles, so 7 / 2 is 3.5.
void Numeric(TExpOperatorCode code, const TExpToken& left, Group lg, const TExpToken& right, Group rg,
             TExpToken& result) {
  // MOD with a float or BCD operand returns without touching the result.
  if (code == kOpMod) {
    if (lg == Group::kInteger && rg == Group::kInteger) Modulo(left, right, result);
    return;
  }
  // This must precede the arithmetic: BcdArithmetic divides without checking, and a float quotient
  // by zero would reach SetDouble, which clears the buffer that this case leaves alone.
  if (code == kOpDivide && IsZeroDivisor(right, rg)) return SetNull(result, false);
  const bool any_float = lg == Group::kFloat || rg == Group::kFloat;
  if (any_float || (code == kOpDivide && lg == Group::kInteger && rg == Group::kInteger)) {
    double a = 0;
    double b = 0;
    if (!ReadDouble(left, lg, a) || !ReadDouble(right, rg, b)) return SetNull(result, true);
    return FloatArithmetic(code, a, b, result);
  }
  if (lg == Group::kBcd || rg == Group::kBcd) return BcdArithmetic(code, left, lg, right, rg, result);
  IntegerArithmetic(code, left, right, result);
}

// Date and time arithmetic. A largeint counts by its low 32 bits where the
// result is 32 bits.
void Temporal(TExpOperatorCode code, const TExpToken& left, Group lg, const TExpToken& right, Group rg,
              TExpToken& result) {
  // The branches are tried in turn, and a pair that matches none leaves the result untouched. An
  // integer minus a date is such a pair, since an integer on the left is accepted for addition
  // only.
  const bool add = code == kOpAdd;
  const bool subtract = code == kOpSubtract;
  if (!add && !subtract) return;
  if ((lg == Group::kDate || lg == Group::kTime) && rg == Group::kInteger) {
    // The difference may be negative: day 10 minus 15 is stored as -5. Nothing keeps a time within
    // one day either; 23:00 plus 7,200,000 ms is stored as 90,000,000.
    const auto a = static_cast<uint64_t>(LoadValue<int32_t>(left.Value()));
    const auto b = static_cast<uint64_t>(IntegerOf(right));
    return SetInt32(result, add ? a + b : a - b);
  }
  if (add && lg == Group::kInteger && (rg == Group::kDate || rg == Group::kTime)) {
    return SetInt32(result, static_cast<uint64_t>(IntegerOf(left)) +
                                static_cast<uint64_t>(LoadValue<int32_t>(right.Value())));
  }
  if (subtract && lg == rg && (lg == Group::kDate || lg == Group::kTime)) {
    return SetInt32(result, static_cast<uint64_t>(LoadValue<int32_t>(left.Value())) -
                                static_cast<uint64_t>(LoadValue<int32_t>(right.Value())));
  }
  if (lg == Group::kTimestamp && rg == Group::kInteger) {
    const double b = static_cast<double>(IntegerOf(right));
    return SetDouble(result, add ? DoubleOf(left) + b : DoubleOf(left) - b);
  }
  if (add && lg == Group::kInteger && rg == Group::kTimestamp) {
    return SetDouble(result, static_cast<double>(IntegerOf(left)) + DoubleOf(right));
  }
  if (subtract && lg == Group::kTimestamp) {
    // Integers on the right have already returned above, so the 32-bit load serves dates and
    // times. A timestamp holds a double and is read in its own branch.
    const int32_t right_value = rg == Group::kTimestamp ? 0 : LoadValue<int32_t>(right.Value());
    switch (rg) {
      case Group::kTime: return SetDouble(result, DoubleOf(left) - right_value);
      case Group::kTimestamp: return SetDouble(result, DoubleOf(left) - DoubleOf(right));
      case Group::kDate:
        // The day number is widened before the multiplication, because 25 days are already
        // 2,160,000,000 ms, more than 32 signed bits hold.
        return SetDouble(result, DoubleOf(left) - static_cast<double>(int64_t{right_value} * kMSecsPerDay));
      default: return;
    }
  }
}

// --- Comparisons ----------------------------------------------------------------------------------

// -1, 0, 1, or kUnordered when a NaN or a malformed decimal takes part.
constexpr int kUnordered = 2;

// Equality is tested last so that a NaN, for which all three tests fail, falls through to
// kUnordered.
template <typename T>
int Order(T a, T b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return a == b ? 0 : kUnordered;
}

// The order must be exactly -1, 0, 1 or kUnordered, as the tests compare for those values and not
// for a sign. kUnordered satisfies only <>.
bool Holds(TExpOperatorCode code, int order) {
  switch (code) {
    case kOpEqual: return order == 0;
    case kOpNotEqual: return order != 0;
    case kOpGreater: return order == 1;
    case kOpLess: return order == -1;
    case kOpGreaterEqual: return order == 0 || order == 1;
    default: return order == 0 || order == -1;  // <=
  }
}

int NumericOrder(const TExpToken& left, Group lg, const TExpToken& right, Group rg) {
  // Two integers are compared as 64-bit values, not as doubles, so 2^53 and 2^53 + 1 stay
  // different.
  if (lg == Group::kInteger && rg == Group::kInteger) return Order(IntegerOf(left), IntegerOf(right));
  if (lg == Group::kBcd || rg == Group::kBcd) {
    if (lg == Group::kFloat || rg == Group::kFloat) {
      // A decimal meets a float as the nearest double, as in arithmetic, so
      // a decimal equals the float written with the same digits (0.0001 =
      // 0.0001) and d = f exactly when d - f is 0.
      double a = 0;
      double b = 0;
      if (!ReadDouble(left, lg, a) || !ReadDouble(right, rg, b)) return kUnordered;
      return Order(a, b);
    }
    // Both sides are in ten-thousandths here: the integer 2 becomes 20000 and meets the BCD 2.0 as
    // an equal.
    Int128 a = 0;
    Int128 b = 0;
    if (!ReadScaled(left, lg, a) || !ReadScaled(right, rg, b)) return kUnordered;
    return Order(a, b);
  }
  // A float with a float or an integer: exactly, in extended precision.
  const long double a = lg == Group::kFloat ? DoubleOf(left) : static_cast<long double>(IntegerOf(left));
  const long double b = rg == Group::kFloat ? DoubleOf(right) : static_cast<long double>(IntegerOf(right));
  return Order(a, b);
}

// A date, time or timestamp on its time line: days, milliseconds or stored
// timestamps; dates meet timestamps at their midnight.
double TimelineOf(const TExpToken& node, Group group) {
  if (group == Group::kTimestamp) return DoubleOf(node);
  // A time is returned as its plain number of milliseconds, with no day added, so it must be
  // compared only with another time; Compare sees to that.
  const int32_t value = LoadValue<int32_t>(node.Value());
  return group == Group::kDate ? static_cast<double>(int64_t{value} * kMSecsPerDay) : value;
}

void Compare(TExpOperatorCode code, const TExpToken& left, Group lg, const TExpToken& right, Group rg,
             uint32_t locale, TExpToken& result) {
  const bool equality = code == kOpEqual || code == kOpNotEqual;
  // NULL is settled before the types are looked at, so = and <> give a boolean even for pairs that
  // the rows below do not admit.
  if (equality && (left.IsNull != 0 || right.IsNull != 0)) {
    const bool both = left.IsNull != 0 && right.IsNull != 0;
    return SetBoolean(result, code == kOpEqual ? both : !both);
  }
  // Text on the left is exempt from this rule: its NULL goes on to the comparison as an empty text
  // and can order before a non-empty one.
  if (!equality && lg != Group::kText && (left.IsNull != 0 || right.IsNull != 0)) return SetBoolean(result, false);

  // A text on the left reads its right operand's buffer, also when that is
  // an untyped NULL (an empty text).
  if (lg == Group::kText && (rg == Group::kText || right.DataType == kTypeNone)) {
    return SetBoolean(result, Holds(code, LocaleCompareText(locale, TextOf(left), TextOf(right), 0,
                                                            false)));
  }
  if (IsNumeric(lg) && IsNumeric(rg)) return SetBoolean(result, Holds(code, NumericOrder(left, lg, right, rg)));
  // Only being zero or not counts, so TRUE = 5 holds although 5 is not the stored form of true. An
  // ordering of such a pair leaves the result untouched.
  if ((lg == Group::kBoolean && (rg == Group::kBoolean || rg == Group::kInteger)) ||
      (lg == Group::kInteger && rg == Group::kBoolean)) {
    if (!equality) return;
    const bool a = lg == Group::kBoolean ? WordOf(left) != 0 : IntegerOf(left) != 0;
    const bool b = rg == Group::kBoolean ? WordOf(right) != 0 : IntegerOf(right) != 0;
    return SetBoolean(result, code == kOpEqual ? a == b : a != b);
  }
  const bool dates = (lg == Group::kDate || lg == Group::kTimestamp) && (rg == Group::kDate || rg == Group::kTimestamp);
  if (dates || (lg == Group::kTime && rg == Group::kTime)) {
    return SetBoolean(result, Holds(code, Order(TimelineOf(left, lg), TimelineOf(right, rg))));
  }
  if (lg == Group::kBytes) {
    // The ordering case is answered before the right operand's type is checked, so it is false
    // whatever stands there, while = and <> need bytes on both sides.
    if (!equality) return SetBoolean(result, false);
    if (rg != Group::kBytes) return;
    // The length is passed on as 16 bits, so it is capped at 65,535; without the cap, a length of
    // 65,536 would turn into 0.
    const uint32_t length = std::min({left.ValueSize(), left.ValueCapacity(), right.ValueCapacity()});
    const int order = CompareBytes(left.Value(), right.Value(), static_cast<uint16_t>(std::min(length, 0xFFFFu)),
                                   false);
    return SetBoolean(result, Holds(code, order));
  }
}

// --- The common rows, without the general dispatch ----------------------------------------------

// A comparison of two ordered values; a NaN equals nothing and orders false.
template <typename T>
bool Holds(TExpOperatorCode code, T a, T b) {
  // Told apart from the other Holds by its third argument. A NaN gives false in every row but <>,
  // the same answer as kUnordered gives there.
  switch (code) {
    case kOpEqual: return a == b;
    case kOpNotEqual: return !(a == b);
    case kOpGreater: return a > b;
    case kOpLess: return a < b;
    case kOpGreaterEqual: return a >= b;
    default: return a <= b;
  }
}

// The rows most evaluations meet, with the same results as the general
// dispatch: two non-NULL integers or two non-NULL floats under a
// comparison, + - or *, and a date or time plus or minus an integer kind.
// False for anything else.
bool ApplyCommonRow(TExpOperatorCode code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
  // Each return of false comes before any write, so the general path starts from an untouched
  // result. NULLs are left to that path because their treatment differs by operator.
  if ((left.IsNull | right.IsNull) != 0) return false;
  if (left.DataType != right.DataType) {
    // Types differ here, so the only pair taken is a date or time with an integer kind on its
    // right. A date minus a date has equal types and falls through to the final return.
    if ((left.DataType != kTypeDate && left.DataType != kTypeTime) || (code != kOpAdd && code != kOpSubtract) ||
        GroupOf(right.DataType) != Group::kInteger) {
      return false;
    }
    const auto a = static_cast<uint64_t>(LoadValue<int32_t>(left.Value()));
    const auto b = static_cast<uint64_t>(IntegerOf(right));
    SetInt32(result, code == kOpAdd ? a + b : a - b);
    return true;
  }
  // Relies on the six comparison codes being consecutive, from kOpEqual to kOpLessEqual.
  const bool comparison = code >= kOpEqual && code <= kOpLessEqual;
  const bool arithmetic = code == kOpAdd || code == kOpSubtract || code == kOpMultiply;
  if (left.DataType == kTypeInteger) {
    const int32_t a = LoadValue<int32_t>(left.Value());
    const int32_t b = LoadValue<int32_t>(right.Value());
    if (comparison) {
      SetBoolean(result, Holds(code, a, b));
      return true;
    }
    if (!arithmetic) return false;
    // Unsigned 32-bit arithmetic wraps where signed would be undefined: 2,147,483,647 + 1 is
    // stored as -2,147,483,648, the same as IntegerArithmetic gives.
    const auto ua = static_cast<uint32_t>(a);
    const auto ub = static_cast<uint32_t>(b);
    SetInt32(result, code == kOpAdd ? ua + ub : code == kOpSubtract ? ua - ub : ua * ub);
    return true;
  }
  if (left.DataType == kTypeFloat) {
    const double a = DoubleOf(left);
    const double b = DoubleOf(right);
    if (comparison) {
      SetBoolean(result, Holds(code, a, b));
      return true;
    }
    if (!arithmetic) return false;
    FloatArithmetic(code, a, b, result);
    return true;
  }
  return false;
}

}  // namespace

// Codes are matched as they come, without the masking that the binary entry does; an unknown code
// leaves the result untouched. NOT skips the null check, so a zero-filled NULL gives 1.
void ApplyUnaryOperator(TExpOperatorCode code, const TExpToken& operand, TExpToken& result) {
  switch (code) {
    case kOpNot:
      SetBoolean(result, WordOf(operand) == 0);
      break;
    case kOpNegate:
      if (operand.IsNull != 0) return SetNull(result, false);
      Negate(operand, result);
      break;
    case kOpPlusSign:
      if (operand.IsNull != 0) return SetNull(result, true);
      Copy(operand, result);
      break;
    default:
      break;
  }
}

namespace {

// Every row, by operand groups; kept out of line so that the common rows
// above stay a short call.
[[gnu::noinline]] void ApplyByGroups(TExpOperatorCode code, const TExpToken& left, const TExpToken& right,
                                     uint32_t locale, TExpToken& result) {
  // Comparisons and logical operators handle NULL themselves, so the common NULL rule stands only
  // in the arithmetic rows.
  const Group lg = GroupOf(left.DataType);
  const Group rg = GroupOf(right.DataType);
  switch (code) {
    case kOpAnd:
      // Two-valued logic follows from reading the words alone: with a zero-filled NULL, NULL AND
      // TRUE is 0 and NULL OR TRUE is 1.
      return SetBoolean(result, WordOf(left) != 0 && WordOf(right) != 0);
    case kOpOr:
      return SetBoolean(result, WordOf(left) != 0 || WordOf(right) != 0);
    case kOpEqual:
    case kOpNotEqual:
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual:
      return Compare(code, left, lg, right, rg, locale, result);
    case kOpAdd:
    case kOpSubtract:
    case kOpMultiply:
    case kOpDivide:
    case kOpMod:
      // Must stand before the NULL test, or a NULL text would make the whole concatenation NULL
      // instead of adding nothing.
      if (code == kOpAdd && lg == Group::kText && rg == Group::kText) return Concatenate(left, right, result);
      // Comes before the type checks, so a NULL operand makes the result NULL even for a pair that
      // no arithmetic row accepts.
      if (left.IsNull != 0 || right.IsNull != 0) return SetNull(result, true);
      if (IsNumeric(lg) && IsNumeric(rg)) return Numeric(code, left, lg, right, rg, result);
      return Temporal(code, left, lg, right, rg, result);
    default:
      return;
  }
}

}  // namespace

void ApplyBinaryOperator(TExpOperatorCode code, const TExpToken& left, const TExpToken& right, uint32_t locale,
                         TExpToken& result) {
  // Masked before either path runs, as both compare against plain operator codes.
  code &= 0x7F;
  if (ApplyCommonRow(code, left, right, result)) return;
  ApplyByGroups(code, left, right, locale, result);
}

// The right operand comes before the left in the parameter list, the reverse of
// ApplyBinaryOperator. Swapped arguments would still compile, and the untyped NULL rule would then
// apply to the wrong side.
void CompareTextValues(TExpOperatorCode code, uint32_t compare_length, uint8_t ignore_case, uint32_t locale,
                       TExpToken& result, const TExpToken& right, const TExpToken& left) {
  const bool left_null = left.IsNull != 0 || left.DataType == kTypeNone;
  if (left_null || right.IsNull != 0) {
    const bool both = left_null && right.IsNull != 0;
    // Any code other than kOpEqual is treated as <>, here and at the end. NULLs are settled before
    // the group check, so a NULL operand gives a boolean even when it is not a text.
    return SetBoolean(result, code == kOpEqual ? both : !both);
  }
  if (GroupOf(left.DataType) != Group::kText || GroupOf(right.DataType) != Group::kText) return;
  // Capped before the cast, since a length above INT32_MAX would otherwise turn negative.
  const auto length = static_cast<int32_t>(std::min<uint32_t>(compare_length, INT32_MAX));
  const int order = LocaleCompareText(locale, TextOf(left), TextOf(right), length, ignore_case != 0);
  SetBoolean(result, code == kOpEqual ? order == 0 : order != 0);
}

}  // namespace engine
