/*
 * Pins the text StatementKindName gives for each number from 1 to 22, so renumbering a kind fails
 * here; 0, 23 and 255 must all give UNKNOWN.
 */
#include <gtest/gtest.h>

#include "engine/sql/statement_kind.h"

namespace engine {
namespace {

TEST(StatementKind, NamesAndUnknown) {
  const struct {
    // Plain int, so rows can hold 23 and 255 too.
    int kind;
    const char* name;
  } cases[] = {{0, "UNKNOWN"},       {1, "SELECT"},        {2, "INSERT"},        {3, "UPDATE"},
               {4, "DELETE"},        {5, "CREATE TABLE"},  {6, "ALTER TABLE"},   {7, "EMPTY TABLE"},
               {8, "OPTIMIZE TABLE"}, {9, "EXPORT TABLE"}, {10, "IMPORT TABLE"}, {11, "VERIFY TABLE"},
               {12, "REPAIR TABLE"}, {13, "UPGRADE TABLE"}, {14, "DROP TABLE"},  {15, "RENAME TABLE"},
               {16, "CREATE INDEX"}, {17, "DROP INDEX"},   {18, "START TRANSACTION"}, {19, "ROLLBACK"},
               {20, "COMMIT"},       {21, "BACKUP"},       {22, "RESTORE"},      {23, "UNKNOWN"},
               {255, "UNKNOWN"}};
  // EXPECT_EQ lets later rows run after a mismatch; the streamed number tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(StatementKindName(static_cast<TStatementKind>(c.kind)), c.name) << c.kind;
}

}  // namespace
}  // namespace engine
