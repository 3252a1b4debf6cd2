// The callbacks a data request sends its client while an engine operation
// runs (frame.h lists the kinds and their parameters): the one writer of
// each kind's parameters, shared by the table maintenance requests (the
// cursor's hooks) and the statement requests (the statement's callbacks).
//
// A question the client does not answer (past the server's callback
// answer time-out, a bad frame, a thread that is ending) is no decision:
// a data-lost question raises 11285, so the operation fails and its table
// is left as it was, never reported as done; a statement's progress aborts
// when the thread is ending or its client is gone, and otherwise goes on
// without asking again (TBaseThread::SendCallback), so its result is never cut short
// while it is reported as done.
//
// Thread-safety: called on the connection thread that serves the request.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class TBaseThread;

void SendProgress(TBaseThread& thread, uint16_t percent);                                   // kind 2
void AskStatementProgress(TBaseThread& thread, uint16_t percent, bool& abort);              // kind 3
void SendSteppedProgress(TBaseThread& thread, const std::string& step, uint16_t percent);   // kind 4
void SendLogMessage(TBaseThread& thread, const std::string& text);                          // kind 5
void AskDataLost(TBaseThread& thread, uint8_t cause, const std::string& text, bool& go_on,  // kind 6
                 bool& stop_asking);

}  // namespace engine
