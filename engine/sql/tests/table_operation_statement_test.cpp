// The table operations run as statements and read back from the table:
// ALTER TABLE's rebuild with its data-lost answers, OPTIMIZE, an EXPORT and
// IMPORT round trip with and without a column list, and the callbacks each
// operation relays to the statement.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/tests/legacy_table_writer.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/execute/statement_execution.h"
#include "engine/sql/prepare/statement_preparation.h"
#include "engine/sql/tests/prepare_test_support.h"
#include "platform/byte_order.h"

namespace engine::testing {
namespace {

// What a statement's callbacks saw, one line per call.
struct OperationCallbackLog {
  std::vector<std::string> lines;
  bool answer_go_on = true;
};

class TableOperationRun : public PrepareTest {
 protected:
  // Prepares and executes `sql`; "" or "!<code> <message>". With `log`,
  // every callback of the statement writes into it.
  std::string Exec(const std::string& sql, OperationCallbackLog* log = nullptr) {
    TQueryStatement statement(*directory_);
    if (log != nullptr) {
      statement.SetCallbackData(log);
      statement.SetProgressCallback(log, [](void* data, uint16_t percent) {
        static_cast<OperationCallbackLog*>(data)->lines.push_back("progress " + std::to_string(percent));
      });
      statement.SetSteppedProgressCallback(log, [](void* data, const std::string& step, uint16_t percent) {
        static_cast<OperationCallbackLog*>(data)->lines.push_back("step " + step + " " + std::to_string(percent));
      });
      statement.SetDataLostCallback(log, [](void* data, uint8_t cause, const std::string& context, uint8_t& go_on,
                                            uint8_t& stop_asking) {
        auto* seen = static_cast<OperationCallbackLog*>(data);
        seen->lines.push_back("lost " + std::to_string(cause) + " " + context);
        go_on = seen->answer_go_on ? 1 : 0;
        stop_asking = 0;
      });
      statement.SetLogCallback(log, [](void* data, const std::string& text) {
        static_cast<OperationCallbackLog*>(data)->lines.push_back("log " + text);
      });
    }
    return ExecuteStatement(statement, sql, rows_);
  }

  // Appends rows to `table`; each value is "" for NULL, else the text of
  // a string field or the decimal digits of an integer field.
  void Append(const std::string& table, const std::vector<std::vector<std::string>>& rows) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    std::vector<uint8_t> record(cursor.RecordSize());
    for (const auto& row : rows) {
      cursor.InitNewRecord(record.data());
      for (uint16_t n = 1; n <= row.size(); ++n) {
        const std::string& value = row[n - 1];
        if (value.empty()) continue;
        if (cursor.GetFieldDesc(n).Definition.DataType() == 6) {
          const int32_t number = std::stoi(value);
          cursor.SetFieldData(n, record.data(), &number, false);
        } else {
          cursor.SetFieldData(n, record.data(), value.c_str(), false);
        }
      }
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor(false);
  }

  // "name:type,..." then one line per record in `index` order ("" the
  // primary index, "natural" the physical order), NULL as "-".
  std::string Rows(const std::string& table, const std::string& index = "") {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(table);
    cursor.ReadOnly = true;
    cursor.OpenCursor(false);
    if (index == "natural") {
      cursor.SetIndexNumber(255);
    } else if (!index.empty()) {
      cursor.SetIndexName(index);
    }
    std::ostringstream out;
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor.GetFieldDesc(n).Definition;
      out << (n > 1 ? "," : "") << field.Name() << ':' << int(field.DataType());
    }
    out << '\n';
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        if (n > 1) out << ',';
        bool null = true;
        if (cursor.GetFieldDesc(n).Definition.DataType() == 6) {
          int32_t value = 0;
          cursor.GetFieldData(n, record.data(), null, &value);
          out << (null ? std::string("-") : std::to_string(value));
        } else {
          char text[520] = {};
          cursor.GetFieldData(n, record.data(), null, text);
          out << (null ? std::string("-") : std::string(text));
        }
      }
      out << '\n';
    }
    cursor.CloseCursor(true);
    return out.str();
  }

  std::string TempFile(const std::string& name) const { return dir_ / name; }

  int32_t rows_ = -1;
};

