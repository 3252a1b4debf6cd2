// Set-up shared by the table benchmarks: a started engine, a table owner for
// a data or index file used on its own, and the stock list the data file and
// the table benchmarks write beside SQLite and the bare system calls.
//
// The stock list's record (96 bytes): the record header, then from offset 25
// Name (a 50-character string), Count (an integer) and Price (a float), each
// a presence byte followed by its data; each field's offset follows from the
// physical sizes of those before it.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/core/field_definition.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_password.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_definition.h"
#include "platform/byte_order.h"
#include "platform/testing/temp_dir.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A table owner with nothing to say: local, outside transactions, every
// read-ahead granted. With `password` set, the file is enciphered with it.
class BenchTable : public engine::TDataFileOwner {
 public:
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return false; }
  bool Changed() const override { return true; }
  void MarkChanged() override {}
  bool StrictChangeDetection(engine::TDataCursor*) override { return true; }
  bool BeginRead(engine::TDataCursor*) override { return false; }
  bool ForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "Parts"; }
  std::string GetDirectoryPath() const override { return ""; }
  void CheckPassword(const engine::TMD5Digest&) override {}
  std::span<uint8_t> PasswordKey() override { return password ? password->Key() : std::span<uint8_t>(); }
  int32_t GetReadAheadCount(engine::TDataCursor*, int32_t requested, uint8_t) override { return requested; }
  int32_t GetBlobReadAheadCount(engine::TDataCursor*, int32_t requested, uint8_t) override { return requested; }
  void DoLogMessage(engine::TDataCursor*, const std::string&) override {}
  engine::TDataPassword* password = nullptr;
};

// A started engine, the process's current one.
struct Engine {
  Engine() {
    engine.Startup("duveze.lck");
    engine::SetDataEngine(&engine);
  }
  engine::TDataEngine engine;
};

// A started engine whose buffer caches hold every record and index page of
// a 100,000-row table, so the caches stay warm; the process's current one.
inline std::unique_ptr<engine::TDataEngine> StartWarmCacheEngine() {
  auto started = std::make_unique<engine::TDataEngine>();
  engine::UseDataSessions(*started);
  started->MaxTableDataBufferCount = 1 << 18;
  started->MaxTableDataBufferSize = 1 << 26;
  started->MaxTableIndexBufferCount = 1 << 16;
  started->MaxTableIndexBufferSize = 1 << 26;
  started->Startup("duveze.lck");
  engine::SetDataEngine(started.get());
  return started;
}

// An empty folder `name` under the temp directory, made unique per process.
inline std::filesystem::path FreshBenchFolder(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// One field of a laid-out record: name, data type and declared size.
struct FieldLayout {
  const char* name;
  uint8_t type;
  uint16_t declared;
};

// `layout` as numbered field definitions, placed one after another from
// offset 25 (after the record header), each a presence byte and its data.
inline std::vector<engine::TFieldDefinition> LaidOutFields(std::initializer_list<FieldLayout> layout) {
  std::vector<engine::TFieldDefinition> fields(layout.size());
  uint16_t offset = 25;
  size_t i = 0;
  for (const FieldLayout& place : layout) {
    fields[i].SetNumber(static_cast<uint16_t>(i + 1));
    fields[i].SetName(place.name);
    fields[i].SetDataType(place.type);
    fields[i].SetDeclaredSize(place.declared);
    engine::SetFieldPhysicalSize(fields[i]);
    fields[i].SetOffset(offset);
    offset = static_cast<uint16_t>(offset + 1 + fields[i].PhysicalSize());
    ++i;
  }
  return fields;
}

// A field definition of `type` (declared size `declared`) with its
// physical size set; number and offset are the caller's.
inline engine::TFieldDefinition SizedField(const std::string& name, uint8_t type, uint16_t declared = 0) {
  engine::TFieldDefinition field;
  field.SetName(name);
  field.SetDataType(type);
  field.SetDeclaredSize(declared);
  engine::SetFieldPhysicalSize(field);
  return field;
}

// --- Named rows ---------------------------------------------------------------
// Id a unique integer (a shuffled 1..count), Name a 20-character string of
// 1,000 different values and Count an integer below 100,000, all drawn from
// a generator seeded with `seed`.

struct NamedRow {
  int32_t id;
  std::string name;
  int32_t count;
};

inline std::vector<NamedRow> MakeNamedRows(int32_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), random);
  std::vector<NamedRow> made;
  made.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name(20, 'a');
    uint32_t pick = random() % 1000;
    for (size_t c = 0; c < 6; ++c, pick /= 7) name[c] = static_cast<char>('a' + pick % 7 + c);
    made.push_back({ids[static_cast<size_t>(i)], std::move(name), static_cast<int32_t>(random() % 100000)});
  }
  return made;
}

