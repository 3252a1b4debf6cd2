/*
 * Connects a client stream by service or numeric port, and reports a failed wait as no data
 * instead of throwing.
 */
#include "engine/storage/data_socket.h"

#include <cerrno>
#include <string>

namespace engine {

std::unique_ptr<TDataSocket> TDataSocket::Open(std::string_view host, std::string_view address, int32_t port,
                                               std::string_view service, int timeout_ms) {
  const std::string_view target = host.empty() ? address : host;
  if (!service.empty()) {
    return std::make_unique<TDataSocket>(platform::SocketStream::Connect(target, service, timeout_ms));
  }
  // Checked before the narrowing cast, which would turn 65536 into port 0.
  if (port < 0 || port > 65535) throw platform::ESocketError(EINVAL);
  return std::make_unique<TDataSocket>(
      platform::SocketStream::Connect(target, static_cast<uint16_t>(port), timeout_ms));
}

bool TDataSocket::WaitForData(int32_t timeout_ms) {
  try {
    // A negative timeout becomes a poll: -1 is passed on as 0.
    return stream_.WaitReadable(timeout_ms < 0 ? 0 : timeout_ms);
  } catch (const platform::ESocketError&) {
    return false;
  }
}

}  // namespace engine
