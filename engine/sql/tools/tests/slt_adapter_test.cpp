// The sqllogictest adapter: script records, printed values, sort modes,
// digests, the dialect rewrites, the runner's counting over a scripted
// fake database, and one script end to end on the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sql/tools/slt_dialect.h"
#include "engine/sql/tools/slt_engine_database.h"
#include "engine/sql/tools/slt_results.h"
#include "engine/sql/tools/slt_runner.h"
#include "engine/sql/tools/slt_script.h"

namespace engine::slt {
namespace {

// One script holds each header form plus two malformed records, and the line numbers expected
// below count from its first line, the comment. Inserting a line into the script shifts all those
// after it.
TEST(SltScript, ReadsEveryRecordForm) {
  const std::string script =
      "# a comment\n"
      "hash-threshold 8\n"
      "\n"
      "statement ok\n"
      "CREATE TABLE t(a INTEGER)\n"
      "\n"
      "skipif sqlite\n"
      "onlyif qvdatfix\n"
      "statement error\n"
      "SELECT *\n"
      "FROM nowhere\n"
      "\n"
      "query ITR rowsort label-7\n"
      "SELECT a, b, c FROM t\n"
      "----\n"
      "1\n"
      "x\n"
      "\n"
      "query I\n"
      "SELECT 1\n"
      "\n"
      "query I sorted\n"
      "SELECT 1\n"
      "\n"
      "statement ok\n"
      "\n"
      "halt\n";
  const std::vector<Record> records = ParseScript(script);
  // Stops the test here on a wrong count, since the checks below index up to records[7].
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].kind, RecordKind::kHashThreshold);
  EXPECT_EQ(records[0].threshold, 8u);
  EXPECT_EQ(records[1].kind, RecordKind::kStatement);
  EXPECT_FALSE(records[1].expect_error);
  EXPECT_EQ(records[1].line, 4u);
  EXPECT_EQ(records[1].sql, "CREATE TABLE t(a INTEGER)");

  const Record& error = records[2];
  EXPECT_EQ(error.kind, RecordKind::kStatement);
  EXPECT_TRUE(error.expect_error);
  EXPECT_EQ(error.line, 9u);
  EXPECT_EQ(error.sql, "SELECT *\nFROM nowhere");
  ASSERT_EQ(error.conditions.size(), 2u);
  EXPECT_FALSE(error.conditions[0].only_if);
  EXPECT_EQ(error.conditions[0].engine, "sqlite");
  // The upper-case spelling checks that names match without regard to case. The engine sqlite is
  // ruled out by the skipif; postgresql passes the skipif and fails the onlyif.
  EXPECT_TRUE(AppliesTo(error, "QVDATFIX"));
  EXPECT_FALSE(AppliesTo(error, "sqlite"));
  EXPECT_FALSE(AppliesTo(error, "postgresql"));

  const Record& query = records[3];
  EXPECT_EQ(query.kind, RecordKind::kQuery);
  EXPECT_EQ(query.types, "ITR");
  EXPECT_EQ(query.sort, SortMode::kRowSort);
  EXPECT_EQ(query.label, "label-7");
  EXPECT_TRUE(query.has_results);
  // Two lines are listed for three type letters: the parser stores expected lines as they stand
  // and does not check their number against the columns.
  EXPECT_EQ(query.expected, (std::vector<std::string>{"1", "x"}));

  EXPECT_EQ(records[4].kind, RecordKind::kQuery);
  EXPECT_EQ(records[4].sort, SortMode::kNoSort);
  // Tells a query without "----" from one with "----" and no lines after it; `expected` is empty
  // in both.
  EXPECT_FALSE(records[4].has_results);

  EXPECT_EQ(records[5].kind, RecordKind::kMalformed);  // unknown sort mode
  EXPECT_EQ(records[5].line, 22u);
  // The blank line right after "statement ok" ends the record before any SQL, and the next record,
  // halt, is still read on its own.
  EXPECT_EQ(records[6].kind, RecordKind::kMalformed);  // no SQL
  EXPECT_EQ(records[7].kind, RecordKind::kHalt);
}

// The second condition ends in a lone "#", the shortest comment that IsCondition accepts. In the
// last record "skipif sqlite extra" is taken as the header itself, so the two lines below it
// become its skipped body and the script yields two records, not three.
TEST(SltScript, ConditionsMayEndInAComment) {
  const std::vector<Record> records =
      ParseScript("onlyif mysql # integer division\nskipif qvdatfix #\nquery I\nSELECT 7 DIV 2\n----\n3\n\n"
                  "skipif sqlite extra\nstatement ok\nSELECT 1\n");
  ASSERT_EQ(records.size(), 2u);
  const Record& query = records[0];
  EXPECT_EQ(query.kind, RecordKind::kQuery);
  EXPECT_EQ(query.line, 3u);
  ASSERT_EQ(query.conditions.size(), 2u);
  EXPECT_TRUE(query.conditions[0].only_if);
  EXPECT_EQ(query.conditions[0].engine, "mysql");
  EXPECT_EQ(query.conditions[1].engine, "qvdatfix");
  // Both conditions rule this engine out: it is not mysql, and the skipif names it.
  EXPECT_FALSE(AppliesTo(query, kEngineName));
  // A word after the engine that starts no comment fits no form.
  EXPECT_EQ(records[1].kind, RecordKind::kMalformed);
}

