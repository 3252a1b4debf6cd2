// The service unit in packaging/ starts the program where "cmake --install"
// puts it, with options the program accepts, its passwords from systemd's
// credentials (readable by the service's user only), its files in the state
// and log directories, and stops it with the signal the program stops on.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/server/tools/server_options.h"
#include "engine/server/tools/tests/program_process.h"

namespace engine::server_program {
namespace {

// Each "Key=Value" of `section` (comments and blank lines skipped, lines
// ending in "\" joined), in file order.
std::multimap<std::string, std::string> Section(const std::string& unit, const std::string& section) {
  std::multimap<std::string, std::string> entries;
  std::istringstream in(unit);
  std::string line;
  std::string current;
  std::string pending;
  while (std::getline(in, line)) {
    if (!pending.empty()) line = pending + line;
    pending.clear();
    if (line.ends_with('\\')) {
      pending = line.substr(0, line.size() - 1) + " ";
      continue;
    }
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      current = line;
      continue;
    }
    const size_t equals = line.find('=');
    if (current == "[" + section + "]" && equals != std::string::npos) {
      entries.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return entries;
}

std::string One(const std::multimap<std::string, std::string>& entries, const std::string& key) {
  EXPECT_EQ(entries.count(key), 1u) << key;
  const auto found = entries.find(key);
  return found == entries.end() ? std::string() : found->second;
}

TEST(ServiceUnit, StartsTheInstalledProgramWithOptionsItAccepts) {
  const std::string unit = program_test::WholeFile(QVD_SERVICE_UNIT);
  ASSERT_FALSE(unit.empty()) << QVD_SERVICE_UNIT;
  const auto service = Section(unit, "Service");
  EXPECT_EQ(One(service, "User"), "qvdatfix");
  EXPECT_EQ(One(service, "StateDirectory"), "qvdatfix");
  EXPECT_EQ(One(service, "Restart"), "on-failure");
  EXPECT_EQ(One(service, "KillSignal"), "SIGTERM");
  EXPECT_EQ(Section(unit, "Install").count("WantedBy"), 1u);

  // systemd splits the command at blanks; the unit quotes nothing.
  const std::string exec = One(service, "ExecStart");
  ASSERT_EQ(exec.find_first_of("\"'"), std::string::npos) << exec;
  std::vector<std::string> words;
  std::istringstream split(exec);
  for (std::string word; split >> word;) words.push_back(word);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0], QVD_INSTALLED_SERVER_PROGRAM);
  const std::string built = QVD_SERVER_PROGRAM;
  EXPECT_EQ(built.substr(built.rfind('/')), words[0].substr(words[0].rfind('/')));

  const std::string credentials = "${CREDENTIALS_DIRECTORY}/";
  std::vector<std::string_view> args(words.begin() + 1, words.end());
  TServerProgramOptions options;
  std::string error;
  ASSERT_TRUE(ParseServerOptions(args, options, error)) << error;
  EXPECT_TRUE(options.ConfigFile.starts_with("/var/lib/qvdatfix/")) << options.ConfigFile;
  EXPECT_TRUE(options.TempDirectory.value_or("").starts_with("/var/lib/qvdatfix/"));
  EXPECT_TRUE(options.LogFile.starts_with("/var/log/qvdatfix/")) << options.LogFile;
  EXPECT_FALSE(options.ResetConfig);  // a person decides to set a configuration aside
  // Every password comes from a credential the unit loads.
  for (const std::string* file :
       {&options.ConfigPasswordFile, &options.AdminPasswordFile, &options.EncryptionPasswordFile}) {
    ASSERT_TRUE(file->starts_with(credentials)) << *file;
    const std::string name = file->substr(credentials.size());
    bool loaded = false;
    const auto [first, last] = service.equal_range("LoadCredential");
    for (auto it = first; it != last; ++it) loaded |= it->second.starts_with(name + ":");
    EXPECT_TRUE(loaded) << name;
  }
}

}  // namespace
}  // namespace engine::server_program
