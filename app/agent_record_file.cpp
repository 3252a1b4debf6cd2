/*
 * Fills a caller's buffer with a record or its head, and sorts heads into empty slots, faulty
 * records and valid ones. The zeroing in ReadRecordAt matters to CheckRecordHead: where the file
 * delivered nothing, the name's length byte is 0 and the slot counts as empty.
 */
#include "app/agent_record_file.h"

#include <algorithm>
#include <string>

namespace app {

bool ReadRecordAt(TQvFile& file, std::span<uint8_t> buffer, int64_t position, bool whole,
                  int32_t* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  // A buffer smaller than the size asked for limits the read, so neither the zeroing nor BlockRead
  // runs past its end.
  const int32_t wanted = std::min<int32_t>(whole ? kRecordSize : kHeadSize,
                                           static_cast<int32_t>(buffer.size()));
  std::fill_n(buffer.begin(), wanted, uint8_t{0});
  if (!Seek(file, position)) return false;
  int32_t done = 0;
  if (!BlockRead(file, buffer.data(), wanted, &done)) return false;
  if (bytes_read != nullptr) *bytes_read = done;
  return true;
}

bool CheckRecordHead(RecordBytes head, int64_t index, bool log, FreeSlots& free_slots,
                     ScanSink& sink) {
  if (IsEmptySlot(head)) {
    free_slots.push_back(index);
    return false;
  }
  const uint8_t faults = RecordFaults(head);
  if (log && faults != 0) {
    std::string line;
    for (RecordField field : {kFieldComputer, kFieldUser, kFieldIP, kFieldVersion}) {
      if ((faults & field) == 0) continue;
      line = std::to_string(index);
      AppendFaultReason(head, field, &line);
      sink.LogLine(line);
    }
  }
  sink.LetOthersRun();
  return faults != 0;
}

}  // namespace app
