/*
 * Sets up and tears down the process-wide engine component and its default session, with the
 * engine component's existence as the sign that setup has been done.
 */
#include "engine/components/components_init.h"

#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/cursors/remote/remote_cursor_client.h"

namespace engine::components {

void SetDefaultSessionComponent(TDUVEZESession* session);  // session_component.cpp

void InitializeComponents() {
  // Runs on every call, ahead of the guard; the engine component and the session are made only
  // when no engine component exists.
  InstallRemoteCursorCalls();
  if (EngineComponent() != nullptr) return;
  NewEngineComponent();
  auto* session = new TDUVEZESession(nullptr);
  session->SetSessionName("Default");
  SetDefaultSessionComponent(session);
}

void FinalizeComponents() {
  TDUVEZEEngine* engine = EngineComponent();
  if (engine == nullptr) return;
  // Every reference the process took goes: the unit's and a form's.
  while (EngineComponent() != nullptr) ReleaseEngineComponent(EngineComponent());
  SetDefaultSessionComponent(nullptr);
}

}  // namespace engine::components
