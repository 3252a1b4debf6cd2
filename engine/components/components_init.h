// The database components' initialization and finalization: one explicit
// pair that the program's main and each test fixture call.
//
// InitializeComponents makes the engine component (without owner) and the
// session component named "Default", and installs the remote cursors'
// client (remote_cursor_client.h); FinalizeComponents deactivates the
// engine, frees the session components and the engine component. A second
// InitializeComponents without a FinalizeComponents does nothing.
#pragma once

namespace engine::components {

void InitializeComponents();
void FinalizeComponents();

}  // namespace engine::components
