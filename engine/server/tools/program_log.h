// The server program's log: every server log record, and the program's own
// lines, as one text line (log_line.h) on standard error and, when one is
// given, in the rotating log file. The security records among them
// (IsSecurityRecord) go to a rotating file of their own as well, when one is
// given, so that no flood of other lines rotates them away; refused logins
// (IsRefusedLoginRecord), which any peer can cause, to a third one instead,
// so that they cannot rotate away the logins, starts and administration
// changes either.
//
// Thread-safety: any thread may log; each line is written whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/server/log_record.h"
#include "engine/server/tools/rotating_log.h"

namespace engine::server_program {

class TProgramLog {
 public:
  // `file` may be null: standard error only; `security_file` may be null:
  // no file of security records; `refusals_file` may be null: no file of
  // refused logins.
  explicit TProgramLog(std::unique_ptr<TRotatingLog> file, std::unique_ptr<TRotatingLog> security_file = {},
                       std::unique_ptr<TRotatingLog> refusals_file = {})
      : file_(std::move(file)),
        security_file_(std::move(security_file)),
        refusals_file_(std::move(refusals_file)) {}

  void Record(const TServerLogRecord& record) { Entry(ReadLogRecord(record)); }
  void Entry(const TLogEntry& entry);
  // A line of the program's own, stamped now, with no connection fields.
  void Say(TLogLevel level, TLogCategory category, std::string_view message);

 private:
  std::unique_ptr<TRotatingLog> file_;
  std::unique_ptr<TRotatingLog> security_file_;
  std::unique_ptr<TRotatingLog> refusals_file_;
};

// The file of security records beside the log file `log_file`.
std::string SecurityLogFileName(const std::string& log_file);
// The file of refused logins beside the log file `log_file`.
std::string RefusalLogFileName(const std::string& log_file);

}  // namespace engine::server_program
