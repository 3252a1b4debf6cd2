// Running a server procedure from a remote session: REQUEST_PROCEDURE with
// the procedure's name and parameters (remote_param_record.h has the
// layout); the reply's parameters, as the procedure left them, replace
// `params`. The progress the procedure reports reaches the session's
// procedure-progress hook, whose abort answer goes back to the server
// (TDataSession::ReceiveReply). 11300 when the server's configuration does
// not let the user run the procedure (or has none of that name).
//
// Precondition: `session` is remote (a local one raises 11276, as every
// question for a server does without one). Thread-safety: the session's.
#pragma once

#include <string_view>

#include "engine/foundation/core/data_engine.h"

namespace engine {

class TDataSession;

void CallServerProcedure(TDataSession& session, std::string_view name, TServerProcedureParams& params);

}  // namespace engine
