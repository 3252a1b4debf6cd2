/*
 * Builds log lines and appends them to queue files or a debug text file, opening and closing the
 * file around each line. A queue line passes the repeat check, is cleaned, gets its file name from
 * its kind and goes out through the record file layer, whose per-thread I/O result decides
 * success. The engine's hook feeds the same writer under a mutex and acts only in the development
 * debugger. Folders, last texts and indentation persist between calls, and the member functions
 * take no lock themselves.
 */
#include "app/log_writers.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "app/shared_tolm.h"
#include "app/system_facts.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/string_helpers.h"
#include "platform/system_info.h"

namespace app {

namespace {


std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = platform::AsciiUpper(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// Replaces the first occurrence of `from` (letter case ignored) by `to`.
void ReplaceFirstIgnoringCase(std::string* text, std::string_view from, std::string_view to) {
  // Upper works byte by byte and keeps the length, so an offset found in the upper-cased copy fits
  // the original text.
  const size_t at = Upper(*text).find(Upper(from));
  if (at != std::string::npos) text->replace(at, from.size(), to);
}


}  // namespace

// User name, product folder and dialogs keep their defaults; as dialogs stays null, a writer built
// from this shows no message box.
LogWriterEnvironment LogWriterEnvironment::FromSystem() {
  LogWriterEnvironment env;
  env.executable_folder = platform::ExecutableDirectory();
  env.computer_name = Facts().computer_name;
  env.build_number = FileBuildNumber(env.executable_folder);
  env.ticks = &platform::TickCount;
  env.now = &platform::LocalDateTime;
  env.in_debugger = &InDevelopmentDebugger;
  return env;
}

LogWriter::LogWriter(LogWriterEnvironment environment) : env_(std::move(environment)) {
  // The other methods call these three without a test, and calling an empty std::function throws.
  if (!env_.ticks) env_.ticks = &platform::TickCount;
  if (!env_.now) env_.now = &platform::LocalDateTime;
  if (!env_.in_debugger) env_.in_debugger = &InDevelopmentDebugger;
}

LogWriter& LogWriter::Default() {
  // Never deleted, so a call made while static objects are being destroyed at exit still finds a
  // live writer.
  static LogWriter* writer = new LogWriter(LogWriterEnvironment::FromSystem());
  return *writer;
}

// The folder debug-kind lines go to, and the configured folders' default:
// a network folder (one holding "\\") keeps its place, with the command
// share turned into the log share; any local folder becomes the product's.
std::string LogWriter::TargetFolder() {
  // Only the first call starts from the executable folder; it stores its result in log_folder_,
  // from which later calls start.
  std::string target = log_folder_.empty() ? Upper(env_.executable_folder) : log_folder_;
  if (!target.empty() && !platform::IsPathSeparator(target.back())) target += '\\';
  if (target.empty()) {
    target = env_.product_folder;
  } else if (!SameText(target, "c:\\VHphl\\") && !SameText(target, env_.product_folder) &&
             target.find("\\\\") == std::string::npos) {
    target = env_.product_folder;
  } else {
    ReplaceFirstIgnoringCase(&target, "VH_CMD", "VH_LOG");
  }
  if (log_folder_.empty()) log_folder_ = target;
  if (queue_folder_.empty()) queue_folder_ = target;
  for (std::string* folder : {&log_folder_, &queue_folder_}) {
    const size_t at = Upper(*folder).find("\\VH_CMD$");
    if (at != std::string::npos) *folder = folder->substr(0, at + 1) + "VH_LOG$\\";
  }
  return target;
}

bool LogWriter::MakeLog(char code, std::string_view text, int kind) {
  if (debug_log_) DebugLog("MakeLog reporting: " + std::string(text), ' ');

  const uint32_t now = env_.ticks();
  // The unsigned difference stays right when the tick counter wraps. Whole seconds are compared,
  // so 600,999 ms still suppresses and 601,000 ms does not. A suppressed text leaves the tick
  // alone, so repeating it does not prolong the wait.
  if (has_last_line_ && (SameText(text, last_texts_[0]) || SameText(text, last_texts_[1])) &&
      (now - last_line_tick_) / 1000u <= kRepeatSeconds) {
    return false;
  }
  // Stored before cleaning and writing, so a text that ends up empty or cannot be written still
  // counts as a repeat next time.
  last_texts_[1] = std::move(last_texts_[0]);
  last_texts_[0] = std::string(text);
  last_line_tick_ = now;
  has_last_line_ = true;

  std::string clean(text);
  for (char& c : clean) {
    // Without the cast, bytes from 128 up would be negative where char is signed and would be
    // blanked too.
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  clean = std::string(TrimBlanks(clean));
  if (clean.empty()) return false;

  SetFileMode(kCleanerFileMode);
  // Must run before the switch: it also fills queue_folder_, which kind 99 reads.
  const std::string target = TargetFolder();
  std::string name;
  switch (kind) {
    case 1:
      name = env_.executable_folder + "VHAudit.que";
      break;
    case 99:
      if (!FileExists(target + "Debug.txt")) return false;
      name = queue_folder_ + "Debug.dat";
      break;
    default:
      name = env_.executable_folder + "VHLog.que";
      break;
  }

  const std::string build = std::to_string(env_.build_number);
  const std::string date = DateTimeText(false, 0, env_.now());
  std::string line;
  line.append(env_.computer_name).append(": ").append(env_.user_name).append(": ").append(build).append(": ");
  if (kind != 99) line.append(date).append(": ");
  line.append("-> ");
  if (kind != 1 && kind != 99 && code != '\0') line.push_back(code);
  line.append(clean);

  ClearReadOnly(name);
  ReplaceFirstIgnoringCase(&name, "VH_CMD$", "VH_LOG$");
  IOResult();
  TQvTxtFile file;
  AssignFile(file, name);
  // A missing file has size 0, so Append is tried first and its failure leads to the Rewrite
  // below. An existing file that refuses the append is not rewritten, which keeps its lines.
  bool opened = FileSizeOf(name) <= kMaxQueueFileSize ? Append(file) : Rewrite(file, 1);
  if (!opened && !FileExists(name)) {
    IOResult();
    opened = Rewrite(file, 1);
  }
  if (opened) IOResult();  // an append that failed before a successful create is no error
  // When nothing could be opened, this sets EBADF, so the final test returns false without a check
  // of its own.
  WriteLine(file, line);
  CloseFile(file);
  return IOResult() == 0;
}

void LogWriter::DebugLog(std::string_view text, char marker) {
  if (!debug_log_) return;
  if (!debug_started_) {
    // Makes the first line report 0 elapsed seconds.
    previous_debug_tick_ = env_.ticks();
    debug_started_ = true;
  }
  if (marker == '*') indentation_.clear();
  if (marker == '-') indentation_.erase(0, std::min<size_t>(2, indentation_.size()));

  TQvTxtFile file;
  const std::string name = env_.product_folder + env_.computer_name + "-Console-Debug.txt";
  if (!OpenLogFile(name, file, true)) {
    // The previous tick stays as it was, so the next line that gets through shows the whole time
    // since the last written one.
    ++lost_debug_lines_;
    return;
  }
  const uint32_t now = env_.ticks();
  const uint32_t seconds = (now - previous_debug_tick_) / 1000u;
  char head[96];
  std::snprintf(head, sizeof head, "(%u)%c [%u]%c ", seconds, seconds >= 6 ? '*' : ' ',
                platform::ProcessId(), ' ');
  std::string line(head);
  line.append(DateTimeText(true, 0, env_.now())).append(" ").append(env_.user_name).append(": ");
  line.append(indentation_).append(text.empty() ? std::string_view(".") : text);
  if (lost_debug_lines_ > 0) line.append(" ").append(std::to_string(lost_debug_lines_));
  // The count is cleared only once a line carrying it has been written; a failed write keeps it
  // for the next line.
  if (WriteLine(file, line) && IOResult() == 0) lost_debug_lines_ = 0;
  CloseFile(file);
  IOResult();
  // Read again after the write, so the next line's seconds leave out the time spent writing this
  // one.
  previous_debug_tick_ = env_.ticks();
  if (marker == '*') indentation_.clear();
  if (marker == '+') {
    // Fifteen '+' lines reach 30 blanks; the sixteenth starts again from none.
    if (indentation_.size() >= 30) indentation_.clear();
    else indentation_ += "  ";
  }
  PumpMessages();
}

bool LogWriter::DebugLogEnabled(int change) {
  if (change == 1) debug_log_ = true;
  if (change == -1) debug_log_ = false;
  PumpMessages();
  return debug_log_;
}

void LogWriter::AssertLogHook(bool handled, std::string_view message, bool show, bool log,
                              bool break_into) {
  if (!env_.in_debugger()) return;
  if (handled) return;
  if (show && env_.dialogs != nullptr) {
    ShowMessageBox(*env_.dialogs, "Halcrest", "Halcrest: " + std::string(message));
  }
  // With the debug log on, MakeLog writes a debug line of its own first, so the message appears
  // there twice.
  if (log) MakeLog('|', "Exception, Assert: " + std::string(message), 0);
  if (debug_log_) DebugLog("Exception, Assert error: " + std::string(message), '*');
  if (break_into) std::raise(SIGTRAP);
}

void AssertLogHook(bool handled, std::string_view message, bool show, bool log, bool break_into) {
  // The engine may report from any of its threads; the writer's repeat
  // memory and files are one per process.
  static std::mutex serial;
  std::lock_guard<std::mutex> lock(serial);
  LogWriter::Default().AssertLogHook(handled, message, show, log, break_into);
}

bool OpenLogFile(std::string_view name, TQvTxtFile& file, bool append) {
  SetFileMode(kCleanerFileMode);
  IOResult();
  AssignFile(file, name);
  bool opened = append ? Append(file) : Reset(file, 1);
  if (!opened) {
    // Drops the failed open's error; otherwise the final test would report failure even after a
    // successful Rewrite.
    IOResult();
    opened = Rewrite(file, 1);
    if (opened && append) Seek(file, FileSize(file));
  }
  return IOResult() == 0;
}

void ClearReadOnly(std::string_view name) {
  platform::FileInfo info;
  if (platform::FileSystem::Default()->Stat(name, &info) && info.read_only) {
    // The normal attribute lacks the read-only bit, which SetFileAttr turns into clearing it.
    SetFileAttr(name, kFileAttributeNormal);
  }
}

int64_t FileSizeOf(std::string_view name) {
  platform::FileInfo info;
  if (!platform::FileSystem::Default()->Stat(name, &info) || info.is_directory) return 0;
  return info.size;
}

}  // namespace app
