// The sqllogictest runner's database on this engine: a fresh database
// directory in a folder of its own under the temp folder, removed with
// everything in it when the object goes. Each statement is rewritten into
// the engine's dialect (slt_dialect.h), prepared and executed in a
// statement object of its own; a query's result is read column by column.
//
// EngineHost starts the process's engine (one per process; it must outlive
// every EngineDatabase). Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/tools/slt_runner.h"

namespace engine {
class TDataDirectory;
class TDataEngine;
class TDataSession;
}  // namespace engine

namespace engine::slt {

class EngineHost {
 public:
  EngineHost();
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;
  TDataEngine& Engine() { return *engine_; }

 private:
  std::unique_ptr<TDataEngine> engine_;
};

class EngineDatabase final : public Database {
 public:
  explicit EngineDatabase(EngineHost& host);
  ~EngineDatabase() override;
  EngineDatabase(const EngineDatabase&) = delete;
  EngineDatabase& operator=(const EngineDatabase&) = delete;

  std::string Execute(const std::string& sql) override;
  std::string Query(const std::string& sql, std::vector<Value>& values, size_t& columns) override;
  const std::string& Path() const { return path_; }

 private:
  EngineHost& host_;
  std::string path_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace engine::slt
