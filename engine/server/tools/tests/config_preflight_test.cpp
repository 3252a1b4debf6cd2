// The configuration check before the server loads its file: a new
// configuration never keeps the default administrator password, a file
// that cannot be read is refused untouched or set aside whole, and what
// the caller asks for reaches the file.
#include "engine/server/tools/config_preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/foundation/core/data_engine.h"
#include "engine/server/config/config_records.h"
#include "engine/server/config/configuration.h"
#include "platform/testing/temp_dir.h"

namespace engine::server_program {
namespace {

// The file's exact bytes, opened in binary mode so that comparisons see every changed byte. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ConfigPreflightTest : public ::testing::Test {
 protected:
  // The values are given by position, so they must follow the order of the struct's fields. The
  // two nullopts leave the administrator password and the temporary directory unset, and false
  // means an unreadable file is not set aside.
  TPreflightRequest Request() const { return {File(), "config pass", std::nullopt, std::nullopt, false}; }
  std::string File() const { return dir / "server.scf"; }
  // A store loaded from the file with `password`, or null when it cannot be.
  std::unique_ptr<TConfiguration> Load(std::string_view password = "config pass") {
    // A store separate from the one PrepareConfiguration used, so a check on it proves what
    // reached the disk. The password is set first because loading needs it.
    auto config = std::make_unique<TConfiguration>(engine, File());
    config->SetPassword(password);
    // A missing file is not kLoaded either, so a non-null result also shows that the file exists.
    if (config->LoadFromFile() != TConfigLoadResult::kLoaded) return nullptr;
    return config;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives its entries in no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::testing::TempDir dir;
  TDataEngine engine;
};

TEST_F(ConfigPreflightTest, ANewConfigurationGetsTheGivenOrAGeneratedAdministratorPassword) {
  TPreflightRequest given = Request();
  given.AdminPassword = "s3cret admin";
  TPreflightResult result = PrepareConfiguration(engine, given);
  ASSERT_EQ(result.Status, TPreflightResult::kReady) << result.Message;
  EXPECT_TRUE(result.Created);
  EXPECT_TRUE(result.GeneratedAdminPassword.empty());
  EXPECT_FALSE(result.DefaultAdminPassword);
  // The result is not enough: the password must work after a fresh load from the file.
  auto config = Load();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->CheckLogin(kDefaultAdminUser, "s3cret admin"));
  EXPECT_FALSE(config->CheckLogin(kDefaultAdminUser, kDefaultAdminPassword));
  EXPECT_TRUE(config->IsAdministrator(kDefaultAdminUser));

  // Without the removal the second call would find an existing configuration and generate no
  // password.
  std::filesystem::remove(File());
  result = PrepareConfiguration(engine, Request());
  ASSERT_EQ(result.Status, TPreflightResult::kReady) << result.Message;
  const std::string generated = result.GeneratedAdminPassword;
  EXPECT_EQ(generated.size(), 24u);
  // With npos no character lies outside the 62 letters and digits, so the password has no blank or
  // quote that could be lost when it is copied from a line of output.
  EXPECT_EQ(generated.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  config = Load();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->CheckLogin(kDefaultAdminUser, generated));

