// The product's log writers and the diagnostic hook the engine calls when it
// swallows an exception.
//
// Queue files, one line each, ended by CR LF:
//   kind 0 and any kind not listed  <executable folder>VHLog.que
//        "%s: %s: %s: %s: -> %s%s"  computer, user, build, date, code, text
//   kind 1                          <executable folder>VHAudit.que
//        "%s: %s: %s: %s: -> %s"    computer, user, build, date, text
//   kind 99                         <queue folder>Debug.dat, only while the
//        "%s: %s: %s: -> %s"        target folder holds a file Debug.txt
// The date is "dd-mm-yy HH:mm"; the user is "Unattended" throughout. A text
// equal (letter case ignored) to one of the last two texts is not written
// again within 600 seconds of the last line; control characters become
// blanks, the text is trimmed, and an empty text writes nothing. A queue file
// above 10,000,000 bytes is started afresh.
//
// The hook works only under the product's development debugger, which never
// runs on this platform, and the debug log is off unless switched on; so in
// ordinary use nothing is written. The writers never throw: failures end in
// a false result (MakeLog) or a lost-lines count (DebugLog).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/dialogs.h"
#include "app/qv_file_api.h"

namespace app {

struct LogWriterEnvironment {
  std::string executable_folder;  // ends with a separator
  std::string computer_name;
  std::string user_name = "Unattended";
  int32_t build_number = 0;
  std::string product_folder = "c:\\Vesphol\\";
  std::function<uint32_t()> ticks;     // millisecond tick counter
  std::function<double()> now;         // local date-time
  std::function<bool()> in_debugger;
  Dialogs* dialogs = nullptr;          // for the hook's message box

  static LogWriterEnvironment FromSystem();
};

class LogWriter {
 public:
  static constexpr int64_t kMaxQueueFileSize = 10'000'000;
  static constexpr uint32_t kRepeatSeconds = 600;

  explicit LogWriter(LogWriterEnvironment environment);

  // Appends one line of `kind`; true when it was written.
  bool MakeLog(char code, std::string_view text, int kind);

  // Appends to <product folder><computer>-Console-Debug.txt while the debug
  // log is on. Markers: '*' clears the indentation (before and after the
  // line), '-' takes two blanks off it before the line, '+' adds two after it
  // (clearing it from 30 characters on).
  void DebugLog(std::string_view text, char marker);
  // 1 switches the debug log on, -1 off, 0 asks; returns the switch.
  bool DebugLogEnabled(int change);

  void AssertLogHook(bool handled, std::string_view message, bool show, bool log, bool break_into);

  // The process's writer, with the system's environment.
  static LogWriter& Default();

 private:
  std::string TargetFolder();

  LogWriterEnvironment env_;
  std::string last_texts_[2];
  bool has_last_line_ = false;
  uint32_t last_line_tick_ = 0;
  std::string log_folder_;
  std::string queue_folder_;
  bool debug_log_ = false;
  bool debug_started_ = false;
  uint32_t previous_debug_tick_ = 0;
  std::string indentation_;
  int lost_debug_lines_ = 0;
};

// The diagnostic hook of the process's writer; calls from several threads
// take turns.
void AssertLogHook(bool handled, std::string_view message, bool show, bool log, bool break_into);

// Sets the file mode to 0x42 and opens `name` (for appending when `append`,
// else at its start with record size 1); creates it when that fails. True
// when no I/O error remained.
bool OpenLogFile(std::string_view name, TQvTxtFile& file, bool append);
// Removes the read-only attribute of an existing file.
void ClearReadOnly(std::string_view name);
// The file's size in bytes; 0 when it does not exist.
int64_t FileSizeOf(std::string_view name);

}  // namespace app
