// The statement object end to end: definition and transaction statements
// run and read back from the tables they made, a second Prepare starting
// afresh, parameter records checked before use, and a statement freed with
// its directory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/expressions/expression_text.h"
#include "engine/foundation/core/safe_object.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/storage/data_table.h"
#include "platform/testing/child_process.h"

namespace engine::testing {
namespace {

class StatementRun : public PrepareTest {
 protected:
  // Prepares and executes `sql` in a new statement; "" or the error as
  // "!<code> <message>".
  std::string Run(const std::string& sql) {
    TQueryStatement statement(*directory_);
    return ExecuteStatement(statement, sql, rows_);
  }

  // The table's fields and indexes as stored.
  std::string ReadBack(const std::string& table) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    std::ostringstream out;
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor.GetFieldDesc(n).Definition;
      out << field.Name() << ':' << int(field.DataType()) << '/' << int(field.SubType()) << '/'
          << field.DeclaredSize();
      if (field.Required()) out << " required";
      if (!field.DefaultText().empty()) out << " default=" << field.DefaultText();
      out << '\n';
    }
    for (uint8_t i = 0; i <= cursor.GetIndexCount() && i < 31; ++i) {
      const TIndexDefinition& index = cursor.GetIndexDef(i);
      if (index.FieldCount() == 0) continue;
      out << "index " << (i == 0 ? std::string("primary") : index.Name()) << ':';
      for (uint8_t k = 0; k < index.FieldCount(); ++k) {
        out << ' ' << index.FieldNumber(k) << (index.FieldDescending(k) ? " desc" : "");
      }
      if (index.Unique()) out << " unique";
      if (index.CaseInsensitive()) out << " nocase";
      out << '\n';
    }
    cursor.CloseCursor(true);
    return out.str();
  }

  int32_t rows_ = -1;
};

TEST_F(StatementRun, CreateTableOptionsReadBack) {
  struct Case {
    const char* sql;
    const char* table;
    const char* stored;
  } cases[] = {
      {"CREATE TABLE plain (a INTEGER, b VARCHAR(10))", "plain", "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\n"},
      {"CREATE TABLE keyed (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) DEFAULT 'none', code CHAR(8) UNIQUE)",
       "keyed",
       "id:6/0/0 required\nname:1/0/40 default=none\ncode:1/31/8\nindex primary: 1 unique\nindex code: 3 unique\n"},
      {"CREATE TABLE multi (a INTEGER, b VARCHAR(10), CONSTRAINT pk NOCASE PRIMARY KEY (b DESC, RecordHash))",
       "multi", "a:6/0/0\nb:1/0/10\nindex primary: 2 desc 65534 unique nocase\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.sql), "") << c.sql;
    EXPECT_EQ(ReadBack(c.table), c.stored) << c.sql;
  }
  EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS plain (z INTEGER)"), "");
  EXPECT_EQ(ReadBack("plain"), "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\n");
  EXPECT_EQ(Run("CREATE TABLE bad (a INTEGER, PRIMARY KEY (nothing))").substr(0, 6), "!11949");
}

TEST_F(StatementRun, IndexRenameEmptyAndDrop) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "");
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"CREATE INDEX ByB ON t (b DESC)", "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\nindex ByB: 2 desc\n"},
      {"CREATE INDEX IF NOT EXISTS ByB ON t (a)", "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\nindex ByB: 2 desc\n"},
      {"DROP INDEX t.ByB", "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\n"},
      {"DROP INDEX IF EXISTS t.ByB", "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\n"},
      {"DROP INDEX IF EXISTS t.PRIMARY", "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\n"},
      {"EMPTY TABLE t", "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\n"},
  };
  for (const auto& [sql, stored] : steps) {
    ASSERT_EQ(Run(sql), "") << sql;
    EXPECT_EQ(ReadBack("t"), stored) << sql;
  }
  EXPECT_EQ(rows_, 0);
  ASSERT_EQ(Run("RENAME TABLE t TO u"), "");
  EXPECT_EQ(ReadBack("u"), "a:6/0/0\nb:1/0/10\nindex primary: 65535 unique\n");
  EXPECT_EQ(Run("DROP TABLE u"), "");
  EXPECT_EQ(Run("DROP TABLE IF EXISTS u"), "");
  EXPECT_EQ(Run("DROP TABLE u").substr(0, 1), "!");
}

