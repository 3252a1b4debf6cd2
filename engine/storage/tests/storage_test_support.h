// Shared set-up of the storage tests: a started engine that makes
// TDataSession objects, with lock waits of 1 ms and few retries so that a
// refused lock costs a few milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/engine_error.h"
#include "engine/storage/data_session.h"

namespace engine::testing {

inline void UseQuickLocks(TDataEngine& engine, uint16_t retries = 2) {
  engine.TableReadLockWaitTime = 1;
  engine.TableReadLockRetryCount = retries;
  engine.TableWriteLockWaitTime = 1;
  engine.TableWriteLockRetryCount = retries;
  engine.TableTransLockWaitTime = 1;
  engine.TableTransLockRetryCount = retries;
}

// A started engine, installed as the process's engine for its lifetime.
class StartedEngine {
 public:
  StartedEngine() {
    engine_ = std::make_unique<TDataEngine>();
    UseDataSessions(*engine_);
    UseQuickLocks(*engine_);
    engine_->Startup("duveze.lck");
    SetDataEngine(engine_.get());
  }
  ~StartedEngine() {
    engine_.reset();  // uninstalls itself
  }
  StartedEngine(const StartedEngine&) = delete;
  StartedEngine& operator=(const StartedEngine&) = delete;

  TDataEngine& operator*() { return *engine_; }
  TDataEngine* operator->() { return engine_.get(); }

 private:
  std::unique_ptr<TDataEngine> engine_;
};

// The engine error code `body` raises; 0 when it raises nothing. Any other
// exception fails the test.
inline uint16_t RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EDUVEZEEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

}  // namespace engine::testing
