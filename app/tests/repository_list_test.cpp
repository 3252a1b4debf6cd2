#include "app/repository_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/cleaner.h"
#include "platform/file.h"
#include "platform/text_encoding.h"
#include "platform/testing/child_process.h"
#include "platform/testing/lock_refusals.h"
#include "platform/testing/test_time.h"

#include "test_support.h"

namespace app {
namespace {

TEST(RepositoryList, RootFromCmd) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\SRV\\Vh_Cmd$\\", "\\\\SRV"},
      {"\\\\SRV\\Vh_Cmd$", "\\\\SRV"},  // the last character goes whatever it is
      {"C:\\Vesphol\\Cmd\\", "C:\\Vesphol"},
      {"C:\\x", "C:"},
      {"C:", ""},
      {"/srv/repo/Vh_Cmd$/", "/srv/repo"},
      {"Vh_Cmd$", ""},
      {"", ""},
  };
  for (const auto& [cmd, root] : cases) EXPECT_EQ(RepositoryRootFromCmd(cmd), root) << cmd;
}

TEST(RepositoryList, FileRoundTripsWithCrLfAndReadsAnyLineEnd) {
  platform::testing::TempDir dir;
  const std::string path = dir / "QvDatfix.txt";
  const std::vector<std::string> roots = {"\\\\SRV1", "\\\\srv2\\", "/srv/repo three"};
  SaveRepositoryFile(path, roots);
  EXPECT_EQ(testing::AsText(testing::ReadBytes(path)), "\\\\SRV1\r\n\\\\srv2\\\r\n/srv/repo three\r\n");
  EXPECT_EQ(LoadRepositoryFile(path), roots);

  testing::WriteBytes(path, testing::Bytes{'a', '\n', 'b', '\r', '\r', '\n', '\n', 'c'});
  EXPECT_EQ(LoadRepositoryFile(path), (std::vector<std::string>{"a", "b", "c"}));

  EXPECT_THROW(LoadRepositoryFile(dir / "missing.txt"), RepositoryFileError);
}

