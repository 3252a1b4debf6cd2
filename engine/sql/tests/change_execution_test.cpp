// UPDATE and INSERT end to end on a database directory: against SQLite
// running the same rows and statements, strings at and past their
// column's width, BLOB and memo columns, defaults, autoincrement values and
// parameters, the type-mismatch error, an index scan whose key the UPDATE
// moves, and the implicit transaction of UPDATE and INSERT ... SELECT.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "engine/storage/data_session.h"

namespace engine::testing {
namespace {

using TableRows = std::vector<std::string>;

class ChangeRun : public PrepareTest {
 protected:
  std::string Run(const std::string& sql) {
    TQueryStatement statement(*directory_);
    if (abort_at_ >= 0) {
      statement.SetQueryProgressCallback(this, [](void* data, uint16_t percent, uint8_t& abort) {
        auto* self = static_cast<ChangeRun*>(data);
        self->reports_.push_back(percent);
        if (self->abort_at_ > 0 && percent >= self->abort_at_) abort = 1;
      });
    }
    return ExecuteStatement(statement, sql, rows_);
  }

  // Every record of `table` in natural order, its fields joined by "|":
  // NULL, numbers in decimal, text as it is, a BLOB as "<" bytes ">".
  TableRows Dump(const std::string& table, bool sorted = true) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    TableRows rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row;
      for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
        const TFieldDefinition& definition = cursor.GetFieldDesc(field).Definition;
        if (field > 1) row += '|';
        bool null = false;
        std::vector<uint8_t> value(definition.PhysicalSize() + 8, 0);
        cursor.GetFieldData(field, record.data(), null, value.data());
        if (null) {
          row += "NULL";
          continue;
        }
        switch (definition.DataType()) {
          case 1: row += reinterpret_cast<const char*>(value.data()); break;
          case 3: {
            cursor.OpenBlob(field, record.data(), false, 0, false);
            std::string bytes(cursor.GetBlobSize(field, record.data()), '\0');
            if (!bytes.empty()) cursor.GetBlob(field, record.data(), 0, static_cast<uint32_t>(bytes.size()), bytes.data());
            cursor.FreeBlob(field, record.data(), false);
            row += "<" + bytes + ">";
            break;
          }
          case 6: {
            int32_t v = 0;
            std::memcpy(&v, value.data(), 4);
            row += std::to_string(v);
            break;
          }
          default: row += "?"; break;
        }
      }
      rows.push_back(row);
    }
    cursor.CloseCursor(false);
    if (sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }

  int32_t rows_ = -1;
  int abort_at_ = -1;  // -1: no callback, 0: never abort
  std::vector<uint16_t> reports_;
};