// To the parser halt is a record like the others, so it reads on to the end of the text; stopping
// there is left to RunScript. The line "more" belongs to the malformed record before it and does
// not form a fourth.
TEST(SltScript, HaltAfterAMalformedRecordStillReads) {
  const std::vector<Record> records = ParseScript("statement ok\n\nhalt\n\nfrobnicate now\nmore\n");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, RecordKind::kMalformed);
  EXPECT_EQ(records[1].kind, RecordKind::kHalt);
  EXPECT_EQ(records[2].kind, RecordKind::kMalformed);
  EXPECT_EQ(records[2].line, 5u);
}

// A file that yields no text for a reason other than being empty is an
// error, never an empty script that passes.
TEST(SltScript, ReadsScriptFilesAndRefusesWhatCannotBeRead) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "slt-read-test";
  // Clears what an interrupted earlier run may have left behind.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string script = "statement ok\r\nSELECT 1\r\n";
  std::ofstream(folder / "a.test", std::ios::binary) << script;
  // Opening the stream is what creates the file; nothing is written to it.
  std::ofstream(folder / "empty.test", std::ios::binary).flush();
  // Starts nonempty so that the comparison with `script` also shows that the old content is
  // replaced, not appended to.
  std::string text = "left over";
  EXPECT_EQ(ReadScriptFile((folder / "a.test").string(), text), "");
  // The "\r\n" line ends come back unchanged, as the file is read in binary mode.
  EXPECT_EQ(text, script);
  EXPECT_EQ(ReadScriptFile((folder / "empty.test").string(), text), "");
  EXPECT_EQ(text, "");
  EXPECT_NE(ReadScriptFile((folder / "missing.test").string(), text), "");
  // A folder can be opened as a file on Linux, so this error comes from the read and not from the
  // open.
  EXPECT_NE(ReadScriptFile(folder.string(), text), "");
  std::filesystem::remove_all(folder);
}