// Each ALTER runs on a fresh table of three rows; the rows read back in
// the new shape, or the error with the table untouched. A conversion that
// loses a value asks the statement's data-lost callback, which decides.
TEST_F(TableOperationRun, AlterRebuildsWithPositionsConversionsAndLossAnswers) {
  const std::string original = "a:6,b:1\n1,12\n2,abc\n3,-\n";
  const struct {
    const char* sql;
    int answer;  // -1: no data-lost callback; 0 / 1: the callback's go_on
    const char* rows;
    const char* lost;  // the data-lost lines the callback saw
  } cases[] = {
      {"ALTER TABLE t ADD c INTEGER AT 1", -1, "c:6,a:6,b:1\n-,1,12\n-,2,abc\n-,3,-\n", ""},
      {"ALTER TABLE t ADD c VARCHAR(4) AT 2", -1, "a:6,c:1,b:1\n1,-,12\n2,-,abc\n3,-,-\n", ""},
      {"ALTER TABLE t REDEFINE a VARCHAR(5) AT 2", -1, "b:1,a:1\n12,1\nabc,2\n-,3\n", ""},
      {"ALTER TABLE t DROP b", -1, "a:6\n1\n2\n3\n", ""},
      {"ALTER TABLE t REDEFINE b INTEGER", 1, "a:6,b:6\n1,12\n2,-\n3,-\n", "lost 4"},
      {"ALTER TABLE t REDEFINE b INTEGER", 0, "a:6,b:1\n1,12\n2,abc\n3,-\n", "lost 4"},
      {"ALTER TABLE t DESCRIPTION 'same shape'", -1, "a:6,b:1\n1,12\n2,abc\n3,-\n", ""},
  };
  for (const auto& c : cases) {
    Exec("DROP TABLE IF EXISTS t");
    ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "");
    Append("t", {{"1", "12"}, {"2", "abc"}, {"3", ""}});
    OperationCallbackLog log;
    log.answer_go_on = c.answer == 1;
    ASSERT_EQ(Exec(c.sql, c.answer < 0 ? nullptr : &log), "") << c.sql;
    EXPECT_EQ(Rows("t"), c.rows) << c.sql << " answer " << c.answer;
    std::string lost;
    for (const std::string& line : log.lines) {
      if (line.rfind("lost ", 0) == 0) lost += (lost.empty() ? "" : "|") + line.substr(0, 6);
    }
    EXPECT_EQ(lost, c.lost) << c.sql;
  }
  // Without a callback a lost conversion is the cursor layer's error, and
  // the table keeps its shape and rows.
  Exec("DROP TABLE t");
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "");
  Append("t", {{"1", "12"}, {"2", "abc"}, {"3", ""}});
  EXPECT_EQ(Exec("ALTER TABLE t REDEFINE b INTEGER").substr(0, 1), "!");
  EXPECT_EQ(Rows("t"), original);
  EXPECT_EQ(Exec("ALTER TABLE IF EXISTS missing ADD c INTEGER"), "");

  // A rebuild without LAST AUTOINC continues the table's autoinc counter.
  ASSERT_EQ(Exec("CREATE TABLE ai (id AUTOINC, b INTEGER)"), "");
  Append("ai", {{"", "1"}, {"", "2"}});
  ASSERT_EQ(Exec("ALTER TABLE ai ADD c INTEGER"), "");
  Append("ai", {{"", "3"}});
  EXPECT_EQ(Rows("ai"), "id:6,b:6,c:6\n1,1,-\n2,2,-\n3,3,-\n");

  // An encrypted table altered without an ENCRYPTED clause keeps its
  // password: the session that holds only that password reads the rows.
  session_->AddPassword("pw");
  ASSERT_EQ(Exec("CREATE TABLE e (a INTEGER ENCRYPTED WITH 'pw')"), "");
  Append("e", {{"5"}});
  ASSERT_EQ(Exec("ALTER TABLE e ADD b INTEGER"), "");
  EXPECT_EQ(Rows("e"), "a:6,b:6\n5,-\n");
  std::array<uint8_t, kDataHeaderSize> header{};
  TDataCursor probe(*directory_, false);
  probe.SetTableName("e");
  EXPECT_EQ(probe.GetDataHeader(header), "pw");
}

