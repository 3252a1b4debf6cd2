// Preparation of parsed statements against real tables: the cleanup's
// DELETE statements, WHERE splitting, result columns and their names, and
// what a failed preparation leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/engine_raise.h"
#include "engine/expressions/expression_text.h"
#include "engine/foundation/errors/error_codes.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/sql/tests/prepare_test_support.h"

namespace engine::testing {
namespace {

// The cleanup's three statements, byte for byte.
const char* const kCleanup1 =
    " delete  from computers  join computer_hardware on computer_hardware.computer_id = computers.id  where  "
    "(Computer_name = '') or (MyVer = 0) or (length(cast(myver as char(100))) <> 8) or  (substring(cast(myver as "
    "char(100)) from 1 for 2) not in ('50', '67', '33')) ";
const char* const kCleanup2 =
    " delete from computer_hardware where computer_hardware.computer_id not in (select id from computers) ";
const char* const kCleanup3 =
    " delete from link_computer_software_registry where link_computer_software_registry.computer_id not in (select "
    "id from computers) ";

class CleanupPrepare : public PrepareTest {};

TEST_F(CleanupPrepare, FaultyComputersAreDeletedThroughTheJoin) {
  MakeCleanupTables(true);
  EXPECT_EQ(Prepare(kCleanup1),
            "DELETE\n"
            "  joins: computers@1 >inner computer_hardware(computers.id = computer_hardware.computer_id);"
            "computer_hardware@2;\n"
            "  where: Computer_name = '' or MyVer = 0 or length(cast(myver,CHAR(100))) <> 8 or "
            "substring(cast(myver,CHAR(100)),1,2) not in ('50' , '67' , '33')\n");
}

// The sub-query reads its table live when an index on id gives its order,
// and is canned otherwise.
TEST_F(CleanupPrepare, DependentRowsSubQueryIsLiveOnlyWithAnIndex) {
  struct Case {
    bool indexed;
    const char* sql;
    const char* dump;
  } cases[] = {
      {true, kCleanup2,
       "DELETE\n"
       "  joins: computer_hardware@1;\n"
       "  where: computer_hardware.computer_id not in (select id from computers)\n"
       "  SELECT live\n"
       "    joins: computers@1;\n"
       "    column 1: id type 6 size 4 from computers.1\n"
       "    order by index 1\n"},
      {true, kCleanup3,
       "DELETE\n"
       "  joins: link_computer_software_registry@1;\n"
       "  where: link_computer_software_registry.computer_id not in (select id from computers)\n"
       "  SELECT live\n"
       "    joins: computers@1;\n"
       "    column 1: id type 6 size 4 from computers.1\n"
       "    order by index 1\n"},
      {false, kCleanup2,
       "DELETE\n"
       "  joins: computer_hardware@1;\n"
       "  where: computer_hardware.computer_id not in (select id from computers)\n"
       "  SELECT canned\n"
       "    joins: computers@1;\n"
       "    column 1: id type 6 size 4 from computers.1\n"
       "    result: id/6\n"
       "    index primary: 1 65535 unique\n"},
  };
  for (const Case& c : cases) {
    UseDirectory(c.indexed ? "indexed" : "plain");
    MakeCleanupTables(c.indexed);
    EXPECT_EQ(Prepare(c.sql), c.dump) << c.sql;
  }
}

struct PrepareCase {
  const char* sql;
  const char* dump;
};

class JoinPrepare : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    MakeJoinTables({"a", "b", "c"});
  }
  void Check(const std::vector<PrepareCase>& cases) {
    for (const PrepareCase& c : cases) EXPECT_EQ(Prepare(c.sql), c.dump) << c.sql;
  }
};

