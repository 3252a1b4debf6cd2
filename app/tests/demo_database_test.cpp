// The demo console database: the tables and rows its scripts write, the
// faults they cover, what the cleanup leaves of them (SQLite running the
// same rows and statements as the oracle), and the listing of the tables.
#include "app/demo_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cleaner.h"
#include "app/database_listing.h"
#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/cursors/data_cursor.h"
#include "engine/storage/index_definition.h"
#include "platform/classlib/message_pump.h"
#include "platform/path_map.h"
#include "test_support.h"

namespace app::demo_database_test {
namespace {

namespace ec = engine::components;
using Cell = std::optional<std::string>;  // integers as decimal text; nullopt: NULL
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

constexpr const char* kTables[] = {"computers", "computer_hardware", "link_computer_software_registry"};

// Statement 1 for SQLite: the join as EXISTS, SUBSTRING as substr, and this
// engine's NULL rules (LENGTH of NULL is 0, '' is NULL). Statements 2 and 3
// run unchanged.
constexpr const char* kSqliteStatement1 =
    "DELETE FROM computers WHERE EXISTS (SELECT 1 FROM computer_hardware WHERE computer_hardware.computer_id = "
    "computers.id) AND ((coalesce(Computer_name, '') = '') or (MyVer = 0) or "
    "(length(coalesce(cast(myver as text), '')) <> 8) or  (substr(coalesce(cast(myver as text), ''), 1, 2) not in "
    "('50', '67', '33')))";

// An empty text reads as NULL: this engine stores '' as NULL.
Cell Normal(Cell c) { return c && c->empty() ? Cell() : c; }

class DemoDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pump_ = platform::classlib::SetMessagePump([] {});
    ec::InitializeComponents();
  }
  void TearDown() override {
    cleaner_.reset();
    ec::FinalizeComponents();
    platform::classlib::SetMessagePump(std::move(pump_));
  }

  Cleaner& MakeCleaner() {
    cleaner_ = std::make_unique<Cleaner>(sink_, dialogs_, CleanerOptions{sandbox_.path("QvDatfix.txt"),
                                                                          &testing::ZeroTicks});
    return *cleaner_;
  }

  // Every row of `table` through a cursor, sorted; the column names and
  // engine types in `columns` when given.
  Rows Read(const std::string& table, std::vector<std::string>* columns = nullptr,
            std::vector<std::string>* indexes = nullptr) {
    ec::TDUVEZEDatabase database(nullptr);
    database.SetDatabaseName("Check");
    database.SetDirectory(std::string(kCleanupDirectory));
    database.SetConnected(true);
    Rows rows;
    {
      engine::TDataCursor cursor(*database.Handle(), false);
      cursor.SetTableName(table);
      cursor.ReadOnly = true;
      cursor.OpenCursor(false);
      for (uint16_t field = 1; columns != nullptr && field <= cursor.FieldCount(); ++field) {
        const auto& definition = cursor.GetFieldDesc(field).Definition;
        columns->push_back(definition.Name() + ":" + std::to_string(definition.DataType()));
      }
      for (uint8_t i = 1; indexes != nullptr && i <= cursor.GetIndexCount() && i < 31; ++i) {
        const engine::TIndexDefinition& index = cursor.GetIndexDef(i);
        if (index.FieldCount() == 1) indexes->push_back(cursor.GetFieldDesc(index.FieldNumber(0)).Definition.Name());
      }
      std::vector<uint8_t> record(cursor.RecordSize());
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) {
        Row row;
        for (uint16_t field = 1; field <= cursor.FieldCount(); ++field) {
          bool null = false;
          if (cursor.GetFieldDesc(field).Definition.DataType() == 6) {
            int32_t v = 0;
            cursor.GetFieldData(field, record.data(), null, &v);
            row.push_back(null ? Cell() : Cell(std::to_string(v)));
          } else {
            char text[256] = {};
            cursor.GetFieldData(field, record.data(), null, text);
            row.push_back(null ? Cell() : Normal(Cell(text)));
          }
        }
        rows.push_back(row);
      }
      cursor.CloseCursor(false);
    }
    database.SetConnected(false);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  testing::Sandbox sandbox_;
  testing::MemorySink sink_;
  testing::FakeDialogs dialogs_;
  std::unique_ptr<Cleaner> cleaner_;
  std::function<void()> pump_;
};

