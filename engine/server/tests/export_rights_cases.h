// The rights an export into a server's database folder needs, whichever
// way a client asks for it (an EXPORT statement, the table export
// request): a new file needs the Create right, a file there already the
// Update right besides, and a database backup is never a target, whatever
// the user's rights. One setup and one table of cases for both.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/foundation/errors/error_codes.h"
#include "engine/foundation/core/data_engine.h"

namespace engine::server_test {

struct ExportRightsCase {
  const char* user;
  const char* password;
  const char* file;  // in the database folder
  bool refused;      // else the export ran
};

// Puts a database backup (nightly.bkp, of `engine`'s signature) and a file
// old.txt into `folder`, then runs each case through `run`, which exports
// Items to the case's file as the case's user and returns the engine's
// code (0 when it ran). dave reads the database; `creator` reads it and
// creates files in it; bob has every right. A refusal of a right is 11288;
// `backup_code` is what the way of asking answers for the backup. The file
// changed exactly when the export ran, and holds its lines then.
inline void CheckExportRights(TDataEngine& engine, const std::string& folder, const char* creator,
                              const char* creator_password, uint16_t backup_code,
                              const std::function<int(const ExportRightsCase&)>& run) {
  const TMD5Digest& signature = engine.SignatureDigest();
  const std::string backup(reinterpret_cast<const char*>(signature.data()), signature.size());
  std::ofstream(folder + "/nightly.bkp", std::ios::binary) << backup << std::string(40, '\0');
  std::ofstream(folder + "/old.txt", std::ios::binary) << "kept";
  const ExportRightsCase cases[] = {
      {"dave", "dive", "new.txt", true},
      {"dave", "dive", "old.txt", true},
      {creator, creator_password, "old.txt", true},
      {creator, creator_password, "new.txt", false},
      {"bob", "pass", "nightly.bkp", true},
      {"bob", "pass", "old.txt", false},
  };
  const auto text = [](const std::string& path) {
    if (!std::filesystem::exists(path)) return std::string("(none)");
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const ExportRightsCase& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.file);
    const std::string path = folder + "/" + c.file;
    const std::string before = text(path);
    const int code = run(c);
    const bool backup_file = std::string(c.file) == "nightly.bkp";
    EXPECT_EQ(code, !c.refused ? 0 : backup_file ? backup_code : DUVEZE_REMOTENOTAUTH);
    const std::string after = text(path);
    if (c.refused) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after, before);
      EXPECT_NE(after.find("\r\n"), std::string::npos) << after;
    }
  }
}

}  // namespace engine::server_test
