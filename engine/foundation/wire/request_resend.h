// Whether a request may be sent a second time after its connection was lost
// before its reply arrived.
//
// A request whose bytes reached the socket may have run on the server even
// though its reply never came back. The client sends such a request again
// only when a second run leaves the server's data, and what the client is
// told, as one run would: reads, absolute positioning, GET requests, pings,
// frees and closes, and settings that set absolute values. Everything else
// (appends, changes, deletes, executions, structure changes, opens and
// creations that make a server object whose handle would be lost, locks
// and relative moves that would count or step twice) is never sent again.
// A request none of whose bytes were sent may always be sent again.
//
// Every request code of the engine's name table (RequestCodeToName) has
// its answer here; a number without a name is kUnknown, which the client
// treats as kNever.
#pragma once

#include "engine/foundation/core/request_codes.h"

namespace engine {

enum class TRequestResend : uint8_t {
  kUnknown,  // not a named request code
  kSafe,     // a second run changes nothing
  kNever,    // a second run could change data or a result twice
};

TRequestResend RequestResend(TRequestCode code);

}  // namespace engine
