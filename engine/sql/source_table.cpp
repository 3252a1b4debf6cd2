#include "engine/sql/source_table.h"

#include "engine/expressions/expression_tree.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/text/path_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_owner.h"
#include "engine/sql/short_text.h"

namespace engine {

TJoin::TJoin(TSourceTable* owner, TSourceTable* joined_table, TExpToken* condition, uint8_t join_type)
    : Owner(owner), JoinType(join_type), JoinedTable(joined_table), Condition(condition) {}

TJoin::~TJoin() { FreeExpression(Condition); }

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable() {
  Joins.clear();
  FreeExpression(ResidualCondition);
}

namespace {

std::string_view TableExtension() {
  const TDataEngine* engine = DataEngine();
  return engine != nullptr ? std::string_view(engine->TableDataExtension) : std::string_view(".dat");
}

}  // namespace

void TSourceTable::SetTableName(std::string_view name) {
  const std::string path = BackslashPath(name);
  const std::string_view extension = TableExtension();
  if (ContainsPathInfo(path)) {
    const size_t last = path.find_last_of("\\:");
    table_name_ = ShortText(RemoveFileExt(std::string_view(path).substr(last + 1), extension));
    std::string database = path.substr(0, last + 1);
    if (!database.empty() && database.back() == ':') {
      database_name_ = ShortText(database);
    } else {
      database_name_ = ShortText(RemoveTrailingBackslashes(database));
    }
  } else {
    table_name_ = ShortText(RemoveFileExt(path, extension));
    database_name_ = Query != nullptr && Query->Owner != nullptr ? ShortText(Query->Owner->DefaultDatabaseName())
                                                                 : std::string();
  }
  if (!correlation_given_) correlation_name_ = table_name_;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
  correlation_name_ = ShortText(name);
  correlation_given_ = true;
}

}  // namespace engine
