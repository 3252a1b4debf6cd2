// TConnectionListener: one listening port of the server. An accept thread
// takes each connection and runs it on a connection thread of its own
// (TBaseThread::ClientExecute), made by the listener's thread maker.
//
// At most the server's MaxConnectionThreads connection threads run at once;
// a connection past that is closed at once and logged "Connection
// rejected, max connection threads reached" (level 1, category 11), so a
// flood of idle sockets cannot take the process's threads. An accept that
// fails for want of descriptors (EMFILE, ENFILE) or for any other reason is
// logged and retried after a short pause, never in a busy loop. Finished
// threads are joined as new connections come and at Stop.
//
// Thread-safety: Start and Stop come from one thread at a time (the
// server's start-stop lock); the counters may be read from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/socket.h"

namespace engine {

class TBaseThread;
class TDataServer;

class TConnectionListener {
 public:
  using TThreadMaker = std::function<std::shared_ptr<TBaseThread>(platform::SocketStream stream)>;

  TConnectionListener(TDataServer& server, TThreadMaker make_thread);
  // Stops.
  ~TConnectionListener();
  TConnectionListener(const TConnectionListener&) = delete;
  TConnectionListener& operator=(const TConnectionListener&) = delete;

  // Binds `address` (empty: every address) and `port` (0: an ephemeral
  // one) and starts accepting. A failure to bind throws
  // platform::ESocketError and leaves the listener stopped.
  void Start(std::string_view address, uint16_t port);
  // Stops accepting, cuts every connection and joins every thread. Nothing
  // when not started.
  void Stop();
  bool Active() const { return active_.load(); }
  // The bound port; 0 when not active.
  uint16_t Port() const { return port_.load(); }

  size_t ThreadCount() const { return live_threads_.load(); }
  size_t PeakThreadCount() const { return peak_threads_.load(); }

 private:
  struct TConnection {
    std::shared_ptr<TBaseThread> thread;
    std::thread runner;
    std::atomic<bool> finished{false};
  };

  void AcceptLoop();
  // Joins and drops the connections whose threads have finished.
  void Reap();
  // Waits `milliseconds` unless the listener is stopped meanwhile.
  void PauseUnlessStopped(int milliseconds);

  TDataServer& server_;
  TThreadMaker make_thread_;
  platform::SocketListener socket_;
  std::thread accept_thread_;
  std::atomic<bool> active_{false};
  std::atomic<uint16_t> port_{0};
  std::mutex connections_lock_;
  std::list<TConnection> connections_;  // under connections_lock_
  std::atomic<size_t> live_threads_{0};
  std::atomic<size_t> peak_threads_{0};
  std::mutex pause_lock_;
  std::condition_variable pause_wake_;
  bool stopping_ = false;  // under pause_lock_
};

}  // namespace engine
