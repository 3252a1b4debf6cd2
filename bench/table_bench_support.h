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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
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

// A started engine with data sessions and every setting at its default
// (the buffer cache limits the application runs with); the process's
// current one.
inline std::unique_ptr<engine::TDataEngine> StartDefaultEngine() {
  auto started = std::make_unique<engine::TDataEngine>();
  engine::UseDataSessions(*started);
  started->Startup("duveze.lck");
  engine::SetDataEngine(started.get());
  return started;
}

// The engine's per-table data and index buffer cache limits, as read from
// an engine or set on one.
struct CacheLimits {
  int32_t data_size, data_count, index_size, index_count;

  static CacheLimits Of(const engine::TDataEngine& from) {
    return {from.MaxTableDataBufferSize, from.MaxTableDataBufferCount, from.MaxTableIndexBufferSize,
            from.MaxTableIndexBufferCount};
  }
  // The defaults a new engine starts with.
  static const CacheLimits& Defaults() {
    static const CacheLimits defaults = Of(engine::TDataEngine());
    return defaults;
  }
  // These limits with the data cache (size and count) `factor` times as
  // large, capped at the largest value a setting holds.
  CacheLimits DataTimes(int64_t factor) const {
    auto times = [factor](int32_t value) {
      return static_cast<int32_t>(std::min<int64_t>(int64_t{value} * factor, INT32_MAX));
    };
    return {times(data_size), times(data_count), index_size, index_count};
  }
  void ApplyTo(engine::TDataEngine& to) const {
    to.MaxTableDataBufferSize = data_size;
    to.MaxTableDataBufferCount = data_count;
    to.MaxTableIndexBufferSize = index_size;
    to.MaxTableIndexBufferCount = index_count;
  }
};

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
inline std::vector<engine::TFieldDefinition> LaidOutFields(std::span<const FieldLayout> layout) {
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

inline std::vector<engine::TFieldDefinition> LaidOutFields(std::initializer_list<FieldLayout> layout) {
  return LaidOutFields(std::span<const FieldLayout>(layout.begin(), layout.size()));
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

// The table of the named rows: Id (integer), Name (string 20) and Count
// (integer) numbered 1 to 3, a unique primary index on Id, a secondary
// index ByName on Name and the empty full-text index.
inline engine::TTableDefinition NamedRowsDefinition() {
  engine::TTableDefinition definition;
  definition.Fields = {SizedField("Id", 6), SizedField("Name", 1, 20), SizedField("Count", 6)};
  for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetNumber(static_cast<uint16_t>(i + 1));
  definition.Indexes.Places[engine::kPrimaryIndex].SetFieldNumber(0, 1);
  definition.Indexes.Places[engine::kPrimaryIndex].SetUnique(true);
  definition.Indexes.Places[1].SetName("ByName");
  definition.Indexes.Places[1].SetFieldNumber(0, 2);
  definition.Indexes.SecondaryCount = 1;
  definition.Indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
  return definition;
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

// The indexes of a table whose first field is a unique key and whose second
// a name: the key the primary index, the name the secondary "ByName" (place
// 1), and the text index.
inline engine::TTableIndexes KeyAndNameIndexes(const std::vector<engine::TFieldDefinition>& fields) {
  engine::TTableIndexes indexes;
  indexes.Places[engine::kPrimaryIndex] = UniqueFieldIndex(fields, 1);
  engine::TIndexDefinition by_name;
  by_name.SetName("ByName");
  by_name.SetFieldNumber(0, 2);
  by_name.SetFieldCount(1);
  by_name.SetKeyLength(static_cast<uint16_t>(engine::FieldKeySize(fields[1]) + 1 + 4));
  indexes.Places[1] = by_name;
  indexes.SecondaryCount = 1;
  indexes.Places[engine::kTextIndex] = engine::TIndexDefinition::TextIndex();
  return indexes;
}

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

// SQLite's stock list: a table parts(id, name, count, price), its rollback
// journal in a file as the engine keeps its own; synchronous=FULL with
// `full`, else OFF.
inline sqlite3* OpenStockSqlite(const std::string& path, bool full) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, full ? "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;"
                        : "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;",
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

// One column of SQLite's current row read as what it holds: an integer
// as an integer, a float as a float, a text or BLOB as its bytes (a column
// read as another type is converted first, which costs SQLite time the
// engine does not spend).
inline void ReadSqliteColumn(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(statement, column)); break;
    case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(statement, column)); break;
    case SQLITE_TEXT: benchmark::DoNotOptimize(sqlite3_column_text(statement, column)); break;
    case SQLITE_BLOB: benchmark::DoNotOptimize(sqlite3_column_blob(statement, column)); break;
    default: break;
  }
}

