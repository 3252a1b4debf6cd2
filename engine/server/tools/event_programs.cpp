// The server program's scheduled events.
#include "engine/server/tools/event_programs.h"

#include <csignal>
#include <system_error>

namespace engine::server_program {

// Runs a scheduled event as the program of its name and tells whether it completed. Run checks the
// folder and then the name before joining them, because the name goes into the path as it stands;
// the runner then starts the program, and the kind of its result decides the answer. Each refusal
// or failure case passes its reason to Say before giving false.
bool IsEventProgramName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void TEventPrograms::Say(const std::string& event_name, std::string_view what) {
  log_.Say(llWarning, lcScheduledEvent, "Scheduled event " + event_name + ": " + std::string(what));
}

bool TEventPrograms::Run(const std::string& event_name) {
  if (folder_.empty()) {
    Say(event_name, "no events folder is set (--events-dir)");
    return false;
  }
  if (!IsEventProgramName(event_name)) {
    Say(event_name, "the name cannot name a program of the events folder");
    return false;
  }
  // The separator is added only when the folder lacks one: "/srv/events" and "/srv/events/" both
  // give "/srv/events/backup" for the event "backup".
  const std::string path = folder_ + (folder_.ends_with('/') ? "" : "/") + event_name;
  const platform::TProgramResult result = runner_.Run(path, {});
  switch (result.Kind) {
    case platform::TProgramResult::kExited:
      if (result.ExitCode == 0) return true;
      Say(event_name, "its program exited with status " + std::to_string(result.ExitCode));
      return false;
    case platform::TProgramResult::kSignalled:
      Say(event_name, "its program was ended by signal " + std::to_string(result.Signal));
      return false;
    case platform::TProgramResult::kNotStarted:
      Say(event_name, "its program '" + path + "' could not start: " + std::generic_category().message(result.Error));
      return false;
    case platform::TProgramResult::kRefused:
      Say(event_name, "not started: the server is stopping");
      return false;
  }
  // A kind outside the four cases counts as not completed.
  return false;
}

}  // namespace engine::server_program