class SqliteTables {
 public:
  SqliteTables() { sqlite3_open(":memory:", &db_); }
  ~SqliteTables() { sqlite3_close(db_); }
  int Changes() { return sqlite3_changes(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }
  // The rows in the table's order (rowid) unless `sorted`.
  TableRows Dump(const std::string& table, bool sorted = true) {
    TableRows rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db_, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(select); ++i) {
        if (i > 0) row += '|';
        const unsigned char* text = sqlite3_column_text(select, i);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(select);
    if (sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A run of statements on both engines over the same rows; the tables are
// compared after each. The statements keep to what both read alike: no
// NULL that a comparison sees, no '', values evaluated before the columns
// they read are set, joins of at most one match.
TEST_F(ChangeRun, StatementsAgainstSqlite) {
  SqliteTables lite;
  for (const char* table : {"t", "u"}) {
    ASSERT_EQ(Run(std::string("CREATE TABLE ") + table + " (id INTEGER, a INTEGER, b INTEGER, s VARCHAR(20))"), "");
    lite.Exec(std::string("CREATE TABLE ") + table + " (id INTEGER, a INTEGER, b INTEGER, s TEXT)");
  }
  for (int id = 1; id <= 12; ++id) {
    const std::string t = "(" + std::to_string(id) + ", " + std::to_string(id * 7 % 10) + ", " +
                          std::to_string(id % 4) + ", 'r" + std::to_string(id) + "')";
    for (const char* table : {"t", "u"}) {
      ASSERT_EQ(Run(std::string("INSERT INTO ") + table + " (id, a, b, s) VALUES " + t), "");
      lite.Exec(std::string("INSERT INTO ") + table + " (id, a, b, s) VALUES " + t);
    }
  }
  struct Case {
    const char* ours;
    const char* theirs;  // null: the same text
  } cases[] = {
      {"UPDATE t SET a = a + 1 WHERE b > 1", nullptr},
      {"UPDATE t SET s = 'x' || s, b = 9 WHERE id BETWEEN 2 AND 5 OR a IN (0, 3)", nullptr},
      {"UPDATE t SET a = b * 2 + id WHERE s LIKE 'xr%'", nullptr},
      {"UPDATE t SET a = 100 WHERE id IN (SELECT id FROM u WHERE b = 0)", nullptr},
      {"UPDATE t SET a = u.a + 1000, s = u.s FROM t JOIN u ON u.id = t.id WHERE u.b = 1",
       "UPDATE t SET a = u.a + 1000, s = u.s FROM u WHERE u.id = t.id AND u.b = 1"},
      {"UPDATE t SET b = 5 WHERE 1 = 0", nullptr},
      {"INSERT INTO t (id, a, b, s) VALUES (100, 1, 2, 'new')", nullptr},
      {"INSERT INTO t (s, id) VALUES ('only', 101)", nullptr},
      {"INSERT INTO t SELECT id + 200, a, b, s FROM u WHERE a > 4", nullptr},
      {"INSERT INTO t (id, a, s) SELECT id + 300, a * 2, s FROM t WHERE b = 9", nullptr},
      {"INSERT INTO t (id, s) SELECT u.id + 400, t.s FROM u JOIN t ON t.id = u.id WHERE u.id < 4",
       "INSERT INTO t (id, s) SELECT u.id + 400, t.s FROM u JOIN t ON t.id = u.id WHERE u.id < 4"},
      {"INSERT INTO t SELECT id + 500, a, b, s FROM t WHERE id > 300 AND id < 1000", nullptr},
      {"UPDATE t SET s = NULL WHERE id > 400", nullptr},
  };
  for (const Case& c : cases) {
    rows_ = -1;
    ASSERT_EQ(Run(c.ours), "") << c.ours;
    lite.Exec(c.theirs != nullptr ? c.theirs : c.ours);
    EXPECT_EQ(rows_, lite.Changes()) << c.ours;
    ASSERT_EQ(Dump("t"), lite.Dump("t")) << c.ours;
    ASSERT_EQ(Dump("u"), lite.Dump("u")) << c.ours;
  }
}

// Strings are stored whole up to their column's width and cut there,
// however long (never a fixed number of bytes); BLOB and memo columns take
// a value's bytes without a terminator; NULL clears either.
TEST_F(ChangeRun, StringsAndBlobsAtAndPastTheirWidth) {
  ASSERT_EQ(Run("CREATE TABLE w (id INTEGER, s VARCHAR(512), c CHAR(5), m MEMO)"), "");
  ASSERT_EQ(Run("CREATE TABLE v (id INTEGER, s VARCHAR(512), c CHAR(5), m MEMO)"), "");
  const std::string at512(512, 'q');
  const std::string long950 = std::string(512, 'p') + std::string(438, 'z');
  struct Case {
    std::string sql;
    std::string row1;  // w's row with id 1 afterwards
  } cases[] = {
      {"INSERT INTO w (id, s, c, m) VALUES (1, '" + at512 + "', 'abcde', 'memo text')",
       "1|" + at512 + "|abcde|<memo text>"},
      {"UPDATE w SET s = '" + long950 + "', c = 'abcdefgh'", "1|" + std::string(512, 'p') + "|abcde|<memo text>"},
      {"UPDATE w SET s = 'short', c = 'ab', m = s || '!'", "1|short|ab|<short!>"},
      {"UPDATE w SET m = NULL", "1|short|ab|NULL"},
      {"UPDATE w SET m = '" + long950 + "', s = m", "1|" + std::string(512, 'p') + "|ab|<" + long950 + ">"},
      {"UPDATE w SET c = NULL, s = NULL", "1|NULL|NULL|<" + long950 + ">"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.sql), "") << c.sql.substr(0, 60);
    EXPECT_EQ(Dump("w"), TableRows{c.row1}) << c.sql.substr(0, 60);
  }
  // INSERT ... SELECT copies the memo and the long string whole.
  ASSERT_EQ(Run("UPDATE w SET s = '" + at512 + "'"), "");
  ASSERT_EQ(Run("INSERT INTO v SELECT id + 1, s, c, m FROM w"), "");
  EXPECT_EQ(Dump("v"), TableRows{"2|" + at512 + "|NULL|<" + long950 + ">"});
}

// Defaults and NULL flags of a new record, autoincrement values, and
// parameters given anew at each execution.
TEST_F(ChangeRun, DefaultsAutoIncAndParameters) {
  ASSERT_EQ(Run("CREATE TABLE ai (id AUTOINC, n INTEGER, s VARCHAR(10) DEFAULT 'none')"), "");
  for (const char* sql : {"INSERT INTO ai (n) VALUES (10)", "INSERT INTO ai (n, s) VALUES (20, NULL)",
                          "INSERT INTO ai (s) VALUES ('given')", "INSERT INTO ai (n) VALUES (LASTAUTOINC('ai'))",
                          "UPDATE ai SET n = LASTAUTOINC('ai') * 100 + n WHERE id = 4"}) {
    ASSERT_EQ(Run(sql), "") << sql;
  }
  EXPECT_EQ(Dump("ai", false), (TableRows{"1|10|none", "2|20|NULL", "3|NULL|given", "4|403|none"}));

  TQueryStatement insert(*directory_);
  insert.Prepare("INSERT INTO ai (n, s) VALUES (? + 1, ?)");
  TQueryStatement update(*directory_);
  update.Prepare("UPDATE ai SET n = n + ?, s = ? WHERE id = ?");
  struct Case {
    int32_t number;
    const char* text;  // null: NULL
    int32_t id;
  } cases[] = {{5, "five", 1}, {-7, nullptr, 3}, {1000, "k", 5}};
  for (const Case& c : cases) {
    std::vector<uint8_t> record(5 + 1 + 11 + 5, 0);
    record[0] = 1;
    std::memcpy(&record[1], &c.number, 4);
    record[5] = c.text != nullptr ? 1 : 0;
    if (c.text != nullptr) std::memcpy(&record[6], c.text, std::strlen(c.text));
    record[17] = 1;
    std::memcpy(&record[18], &c.id, 4);
    std::vector<TCustomFunctionParamDesc> descs(3);
    descs[0] = {1, "", kTypeInteger, 0, 4, 0, 0};
    descs[1] = {2, "", kTypeString, 0, 11, 0, 5};
    descs[2] = {3, "", kTypeInteger, 0, 4, 0, 17};
    TDataCursor* result = nullptr;
    std::string plan;
    ASSERT_NO_THROW(insert.Execute(result, std::span(descs).first(2), record, {}, false, plan));
    EXPECT_EQ(insert.RowsAffected(), 1);
    ASSERT_NO_THROW(update.Execute(result, descs, record, {}, false, plan));
    EXPECT_EQ(update.RowsAffected(), 1);
  }
  EXPECT_EQ(Dump("ai", false), (TableRows{"1|15|five", "2|20|NULL", "3|NULL|NULL", "4|403|none", "5|1006|k",
                                          "6|-6|NULL", "7|1001|k"}));
}

// A value that does not convert to its column's type raises the
// type-mismatch error naming column, value and statement; nothing is
// appended or changed, and the record is not left locked.
TEST_F(ChangeRun, TypeMismatchChangesNothing) {
  ASSERT_EQ(Run("CREATE TABLE d (id INTEGER, day DATE)"), "");
  ASSERT_EQ(Run("INSERT INTO d (id, day) VALUES (1, '2024-05-06')"), "");
  const TableRows before = Dump("d");
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO d (id, day) VALUES (2, ?)",
       "Type mismatch between column day and value ? in INSERT statement"},
      {"UPDATE d SET id = 7, day = ?",
       "Type mismatch between column day and value ? in UPDATE statement"},
  };
  for (const Case& c : cases) {
    TQueryStatement statement(*directory_);
    statement.Prepare(c.sql);
    std::vector<uint8_t> record(1 + 12, 0);
    record[0] = 1;
    std::memcpy(&record[1], "not a date", 10);
    std::vector<TCustomFunctionParamDesc> descs(1);
    descs[0] = {1, "", kTypeString, 0, 12, 0, 0};
    TDataCursor* result = nullptr;
    std::string plan;
    try {
      statement.Execute(result, descs, record, {}, false, plan);
      ADD_FAILURE() << c.sql << " ran";
    } catch (const EDUVEZEEngineError& e) {
      EXPECT_EQ(e.ErrorCode, 11950) << c.sql;
      EXPECT_NE(e.ContextMessage.find(c.message), std::string::npos) << e.ContextMessage;
    }
    EXPECT_EQ(Dump("d"), before) << c.sql;
    EXPECT_FALSE(directory_->InTransaction) << c.sql;
  }
  ASSERT_EQ(Run("UPDATE d SET id = 3"), "");
  EXPECT_EQ(Dump("d"), TableRows{"3|?"});
}

// A number outside its integer column's range (a literal, another
// column, a float cut toward zero) refuses the
// statement with a message naming the value, the column and its range;
// nothing is stored, and the limits themselves are stored as given.
TEST_F(ChangeRun, ValuesPastAnIntegerWidthChangeNothing) {
  ASSERT_EQ(Run("CREATE TABLE w (id INTEGER, sm SMALLINT, wd WORD, i INTEGER, l LARGEINT, f FLOAT)"), "");
  ASSERT_EQ(Run("INSERT INTO w VALUES (1, 32767, 65535, 2147483647, 1000000000000, 2147483648.5)"), "");
  ASSERT_EQ(Run("INSERT INTO w VALUES (2, -32768, 0, -2147483648, -9223372036854775807, -1e300)"), "");
  const TableRows before = Dump("w");
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO w VALUES (3, 0, 0, 3000000000, 0, 0)",
       "Value 3000000000 is out of range for column i (INTEGER, -2147483648 to 2147483647) in INSERT statement"},
      {"INSERT INTO w VALUES (3, 70000, 0, 0, 0, 0)",
       "Value 70000 is out of range for column sm (SMALLINT, -32768 to 32767) in INSERT statement"},
      {"INSERT INTO w VALUES (3, 0, -1, 0, 0, 0)",
       "Value -1 is out of range for column wd (WORD, 0 to 65535) in INSERT statement"},
      {"UPDATE w SET i = l", "Value 1000000000000 is out of range for column i"},
      {"UPDATE w SET sm = wd WHERE id = 1", "Value 65535 is out of range for column sm (SMALLINT"},
      {"UPDATE w SET i = f WHERE id = 1", "Value 2147483648.5 is out of range for column i"},
      {"UPDATE w SET l = f WHERE id = 2",
       "Value -1e+300 is out of range for column l (LARGEINT, -9223372036854775808 to 9223372036854775807) in "
       "UPDATE statement"},
      {"INSERT INTO w (id, sm, wd, i, l) SELECT id + 10, sm, sm, i, l FROM w",
       "Value -32768 is out of range for column wd (WORD, 0 to 65535) in INSERT statement"},
  };
  for (const Case& c : cases) {
    const std::string error = Run(c.sql);
    EXPECT_EQ(error.rfind("!11950 ", 0), 0u) << c.sql << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.sql << ": " << error;
    EXPECT_EQ(Dump("w"), before) << c.sql;
    EXPECT_FALSE(directory_->InTransaction) << c.sql;
  }
  ASSERT_EQ(Run("UPDATE w SET wd = sm, f = 2147483647.75 WHERE id = 1"), "");
  ASSERT_EQ(Run("UPDATE w SET i = f WHERE id = 1"), "");
  EXPECT_EQ(Dump("w").front().rfind("1|?|?|2147483647|", 0), 0u) << Dump("w").front();  // Dump shows integers only
}