TEST_F(JoinPrepare, WhereSplitting) {
  Check({
      // One table: stays in WHERE for the optimiser.
      {"DELETE FROM a WHERE x = 1 AND name LIKE 'k%'", "DELETE\n  joins: a@1;\n  where: x = 1 AND name LIKE 'k%'\n"},
      {"DELETE FROM a", "DELETE\n  joins: a@1;\n"},
      // A constant on the left is turned round.
      {"DELETE FROM a WHERE 5 < x", "DELETE\n  joins: a@1;\n  where: x > 5\n"},
      // Rule 1: two tables' columns compared become an inner join.
      {"DELETE FROM a, b WHERE b.x = a.x AND a.y = 2",
       "DELETE\n  joins: a@1 >inner b(a.x = b.x);b@2;\n  where: a.y = 2\n"},
      {"DELETE FROM a, b WHERE a.x = b.x AND a.y = b.y",
       "DELETE\n  joins: a@1 >inner b(a.x = b.x AND a.y = b.y);b@2;\n"},
      // Rule 1: the same table on both sides stays.
      {"DELETE FROM a, b WHERE a.x = a.y", "DELETE\n  joins: a@1 >cross b;b@2;\n  where: a.x = a.y\n"},
      // Rule 1: a join comparison next to a LEFT OUTER join goes to the scan.
      {"SELECT a.id FROM a LEFT JOIN b ON a.id = b.id WHERE a.x = b.x",
       "SELECT canned\n  joins: a@1 >left b(a.id = b.id);b@2;\n  scan: a.x = b.x\n"
       "  column 1: id type 6 size 4 from a.1\n  result: id/6\n  index primary: 65535 unique\n"},
      // Rule 1: ... and so does one with a table that a LEFT OUTER join
      // further down the tree already leads to.
      {"SELECT a.id FROM a LEFT JOIN b ON a.id = b.id LEFT JOIN c ON b.id = c.id WHERE c.x = a.x",
       "SELECT canned\n  joins: a@1 >left b(a.id = b.id);b@2 >left c(b.id = c.id);c@3;\n  scan: a.x = c.x\n"
       "  column 1: id type 6 size 4 from a.1\n  result: id/6\n  index primary: 65535 unique\n"},
      // Rule 1: a third table joined to the first from the second's side.
      {"DELETE FROM a, b, c WHERE a.x = b.x AND c.y = b.y",
       "DELETE\n  joins: a@1 >inner b(a.x = b.x);b@2 >inner c(b.y = c.y);c@3;\n"},
      {"DELETE FROM a, b, c WHERE a.x = c.x AND b.y = c.y",
       "DELETE\n  joins: a@1 >inner c(a.x = c.x);c@2 >inner b(c.y = b.y);b@3;\n"},
      // Rule 2: another comparison over two tables goes to the scan.
      {"DELETE FROM a, b WHERE a.x + b.x = 3", "DELETE\n  joins: a@1 >cross b;b@2;\n  scan: a.x + b.x = 3\n"},
      // Rule 3: OR over two tables, or holding a join comparison.
      {"DELETE FROM a, b WHERE a.x = 1 OR b.x = 1", "DELETE\n  joins: a@1 >cross b;b@2;\n  scan: a.x = 1 OR b.x = 1\n"},
      {"DELETE FROM a WHERE x = 1 OR y = 2", "DELETE\n  joins: a@1;\n  where: x = 1 OR y = 2\n"},
      // Rule 4: NOT over one table stays, over a join comparison moves.
      {"DELETE FROM a, b WHERE NOT (a.x = 1) AND NOT (a.y = b.y)",
       "DELETE\n  joins: a@1 >cross b;b@2;\n  where: NOT a.x = 1\n  scan: NOT a.y = b.y\n"},
      // Rule 5: predicates by the tables they involve.
      {"DELETE FROM a, b WHERE a.x BETWEEN 1 AND 5 AND a.y IN (b.y, 2)",
       "DELETE\n  joins: a@1 >cross b;b@2;\n  where: a.x BETWEEN 1 AND 5\n  scan: a.y IN (b.y , 2)\n"},
  });
}