std::string Text(std::optional<int> n) { return n ? std::to_string(*n) : ""; }

TEST_F(DemoDatabaseTest, HoldsTheTablesAndEveryFaultTheCleanupKnows) {
  WriteDemoDatabase();
  std::vector<std::string> columns[3], indexes[3];
  Rows tables[3];
  for (int t = 0; t < 3; ++t) tables[t] = Read(kTables[t], &columns[t], &indexes[t]);
  EXPECT_EQ(columns[0], (std::vector<std::string>{"id:6", "Computer_name:1", "MyVer:6"}));
  EXPECT_EQ(columns[1], (std::vector<std::string>{"computer_id:6", "Hardware:1"}));
  EXPECT_EQ(columns[2], (std::vector<std::string>{"computer_id:6", "software_id:6"}));
  EXPECT_EQ(indexes[0], (std::vector<std::string>{"id"}));
  EXPECT_EQ(indexes[1], (std::vector<std::string>{"computer_id"}));
  EXPECT_EQ(indexes[2], (std::vector<std::string>{"computer_id"}));

  // The rows are those the demo describes.
  Rows computers, hardware, links;
  for (const DemoComputer& c : DemoComputers()) {
    computers.push_back({std::to_string(c.id), Normal(c.name), c.version ? Cell(Text(c.version)) : Cell()});
    for (const std::string& h : c.hardware) hardware.push_back({std::to_string(c.id), h});
    for (int s : c.software) links.push_back({std::to_string(c.id), std::to_string(s)});
  }
  for (const auto& [id, h] : DemoOrphanHardware()) hardware.push_back({std::to_string(id), h});
  for (const auto& [id, s] : DemoOrphanLinks()) links.push_back({std::to_string(id), std::to_string(s)});
  for (Rows* rows : {&computers, &hardware, &links}) std::sort(rows->begin(), rows->end());
  EXPECT_EQ(tables[0], computers);
  EXPECT_EQ(tables[1], hardware);
  EXPECT_EQ(tables[2], links);

  // Each fault of the first statement on a computer with hardware rows,
  // valid computers, a faulty one without hardware and orphans of both
  // dependent tables.
  std::set<std::string> kinds_with_hardware, kinds_without;
  std::set<int> ids;
  for (const DemoComputer& c : DemoComputers()) {
    ids.insert(c.id);
    const std::string v = Text(c.version);
    std::string kind = "valid";
    if (!c.name) kind = "no name";
    else if (c.name->empty()) kind = "empty name";
    else if (!c.version) kind = "no version";
    else if (*c.version == 0) kind = "zero";
    else if (v.size() < 8) kind = "short";
    else if (v.size() > 8) kind = "long";
    else if (v.rfind("50", 0) != 0 && v.rfind("67", 0) != 0 && v.rfind("33", 0) != 0) kind = "prefix";
    (c.hardware.empty() ? kinds_without : kinds_with_hardware).insert(kind);
  }
  EXPECT_EQ(kinds_with_hardware, (std::set<std::string>{"valid", "no name", "empty name", "no version", "zero",
                                                         "short", "long", "prefix"}));
  EXPECT_EQ(kinds_without.count("valid"), 0u);
  EXPECT_FALSE(kinds_without.empty());
  for (const auto& [id, h] : DemoOrphanHardware()) EXPECT_EQ(ids.count(id), 0u) << id;
  for (const auto& [id, s] : DemoOrphanLinks()) EXPECT_EQ(ids.count(id), 0u) << id;
  EXPECT_FALSE(DemoOrphanHardware().empty() || DemoOrphanLinks().empty());

  // Written again, the tables are replaced, not added to.
  WriteDemoDatabase();
  EXPECT_EQ(Read("computers"), computers);
}

class Oracle {
 public:
  Oracle() { sqlite3_open(":memory:", &db_); }
  ~Oracle() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }
  Rows Read(const std::string& table) {
    Rows rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db_, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(select); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, i));
        row.push_back(text ? Normal(Cell(text)) : Cell());
      }
      rows.push_back(row);
    }
    sqlite3_finalize(select);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string Sql(const Cell& c, bool number) {
  if (!c) return "NULL";
  return number ? *c : "'" + *c + "'";
}