  // A second first start draws another password.
  std::filesystem::remove(File());
  EXPECT_NE(PrepareConfiguration(engine, Request()).GeneratedAdminPassword, generated);
}

TEST_F(ConfigPreflightTest, TheDefaultAdministratorPasswordIsRefusedForANewFileAndReportedInAnOldOne) {
  TPreflightRequest request = Request();
  request.AdminPassword = std::string(kDefaultAdminPassword);
  TPreflightResult result = PrepareConfiguration(engine, request);
  EXPECT_EQ(result.Status, TPreflightResult::kFailed);
  // A file left behind by the refused start would pass for an existing configuration at the next
  // one.
  EXPECT_FALSE(std::filesystem::exists(File()));

  // A file written by someone else that keeps the default: loaded, the
  // password given ignored, the default reported.
  {
    // The scope ends this store before PrepareConfiguration opens the same file. kMissing is the
    // expected result here, since no file exists yet and the store goes on with its defaults.
    TConfiguration config(engine, File());
    config.SetPassword("config pass");
    ASSERT_EQ(config.LoadFromFile(), TConfigLoadResult::kMissing);
    ASSERT_TRUE(config.AddUser("clerk", "pw", 2, false, ""));
  }
  const std::string bytes = ReadAll(File());
  request.AdminPassword = "another";
  result = PrepareConfiguration(engine, request);
  ASSERT_EQ(result.Status, TPreflightResult::kReady) << result.Message;
  EXPECT_FALSE(result.Created);
  EXPECT_TRUE(result.AdminPasswordIgnored);
  EXPECT_TRUE(result.DefaultAdminPassword);
  // The administrator password was ignored, so the file must be the same byte for byte, not merely
  // still loadable.
  EXPECT_EQ(ReadAll(File()), bytes);
}

TEST_F(ConfigPreflightTest, AnUnreadableFileIsLeftAloneOrSetAsideWhole) {
  // A good file is made first; the cases below are derived from its bytes. The lambda is called on
  // the spot to build the request inside the assertion.
  ASSERT_EQ(PrepareConfiguration(engine, [&] {
              TPreflightRequest r = Request();
              r.AdminPassword = "first";
              return r;
            }()).Status,
            TPreflightResult::kReady);
  const std::string written = ReadAll(File());
  std::string damaged = written;
  // XOR with a value other than zero changes the byte whatever it was, and the length stays the
  // same.
  damaged[damaged.size() / 2] ^= 0x5A;
  // The first case keeps the good bytes and changes only the password; the others change the bytes
  // and keep the password. The last one swaps the first 8 bytes for others. Its explicit length is
  // needed because the literal holds zero bytes: without it the string would end after 3.
  const struct {
    const char* what;
    std::string bytes;
    std::string_view password;
  } cases[] = {
      {"another password", written, "not the password"},
      {"damaged body", damaged, "config pass"},
      {"cut short", written.substr(0, 12), "config pass"},
      {"too new", std::string("\x10\x27\x01\0\0\0\0\0", 8) + written.substr(8), "config pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the folder removes the file set aside by the case before, which would otherwise
    // show up in Entries.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before it is read.
    std::ofstream(File(), std::ios::binary) << c.bytes;
    TPreflightRequest request = Request();
    request.ConfigPassword = std::string(c.password);
    request.AdminPassword = "second";
    TPreflightResult result = PrepareConfiguration(engine, request);
    EXPECT_EQ(result.Status, TPreflightResult::kUnreadable);
    EXPECT_NE(result.Message.find(File()), std::string::npos) << result.Message;
    EXPECT_EQ(ReadAll(File()), c.bytes);
    // A refusal leaves no copy or temporary file beside the original.
    EXPECT_EQ(Entries(), std::vector<std::string>{"server.scf"});

    // The same request can be repeated because the refusal left the file in place; only this flag
    // turns the refusal into a new configuration.
    request.SetAsideUnreadable = true;
    result = PrepareConfiguration(engine, request);
    ASSERT_EQ(result.Status, TPreflightResult::kReady) << result.Message;
    EXPECT_TRUE(result.Created);
    EXPECT_EQ(ReadAll(result.SetAsidePath), c.bytes);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.SetAsidePath.rfind(File() + ".unreadable-", 0), 0u) << result.SetAsidePath;
    // The new file takes the password of the request, even the one that did not open the old file.
    auto config = Load(c.password);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->CheckLogin(kDefaultAdminUser, "second"));
  }
}

TEST_F(ConfigPreflightTest, AGivenTemporaryDirectoryIsKeptInTheFile) {
  TPreflightRequest request = Request();
  request.AdminPassword = "admin";
  request.TempDirectory = dir / "scratch";
  ASSERT_EQ(PrepareConfiguration(engine, request).Status, TPreflightResult::kReady);
  auto config = Load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->TempDirectory(), dir / "scratch");
}

TEST_F(ConfigPreflightTest, ANewConfigurationThatCannotBeWrittenStopsTheStart) {
  TPreflightRequest request = Request();
  // The folder "missing" is not created by the test, so the file has nowhere to go.
  request.ConfigFile = dir / "missing/server.scf";
  request.AdminPassword = "admin";
  const TPreflightResult result = PrepareConfiguration(engine, request);
  EXPECT_EQ(result.Status, TPreflightResult::kFailed);
  EXPECT_NE(result.Message.find("cannot be written"), std::string::npos) << result.Message;
}

}  // namespace
}  // namespace engine::server_program
