#include "engine/server/listener.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "engine/foundation/errors/error_codes.h"
#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"
#include "platform/thread_priority.h"

namespace engine {

namespace {

constexpr int kAcceptRetryMs = 100;
// A connection taken at the total of connections not logged in sheds one;
// at the thread cap it waits at most this long for a thread to end (the
// shed one's, as a rule) before it is refused.
constexpr int kShedThreadWaitMs = 1000;

// Set by a shed action, which runs on the thread that takes the slot: the
// accept under way shed a connection, whose thread is ending.
thread_local bool t_shed_for_this_accept = false;

}  // namespace

TConnectionListener::TConnectionListener(TDataServer& server, TThreadMaker make_thread)
    : server_(server), make_thread_(std::move(make_thread)) {}

TConnectionListener::~TConnectionListener() { Stop(); }

void TConnectionListener::Start(std::string_view address, uint16_t port, size_t cache_size) {
  if (active_.load()) return;
  socket_.Listen(address, port);
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = false;
    cache_size_ = cache_size;
  }
  port_.store(socket_.Port());
  active_.store(true);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TConnectionListener::Stop() {
  if (!active_.load()) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  socket_.Stop();
  if (accept_thread_.joinable()) accept_thread_.join();
  socket_.Close();
  // The accept thread is gone: nothing adds threads any more.
  std::list<TWorker> workers;
  std::deque<std::shared_ptr<TBaseThread>> pending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (TWorker& worker : workers_) {
      if (worker.connection) worker.connection->Cut();
    }
    pending.swap(pending_);
  }
  wake_.notify_all();
  for (const std::shared_ptr<TBaseThread>& connection : pending) connection->Cut();
  {
    std::lock_guard<std::mutex> lock(lock_);
    workers.swap(workers_);
  }
  for (TWorker& worker : workers) {
    if (worker.runner.joinable()) worker.runner.join();
  }
  port_.store(0);
  active_.store(false);
}

void TConnectionListener::PauseUnlessStopped(int milliseconds) {
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stopping_; });
}

bool TConnectionListener::DispatchOnceAThreadEnds(const std::shared_ptr<TBaseThread>& connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShedThreadWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    PauseUnlessStopped(1);
    Reap();
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return false;
    if (Dispatch(connection)) return true;
  }
  return false;
}

void TConnectionListener::Reap() {
  std::list<TWorker> finished;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->finished) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (TWorker& worker : finished) {
    if (worker.runner.joinable()) worker.runner.join();
  }
}

void TConnectionListener::Work(TWorker& worker) {
  // Connection threads run below normal priority, best effort.
  platform::LowerCurrentThreadPriority();
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    std::shared_ptr<TBaseThread> connection = worker.connection;
    lock.unlock();
    connection->ClientExecute();
    connection.reset();
    lock.lock();
    worker.connection.reset();
    // Wait for the next connection while the cache has room.
    if (stopping_ || idle_ >= cache_size_) break;
    idle_count_.store(++idle_);
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    idle_count_.store(--idle_);
    if (stopping_) break;  // Stop drops what is still pending
    worker.connection = std::move(pending_.front());
    pending_.pop_front();
  }
  live_threads_.fetch_sub(1);
  // The last touch of the worker: Reap may join and drop it from here on.
  worker.finished = true;
}

bool TConnectionListener::Dispatch(std::shared_ptr<TBaseThread> connection) {
  if (idle_ > pending_.size()) {
    pending_.push_back(std::move(connection));
    wake_.notify_one();
    return true;
  }
  if (live_threads_.load() >= server_.MaxConnectionThreads()) return false;
  TWorker& worker = workers_.emplace_back();
  worker.connection = std::move(connection);
  const size_t live = live_threads_.fetch_add(1) + 1;
  size_t peak = peak_threads_.load();
  while (live > peak && !peak_threads_.compare_exchange_weak(peak, live)) {
  }
  try {
    worker.runner = std::thread([this, &worker] { Work(worker); });
  } catch (const std::system_error&) {
    // No thread to be had: the connection is dropped like one past the cap.
    live_threads_.fetch_sub(1);
    workers_.pop_back();
    return false;
  }
  return true;
}

void TConnectionListener::AcceptLoop() {
  for (;;) {
    platform::SocketStream stream;
    try {
      stream = socket_.Accept();
    } catch (const platform::ESocketError& error) {
      if (socket_.Stopped()) return;
      // Out of descriptors (EMFILE, ENFILE) or any other failure: the
      // pending connection stays queued, so retrying at once would spin.
      // A flood of connections causes this: summarised as a peer's lines
      // are (the peer unknown).
      try {
        server_.LogRefusal(llError, lcRequest,
                           "Internal error accepting connection [" + std::string(error.what()) + " " +
                               std::to_string(error.OSError()) + "]",
                           TLogContext{});
      } catch (...) {
      }
      Reap();
      PauseUnlessStopped(kAcceptRetryMs);
      continue;
    }
    if (!stream.IsOpen()) return;  // stopped
    Reap();
    TLogContext refused;
    refused.ClientAddress = stream.PeerAddress();
    try {
      // A peer that vanishes without a word (a cut link) is found by the
      // system's probes, not only by the connection time-out.
      stream.SetKeepAlive(platform::KeepAliveWithin(server_.DeadPeerSeconds()));
    } catch (const platform::ESocketError&) {
      // The connection failed already: its first read will tell.
    }
    std::string_view reason;
    try {
      std::shared_ptr<TBaseThread> connection = make_thread_(std::move(stream));
      // At the total of connections not logged in, one of the address
      // holding the most is shed for this one.
      std::weak_ptr<TBaseThread> weak = connection;
      t_shed_for_this_accept = false;
      TAddressSlots::TRefusal refusal = TAddressSlots::TRefusal::kNone;
      TAddressSlots::TSlot slot = server_.TakePreLoginSlot(refused.ClientAddress, [this, weak] {
        t_shed_for_this_accept = true;
        const std::shared_ptr<TBaseThread> shed = weak.lock();
        if (!shed) return;
        shed->Cut();
        try {
          TLogContext context;
          context.ClientAddress = shed->PeerAddress();
          server_.LogRefusal(llWarning, lcConnectionRefused,
                             "Connection closed, too many connections not logged in", context);
        } catch (...) {
        }
      }, &refusal);
      if (!slot.Held()) {
        reason = refusal == TAddressSlots::TRefusal::kAddressShare
                     ? "Connection rejected, max connections not logged in from this address"
                     : "Connection rejected, too many connections not logged in";
      } else {
        connection->HoldPreLoginSlot(std::move(slot));
        bool dispatched = false;
        {
          std::lock_guard<std::mutex> lock(lock_);
          dispatched = Dispatch(connection);
        }
        // The thread of the connection shed for this one is ending: this
        // one takes its place rather than being refused, so that a flood
        // reopening its connections cannot hold every thread.
        if (!dispatched && t_shed_for_this_accept) dispatched = DispatchOnceAThreadEnds(connection);
        if (!dispatched) reason = "Connection rejected, max connection threads reached";
      }
      // Refused: the client's connection request gets its answer (the
      // server is full) instead of a connection that just ends.
      if (!reason.empty()) connection->RefuseAtOnce(DUVEZE_REMOTEMAXCONNECT, drain_);
    } catch (...) {
      // The stream went with the failed maker.
    }
    if (reason.empty()) continue;
    try {
      server_.LogRefusal(llWarning, lcConnectionRefused, reason, refused);
    } catch (...) {
    }
  }
}

}  // namespace engine
