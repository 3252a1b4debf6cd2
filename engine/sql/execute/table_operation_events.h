// Relays of a cursor's events to the statement that runs a table
// operation.
//
// A TOperationEvents object installs, for its lifetime, the chosen events
// of the cursor (progress, stepped progress, data lost, log) as relays to
// the owner's Report* procedures, and gives the cursor its previous hooks
// back when it ends. The data-lost event is installed only when the
// owner's caller answers it (TQueryOwner::AnswersDataLost): an unanswered
// relay would read as "stop" to the cursor, which without a hook applies
// its own rule (a dropped field goes, any other loss raises). Not
// thread-safe; the cursor and the owner outlive the object.
#pragma once

#include <cstdint>

#include "engine/cursors/data_cursor.h"
#include "engine/sql/query_owner.h"

namespace engine {

enum TOperationEvent : uint8_t {
  kRelayProgress = 1,
  kRelaySteppedProgress = 2,
  kRelayDataLost = 4,
  kRelayLog = 8,
};

class TOperationEvents {
 public:
  TOperationEvents(TDataCursor& cursor, TQueryOwner& owner, uint8_t events);
  ~TOperationEvents();
  TOperationEvents(const TOperationEvents&) = delete;
  TOperationEvents& operator=(const TOperationEvents&) = delete;

 private:
  TDataCursor& cursor_;
  TCursorEventHooks saved_;
};

}  // namespace engine