// Scanning by an index on the column it changes, the UPDATE meets each
// record once: neither again at its new key nor skipping the records
// between its old and new key.
TEST_F(ChangeRun, IndexScanOverTheChangedKeyMeetsEachRecordOnce) {
  ASSERT_EQ(Run("CREATE TABLE k (id INTEGER, k INTEGER)"), "");
  ASSERT_EQ(Run("CREATE INDEX ByK ON k (k)"), "");
  struct Case {
    const char* sql;
    int scale, delta;  // k becomes scale * k + delta
  } cases[] = {
      {"UPDATE k SET k = k + 10 WHERE k <= 60", 1, 10},
      {"UPDATE k SET k = k - 3", 1, -3},
      {"UPDATE k SET k = k + 1", 1, 1},
      {"UPDATE k SET k = k + 100", 1, 100},
      {"UPDATE k SET k = 0 - k", -1, 0},
  };
  for (const Case& c : cases) {
    Run("EMPTY TABLE k");
    for (int i = 1; i <= 50; ++i) {
      ASSERT_EQ(Run("INSERT INTO k (id, k) VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")"), "");
    }
    TQueryStatement statement(*directory_);
    statement.Prepare(c.sql);
    statement.Block()->FirstSourceTable()->Cursor->SetIndexName("ByK");
    TDataCursor* result = nullptr;
    std::string plan;
    ASSERT_NO_THROW(statement.Execute(result, {}, {}, {}, false, plan)) << c.sql;
    EXPECT_EQ(statement.RowsAffected(), 50) << c.sql;
    TableRows expected;
    for (int i = 1; i <= 50; ++i) expected.push_back(std::to_string(i) + "|" + std::to_string(c.scale * i + c.delta));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Dump("k"), expected) << c.sql;
  }
}

