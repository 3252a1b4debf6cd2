// Delimited-text export and import and table streams of 100,000 rows,
// beside a bare loop over the same bytes and beside SQLite in the same run.
//
// The rows: Id an integer, Name a 20-character string, Count an integer,
// Price a float. Export writes them comma-delimited with a header line and
// flushes the file; its bare loop writes the exported bytes in 64 KiB
// pieces and fsyncs; SQLite runs "SELECT id, name, count, price FROM t",
// formats each row to the same text and writes and fsyncs it. Import reads
// the file into an empty table in one transaction committed with its
// files flushed; its bare loop reads the file in 64 KiB pieces; SQLite
// inserts the rows with a prepared INSERT in one transaction
// (journal_mode=DELETE, synchronous=FULL). Streams: SaveToStream and
// LoadFromStream (into an empty table, one transaction) beside a memcpy
// of the stream's bytes.
//
// The reported time is the engine's; "sqlite_ratio" is the engine's time
// over SQLite's, "floor_ratio" over the bare loop's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/table_bench_support.h"
#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "platform/testing/temp_dir.h"

namespace {

using bench::Clock;
using bench::Seconds;
using engine::TDataCursor;
using engine::TFieldDefinition;

// Both the data and the reported item rate use this count, so changing it keeps items per second
// right but not the "100k" in the benchmark names.
constexpr int32_t kTextRows = 100000;

struct TextRow {
  int32_t id;
  std::string name;
  int32_t count;
  double price;
};

// Made once from a fixed seed, so the engine and SQLite hold the same rows in every run. The four
// benchmarks all call Fill during set-up, which builds the list before any clock starts.
const std::vector<TextRow>& TextRows() {
  static const std::vector<TextRow> rows = [] {
    std::mt19937 random(1212);
    std::vector<TextRow> made;
    made.reserve(kTextRows);
    for (int32_t i = 0; i < kTextRows; ++i) {
      std::string name(20, 'a');
      for (char& c : name) c = static_cast<char>('a' + random() % 26);
      // The values of a braced list are evaluated left to right, so the count is always drawn
      // before the price and the rows stay reproducible. Dividing by 100 gives prices from 0 to
      // 9999.99: a draw of 123456 becomes 1234.56.
      made.push_back({i + 1, std::move(name), static_cast<int32_t>(random() % 100000),
                      static_cast<double>(random() % 1000000) / 100});
    }
    return made;
  }();
  return rows;
}

// The order here fixes the field numbers 1 to 4 that Fill writes by. Name is declared with 20
// characters, exactly the length TextRows makes.
std::vector<TFieldDefinition> TextFields() {
  return bench::LaidOutFields({{"Id", 6, 0}, {"Name", 1, 20}, {"Count", 6, 0}, {"Price", 7, 0}});
}

// A fresh engine, session and directory over a temporary folder. `started` must stay ahead of
// `engine`, which is a reference into it, and cursors made by Create must not outlive the struct,
// since they work on its directory.
struct TextDatabase {
  TextDatabase() {
    engine::UseDataSessions(engine);
    session = &engine.AddSession();
    directory = &session->OpenDirectory("Bench", dir.path(), false, false, false);
  }
  // The directory creates the table and hands back a reference to it; that table is closed and
  // then opened again by name through a cursor. The cursor returned is already open and the table
  // still empty.
  std::unique_ptr<TDataCursor> Create(const std::string& name) {
    engine::TTableIndexes indexes;
    indexes.Places[engine::kPrimaryIndex] = engine::TIndexDefinition::DefaultPrimary();
    indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
    engine::TDataTable& table = directory->CreateTable(name, false, TextFields(), indexes, {});
    directory->CloseTable(&table, false, false, false, false);
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    return cursor;
  }
  // Appends the shared rows in one transaction through one record buffer, which is initialised
  // again for each row. It starts and commits its own transaction, so it is called without one
  // open.
  void Fill(TDataCursor& cursor) {
    std::vector<uint8_t> record(cursor.RecordSize());
    directory->StartTransaction(false);
    for (const TextRow& row : TextRows()) {
      cursor.InitNewRecord(record.data());
      cursor.SetFieldData(1, record.data(), &row.id, false);
      cursor.SetFieldData(2, record.data(), row.name.c_str(), false);
      cursor.SetFieldData(3, record.data(), &row.count, false);
      cursor.SetFieldData(4, record.data(), &row.price, false);
      cursor.AppendRecord(record.data());
    }
    directory->Commit(true, true, false);
  }
  // Copies the field definitions in table order, as the column list ExportTable takes. Fields
  // count from 1, so the loop includes FieldCount itself.
  std::vector<TFieldDefinition> Columns(TDataCursor& cursor) {
    std::vector<TFieldDefinition> columns;
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) columns.push_back(cursor.FieldDescriptor(n)->Definition);
    return columns;
  }

