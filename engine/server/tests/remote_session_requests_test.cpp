// The session-level requests of a remote session against a server in this
// process: table lists, passwords, transactions, backup and restore, the
// in-memory database's cleanup and what the configuration tells a user,
// each with the refusals a client's bytes may meet.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/data_cursor.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/session_handles.h"
#include "engine/server/tests/remote_test_support.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"

namespace engine::server_test {
namespace {

// OnServer hangs its handler on this request code and then sends the same code, so a test here
// that uses OnServer cannot also count on the request's ordinary answer.
constexpr TRequestCode kServerSide = REQUEST_GETSERVERDESC;

uint16_t Code(const std::function<void()>& body) { return engine::testing::RaisedCode(body); }

// Client and server share this process, so a test can act through a client session and then look
// at the other end directly: the server's engine session through OnServer, its configuration
// through server_, or the files under database_dir_.
class SessionRequestsTest : public SalesServerFixture {
 protected:
  // Runs `inspect` on the server with the asking session's engine session.
  void OnServer(TDataSession& session, std::function<void(TServerSession&)> inspect) {
    // The handler stays installed after OnServer returns, so it holds its own copy of inspect.
    // What inspect itself captured by reference need only live until RunRequest returns, as
    // nothing sends this code again before the next OnServer replaces the handler.
    server_->SetRequestHandlerForTest(kServerSide, [inspect](TServerThread& thread) {
      inspect(*thread.ServerSession());
      // The reply follows inspect, so the locals it fills are set by the time the client has its
      // answer and the test reads them.
      thread.ReplyEmpty(kReplySuccess);
    });
    session.RunRequest(kServerSide, {});
  }

  // Backup, backup information and restore each refuse `name` (11308).
  static void ExpectBackupNameRefused(TDataDirectory& directory, const char* name) {
    // The table list is a good one, which leaves the file name as the thing to refuse.
    EXPECT_EQ(Code([&] { directory.Backup(name, "", 0, {"Items"}, false, false); }), DUVEZE_REMOTEINVREQUEST)
        << name;
    std::string description;
    double time = 0;
    std::vector<std::string> tables;
    // A refused name raises, while a permitted name with no file behind it makes GetBackupInfo
    // return false, as BackupReportsToTheClientAndRestores shows with saved/none.bak.
    EXPECT_EQ(Code([&] { directory.GetBackupInfo(name, description, time, tables); }), DUVEZE_REMOTEINVREQUEST)
        << name;
    EXPECT_EQ(Code([&] { directory.Restore(name, {"Items"}, false, false); }), DUVEZE_REMOTEINVREQUEST) << name;
  }

