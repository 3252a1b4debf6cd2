// TExpressionVerifier: the checks and result types of function calls
// (node kind 8), by code.
#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/type_rules.h"
#include "engine/expressions/value_buffer.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/values/date_text.h"

namespace engine {

namespace {

// Settles the result type, sub-type, size and scale of function call nodes in an expression tree.
// VerifyFunction routes a node by its operator code to the method for its family. That method
// first runs VerifyArgument on the arguments it uses, then applies type checks, and only then
// derives the node's result, because the result often copies what verification left in an
// argument. Calls nest through VerifyArgument, with allow_null, rewrite_booleans and depth handed
// down unchanged. Verification can also alter the tree: EXTRACT retypes a string constant, NULLIF
// gains a scratch node, and the table functions record a source table.
void SetResult(TExpToken& node, TFieldDataType type, TFieldSubType sub_type, uint32_t size, uint8_t scale = 0) {
  node.DataType = type;
  node.SubType = sub_type;
  node.SetValueSize(size);
  node.Scale = scale;
}

void SetInteger(TExpToken& node) { SetResult(node, kTypeInteger, kSubTypeNone, 4); }
void SetFloat(TExpToken& node) { SetResult(node, kTypeFloat, kSubTypeNone, 8); }

// "As argument n": the argument's type, sub-type, size and scale; a BLOB
// gives a memo.
void SetAsArgument(TExpToken& node, const TExpToken& argument) {
  const TFieldSubType sub_type = argument.DataType == kTypeBlob ? kSubTypeMemo : argument.SubType;
  SetResult(node, argument.DataType, sub_type, argument.ValueSize(), argument.Scale);
}

// Sums and averages: small integers sum to an integer, integers to a
// largeint, an untyped NULL to a float; the others keep their type.
void SetSumResult(TExpToken& node, const TExpToken& argument) {
  // AVG shares this switch with SUM and RUNSUM, so a date or time that passes AVG's check reaches
  // the default case and keeps its own type. The widening is one step: a smallint gives 4 bytes,
  // an integer 8.
  switch (argument.DataType) {
    case kTypeSmallInt:
    case kTypeWord: SetInteger(node); break;
    case kTypeInteger: SetResult(node, kTypeLargeInt, kSubTypeNone, 8); break;
    case kTypeNone: SetFloat(node); break;
    default: SetAsArgument(node, argument); break;
  }
}

// The size of `text` repeated `count` times (a negative count is 0), at
// most the computed-text limit.
uint32_t RepeatedSize(uint32_t text_size, int64_t count) {
  // A text size counts its closing zero byte, so the characters are one fewer. Size 0 is treated
  // as 1, which keeps the unsigned subtraction from wrapping. A 6-byte text repeated 3 times has 5
  // characters and needs 5 * 3 + 1 = 16 bytes.
  const uint64_t characters = std::max(text_size, 1u) - 1;
  const uint64_t times = static_cast<uint64_t>(std::max<int64_t>(count, 0));
  const uint64_t limit = kMaxComputedTextSize;
  // The limit is tested by division before anything is multiplied, because a 64-bit count times
  // the characters could overflow. The zero test guards that division; an empty text falls through
  // and gives size 1 for whatever count.
  if (characters != 0 && times > (limit - 1) / characters) return kMaxComputedTextSize;
  return static_cast<uint32_t>(characters * times + 1);
}

// Drops the left text's closing byte and keeps the right one's: sizes 6 and 4 give 5 + 4 = 9,
// which is 5 and 3 characters plus one terminator. The sum is made in 64 bits so that two large
// sizes cannot wrap before the limit is applied.
uint32_t ConcatenatedSize(uint32_t left, uint32_t right) {
  const uint64_t size = uint64_t{std::max(left, 1u)} - 1 + right;
  return static_cast<uint32_t>(std::min<uint64_t>(size, kMaxComputedTextSize));
}

// The text of a string constant's value.
std::string_view ConstantText(const TExpToken& node) {
  const auto* text = reinterpret_cast<const char*>(node.Value());
  // The search for the closing zero stays within both the value size and the buffer's capacity;
  // without a zero the whole bound is the text. The view points into the node's own value, so it
  // must be used before that value changes.
  const size_t bound = std::min(node.ValueSize(), node.ValueCapacity());
  return std::string_view(text, std::find(text, text + bound, '\0') - text);
}

}  // namespace

void TExpressionVerifier::VerifyFunction(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth) {
  const TExpOperatorCode code = node.Code;
  // The range tests here and below depend on the order of the operator codes. A code inserted
  // between the two ends of a range is routed to that family, so a new function needs its place in
  // the enumeration checked against these tests.
  if (code >= kOpSum && code <= kOpStdDev) {
    VerifyAggregate(node, allow_null, rewrite_booleans, depth);
  } else if (code == kOpUpper || code == kOpLower || (code >= kOpSubstring && code <= kOpConcat)) {
    VerifyTextFunction(node, allow_null, rewrite_booleans, depth);
  } else if (code == kOpCast) {
    TExpToken& source = VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
    // An untyped NULL has no source type to compare, so CAST of it skips the source check whatever
    // the target. The node itself already carries the target type, which is why it is passed as
    // the second operand and why its length and scale are checked in either case.
    const bool null_constant = source.Kind == kKindConstant && source.DataType == kTypeNone;
    if (!null_constant) CheckCastSource(source, node, allow_null);
    CheckLengthScale(node);
    if (rewrite_booleans) RewriteBooleanLeaf(node);
  } else if (code >= kOpExtractYear && code <= kOpExtractMSecond) {
    VerifyExtract(node, allow_null, rewrite_booleans, depth);
  } else if ((code >= kOpYearsFromMSecs && code <= kOpMSecsFromMSecs) || code == kOpSign) {
    // The argument may be of a non-integer numeric type; the result is a 4-byte integer all the
    // same.
    CheckNumeric(VerifyArgument(node, 0, allow_null, rewrite_booleans, depth), allow_null);
    SetInteger(node);
  } else if (code == kOpIf || code == kOpCoalesce || code == kOpIfNull || code == kOpNullIf ||
             (code >= kOpCase && code <= kOpCaseThenList)) {
    VerifyConditional(node, allow_null, rewrite_booleans, depth);
  } else if (code >= kOpAbs && code <= kOpTruncate) {
    VerifyNumberFunction(node, allow_null, rewrite_booleans, depth);
  } else if (code >= kOpTextSearch && code <= kOpIdentCurrent) {
    VerifyTableFunction(node, allow_null, rewrite_booleans, depth);
  } else if (code == kOpCustomFunction) {
    VerifyCustomFunction(node, allow_null, rewrite_booleans, depth);
  }
  // CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP and CURRENT_GUID keep the
  // type the parser gave them; other codes are left as they are.
}

void TExpressionVerifier::VerifyAggregate(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth) {
  // The argument is verified ahead of the switch, so COUNT has its argument verified too although
  // it then places no demand on the type.
  TExpToken& argument = VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
  switch (node.Code) {
    case kOpSum:
    case kOpRunSum:
      CheckNumeric(argument, allow_null);
      SetSumResult(node, argument);
      break;
    case kOpCount:
      SetInteger(node);
      break;
    case kOpMin:
    case kOpMax:
      CheckOrderable(argument, allow_null);
      // An untyped NULL would leave the result without a type, so it becomes a float, as
      // SetSumResult does for sums.
      if (argument.DataType == kTypeNone) {
        SetFloat(node);
      } else {
        SetAsArgument(node, argument);
        // The smallest or largest value of an autoinc column is an ordinary integer, so the
        // sub-type copied from the argument is taken off again. This has to follow SetAsArgument,
        // which would put it back.
        if (node.SubType == kSubTypeAutoInc) node.SubType = kSubTypeNone;
      }
      break;
    case kOpAvg:
      CheckNumericOrDateTime(argument, allow_null);
      SetSumResult(node, argument);
      break;
    case kOpStdDev:
      CheckNumeric(argument, allow_null);
      SetFloat(node);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::VerifyTextFunction(TExpToken& node, bool allow_null, bool rewrite_booleans,
                                             uint32_t depth) {
  // Verifies before it checks, since the check reads the type that verification leaves, and
  // returns the argument so that a case can copy its result from it.
  auto text_argument = [&](size_t index) -> TExpToken& {
    TExpToken& argument = VerifyArgument(node, index, allow_null, rewrite_booleans, depth);
    CheckText(argument, allow_null);
    return argument;
  };
  auto integer_argument = [&](size_t index) -> TExpToken& {
    TExpToken& argument = VerifyArgument(node, index, allow_null, rewrite_booleans, depth);
    CheckInteger(argument, allow_null);
    return argument;
  };
  switch (node.Code) {
    case kOpUpper:
    case kOpLower:
      SetAsArgument(node, text_argument(0));
      // SetAsArgument copies the argument's scale as well; for these two the result's scale is set
      // to 0 afterwards.
      node.Scale = 0;
      break;
    case kOpSubstring: {
      TExpToken& text = text_argument(0);
      integer_argument(1);
      // The length is optional. The result keeps the full size of the text whether or not one is
      // given, as an upper bound: a part is no longer than its whole.
      if (node.GetArgument(2) != nullptr) integer_argument(2);
      SetAsArgument(node, text);
      break;
    }
    case kOpReplace: {
      text_argument(0);
      text_argument(1);
      // Type and size come from the last argument here, not from the first as in SUBSTRING; the
      // first two are only checked to be text.
      SetAsArgument(node, text_argument(2));
      break;
    }
    case kOpPosition:
    case kOpOccurs:
      text_argument(0);
      text_argument(1);
      SetInteger(node);
      break;
    case kOpTrimLeading:
    case kOpTrimTrailing:
    case kOpTrimBoth: {
      text_argument(0);
      // The text to trim is argument 1, so the result is described by that one and not by argument
      // 0.
      SetAsArgument(node, text_argument(1));
      break;
    }
    case kOpLength:
      text_argument(0);
      SetInteger(node);
      break;
    case kOpLeft:
    case kOpRight: {
      TExpToken& text = text_argument(0);
      integer_argument(1);
      SetAsArgument(node, text);
      break;
    }
    case kOpRepeat: {
      TExpToken& text = text_argument(0);
      const TExpToken& count = integer_argument(1);
      SetAsArgument(node, text);
      // Only a constant count is known before evaluation, so only then can the size be worked out.
      // It must come after SetAsArgument, which has just stored the size of a single copy. A
      // negative constant gives size 1, room for the terminator alone.
      if (count.Kind == kKindConstant) {
        const int64_t times = count.DataType == kTypeLargeInt ? LoadValue<int64_t>(count.Value())
                                                              : GetIntegerFromBuffer(count.DataType, count.Value());
        node.SetValueSize(RepeatedSize(text.ValueSize(), times));
      }
      break;
    }
    case kOpConcat: {
      const TExpToken& left = text_argument(0);
      const TExpToken& right = text_argument(1);
      // Concatenation takes its type and sub-type from the rules for the + operator on the same
      // operands, so both spellings agree. The size is set separately because those rules give
      // none.
      node.DataType = BinaryResultType(kOpAdd, left.DataType, right.DataType);
      node.SubType = BinaryResultSubType(kOpAdd, left.DataType, left.SubType, right.DataType, right.SubType);
      node.SetValueSize(ConcatenatedSize(left.ValueSize(), right.ValueSize()));
      node.Scale = 0;
      break;
    }
    default:
      break;
  }
}

// EXTRACT: a string constant is read as a date, else a time, else a
// timestamp. Only a constant holds its text at this point, so any other
// string is refused like text that reads as none of them.
void TExpressionVerifier::VerifyExtract(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth) {
  static constexpr TTypeSet kTemporal{kS0, {kTypeDate, kTypeTime, kTypeTimestamp}};
  TExpToken& argument = VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
  if (argument.DataType == kTypeString) {
    // The order decides the reading: the first type that accepts the text wins. The second number
    // is the byte size of the converted value.
    static constexpr std::pair<TFieldDataType, uint32_t> kReadings[] = {
        {kTypeDate, 4}, {kTypeTime, 4}, {kTypeTimestamp, 8}};
    bool read = false;
    if (argument.Kind == kKindConstant) {
      for (const auto& [type, size] : kReadings) {
        // The text is converted within the constant's own buffer, so on success the node's type
        // and size must change with it. The loop relies on a failed reading leaving the text as it
        // was for the next type.
        if (TextToDateTimeValue(reinterpret_cast<char*>(argument.Value()), argument.ValueCapacity(), type)) {
          SetResult(argument, type, kSubTypeNone, size);
          read = true;
          break;
        }
      }
    }
    if (!read) RaiseTypeError(argument, kTemporal);
  }
  // A constant converted above passes through this check as well, with its new type; arguments
  // that were never strings are checked only here.
  CheckDateTime(argument, allow_null);
  SetInteger(node);
}

void TExpressionVerifier::VerifyNumberFunction(TExpToken& node, bool allow_null, bool rewrite_booleans,
                                               uint32_t depth) {
  auto numeric_argument = [&](size_t index) -> TExpToken& {
    TExpToken& argument = VerifyArgument(node, index, allow_null, rewrite_booleans, depth);
    CheckNumeric(argument, allow_null);
    return argument;
  };
  switch (node.Code) {
    case kOpAbs:
      SetAsArgument(node, numeric_argument(0));
      break;
    case kOpRound:
    case kOpTruncate: {
      TExpToken& value = numeric_argument(0);
      // The number of digits is optional and has no influence on the result type: ROUND of a value
      // keeps that value's type, size and scale.
      if (node.GetArgument(1) != nullptr) {
        CheckInteger(VerifyArgument(node, 1, allow_null, rewrite_booleans, depth), allow_null);
      }
      SetAsArgument(node, value);
      break;
    }
    case kOpMod: {
      const TExpToken& left = VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
      CheckInteger(left, allow_null);
      const TExpToken& right = VerifyArgument(node, 1, allow_null, rewrite_booleans, depth);
      CheckInteger(right, allow_null);
      node.DataType = BinaryResultType(kOpMod, left.DataType, right.DataType);
      node.SubType = BinaryResultSubType(kOpMod, left.DataType, left.SubType, right.DataType, right.SubType);
      node.Scale = 0;
      // The result type fixes the size: 2 bytes for smallint and word, 4 for integer, 8 for
      // largeint. For a result of another type the node keeps the size it had.
      if (node.DataType == kTypeSmallInt || node.DataType == kTypeWord) node.SetValueSize(2);
      if (node.DataType == kTypeInteger) node.SetValueSize(4);
      if (node.DataType == kTypeLargeInt) node.SetValueSize(8);
      break;
    }
    case kOpAtan2:
    case kOpPower:
      numeric_argument(0);
      numeric_argument(1);
      SetFloat(node);
      break;
    case kOpCeiling:
    case kOpFloor:
      numeric_argument(0);
      // The result is a largeint whatever numeric type came in, so a float argument gives an
      // integer type too.
      SetResult(node, kTypeLargeInt, kSubTypeNone, 8);
      break;
    case kOpPi:
      SetFloat(node);
      break;
    case kOpRand:
      // The argument is optional and must be an integer when present; the result is a float either
      // way.
      if (node.GetArgument(0) != nullptr) {
        CheckInteger(VerifyArgument(node, 0, allow_null, rewrite_booleans, depth), allow_null);
      }
      SetFloat(node);
      break;
    default:  // ACOS .. TAN of one number
      numeric_argument(0);
      SetFloat(node);
      break;
  }
}

void TExpressionVerifier::VerifyConditional(TExpToken& node, bool allow_null, bool rewrite_booleans,
                                            uint32_t depth) {
  switch (node.Code) {
    case kOpIf:
      CheckBooleanOrInteger(VerifyArgument(node, 0, allow_null, rewrite_booleans, depth), allow_null);
      VerifyArgument(node, 1, allow_null, rewrite_booleans, depth);
      VerifyArgument(node, 2, allow_null, rewrite_booleans, depth);
      // The 1 is the first argument that takes part in the result type, because argument 0 is the
      // condition. COALESCE passes 0, as each of its arguments can be the result.
      CheckResultArguments("IF", 1, node, rewrite_booleans);
      break;
    case kOpCoalesce:
      for (size_t i = 0; i < node.ArgumentCount(); ++i) VerifyArgument(node, i, allow_null, rewrite_booleans, depth);
      CheckResultArguments("COALESCE", 0, node, rewrite_booleans);
      break;
    case kOpIfNull:
      for (size_t i = 0; i < 3; ++i) VerifyArgument(node, i, allow_null, rewrite_booleans, depth);
      CheckResultArguments("IFNULL", 1, node, rewrite_booleans);
      break;
    case kOpNullIf: {
      VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
      VerifyArgument(node, 1, allow_null, rewrite_booleans, depth);
      // Argument 2 is the evaluator's boolean scratch node: made by the
      // first verification, reused by every later one.
      ResultOfArguments("NULLIF", 0, 2, node);
      TExpToken* scratch = node.GetArgument(2);
      if (scratch == nullptr) {
        // The unique_ptr owns the new node until SetArgument has returned, so it is freed if that
        // call throws. After release the tree holds it.
        auto made = std::make_unique<TExpToken>();
        node.SetArgument(2, made.get());
        scratch = made.release();
      }
      // Parent, type and size are set again on a reused scratch node too, so each verification
      // leaves it in the same state.
      scratch->Parent = &node;
      SetResult(*scratch, kTypeBoolean, kSubTypeNone, 2);
      if (rewrite_booleans) RewriteBooleanLeaf(node);
      break;
    }
    case kOpCase:
      VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
      // Argument 0 is the WHEN list and argument 1 the THEN list. Verifying the THEN list gives
      // that list node the common type of its branches, and the CASE node then copies it, so the
      // copy must follow the verification.
      SetAsArgument(node, VerifyArgument(node, 1, allow_null, rewrite_booleans, depth));
      break;
    case kOpCaseWhenList:
      // Each condition is checked on its own; the list node gets no result type, and CASE does not
      // read one from it.
      for (size_t i = 0; i < node.ArgumentCount(); ++i) {
        CheckBooleanOrInteger(VerifyArgument(node, i, allow_null, rewrite_booleans, depth), allow_null);
      }
      break;
    case kOpCaseThenList:
      for (size_t i = 0; i < node.ArgumentCount(); ++i) VerifyArgument(node, i, allow_null, rewrite_booleans, depth);
      CheckResultArguments("CASE..THEN", 0, node, rewrite_booleans);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::VerifyTableFunction(TExpToken& node, bool allow_null, bool rewrite_booleans,
                                              uint32_t depth) {
  if (node.Code == kOpTextSearch || node.Code == kOpTextOccurs) {
    CheckText(VerifyArgument(node, 0, allow_null, rewrite_booleans, depth), allow_null);
    TExpToken& column = VerifyArgument(node, 1, allow_null, rewrite_booleans, depth);
    CheckText(column, allow_null);
    // A text type is not enough for the second argument: it must also be a column itself, not an
    // expression over one.
    CheckColumnReference(column);
    if (node.Code == kOpTextOccurs) {
      SetInteger(node);
    } else {
      SetResult(node, kTypeBoolean, kSubTypeNone, 2);
      if (rewrite_booleans) RewriteBooleanLeaf(node);
    }
    return;
  }
  // LASTAUTOINC, IDENT_CURRENT: the table named by a string constant.
  const TExpToken& table = VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
  CheckText(table, allow_null);
  // The table is registered during verification, before a row is evaluated, so its name has to be
  // known from the expression text.
  CheckConstant(table);
  SetInteger(node);
  // A node that already has its table is left alone, so verifying the same expression again does
  // not add the table twice. Without ResolverData no table is attached.
  if (node.SourceTable == nullptr && ResolverData != nullptr) {
    node.SourceTable = ResolverData->AddSourceTable(ConstantText(table));
  }
}

void TExpressionVerifier::VerifyCustomFunction(TExpToken& node, bool allow_null, bool rewrite_booleans,
                                               uint32_t depth) {
  const TDataEngine* engine = DataEngine();
  const TCustomFunctionDefinition* definition = engine != nullptr ? engine->FindCustomFunction(node.Text) : nullptr;
  // Without an engine, or without a function of that name, the node and its arguments stay as they
  // are.
  if (definition == nullptr) return;
  // The declared argument list sets how many arguments are verified, not the call's own count. The
  // definition lives in the engine's table, so that table must not be reloaded during the loop.
  for (size_t i = 0; i < definition->Arguments.size(); ++i) {
    TExpToken& argument = VerifyArgument(node, i, allow_null, rewrite_booleans, depth);
    // A temporary token stands in for the declared parameter, so the ordinary compatibility check
    // can compare it with the argument. It takes the argument's line and column, which places a
    // mismatch at the call. The node's own type is not changed from the definition here.
    TExpToken declared;
    declared.DataType = definition->Arguments[i].DataType;
    declared.SubType = definition->Arguments[i].SubType;
    declared.Line = argument.Line;
    declared.Column = argument.Column;
    CheckCompatible(declared, argument, allow_null);
  }
  if (rewrite_booleans) RewriteBooleanLeaf(node);
}

}  // namespace engine
