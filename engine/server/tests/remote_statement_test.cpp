// SQL statements through a remote session against a server in this process:
// each script runs once on a local directory and once through the server on
// a copy of the same files, and both give the same kinds, row counts,
// result rows, error codes and messages and leave the same tables.
// Parameters of each type travel to the server; results are walked
// remotely, saved, and transactions mirrored on the client's directory.
// Users without the right, stale or foreign handles and names that reach
// outside the database are refused.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <tuple>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_param_record.h"
#include "engine/cursors/tests/param_values.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/expressions/data_types.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_thread.h"
#include "engine/server/tests/export_rights_cases.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {

namespace fs = std::filesystem;
using testing::LittleEndian;
using testing::TextValue;

constexpr int32_t kStatementRows = 6;

// A statement's outcome, one line: the error code and message, or the kind,
// the rows affected and, for a SELECT, its field names and rows.
std::string ResultText(TDataCursor& cursor) {
  std::string text = " fields";
  for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) text += " " + cursor.GetFieldDesc(n).Definition.Name();
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  text += " rows";
  while (cursor.GetNextRecord(record.data()) == 0) {
    text += " [";
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor.GetFieldDesc(n).Definition;
      const uint8_t* at = record.data() + field.Offset();
      if (at[0] == 0) {
        text += " null";
        continue;
      }
      if (field.DataType() == kTypeBlob) {
        // Read through the cursor: a remote result's BLOBs come from the
        // server.
        std::vector<uint8_t> copy = record;
        cursor.OpenBlob(n, copy.data(), false, 0, false);
        std::string value(cursor.GetBlobSize(n, copy.data()), '\0');
        if (!value.empty()) cursor.GetBlob(n, copy.data(), 0, static_cast<uint32_t>(value.size()), value.data());
        cursor.FreeBlob(n, copy.data(), false);
        uint32_t hash = 2166136261u;
        for (const char c : value) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
        text += " blob " + std::to_string(value.size()) + " '" + value.substr(0, 8) + "' " + std::to_string(hash);
      } else if (field.DataType() == kTypeString) {
        text += " '" + std::string(reinterpret_cast<const char*>(at + 1)) + "'";
      } else if (field.DataType() == kTypeInteger) {
        text += " " + std::to_string(static_cast<int32_t>(platform::LoadLE32(at + 1)));
      } else {
        text += " <" + std::to_string(field.DataType()) + ">";
        for (uint16_t i = 0; i < field.PhysicalSize(); ++i) text += std::to_string(at[1 + i]) + ".";
      }
    }
    text += " ]";
  }
  return text;
}

// A message without the database's name: a local directory is named by
// its folder, a remote one by its database name.
std::string Plain(std::string text, const std::string& name) {
  for (size_t at; !name.empty() && (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), "<db>");
  return text;
}

// Runs `sql` with `params` in a fresh statement of `directory`, a live
// result asked for with `live`.
std::string RunStatement(TDataDirectory& directory, const std::string& sql, const TCustomFunctionParams& params,
                         const std::string& folder, bool live = false) {
  std::string line;
  try {
    TQueryStatement statement(directory);
    statement.RequestLive = live ? 1 : 0;
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, params.Params, params.Record, params.Blobs, false, plan);
    line = "kind " + std::to_string(statement.Kind()) + " rows " + std::to_string(statement.RowsAffected()) +
           " parameters " + std::to_string(statement.ParameterCount());
    if (live) line += statement.ResultIsLive != 0 ? " live" : " canned";
    if (result != nullptr) line += ResultText(*result);
  } catch (const EDUVEZEEngineError& error) {
    line = "error " + std::to_string(error.ErrorCode) + " " + Plain(error.ContextMessage, folder);
  }
  return line;
}

// A script run in a directory: one line per statement into `lines`;
// `folder` is the name messages give the database.
using Script =
    std::function<void(TDataDirectory& directory, std::vector<std::string>& lines, const std::string& folder)>;

class StatementServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    sales_dir_ = dir_ + "/sales";
    local_path_ = dir_ + "/local";
    AddSalesDatabase(server_->Configuration(), sales_dir_);
    // fay reads Sales and makes tables there; the database Stock is bob's
    // to change and fay's to read.
    TConfiguration& config = server_->Configuration();
    ASSERT_TRUE(config.AddUser("fay", "fern", 5, false, ""));
    ASSERT_TRUE(config.AddDatabaseUser("Sales", "fay", (1u << drRead) | (1u << drCreate)));
    stock_dir_ = dir_ + "/stock";
    fs::create_directories(stock_dir_);
    bool failed = false;
    ASSERT_TRUE(config.AddDatabase("Stock", "", stock_dir_, failed));
    ASSERT_TRUE(config.AddDatabaseUser("Stock", "bob", kAllDatabaseRights));
    ASSERT_TRUE(config.AddDatabaseUser("Stock", "fay", 1u << drRead));
    Reset();
  }

  // Both folders as SetUp leaves them.
  void Reset() {
    for (const std::string& folder : {sales_dir_, local_path_}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
      Fill(folder);
    }
  }

  void Fill(const std::string& folder) {
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Fill", folder, false, false, false);
    testing::MakeItems(directory, "Items");
    std::ofstream(folder + "/in.txt", std::ios::binary) << "20,twenty,1\r\n21,more,2\r\n";
    testing::AppendItemRows(directory, kStatementRows);
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
  }

  // The tables of `folder` (every table file's records) as a session of the
  // server's engine reads them.
  std::string Tables(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".dat") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    std::string text;
    TDataSession& session = engine_.AddSession();
    TDataDirectory& directory = session.OpenDirectory("Look", folder, false, false, false);
    for (const std::string& name : names) {
      TDataCursor cursor(directory, false);
      cursor.SetTableName(name);
      cursor.OpenCursor(false);
      text += name + ResultText(cursor) + "\n";
    }
    session.CloseDirectory(&directory, true);
    engine_.RemoveSession(&session);
    return text;
  }

  // A local session of an engine of its own: the server engine's sessions
  // serve remote clients and name databases, not folders.
  std::vector<std::string> RunLocal(const Script& script) {
    std::vector<std::string> lines;
    {
      TDataEngine local;
      UseDataSessions(local);
      local.Startup("duveze.lck");
      TDataSession& session = local.AddSession();
      TDataDirectory& directory = session.OpenDirectory("Local", local_path_, false, false, false);
      script(directory, lines, local_path_);
      session.CloseDirectory(&directory, true);
      local.RemoveSession(&session);
      local.Shutdown();
    }
    lines.push_back(Tables(local_path_));
    return lines;
  }

  std::vector<std::string> RunRemote(const Script& script, const char* user = "bob", const char* password = "pass") {
    std::vector<std::string> lines;
    {
      ClientEngine client;
      TDataSession& session = client.LoggedIn(port_, user, password);
      TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
      script(directory, lines, "Sales");
      session.CloseDirectory(&directory, true);
    }
    lines.push_back(Tables(sales_dir_));
    return lines;
  }

  std::string sales_dir_;
  std::string stock_dir_;
  std::string local_path_;
};

Script Statements(std::vector<std::string> texts) {
  return [texts](TDataDirectory& directory, std::vector<std::string>& lines, const std::string& folder) {
    for (const std::string& text : texts) lines.push_back(text + " -> " + RunStatement(directory, text, {}, folder));
  };
}

// Every kind of statement, and statements that fail, give the same outcome
// local and remote, and leave the same tables.
TEST_F(StatementServerTest, EveryKindGivesTheLocalOutcome) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"select", {"SELECT * FROM Items ORDER BY Key", "SELECT Name, COUNT(*) AS N FROM Items GROUP BY Name",
                  "SELECT Key FROM Items WHERE Key > 4"}},
      {"insert update delete",
       {"INSERT INTO Items (Key, Name) VALUES (40, 'forty')", "UPDATE Items SET Name = 'low' WHERE Key < 3", "DELETE FROM Items WHERE Name = 'name1'",
        "SELECT * FROM Items"}},
      {"table statements",
       {"CREATE TABLE Extra (A INTEGER, B VARCHAR(10), PRIMARY KEY (A))", "INSERT INTO Extra VALUES (1, 'x')",
        "CREATE INDEX ByB ON Extra (B)", "ALTER TABLE Extra ADD COLUMN C INTEGER", "OPTIMIZE TABLE Extra",
        "VERIFY TABLE Extra", "REPAIR TABLE Extra", "UPGRADE TABLE Extra", "DROP INDEX Extra.ByB",
        "EMPTY TABLE Extra", "RENAME TABLE Extra TO Other", "DROP TABLE Other"}},
      {"transactions",
       {"START TRANSACTION", "DELETE FROM Items WHERE Key = 1", "ROLLBACK", "START TRANSACTION",
        "DELETE FROM Items WHERE Key = 2", "COMMIT", "COMMIT", "SELECT Key FROM Items"}},
      {"errors",
       {"SELECT Nope FROM Items", "SELEC * FROM Items", "INSERT INTO Items (Key) VALUES (1)",
        "DROP TABLE Missing", "SELECT * FROM Missing", "ROLLBACK"}},
  };
  for (const auto& [name, texts] : cases) {
    SCOPED_TRACE(name);
    Reset();
    const std::vector<std::string> local = RunLocal(Statements(texts));
    const std::vector<std::string> remote = RunRemote(Statements(texts));
    EXPECT_EQ(remote, local);
  }
}

