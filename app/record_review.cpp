/*
 * Steps through the data file one kRecordSize at a time and passes each record to the sink as a
 * row, until a read fails or returns nothing, or the index passes the known file size.
 */
#include "app/record_review.h"

#include <array>
#include <string>

#include "app/agent_record.h"
#include "app/agent_record_file.h"
#include "app/qv_file_api.h"
#include "app/repository_list.h"

namespace app {

void ReviewRecords(std::string_view root, ScanSink& sink) {
  SetFileMode(kCleanerFileMode);
  TQvFile file;
  AssignFile(file, LogShareDataFile(root));
  if (!Reset(file, 1)) {
    IOResult();
    return;
  }
  sink.ClearRows();
  std::array<uint8_t, kRecordSize> record;
  int64_t size = FileSize(file);
  for (int64_t index = 0; index * kRecordSize < size; ++index) {
    int32_t got = 0;
    if (!ReadRecordAt(file, record, index * kRecordSize, true, &got) || got == 0) break;
    const std::string caption = std::to_string(sink.RowCount() + 1);
    const std::string location = std::to_string(index);
    const std::string version = AgentVersionColumnText(AgentVersion(record));
    // RecordRow holds only views, so the texts built here are named locals that outlive the AddRow
    // call.
    sink.AddRow(RecordRow{caption, location, ComputerName(record), UserName(record), IPAddress(record),
                          version});
    sink.LetOthersRun();
    if (got < kRecordSize) size = FileSize(file);  // the end, or the file shrank meanwhile
  }
  CloseFile(file);
  IOResult();
}

}  // namespace app
