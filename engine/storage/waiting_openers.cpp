// An exclusive opener lets a waiting opener in first (waiting_openers.h).
#include "engine/storage/waiting_openers.h"

#include <algorithm>
#include <exception>

#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/errors/diagnostic_hook.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/directory_locks.h"
#include "engine/storage/lock_wait.h"
#include "engine/storage/replacement_intent.h"

namespace engine {

void YieldToWaitingOpeners(TDataDirectory& directory, std::string_view table_name) noexcept {
  try {
    TDataDirectoryLocks* locks = directory.Locks();
    if (!locks || locks->LockNothing() || locks->LocksUnsupported()) return;
    // The slot as the lock file has it now: a waiter made its slot before
    // it waited. A table without one is not made one here.
    locks->ReadLockFile();
    try {
      locks->ReadTables();
    } catch (...) {
      locks->ReadUnlockFile();
      throw;
    }
    locks->ReadUnlockFile();
    TDataTableLocks* entry = locks->FindTableLocks(TableLockName(directory.Session().Engine(), table_name));
    // A lock this directory holds on the table may be what the waiter
    // waits for: no pause then.
    if (!entry || entry->Flags() != 0) return;
    const TDataEngine& engine = directory.Session().Engine();
    const uint32_t wait = std::max<uint32_t>(engine.TableReadLockWaitTime, engine.TableWriteLockWaitTime);
    for (uint32_t polls = 0; polls < kWaitingOpenerPolls && entry->OthersWaiting(); ++polls) {
      if (!PauseBeforeLockRetry(directory.Session(), wait)) return;
    }
  } catch (const std::exception& error) {
    ReportSwallowedException(std::string("duveze waiting openers: ") + error.what());
  } catch (...) {
    ReportSwallowedException("duveze waiting openers");
  }
}

}  // namespace engine