// OPTIMIZE rewrites the records in the order of the index it names; the
// rows and their RecordIDs stay, the deleted records go, the backup names
// stay empty under NOBACKUP, and progress ends at 100.
TEST_F(TableOperationRun, OptimizeOrdersRecordsAndReportsProgress) {
  const struct {
    const char* sql;
    const char* natural;
    bool backup;
  } cases[] = {
      {"OPTIMIZE TABLE t ON ByB NOBACKUP", "a:6,b:1\n3,ant\n1,bee\n4,cat\n", false},
      {"OPTIMIZE TABLE t", "a:6,b:1\n1,bee\n3,ant\n4,cat\n", true},
  };
  for (const auto& c : cases) {
    Exec("DROP TABLE IF EXISTS t");
    for (const char* extension : {".dbk", ".ibk", ".bbk"}) std::filesystem::remove(dir_ / ("t" + std::string(extension)));
    ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "");
    ASSERT_EQ(Exec("CREATE INDEX ByB ON t (b)"), "");
    Append("t", {{"1", "bee"}, {"2", "dog"}, {"3", "ant"}, {"4", "cat"}});
    {
      TDataCursor cursor(*directory_, false);
      cursor.SetTableName("t");
      cursor.OpenCursor(false);
      std::vector<uint8_t> record(cursor.RecordSize());
      cursor.SetToBegin();
      ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
      ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
      cursor.DeleteRecord(record.data());
      cursor.CloseCursor(false);
    }
    OperationCallbackLog log;
    ASSERT_EQ(Exec(c.sql, &log), "") << c.sql;
    EXPECT_EQ(rows_, 3) << c.sql;
    EXPECT_EQ(Rows("t", "natural"), c.natural) << c.sql;
    EXPECT_EQ(Rows("t", "ByB"), "a:6,b:1\n3,ant\n1,bee\n4,cat\n") << c.sql;
    ASSERT_FALSE(log.lines.empty()) << c.sql;
    EXPECT_EQ(log.lines.back(), "progress 100") << c.sql;
    bool any_backup = false;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir_ / "."))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("t.", 0) == 0 && name != "t.dat" && name != "t.idx" && name != "t.blb") any_backup = true;
    }
    EXPECT_EQ(any_backup, c.backup) << c.sql;
  }
}

