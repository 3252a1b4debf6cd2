// Test support of statement preparation: a started engine with a
// directory on disk holding the cleanup's tables, a statement whose bare
// table names belong to that directory, and a dump of a prepared block.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_support.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/tests/table_test_support.h"

namespace engine::testing {

// A statement of the session, its default database the test directory.
class SessionStatement : public FakeStatement {
 public:
  SessionStatement(TDataSession& session, std::string path) : session_(&session), path_(std::move(path)) {}
  TDataSession* GetSession() const override { return session_; }
  std::string DefaultDatabaseName() const override { return path_; }

 private:
  TDataSession* session_;
  std::string path_;
};

// The join tree: "name@position>type joined(condition)" per join, sources
// in list order, each ended by ";".
std::string DumpJoins(const TDataQuery& block);

// The prepared block: kind and live or canned, the join tree, WHERE, the
// scan expression, the result columns (name, type, size, source) and the
// ORDER BY index; sub-queries indented below.
std::string DumpPrepared(const TDataQuery& block, int depth = 0);

// Prepares and executes `sql` in `statement`, storing the rows affected in
// `rows` on success (left as it was on an error); "" or the engine error as
// "!<code> <message>".
std::string ExecuteStatement(TQueryStatement& statement, const std::string& sql, int32_t& rows);

class PrepareTest : public TableTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates `name` with `fields` (type/size pairs laid out in order), the
  // default primary index and a secondary index "By<field>" per entry of
  // `indexed` (1-based field numbers).
  void MakeTable(const std::string& name, std::vector<TFieldDefinition> fields, std::vector<uint16_t> indexed = {});
  // The cleanup's tables; `computers` gets an index on id when asked.
  void MakeCleanupTables(bool index_computer_id);
  // A table per name with fields id, x, y, z, name (integers but name).
  void MakeJoinTables(const std::vector<std::string>& names);

  // Parses and prepares `sql`; the dump, or "! message @line:column" for an
  // engine error (11949; another code shows as "!<code> ...").
  // With `live`, the top block asks for a live result.
  std::string Prepare(const std::string& sql, bool live = false);
  // Switches to a new directory `name` below the test directory (made
  // once) for the tables made and the statements prepared from now on.
  void UseDirectory(const std::string& name);
  // The number of tables the session's directory holds open.
  size_t OpenTables() const;

  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<SessionStatement> statement_;
};

}  // namespace engine::testing
