// One request of a remote cursor to its server twin, as every remote call
// of the cursor layer makes it: begun in the session's request frame with
// the cursor's server handle, sent, the callbacks before its reply served,
// and the reply's error raised. The caller holds the session's request lock
// (TRequestLockScope) from the beginning of the request to the end of its
// reply.
//
// A cursor bound to an earlier server session (RemoteSessionID) raises
// 11308 before anything is sent.
//
// A request that moves the cursor or reads its records (every one but the
// flushes, unlocks, semaphores, table facts, filters, callback answers and
// BLOB requests) ends the cursor's read-ahead when it begins, since those
// records were read from where the server cursor stood before, and the
// cursor keeps its header when it is sent.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursors/data_cursor.h"
#include "engine/foundation/core/request_codes.h"
#include "engine/storage/data_session.h"

namespace engine {

// Begins a request on the cursor's server twin.
void BeginCursorRequest(TDataSession& session, TRequestCode code, TDataCursor& cursor);

// Sends the request built so far in the session's frame, serves the
// callbacks (reply code 11284) the server sends before its reply, and
// raises the reply's error. A cursor's request keeps its header in the
// cursor. The callbacks, with `cursor` given:
//
//   1 filter record: the record and the server's filter handle; answered
//     with the test of the cursor's callback filter of that handle, false
//     when the cursor has none (its parameters then left unread)
//   2 progress, 4 stepped progress, 5 log message: the cursor's hooks; no
//     answer
//   6 data lost: the cursor's hook may change both flags, which answer
//
// Without a cursor the reports are read and dropped. The session answers
// kinds 0 and 7 itself (TDataSession::ReceiveReply); a question no cursor
// request asks (or a question without a cursor) drops the connection and
// raises 11279 naming the server. A hook of a question that raises is
// still answered (a test with false, a data-lost question with "do not
// continue"), so the server is never left waiting; its exception is raised
// once the reply has come, before any error the reply carries. A report's hook that raises drops the
// connection, which no longer stands between two frames.
void Exchange(TDataSession& session, TDataCursor* cursor = nullptr);

// Where the callbacks of a request that is not a cursor's go: a remote
// statement's own callbacks (query progress, progress, stepped progress,
// log, data lost). A hook that raises is handled as a cursor's (above).
class TRemoteReports {
 public:
  virtual ~TRemoteReports() = default;
  virtual void Progress(uint16_t percent) = 0;                                 // kind 2
  virtual void QueryProgress(uint16_t percent, bool& abort) = 0;               // kind 3
  virtual void SteppedProgress(const std::string& step, uint16_t percent) = 0;  // kind 4
  virtual void Log(const std::string& text) = 0;                               // kind 5
  virtual void DataLost(uint8_t cause, const std::string& text, bool& go_on,   // kind 6
                        bool& stop_asking) = 0;
};

// Exchange with the callbacks served by `reports`: kinds 2 to 6 as above,
// kind 3 (statement progress) answered with the abort flag the hook left;
// any other question drops the connection and raises 11279.
void Exchange(TDataSession& session, TRemoteReports& reports);

// A reply reader that takes the cursor state into `cursor`
// (ReadCursorState).
TDataSession::TFrameWriter CursorStateReader(TDataCursor& cursor);

// The cursor's read-ahead records are gone; a buffer grown past the frame
// trim size gives its memory back.
void DropReadAhead(TDataCursor& cursor);

}  // namespace engine
