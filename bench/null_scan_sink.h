// A scan sink that keeps nothing but the number of rows: the scan's own
// cost, with no window or list behind it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/scan_sink.h"

class NullSink : public app::ScanSink {
 public:
  void LogLine(std::string_view) override {}
  void ClearRows() override { rows_ = 0; }
  int64_t RowCount() const override { return rows_; }
  void AddRow(const app::RecordRow&) override { ++rows_; }
  void AddDumpLine(std::string_view) override {}
  bool ShowAllRecords() const override { return false; }
  void LetOthersRun() override {}

 private:
  int64_t rows_ = 0;
};
