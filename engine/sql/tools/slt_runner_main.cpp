// slt_runner [--remote HOST:PORT DATABASE [--encryption-password-file F]]
// FILE...: runs each sqllogictest
// script on a fresh database directory, or with --remote in the database
// DATABASE of the server at HOST:PORT through a remote session (its tables
// dropped before and after each script), and ends with the line "<n>
// passed, <n> failed" over all statement and query records. Failures are
// printed as they happen. Exits 0 when nothing failed, 1 when a record
// failed or a file could not be read, 2 on a usage error.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "engine/sql/tools/slt_engine_database.h"
#include "engine/sql/tools/slt_runner.h"
#include "engine/sql/tools/slt_script.h"

namespace {

constexpr const char* kUsage =
    "usage: slt_runner [--remote HOST:PORT DATABASE [--encryption-password-file F]] FILE...\n"
    "  Runs sqllogictest scripts on a fresh local database directory each, or\n"
    "  with --remote in the database DATABASE of the server at HOST:PORT, whose\n"
    "  tables are dropped before and after each script, logging out after each.\n"
    "  The remote user and password are read from the environment variables\n"
    "  QVDATFIX_SLT_USER and QVDATFIX_SLT_PASSWORD; the server's encryption\n"
    "  password from the file F (its first line), else the variable\n"
    "  QVDATFIX_SLT_ENCRYPTION_PASSWORD, else the engine's default is used.\n"
    "  With an encryption password the connection is encrypted.\n"
    "  Ends with the line \"N passed, N failed\".\n"
    "  Exit: 0 nothing failed; 1 a record failed or a file could not be read;\n"
    "  2 no file given, a bad --remote or an unreadable password file.\n";

// The encryption password: the first line of `file` (when given, without
// its line end), else the environment variable; none when neither is set.
// False for a file that cannot be read or holds an empty password.
bool EncryptionPassword(const char* file, std::optional<std::string>& password) {
  if (file != nullptr) {
    // Used all the same, but never silently: others may have read it.
    struct stat status {};
    if (::stat(file, &status) == 0 && (status.st_mode & 0077) != 0) {
      std::cerr << "slt_runner: warning: the password file '" << file
                << "' may be read or changed by users other than its owner; keep it chmod 600\n";
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return false;
    password = line;
    return true;
  }
  if (const char* value = std::getenv("QVDATFIX_SLT_ENCRYPTION_PASSWORD"); value != nullptr && *value != '\0') {
    password = value;
  }
  return true;
}

// "HOST:PORT" into the target; false when it is not one.
bool ParseServer(const std::string& text, engine::slt::RemoteTarget& target) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  unsigned long port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + static_cast<unsigned long>(text[i] - '0');
    if (port > 65535) return false;
  }
  if (port == 0) return false;
  target.Address = text.substr(0, colon);
  target.Port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  int first = 1;
  std::optional<engine::slt::RemoteTarget> remote;
  if (argc >= 2 && std::string(argv[1]) == "--remote") {
    engine::slt::RemoteTarget target;
    if (argc < 4 || !ParseServer(argv[2], target)) {
      std::cerr << kUsage;
      return 2;
    }
    target.Database = argv[3];
    const char* user = std::getenv("QVDATFIX_SLT_USER");
    const char* password = std::getenv("QVDATFIX_SLT_PASSWORD");
    target.User = user != nullptr ? user : "";
    target.Password = password != nullptr ? password : "";
    first = 4;
    const char* password_file = nullptr;
    if (argc > first && std::string(argv[first]) == "--encryption-password-file") {
      if (argc <= first + 1) {
        std::cerr << kUsage;
        return 2;
      }
      password_file = argv[first + 1];
      first += 2;
    }
    if (!EncryptionPassword(password_file, target.EncryptionPassword)) {
      std::cerr << "slt_runner: cannot read a password from " << password_file << '\n';
      return 2;
    }
    remote = target;
  }
  if (argc <= first) {
    std::cerr << kUsage;
    return 2;
  }
  engine::slt::EngineHost host;
  engine::slt::Outcome total;
  for (int i = first; i < argc; ++i) {
    const std::string name = argv[i];
    std::string text;
    const std::string problem = engine::slt::ReadScriptFile(name, text);
    if (!problem.empty()) {
      std::cout << name << ": cannot be read: " << problem << '\n';
      ++total.failed;
      continue;
    }
    engine::slt::Outcome outcome;
    try {
      std::unique_ptr<engine::slt::EngineDatabase> database =
          remote ? std::make_unique<engine::slt::EngineDatabase>(host, *remote)
                 : std::make_unique<engine::slt::EngineDatabase>(host);
      outcome = engine::slt::RunScript(text, name, *database, std::cout);
    } catch (const std::exception& error) {
      std::cout << name << ": " << error.what() << '\n';
      ++outcome.failed;
    }
    std::cout << name << ": " << outcome.passed << " passed, " << outcome.failed << " failed, " << outcome.skipped
              << " skipped" << std::endl;  // a reader of a pipe sees each file as it ends
    total.passed += outcome.passed;
    total.failed += outcome.failed;
    total.skipped += outcome.skipped;
  }
  std::cout << total.passed << " passed, " << total.failed << " failed" << std::endl;
  return total.failed == 0 ? 0 : 1;
}