// EXPORT then IMPORT into an empty table whose columns lie in another
// order: WITH HEADERS without COLUMNS places values by the header names,
// a column list places them by the list; rows affected count the records.
TEST_F(TableOperationRun, ExportImportRoundTrip) {
  ASSERT_EQ(Exec("CREATE TABLE src (id INTEGER, name VARCHAR(20), note VARCHAR(30))"), "");
  Append("src", {{"1", "plain", "x"}, {"2", "semi;colon", "quote \"q\""}, {"3", "", "last"}});
  const std::string file = TempFile("src.txt");
  const struct {
    std::string export_sql;
    std::string import_sql;
    const char* rows;
  } cases[] = {
      {"EXPORT TABLE src TO \"" + file + "\" DELIMITER ';' WITH HEADERS",
       "IMPORT TABLE dst FROM \"" + file + "\" DELIMITER ';' WITH HEADERS",
       "note:1,id:6,name:1\nx,1,plain\nquote \"q\",2,semi;colon\nlast,3,-\n"},
      {"EXPORT TABLE src TO \"" + file + "\" WITH HEADERS COLUMNS (name, id)",
       "IMPORT TABLE dst FROM \"" + file + "\" WITH HEADERS COLUMNS (name, id)",
       "note:1,id:6,name:1\n-,1,plain\n-,2,semi;colon\n-,3,-\n"},
      {"EXPORT TABLE src EXCLUSIVE TO \"" + file + "\" DELIMITER #9 COLUMNS (note, id)",
       "IMPORT TABLE dst EXCLUSIVE FROM \"" + file + "\" DELIMITER #9 COLUMNS (note, id)",
       "note:1,id:6,name:1\nx,1,-\nquote \"q\",2,-\nlast,3,-\n"},
  };
  for (const auto& c : cases) {
    Exec("DROP TABLE IF EXISTS dst");
    ASSERT_EQ(Exec("CREATE TABLE dst (note VARCHAR(30), id INTEGER, name VARCHAR(20))"), "");
    ASSERT_EQ(Exec(c.export_sql), "") << c.export_sql;
    EXPECT_EQ(rows_, 3) << c.export_sql;
    ASSERT_EQ(Exec(c.import_sql), "") << c.import_sql;
    EXPECT_EQ(rows_, 3) << c.import_sql;
    EXPECT_EQ(Rows("dst"), c.rows) << c.import_sql;
  }
  // Progress reaches the statement; an unknown column is refused and the
  // table takes nothing.
  OperationCallbackLog log;
  ASSERT_EQ(Exec("EXPORT TABLE src TO \"" + file + "\"", &log), "");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "progress 100");
  Exec("DROP TABLE dst");
  ASSERT_EQ(Exec("CREATE TABLE dst (note VARCHAR(30), id INTEGER, name VARCHAR(20))"), "");
  EXPECT_EQ(Exec("IMPORT TABLE dst FROM \"" + file + "\" COLUMNS (nothing)").substr(0, 1), "!");
  EXPECT_EQ(Rows("dst"), "note:1,id:6,name:1\n");
}