// Parameters of each type, BLOBs and nulls among them, reach the server's
// statement as the local one gets them; a live and a canned result are
// walked through the server, BLOBs read from it.
TEST_F(StatementServerTest, ParametersAndResultsGiveTheLocalOutcome) {
  const TCustomFunctionParams row = testing::ParamRecord({
      {kTypeString, 0, 21, 0, true, TextValue("Tollundgaard", 21)},
      {kTypeInteger, 0, 4, 0, true, LittleEndian(static_cast<uint32_t>(-77), 4)},
      {kTypeLargeInt, 0, 8, 0, true, LittleEndian(0x0123456789ABull, 8)},
      {kTypeFloat, 0, 8, 0, true, LittleEndian(0x400921FB54442D18ull, 8)},
      {kTypeDate, 0, 4, 0, true, LittleEndian(738000, 4)},
      {kTypeBoolean, 0, 2, 0, true, LittleEndian(1, 2)},
      {kTypeBytes, 0, 4, 0, true, {0, 255, 7, 1}},
      {kTypeBlob, 0, 8, 0, true, {'r', 'a', 'w', 0, 'x'}},
      {kTypeBlob, kSubTypeMemo, 8, 0, true, std::vector<uint8_t>(300000, 'm')},
  });
  const TCustomFunctionParams nulls = testing::ParamRecord({
      {kTypeString, 0, 21, 0, false, {}},
      {kTypeInteger, 0, 4, 0, true, LittleEndian(5, 4)},
      {kTypeLargeInt, 0, 8, 0, false, {}},
      {kTypeFloat, 0, 8, 0, false, {}},
      {kTypeDate, 0, 4, 0, false, {}},
      {kTypeBoolean, 0, 2, 0, false, {}},
      {kTypeBytes, 0, 4, 0, false, {}},
      {kTypeBlob, 0, 8, 0, false, {}},
      {kTypeBlob, kSubTypeMemo, 8, 0, true, {}},
  });
  const TCustomFunctionParams key = testing::ParamRecord({{kTypeInteger, 0, 4, 0, true, LittleEndian(3, 4)}});
  const Script script = [&](TDataDirectory& directory, std::vector<std::string>& lines, const std::string& name) {
    const std::string insert = "INSERT INTO P VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    for (const auto& [text, params, live] : std::vector<std::tuple<std::string, const TCustomFunctionParams*, bool>>{
             {"CREATE TABLE P (S VARCHAR(20), I INTEGER, L LARGEINT, F FLOAT, D DATE, BO BOOLEAN, BY BYTES(4), "
              "B BLOB, M LONGVARCHAR)",
              nullptr, false},
             {insert, &row, false},
             {insert, &nulls, false},
             {"SELECT * FROM P ORDER BY I", nullptr, false},
             {"SELECT * FROM P", nullptr, true},
             {"SELECT * FROM Items WHERE Key > ?", &key, true},
             {"SELECT Key, Name FROM Items WHERE Key > ?", &key, false},
             {"SELECT * FROM Items WHERE Key = ?", &nulls, false},
         }) {
      lines.push_back(text + " -> " + RunStatement(directory, text, params ? *params : TCustomFunctionParams{}, name, live));
    }
  };
  const std::vector<std::string> local = RunLocal(script);
  const std::vector<std::string> remote = RunRemote(script);
  EXPECT_EQ(remote, local);
  // The rows are there, not only alike.
  EXPECT_NE(local[3].find("Tollundgaard"), std::string::npos) << local[3];
  EXPECT_NE(local[4].find(" live"), std::string::npos) << local[4];
  EXPECT_NE(local[5].find(" live fields Key Name Count rows [ 4"), std::string::npos) << local[5];
}

// A parameter record the statement cannot take (a BLOB slot naming no
// BLOB, a value of another size than its type has, a value outside the
// record) is refused with the local statement's error, before anything is
// sent; a parameter beyond the statement's count is ignored as locally.
TEST_F(StatementServerTest, BadParameterRecordsGiveTheLocalError) {
  const auto with = [](TCustomFunctionParams params, const std::function<void(TCustomFunctionParams&)>& spoil) {
    spoil(params);
    return params;
  };
  const TCustomFunctionParams key = testing::ParamRecord({{kTypeInteger, 0, 4, 0, true, LittleEndian(3, 4)}});
  const TCustomFunctionParams blob = testing::ParamRecord({{kTypeBlob, 0, 8, 0, true, {'a', 'b'}}});
  const std::vector<std::pair<const char*, TCustomFunctionParams>> cases = {
      {"a BLOB slot naming no BLOB", with(blob, [](TCustomFunctionParams& p) { p.Blobs.clear(); })},
      {"a BLOB longer than its data", with(blob, [](TCustomFunctionParams& p) {
         platform::StoreLE32(p.Record.data() + 1, 3);
       })},
      {"an integer of two bytes", testing::ParamRecord({{kTypeInteger, 0, 2, 0, true, LittleEndian(3, 2)}})},
      {"a value outside the record", with(key, [](TCustomFunctionParams& p) { p.Record.resize(3); })},
      {"an unchecked extra parameter", with(key, [](TCustomFunctionParams& p) {
         p.Params.push_back({.Index = 2, .DataType = kTypeInteger, .Size = 4, .Offset = 100});
       })},
  };
  const Script script = [&](TDataDirectory& directory, std::vector<std::string>& lines, const std::string& name) {
    for (const auto& [label, params] : cases) {
      const bool is_blob = params.Params.front().DataType == kTypeBlob;
      const std::string sql = is_blob ? "SELECT Key FROM Items WHERE ? IS NULL" : "SELECT Key FROM Items WHERE Key = ?";
      lines.push_back(std::string(label) + " -> " + RunStatement(directory, sql, params, name));
    }
  };
  const std::vector<std::string> local = RunLocal(script);
  const std::vector<std::string> remote = RunRemote(script);
  EXPECT_EQ(remote, local);
  EXPECT_NE(local[0].find("Invalid value for parameter 1"), std::string::npos) << local[0];
  EXPECT_NE(local[4].find("rows [ 3 ]"), std::string::npos) << local[4];
}

