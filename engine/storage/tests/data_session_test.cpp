/*
 * Checks a session's defaults, private directory, passwords and hooks, and the directories it
 * opens, mostly without any server. Each test starts its own engine, which owns the sessions that
 * AddSession returns; RemoveSession destroys a session with its directories and passwords.
 * OpenDirectory returns an object that counts its uses, so tests compare addresses to see whether
 * two opens met, and one CloseDirectory is due for each open. Small helper classes register
 * themselves as cursors or statements and record their destruction, which makes the order of
 * teardown visible. RaisedCode catches the expected errors, and the engine's ErrorContext then
 * shows what they named.
 */
#include "engine/storage/data_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/io/os_layer.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/testing/temp_dir.h"

namespace engine {
namespace {

using platform::testing::TempDir;
using testing::RaisedCode;
using testing::StartedEngine;

// Other code relies on these values without setting them, so a changed default should fail here
// first. For instance, 20 progress steps mean a report every 5 percent.
TEST(DataSession, NewSessionHoldsItsDefaults) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_EQ(s.LockProtocol(), lpPessimistic);
  EXPECT_EQ(s.ProgressSteps(), 20);
  EXPECT_FALSE(s.ForceBufferFlush());
  EXPECT_FALSE(s.StrictChangeDetection());
  EXPECT_FALSE(s.IsRemote());
  EXPECT_EQ(s.RemotePort, 12005);
  EXPECT_EQ(s.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(s.RemoteTimeout, 300);
  EXPECT_EQ(s.RemoteCompression, 0);
  EXPECT_FALSE(s.RemoteEncryption());
  EXPECT_EQ(s.RemoteEncryptionPassword(), "quintarbolm");
  EXPECT_EQ(s.RemotePingInterval(), 0);
  // The stored value and the one GetPrivateDir works out agree for a new session; they part when
  // the stored value is empty.
  EXPECT_EQ(s.PrivateDir(), TempDirectory());
  EXPECT_EQ(s.GetPrivateDir(), TempDirectory());
  EXPECT_EQ(&s.DataSession(), &s);
  EXPECT_EQ(engine->SessionCount(), 1u);
}

TEST(DataSession, ProgressPercentStep) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  // The step is 100 divided by the number of steps, rounded down: 3 gives 33 and 101 gives 0. Zero
  // steps count as one, giving 100 instead of a division by zero.
  const std::pair<uint16_t, uint16_t> cases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {100, 1}, {101, 0}};
  for (const auto& [steps, step] : cases) {
    s.SetProgressSteps(steps);
    EXPECT_EQ(s.ProgressPercentStep(), step) << steps;
  }
}

TEST(DataSession, PrivateDirIsTrimmedCutAndEndsInADelimiter) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  s.SetPrivateDir("  /var/work  ");
  EXPECT_EQ(s.GetPrivateDir(), "/var/work/");
  s.SetPrivateDir("C:\\Vesphol\\Priv");
  EXPECT_EQ(s.GetPrivateDir(), "C:\\Vesphol\\Priv\\");
  // The delimiter follows the style of the path. A name with no delimiter in it gets a backslash,
  // even where the file system uses slashes.
  s.SetPrivateDir("relative");
  EXPECT_EQ(s.GetPrivateDir(), "relative\\");
  const std::string long_path = "/" + std::string(300, 'a');
  // The path has 301 characters. It is cut so that the delimiter still fits within 255; cutting
  // after adding it would lose the delimiter.
  s.SetPrivateDir(long_path);
  EXPECT_EQ(s.GetPrivateDir().size(), 255u);
  EXPECT_EQ(s.GetPrivateDir().back(), '/');
  // An empty setting is stored as empty and resolved only when asked for, so GetPrivateDir then
  // gives the current directory.
  s.SetPrivateDir("");
  EXPECT_EQ(s.PrivateDir(), "");
  EXPECT_EQ(s.GetPrivateDir(), CurrentDirectory() + "/");
}

