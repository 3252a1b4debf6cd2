// The rights of a database, what a request or statement may keep that
// shuts other users out of a table, and the row of every statement kind:
// the right it needs and what it keeps. The server's table of requests
// (engine/server/requests/request_rights.h) and the preparation of
// statements both read them from here, so one rule holds for both:
//
//   Nothing kept after a reply that makes another user's change of a table
//   wait or fail (THold: record locks, a table lock, an exclusive open, a
//   transaction) without a right that changes the table's rows there:
//   Insert, Update or Delete (kRowChangeRights). Create is not one: it makes
//   new tables and changes no row of an existing one.
//
// While it runs, an operation takes what it needs with its own right (an
// UPDATE its record locks, an ALTER TABLE the table for itself); THold names
// only what stays after the reply.
#pragma once

#include <cstdint>

#include "engine/sql/statement_kind.h"

namespace engine {

// The rights of a user on a database: bits 0 to 10 of a 32-bit set.
enum TDatabaseRight : uint8_t {
  drRead = 0,
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
  drRename = 7,
  drMaintain = 8,
  drBackup = 9,
  drRestore = 10,
};
inline constexpr uint8_t kDatabaseRightCount = 11;
inline constexpr uint32_t kAllDatabaseRights = (1u << kDatabaseRightCount) - 1;
inline constexpr uint32_t RightBit(TDatabaseRight right) { return 1u << right; }
// The rights that change an existing table's rows.
inline constexpr uint32_t kRowChangeRights = RightBit(drInsert) | RightBit(drUpdate) | RightBit(drDelete);
// The number the session's right-check hook is asked with for "any one of
// kRowChangeRights"; 0 to 10 ask for that one right.
inline constexpr uint8_t kRightToChangeRows = kDatabaseRightCount;

// What a request or statement may keep after its reply that keeps other
// users from changing a table; a set of these bits.
enum THold : uint8_t {
  kHoldsNothing = 0,
  kHoldRecordLocks = 1,    // records locked for a change
  kHoldTableLock = 2,      // the table locked against every other writer
  kHoldExclusiveOpen = 4,  // the table open for this cursor alone
  kHoldTransaction = 8,    // a transaction over the database's tables
};

struct TStatementRights {
  // Any one of these rights (RightBit) is needed; 0: none.
  uint32_t Needs;
  // Where Needs is asked: false, on the database of each table the
  // statement names (its preparation asks the session's right-check hook);
  // true, on the database the statement was made in, which it works on as
  // a whole (the server asks before it runs the statement).
  bool OnStatementDatabase;
  // What it keeps after it ran.
  uint8_t Holds;
};

// The row of `kind`. A kind not yet parsed (0) needs nothing, as it does
// nothing; a number past the last kind needs every right.
TStatementRights StatementRights(TStatementKind kind);

}  // namespace engine