TEST_F(JoinPrepare, ResultColumnsAndNames) {
  MakeTable("d", {Field("Name", 1, 20), Field("Count", 6), Field("Amount", 7)});
  Check({
      {"SELECT * FROM a JOIN b ON a.id = b.id",
       "SELECT canned\n  joins: a@1 >inner b(a.id = b.id);b@2;\n"
       "  column 1: id type 6 size 4 from a.1\n  column 2: x type 6 size 4 from a.2\n"
       "  column 3: y type 6 size 4 from a.3\n  column 4: z type 6 size 4 from a.4\n"
       "  column 5: name type 1 size 21 from a.5\n  column 6: id_1 type 6 size 4 from b.1\n"
       "  column 7: x_1 type 6 size 4 from b.2\n  column 8: y_1 type 6 size 4 from b.3\n"
       "  column 9: z_1 type 6 size 4 from b.4\n  column 10: name_1 type 1 size 21 from b.5\n"
       "  result: id/6 x/6 y/6 z/6 name/1 id_1/6 x_1/6 y_1/6 z_1/6 name_1/1\n  index primary: 65535 unique\n"},
      {"SELECT d.Name, a.name, d.Amount AS RecordID FROM d, a",
       "SELECT canned\n  joins: d@1 >cross a;a@2;\n  column 1: Name type 1 size 21 from d.1\n"
       "  column 2: name_1 type 1 size 21 from a.5\n  column 3: RecordID_1 type 7 size 8 from d.3\n"
       "  result: Name/1 name_1/1 RecordID_1/7\n  index primary: 65535 unique\n"},
      {"SELECT COUNT(*) FROM d", "SELECT canned\n  joins: d@1;\n  column 1: Count Of * type 6 size 4 from d.0\n"
                                 "  result: Count Of */6\n  index primary: 65535 unique\n  single row\n"},
      {"SELECT SUM(Amount), MAX(Amount), AVG(Amount + 1), 1 + 2 FROM d",
       "! Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement @1:53"},
      {"SELECT SUM(Amount), MAX(Amount) AS Top, AVG(Amount + 1) FROM d",
       "SELECT canned\n  joins: d@1;\n  column 1: Sum Of Amount type 7 size 8 from d.3\n"
       "  column 2: Top type 7 size 8 from d.3\n  column 3: AVG(Amount + 1) type 7 size 8\n"
       "  result: Sum Of Amount/7 Top/7 AVG(Amount + 1)/7 Sys__Avg__Count4/6\n  index primary: 65535 unique\n"},
      {"SELECT 1 + 2, 'k' FROM d",
       "SELECT canned\n  joins: d@1;\n  column 1: Expression type 6 size 4\n  column 2: Expression_1 type 1 size 2\n"
       "  result: Expression/6 Expression_1/1\n  index primary: 65535 unique\n"},
      {"SELECT a.id, COUNT(*) FROM a",
       "! Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in SELECT SQL statement @1:8"},
      {"SELECT id FROM a UNION SELECT id, x FROM b",
       "! The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in "
       "SELECT SQL statement @1:31"},
      {"SELECT id AS n FROM a WHERE x IN (SELECT id, x FROM b)",
       "! The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement @1:46"},
      {"SELECT * AS k FROM a", "! Invalid use of column correlation name k in SELECT SQL statement @1:13"},
      {"SELECT q.* FROM a",
       "! Expected table correlation name but instead found q.* in SELECT SQL statement @1:8"},
      {"SELECT nothing FROM a",
       "! Expected column name but instead found nothing in SELECT SQL statement @1:8"},
      {"SELECT id FROM a ORDER BY 3", "! Expected column number but instead found 3 in SELECT SQL statement @1:27"},
      {"SELECT id FROM a ORDER BY id", "SELECT canned\n  joins: a@1;\n  column 1: id type 6 size 4 from a.1\n"
                                       "  result: id/6\n  index primary: 1 65535 unique\n  order by index 1\n"},
      {"SELECT id FROM a ORDER BY x", "! Expected column name but instead found x in SELECT SQL statement @1:27"},
      {"SELECT id FROM a HAVING id > 1",
       "! A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement @1:28"},
  });
}

