#include "engine/sql/data_query.h"
#include "engine/sql/execute/sub_query_values.h"

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/storage/data_session.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/parse/sql_parser.h"

namespace engine {

TDataQuery::TDataQuery(TQueryOwner* owner) : Owner(owner) {}

// Frees in the block's documented order: lists of names, sources and
// joins, the result cursor and directory (preparation's), the node lists,
// the definition records, ORDER BY and GROUP BY, the trees, and last the
// sub-query blocks and set members that nodes of the trees refer to.
TDataQuery::~TDataQuery() {
  ColumnNames.reset();
  TransactionTables.reset();
  StopWords.clear();
  CloseResult();
  SourceTables.clear();
  AutoIncTables.clear();
  JoinExpressions.clear();
  ResultFields.clear();
  HiddenAggregates.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  FieldDefinitions.clear();
  IndexDefinitions.clear();
  OrderByFields.clear();
  GroupByFields.clear();
  FreeExpression(Where);
  FreeExpression(Having);
  FreeExpression(ScanExpression);
  FreeExpression(RowCondition);
  SubQueries.clear();
  SetMembers.clear();
}

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> block) { SubQueries.push_back(std::move(block)); }

void TDataQuery::AddSetMember(std::unique_ptr<TDataQuery> block) { SetMembers.push_back(std::move(block)); }

TSourceTable* TDataQuery::FirstSourceTable() const {
  return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

TDataSession* TDataQuery::GetSession() const { return Owner != nullptr ? Owner->GetSession() : nullptr; }

bool TDataQuery::PlanRequested() const { return Owner != nullptr && Owner->PlanRequested(); }

uint16_t TDataQuery::ReportProgressStep() const {
  const TDataSession* session = GetSession();
  return session != nullptr ? session->ProgressPercentStep() : 0;
}

TQueryBlock* TDataQuery::AddSubQuery(TExpressionOwner* /*owner: the statement, which is ours*/) {
  auto block = std::make_unique<TDataQuery>(Owner);
  block->LiveRequest = 1;
  block->BlockRole = kBlockRoleSubQuery;
  TDataQuery* made = block.get();
  AddSubQuery(std::move(block));
  return made;
}

void TDataQuery::ParseStatement(TExpressionParser& parser, TQueryBlock* parent) {
  engine::ParseStatement(parser, *this, dynamic_cast<TDataQuery*>(parent));
}

TColumnSource* TDataQuery::AddSourceTable(std::string_view table_name) {
  auto table = std::make_unique<TSourceTable>(this);
  table->SetTableName(table_name);
  TSourceTable* made = table.get();
  AutoIncTables.push_back(std::move(table));
  return made;
}

}  // namespace engine
