// One request of a remote cursor to its server twin, as every remote call
// of the cursor layer makes it: begun in the session's request frame with
// the cursor's server handle, sent, and the reply's error raised. The
// caller holds the session's request lock (TRequestLockScope) from the
// beginning of the request to the end of its reply.
#pragma once

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/storage/data_session.h"

namespace engine {

// Begins a request on the cursor's server twin.
inline void BeginCursorRequest(TDataSession& session, TRequestCode code, const TDataCursor& cursor) {
  session.CheckConnected();
  session.SetRequestCode(code);
  session.BeginRequest();
  session.Request.WriteU32(cursor.RemoteHandle);
}

// Sends the request built so far in the session's frame and raises the
// reply's error.
inline void Exchange(TDataSession& session) {
  session.FinishRequest();
  session.SendAndReceive();
  session.CheckReplyError();
}

}  // namespace engine
