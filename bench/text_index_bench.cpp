// Full-text keys, index addition and the closed data header, beside SQLite
// in the same run.
//
// BM_TextAppends/N: N records with a 200-word memo appended in one
// transaction, every word keyed in the full-text index; SQLite inserts the
// same texts into an FTS5 table in one transaction (synchronous=OFF both
// sides: the engine without ForceBufferFlush).
// BM_TextSearchWord / BM_TextSearchPrefix: on those N records, the records
// holding a word (a prefix) through the full-text index, against FTS5's
// MATCH collecting the rowids.
// BM_AddSecondaryIndex: a non-unique index on an integer field of 100,000
// records (backup, keys, written), against CREATE INDEX on the same rows.
// BM_ClosedDataHeader: the data header of a closed table against a bare
// open, 512-byte pread and close of the same file.
//
// "ratio" is the engine's time over SQLite's (or the bare read's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::Clock;
using bench::Seconds;
using engine::TDataCursor;

// With 100,000 records this makes 20,000,000 word occurrences for either side to index, so the
// index work outweighs the cost of storing the records.
constexpr int kWordsPerText = 200;

// SetFieldPhysicalSize runs last, on a definition that already carries its type, sub-type and
// declared size. The field number stays unset here; Numbered gives it once the whole list is
// known.
engine::TFieldDefinition bench_field(const char* name, uint8_t type, uint16_t declared, uint8_t sub_type) {
  engine::TFieldDefinition field;
  field.SetName(name);
  field.SetDataType(type);
  field.SetSubType(sub_type);
  field.SetDeclaredSize(declared);
  engine::SetFieldPhysicalSize(field);
  return field;
}

// Fields numbered by position.
std::vector<engine::TFieldDefinition> Numbered(std::vector<engine::TFieldDefinition> fields) {
  // Field numbers start at 1 while the vector starts at 0, so the first definition becomes field
  // 1. The later SetFieldNumber, SetFieldData and blob calls name fields by these numbers, so
  // reordering a definition list changes what they refer to.
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetNumber(static_cast<uint16_t>(i + 1));
  return fields;
}

// A fresh engine with one session and one directory over its own temporary folder. The member
// order matters: `engine` is a reference into `started`, so `started` has to be built first.
// `session` and `directory` are plain pointers to objects reached through the engine, and a cursor
// is built on `*directory`, so cursors have to go before the Database does.
struct Database {
  Database() {
    engine::UseDataSessions(engine);
    session = &engine.AddSession();
    directory = &session->OpenDirectory("Bench", dir.path(), false, false, false);
  }
  // Hands back a cursor that is named but not open. The caller creates the table through it if
  // need be and then calls OpenCursor; `Exclusive` is set here so that it is in place before that
  // open.
  std::unique_ptr<TDataCursor> Cursor(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    return cursor;
  }
  bench::Engine started;
  engine::TDataEngine& engine = started.engine;
  platform::testing::TempDir dir;
  engine::TDataSession* session = nullptr;
  engine::TDataDirectory* directory = nullptr;
};

// A vocabulary of 5,000 made-up words; text n is 200 of them.
const std::vector<std::string>& Vocabulary() {
  // The seed is fixed and std::mt19937 yields the same sequence everywhere, so each run indexes
  // the same words. Nothing filters repeats, so the list may hold a short word twice.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list;
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      // The remainder is 0 to 7, which gives words of 3 to 10 letters. BM_TextSearchPrefix relies
      // on the minimum: cutting a word to two letters always shortens it.
      const int length = 3 + static_cast<int>(random() % 8);
      for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random() % 26);
      list.push_back(word);
    }
    return list;
  }();
  return words;
}

// The record number is the seed, so text n comes out the same whenever it is asked for. That is
// how AppendDocs and AppendFts index identical texts without sharing a list. Words are drawn with
// repetition, so a text can hold one more than once.
std::string Text(int n) {
  std::mt19937 random(static_cast<uint32_t>(n));
  std::string text;
  for (int i = 0; i < kWordsPerText; ++i) {
    if (i) text += ' ';
    text += Vocabulary()[random() % Vocabulary().size()];
  }
  return text;
}

// Field 1 carries the primary index and field 2, when asked for, the full-text index. In
// SetFieldNumber the first argument counts from 0 and the second is the field's number, which
// counts from 1.
void CreateDocs(TDataCursor& cursor, bool text_index) {
  engine::TTableDefinition definition;
  definition.Fields = Numbered({bench_field("Key", 6, 0, 0), bench_field("Body", 3, 0, 22)});
  definition.Indexes.Places[engine::kPrimaryIndex].SetFieldNumber(0, 1);
  if (text_index) definition.Indexes.Places[engine::kTextIndex].SetFieldNumber(0, 2);
  cursor.CreateTable(definition, true);
}

