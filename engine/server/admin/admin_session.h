// TAdminSession: a session of the administration port. It keeps what every
// session keeps (base_session.h) and nothing more: an administrator's
// requests work on the server's configuration and registries, not on an
// engine session. A logged-in one outlives its connection for a
// reconnection and is swept like a data session when none comes.
#pragma once

#include "engine/server/base_session.h"

namespace engine {

class TAdminSession final : public TBaseSession {
 public:
  using TBaseSession::TBaseSession;
};

}  // namespace engine
