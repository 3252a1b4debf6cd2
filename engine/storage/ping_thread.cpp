/*
 * Runs one loop on its own thread: sleep until Wake or the destructor sets a flag under the mutex,
 * then ping with the mutex released, so that Wake need not wait for a ping.
 */
#include "engine/storage/ping_thread.h"

#include "engine/storage/data_session.h"

namespace engine {

TPingThread::TPingThread(TDataSession& session) : session_(session), thread_([this] { Execute(); }) {}

TPingThread::~TPingThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TPingThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = true;
  }
  changed_.notify_all();
}

void TPingThread::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return wanted_ || terminated_; });
      // Tested first, so a ping still wanted at shutdown is dropped.
      if (terminated_) return;
      wanted_ = false;
    }
    session_.SendPing();
  }
}

}  // namespace engine