// Expression texts that cannot name a field of the result table, also
// after the cut to their last 60 characters, give way to the default name.
TEST_F(JoinPrepare, ExpressionTextsThatCannotNameAFieldTakeTheDefaultName) {
  Check({
      {"SELECT 2 * x, (y + 1) * 2, x * 2 FROM a",
       "SELECT canned\n  joins: a@1;\n  column 1: Expression type 6 size 4\n"
       "  column 2: Expression_1 type 6 size 4\n  column 3: x * 2 type 6 size 4\n"
       "  result: Expression/6 Expression_1/6 x * 2/6\n  index primary: 65535 unique\n"},
      {"SELECT x + 1000000 + 2000000 + 3000000 + 4000000 + 5000000 + 6000000 + 7000000 FROM a",
       "SELECT canned\n  joins: a@1;\n  column 1: Expression type 6 size 4\n"
       "  result: Expression/6\n  index primary: 65535 unique\n"},
      // A repeated long text is cut further for its number; where that cut
      // starts with what cannot start a name, the default name is numbered.
      {"SELECT x + y + 1000000 + 2000000 + 3000000 + 4000000 + 5000000 + 600000, "
       "x + y + 1000000 + 2000000 + 3000000 + 4000000 + 5000000 + 600000 FROM a",
       "SELECT canned\n  joins: a@1;\n"
       "  column 1: y + 1000000 + 2000000 + 3000000 + 4000000 + 5000000 + 600000 type 6 size 4\n"
       "  column 2: Expression_1 type 6 size 4\n"
       "  result: y + 1000000 + 2000000 + 3000000 + 4000000 + 5000000 + 600000/6 Expression_1/6\n"
       "  index primary: 65535 unique\n"},
  });
}

// What a caller asking for a live result gets.
TEST_F(JoinPrepare, LiveOrCanned) {
  struct Case {
    const char* sql;
    bool live;
  } cases[] = {
      {"SELECT id, name FROM a WHERE x = 1", true},
      {"SELECT id FROM a ORDER BY id", true},  // the index ById gives the order
      {"SELECT id, x FROM a ORDER BY x", false},
      {"SELECT 1 + 2, 'k' FROM a", true},
      {"SELECT DISTINCT id FROM a", false},
      {"SELECT id FROM a ORDER BY id TOP 2", false},
      {"SELECT id FROM a, b", false},
      {"SELECT COUNT(*) FROM a", false},
      {"SELECT id FROM a WHERE x IN (SELECT id FROM b)", false},
      {"SELECT id FROM a UNION ALL SELECT id FROM b", false},
  };
  for (const Case& c : cases) {
    const std::string dump = Prepare(c.sql, true);
    EXPECT_EQ(dump.substr(0, dump.find('\n')), c.live ? "SELECT live" : "SELECT canned") << c.sql << dump;
  }
}

// The result table's fields and indexes (only those lines of the dump).
TEST_F(JoinPrepare, ResultTableLayout) {
  const PrepareCase cases[] = {
      {"SELECT name, COUNT(*) FROM a GROUP BY name",
       "result: name/1 Count Of */6\nindex primary: 1 65535 unique\nindex GroupBy: 1\n"},
      {"SELECT DISTINCT name, x FROM a", "result: name/1 x/6\nindex primary: 65535 unique\nindex Distinct: 65534\n"},
      {"SELECT name, x FROM a ORDER BY name DESC, x DESC",
       "result: name/1 x/6\nindex primary: 1 desc 2 desc 65535 unique\n"},
      {"SELECT name, x FROM a ORDER BY x, name DESC NOCASE",
       "result: name/1 x/6\nindex primary: 2 1 desc 65535 nocase unique\n"},
      {"SELECT STDDEV(x), AVG(y) FROM a",
       "result: StdDev Of x/7 Average Of y/18 Sys__StdDev__Count3/6 Sys__StdDev__Sum4/7 Sys__Avg__Count5/6\n"
       "index primary: 65535 unique\n"},
      {"SELECT id FROM a INTERSECT SELECT id FROM b", "result: id/6 Sys__Intersect__Mark2/4\nindex primary: 65535 unique\n"},
      {"SELECT @@IDENTITY", "result: Identity/6\nindex primary: 65535 unique\n"},
  };
  for (const PrepareCase& c : cases) {
    const std::string dump = Prepare(c.sql);
    std::string layout;
    for (size_t at = dump.find("\n  result:"); at != std::string::npos && at + 1 < dump.size();) {
      const size_t end = dump.find('\n', at + 1);
      const std::string line = dump.substr(at + 3, end - at - 3);
      if (line.rfind("result:", 0) != 0 && line.rfind("index ", 0) != 0) break;
      layout += line + "\n";
      at = end;
    }
    EXPECT_EQ(layout, c.dump) << c.sql << '\n' << dump;
  }
}