TEST(DataSession, RemoteServerNameIsTheHostElseTheAddress) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  EXPECT_EQ(s.RemoteServerName(), "127.0.0.1");
  s.RemoteHost = "DBHOST";
  EXPECT_EQ(s.RemoteServerName(), "DBHOST");
  // The address is the last resort: with both cleared the name is empty, and no default returns.
  s.RemoteHost.clear();
  s.RemoteAddress.clear();
  EXPECT_EQ(s.RemoteServerName(), "");
}

// --- Passwords --------------------------------------------------------------

TEST(DataSessionPasswords, AddRemoveAndReuse) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  // An empty password is ignored without an error, and so is one that is already in the list.
  s.AddPassword("");
  EXPECT_EQ(s.PasswordCount(), 0u);
  s.AddPassword("secret");
  s.AddPassword("secret");
  EXPECT_EQ(s.PasswordCount(), 1u);
  s.AddPassword("Secret");  // letter case counts
  EXPECT_EQ(s.PasswordCount(), 2u);
  EXPECT_TRUE(s.HasPassword("Secret"));
  EXPECT_FALSE(s.HasPassword("SECRET"));

  // The pointer is kept to show below that removing and adding again brings back the same object,
  // not an equal one.
  TDataPassword* first = s.FindPassword("secret");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Owner(), &s);
  EXPECT_GT(first->KeySize(), 0);
  // Removal moves the object to a second list and does not free it, so pointers to it stay valid
  // until FreeRemovedPasswords or the end of the session.
  s.RemovePassword("secret");
  EXPECT_FALSE(s.HasPassword("secret"));
  EXPECT_EQ(s.RemovedPasswordCount(), 1u);
  s.AddPassword("secret");  // taken back from the removed list
  EXPECT_EQ(s.FindPassword("secret"), first);
  EXPECT_EQ(s.RemovedPasswordCount(), 0u);

  s.RemoveAllPasswords();
  EXPECT_EQ(s.PasswordCount(), 0u);
  EXPECT_EQ(s.RemovedPasswordCount(), 2u);
  // Taking a password hands its ownership to the caller, so a second take of the same text finds
  // nothing. "secret" stays behind for FreeRemovedPasswords.
  std::unique_ptr<TDataPassword> taken = s.TakeRemovedPassword("Secret");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Text(), "Secret");
  EXPECT_EQ(s.TakeRemovedPassword("Secret"), nullptr);
  s.FreeRemovedPasswords();
  EXPECT_EQ(s.RemovedPasswordCount(), 0u);
}

TEST(DataSessionPasswords, OnlyThePasswordThatEncipheredADigestVerifiesIt) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  // A password with a null owner belongs to no session. It has a key of its own, so a digest it
  // enciphers must match nothing in the session's list.
  TDataPassword outsider(*engine, nullptr);
  outsider.SetPassword("not in the session");
  s.AddPassword("alpha");
  s.AddPassword("beta");
  TDataPassword* beta = s.FindPassword("beta");
  ASSERT_NE(beta, nullptr);

  const TMD5Digest stored = beta->EncipheredDigest();
  // The stored form is the digest enciphered with the password's own key, so it differs from the
  // plain digest and can be checked only by a password with the same text.
  EXPECT_NE(stored, beta->Digest());
  EXPECT_EQ(s.FindPasswordByDigest(stored), beta);
  EXPECT_FALSE(s.FindPassword("alpha")->Verify(stored));
  EXPECT_EQ(s.FindPasswordByDigest(outsider.EncipheredDigest()), nullptr);
  // Enciphering works on a copy: the password's own digest is still the plain MD5 of its text
  // after the calls above.
  EXPECT_EQ(beta->Digest(), MD5String("beta"));
}