// The same over an index of several pages, ascending and descending: a
// record whose new key lies ahead of the scan is met again there and must
// not be updated again; joined or not (one joined row per record).
TEST_F(ChangeRun, IndexScanOverManyPagesUpdatesEachRecordOnce) {
  constexpr int32_t kRows = 1000;
  ASSERT_EQ(Run("CREATE TABLE j (id INTEGER)"), "");
  {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("j");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    const int32_t one = 1;
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(1, record.data(), &one, false);
    cursor.AppendRecord(record.data());
    cursor.CloseCursor(false);
  }
  struct Case {
    const char* index;
    const char* sql;
    int delta;
  } cases[] = {
      {"CREATE INDEX ByK ON k (k)", "UPDATE k SET k = k + 10", 10},
      {"CREATE INDEX ByK ON k (k)", "UPDATE k SET k = k + 1 FROM k JOIN j ON j.id = k.c", 1},
      {"CREATE INDEX ByK ON k (k DESC)", "UPDATE k SET k = k - 10", -10},
      {"CREATE INDEX ByK ON k (k DESC)", "UPDATE k SET k = k - 1 FROM k JOIN j ON j.id = k.c", -1},
  };
  for (const Case& c : cases) {
    Run("DROP TABLE k");
    ASSERT_EQ(Run("CREATE TABLE k (id INTEGER, k INTEGER, c INTEGER)"), "");
    ASSERT_EQ(Run(c.index), "");
    // One transaction: one commit for the rows, not one per row.
    directory_->StartTransaction(false);
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("k");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t i = 1; i <= kRows; ++i) {
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &i, false);
      cursor.SetFieldData(2, record.data(), &i, false);
      const int32_t one = 1;
      cursor.SetFieldData(3, record.data(), &one, false);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
    directory_->Commit(false, true, false);
    TQueryStatement statement(*directory_);
    statement.Prepare(c.sql);
    statement.Block()->FirstSourceTable()->Cursor->SetIndexName("ByK");
    TDataCursor* result = nullptr;
    std::string plan;
    ASSERT_NO_THROW(statement.Execute(result, {}, {}, {}, false, plan)) << c.sql;
    EXPECT_EQ(statement.RowsAffected(), kRows) << c.index << ": " << c.sql;
    TableRows expected;
    for (int i = 1; i <= kRows; ++i) expected.push_back(std::to_string(i) + "|" + std::to_string(i + c.delta) + "|1");
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(Dump("k") == expected) << c.index << ": " << c.sql;
  }
}

// The WHERE range of an UPDATE on an index of the column it changes
// becomes the target's filter. Keys moved up past the range, down below
// it and within it, the target read in natural order or by that index
// (with and without the filter's sorted key list), a join restricting the
// rows (one match each): every row of the range changes once, no other.
TEST_F(ChangeRun, UpdateMovingKeysOfItsFilteredRangeAgainstSqlite) {
  SqliteTables lite;
  ASSERT_EQ(Run("CREATE TABLE seed (id INTEGER, k INTEGER, c INTEGER)"), "");
  ASSERT_EQ(Run("CREATE TABLE j (id INTEGER, flag INTEGER)"), "");
  lite.Exec("CREATE TABLE seed (id INTEGER, k INTEGER, c INTEGER)");
  lite.Exec("CREATE TABLE j (id INTEGER, flag INTEGER)");
  {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("seed");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    std::string values;
    for (int32_t id = 1; id <= 600; ++id) {
      const int32_t k = id * 7 % 601, c = id % 10;
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &id, false);
      cursor.SetFieldData(2, record.data(), &k, false);
      cursor.SetFieldData(3, record.data(), &c, false);
      cursor.AppendRecord(record.data());
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + std::to_string(k) + ", " +
                std::to_string(c) + ")";
    }
    cursor.CloseCursor(false);
    lite.Exec("INSERT INTO seed VALUES " + values);
  }
  for (int id = 0; id < 10; ++id) {
    const std::string row = "(" + std::to_string(id) + ", " + std::to_string(id % 2) + ")";
    ASSERT_EQ(Run("INSERT INTO j (id, flag) VALUES " + row), "");
    lite.Exec("INSERT INTO j (id, flag) VALUES " + row);
  }
  struct Case {
    const char* ours;
    const char* theirs;  // null: the same text
  } cases[] = {
      {"UPDATE k SET k = k + 1000 WHERE k < 200", nullptr},
      {"UPDATE k SET k = k + 5 WHERE k BETWEEN 100 AND 400", nullptr},
      {"UPDATE k SET k = k - 5 WHERE k BETWEEN 100 AND 400", nullptr},
      {"UPDATE k SET k = k - 1000 WHERE k >= 300", nullptr},
      {"UPDATE k SET k = 0 - k WHERE k > 50 AND k <= 500", nullptr},
      {"UPDATE k SET k = k + 3 WHERE k IN (10, 11, 12, 13, 14, 500)", nullptr},
      {"UPDATE k SET k = k + 50 FROM k JOIN j ON j.id = k.c WHERE j.flag = 1 AND k.k BETWEEN 100 AND 300",
       "UPDATE k SET k = k + 50 FROM j WHERE j.id = k.c AND j.flag = 1 AND k.k BETWEEN 100 AND 300"},
      {"UPDATE k SET k = k - 7, c = c + 1 FROM k JOIN j ON j.id = k.c WHERE j.flag = 0 AND k.k > 200",
       "UPDATE k SET k = k - 7, c = c + 1 FROM j WHERE j.id = k.c AND j.flag = 0 AND k.k > 200"},
  };
  struct Order {
    const char* index;  // "": natural order
    int key_list;       // the filter's sorted key list: -1 the engine's choice, 0 never, 1 always
  } orders[] = {{"", -1}, {"ByK", 0}, {"ByK", 1}};
  for (const Case& c : cases) {
    for (const Order& order : orders) {
      const std::string label = std::string(c.ours) + " [" + order.index + " " + std::to_string(order.key_list) + "]";
      Run("DROP TABLE IF EXISTS k");
      ASSERT_EQ(Run("CREATE TABLE k (id INTEGER, k INTEGER, c INTEGER)"), "");
      ASSERT_EQ(Run("CREATE INDEX ByK ON k (k)"), "");
      ASSERT_EQ(Run("INSERT INTO k SELECT id, k, c FROM seed"), "");
      lite.Exec("DROP TABLE IF EXISTS k");
      lite.Exec("CREATE TABLE k (id INTEGER, k INTEGER, c INTEGER)");
      lite.Exec("INSERT INTO k SELECT id, k, c FROM seed");
      TQueryStatement statement(*directory_);
      statement.Prepare(c.ours);
      TDataCursor& target = *statement.Block()->FirstSourceTable()->Cursor;
      if (*order.index != 0) target.SetIndexName(order.index);
      target.FilterState().ForceKeyList = order.key_list;
      TDataCursor* result = nullptr;
      std::string plan;
      ASSERT_NO_THROW(statement.Execute(result, {}, {}, {}, false, plan)) << label;
      lite.Exec(c.theirs != nullptr ? c.theirs : c.ours);
      EXPECT_EQ(statement.RowsAffected(), lite.Changes()) << label;
      ASSERT_EQ(Dump("k"), lite.Dump("k")) << label;
    }
  }
}