// A parameter that lies past the wire's 16-bit offsets is refused with an
// engine error before anything is sent; a local statement takes it, and
// the session serves on.
TEST_F(StatementServerTest, ParametersPastTheWiresOffsetsAreRefusedBeforeSending) {
  const TCustomFunctionParams key = testing::ParamRecord({{kTypeInteger, 0, 4, 0, true, LittleEndian(3, 4)}});
  TCustomFunctionParams far = key;
  far.Record.insert(far.Record.begin(), 70000, 0);
  far.Params.front().Offset += 70000;
  const Script script = [&](TDataDirectory& directory, std::vector<std::string>& lines, const std::string& name) {
    lines.push_back(RunStatement(directory, "SELECT Key FROM Items WHERE Key = ?", far, name));
    lines.push_back(RunStatement(directory, "SELECT Key FROM Items WHERE Key = ?", key, name));
  };
  const std::vector<std::string> local = RunLocal(script);
  const std::vector<std::string> remote = RunRemote(script);
  EXPECT_NE(local[0].find("rows [ 3 ]"), std::string::npos) << local[0];
  EXPECT_NE(remote[0].find("Parameter record too large for the server"), std::string::npos) << remote[0];
  EXPECT_EQ(remote[1], local[1]);
}

// A result saved by name, into the statement's own database, leaves the
// table a local save leaves.
TEST_F(StatementServerTest, SavedResultsGiveTheLocalTables) {
  // A result table lives in the session's private folder: it is saved into
  // the statement's database by that database's name.
  const Script script = [](TDataDirectory& directory, std::vector<std::string>& lines, const std::string& name) {
    const std::string database = directory.IsRemote() ? name : directory.Path();
    for (const auto& [sql, live, table] : std::vector<std::tuple<const char*, bool, const char*>>{
             {"SELECT Name, Key FROM Items WHERE Key > 2", false, "Canned"},
             {"SELECT * FROM Items WHERE Key < 3", true, "Live"}}) {
      TQueryStatement statement(directory);
      statement.RequestLive = live ? 1 : 0;
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.Execute(result, {}, {}, {}, false, plan);
      lines.push_back(std::to_string(testing::RaisedCode([&] { statement.SaveResult(database, table, false); })));
    }
  };
  const std::vector<std::string> local = RunLocal(script);
  const std::vector<std::string> remote = RunRemote(script);
  EXPECT_EQ(remote, local);
  EXPECT_NE(local.back().find("Canned fields Name Key rows [ 'name0' 3 ]"), std::string::npos) << local.back();
  EXPECT_NE(local.back().find("Live fields Key Name Count rows [ 1 'name1' 99 ] [ 2 'name2' 98 ]\n"),
            std::string::npos)
      << local.back();
}

// A remote START TRANSACTION, COMMIT and ROLLBACK leave the client's
// directory in the server's transaction state.
TEST_F(StatementServerTest, TransactionsAreMirroredOnTheClientsDirectory) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  const std::vector<std::pair<const char*, bool>> steps = {
      {"START TRANSACTION", true}, {"DELETE FROM Items WHERE Key = 1", true}, {"ROLLBACK", false},
      {"START TRANSACTION", true}, {"COMMIT", false},
  };
  for (const auto& [sql, in_transaction] : steps) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(RunStatement(directory, sql, {}, "Sales").substr(0, 4), "kind");
    EXPECT_EQ(directory.InTransaction, in_transaction);
  }
  session.CloseDirectory(&directory, true);
}

// Refusals: a user without the right, names that reach outside the
// database for a saved result or an exported or imported file, a save into
// a database the user may not use. Each is refused with its code and
// nothing is written.
TEST_F(StatementServerTest, RefusalsChangeNothing) {
  struct Refusal {
    const char* name;
    const char* user;
    const char* password;
    std::function<void(TDataDirectory&)> run;
    uint16_t code;
  };
  auto statement = [](const char* sql) {
    return [sql](TDataDirectory& directory) {
      TQueryStatement query(directory);
      query.Prepare(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      query.Execute(result, {}, {}, {}, false, plan);
    };
  };
  auto save = [](const char* database, const char* table) {
    return [database, table](TDataDirectory& directory) {
      TQueryStatement query(directory);
      query.Prepare("SELECT * FROM Items");
      TDataCursor* result = nullptr;
      std::string plan;
      query.Execute(result, {}, {}, {}, false, plan);
      query.SaveResult(database, table, false);
    };
  };
  const std::vector<Refusal> refusals = {
      {"insert without the right", "dave", "dive", statement("INSERT INTO Items (Key) VALUES (70)"), 11288},
      {"create without the right", "dave", "dive", statement("CREATE TABLE T (A INTEGER)"), 11288},
      {"save without the right", "dave", "dive", save("", "Copy"), 11288},
      {"save into an unknown database", "bob", "pass", save("Nowhere", "Copy"), 11294},
      {"save into a path", "bob", "pass", save("/tmp", "Copy"), 11294},
      {"save to a parent's table", "bob", "pass", save("", "../Copy"), 11308},
      {"save to a table in a folder", "bob", "pass", save("", "sub/Copy"), 11308},
      {"export outside", "bob", "pass", statement("EXPORT TABLE Items TO \"../out.txt\""), 11950},
      {"export to a root", "bob", "pass", statement("EXPORT TABLE Items TO \"/tmp/out.txt\""), 11950},
      {"export over a table file", "bob", "pass", statement("EXPORT TABLE Items TO \"Items.dat\""), 11950},
      {"import a table file", "bob", "pass", statement("IMPORT TABLE Items FROM \"Items.idx\""), 11950},
  };
  const std::string before = Tables(sales_dir_);
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      // A folder's lock file comes with its first use.
      if (entry.path().extension() != ".lck") names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files_before = files();
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    ClientEngine client;
    TDataSession& session = client.LoggedIn(port_, refusal.user, refusal.password);
    TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
    EXPECT_EQ(testing::RaisedCode([&] { refusal.run(directory); }), refusal.code);
    session.CloseDirectory(&directory, true);
    // bob may hold one connection: the next case logs in again at once.
    session.Logout();
  }
  EXPECT_EQ(Tables(sales_dir_), before);
  std::vector<std::string> files_after = files();
  std::vector<std::string> added;
  std::set_difference(files_after.begin(), files_after.end(), files_before.begin(), files_before.end(),
                      std::back_inserter(added));
  EXPECT_EQ(added, std::vector<std::string>{});
}