// Serving a remote client, a relative EXPORT or IMPORT file lies in the
// database directory, never in the server's working directory.
TEST_F(TableOperationRun, RemoteClientFilesLieInTheDatabaseDirectory) {
  ASSERT_EQ(Exec("CREATE TABLE src (id INTEGER, name VARCHAR(20))"), "");
  Append("src", {{"1", "one"}, {"2", "two"}});
  ASSERT_EQ(Exec("CREATE TABLE dst (id INTEGER, name VARCHAR(20))"), "");
  const std::string name = "remote-transfer.txt";
  std::filesystem::remove(name);
  // The session statement names the test directory as its database.
  auto run = [&](const std::string& sql) -> std::string {
    try {
      TDataQuery& block = statement_->Parse(sql);
      PrepareStatement(block);
      TDataCursor* result = nullptr;
      ExecuteStatement(block, result);
      return "";
    } catch (const EDUVEZEEngineError& e) {
      return "!" + std::to_string(e.ErrorCode) + " " + e.ContextMessage;
    }
  };
  engine_->ServerEngine = true;
  const std::string exported = run("EXPORT TABLE src TO \"" + name + "\"");
  const std::string imported = run("IMPORT TABLE dst FROM \"" + name + "\"");
  engine_->ServerEngine = false;
  EXPECT_EQ(exported, "");
  EXPECT_EQ(imported, "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / name));
  EXPECT_FALSE(std::filesystem::exists(name));
  std::filesystem::remove(name);
  EXPECT_EQ(Rows("dst"), "id:6,name:1\n1,one\n2,two\n");
}

// Serving a remote client, the in-memory database has no directory on
// disk: its path is a name, so EXPORT and IMPORT files are refused rather
// than taken relative to the server's working directory.
TEST_F(TableOperationRun, RemoteClientInMemoryDatabaseTakesNoFile) {
  TDataDirectory& memory = session_->OpenDirectory("Memory", "Memory", false, false, false);
  const auto run = [&](const std::string& sql) -> std::string {
    TQueryStatement statement(memory);
    try {
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      return "";
    } catch (const EDUVEZEEngineError& e) {
      return "!" + std::to_string(e.ErrorCode);
    }
  };
  ASSERT_EQ(run("CREATE TABLE m (id INTEGER)"), "");
  std::filesystem::create_directory("Memory");
  const std::string name = "memory-transfer.txt";
  std::ofstream("Memory/" + name) << "7\r\n";
  engine_->ServerEngine = true;
  const std::string exported = run("EXPORT TABLE m TO \"" + name + "\"");
  const std::string imported = run("IMPORT TABLE m FROM \"" + name + "\"");
  engine_->ServerEngine = false;
  std::error_code ignored;
  std::filesystem::remove("Memory/" + name, ignored);
  std::filesystem::remove("Memory", ignored);  // only when empty
  EXPECT_EQ(exported, "!11950");
  EXPECT_EQ(imported, "!11950");
  EXPECT_EQ(run("DROP TABLE m"), "");
}

// A table operation that fails leaves the statement's cursor closed, with
// no relay of the statement's callbacks left in it, and the table free for
// an exclusive open, while the statement itself lives on.
TEST_F(TableOperationRun, FailedOperationClosesTheTableAndRemovesItsRelays) {
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "");
  Append("t", {{"1", "12"}, {"2", "abc"}});
  const std::string missing = TempFile("no-such-folder/in.txt");
  const std::string statements[] = {
      "ALTER TABLE t REDEFINE b INTEGER",
      "OPTIMIZE TABLE t ON NoSuchIndex",
      "EXPORT TABLE t TO \"" + TempFile("out.txt") + "\" COLUMNS (nothing)",
      "EXPORT TABLE t EXCLUSIVE TO \"" + missing + "\"",
      "IMPORT TABLE t EXCLUSIVE FROM \"" + missing + "\"",
  };
  for (const std::string& sql : statements) {
    TQueryStatement statement(*directory_);
    OperationCallbackLog log;
    statement.SetProgressCallback(&log, [](void*, uint16_t) {});
    statement.SetLogCallback(&log, [](void*, const std::string&) {});
    statement.SetSteppedProgressCallback(&log, [](void*, const std::string&, uint16_t) {});
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    EXPECT_THROW(statement.Execute(result, {}, {}, {}, false, plan), EDUVEZEEngineError) << sql;
    const TDataCursor& cursor = *statement.Block()->ResultCursor;
    EXPECT_FALSE(cursor.Opened()) << sql;
    EXPECT_EQ(cursor.Hooks.Progress.Routine, nullptr) << sql;
    EXPECT_EQ(cursor.Hooks.SteppedProgress.Routine, nullptr) << sql;
    EXPECT_EQ(cursor.Hooks.LogMessage.Routine, nullptr) << sql;
    EXPECT_EQ(cursor.Hooks.DataLost.Routine, nullptr) << sql;
    TDataCursor other(*directory_, false);
    other.SetTableName("t");
    other.Exclusive = true;
    EXPECT_NO_THROW(other.OpenCursor(false)) << sql;
    if (other.Opened()) other.CloseCursor(false);
  }
  EXPECT_EQ(Rows("t"), "a:6,b:1\n1,12\n2,abc\n");
}

// The log and stepped-progress lines a statement relayed, without the
// start and end lines (they carry the time).
std::string RelayedFindings(const OperationCallbackLog& log) {
  std::string out;
  for (const std::string& line : log.lines) {
    if (line.find(" started at ") != std::string::npos || line.find(" completed at ") != std::string::npos) continue;
    out += line + "\n";
  }
  return out;
}

