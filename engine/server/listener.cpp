#include "engine/server/listener.h"

#include <cerrno>
#include <string>

#include "engine/server/base_thread.h"
#include "engine/server/data_server.h"

namespace engine {

namespace {

constexpr int kAcceptRetryMs = 100;

}  // namespace

TConnectionListener::TConnectionListener(TDataServer& server, TThreadMaker make_thread)
    : server_(server), make_thread_(std::move(make_thread)) {}

TConnectionListener::~TConnectionListener() { Stop(); }

void TConnectionListener::Start(std::string_view address, uint16_t port) {
  if (active_.load()) return;
  socket_.Listen(address, port);
  {
    std::lock_guard<std::mutex> lock(pause_lock_);
    stopping_ = false;
  }
  port_.store(socket_.Port());
  active_.store(true);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TConnectionListener::Stop() {
  if (!active_.load()) return;
  {
    std::lock_guard<std::mutex> lock(pause_lock_);
    stopping_ = true;
  }
  pause_wake_.notify_all();
  socket_.Stop();
  if (accept_thread_.joinable()) accept_thread_.join();
  socket_.Close();
  // The accept thread is gone: nothing adds connections any more.
  std::list<TConnection> connections;
  {
    std::lock_guard<std::mutex> lock(connections_lock_);
    connections.swap(connections_);
  }
  for (TConnection& connection : connections) connection.thread->Cut();
  for (TConnection& connection : connections) {
    if (connection.runner.joinable()) connection.runner.join();
  }
  port_.store(0);
  active_.store(false);
}

void TConnectionListener::PauseUnlessStopped(int milliseconds) {
  std::unique_lock<std::mutex> lock(pause_lock_);
  pause_wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stopping_; });
}

void TConnectionListener::Reap() {
  std::list<TConnection> finished;
  {
    std::lock_guard<std::mutex> lock(connections_lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->finished.load()) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (TConnection& connection : finished) {
    if (connection.runner.joinable()) connection.runner.join();
  }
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
      try {
        server_.ServerLog(llError, lcRequest,
                          "Internal error accepting connection [" + std::string(error.what()) + " " +
                              std::to_string(error.OSError()) + "]");
      } catch (...) {
      }
      Reap();
      PauseUnlessStopped(kAcceptRetryMs);
      continue;
    }
    if (!stream.IsOpen()) return;  // stopped
    Reap();
    if (live_threads_.load() >= server_.MaxConnectionThreads()) {
      TLogContext context;
      context.ClientAddress = stream.PeerAddress();
      stream.Close();
      try {
        server_.ServerLog(llWarning, lcConnectionRefused, "Connection rejected, max connection threads reached",
                          context);
      } catch (...) {
      }
      continue;
    }
    std::shared_ptr<TBaseThread> thread;
    try {
      thread = make_thread_(std::move(stream));
    } catch (...) {
      continue;  // the stream went with the failed maker
    }
    std::lock_guard<std::mutex> lock(connections_lock_);
    TConnection& connection = connections_.emplace_back();
    connection.thread = thread;
    const size_t live = live_threads_.fetch_add(1) + 1;
    size_t peak = peak_threads_.load();
    while (live > peak && !peak_threads_.compare_exchange_weak(peak, live)) {
    }
    try {
      connection.runner = std::thread([this, thread, &connection] {
        thread->ClientExecute();
        live_threads_.fetch_sub(1);
        connection.finished.store(true);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the connection is dropped like one past the cap.
      live_threads_.fetch_sub(1);
      connections_.pop_back();
    }
  }
}

}  // namespace engine