TEST_F(StatementRun, TransactionStatementsAndTheirMessages) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER)"), "");
  const std::string path = directory_->GetPath();
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"COMMIT", "!11950 No transaction in progress for " + path + " database"},
      {"ROLLBACK", "!11950 No transaction in progress for " + path + " database"},
      {"START TRANSACTION", ""},
      {"START TRANSACTION", "!11950 Transaction already in progress for " + path + " database"},
      {"COMMIT FLUSH", ""},
      {"START TRANSACTION WITH t", ""},
      {"ROLLBACK", ""},
  };
  for (const auto& [sql, outcome] : steps) {
    const std::string got = Run(sql);
    EXPECT_EQ(got.substr(0, outcome.size() > 0 ? outcome.size() : got.size()), outcome) << sql;
  }
  EXPECT_FALSE(directory_->InTransaction);
}

// Appends a record to `table` of `dir` from a forked process with an
// engine of its own: 0 when it was written, 1 when the engine refused.
int AppendFromChild(const std::string& dir, const std::string& table) {
  platform::testing::Child child([&](platform::testing::Child&) {
    try {
      ChildEngine engine;
      TDataSession& session = engine->AddSession();
      TDataDirectory& directory = session.OpenDirectory("Child", dir, false, false, false);
      TDataCursor cursor(directory, false);
      cursor.SetTableName(table);
      cursor.OpenCursor(false);
      std::vector<uint8_t> record(cursor.RecordSize());
      cursor.InitNewRecord(record.data());
      const int32_t value = 7;
      cursor.SetFieldData(1, record.data(), &value, false);
      cursor.AppendRecord(record.data());
      cursor.CloseCursor(false);
      return 0;
    } catch (const EDUVEZEEngineError&) {
      return 1;
    }
  });
  return child.Wait();
}

// START TRANSACTION WITH one table holds that table only: another process
// writes the other table meanwhile, and the held one once it is committed.
TEST_F(StatementRun, TransactionWithOneTableLeavesTheOthersFree) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER)"), "");
  ASSERT_EQ(Run("CREATE TABLE other (a INTEGER)"), "");
  ASSERT_EQ(Run("START TRANSACTION WITH t"), "");
  ASSERT_TRUE(directory_->InTransaction);
  EXPECT_EQ(AppendFromChild(dir_.path(), "other"), 0);
  EXPECT_EQ(AppendFromChild(dir_.path(), "t"), 1);
  ASSERT_EQ(Run("COMMIT"), "");
  EXPECT_EQ(AppendFromChild(dir_.path(), "t"), 0);
}

// A START TRANSACTION that cannot take one of its tables holds none of
// them afterwards and leaves no transaction open, whichever of the two
// tables another process holds (the tables are taken in slot order).
TEST_F(StatementRun, FailedTransactionStartLeavesNothingHeld) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER)"), "");
  ASSERT_EQ(Run("CREATE TABLE other (a INTEGER)"), "");
  const std::string dir = dir_.path();
  const std::pair<std::string, std::string> cases[] = {{"other", "t"}, {"t", "other"}};
  for (const auto& [held, free] : cases) {
    platform::testing::Child holder([&](platform::testing::Child& self) {
      try {
        ChildEngine engine;
        TDataSession& session = engine->AddSession();
        TDataDirectory& directory = session.OpenDirectory("Child", dir, false, false, false);
        const std::string tables[] = {held};
        directory.StartTransaction(false, tables);
        self.Ready();
        self.AwaitGo();
        directory.Rollback(false);
        return 0;
      } catch (const EDUVEZEEngineError&) {
        return 1;
      }
    });
    ASSERT_TRUE(holder.AwaitReady()) << held;
    EXPECT_EQ(Run("START TRANSACTION WITH t, other").substr(0, 1), "!") << held;
    EXPECT_FALSE(directory_->InTransaction) << held;
    EXPECT_EQ(Run("COMMIT").substr(0, 6), "!11950") << held;
    EXPECT_EQ(AppendFromChild(dir, free), 0) << held;
    holder.Go();
    EXPECT_EQ(holder.Wait(), 0) << held;
  }
  EXPECT_EQ(Run("START TRANSACTION WITH missing").substr(0, 1), "!");
  EXPECT_FALSE(directory_->InTransaction);
  ASSERT_EQ(Run("START TRANSACTION WITH t, other"), "");
  EXPECT_EQ(Run("ROLLBACK"), "");
}

