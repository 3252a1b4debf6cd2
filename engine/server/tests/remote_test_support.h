// What the tests of remote sessions share: a client engine of this process
// whose sessions reach the test server, a server with a configured
// database whose table a local session of the server's engine filled, and
// raw requests that open a database directory and create and open a cursor
// on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/cursors/remote/remote_cursor_client.h"
#include "engine/cursors/tests/record_test_support.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/server/config/configuration.h"
#include "engine/server/server_session.h"
#include "engine/server/tests/server_fixture.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"

namespace engine::server_test {

// A client engine of this process, independent of the server's, with the
// remote cursors' client installed.
class ClientEngine {
 public:
  ClientEngine() {
    UseDataSessions(engine_);
    engine_.Startup("duveze.lck");
    InstallRemoteCursorCalls();
  }
  ~ClientEngine() { engine_.Shutdown(); }
  TDataEngine& Engine() { return engine_; }

  TDataSession& Session(uint16_t port, std::string_view user, std::string_view password) {
    TDataSession& session = engine_.AddSession();
    session.SetRemote(true);
    session.RemoteAddress = "127.0.0.1";
    session.RemotePort = port;
    session.RemoteUser = std::string(user);
    session.RemotePassword = std::string(password);
    // Far longer than a reply takes, however slow the machine (a stream
    // of 64 MB under the sanitizers on a busy one takes minutes).
    session.RemoteTimeout = static_cast<int32_t>(platform::testing::Scaled(std::chrono::minutes(5)).count() / 1000);
    session.SetRemoteEncryptionPassword(kTestEncryptionPassword);
    return session;
  }

  TDataSession& LoggedIn(uint16_t port, std::string_view user, std::string_view password) {
    TDataSession& session = Session(port, user, password);
    session.Connect();
    session.Login();
    return session;
  }

 private:
  TDataEngine engine_;
};

// Database "Sales" in `folder` (made): bob and carol hold every right, dave
// reads, eve only adds, so the database is not hers to see.
inline void AddSalesDatabase(TConfiguration& config, const std::string& folder) {
  std::filesystem::create_directories(folder);
  bool failed = false;
  ASSERT_TRUE(config.AddDatabase("Sales", "", folder, failed));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "bob", kAllDatabaseRights));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "carol", kAllDatabaseRights));
  ASSERT_TRUE(config.AddUser("dave", "dive", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "dave", 1u << drRead));
  ASSERT_TRUE(config.AddUser("eve", "eden", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "eve", 1u << drInsert));
}

// The server with the database Sales (AddSalesDatabase) holding Items
// with kSalesItems records (keys 1.., name "item", count key x 10), and the
// database Archive that nobody may use.
class SalesServerFixture : public ServerFixture {
 public:
  static constexpr int kSalesItems = 5;

  void SetUp() override {
    ServerFixture::SetUp();
    database_dir_ = dir_ + "/sales";
    TConfiguration& config = server_->Configuration();
    AddSalesDatabase(config, database_dir_);
    bool failed = false;
    ASSERT_TRUE(config.AddDatabase("Archive", "", dir_ + "/archive", failed));
    FillItems();
  }

 protected:
  void FillItems() {
    TDataSession& local = engine_.AddSession();
    TDataDirectory& directory = local.OpenDirectory("Sales", database_dir_, false, false, false);
    engine::testing::MakeItems(directory, "Items");
    {
      TDataCursor cursor(directory, false);
      cursor.SetTableName("Items");
      cursor.OpenCursor(false);
      local_record_size_ = cursor.RecordSize();
      std::vector<uint8_t> record(cursor.RecordSize());
      for (int32_t key = 1; key <= kSalesItems; ++key) {
        cursor.InitNewRecord(record.data());
        const int32_t count = key * 10;
        cursor.SetFieldData(1, record.data(), &key, false);
        cursor.SetFieldData(2, record.data(), "item", false);
        cursor.SetFieldData(3, record.data(), &count, false);
        cursor.AppendRecord(record.data());
      }
    }
    local.CloseDirectory(&directory, true);
    engine_.RemoveSession(&local);
  }

  std::string database_dir_;
  uint16_t local_record_size_ = 0;
};

// --- Raw requests: each returns the reply code -------------------------------------------

inline int OpenDataDir(RawClient& client, std::string_view name, uint32_t* handle = nullptr) {
  const int code = client.Exchange(REQUEST_OPENDATADIR, [&](TFrame& f) {
    f.WriteString(name);
    f.WriteBool(false);
  });
  if (code == 0 && handle != nullptr) *handle = client.Reply().ReadU32();
  return code;
}

inline int WithHandle(RawClient& client, TRequestCode code, uint32_t handle) {
  return client.Exchange(code, [&](TFrame& f) { f.WriteU32(handle); });
}

inline int CreateCursor(RawClient& client, uint32_t directory, uint32_t* cursor = nullptr) {
  const int code = WithHandle(client, REQUEST_CREATECURSOR, directory);
  if (code == 0 && cursor != nullptr) *cursor = client.Reply().ReadU32();
  return code;
}

inline int OpenCursor(RawClient& client, uint32_t cursor, std::string_view table = "Items", bool exclusive = false) {
  return client.Exchange(REQUEST_OPENCURSOR, [&](TFrame& f) {
    f.WriteU32(cursor);
    f.WriteString(table);
    f.WriteBool(exclusive);
    f.WriteBool(false);
  });
}

// A cursor opened on `table` through a directory of its own.
struct RawCursor {
  uint32_t Directory = 0;
  uint32_t Cursor = 0;
};

inline RawCursor OpenRawCursor(RawClient& client, std::string_view database = "Sales",
                               std::string_view table = "Items", bool exclusive = false) {
  RawCursor opened;
  EXPECT_EQ(OpenDataDir(client, database, &opened.Directory), 0);
  EXPECT_EQ(CreateCursor(client, opened.Directory, &opened.Cursor), 0);
  EXPECT_EQ(OpenCursor(client, opened.Cursor, table, exclusive), 0);
  return opened;
}

}  // namespace engine::server_test
