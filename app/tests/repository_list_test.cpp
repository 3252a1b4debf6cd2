#include "app/repository_list.h"

#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace app
