// The database components over a remote session: a database component of
// a remote session component opens the server's database, a table dataset
// on it is walked and edited through remote cursors with the results the
// same steps give on a local copy, a query component runs its statements
// and scripts and walks its results through the server as it does locally,
// and a server procedure runs through the session component with its
// parameter list.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/params.h"
#include "engine/components/query_component.h"
#include "engine/components/session_component.h"
#include "engine/components/tests/dataset_fixture.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/server/tests/server_fixture.h"
#include "platform/classlib/field.h"
#include "platform/byte_order.h"

namespace engine::server_test {
namespace {

namespace cl = platform::classlib;
namespace fs = std::filesystem;
using components::TDUVEZEDatabase;
using components::TDUVEZEQuery;
using components::TDUVEZESession;
using components::testing::TestTable;

class RemoteComponentsTest : public SalesServerFixture {
 protected:
  void SetUp() override {
    components::InitializeComponents();
    SalesServerFixture::SetUp();
    // The local copy: the server's folder as it is now.
    local_dir_ = dir_ + "/local";
    fs::copy(database_dir_, local_dir_, fs::copy_options::recursive);
  }
  void TearDown() override {
    SalesServerFixture::TearDown();
    components::FinalizeComponents();
  }

  // A session component named `name`, remote to the test server as bob
  // or local, active.
  TDUVEZESession* Session(const std::string& name, bool remote) {
    auto* session = new TDUVEZESession(nullptr);
    session->SetSessionName(name);
    if (remote) {
      session->SetSessionType(components::stRemote);
      session->SetRemoteAddress("127.0.0.1");
      session->SetRemotePort(port_);
      session->SetRemoteUser("bob");
      session->SetRemotePassword("pass");
      session->SetRemoteEncryptionPassword(std::string(kTestEncryptionPassword));
    } else {
      // Result tables go to the test's folder, not the current directory.
      fs::create_directories(dir_ + "/private");
      session->SetPrivateDir(dir_ + "/private");
    }
    session->SetActive(true);
    return session;
  }

  // `database` as a database component of `session`: the server's
  // database Sales when `remote`, else the folder `folder` (the local copy
  // when empty).
  void Describe(TDUVEZEDatabase& database, TDUVEZESession& session, bool remote, const std::string& folder) {
    database.SetSessionName(session.SessionName());
    database.SetDatabaseName(remote ? "RemoteSales" : "LocalSales");
    if (remote) {
      database.SetRemoteDatabase("Sales");
    } else {
      database.SetDirectory(folder.empty() ? local_dir_ : folder);
    }
  }

  // The rows of Items through a table dataset, after `edit` changed them,
  // on a database component of `session`: the server's database Sales
  // when `remote`, else the folder `folder`.
  std::vector<std::string> Walk(TDUVEZESession& session, bool remote, const std::function<void(TestTable&)>& edit,
                                const std::string& folder = "") {
    TDUVEZEDatabase database(nullptr);
    Describe(database, session, remote, folder);
    database.Open();
    std::vector<std::string> rows;
    {
      TestTable table(nullptr);
      table.SetDatabaseName(database.DatabaseName());
      table.SetSessionName(session.SessionName());
      table.TableName = "Items";
      table.Open();
      edit(table);
      table.First();
      while (!table.Eof()) {
        rows.push_back(table.FieldByName("Key")->AsString() + " " + table.FieldByName("Name")->AsString() + " " +
                       table.FieldByName("Count")->AsString());
        table.Next();
      }
      table.Close();
    }
    database.Close();
    return rows;
  }

  // What `steps` note running a query component on a database component of
  // `session`: the server's database Sales when `remote`, else the local
  // copy.
  using QuerySteps = std::function<void(TDUVEZESession&, TDUVEZEQuery&, std::vector<std::string>&)>;
  std::vector<std::string> RunQuery(TDUVEZESession& session, bool remote, const QuerySteps& steps) {
    TDUVEZEDatabase database(nullptr);
    Describe(database, session, remote, "");
    std::vector<std::string> lines;
    {
      TDUVEZEQuery query(nullptr);
      query.SetSessionName(session.SessionName());
      query.SetDatabaseName(database.DatabaseName());
      steps(session, query, lines);
      query.Close();
    }
    database.Close();
    return lines;
  }

