// 1251 PROCEDURE: a server procedure that a logged-in client runs
// (request_context.h has the pattern; remote_param_record.h the parameter
// layout). Request: the procedure's name (string) and its parameters.
// Reply: the parameters as the procedure left them.
//
// The configuration must let the user run the procedure (it exists, and
// the user is an administrator or holds its Read right), else 11300
// naming it. The parameters are read, with every size checked against the
// request before anything is allocated, before the check, so that a
// refused request is read to its end as any other. The procedure runs
// through the engine's server-procedure hook on the session's engine
// session (TDataEngine::DoServerProcedure), which may change the values;
// without a hook they come back as they were sent.
#include <string>

#include "engine/cursors/remote/remote_param_record.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/data_engine.h"
#include "engine/foundation/wire/frame.h"
#include "engine/server/config/configuration.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_session.h"

namespace engine {

void HandleProcedure(TRequestContext& context) {
  TFrame& params = context.Params();
  const std::string name = params.ReadString();
  TServerProcedureParams values;
  ReadParamRecord(params, values);
  TDataServer& server = context.Thread().Server();
  if (!server.Configuration().IsProcedureAllowed(context.UserName(), name)) {
    server.Engine().RaiseError(DUVEZE_REMOTENOPROC, {.ProcedureName = name});
  }
  TDataSession& session = context.Session().EngineSession();
  session.Engine().DoServerProcedure(session, name, values);
  WriteParamRecord(context.BeginReply(), values);
  context.FinishReply();
}

}  // namespace engine
