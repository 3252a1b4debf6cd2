// Record-level reads of an agent data file and the logging quick check.
#pragma once

#include <cstdint>
#include <span>

#include "app/agent_record.h"
#include "app/free_slots.h"
#include "app/qv_file_api.h"
#include "app/scan_sink.h"

namespace app {

// Reads the record at byte `position` of `file` (opened with record size 1)
// into `buffer`: the whole record when `whole`, else its head. The bytes to be
// read are zeroed first, so a short read at the end of the file leaves zeros,
// never bytes of an earlier record. A position that cannot be sought fails
// the read. True when no error occurred; `*bytes_read` (when given) receives
// the bytes delivered.
bool ReadRecordAt(TQvFile& file, std::span<uint8_t> buffer, int64_t position, bool whole,
                  int32_t* bytes_read = nullptr);

// The quick check of a record head at record `index`. An empty slot joins
// `free_slots` and is not faulty (nothing logged, no messages let through).
// Otherwise every faulty field gives, when `log` is set, one line of `index`
// in decimal followed by its reason (AppendFaultReason); pending messages run
// once; true when any field was faulty.
bool CheckRecordHead(RecordBytes head, int64_t index, bool log, FreeSlots& free_slots,
                     ScanSink& sink);

}  // namespace app
