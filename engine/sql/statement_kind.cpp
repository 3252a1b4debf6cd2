/*
 * Turns a statement kind into its text by using the number as an index into a fixed table.
 */
#include "engine/sql/statement_kind.h"

#include <array>

namespace engine {

std::string_view StatementKindName(TStatementKind kind) {
  static constexpr std::array<std::string_view, kLastStatementKind + 1> kNames = {
      "UNKNOWN",        "SELECT",       "INSERT",        "UPDATE",       "DELETE",
      "CREATE TABLE",   "ALTER TABLE",  "EMPTY TABLE",   "OPTIMIZE TABLE", "EXPORT TABLE",
      "IMPORT TABLE",   "VERIFY TABLE", "REPAIR TABLE",  "UPGRADE TABLE", "DROP TABLE",
      "RENAME TABLE",   "CREATE INDEX", "DROP INDEX",    "START TRANSACTION", "ROLLBACK",
      "COMMIT",         "BACKUP",       "RESTORE"};
  // With 23 entries, 22 gives "RESTORE" and 23 falls back to entry 0, "UNKNOWN".
  return kind < kNames.size() ? kNames[kind] : kNames[0];
}

}  // namespace engine