// ALTER TABLE's new definitions: "name#number" per field in order, the
// primary index's field numbers and whether anything changes.
TEST_F(StatementRun, AlterTablePreparesTheNewDefinitions) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c INTEGER)"), "");
  const struct {
    const char* sql;
    const char* definitions;
  } cases[] = {
      {"ALTER TABLE t ADD d INTEGER", "a#1 b#2 c#3 d#4 | primary 65535 | change"},
      {"ALTER TABLE t ADD d INTEGER AT 1", "d#4 a#1 b#2 c#3 | primary 65535 | change"},
      {"ALTER TABLE t ADD d INTEGER AT 0", "a#1 b#2 c#3 d#4 | primary 65535 | change"},
      {"ALTER TABLE t ADD d INTEGER AT 9", "a#1 b#2 c#3 d#4 | primary 65535 | change"},
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS a INTEGER", "a#1 b#2 c#3 | primary 65535 |"},
      {"ALTER TABLE t ADD a INTEGER", "! Duplicate a column not allowed in ALTER TABLE SQL statement"},
      {"ALTER TABLE t DROP b", "a#1 c#3 | primary 65535 | change"},
      {"ALTER TABLE t DROP COLUMN IF EXISTS z", "a#1 b#2 c#3 | primary 65535 |"},
      {"ALTER TABLE t DROP z", "! Expected column name but instead found z in ALTER TABLE SQL statement"},
      {"ALTER TABLE t REDEFINE b bb VARCHAR(20) AT 3", "a#1 c#3 bb#2 | primary 65535 | change"},
      {"ALTER TABLE t REDEFINE c AT 1", "c#3 a#1 b#2 | primary 65535 | change"},
      {"ALTER TABLE t ADD PRIMARY KEY (c)", "a#1 b#2 c#3 | primary 3 | change"},
      {"ALTER TABLE t DESCRIPTION 'new'", "a#1 b#2 c#3 | primary 65535 | change"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      TDataQuery& block = statement_->Parse(c.sql);
      PrepareStatement(block);
      for (size_t i = 0; i < block.FieldDefinitions.size(); ++i) {
        const TFieldDefinition field = block.FieldDefinitionAt(i);
        got += field.Name() + "#" + std::to_string(field.Number()) + " ";
      }
      const TIndexDefinition primary = block.IndexDefinitionAt(0);
      got += "| primary";
      for (uint8_t k = 0; k < primary.FieldCount(); ++k) got += " " + std::to_string(primary.FieldNumber(k));
      got += block.TableChange ? " | change" : " |";
    } catch (const EDUVEZEEngineError& e) {
      got = "! " + e.ContextMessage;
    }
    EXPECT_EQ(got, c.definitions) << c.sql;
  }
  // With a real primary key, ADD refuses to replace it.
  ASSERT_EQ(Run("CREATE TABLE k (a INTEGER, PRIMARY KEY (a))"), "");
  EXPECT_EQ(Run("ALTER TABLE k ADD PRIMARY KEY (a)"),
            "!11949 Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL statement");
  EXPECT_EQ(Run("ALTER TABLE IF EXISTS missing ADD d INTEGER"), "");
  EXPECT_EQ(Run("ALTER TABLE t ADD COLUMN IF NOT EXISTS a INTEGER"), "");
}

