/*
 * Operator results are checked by applying one operator to constant operand nodes and comparing
 * what lands in the result node. Small factories build the operands, Result prepares a node filled
 * with a sentinel byte, and Binary, Compare and Unary run the operator and hand that node to Show,
 * which renders it as text. Because of the sentinel, the text tells a written value, a zero-filled
 * NULL, a NULL flag over an unchanged buffer and a result left alone apart. ExpectAll then
 * compares those texts with literals. The decimal and temporal table tests skip the text and read
 * the result buffer directly, row by row from operator_tables.inc.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/currency_math.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_operators.h"

namespace engine {
namespace {

// With is_decimal set, value counts ten-thousandths, so 12500 is 1.25, and scale is the number of
// places the operand declares. Without it, value is a plain 64-bit integer and scale is not read.
struct DecimalOperand {
  bool is_decimal;
  int64_t value;
  uint8_t scale;
};
// A row with is_null set expects a NULL result, and its currency and scale are then not compared.
// Otherwise currency is the expected value in ten-thousandths. An op other than '+', '-' or '*' is
// run as a division.
struct DecimalRow {
  char op;
  DecimalOperand left;
  DecimalOperand right;
  bool is_null;
  int64_t currency;
  uint8_t scale;
};
// Operand letters are D for date, T for time, S for timestamp and L for a 64-bit integer; other
// letters give a 32-bit integer. A result letter may also be F for a float. The expected result is
// held as an integer even where the operator produces a double, and is converted just before the
// comparison.
struct TemporalRow {
  char op;
  char left_type;
  int64_t left;
  char right_type;
  int64_t right;
  char result_type;
  int64_t result;
};
#include "engine/expressions/tests/operator_tables.inc"

// A result whose bytes all equal this one cannot be told from a buffer left alone, so expected
// values must avoid it. A 16-bit result of 42405, which is 0xA5A5, would be shown as "untouched".
constexpr uint8_t kSentinel = 0xA5;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Operands -------------------------------------------------------------------------------

using Node = std::unique_ptr<TExpToken>;

// The size is set before a caller writes through Value(), and it is also the length that Show
// scans on a result node. IsNull keeps the state the node is constructed with; Null sets it
// afterwards.
Node Typed(TFieldDataType type, uint32_t size) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = kKindConstant;
  node->DataType = type;
  node->SetValueSize(size);
  return node;
}
// The buffer size comes from the C++ type of the argument, not from the field type, so the two
// must agree. Value(kTypeFloat, 1) would store a four-byte integer under a float type; the
// wrappers below prevent this by fixing the parameter type for each field type.
template <typename T>
Node Value(TFieldDataType type, T value) {
  Node node = Typed(type, sizeof value);
  StoreValue(node->Value(), value);
  return node;
}
Node Int(int32_t v) { return Value(kTypeInteger, v); }
Node Small(int16_t v) { return Value(kTypeSmallInt, v); }
Node Word(uint16_t v) { return Value(kTypeWord, v); }
Node Large(int64_t v) { return Value(kTypeLargeInt, v); }
Node Float(double v) { return Value(kTypeFloat, v); }
// Booleans are 16-bit words, and a nonzero word other than 1 still counts as true: the comparison
// tests expect Bool(0xFFFF) to equal Bool(1).
Node Bool(uint16_t v) { return Value(kTypeBoolean, v); }
Node Date(int32_t v) { return Value(kTypeDate, v); }
Node Time(int32_t v) { return Value(kTypeTime, v); }
// A timestamp counts milliseconds from the same day zero from which a date counts days, so Date(n)
// equals Stamp(n * 86400000.0).
Node Stamp(double v) { return Value(kTypeTimestamp, v); }
// The value size includes the terminating zero, so "abc" takes four bytes. Result sizes for text
// in the tests below are counted the same way.
Node Text(const std::string& text, TFieldDataType type = kTypeString) {
  Node node = Typed(type, static_cast<uint32_t>(text.size() + 1));
  std::memcpy(node->Value(), text.c_str(), text.size() + 1);
  return node;
}
// The declared size is given apart from the contents, and no terminator is added. This lets a test
// compare byte values whose sizes differ, where the size of the left operand decides how much is
// compared.
Node Bytes(const std::string& bytes, uint32_t size) {
  Node node = Typed(kTypeBytes, size);
  std::memcpy(node->Value(), bytes.data(), bytes.size());
  return node;
}
// The currency is in ten-thousandths whatever the scale, so Decimal(12500, 2) is 1.25 with two
// places. The scale goes both into the stored value and onto the node. EXPECT_TRUE is used because
// ASSERT_TRUE needs a function returning void.
Node Decimal(Currency currency, uint8_t scale) {
  Node node = Typed(kTypeBcd, kBcdValueSize);
  EXPECT_TRUE(StoreBcdCurrency(node->Value(), currency, scale));
  node->Scale = scale;
  return node;
}
// A NULL of a type, its buffer zeroed as the engine leaves it.
Node Null(TFieldDataType type) {
  // A NULL text gets one byte, just the terminator, so operators that read the buffer see an empty
  // text. An untyped NULL has no bytes, and the other types get eight, enough for the widest
  // fixed-size number.
  Node node = Typed(type, type == kTypeString ? 1 : type == kTypeNone ? 0 : 8);
  node->IsNull = 1;
  return node;
}

// A result node as the verifier leaves it, its buffer full of sentinels.
Node Result(TFieldDataType type, uint32_t size) {
  // The fill covers the whole capacity rather than the value size, so even a result of size zero
  // has a sentinel in its first byte to check.
  Node node = Typed(type, size);
  node->Kind = kKindBinaryOperator;
  std::memset(node->Value(), kSentinel, node->ValueCapacity());
  return node;
}

// With no precision given, to_chars writes the shortest digits that read back as the same double,
// so for finite values equal texts mean equal doubles. The longest such text has 24 characters and
// fits the buffer.
std::string Shortest(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// "NULL" (with "*" when the buffer was left as it was), "untouched", or the
// value as its type reads.
std::string Show(const TExpToken& r) {
  const uint8_t* v = r.Value();
  bool untouched = true;
  // At least one byte is examined, because a value of size zero would otherwise pass as untouched
  // without a look at the buffer.
  for (uint32_t i = 0; i < std::max(r.ValueSize(), 1u); ++i) untouched &= v[i] == kSentinel;
  // The NULL flag is tested before the sentinel, so an operator that sets the flag but leaves the
  // buffer shows as "NULL*" and not as "untouched".
  if (r.IsNull != 0) return untouched ? "NULL*" : "NULL";
  if (untouched) return "untouched";
  switch (r.DataType) {
    case kTypeString:
    case kTypeBlob: return "'" + std::string(reinterpret_cast<const char*>(v)) + "'";
    case kTypeBoolean:
    case kTypeWord: return std::to_string(LoadValue<uint16_t>(v));
    case kTypeSmallInt: return std::to_string(LoadValue<int16_t>(v));
    case kTypeLargeInt: return std::to_string(LoadValue<int64_t>(v));
    case kTypeFloat:
    case kTypeTimestamp: return Shortest(LoadValue<double>(v));
    // The text is the value in ten-thousandths, a slash and the scale taken from the low six bits
    // of the second byte. Thus 1.25 + -2 at two places shows as "-7500/2".
    case kTypeBcd: {
      Currency c = 0;
      if (!LoadBcdCurrency(v, c)) return "bad";
      return std::to_string(c) + "/" + std::to_string(v[1] & 0x3F);
    }
    // Integers, dates and times share this 32-bit read. The untyped result in the NULL test does
    // not get here, since its NULL flag returns earlier.
    default: return std::to_string(LoadValue<int32_t>(v));
  }
}

// The caller states the result type and size, as they must be settled before the operator runs;
// the same operands can therefore be tried with a shorter buffer, as the concatenation test does.
std::string Binary(TExpOperatorCode code, const Node& left, const Node& right, TFieldDataType type,
                   uint32_t size) {
  Node result = Result(type, size);
  ApplyBinaryOperator(code, *left, *right, 0, *result);
  return Show(*result);
}
std::string Compare(TExpOperatorCode code, const Node& left, const Node& right) {
  return Binary(code, left, right, kTypeBoolean, 2);
}
std::string Unary(TExpOperatorCode code, const Node& operand, TFieldDataType type, uint32_t size) {
  Node result = Result(type, size);
  ApplyUnaryOperator(code, *operand, *result);
  return Show(*result);
}

// Both texts are computed while the vector is built, so every operator in a list has already run
// when ExpectAll makes its first comparison.
struct Case {
  std::string got;
  std::string expected;
};
void ExpectAll(const std::vector<Case>& cases) {
  // The index in the failure message counts rows from zero within one list. EXPECT_EQ lets the
  // loop go on, so one run reports all the rows that differ.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

// --- NULL ----------------------------------------------------------------------------------

TEST(ValueOperators, NullMatrix) {
  // The rows also fix the order of checks. NULL / 0 gives "NULL" while 5 / 0 gives "NULL*", so a
  // NULL operand is handled before the divisor is looked at. Where a NULL text stands on the left
  // or meets a text, orderings treat it as empty: it is less than "abc", and >= holds between two
  // of them.
  const Node five = Int(5);
  const Node null_int = Null(kTypeInteger);
  const Node null_text = Null(kTypeString);
  const Node untyped = Null(kTypeNone);
  const Node abc = Text("abc");
  ExpectAll({
      // Arithmetic: NULL in, NULL out, zero-filled.
      {Binary(kOpAdd, five, null_int, kTypeInteger, 4), "NULL"},
      {Binary(kOpSubtract, null_int, five, kTypeInteger, 4), "NULL"},
      {Binary(kOpMultiply, null_int, null_int, kTypeInteger, 4), "NULL"},
      {Binary(kOpDivide, null_int, Int(0), kTypeFloat, 8), "NULL"},
      {Binary(kOpMod, five, null_int, kTypeInteger, 4), "NULL"},
      {Binary(kOpAdd, Date(1), null_int, kTypeDate, 4), "NULL"},
      // Concatenation of texts reads buffers, not flags.
      {Binary(kOpAdd, abc, null_text, kTypeString, 4), "'abc'"},
      {Binary(kOpAdd, null_text, null_text, kTypeString, 1), "''"},
      {Binary(kOpAdd, abc, untyped, kTypeNone, 4), "NULL"},
      // = and <>: NULL = NULL.
      {Compare(kOpEqual, five, null_int), "0"},
      {Compare(kOpEqual, null_int, five), "0"},
      {Compare(kOpEqual, null_int, untyped), "1"},
      {Compare(kOpNotEqual, five, null_int), "1"},
      {Compare(kOpNotEqual, untyped, null_int), "0"},
      {Compare(kOpEqual, null_text, abc), "0"},
      {Compare(kOpEqual, null_text, null_text), "1"},
      // Orderings: false with a NULL, unless text stands on the left.
      {Compare(kOpGreater, five, null_int), "0"},
      {Compare(kOpLess, null_int, five), "0"},
      {Compare(kOpGreaterEqual, null_int, null_int), "0"},
      {Compare(kOpLessEqual, five, untyped), "0"},
      {Compare(kOpGreater, abc, null_text), "1"},
      {Compare(kOpLess, null_text, abc), "1"},
      {Compare(kOpGreaterEqual, null_text, null_text), "1"},
      {Compare(kOpGreater, abc, untyped), "1"},
      // NOT, AND and OR read value words.
      {Unary(kOpNot, null_int, kTypeBoolean, 2), "1"},
      {Binary(kOpAnd, Bool(1), null_int, kTypeBoolean, 2), "0"},
      {Binary(kOpOr, Bool(1), null_int, kTypeBoolean, 2), "1"},
      // Unary minus keeps the buffer, plus clears it.
      {Unary(kOpNegate, null_int, kTypeInteger, 4), "NULL*"},
      {Unary(kOpPlusSign, null_int, kTypeInteger, 4), "NULL"},
      // A zero divisor keeps the buffer.
      {Binary(kOpDivide, five, Int(0), kTypeFloat, 8), "NULL*"},
      {Binary(kOpMod, five, Int(0), kTypeInteger, 4), "NULL*"},
  });
}

// --- Integers ----------------------------------------------------------------------------------

TEST(ValueOperators, IntegersWrapAtTheirWidth) {
  // Small integers and words are widened to 32 bits for binary arithmetic, so 32767 + 1 gives
  // 32768, but a unary minus stays in the type of its operand: -(-32768) is again -32768, and
  // minus word 1 is 65535. A 64-bit number added to a date or time gives up its high half first,
  // so 0x100000002 counts as 2 and 10 becomes 12.
  ExpectAll({
      {Binary(kOpAdd, Int(INT32_MAX), Int(1), kTypeInteger, 4), "-2147483648"},
      {Binary(kOpSubtract, Int(INT32_MIN), Int(1), kTypeInteger, 4), "2147483647"},
      {Binary(kOpMultiply, Int(65536), Int(65536), kTypeInteger, 4), "0"},
      {Binary(kOpMultiply, Int(INT32_MIN), Int(-1), kTypeInteger, 4), "-2147483648"},
      {Binary(kOpAdd, Small(32767), Small(1), kTypeInteger, 4), "32768"},  // 32-bit arithmetic
      {Binary(kOpMultiply, Small(-32768), Small(-32768), kTypeInteger, 4), "1073741824"},
      {Binary(kOpAdd, Word(65535), Word(65535), kTypeInteger, 4), "131070"},
      {Binary(kOpSubtract, Word(0), Small(1), kTypeInteger, 4), "-1"},
      {Binary(kOpAdd, Large(INT64_MAX), Int(1), kTypeLargeInt, 8), "-9223372036854775808"},
      {Binary(kOpMultiply, Large(INT64_MIN), Small(-1), kTypeLargeInt, 8), "-9223372036854775808"},
      {Binary(kOpSubtract, Word(65535), Large(INT64_MIN), kTypeLargeInt, 8), "-9223372036854710273"},
      {Unary(kOpNegate, Small(-32768), kTypeSmallInt, 2), "-32768"},
      {Unary(kOpNegate, Word(1), kTypeWord, 2), "65535"},
      {Unary(kOpNegate, Int(INT32_MIN), kTypeInteger, 4), "-2147483648"},
      {Unary(kOpNegate, Large(INT64_MIN), kTypeLargeInt, 8), "-9223372036854775808"},
      {Unary(kOpNegate, Date(5), kTypeDate, 4), "-5"},
      {Unary(kOpPlusSign, Word(65535), kTypeWord, 2), "65535"},
      {Binary(kOpAdd, Date(INT32_MAX), Int(1), kTypeDate, 4), "-2147483648"},
      {Binary(kOpAdd, Date(10), Large(0x100000002), kTypeDate, 4), "12"},  // the low 32 bits
      {Binary(kOpAdd, Large(0x100000002), Time(10), kTypeTime, 4), "12"},
  });
}

TEST(ValueOperators, ModuloSignsAndZero) {
  // The remainder takes the sign of the dividend: 7 mod -2 is 1 and -7 mod 2 is -1. The smallest
  // integer mod -1 must give 0 without a plain C++ %, whose behaviour is undefined there because
  // the quotient overflows. A float operand has no modulo, so the result is not even marked NULL.
  ExpectAll({
      {Binary(kOpMod, Int(7), Int(-2), kTypeInteger, 4), "1"},
      {Binary(kOpMod, Int(-7), Int(2), kTypeInteger, 4), "-1"},
      {Binary(kOpMod, Int(-7), Int(-2), kTypeInteger, 4), "-1"},
      {Binary(kOpMod, Small(7), Word(4), kTypeInteger, 4), "3"},
      {Binary(kOpMod, Int(5), Small(0), kTypeInteger, 4), "NULL*"},
      {Binary(kOpMod, Int(INT32_MIN), Int(-1), kTypeInteger, 4), "0"},
      {Binary(kOpMod, Large(INT64_MIN), Int(-1), kTypeLargeInt, 8), "0"},
      {Binary(kOpMod, Large(INT64_MIN), Large(0), kTypeLargeInt, 8), "NULL*"},
      {Binary(kOpMod, Large(-0x100000007), Int(0x10000), kTypeLargeInt, 8), "-7"},
      {Binary(kOpMod, Float(7), Int(2), kTypeFloat, 8), "untouched"},
  });
}

// --- Floats and quotients -------------------------------------------------------------------

TEST(ValueOperators, QuotientsAndFloats) {
  // Two ways to NULL are kept apart. A zero divisor, negative zero included, is caught before
  // dividing and leaves the buffer alone, whereas a computed result that is infinite or NaN is
  // cleared: 1e308 / 1e-308 overflows and shows as "NULL". A decimal paired with a float gives a
  // float, as in 1.25 * 2 = 2.5.
  ExpectAll({
      {Binary(kOpDivide, Int(7), Int(2), kTypeFloat, 8), "3.5"},
      {Binary(kOpDivide, Large(1), Word(3), kTypeFloat, 8), Shortest(1.0 / 3)},
      {Binary(kOpDivide, Int(1), Int(0), kTypeFloat, 8), "NULL*"},
      {Binary(kOpDivide, Float(1), Float(0.0), kTypeFloat, 8), "NULL*"},
      {Binary(kOpDivide, Float(1), Float(-0.0), kTypeFloat, 8), "NULL*"},
      {Binary(kOpDivide, Float(1e308), Float(1e-308), kTypeFloat, 8), "NULL"},  // not finite
      {Binary(kOpMultiply, Float(1e308), Int(10), kTypeFloat, 8), "NULL"},
      {Binary(kOpAdd, Float(kNaN), Int(1), kTypeFloat, 8), "NULL"},
      {Binary(kOpDivide, Float(kNaN), Float(kNaN), kTypeFloat, 8), "NULL"},
      {Unary(kOpNegate, Float(kNaN), kTypeFloat, 8), "NULL"},
      {Unary(kOpNegate, Float(2.5), kTypeFloat, 8), "-2.5"},
      {Binary(kOpSubtract, Float(0.5), Small(2), kTypeFloat, 8), "-1.5"},
      {Binary(kOpMultiply, Decimal(12500, 2), Float(2), kTypeFloat, 8), "2.5"},
      {Binary(kOpDivide, Float(5), Decimal(20000, 4), kTypeFloat, 8), "2.5"},
      {Binary(kOpDivide, Decimal(50000, 4), Float(2), kTypeFloat, 8), "2.5"},
      {Binary(kOpDivide, Decimal(50000, 4), Decimal(0, 4), kTypeBcd, 34), "NULL*"},
  });
}

TEST(ValueOperators, DecimalArithmeticMatchesPythonDecimal) {
  int checked = 0;
  for (const DecimalRow& row : kDecimalRows) {
    auto operand = [](const DecimalOperand& o) {
      return o.is_decimal ? Decimal(o.value, o.scale) : Large(o.value);
    };
    const Node left = operand(row.left);
    const Node right = operand(row.right);
    const TExpOperatorCode code = row.op == '+'   ? kOpAdd
                                  : row.op == '-' ? kOpSubtract
                                  : row.op == '*' ? kOpMultiply
                                                  : kOpDivide;
    Node result = Result(kTypeBcd, kBcdValueSize);
    ApplyBinaryOperator(code, *left, *right, 0, *result);
    const std::string where = std::to_string(row.left.value) + " " + row.op + " " + std::to_string(row.right.value);
    // The NULL flag is settled first, as the value of a NULL row has nothing to be compared with.
    // ASSERT ends the test at the first wrong flag, before the buffer is read as a decimal.
    ASSERT_EQ(result->IsNull != 0, row.is_null) << where;
    if (row.is_null) continue;
    Currency got = 0;
    ASSERT_TRUE(LoadBcdCurrency(result->Value(), got)) << where;
    EXPECT_EQ(got, row.currency) << where;
    EXPECT_EQ(result->Value()[1] & 0x3F, row.scale) << where;
    ++checked;
  }
  // Counting the compared rows keeps the test from passing on an empty table or one made up mostly
  // of NULL rows.
  EXPECT_GT(checked, 200);
}

// The table test builds its integer operands as 64-bit values, so the narrower kinds are covered
// here. The results keep the two places of the decimal: 3 * 1.25 is 3.75, shown as "37500/2".
TEST(ValueOperators, DecimalsWithSmallIntegers) {
  // The integer kinds take part as their own values.
  ExpectAll({
      {Binary(kOpAdd, Decimal(12500, 2), Small(-2), kTypeBcd, 34), "-7500/2"},
      {Binary(kOpMultiply, Word(3), Decimal(12500, 2), kTypeBcd, 34), "37500/2"},
      {Binary(kOpDivide, Decimal(12500, 2), Int(2), kTypeBcd, 34), "6300/2"},  // 0.625 held at 2 places, half away from zero
      {Unary(kOpNegate, Decimal(12500, 2), kTypeBcd, 34), "-12500/2"},
      {Unary(kOpNegate, Decimal(INT64_MIN, 4), kTypeBcd, 34), "NULL"},  // beyond the currency range
      {Unary(kOpPlusSign, Decimal(-12500, 2), kTypeBcd, 34), "-12500/2"},
  });
}

// --- Dates and times --------------------------------------------------------------------------

Node TemporalOperand(char type, int64_t value) {
  switch (type) {
    case 'D': return Date(static_cast<int32_t>(value));
    case 'T': return Time(static_cast<int32_t>(value));
    case 'S': return Stamp(static_cast<double>(value));
    case 'L': return Large(value);
    default: return Int(static_cast<int32_t>(value));
  }
}

TEST(ValueOperators, DateAndTimeArithmeticMatchesPythonDatetime) {
  for (const TemporalRow& row : kTemporalRows) {
    const Node left = TemporalOperand(row.left_type, row.left);
    const Node right = TemporalOperand(row.right_type, row.right);
    // Timestamps and floats come back as eight-byte doubles, the other results as 32-bit integers.
    // The flag picks both the buffer size and the type used to read it, which must match.
    const bool wide = row.result_type == 'S' || row.result_type == 'F';
    const TFieldDataType type = row.result_type == 'D'   ? kTypeDate
                                : row.result_type == 'T' ? kTypeTime
                                : row.result_type == 'S' ? kTypeTimestamp
                                : row.result_type == 'F' ? kTypeFloat
                                                         : kTypeInteger;
    Node result = Result(type, wide ? 8 : 4);
    ApplyBinaryOperator(row.op == '+' ? kOpAdd : kOpSubtract, *left, *right, 0, *result);
    const std::string where = std::string(1, row.left_type) + std::to_string(row.left) + " " + row.op + " " +
                              row.right_type + std::to_string(row.right);
    ASSERT_EQ(result->IsNull, 0) << where;
    if (wide) {
      // The comparison has no tolerance. Whole numbers up to 2^53 convert to double exactly, and a
      // present-day timestamp in milliseconds is far below that.
      EXPECT_EQ(LoadValue<double>(result->Value()), static_cast<double>(row.result)) << where;
    } else {
      EXPECT_EQ(LoadValue<int32_t>(result->Value()), row.result) << where;
    }
  }
}

// Order matters for subtraction: a number may be added to a date or time from either side, but a
// date cannot be taken from a number. For such pairs neither the NULL flag nor the buffer changes.
TEST(ValueOperators, DateAndTimePairsOutsideTheTableAreLeftAlone) {
  ExpectAll({
      {Binary(kOpSubtract, Int(1), Date(5), kTypeDate, 4), "untouched"},
      {Binary(kOpMultiply, Date(1), Int(5), kTypeDate, 4), "untouched"},
      {Binary(kOpAdd, Date(1), Date(5), kTypeDate, 4), "untouched"},
      {Binary(kOpAdd, Text("a"), Int(5), kTypeString, 4), "untouched"},
      {Unary(kOpNegate, Text("a"), kTypeString, 2), "untouched"},
      {Unary(kOpNegate, Bool(1), kTypeBoolean, 2), "untouched"},
  });
}

// --- Comparisons ------------------------------------------------------------------------------

TEST(ValueOperators, ComparisonsByPair) {
  // This is the first millisecond of day 738952, or 63845452800000, which a double holds exactly,
  // so the rows that add 1 test a difference of a single millisecond.
  const double midnight = 738952.0 * 86400000;
  // Operands of different kinds are compared without rounding either side. 2^53 + 1 would round to
  // 2^53 as a double, yet must be greater than it; the largest currency, 922337203685477.5807,
  // must fall between its two neighbouring integers. A boolean is compared by truth, so true
  // equals 5. Pairs with no comparison stay "untouched", while an ordering with bytes on the left
  // yields a plain false.
  ExpectAll({
      {Compare(kOpEqual, Bool(1), Int(5)), "1"},
      {Compare(kOpEqual, Bool(1), Int(0)), "0"},
      {Compare(kOpNotEqual, Small(0), Bool(0)), "0"},
      {Compare(kOpEqual, Bool(0xFFFF), Bool(1)), "1"},
      {Compare(kOpLess, Bool(0), Bool(1)), "untouched"},
      {Compare(kOpLess, Int(-1), Word(65535)), "1"},
      {Compare(kOpGreater, Large(int64_t{1} << 53 | 1), Float(0x1p53)), "1"},  // exact, not in doubles
      {Compare(kOpEqual, Decimal(12500, 4), Float(1.25)), "1"},
      {Compare(kOpLess, Float(1.2), Decimal(12500, 4)), "1"},
      // A decimal meets a float with the same digits as equal, either side.
      {Compare(kOpEqual, Decimal(1, 4), Float(0.0001)), "1"},
      {Compare(kOpEqual, Float(0.0001), Decimal(1, 4)), "1"},
      {Compare(kOpLessEqual, Decimal(3000, 4), Float(0.3)), "1"},
      {Compare(kOpGreaterEqual, Decimal(3000, 4), Float(0.3)), "1"},
      {Compare(kOpEqual, Decimal(12345678, 4), Float(1234.5678)), "1"},
      {Compare(kOpNotEqual, Decimal(-1, 4), Float(-0.0001)), "0"},
      {Compare(kOpLess, Decimal(1, 4), Float(0.00011)), "1"},
      {Compare(kOpGreater, Decimal(1, 4), Float(0.00009)), "1"},
      {Compare(kOpEqual, Decimal(1, 4), Float(kNaN)), "0"},
      {Compare(kOpGreater, Decimal(INT64_MAX, 4), Large(922337203685477)), "1"},
      {Compare(kOpLess, Decimal(INT64_MAX, 4), Large(922337203685478)), "1"},
      {Compare(kOpLess, Decimal(INT64_MAX, 4), Large(INT64_MAX)), "1"},  // 128-bit products
      {Compare(kOpGreater, Large(INT64_MIN), Decimal(INT64_MIN, 4)), "0"},
      {Compare(kOpEqual, Decimal(30000, 4), Small(3)), "1"},
      {Compare(kOpEqual, Decimal(30000, 4), Decimal(30000, 0)), "1"},
      {Compare(kOpEqual, Float(kNaN), Float(kNaN)), "0"},
      {Compare(kOpNotEqual, Float(kNaN), Float(1)), "1"},
      {Compare(kOpLessEqual, Float(kNaN), Float(1)), "0"},
      {Compare(kOpGreaterEqual, Stamp(kNaN), Stamp(1)), "0"},
      {Compare(kOpEqual, Date(738952), Stamp(midnight)), "1"},
      {Compare(kOpLess, Date(738952), Stamp(midnight + 1)), "1"},
      {Compare(kOpGreater, Stamp(midnight + 1), Date(738952)), "1"},
      {Compare(kOpLessEqual, Time(5), Time(5)), "1"},
      {Compare(kOpEqual, Date(5), Time(5)), "untouched"},
      {Compare(kOpEqual, Bytes("ab", 4), Bytes("ab", 4)), "1"},
      {Compare(kOpNotEqual, Bytes("ab", 4), Bytes("ac", 4)), "1"},
      {Compare(kOpEqual, Bytes("abcd", 2), Bytes("abxx", 4)), "1"},  // over the left size
      {Compare(kOpLess, Bytes("ab", 4), Bytes("ac", 4)), "0"},
      {Compare(kOpGreater, Bytes("ab", 4), Int(1)), "0"},
      {Compare(kOpEqual, Bytes("ab", 4), Int(1)), "untouched"},
      {Compare(kOpEqual, Text("abc"), Text("abc", kTypeBlob)), "1"},
      {Compare(kOpLess, Text("ABC"), Text("abc")), "1"},  // case counts
      {Compare(kOpGreaterEqual, Text("b"), Text("abc")), "1"},
      {Compare(kOpEqual, Text("1"), Int(1)), "untouched"},
      {Binary(static_cast<TExpOperatorCode>(kOpEqual | 0x80), Int(1), Int(1), kTypeBoolean, 2), "1"},
  });
}

TEST(ValueOperators, FoldedTextComparisons) {
  auto compare = [](TExpOperatorCode code, uint32_t length, uint8_t ignore_case, const Node& left,
                    const Node& right) {
    Node result = Result(kTypeBoolean, 2);
    // CompareTextValues takes the right operand before the left, so the lambda swaps them to let
    // the rows read in natural order. A length of 0 compares whole texts and another value just
    // that many leading characters: "abcdef" equals "abc" at length 3 but not at 0.
    CompareTextValues(code, length, ignore_case, 0, *result, *right, *left);
    return Show(*result);
  };
  const Node abc = Text("abcdef");
  ExpectAll({
      {compare(kOpEqual, 3, 0, abc, Text("abc")), "1"},
      {compare(kOpEqual, 0, 0, abc, Text("abc")), "0"},
      {compare(kOpEqual, 0, 1, abc, Text("ABCDEF")), "1"},
      {compare(kOpNotEqual, 0, 0, abc, Text("ABCDEF")), "1"},
      {compare(kOpEqual, 0, 0, Null(kTypeString), Null(kTypeString)), "1"},
      {compare(kOpEqual, 0, 0, abc, Null(kTypeString)), "0"},
      {compare(kOpNotEqual, 0, 0, Null(kTypeNone), abc), "1"},
      {compare(kOpEqual, 0, 0, Null(kTypeNone), Null(kTypeString)), "1"},
      {compare(kOpEqual, 0, 0, Typed(kTypeNone, 0), Null(kTypeString)), "1"},  // untyped counts as NULL
      {compare(kOpEqual, 0, 0, Int(1), Int(1)), "untouched"},
  });
}

// One byte of the size is kept for the terminator: at size 5, "abc" + "def" is cut to the four
// characters "abcd", and at size 2 a single character remains.
TEST(ValueOperators, ConcatenationStaysInsideItsResult) {
  // The result holds what its size allows, terminated.
  ExpectAll({
      {Binary(kOpAdd, Text("abc"), Text("def"), kTypeString, 7), "'abcdef'"},
      {Binary(kOpAdd, Text("abc"), Text("def"), kTypeString, 5), "'abcd'"},
      {Binary(kOpAdd, Text("abc"), Text("def", kTypeBlob), kTypeBlob, 2), "'a'"},
  });
  // With a size of zero there is no room even for the terminator, so the first byte must still
  // hold the sentinel. The temporary operands live until the call has returned.
  Node empty = Result(kTypeString, 0);
  ApplyBinaryOperator(kOpAdd, *Text("a"), *Text("b"), 0, *empty);
  EXPECT_EQ(empty->Value()[0], kSentinel);
}

}  // namespace
}  // namespace engine
