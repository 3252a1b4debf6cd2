// The client socket of a remote session: its connected stream and the wait
// the session's receive loop uses.
//
// Thread-safety: used under the session's request lock; Shutdown may come
// from another thread to end a blocked wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/socket.h"

namespace engine {

class TDataSocket {
 public:
  explicit TDataSocket(platform::SocketStream stream) : stream_(std::move(stream)) {}

  // Connects to `host`, or to `address` when `host` is empty, at the port
  // of `service` when it is set (a port number or a service name, resolved
  // by the system), else at `port`, within `timeout_ms`. Failures throw
  // platform::ESocketError.
  static std::unique_ptr<TDataSocket> Open(std::string_view host, std::string_view address, int32_t port,
                                           std::string_view service, int timeout_ms);

  platform::SocketStream& Stream() { return stream_; }
  // True when data, the end of the stream or an error can be read within
  // `timeout_ms` (0 polls); a failed wait reports not readable.
  bool WaitForData(int32_t timeout_ms);
  void Shutdown() { stream_.Shutdown(); }
  void Close() { stream_.Close(); }

 private:
  platform::SocketStream stream_;
};

}  // namespace engine