TEST(DataSessionPasswords, ACopysKeyOutlivesItsSession) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  s.AddPassword("kept by a table");
  TDataPassword copy(*engine, nullptr);
  copy.Assign(*s.FindPassword("kept by a table"));
  // A size of 0 shows that the copy made no key of its own. It uses the key of the password it was
  // assigned from, which is why the key must outlive that password.
  EXPECT_EQ(copy.KeySize(), 0);
  EXPECT_EQ(copy.Text(), "kept by a table");
  // The digest is enciphered while the session still exists, so the check after RemoveSession
  // compares the key before and after its maker is gone.
  const TMD5Digest stored = copy.EncipheredDigest();

  engine->RemoveSession(&s);  // frees the password that made the key
  EXPECT_EQ(engine->SessionCount(), 0u);
  EXPECT_TRUE(copy.Verify(stored));  // the key is still there (ASan would tell)
  std::array<uint8_t, 16> block{};
  // The result is not compared. The call is there to read the key's memory, so that a memory
  // checker reports a key freed too early.
  engine->EncryptBuffer(copy.Key(), block);
}

// A registered cursor whose destructor still uses a session password, as a
// table that enciphers while it writes its last changes.
class PasswordUsingCursor : public TDirectoryMember {
 public:
  PasswordUsingCursor(TDataDirectory& directory, TDataPassword* password, bool& verified)
      : directory_(directory), password_(password), verified_(verified) {
    directory_.AddCursor(this);
  }
  // The outcome goes to a variable outside the object, since the cursor is gone when the test
  // looks. The directory must still be alive here as well, because the destructor unregisters from
  // it.
  ~PasswordUsingCursor() override {
    verified_ = password_->Verify(password_->EncipheredDigest());
    directory_.RemoveCursor(this);
  }
  void SetCallbackData(void*) override {}

 private:
  TDataDirectory& directory_;
  TDataPassword* password_;
  bool& verified_;
};

TEST(DataSessionPasswords, DirectoriesGoBeforeThePasswordsTheirTablesUse) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  s.AddPassword("pw");
  TDataDirectory& directory = s.OpenDirectory("Memory", "", false, false, false);
  bool verified = false;
  // Nothing in the test deletes this object. Registering it with the directory is enough, as a
  // directory destroys the cursors and statements still registered when it goes.
  new PasswordUsingCursor(directory, s.FindPassword("pw"), verified);
  engine->RemoveSession(&s);
  // The flag can be true only if the destructor ran while the password and its key were still
  // there. Freeing the passwords first would leave password_ dangling.
  EXPECT_TRUE(verified);
}

// --- Local caller and hooks --------------------------------------------------

struct HookLog {
  std::vector<void*> owners;
};

void LogPasswordHook(void* data, bool& go_on) {
  // The hook's data pointer is the log itself, so the entry shows which owner the hook was called
  // for.
  static_cast<HookLog*>(data)->owners.push_back(data);
  go_on = true;
}

TEST(DataSessionHooks, LocalCallerSavesAndRestoresThePasswordHook) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  // With no hook assigned there is nobody to ask, so the request is declined without an error.
  EXPECT_FALSE(s.RequestPassword());
  HookLog component, other;
  s.SetPasswordHook({LogPasswordHook, &component});
  EXPECT_TRUE(s.RequestPassword());

  // Switching the local caller on puts the current hook aside in SavedPasswordHook. Only the
  // change from off to on saves; otherwise the second call below would overwrite component's hook
  // with the one installed in between.
  s.SetLocalCaller(true);
  EXPECT_EQ(s.SavedPasswordHook.Data, &component);
  s.SetPasswordHook({LogPasswordHook, &other});  // the engine's own code may install one
  s.SetLocalCaller(true);                         // again: the saved hook stays
  EXPECT_EQ(s.SavedPasswordHook.Data, &component);
  s.SetHookOwner(&other);  // retargets the saved hook, not the live one
  EXPECT_EQ(s.SavedPasswordHook.Data, &other);
  // Switching off moves the saved hook back and clears the saved slot. The hook returns with the
  // owner set in the meantime, not with component, so a hook owner that changed during the local
  // call is not lost.
  s.SetLocalCaller(false);
  EXPECT_EQ(s.PasswordHook.Data, &other);
  EXPECT_FALSE(s.SavedPasswordHook.Assigned());
}

