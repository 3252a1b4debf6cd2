// The query block, its source tables and the alias list: defaults, names,
// what the parser does to a block around the grammar (executed mark,
// statement end, current block, parameters) and the 255-character cuts.
#include <gtest/gtest.h>

#include <string>

#include "engine/expressions/expression_parser.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_alias_list.h"
#include "engine/sql/parse/sql_parser.h"
#include "engine/sql/tests/sql_test_support.h"

namespace engine::testing {
namespace {

// The block is built directly, with no parse in between, so the values are those its construction
// leaves. For the row limit, -1 means that no limit is set.
TEST(QueryBlock, DefaultsThatExecutionReliesOn) {
  FakeStatement statement;
  TDataQuery block(&statement);
  EXPECT_EQ(block.MaxRowCount, -1);
  EXPECT_EQ(block.TopCount, -1);
  EXPECT_EQ(block.LastAutoIncValue, -1);
  EXPECT_EQ(block.BlockRole, kBlockRoleTop);
  EXPECT_EQ(block.SetOperation, kSetNone);
  EXPECT_EQ(block.StatementKind, kStatementNone);
  EXPECT_EQ(block.IndexPageSize, 4096u);
  EXPECT_EQ(block.BlobBlockSize, 512u);
  EXPECT_EQ(block.UserMajorVersion, 1);
  EXPECT_EQ(block.UserMinorVersion, 0);
  EXPECT_EQ(block.Delimiter, ',');
  EXPECT_EQ(block.DecimalSeparator, '.');
  EXPECT_EQ(block.DateFormat, "yyyy-mm-dd");
  EXPECT_EQ(block.TimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_EQ(block.LocaleID, 0u);
  EXPECT_EQ(block.LiveRequest, 0);
  EXPECT_EQ(block.FirstSourceTable(), nullptr);
  EXPECT_EQ(block.GetSession(), nullptr);
  EXPECT_EQ(block.ReportProgressStep(), 0);
  EXPECT_FALSE(block.PlanRequested());
  // Definition records are made by preparation as far as it needs them.
  EXPECT_TRUE(block.FieldDefinitions.empty());
  EXPECT_TRUE(block.IndexDefinitions.empty());
  // Guards against large buffers being placed inside the block itself; the contents of its lists
  // do not count towards sizeof.
  EXPECT_LT(sizeof(TDataQuery), 4096u);
  const TResultField field(&block);
  EXPECT_EQ(field.DisplayNameIsDefault, 1);
}

// Both Add calls go through the TQueryBlock reference, while the checks read the lists of the
// TDataQuery behind it, so the test covers what a caller knowing just the base type brings about.
TEST(QueryBlock, SubQueryBlocksAndAutoIncTables) {
  FakeStatement statement;
  TDataQuery block(&statement);
  TQueryBlock& as_block = block;
  TQueryBlock* sub = as_block.AddSubQuery(&statement);
  ASSERT_EQ(block.SubQueries.size(), 1u);
  EXPECT_EQ(sub, block.SubQueries[0].get());
  // A sub-query starts out asking for a live result, unlike the fresh top block above, whose
  // LiveRequest is 0.
  EXPECT_EQ(block.SubQueries[0]->LiveRequest, 1);
  EXPECT_EQ(block.SubQueries[0]->BlockRole, kBlockRoleSubQuery);
  EXPECT_EQ(block.SubQueries[0]->Owner, &statement);

  // On a block with no statement kind yet, the added table lands in AutoIncTables. The path is
  // split at its last backslash, and the extension .dat is dropped from the name.
  TColumnSource* source = as_block.AddSourceTable("C:\\Data\\Orders.dat");
  ASSERT_EQ(block.AutoIncTables.size(), 1u);
  EXPECT_EQ(source->TableName(), "Orders");
  EXPECT_EQ(block.AutoIncTables[0]->DatabaseName(), "C:\\Data");
  EXPECT_EQ(block.AutoIncTables[0]->Query, &block);
}

TEST(SourceTable, NamesPathsAndCorrelationNames) {
  FakeStatement statement;
  TDataQuery block(&statement);
  // Columns are the name given, the table name and the database expected. The extension .dat goes
  // in either case while .txt stays part of the name. A name without a path gets "DB", forward
  // slashes turn into backslashes, and a doubled separator before the table is removed whole,
  // though the leading pair of a server path stays.
  struct {
    const char* name;
    const char* table;
    const char* database;
  } cases[] = {
      {"orders", "orders", "DB"},
      {"orders.dat", "orders", "DB"},
      {"orders.txt", "orders.txt", "DB"},
      {"Sales\\orders", "orders", "Sales"},
      {"C:\\Vesphol\\DB3\\computers.DAT", "computers", "C:\\Vesphol\\DB3"},
      {"\\\\SERVER\\share\\\\t", "t", "\\\\SERVER\\share"},
      {"/srv/db/t.dat", "t", "\\srv\\db"},
      {"C:t", "t", "C:"},
      {"Memory\\temp", "temp", "Memory"},
  };
  for (const auto& c : cases) {
    TSourceTable table(&block);
    table.SetTableName(c.name);
    EXPECT_EQ(table.TableName(), c.table) << c.name;
    EXPECT_EQ(table.DatabaseName(), c.database) << c.name;
    // Without an alias the correlation name follows the table name, already stripped of path and
    // extension.
    EXPECT_EQ(table.CorrelationName(), c.table) << c.name;
  }
  TSourceTable table(&block);
  // The alias is set before the table name on purpose: SetTableName must not overwrite it.
  table.SetCorrelationName("o");
  table.SetTableName("orders");
  EXPECT_EQ(table.CorrelationName(), "o");
  table.SetTableName(std::string(300, 'x'));
  EXPECT_EQ(table.TableName().size(), 255u);
}

TEST(SourceAliasList, SortedCaseIgnoredFirstOfEqual) {
  for (TDuplicates duplicates : {TDuplicates::dupAccept, TDuplicates::dupIgnore}) {
    TSourceAliasStringList list;
    // The six names are added under dupAccept so that the three spellings of "orders" all stay;
    // the mode under test is set afterwards and so affects Find alone.
    list.Duplicates = TDuplicates::dupAccept;
    for (const char* name : {"orders", "Items", "ORDERS", "b", "Orders", "a"}) list.Add(name);
    list.Duplicates = duplicates;
    ASSERT_EQ(list.Count(), 6);
    EXPECT_EQ(list[0], "a");
    EXPECT_EQ(list[1], "b");
    EXPECT_EQ(list[2], "Items");
    int index = -1;
    // The sorted order is a, b, Items and then the three spellings of orders at 3, 4 and 5, so the
    // first of the equal ones is 3.
    ASSERT_TRUE(list.Find("oRdErS", index));
    EXPECT_EQ(index, 3);
    ASSERT_TRUE(list.Find("ITEMS", index));
    EXPECT_EQ(index, 2);
    // A failed Find still sets the index to the place where the name would be inserted: "c"
    // belongs between b at 1 and Items at 2, and "zz" after the last entry, at 6.
    EXPECT_FALSE(list.Find("c", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("zz", index));
    EXPECT_EQ(index, 6);
  }
}

TEST(SqlParser, ExecutedBlockIsLeftAlone) {
  FakeStatement statement;
  TDataQuery block(&statement);
  block.ExecutedMark = 1;
  // ParseStatement is called directly here, so the current block, the text and the first token
  // have to be set up by hand.
  statement.parser.CurrentQuery = &block;
  statement.parser.SetText("garbage ((", 1, 1);
  statement.parser.NextToken();
  ParseStatement(statement.parser, block, nullptr);
  EXPECT_EQ(block.StatementKind, kStatementNone);
  // The token is still the first one, which shows that parsing returned before reading on into
  // text that is no statement.
  EXPECT_EQ(statement.parser.RawTokenText(), "garbage");
}

TEST(SqlParser, StatementEndLeavesLaterTextUnread) {
  FakeStatement statement;
  // The text after the semicolon holds an unclosed quote and an unclosed bracket, so reading past
  // the statement's end would run into them. The block's Text also leaves out the space before the
  // semicolon.
  TDataQuery& block = statement.Parse("DELETE FROM t ; 'unclosed [also");
  EXPECT_EQ(block.Text, "DELETE FROM t");
  EXPECT_EQ(statement.parser.RawTokenText(), ";");
  // A sub-query stops at its closing parenthesis for the expression parser.
  TDataQuery& select = statement.Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u)");
  EXPECT_EQ(select.SubQueries.at(0)->Text, "SELECT b FROM u");
  // The outer statement has taken the closing parenthesis and gone on to the end of the text.
  EXPECT_TRUE(statement.parser.TokenIs(kTokenEnd));
}

TEST(SqlParser, CurrentBlockIsRestoredAlsoWhenAMemberFails) {
  FakeStatement statement;
  // Each text breaks off after the FROM of an inner block: a UNION member, the SELECT of an INSERT
  // and a sub-query. The error is thrown while that inner block is being parsed, yet CurrentQuery
  // must point to the top block again.
  for (const char* text : {"SELECT a FROM t UNION SELECT b FROM", "INSERT INTO t SELECT a FROM",
                           "SELECT a FROM t WHERE a IN (SELECT b FROM"}) {
    EXPECT_THROW(statement.Parse(text), EDUVEZEEngineError) << text;
    EXPECT_EQ(statement.parser.CurrentQuery, statement.block.get()) << text;
  }
}

TEST(SqlParser, ParametersAreRegisteredInTextOrder) {
  FakeStatement statement;
  // The fourth marker sits inside the sub-query and must still come last in the one list of the
  // statement. The text is a single line, so comparing columns is enough to prove the order.
  statement.Parse("UPDATE t SET a = ?, b = ? WHERE c = ? AND d IN (SELECT e FROM u WHERE f = ?)");
  ASSERT_EQ(statement.parameters.size(), 4u);
  for (size_t i = 1; i < statement.parameters.size(); ++i) {
    EXPECT_GT(statement.parameters[i]->Column, statement.parameters[i - 1]->Column);
  }
}

// Names and texts longer than their 255-character fields are cut, also the
// evaluated texts of STOP WORDS, SPACE CHARS and INCLUDE CHARS and the
// statement name.
TEST(SqlParser, LongTextsAreCutTo255) {
  const std::string long_name(300, 'n');
  // Two literals of 200 characters joined by + evaluate to 400, so neither is too long by itself
  // and the cut can come from the joined value alone.
  const std::string long_text = "'" + std::string(200, 'w') + "' + '" + std::string(200, 'v') + "'";
  FakeStatement statement;
  TDataQuery& select = statement.Parse("SELECT " + long_name + " AS [" + long_name + "] FROM [" + long_name +
                                       "] AS [" + long_name + "] ENCRYPTED WITH '" + long_name + "'");
  const TResultField& item = *select.ResultFields.at(0);
  EXPECT_EQ(item.ItemText.size(), 255u);
  EXPECT_EQ(item.ColumnName.size(), 255u);
  EXPECT_EQ(item.DisplayName.size(), 255u);
  EXPECT_EQ(select.FirstSourceTable()->TableName().size(), 255u);
  EXPECT_EQ(select.FirstSourceTable()->CorrelationName().size(), 255u);
  EXPECT_EQ(select.Password.size(), 255u);

  TDataQuery& create = statement.Parse("CREATE TABLE [" + long_name + "] (a INTEGER DESCRIPTION '" + long_name +
                                       "' DEFAULT '" + long_name + "' TEXT INDEX (a) STOP WORDS " + long_text +
                                       " SPACE CHARS " + long_text + " DESCRIPTION '" + long_name + "')");
  EXPECT_EQ(create.TargetTableName.size(), 255u);
  EXPECT_EQ(create.Description.size(), 255u);
  EXPECT_EQ(create.CreateFields.at(0)->Description.size(), 255u);
  EXPECT_EQ(create.CreateFields.at(0)->Default.size(), 255u);
  ASSERT_EQ(create.StopWords.size(), 1u);
  // 200 + 55 = 255: the cut is made after the two literals are joined, and the first 55 characters
  // of the second survive.
  EXPECT_EQ(create.StopWords[0], std::string(200, 'w') + std::string(55, 'v'));
  EXPECT_TRUE(create.SpaceChars.Contains('v'));

  TDataQuery& export_block = statement.Parse("EXPORT TABLE t TO [" + long_name + "] DATE '" + long_name + "'");
  EXPECT_EQ(export_block.FileName.size(), 255u);
  EXPECT_EQ(export_block.DateFormat.size(), 255u);

  // The comment between CREATE and TABLE counts towards the statement name, which is how a name
  // this long comes about; the parser and the verifier each keep a copy that must be cut.
  statement.Parse("CREATE /*" + long_name + "*/ TABLE t (a INTEGER)");
  EXPECT_EQ(statement.parser.StatementName.size(), 255u);
  EXPECT_EQ(statement.verifier.StatementName.size(), 255u);
}

}  // namespace
}  // namespace engine::testing