// VERIFY reports a damaged record count and changes nothing; REPAIR mends
// it; a second VERIFY finds nothing. Their findings and steps reach the
// statement's log and stepped-progress callbacks.
TEST_F(TableOperationRun, VerifyAndRepairRelayTheirFindings) {
  ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))"), "");
  Append("t", {{"1", "x"}, {"2", "y"}});
  {
    std::fstream data(dir_ / "t.dat", std::ios::in | std::ios::out | std::ios::binary);
    data.seekp(41);
    const char count[4] = {9, 0, 0, 0};
    data.write(count, 4);
  }
  const struct {
    const char* sql;
    const char* relayed;
  } cases[] = {
      {"VERIFY TABLE t", "step Verifying headers 0\nstep Verifying headers 100\nstep Verifying record, index, and BLOB data 50\n"
       "step Verifying record, index, and BLOB data 100\n" "log Invalid total record count of 9\n"},
      {"VERIFY TABLE t", "step Verifying headers 0\nstep Verifying headers 100\nstep Verifying record, index, and BLOB data 50\n"
       "step Verifying record, index, and BLOB data 100\n" "log Invalid total record count of 9\n"},
      {"REPAIR TABLE t", "step Repairing headers 0\nstep Repairing headers 100\nstep Repairing record, index, and BLOB data 50\n"
       "step Repairing record, index, and BLOB data 100\n" "log Invalid total record count of 9, error fixed\n"},
      {"VERIFY TABLE t", "step Verifying headers 0\nstep Verifying headers 100\nstep Verifying record, index, and BLOB data 50\n"
       "step Verifying record, index, and BLOB data 100\n"},
      {"REPAIR TABLE t FORCEINDEXREBUILD", "step Repairing headers 0\nstep Repairing headers 100\nstep Repairing record, index, and BLOB data 50\n"
       "step Repairing record, index, and BLOB data 100\n" "step Rebuilding indexes 50\nstep Rebuilding indexes 100\n"},
      {"VERIFY TABLE IF EXISTS missing", ""},
  };
  for (const auto& c : cases) {
    OperationCallbackLog log;
    ASSERT_EQ(Exec(c.sql, &log), "") << c.sql;
    EXPECT_EQ(RelayedFindings(log), c.relayed) << c.sql;
  }
  EXPECT_EQ(Rows("t"), "a:6,b:1\n1,x\n2,y\n");
}

// UPGRADE converts a table of an old version in place; its log lines reach
// the statement and the rows read back in the current format.
TEST_F(TableOperationRun, UpgradeConvertsAnOldTable) {
  LegacyTable table;
  table.Version = 3;
  table.Fields = {{.Name = "Name", .Type = 1, .Size = 20}, {.Name = "Qty", .Type = 6}};
  auto text = [](const std::string& value) {
    std::string bytes(21, '\0');
    std::copy(value.begin(), value.end(), bytes.begin());
    return bytes;
  };
  auto number = [](uint32_t value) {
    std::string bytes(4, '\0');
    platform::StoreLE32(bytes.data(), value);
    return bytes;
  };
  table.Records = {{.RecordID = 1, .Values = {text("Anvil"), number(7)}},
                   {.RecordID = 2, .Values = {text("Bellows"), std::nullopt}}};
  table.Indexes = {{.KeyLength = 22, .Unique = 1, .Fields = {1}}};
  const LegacyFiles files = BuildLegacyFiles(table);
  WriteLegacyFile(dir_ / "old.dat", files.Data);
  WriteLegacyFile(dir_ / "old.idx", files.Index);
  if (!files.Blob.empty()) WriteLegacyFile(dir_ / "old.blb", files.Blob);
  OperationCallbackLog log;
  ASSERT_EQ(Exec("UPGRADE TABLE old", &log), "");
  // The closing repair sets the counters the old header did not carry.
  EXPECT_EQ(RelayedFindings(log),
            "step Upgrading field definitions for old 50\n"
            "step Upgrading field definitions for old 100\n"
            "log Field definitions of old upgraded to latest table version 4.00\n"
            "step Upgrading records for old 50\n"
            "step Upgrading records for old 100\n"
            "log 2 records of old upgraded to latest table version 4.00\n"
            "step Upgrading index definitions for old 100\n"
            "log Index definitions of old upgraded to latest table version 4.00\n"
            "step Repairing headers 0\nstep Repairing headers 100\n"
            "step Repairing record, index, and BLOB data 50\nstep Repairing record, index, and BLOB data 100\n"
            "step Rebuilding indexes 50\nstep Rebuilding indexes 100\n"
            "log Invalid next available record ID of 0, error fixed\n"
            "log Invalid total record count of 0, error fixed\n");
  EXPECT_EQ(Rows("old"), "Name:1,Qty:6\nAnvil,7\nBellows,-\n");
}

}  // namespace
}  // namespace engine::testing
