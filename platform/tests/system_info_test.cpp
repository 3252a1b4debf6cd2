#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

TEST(SystemInfo, NamesAndGuidsHaveTheirWindowsShape) {
  std::string name = ComputerName();
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char c : name) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << name;

  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string text = NewGuidText();
    EXPECT_TRUE(std::regex_match(text, guid)) << text;
    EXPECT_TRUE(seen.insert(text).second);
  }

  EXPECT_EQ(TempDirectory().back(), '/');
  EXPECT_EQ(ExecutableDirectory().back(), '/');
  const std::regex ipv4("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}");
  EXPECT_TRUE(std::regex_match(LocalIPv4Address(), ipv4));
}

// The user's own temporary folder: made private when missing, kept when
// it is the user's private folder, and passed over (the shared temporary
// folder answered) when the name is taken by anything else.
TEST(SystemInfo, UserTempDirectoryIsAPrivateFolderOfTheUsersOwn) {
  testing::TempDir root;
  const char* kept = std::getenv("TMPDIR");
  const std::string previous = kept ? kept : "";
  setenv("TMPDIR", root.path().c_str(), 1);
  const std::string shared = root.path() + "/";
  const std::string own = shared + "qvdatfix-" + std::to_string(geteuid());
  struct Case {
    const char* what;
    void (*make)(const std::string& own, const std::string& shared);
    bool used;
  };
  const Case cases[] = {
      {"missing", [](const std::string&, const std::string&) {}, true},
      {"private folder", [](const std::string& own, const std::string&) { mkdir(own.c_str(), 0700); }, true},
      {"open folder",
       [](const std::string& own, const std::string&) {
         mkdir(own.c_str(), 0700);
         chmod(own.c_str(), 0777);
       },
       false},
      {"link to a folder",
       [](const std::string& own, const std::string& shared) {
         mkdir((shared + "elsewhere").c_str(), 0700);
         symlink((shared + "elsewhere").c_str(), own.c_str());
       },
       false},
      {"file",
       [](const std::string& own, const std::string&) {
         std::FILE* f = std::fopen(own.c_str(), "w");
         std::fclose(f);
       },
       false},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    std::filesystem::remove_all(own, ignored);
    std::filesystem::remove_all(shared + "elsewhere", ignored);
    c.make(own, shared);
    const std::string answer = UserTempDirectory();
    if (c.used) {
      EXPECT_EQ(answer, own + "/") << c.what;
    } else {
      // Never the shared folder: a fresh private one beside it.
      EXPECT_NE(answer, shared) << c.what;
      EXPECT_EQ(answer.rfind(own + "-", 0), 0u) << c.what;
      EXPECT_EQ(PrivateFolderProblem(answer), "") << c.what;
      // One fresh folder per process: asked again, the same one.
      EXPECT_EQ(UserTempDirectory(), answer) << c.what;
      std::filesystem::remove_all(answer, ignored);
    }
    if (c.used) {
      struct stat status {};
      ASSERT_EQ(lstat(own.c_str(), &status), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(status.st_mode)) << c.what;
      EXPECT_EQ(status.st_mode & 0777, 0700u) << c.what;
    }
  }
  if (kept) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(Clock, SystemDateTimeIsDaysSince1899) {
  // 2020-01-01 is day 43831 of the platform's date-time; any run is later.
  EXPECT_GT(SystemDateTime(), 43831.0);
  EXPECT_LT(SystemDateTime(), 43831.0 + 365 * 100);
  EXPECT_NEAR(LocalDateTime(), SystemDateTime(), 1.0);  // within a day of UTC
}

}  // namespace
}  // namespace platform