TEST(SltResults, PrintsValuesByTypeLetter) {
  struct Case {
    Value value;
    char letter;
    const char* printed;
  } cases[] = {
      {Value::Null(), 'I', "NULL"},
      {Value::Null(), 'T', "NULL"},
      {Value::Integer(-42), 'I', "-42"},
      {Value::Integer(7), 'R', "7.000"},
      {Value::Integer(7), 'T', "7"},
      {Value::Real(2.71828), 'R', "2.718"},
      {Value::Real(-0.0005), 'R', "-0.001"},
      {Value::Real(-3.99), 'I', "-3"},
      {Value::Real(1e300), 'I', "9223372036854775807"},
      {Value::Real(3.0), 'T', "3.0"},
      {Value::Real(0.25), 'T', "0.25"},
      {Value::Text("12abc"), 'I', "12"},
      {Value::Text("2.5"), 'R', "2.500"},
      {Value::Text(""), 'T', "(empty)"},
      {Value::Text("a\tb\x80"), 'T', "a@b@"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatValue(c.value, c.letter), c.printed) << c.printed;
}

// With two columns the values form the rows (b, 2), (a, 10) and (b, 1). Row sort moves whole rows
// and settles the tie on "b" by the second column. Value sort ignores rows and compares as text,
// which puts "10" before "2".
TEST(SltResults, SortModes) {
  const std::vector<std::string> values = {"b", "2", "a", "10", "b", "1"};
  std::vector<std::string> rows = values;
  SortValues(rows, 2, SortMode::kRowSort);
  EXPECT_EQ(rows, (std::vector<std::string>{"a", "10", "b", "1", "b", "2"}));
  std::vector<std::string> each = values;
  SortValues(each, 2, SortMode::kValueSort);
  EXPECT_EQ(each, (std::vector<std::string>{"1", "10", "2", "a", "b", "b"}));
  std::vector<std::string> kept = values;
  SortValues(kept, 2, SortMode::kNoSort);
  EXPECT_EQ(kept, values);
}

// ResultLines replaces the values by one digest line when their number exceeds the threshold:
// three values stay listed at 3, turn into a digest at 2, and 0 sets no limit. ResultMatches takes
// no threshold; it goes by the form of the expected lines, so a script may list values or give a
// digest.
TEST(SltResults, LongResultsCompareByDigest) {
  EXPECT_EQ(HashValues({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HashValues({"1", "2"}), "6ddb4095eb719e2a9f0a3f95677d24e0");
  const std::vector<std::string> abc = {"a", "b", "c"};
  EXPECT_EQ(ResultLines(abc, 3), abc);
  EXPECT_EQ(ResultLines(abc, 0), abc);
  EXPECT_EQ(ResultLines(abc, 2), (std::vector<std::string>{"3 values hashing to 40c53c58fdafacc83cfff6ee3d2f6d69"}));
  EXPECT_TRUE(ResultMatches({"3 values hashing to 40c53c58fdafacc83cfff6ee3d2f6d69"}, abc, 1));
  // The digest differs in its last digit here, and the count differs in the next check; both parts
  // must agree.
  EXPECT_FALSE(ResultMatches({"3 values hashing to 40c53c58fdafacc83cfff6ee3d2f6d6a"}, abc, 1));
  EXPECT_FALSE(ResultMatches({"2 values hashing to 40c53c58fdafacc83cfff6ee3d2f6d69"}, abc, 1));
  EXPECT_TRUE(ResultMatches(abc, abc, 1));
  // One row per line, values separated by spaces.
  EXPECT_TRUE(ResultMatches({"1 a", "2 b"}, {"1", "a", "2", "b"}, 2));
  EXPECT_FALSE(ResultMatches({"1 a", "2 c"}, {"1", "a", "2", "b"}, 2));
  // Fewer expected lines than values is a mismatch, even though the first one agrees.
  EXPECT_FALSE(ResultMatches({"a"}, abc, 1));
}

// Checks both what is rewritten and what must be left alone. TEXT becomes VARCHAR(64) as a column
// type, but a column named text, quoted or not, keeps its name. String literals and bracketed
// names pass through untouched, including a literal with a doubled quote. LIMIT is matched as a
// whole word, so "limited" survives, and its count stays in place after TOP.
TEST(SltDialect, Rewrites) {
  struct Case {
    const char* sqlite;
    const char* ours;
  } cases[] = {
      {"CREATE TABLE t(a INTEGER, b TEXT, text TEXT)", "CREATE TABLE t(a INTEGER, b VARCHAR(64), text VARCHAR(64))"},
      {"create table t (\"text\" text primary key)", "create table t (\"text\" VARCHAR(64) primary key)"},
      {"SELECT text FROM t WHERE a != 3 ORDER BY a limit 5", "SELECT text FROM t WHERE a <> 3 ORDER BY a TOP 5"},
      {"SELECT 'a != b LIMIT TEXT' FROM t WHERE [x!=y] = 'it''s != '", "SELECT 'a != b LIMIT TEXT' FROM t WHERE [x!=y] = 'it''s != '"},
      {"INSERT INTO t VALUES('TEXT', 1)", "INSERT INTO t VALUES('TEXT', 1)"},
      {"SELECT limited, textual FROM t", "SELECT limited, textual FROM t"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteStatement(c.sqlite), c.ours);
}

// Answers statements and queries from tables of SQL texts.
class ScriptedDatabase : public Database {
 public:
  // An SQL text without an entry in `errors` succeeds, so a test lists just the statements that
  // should fail.
  std::string Execute(const std::string& sql) override {
    executed.push_back(sql);
    const auto it = errors.find(sql);
    return it == errors.end() ? "" : it->second;
  }
  // The reverse of Execute: a query without an entry in `results` fails, and then `values` and
  // `columns` are left as they were.
  std::string Query(const std::string& sql, std::vector<Value>& values, size_t& columns) override {
    executed.push_back(sql);
    const auto it = results.find(sql);
    if (it == results.end()) return "no such query";
    values = it->second.first;
    columns = it->second.second;
    return "";
  }
  std::map<std::string, std::string> errors;
  // Per SQL text, the values row after row and the number of columns that cuts them into rows.
  std::map<std::string, std::pair<std::vector<Value>, size_t>> results;
  // Statements and queries in the order they arrived, failed ones included, so a test can tell a
  // skipped record from one that ran.
  std::vector<std::string> executed;
};

// Each record in the script is marked with its outcome, and the marks add up to 5 passed, 7 failed
// and 2 skipped. The hash-threshold and halt records enter none of the three counts. Line numbers
// in the marks are those of the record headers, which the log must repeat.
TEST(SltRunner, CountsPassedFailedAndSkippedRecords) {
  ScriptedDatabase db;
  db.errors["BAD"] = "error 1";
  // The rows are stored as (2, b), (1, a), the reverse of the listed result, so the same expected
  // lines match under rowsort and fail under nosort.
  db.results["Q1"] = {{Value::Integer(2), Value::Text("b"), Value::Integer(1), Value::Text("a")}, 2};
  // Q2 and Q3 return the same values in opposite order: equal after valuesort, different under
  // nosort. The label checks in the script rest on this.
  db.results["Q2"] = {{Value::Integer(1), Value::Integer(2), Value::Integer(3)}, 1};
  db.results["Q3"] = {{Value::Integer(3), Value::Integer(2), Value::Integer(1)}, 1};
  const std::string script =
      "hash-threshold 2\n\n"
      "statement ok\nGOOD\n\n"                      // passes
      "statement error\nBAD\n\n"                    // passes
      "statement ok\nBAD\n\n"                       // fails (line 9)
      "statement error\nGOOD\n\n"                   // fails (line 12)
      "query IT rowsort\nQ1\n----\n1\na\n2\nb\n\n"  // passes: listed values, though over the threshold
      "query IT nosort\nQ1\n----\n1\na\n2\nb\n\n"   // fails (line 23): the order is kept
      "query I\nQ1\n----\n1\n\n"                    // fails: two columns
      "query I nosort lab\nQ2\n----\n3 values hashing to 6ddb4095eb719e2a9f0a3f95677d24e0\n\n"  // fails: digest
      "query I valuesort lab\nQ3\n\n"               // passes: a failed record set no label
      "onlyif sqlite\nstatement ok\nBAD\n\n"        // skipped
      "skipif qvdatfix\nquery I\nNOPE\n----\n\n"    // skipped
      "query I nosort lab2\nQ2\n\n"                 // passes
      "query I nosort lab2\nQ3\n\n"                 // fails: 3 2 1 is not 1 2 3
      "query I\nNOPE\n----\n\n"                     // fails: the query's error
      "skipif sqlite\nhalt\n\n"
      "statement ok\nBAD\n";                        // never runs
  std::ostringstream log;
  const Outcome outcome = RunScript(script, "s.test", db, log);
  EXPECT_EQ(outcome.passed, 5u);
  EXPECT_EQ(outcome.failed, 7u);
  EXPECT_EQ(outcome.skipped, 2u);
  const std::string text = log.str();
  // Fragments of the messages, not whole lines, so other wording in the log may change freely. The
  // last one shows that a result over the threshold is logged in its digest form.
  for (const char* expected : {"s.test:9: statement failed: error 1", "s.test:12: statement succeeded",
                               "s.test:23: wrong result", "2 columns, 1 type letters", "(label lab2)",
                               "query failed: no such query", "    3 values hashing to"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The two runs are the "statement error" and the "statement ok" near the top. The copy under
  // "onlyif sqlite" and the one after halt must not reach the database.
  EXPECT_EQ(std::count(db.executed.begin(), db.executed.end(), "BAD"), 2);
}

// Runs the whole path on a real database, with a script that needs the dialect rewrites for TEXT,
// != and LIMIT. In the first query n != 12 drops pk 2 and the descending order leaves 3, then 1.
// In the second the limit picks pk 1 and 2, giving (40, 1) and (12, 2), which rowsort turns
// around.
TEST(SltRunner, ScriptOnTheEngine) {
  // Declared before `db`, which is built on it, so that it is destroyed after it.
  EngineHost host;
  EngineDatabase db(host);
  const std::string script =
      "statement ok\n"
      "CREATE TABLE t(pk INTEGER PRIMARY KEY, n INTEGER, f FLOAT, s TEXT)\n\n"
      "statement ok\n"
      "INSERT INTO t VALUES(3, -7, 2.5, 'c')\n\n"
      "statement ok\n"
      "INSERT INTO t VALUES(1, 40, 0.125, 'a b')\n\n"
      "statement ok\n"
      "INSERT INTO t VALUES(2, 12, 10, 'b')\n\n"
      "statement error\n"
      "INSERT INTO t VALUES(2, 0, 0, 'dup')\n\n"
      "statement error\n"
      "SELECT * FROM missing\n\n"
      "query IIRT nosort\n"
      "SELECT pk, n, f, s FROM t WHERE n != 12 ORDER BY pk DESC\n"
      "----\n"
      "3\n-7\n2.500\nc\n1\n40\n0.125\na b\n\n"
      "query II rowsort\n"
      "SELECT n, pk FROM t ORDER BY pk LIMIT 2\n"
      "----\n"
      "12\n2\n40\n1\n\n";
  std::ostringstream log;
  const Outcome outcome = RunScript(script, "engine.test", db, log);
  EXPECT_EQ(outcome.failed, 0u) << log.str();
  // Four statements that succeed, two that must fail and two queries; checking the count shows
  // that none was skipped.
  EXPECT_EQ(outcome.passed, 8u);
}

}  // namespace
}  // namespace engine::slt