// A row that fails part way (a duplicate key) rolls back the rows since
// the last intermediate commit: the table stays at that commit, no
// transaction is left open and no record locked (the next statement
// changes every row).
TEST_F(ChangeRun, FailurePartWayKeepsTheLastCommit) {
  ASSERT_EQ(Run("CREATE TABLE w (id INTEGER, v INTEGER)"), "");
  for (const char* sql : {"INSERT INTO w (id, v) VALUES (1, 41)", "INSERT INTO w (id, v) VALUES (2, 43)",
                          "INSERT INTO w (id, v) VALUES (3, 45)", "INSERT INTO w (id, v) VALUES (4, 42)"}) {
    ASSERT_EQ(Run(sql), "") << sql;
  }
  struct Case {
    const char* sql;
    TableRows after;
  } cases[] = {
      // 50 + 11 meets 61 on the fifth row; rows 1-3 were committed.
      {"UPDATE u SET v = v + 11 COMMIT INTERVAL 3", {"1|21", "2|31", "3|41", "4|40", "5|50", "6|61"}},
      // 42 + 8 meets 50 on the fourth row; rows 1-2 were committed.
      {"INSERT INTO u SELECT id + 10, v + 8 FROM w COMMIT INTERVAL 2",
       {"11|49", "12|51", "1|10", "2|20", "3|30", "4|40", "5|50", "6|61"}},
  };
  for (const Case& c : cases) {
    Run("DROP TABLE u");
    ASSERT_EQ(Run("CREATE TABLE u (id INTEGER, v INTEGER)"), "");
    ASSERT_EQ(Run("CREATE UNIQUE INDEX ByV ON u (v)"), "");
    for (int id = 1; id <= 6; ++id) {
      const int v = id == 6 ? 61 : id * 10;
      ASSERT_EQ(Run("INSERT INTO u (id, v) VALUES (" + std::to_string(id) + ", " + std::to_string(v) + ")"), "");
    }
    EXPECT_EQ(Run(c.sql).substr(0, 5), "!9729") << c.sql;
    EXPECT_FALSE(directory_->InTransaction) << c.sql;
    EXPECT_EQ(Dump("u"), c.after) << c.sql;
    ASSERT_EQ(Run("UPDATE u SET v = v + 1000"), "") << c.sql;
    EXPECT_EQ(rows_, static_cast<int32_t>(c.after.size())) << c.sql;
  }
}

// A joined UPDATE applies every row of the join: a target record matching
// several joined rows is updated once per match, each time over the value
// the match before left; one without a match is not updated. The same
// holds when the records are chosen in a pass of their own (a sub-query
// over the target that reads the row, true for every row).
TEST_F(ChangeRun, JoinedUpdateAppliesEveryMatch) {
  for (const char* sql : {"UPDATE t SET a = a * 10 + u.d FROM t JOIN u ON u.id = t.id",
                          "UPDATE t SET a = a * 10 + u.d FROM t JOIN u ON u.id = t.id "
                          "WHERE t.a NOT IN (SELECT x.a FROM t x WHERE x.id = t.id + 100)"}) {
    Run("DROP TABLE t");
    Run("DROP TABLE u");
    ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, a INTEGER)"), "");
    ASSERT_EQ(Run("CREATE TABLE u (id INTEGER, d INTEGER)"), "");
    const int matches[] = {0, 1, 3, 2};
    for (int id = 1; id <= 4; ++id) {
      ASSERT_EQ(Run("INSERT INTO t (id, a) VALUES (" + std::to_string(id) + ", 100)"), "");
      for (int m = 0; m < matches[id - 1]; ++m) {
        ASSERT_EQ(Run("INSERT INTO u (id, d) VALUES (" + std::to_string(id) + ", " + std::to_string(m + 1) + ")"),
                  "");
      }
    }
    ASSERT_EQ(Run(sql), "") << sql;
    EXPECT_EQ(rows_, 6) << sql;
    EXPECT_EQ(Dump("t"), (TableRows{"1|100", "2|1001", "3|100123", "4|10012"})) << sql;
  }
}

// An IN sub-query over the table a DELETE or UPDATE changes reads its
// rows before the first change, also when an OR puts its first test off
// until rows were changed: the statement changes the rows its WHERE names
// at its start (a live and a canned sub-query).
TEST_F(ChangeRun, SubQueryOverTheChangedTableReadsItBeforeTheChanges) {
  struct Case {
    const char* sql;
    TableRows after;
  } cases[] = {
      {"DELETE FROM t WHERE a = 1 OR b NOT IN (SELECT b FROM t WHERE a = 1)", {"2|2|5"}},
      {"DELETE FROM t WHERE a = 1 OR b NOT IN (SELECT DISTINCT b FROM t WHERE a = 1)", {"2|2|5"}},
      {"UPDATE t SET b = 9 WHERE a = 1 OR b IN (SELECT b FROM t WHERE a = 1)", {"1|1|9", "2|2|9", "3|2|6"}},
      {"UPDATE t SET b = 9 WHERE a = 1 OR b IN (SELECT DISTINCT b FROM t WHERE a = 1)", {"1|1|9", "2|2|9", "3|2|6"}},
  };
  for (const Case& c : cases) {
    Run("DROP TABLE t");
    ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)"), "");
    for (const char* row : {"(1, 1, 5)", "(2, 2, 5)", "(3, 2, 6)"}) {
      ASSERT_EQ(Run(std::string("INSERT INTO t (id, a, b) VALUES ") + row), "");
    }
    ASSERT_EQ(Run(c.sql), "") << c.sql;
    EXPECT_EQ(Dump("t"), c.after) << c.sql;
  }
}

