/*
 * Keeps one stop flag pointer per thread, which nested scopes replace and restore; a null `stop`
 * leaves the thread without a flag meanwhile.
 */
#include "engine/storage/lock_wait_stop.h"

namespace engine {

namespace {
thread_local const std::atomic<bool>* stop_flag = nullptr;
}  // namespace

LockWaitStopScope::LockWaitStopScope(const std::atomic<bool>* stop) : previous_(stop_flag) { stop_flag = stop; }

LockWaitStopScope::~LockWaitStopScope() { stop_flag = previous_; }

bool LockWaitStopRequested() { return stop_flag != nullptr && stop_flag->load(); }

}  // namespace engine
