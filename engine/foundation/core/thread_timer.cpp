#include "engine/foundation/core/thread_timer.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace engine {

// What a worker shares with its timer. The worker holds its own reference,
// so the state outlives a timer that is destroyed from the worker's handler.
struct TTimerThreadState {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;      // set once, never cleared
  bool finished = false;  // the worker has left its loop
};

struct TTimerThread {
  std::shared_ptr<TTimerThreadState> state = std::make_shared<TTimerThreadState>();
  std::thread thread;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->stop = true;
    }
    state->wake.notify_all();
  }
};

namespace {

// The worker's loop. `timer` is alive whenever Fire is entered: it is
// destroyed either on another thread, which stops and joins this worker
// first, or inside the handler, after which the loop reads only `state`.
template <typename FireFn>
void RunWorker(const std::shared_ptr<TTimerThreadState>& state, uint32_t interval, FireFn fire) {
  std::unique_lock<std::mutex> lock(state->mutex);
  const auto period = std::chrono::milliseconds(interval);
  while (!state->wake.wait_for(lock, period, [&] { return state->stop; })) {
    lock.unlock();
    fire();
    lock.lock();
  }
  state->finished = true;
}

void JoinAll(std::vector<std::unique_ptr<TTimerThread>>& workers) {
  const std::thread::id self = std::this_thread::get_id();
  for (auto& worker : workers) {
    if (!worker->thread.joinable()) continue;
    if (worker->thread.get_id() == self) {
      worker->thread.detach();  // destroyed from its own handler: it ends on its own
    } else {
      worker->thread.join();
    }
  }
  workers.clear();
}

}  // namespace

TThreadTimer::TThreadTimer() = default;

TThreadTimer::~TThreadTimer() {
  std::vector<std::unique_ptr<TTimerThread>> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    destroying_ = true;
    enabled_ = false;
    current_ = nullptr;
    for (auto& worker : workers_) worker->Stop();
    workers.swap(workers_);
  }
  JoinAll(workers);
}

uint32_t TThreadTimer::Interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interval_;
}

bool TThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void TThreadTimer::SetInterval(uint32_t milliseconds) {
  std::vector<std::unique_ptr<TTimerThread>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interval_ == milliseconds) return;
    interval_ = milliseconds;
    UpdateTimer();
    ReapFinished(finished);
  }
  JoinAll(finished);
}

void TThreadTimer::SetEnabled(bool enabled) {
  std::vector<std::unique_ptr<TTimerThread>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    UpdateTimer();
    ReapFinished(finished);
  }
  JoinAll(finished);
}

void TThreadTimer::SetOnTimer(TTimerEvent handler) {
  std::vector<std::unique_ptr<TTimerThread>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_timer_ = std::move(handler);
    UpdateTimer();
    ReapFinished(finished);
  }
  JoinAll(finished);
}

void TThreadTimer::DoTimer() {
  TTimerEvent handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = on_timer_;
  }
  if (handler) handler(*this);
}

void TThreadTimer::StopCurrent() {
  if (!current_) return;
  current_->Stop();
  current_ = nullptr;
}

void TThreadTimer::UpdateTimer() {
  StopCurrent();
  if (destroying_ || interval_ == 0 || !enabled_ || !on_timer_) return;
  auto worker = std::make_unique<TTimerThread>();
  std::shared_ptr<TTimerThreadState> state = worker->state;
  worker->thread = std::thread([this, state, interval = interval_] {
    RunWorker(state, interval, [this, &state] { Fire(*state); });
  });
  current_ = worker.get();
  workers_.push_back(std::move(worker));
}

// Stopped workers that have left their loop; joining them is immediate.
void TThreadTimer::ReapFinished(std::vector<std::unique_ptr<TTimerThread>>& finished) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    bool done;
    {
      std::lock_guard<std::mutex> lock((*it)->state->mutex);
      done = (*it)->state->finished;
    }
    if (done) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void TThreadTimer::Fire(TTimerThreadState& state) {
  TTimerEvent handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroying_) return;
    {
      std::lock_guard<std::mutex> state_lock(state.mutex);
      if (state.stop) return;
    }
    handler = on_timer_;
  }
  // Nothing of the timer may be touched once the handler returns: it may have
  // destroyed the timer.
  if (handler) handler(*this);
}

}  // namespace engine