  std::string local_dir_;
};

// The rows of an open query, walked forward and then backward.
std::string QueryRows(TDUVEZEQuery& query) {
  std::string text;
  for (query.First(); !query.Eof(); query.Next()) {
    text += "[";
    for (int i = 0; i < query.FieldCount(); ++i) text += " " + query.Fields(i)->AsString();
    text += " ]";
  }
  text += " back";
  for (query.Last(); !query.Bof(); query.Prior()) text += " " + query.Fields(0)->AsString();
  return text;
}

TEST_F(RemoteComponentsTest, TableDatasetWalksAndEditsAsLocally) {
  const std::function<void(TestTable&)> edit = [](TestTable& table) {
    // The second record renamed, a new one, the fourth deleted.
    table.First();
    table.Next();
    table.Edit();
    table.FieldByName("Name")->SetAsString("renamed");
    table.Post();
    table.Append();
    table.FieldByName("Key")->SetAsInteger(40);
    table.FieldByName("Name")->SetAsString("added");
    table.FieldByName("Count")->SetAsInteger(4);
    table.Post();
    table.First();
    for (int i = 0; i < 3; ++i) table.Next();
    table.Delete();
  };
  TDUVEZESession* local = Session("LocalSession", false);
  TDUVEZESession* remote = Session("RemoteSession", true);
  const std::vector<std::string> local_rows = Walk(*local, false, edit);
  const std::vector<std::string> remote_rows = Walk(*remote, true, edit);
  EXPECT_EQ(remote_rows, local_rows);
  EXPECT_EQ(local_rows.size(), static_cast<size_t>(kSalesItems));
  // What the server's own files hold afterwards, read without the server.
  const std::vector<std::string> stored = Walk(*local, false, [](TestTable&) {}, database_dir_);
  EXPECT_EQ(stored, local_rows);
  delete remote;
  delete local;
}

// A query through a remote session gives what it gives locally: a SELECT
// with parameters, opened again with other values; a script of changes
// and the table it leaves; a prepared query opened, closed and opened again
// once its session connected anew as another server session, where its
// statement is prepared again.
TEST_F(RemoteComponentsTest, QueryGivesTheLocalResults) {
  const std::vector<std::pair<const char*, QuerySteps>> cases = {
      {"select with parameters",
       [](TDUVEZESession&, TDUVEZEQuery& query, std::vector<std::string>& lines) {
         query.SQL().SetText("SELECT Key, Name, [Count] * 2 AS Twice FROM Items WHERE [Count] >= :low AND Key <> :skip "
                             "ORDER BY Key DESC");
         query.ParamByName("low")->SetAsInteger(20);
         query.ParamByName("skip")->SetAsInteger(4);
         query.Open();
         lines.push_back(QueryRows(query));
         query.Close();
         query.ParamByName("low")->SetAsInteger(40);
         query.Open();
         lines.push_back(QueryRows(query));
       }},
      {"script of changes",
       [](TDUVEZESession&, TDUVEZEQuery& query, std::vector<std::string>& lines) {
         query.SQL().SetText(
             "INSERT INTO Items (Key, Name, [Count]) VALUES (:key, 'added', 7);\n"
             "UPDATE Items SET Name = 'renamed' WHERE Key = 2 OR Key = :key;\n"
             "DELETE FROM Items WHERE Key = 3");
         query.ParamByName("key")->SetAsInteger(40);
         query.OnGetParams = [&query](platform::classlib::TObject*) {
           if (components::TDUVEZEParam* key = query.Params().FindParam("key")) key->SetAsInteger(40);
         };
         query.ExecSQL();
         lines.push_back("rows " + std::to_string(query.RowsAffected()));
         query.SQL().SetText("SELECT * FROM Items ORDER BY Key");
         query.Open();
         lines.push_back(QueryRows(query));
       }},
      {"prepared again in a new server session",
       [](TDUVEZESession& session, TDUVEZEQuery& query, std::vector<std::string>& lines) {
         query.SQL().SetText("SELECT Key, Name FROM Items WHERE Key > :above");
         query.ParamByName("above")->SetAsInteger(2);
         query.Prepare();
         query.Open();
         lines.push_back(QueryRows(query));
         query.Close();
         const engine::TDataSession* before = session.EngineSession();
         const uint32_t server_session = before->SessionID;
         session.SetActive(false);
         session.SetActive(true);
         ASSERT_NE(session.EngineSession(), nullptr);
         if (session.EngineSession()->IsRemote()) { ASSERT_NE(session.EngineSession()->SessionID, server_session); }
         query.ParamByName("above")->SetAsInteger(3);
         query.Open();
         lines.push_back(QueryRows(query));
         query.Close();
         query.Open();
         lines.push_back(QueryRows(query));
       }},
  };
  TDUVEZESession* local = Session("LocalSession", false);
  TDUVEZESession* remote = Session("RemoteSession", true);
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::string> local_lines = RunQuery(*local, false, steps);
    std::vector<std::string> remote_lines;
    const uint16_t code = testing::RaisedCode([&] { remote_lines = RunQuery(*remote, true, steps); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(remote_lines, local_lines);
    EXPECT_FALSE(local_lines.empty());
  }
  delete remote;
  delete local;
}

TEST_F(RemoteComponentsTest, SessionRunsAServerProcedure) {
  TConfiguration& config = server_->Configuration();
  ASSERT_TRUE(config.AddProcedure("Twice", ""));
  ASSERT_TRUE(config.AddProcedureUser("Twice", "bob", 1u << drRead));
  engine_.SetOnServerProcedure([](TDataSession&, const std::string&, TServerProcedureParams& params) {
    ASSERT_EQ(params.Params.size(), 1u);
    uint8_t* value = params.Record.data() + params.Params[0].Offset;
    ASSERT_EQ(value[0], 1);
    platform::StoreLE32(value + 1, platform::LoadLE32(value + 1) * 2);
  });
  TDUVEZESession* remote = Session("RemoteSession", true);
  remote->RemoteParams().AddParam("Amount", cl::ftInteger)->SetAsInteger(21);
  remote->CallServerProcedure("Twice");
  ASSERT_EQ(remote->RemoteParams().Count(), 1);
  EXPECT_EQ(remote->RemoteParams().ParamByName("Amount")->AsInteger(), 42);
  const uint16_t code = testing::RaisedCode([&] { remote->CallServerProcedure("Other"); });
  EXPECT_EQ(code, DUVEZE_REMOTENOPROC);
  delete remote;
}

}  // namespace
}  // namespace engine::server_test