TEST_F(JoinPrepare, UpdateAndInsertTargets) {
  Check({
      {"UPDATE a SET x = y + 1 WHERE id = 3",
       "UPDATE\n  joins: a@1;\n  where: id = 3\n  set x.2 type 6 = y + 1\n"},
      {"INSERT INTO a (id, name) VALUES (1, 'k')",
       "INSERT\n  joins: a@1;\n  set id.1 type 6 = 1\n  set name.5 type 1 = 'k'\n"},
      {"INSERT INTO a VALUES (1, 2, 3, 4, 'n')",
       "INSERT\n  joins: a@1;\n  set id.1 type 6 = 1\n  set x.2 type 6 = 2\n  set y.3 type 6 = 3\n"
       "  set z.4 type 6 = 4\n  set name.5 type 1 = 'n'\n"},
      {"INSERT INTO a (id, x) SELECT id, y FROM b",
       "INSERT\n  joins: a@1;\n  set id.1 type 6 = id\n  set x.2 type 6 = y\n"
       "  SELECT canned\n    joins: b@1;\n    column 1: id type 6 size 4 from b.1\n"
       "    column 2: y type 6 size 4 from b.3\n    result: id/6 y/6\n    index primary: 65535 unique\n"},
      {"INSERT INTO a (id, x, y) VALUES (1, 2)",
       "! The number of columns must match match the number of values in INSERT SQL statement @1:23"},
      {"INSERT INTO a (id) VALUES (1, 2)",
       "! The number of columns must match match the number of values in INSERT SQL statement @1:16"},
      {"INSERT INTO a (nothing) VALUES (1)",
       "! Expected column name but instead found nothing in INSERT SQL statement @1:16"},
      {"INSERT INTO a (id) VALUES (x)",
       "! Expected constant value but instead found x in INSERT SQL statement @1:28"},
      {"UPDATE a SET b.x = 1 FROM a, b",
       "! Only columns from the table being updated can be assigned a value in UPDATE SQL statement @1:14"},
  });
}

TEST_F(JoinPrepare, HavingReadsTheGroupedRow) {
  const PrepareCase cases[] = {
      {"SELECT name, SUM(x) FROM a GROUP BY name HAVING SUM(x) > 3 AND name <> 'k'",
       "Sum Of x > 3 AND name <> 'k'"},
      {"SELECT name, SUM(x) AS total FROM a GROUP BY name HAVING total > 3", "total > 3"},
      {"SELECT name, SUM(x) FROM a GROUP BY name HAVING MAX(x) > 3",
       "! Expression in HAVING clause not found in source columns in SELECT SQL statement @1:49"},
  };
  for (const PrepareCase& c : cases) {
    const std::string dump = Prepare(c.sql);
    if (dump[0] == '!') {
      EXPECT_EQ(dump, c.dump) << c.sql;
      continue;
    }
    EXPECT_EQ(ExpressionToSQL(statement_->block->Having), c.dump) << c.sql;
  }
  // An expression over aggregates reads the hidden columns' values.
  ASSERT_EQ(Prepare("SELECT name, SUM(x) + MAX(y) FROM a GROUP BY name").substr(0, 13), "SELECT canned");
  EXPECT_EQ(ExpressionToSQL(statement_->block->ResultFields[1]->Expression), "Sum Of x + Max Of y");
}

