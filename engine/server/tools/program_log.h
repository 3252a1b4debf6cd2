// The server program's log: every server log record, and the program's own
// lines, as one text line (log_line.h) on standard error and, when one is
// given, in the rotating log file.
//
// Thread-safety: any thread may log; each line is written whole.
#pragma once

#include <memory>
#include <string_view>

#include "engine/server/log_record.h"
#include "engine/server/tools/rotating_log.h"

namespace engine::server_program {

class TProgramLog {
 public:
  // `file` may be null: standard error only.
  explicit TProgramLog(std::unique_ptr<TRotatingLog> file) : file_(std::move(file)) {}

  void Record(const TServerLogRecord& record) { Entry(ReadLogRecord(record)); }
  void Entry(const TLogEntry& entry);
  // A line of the program's own, stamped now, with no connection fields.
  void Say(TLogLevel level, TLogCategory category, std::string_view message);

 private:
  std::unique_ptr<TRotatingLog> file_;
};

}  // namespace engine::server_program
