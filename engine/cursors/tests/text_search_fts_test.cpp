// TEXTSEARCH through the full-text index beside SQLite's FTS5 on the same
// texts: letters and digits only and no stop words, where both split words
// alike and match whole words and prefixes without regard to case.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/record_test_support.h"

namespace engine::testing {
namespace {

class TextSearchFts : public TableTest {};

// The same 20 titles go into an engine table and an in-memory FTS5 table, then 80 random queries
// run on both and the sets of matching record numbers are compared.
TEST_F(TextSearchFts, MatchesAgreeWithFts5) {
  TDataDirectory& directory = Open(engine_->AddSession());
  TTableDefinition definition;
  definition.Fields = {Field("Key", 6), Field("Title", 1, 300)};
  definition.Fields[0].SetNumber(1);
  definition.Fields[1].SetNumber(2);
  definition.Indexes.Places[kPrimaryIndex].SetFieldNumber(0, 1);
  definition.Indexes.Places[kTextIndex].SetFieldNumber(0, 2);
  {
    // The block destroys the exclusive maker before the second cursor opens the table.
    TDataCursor maker(directory, false);
    maker.SetTableName("Docs");
    maker.Exclusive = true;
    maker.CreateTable(definition, false);
  }
  TDataCursor cursor(directory, false);
  cursor.SetTableName("Docs");
  cursor.OpenCursor(false);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // With no tokenizer named, FTS5 uses unicode61, which folds case and splits at anything but
  // letters and digits. An SQLite built without FTS5 fails here.
  ASSERT_EQ(sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(title)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, title) VALUES(?, ?)", -1, &insert, nullptr);

  // Words join one to three of these, for example "kaNE9", so prefixes are often shared and case
  // varies inside a word.
  const std::vector<std::string> syllables = {"ka", "Lo", "mi", "NE", "ru", "tu", "9", "x1"};
  std::mt19937 random(11);
  auto word = [&] {
    std::string w;
    for (int n = static_cast<int>(random() % 3) + 1; n > 0; --n) w += syllables[random() % syllables.size()];
    return w;
  };
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int32_t key = 1; key <= 20; ++key) {
    std::string title;
    for (int n = static_cast<int>(random() % 6) + 1; n > 0; --n) title += word() + " ";
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(1, record.data(), &key, false);
    cursor.SetFieldData(2, record.data(), title.c_str(), false);
    cursor.AppendRecord(record.data());
    // Records are appended to an empty table: physical number = key.
    sqlite3_bind_int(insert, 1, key);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
    sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);

  sqlite3_stmt* match = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM docs WHERE docs MATCH ?", -1, &match, nullptr);
  int nonempty = 0;
  for (int q = 0; q < 80; ++q) {
    std::string ours;
    std::string theirs;
    for (int n = static_cast<int>(random() % 2) + 1; n > 0; --n) {
      std::string w = word();
      // One word in three is cut to one or two characters and starred.
      if (random() % 3 == 0) w = w.substr(0, random() % 2 + 1) + "*";
      ours += w + " ";
      // Quotes make FTS5 take the word as plain text, and the star must stand outside them: "ka*
      // Lomi" becomes "\"ka\"* \"Lomi\"". Strings side by side mean AND, as in the engine's
      // search.
      theirs += "\"" + (w.back() == '*' ? w.substr(0, w.size() - 1) + "\"*" : w + "\"") + " ";
    }
    TRecordsBitmap bitmap;
    cursor.TextSearchRecords(2, ours, "Title", bitmap);
    std::set<int64_t> by_index;
    for (int32_t n = 1; n <= bitmap.Size(); ++n) {
      if (bitmap.GetBit(n)) by_index.insert(n);
    }
    std::set<int64_t> by_fts;
    sqlite3_bind_text(match, 1, theirs.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(match) == SQLITE_ROW) by_fts.insert(sqlite3_column_int64(match, 0));
    sqlite3_reset(match);
    EXPECT_EQ(by_index, by_fts) << ours << " / " << theirs;
    nonempty += by_index.empty() ? 0 : 1;
  }
  // Statements are finalized first, because sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(match);
  sqlite3_close(db);
  // Guards against agreement on empty results alone.
  EXPECT_GT(nonempty, 20);
}

}  // namespace
}  // namespace engine::testing
