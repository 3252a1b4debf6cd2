// One server log record as one line of text.
//
// The line has eight fields separated by tabs: local time
// ("YYYY-MM-DD HH:MM:SS.mmm"), level ("info", "warning", "error"),
// category (a word per category of the record, its number when unknown),
// message, client address, user name, request name (none for a line that
// came from no connection thread and names no request) and session id. An
// empty field is "-". The record's 8-bit text (Windows-1252) becomes UTF-8;
// control characters (C0, DEL, and the C1 controls the code page's unassigned
// bytes stand for) and "\" are written as "\xNN" and "\\", so a peer's
// text can neither break the line nor forge a field.
#pragma once

#include <string>

#include "engine/server/log_record.h"

namespace engine::server_program {

// The line, without a line break.
std::string FormatLogLine(const TLogEntry& entry);

}  // namespace engine::server_program
