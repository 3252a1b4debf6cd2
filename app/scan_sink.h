// Where the scan, the record review and the repository cycle put what they
// find. The main window implements it over its log list ("Last actions"),
// its faulty-records list, its byte-dump memo and its message loop; tests
// keep everything in memory.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// One row of the faulty-records list: the caption ("#" column) and the five
// columns "Location", "Computer", "User", "IP" and "Agent Ver". The texts are
// valid only during the call; names are raw record bytes (Windows-1252).
struct RecordRow {
  std::string_view caption;
  std::string_view location;
  std::string_view computer;
  std::string_view user;
  std::string_view ip;
  std::string_view version;
};

class ScanSink {
 public:
  virtual ~ScanSink() = default;

  // Appends a line to the log; the view scrolls to it when "Auto Scroll" is on.
  virtual void LogLine(std::string_view line) = 0;

  virtual void ClearRows() = 0;
  virtual int64_t RowCount() const = 0;
  virtual void AddRow(const RecordRow& row) = 0;

  // Appends a line to the byte dump; a line may hold CR characters, which the
  // view shows as line breaks.
  virtual void AddDumpLine(std::string_view line) = 0;

  // The "Show All Records" check box: rows for valid records too.
  virtual bool ShowAllRecords() const = 0;

  // Lets pending window messages run (other handlers may run inside).
  virtual void LetOthersRun() = 0;
};

}  // namespace app