// Returns the seconds from the start of the transaction to the end of its commit. Creating the
// table, making the texts and closing the cursor stay outside that span.
double AppendDocs(Database& db, const std::string& name, int records) {
  auto cursor = db.Cursor(name);
  CreateDocs(*cursor, true);
  cursor->OpenCursor(false);
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<std::string> texts;
  texts.reserve(records);
  // The texts are made before the clock starts; otherwise the random draws and string building
  // would count as indexing time.
  for (int n = 1; n <= records; ++n) texts.push_back(Text(n));
  const auto start = Clock::now();
  db.directory->StartTransaction(false);
  for (int n = 1; n <= records; ++n) {
    // One buffer serves all the appends, so it is initialised again before the next record's
    // fields go in. The blob is opened for writing and filled on that same buffer before
    // AppendRecord takes it.
    cursor->InitNewRecord(record.data());
    cursor->SetFieldData(1, record.data(), &n, false);
    cursor->OpenBlob(2, record.data(), false, engine::kBlobOpenWrite, false);
    cursor->PutBlob(2, record.data(), 0, static_cast<uint32_t>(texts[n - 1].size()), texts[n - 1].data());
    cursor->AppendRecord(record.data());
  }
  db.directory->Commit(false, true, false);
  const double seconds = Seconds(start);
  cursor->CloseCursor(false);
  return seconds;
}