// A SELECT INTO's result is a table of the user's database, not a private
// result table: describing it leaves the user's rights on the database as
// they were. A user who may only read and make tables is refused each
// change through a cursor of that database afterwards.
TEST_F(StatementServerTest, ASelectIntoLeavesTheUsersRights) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "fay", "fern");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  const std::string before = Tables(sales_dir_);
  {
    TQueryStatement into(directory);
    into.Prepare("SELECT * INTO Copy FROM Items");
    TDataCursor* result = nullptr;
    std::string plan;
    into.Execute(result, {}, {}, {}, false, plan);
    const std::vector<std::pair<const char*, std::function<void(TDataCursor&)>>> changes = {
        {"append", [](TDataCursor& cursor) {
           auto record = testing::ItemRecord(cursor, 70, "new", 1);
           cursor.AppendRecord(record.data());
         }},
        {"delete", [](TDataCursor& cursor) {
           std::vector<uint8_t> record(cursor.RecordSize());
           cursor.SetToBegin();
           cursor.GetNextRecord(record.data());
           cursor.DeleteRecord(record.data());
         }},
        {"empty", [](TDataCursor& cursor) { cursor.EmptyTable(); }},
    };
    for (const auto& [name, change] : changes) {
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      EXPECT_NE(testing::RaisedCode([&] { change(cursor); }), 0) << name;
    }
  }
  const std::string after = Tables(sales_dir_);
  EXPECT_EQ(after.substr(after.find("Items")), before.substr(before.find("Items")));
  session.CloseDirectory(&directory, true);
}

// A SELECT INTO makes a table in the database its target names: besides
// reading its sources, a server's client needs the Create right on that
// database, as CREATE TABLE does. A refusal leaves no table behind.
TEST_F(StatementServerTest, ASelectIntoNeedsTheCreateRightOfItsTarget) {
  struct Case {
    const char* user;
    const char* password;
    const char* sql;
    std::string folder;  // where the target table lies
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"dave", "dive", "SELECT * INTO Copy FROM Items", sales_dir_, 11288},
      {"dave", "dive", "SELECT Name, COUNT(*) AS N INTO Copy FROM Items GROUP BY Name", sales_dir_, 11288},
      {"fay", "fern", "SELECT * INTO Copy FROM Items", sales_dir_, 0},
      {"fay", "fern", "SELECT * INTO \"Stock\\Copy\" FROM Items", stock_dir_, 11288},
      {"bob", "pass", "SELECT * INTO \"Stock\\Copy\" FROM Items", stock_dir_, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ": " + c.sql);
    const std::string before = Tables(c.folder);
    ClientEngine client;
    TDataSession& session = client.LoggedIn(port_, c.user, c.password);
    TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
    EXPECT_EQ(testing::RaisedCode([&] {
                TQueryStatement into(directory);
                into.Prepare(c.sql);
                TDataCursor* result = nullptr;
                std::string plan;
                into.Execute(result, {}, {}, {}, false, plan);
              }),
              c.code);
    session.CloseDirectory(&directory, true);
    const std::string after = Tables(c.folder);
    if (c.code != 0) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after.find("Copy fields Key Name Count rows [ 1 'name1' 99 ]"), std::string::npos) << after;
    }
    for (const char* extension : {".dat", ".idx", ".blb"}) fs::remove(c.folder + "/Copy" + extension);
  }
}

