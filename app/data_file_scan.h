// Scan and repair of one repository data file `TolmData.dat`.
//
// ScanDatFile(dir) works on dir + "TolmData.dat" (dir ends with a backslash),
// opened with the cleaner's file mode (others may read and write it: the
// agents keep writing while we scan). Steps:
//
//  1. Record pass: every record's head is checked (CheckRecordHead). The
//     heads are taken from large sequential reads of the file (chunks of
//     kScanChunkBytes, each starting at a record), not one read per record:
//     on a share every read is a round trip. A record whose head the chunk
//     in hand does not hold whole starts the next chunk. A faulty
//     record is dumped (its bytes of value 20 or more, then two CRs, then a
//     line of 36 dashes and a CR), gets a row, and is overwritten with zeros;
//     empty and cleared slots become free slots. With "Show All Records" every
//     record gets a row. A partial record at the end is checked as a record
//     whose missing bytes are zero.
//  2. A partial record at the end is cut off.
//  3. Tail: while the file holds a whole record and its last one is faulty or
//     empty, the last record is cut off.
//  4. Free slots past the end are forgotten.
//  5. Compaction, from the last record down: a valid last record moves into
//     the lowest free slot below it and the file is cut where it stood; an
//     empty or faulty last record is cut off as in step 3. Each step adds a
//     "---------" row with the record's byte position.
//
// Safety rules, which the steps above obey:
//  - A record moves only downwards, and the file is cut behind a moved
//    record only after its copy was written, flushed where the file is
//    remote, and read back equal; a copy that cannot be completed is undone
//    while the original still stands whole in its place.
//  - Right before zeroing, moving or cutting, the record concerned and the
//    file size are read again; when an agent changed either since they were
//    judged, the step is skipped (zeroing) or the repair of this file ends
//    for this cycle (cutting, moving). No other handler runs in between.
//    Every cut (of a partial record, of a faulty or empty last record, behind
//    a moved record) reads the last record back and then the size, and
//    truncates with no other call in between: a record an agent appended
//    meanwhile, also while a moved record's copy was written, flushed and
//    read back, stops the cut (and the move's copy is undone).
//  - Every seek, write and truncation is checked; a log line that reports a
//    change is written only when the change was made.
//  - A file whose size stays unaligned (its partial record could not be cut)
//    gets no cutting or moving at all.
//  - The file's PathGuard is held throughout; when someone else holds it the
//    file counts as one that cannot be opened.
//
// Log lines, word for word (index and position in decimal):
//   "! Cannot open " + path              "Scanning " + path
//     followed by OpenFailureReason (open_failure.h): why, and the Linux
//     path the file was looked for at
//   index + " Wrong Record <Field>: " + value (see agent_record.h)
//   index + " Record Cleared !"          "File size does not fit Records size!"
//   "File truncated by 1 record"         "File compressed by 1 Records!"
//   "Scan Finished (%d sec)."            (whole seconds from the tick counter)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_record.h"
#include "app/free_slots.h"
#include "app/qv_file_api.h"
#include "app/scan_sink.h"

namespace app {

// Bytes the record pass reads at a time (one buffer of this size per scan
// object, allocated once).
inline constexpr int32_t kScanChunkBytes = 1 << 20;

class DataFileScan {
 public:
  using TickSource = uint32_t (*)();

  // `ticks` defaults to the platform's millisecond tick counter.
  // `chunk_bytes` is the record pass's read size, at least kHeadSize.
  DataFileScan(ScanSink& sink, FreeSlots& free_slots, TickSource ticks = nullptr,
               int32_t chunk_bytes = kScanChunkBytes);

  void ScanDatFile(std::string_view dir);

 private:
  void RecordPass(TQvFile& file);
  bool LoadHead(TQvFile& file, int64_t position, int32_t* got);
  void RepairLayout(TQvFile& file);
  int64_t Compact(TQvFile& file, int64_t size);
  bool ClearRecord(TQvFile& file, int64_t position, int64_t size_seen, int32_t dump_bytes);
  bool CutUnchangedTail(TQvFile& file, int64_t at, int64_t size);
  bool CutLastRecord(TQvFile& file, int64_t size);
  bool MoveRecord(TQvFile& file, int64_t from, int64_t to, int64_t size);
  bool SameAsWork(TQvFile& file, int64_t position);
  void AddRow(std::string_view caption, int64_t location, RecordBytes record);
  void Log(std::string_view line);

  ScanSink& sink_;
  FreeSlots& free_slots_;
  TickSource ticks_;
  std::array<uint8_t, kRecordSize> work_{};
  std::array<uint8_t, kRecordSize> dump_{};
  std::array<uint8_t, kRecordSize> check_{};
  // The record pass's current chunk: file bytes [chunk_at_, chunk_at_ +
  // chunk_length_) as read; chunk_length_ is 0 when nothing is held.
  std::vector<uint8_t> chunk_;
  int64_t chunk_at_ = 0;
  int64_t chunk_length_ = 0;
  std::string line_;
};

}  // namespace app