// A session serving a remote client asks the right-check hook with the
// right of the statement's kind; a refusal stops the preparation.
TEST_F(JoinPrepare, RightsAreCheckedWhenServingARemoteClient) {
  static std::vector<int> asked;
  asked.clear();
  TRightCheckHook hook;
  hook.Code = [](void*, TDataCursor*, uint8_t right) {
    asked.push_back(right);
    if (right == 3) RaiseEngineError(DUVEZE_SQLEXEC);
  };
  session_->SetRightCheckHook(hook);
  EXPECT_EQ(Prepare("UPDATE a SET x = 1").substr(0, 6), "UPDATE");
  EXPECT_TRUE(asked.empty());  // a local caller is not checked
  engine_->ServerEngine = true;
  EXPECT_EQ(Prepare("UPDATE a SET x = 1").substr(0, 6), "UPDATE");
  EXPECT_EQ(Prepare("INSERT INTO a (id) VALUES (1)").substr(0, 6), "INSERT");
  EXPECT_EQ(Prepare("DELETE FROM a").substr(0, 6), "!11950");
  engine_->ServerEngine = false;
  // Each source is opened with the read right (0) first.
  EXPECT_EQ(asked, (std::vector<int>{0, 2, 0, 1, 0, 3}));
}

// Definition, maintenance and transfer statements of a remote client ask
// the hook for the right of their kind; a refusal stops the preparation.
TEST_F(JoinPrepare, DefinitionStatementsAskTheirRight) {
  static std::vector<int> asked;
  static int refused;
  TRightCheckHook hook;
  hook.Code = [](void*, TDataCursor*, uint8_t right) {
    asked.push_back(right);
    if (right == refused) RaiseEngineError(DUVEZE_SQLEXEC);
  };
  session_->SetRightCheckHook(hook);
  const struct {
    const char* sql;
    int right;
  } cases[] = {
      {"CREATE TABLE n (x INTEGER)", 4}, {"CREATE INDEX ByX ON a (x)", 4}, {"ALTER TABLE a ADD d INTEGER", 5},
      {"EMPTY TABLE a", 3},              {"OPTIMIZE TABLE a", 8},          {"EXPORT TABLE a TO \"a.txt\"", 0},
      {"IMPORT TABLE a FROM \"a.txt\"", 1}, {"VERIFY TABLE a", 8},        {"REPAIR TABLE a", 8},
      {"UPGRADE TABLE a", 8},            {"DROP TABLE a", 6},              {"RENAME TABLE a TO r", 7},
      {"DROP INDEX a.ByX", 6},
  };
  for (const auto& c : cases) {
    refused = -1;
    asked.clear();
    EXPECT_NE(Prepare(c.sql).substr(0, 1), "!") << c.sql;
    EXPECT_TRUE(asked.empty()) << c.sql;  // a local caller is not checked
    engine_->ServerEngine = true;
    EXPECT_NE(Prepare(c.sql).substr(0, 1), "!") << c.sql;
    EXPECT_EQ(asked, std::vector<int>{c.right}) << c.sql;
    refused = c.right;
    EXPECT_EQ(Prepare(c.sql).substr(0, 6), "!11950") << c.sql;
    engine_->ServerEngine = false;
  }
}

// A remote client names databases, not server paths: the session's
// directory hook resolves the name (and may refuse it), and the rights
// hook's answer is kept on the directory.
TEST_F(JoinPrepare, RemoteClientsDatabaseNamesAreResolvedByTheSession) {
  static std::string path;
  path = directory_->GetPath();
  TDatabaseDirectoryHook directory_hook;
  directory_hook.Code = [](void*, const std::string& name, std::string& out) {
    if (name != "Sales") RaiseEngineError(DUVEZE_SQLEXEC);
    out = path;
  };
  TDatabaseRightsHook rights_hook;
  rights_hook.Code = [](void*, const std::string&, uint32_t& rights) { rights = 0x155; };
  session_->SetDatabaseDirectoryHook(directory_hook);
  session_->SetDatabaseRightsHook(rights_hook);
  const std::string sales = "SELECT x FROM \"\\Sales\\a\"";
  EXPECT_EQ(Prepare(sales).substr(0, 2), "!1") << "a local caller opens a path";
  engine_->ServerEngine = true;
  EXPECT_EQ(Prepare(sales).substr(0, 13), "SELECT canned");
  // The resolved path is the test database's: its directory is re-used.
  EXPECT_EQ(directory_->Rights, 0x155u);
  EXPECT_EQ(Prepare("SELECT x FROM \"Other\\a\"").substr(0, 6), "!11950");
  engine_->ServerEngine = false;
}

