#include "platform/path_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

// Sets (or, with null, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(MapPath, MapsWindowsPathsUnderTheirRoots) {
  const PathRoots roots{"/srv/shares", "/srv/drives/"};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(\\SERVER\share\dir\f.dat)", "/srv/shares/SERVER/share/dir/f.dat"},
      {R"(\\SERVER\Vh_Log$\TolmData.dat)", "/srv/shares/SERVER/Vh_Log$/TolmData.dat"},
      {"//SERVER/share/f.dat", "/srv/shares/SERVER/share/f.dat"},
      {R"(\/Srv\\\share//x)", "/srv/shares/Srv/share/x"},
      {R"(\\SERVER\share\)", "/srv/shares/SERVER/share/"},
      {R"(C:\Vesphol\DB3)", "/srv/drives/C/Vesphol/DB3"},
      {"c:/vesphol/db3/", "/srv/drives/C/vesphol/db3/"},
      {R"(C:\\\Vesphol\\\\DB3\\)", "/srv/drives/C/Vesphol/DB3/"},
      {"C:", "/srv/drives/C"},
      {R"(C:\)", "/srv/drives/C/"},
      {R"(d:data\x.dat)", "/srv/drives/D/data/x.dat"},
      // Dots fold below the share or drive and never climb out of it.
      {R"(C:\a\.\b\..\c)", "/srv/drives/C/a/c"},
      {R"(C:\..\..\etc\passwd)", "/srv/drives/C/etc/passwd"},
      {R"(\\SERVER\share\..\..\x)", "/srv/shares/SERVER/share/x"},
      {R"(\\SERVER\..\..\x)", "/srv/shares/SERVER/x"},
      // Stored names map to the file system's UTF-8, whether stored in
      // Windows-1252 or (from a UTF-8 file) in UTF-8 already.
      {"\\\\SRV\xE9\\Vh_Log$\\TolmData.dat", "/srv/shares/SRV\xC3\xA9/Vh_Log$/TolmData.dat"},
      {"\\\\SRV\xC3\xA9\\Vh_Log$", "/srv/shares/SRV\xC3\xA9/Vh_Log$"},
      {"\\\\\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\\s", "/srv/shares/\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80/s"},
      {"C:\\Daten\\M\xFCller\x80", "/srv/drives/C/Daten/M\xC3\xBCller\xE2\x82\xAC"},
      // Linux paths: separators unified and collapsed, dots left alone.
      {"/plain/linux/path", "/plain/linux/path"},
      {"/plain//linux///path/", "/plain/linux/path/"},
      {R"(dir\f.dat)", "dir/f.dat"},
      {R"(\rooted\f.dat)", "/rooted/f.dat"},
      {"relative/../x", "relative/../x"},
      {"/home/jos\xE9/x", "/home/jos\xE9/x"},  // a plain path keeps its bytes
      {"1:/x", "1:/x"},
      {"/", "/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MapPath(c.in, roots), c.out) << c.in;

  const PathRoots bare{"/", "relative/drives"};
  EXPECT_EQ(MapPath(R"(\\SRV\s\f)", bare), "/SRV/s/f");
  EXPECT_EQ(MapPath(R"(x:\f)", bare), "relative/drives/X/f");
}

TEST(MapPath, RootsComeFromTheEnvironmentWithDefaults) {
  {
    ScopedEnv shares("QVDATFIX_SHARES", nullptr);
    ScopedEnv drives("QVDATFIX_DRIVES", "");
    PathRoots roots = PathRootsFromEnvironment();
    EXPECT_EQ(roots.shares, "/var/lib/qvdatfix/shares");
    EXPECT_EQ(roots.drives, "/var/lib/qvdatfix/drives");
  }
  ScopedEnv shares("QVDATFIX_SHARES", "/mnt/smb");
  ScopedEnv drives("QVDATFIX_DRIVES", "/mnt/dos");
  PathRoots roots = PathRootsFromEnvironment();
  EXPECT_EQ(roots.shares, "/mnt/smb");
  EXPECT_EQ(roots.drives, "/mnt/dos");
}

TEST(ResolveCase, MatchesMissingComponentsCaseInsensitively) {
  testing::TempDir dir;
  const std::string t = dir.path();
  ASSERT_EQ(mkdir((t + "/Alpha").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((t + "/Alpha/Beta").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((t + "/Mixed").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((t + "/SRV\xC3\xA9").c_str(), 0777), 0);  // SRVé
  ASSERT_EQ(mkdir((t + "/stra\xC3\x9F" "e").c_str(), 0777), 0);  // straße
  std::ofstream(t + "/Alpha/Beta/Gamma.DAT") << "x";

  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/Alpha/Beta/Gamma.DAT", "/Alpha/Beta/Gamma.DAT"},
      {"/ALPHA/beta/gamma.dat", "/Alpha/Beta/Gamma.DAT"},
      {"/alpha/BETA/", "/Alpha/Beta/"},
      {"/alpha//beta/./GAMMA.dat", "/Alpha/Beta/./Gamma.DAT"},
      {"/alpha/../MIXED", "/Alpha/../Mixed"},
      {"/alpha/beta/New.dat", "/Alpha/Beta/New.dat"},            // a file to be created
      {"/Alpha/Beta/gamma.dat", "/Alpha/Beta/Gamma.DAT"},        // exact folders, the file in another case
      {"/Alpha/Beta/New.dat", "/Alpha/Beta/New.dat"},            // exact folders, a file to be created
      {"/Alpha/../mixed", "/Alpha/../Mixed"},
      {"/alpha/Missing/GAMMA.dat", "/Alpha/Missing/GAMMA.dat"},  // nothing below a missing folder
      {"/SRV\xC3\x89/Vh_Log$", "/SRV\xC3\xA9/Vh_Log$"},            // SRVÉ finds SRVé
      {"/srv\xC3\xA9", "/SRV\xC3\xA9"},
      {"/SRVE", "/SRVE"},                                      // E is no é
      {"/SRV\xC9", "/SRV\xC9"},                              // not UTF-8: no letter beyond ASCII matches
      {"/STRA\xC3\x9F" "E", "/stra\xC3\x9F" "e"},  // STRAßE finds straße
      {"/STRASSE", "/STRASSE"},  // ß is no "SS": Windows upper-cases one character as one
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveCase(t + c.in), t + c.out) << c.in;
  EXPECT_EQ(ResolveCase(""), "");

  // The whole mapping: a drive path reaches the folder whatever its case,
  // the drive letter's folder included.
  ASSERT_EQ(mkdir((t + "/c").c_str(), 0777), 0);
  ASSERT_EQ(rename((t + "/Alpha").c_str(), (t + "/c/Alpha").c_str()), 0);
  ScopedEnv drives("QVDATFIX_DRIVES", t.c_str());
  EXPECT_EQ(ToLocalPath(R"(C:\ALPHA\beta\gamma.dat)"), t + "/c/Alpha/Beta/Gamma.DAT");
  EXPECT_EQ(ToLocalPath(R"(C:\..\Alpha\\Beta\)"), t + "/c/Alpha/Beta/");
}

}  // namespace
}  // namespace platform
