// The thread that pings a remote session's server while the application is
// idle, so that the server keeps the connection.
//
// The session's ping timer asks for a ping with Wake; the thread then sends
// one ping through TDataSession::SendPing. Wake sets a flag the thread
// waits on (a condition variable with a predicate), so a wake-up that comes
// while the thread is busy is never lost, and wake-ups that come before the
// thread gets round to them make one ping, not several.
//
// Thread-safety: Wake may be called from any thread. The destructor stops
// the thread and waits for it; it must not run while its caller holds the
// session's request lock (the thread takes that lock to ping).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace engine {

class TDataSession;

class TPingThread {
 public:
  // Starts the thread; it sleeps until woken.
  explicit TPingThread(TDataSession& session);
  ~TPingThread();
  TPingThread(const TPingThread&) = delete;
  TPingThread& operator=(const TPingThread&) = delete;

  // Asks for one ping.
  void Wake();

 private:
  void Execute();

  TDataSession& session_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;      // a ping was asked for and not yet started
  bool terminated_ = false;  // the thread is to end
  std::thread thread_;       // last: starts once the rest is made
};

}  // namespace engine