// A remote client's EXPORT and IMPORT files stay inside the database
// directory; a local caller names any file.
TEST_F(JoinPrepare, ExportFilesOfRemoteClientsStayInTheDatabase) {
  const struct {
    const char* name;
    bool inside;
  } names[] = {{"out.txt", true},        {"sub\\out.txt", true},   {"sub/out.txt", true},
               {"..\\out.txt", false},   {"sub/../../x", false},   {"C:\\temp\\x", false},
               {"\\\\server\\s\\x", false}, {"/etc/passwd", false}, {"", false},
               {"a..b.txt", true},       {"..", false},            {"sub\\..", false},
               {".\\..\\x", false},     {"sub//..//x", false},    {"c:x", false},
               {"\\\\?\\C:\\x", false},    {"sub\\.\\out.txt", true}};
  for (const auto& n : names) EXPECT_EQ(IsFileInsideDatabase(n.name), n.inside) << n.name;
  const std::string outside = "EXPORT TABLE a TO \"../a.txt\"";
  EXPECT_EQ(Prepare(outside).substr(0, 6), "EXPORT");
  engine_->ServerEngine = true;
  EXPECT_EQ(Prepare(outside), "!11950 Invalid file name ../a.txt outside the database directory @0:0");
  EXPECT_EQ(Prepare("EXPORT TABLE a TO \"a.txt\"").substr(0, 6), "EXPORT");
  // Inside the directory, an export never writes over the database's own
  // files: its tables, their backups and the lock file.
  const char* const own_files[] = {"b.dat", "B.IDX", "sub\\b.blb", "b.dbk", "b.Ibk", "b.bbk", "b.dup",
                                   "b.iup", "b.bup", "duveze.lck", "DUVEZE.LCK"};
  for (const char* name : own_files) {
    EXPECT_EQ(Prepare("EXPORT TABLE a TO \"" + std::string(name) + "\""),
              "!11950 Invalid file name " + std::string(name) + " of the database's own files @0:0");
  }
  EXPECT_EQ(Prepare("EXPORT TABLE a TO \"b.dat.txt\"").substr(0, 6), "EXPORT");
  // Nor does an import read them: the client reads a table only through
  // its rights, never as the raw bytes of its files.
  for (const char* name : own_files) {
    EXPECT_EQ(Prepare("IMPORT TABLE a FROM \"" + std::string(name) + "\""),
              "!11950 Invalid file name " + std::string(name) + " of the database's own files @0:0");
  }
  EXPECT_EQ(Prepare("IMPORT TABLE a FROM \"b.dat.txt\"").substr(0, 6), "IMPORT");
  engine_->ServerEngine = false;
  EXPECT_EQ(Prepare("EXPORT TABLE a TO \"b.dat\"").substr(0, 6), "EXPORT");
  EXPECT_EQ(Prepare("IMPORT TABLE a FROM \"b.dat\"").substr(0, 6), "IMPORT");
}

