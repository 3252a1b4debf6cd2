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
//     line of 36 dashes and a CR), gets a row, and is overwritten with zeros
//     (a partial record at the end only as far as it goes; its cut is logged
//     as that of a faulty last record);
//     empty and cleared slots become free slots. With "Show All Records" every
//     record gets a row. A partial record at the end is checked as a record
//     whose missing bytes are zero.
//  2. A partial record at the end is cut off.
//  3. Tail: while the file holds a whole record and its last one is faulty or
//     empty, the last record is cut off.
//  4. Free slots past the end are forgotten.
//  5. Compaction, from the last record down: a valid last record is copied
//     into the lowest free slot below it; an empty or faulty last record
//     goes as in step 3. Each step adds a "---------" row with the record's
//     byte position.
//  Steps 2, 3 and 5 only plan what goes: the file is cut once, at the end
//  (CutPlanned), and their log lines are written then, for the steps that
//  took effect.
//
// Safety rules, which the steps above obey:
//  - A record moves only downwards, and its copy is written, flushed where
//    the file is remote, and read back equal before the record counts as
//    moved; a copy that cannot be completed is undone while the original
//    still stands whole in its place.
//  - Right before zeroing or copying, the record concerned and the file
//    size are read again; when an agent changed either since they were
//    judged, the step is skipped (zeroing) or the planning ends (copying).
//  - The one cut: under a byte-range lock from the lowest planned cut point
//    to the end of the addressable range (LockToEnd), the size is read, the
//    records to go are read again from the top down (a moved record equal
//    to its copy, an empty or faulty record still so, the partial record
//    byte for byte), the size is read again and the file is cut behind the
//    lowest record that held; the copies of the records that stay are
//    undone, each under a byte-range lock on its original's record, which
//    another cleaner's lock to the end excludes: a copy that another
//    instance may be cutting behind stays (a record left twice beats one
//    lost). A changed size cuts nothing: agents add records by appending.
//    Only an append landing between that last size read and the truncation
//    itself, by an agent whose server does not hold it off for the lock,
//    stays unseen: one such moment per scan of a file.
//  - Every read, write, size, cut and lock of the file is checked. A failed
//    one (not one refused by another's lock) ends the scan of the file: the
//    log names the file and the cause ("! Cannot <what> " + path and a
//    Reason line), no "Scan Finished" line follows, and ScanDatFile returns
//    false. A log line that reports a change is written only when the
//    change was made.
//  - A file whose size stays unaligned (its partial record changed before
//    it could be judged) gets no cutting or moving at all.
//  - The file's PathGuard is held throughout; when someone else holds it the
//    file counts as one that cannot be opened.
//
// Log lines, word for word (index and position in decimal):
//   "! Cannot open " + path              "Scanning " + path
//     followed by OpenFailureReason (open_failure.h): why, and the Linux
//     path the file was looked for at
//   "! Cannot read " + path, likewise "write", "get the size of", "cut",
//     "lock the end of", followed by "  Reason: " + the cause + "; the scan
//     of this file stopped: " + the Linux path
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

  // True when the scan ran to its end ("Scan Finished" logged); false when
  // the file could not be opened or a read, write, size, cut or lock of it
  // failed, which failure() then names.
  bool ScanDatFile(std::string_view dir);
  // The last scanned file's failure in words ("cannot write <path>
  // (<cause>)"), or "" when its scan ran to its end.
  const std::string& failure() const { return failure_; }

 private:
  // One planned step of the repair, from the top of the file down: the
  // bytes from `at` to the step above go. kMove: the record at `at` was
  // copied into the slot at `to`.
  struct Step {
    enum Kind : uint8_t { kPartial, kTail, kMove } kind;
    int64_t at;
    int64_t to;
  };

  bool ok() const { return failure_.empty(); }
  // Notes that `what` ("read", "write", ...) of the file failed with the
  // I/O result (the first failure is kept), logs it; false.
  bool Failed(std::string_view what);
  bool Failed(std::string_view what, int error);
  // The file's size into `*size`; false (failure noted) when unknown.
  bool SizeOf(TQvFile& file, int64_t* size);
  // ReadRecordAt noting a failure.
  bool ReadAt(TQvFile& file, std::array<uint8_t, kRecordSize>& buffer, int64_t position, bool whole,
              int32_t* got);
  bool RecordPass(TQvFile& file);
  bool LoadHead(TQvFile& file, int64_t position, int32_t* got);
  void RepairLayout(TQvFile& file);
  void PlanCompaction(TQvFile& file, int64_t size, int64_t* cut);
  int64_t CutPlanned(TQvFile& file, int64_t size, int64_t cut);
  size_t StepsStillHolding(TQvFile& file, int64_t size);
  void UndoSteps(TQvFile& file, size_t from_step);
  bool ClearRecord(TQvFile& file, int64_t position, int64_t size_seen, int32_t dump_bytes);
  bool CopyRecord(TQvFile& file, int64_t from, int64_t to);
  bool UndoCopy(TQvFile& file, int64_t from, int64_t to, bool copy_whole);
  bool SameAsWork(TQvFile& file, int64_t position, bool* same);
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
  std::string path_;     // the file being scanned, as named
  std::string failure_;  // see failure()
  std::vector<Step> steps_;
  std::vector<uint8_t> partial_;  // the partial record planned to go, as judged
  int64_t cleared_partial_at_ = -1;  // the partial record the record pass zeroed, or -1
};

}  // namespace app
