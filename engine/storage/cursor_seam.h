// What the storage layer asks of the cursors above it. The buffer cache and
// the table files hand a `TDataCursor*` down to the table; only the cursor
// layer knows the class, so it installs one object that answers for every
// cursor (SetCursorSeam). Without one installed (the storage layer on its
// own, its tests) a cursor has no change mark of its own, reads ahead what
// is asked, and has no log.
//
// Thread-safety: install once, before any table is used; the calls may come
// from any session's thread.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class TDataCursor;

class TCursorSeam {
 public:
  virtual ~TCursorSeam() = default;
  // Read-locks the cursor's table unless the cursor needs no locking; true
  // when the table's header changed since the cursor last read it.
  virtual bool BeginRead(TDataCursor* cursor) = 0;
  // How many consecutive records, or BLOB blocks, are worth one batch read
  // for `cursor` going in `direction`; at most `requested`.
  virtual int32_t GetReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) = 0;
  virtual int32_t GetBlobReadAheadCount(TDataCursor* cursor, int32_t requested, uint8_t direction) = 0;
  // Hands one line of a header repair report to the cursor's log event.
  virtual void DoLogMessage(TDataCursor* cursor, const std::string& text) = 0;
};

// The installed seam, or null. Returns the previous one.
TCursorSeam* SetCursorSeam(TCursorSeam* seam);
TCursorSeam* CursorSeam();

}  // namespace engine