// The table operations' events reach the statement's callbacks, and a
// result encrypted with a password the session does not hold borrows it
// for the creation only.
TEST_F(StatementRun, CallbacksAndBorrowedPassword) {
  MakeJoinTables({"a"});
  static std::vector<int> percents;
  percents.clear();
  TQueryStatement statement(*directory_);
  int marker = 0;
  statement.SetProgressCallback(&marker, [](void* data, uint16_t percent) {
    EXPECT_EQ(*static_cast<int*>(data), 5);
    percents.push_back(percent);
  });
  int other = 5;
  statement.SetCallbackData(&other);
  statement.Prepare("CREATE INDEX ByX ON a (x)");
  TDataCursor* result = nullptr;
  std::string plan;
  statement.Execute(result, {}, {}, {}, false, plan);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  EXPECT_FALSE(session_->HasPassword("secret"));
  statement.Prepare("SELECT id, x FROM a ENCRYPTED WITH 'secret'");
  ASSERT_NE(statement.GetResultCursor(), nullptr);
  EXPECT_TRUE(statement.GetResultCursor()->Opened());
  EXPECT_FALSE(session_->HasPassword("secret"));

  // A result table that cannot be made (its record would exceed the
  // largest record) gives the password back all the same.
  std::string wide = "SELECT ";
  for (int i = 0; i < 130; ++i) wide += std::string(i > 0 ? ", " : "") + "CAST(name AS CHAR(512))";
  wide += " FROM a ENCRYPTED WITH 'secret'";
  EXPECT_THROW(statement.Prepare(wide), EDUVEZEEngineError);
  EXPECT_EQ(statement.GetResultCursor(), nullptr);
  EXPECT_FALSE(session_->HasPassword("secret"));
}

// A second Prepare frees the first block: no list of the DELETE grows, no
// table of the SELECT stays open.
TEST_F(StatementRun, PrepareStartsAfresh) {
  MakeJoinTables({"a", "b"});
  const size_t before = OpenTables();
  TQueryStatement statement(*directory_);
  statement.RequestLive = 0;
  statement.Prepare("SELECT a.id FROM a, b WHERE a.x = b.x");
  ASSERT_NE(statement.GetResultCursor(), nullptr);
  statement.Prepare("DELETE FROM a, b WHERE a.x = b.x AND a.y = ?");
  const std::string once = DumpPrepared(*statement.Block());
  EXPECT_EQ(statement.ParameterCount(), 1u);
  statement.Prepare("DELETE FROM a, b WHERE a.x = b.x AND a.y = ?");
  EXPECT_EQ(DumpPrepared(*statement.Block()), once);
  EXPECT_EQ(statement.ParameterCount(), 1u);
  EXPECT_EQ(statement.TargetTableName(), "a");
  EXPECT_EQ(OpenTables(), before + 2);
  EXPECT_THROW(statement.Prepare("DELETE FROM a WHERE nothing = 1"), EDUVEZEEngineError);
  EXPECT_EQ(OpenTables(), before);
}

// The caller's maximum row count limits a SELECT's result only: a DELETE
// runs over every row, whenever the count is set.
TEST_F(StatementRun, MaxRowCountReachesSelectsOnly) {
  MakeJoinTables({"a"});
  TQueryStatement statement(*directory_);
  EXPECT_EQ(statement.MaxRowCount(), -1);
  statement.RequestLive = 0;
  statement.SetMaxRowCount(5);
  statement.Prepare("SELECT id FROM a");
  EXPECT_EQ(statement.Block()->MaxRowCount, 5);
  statement.SetMaxRowCount(7);
  EXPECT_EQ(statement.Block()->MaxRowCount, 7);
  statement.Prepare("DELETE FROM a WHERE x = 1");
  EXPECT_EQ(statement.Block()->MaxRowCount, -1);
  statement.SetMaxRowCount(3);
  EXPECT_EQ(statement.Block()->MaxRowCount, -1);
  statement.Prepare("SELECT id FROM a");
  EXPECT_EQ(statement.Block()->MaxRowCount, 3);
}