// Steps a prepared SQLite statement to its end, reading each row's first
// and last column, each with its own type (SQLite decodes a row's columns
// only when asked; the engine's result rows arrive whole), and resets it;
// the count.
inline int64_t StepAll(sqlite3_stmt* statement) {
  int64_t rows = 0;
  const int last = sqlite3_column_count(statement) - 1;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ReadSqliteColumn(statement, 0);
    if (last > 0) ReadSqliteColumn(statement, last);
    ++rows;
  }
  sqlite3_reset(statement);
  return rows;
}

// A SQLite connection to `path` with the durability the engine has at its
// defaults: a rollback journal in a file beside the database (the engine
// journals every write of a table's files), nothing forced to disk
// (synchronous=OFF); every other setting (the 2 MB page cache) at SQLite's
// default.
inline sqlite3* OpenBesideSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  return db;
}

// An engine directory and a SQLite database side by side in a fresh bench
// folder, both at their default settings, for benchmarks that run one
// statement on both. Removed with the folder when it dies.
class BesideWorld {
 public:
  explicit BesideWorld(const std::string& name) {
    dir_ = FreshBenchFolder(name);
    engine_ = StartDefaultEngine();
    session_ = &engine_->AddSession();
    session_->SetPrivateDir(dir_.string());
    directory_ = &session_->OpenDirectory(name, dir_.string(), false, false, false);
    db_ = OpenBesideSqlite((dir_ / (name + ".sqlite")).string());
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
  engine::TDataEngine& Engine() { return *engine_; }
  engine::TDataSession& Session() { return *session_; }
  const std::filesystem::path& Path() const { return dir_; }
  // Makes this world's engine the process's current one (another world's
  // may have started since).
  void MakeCurrent() { engine::SetDataEngine(engine_.get()); }

 protected:
  // Creates table `name` of `fields` with a unique primary index on its
  // first field and a unique secondary index on each field of `secondary`
  // (numbers, 1-based; each named after its field), and opens it
  // exclusively for filling.
  std::unique_ptr<engine::TDataCursor> CreateTable(const std::string& name,
                                                   const std::vector<engine::TFieldDefinition>& fields,
                                                   std::initializer_list<uint16_t> secondary = {}) {
    engine::TTableIndexes indexes;
    indexes.Places[engine::kPrimaryIndex] = UniqueFieldIndex(fields, 1);
    for (uint16_t number : secondary) {
      engine::TIndexDefinition& index = indexes.Places[++indexes.SecondaryCount];
      index = UniqueFieldIndex(fields, number);
      index.SetName(fields[number - 1].Name());
    }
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

 public:
  // Creates table `name` of the INTEGER `columns` on both sides and fills
  // it with `rows` (one value per column, none NULL): the first column is
  // the engine's unique primary index and SQLite's INTEGER PRIMARY KEY, no
  // other column is indexed on either side.
  void MakeIntegerTable(const std::string& name, const std::vector<std::string>& columns,
                        const std::vector<std::vector<int32_t>>& rows) {
    std::vector<FieldLayout> layout;
    std::string declared;
    std::string marks;
    for (size_t i = 0; i < columns.size(); ++i) {
      layout.push_back({columns[i].c_str(), 6, 0});
      declared += (i ? ", " : "") + columns[i] + (i ? " INTEGER" : " INTEGER PRIMARY KEY");
      marks += i ? ", ?" : "?";
    }
    auto cursor = CreateTable(name, LaidOutFields(layout));
    std::vector<uint8_t> record(cursor->RecordSize());
    sqlite3_exec(db_, ("CREATE TABLE " + name + "(" + declared + "); BEGIN").c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, ("INSERT INTO " + name + " VALUES(" + marks + ")").c_str(), -1, &insert, nullptr);
    for (const std::vector<int32_t>& row : rows) {
      cursor->InitNewRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        cursor->SetFieldData(static_cast<uint16_t>(i + 1), record.data(), &row[i], false);
        sqlite3_bind_int(insert, static_cast<int>(i + 1), row[i]);
      }
      cursor->AppendRecord(record.data());
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    FinishTable(*cursor);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<engine::TDataEngine> engine_;
  engine::TDataSession* session_ = nullptr;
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

// Runs each of `texts` on both sides per iteration (ours on `directory`,
// SQLite's on `db`), reading every row; the iteration's time is ours.
// Without `prepared` each statement is prepared per run, the preparation
// timed on both sides; with it each is prepared once, untimed, and only
// executed per iteration. A statement whose row counts differ stops the
// benchmark with an error. Sets the counters "sqlite_ms", "ratio" and
// "rows" (over all statements of an iteration).
inline BesideTotals RunTextsBeside(benchmark::State& state, engine::TDataDirectory& directory, sqlite3* db,
                                   const std::vector<std::string>& texts, bool prepared = false) {
  std::vector<std::unique_ptr<engine::TQueryStatement>> ours(texts.size());
  std::vector<sqlite3_stmt*> peers(texts.size(), nullptr);
  const auto prepare_ours = [&](size_t i) {
    ours[i] = std::make_unique<engine::TQueryStatement>(directory);
    ours[i]->Prepare(texts[i]);
  };
  const auto prepare_peer = [&](size_t i) { sqlite3_prepare_v2(db, texts[i].c_str(), -1, &peers[i], nullptr); };
  const auto finalize_peer = [&](size_t i) {
    sqlite3_finalize(peers[i]);
    peers[i] = nullptr;
  };
  for (size_t i = 0; prepared && i < texts.size(); ++i) {
    prepare_ours(i);
    prepare_peer(i);
  }
  std::vector<uint8_t> record;
  std::vector<int64_t> counts(texts.size());
  BesideTotals totals;
  for (auto _ : state) {
    auto start = Clock::now();
    totals.rows = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!prepared) prepare_ours(i);
      engine::TDataCursor* result = nullptr;
      std::string plan;
      ours[i]->Execute(result, {}, {}, {}, false, plan);
      counts[i] = ReadAll(result, record);
      totals.rows += counts[i];
      if (!prepared) ours[i].reset();
    }
    const double mine = Seconds(start);
    totals.ours += mine;
    start = Clock::now();
    bool same = true;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!prepared) prepare_peer(i);
      same = StepAll(peers[i]) == counts[i] && same;
      if (!prepared) finalize_peer(i);
    }
    totals.peer += Seconds(start);
    if (!same) state.SkipWithError("row counts differ");
    state.SetIterationTime(mine);
  }
  for (size_t i = 0; i < texts.size(); ++i) finalize_peer(i);
  totals.runs = ReportBeside(state, totals.ours, totals.peer, totals.rows);
  return totals;
}

