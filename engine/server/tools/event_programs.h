// The server program's scheduled events: an event runs the program file of
// its name in the events folder (--events-dir), directly and without a
// shell, with no arguments, and completes when the program exits with
// status 0. Without a folder every event is logged as not completed.
//
// A name that could reach outside the folder (empty, ".", containing "..",
// "/" or "\", or a control character) is refused. The name's bytes are the
// file name as they are.
//
// The programs run under platform/program_runner.h: stopping the server
// ends them (SIGTERM to each program's process group, SIGKILL after
// kEventStopGrace) so that the server's destruction, which joins the event
// runs, never waits for a program that does not end.
//
// Thread-safety: Run may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/server/tools/program_log.h"
#include "platform/program_runner.h"

namespace engine::server_program {

inline constexpr std::chrono::milliseconds kEventStopGrace{5000};

// Whether `name` may name a program file inside the events folder.
bool IsEventProgramName(std::string_view name);

class TEventPrograms {
 public:
  // `folder` empty: no folder is set. `log` must outlive this object.
  TEventPrograms(std::string folder, TProgramLog& log) : folder_(std::move(folder)), log_(log) {}

  // The scheduled-event hook: true when the event's program exited with
  // status 0. Logs why an event did not complete.
  bool Run(const std::string& event_name);

  // Ends the programs under way and refuses every later run.
  void StopAll(std::chrono::milliseconds grace = kEventStopGrace) { runner_.StopAll(grace); }

 private:
  void Say(const std::string& event_name, std::string_view what);

  const std::string folder_;
  TProgramLog& log_;
  platform::TProgramRunner runner_;
};

}  // namespace engine::server_program