// A sub-query read again for every row (it reads the outer row) over the
// table a DELETE or UPDATE changes sees that table as it was when the
// statement began: the records to change are chosen before the first
// change. Each case runs on both engines over the same rows, with and
// without an index on the column the sub-query looks up; the rows left
// and the rows affected must agree. SQLite's UPDATE lets such a
// sub-query see the rows it already changed, so its side of an UPDATE
// reads t0, a copy of t taken before the statement.
TEST_F(ChangeRun, PerRowSubQueryOverTheChangedTableSeesItAsTheStatementBegan) {
  struct Case {
    const char* ours;
    const char* theirs;  // null: the same text
  } cases[] = {
      // Row 2 goes (5, before it, is not 6); row 3 stays: row 2 held 6
      // when the statement began.
      {"DELETE FROM t WHERE id > 1 AND b NOT IN (SELECT x.b FROM t x WHERE x.id = t.id - 1)", nullptr},
      {"UPDATE t SET b = b + 10 WHERE id > 1 AND b NOT IN (SELECT x.b FROM t x WHERE x.id = t.id - 1)",
       "UPDATE t SET b = b + 10 WHERE id > 1 AND b NOT IN (SELECT x.b FROM t0 x WHERE x.id = t.id - 1)"},
      {"UPDATE t SET b = 5 WHERE b IN (SELECT x.b + 1 FROM t x WHERE x.id = t.id - 1)",
       "UPDATE t SET b = 5 WHERE b IN (SELECT x.b + 1 FROM t0 x WHERE x.id = t.id - 1)"},
      // The outer row read two blocks down.
      {"DELETE FROM t WHERE b NOT IN (SELECT x.b FROM t x WHERE x.id IN (SELECT z.id FROM t z WHERE z.id = t.id - 1))",
       nullptr},
      // Only the nested block reads the changed table; the block around it
      // reads the outer row. Row 4 goes: row 1, the only one with 5, was
      // there when the statement began.
      {"DELETE FROM t WHERE id = 1 OR id IN (SELECT u.id FROM u WHERE u.id = t.id AND u.k IN (SELECT x.b FROM t x))",
       nullptr},
      // A joined UPDATE: every match applied, its values read from the
      // joined row the test saw.
      {"UPDATE t SET b = b * 10 + u.k FROM t JOIN u ON u.id = t.id "
       "WHERE t.b NOT IN (SELECT x.b FROM t x WHERE x.id = t.id - 1)",
       "UPDATE t SET b = b * 10 + (SELECT u.k FROM u WHERE u.id = t.id) "
       "WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id) AND t.b NOT IN (SELECT x.b FROM t0 x WHERE x.id = t.id - 1)"},
      {"DELETE FROM t WHERE b NOT IN (SELECT x.b FROM t x WHERE x.id = t.id - 1) COMMIT INTERVAL 1",
       "DELETE FROM t WHERE b NOT IN (SELECT x.b FROM t x WHERE x.id = t.id - 1)"},
  };
  for (bool indexed : {false, true}) {
    for (const Case& c : cases) {
      SqliteTables lite;
      Run("DROP TABLE t");
      Run("DROP TABLE u");
      ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, b INTEGER)"), "");
      ASSERT_EQ(Run("CREATE TABLE u (id INTEGER, k INTEGER)"), "");
      if (indexed) { ASSERT_EQ(Run("CREATE INDEX ById ON t (id)"), ""); }
      lite.Exec("CREATE TABLE t (id INTEGER, b INTEGER)");
      lite.Exec("CREATE TABLE u (id INTEGER, k INTEGER)");
      for (const char* row : {"(1, 5)", "(2, 6)", "(3, 6)", "(4, 7)", "(5, 7)", "(6, 6)"}) {
        ASSERT_EQ(Run(std::string("INSERT INTO t (id, b) VALUES ") + row), "");
        lite.Exec(std::string("INSERT INTO t (id, b) VALUES ") + row);
      }
      for (const char* row : {"(1, 5)", "(2, 1)", "(3, 3)", "(4, 5)", "(6, 2)"}) {
        ASSERT_EQ(Run(std::string("INSERT INTO u (id, k) VALUES ") + row), "");
        lite.Exec(std::string("INSERT INTO u (id, k) VALUES ") + row);
      }
      lite.Exec("CREATE TABLE t0 AS SELECT * FROM t");
      rows_ = -1;
      ASSERT_EQ(Run(c.ours), "") << c.ours;
      lite.Exec(c.theirs != nullptr ? c.theirs : c.ours);
      EXPECT_EQ(Dump("t"), lite.Dump("t")) << c.ours << (indexed ? " (indexed)" : "");
      EXPECT_EQ(rows_, lite.Changes()) << c.ours << (indexed ? " (indexed)" : "");
      EXPECT_FALSE(directory_->InTransaction) << c.ours;
    }
  }
}

