// The blocks a remote cursor and its server twin exchange, written and read
// here for both ends so that the two can never disagree.
//
// Open options (request of a cursor open): Exclusive (1 byte), ReadOnly
// (1 byte); the server stores them in its cursor before opening it.
//
// Client position (request of every operation that works where the client
// cursor stands): the bookmark of the current record in the current order
// (as many bytes as BookmarkLength(), zero at either end), BOF (1 byte),
// EOF (1 byte).
//
// Cursor state (reply of every operation that can move the cursor), each a
// parameter of its own:
//   u32  sequence number of the current record (0: not counted)
//   u32  physical record number (0 at either end)
//   u32  record count the cursor shows (filters and range applied)
//   u32  physical record count of the table
//   u32  last autoincrement value
//   f64  last-update time (a date-time)
//   u32  record count of the table
//   ...  bookmark, BookmarkLength() bytes
//   u8   BOF
//   u8   EOF
//
// Table information (reply of the open that finds no other remote cursor
// of the client's directory open on the table):
//   u8   read-only (1 when the user may not insert, update nor delete)
//   u8   read-only attribute of the table's files (implies read-only)
//   512  data header
//   str  table password (to clients from 4.16)
//   768  each field definition, as many as the data header counts
//   512  index header
//   768  each index definition in use: primary, secondaries, full-text
//   512  BLOB header
// Every size is checked before it is used; a block that does not hold what
// it must raises 15002, definitions that no table could have 8961.
//
// Thread-safety: as the cursor's and the frame's.
#pragma once

#include <cstdint>

namespace engine {

// The most fields one locate request names; the request carries this many
// field-number slots whatever the count.
inline constexpr uint16_t kMaxLocateFields = 128;

class TDataCursor;
class TFrame;
struct TRemoteTableHeaders;

void WriteOpenOptions(TFrame& frame, const TDataCursor& cursor);
void ReadOpenOptions(TFrame& frame, TDataCursor& cursor);

// The client's writer and the server's reader, which puts the server
// cursor there (TDataCursor::RestoreClientPosition; 10031 for a closed
// cursor).
void WriteClientPosition(TFrame& frame, const TDataCursor& cursor);
void ReadClientPosition(TFrame& frame, TDataCursor& cursor);

// The server's writer of an open cursor's state and the client's reader
// into a remote cursor (TDataCursor::TakeRemoteState and the table's
// counters).
void WriteCursorState(TFrame& frame, TDataCursor& cursor);
void ReadCursorState(TFrame& frame, TDataCursor& cursor);

// The server's writer for an open cursor's table, `read_only` as the user's
// rights make it; and the client's reader, whose result the remote table
// takes (TDataTable::LoadRemoteHeaders).
void WriteTableInformation(TFrame& frame, TDataCursor& cursor, bool read_only, int64_t peer_version);
TRemoteTableHeaders ReadTableInformation(TFrame& frame, int64_t server_version);

}  // namespace engine
