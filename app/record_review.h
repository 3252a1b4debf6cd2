// "Review Records": lists every record of a repository's log-share data file
// in the faulty-records list, faulty or not, without checking, changing or
// logging anything. Rows: the row number, the record index, the computer
// name, user name and IP address as stored, and the "Agent Ver" text.
#pragma once

#include <string_view>

#include "app/scan_sink.h"

namespace app {

// Does nothing when the file cannot be opened; otherwise clears the rows first.
// A partial record at the end is listed with its missing bytes as zeros.
void ReviewRecords(std::string_view root, ScanSink& sink);

}  // namespace app