TEST(DataSessionHooks, ServesRemoteClientOnlyInAServerEngineWithoutTheLocalCaller) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  // Both conditions are taken in turn: the engine must be a server, and the session must not be
  // running a local call.
  EXPECT_FALSE(s.ServesRemoteClient());
  engine->ServerEngine = true;
  EXPECT_TRUE(s.ServesRemoteClient());
  s.SetLocalCaller(true);
  EXPECT_FALSE(s.ServesRemoteClient());
  // The flag belongs to the engine, not to the session; it is put back so that the engine is torn
  // down as an ordinary one.
  engine->ServerEngine = false;
}

TEST(DataSessionHooks, SetHookOwnerReachesAssignedHooksAndDirectories) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  HookLog a, b;
  s.SetPasswordHook({LogPasswordHook, &a});
  TDataDirectory& directory = s.OpenDirectory("Memory", "", false, false, false);
  void* progress_data = nullptr;
  // The event is never fired. It is assigned because SetHookOwner changes the data pointer only of
  // hooks that have a function.
  directory.SetProgressEvent(
      {[](void* data, const std::string&, uint16_t) { *static_cast<void**>(data) = data; }, &progress_data});
  s.SetHookOwner(&b);
  EXPECT_EQ(s.PasswordHook.Data, &b);
  EXPECT_FALSE(s.LoginHook.Assigned());
  // An unassigned hook keeps its null data; giving it an owner would leave a pointer behind with
  // no function to use it.
  EXPECT_EQ(s.LoginHook.Data, nullptr);
  EXPECT_EQ(directory.ProgressEvent().Data, &b);
}

// --- Remote sessions without a connection -------------------------------------

TEST(DataSession, ARemoteSessionWithoutAConnectionReportsItLost) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  s.SetRemote(true);
  s.RemoteHost = "DBHOST";
  // On a remote session adding a password needs the server, so with no socket attached it fails at
  // once, and the context names the host.
  EXPECT_EQ(RaisedCode([&] { s.AddPassword("x"); }), DUVEZE_REMOTECOMMLOST);
  EXPECT_EQ(engine->ErrorContext().RemoteName, "DBHOST");
  // The last three arguments are KeepTablesOpen, then whether to leave out the request to the
  // server, then MatchName. Here the request is wanted, so the open fails like AddPassword above.
  EXPECT_EQ(RaisedCode([&] { s.OpenDirectory("Halcrest", "", false, false, false); }), DUVEZE_REMOTECOMMLOST);
  // Told not to send a request, it keeps a directory object of that name.
  TDataDirectory& d = s.OpenDirectory("Halcrest", "", true, true, false);
  // A remote directory is found by its name, trimmed and without regard to letter case. This open
  // passes false for KeepTablesOpen, but the setting of the first open stays.
  EXPECT_EQ(&s.OpenDirectory(" halcrest ", "", false, true, false), &d);
  EXPECT_EQ(d.UseCount(), 2);
  EXPECT_TRUE(d.KeepTablesOpen);
  EXPECT_TRUE(d.IsRemote());
  // A remote directory has no lock manager and no path of its own here, so code must check Locks
  // for null, and GetPath falls back on the name.
  EXPECT_EQ(d.Locks(), nullptr);
  EXPECT_EQ(d.Path(), "");
  EXPECT_EQ(d.GetPath(), "Halcrest");
  s.CloseDirectory(&d, true);
  s.CloseDirectory(&d, true);
  EXPECT_TRUE(s.Directories().empty());
}

// --- Directories --------------------------------------------------------------