// Sizes at which today's engine takes minutes are registered like the
// others but run only when the environment variable QVD_BENCH_HEAVY is set
// to anything but "" or "0"; otherwise their run is skipped, its message
// saying so. True when `state` was skipped: the benchmark returns at once,
// before building anything.
inline bool SkipHeavy(benchmark::State& state) {
  const char* asked = std::getenv("QVD_BENCH_HEAVY");
  if (asked != nullptr && *asked != 0 && std::strcmp(asked, "0") != 0) return false;
  state.SkipWithError("heavy size: run with QVD_BENCH_HEAVY=1");
  return true;
}

// Writes every dirty page of the system's file cache out (untimed, before
// a timed change): neither side of a change benchmark then pays for the
// write-back of what a benchmark or side before it wrote.
inline void SettleWrites() { ::sync(); }

// --- The rows tables ----------------------------------------------------------
// Table "rows<N>" of N rows, n = 1..N in natural order:
//   id INTEGER     n: the unique primary index, its order the natural one
//   g10, g1k       n mod 10, n mod 1,000
//   g100k          n x 7919 mod 100,000: each value N / 100,000 times,
//                  spread over the whole table (not indexed)
//   val FLOAT      (n x 37 mod 10,007) / 2 (not indexed; val < 50 holds for
//                  1 % of the rows)
//   name           VARCHAR(20), 1,000 different values
//   k INTEGER      n x 7919 mod N + 1, a permutation of 1..N: a unique
//                  secondary index whose order jumps all over the file
// SQLite holds the same rows in a file of its own per table (so a change
// benchmark copies one table), id the INTEGER PRIMARY KEY (the rowid), a
// unique index rows<N>_k on k.

struct RowsTable {
  std::string name;                    // the engine's table and SQLite's
  std::filesystem::path sqlite_path;   // SQLite's file of it
  sqlite3* db = nullptr;               // open on it (OpenBesideSqlite)
  int32_t rows = 0;
};

// The values of row `n` of a table of `rows` rows: the four integer
// columns in field order, then val, name and k.
struct RowValues {
  int32_t ints[4];  // id, g10, g1k, g100k
  double val;
  std::string name;
  int32_t k;
  RowValues(int32_t n, int32_t rows)
      : ints{n, n % 10, n % 1000, static_cast<int32_t>((int64_t{n} * 7919) % 100000)},
        val(static_cast<double>((int64_t{n} * 37) % 10007) * 0.5),
        name("name" + std::to_string(n % 1000)),
        k(static_cast<int32_t>((int64_t{n} * 7919) % rows) + 1) {}
};

