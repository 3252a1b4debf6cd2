// The functions of expression trees (node kind 8), by code.
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "engine/expressions/evaluator_support.h"
#include "engine/expressions/value_operators.h"
#include "engine/foundation/io/os_layer.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/string_utils.h"
#include "engine/foundation/values/calendar.h"
#include "engine/foundation/values/date_arithmetic.h"
#include "engine/foundation/values/scalar.h"
#include "platform/clock.h"

namespace engine {
namespace eval {
namespace {

// Writes `text` as the node's string value, growing the value size to hold
// it and its terminator and zeroing the rest of the value. A text above
// kMaxComputedTextSize, and an empty one when `empty_is_null`, make the
// node NULL.
void PutText(TExpToken& node, std::string_view text, bool empty_is_null = true) {
  if (text.size() + 1 > kMaxComputedTextSize) return SetNullZeroed(node);
  const auto needed = static_cast<uint32_t>(text.size() + 1);
  // The value grows but does not shrink: a 3-character text in a 10-byte value keeps the 10 bytes,
  // the last 7 of them zero.
  if (needed > node.ValueSize()) node.SetValueSize(needed);
  std::memmove(node.Value(), text.data(), text.size());
  std::memset(node.Value() + text.size(), 0, node.ValueSize() - text.size());
  if (text.empty() && empty_is_null) node.IsNull = 1;
}

// Stores an integer in the node's own integer width (or as a double).
void PutInteger(TExpToken& node, int64_t value) {
  // The value is cast to the node's width without a range check, so callers with wide results test
  // the range first, as CEILING and FLOOR do. The null flag is left as it is.
  switch (node.DataType) {
    case kTypeSmallInt: StoreValue<int16_t>(node.Value(), static_cast<int16_t>(value)); break;
    case kTypeWord:
    case kTypeBoolean: StoreValue<uint16_t>(node.Value(), static_cast<uint16_t>(value)); break;
    case kTypeLargeInt: StoreValue<int64_t>(node.Value(), value); break;
    case kTypeFloat: StoreValue<double>(node.Value(), static_cast<double>(value)); break;
    default: StoreValue<int32_t>(node.Value(), static_cast<int32_t>(value)); break;
  }
}

// A double result; a non-finite one makes the node NULL.
void PutFloat(TExpToken& node, long double value) {
  // Finiteness is tested after narrowing, so a long double too large for a double is caught as
  // well. Math relies on this: it passes NAN for an argument outside a function's domain and gets
  // NULL.
  const auto d = static_cast<double>(value);
  if (!std::isfinite(d)) return SetNullZeroed(node);
  StoreValue<double>(node.Value(), d);
}

// IntArg and FloatArg read the value buffer only and do not look at IsNull; a caller for which
// NULL matters has to test the flag itself.
int32_t IntArg(const TExpToken& arg) { return GetIntegerFromBuffer(arg.DataType, arg.Value()); }
long double FloatArg(const TExpToken& arg) { return GetFloatFromBuffer(arg.DataType, arg.Value()); }

// Evaluates argument `index`; null when the tree lacks it.
TExpToken* Arg(TExpToken& node, size_t index, const Evaluation& e) {
  // Evaluate is called even when the argument is missing, so it has to accept null.
  TExpToken* arg = node.GetArgument(index);
  Evaluate(arg, e);
  return arg;
}

// Copies the argument's value, null flag, type, size and scale.
void CopyArgument(TExpToken& node, const TExpToken& arg) {
  node.CopyValue(arg);
}

// Converts in place on the node's own copy, so the argument keeps its text. The null flag comes
// over with the copy.
void CaseConvert(TExpToken& node, const TExpToken& arg, uint32_t locale, bool upper) {
  CopyArgument(node, arg);
  // The locale routines receive a bare pointer without a length, so the text must end in a zero
  // first.
  TerminateText(node);
  auto* text = reinterpret_cast<char*>(node.Value());
  if (upper) {
    LocaleUpperCase(locale, text);
  } else {
    LocaleLowerCase(locale, text);
  }
}

// Positions count from 1, and a start below 1 is taken as 1. For "abcdef" with start 3 and length
// 10, 6 - 3 + 1 = 4 characters are left, so the length is cut to 4 and the result is "cdef". An
// empty result becomes NULL in PutText.
void Substring(TExpToken& node, const Evaluation& e) {
  TExpToken* text = Arg(node, 0, e);
  TExpToken* start_arg = Arg(node, 1, e);
  TExpToken* length_arg = node.ArgumentCount() > 2 ? Arg(node, 2, e) : nullptr;
  if (text == nullptr || start_arg == nullptr) return SetNullZeroed(node);
  const std::string_view s = TextOf(*text);
  const int64_t start = std::max<int64_t>(1, IntArg(*start_arg));
  const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(s.size()) - start + 1);
  // Without a length argument the rest of the text is taken. A negative length is clamped to 0.
  int64_t length = length_arg != nullptr ? IntArg(*length_arg) : left;
  length = std::clamp<int64_t>(length, 0, left);
  // Length 0 bypasses substr, which throws when the position lies behind the end: start 9 in a
  // 6-character text would ask for position 8.
  std::string result(length == 0 ? std::string_view{} : s.substr(static_cast<size_t>(start - 1), length));
  PutText(node, result);
}

// The arguments are stored as old text, new text, searched text, and are evaluated from the last
// to the first.
void Replace(TExpToken& node, const Evaluation& e) {
  TExpToken* text = Arg(node, 2, e);
  TExpToken* new_text = Arg(node, 1, e);
  TExpToken* old_text = Arg(node, 0, e);
  if (text == nullptr || new_text == nullptr || old_text == nullptr) return SetNullZeroed(node);
  const std::string_view t = TextOf(*text);
  const std::string_view o = TextOf(*old_text);
  const std::string_view n = TextOf(*new_text);
  // The length is worked out before anything is built, so an oversized result is rejected without
  // allocating it.
  if (StrReplacedLength(t, o, n) + 1 > kMaxComputedTextSize) return SetNullZeroed(node);
  std::string result;
  StrReplaceAll(o, n, t, result);
  PutText(node, result);
}

// Argument 0 is the character to strip, of which only the first byte counts; argument 1 is the
// text. A missing, NULL or empty character is passed to the strip helpers as a zero byte.
void Trim(TExpToken& node, const Evaluation& e) {
  TExpToken* ch = Arg(node, 0, e);
  TExpToken* text = Arg(node, 1, e);
  if (text == nullptr) return SetNullZeroed(node);
  const char c = ch == nullptr || ch->IsNull || TextOf(*ch).empty() ? '\0' : TextOf(*ch)[0];
  const bool was_null = text->IsNull != 0;
  std::string result(TextOf(*text));
  switch (node.Code) {
    case kOpTrimLeading: StripLeadingChar(result, c); break;
    case kOpTrimTrailing: StripTrailingChar(result, c); break;
    default: StripChar(result, c); break;
  }
  PutText(node, result);
  // PutText judges only the text it is given, so the NULL of the source is carried over
  // separately.
  if (was_null) node.IsNull = 1;
}

// A negative count is treated as 0, which gives an empty text and therefore NULL.
void LeftRight(TExpToken& node, const Evaluation& e) {
  TExpToken* text = Arg(node, 0, e);
  TExpToken* count = Arg(node, 1, e);
  if (text == nullptr || count == nullptr) return SetNullZeroed(node);
  const int32_t n = std::max(0, IntArg(*count));
  std::string result;
  if (node.Code == kOpLeft) {
    StrLeftCopy(TextOf(*text), n, result);
  } else {
    StrRightCopy(TextOf(*text), n, result);
  }
  PutText(node, result);
}

void Repeat(TExpToken& node, const Evaluation& e) {
  TExpToken* text = Arg(node, 0, e);
  TExpToken* count = Arg(node, 1, e);
  if (text == nullptr || count == nullptr) return SetNullZeroed(node);
  const int32_t n = std::max(0, IntArg(*count));
  const std::string_view t = TextOf(*text);
  // The product is formed in 64 bits: 70,000 characters repeated 70,000 times is 4.9 billion,
  // which would wrap in 32 bits and could slip under the limit.
  if (static_cast<uint64_t>(t.size()) * static_cast<uint64_t>(n) + 1 > kMaxComputedTextSize) {
    return SetNullZeroed(node);
  }
  std::string result;
  StrRepeatCopy(t, n, result);
  PutText(node, result);
}

// A missing argument or a NULL text gives 0, not NULL. The null flag of the searched-for text is
// not consulted.
void PositionOrOccurs(TExpToken& node, const Evaluation& e) {
  TExpToken* sub = Arg(node, 0, e);
  TExpToken* text = Arg(node, 1, e);
  int32_t result = 0;
  if (sub != nullptr && text != nullptr && !text->IsNull) {
    result = node.Code == kOpPosition ? StrPosition(TextOf(*sub), TextOf(*text))
                                      : StrOccurrences(TextOf(*sub), TextOf(*text));
  }
  PutInteger(node, result);
}

void Concat(TExpToken& node, const Evaluation& e) {
  TExpToken* a = Arg(node, 0, e);
  TExpToken* b = Arg(node, 1, e);
  if (a == nullptr || b == nullptr) return SetNullZeroed(node);
  // CONCAT's operand sizes both count a terminator; one is dropped.
  const uint64_t la = a->ValueSize() == 0 ? 0 : a->ValueSize() - 1;
  const uint64_t lb = b->ValueSize() == 0 ? 0 : b->ValueSize() - 1;
  if (la + lb + 1 > kMaxComputedTextSize) return SetNullZeroed(node);
  // The size follows from the operands' value sizes, not from their current text lengths: sizes 6
  // and 4 give 5 + 3 + 1 = 9. It is set before the operator runs because the operator writes into
  // this node.
  node.SetValueSize(static_cast<uint32_t>(la + lb + 1));
  node.Scale = 0;
  ApplyBinaryOperator(kOpAdd, *a, *b, e.locale, node);
}

void FromMSecs(TExpToken& node, const TExpToken& arg) {
  if (arg.IsNull) return SetNullZeroed(node);
  // Fractions of a millisecond are dropped toward zero before the count is split.
  const long double v = std::trunc(FloatArg(arg));
  // Beyond 64 bits there is no millisecond count: NULL.
  if (!(v >= -9.2233720368547758e18L && v < 9.2233720368547758e18L)) return SetNullZeroed(node);
  // The test above is negated so that NaN fails it too, and its upper bound is exclusive because
  // 2^63 itself does not fit. That makes this cast well defined.
  const auto ms = static_cast<int64_t>(v);
  int64_t part = 0;
  switch (node.Code) {
    case kOpYearsFromMSecs: part = MSecsToYears(ms); break;
    case kOpDaysFromMSecs: part = MSecsToDays(ms); break;
    case kOpHoursFromMSecs: part = MSecsToHours(ms); break;
    case kOpMinsFromMSecs: part = MSecsToMinutes(ms); break;
    case kOpSecsFromMSecs: part = MSecsToSeconds(ms); break;
    default: part = MSecsToMSecs(ms); break;
  }
  StoreValue<int32_t>(node.Value(), static_cast<int32_t>(part));
}

// The result is written in the argument's type, so the node must have been given the same type.
// Types without a case leave the node's value untouched.
void Abs(TExpToken& node, const TExpToken& arg) {
  if (arg.IsNull) return SetNullZeroed(node);
  switch (arg.DataType) {
    case kTypeSmallInt: {
      const auto v = LoadValue<int16_t>(arg.Value());
      // The negation is done on unsigned values, here and for the wider integers, because negating
      // the most negative signed value would overflow. -5 becomes 5, while -32768 becomes the bit
      // pattern 0x8000.
      StoreValue<uint16_t>(node.Value(), v < 0 ? static_cast<uint16_t>(0u - static_cast<uint16_t>(v)) : v);
      break;
    }
    case kTypeInteger: {
      const auto v = LoadValue<int32_t>(arg.Value());
      StoreValue<uint32_t>(node.Value(), v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
      break;
    }
    case kTypeLargeInt: {
      const auto v = LoadValue<int64_t>(arg.Value());
      StoreValue<uint64_t>(node.Value(), v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
      break;
    }
    case kTypeWord: StoreValue<uint16_t>(node.Value(), LoadValue<uint16_t>(arg.Value())); break;
    case kTypeFloat: StoreValue<double>(node.Value(), std::fabs(LoadValue<double>(arg.Value()))); break;
    case kTypeBcd: {
      // The most negative currency has no positive counterpart: NULL.
      Currency c = 0;
      // The order of the tests matters: the minimum is ruled out before the last operand negates
      // c.
      if (!LoadBcdCurrency(arg.Value(), c) || c == std::numeric_limits<Currency>::min() ||
          !StoreBcdCurrency(node.Value(), c < 0 ? -c : c, arg.Scale)) {
        SetNullZeroed(node);
      }
      break;
    }
    default: break;
  }
}

// ROUND (halves away from zero) and TRUNCATE (toward zero).
void RoundOrTruncate(TExpToken& node, const Evaluation& e) {
  TExpToken* x = Arg(node, 0, e);
  TExpToken* places_arg = node.ArgumentCount() > 1 ? Arg(node, 1, e) : nullptr;
  if (x == nullptr || x->IsNull) return SetNullZeroed(node);
  // The number of places is clamped before it is narrowed to a byte: -3 becomes 0 and 300 becomes
  // 255 instead of wrapping to 44. A missing argument means 0 places.
  const auto places = static_cast<uint8_t>(std::clamp(places_arg != nullptr ? IntArg(*places_arg) : 0, 0, 255));
  const bool round = node.Code == kOpRound;
  switch (x->DataType) {
    case kTypeFloat: {
      const long double v = LoadValue<double>(x->Value());
      PutFloat(node, round ? RoundFloatHalfUp(places, v) : RoundFloat(places, v));
      break;
    }
    case kTypeBcd: {
      Currency c = 0;
      if (!LoadBcdCurrency(x->Value(), c)) return SetNullZeroed(node);
      c = round ? RoundCurrencyHalfUp(places, c) : RoundCurrency(places, c);
      // ROUND stores with the node's scale, TRUNCATE with the argument's.
      if (!StoreBcdCurrency(node.Value(), c, round ? node.Scale : x->Scale)) SetNullZeroed(node);
      break;
    }
    default:
      // Other types are passed through unchanged. Eight bytes cover the widest integer, and the
      // min keeps the copy from reading past a smaller argument buffer.
      std::memcpy(node.Value(), x->Value(), std::min<uint32_t>(8, x->ValueCapacity()));
      break;
  }
}

double RandomUnit() {
  // Each thread has its own generator, seeded on first use, so no lock is needed.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// PI and RAND are handled first because they can do without an argument. The remaining functions
// yield NULL for a missing or NULL operand and compute in long double, and PutFloat narrows the
// floating results.
void Math(TExpToken& node, const Evaluation& e) {
  const TExpOperatorCode code = node.Code;
  if (code == kOpPi) return PutFloat(node, 3.141592653589793);
  if (code == kOpRand) {
    TExpToken* n_arg = node.ArgumentCount() > 0 ? Arg(node, 0, e) : nullptr;
    // Without an argument, or with NULL, RAND gives a fraction from 0 up to 1. With a positive n
    // it gives a whole number from 0 to n - 1: for n = 6 a draw of 0.99 makes 5.94, cut to 5. An n
    // of 0 or less gives 0.
    if (n_arg == nullptr || n_arg->IsNull) return PutFloat(node, RandomUnit());
    const int32_t n = IntArg(*n_arg);
    if (n <= 0) return PutFloat(node, 0);
    const auto r = static_cast<int64_t>(RandomUnit() * n);
    // The min keeps n itself out of the result should the product round up to it.
    return PutFloat(node, static_cast<long double>(std::min<int64_t>(r, n - 1)));
  }
  TExpToken* a = Arg(node, 0, e);
  if (a == nullptr || a->IsNull) return SetNullZeroed(node);
  const long double x = FloatArg(*a);
  if (code == kOpAtan2 || code == kOpPower) {
    TExpToken* b = Arg(node, 1, e);
    if (b == nullptr || b->IsNull) return SetNullZeroed(node);
    const long double y = FloatArg(*b);
    // The first argument of ATAN2 is the y coordinate, as in std::atan2. A power without a real
    // result, such as -8 to the power 0.5, is NaN and so becomes NULL.
    return PutFloat(node, code == kOpAtan2 ? std::atan2(x, y) : std::pow(x, y));
  }
  constexpr long double kPi = std::numbers::pi_v<long double>;
  switch (code) {
    case kOpAcos: return PutFloat(node, x < -1 || x > 1 ? NAN : std::acos(x));
    case kOpAsin: return PutFloat(node, x < -1 || x > 1 ? NAN : std::asin(x));
    case kOpAtan: return PutFloat(node, std::atan(x));
    case kOpCos: return PutFloat(node, std::cos(x));
    // The tangent is tested for 0 before the division, so COT(0) is NULL.
    case kOpCot: return PutFloat(node, std::tan(x) == 0 ? NAN : 1 / std::tan(x));
    case kOpDegrees: return PutFloat(node, x * (180 / kPi));
    case kOpExp: return PutFloat(node, std::exp(x));
    case kOpLog: return PutFloat(node, x <= 0 ? NAN : std::log(x));
    case kOpLog10: return PutFloat(node, x <= 0 ? NAN : std::log10(x));
    case kOpRadians: return PutFloat(node, x * (kPi / 180));
    case kOpSin: return PutFloat(node, std::sin(x));
    case kOpSqrt: return PutFloat(node, x < 0 ? NAN : std::sqrt(x));
    case kOpTan: return PutFloat(node, std::tan(x));
    // The difference of the two comparisons is -1, 0 or 1.
    case kOpSign: return PutInteger(node, (x > 0) - (x < 0));
    case kOpCeiling:
    case kOpFloor: {
      const long double r = code == kOpCeiling ? std::ceil(x) : std::floor(x);
      // The limit is the 32-bit integer range, whatever the node's own type: 3e9 gives NULL. The
      // negated form also rejects NaN.
      if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())) {
        return SetNullZeroed(node);
      }
      return PutInteger(node, static_cast<int64_t>(r));
    }
    default: return;
  }
}

// TEXTSEARCH, TEXTOCCURS: asked of the column's source cursor.
void TextSearch(TExpToken& node, const Evaluation& e) {
  // The column argument is evaluated too, since the cursor is handed the current row's text
  // together with the field number and name. An argument that is not a column reference with a
  // source cursor gives 0.
  TExpToken* words = Arg(node, 0, e);
  TExpToken* column = Arg(node, 1, e);
  int32_t result = 0;
  if (words != nullptr && column != nullptr && column->Kind == kKindReference && column->SourceTable != nullptr) {
    TColumnSource& source = *column->SourceTable;
    if (node.Code == kOpTextSearch) {
      result = source.TextSearch(column->FieldNumber, column->ColumnName, TextOf(*column), TextOf(*words)) ? 1 : 0;
    } else {
      result = source.TextOccurs(column->FieldNumber, column->ColumnName, TextOf(*column), TextOf(*words));
    }
  }
  if (node.Code == kOpTextSearch) {
    StoreValue<uint16_t>(node.Value(), static_cast<uint16_t>(result));
  } else {
    PutInteger(node, result);
  }
}

// The clock is read once and both parts come from that reading, so a timestamp cannot pair the day
// before midnight with the time after it.
void CurrentDateTime(TExpToken& node) {
  const double now = platform::LocalDateTime();
  const double whole = std::floor(now);
  const auto day = static_cast<int64_t>(whole);
  // Rounding can reach a full day: a fraction of 0.9999999999 rounds to 86,400,000 ms. The clamp
  // keeps it at 86,399,999, the last millisecond of the same day.
  const int64_t ms = std::clamp<int64_t>(std::llround((now - whole) * kMSecsPerDay), 0, kMSecsPerDay - 1);
  switch (node.Code) {
    case kOpCurrentDate: StoreValue<int32_t>(node.Value(), static_cast<int32_t>(day + kDayNumberOffset)); break;
    case kOpCurrentTime: StoreValue<int32_t>(node.Value(), static_cast<int32_t>(ms)); break;
    default:
      // A timestamp is the day number times the milliseconds of a day, plus the time.
      // ExtractDatePart takes it apart in the reverse order, so the two must stay in step.
      StoreValue<double>(node.Value(), static_cast<double>((day + kDayNumberOffset) * kMSecsPerDay + ms));
      break;
  }
}

// WHEN entry i belongs to THEN entry i. Conditions are evaluated in order up to the first that
// holds, and only the chosen result is evaluated, so a condition can guard an expression that
// should not run for this row.
void Case(TExpToken& node, const Evaluation& e) {
  TExpToken* whens = node.GetArgument(0);
  TExpToken* thens = node.GetArgument(1);
  if (whens == nullptr || thens == nullptr) return SetNullZeroed(node);
  for (size_t i = 0; i < whens->ArgumentCount(); ++i) {
    TExpToken* condition = whens->GetArgument(i);
    // A missing condition is skipped while i still advances, which keeps the later pairs aligned.
    if (condition == nullptr) continue;
    Evaluate(condition, e);
    // A condition holds when its 16-bit word is not 0; its null flag is not looked at.
    if (Word(*condition) == 0) continue;
    TExpToken* value = thens->GetArgument(i);
    if (value == nullptr) return SetNullZeroed(node);
    Evaluate(value, e);
    return node.AssignValue(*value);
  }
  // An ELSE is stored as one extra THEN entry: with 2 conditions and 3 results, the result at
  // index 2 is the ELSE.
  if (thens->ArgumentCount() == whens->ArgumentCount() + 1 && thens->GetArgument(whens->ArgumentCount()) != nullptr) {
    TExpToken* value = thens->GetArgument(whens->ArgumentCount());
    Evaluate(value, e);
    return node.AssignValue(*value);
  }
  // No WHEN holds and there is no ELSE: the value is NULL, not what the
  // node held from the row before.
  SetNullZeroed(node);
}

}  // namespace

// Arguments are not evaluated in advance: each branch does it itself, which lets IF, IFNULL,
// COALESCE and CASE skip the ones they do not need. A missing required argument usually gives
// NULL. A code matched by neither the switch nor the ranges after it leaves the node untouched.
void EvaluateFunction(TExpToken& node, const Evaluation& e) {
  const TExpOperatorCode code = node.Code;
  // An aggregate node only takes over its argument's value for the current row, with its type and
  // size; nothing is accumulated here.
  if (IsAggregateCode(code)) {
    TExpToken* arg = Arg(node, 0, e);
    if (arg == nullptr) return SetNullZeroed(node);
    return CopyArgument(node, *arg);
  }
  switch (code) {
    case kOpUpper:
    case kOpLower: {
      TExpToken* arg = Arg(node, 0, e);
      if (arg == nullptr) return SetNullZeroed(node);
      return CaseConvert(node, *arg, e.locale, code == kOpUpper);
    }
    case kOpSubstring: return Substring(node, e);
    case kOpReplace: return Replace(node, e);
    case kOpPosition:
    case kOpOccurs: return PositionOrOccurs(node, e);
    case kOpTrimLeading:
    case kOpTrimTrailing:
    case kOpTrimBoth: return Trim(node, e);
    case kOpLength: {
      TExpToken* arg = Arg(node, 0, e);
      // LENGTH of NULL is 0, not NULL.
      return PutInteger(node, arg == nullptr || arg->IsNull ? 0 : static_cast<int64_t>(TextOf(*arg).size()));
    }
    case kOpLeft:
    case kOpRight: return LeftRight(node, e);
    case kOpRepeat: return Repeat(node, e);
    case kOpConcat: return Concat(node, e);
    case kOpCast: {
      TExpToken* arg = Arg(node, 0, e);
      if (arg == nullptr) return SetNullZeroed(node);
      return node.AssignValue(*arg);
    }
    case kOpIf: {
      TExpToken* condition = Arg(node, 0, e);
      if (condition == nullptr) return SetNullZeroed(node);
      // Only the chosen branch is evaluated: argument 1 when the condition's word is not 0,
      // otherwise argument 2.
      TExpToken* value = Arg(node, Word(*condition) != 0 ? 1 : 2, e);
      if (value == nullptr) return SetNullZeroed(node);
      return node.AssignValue(*value);
    }
    case kOpCoalesce:
      // Stops at the first value that is not NULL, so later arguments are not evaluated.
      for (size_t i = 0; i < node.ArgumentCount(); ++i) {
        TExpToken* value = Arg(node, i, e);
        if (value != nullptr && !value->IsNull) return node.AssignValue(*value);
      }
      node.IsNull = 1;
      std::memset(node.Value(), 0, node.ValueCapacity());
      return;
    case kOpIfNull: {
      TExpToken* tested = Arg(node, 0, e);
      if (tested == nullptr) return SetNullZeroed(node);
      // This function has three arguments: the tested value, the result when it is NULL and the
      // result when it is not.
      TExpToken* value = Arg(node, tested->IsNull ? 1 : 2, e);
      if (value == nullptr) return SetNullZeroed(node);
      return node.AssignValue(*value);
    }
    case kOpAbs: {
      TExpToken* arg = Arg(node, 0, e);
      if (arg == nullptr) return SetNullZeroed(node);
      return Abs(node, *arg);
    }
    case kOpRound:
    case kOpTruncate: return RoundOrTruncate(node, e);
    case kOpMod: {
      TExpToken* a = Arg(node, 0, e);
      TExpToken* b = Arg(node, 1, e);
      if (a == nullptr || b == nullptr) return SetNullZeroed(node);
      return ApplyBinaryOperator(kOpMod, *a, *b, e.locale, node);
    }
    case kOpTextSearch:
    case kOpTextOccurs: return TextSearch(node, e);
    case kOpLastAutoInc:
    case kOpIdentCurrent:
      // Without a source cursor the value is 0.
      return PutInteger(node, node.SourceTable != nullptr ? node.SourceTable->GetLastAutoIncValue() : 0);
    case kOpCustomFunction: return CallCustomFunction(node, e);
    case kOpCurrentDate:
    case kOpCurrentTime:
    case kOpCurrentTimestamp: return CurrentDateTime(node);
    case kOpCurrentGuid: return PutText(node, NewGUIDText(), false);
    case kOpNullIf: {
      TExpToken* a = Arg(node, 0, e);
      TExpToken* b = Arg(node, 1, e);
      // The third argument is no operand but a work node that receives the result of comparing the
      // first two, so it is fetched without being evaluated.
      TExpToken* scratch = node.GetArgument(2);
      if (a == nullptr || b == nullptr || scratch == nullptr) return SetNullZeroed(node);
      // Cleared first, so that the answer of an earlier row cannot count for this one if the
      // operator stores nothing.
      StoreValue<uint16_t>(scratch->Value(), 0);
      ApplyBinaryOperator(kOpEqual, *a, *b, e.locale, *scratch);
      if (Word(*scratch) != 0) {
        node.IsNull = 1;
        std::memset(node.Value(), 0, node.ValueCapacity());
        return;
      }
      return node.AssignValue(*a);
    }
    case kOpCase: return Case(node, e);
    // Evaluating a list node itself runs all its entries. CASE does not come this way: it fetches
    // the entries one by one.
    case kOpCaseWhenList:
    case kOpCaseThenList:
      for (size_t i = 0; i < node.ArgumentCount(); ++i) Evaluate(node.GetArgument(i), e);
      return;
    default: break;
  }
  // This range test and the two below depend on the order of the operator codes; a new code placed
  // inside a range is sent to that range's function.
  if (code >= kOpExtractYear && code <= kOpExtractMSecond) {
    TExpToken* arg = Arg(node, 0, e);
    if (arg == nullptr) return SetNullZeroed(node);
    return ExtractDatePart(*arg, node);
  }
  if (code >= kOpYearsFromMSecs && code <= kOpMSecsFromMSecs) {
    TExpToken* arg = Arg(node, 0, e);
    if (arg == nullptr) return SetNullZeroed(node);
    return FromMSecs(node, *arg);
  }
  // Codes the switch has already returned for do not get here, even if they lie within this range.
  if ((code >= kOpAcos && code <= kOpTan)) return Math(node, e);
}

}  // namespace eval

// Splits the source into a day and a time of day, then picks the part that result.Code names. A
// part the source does not have, such as the hour of a date, is 0, and so is each part of a source
// of another type. Only a NULL source gives NULL.
void ExtractDatePart(const TExpToken& source, TExpToken& result) {
  if (source.IsNull) return eval::SetNullZeroed(result);
  const TExpOperatorCode code = result.Code;
  int64_t day = 0;  // date-time day
  int64_t ms = 0;
  bool has_date = false;
  bool has_time = false;
  switch (source.DataType) {
    case kTypeDate:
      // Stored day numbers are shifted by a fixed offset against the days the calendar functions
      // take, so it is removed here and for timestamps.
      day = LoadValue<int32_t>(source.Value()) - kDayNumberOffset;
      has_date = true;
      break;
    case kTypeTime:
      ms = LoadValue<int32_t>(source.Value());
      has_time = true;
      break;
    case kTypeTimestamp: {
      const double v = std::round(LoadValue<double>(source.Value()));
      // Beyond the calendar's exact range there are no parts to take.
      if (!(std::fabs(v) < 1e17)) break;
      // A value that fails the test above, NaN included, leaves both flags false and ends as 0.
      const auto total = static_cast<int64_t>(v);
      // Floor division keeps the time of day positive for negative totals: -1 ms is day -1 with
      // 86,399,999 ms, where plain division would give day 0 with -1 ms.
      day = FloorDiv(total, kMSecsPerDay) - kDayNumberOffset;
      ms = FloorMod(total, kMSecsPerDay);
      has_date = has_time = true;
      break;
    }
    default: break;
  }
  int64_t part = 0;
  // Depends on the code order: date parts come up to kOpExtractDayOfYear, time parts after it.
  if (code <= kOpExtractDayOfYear && has_date) {
    const auto date = static_cast<double>(day);
    switch (code) {
      case kOpExtractYear: part = CivilFromDay(day).year; break;
      case kOpExtractMonth: part = CivilFromDay(day).month; break;
      case kOpExtractWeek: part = ISOWeekNumber(date); break;
      case kOpExtractDay: part = CivilFromDay(day).day; break;
      case kOpExtractDayOfWeek: part = MondayDayOfWeek(date); break;
      default: part = DayOfYearNumber(date); break;
    }
  } else if (code > kOpExtractDayOfYear && has_time) {
    const TimeOfDay t = SplitTimeOfDay(ms);
    switch (code) {
      case kOpExtractHour: part = t.hour; break;
      case kOpExtractMinute: part = t.minute; break;
      case kOpExtractSecond: part = t.second; break;
      default: part = t.msec; break;
    }
  }
  StoreValue<int32_t>(result.Value(), static_cast<int32_t>(part));
}

}  // namespace engine