// Only a statement with a sub-query that is read again for every row and
// reads the changed table (by identity, whatever the name's spelling)
// chooses its records in a pass of their own; the others, the cleanup's
// DELETEs among them, change as they walk.
TEST_F(ChangeRun, OnlyPerRowSubQueriesOverTheChangedTableTakeTwoPasses) {
  ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, b INTEGER)"), "");
  ASSERT_EQ(Run("CREATE TABLE u (id INTEGER, k INTEGER)"), "");
  struct Case {
    const char* sql;
    bool two_passes;
  } cases[] = {
      {"DELETE FROM t WHERE b NOT IN (SELECT x.b FROM t x WHERE x.id = t.id - 1)", true},
      {"UPDATE t SET b = 1 WHERE b IN (SELECT x.b FROM T x WHERE x.id <> t.id)", true},
      {"DELETE FROM t WHERE b IN (SELECT u.k FROM u WHERE u.id = t.id AND u.k IN (SELECT x.b FROM t x))", true},
      {"DELETE FROM t WHERE b IN (SELECT u.k FROM u WHERE u.id IN (SELECT x.id FROM t x WHERE x.b = t.b))", true},
      {"DELETE FROM t WHERE b IN (SELECT x.b FROM t x UNION SELECT u.k FROM u WHERE u.id = t.id)", true},
      {"DELETE FROM t WHERE b NOT IN (SELECT x.b FROM t x WHERE x.id = 1)", false},
      {"UPDATE t SET b = 1 WHERE b IN (SELECT DISTINCT b FROM t)", false},
      {"DELETE FROM t WHERE b IN (SELECT u.k FROM u WHERE u.id = t.id)", false},
      {"DELETE FROM t WHERE b IN (SELECT u.k FROM u WHERE u.id IN (SELECT x.id FROM t x WHERE x.b = u.k))", false},
      {"DELETE FROM t WHERE t.id NOT IN (SELECT id FROM u)", false},
      {"DELETE FROM t WHERE b = 1", false},
  };
  for (const Case& c : cases) {
    TQueryStatement statement(*directory_);
    statement.Prepare(c.sql);
    ASSERT_NE(statement.Block(), nullptr) << c.sql;
    EXPECT_EQ(statement.Block()->SubQueriesReadTargetPerRow(), c.two_passes) << c.sql;
  }
}

// A SELECT whose rows only its result table gives (aggregates, grouping
// with HAVING, DISTINCT, set operations, an order no index gives, TOP
// over such an order) runs into that table first; its records are
// inserted in the result's order, also when the SELECT reads the target.
TEST_F(ChangeRun, InsertSelectThroughItsResultTableAgainstSqlite) {
  SqliteTables lite;
  ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, a INTEGER, s VARCHAR(12))"), "");
  ASSERT_EQ(Run("CREATE TABLE u (id INTEGER, a INTEGER, s VARCHAR(12))"), "");
  lite.Exec("CREATE TABLE t (id INTEGER, a INTEGER, s TEXT)");
  lite.Exec("CREATE TABLE u (id INTEGER, a INTEGER, s TEXT)");
  for (int id = 1; id <= 9; ++id) {
    const std::string row = "(" + std::to_string(id) + ", " + std::to_string(id * 5 % 7 % 4) + ", 's" +
                            std::to_string(id % 3) + "')";
    ASSERT_EQ(Run("INSERT INTO u (id, a, s) VALUES " + row), "");
    lite.Exec("INSERT INTO u (id, a, s) VALUES " + row);
  }
  struct Case {
    const char* ours;
    const char* theirs;  // null: the same text
    bool ordered;        // the order of t's records counts
  } cases[] = {
      {"INSERT INTO t (id, a) SELECT COUNT(*), MAX(a) FROM u", nullptr, false},
      {"INSERT INTO t SELECT DISTINCT a, a, s FROM u", nullptr, false},
      {"INSERT INTO t (id, a) SELECT a, SUM(id) FROM u GROUP BY a", nullptr, false},
      {"INSERT INTO t (id, a, s) SELECT a, COUNT(*), MIN(s) FROM u GROUP BY a HAVING COUNT(*) > 2", nullptr, false},
      {"INSERT INTO t (id, a) SELECT id, a FROM u UNION SELECT a, id FROM u", nullptr, false},
      {"INSERT INTO t (id) SELECT id FROM u INTERSECT SELECT a FROM u", nullptr, false},
      {"INSERT INTO t SELECT id + 10, a, s FROM u ORDER BY 2, 1 DESC", nullptr, true},
      {"INSERT INTO t SELECT id + 20, a, s || '!' FROM u ORDER BY 3 DESC, 1 TOP 4",
       "INSERT INTO t SELECT id + 20, a, s || '!' FROM u ORDER BY 3 DESC, 1 LIMIT 4", true},
      {"INSERT INTO t (id, a) SELECT COUNT(*), SUM(a) FROM u WHERE a > 100", nullptr, false},
      // The SELECT reads the target: its rows are those before the insert.
      {"INSERT INTO t (id, a) SELECT MIN(id) - 100, COUNT(*) FROM t", nullptr, false},
      {"INSERT INTO t SELECT id, a, s FROM u EXCEPT SELECT id, a, s FROM t", nullptr, false},
      {"INSERT INTO t SELECT DISTINCT t.a, u.a, u.s FROM t JOIN u ON u.id = t.id WHERE u.a > 0", nullptr, false},
  };
  for (const Case& c : cases) {
    if (c.ordered) {
      // Only this statement's rows, whose order counts.
      ASSERT_EQ(Run("DELETE FROM t"), "");
      lite.Exec("DELETE FROM t");
    }
    rows_ = -1;
    ASSERT_EQ(Run(c.ours), "") << c.ours;
    lite.Exec(c.theirs != nullptr ? c.theirs : c.ours);
    EXPECT_EQ(rows_, lite.Changes()) << c.ours;
    if (c.ordered) {
      ASSERT_EQ(Dump("t", false), lite.Dump("t", false)) << c.ours;
    } else {
      ASSERT_EQ(Dump("t"), lite.Dump("t")) << c.ours;
    }
  }
}