// The rows tables of one engine (default settings) and SQLite beside it,
// each built on first use and kept for the process.
class RowsWorld : public BesideWorld {
 public:
  RowsWorld() : BesideWorld("qvd_rows_bench") {}
  ~RowsWorld() {
    for (auto& [rows, table] : tables_) sqlite3_close(table.db);
  }

  // The table of `rows` rows, built (a few seconds per million rows) the
  // first time it is asked for.
  const RowsTable& Table(int32_t rows) {
    auto found = tables_.find(rows);
    if (found != tables_.end()) return found->second;
    RowsTable& table = tables_[rows];
    table.name = "rows" + std::to_string(rows);
    table.sqlite_path = Path() / (table.name + ".sqlite");
    table.rows = rows;
    Build(table);
    table.db = OpenBesideSqlite(table.sqlite_path.string());
    return table;
  }

  // A fresh folder `to` holding copies of the engine's files of table
  // `rows` (built first if need be) and of its SQLite file.
  void CopyTable(int32_t rows, const std::filesystem::path& to) {
    const RowsTable& table = Table(rows);
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(Path())) {
      if (entry.path().stem() == table.name) std::filesystem::copy_file(entry.path(), to / entry.path().filename());
    }
  }

 private:
  void Build(const RowsTable& table) {
    const auto start = Clock::now();
    // The index pages of the whole table cached while filling (the keys of
    // k arrive in scattered order); the data cache stays at its limit.
    const CacheLimits saved = CacheLimits::Of(Engine());
    CacheLimits{saved.data_size, saved.data_count, std::max(saved.index_size, 1 << 26),
                std::max(saved.index_count, 1 << 16)}
        .ApplyTo(Engine());
    auto cursor = CreateTable(table.name,
                              LaidOutFields({{"id", 6, 0},
                                             {"g10", 6, 0},
                                             {"g1k", 6, 0},
                                             {"g100k", 6, 0},
                                             {"val", 7, 0},
                                             {"name", 1, 20},
                                             {"k", 6, 0}}),
                              {7});
    std::vector<uint8_t> record(cursor->RecordSize());
    sqlite3* db = nullptr;
    std::filesystem::remove(table.sqlite_path);
    sqlite3_open(table.sqlite_path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-200000", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db,
                 ("CREATE TABLE " + table.name +
                  "(id INTEGER PRIMARY KEY, g10 INTEGER, g1k INTEGER, g100k INTEGER, val REAL, name TEXT, k INTEGER);"
                  "CREATE UNIQUE INDEX " + table.name + "_k ON " + table.name + "(k); BEGIN")
                     .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO " + table.name + " VALUES(?, ?, ?, ?, ?, ?, ?)").c_str(), -1, &insert,
                       nullptr);
    for (int32_t n = 1; n <= table.rows; ++n) {
      const RowValues row(n, table.rows);
      cursor->InitNewRecord(record.data());
      for (uint16_t f = 0; f < 4; ++f) {
        cursor->SetFieldData(static_cast<uint16_t>(f + 1), record.data(), &row.ints[f], false);
        sqlite3_bind_int(insert, f + 1, row.ints[f]);
      }
      cursor->SetFieldData(5, record.data(), &row.val, false);
      cursor->SetFieldData(6, record.data(), row.name.c_str(), false);
      cursor->SetFieldData(7, record.data(), &row.k, false);
      cursor->AppendRecord(record.data());
      sqlite3_bind_double(insert, 5, row.val);
      sqlite3_bind_text(insert, 6, row.name.c_str(), static_cast<int>(row.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 7, row.k);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    FinishTable(*cursor);
    saved.ApplyTo(Engine());
    SettleWrites();  // the first benchmark on the table does not pay for its write-back
    std::fprintf(stderr, "%s built in %.1f s\n", table.name.c_str(), Seconds(start));
  }

  std::map<int32_t, RowsTable> tables_;
};

// The process's rows tables, their engine made the current one.
inline RowsWorld& Rows() {
  static RowsWorld world;
  world.MakeCurrent();
  return world;
}

// Reads a whole file front to back in 1 MiB pieces with pread: the least
// any reader of every byte pays. The bytes read.
inline int64_t ReadFileFloor(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> piece(size_t{1} << 20);
  int64_t total = 0;
  for (;;) {
    const ssize_t got = pread(fd, piece.data(), piece.size(), total);
    if (got <= 0) break;
    total += got;
  }
  close(fd);
  return total;
}

}  // namespace bench
