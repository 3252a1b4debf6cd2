/*
 * Opens, uses and closes sockets through POSIX calls, turning most failures into ESocketError with
 * the errno value. Connecting resolves a name and tries its addresses one after another under a
 * single time budget. Sending and receiving try the call first and go to poll when the socket has
 * no room or no bytes. A descriptor of -1 means closed, for streams and listeners alike;
 * close_lock_ guards the moment that number is given up or shut down from another thread. A
 * listener needs Listen before Accept can return an open stream.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowSocketError(int error) { throw ESocketError(error); }
// Call this straight after the failed call: any system call in between may overwrite errno.
[[noreturn]] void ThrowLastSocketError() { ThrowSocketError(errno); }

// Rounds down to whole milliseconds, so 0.9 ms left gives 0, which poll takes as a check without
// waiting.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// poll on one descriptor; EINTR repeats with the time left. True when one
// of `events`, a hang-up or an error is reported.
bool PollOne(int descriptor, short events, int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  pollfd entry{descriptor, events, 0};
  int wait = timeout_ms;
  for (;;) {
    const int result = ::poll(&entry, 1, wait);
    if (result > 0) return true;
    if (result == 0) return false;
    if (errno != EINTR) ThrowLastSocketError();
    // A 1000 ms wait interrupted after 400 ms polls again for about 600. A negative time-out stays
    // negative, so an endless wait stays endless.
    if (timeout_ms >= 0) wait = MillisecondsLeft(deadline);
  }
}

void SetNoDelay(int descriptor) {
  const int on = 1;
  // Local pairs have no Nagle to turn off; only a TCP socket takes it.
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SetNonBlocking(int descriptor, bool on) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) ThrowLastSocketError();
  // F_SETFL replaces the whole set of status flags, hence the read above: only O_NONBLOCK changes.
  if (::fcntl(descriptor, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0) ThrowLastSocketError();
}

// One connect attempt; the descriptor on success, -1 with `error` set.
int ConnectOne(const addrinfo& address, int timeout_ms, int& error) {
  const int descriptor = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (descriptor < 0) {
    error = errno;
    return -1;
  }
  // The helpers report by throwing. The catch turns that into a return value, so the descriptor is
  // closed and the caller can go on to the next address.
  try {
    SetNonBlocking(descriptor, true);
    if (::connect(descriptor, address.ai_addr, address.ai_addrlen) != 0) {
      // EINPROGRESS is the normal answer of a non-blocking connect; the attempt goes on in the
      // kernel and poll tells when it ends.
      if (errno != EINPROGRESS) ThrowLastSocketError();
      if (!PollOne(descriptor, POLLOUT, timeout_ms)) ThrowSocketError(ETIMEDOUT);
      int result = 0;
      socklen_t length = sizeof result;
      // Writable only means the attempt ended, since a refused connection wakes the poll too.
      // SO_ERROR tells which it was.
      if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &result, &length) != 0) ThrowLastSocketError();
      if (result != 0) ThrowSocketError(result);
    }
    // The descriptor goes back to blocking mode; sends and receives ask for non-blocking behaviour
    // per call with MSG_DONTWAIT.
    SetNonBlocking(descriptor, false);
  } catch (const ESocketError& failure) {
    ::close(descriptor);
    error = failure.OSError();
    return -1;
  }
  SetNoDelay(descriptor);
  return descriptor;
}

}  // namespace

ESocketError::ESocketError(int os_error) : std::runtime_error("Socket Error"), os_error_(os_error) {}

// --- SocketStream ------------------------------------------------------------

SocketStream::SocketStream(int descriptor) : descriptor_(descriptor) {}

SocketStream::~SocketStream() { Close(); }

// A stream is moved by its owner, when no other thread uses either side.
SocketStream::SocketStream(SocketStream&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

// Closes the stream held so far before taking the other's. Close locks and releases close_lock_
// itself, so the lock here must come after it: the mutex is not recursive.
SocketStream& SocketStream::operator=(SocketStream&& other) noexcept {
  if (this != &other) {
    Close();
    const int taken = std::exchange(other.descriptor_, -1);
    std::lock_guard<std::mutex> lock(close_lock_);
    descriptor_ = taken;
  }
  return *this;
}

namespace {

SocketStream ConnectTo(std::string_view host, const std::string& service, bool numeric, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // A port given as a number is already in digits, so the resolver is told not to look it up as a
  // service name.
  hints.ai_flags = numeric ? AI_NUMERICSERV : 0;
  addrinfo* found = nullptr;
  const std::string name(host);
  // c_str() would end at an embedded NUL, so "80" followed by NUL and more text would pass as port
  // 80; such a service counts as unresolved.
  if (service.find('\0') != std::string::npos ||
      ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    ThrowSocketError(EHOSTUNREACH);
  }
  // Frees the resolver's list on the successful return and on the throw alike.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // One deadline covers all addresses: with 5000 ms, a first attempt that takes 3000 leaves 2000
  // for the rest. Once it has passed, remaining addresses are still tried, but with no wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int error = EHOSTUNREACH;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int descriptor = ConnectOne(*address, MillisecondsLeft(deadline), error);
    if (descriptor >= 0) return SocketStream(descriptor);
  }
  // ConnectOne overwrites `error` at each failure, so this is the last address's.
  ThrowSocketError(error);
}

}  // namespace

SocketStream SocketStream::Connect(std::string_view host, uint16_t port, int timeout_ms) {
  return ConnectTo(host, std::to_string(port), true, timeout_ms);
}

SocketStream SocketStream::Connect(std::string_view host, std::string_view service, int timeout_ms) {
  return ConnectTo(host, std::string(service), false, timeout_ms);
}

std::pair<SocketStream, SocketStream> SocketStream::Pair() {
  int descriptors[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) != 0) ThrowLastSocketError();
  return {SocketStream(descriptors[0]), SocketStream(descriptors[1])};
}

// PollOne also returns true on a hang-up or error, so true means "try the call again", not that it
// will succeed.
bool SocketStream::WaitFor(short events, int timeout_ms) {
  if (descriptor_ < 0) ThrowSocketError(EBADF);
  return PollOne(descriptor_, events, timeout_ms);
}

bool SocketStream::WaitReadable(int timeout_ms) { return WaitFor(POLLIN, timeout_ms); }

void SocketStream::SendAll(std::span<const uint8_t> bytes, int timeout_ms,
                           std::optional<Clock::time_point> deadline) {
  if (descriptor_ < 0) ThrowSocketError(EBADF);
  size_t sent = 0;
  // Each call tries first and waits only when the socket has no room, so a
  // send that fits costs one call.
  while (sent < bytes.size()) {
    const ssize_t result =
        ::send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result >= 0) {
      // The kernel may take only part of the bytes; the loop goes on from the first unsent one.
      sent += static_cast<size_t>(result);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowLastSocketError();
    int wait = timeout_ms;
    if (deadline) {
      const int left = MillisecondsLeft(*deadline);
      // The deadline is looked at only when the socket is full, so bytes that fit are sent even
      // after it has passed.
      if (left == 0) ThrowSocketError(ETIMEDOUT);
      // With 1000 ms per wait and 300 left to the deadline, the wait is 300. A negative time-out
      // means no limit of its own, so the deadline alone counts.
      wait = timeout_ms < 0 ? left : std::min(wait, left);
    }
    if (!WaitFor(POLLOUT, wait)) ThrowSocketError(ETIMEDOUT);
  }
}

SocketStream::ReceiveResult SocketStream::ReceiveSome(std::span<uint8_t> buffer, int timeout_ms,
                                                      size_t& received) {
  received = 0;
  // Must come before recv: a zero-length receive can return 0, which below means the peer closed.
  if (buffer.empty()) return ReceiveResult::kData;
  if (descriptor_ < 0) ThrowSocketError(EBADF);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  // As sending: the wait comes only when nothing is there yet.
  for (;;) {
    const ssize_t result = ::recv(descriptor_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (result > 0) {
      received = static_cast<size_t>(result);
      return ReceiveResult::kData;
    }
    if (result == 0) return ReceiveResult::kClosed;
    if (errno == EINTR) continue;
    // A reset is reported like an orderly end, so callers need not catch an exception for a peer
    // that dropped the connection.
    if (errno == ECONNRESET) return ReceiveResult::kClosed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowLastSocketError();
    // The deadline was set on entry, so a wake-up that brings no bytes does not start the time-out
    // anew.
    if (!WaitFor(POLLIN, timeout_ms < 0 ? -1 : MillisecondsLeft(deadline))) return ReceiveResult::kTimedOut;
  }
}

// Each round passes the full `timeout_ms` again, so a peer that sends a byte at a time can stretch
// the whole call well beyond it.
SocketStream::ReceiveResult SocketStream::ReceiveAll(std::span<uint8_t> buffer, int timeout_ms,
                                                     size_t& received) {
  received = 0;
  while (received < buffer.size()) {
    size_t got = 0;
    const ReceiveResult result = ReceiveSome(buffer.subspan(received), timeout_ms, got);
    if (result != ReceiveResult::kData) return result;
    received += got;
  }
  return ReceiveResult::kData;
}

void SocketStream::Shutdown() {
  std::lock_guard<std::mutex> lock(close_lock_);
  // Shuts down without closing: the number stays the owner's, and a poll on it in another thread
  // wakes.
  if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
}

// For 45 seconds: idle 45 / 3 = 15, interval (45 - 15) / 6 = 5, user time-out 45000 ms. Very small
// values are raised to one second per step, so 1 gives 1 idle second and six probes a second
// apart.
KeepAliveSettings KeepAliveWithin(int seconds) {
  KeepAliveSettings settings;
  if (seconds <= 0) {
    settings.Enabled = false;
    return settings;
  }
  settings.IdleSeconds = std::max(1, seconds / 3);
  settings.Count = 6;
  settings.IntervalSeconds = std::max(1, (seconds - settings.IdleSeconds) / settings.Count);
  // Above 2147483 seconds the product would overflow an int, so it is capped.
  settings.UserTimeoutMs = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
  return settings;
}

void SocketStream::SetKeepAlive(const KeepAliveSettings& settings) {
  if (descriptor_ < 0) ThrowSocketError(EBADF);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) ThrowLastSocketError();
  // The TCP options below would fail on a local socket, and that failure would throw.
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
  const auto set = [&](int level, int name, int value) {
    if (::setsockopt(descriptor_, level, name, &value, sizeof value) != 0) ThrowLastSocketError();
  };
  if (!settings.Enabled) {
    set(SOL_SOCKET, SO_KEEPALIVE, 0);
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, 0);
    return;
  }
  set(IPPROTO_TCP, TCP_KEEPIDLE, std::max(1, settings.IdleSeconds));
  set(IPPROTO_TCP, TCP_KEEPINTVL, std::max(1, settings.IntervalSeconds));
  set(IPPROTO_TCP, TCP_KEEPCNT, std::max(1, settings.Count));
  set(IPPROTO_TCP, TCP_USER_TIMEOUT, std::max(0, settings.UserTimeoutMs));
  set(SOL_SOCKET, SO_KEEPALIVE, 1);
}

bool SocketStream::PeerGone() {
  // Held throughout, so the owner cannot close the descriptor between the poll and the peek.
  std::lock_guard<std::mutex> lock(close_lock_);
  if (descriptor_ < 0) return true;
  pollfd entry{descriptor_, static_cast<short>(POLLIN | POLLRDHUP), 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // Nothing to report, or a failed poll, does not prove the peer gone.
  if (ready <= 0) return false;
  if ((entry.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) return true;
  uint8_t byte;
  // MSG_PEEK leaves the byte in the queue for the owner's next receive.
  const ssize_t peeked = ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return true;
  return peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

std::string SocketStream::PeerAddress() const {
  if (descriptor_ < 0) return {};
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  return text;
}

void SocketStream::Close() {
  std::lock_guard<std::mutex> lock(close_lock_);
  // The descriptor becomes -1 under the lock, so a second Close, or the destructor after it, does
  // nothing.
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

// --- SocketListener ----------------------------------------------------------

SocketListener::~SocketListener() { Close(); }

void SocketListener::Listen(std::string_view address, uint16_t port, int backlog) {
  // An earlier socket is given up first; if anything below throws, the listener stays closed.
  Close();
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  if (address.empty()) {
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, std::string(address).c_str(), &bound.sin_addr) != 1) {
    ThrowSocketError(EADDRNOTAVAIL);
  }
  const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (descriptor < 0) ThrowLastSocketError();
  const int on = 1;
  socklen_t length = sizeof bound;
  // The chain stops at the first failure. getsockname comes last and overwrites `bound`, which is
  // how port 0 becomes the port the system chose.
  if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(descriptor, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(descriptor, backlog) != 0 ||
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(descriptor);
    ThrowSocketError(error);
  }
  std::lock_guard<std::mutex> lock(close_lock_);
  descriptor_ = descriptor;
  port_ = ntohs(bound.sin_port);
  // Undoes an earlier Stop, so a stopped listener can be used again after Listen.
  stopped_.store(false);
}

SocketStream SocketListener::Accept() {
  for (;;) {
    if (stopped_.load() || descriptor_ < 0) return SocketStream();
    const int descriptor = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor >= 0) {
      // A connection may be taken just as Stop is called; it is closed, not handed out.
      if (stopped_.load()) {
        ::close(descriptor);
        return SocketStream();
      }
      SetNoDelay(descriptor);
      return SocketStream(descriptor);
    }
    // Tested before errno: after Stop the failure of accept4 is expected and must not throw.
    if (stopped_.load()) return SocketStream();
    // A connection that went away before it was taken is not the listener's
    // failure.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    ThrowLastSocketError();
  }
}

void SocketListener::Stop() {
  // Set before the shutdown, so that an Accept woken by it already sees the flag.
  stopped_.store(true);
  // Wakes an accept4 blocked in another thread (it fails with EINVAL).
  std::lock_guard<std::mutex> lock(close_lock_);
  if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
}

void SocketListener::Close() {
  std::lock_guard<std::mutex> lock(close_lock_);
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
  port_ = 0;
}

}  // namespace platform
