// The one table of the data requests a logged-in client makes: for every
// request code its handler, the object its first parameter names, the
// rights it needs on that object's database and what it may keep after its
// reply (THold, statement_rights.h). The dispatch (server_thread.cpp) finds
// a code's row here or answers 11308, so a request has no handler without
// its row; before the handler runs it asks the row's rights
// (TRequestContext::CheckRights), and a handler takes what a parameter asks
// it to keep (a lock flag, an exclusive open) only through
// TRequestContext::Hold, which the row must allow.
//
// The rules:
// - what a request keeps needs a right that changes rows on the object's
//   database (kRowChangeRights): Hold asks for one whenever a handler takes
//   a hold, and a request that is nothing but its hold (LOCKTABLE,
//   STARTTRANS) needs one in its row already;
// - a row that needs a right or may keep something names the object whose
//   database that is (checked as the program is built).
// EXECUTESTMT takes its rights and holds from the statement kind's row
// (StatementRights): those asked on the statement's database are asked
// here, those of the tables a statement names by its preparation.
//
// Thread-safety: constant data.
#pragma once

#include <cstdint>
#include <span>

#include "engine/foundation/core/request_codes.h"
#include "engine/server/requests/request_context.h"
#include "engine/sql/statement_rights.h"

namespace engine {

// What the first parameter of a request names: the object whose database's
// rights the row asks for.
enum class TRequestObject : uint8_t {
  kNone,       // no object, or a name (the handler asks what it needs)
  kDirectory,  // a directory handle
  kCursor,     // a cursor handle
  kStatement,  // a statement handle
};

struct TDataRequestRow {
  TRequestCode Code;
  TRequestHandler Handler;
  TRequestObject Object;
  // Any one of these rights (RightBit) on the object's database; 0: none.
  uint32_t Needs;
  // What the request may keep after its reply.
  uint8_t Holds;
  // Needs and Holds come from the kind of the statement (EXECUTESTMT).
  bool ByStatementKind;
};

// Every row, ascending by code.
std::span<const TDataRequestRow> DataRequestRows();
// The row of `code`; null for a code that is not a data request.
const TDataRequestRow* FindDataRequest(TRequestCode code);

}  // namespace engine
