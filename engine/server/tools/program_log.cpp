// The server program's log.
#include "engine/server/tools/program_log.h"

#include <cstdio>
#include <string>

#include "engine/server/tools/log_line.h"
#include "platform/clock.h"

namespace engine::server_program {

// Formats the entry once and sends the same text to the files and to standard error. It takes no
// lock itself: TRotatingLog::Write has its own, and standard error gets the line in one fwrite.
void TProgramLog::Entry(const TLogEntry& entry) {
  std::string text = FormatLogLine(entry);
  if (file_) file_->Write(text);
  if (IsSecurityRecord(entry.Category)) {
    // With no refusals file, a refused login is not diverted to the security file.
    TRotatingLog* kept = IsRefusedLoginRecord(entry.Category) ? refusals_file_.get() : security_file_.get();
    if (kept) kept->Write(text);
  }
  // Added only now, because TRotatingLog::Write appends its own line break.
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void TProgramLog::Say(TLogLevel level, TLogCategory category, std::string_view message) {
  TLogEntry entry;
  entry.EventDateTime = platform::LocalDateTime();
  entry.Level = level;
  entry.Category = category;
  entry.Message = std::string(message);
  Entry(entry);
}

std::string SecurityLogFileName(const std::string& log_file) { return log_file + ".security"; }

std::string RefusalLogFileName(const std::string& log_file) { return log_file + ".refusals"; }

}  // namespace engine::server_program
