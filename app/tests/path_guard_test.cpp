#include "app/path_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/testing/temp_dir.h"

namespace app {
namespace {

TEST(PathGuard, EverySpellingOfOneFileSharesItsGuard) {
  platform::testing::TempDir dir;
  ASSERT_EQ(mkdir((dir / "Repo").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
  std::ofstream(dir / "Repo/TolmData.dat") << "x";
  ASSERT_EQ(symlink((dir / "Repo").c_str(), (dir / "alias").c_str()), 0);

  PathGuard held(dir / "Repo/TolmData.dat");
  ASSERT_TRUE(held.held());
  for (const std::string& alias : {dir / "REPO/tolmdata.DAT", dir / "alias/TolmData.dat",
                                   dir / "other/../Repo/TolmData.dat", dir / "Repo/./TolmData.dat"}) {
    PathGuard second(alias);
    EXPECT_FALSE(second.held()) << alias;
  }
  // A missing file in a real folder, and a file elsewhere, have guards of their own.
  PathGuard missing(dir / "Repo/Other.dat");
  EXPECT_TRUE(missing.held());
  PathGuard elsewhere(dir / "other/TolmData.dat");
  EXPECT_TRUE(elsewhere.held());
  PathGuard again(dir / "alias/other.DAT");
  EXPECT_FALSE(again.held());  // the missing file above, through the link, in another case
}

}  // namespace
}  // namespace app