// A result table filled under a limit of its files' bytes stops at the
// append that passes it (11016, the limit marked as passed) and is left
// empty; without the limit the same statement fills it whole.
TEST_F(StatementRun, AResultStopsAtItsFillLimit) {
  ASSERT_EQ(Run("CREATE TABLE big (id INTEGER, name VARCHAR(200))"), "");
  for (int n = 0; n < 300; ++n) {
    ASSERT_EQ(Run("INSERT INTO big VALUES (" + std::to_string(n) + ", '" + std::string(150, 'a' + n % 26) + "')"), "");
  }
  TQueryStatement statement(*directory_);
  statement.RequestLive = 0;
  statement.Prepare("SELECT * FROM big ORDER BY name DESC");
  TDataCursor& result = *statement.GetResultCursor();
  const auto files = [&] {
    TDataTable& table = *result.Table();
    return table.GetDataFileSize() + table.GetIndexFileSize() + table.GetBlobFileSize();
  };
  const auto execute = [&] {
    TDataCursor* cursor = nullptr;
    std::string plan;
    statement.Execute(cursor, {}, {}, {}, false, plan);
  };
  execute();
  EXPECT_EQ(result.GetRecordCount(), 300u);
  const uint64_t whole = files();
  const struct {
    uint64_t limit;
    bool passes;
  } cases[] = {{whole / 3, true}, {0, false}, {whole * 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    result.FillLimit = c.limit;
    result.FillLimitPassed = false;
    if (c.passes) {
      try {
        execute();
        ADD_FAILURE() << "filled past its limit";
      } catch (const EDUVEZEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, DUVEZE_OSENOMEM);
      }
      EXPECT_TRUE(result.FillLimitPassed);
      EXPECT_EQ(result.GetRecordCount(), 0u);
    } else {
      execute();
      EXPECT_FALSE(result.FillLimitPassed);
      EXPECT_EQ(result.GetRecordCount(), 300u);
    }
  }
}

