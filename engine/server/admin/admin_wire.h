// The values the administration port's requests and replies carry in more
// than one place, written and read here for both ends (the server's
// handlers and the administration client):
//
//   name list     engine/foundation/wire/name_list.h
//   schedule      description, kind (1), start date, end date, start time,
//                 end time (8 each), interval (2), DaysOfWeek (7 one-byte
//                 flags in one parameter), DayOfMonth (1), DayOfWeek (1),
//                 Months (12 flags in one parameter)
//   settings      DenyLogins (1), max connections, connection time-out,
//                 dead-session interval, dead-session expiry, max dead
//                 sessions (2 each), temporary directory, the allowed
//                 patterns' name list, the blocked patterns' name list
//
// Readers use the frame's bounded readers: a count is checked against what
// the frame holds before anything is taken, and a short or malformed
// parameter raises 15002.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/wire/name_list.h"
#include "engine/server/config/config_records.h"
#include "engine/server/config/configuration.h"

namespace engine {

class TFrame;

// The schedule of `event` (its LastRun and run state are not part of it).
void WriteSchedule(TFrame& frame, const TConfigEvent& event);
void ReadSchedule(TFrame& frame, TConfigEvent& event);
void WriteConfigSettings(TFrame& frame, const TConfigSettings& settings);
TConfigSettings ReadConfigSettings(TFrame& frame);

}  // namespace engine
