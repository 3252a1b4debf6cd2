// The cursor layer's client of the remote protocol: the remote calls
// (remote_cursor_calls.h) a remote session's cursors go through. Each
// request runs under the session's request lock, is sent with the cursor's
// server handle and its reply is read to its end into the cursor
// (remote_cursor_state.h for the blocks).
//
// Thread-safety: installing is safe from any thread and at any time; the
// calls run on the cursor's thread.
#pragma once

namespace engine {

// Installs the client as the process's remote calls (the same object every
// time).
void InstallRemoteCursorCalls();

}  // namespace engine
