// What a logged-in client may ask about the server itself: its name and
// description as the server object keeps them, and its local and UTC date
// and time (request_context.h has the pattern). None takes a parameter.
#include "engine/foundation/wire/frame.h"
#include "engine/server/data_server.h"
#include "engine/server/requests/request_context.h"
#include "engine/server/server_thread.h"
#include "platform/clock.h"

namespace engine {

void HandleGetServerName(TRequestContext& context) {
  context.BeginReply().WriteString(context.Thread().Server().ServerName());
  context.FinishReply();
}

void HandleGetServerDescription(TRequestContext& context) {
  context.BeginReply().WriteString(context.Thread().Server().ServerDescription());
  context.FinishReply();
}

void HandleGetDateTime(TRequestContext& context) {
  context.BeginReply().WriteDouble(platform::LocalDateTime());
  context.FinishReply();
}

void HandleGetUTCDateTime(TRequestContext& context) {
  context.BeginReply().WriteDouble(context.Thread().Server().GetUTCDateTime());
  context.FinishReply();
}

}  // namespace engine
