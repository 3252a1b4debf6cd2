// The client's side of the callbacks a server sends while it works on a
// cursor's request (reply code 11284), served until the request's own
// reply arrives:
//
//   1 filter record: the record and the server's filter handle; answered
//     with the test of the cursor's callback filter of that handle, false
//     when the cursor has none (its parameters then left unread)
//   2 progress, 4 stepped progress, 5 log message: the cursor's hooks; no
//     answer
//   6 data lost: the cursor's hook may change both flags, which answer
//
// The session answers kinds 0 and 7 itself (TDataSession::ReceiveReply);
// any other kind raises 11285. A hook that raises is still answered (a
// test with false, a data-lost question with "do not continue"), so the
// server is never left waiting; its exception is raised once the reply
// has come.
//
// Thread-safety: under the session's request lock, on the cursor's thread.
#pragma once

namespace engine {

class TDataCursor;
class TDataSession;

// Finishes the request built in the session's frame, sends it, serves the
// callbacks and raises the reply's error.
void ExchangeServingCallbacks(TDataSession& session, TDataCursor& cursor);

}  // namespace engine
