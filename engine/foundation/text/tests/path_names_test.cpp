/*
 * Drives the file name and path helpers with tables of inputs and exact expected strings. Paths
 * are handled purely as text: Windows and Unix separators and drive colons appear side by side,
 * with the same expectations on every platform. The backslash table sends one input through six
 * functions, so that a row shows how functions with similar names differ.
 */
#include "engine/foundation/text/path_names.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

TEST(PathNames, Extensions) {
  // An empty `ext` removes whatever follows the last dot, with the dot; otherwise the ending goes
  // only when it equals `ext`, ignoring case. ".profile" is all extension, so nothing remains of
  // it.
  struct Case {
    const char* name;
    const char* ext;
    const char* without;
  };
  const Case cases[] = {
      {"Computers.dat", "", "Computers"},
      {"Computers.DAT", ".dat", "Computers"},
      {"Computers.dat", ".idx", "Computers.dat"},
      {"Computers.dat", "dat", "Computers.dat"},  // the extension is compared with its dot
      {"a.b.c", "", "a.b"},
      {"noext", "", "noext"},
      {".profile", "", ""},
      {"C:\\dir.x\\file", "", "C:\\dir.x\\file"},  // the dot must follow the last separator
      {"/var/dir.x/file", "", "/var/dir.x/file"},
      {"C:\\DB3\\T\xC9.D\xC0T", ".d\xE0t", "C:\\DB3\\T\xC9"},  // accented letters fold too
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveFileExt(c.name, c.ext), c.without) << c.name << " " << c.ext;

  struct ForceCase {
    const char* name;
    const char* old_ext;
    const char* new_ext;
    const char* expected;
  };
  // The old extension is replaced when present; any other ending stays and the new one is added
  // after it, so "Computers.txt" becomes "Computers.txt.dbk". In the last row ".b" belongs to the
  // directory and is left alone.
  const ForceCase force[] = {
      {"  Computers.DAT ", ".dat", ".dbk", "Computers.dbk"},
      {"Computers.txt", ".dat", ".dbk", "Computers.txt.dbk"},
      {"Computers", ".dat", ".dbk", "Computers.dbk"},
      {"rfkkpz", ".scf", ".scf", "rfkkpz.scf"},
      {"server.SCF", ".scf", ".scf", "server.scf"},
      {"C:\\d.b\\T", ".b", ".dat", "C:\\d.b\\T.dat"},
  };
  for (const ForceCase& c : force)
    EXPECT_EQ(ForceFileExt(c.name, c.old_ext, c.new_ext), c.expected) << c.name;

  EXPECT_EQ(ExtractFileNameNoExt("C:\\Vesphol\\DB3\\Computers.dat", ".dat"), "Computers");
  EXPECT_EQ(ExtractFileNameNoExt("C:\\Vesphol\\DB3\\Computers.dat", ".idx"), "Computers.dat");
  EXPECT_EQ(ExtractFileNameNoExt("/var/db/Computers.dat", ""), "Computers");
  // A drive colon ends the directory part just as a separator does.
  EXPECT_EQ(ExtractFileNameNoExt("C:Computers.dat", ""), "Computers");
  EXPECT_EQ(ExtractFileNameNoExt("Computers", ".dat"), "Computers");
}

TEST(PathNames, Backslashes) {
  // The first four results also lose outer blanks; the two `remove_all` ones don't, so a blank at
  // an end shields the backslash behind it. `remove_trailing` takes off one backslash where
  // `remove_all_trailing` takes the whole run.
  struct Case {
    const char* path;
    const char* add_trailing;
    const char* remove_trailing;
    const char* remove_leading;
    const char* trim_all;
    const char* remove_all_leading;
    const char* remove_all_trailing;
  };
  const Case cases[] = {
      {" C:\\DB3 ", "C:\\DB3\\", "C:\\DB3", "C:\\DB3", "C:\\DB3", " C:\\DB3 ", " C:\\DB3 "},
      {"\\\\SRV\\share\\\\", "\\\\SRV\\share\\\\", "\\\\SRV\\share\\", "\\SRV\\share\\\\", "SRV\\share",
       "SRV\\share\\\\", "\\\\SRV\\share"},
      {"", "", "", "", "", "", ""},
      {"  ", "", "", "", "", "  ", "  "},
      {"\\", "\\", "", "", "", "", ""},
      {"\t\\x\\\r\n", "\\x\\", "\\x", "x\\", "x", "\t\\x\\\r\n", "\t\\x\\\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("path '") + c.path + "'");
    // An empty or blank path stays empty; adding a backslash would turn it into the root.
    EXPECT_EQ(AddTrailingBackslash(c.path), c.add_trailing);
    EXPECT_EQ(RemoveTrailingBackslash(c.path), c.remove_trailing);
    EXPECT_EQ(RemoveLeadingBackslash(c.path), c.remove_leading);
    EXPECT_EQ(TrimBackslashes(c.path), c.trim_all);
    EXPECT_EQ(RemoveLeadingBackslashes(c.path), c.remove_all_leading);
    EXPECT_EQ(RemoveTrailingBackslashes(c.path), c.remove_all_trailing);
  }
  EXPECT_EQ(BackslashPath("C:/Vesphol/DB3/"), "C:\\Vesphol\\DB3\\");
}

TEST(PathNames, PathInfoAndMemory) {
  EXPECT_FALSE(ContainsPathInfo("Computers"));
  EXPECT_TRUE(ContainsPathInfo("C:Computers"));
  EXPECT_TRUE(ContainsPathInfo(".\\Computers"));
  EXPECT_TRUE(ContainsPathInfo("/var/db"));

  // Case, outer blanks and outer backslashes don't count, but what remains has to be the whole
  // word, so "memory2" and "C:\Memory" fail.
  EXPECT_TRUE(IsMemoryPath("\\memory\\"));
  EXPECT_TRUE(IsMemoryPath("MEMORY"));
  EXPECT_TRUE(IsMemoryPath(" \\\\Memory\\ "));
  EXPECT_FALSE(IsMemoryPath("memory2"));
  EXPECT_FALSE(IsMemoryPath("C:\\Memory"));
  EXPECT_FALSE(IsMemoryPath(""));
}

}  // namespace
}  // namespace engine
