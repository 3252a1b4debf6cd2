/*
 * Destroying a query node frees the expression trees it owns; its pointers to the block, source
 * table or joined table are borrowed and left alone.
 */
#include "engine/sql/query_nodes.h"

#include "engine/expressions/expression_tree.h"

namespace engine {

TResultField::~TResultField() {
  FreeExpression(Expression);
  FreeExpression(Alias);
}

TUpdateField::~TUpdateField() { FreeExpression(ColumnNode); }

TUpdateValue::~TUpdateValue() { FreeExpression(Value); }

TCreateField::~TCreateField() {
  FreeExpression(ColumnNode);
  FreeExpression(NewNameNode);
}

TCreateIndexField::~TCreateIndexField() { FreeExpression(ColumnNode); }

TOrderByField::~TOrderByField() { FreeExpression(Expression); }

TGroupByField::~TGroupByField() { FreeExpression(Expression); }

// Whoever hands Condition to another owner must null it first, or the tree is freed twice.
TJoinExpression::~TJoinExpression() { FreeExpression(Condition); }

}  // namespace engine
