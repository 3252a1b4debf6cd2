// The engine and database directory a decoder target feeds what it read
// into: a started engine whose directory "Fuzz" lives in a fresh folder
// under /tmp, made once per target and removed with it.
//
// Thread-safety: one per process at a time (it installs the process's data
// engine); the fuzz executable runs its targets one after another.
#pragma once

#include <string>

#include "engine/foundation/core/data_engine.h"
#include "engine/storage/data_directory.h"

namespace engine::fuzz {

class TFuzzFolder {
 public:
  // `prefix` names the folder: /tmp/<prefix>XXXXXX.
  explicit TFuzzFolder(const char* prefix);
  ~TFuzzFolder();
  TFuzzFolder(const TFuzzFolder&) = delete;
  TFuzzFolder& operator=(const TFuzzFolder&) = delete;

  TDataEngine& Engine() { return engine_; }
  TDataDirectory& Directory() { return *directory_; }

 private:
  TDataEngine engine_;
  std::string dir_;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace engine::fuzz