  bench::Engine started;
  engine::TDataEngine& engine = started.engine;
  platform::testing::TempDir dir;
  engine::TDataSession* session = nullptr;
  engine::TDataDirectory* directory = nullptr;
};

sqlite3* OpenTextSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name TEXT, count INTEGER, price REAL)", nullptr, nullptr, nullptr);
  return db;
}

// Set-up for the export, but the timed SQLite side of the import. The explicit BEGIN matters
// there: without it each INSERT would be a transaction of its own and sync the disk 100,000 times.
void InsertTextRows(sqlite3* db) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  for (const TextRow& row : TextRows()) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.c_str(), static_cast<int>(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.count);
    sqlite3_bind_double(insert, 4, row.price);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Used for both the bare loop and SQLite's file, so the two pay the same cost for writing and
// syncing. An existing file is cut to nothing first, so later iterations can reuse the name.
void WriteAndSync(const std::string& path, const char* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (size_t at = 0; at < size;) {
    // A write may take fewer bytes than offered, so the position moves by what was really written.
    // A file of 150,000 bytes normally goes out as 65,536, 65,536 and 18,928.
    const ssize_t n = ::write(fd, bytes + at, std::min<size_t>(65536, size - at));
    // Ends the loop on an error or an empty write, which would otherwise repeat forever without
    // moving on.
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

// Reads until read returns 0 at the end of the file, or a negative value on error. A short read is
// fine, since only the bytes received are appended.
std::string ReadBytes(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

void ReportRatios(benchmark::State& state, double ours, double sqlite, double floor) {
  const double runs = static_cast<double>(state.iterations());
  // The stream benchmarks have no SQLite side and pass 0, which leaves its two counters out and
  // avoids dividing by zero.
  if (sqlite > 0) {
    state.counters["sqlite_ms"] = sqlite / runs * 1000;
    state.counters["sqlite_ratio"] = ours / sqlite;
  }
  state.counters["floor_ms"] = floor / runs * 1000;
  state.counters["floor_ratio"] = ours / floor;
  state.SetItemsProcessed(state.iterations() * kTextRows);
}

// The time since `start`, reported as this iteration's.
double IterationTime(benchmark::State& state, Clock::time_point start) {
  const double t = Seconds(start);
  state.SetIterationTime(t);
  return t;
}

// The floor of a stream round: one copy of its bytes.
double StreamCopyFloor(const std::vector<uint8_t>& stream) {
  // The copy is allocated and zero-filled before the clock starts, so its memory has already been
  // written once and the floor does not include that cost.
  std::vector<uint8_t> copy(stream.size());
  const auto start = Clock::now();
  std::memcpy(copy.data(), stream.data(), stream.size());
  benchmark::ClobberMemory();
  return Seconds(start);
}

// Table, SQLite database and column list are built once and only read in the loop. Each iteration
// times the engine's export, the bare write and SQLite's export one after another, with separate
// clocks.
void BM_TextExport100k(benchmark::State& state) {
  TextDatabase db;
  auto cursor = db.Create("Rows");
  db.Fill(*cursor);
  const auto columns = db.Columns(*cursor);
  sqlite3* sql = OpenTextSqlite(db.dir / "peer.db");
  InsertTextRows(sql);
  const std::string path = db.dir / "out.txt";
  double ours = 0, sqlite = 0, floor = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    cursor->ExportTable(path, ',', columns, true, "", "", '.');
    ours += IterationTime(state, start);
    // Reads the engine's file back between two timed spans, so the bare loop writes exactly the
    // exported bytes and the reading counts for neither.
    const std::string bytes = ReadBytes(path);
    start = Clock::now();
    WriteAndSync(db.dir / "bare.txt", bytes.data(), bytes.size());
    floor += Seconds(start);
    start = Clock::now();
    // SQLite's time starts with the header line and takes in preparing the query, formatting, and
    // the final write and sync, as the engine's export does its own formatting and writing.
    std::string text = "id,name,count,price\r\n";
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(sql, "SELECT id, name, count, price FROM t", -1, &select, nullptr);
    char line[256];
    while (sqlite3_step(select) == SQLITE_ROW) {
      // %.17g prints enough digits to give a double back exactly. Ids have at most 6 digits,
      // counts 5 and names 20 characters, so a line stays far below 256 bytes and snprintf's
      // result is its true length.
      const int n = std::snprintf(line, sizeof line, "%d,\"%s\",%d,%.17g\r\n", sqlite3_column_int(select, 0),
                                  reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                                  sqlite3_column_int(select, 2), sqlite3_column_double(select, 3));
      text.append(line, static_cast<size_t>(n));
    }
    sqlite3_finalize(select);
    WriteAndSync(db.dir / "sqlite.txt", text.data(), text.size());
    sqlite += Seconds(start);
  }
  sqlite3_close(sql);
  ReportRatios(state, ours, sqlite, floor);
}
BENCHMARK(BM_TextExport100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_TextImport100k(benchmark::State& state) {
  TextDatabase db;
  auto source = db.Create("Rows");
  db.Fill(*source);
  const std::string path = db.dir / "in.txt";
  source->ExportTable(path, ',', db.Columns(*source), true, "", "", '.');
  double ours = 0, sqlite = 0, floor = 0;
  int round = 0;
  for (auto _ : state) {
    // A new table per round, made before the clock starts, so each import fills an empty one.
    auto target = db.Create("In" + std::to_string(round));
    auto start = Clock::now();
    db.directory->StartTransaction(false);
    target->ImportTable(path, ',', {}, true, "", "", '.');
    // The commit belongs to the timed span, as the COMMIT inside InsertTextRows does for SQLite.
    db.directory->Commit(true, true, false);
    ours += IterationTime(state, start);
    start = Clock::now();
    benchmark::DoNotOptimize(ReadBytes(path).size());
    floor += Seconds(start);
    // The increment sits in the last use of the round number, so table and database of one round
    // share it: In0 with peer0.db, then In1 with peer1.db. Opening the database and creating its
    // table come before SQLite's clock starts.
    sqlite3* sql = OpenTextSqlite(db.dir / ("peer" + std::to_string(round++) + ".db"));
    start = Clock::now();
    InsertTextRows(sql);
    sqlite += Seconds(start);
    sqlite3_close(sql);
  }
  ReportRatios(state, ours, sqlite, floor);
}
BENCHMARK(BM_TextImport100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_StreamSave100k(benchmark::State& state) {
  TextDatabase db;
  auto cursor = db.Create("Rows");
  db.Fill(*cursor);
  double ours = 0, floor = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The stream is kept after the timing so that the floor copies exactly the bytes this round
    // produced.
    const std::vector<uint8_t> stream = cursor->SaveToStream(0);
    ours += IterationTime(state, start);
    floor += StreamCopyFloor(stream);
  }
  ReportRatios(state, ours, 0, floor);
}
BENCHMARK(BM_StreamSave100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_StreamLoad100k(benchmark::State& state) {
  TextDatabase db;
  auto source = db.Create("Rows");
  db.Fill(*source);
  // Saved once before the loop, so the rounds load the same bytes and saving is not part of the
  // measurement.
  const std::vector<uint8_t> stream = source->SaveToStream(0);
  double ours = 0, floor = 0;
  int round = 0;
  for (auto _ : state) {
    // A name not used before gives each load an empty table; creating it is left out of the time,
    // while the transaction and its flushed commit are in it.
    auto target = db.Create("Load" + std::to_string(round++));
    const auto start = Clock::now();
    db.directory->StartTransaction(false);
    target->LoadFromStream(stream, 0);
    db.directory->Commit(true, true, false);
    ours += IterationTime(state, start);
    floor += StreamCopyFloor(stream);
  }
  ReportRatios(state, ours, 0, floor);
}
BENCHMARK(BM_StreamLoad100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
