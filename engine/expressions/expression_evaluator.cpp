// EvaluateExpression by node kind; the functions are in evaluate_functions.cpp.
#include "engine/expressions/expression_evaluator.h"

#include <string>

#include "engine/expressions/engine_raise.h"
#include "engine/expressions/evaluator_support.h"
#include "engine/expressions/value_buffer.h"
#include "engine/expressions/value_operators.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/text/like_match.h"

namespace engine {
namespace eval {

namespace {

// Computes an operator node from its two operands and writes the result into the node itself. AND
// and OR may finish after the left operand. The other operators evaluate both sides first, since
// the operator reads both value buffers.
void EvaluateBinary(TExpToken& node, const Evaluation& e) {
  node.IsNull = 0;
  if (node.Left == nullptr || node.Right == nullptr) return SetNullZeroed(node);
  if (node.Code == kOpAnd || node.Code == kOpOr) {
    Evaluate(node.Left, e);
    const uint16_t left = Word(*node.Left);
    // True when the left operand alone settles the result: 0 for AND, nonzero for OR. AND with
    // left 0 compares true with true and stops; AND with left 1 compares true with false and goes
    // on to the right operand.
    if ((node.Code == kOpAnd) == (left == 0)) {
      StoreValue<uint16_t>(node.Value(), left);
      return;
    }
    Evaluate(node.Right, e);
    ApplyBinaryOperator(node.Code, *node.Left, *node.Right, e.locale, node);
    return;
  }
  Evaluate(node.Left, e);
  Evaluate(node.Right, e);
  // Joined texts vary in length from row to row, so the node's buffer is sized from the operands
  // just evaluated, before the operator writes to it. When sizing returns false the operator must
  // not run.
  if (node.Code == kOpAdd && IsTextOrBlob(node.Left->DataType) && IsTextOrBlob(node.Right->DataType)) {
    if (!SizeConcatenation(node, *node.Left, *node.Right)) return;
  }
  ApplyBinaryOperator(node.Code, *node.Left, *node.Right, e.locale, node);
}

void EvaluateTextCompare(TExpToken& node, const Evaluation& e) {
  node.IsNull = 0;
  if (node.Left == nullptr || node.Right == nullptr) return SetNullZeroed(node);
  Evaluate(node.Left, e);
  Evaluate(node.Right, e);
  // The left operand's type alone picks the text comparison; the right operand's type is not
  // looked at here.
  const TFieldDataType type = node.Left->DataType;
  if (type == kTypeString || type == kTypeBlob || type == kTypeNone) {
    CompareTextValues(node.Code, node.OptimizerIndex, node.OptimizerFlags[0], e.locale, node, *node.Right,
                      *node.Left);
  } else {
    ApplyBinaryOperator(node.Code, *node.Left, *node.Right, e.locale, node);
  }
}

// Returns false for a missing or NULL text or pattern. EvaluatePredicate applies the negation
// afterwards, so NOT LIKE gives 1 in those cases.
bool EvaluateLike(TExpToken& node, const Evaluation& e) {
  TExpToken* text = node.GetArgument(0);
  TExpToken* pattern = node.GetArgument(1);
  TExpToken* escape = node.GetArgument(2);
  if (text == nullptr || pattern == nullptr) return false;
  Evaluate(text, e);
  Evaluate(pattern, e);
  char escape_char = 0;
  if (escape != nullptr) {
    Evaluate(escape, e);
    // Only the first byte of the escape text counts. A NULL or empty escape leaves 0, the same
    // value as when no ESCAPE was written.
    escape_char = escape->IsNull ? 0 : static_cast<char>(TextOf(*escape).empty() ? 0 : TextOf(*escape)[0]);
  }
  if (text->IsNull || pattern->IsNull) return false;
  // The matcher receives bare pointers without lengths, so both texts need their closing zero
  // first.
  TerminateText(*text);
  TerminateText(*pattern);
  return LocaleLikeMatch(e.locale, reinterpret_cast<const char*>(text->Value()),
                         reinterpret_cast<const char*>(pattern->Value()), escape_char);
}

// Argument 0 is the tested value, evaluated once; the list items follow from index 1 and are
// evaluated one at a time up to the first match.
bool EvaluateInList(TExpToken& node, const Evaluation& e) {
  TExpToken* tested = node.GetArgument(0);
  if (tested == nullptr) return false;
  Evaluate(tested, e);
  for (size_t i = 1; i < node.ArgumentCount(); ++i) {
    TExpToken* item = node.GetArgument(i);
    if (item == nullptr) continue;
    Evaluate(item, e);
    // The node's own buffer serves as scratch space for each comparison. Clearing it first means
    // that a comparison which stores nothing counts as no match.
    StoreValue<uint16_t>(node.Value(), 0);
    ApplyBinaryOperator(kOpEqual, *tested, *item, e.locale, node);
    if (Word(node) != 0) return true;
  }
  return false;
}

bool EvaluateInSubQuery(TExpToken& node, const Evaluation& e) {
  TExpToken* query_node = node.GetArgument(1);
  if (query_node == nullptr || query_node->Query == nullptr) return false;
  return query_node->Query->EvaluateSubQuery(node) != 0;
}

// Both bounds are inclusive: 5 BETWEEN 1 AND 5 passes 5 >= 1 and then 5 <= 5. All three arguments
// are evaluated up front, but a failed lower bound skips the upper comparison.
bool EvaluateBetween(TExpToken& node, const Evaluation& e) {
  TExpToken* tested = node.GetArgument(0);
  TExpToken* low = node.GetArgument(1);
  TExpToken* high = node.GetArgument(2);
  if (tested == nullptr || low == nullptr || high == nullptr) return false;
  Evaluate(tested, e);
  Evaluate(low, e);
  Evaluate(high, e);
  StoreValue<uint16_t>(node.Value(), 0);
  ApplyBinaryOperator(kOpGreaterEqual, *tested, *low, e.locale, node);
  if (Word(node) == 0) return false;
  ApplyBinaryOperator(kOpLessEqual, *tested, *high, e.locale, node);
  return Word(node) != 0;
}

// Each negated code sets `negate` and falls through to its plain form, so the helpers compute only
// the positive answer.
void EvaluatePredicate(TExpToken& node, const Evaluation& e) {
  node.IsNull = 0;
  bool result = false;
  bool negate = false;
  switch (node.Code) {
    case kOpNotLike: negate = true; [[fallthrough]];
    case kOpLike: result = EvaluateLike(node, e); break;
    case kOpNotInList: negate = true; [[fallthrough]];
    case kOpInList: result = EvaluateInList(node, e); break;
    case kOpNotInSubQuery: negate = true; [[fallthrough]];
    case kOpInSubQuery: result = EvaluateInSubQuery(node, e); break;
    case kOpNotBetween: negate = true; [[fallthrough]];
    case kOpBetween: result = EvaluateBetween(node, e); break;
    default: return;
  }
  // The helpers compare into this node and may have changed its null flag, so it is cleared again
  // before the final value is stored.
  node.IsNull = 0;
  StoreValue<uint16_t>(node.Value(), (result != negate) ? 1 : 0);
}

[[noreturn]] void RaiseIllegalColumn(const TExpToken& node) {
  const std::string message = "Internal error: Column \"" + node.ColumnName + "\" specified illegally";
  TEngineErrorNames names;
  names.Message = message;
  RaiseEngineError(DUVEZE_SQLPARSE, names);
}

}  // namespace

void Evaluate(TExpToken* node, const Evaluation& e) {
  if (node == nullptr) return;
  node->Converted = 0;
  switch (node->Kind) {
    case kKindUnaryOperator:
      node->IsNull = 0;
      if (node->Left == nullptr) return SetNullZeroed(*node);
      Evaluate(node->Left, e);
      ApplyUnaryOperator(node->Code, *node->Left, *node);
      return;
    case kKindBinaryOperator: return EvaluateBinary(*node, e);
    case kKindCompareOperator: return EvaluateTextCompare(*node, e);
    case kKindPredicate: return EvaluatePredicate(*node, e);
    case kKindReference:
      node->IsNull = 0;
      if (e.callback == nullptr) RaiseIllegalColumn(*node);
      e.callback(e.context, e.row, *node);
      return;
    case kKindFunction:
      node->IsNull = 0;
      return EvaluateFunction(*node, e);
    // Constants land here and keep the value the parser gave them.
    default: return;
  }
}

}  // namespace eval

void EvaluateExpression(TExpToken* node, uintptr_t row, void* context, uint32_t locale, TColumnCallback callback) {
  const eval::Evaluation e{row, context, locale, callback};
  eval::Evaluate(node, e);
}

}  // namespace engine