TEST(DataSessionDirectories, TheInMemoryDatabaseIsSharedByItsOpens) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  // The name "Memory" with an empty path selects the in-memory database. The name may differ in
  // letter case and the path may be blanks, and the open still meets the same object.
  TDataDirectory& memory = s.OpenDirectory("Memory", "", false, false, false);
  EXPECT_EQ(memory.Path(), "");
  EXPECT_TRUE(memory.IsInMemory());
  EXPECT_FALSE(memory.ReadOnly);
  EXPECT_EQ(&s.OpenDirectory("MEMORY", "  ", false, false, false), &memory);
  EXPECT_EQ(memory.UseCount(), 2);
  // A lock file of its own, in memory, with no disk file behind it.
  EXPECT_TRUE(engine->FileExists("duveze.lck", true));
  EXPECT_FALSE(std::filesystem::exists("duveze.lck"));
  // The first close only lowers the count from 2 to 1; the object goes with the second, so memory
  // must not be used after that.
  s.CloseDirectory(&memory, false);
  EXPECT_EQ(s.Directories().size(), 1u);
  s.CloseDirectory(&memory, false);
  EXPECT_TRUE(s.Directories().empty());
}

TEST(DataSessionDirectories, PathsMeetWhenTheyNameOneDirectory) {
  StartedEngine engine;
  TempDir dir;
  const std::string db = dir / "DB";
  std::filesystem::create_directory(db);
  // DB and db have to be two folders, so the test needs a file system that tells letter case
  // apart.
  std::filesystem::create_directory(dir / "db");
  std::filesystem::create_directory_symlink(db, dir / "link");
  TDataSession& s = engine->AddSession();

  TDataDirectory& first = s.OpenDirectory("Halcrest", db, false, false, false);
  EXPECT_EQ(first.Path(), db + "/");
  EXPECT_EQ(first.GetPath(), db);
  // Blanks, a closing delimiter, a symbolic link and a "." segment all lead to the same folder.
  // Comparing the path texts alone would miss the last two.
  const std::string same[] = {"  " + db + "  ", db + "/", dir / "link", dir.path() + "/./DB"};
  for (const std::string& path : same) {
    EXPECT_EQ(&s.OpenDirectory("Other", path, false, false, false), &first) << path;
  }
  // One open by name and four by other spellings make 5 uses of a single object, although the
  // later opens gave another database name.
  EXPECT_EQ(first.UseCount(), 5);
  // Another directory whose name differs only in letter case is another
  // database on this file system.
  TDataDirectory& lower = s.OpenDirectory("Halcrest", dir / "db", false, false, false);
  EXPECT_NE(&lower, &first);
  // With MatchName the name must agree as well.
  EXPECT_NE(&s.OpenDirectory("Other", db, false, false, true), &first);
  EXPECT_EQ(&s.OpenDirectory("HALCREST", db, false, false, true), &first);
  // The three are first, lower, and the "Other" that MatchName kept apart although it shares its
  // folder with first.
  EXPECT_EQ(s.Directories().size(), 3u);
}

// A path opened again meets its directory only while it still names that
// directory's folder: a folder renamed away with another made in its place,
// or a link turned to another folder, gives the other folder's directory.
TEST(DataSessionDirectories, APathThatNamesAnotherFolderNowMeetsAnotherDirectory) {
  StartedEngine engine;
  TempDir dir;
  struct Case {
    const char* name;
    // The change runs between the first open and the next ones, while the session still holds the
    // directory of the folder as it was.
    std::function<void()> change;  // null: the folder stays
    bool same;
  } cases[] = {
      {"unchanged", nullptr, true},
      {"renamed away",
       [&] {
         std::filesystem::rename(dir / "DB", dir / "old");
         std::filesystem::create_directory(dir / "DB");
       },
       false},
  };
  for (const Case& c : cases) {
    for (const bool through_link : {false, true}) {
      std::filesystem::remove_all(dir / "DB");
      std::filesystem::remove_all(dir / "old");
      // Removing the link leaves its target alone, and removing something that is not there is no
      // error, so the first round needs no special case.
      std::filesystem::remove(dir / "link");
      std::filesystem::create_directory(dir / "DB");
      // The link holds the path of DB, not the folder itself. After the rename it leads to the new
      // DB, so opening through it must also give another directory.
      std::filesystem::create_directory_symlink(dir / "DB", dir / "link");
      TDataSession& s = engine->AddSession();
      const std::string path = through_link ? dir / "link" : dir / "DB";
      TDataDirectory& first = s.OpenDirectory("Halcrest", path, false, false, false);
      if (c.change) c.change();
      // The path as first spelled, and another spelling of it.
      for (const std::string& again_path : {path, path + "/."}) {
        TDataDirectory& again = s.OpenDirectory("Halcrest", again_path, false, false, false);
        EXPECT_EQ(&again == &first, c.same) << c.name << (through_link ? " (link) " : " ") << again_path;
      }
      // Each of the four rounds uses a fresh session; a directory left over from the round before
      // could otherwise be met by the next one.
      engine->RemoveSession(&s);
    }
  }
}