TEST_F(DemoDatabaseTest, TheCleanupLeavesWhatSqliteLeaves) {
  WriteDemoDatabase();
  Oracle oracle;
  oracle.Exec(
      "CREATE TABLE computers(id INTEGER, Computer_name TEXT, MyVer INTEGER);"
      "CREATE TABLE computer_hardware(computer_id INTEGER, Hardware TEXT);"
      "CREATE TABLE link_computer_software_registry(computer_id INTEGER, software_id INTEGER)");
  for (const char* table : kTables) {
    std::vector<std::string> columns;
    for (const Row& row : Read(table, &columns)) {
      std::string values;
      for (size_t i = 0; i < row.size(); ++i) {
        values += (i ? ", " : "") + Sql(row[i], columns[i].ends_with(":6"));
      }
      oracle.Exec("INSERT INTO " + std::string(table) + " VALUES (" + values + ")");
    }
  }
  MakeCleaner().ClearDatabaseClick();
  oracle.Exec(kSqliteStatement1);
  oracle.Exec(std::string(kCleanupStatement2));
  oracle.Exec(std::string(kCleanupStatement3));
  for (const char* table : kTables) EXPECT_EQ(Read(table), oracle.Read(table)) << table;

  // The valid computers stay, and the faulty one without hardware; every
  // dependent row left belongs to one of them.
  std::set<std::string> ids, expected;
  for (const Row& row : Read("computers")) ids.insert(*row[0]);
  for (const DemoComputer& c : DemoComputers()) {
    const std::string v = Text(c.version);
    const bool valid = c.name && !c.name->empty() && v.size() == 8 &&
                       (v.rfind("50", 0) == 0 || v.rfind("67", 0) == 0 || v.rfind("33", 0) == 0);
    if (valid || c.hardware.empty()) expected.insert(std::to_string(c.id));
  }
  EXPECT_EQ(ids, expected);
  for (const char* table : {kTables[1], kTables[2]}) {
    const Rows rows = Read(table);
    EXPECT_FALSE(rows.empty());
    for (const Row& row : rows) EXPECT_EQ(ids.count(*row[0]), 1u) << table << " " << *row[0];
  }
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].caption, "Database Cleanup");
}

// A console database the demo did not write is never replaced: whichever
// of the three tables the folder holds, the demo raises before it writes
// anything, and every row stays.
TEST_F(DemoDatabaseTest, NeverReplacesADatabaseItDidNotWrite) {
  MakeCleaner();
  const std::filesystem::path folder = platform::ToLocalPath(std::string(kCleanupDirectory));
  std::filesystem::create_directories(folder);
  ec::TDUVEZEDatabase& database = cleaner_->database_cleanup().database();
  const std::pair<const char*, const char*> tables[] = {
      {"computers", "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);"
                    "INSERT INTO computers VALUES (7, 'PROD-07', 50111111)"},
      {"computer_hardware", "CREATE TABLE computer_hardware (computer_id INTEGER, Hardware VARCHAR(60));"
                            "INSERT INTO computer_hardware VALUES (7, 'Xeon')"},
      {"link_computer_software_registry",
       "CREATE TABLE link_computer_software_registry (computer_id INTEGER, software_id INTEGER);"
       "INSERT INTO link_computer_software_registry VALUES (7, 101)"},
  };
  for (const auto& [table, script] : tables) {
    database.Execute(std::string("DROP TABLE IF EXISTS computers; DROP TABLE IF EXISTS computer_hardware; "
                                 "DROP TABLE IF EXISTS link_computer_software_registry; ") +
                     script);
    database.SetConnected(false);
    EXPECT_THROW(WriteDemoDatabase(), std::runtime_error) << table;
    EXPECT_EQ(Read(table).size(), 1u) << table;
    EXPECT_FALSE(std::filesystem::exists(folder / kDemoMarkerFileName)) << table;
    for (const char* other : kTables) {
      if (std::string(other) != table) {
        EXPECT_FALSE(std::filesystem::exists(folder / (std::string(other) + ".dat"))) << other;
      }
    }
  }
}

// A folder holding any table of a database the demo did not write is not
// the demo's to claim, even when none of the three tables is there yet:
// its tables would be added to that database, and the marker would let a
// later run drop the ones the console made meanwhile. Nothing is written.
TEST_F(DemoDatabaseTest, NeverClaimsAFolderHoldingOtherTables) {
  MakeCleaner();
  const std::filesystem::path folder = platform::ToLocalPath(std::string(kCleanupDirectory));
  std::filesystem::create_directories(folder);
  cleaner_->database_cleanup().database().Execute(
      "CREATE TABLE software (id INTEGER, Name VARCHAR(40));"
      "INSERT INTO software VALUES (101, 'Office')");
  cleaner_->database_cleanup().database().SetConnected(false);
  EXPECT_THROW(WriteDemoDatabase(), std::runtime_error);
  EXPECT_EQ(Read("software").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder / kDemoMarkerFileName));
  for (const char* table : kTables) {
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(table) + ".dat"))) << table;
  }
}

