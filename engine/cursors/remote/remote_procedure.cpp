/*
 * Runs a named procedure on the server as one request, sending the parameters and replacing them
 * with those in the reply.
 */
#include "engine/cursors/remote/remote_procedure.h"

#include "engine/cursors/remote/remote_param_record.h"
#include "engine/foundation/core/custom_function_params.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/foundation/wire/frame.h"
#include "engine/storage/data_session.h"

namespace engine {

void CallServerProcedure(TDataSession& session, std::string_view name, TServerProcedureParams& params) {
  // Decoded apart from `params`, so a request or reply that raises leaves the caller's parameters
  // untouched.
  TServerProcedureParams answered;
  session.RunRequest(
      REQUEST_PROCEDURE,
      [&](TFrame& request) {
        request.WriteString(name);
        WriteParamRecord(request, params);
      },
      [&](TFrame& reply) { ReadParamRecord(reply, answered); });
  params = std::move(answered);
}

}  // namespace engine
