// The HAVING clause, checked in two passes, and the aggregate rewriting of
// expressions over aggregates.
//
// Pass 1 binds only the columns inside aggregate calls to source columns
// (every other name is accepted as it stands). Then each aggregate call is
// replaced by a reference to the result column that computes the same
// call, so that the clause reads the grouped result row; pass 2 binds every
// name to a result column. Both passes require a boolean result.
#include <string>
#include <vector>

#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/expressions/type_set.h"
#include "engine/foundation/text/collation.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/prepare/statement_preparation.h"

namespace engine {

namespace {

constexpr TTypeSet kBooleanOnly{{kSubTypeNone}, {kTypeBoolean}};

bool InsideAggregate(const TExpToken& node) {
  uint32_t depth = 0;
  for (const TExpToken* at = node.Parent; at != nullptr && depth <= kMaxVerifyDepth; at = at->Parent, ++depth) {
    if (at->Kind == kKindFunction && IsAggregateCode(at->Code)) return true;
  }
  return false;
}

bool ResolveAggregateArgument(TQueryBlock* data, TExpToken& node) {
  if (!InsideAggregate(node)) return true;  // bound in the second pass
  return ResolveQueryColumn(data, node);
}

bool ResolveResultColumn(TQueryBlock* data, TExpToken& node) {
  auto* block = dynamic_cast<TDataQuery*>(data);
  if (block == nullptr) return false;
  for (const auto& field : block->ResultFields) {
    bool match;
    if (!node.TableName.empty()) {
      match = CompareShortText(node.TableName, field->TableName) == 0 &&
              CompareShortText(node.ColumnName, field->ColumnName) == 0;
    } else {
      match = CompareShortText(node.ColumnName, field->ColumnName) == 0 ||
              CompareShortText(node.ColumnName, field->DisplayName) == 0;
    }
    if (!match) continue;
    node.DataType = field->ResultDataType;
    node.SubType = field->ResultSubType;
    node.Scale = static_cast<uint8_t>(field->ResultScale);
    node.SetValueSize(field->ResultSize);
    node.FieldNumber = field->ResultColumnNumber;
    node.SourceTable = nullptr;
    return true;
  }
  return false;
}

// Turns an aggregate call into a reference to result column `field`, in
// place; its arguments are freed.
void MakeResultReference(TExpToken& node, const TResultField& field) {
  for (TExpToken*& argument : node.Arguments) FreeExpression(argument);
  node.Arguments.clear();
  node.Kind = kKindReference;
  node.Code = 0;
  node.ColumnName = field.DisplayName;
  node.TableName.clear();
  node.Text = field.DisplayName;
  node.FieldNumber = field.ResultColumnNumber;
  node.DataType = field.ResultDataType;
  node.SubType = field.ResultSubType;
  node.Scale = static_cast<uint8_t>(field.ResultScale);
  node.SetValueSize(field.ResultSize);
}

// The aggregate calls of `tree`, outermost first (calls inside calls are
// not collected).
void CollectAggregates(TExpToken* tree, std::vector<TExpToken*>& calls, uint32_t depth) {
  if (tree == nullptr || depth > kMaxVerifyDepth) return;
  if (tree->Kind == kKindFunction && IsAggregateCode(tree->Code)) {
    calls.push_back(tree);
    return;
  }
  CollectAggregates(tree->Left, calls, depth + 1);
  CollectAggregates(tree->Right, calls, depth + 1);
  for (TExpToken* argument : tree->Arguments) CollectAggregates(argument, calls, depth + 1);
}

}  // namespace

void TDataQuery::PrepareHaving() {
  if (Having == nullptr) return;
  TExpressionVerifier& verifier = Owner->Verifier();
  TQueryBlock* saved_data = verifier.ResolverData;
  TFieldResolver saved_resolver = verifier.Resolver;
  try {
    verifier.SetFieldResolver(this, ResolveAggregateArgument);
    verifier.Verify(Having, true, true);
    verifier.CheckType(*Having, kBooleanOnly, true);
    std::vector<TExpToken*> calls;
    CollectAggregates(Having, calls, 0);
    for (TExpToken* call : calls) {
      const TResultField* found = nullptr;
      for (const auto& field : ResultFields) {
        if (field->Expression != nullptr && TreesEqual(field->Expression, call)) {
          found = field.get();
          break;
        }
      }
      if (found == nullptr) {
        verifier.RaiseError(call->Line, call->Column, "Expression in HAVING clause not found in source columns");
      }
      MakeResultReference(*call, *found);
    }
    verifier.SetFieldResolver(this, ResolveResultColumn);
    verifier.Verify(Having, true, true);
    verifier.CheckType(*Having, kBooleanOnly, false);
  } catch (...) {
    verifier.SetFieldResolver(saved_data, saved_resolver);
    throw;
  }
  verifier.SetFieldResolver(saved_data, saved_resolver);
  HavingPresent = 1;
}

void TDataQuery::RewriteAggregateExpressions() {
  for (const auto& column : ResultFields) {
    if (column->ExpressionOverAggregates == 0 || column->Expression == nullptr) continue;
    std::vector<TExpToken*> calls;
    CollectAggregates(column->Expression, calls, 0);
    for (TExpToken* call : calls) {
      for (const auto& hidden : ResultFields) {
        if (hidden->Hidden != 0 && hidden->Expression != nullptr && call->SourceColumn == hidden->Expression) {
          MakeResultReference(*call, *hidden);
          call->SourceColumn = nullptr;
          break;
        }
      }
    }
  }
}

}  // namespace engine
