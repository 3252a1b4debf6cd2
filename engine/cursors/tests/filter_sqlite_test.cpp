// On NULL-free rows under locale 0 a filter shows the rows SQLite's WHERE
// selects from the same rows (LIKE case-sensitive on both sides), whether
// the filter is answered through indexes or record by record.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/cursor_filters.h"
#include "engine/cursors/tests/record_test_support.h"

namespace engine::testing {
namespace {

// Id (unique), I integer, S smallint (descending index), F float, T string
// 12; every column indexed.
std::vector<TFieldDefinition> RowFields() {
  std::vector<TFieldDefinition> fields = {Field("Id", 6), Field("I", 6), Field("S", 5), Field("F", 7),
                                          Field("T", 1, 12)};
  return LaidOut(std::move(fields));
}

// Id gets the key index and fields 2 to 5 get one secondary index each, at place field - 1. With
// five fields SecondaryCount is 4, since the key index is not counted.
TTableIndexes RowIndexes(const std::vector<TFieldDefinition>& fields) {
  TTableIndexes indexes;
  indexes.Places[kPrimaryIndex] = KeyIndex(fields);
  indexes.Places[kTextIndex] = TIndexDefinition::TextIndex();
  for (uint16_t field = 2; field <= fields.size(); ++field) {
    const TIndexDefinition index = FieldIndex(fields, field);
    // Field 3 is S: its keys run from 3 down to -3, so a condition such as S >= 0 covers the start
    // of this index rather than its end.
    indexes.Places[field - 1] = field == 3 ? Descending(index) : index;
  }
  indexes.SecondaryCount = static_cast<uint8_t>(fields.size() - 1);
  return indexes;
}

class FilterSqlite : public TableTest {};

// The same 300 random rows go into both engines, then 200 random conditions, each one text given
// unchanged to both, must select the same ids.
TEST_F(FilterSqlite, FiltersAgreeWithSqliteWhereOnNullFreeRows) {
  TDataDirectory& directory = Open(engine_->AddSession());
  const auto fields = RowFields();
  TDataTable& table = directory.CreateTable("Rows", false, fields, RowIndexes(fields), {});
  directory.CloseTable(&table, false, false, false, false);
  TDataCursor cursor(directory, false);
  cursor.SetTableName("Rows");
  cursor.OpenCursor(false);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE r(id INTEGER, i INTEGER, s INTEGER, f REAL, t TEXT)",
               nullptr, nullptr, nullptr);
  // One seeded generator draws the rows and then the conditions, so an added or removed draw
  // changes everything after it. The order in which + evaluates its operands is the compiler's
  // choice, so another compiler may build other conditions.
  std::mt19937 random(29);
  const char* texts[] = {"abc", "ABC", "abd", "ab", "Abc", "b", "zz", "a%c", "abcdefghijk"};
  // Each value is exact in binary, so = and <> need no tolerance.
  const double floats[] = {-1.5, 0.0, 0.5, 2.5, -3.0, 1e10};
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int32_t id = 1; id <= 300; ++id) {
    cursor.InitNewRecord(record.data());
    // The remainder is made signed before the subtraction: 0 gives -5 and 10 gives 5. Subtracting
    // first would wrap below zero.
    const int32_t i = static_cast<int32_t>(random() % 11) - 5;
    const int16_t s = static_cast<int16_t>(static_cast<int>(random() % 7) - 3);
    const double f = floats[random() % 6];
    const char* t = texts[random() % 9];
    cursor.SetFieldData(1, record.data(), &id, false);
    cursor.SetFieldData(2, record.data(), &i, false);
    cursor.SetFieldData(3, record.data(), &s, false);
    cursor.SetFieldData(4, record.data(), &f, false);
    cursor.SetFieldData(5, record.data(), t, false);
    cursor.AppendRecord(record.data());
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_int(insert, 2, i);
    sqlite3_bind_int(insert, 3, s);
    sqlite3_bind_double(insert, 4, f);
    sqlite3_bind_text(insert, 5, t, -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Constants include values the column cannot hold: S > 1.5 must select 2 and 3, S <= 70000 every
  // row although 70000 does not fit 16 bits, and the 16-character text equals no T yet still has a
  // place in the order.
  auto constant = [&](const std::string& column) -> std::string {
    if (column == "I") {
      const char* v[] = {"-2", "0", "3", "2.5", "-5", "70000"};
      return v[pick(6)];
    }
    if (column == "S") {
      const char* v[] = {"-1", "0", "2", "70000", "1.5"};
      return v[pick(5)];
    }
    if (column == "F") {
      const char* v[] = {"-1.5", "0", "0.5", "2.5", "1"};
      return v[pick(5)];
    }
    const char* v[] = {"'abc'", "'ABC'", "'ab'", "'b'", "'abcdefghijklmnop'", "'zz'"};
    return v[pick(6)];
  };
  // Groups nest at most two deep, so a condition has one to four comparisons. The parentheses make
  // a leading NOT cover the whole group.
  std::function<std::string(int)> condition = [&](int depth) -> std::string {
    if (depth < 2 && pick(3) == 0) {
      std::string text = "(" + condition(depth + 1) + (pick(2) ? " AND " : " OR ") + condition(depth + 1) + ")";
      return pick(4) == 0 ? "NOT " + text : text;
    }
    const char* columns[] = {"I", "S", "F", "T"};
    const std::string column = columns[pick(4)];
    const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
    switch (pick(5)) {
      case 0:
        // LIKE is drawn for T alone; other columns fall through to IN.
        if (column == "T") return std::string("T LIKE '") + (pick(2) ? "a%" : "%c") + "'";
        [[fallthrough]];
      case 1:
        return column + (pick(2) ? " NOT IN (" : " IN (") + constant(column) + ", " + constant(column) + ")";
      case 2:
        // The bounds are not sorted: BETWEEN 3 AND -2 selects nothing, and its NOT form every row.
        return column + (pick(2) ? " NOT BETWEEN " : " BETWEEN ") + constant(column) + " AND " + constant(column);
      default:
        return column + " " + ops[pick(6)] + " " + constant(column);
    }
  };
  for (int round = 0; round < 200; ++round) {
    const std::string text = condition(0);
    TFilter* filter = cursor.AddFilter(0, text, true, false, true, false, nullptr, true, nullptr);
    cursor.ActivateFilter(filter);
    // The lambda runs at once, while the filter is still active. The set drops the walk's order,
    // which SQLite's SELECT need not share.
    const auto keys = [&] {
      std::set<int32_t> ids;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) {
        bool null = true;
        int32_t id = 0;
        cursor.GetFieldData(1, record.data(), null, &id);
        ids.insert(id);
      }
      return ids;
    }();
    // Dropped before the next round, so that each condition is tested alone.
    cursor.DropFilter(filter);
    std::set<int32_t> expected;
    sqlite3_stmt* select = nullptr;
    const std::string sql = "SELECT id FROM r WHERE " + text;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(select) == SQLITE_ROW) expected.insert(sqlite3_column_int(select, 0));
    // A statement left unfinalized would make sqlite3_close fail with SQLITE_BUSY.
    sqlite3_finalize(select);
    ASSERT_EQ(keys, expected) << text;
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace engine::testing
