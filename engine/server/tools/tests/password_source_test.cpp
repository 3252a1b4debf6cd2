// Password sources: one line break dropped and nothing else, a file before
// the variable, the variable never left in the environment, and what is no
// password refused.
#include "engine/server/tools/password_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/testing/temp_dir.h"

namespace engine::server_program {
namespace {

constexpr const char* kVariable = "QVDATFIX_SERVER_TEST_PASSWORD";

TEST(PasswordSourceTest, FilesAndVariablesGiveTheirFirstLine) {
  platform::testing::TempDir dir;
  // Having no source is not a refusal: the call succeeds and leaves the password empty of a value.
  // Spaces are kept, and only one line break at the end is dropped. The zero byte case gives its
  // length, 5, because the literal would otherwise end after "pa".
  const struct {
    const char* what;
    std::optional<std::string> file;      // its contents
    std::optional<std::string> variable;  // its value
    std::optional<std::string> password;  // none: no source
    bool refused;
  } cases[] = {
      {"no source", std::nullopt, std::nullopt, std::nullopt, false},
      {"a file with a line break", "pass word\n", std::nullopt, "pass word", false},
      {"a file with a Windows line break", "pass word\r\n", std::nullopt, "pass word", false},
      {"a file without a line break", " pass ", std::nullopt, " pass ", false},
      {"the file before the variable", "from file\n", "from variable", "from file", false},
      {"a variable", std::nullopt, "from variable", "from variable", false},
      {"an empty file", "", std::nullopt, std::nullopt, true},
      {"a file with only a line break", "\n", std::nullopt, std::nullopt, true},
      {"a file of two lines", "one\ntwo\n", std::nullopt, std::nullopt, true},
      {"a zero byte", std::string("pa\0ss", 5), std::nullopt, std::nullopt, true},
      {"256 bytes", std::string(256, 'p'), std::nullopt, std::nullopt, true},
      {"an empty variable", std::nullopt, "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty path stands for no file.
    std::string file;
    if (c.file) {
      file = dir / "password.txt";
      // Each case writes the same path, so trunc clears the contents of the case before. The
      // temporary stream closes the file before it is read.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << *c.file;
    }
    if (c.variable) setenv(kVariable, c.variable->c_str(), 1);
    std::optional<std::string> password;
    std::string error;
    EXPECT_EQ(ReadPassword(file, kVariable, password, error), !c.refused) << error;
    // Refused cases expect no value, so a password that was rejected must not be handed out along
    // with the error.
    EXPECT_EQ(password, c.password);
    // This holds even when the file wins and the variable's value goes unused.
    EXPECT_EQ(std::getenv(kVariable), nullptr);
    // Keeps a variable left by a failed case from reaching the next one.
    unsetenv(kVariable);
  }
}

TEST(PasswordSourceTest, AMissingFileIsReportedByName) {
  std::optional<std::string> password;
  std::string error;
  // A file that was named but is missing must fail, unlike an empty path, or the caller would go
  // on as if no password had been configured.
  EXPECT_FALSE(ReadPassword("/nonexistent/password.txt", kVariable, password, error));
  EXPECT_NE(error.find("/nonexistent/password.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace engine::server_program