// Parameter values: a good record lands in the parameter node; slots that
// leave the record, sizes that do not fit their type and BLOB indexes past
// the list are refused before anything is copied.
TEST_F(StatementRun, ParameterRecordsAreBounded) {
  MakeJoinTables({"a"});
  TQueryStatement statement(*directory_);
  statement.Prepare("DELETE FROM a WHERE x = ? AND name = ?");
  TExpToken* x = statement.Block()->Where->Left->Right;
  TExpToken* name = statement.Block()->Where->Right->Right;
  std::vector<uint8_t> record(32, 0);
  record[0] = 1;
  const int32_t value = 42;
  std::memcpy(&record[1], &value, 4);
  record[5] = 1;
  std::memcpy(&record[6], "Kim!", 4);  // no terminator: the node gets one
  std::vector<TCustomFunctionParamDesc> descs(2);
  descs[0].DataType = kTypeInteger;
  descs[0].Size = 4;
  descs[0].Offset = 0;
  descs[1].DataType = kTypeString;
  descs[1].Size = 4;
  descs[1].Offset = 5;
  TDataCursor* result = nullptr;
  std::string plan;
  // The values are set before the DELETE runs (over an empty table).
  EXPECT_NO_THROW(statement.Execute(result, descs, record, {}, false, plan));
  EXPECT_EQ(statement.RowsAffected(), 0);
  int32_t got = 0;
  std::memcpy(&got, x->Value(), 4);
  EXPECT_EQ(got, 42);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->Value())), "Kim");

  struct Bad {
    TFieldDataType type;
    uint32_t size;
    uint32_t offset;
  } bad[] = {{kTypeInteger, 8, 0}, {kTypeInteger, 4, 28}, {kTypeString, 0, 5}, {kTypeString, 40, 5},
             {kTypeBlob, 0, 25}, {kTypeBlob, 0, 0}, {99, 4, 0}, {kTypeBytes, 600, 0}};
  for (const Bad& b : bad) {
    std::vector<TCustomFunctionParamDesc> one = descs;
    one[1].DataType = b.type;
    one[1].Size = b.size;
    one[1].Offset = b.offset;
    try {
      statement.Execute(result, one, record, {}, false, plan);
      ADD_FAILURE() << int(b.type);
    } catch (const EDUVEZEEngineError& e) {
      EXPECT_EQ(e.ContextMessage, "Invalid value for parameter 2") << int(b.type) << ' ' << b.size;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->Value())), "Kim");
  }

  // Mutated records and descriptors never read outside what they give.
  std::mt19937 random(7);
  const std::vector<uint8_t> blob_bytes = {1, 2, 3, 4, 5};
  const std::vector<std::span<const uint8_t>> blobs = {blob_bytes};
  const TFieldDataType types[] = {kTypeString, kTypeBlob, kTypeInteger, kTypeBcd, kTypeBytes, kTypeFloat, 0, 3};
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes(random() % 48);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    std::vector<TCustomFunctionParamDesc> fuzzed(random() % 4);
    for (auto& desc : fuzzed) {
      desc.DataType = types[random() % 8];
      desc.SubType = random() % 2 ? kSubTypeMemo : 0;
      desc.Size = random() % 3 ? random() % 40 : random();
      desc.Offset = random() % 3 ? random() % 48 : random();
    }
    try {
      statement.Execute(result, fuzzed, bytes, blobs, false, plan);
    } catch (const EDUVEZEEngineError&) {
    }
  }
}

// Statements of the in-memory database create, read and change its tables,
// not a folder of that name on disk.
TEST_F(StatementRun, InMemoryDatabaseStatements) {
  TDataDirectory& memory = session_->OpenDirectory("Memory", "Memory", false, false, false);
  const auto run = [&](const std::string& sql) -> std::string {
    TQueryStatement statement(memory);
    try {
      statement.Prepare(sql);
      if (statement.Kind() == kStatementSelect || statement.Kind() == kStatementDelete) {
        return DumpPrepared(*statement.Block());
      }
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      return "";
    } catch (const EDUVEZEEngineError& e) {
      return "!" + std::to_string(e.ErrorCode) + " " + e.ContextMessage;
    }
  };
  ASSERT_EQ(run("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "");
  EXPECT_TRUE(memory.TableExists("t", false, false));
  EXPECT_EQ(run("CREATE INDEX ByB ON t (b)"), "");
  EXPECT_EQ(run("DELETE FROM t WHERE a = 1"), "DELETE\n  joins: t@1;\n  where: a = 1\n");
  EXPECT_EQ(run("SELECT a FROM t WHERE b = 'k'").substr(0, 14), "SELECT canned\n");
  EXPECT_EQ(run("DROP TABLE t"), "");
  EXPECT_FALSE(memory.TableExists("t", false, false));
}

// A directory that goes frees its statements; their blocks release the
// tables first and the handle of a freed statement is stale.
TEST_F(StatementRun, DirectoryFreesItsStatements) {
  MakeJoinTables({"a", "b"});
  TDataDirectory& second = session_->OpenDirectory("Second", dir_.path(), false, false, true);
  auto* statement = new TQueryStatement(second);
  statement->Prepare("DELETE FROM a, b WHERE a.x = b.x");
  const TSafeObject::THandle handle = statement->Handle();
  ASSERT_NE(TSafeObject::FromHandle(handle), nullptr);
  session_->FreeDirectories();
  directory_ = nullptr;
  EXPECT_EQ(TSafeObject::FromHandle(handle), nullptr);
}

}  // namespace
}  // namespace engine::testing