TEST_F(DemoDatabaseTest, TheListingShowsTheTablesSortedInColumns) {
  MakeCleaner();
  const std::filesystem::path folder = platform::ToLocalPath(std::string(kCleanupDirectory));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / kDemoMarkerFileName) << "demo\n";  // the demo may replace these tables
  cleaner_->database_cleanup().database().Execute(
      "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);"
      "CREATE TABLE computer_hardware (computer_id INTEGER, Hardware VARCHAR(60));"
      "CREATE TABLE link_computer_software_registry (computer_id INTEGER, software_id INTEGER);"
      "INSERT INTO computers VALUES (12, 'HALC-WS12', 42);"
      "INSERT INTO computers VALUES (3, NULL, 33999999);"
      "INSERT INTO computers VALUES (100, 'A', NULL);"
      "INSERT INTO computer_hardware VALUES (12, 'Intel Atom N270')");
  EXPECT_EQ(DatabaseListing(),
            "computers (3 rows)\n"
            " id  Computer_name     MyVer\n"
            "---  -------------  --------\n"
            "  3                 33999999\n"
            " 12  HALC-WS12            42\n"
            "100  A\n"
            "\n"
            "computer_hardware (1 row)\n"
            "computer_id  Hardware\n"
            "-----------  ---------------\n"
            "         12  Intel Atom N270\n"
            "\n"
            "link_computer_software_registry (0 rows)\n"
            "computer_id  software_id\n"
            "-----------  -----------\n"
            "\n");
  // The listing's session gives the database back.
  EXPECT_NO_THROW(WriteDemoDatabase());
}

// The listing reads the tables through sorted results, which the engine
// keeps as temporary tables of the session: they and their lock file go to
// the temporary folder, never to the folder the command runs in (which may
// be read-only, or someone's work).
TEST_F(DemoDatabaseTest, TheListingWritesNothingWhereItRuns) {
  MakeCleaner();
  WriteDemoDatabase();
  const std::filesystem::path here = sandbox_.path("here");
  std::filesystem::create_directories(here);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(here);
  std::string listing;
  EXPECT_NO_THROW(listing = DatabaseListing());
  std::filesystem::current_path(previous);
  EXPECT_NE(listing.find("computers (12 rows)"), std::string::npos) << listing;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(here)) left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

// Stored text is Windows-1252: the listing writes it as UTF-8, counts
// characters for the columns, and shows control characters as "?".
TEST_F(DemoDatabaseTest, TheListingWritesTextAsUtf8WithoutControlCharacters) {
  MakeCleaner();
  std::filesystem::create_directories(platform::ToLocalPath(std::string(kCleanupDirectory)));
  cleaner_->database_cleanup().database().Execute(
      "CREATE TABLE computers (id INTEGER, Computer_name VARCHAR(40), MyVer INTEGER);"
      "CREATE TABLE computer_hardware (computer_id INTEGER, Hardware VARCHAR(60));"
      "CREATE TABLE link_computer_software_registry (computer_id INTEGER, software_id INTEGER);"
      "INSERT INTO computers VALUES (1, 'M\xFCller', 50000000);"
      "INSERT INTO computers VALUES (2, 'a\tb\x1b[31m', 50000001);"
      "INSERT INTO computers VALUES (3, '\x80', NULL)");
  EXPECT_EQ(DatabaseListing(),
            "computers (3 rows)\n"
            "id  Computer_name     MyVer\n"
            "--  -------------  --------\n"
            " 1  M\xC3\xBCller         50000000\n"
            " 2  a?b?[31m       50000001\n"
            " 3  \xE2\x82\xAC\n"
            "\n"
            "computer_hardware (0 rows)\n"
            "computer_id  Hardware\n"
            "-----------  --------\n"
            "\n"
            "link_computer_software_registry (0 rows)\n"
            "computer_id  software_id\n"
            "-----------  -----------\n"
            "\n");
}

}  // namespace
}  // namespace app::demo_database_test
