#include "engine/server/base_session.h"

#include "platform/clock.h"

namespace engine {

TBaseSession::TBaseSession(TDataServer& server) : server_(server) {
  ConnectTime = platform::LocalDateTime();
  Touch();
}

TBaseSession::~TBaseSession() = default;

void TBaseSession::Touch() {
  LastActivity = platform::LocalDateTime();
  LastActivityTick = std::chrono::steady_clock::now();
}

}  // namespace engine
