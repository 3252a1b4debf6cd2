// TDUVEZEDatabase::Execute: one call that runs SQL text in this database.
#include <memory>

#include "engine/components/database_component.h"
#include "engine/components/query_component.h"

namespace engine::components {

// A query passed in is closed and keeps the session, database and SQL set here; without one, a
// temporary query is freed on return, also when ExecSQL raises. The connection opened for the call
// stays open afterwards.
int TDUVEZEDatabase::Execute(const std::string& sql, TDUVEZEParams* params, TDUVEZEQuery* query) {
  SetConnected(true);
  std::unique_ptr<TDUVEZEQuery> temporary;
  if (query == nullptr) {
    temporary = std::make_unique<TDUVEZEQuery>(nullptr);
    query = temporary.get();
  }
  query->Close();
  query->SetSessionName(SessionName());
  query->SetDatabaseName(DatabaseName());
  platform::classlib::TStringList text;
  text.SetText(sql);
  query->SetSQL(text);
  if (params != nullptr) query->SetParams(*params);
  query->ExecSQL();
  return query->RowsAffected();
}

}  // namespace engine::components
