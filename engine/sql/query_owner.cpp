/*
 * Supplies the default error raise for statement owners: the context comes from the overridable
 * StatementDirectory, and an owner without a directory raises with an empty table name.
 */
#include "engine/sql/query_owner.h"

#include "engine/expressions/engine_raise.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/storage/data_directory.h"

namespace engine {

void TQueryOwner::RaiseTableError(std::string_view text) {
  const TDataDirectory* directory = StatementDirectory();
  const std::string path = directory != nullptr ? directory->GetPath() : std::string();
  TEngineErrorNames names;
  names.TableName = path;
  names.Message = text;
  RaiseEngineError(DUVEZE_SQLEXEC, names);
}

}  // namespace engine