TEST(ResultName, DefaultsCutsAndNumbering) {
  FakeStatement statement;
  TDataQuery& block = statement.Parse("SELECT a FROM t");
  const std::string long_name(70, 'n');
  auto add = [&](const std::string& name) {
    block.ResultFields.push_back(std::make_unique<TResultField>(&block));
    block.ResultFields.back()->DisplayName = name;
  };
  block.ResultFields.clear();
  add("Name");
  add(std::string(60, 'n'));
  add(std::string(58, 'n') + "_1");
  struct Case {
    std::string column;
    std::string given;
    uint8_t kind;
    std::string name;
  } cases[] = {
      {"Name", "", kAggregateNone, "Name_1"},
      {"NAME", "", kAggregateNone, "NAME_1"},
      {"RecordID", "", kAggregateNone, "RecordID_1"},
      {"recordhash", "", kAggregateNone, "recordhash_1"},
      {"Other", "", kAggregateNone, "Other"},
      {"*", "", kAggregateCount, "Count Of *"},
      {"Amount", "", kAggregateSum, "Sum Of Amount"},
      {"Amount", "", kAggregateRunSum, "Running Sum Of Amount"},
      {"Amount", "", kAggregateMin, "Min Of Amount"},
      {"Amount", "", kAggregateMax, "Max Of Amount"},
      {"Amount", "", kAggregateAvg, "Average Of Amount"},
      {"Amount", "", kAggregateStdDev, "StdDev Of Amount"},
      {"", "", kAggregateNone, "Expression"},
      {"", "", kAggregateSum, "Sum Of Expr"},
      {"", "", kAggregateStdDev, "StdDev Of Expr"},
      {"", "", kAggregateCount, "Count Of Expr"},
      {"", "x + 1", kAggregateNone, "x + 1"},
      {"Amount", "Total", kAggregateSum, "Total"},
      // Cut to the last 60 characters, then numbered within 60.
      {"", "ab" + std::string(60, 'n'), kAggregateNone, std::string(58, 'n') + "_2"},
      {"", std::string(59, 'n'), kAggregateNone, std::string(59, 'n')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block.ResultName(c.column, c.given, block.ResultFields.size(), c.kind), c.name) << c.column << c.given;
  }
  // Only earlier columns count.
  EXPECT_EQ(block.ResultName("Name", "", 0, kAggregateNone), "Name");
}

TEST_F(JoinPrepare, FailedPrepareLeavesNoTableOpen) {
  const size_t before = OpenTables();
  const std::vector<std::string> failing = {
      "DELETE FROM a, b WHERE a.x = b.nothing",
      "SELECT a.id, COUNT(*) FROM a, b, c",
      "DELETE FROM a RIGHT JOIN b ON a.id = b.id",
      "DELETE FROM a, missing",
      "SELECT id FROM a WHERE x IN (SELECT id, x FROM b)",
  };
  for (const std::string& sql : failing) {
    EXPECT_EQ(Prepare(sql).substr(0, 1), "!") << sql;
    statement_->block.reset();
    EXPECT_EQ(OpenTables(), before) << sql;
  }
  // A prepared block holds its tables until it is freed.
  EXPECT_EQ(Prepare("DELETE FROM a, b WHERE a.x = b.x").substr(0, 6), "DELETE");
  EXPECT_EQ(OpenTables(), before + 2);
  statement_->block.reset();
  EXPECT_EQ(OpenTables(), before);
}

// A sub-query reading the table its statement deletes from must not watch
// the deletions: it is canned however the table's name is spelled.
TEST_F(CleanupPrepare, SubQueryOverTheTargetIsCanned) {
  MakeCleanupTables(true);
  const std::string path = dir_.path();
  const std::string spellings[] = {"computers", "COMPUTERS", "\"" + path + "/computers.dat\"",
                                   "\"" + path + "/computers\"", "\"" + path + "/./computers\""};
  for (const std::string& name : spellings) {
    const std::string dump = Prepare("DELETE FROM computers WHERE id NOT IN (SELECT id FROM " + name + ")");
    EXPECT_NE(dump.find("  SELECT canned\n"), std::string::npos) << name << '\n' << dump;
    const std::string other = Prepare("DELETE FROM computer_hardware WHERE computer_id NOT IN (SELECT id FROM " +
                                      name + ")");
    EXPECT_NE(other.find("  SELECT live\n"), std::string::npos) << name << '\n' << other;
  }
}

}  // namespace
}  // namespace engine::testing