// The implicit transaction of UPDATE and INSERT ... SELECT: 1,000 rows of
// 104 bytes (far below the 4 MiB interval) commit at the end only, or
// every COMMIT INTERVAL rows; an abort rolls back to the last commit;
// inside the caller's transaction the caller's ROLLBACK undoes everything.
class ChangeWideRun : public ChangeRun {
 protected:
  void SetUp() override {
    ChangeRun::SetUp();
    session_->SetProgressSteps(100);
    for (const char* table : {"wide", "copy"}) {
      ASSERT_EQ(Run(std::string("CREATE TABLE ") + table + " (id INTEGER, pad VARCHAR(68))"), "");
    }
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("wide");
    cursor.OpenCursor(false);
    ASSERT_EQ(cursor.RecordSize(), 104u);
    cursor.CloseCursor(false);
  }
  // Rows 1 to 1,000, appended in one transaction (one commit and its
  // journal, not one per row); with `indexed`, wide has an index on id.
  void Fill(bool indexed = false) {
    Run("EMPTY TABLE wide");
    Run("EMPTY TABLE copy");
    Run("DROP INDEX IF EXISTS wide.ById");
    if (indexed) { ASSERT_EQ(Run("CREATE INDEX ById ON wide (id)"), ""); }
    directory_->StartTransaction(false);
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName("wide");
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t i = 1; i <= 1000; ++i) {
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &i, false);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
    directory_->Commit(false, true, false);
  }
  // Rows of `table` whose pad is `pad`.
  size_t Count(const std::string& table, const std::string& pad) {
    const TableRows rows = Dump(table);
    return std::count_if(rows.begin(), rows.end(),
                         [&](const std::string& row) { return row.substr(row.find('|') + 1) == pad; });
  }
};

TEST_F(ChangeWideRun, CommitIntervalAndAbort) {
  struct Case {
    const char* sql;
    const char* table;  // where the changed rows show
    int abort_at;
    size_t changed;  // rows of `table` with pad "x"
    int32_t rows;
    bool indexed = false;  // Fill(indexed)
  } cases[] = {
      {"UPDATE wide SET pad = 'x'", "wide", 0, 1000, 1000},
      {"UPDATE wide SET pad = 'x'", "wide", 70, 0, 0},
      {"UPDATE wide SET pad = 'x' COMMIT INTERVAL 0", "wide", 70, 0, 0},
      {"UPDATE wide SET pad = 'x' COMMIT INTERVAL 100", "wide", 70, 600, 600},
      {"UPDATE wide SET pad = 'x' WHERE id > 500", "wide", 90, 0, 0},
      {"INSERT INTO copy SELECT id, 'x' FROM wide", "copy", 0, 1000, 1000},
      {"INSERT INTO copy SELECT id, 'x' FROM wide", "copy", 70, 0, 0},
      {"INSERT INTO copy SELECT id, 'x' FROM wide COMMIT INTERVAL 0", "copy", 70, 0, 0},
      {"INSERT INTO copy SELECT DISTINCT id, 'x' FROM wide", "copy", 0, 1000, 1000},
      // Stopped while its SELECT fills the result table: nothing inserted.
      {"INSERT INTO copy SELECT DISTINCT id, 'x' FROM wide", "copy", 70, 0, 0},
      // Stopped while a later member of its set operation runs (the first
      // one, over the empty target, is never stopped): nothing inserted.
      {"INSERT INTO copy SELECT id, pad FROM copy UNION ALL SELECT id, 'x' FROM wide COMMIT INTERVAL 1", "copy", 70,
       0, 0},
      {"INSERT INTO copy SELECT id, 'x' FROM wide ORDER BY 1 DESC", "copy", 0, 1000, 1000},
      // Two passes (a sub-query over the changed table reads the row):
      // the first chooses, the second changes; together they walk twice.
      // Its range on the index on id is empty, so each row costs the
      // sub-query a seek rather than a walk of all 1,000 rows: what it
      // reads does not matter here, only that it reads the row.
      {"UPDATE wide SET pad = 'x' WHERE id NOT IN "
       "(SELECT w.id FROM wide w WHERE w.id > 1000 AND w.id = wide.id + 1000)",
       "wide", 0, 1000, 1000, true},
      {"UPDATE wide SET pad = 'x' WHERE id NOT IN "
       "(SELECT w.id FROM wide w WHERE w.id > 1000 AND w.id = wide.id + 1000) COMMIT INTERVAL 100",
       "wide", 70, 300, 300, true},
      {"UPDATE wide SET pad = 'x' WHERE id NOT IN "
       "(SELECT w.id FROM wide w WHERE w.id > 1000 AND w.id = wide.id + 1000)",
       "wide", 40, 0, 0, true},
  };
  for (const Case& c : cases) {
    Fill(c.indexed);
    abort_at_ = c.abort_at;
    reports_.clear();
    rows_ = -1;
    EXPECT_EQ(Run(c.sql), "") << c.sql;
    EXPECT_EQ(Count(c.table, "x"), c.changed) << c.sql;
    EXPECT_EQ(rows_, c.rows) << c.sql;
    EXPECT_FALSE(directory_->InTransaction) << c.sql;
    for (uint16_t percent : reports_) EXPECT_LE(percent, 100) << c.sql;
    if (c.abort_at == 0) {
      ASSERT_FALSE(reports_.empty()) << c.sql;
      EXPECT_EQ(reports_.back(), 100) << c.sql;
    }
  }
}

TEST_F(ChangeWideRun, OuterTransactionDecides) {
  struct Case {
    const char* sql;
    const char* table;
    const char* end;
    size_t changed;
  } cases[] = {
      {"UPDATE wide SET pad = 'x' WHERE id <= 300 COMMIT INTERVAL 1", "wide", "ROLLBACK", 0},
      {"UPDATE wide SET pad = 'x' WHERE id <= 300", "wide", "COMMIT", 300},
      {"INSERT INTO copy SELECT id, 'x' FROM wide WHERE id <= 300 COMMIT INTERVAL 1", "copy", "ROLLBACK", 0},
      {"INSERT INTO copy SELECT id, 'x' FROM wide WHERE id <= 300", "copy", "COMMIT", 300},
      {"INSERT INTO copy SELECT DISTINCT id, 'x' FROM wide WHERE id <= 300 COMMIT INTERVAL 1", "copy", "ROLLBACK", 0},
      {"INSERT INTO copy (id, pad) VALUES (1, 'x')", "copy", "ROLLBACK", 0},
  };
  for (const Case& c : cases) {
    Fill();
    ASSERT_EQ(Run("START TRANSACTION"), "");
    rows_ = -1;
    EXPECT_EQ(Run(c.sql), "") << c.sql;
    ASSERT_EQ(Run(c.end), "") << c.end;
    EXPECT_EQ(Count(c.table, "x"), c.changed) << c.sql << ' ' << c.end;
  }
}

}  // namespace
}  // namespace engine::testing
