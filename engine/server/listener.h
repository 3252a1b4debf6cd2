// TConnectionListener: one listening port of the server. An accept thread
// takes each connection and runs it on a connection thread (the body is
// TBaseThread::ClientExecute of the object the thread maker gives for it).
//
// Thread cache: a connection thread whose connection ended waits for the
// next one instead of ending, while fewer than CacheSize threads wait; a
// new connection goes to a waiting thread when there is one, so a busy
// port does not pay for a thread per connection.
//
// At most the server's MaxConnectionThreads connection threads exist at
// once (waiting ones included), and each accepted connection takes one of
// its address's pre-login slots (TDataServer::TakePreLoginSlot). A
// connection that finds no thread free, or its address holding all its
// slots, is answered 11282 (max connections) and logged "Connection
// rejected, max connection threads reached" or "Connection rejected, max
// connections not logged in from this address" (level 1, category 11,
// summarised per address), so a flood of idle sockets cannot take the
// process's threads. The answer goes out at once and the connection is
// then drained (platform/socket_drain.h) rather than closed under the
// client's request, which would reset it and lose the answer. At the total
// of connections not logged in, the one shed for a new connection is cut
// and logged "Connection closed, too many connections not logged in"; a
// new connection for which none may be shed (address_slots.h) is answered
// 11282 and logged "Connection rejected, too many connections not logged
// in".
// Accepted connections get keepalive (TDataServer::DeadPeerSeconds). An accept that fails for want of descriptors
// (EMFILE, ENFILE) or for any other reason is logged and retried after a
// short pause, never in a busy loop. Threads that ended are joined as new
// connections come and at Stop.
//
// Thread-safety: Start and Stop come from one thread at a time (the
// server's start-stop lock of that port); the counters may be read from any
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/socket.h"
#include "platform/socket_drain.h"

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
  // one) and starts accepting, keeping up to `cache_size` idle threads. A
  // failure to bind throws platform::ESocketError and leaves the listener
  // stopped.
  void Start(std::string_view address, uint16_t port, size_t cache_size);
  // Stops accepting, cuts every connection and joins every thread. Nothing
  // when not started.
  void Stop();
  bool Active() const { return active_.load(); }
  // The bound port; 0 when not active.
  uint16_t Port() const { return port_.load(); }

  // Connection threads alive (serving or waiting in the cache), and the
  // most that were ever alive at once.
  size_t ThreadCount() const { return live_threads_.load(); }
  size_t PeakThreadCount() const { return peak_threads_.load(); }
  // Threads waiting in the cache for a connection.
  size_t IdleThreadCount() const { return idle_count_.load(); }

 private:
  struct TWorker {
    std::thread runner;
    std::shared_ptr<TBaseThread> connection;  // the one it serves; under lock_
    bool finished = false;                    // under lock_
  };

  void AcceptLoop();
  // Hands `connection` to a waiting thread or a new one; false when the
  // cap leaves no room. Under lock_.
  bool Dispatch(std::shared_ptr<TBaseThread> connection);
  // Dispatch, tried again as threads end, for at most a second (the thread
  // of a connection shed for this one ends soon); false past it or once
  // stopped. Not under lock_.
  bool DispatchOnceAThreadEnds(const std::shared_ptr<TBaseThread>& connection);
  void Work(TWorker& worker);
  // Joins and drops the threads that have ended.
  void Reap();
  // Waits `milliseconds` unless the listener is stopped meanwhile.
  void PauseUnlessStopped(int milliseconds);

  TDataServer& server_;
  TThreadMaker make_thread_;
  platform::SocketListener socket_;
  // Refused connections linger here until their peer has read the answer.
  platform::SocketDrain drain_;
  std::thread accept_thread_;
  std::atomic<bool> active_{false};
  std::atomic<uint16_t> port_{0};
  size_t cache_size_ = 0;

  std::mutex lock_;
  std::condition_variable wake_;                       // pending work or stopping
  bool stopping_ = false;                              // under lock_
  std::list<TWorker> workers_;                         // under lock_
  std::deque<std::shared_ptr<TBaseThread>> pending_;   // for waiting threads; under lock_
  size_t idle_ = 0;                                    // threads waiting; under lock_
  std::atomic<size_t> idle_count_{0};                  // idle_, for readers without the lock
  std::atomic<size_t> live_threads_{0};
  std::atomic<size_t> peak_threads_{0};
};

}  // namespace engine