// `rows` through a prepared "INSERT INTO t VALUES(?, ?, ?)" on `db` (the
// caller's transaction).
inline void InsertNamedRowsSqlite(sqlite3* db, const std::vector<NamedRow>& rows) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (const NamedRow& row : rows) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.c_str(), static_cast<int>(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.count);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

// Appends `rows` through `cursor` (open) as Id, Name and Count, fields 1 to
// 3 of its table.
inline void AppendNamedRows(engine::TDataCursor& cursor, const std::vector<NamedRow>& rows) {
  std::vector<uint8_t> record(cursor.RecordSize());
  for (const NamedRow& row : rows) {
    cursor.InitNewRecord(record.data());
    cursor.SetFieldData(1, record.data(), &row.id, false);
    cursor.SetFieldData(2, record.data(), row.name.c_str(), false);
    cursor.SetFieldData(3, record.data(), &row.count, false);
    cursor.AppendRecord(record.data());
  }
}

// A started engine with data sessions, one session, and a directory "Bench"
// in a fresh temporary folder, removed at the end.
struct BenchDirectory {
  BenchDirectory() {
    engine::UseDataSessions(started.engine);
    session = &started.engine.AddSession();
    directory = &session->OpenDirectory("Bench", dir.path(), false, false, false);
  }

  Engine started;
  platform::testing::TempDir dir;
  engine::TDataSession* session = nullptr;
  engine::TDataDirectory* directory = nullptr;
};

// --- The stock list ---------------------------------------------------------

inline constexpr size_t kStockRecordSize = 96;

// Name, Count and Price laid out from offset 25.
inline std::vector<engine::TFieldDefinition> StockFields() {
  return LaidOutFields({{"Name", 1, 50}, {"Count", 6, 0}, {"Price", 7, 0}});
}

// A unique index on field `number` (1-based) of `fields` alone, as a
// table's primary index.
inline engine::TIndexDefinition UniqueFieldIndex(const std::vector<engine::TFieldDefinition>& fields,
                                                 uint16_t number) {
  engine::TIndexDefinition index;
  index.SetFieldNumber(0, number);
  index.SetFieldCount(1);
  index.SetUnique(true);
  index.SetKeyLength(static_cast<uint16_t>(engine::FieldKeySize(fields[number - 1]) + 1));
  return index;
}

// A fresh folder `name` holding a directory `alias` of a started
// warm-cache engine (StartWarmCacheEngine). The engine ends, then the folder
// goes, when the object dies.
class WarmFolder {
 public:
  WarmFolder(const std::string& name, const std::string& alias)
      : path_(FreshBenchFolder(name)), engine_(StartWarmCacheEngine()) {
    directory_ = &engine_->AddSession().OpenDirectory(alias, path_.string(), false, false, false);
  }
  ~WarmFolder() {
    engine_.reset();
    std::filesystem::remove_all(path_);
  }
  WarmFolder(const WarmFolder&) = delete;
  WarmFolder& operator=(const WarmFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  engine::TDataDirectory& Directory() { return *directory_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<engine::TDataEngine> engine_;
  engine::TDataDirectory* directory_ = nullptr;
};

// Creates the stock table `name` in `directory`, empty and closed: Count
// the unique primary index, the text index, and `secondary` in places 1..n.
inline void CreateStockTable(engine::TDataDirectory& directory, const std::string& name,
                             const std::vector<engine::TIndexDefinition>& secondary = {}) {
  const auto fields = StockFields();
  engine::TTableIndexes indexes;
  indexes.Places[engine::kPrimaryIndex] = UniqueFieldIndex(fields, 2);
  for (size_t i = 0; i < secondary.size(); ++i) indexes.Places[i + 1] = secondary[i];
  indexes.SecondaryCount = static_cast<uint8_t>(secondary.size());
  indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
  engine::TDataTable& table = directory.CreateTable(name, false, fields, indexes, {});
  directory.CloseTable(&table, false, false, false, false);
}

// Where each field's presence byte lies in a stock record; its data follows.
struct StockOffsets {
  uint16_t name, count, price;
};

inline const StockOffsets& StockLayout() {
  static const StockOffsets offsets = [] {
    const std::vector<engine::TFieldDefinition> fields = StockFields();
    return StockOffsets{fields[0].Offset(), fields[1].Offset(), fields[2].Offset()};
  }();
  return offsets;
}

inline std::string StockName(int32_t n) { return "Part number " + std::to_string(n) + " of the stock list"; }

// Writes record `n`'s fields into a record's data (the header is the
// caller's): its name, Count n and Price n / 4.
inline void FillStockRecord(uint8_t* data, int32_t n) {
  const StockOffsets& at = StockLayout();
  const std::string name = StockName(n);
  data[at.name] = 1;
  std::memcpy(data + at.name + 1, name.c_str(), name.size() + 1);
  data[at.count] = 1;
  platform::StoreLE32(data + at.count + 1, static_cast<uint32_t>(n));
  data[at.price] = 1;
  platform::StoreLEDouble(data + at.price + 1, n * 0.25);
}

// Records 1..records of the stock list appended through `cursor` (open).
inline void AppendStockRecords(engine::TDataCursor& cursor, int32_t records) {
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int32_t n = 1; n <= records; ++n) {
    cursor.InitNewRecord(record.data());
    FillStockRecord(record.data(), n);
    cursor.AppendRecord(record.data());
  }
}

// SQLite's stock list: a table parts(id, name, count, price), its journal in
// memory; synchronous=FULL with `full`, else OFF.
inline sqlite3* OpenStockSqlite(const std::string& path, bool full) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, full ? "PRAGMA synchronous=FULL; PRAGMA journal_mode=MEMORY;"
                        : "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;",
               nullptr, nullptr, nullptr);
  return db;
}

