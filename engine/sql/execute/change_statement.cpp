// The common start of the row statements' execution: what a run leaves
// for the next one is dropped, trees holding parameter markers are
// verified again with the types the current values give them, the tables
// of LASTAUTOINC and IDENT_CURRENT are refreshed, and the kind's executor
// runs.
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_tree.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/prepare/statement_preparation.h"

namespace engine {

namespace {

// Installs a resolver on the statement's verifier for one scope.
class TVerifierScope {
 public:
  TVerifierScope(TExpressionVerifier& verifier, TDataQuery* block, TFieldResolver resolver)
      : verifier_(verifier), data_(verifier.ResolverData), resolver_(verifier.Resolver) {
    verifier_.SetFieldResolver(block, resolver);
  }
  ~TVerifierScope() { verifier_.SetFieldResolver(data_, resolver_); }
  TVerifierScope(const TVerifierScope&) = delete;
  TVerifierScope& operator=(const TVerifierScope&) = delete;

 private:
  TExpressionVerifier& verifier_;
  TQueryBlock* data_;
  TFieldResolver resolver_;
};

}  // namespace

void TDataQuery::VerifyConditionsAgain() {
  if (Owner == nullptr || !Owner->HasParameters()) return;
  if (Where != nullptr) VerifyJoinCondition(Where);
  if (ScanExpression != nullptr) VerifyJoinCondition(ScanExpression);
  for (const auto& source : SourceTables) {
    if (source->ResidualCondition != nullptr) VerifyJoinCondition(source->ResidualCondition);
    for (const auto& join : source->Joins) {
      if (join->Condition != nullptr) VerifyJoinCondition(join->Condition);
    }
  }
}

void TDataQuery::PrepareExecution(bool conditions, bool values) {
  // The optimiser's state of the last run (costs, filters, row condition).
  PrepareExecution();
  if (Owner == nullptr || !Owner->HasParameters()) return;
  if (conditions) VerifyConditionsAgain();
  if (values) {
    // UPDATE's values read the sources' columns; INSERT's VALUES none.
    const bool with_sources = StatementKind == kStatementUpdate;
    TVerifierScope scope(Owner->Verifier(), this, with_sources ? ResolveQueryColumn : ResolveNoColumn);
    for (const auto& value : UpdateValues) {
      if (value->Value != nullptr) Owner->Verifier().Verify(value->Value, true, false);
    }
  }
}

void TDataQuery::RefreshAutoIncSources() {
  for (const auto& table : AutoIncTables) {
    if (!table->IsOpen()) Owner->RaiseTableError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    // Another session's appends since the last statement count too.
    table->Cursor->Refresh();
  }
}

void TDataQuery::FreeRowBlobs() {
  for (const auto& source : SourceTables) {
    if (source->IsOpen() && source->Cursor->OpenBlobCount() > 0) source->Cursor->FreeAllBlobs();
  }
}

void TDataQuery::ExecuteChange() {
  const bool from_select =
      StatementKind == kStatementInsert && !SubQueries.empty() && SubQueries.front()->BlockRole == kBlockRoleInsertSelect;
  PrepareExecution(StatementKind != kStatementInsert, StatementKind != kStatementDelete && !from_select);
  PlanTablesInvolved();
  RefreshAutoIncSources();
  switch (StatementKind) {
    case kStatementDelete: ExecuteDelete(); break;
    case kStatementUpdate: ExecuteUpdate(); break;
    case kStatementInsert:
      if (from_select) {
        ExecuteInsertSelect();
      } else {
        ExecuteInsertValues();
      }
      break;
    default: break;
  }
}

}  // namespace engine
