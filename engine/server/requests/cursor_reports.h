// The callbacks a cursor operation of a client's request sends while it
// works: for each callback flag the client set (one byte each in its
// request), the cursor's hook of that kind sends the matching callback
// through the connection thread: progress (kind 2), stepped progress
// (kind 4), log messages (kind 5) and data-lost questions (kind 6). A flag
// of 0 leaves the hook unset and the operation silent.
//
// Thread-safety: lives for one request on its connection thread.
#pragma once

namespace engine {

class TDataCursor;
class TRequestContext;

// The cursor's hooks set to the senders asked for while the object lives,
// cleared again when it goes, on every path. A data-lost question the
// client does not answer (a time-out, a bad frame, a thread that is
// ending) is an answer not to go on.
class TCursorReports {
 public:
  struct TFlags {
    bool Progress = false;
    bool SteppedProgress = false;
    bool Log = false;
    bool DataLost = false;
  };

  TCursorReports(TRequestContext& context, TDataCursor& cursor, const TFlags& flags);
  ~TCursorReports();
  TCursorReports(const TCursorReports&) = delete;
  TCursorReports& operator=(const TCursorReports&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace engine