// A database name longer than a directory keeps still finds its directory:
// the name is compared as the directory holds it.
TEST(DataSessionDirectories, ALongNameFindsItsDirectoryAgain) {
  StartedEngine engine;
  TempDir dir;
  // The name has 70 characters, and a directory keeps the first 60. Comparing the full name with
  // the kept one would never match, and each open would add another directory.
  const std::string long_name = std::string(60, 'n') + "0123456789";
  TDataSession& s = engine->AddSession();
  TDataDirectory& local = s.OpenDirectory(long_name, dir.path(), false, false, true);
  EXPECT_EQ(&s.OpenDirectory(long_name, dir.path(), false, false, true), &local);
  EXPECT_EQ(local.UseCount(), 2);

  TDataSession& remote = engine->AddSession();
  remote.SetRemote(true);
  // Here the name alone identifies the directory, since a remote open has no path to compare, so
  // the cut matters even without MatchName.
  TDataDirectory& d = remote.OpenDirectory(long_name, "", false, true, false);
  EXPECT_EQ(&remote.OpenDirectory(long_name, "", false, true, false), &d);
  EXPECT_EQ(d.UseCount(), 2);
  EXPECT_EQ(remote.Directories().size(), 1u);
}

TEST(DataSessionDirectories, AMissingDirectoryIsNotADatabase) {
  StartedEngine engine;
  TempDir dir;
  TDataSession& s = engine->AddSession();
  EXPECT_EQ(RaisedCode([&] { s.OpenDirectory("Halcrest", dir / "missing", false, false, false); }),
            DUVEZE_OSENOENT);
  // No table is involved yet, so the path stands in both fields of the context.
  EXPECT_EQ(engine->ErrorContext().DatabaseName, dir / "missing");
  EXPECT_EQ(engine->ErrorContext().TableName, dir / "missing");
  EXPECT_TRUE(s.Directories().empty());
  // Opening never creates the folder, and the failed open leaves no directory object behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// A folder whose path does not fit the directory's path (254 characters and
// its delimiter) is refused naming the limit and the path, never cut to
// another folder's path; one that fits opens.
TEST(DataSessionDirectories, AFolderPathBeyondTheLimitIsRefusedByName) {
  StartedEngine engine;
  TempDir dir;
  TDataSession& s = engine->AddSession();
  // The limit counts the delimiter, so the lengths tried are 254, which just fits, 255, one too
  // many, and 295.
  for (const size_t length : {kMaxSessionPathLength - 1, kMaxSessionPathLength, kMaxSessionPathLength + 40}) {
    std::string folder = dir.path() + "/" + std::to_string(length);
    while (length - folder.size() > 102) folder += "/" + std::string(100, 'f');
    // The loop adds pieces of 101 characters while more than 102 are missing, so between 2 and 102
    // remain. The last piece is a slash and the rest, and is never an empty name. The temporary
    // directory's own path must be well short of the limit.
    folder += "/" + std::string(length - folder.size() - 1, 'f');
    // The folders are really created, so a refusal can only come from the length, although it has
    // the same code as a missing folder.
    std::filesystem::create_directories(folder);
    ASSERT_EQ(folder.size(), length);
    if (length < kMaxSessionPathLength) {
      EXPECT_EQ(s.OpenDirectory("Halcrest", folder + "/", false, false, false).Path(), folder + "/");
      continue;
    }
    try {
      s.OpenDirectory("Halcrest", folder, false, false, false);
      ADD_FAILURE() << length << " characters opened";
    } catch (const EDUVEZEEngineError& error) {
      EXPECT_EQ(error.ErrorCode, DUVEZE_OSENOENT);
      // The context holds at most 255 characters of the path; the message is where the true length
      // can be read.
      EXPECT_EQ(error.DatabaseName, folder.substr(0, 255));
      EXPECT_NE(error.ErrorMessage.find("folder path of " + std::to_string(length) + " characters, at most 254: " +
                                        dir.path()),
                std::string::npos)
          << error.ErrorMessage;
    }
  }
  EXPECT_EQ(s.Directories().size(), 1u);
}

TEST(DataSessionDirectories, ClosingCountsUsesAndIgnoresStrangers) {
  StartedEngine engine;
  TempDir dir;
  TDataSession& s = engine->AddSession();
  TDataSession& other = engine->AddSession();
  TDataDirectory& d = s.OpenDirectory("A", dir.path(), true, false, false);
  // Directories belong to one session: the same folder opened by two sessions gives two objects,
  // each with its own count.
  TDataDirectory& foreign = other.OpenDirectory("A", dir.path(), false, false, false);
  EXPECT_NE(&d, &foreign);
  // A directory of another session or a null pointer is ignored without an error, and the other
  // session's count stays at 1.
  s.CloseDirectory(&foreign, false);
  s.CloseDirectory(nullptr, false);
  EXPECT_EQ(s.Directories().size(), 1u);
  EXPECT_EQ(foreign.UseCount(), 1);
  EXPECT_TRUE(d.KeepTablesOpen);
  s.CloseDirectory(&d, false);
  EXPECT_TRUE(s.Directories().empty());
}

TEST(DataSessionDirectories, NameAndPathInErrorTexts) {
  StartedEngine engine;
  TempDir dir;
  TDataSession& s = engine->AddSession();
  const std::string long_name(70, 'n');
  TDataDirectory& d = s.OpenDirectory(long_name, dir.path(), false, false, false);
  EXPECT_EQ(d.Name(), std::string(60, 'n'));
  EXPECT_EQ(d.GetPath(), dir.path());
  engine->ServerEngine = true;  // a server names databases by their names
  // An error text in a server engine shows the database name, cut to 60 characters, in place of
  // the folder path. A local call within the server gets the path again.
  EXPECT_EQ(d.GetPath(), std::string(60, 'n'));
  s.SetLocalCaller(true);
  EXPECT_EQ(d.GetPath(), dir.path());
  engine->ServerEngine = false;
}

// --- Directory registrations ---------------------------------------------------

class Member : public TDirectoryMember {
 public:
  Member(TDataDirectory& directory, bool statement, std::vector<std::string>& log, std::string name)
      : directory_(directory), statement_(statement), log_(log), name_(std::move(name)) {
    statement_ ? directory_.AddStatement(this) : directory_.AddCursor(this);
  }
  ~Member() override {
    log_.push_back("free " + name_);
    // A member must leave the list it joined, so statement_ has to stay as it was at construction.
    statement_ ? directory_.RemoveStatement(this) : directory_.RemoveCursor(this);
  }
  void SetCallbackData(void* data) override { log_.push_back(name_ + (data ? " data" : " null")); }

 private:
  TDataDirectory& directory_;
  bool statement_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(DataDirectory, RegisteredCursorsAndStatements) {
  StartedEngine engine;
  TDataSession& s = engine->AddSession();
  TDataDirectory& d = s.OpenDirectory("Memory", "", false, false, false);
  std::vector<std::string> log;
  // Only c1 is kept, because the test deletes it by hand; the other two are left for the directory
  // to free.
  auto* c1 = new Member(d, false, log, "c1");
  new Member(d, false, log, "c2");
  new Member(d, true, log, "s1");
  EXPECT_EQ(d.CursorCount(), 2u);
  EXPECT_EQ(d.StatementCount(), 1u);
  d.RemoveCursor(nullptr);  // not registered: nothing
  EXPECT_EQ(d.CursorCount(), 2u);

  int marker = 0;
  // The members are called in a fixed order, cursors before statements and each in order of
  // registration. The unassigned progress event must not pick up the pointer.
  d.SetCallbackData(&marker);  // no progress event: only the members
  EXPECT_EQ(log, (std::vector<std::string>{"c1 data", "c2 data", "s1 data"}));
  EXPECT_FALSE(d.ProgressEvent().Assigned());
  EXPECT_EQ(d.ProgressEvent().Data, nullptr);
  log.clear();

  // A member deleted by its user unregisters itself in its destructor, so the directory does not
  // free it a second time.
  delete c1;
  EXPECT_EQ(d.CursorCount(), 1u);
  std::vector<std::string> lines;
  d.SetLogEvent({[](void* data, const std::string& text) { static_cast<std::vector<std::string>*>(data)->push_back(text); },
                 &lines});
  d.DoLogMessage("backed up");
  EXPECT_EQ(lines, std::vector<std::string>{"backed up"});

  // This is the last use, so the directory frees s1 and c2 now, while log still exists. The log is
  // declared after the engine and would be gone before the engine's own teardown.
  s.CloseDirectory(&d, false);  // statements first, then cursors
  EXPECT_EQ(log, (std::vector<std::string>{"free c1", "free s1", "free c2"}));
}

TEST(DataDirectory, TableNamesAreTheDataFiles) {
  StartedEngine engine;
  TempDir dir;
  for (const char* name : {"Computers.dat", "SOFTWARE.DAT", "Computers.idx", "notes.txt"}) {
    std::ofstream(dir / name) << "x";
  }
  // A folder may carry the table extension too; it must not be listed as a table.
  std::filesystem::create_directory(dir / "sub.dat");
  TDataSession& s = engine->AddSession();
  TDataDirectory& d = s.OpenDirectory("A", dir.path(), false, false, false);
  std::vector<std::string> names;
  d.GetTableNames(names);
  // A file system lists its entries in no set order, so the names are sorted before they are
  // compared. The extension matches in any letter case, and the name keeps its own.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Computers", "SOFTWARE"}));
}

TEST(DataDirectory, AReadOnlyLockFileMakesAReadOnlyDatabase) {
  StartedEngine engine;
  TempDir dir;
  {
    std::ofstream lock(dir / "duveze.lck", std::ios::binary);
    // The length is given because the bytes contain zeros, at which a plain string output would
    // stop. The inner block closes the stream, so the bytes are on disk before the file becomes
    // read-only.
    lock.write("\x01\0\0\0\x04\0\0\0", 8);
  }
  ASSERT_EQ(chmod((dir / "duveze.lck").c_str(), 0444), 0);
  TDataSession& s = engine->AddSession();
  TDataDirectory& d = s.OpenDirectory("A", dir.path(), false, false, false);
  EXPECT_TRUE(d.ReadOnly);
  // Without a writable lock file no locks can be kept, so the lock manager is still there but
  // locks nothing.
  EXPECT_TRUE(d.Locks()->LockNothing());
  // CheckWritable raises the access error for the table it is given, so callers can run it before
  // a change and the error names both table and database.
  EXPECT_EQ(RaisedCode([&] { d.CheckWritable("Computers"); }), DUVEZE_OSEACCES);
  const TEngineErrorContext context = engine->ErrorContext();
  EXPECT_EQ(context.TableName, "Computers");
  EXPECT_EQ(context.DatabaseName, dir.path());
}

}  // namespace
}  // namespace engine
