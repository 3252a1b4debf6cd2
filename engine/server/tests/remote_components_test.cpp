// The database components over a remote session: a database component of
// a remote session component opens the server's database, a table dataset
// on it is walked and edited through remote cursors with the results the
// same steps give on a local copy, and a server procedure runs through the
// session component with its parameter list.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/components_init.h"
#include "engine/components/database_component.h"
#include "engine/components/params.h"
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
    }
    session->SetActive(true);
    return session;
  }

  // The rows of Items through a table dataset, after `edit` changed them,
  // on a database component of `session`: the server's database Sales
  // when `remote`, else the folder `folder`.
  std::vector<std::string> Walk(TDUVEZESession& session, bool remote, const std::function<void(TestTable&)>& edit,
                                const std::string& folder = "") {
    TDUVEZEDatabase database(nullptr);
    database.SetSessionName(session.SessionName());
    database.SetDatabaseName(remote ? "RemoteSales" : "LocalSales");
    if (remote) {
      database.SetRemoteDatabase("Sales");
    } else {
      database.SetDirectory(folder.empty() ? local_dir_ : folder);
    }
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

  std::string local_dir_;
};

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
