/*
 * Turns a tree into SQL text by a recursive descent that adds each node's piece to one string
 * shared by all calls. ExpressionToSQL owns that string and starts Append at the root; Append
 * picks the form by Kind and comes back to itself for operands, through AppendArguments for
 * argument lists and through AppendFunction for calls. The tree is only read, and the recursion
 * goes as deep as the tree is high.
 */
#include "engine/expressions/expression_text.h"

#include "engine/expressions/sql_fragments.h"

namespace engine {
namespace {

void Append(const TExpToken* node, std::string& out);

// Arguments before `from` are left to the caller, as predicates do with the tested value at index
// 0. When `from` is not below the count nothing is written, so an empty list leaves no stray
// separator.
void AppendArguments(const TExpToken& node, size_t from, std::string_view separator, std::string& out) {
  for (size_t i = from; i < node.ArgumentCount(); ++i) {
    if (i > from) out += separator;
    Append(node.GetArgument(i), out);
  }
}

void AppendFunction(const TExpToken& node, std::string& out) {
  static constexpr const char* kTrimWords[] = {"LEADING", "TRAILING", "BOTH"};
  static constexpr const char* kParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                           "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
  out += node.Text;
  out += '(';
  if (node.Code >= kOpTrimLeading && node.Code <= kOpTrimBoth) {
    // The word is found by its distance from kOpTrimLeading, so the TRIM codes must stay
    // consecutive and in the order of kTrimWords: a code two above kOpTrimLeading gives BOTH.
    out += kTrimWords[node.Code - kOpTrimLeading];
    out += ' ';
    Append(node.GetArgument(0), out);
    out += ',';
    Append(node.GetArgument(1), out);
  } else if (node.Code == kOpCast) {
    Append(node.GetArgument(0), out);
    out += ',';
    out += ColumnTypeText(node.DataType, node.SubType, static_cast<uint16_t>(node.ValueSize()), node.Scale);
  } else if (node.Code >= kOpExtractYear && node.Code <= kOpExtractMSecond) {
    // kParts must follow the order of the EXTRACT codes in the same way.
    out += kParts[node.Code - kOpExtractYear];
    out += ',';
    Append(node.GetArgument(0), out);
  } else {
    AppendArguments(node, 0, ",", out);
  }
  out += ')';
}

void Append(const TExpToken* node, std::string& out) {
  if (node == nullptr) return;
  const TExpToken& n = *node;
  switch (n.Kind) {
    case kKindUnaryOperator:
      out += n.Text;
      if (n.Code != kOpNegate && n.Code != kOpPlusSign) {
        out += ' ';
        Append(n.Left, out);
      }
      return;
    case kKindBinaryOperator:
    case kKindCompareOperator:
      Append(n.Left, out);
      out += ' ' + n.Text;
      // IS [NOT] NULL holds its NULL as an operand without text.
      if (n.Right != nullptr && n.Right->Kind == kKindConstant && n.Right->IsNull != 0 && n.Right->Text.empty()) {
        return;
      }
      out += ' ';
      Append(n.Right, out);
      return;
    case kKindPredicate:
      Append(n.GetArgument(0), out);
      out += ' ' + n.Text;
      switch (n.Code) {
        case kOpLike:
        case kOpNotLike:
          out += ' ';
          AppendArguments(n, 1, " ", out);
          return;
        case kOpInSubQuery:
        case kOpNotInSubQuery:
          out += " (";
          AppendArguments(n, 1, " ", out);
          out += ')';
          return;
        case kOpBetween:
        case kOpNotBetween:
          out += ' ';
          AppendArguments(n, 1, " AND ", out);
          return;
        case kOpInList:
        case kOpNotInList:
          out += " (";
          AppendArguments(n, 1, " , ", out);
          out += ')';
          return;
        default: return;
      }
    case kKindFunction: return AppendFunction(n, out);
    default: out += n.Text; return;
  }
}

}  // namespace

std::string ExpressionToSQL(const TExpToken* tree) {
  std::string out;
  Append(tree, out);
  return out;
}

}  // namespace engine
