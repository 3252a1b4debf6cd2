// TCP sockets: a connected byte stream and a listener.
//
// Every wait has a time-out and is a `poll` on the one socket, repeated on
// EINTR with the time left; a peer that hangs up or fails counts as
// readable, so the next receive reports it. Sends use MSG_NOSIGNAL: a
// closed peer is an error, never a signal. Failures of the OS calls throw
// ESocketError once, here, carrying the errno value; nothing is reported
// through a process-wide handler.
//
// Thread-safety: one thread uses a stream at a time, and only the owning
// thread closes it. Another thread may call Shutdown on a stream or Stop on
// a listener to end a blocked wait; both are safe beside the owner's calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A failed socket call. what() is "Socket Error"; OSError() the errno value
// (ETIMEDOUT when a wait inside a send ran out).
class ESocketError : public std::runtime_error {
 public:
  explicit ESocketError(int os_error);
  int OSError() const { return os_error_; }

 private:
  int os_error_;
};

// Finding a peer that vanished without a word (a cut link, a dead host, a
// partition): after IdleSeconds without traffic the system sends a probe
// every IntervalSeconds, and the connection fails (ETIMEDOUT) once Count
// probes went unanswered or sent data stayed unacknowledged for
// UserTimeoutMs. Enabled false leaves the stream as the system makes it
// (no probes).
struct KeepAliveSettings {
  bool Enabled = true;
  int IdleSeconds = 15;
  int IntervalSeconds = 5;
  int Count = 6;
  int UserTimeoutMs = 45000;
};
// Settings that find a dead peer within about `seconds` (0: none): a third
// of it idle, the rest in six probes, and data unacknowledged for as long.
KeepAliveSettings KeepAliveWithin(int seconds);

class SocketStream {
 public:
  enum class ReceiveResult { kData, kClosed, kTimedOut };

  SocketStream() = default;
  // Takes ownership of a connected stream socket descriptor.
  explicit SocketStream(int descriptor);
  ~SocketStream();
  SocketStream(SocketStream&& other) noexcept;
  SocketStream& operator=(SocketStream&& other) noexcept;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // Connects to `host` (an IPv4 or IPv6 address or a host name) at `port`
  // within `timeout_ms`: a non-blocking connect per resolved address, in
  // the resolver's order, each waited for with poll. TCP_NODELAY is set.
  // A name that does not resolve throws with EHOSTUNREACH; a time-out with
  // ETIMEDOUT; otherwise the last address's error.
  static SocketStream Connect(std::string_view host, uint16_t port, int timeout_ms);
  // The same at the port of `service`: a port number or a service name the
  // resolver knows (getaddrinfo, /etc/services). A service that does not
  // resolve throws as a host that does not.
  static SocketStream Connect(std::string_view host, std::string_view service, int timeout_ms);
  // Two connected local stream sockets (AF_UNIX), for tests of what runs
  // over a stream.
  static std::pair<SocketStream, SocketStream> Pair();

  bool IsOpen() const { return descriptor_ >= 0; }
  int Descriptor() const { return descriptor_; }

  // Sends every byte. Each wait for room has `timeout_ms`: when nothing can
  // be sent for that long, throws with ETIMEDOUT. With a `deadline`, every
  // wait also ends by it, so a peer that reads a little now and then
  // cannot stretch the whole send past it; the bytes may then be sent in
  // part.
  void SendAll(std::span<const uint8_t> bytes, int timeout_ms,
               std::optional<std::chrono::steady_clock::time_point> deadline = {});
  // Waits up to `timeout_ms` for bytes, then receives at most
  // `buffer.size()` of them into `buffer` (at least one when kData).
  // kClosed: the peer ended the stream.
  ReceiveResult ReceiveSome(std::span<uint8_t> buffer, int timeout_ms, size_t& received);
  // Receives exactly `buffer.size()` bytes; each wait has `timeout_ms`.
  // kTimedOut when a wait ran out, kClosed when the peer ended first
  // (`received` tells how many arrived).
  ReceiveResult ReceiveAll(std::span<uint8_t> buffer, int timeout_ms, size_t& received);
  // True when a receive would not block (bytes, end of stream or an error)
  // within `timeout_ms` (0 polls; a negative time waits without end).
  bool WaitReadable(int timeout_ms);

  // Applies `settings` (SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL,
  // TCP_KEEPCNT, TCP_USER_TIMEOUT); a stream that is not TCP (a local pair)
  // is left as it is. Failures throw.
  void SetKeepAlive(const KeepAliveSettings& settings);
  // True when the stream is known to be over without waiting: closed
  // here, ended or reset by the peer, or shut down. Bytes still waiting to
  // be read do not end it. Any thread may ask while the owner uses it.
  bool PeerGone();
  // Ends both directions; a blocked wait of the owner returns readable.
  void Shutdown();
  // The peer's numeric address ("127.0.0.1", "::1"); empty for a local
  // pair or a closed stream.
  std::string PeerAddress() const;
  void Close();

 private:
  bool WaitFor(short events, int timeout_ms);

  int descriptor_ = -1;
  // Held by Shutdown (any thread) and by the owner while it gives the
  // descriptor back, so that a Shutdown never reaches a number the owner
  // closed and the system handed out again.
  std::mutex close_lock_;
};

class SocketListener {
 public:
  SocketListener() = default;
  ~SocketListener();
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;

  // Binds with SO_REUSEADDR to `address` (empty: every IPv4 address) and
  // `port` (0: an ephemeral port, then read with Port()) and listens.
  void Listen(std::string_view address, uint16_t port, int backlog = 64);
  uint16_t Port() const { return port_; }
  bool IsListening() const { return descriptor_ >= 0; }

  // Waits for the next connection (accept4 with SOCK_CLOEXEC; TCP_NODELAY
  // set on it). A closed stream (IsOpen() false) when Stop was called.
  SocketStream Accept();
  // From any thread: makes Accept return a closed stream, now and from
  // then on.
  void Stop();
  bool Stopped() const { return stopped_.load(); }
  // The owner's: releases the port.
  void Close();

 private:
  int descriptor_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  // As SocketStream's: Stop against the owner's Listen and Close.
  std::mutex close_lock_;
};

}  // namespace platform
