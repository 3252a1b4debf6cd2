// The engine component's trigger and record-error dispatch: what the engine
// calls before and after each record change of a cursor, and when a change
// fails, turned into the engine component's events.
//
// Triggers (kinds 0..5: before/after insert, update, delete): nothing when
// none of the six events is set. Otherwise the wrappers are found or made:
// the session component of the engine session (one of this process's, else
// a new one kept by the engine session), the database component of the
// directory (one of that session's, else a new one kept by the directory),
// and the cursor's TDUVEZERecord (kept by the cursor); each keeper frees its
// wrapper first when it goes. For update and delete, when an event of that
// pair is set and the table has BLOB fields, every BLOB of the record is
// opened first. A before-kind binds the record in edit state (unless it is
// in edit state already), so the event may change the values the engine
// stores; an after-kind first finishes a record still in edit state and
// binds it without edit state when its event is set.
//
// Record errors (kinds 0 insert, 1 update, 2 delete): daFail without an
// event; otherwise the record is bound, the event of the kind chooses the
// action (starting as daFail), and unless it is daRetry a record still in
// edit state is finished. The answer goes back to the engine (0 fail, 1
// abort, 2 retry).
#pragma once

namespace engine::components {

class TDUVEZEEngine;

// Installs both dispatch routines in the engine component's core.
void InstallRecordDispatch(TDUVEZEEngine& component);

}  // namespace engine::components