  ClientEngine client_;
};

TEST_F(SessionRequestsTest, TableNamesAndExistenceComeFromTheServer) {
  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  // The list starts with an entry of its own to show that GetTableNames replaces what it is given;
  // appending would leave "stale" ahead of "Items".
  std::vector<std::string> names{"stale"};
  directory.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Items"});
  EXPECT_TRUE(directory.TableExists("Items", false, false));
  // Table names match without regard to case.
  EXPECT_TRUE(directory.TableExists("items", false, false));
  EXPECT_FALSE(directory.TableExists("Nothing", false, false));
  session.Logout();
}

TEST_F(SessionRequestsTest, PasswordsAreKeptByTheServer) {
  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  struct Step {
    const char* what;
    std::function<void()> run;
    size_t server_passwords;
  };
  // The steps build on one another, so their order matters: alpha makes 1, beta makes 2, a second
  // alpha is a duplicate and leaves 2, removing alpha leaves beta, and the last step empties the
  // list.
  const Step steps[] = {
      {"add one", [&] { session.AddPassword("alpha"); }, 1},
      {"add another", [&] { session.AddPassword("beta"); }, 2},
      {"add one again", [&] { session.AddPassword("alpha"); }, 2},
      {"remove one", [&] { session.RemovePassword("alpha"); }, 1},
      {"remove all", [&] { session.RemoveAllPasswords(); }, 0},
  };
  for (const Step& step : steps) {
    step.run();
    // The client's own list stays empty after every step, even while the server holds passwords
    // for the session.
    EXPECT_EQ(session.PasswordCount(), 0u) << step.what;
    // Starts at a count no step expects, so a handler that never ran cannot pass for the 0 of the
    // last step.
    size_t held = SIZE_MAX;
    OnServer(session, [&](TServerSession& server) { held = server.EngineSession().PasswordCount(); });
    EXPECT_EQ(held, step.server_passwords) << step.what;
  }
  session.Logout();
}

TEST_F(SessionRequestsTest, TransactionsRunOnTheServer) {
  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  struct Step {
    const char* what;
    std::function<void()> run;
    bool in_transaction;
    bool table_list;
  };
  const std::vector<std::string> items = {"Items"};
  // One transaction state runs through the steps. A commit whose first argument is false writes
  // but leaves the transaction open, so the following commit still has one to end; the list
  // transaction can start because that final commit closed the first.
  const Step steps[] = {
      {"start over all tables", [&] { directory.StartTransaction(false); }, true, false},
      {"commit, not final", [&] { directory.Commit(false, false, false); }, true, false},
      {"commit, final", [&] { directory.Commit(true, true, false); }, false, false},
      {"start over a list", [&] { directory.StartTransaction(false, items); }, true, true},
      {"roll back", [&] { directory.Rollback(false); }, false, false},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(directory.InTransaction, step.in_transaction) << step.what;
    // Both flags start as the opposite of what is expected, so they match only if the server's
    // handler really set them.
    bool in_transaction = !step.in_transaction;
    bool table_list = !step.table_list;
    OnServer(session, [&](TServerSession& server) {
      // The session has opened a single directory, so the front one is the server's counterpart of
      // the client's Sales.
      TDataDirectory& served = *server.EngineSession().Directories().front();
      in_transaction = served.InTransaction;
      table_list = served.TableListTransaction;
    });
    EXPECT_EQ(in_transaction, step.in_transaction) << step.what;
    EXPECT_EQ(table_list, step.table_list) << step.what;
  }
  session.Logout();
}

TEST_F(SessionRequestsTest, BackupReportsToTheClientAndRestores) {
  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  std::vector<std::string> log;
  std::vector<uint16_t> percents;
  // The callbacks capture nothing and reach their vector through the data pointer given beside
  // them, so log and percents must outlive the backup and the restore.
  directory.SetLogEvent(TLogEvent{[](void* data, const std::string& text) {
                                    static_cast<std::vector<std::string>*>(data)->push_back(text);
                                  },
                                  &log});
  directory.SetProgressEvent(TProgressEvent{[](void* data, const std::string&, uint16_t percent) {
                                              static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
                                            },
                                            &percents});
  // The folder is made first, so that the backup name leads into a directory that exists.
  std::filesystem::create_directories(database_dir_ + "/saved");
  ASSERT_TRUE(directory.Backup("saved/sales.bak", "nightly", 6, {"Items"}, true, true))
      << (log.empty() ? "" : log.back());
  EXPECT_TRUE(std::filesystem::exists(database_dir_ + "/saved/sales.bak"));
  EXPECT_FALSE(log.empty());
  EXPECT_FALSE(percents.empty());

  std::string description;
  double time = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(directory.GetBackupInfo("saved/sales.bak", description, time, tables));
  EXPECT_EQ(description, "nightly");
  EXPECT_GT(time, 0);
  EXPECT_EQ(tables, std::vector<std::string>{"Items"});
  // A backup that is not there is an ordinary false, not an error raised to the client.
  EXPECT_FALSE(directory.GetBackupInfo("saved/none.bak", description, time, tables));

  // Drops the backup's lines, so that the check after the restore counts just what the restore
  // reported.
  log.clear();
  EXPECT_TRUE(directory.Restore("saved/sales.bak", {"Items"}, false, true));
  EXPECT_FALSE(log.empty());
  session.Logout();
}

TEST_F(SessionRequestsTest, NamesLeavingTheDatabaseAreRefused) {
  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  // Both separators count, on whatever platform the server runs. The third name enters saved and
  // then climbs twice, which ends one level above the database directory. Others start at a root
  // or a drive, hold an empty or "." part, or end in a table file's extension in either case.
  const char* names[] = {"",          "../escape.bak", "saved/../../escape.bak", "..\\escape.bak",
                         "/tmp/x.bak", "\\x.bak",      "C:x.bak",                "saved//x.bak",
                         "Items.dat", "Items.IDX",     "saved/Items.blb",        "./x.bak"};
  for (const char* name : names) ExpectBackupNameRefused(directory, name);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/escape.bak"));
  // Table names are names in the directory, never paths.
  for (const char* table : {"../sales/Items", "..\\sales\\Items", "/tmp/Items", "C:Items", "sub/Items"}) {
    const std::vector<std::string> tables = {table};
    EXPECT_EQ(Code([&] { directory.TableExists(table, false, false); }), DUVEZE_REMOTEINVREQUEST) << table;
    EXPECT_EQ(Code([&] { directory.StartTransaction(false, tables); }), DUVEZE_REMOTEINVREQUEST) << table;
    // Here x.bak is a permitted file name, so the refusal comes from the table name.
    EXPECT_EQ(Code([&] { directory.Backup("x.bak", "", 0, tables, false, false); }), DUVEZE_REMOTEINVREQUEST)
        << table;
    EXPECT_EQ(Code([&] { directory.Restore("x.bak", tables, false, false); }), DUVEZE_REMOTEINVREQUEST) << table;
  }
  // A refused StartTransaction must not leave the client believing that it is in a transaction.
  EXPECT_FALSE(directory.InTransaction);
  EXPECT_FALSE(std::filesystem::exists(database_dir_ + "/x.bak"));
  // Nor may the in-memory database write a file anywhere.
  TDataDirectory& memory = session.OpenDirectory("Memory", "", false, false, false);
  EXPECT_EQ(Code([&] { memory.Backup("x.bak", "", 0, {}, false, false); }), DUVEZE_REMOTEINVREQUEST);
  session.Logout();
}

// Besides its tables a database directory holds the lock file every process
// shares, the tables' commit journals and the commit records: a backup
// written over one of them would break the locks or the recovery of the
// other processes.
TEST_F(SessionRequestsTest, TheDatabasesOwnFilesAreNoBackupNames) {
  // With the folder in place, the journal name under saved is not refused merely because its
  // directory is missing.
  std::filesystem::create_directories(database_dir_ + "/saved");
  const std::string lock_file = database_dir_ + "/duveze.lck";
  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  // The server's open made the lock file; it stays as it is.
  ASSERT_TRUE(std::filesystem::exists(lock_file));
  const auto lock_size = std::filesystem::file_size(lock_file);
  // The names are matched without regard to case and in subfolders too, and the commit record
  // prefix is enough by itself: Duveze-Commit-x.bak is refused despite its ending.
  for (const char* name : {"duveze.lck", "DUVEZE.LCK", "Items.dat-journal", "saved/Items.DAT-JOURNAL",
                           "duveze-commit-0001", "Duveze-Commit-x.bak"}) {
    ExpectBackupNameRefused(directory, name);
  }
  EXPECT_EQ(std::filesystem::file_size(lock_file), lock_size);
  // Looks through the subfolders as well, and for both spellings tried above, since a file system
  // that tells case apart would keep them as separate files.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(database_dir_)) {
    const std::string file = entry.path().filename().string();
    EXPECT_FALSE(file.ends_with("-journal") || file.ends_with("-JOURNAL") || file.starts_with("duveze-commit-") ||
                 file.starts_with("Duveze-Commit-"))
        << entry.path();
  }
  session.Logout();
}

// A name is judged by the file it leads to: a symbolic link in the database
// directory leads neither out of it nor to one of its own files.
TEST_F(SessionRequestsTest, BackupNamesAreJudgedWhereTheirLinksLead) {
  namespace fs = std::filesystem;
  const std::string outside = dir_ + "/outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, database_dir_ + "/out");
  fs::create_directories(database_dir_ + "/saved");
  // The target is relative to the link's own folder, so saved/up is the database directory again.
  // saved/up/out/x.bak therefore resolves to out/x.bak and from there to x.bak in the outside
  // directory.
  fs::create_directory_symlink("..", database_dir_ + "/saved/up");
  fs::path table;
  // Finds the table's file by its extension instead of assuming how its name is spelled on disk.
  for (const auto& entry : fs::directory_iterator(database_dir_)) {
    if (entry.path().extension() == ".dat") table = entry.path();
  }
  ASSERT_FALSE(table.empty());
  fs::create_symlink(table.filename(), database_dir_ + "/alias.bak");
  // Taken before the refused attempts, so that a write through alias.bak would show as a changed
  // time.
  const auto table_time = fs::last_write_time(table);
  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  TDataDirectory& directory = session.OpenDirectory("Sales", "", false, false, false);
  for (const char* name : {"out/x.bak", "alias.bak", "saved/up/out/x.bak", "saved/up/alias.bak"}) {
    ExpectBackupNameRefused(directory, name);
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // The link must still be a link: a backup that replaced it with a plain file would leave the
  // table's time unchanged and go unnoticed by the next check.
  EXPECT_TRUE(fs::is_symlink(database_dir_ + "/alias.bak"));
  EXPECT_EQ(fs::last_write_time(table), table_time);
  // A link that stays inside and names no own file is a folder like another.
  ASSERT_TRUE(directory.Backup("saved/up/saved/x.bak", "", 0, {"Items"}, false, false));
  EXPECT_TRUE(fs::exists(database_dir_ + "/saved/x.bak"));
  session.Logout();
}

TEST_F(SessionRequestsTest, RightsAndConfigurationRefusals) {
  TDataSession& bob = client_.LoggedIn(port_, "bob", "pass");
  TDataSession& dave = client_.LoggedIn(port_, "dave", "dive");
  TDataDirectory& daves = dave.OpenDirectory("Sales", "", false, false, false);
  std::string description;
  double time = 0;
  std::vector<std::string> tables;
  struct Case {
    const char* what;
    std::function<void()> run;
    uint16_t code;
  };
  // Opening a database gives the same code whether it is not configured or just not open to this
  // user, whereas asking for rights tells the two apart with separate codes.
  const Case cases[] = {
      {"backup without the right", [&] { daves.Backup("x.bak", "", 0, {"Items"}, false, false); },
       DUVEZE_REMOTENOTAUTH},
      {"backup info without the right", [&] { daves.GetBackupInfo("x.bak", description, time, tables); },
       DUVEZE_REMOTENOTAUTH},
      {"restore without the right", [&] { daves.Restore("x.bak", {"Items"}, false, false); }, DUVEZE_REMOTENOTAUTH},
      {"a database nobody configured", [&] { bob.OpenDirectory("Elsewhere", "", false, false, false); },
       DUVEZE_REMOTENODB},
      {"a database not this user's", [&] { dave.OpenDirectory("Archive", "", false, false, false); },
       DUVEZE_REMOTENODB},
      {"rights on a database nobody configured", [&] { bob.GetDatabaseRights("Elsewhere"); }, DUVEZE_REMOTENODB},
      {"rights on a database not this user's", [&] { dave.GetDatabaseRights("Archive"); }, DUVEZE_REMOTENODBUSER},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.run), c.code) << c.what;

  EXPECT_EQ(bob.GetDatabaseRights("sales"), kAllDatabaseRights);
  EXPECT_EQ(dave.GetDatabaseRights("Sales"), 1u << drRead);
  std::vector<std::string> names;
  dave.GetDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Sales"});
  // names still holds "Sales" from the call before, so an empty result also shows that the list is
  // cleared.
  dave.GetProcedureNames(names);
  EXPECT_TRUE(names.empty());

  dave.SetOwnPassword("deep");
  std::string stored;
  uint16_t connections = 0;
  bool administrator = false;
  ASSERT_TRUE(server_->Configuration().GetUser("dave", stored, connections, administrator, description));
  EXPECT_EQ(stored, "deep");
  // The session's own copy of the password changes together with the one in the server's
  // configuration.
  EXPECT_EQ(dave.RemotePassword, "deep");
  bob.Logout();
  dave.Logout();
}

TEST_F(SessionRequestsTest, AnotherUsersNameIsRefusedEvenToAnAdministrator) {
  ASSERT_TRUE(server_->Configuration().AddUser("root", "toor", 5, true, ""));
  // The frames are written by hand because the session's SetOwnPassword takes no user name, so it
  // could not ask for another user's.
  auto client = LoggedInClient("root", "toor");
  EXPECT_EQ(client->Exchange(kRequestSetOwnPassword,
                             [](TFrame& f) {
                               f.WriteString("bob");
                               f.WriteString("mine");
                             }),
            DUVEZE_REMOTENOUSER);
  EXPECT_EQ(client->Exchange(REQUEST_GETDBUSER,
                             [](TFrame& f) {
                               f.WriteString("Sales");
                               f.WriteString("bob");
                             }),
            DUVEZE_REMOTENODBUSER);
  std::string stored, description;
  uint16_t connections = 0;
  bool administrator = false;
  ASSERT_TRUE(server_->Configuration().GetUser("bob", stored, connections, administrator, description));
  EXPECT_EQ(stored, "pass");
}

TEST_F(SessionRequestsTest, MemoryCleanupTakesOnlyThisClientsTables) {
  // An in-memory directory is named by client identity and then user. The client session below
  // runs in this same process, so it has the identity used here, and bob's cleanup should reach
  // this path and not the other.
  const std::string own = TDataSession::ClientIdentity() + "\\bob\\";
  const std::string other = "OTHERHOST1\\bob\\";
  TDataSession& local = engine_.AddSession();
  for (const std::string& path : {own, other}) {
    TDataDirectory& memory = local.OpenDirectory("Memory", path, false, false, false);
    engine::testing::MakeItems(memory, "Items");
    local.CloseDirectory(&memory, true);
  }
  engine_.RemoveSession(&local);
  // Shows that the tables outlive the session that made them; without them the checks for missing
  // files below would pass without any cleanup.
  ASSERT_TRUE(engine_.FileExists(own + "Items.dat", true));

  TDataSession& session = client_.LoggedIn(port_, "bob", "pass");
  session.DeleteAllMemoryTables();
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    EXPECT_FALSE(engine_.FileExists(own + "Items" + extension, true)) << extension;
  }
  EXPECT_TRUE(engine_.FileExists(other + "Items.dat", true));
  EXPECT_TRUE(engine_.FileExists(other + "Items.idx", true));

  // Another directory, or a pattern, is not this request's to name.
  auto raw = LoggedInClient("carol", "word");
  for (const char* name : {"OTHERHOST1\\bob", "*", "Sales", ""}) {
    EXPECT_EQ(raw->Exchange(REQUEST_DELALLMEMTABLES, [&](TFrame& f) { f.WriteString(name); }),
              DUVEZE_REMOTEINVREQUEST)
        << name;
  }
  // Checked again after the raw requests, the first of which named this very directory.
  EXPECT_TRUE(engine_.FileExists(other + "Items.dat", true));
  session.Logout();
}

}  // namespace
}  // namespace engine::server_test
