/*
 * Ties one engine's lifetime to a fresh directory; teardown stops the engine before deleting its
 * files.
 */
#include "engine/fuzz/fuzz_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/storage/data_session.h"

namespace engine::fuzz {

TFuzzFolder::TFuzzFolder(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  // mkdtemp fills in the X's in place, so `pattern` holds the real path only after it succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  dir_ = pattern;
  SetDataEngine(&engine_);
  UseDataSessions(engine_);
  engine_.Startup("duveze.lck");
  directory_ = &engine_.AddSession().OpenDirectory("Fuzz", dir_, false, false, false);
}

TFuzzFolder::~TFuzzFolder() {
  engine_.Shutdown();
  SetDataEngine(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace engine::fuzz