// EXPORT and IMPORT files are judged where their symbolic links lead, as
// the cursor requests judge theirs: a link inside the database directory
// sends no export outside it or over a table's file, and no import reads
// a file outside or a table's raw bytes. A link that stays inside serves.
TEST_F(StatementServerTest, TransferFilesAreJudgedWhereTheirLinksLead) {
  const std::string outside = dir_ + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/rows.txt", std::ios::binary) << "30,thirty,3\r\n";
  fs::create_directory_symlink(outside, sales_dir_ + "/out");
  fs::create_symlink(outside + "/rows.txt", sales_dir_ + "/rows.txt");
  fs::create_symlink(sales_dir_ + "/Items.dat", sales_dir_ + "/items.txt");
  fs::create_symlink(sales_dir_ + "/Items.idx", sales_dir_ + "/keys.txt");
  fs::create_directory_symlink(sales_dir_, sales_dir_ + "/self");
  struct Case {
    const char* sql;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"EXPORT TABLE Items TO \"out/x.txt\"", 11950},
      {"EXPORT TABLE Items TO \"out\\rows.txt\"", 11950},
      {"EXPORT TABLE Items TO \"rows.txt\"", 11950},
      {"IMPORT TABLE Items FROM \"rows.txt\"", 11950},
      {"IMPORT TABLE Items FROM \"out/rows.txt\"", 11950},
      {"EXPORT TABLE Items TO \"items.txt\"", 11950},
      {"IMPORT TABLE Items FROM \"keys.txt\"", 11950},
      {"EXPORT TABLE Items TO \"self/Items.dat\"", 11950},
      {"EXPORT TABLE Items TO \"self/copy.txt\"", 0},
  };
  const auto listing = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string() + " " + std::to_string(fs::file_size(entry.path())));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> outside_before = listing(outside);
  const std::string tables_before = Tables(sales_dir_);
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string line = RunStatement(directory, c.sql, {}, "Sales");
    const std::string expected = c.code != 0 ? "error " + std::to_string(c.code) + " " : std::string("kind 9 ");
    EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
  }
  session.CloseDirectory(&directory, true);
  EXPECT_EQ(listing(outside), outside_before);
  EXPECT_EQ(Tables(sales_dir_), tables_before);
  EXPECT_TRUE(fs::exists(sales_dir_ + "/copy.txt"));
}

// EXPORT writes into the database folder as the cursor's export does
// (export_rights_cases.h); a backup named as its target is a statement
// error (11950).
TEST_F(StatementServerTest, ExportsNeedTheRightsToCreateOrReplaceAndSpareBackups) {
  CheckExportRights(engine_, sales_dir_, "fay", "fern", 11950, [&](const ExportRightsCase& c) {
    ClientEngine client;
    TDataSession& session = client.LoggedIn(port_, c.user, c.password);
    TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
    const std::string line =
        RunStatement(directory, std::string("EXPORT TABLE Items TO \"") + c.file + "\"", {}, "Sales");
    session.CloseDirectory(&directory, true);
    int code = -1;
    if (line.starts_with("kind 9 ")) {
      code = 0;
    } else if (std::sscanf(line.c_str(), "error %d ", &code) != 1) {
      ADD_FAILURE() << line;
    }
    return code;
  });
}

// Handles a statement request names: another kind's, a freed one, another
// session's, and the statement's own result cursor, which its client may
// read but never close or free: each is answered 11308.
TEST_F(StatementServerTest, StaleAndForeignHandlesAreRefused) {
  auto client = Client();
  ASSERT_EQ(client->Connect(), 0);
  ASSERT_EQ(client->Login("bob", "pass"), 0);
  uint32_t directory = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &directory), 0);
  auto create = [&](uint32_t* handle) {
    const int code = WithHandle(*client, REQUEST_CREATESTMT, directory);
    if (code == 0) *handle = client->Reply().ReadU32();
    return code;
  };
  const auto prepare = &PrepareRaw;
  uint32_t statement = 0, freed = 0;
  ASSERT_EQ(create(&statement), 0);
  ASSERT_EQ(create(&freed), 0);
  ASSERT_EQ(WithHandle(*client, REQUEST_FREESTMT, freed), 0);
  ASSERT_EQ(prepare(*client, statement, "SELECT * FROM Items"), 0);
  client->Reply().ReadU8();  // kind
  client->Reply().ReadU8();
  client->Reply().ReadU8();
  client->Reply().ReadU8();
  client->Reply().ReadU32();     // parameters
  client->Reply().ReadString();  // database
  client->Reply().ReadU32();     // directory handle
  const uint32_t result = client->Reply().ReadU32();

  auto other = Client();
  ASSERT_EQ(other->Connect("other-identity"), 0);
  ASSERT_EQ(other->Login("carol", "word"), 0);
  const std::vector<std::pair<const char*, std::function<int()>>> cases = {
      {"prepare a directory's handle", [&] { return prepare(*client, directory, "SELECT * FROM Items"); }},
      {"prepare a freed statement", [&] { return prepare(*client, freed, "SELECT * FROM Items"); }},
      {"prepare another session's statement", [&] { return prepare(*other, statement, "SELECT * FROM Items"); }},
      {"free the result cursor as a statement", [&] { return WithHandle(*client, REQUEST_FREESTMT, result); }},
      {"close the result cursor", [&] { return WithHandle(*client, REQUEST_CLOSECURSOR, result); }},
      {"free the result cursor", [&] { return WithHandle(*client, REQUEST_FREECURSOR, result); }},
      {"create on a statement's handle", [&] { return WithHandle(*client, REQUEST_CREATESTMT, statement); }},
  };
  for (const auto& [name, run] : cases) EXPECT_EQ(run(), 11308) << name;
  // A free sent again is done (its reply may have been lost).
  EXPECT_EQ(WithHandle(*client, REQUEST_FREESTMT, freed), 0);
  // The statement and its result still serve.
  EXPECT_EQ(WithHandle(*client, REQUEST_SETTOBEGIN, result) == 11308, false);
  EXPECT_EQ(WithHandle(*client, REQUEST_FREESTMT, statement), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_SETTOBEGIN, result), 11308);
}