// Names outside ASCII: the list file is read in whichever form it has
// (Windows-1252 as the original wrote it, UTF-8 with or without a mark,
// UTF-16), the root finds its UTF-8 folder on the file system, and a change
// writes the file back in its form.
TEST(RepositoryList, NamesOutsideAsciiFindTheirFoldersInEveryFileForm) {
  testing::Sandbox sandbox;
  const std::string server_utf8 = "SRV\xC3\xA9";  // SRVé as the file system holds it
  testing::WriteBytes(sandbox.DataFile(server_utf8), testing::Bytes(kRecordSize, 0));
  testing::WriteBytes(sandbox.DataFile("\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80"),
                      testing::Bytes(kRecordSize, 0));  // Сервер
  struct Case {
    const char* what;
    platform::TextForm form;
    std::string text;  // the list as UTF-8, before encoding
    size_t roots;
  };
  const Case cases[] = {
      {"Windows-1252", platform::TextForm::kCp1252, "\\\\" + server_utf8 + "\r\n", 1},
      {"UTF-8", platform::TextForm::kUtf8, "\\\\" + server_utf8 + "\r\n\\\\\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\r\n", 2},
      {"UTF-8 with a mark", platform::TextForm::kUtf8Bom, "\\\\" + server_utf8 + "\r\n", 1},
      {"UTF-16 LE", platform::TextForm::kUtf16Le,
       "\\\\" + server_utf8 + "\r\n\\\\\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string list = sandbox.path("QvDatfix.txt");
    const std::string bytes = platform::EncodeText(c.text, c.form);
    testing::WriteBytes(list, testing::Bytes(bytes.begin(), bytes.end()));
    platform::TextForm form{};
    const std::vector<std::string> roots = LoadRepositoryFile(list, &form);
    EXPECT_EQ(form, c.form);
    ASSERT_EQ(roots.size(), c.roots);
    for (const std::string& root : roots) EXPECT_TRUE(IsRepositoryRoot(root)) << root;
    UpdateRepositoryFile(list, {}, [](std::vector<std::string>& all) { all.push_back("\\\\NEW"); });
    const testing::Bytes written = testing::ReadBytes(list);
    EXPECT_EQ(platform::DetectTextForm(testing::AsText(written)), c.form);
    std::vector<std::string> expected = roots;
    expected.push_back("\\\\NEW");
    EXPECT_EQ(LoadRepositoryFile(list), expected);
  }
}

// A list of ASCII roots (read as Windows-1252) that gains a root named in
// letters the code page lacks keeps that root whole, and the roots it held.
TEST(RepositoryList, ARootTheCodePageLacksIsSavedWhole) {
  platform::testing::TempDir dir;
  const std::string path = dir / "QvDatfix.txt";
  const std::string cyrillic = "\\\\\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\\Vh_Rep$";  // \\Серв\Vh_Rep$
  SaveRepositoryFile(path, {"\\\\SRV\\Vh_Rep$"});
  UpdateRepositoryFile(path, {}, [&](std::vector<std::string>& all) { all.push_back(cyrillic); });
  EXPECT_EQ(LoadRepositoryFile(path), (std::vector<std::string>{"\\\\SRV\\Vh_Rep$", cyrillic}));
}

TEST(RepositoryList, FailedSaveKeepsTheOldFileWhole) {
  platform::testing::TempDir dir;
  const std::string path = dir / "QvDatfix.txt";
  SaveRepositoryFile(path, {"\\\\OLD"});
  {
    testing::FaultyFileSystem fs;
    fs.on_write = [](platform::File& target, int64_t offset, const void* data, int64_t count) {
      platform::SetLastError(ENOSPC);
      return target.WriteAt(offset, data, count / 2);
    };
    EXPECT_THROW(SaveRepositoryFile(path, {"\\\\NEW1", "\\\\NEW2"}), RepositoryFileError);
  }
  EXPECT_EQ(LoadRepositoryFile(path), std::vector<std::string>{"\\\\OLD"});
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

TEST(RepositoryList, ContainsIgnoresCaseSlashesAndTrailingSeparators) {
  RepositoryList list;
  list.Append("\\\\Srv");
  list.Append("/srv/repo/");
  EXPECT_TRUE(list.Contains("\\\\SRV"));
  EXPECT_TRUE(list.Contains("\\\\srv\\"));
  EXPECT_TRUE(list.Contains("//srv"));
  EXPECT_TRUE(list.Contains("/SRV/REPO"));
  EXPECT_FALSE(list.Contains("\\\\SRV2"));
}

// Two instances of the tool on one list file, each with its own list read
// at start: an Add in this process and a Delete in a forked one, in either
// order, both reach the file, and each list then shows the file as written,
// check marks kept.
TEST(RepositoryList, TwoOwnersOfOneFileKeepEachOthersChanges) {
  for (const bool add_first : {true, false}) {
    testing::Sandbox sandbox;
    const std::string list = sandbox.path("QvDatfix.txt");
    const std::string root_c = "\\\\C";
    testing::WriteBytes(sandbox.DataFile("C"), testing::Concat({testing::Valid("PC0")}));
    SaveRepositoryFile(list, {"\\\\A", "\\\\B"});
    const std::vector<std::string> both = {"\\\\B", root_c};
    // The other instance: deletes \\A, which it has selected, keeping its
    // mark on \\B; exits 0 when its list then is the file as written.
    platform::testing::Child other([&](platform::testing::Child& self) {
      testing::MemorySink sink;
      testing::FakeDialogs dialogs;
      dialogs.answer = DialogResult::kYes;
      Cleaner two(sink, dialogs, CleanerOptions{list, &testing::ZeroTicks});
      two.FormCreate(60);
      two.repositories().SetChecked(1, true);
      two.repositories().Select(0);
      self.Ready();
      self.AwaitGo();
      two.DeleteRepositoryClick();
      const std::vector<std::string> expected =
          add_first ? both : std::vector<std::string>{"\\\\B"};
      return two.repositories().Roots() == expected && two.repositories()[0].checked ? 0 : 1;
    });
    ASSERT_TRUE(other.AwaitReady());
    testing::MemorySink sink;
    testing::FakeDialogs dialogs;
    dialogs.input = root_c;
    Cleaner one(sink, dialogs, CleanerOptions{list, &testing::ZeroTicks});
    one.FormCreate(60);
    one.repositories().SetChecked(1, true);
    if (!add_first) {
      other.Go();
      EXPECT_EQ(other.Wait(), 0);
    }
    one.AddRepositoryClick();
    if (add_first) {
      other.Go();
      EXPECT_EQ(other.Wait(), 0) << "the deleting instance's list";
    }
    EXPECT_EQ(LoadRepositoryFile(list), both) << add_first;
    // This instance shows what it wrote: the other's delete when it came
    // first, its mark on \\B kept.
    const std::vector<std::string> mine =
        add_first ? std::vector<std::string>{"\\\\A", "\\\\B", root_c} : both;
    EXPECT_EQ(one.repositories().Roots(), mine) << add_first;
    EXPECT_TRUE(one.repositories()[add_first ? 1 : 0].checked) << add_first;
    EXPECT_TRUE(dialogs.boxes.empty()) << add_first;
  }
}

// The list's lock: held by another process, an update waits for it and then
// works on what that process wrote; held for longer than the wait, the
// update is refused with a message and writes nothing.
TEST(RepositoryList, UpdatesWaitForTheLockAndKeepWhatItsHolderWrote) {
  platform::testing::TempDir dir;
  const std::string list = dir / "QvDatfix.txt";
  SaveRepositoryFile(list, {"\\A"});
  auto hold_lock = [&list](platform::testing::Child& self, bool write_meanwhile) {
    platform::FileOpenOptions options;
    options.share = platform::FileShare::kExclusive;
    options.creation = platform::FileCreation::kOpenAlways;
    std::unique_ptr<platform::File> lock = platform::FileSystem::Default()->Open(RepositoryLockPath(list), options);
    if (!lock) return 1;
    if (write_meanwhile) SaveRepositoryFile(list, {"\\A", "\\FROM_CHILD"});
    self.Ready();
    self.AwaitGo();
    return 0;
  };
  const auto add = [](std::string root) {
    return [root](std::vector<std::string>& roots) { roots.push_back(root); };
  };
  {
    platform::testing::Child child([&](platform::testing::Child& self) { return hold_lock(self, true); });
    ASSERT_TRUE(child.AwaitReady());
    platform::testing::LockRefusals refusals;
    // The holder lets go once the update waits for the lock (its open of
    // the lock file refused).
    std::thread release([&child, &refusals] {
      platform::testing::WaitUntil([&] { return refusals.OpensRefused() > 0; });
      child.Go();
    });
    const std::vector<std::string> written = UpdateRepositoryFile(
        list, {}, add("\\MINE"), static_cast<int>(platform::testing::Scaled(platform::testing::kEventDeadline).count()));
    release.join();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(written, (std::vector<std::string>{"\\A", "\\FROM_CHILD", "\\MINE"}));
    EXPECT_EQ(LoadRepositoryFile(list), written);
  }
  {
    platform::testing::Child child([&](platform::testing::Child& self) { return hold_lock(self, false); });
    ASSERT_TRUE(child.AwaitReady());
    std::string message;
    try {
      UpdateRepositoryFile(list, {}, add("\\REFUSED"), 100);
    } catch (const RepositoryFileError& e) {
      message = e.what();
    }
    child.Go();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(message.find("is being changed by another instance"), std::string::npos) << message;
    EXPECT_EQ(LoadRepositoryFile(list), (std::vector<std::string>{"\\A", "\\FROM_CHILD", "\\MINE"}));
  }
}

}  // namespace
}  // namespace app
