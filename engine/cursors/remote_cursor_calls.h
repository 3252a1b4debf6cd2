// What a cursor of a remote session asks of its server: one call per
// request, each sending it with the cursor's server handle and reading the
// reply into the cursor. The client is remote_cursor_client.h, installed by
// the components' initialization (tests install fakes); until one is
// installed a remote session's cursor cannot be created.
#pragma once

#include <cstdint>

namespace engine {

class TDataCursor;

class TRemoteCursorCalls {
 public:
  virtual ~TRemoteCursorCalls() = default;
  // REQUEST_CREATECURSOR with the directory's server handle: the cursor's
  // server handle.
  virtual uint32_t CreateCursor(TDataCursor& cursor, uint32_t directory_handle) = 0;
  // REQUEST_OPENCURSOR (or, with `from_reply`, the reply in hand): the
  // table's headers, the read-only flags and the cursor state.
  virtual void OpenCursor(TDataCursor& cursor, bool from_reply) = 0;
  virtual void CloseCursor(TDataCursor& cursor) = 0;  // REQUEST_CLOSECURSOR
  virtual void FreeCursor(TDataCursor& cursor) = 0;   // REQUEST_FREECURSOR
};

// The installed calls, or null. Returns the previous ones.
TRemoteCursorCalls* SetRemoteCursorCalls(TRemoteCursorCalls* calls);
TRemoteCursorCalls* RemoteCursorCalls();

}  // namespace engine
