// A fresh directory under the temp folder for one test, removed with all its
// contents when the object dies. Header-only, for tests of every folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/system_info.h"

namespace platform::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = TempDirectory() + "qvdatfix-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace platform::testing