// A statement goes with the directory handle it was made on, as that
// handle's cursors do, also while another handle keeps the database open:
// the table its SELECT INTO made is free for others afterwards.
TEST_F(StatementServerTest, ClosingADirectoryHandleFreesItsStatements) {
  auto client = Client();
  ASSERT_EQ(client->Connect(), 0);
  ASSERT_EQ(client->Login("bob", "pass"), 0);
  uint32_t first = 0, second = 0, statement = 0;
  ASSERT_EQ(OpenDataDir(*client, "Sales", &first), 0);
  ASSERT_EQ(OpenDataDir(*client, "Sales", &second), 0);
  ASSERT_EQ(WithHandle(*client, REQUEST_CREATESTMT, first), 0);
  statement = client->Reply().ReadU32();
  ASSERT_EQ(PrepareRaw(*client, statement, "SELECT * INTO Copy FROM Items"), 0);
  ASSERT_EQ(ExecuteRaw(*client, statement), 0);
  ASSERT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, first), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_FREESTMT, statement), 11308);
  std::vector<std::string> lines;
  {
    ClientEngine other;
    TDataSession& session = other.LoggedIn(port_, "carol", "word");
    TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
    lines.push_back(RunStatement(directory, "DROP TABLE Copy", {}, "Sales"));
    session.CloseDirectory(&directory, true);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"kind 14 rows 0 parameters 0"});
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, second), 0);
}

// A remote statement left to its directory goes with it, its result cursor
// too, and the server frees both: a second client sees no leftover.
TEST_F(StatementServerTest, ADirectoryTakesItsRemoteStatementsAlong) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  for (const bool live : {false, true}) {
    auto* statement = new TQueryStatement(directory);
    statement->RequestLive = live ? 1 : 0;
    statement->Prepare("SELECT * FROM Items");
    TDataCursor* result = nullptr;
    std::string plan;
    statement->Execute(result, {}, {}, {}, false, plan);
    ASSERT_NE(result, nullptr);
  }
  session.CloseDirectory(&directory, true);
  // Nothing holds the table open on the server: an exclusive use works.
  TDataDirectory& again = session.OpenDirectory("Sales", "", false, false, false);
  EXPECT_EQ(RunStatement(again, "OPTIMIZE TABLE Items", {}, "Sales"), "kind 8 rows 6 parameters 0");
  session.CloseDirectory(&again, true);
}

// A statement made in one server session raises once its client's session
// is another server session, and sends nothing with its old handle.
TEST_F(StatementServerTest, AStatementOfAnEarlierServerSessionRaises) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  {
    TQueryStatement statement(directory);
    statement.Prepare("DELETE FROM Items WHERE Key = 1");
    const uint32_t first_session = session.SessionID;
    session.SessionID = first_session + 1;  // as a connection made anew would leave it
    TDataCursor* result = nullptr;
    std::string plan;
    EXPECT_EQ(testing::RaisedCode([&] { statement.Execute(result, {}, {}, {}, false, plan); }), 11308);
    EXPECT_EQ(testing::RaisedCode([&] { statement.Prepare("SELECT * FROM Items"); }), 11308);
    session.SessionID = first_session;
  }
  EXPECT_NE(Tables(sales_dir_).find("[ 1 'name1'"), std::string::npos) << "the delete never ran";
  session.CloseDirectory(&directory, true);
}

// A SELECT's result cursor belongs to the server session of its statement:
// once the client's session is another server session, each use of the
// cursor raises 11308 and sends nothing with its old handle.
TEST_F(StatementServerTest, AResultOfAnEarlierServerSessionRaises) {
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TQueryStatement statement(directory);
    statement.RequestLive = live ? 1 : 0;
    statement.Prepare("SELECT * FROM Items");
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute(result, {}, {}, {}, false, plan);
    ASSERT_NE(result, nullptr);
    std::vector<uint8_t> record(result->RecordSize());
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"to the beginning", [&] { result->SetToBegin(); }},
        {"to the end", [&] { result->SetToEnd(); }},
        {"the next record", [&] { result->GetNextRecord(record.data()); }},
    };
    const uint32_t first_session = session.SessionID;
    session.SessionID = first_session + 1;  // as a connection made anew would leave it
    for (const auto& [name, use] : uses) EXPECT_EQ(testing::RaisedCode(use), 11308) << name;
    session.SessionID = first_session;
    EXPECT_EQ(testing::RaisedCode([&] { result->SetToBegin(); }), 0);
  }
  session.CloseDirectory(&directory, true);
}

