/*
 * Decides which operand types operators, value lists and casts accept, and which type and sub-type
 * an operator yields. Acceptance runs in two steps: the left operand is held against a set chosen
 * by operator code, then the right one against a set chosen by the code and the left type, and for
 * text by the right type too. Results come from row functions that know one order of the operands;
 * the public functions try the pair as given and then exchanged. The result lookups do not
 * validate, so operands have to pass the sets first. No state is kept.
 */
#include "engine/expressions/type_rules.h"

namespace engine {

namespace {

constexpr bool IsIntegerKind(TFieldDataType type) { return kIntegerKinds.Contains(type); }
constexpr bool IsNumber(TFieldDataType type) { return kNumbers.Contains(type); }
// Largeint is left out on purpose: two of these types give integer, while a pair with a largeint
// needs the wider result.
constexpr bool IsSmallInteger(TFieldDataType type) {
  return type == kTypeSmallInt || type == kTypeInteger || type == kTypeWord;
}
// Works only while the six comparison codes stay consecutive, with = lowest and <= highest.
constexpr bool IsComparison(TExpOperatorCode code) { return code >= kOpEqual && code <= kOpLessEqual; }

// In these sets the sub-types come first, then the data types. The two halves are matched
// independently, so a set admits each listed sub-type with each listed type.
constexpr TTypeSet kBooleanSet{kS0, {kTypeBoolean}};
constexpr TTypeSet kNumberSet{kSN, kNumbers};
constexpr TTypeSet kIntegerSet{kSI, kIntegerKinds};
constexpr TTypeSet kDateOrTimestampSet{kS0, {kTypeDate, kTypeTimestamp}};
constexpr TTypeSet kTimeSet{kS0, {kTypeTime}};
constexpr TTypeSet kBytesSet{kS0, {kTypeBytes, kTypeVarBytes}};
// Booleans meet booleans and integers; integers meet booleans and numbers.
constexpr TTypeSet kBooleanPartners{kSI, {kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeWord, kTypeLargeInt}};
// The boolean entry mirrors the integer entries in kBooleanPartners, so 1 = TRUE and TRUE = 1 both
// pass; TRUE = 1.5 does not, as floats are missing there.
constexpr TTypeSet kIntegerPartners{
    kSN, {kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeWord, kTypeLargeInt}};

// Booleans and graphics are refused here, although kAnyValue lets them through for = and <>. A
// plain BLOB passes this set and is stopped only by BlobRule on the right side.
constexpr TTypeSet kOrderableLeft{
    {kSubTypeNone, kSubTypeMoney, kSubTypeMemo, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid},
    {kTypeString, kTypeDate, kTypeBlob, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeBytes, kTypeTime,
     kTypeTimestamp, kTypeWord, kTypeVarBytes, kTypeLargeInt}};
constexpr TTypeSet kAddLeft{
    {kSubTypeNone, kSubTypeMoney, kSubTypeMemo, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid},
    {kTypeString, kTypeDate, kTypeBlob, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeTime, kTypeTimestamp,
     kTypeWord, kTypeLargeInt}};
// Holds the temporal types because addition works in both orders: 5 + date is as good as date + 5.
// For 5 - date, SubtractRight uses kNumberSet instead and refuses the date.
constexpr TTypeSet kIntegerPlusPartners{kSN,
                                        {kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeTime,
                                         kTypeTimestamp, kTypeWord, kTypeLargeInt}};
constexpr TTypeSet kSubtractLeft{kSN,
                                 {kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeTime,
                                  kTypeTimestamp, kTypeWord, kTypeLargeInt}};
// Timestamp is missing, so date - timestamp is refused, while kTimestampMinus admits timestamp -
// date.
constexpr TTypeSet kDateMinus{kSI, {kTypeDate, kTypeSmallInt, kTypeInteger, kTypeWord, kTypeLargeInt}};
constexpr TTypeSet kTimeMinus{kSI, {kTypeSmallInt, kTypeInteger, kTypeTime, kTypeWord, kTypeLargeInt}};
constexpr TTypeSet kTimestampMinus{
    kSI, {kTypeDate, kTypeSmallInt, kTypeInteger, kTypeTime, kTypeTimestamp, kTypeWord, kTypeLargeInt}};

// Also serves boolean targets. GUID strings, memos and temporal values are not accepted as
// sources.
constexpr TTypeSet kCastToNumber{{kSubTypeNone, kSubTypeMoney, kSubTypeAutoInc, kSubTypeFixedChar},
                                 {kTypeString, kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd,
                                  kTypeBytes, kTypeWord, kTypeVarBytes, kTypeLargeInt}};
constexpr TByteSet kCastTemporalSubTypes{kSubTypeNone, kSubTypeFixedChar};
// Date does not accept a time, nor time a date; a timestamp target accepts either.
constexpr TTypeSet kCastToDate{kCastTemporalSubTypes, {kTypeString, kTypeDate, kTypeBytes, kTypeTimestamp, kTypeVarBytes}};
constexpr TTypeSet kCastToTime{kCastTemporalSubTypes, {kTypeString, kTypeBytes, kTypeTime, kTypeTimestamp, kTypeVarBytes}};
constexpr TTypeSet kCastToTimestamp{
    kCastTemporalSubTypes, {kTypeString, kTypeDate, kTypeBytes, kTypeTime, kTypeTimestamp, kTypeVarBytes}};

// Strings get a set of their own because the halves of a set match independently: a single {kST,
// string or BLOB} would also admit a string with the memo sub-type. The set also words the error
// text: an integer on the right is told "NULL, FixedChar, GUID, String, Memo, or BLOB expression".
TTypeSet StringRule(TFieldDataType right_type) {
  if (right_type == kTypeString) return {kSS, {kTypeString}};
  return {kST, {kTypeString, kTypeBlob}};
}

// A memo meets text by the string rule; other BLOBs meet nothing.
TTypeSet BlobRule(TFieldSubType left_sub_type, TFieldDataType right_type) {
  // kNoValue is a real, empty set, not std::nullopt: the right operand is still checked, and every
  // typed value fails.
  return left_sub_type == kSubTypeMemo ? StringRule(right_type) : kNoValue;
}

std::optional<TTypeSet> EqualityRight(TFieldDataType left, TFieldSubType left_sub, TFieldDataType right) {
  switch (left) {
    case kTypeString: return StringRule(right);
    case kTypeDate:
    case kTypeTimestamp: return kDateOrTimestampSet;
    case kTypeBlob: return BlobRule(left_sub, right);
    case kTypeBoolean: return kBooleanPartners;
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt: return kIntegerPartners;
    case kTypeFloat:
    case kTypeBcd: return kNumberSet;
    case kTypeBytes:
    case kTypeVarBytes: return kBytesSet;
    case kTypeTime: return kTimeSet;
    // Every type in kAnyValue has a case above, so a left operand that passed BinaryLeftSet does
    // not get here.
    default: return std::nullopt;
  }
}

std::optional<TTypeSet> OrderingRight(TFieldDataType left, TFieldSubType left_sub, TFieldDataType right) {
  switch (left) {
    case kTypeString: return StringRule(right);
    case kTypeDate:
    case kTypeTimestamp: return kDateOrTimestampSet;
    case kTypeBlob: return BlobRule(left_sub, right);
    // Unlike in EqualityRight, booleans are no partners here: 1 = TRUE passes, 1 < TRUE is
    // refused.
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeFloat:
    case kTypeBcd: return kNumberSet;
    case kTypeTime: return kTimeSet;
    default: return std::nullopt;  // bytes and varbytes: the right operand is not checked
  }
}

std::optional<TTypeSet> AddRight(TFieldDataType left, TFieldSubType left_sub, TFieldDataType right) {
  switch (left) {
    case kTypeString: return StringRule(right);
    case kTypeBlob: return BlobRule(left_sub, right);
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt: return kIntegerPlusPartners;
    case kTypeFloat:
    case kTypeBcd: return kNumberSet;
    case kTypeDate:
    case kTypeTime:
    // Only whole numbers can be added to a temporal value; date + 1.5 is refused.
    case kTypeTimestamp: return kIntegerSet;
    // Boolean, bytes and varbytes end here, and kAddLeft has already refused them as left
    // operands.
    default: return std::nullopt;
  }
}

std::optional<TTypeSet> SubtractRight(TFieldDataType left) {
  switch (left) {
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeFloat:
    case kTypeBcd: return kNumberSet;
    case kTypeDate: return kDateMinus;
    case kTypeTime: return kTimeMinus;
    case kTypeTimestamp: return kTimestampMinus;
    default: return std::nullopt;
  }
}

// One orientation of the result table; 0 when the pair has no row.
TFieldDataType ResultRow(TExpOperatorCode code, TFieldDataType a, TFieldDataType b) {
  // Each row needs both types, so an untyped operand finds none. Rows that name a type only for
  // `a` rely on the caller's second try with the pair exchanged.
  const bool add = code == kOpAdd;
  const bool subtract = code == kOpSubtract;
  const bool multiply = code == kOpMultiply;
  const bool divide = code == kOpDivide;
  if (add && a == kTypeString && b == kTypeString) return kTypeString;
  if (add && (a == kTypeString || a == kTypeBlob) && b == kTypeBlob) return kTypeBlob;
  // Exchanged operands reach this row too, so 5 - date would yield date; it is SubtractRight that
  // keeps that pair out.
  if ((add || subtract) && IsIntegerKind(b)) {
    if (a == kTypeDate || a == kTypeTime || a == kTypeTimestamp) return a;
  }
  if (add || subtract || multiply) {
    if (IsSmallInteger(a) && IsSmallInteger(b)) return kTypeInteger;
    if (a == kTypeLargeInt && IsIntegerKind(b)) return kTypeLargeInt;
  }
  if (add || subtract || multiply || divide) {
    // Float wins over BCD in either order: BCD + float has no row as given and lands here once
    // exchanged.
    if (a == kTypeFloat && IsNumber(b)) return kTypeFloat;
    if (a == kTypeBcd && (IsIntegerKind(b) || b == kTypeBcd)) return kTypeBcd;
  }
  if (subtract) {
    if ((a == kTypeDate && b == kTypeDate) || (a == kTypeTime && b == kTypeTime)) return kTypeInteger;
    // Date and time on the left serve exchanged pairs: timestamp - date is found here as (date,
    // timestamp).
    if ((a == kTypeDate || a == kTypeTime || a == kTypeTimestamp) && b == kTypeTimestamp) return kTypeFloat;
  }
  // Dividing integers leaves the integer kinds: 7 / 2 is typed float, also for two largeints.
  if (divide && IsIntegerKind(a) && IsIntegerKind(b)) return kTypeFloat;
  if (code == kOpMod) {
    if (IsSmallInteger(a) && IsSmallInteger(b)) return kTypeInteger;
    if (a == kTypeLargeInt && IsIntegerKind(b)) return kTypeLargeInt;
  }
  return kTypeNone;
}

// One orientation of the sub-type rules; 0 when nothing applies.
TFieldSubType SubTypeRow(TExpOperatorCode code, TFieldDataType a, TFieldSubType a_sub, TFieldDataType b) {
  // Looks for money on side `a` only; 2 * money is plain as given and becomes money on the
  // exchanged try. Money divided by money stays money.
  const bool money = a == kTypeFloat && a_sub == kSubTypeMoney && IsNumber(b);
  switch (code) {
    case kOpAdd:
      // Whatever sub-type the BLOB had, the sum is a memo; string + BLOB gets here on the
      // exchanged try.
      if (a == kTypeBlob) return kSubTypeMemo;
      // Sub-types of strings are not carried over: FixedChar + FixedChar gives a plain string.
      if (a == kTypeString && b == kTypeString) return kSubTypeNone;
      return money ? kSubTypeMoney : kSubTypeNone;
    case kOpSubtract:
    case kOpMultiply:
    case kOpDivide: return money ? kSubTypeMoney : kSubTypeNone;
    default: return kSubTypeNone;
  }
}

}  // namespace

std::optional<TTypeSet> UnaryOperandSet(TExpOperatorCode code) {
  switch (code) {
    case kOpNot: return kBooleanSet;
    case kOpNegate:
    case kOpPlusSign: return kNumberSet;
    default: return std::nullopt;
  }
}

TFieldDataType UnaryResultType(TExpOperatorCode code, TFieldDataType operand_type) {
  // Signs keep the operand's type, so -smallint stays smallint.
  return code == kOpNot ? kTypeBoolean : operand_type;
}

TFieldSubType UnaryResultSubType(TExpOperatorCode code, TFieldSubType operand_sub_type) {
  return code == kOpNot ? kSubTypeNone : operand_sub_type;
}

std::optional<TTypeSet> BinaryLeftSet(TExpOperatorCode code) {
  switch (code) {
    case kOpAnd:
    case kOpOr: return kBooleanSet;
    case kOpEqual:
    // Still a check, not a free pass: a value whose sub-type is outside kAnyValue fails.
    case kOpNotEqual: return kAnyValue;
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual: return kOrderableLeft;
    case kOpAdd: return kAddLeft;
    case kOpSubtract: return kSubtractLeft;
    case kOpMultiply:
    case kOpDivide: return kNumberSet;
    case kOpMod: return kIntegerSet;
    default: return std::nullopt;
  }
}

std::optional<TTypeSet> BinaryRightSet(TExpOperatorCode code, TFieldDataType left_type, TFieldSubType left_sub_type,
                                       TFieldDataType right_type) {
  // Has to precede the switch: the right sets of *, / and MOD do not depend on the left type, so
  // without this test the right operand of NULL * x would still be checked.
  if (left_type == kTypeNone) return std::nullopt;
  switch (code) {
    case kOpAnd:
    case kOpOr:
      if (left_type == kTypeBoolean) return kBooleanSet;
      return std::nullopt;
    case kOpEqual:
    case kOpNotEqual: return EqualityRight(left_type, left_sub_type, right_type);
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual: return OrderingRight(left_type, left_sub_type, right_type);
    case kOpAdd: return AddRight(left_type, left_sub_type, right_type);
    case kOpSubtract: return SubtractRight(left_type);
    case kOpMultiply:
    case kOpDivide: return kNumberSet;
    case kOpMod: return kIntegerSet;
    default: return std::nullopt;
  }
}

TFieldDataType BinaryResultType(TExpOperatorCode code, TFieldDataType left_type, TFieldDataType right_type) {
  // ResultRow has no rows for these codes and would give kTypeNone. The answer is boolean even
  // when an operand is untyped.
  if (IsComparison(code) || code == kOpAnd || code == kOpOr) return kTypeBoolean;
  const TFieldDataType type = ResultRow(code, left_type, right_type);
  // Integer + largeint has no row as given; exchanged to (largeint, integer) it gives largeint.
  return type != kTypeNone ? type : ResultRow(code, right_type, left_type);
}

TFieldSubType BinaryResultSubType(TExpOperatorCode code, TFieldDataType left_type, TFieldSubType left_sub_type,
                                  TFieldDataType right_type, TFieldSubType right_sub_type) {
  const TFieldSubType sub_type = SubTypeRow(code, left_type, left_sub_type, right_type);
  // Plain doubles as "no rule applied", so a plain first answer always triggers the second try.
  return sub_type != kSubTypeNone ? sub_type : SubTypeRow(code, right_type, right_sub_type, left_type);
}

// Differs from EqualityRight only for BLOBs: values in a list may be BLOBs that = would refuse to
// compare.
std::optional<TTypeSet> CompatibleSecondSet(TFieldDataType first_type, TFieldSubType first_sub_type,
                                            TFieldDataType second_type) {
  switch (first_type) {
    case kTypeString: return StringRule(second_type);
    case kTypeBlob:
      // A plain or graphic BLOB first accepts BLOBs of all three sub-types, memos included.
      if (first_sub_type != kSubTypeMemo) return TTypeSet{{kSubTypeNone, kSubTypeMemo, kSubTypeGraphic}, {kTypeBlob}};
      if (second_type == kTypeString) return TTypeSet{kSS, {kTypeString}};
      // The order of the values matters: after a memo a plain BLOB is refused, while a memo after
      // a plain BLOB passes.
      return TTypeSet{{kSubTypeMemo}, {kTypeBlob}};
    case kTypeBoolean: return kBooleanPartners;
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt: return kIntegerPartners;
    case kTypeFloat:
    case kTypeBcd: return kNumberSet;
    case kTypeDate:
    case kTypeTimestamp: return kDateOrTimestampSet;
    case kTypeTime: return kTimeSet;
    case kTypeBytes:
    case kTypeVarBytes: return kBytesSet;
    default: return std::nullopt;
  }
}

std::optional<TTypeSet> CastSourceSet(TFieldDataType target_type) {
  switch (target_type) {
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeFloat:
    case kTypeBcd:
    case kTypeWord:
    case kTypeLargeInt: return kCastToNumber;
    case kTypeDate: return kCastToDate;
    case kTypeTime: return kCastToTime;
    case kTypeTimestamp: return kCastToTimestamp;
    default: return std::nullopt;
  }
}

}  // namespace engine