// The SQLite side of AppendDocs, timed over the same span: transaction, inserts and commit, with
// the texts and the table made beforehand. The rowid is n, matching the engine's Key.
double AppendFts(const std::string& path, int records) {
  // Removing a file that does not exist is no error, so this works on a first run too; a leftover
  // file would make CREATE VIRTUAL TABLE fail on the existing name.
  std::filesystem::remove(path);
  sqlite3* db = bench::OpenStockSqlite(path, false);
  sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr);
  std::vector<std::string> texts;
  for (int n = 1; n <= records; ++n) texts.push_back(Text(n));
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES(?, ?)", -1, &insert, nullptr);
  for (int n = 1; n <= records; ++n) {
    sqlite3_bind_int(insert, 1, n);
    // SQLITE_STATIC tells SQLite not to copy the text. That holds because `texts` is not changed
    // during the loop and outlives the statement.
    sqlite3_bind_text(insert, 2, texts[n - 1].c_str(), static_cast<int>(texts[n - 1].size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = Seconds(start);
  sqlite3_close(db);
  return seconds;
}

// Both times are totals over the same iterations, so the ratio needs no division by their number,
// while peer_ms does. With 2 iterations, 3 s for the engine and 2 s for the peer, ratio is 1.5 and
// peer_ms is 1000.
void Report(benchmark::State& state, double ours, double peer, int64_t items) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["peer_ms"] = peer / runs * 1000;
  state.counters["ratio"] = ours / peer;
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_TextAppends(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  double ours = 0, peer = 0;
  int round = 0;
  for (auto _ : state) {
    // A new database per iteration keeps earlier records out of the measurement. Building it costs
    // nothing in the result, since only the time given to SetIterationTime counts.
    Database db;
    const double engine_time = AppendDocs(db, "Docs" + std::to_string(round++), records);
    ours += engine_time;
    peer += AppendFts(db.dir / "docs.db", records);
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, peer, records);
}
BENCHMARK(BM_TextAppends)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One table of 100,000 texts for the searches, made once.
struct SearchSetup {
  // AppendDocs closes its own cursor and AppendFts its own connection, so both sides are opened
  // again here for searching. `db` is declared before `cursor` and so is destroyed after it, which
  // the cursor needs because it works on the directory inside `db`.
  SearchSetup() {
    AppendDocs(db, "Docs", kRecords);
    AppendFts(db.dir / "docs.db", kRecords);
    cursor = db.Cursor("Docs");
    cursor->OpenCursor(false);
    sqlite3_open((db.dir / "docs.db").c_str(), &fts);
  }
  ~SearchSetup() { sqlite3_close(fts); }
  static constexpr int kRecords = 100000;
  Database db;
  std::unique_ptr<TDataCursor> cursor;
  sqlite3* fts = nullptr;
};

// Built on the first call and then shared by both search benchmarks, so the 100,000 texts are
// loaded once, outside the timed spans.
SearchSetup& Searches() {
  static SearchSetup setup;
  return setup;
}

// Runs one search term through both sides. The SQLite statement is prepared once before the loop,
// so its time covers binding, stepping through the matches and resetting, but not parsing the SQL.
void Search(benchmark::State& state, const std::string& word) {
  SearchSetup& setup = Searches();
  sqlite3_stmt* match = nullptr;
  sqlite3_prepare_v2(setup.fts, "SELECT rowid FROM docs WHERE docs MATCH ?", -1, &match, nullptr);
  double ours = 0, peer = 0;
  int64_t found = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    engine::TRecordsBitmap bitmap;
    setup.cursor->TextSearchRecords(2, word, "Body", bitmap);
    // Counting the set bits is inside the engine's time, as collecting the rowids is inside
    // SQLite's.
    found = bitmap.CountSet();
    const double engine_time = Seconds(start);
    start = Clock::now();
    sqlite3_bind_text(match, 1, word.c_str(), static_cast<int>(word.size()), SQLITE_STATIC);
    std::vector<int64_t> rows;
    while (sqlite3_step(match) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(match, 0));
    // A statement that has been stepped must be reset before it can be bound again, which the next
    // iteration does.
    sqlite3_reset(match);
    peer += Seconds(start);
    benchmark::DoNotOptimize(rows.data());
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  sqlite3_finalize(match);
  state.counters["found"] = static_cast<double>(found);
  Report(state, ours, peer, 1);
}

void BM_TextSearchWord(benchmark::State& state) { Search(state, Vocabulary()[17]); }
// The first two letters of the word used above plus a star, FTS5's prefix mark: "qwerty" would
// become "qw*". The prefix therefore matches at least the records the whole word does.
void BM_TextSearchPrefix(benchmark::State& state) { Search(state, Vocabulary()[17].substr(0, 2) + "*"); }
BENCHMARK(BM_TextSearchWord)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_TextSearchPrefix)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_AddSecondaryIndex(benchmark::State& state) {
  constexpr int kRows = 100000;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    Database db;
    auto cursor = db.Cursor("Parts");
    engine::TTableDefinition definition;
    definition.Fields = Numbered({bench_field("Key", 6, 0, 0), bench_field("Count", 6, 0, 0)});
    cursor->CreateTable(definition, false);
    cursor->OpenCursor(false);
    std::vector<uint8_t> record(cursor->RecordSize());
    db.directory->StartTransaction(false);
    for (int n = 1; n <= kRows; ++n) {
      // 7919 shares no factor with 1000, so any 1,000 consecutive rows take each value from 0 to
      // 999 once, in scattered order: 919, 838, 757 and so on. Over 100,000 rows each value occurs
      // 100 times, which gives the index its duplicates. The largest product, 791,900,000, still
      // fits an int.
      const int count = (n * 7919) % 1000;
      cursor->InitNewRecord(record.data());
      cursor->SetFieldData(1, record.data(), &n, false);
      cursor->SetFieldData(2, record.data(), &count, false);
      cursor->AppendRecord(record.data());
    }
    db.directory->Commit(false, true, false);
    engine::TIndexDefinition index;
    index.SetName("ByCount");
    index.SetFieldNumber(0, 2);
    auto start = Clock::now();
    cursor->AddSecondaryIndex(index, false);
    const double engine_time = Seconds(start);
    cursor->CloseCursor(false);

    sqlite3* db_sql = bench::OpenStockSqlite(db.dir / "parts.db", false);
    sqlite3_exec(db_sql, "CREATE TABLE parts(id INTEGER PRIMARY KEY, count INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(db_sql, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_sql, "INSERT INTO parts VALUES(?, ?)", -1, &insert, nullptr);
    for (int n = 1; n <= kRows; ++n) {
      sqlite3_bind_int(insert, 1, n);
      // The same formula as for the engine's rows, so both indexes sort the same values.
      sqlite3_bind_int(insert, 2, (n * 7919) % 1000);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_sql, "COMMIT", nullptr, nullptr, nullptr);
    start = Clock::now();
    sqlite3_exec(db_sql, "CREATE INDEX bycount ON parts(count)", nullptr, nullptr, nullptr);
    peer += Seconds(start);
    sqlite3_close(db_sql);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, peer, kRows);
}
BENCHMARK(BM_AddSecondaryIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The table is created through a cursor that goes out of scope before the loop, and the second
// cursor is never opened, so GetDataHeader works on a closed table. The peer reads the same number
// of bytes from the start of the same file.
void BM_ClosedDataHeader(benchmark::State& state) {
  Database db;
  {
    auto maker = db.Cursor("Parts");
    engine::TTableDefinition definition;
    definition.Fields = Numbered({bench_field("Key", 6, 0, 0)});
    maker->CreateTable(definition, false);
  }
  auto cursor = db.Cursor("Parts");
  const std::string path = db.dir / "Parts.dat";
  std::array<uint8_t, engine::kDataHeaderSize> header{};
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(cursor->GetDataHeader(header));
    const double engine_time = Seconds(start);
    start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(pread(fd, header.data(), header.size(), 0));
    close(fd);
    peer += Seconds(start);
    ours += engine_time;
    state.SetIterationTime(engine_time);
  }
  Report(state, ours, peer, 1);
}
BENCHMARK(BM_ClosedDataHeader)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