// An execute whose reply is lost after the server ran it (the connection
// cut) is not sent again: the caller gets 11276 on the restored connection
// to the same session, the row is there once, and the statement serves on.
TEST_F(StatementServerTest, AnExecuteWhoseReplyIsLostRunsOnce) {
  std::atomic<int> cuts{1};
  server_->SetRequestHandlerForTest(REQUEST_EXECUTESTMT, [&cuts](TServerThread& thread) {
    {
      TRequestContext context(thread);
      HandleExecuteStatement(context);
    }
    if (cuts-- > 0) thread.CloseConnection();
  });
  ClientEngine client;
  TDataSession& session = client.LoggedIn(port_, "bob", "pass");
  const uint32_t id = session.SessionID;
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  {
    TQueryStatement insert(directory);
    insert.Prepare("INSERT INTO Items (Key, Name) VALUES (50, 'once')");
    TDataCursor* result = nullptr;
    std::string plan;
    EXPECT_EQ(testing::RaisedCode([&] { insert.Execute(result, {}, {}, {}, false, plan); }), DUVEZE_REMOTECOMMLOST);
    EXPECT_EQ(session.SessionID, id);
    EXPECT_EQ(RunStatement(directory, "SELECT Key FROM Items WHERE Key = 50", {}, "Sales"),
              "kind 1 rows 1 parameters 0 fields Key rows [ 50 ]");
    // The same statement again: the key is taken now.
    EXPECT_EQ(testing::RaisedCode([&] { insert.Execute(result, {}, {}, {}, false, plan); }), 9729);
  }
  session.CloseDirectory(&directory, true);
}

// The callbacks a statement's execution sends, by kind: statement progress
// answered with an abort, stepped progress and log lines of a VERIFY, the
// progress and data-lost questions of an ALTER that loses data. The remote
// statement's callbacks see what the local one's see, in order.
TEST_F(StatementServerTest, CallbacksReachTheStatementAsLocally) {
  struct Trace {
    std::vector<std::string> lines;
    bool abort = false;
    bool go_on = false;
  };
  const Script script = [](TDataDirectory& directory, std::vector<std::string>& lines, const std::string& name) {
    const std::vector<std::tuple<const char*, bool, bool>> cases = {
        {"DELETE FROM Items WHERE Key = 6", false, false},
        {"UPDATE Items SET Name = 'x' WHERE Key = 5", true, false},
        {"VERIFY TABLE Items", false, false},
        {"CREATE TABLE T (A INTEGER, B VARCHAR(5))", false, false},
        {"INSERT INTO T VALUES (1, 'abc')", false, false},
        {"ALTER TABLE T REDEFINE B INTEGER", false, false},
        {"ALTER TABLE T REDEFINE B INTEGER", false, true},
    };
    for (const auto& [sql, abort, go_on] : cases) {
      Trace trace;
      trace.abort = abort;
      trace.go_on = go_on;
      std::string line;
      try {
        TQueryStatement statement(directory);
        statement.SetQueryProgressCallback(&trace, [](void* data, uint16_t percent, uint8_t& stop) {
          auto& t = *static_cast<Trace*>(data);
          t.lines.push_back("query " + std::to_string(percent));
          stop = t.abort ? 1 : 0;
        });
        statement.SetProgressCallback(&trace, [](void* data, uint16_t percent) {
          static_cast<Trace*>(data)->lines.push_back("progress " + std::to_string(percent));
        });
        statement.SetSteppedProgressCallback(&trace, [](void* data, const std::string& step, uint16_t percent) {
          static_cast<Trace*>(data)->lines.push_back("step " + step + " " + std::to_string(percent));
        });
        statement.SetLogCallback(&trace, [](void* data, const std::string& text) {
          static_cast<Trace*>(data)->lines.push_back("log " + text);
        });
        statement.SetDataLostCallback(
            &trace, [](void* data, uint8_t cause, const std::string& text, uint8_t& go, uint8_t& stop_asking) {
              auto& t = *static_cast<Trace*>(data);
              t.lines.push_back("lost " + std::to_string(cause) + " " + text);
              go = t.go_on ? 1 : 0;
              stop_asking = 0;
            });
        statement.Prepare(sql);
        TDataCursor* result = nullptr;
        std::string plan;
        statement.Execute(result, {}, {}, {}, false, plan, true, true, true);
        line = "rows " + std::to_string(statement.RowsAffected());
      } catch (const EDUVEZEEngineError& error) {
        line = "error " + std::to_string(error.ErrorCode) + " " + Plain(error.ContextMessage, name);
      }
      static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
      for (const std::string& entry : trace.lines) line += " | " + std::regex_replace(Plain(entry, name), kTime, "<time>");
      lines.push_back(std::string(sql) + " -> " + line);
    }
  };
  const std::vector<std::string> local = RunLocal(script);
  const std::vector<std::string> remote = RunRemote(script);
  EXPECT_EQ(remote, local);
  // The callbacks came: a trace line of each kind.
  std::string all;
  for (const std::string& line : local) all += line + "\n";
  for (const char* kind : {"| query ", "| step ", "| log ", "| progress ", "| lost "}) {
    EXPECT_NE(all.find(kind), std::string::npos) << kind << "\n" << all;
  }
}

}  // namespace
}  // namespace engine::server_test
