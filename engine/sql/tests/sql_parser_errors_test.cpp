// Every syntax, name and kind error: exact message, line and column, all
// engine error 11949.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/tests/sql_test_support.h"

namespace engine::testing {
namespace {

// Feeds statements that must be rejected to the parser and compares the reported message and
// position with a fixed expectation. A table row holds the text and the expected error; the first
// test walks the table, building each expected string through Expect and matching it against what
// ParseToDump returns. The second test passes an explicit start line and column, to show how
// positions move when a statement begins elsewhere or spans lines. Rows share no state, so their
// order does not matter.
struct ErrorCase {
  // Parsed as it stands and also printed when the row fails, so it doubles as the row's name in
  // the test log.
  const char* text;
  // Compared character for character. The two blanks in "Invalid expression FULL found  in SELECT
  // SQL statement" belong to the expected text, and tidying them to one would fail the row.
  const char* message;
  int line;
  // Counts from 1 and mostly marks the offending token. A missing token is placed one past the
  // end: "SELECT a" has 8 characters, so its missing FROM is expected at column 9.
  int column;
};

// Some positions are not where the bad token stands. A duplicate table name is quoted from its
// second use but placed at the first table: "SELECT a FROM t, u, T" names T yet expects column 15,
// where t stands, and also shows that names match without regard to case. A bad length is placed
// at the column's name, so CHAR(600) after "CREATE TABLE t (a " expects 17, not the 600. The
// statement named at the end grows with what was recognised: plain "SQL statement" for CREATE
// VIEW, "CREATE UNIQUE SQL statement" once UNIQUE was read.
const ErrorCase kErrors[] = {
    {"DELETE t", "Expected FROM but instead found t in DELETE SQL statement", 1, 8},
    {"CREATE UNIQUE ix ON t (a)", "Expected INDEX but instead found ix in CREATE UNIQUE SQL statement", 1, 15},
    {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
    {"COMMIT FLUSH WORK", "Expected end of statement but instead found WORK in COMMIT SQL statement", 1, 14},
    {"(UPDATE t SET a = 1)", "Expected SELECT but instead found UPDATE in SQL statement", 1, 2},
    {"SELECT a FROM t FULL OUTER JOIN u ON t.x = u.x", "Invalid expression FULL found  in SELECT SQL statement", 1, 17},
    {"SELECT a FROM t x FULL JOIN u ON t.x = u.x", "Invalid expression FULL found  in SELECT SQL statement", 1, 19},
    {"SELECT a FROM ((t JOIN u ON t.x = u.x) WHERE a = 1", "Expected ) but instead found WHERE in SELECT SQL statement", 1, 40},
    {"SELECT a FROM (t", "Missing ) in SELECT SQL statement", 1, 17},
    {"SELECT a FROM t, u, T", "Duplicate table or table correlation name T in SELECT SQL statement", 1, 15},
    {"SELECT a FROM t x JOIN u X ON x.a = X.a", "Duplicate table or table correlation name X in SELECT SQL statement", 1, 15},
    {"SELECT a FROM t ORDER BY 'x'", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'x' in SELECT SQL statement", 1, 26},
    {"SELECT a FROM t GROUP BY 1.5", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 1.5 in SELECT SQL statement", 1, 26},
    {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u", "Invalid expression UNION found  in SELECT SQL statement", 1, 28},
    {"SELECT SUM(MAX(a)) FROM t", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 12},
    {"SELECT SUM(a) + b FROM t", "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1, 17},
    {"SELECT 2 * AVG(COUNT(a)) FROM t", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 16},
    {"SELECT a", "Missing FROM in SELECT SQL statement", 1, 9},
    {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
    {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
    {"FOO", "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found FOO in SQL statement", 1, 1},
    {"ALTER TABLE t ADD a INTEGER, MODIFY b", "Expected ADD, DROP, or REDEFINE but instead found MODIFY in ALTER TABLE SQL statement", 1, 30},
    {"INSERT INTO t SET a = 1", "Expected VALUES or SELECT but instead found a in INSERT SQL statement", 1, 19},
    {"UPDATE t SET a = 1 FROM u", "Expected UPDATE table name but instead found u in UPDATE SQL statement", 1, 25},
    {"UPDATE t AS x SET a = 1 FROM t y", "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement", 1, 32},
    {"UPDATE 'x' SET a = 1", "Expected table name but instead found 'x' in UPDATE SQL statement", 1, 8},
    // A table's own name names its files: no "..", no leading '.'.
    {"CREATE TABLE \"..\" (a INTEGER)", "Expected table name but instead found \"..\" in CREATE TABLE SQL statement", 1, 14},
    {"CREATE TABLE \".t\" (a INTEGER)", "Expected table name but instead found \".t\" in CREATE TABLE SQL statement", 1, 14},
    {"CREATE TABLE \"db\\a..b\" (a INTEGER)", "Expected table name but instead found \"db\\a..b\" in CREATE TABLE SQL statement", 1, 14},
    {"SELECT a INTO \"..\" FROM t", "Expected table name but instead found \"..\" in SELECT SQL statement", 1, 15},
    {"CREATE INDEX 5 ON t (a)", "Expected index name but instead found 5 in CREATE INDEX SQL statement", 1, 14},
    {"EXPORT TABLE t TO 'file'", "Expected file name but instead found 'file' in EXPORT TABLE SQL statement", 1, 19},
    {"OPTIMIZE TABLE t ON 'x'", "Expected index name but instead found 'x' in OPTIMIZE TABLE SQL statement", 1, 21},
    {"SELECT a FROM t TOP x", "Expected Integer but instead found x in SELECT SQL statement", 1, 21},
    {"SELECT a FROM t LOCALE CODE 12345678", "Expected locale code but instead found 12345678 in SELECT SQL statement", 1, 29},
    {"SELECT a FROM t LOCALE 'Klingon'", "Expected locale constant but instead found 'Klingon' in SELECT SQL statement", 1, 24},
    {"SELECT a FROM t ENCRYPTED WITH pw", "Expected String but instead found pw in SELECT SQL statement", 1, 32},
    {"INSERT INTO t VALUES (1) COMMIT EVERY", "Expected INTERVAL and/or FLUSH but instead found EVERY in INSERT SQL statement", 1, 33},
    {"CREATE TABLE t (a INTEGER DEFAULT x)", "Expected default expression but instead found x in CREATE TABLE SQL statement", 1, 35},
    {"CREATE TABLE t (a INTEGER MIN CURRENT_USER)", "Expected minimum expression but instead found CURRENT_USER in CREATE TABLE SQL statement", 1, 31},
    {"CREATE TABLE t (a INTEGER MAX -)", "Expected maximum expression but instead found ) in CREATE TABLE SQL statement", 1, 32},
    {"CREATE TABLE t (a VARCHAR(10) CHARCASE MIXED)", "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement", 1, 40},
    {"CREATE INDEX i ON t (a) COMPRESS SOME", "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE INDEX SQL statement", 1, 34},
    {"CREATE TABLE t (a INTEGER USER PATCH VERSION 1)", "Expected MAJOR or MINOR but instead found PATCH in CREATE TABLE SQL statement", 1, 32},
    {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)", "Invalid expression INTO found  in SELECT SQL statement", 1, 38},
    {"EXPORT TABLE t TO f COLUMNS (a, 'b')", "Expected column name but instead found 'b' in EXPORT TABLE SQL statement", 1, 33},
    {"EXPORT TABLE t TO f DATE dd", "Expected date format string but instead found dd in EXPORT TABLE SQL statement", 1, 26},
    {"IMPORT TABLE t FROM f TIME 5", "Expected time format string but instead found 5 in IMPORT TABLE SQL statement", 1, 28},
    {"SELECT a AS 5 FROM t", "Expected column name but instead found 5 in SELECT SQL statement", 1, 13},
    {"DELETE FROM t WHERE x IN (SELECT y FROM u) AND z = )", "Expected expression but instead found ) in DELETE SQL statement", 1, 52},
    {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement", 1, 9},
    {"SELECT a FROM t UNION DELETE FROM u", "Expected SELECT but instead found DELETE in SELECT SQL statement", 1, 23},
    {"CREATE TABLE t (a INTEGER COMPRESS x)", "Expected Integer but instead found x in CREATE TABLE SQL statement", 1, 36},
    {"ALTER TABLE t ADD a INTEGER AT x", "Expected Integer but instead found x in ALTER TABLE SQL statement", 1, 32},
    {"INSERT INTO t VALUES (1, (SELECT a FROM u))", "Expected ) but instead found a in INSERT SQL statement", 1, 34},
    {"DROP INDEX t.'ix'", "Expected index name but instead found 'ix' in DROP INDEX SQL statement", 1, 14},
    {"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement", 1, 16},
    {"CREATE TABLE t (a CHAR(600))", "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL statement", 1, 17},
    {"ALTER TABLE t REDEFINE a INTEGER b CHAR(600)", "Length argument must be greater than 0 and less than or equal to 512 in ALTER TABLE SQL statement", 1, 24},
    {"SELECT a FROM t GROUP BY a + 1", "Expected end of statement but instead found + in SELECT SQL statement", 1, 28},
    // Errors inside a sub-query name the SELECT; after it, the enclosing
    // statement again.
    {"DELETE FROM t WHERE x IN (SELECT y FROM)", "Expected table name but instead found ) in SELECT SQL statement", 1,
     40},
    {"DELETE FROM t WHERE x IN (SELECT y FROM u) FLUSH",
     "Expected end of statement but instead found FLUSH in DELETE SQL statement", 1, 44},
};

std::string Expect(const char* message, int line, int column) {
  return std::string("! ") + message + " @" + std::to_string(line) + ":" + std::to_string(column);
}

TEST(SqlParserErrors, MessageLineAndColumn) {
  // EXPECT_EQ records a mismatch and goes on, so one run reports every failing row. No start
  // position is passed, and the expected columns count from 1.
  for (const ErrorCase& c : kErrors) EXPECT_EQ(ParseToDump(c.text), Expect(c.message, c.line, c.column)) << c.text;
}

TEST(SqlParserErrors, TextsStartingElsewhereAndSpanningLines) {
  EXPECT_EQ(ParseToDump("SELECT a\n  FROM t\n  ORDER BY 'x'", 4, 3),
            Expect("Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'x' in "
                   "SELECT SQL statement",
                   6, 12));
  // Here the error is on the first line, so the start column does count: t has 9 characters before
  // it, and 20 + 9 gives 29. Leading blanks are part of that count.
  EXPECT_EQ(ParseToDump("  DELETE t", 2, 20), Expect("Expected FROM but instead found t in DELETE SQL statement", 2, 29));
  EXPECT_EQ(ParseToDump("UPDATE t\r\n  SET a = 1\r\n  FROM\r\n  u", 1, 1),
            Expect("Expected UPDATE table name but instead found u in UPDATE SQL statement", 4, 3));
  EXPECT_EQ(ParseToDump("SELECT a FROM t x,\n u X", 1, 1),
            Expect("Duplicate table or table correlation name X in SELECT SQL statement", 1, 15));
  // The second line has 23 characters including its leading blank, so the missing parenthesis is
  // reported at column 24, just past the end of the text.
  EXPECT_EQ(ParseToDump("SELECT a FROM\n (t JOIN u ON t.k = u.k", 1, 1), Expect("Missing ) in SELECT SQL statement", 2, 24));
}

}  // namespace
}  // namespace engine::testing