inline void CreateStockSqlite(sqlite3* db) {
  sqlite3_exec(db, "CREATE TABLE parts(id INTEGER PRIMARY KEY, name TEXT, count INTEGER, price REAL)", nullptr,
               nullptr, nullptr);
}

// Row `n` through a prepared "INSERT INTO parts VALUES(?, ?, ?, ?)".
inline void InsertStockSqlite(sqlite3_stmt* insert, int32_t n) {
  const std::string name = StockName(n);
  sqlite3_bind_int(insert, 1, n);
  sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(insert, 3, n);
  sqlite3_bind_double(insert, 4, n * 0.25);
  sqlite3_step(insert);
  sqlite3_reset(insert);
}

// A new SQLite file at `path` holding rows 1..records, in one transaction.
inline void AppendStockSqlite(const std::string& path, bool full, int32_t records) {
  std::filesystem::remove(path);
  sqlite3* db = OpenStockSqlite(path, full);
  CreateStockSqlite(db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO parts VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  for (int32_t n = 1; n <= records; ++n) InsertStockSqlite(insert, n);
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Reads rows by id through a prepared "SELECT name, count, price FROM parts
// WHERE id = ?": the sum of their Counts. All reads run in one read
// transaction, as the engine's reads run under one read lock (or none):
// without it every SELECT takes and drops the file lock and re-reads the
// header.
inline uint64_t ReadStockSqlite(sqlite3_stmt* select, const std::vector<int32_t>& order) {
  sqlite3* db = sqlite3_db_handle(select);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  uint64_t sum = 0;
  for (int32_t n : order) {
    sqlite3_bind_int(select, 1, n);
    if (sqlite3_step(select) == SQLITE_ROW) {
      sum += static_cast<uint64_t>(sqlite3_column_int(select, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
    }
    sqlite3_reset(select);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return sum;
}

// The bare writes of records 1..records: 96-byte records holding their
// Count's data, 1 MiB per pwrite, one fsync at the end with `sync`.
inline void AppendStockFloor(const std::string& path, bool sync, int32_t records) {
  const size_t count_at = StockLayout().count + 1u;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<uint8_t> chunk(1 << 20);
  int64_t at = 0;
  for (int32_t n = 1; n <= records;) {
    size_t used = 0;
    for (; n <= records && used + kStockRecordSize <= chunk.size(); ++n, used += kStockRecordSize) {
      std::memset(&chunk[used], 0, kStockRecordSize);
      platform::StoreLE32(&chunk[used + count_at], static_cast<uint32_t>(n));
    }
    (void)!pwrite(fd, chunk.data(), used, at);
    at += static_cast<int64_t>(used);
  }
  if (sync) fsync(fd);
  close(fd);
}

// Reads every record of a result cursor (none when it is null); the count.
inline int64_t ReadAll(engine::TDataCursor* cursor, std::vector<uint8_t>& record) {
  if (cursor == nullptr) return 0;
  record.resize(cursor->RecordSize());
  int64_t rows = 0;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) ++rows;
  return rows;
}

// Steps a prepared SQLite statement to its end, reading each row's first
// column, and resets it; the count.
inline int64_t StepAll(sqlite3_stmt* statement) {
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    ++rows;
  }
  sqlite3_reset(statement);
  return rows;
}

// An engine directory (warm caches) and a SQLite database (no syncing, a
// 400 MB cache) side by side in a fresh bench folder, for benchmarks that
// run one statement on both. Removed with the folder when it dies.
class BesideWorld {
 public:
  explicit BesideWorld(const std::string& name) {
    dir_ = FreshBenchFolder(name);
    engine_ = StartWarmCacheEngine();
    engine::TDataSession& session = engine_->AddSession();
    session.SetPrivateDir(dir_.string());
    directory_ = &session.OpenDirectory(name, dir_.string(), false, false, false);
    sqlite3_open((dir_ / (name + ".sqlite")).c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA cache_size=-400000", nullptr,
                 nullptr, nullptr);
  }
  ~BesideWorld() {
    sqlite3_close(db_);
    directory_ = nullptr;
    engine_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  BesideWorld(const BesideWorld&) = delete;
  BesideWorld& operator=(const BesideWorld&) = delete;

  engine::TDataDirectory& Directory() { return *directory_; }
  sqlite3* Db() { return db_; }

 protected:
  // Creates table `name` of `fields` with a unique primary index on its
  // first field, and opens it exclusively for filling.
  std::unique_ptr<engine::TDataCursor> CreateTable(const std::string& name,
                                                   const std::vector<engine::TFieldDefinition>& fields) {
    engine::TTableIndexes indexes;
    indexes.Places[engine::kPrimaryIndex] = UniqueFieldIndex(fields, 1);
    indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
    engine::TDataTable& table = directory_->CreateTable(name, false, fields, indexes, {});
    directory_->CloseTable(&table, false, false, false, false);
    auto cursor = std::make_unique<engine::TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    cursor->OpenCursor(false);
    return cursor;
  }
  // Writes a filled table's records to its files and closes it.
  static void FinishTable(engine::TDataCursor& cursor) {
    cursor.FlushBuffers(true, true, true, true);
    cursor.CloseCursor(false);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<engine::TDataEngine> engine_;
  engine::TDataDirectory* directory_ = nullptr;
  sqlite3* db_ = nullptr;
};

// What one statement cost on both sides over a benchmark's iterations.
struct BesideTotals {
  double ours = 0;  // seconds
  double peer = 0;  // seconds
  int64_t rows = 0;  // of the last run
  double runs = 1;
};

// Sets the counters "sqlite_ms" (per iteration), "ratio" (ours over
// SQLite's) and "rows" from the seconds both sides took over the
// benchmark's iterations; the number of iterations (at least 1).
inline double ReportBeside(benchmark::State& state, double ours, double peer, int64_t rows) {
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["sqlite_ms"] = peer * 1e3 / runs;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["rows"] = static_cast<double>(rows);
  return runs;
}

// Prepares `ours_text` on `directory` and `peer_text` on `db` once, then
// per iteration executes both and reads every row; the iteration's time is
// ours. An iteration whose row counts differ stops the benchmark with an
// error. Sets the counters "sqlite_ms", "ratio" (ours over SQLite's) and
// "rows".
inline BesideTotals RunPreparedBeside(benchmark::State& state, engine::TDataDirectory& directory, sqlite3* db,
                                      const std::string& ours_text, const std::string& peer_text) {
  engine::TQueryStatement statement(directory);
  statement.Prepare(ours_text);
  sqlite3_stmt* peer_statement = nullptr;
  sqlite3_prepare_v2(db, peer_text.c_str(), -1, &peer_statement, nullptr);
  std::vector<uint8_t> record;
  BesideTotals totals;
  for (auto _ : state) {
    auto start = Clock::now();
    engine::TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    totals.rows = ReadAll(result, record);
    const double mine = Seconds(start);
    totals.ours += mine;
    start = Clock::now();
    const int64_t theirs = StepAll(peer_statement);
    totals.peer += Seconds(start);
    if (theirs != totals.rows) state.SkipWithError("row counts differ");
    state.SetIterationTime(mine);
  }
  sqlite3_finalize(peer_statement);
  totals.runs = ReportBeside(state, totals.ours, totals.peer, totals.rows);
  return totals;
}

}  // namespace bench
