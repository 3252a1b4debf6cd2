// TExpressionVerifier: the walk over operators, predicates and leaves, the
// checks, the error reports and the in-place rewrites. Functions are in
// verify_functions.cpp.
#include "engine/expressions/expression_verifier.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/expressions/engine_raise.h"
#include "engine/expressions/type_rules.h"
#include "engine/expressions/value_buffer.h"
#include "engine/foundation/values/date_text.h"

namespace engine {

namespace {

// Upper limit for declared text and byte lengths in CheckLengthScale. The error message there
// spells out 512 as well, so the two have to change together.
constexpr uint32_t kMaxDeclaredLength = 512;

bool IsText(TFieldDataType type) { return type == kTypeString || type == kTypeBlob; }

// The size of a value of the result type of a binary operator; 0 keeps the
// node's size.
uint32_t FixedResultSize(TFieldDataType type) {
  switch (type) {
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime: return 4;
    case kTypeBlob:
    case kTypeFloat:
    case kTypeTimestamp:
    case kTypeLargeInt: return 8;
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeWord: return 2;
    case kTypeBcd: return kBcdValueSize;
    default: return 0;
  }
}

// Nodes below a leaf's position: the operands of operators.
bool HasOperands(const TExpToken& node) {
  // Predicates and functions are not counted although they have arguments: RaiseNodeError stops at
  // them and uses their own position.
  return node.Kind == kKindUnaryOperator || node.Kind == kKindBinaryOperator || node.Kind == kKindCompareOperator;
}

// A comparison or predicate is a boolean whatever its operands are, so a
// NULL operand leaves no value untyped: x IS NULL (parsed as x = NULL) and
// x IN (NULL, 1) pass in every clause, also where NULL is refused as a
// value (select lists).
bool IsComparison(TExpOperatorCode code) { return code >= kOpEqual && code <= kOpLessEqual; }

// Arithmetic with an untyped NULL beside a number: the value is NULL
// whatever the operator (1 + NULL), so it takes the type the number would
// give with itself and may stand wherever a number may.
bool IsArithmetic(TExpOperatorCode code) {
  return code == kOpAdd || code == kOpSubtract || code == kOpMultiply || code == kOpDivide || code == kOpMod;
}

// The typed operand of `left` and `right` when the other is an untyped
// NULL and the typed one is a number; null otherwise.
const TExpToken* NumberBesideNull(const TExpToken& left, const TExpToken& right) {
  // With NULL on both sides, or on neither, the result is null and the ordinary operand check
  // decides. NULL + 'a' gives null too, because a string is no number.
  if (left.DataType == kTypeNone && right.DataType != kTypeNone) return kNumbers.Contains(right.DataType) ? &right : nullptr;
  if (right.DataType == kTypeNone && left.DataType != kTypeNone) return kNumbers.Contains(left.DataType) ? &left : nullptr;
  return nullptr;
}

// The types that RewriteBooleanLeaf may compare with TRUE. Floats, BCD numbers, strings and
// untyped NULLs are left as they are.
bool IsBooleanLike(TFieldDataType type) {
  return type == kTypeBoolean || type == kTypeSmallInt || type == kTypeInteger || type == kTypeWord ||
         type == kTypeLargeInt;
}

}  // namespace

TExpressionVerifier::TExpressionVerifier(TExpressionOwner* owner) : Owner(owner) {}

TExpressionVerifier::~TExpressionVerifier() = default;

// `data` is handed back as the first argument of each resolver call. While no resolver is set,
// column references pass the walk unresolved and unrewritten.
void TExpressionVerifier::SetFieldResolver(TQueryBlock* data, TFieldResolver callback) {
  ResolverData = data;
  Resolver = callback;
}

// The root gets a null Parent, which RewriteBooleanLeaf reads as "this is the whole condition".
void TExpressionVerifier::Verify(TExpToken* tree, bool allow_null, bool rewrite_booleans) {
  if (tree != nullptr) VerifyAt(tree, nullptr, allow_null, rewrite_booleans, 1);
}

// Starts in the middle of a tree. The depth count begins again at 1, and `parent` matters beyond
// the link itself: its Code decides whether a boolean leaf directly below it is rewritten.
void TExpressionVerifier::VerifyNode(TExpToken* node, TExpToken* parent, bool allow_null, bool rewrite_booleans) {
  if (node != nullptr) VerifyAt(node, parent, allow_null, rewrite_booleans, 1);
}

// --- The walk ------------------------------------------------------------------------------

void TExpressionVerifier::VerifyAt(TExpToken* node, TExpToken* parent, bool allow_null, bool rewrite_booleans,
                                   uint32_t depth) {
  // Bounds the recursion. The test comes before any child is visited, so a tree that is too high
  // ends in an engine error and not in an exhausted stack.
  if (depth > kMaxVerifyDepth) RaiseInvalidNode(*node);
  // Must be set before the switch, since RewriteBooleanLeaf looks at Parent.
  node->Parent = parent;
  switch (node->Kind) {
    case kKindUnaryOperator:
      VerifyUnary(*node, allow_null, rewrite_booleans, depth);
      break;
    case kKindBinaryOperator:
      VerifyBinary(*node, allow_null, rewrite_booleans, depth);
      break;
    case kKindPredicate:
      VerifyPredicate(*node, allow_null, rewrite_booleans, depth);
      break;
    case kKindReference:
      // Leaving here skips the boolean rewrite too.
      if (node->ColumnName == "*" || Resolver == nullptr) break;
      // The resolver goes first because the rewrite depends on the node's DataType.
      if (!Resolver(ResolverData, *node)) RaiseExpectedKind(*node, kKindMaskColumn);
      if (rewrite_booleans) RewriteBooleanLeaf(*node);
      break;
    case kKindConstant:
      if (rewrite_booleans) RewriteBooleanLeaf(*node);
      break;
    case kKindFunction:
      VerifyFunction(*node, allow_null, rewrite_booleans, depth);
      break;
    default:
      break;  // folded comparisons and streamed nodes keep what they have
  }
}

// Works bottom-up: the operand is verified first, because its final type decides the node's. In
// NOT x with a SmallInt x and rewriting on, x has already become the boolean x = TRUE when the
// check for NOT sees it.
void TExpressionVerifier::VerifyUnary(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth) {
  if (node.Left == nullptr) RaiseInvalidNode(node);
  VerifyAt(node.Left, &node, allow_null, rewrite_booleans, depth + 1);
  const TExpToken& operand = *node.Left;
  CheckUnaryOperand(node.Code, operand, allow_null);
  node.DataType = UnaryResultType(node.Code, operand.DataType);
  node.SubType = UnaryResultSubType(node.Code, operand.SubType);
  // Size and scale pass through from the operand, so the negation of a 4-byte integer is 4 bytes
  // as well.
  node.SetValueSize(operand.ValueSize());
  node.Scale = operand.Scale;
}

// Both sides are verified before anything is compared, then text constants are converted, then the
// operand types are checked, and only then are the result's type, size and scale set. The checks
// would refuse or misjudge a date beside a text constant if the conversion came later.
void TExpressionVerifier::VerifyBinary(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth) {
  if (node.Left == nullptr || node.Right == nullptr) RaiseInvalidNode(node);
  VerifyAt(node.Left, &node, allow_null, rewrite_booleans, depth + 1);
  VerifyAt(node.Right, &node, allow_null, rewrite_booleans, depth + 1);
  TExpToken& left = *node.Left;
  TExpToken& right = *node.Right;
  // The constant may stand on either side, hence two calls. At most one of them changes anything:
  // after a conversion both sides have a date or time type, and neither is a string any more.
  CoerceStringConstant(left, right);
  CoerceStringConstant(right, left);
  const TExpToken* number = IsArithmetic(node.Code) ? NumberBesideNull(left, right) : nullptr;
  if (number != nullptr) {
    // The number takes both places, so an Integer beside NULL is checked and typed as Integer with
    // Integer. The NULL itself never reaches the check.
    CheckBinaryOperands(node.Code, *number, false, *number);
    node.DataType = BinaryResultType(node.Code, number->DataType, number->DataType);
    node.SubType = BinaryResultSubType(node.Code, number->DataType, number->SubType, number->DataType, number->SubType);
  } else {
    CheckBinaryOperands(node.Code, left, allow_null || IsComparison(node.Code), right);
    node.DataType = BinaryResultType(node.Code, left.DataType, right.DataType);
    node.SubType = BinaryResultSubType(node.Code, left.DataType, left.SubType, right.DataType, right.SubType);
  }
  // Cleared for all results first; just the BCD case at the end sets it again.
  node.Scale = 0;
  if (node.Code == kOpAdd && IsText(left.DataType) && IsText(right.DataType)) {
    // The concatenation: both texts without the left terminator.
    const uint64_t size = uint64_t{std::max(left.ValueSize(), 1u)} - 1 + right.ValueSize();
    // Sizes 3 and 4, that is two and three characters with their terminators, give 3 - 1 + 4 = 6.
    // Raising a left size of 0 to 1 keeps the subtraction from wrapping, and the 64-bit sum cannot
    // overflow before the cap is applied.
    node.SetValueSize(static_cast<uint32_t>(std::min<uint64_t>(size, kMaxComputedTextSize)));
    return;
  }
  if (node.DataType == kTypeString) {
    // Each size counts with its low 16 bits alone, so 65541 enters the comparison as 5.
    node.SetValueSize(std::max(left.ValueSize() & 0xFFFFu, right.ValueSize() & 0xFFFFu));
  } else if (const uint32_t size = FixedResultSize(node.DataType); size != 0) {
    node.SetValueSize(size);
  }
  // The finer scale wins: operands with scales 2 and 4 give a result with scale 4.
  if (node.DataType == kTypeBcd) node.Scale = std::max(left.Scale, right.Scale);
}

// The operands are checked with NULL allowed, as those of comparisons
// (IsComparison); `allow_null` still applies inside them.
void TExpressionVerifier::VerifyPredicate(TExpToken& node, bool allow_null, bool rewrite_booleans, uint32_t depth) {
  switch (node.Code) {
    case kOpLike:
    case kOpNotLike: {
      // The tested text and the pattern are required, a third argument is verified if present, and
      // further ones are not visited. The count never drops below 2, so a missing operand is asked
      // for and not skipped.
      const size_t count = node.ArgumentCount() > 2 ? 3 : 2;
      for (size_t i = 0; i < count; ++i) {
        CheckText(VerifyArgument(node, i, allow_null, rewrite_booleans, depth), true);
      }
      break;
    }
    case kOpInList:
    case kOpBetween:
    case kOpNotBetween:
    case kOpNotInList:
    case kOpInSubQuery:
    case kOpNotInSubQuery: {
      TExpToken& tested = VerifyArgument(node, 0, allow_null, rewrite_booleans, depth);
      const bool sub_query = node.Code == kOpInSubQuery || node.Code == kOpNotInSubQuery;
      // A sub-query form has exactly the tested value and the sub-query. For lists and BETWEEN
      // every argument after the first is compared with the tested value.
      const size_t count = sub_query ? 2 : std::max<size_t>(node.ArgumentCount(), 2);
      for (size_t i = 1; i < count; ++i) {
        TExpToken& other = VerifyArgument(node, i, allow_null, rewrite_booleans, depth);
        // The tested value can itself be the text constant. Once a date item has converted it, it
        // serves as the typed side and converts the text constants that come after.
        CoerceStringConstant(tested, other);
        CoerceStringConstant(other, tested);
        // Each pair is held to the rules of "=", whatever the predicate, so BETWEEN's bounds must
        // suit the tested value just as the items of an IN list must.
        CheckBinaryOperands(kOpEqual, tested, true, other);
      }
      break;
    }
    default:
      break;
  }
  // Set after the switch, so a predicate code without a case of its own becomes a boolean too,
  // with its arguments unvisited.
  node.DataType = kTypeBoolean;
  node.SubType = kSubTypeNone;
  node.SetValueSize(2);
  node.Scale = 0;
}

// Turns a null argument into an error at the node that needs it, so callers can use the reference
// without a test.
TExpToken& TExpressionVerifier::Argument(const TExpToken& node, size_t index) const {
  TExpToken* argument = node.GetArgument(index);
  if (argument == nullptr) RaiseInvalidNode(node);
  return *argument;
}

// Verifies the argument one level deeper with `node` as its Parent, and returns it for the
// caller's own type check, which needs the type found by this walk.
TExpToken& TExpressionVerifier::VerifyArgument(TExpToken& node, size_t index, bool allow_null,
                                               bool rewrite_booleans, uint32_t depth) {
  TExpToken& argument = Argument(node, index);
  VerifyAt(&argument, &node, allow_null, rewrite_booleans, depth + 1);
  // A rewrite changes the node in place, so the reference stays valid.
  return argument;
}

// --- Checks --------------------------------------------------------------------------------

void TExpressionVerifier::CheckType(const TExpToken& node, const TTypeSet& types, bool allow_null) const {
  // An untyped NULL is recognised by kTypeNone. A NULL that has a type does not leave here but
  // must match the set as any value of that type would.
  if (allow_null && node.DataType == kTypeNone) return;
  if (types.Matches(node.DataType, node.SubType)) return;
  // The type list names NULL, which is allowed elsewhere: here an untyped
  // NULL is the fault, not one of the types listed.
  if (node.DataType == kTypeNone && node.Kind == kKindConstant && node.IsNull != 0) {
    RaiseError(node.Line, node.Column, "NULL without a type cannot stand here: write CAST(NULL AS type)");
  }
  RaiseTypeError(node, types);
}

// Anything that is not a string is measured against memo blobs alone, so an integer is reported
// against that set. An untyped NULL takes the same branch and passes there when `allow_null` is
// set.
void TExpressionVerifier::CheckText(const TExpToken& node, bool allow_null) const {
  if (node.DataType == kTypeString) {
    CheckType(node, {kSS, {kTypeString}}, allow_null);
  } else {
    CheckType(node, {{kSubTypeMemo}, {kTypeBlob}}, allow_null);
  }
}

void TExpressionVerifier::CheckBlob(const TExpToken& node, bool allow_null) const {
  CheckType(node, {{kSubTypeNone, kSubTypeMemo, kSubTypeGraphic}, {kTypeBlob}}, allow_null);
}

void TExpressionVerifier::CheckOrderable(const TExpToken& node, bool allow_null) const {
  // Booleans, blobs and byte strings are not in the set and so are refused.
  static constexpr TTypeSet kOrderable{
      {kSubTypeNone, kSubTypeMoney, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid},
      {kTypeString, kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeTime, kTypeTimestamp,
       kTypeWord, kTypeLargeInt}};
  CheckType(node, kOrderable, allow_null);
}

// The same five types that IsBooleanLike names.
void TExpressionVerifier::CheckBooleanOrInteger(const TExpToken& node, bool allow_null) const {
  CheckType(node, {kSI, {kTypeBoolean, kTypeSmallInt, kTypeInteger, kTypeWord, kTypeLargeInt}}, allow_null);
}

void TExpressionVerifier::CheckNumeric(const TExpToken& node, bool allow_null) const {
  CheckType(node, {kSN, kNumbers}, allow_null);
}

void TExpressionVerifier::CheckNumericOrDateTime(const TExpToken& node, bool allow_null) const {
  CheckType(node,
            {kSN,
             {kTypeDate, kTypeSmallInt, kTypeInteger, kTypeFloat, kTypeBcd, kTypeTime, kTypeTimestamp, kTypeWord,
              kTypeLargeInt}},
            allow_null);
}

void TExpressionVerifier::CheckInteger(const TExpToken& node, bool allow_null) const {
  CheckType(node, {kSI, kIntegerKinds}, allow_null);
}

void TExpressionVerifier::CheckDateTime(const TExpToken& node, bool allow_null) const {
  CheckType(node, {kS0, {kTypeDate, kTypeTime, kTypeTimestamp}}, allow_null);
}

// A code for which UnaryOperandSet has no set is left unchecked.
void TExpressionVerifier::CheckUnaryOperand(TExpOperatorCode code, const TExpToken& operand, bool allow_null) const {
  if (const auto types = UnaryOperandSet(code)) CheckType(operand, *types, allow_null);
}

// The left operand is checked first because its type helps to choose what the right one may be.
// Without a set for the left side the right side is not checked either.
void TExpressionVerifier::CheckBinaryOperands(TExpOperatorCode code, const TExpToken& left, bool allow_null,
                                              const TExpToken& right) const {
  const auto left_types = BinaryLeftSet(code);
  if (!left_types) return;
  CheckType(left, *left_types, allow_null);
  if (const auto right_types = BinaryRightSet(code, left.DataType, left.SubType, right.DataType)) {
    CheckType(right, *right_types, allow_null);
  }
}

// Not symmetric: `first` may be any value type, and its type and sub type then select what
// `second` may be.
void TExpressionVerifier::CheckCompatible(const TExpToken& first, const TExpToken& second, bool allow_null) const {
  CheckType(first, kAnyValue, allow_null);
  if (const auto types = CompatibleSecondSet(first.DataType, first.SubType, second.DataType)) {
    CheckType(second, *types, allow_null);
  }
}

// The target comes first, as its DataType selects the set of sources that can be cast to it.
void TExpressionVerifier::CheckCastSource(const TExpToken& source, const TExpToken& target, bool allow_null) const {
  CheckType(target, kAnyValue, allow_null);
  if (const auto types = CastSourceSet(target.DataType)) CheckType(source, *types, allow_null);
}

TFieldDataType TExpressionVerifier::UnaryResultType(TExpOperatorCode code, TFieldDataType operand_type) {
  // The engine:: prefix is essential here and in the three wrappers below. Without it the name
  // would find the member itself, which would call itself without end.
  return engine::UnaryResultType(code, operand_type);
}

TFieldSubType TExpressionVerifier::UnaryResultSubType(TExpOperatorCode code, TFieldSubType operand_sub_type) {
  return engine::UnaryResultSubType(code, operand_sub_type);
}

TFieldDataType TExpressionVerifier::BinaryResultType(TExpOperatorCode code, TFieldDataType left_type,
                                                     TFieldDataType right_type) {
  return engine::BinaryResultType(code, left_type, right_type);
}

TFieldSubType TExpressionVerifier::BinaryResultSubType(TExpOperatorCode code, TFieldDataType left_type,
                                                       TFieldSubType left_sub_type, TFieldDataType right_type,
                                                       TFieldSubType right_sub_type) {
  return engine::BinaryResultSubType(code, left_type, left_sub_type, right_type, right_sub_type);
}

void TExpressionVerifier::CheckColumnReference(const TExpToken& node) const {
  if (node.Kind != kKindReference) RaiseExpectedKind(node, kKindMaskColumn);
}

void TExpressionVerifier::CheckConstant(const TExpToken& node) const {
  if (node.Kind != kKindConstant) RaiseExpectedKind(node, kKindMaskConstant);
}

void TExpressionVerifier::CheckColumnOrConstant(const TExpToken& node) const {
  if (node.Kind != kKindReference && node.Kind != kKindConstant) {
    RaiseExpectedKind(node, kKindMaskColumn | kKindMaskConstant);
  }
}

// Type and kind are both settled before the value is read, since the type tells how many bytes to
// load. An untyped NULL is refused.
int64_t TExpressionVerifier::IntegerConstant(const TExpToken& node) const {
  CheckInteger(node, false);
  CheckConstant(node);
  if (node.DataType == kTypeLargeInt) return LoadValue<int64_t>(node.Value());
  return GetIntegerFromBuffer(node.DataType, node.Value());
}

// Derives the node's ValueSize, and for BCD its Scale, from its DataType, which must be set
// beforehand. Argument 0 is the source, 1 the length and 2 the scale; the last two must be integer
// constants where they are used.
void TExpressionVerifier::CheckLengthScale(TExpToken& node) const {
  static constexpr std::string_view kLengthError =
      "Length argument must be greater than 0 and less than or equal to 512";
  const TExpToken* source = node.GetArgument(0);
  const TExpToken* length = node.GetArgument(1);
  switch (node.DataType) {
    case kTypeString: {
      // A GUID has a fixed size, so a length argument is not even read.
      if (node.SubType == kSubTypeGuid) {
        node.SetValueSize(39);
      } else if (length != nullptr) {
        const int64_t characters = IntegerConstant(*length);
        const int64_t bytes = node.SubType == kSubTypeWideChar ? characters * 2 : characters;
        // The limit applies to bytes, not characters: 256 wide characters make 512 bytes and pass,
        // while 257 make 514 and are refused. The test runs on 64-bit numbers, before the cast
        // below could cut a negative or huge length.
        if (bytes < 1 || bytes > kMaxDeclaredLength) RaiseNodeError(node, kLengthError);
        node.SetValueSize(static_cast<uint32_t>(characters + 1));
      } else {
        // Without a length the size follows the source, or is 10 when there is no source either.
        node.SetValueSize(source != nullptr ? source->ValueSize() : 10);
      }
      break;
    }
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      node.SetValueSize(4);
      break;
    case kTypeBlob:
      if (source != nullptr) node.SetValueSize(source->ValueSize());
      break;
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeWord:
      node.SetValueSize(2);
      break;
    case kTypeFloat:
    case kTypeTimestamp:
    case kTypeLargeInt:
      node.SetValueSize(8);
      break;
    case kTypeBcd: {
      node.SetValueSize(kBcdValueSize);
      const TExpToken* scale = node.GetArgument(2);
      // The scale is read only when a length is given too; otherwise the node's Scale stays as it
      // was.
      if (length != nullptr && scale != nullptr) {
        const int64_t places = IntegerConstant(*scale);
        if (places < 0 || places > 4) {
          RaiseNodeError(*scale, "Scale argument must be an integer less than or equal to 4 but greater than or "
                                 "equal to 0");
        }
        // The range check above has to come before this cast, because 260 cut to 8 bits would turn
        // into a valid 4.
        node.Scale = static_cast<uint8_t>(places);
      }
      break;
    }
    case kTypeBytes:
    case kTypeVarBytes: {
      // Byte values have no terminator, so the size is the length itself. Unlike for strings, a
      // size taken from the source must also lie within 1 to 512.
      int64_t size = 10;
      if (length != nullptr) {
        size = IntegerConstant(*length);
      } else if (source != nullptr) {
        size = source->ValueSize();
      }
      if (size < 1 || size > kMaxDeclaredLength) RaiseNodeError(node, kLengthError);
      node.SetValueSize(static_cast<uint32_t>(size));
      break;
    }
    default:
      break;
  }
}

// Gives a text constant the date or time type of the value it stands beside; any other pair is
// left alone. The constant is changed in place but keeps its Text, so later messages still show
// what was written.
void TExpressionVerifier::CoerceStringConstant(const TExpToken& typed, TExpToken& constant) const {
  const TFieldDataType type = typed.DataType;
  if (type != kTypeDate && type != kTypeTime && type != kTypeTimestamp) return;
  if (constant.Kind != kKindConstant || constant.DataType != kTypeString) return;
  // The conversion is given the constant's own buffer and its capacity. DataType changes only
  // after it succeeds, so the error below still concerns a string constant.
  if (!TextToDateTimeValue(reinterpret_cast<char*>(constant.Value()), constant.ValueCapacity(), type)) {
    RaiseTypeError(constant, {kS0, {kTypeDate, kTypeTime, kTypeTimestamp}});
  }
  constant.DataType = type;
  constant.SetValueSize(typed.ValueSize());
  constant.Scale = typed.Scale;
}

void TExpressionVerifier::CheckResultArguments(std::string_view noun, size_t first, TExpToken& node,
                                               bool rewrite_booleans) {
  ResultOfArguments(noun, first, node.ArgumentCount(), node);
  // Runs last because it depends on the DataType that ResultOfArguments has just given the node.
  if (rewrite_booleans) RewriteBooleanLeaf(node);
}

// Types a node by its arguments from `first` up to but not including `end`, in three passes: one
// argument must be non-NULL, neighbours must be compatible, and one argument is chosen to supply
// the result's type.
void TExpressionVerifier::ResultOfArguments(std::string_view noun, size_t first, size_t end, TExpToken& node) {
  bool any_value = false;
  for (size_t i = first; i < end && !any_value; ++i) any_value = Argument(node, i).IsNull == 0;
  if (!any_value) {
    std::string message("At least one of the ");
    message.append(noun).append(" expression ").append("arguments must be a non-NULL value");
    // An empty range ends here as well, reported at the node itself. The code below can therefore
    // count on at least one argument.
    RaiseNodeError(first < end ? Argument(node, first) : node, message);
  }
  // Neighbours are taken in pairs, so conversions carry on to the right: in (date, text, text) the
  // date converts the second argument, which then converts the third.
  for (size_t i = first; i + 1 < end; ++i) {
    TExpToken& a = Argument(node, i);
    TExpToken& b = Argument(node, i + 1);
    CoerceStringConstant(a, b);
    CoerceStringConstant(b, a);
    CheckCompatible(a, b, true);
  }
  const TExpToken* chosen = &Argument(node, first);
  for (size_t i = first + 1; i < end; ++i) {
    const TExpToken& candidate = Argument(node, i);
    // A larger size or a larger scale takes over, and a tie keeps the earlier argument: sizes 4,
    // 8, 8 with equal scales choose the second. Type, sub type, size and scale then all come from
    // that one argument, never from a mixture.
    if (candidate.ValueSize() > chosen->ValueSize() || candidate.Scale > chosen->Scale) chosen = &candidate;
  }
  node.DataType = chosen->DataType;
  node.SubType = chosen->SubType;
  node.SetValueSize(chosen->ValueSize());
  node.Scale = chosen->Scale;
}

// Turns a value used as a condition, x, into x = TRUE. The node itself becomes the operator and
// its old contents move to a new left child, so pointers to the node held by its parent or a
// caller stay valid.
void TExpressionVerifier::RewriteBooleanLeaf(TExpToken& node) const {
  if (!IsBooleanLike(node.DataType)) return;
  // Only a whole condition or a direct operand of NOT, AND or OR is rewritten. In flag AND a = 1
  // the parent of flag is AND, so it becomes flag = TRUE, whereas a stands under "=" and stays a
  // plain value.
  if (node.Parent != nullptr && node.Parent->Code != kOpNot && node.Parent->Code != kOpAnd &&
      node.Parent->Code != kOpOr) {
    return;
  }
  // Both new nodes are made before the node changes, so a failed allocation
  // leaves the tree as it was.
  auto leaf = std::make_unique<TExpToken>();
  leaf->Assign(node);
  // Assign does not carry the position, and without it an error about the operand could not say
  // where it stands.
  leaf->Line = node.Line;
  leaf->Column = node.Column;
  leaf->Parent = &node;
  auto truth = std::make_unique<TExpToken>();
  truth->Text = "TRUE";
  truth->Kind = kKindConstant;
  truth->DataType = kTypeBoolean;
  // The value needs its two bytes before the 16-bit 1 is stored in them.
  truth->SetValueSize(2);
  StoreValue<uint16_t>(truth->Value(), 1);
  truth->Line = node.Line;
  truth->Column = node.Column;
  truth->Parent = &node;
  // Prepared ahead for the same reason as the nodes: moving it in below needs no allocation.
  std::string text("=");

  node.Text = std::move(text);
  node.Kind = kKindBinaryOperator;
  node.Code = kOpEqual;
  node.DataType = kTypeBoolean;
  node.SubType = kSubTypeNone;
  node.Scale = 0;
  node.SetValueSize(2);
  // The operator is not a NULL constant even if the value was one; the copy on the left keeps the
  // old flag.
  node.IsNull = 0;
  node.Converted = 0;
  node.ColumnName.clear();
  node.TableName.clear();
  node.FieldNumber = 0;
  node.SourceTable = nullptr;
  node.Arguments.clear();  // they belong to the copy now
  // Ownership passes from the two smart pointers to the tree.
  node.Left = leaf.release();
  node.Right = truth.release();
}

// --- Errors -----------------------------------------------------------------------------------

void TExpressionVerifier::RaiseError(uint32_t line, uint32_t column, std::string_view message) const {
  // All reports of the verifier end here, with the statement, database and table names taken from
  // its members. It must not return: callers such as Argument go on to use the pointer they have
  // just found to be null. The text is cut to 255 bytes, so a long message loses the statement
  // name first.
  std::string text(message);
  text.append(" in ").append(StatementName);
  if (text.size() > 255) text.resize(255);
  RaiseEngineError(ErrorCode, {.DatabaseName = DatabaseName,
                               .TableName = TableName,
                               .Message = text,
                               .Line = static_cast<int32_t>(line),
                               .Column = static_cast<int32_t>(column)});
}

void TExpressionVerifier::RaiseExpected(const TExpToken& node, std::string_view what) const {
  std::string message("Expected ");
  message.append(what).append(" but instead found ").append(node.Text);
  RaiseError(node.Line, node.Column, message);
}

void TExpressionVerifier::RaiseExpectedKind(const TExpToken& node, uint32_t kind_mask) const {
  // Indexed by kind, and bit k of the mask stands for kind k, so the order and the empty entries
  // must be kept.
  static constexpr std::string_view kNouns[] = {
      {}, "unary operator", "binary operator", "compare operator", "extended binary operator", "column name",
      "constant value", {}, "function name"};
  std::string text;
  size_t added = 0;
  size_t last_noun = 0;
  for (size_t kind = 1; kind < std::size(kNouns); ++kind) {
    if ((kind_mask & (1u << kind)) == 0 || kNouns[kind].empty()) continue;
    if (added != 0) text.append(", ");
    // Remembers where the latest noun starts, after its comma, for the "or" inserted below.
    last_noun = text.size();
    text.append(kNouns[kind]);
    ++added;
  }
  // The column and constant bits together give "column name, or constant value"; a single noun
  // stays as it is.
  if (added >= 2) text.insert(last_noun, "or ");
  RaiseExpected(node, text);
}

void TExpressionVerifier::RaiseTypeError(const TExpToken& node, const TTypeSet& types) const {
  RaiseExpected(node, TypeSetText(types));
}

void TExpressionVerifier::RaiseNodeError(const TExpToken& node, std::string_view message) const {
  // The leaves under operators, visited without recursion; the one that
  // comes last in the text gives the position.
  const TExpToken* latest = nullptr;
  std::vector<const TExpToken*> pending{&node};
  while (!pending.empty()) {
    const TExpToken* current = pending.back();
    pending.pop_back();
    // An operator without any operand is treated as a leaf. Every walk thus meets at least one
    // leaf, and `latest` is set when the loop ends.
    if (HasOperands(*current) && (current->Left != nullptr || current->Right != nullptr)) {
      // Right is pushed first so that left is visited first. With the >= below, leaves at equal
      // positions resolve to the rightmost one.
      if (current->Right != nullptr) pending.push_back(current->Right);
      if (current->Left != nullptr) pending.push_back(current->Left);
      continue;
    }
    if (latest == nullptr || current->Line > latest->Line ||
        (current->Line == latest->Line && current->Column >= latest->Column)) {
      latest = current;
    }
  }
  RaiseError(latest->Line, latest->Column, message);
}

void TExpressionVerifier::RaiseInvalidNode(const TExpToken& node) const {
  std::string message("Invalid expression ");
  message.append(node.Text).append(" found ");
  RaiseError(node.Line, node.Column, message);
}

}  // namespace engine
