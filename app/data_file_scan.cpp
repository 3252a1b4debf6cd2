#include "app/data_file_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "app/agent_record_file.h"
#include "app/open_failure.h"
#include "app/path_guard.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/path_map.h"

namespace app {

namespace {

constexpr std::string_view kDumpRule = "------------------------------------\r";
constexpr std::string_view kMoveCaption = "---------";
constexpr std::string_view kPartialCutLine = "File size does not fit Records size!";
constexpr std::string_view kTailCutLine = "File truncated by 1 record";
constexpr std::string_view kMovedLine = "File compressed by 1 Records!";
constexpr std::array<uint8_t, kRecordSize> kZeroRecord{};

// What a failed call of the file was doing, as the log names it.
constexpr std::string_view kRead = "read";
constexpr std::string_view kWrite = "write";
constexpr std::string_view kSize = "get the size of";
constexpr std::string_view kCut = "cut";
constexpr std::string_view kLock = "lock the end of";

// Decimal text of `value` in `buffer`, valid while `buffer` lives.
std::string_view Decimal(int64_t value, char (&buffer)[24]) {
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

std::string ErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r returns the message, which need not be `buffer`.
  const char* message = strerror_r(error != 0 ? error : EIO, buffer, sizeof buffer);
  return message != nullptr ? message : "unknown error";
}

// A lock refused because another handle holds an overlapping range: another
// instance of the tool or an agent works at the end of the file, which
// stays as it is for this cycle. Any other error is a failure.
bool HeldByAnother(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EACCES; }

bool WriteAt(TQvFile& file, int64_t position, const uint8_t* bytes, int32_t count = kRecordSize) {
  return Seek(file, position) && BlockWrite(file, bytes, count);
}

bool CutAt(TQvFile& file, int64_t position) { return Seek(file, position) && Truncate(file); }

}  // namespace

DataFileScan::DataFileScan(ScanSink& sink, FreeSlots& free_slots, TickSource ticks, int32_t chunk_bytes)
    : sink_(sink),
      free_slots_(free_slots),
      ticks_(ticks != nullptr ? ticks : &platform::TickCount),
      chunk_(static_cast<size_t>(std::max(chunk_bytes, kHeadSize))) {}

void DataFileScan::Log(std::string_view line) { sink_.LogLine(line); }

bool DataFileScan::ScanDatFile(std::string_view dir) {
  const uint32_t start = ticks_();
  path_.assign(dir).append("TolmData.dat");
  failure_.clear();
  steps_.clear();
  cleared_partial_at_ = -1;

  PathGuard guard(path_);
  TQvFile file;
  bool opened = false;
  if (guard.held()) {
    SetFileMode(kCleanerFileMode);
    AssignFile(file, path_);
    opened = Reset(file, 1);
  }
  const int error = IOResult();  // also leaves no stale result behind
  if (!opened) {
    std::string reason = OpenFailureReason(path_, error, !guard.held());
    Log("! Cannot open " + path_);
    Log(reason);
    constexpr std::string_view kReasonPrefix = "  Reason: ";
    if (reason.starts_with(kReasonPrefix)) reason.erase(0, kReasonPrefix.size());
    failure_ = "cannot open " + path_ + " (" + reason + ")";
    return false;
  }

  free_slots_.clear();
  Log("Scanning " + path_);
  if (RecordPass(file)) RepairLayout(file);

  if (ok()) {
    char text[64];
    std::snprintf(text, sizeof text, "Scan Finished (%u sec).", (ticks_() - start) / 1000u);
    Log(text);
  }
  CloseFile(file);
  IOResult();
  return ok();
}

bool DataFileScan::Failed(std::string_view what) { return Failed(what, IOResult()); }

bool DataFileScan::Failed(std::string_view what, int error) {
  if (!ok()) return false;
  const std::string cause = ErrorText(error);
  failure_.assign("cannot ").append(what).append(" ").append(path_).append(" (").append(cause).append(")");
  Log(std::string("! Cannot ").append(what).append(" ").append(path_));
  Log("  Reason: " + cause + "; the scan of this file stopped: " + platform::ToLocalPath(path_));
  return false;
}

bool DataFileScan::SizeOf(TQvFile& file, int64_t* size) {
  *size = FileSize(file);
  return *size >= 0 || Failed(kSize);
}

bool DataFileScan::ReadAt(TQvFile& file, std::array<uint8_t, kRecordSize>& buffer, int64_t position, bool whole,
                          int32_t* got) {
  return ReadRecordAt(file, buffer, position, whole, got) || Failed(kRead);
}

// Copies the head of the record at `position` into work_: from the chunk in
// hand when it holds the whole head, else from a new chunk read at
// `position`. The head's bytes past what the file delivered are zero, as
// after a short read (the end of the file). `*got` receives the head's bytes
// delivered. False when the read failed.
bool DataFileScan::LoadHead(TQvFile& file, int64_t position, int32_t* got) {
  *got = 0;
  if (position < chunk_at_ || position + kHeadSize > chunk_at_ + chunk_length_) {
    chunk_length_ = 0;
    int32_t done = 0;
    if (!Seek(file, position) || !BlockRead(file, chunk_.data(), static_cast<int32_t>(chunk_.size()), &done)) {
      return false;
    }
    chunk_at_ = position;
    chunk_length_ = done;
  }
  const int64_t held = std::min<int64_t>(kHeadSize, chunk_at_ + chunk_length_ - position);
  std::memcpy(work_.data(), chunk_.data() + (position - chunk_at_), static_cast<size_t>(held));
  std::memset(work_.data() + held, 0, static_cast<size_t>(kHeadSize - held));
  *got = static_cast<int32_t>(held);
  return true;
}

// The heads are judged as they stood when their chunk was read; every step
// that changes the file reads what it changes again first, so a record an
// agent rewrote since is left alone. False when a call of the file failed.
bool DataFileScan::RecordPass(TQvFile& file) {
  chunk_length_ = 0;  // nothing of this file read yet
  int64_t size = 0;
  if (!SizeOf(file, &size)) return false;
  bool grown_checked = false;
  for (int64_t index = 0;; ++index) {
    const int64_t position = index * kRecordSize;
    if (position >= size) {
      // Once at the end, records the agents appended meanwhile are taken too.
      if (grown_checked) break;
      grown_checked = true;
      if (!SizeOf(file, &size)) return false;
      if (position >= size) break;
    }
    int32_t got = 0;
    if (!LoadHead(file, position, &got)) return Failed(kRead);
    if (got < kHeadSize) {
      // The end of the file, or the file shrank under us.
      if (!SizeOf(file, &size)) return false;
      if (position >= size) break;
    }
    const RecordBytes head(work_.data(), kHeadSize);
    const bool bad = CheckRecordHead(head, index, true, free_slots_, sink_);

    int64_t size_seen = 0;
    int32_t dump_bytes = 0;
    if (bad) {
      if (!SizeOf(file, &size_seen) || !ReadAt(file, dump_, position, true, &dump_bytes)) return false;
      line_.clear();
      for (uint8_t byte : dump_) {
        if (byte >= 20) line_.push_back(static_cast<char>(byte));
      }
      line_ += "\r\r";
      sink_.AddDumpLine(line_);
      sink_.AddDumpLine(kDumpRule);
    }
    if (bad || sink_.ShowAllRecords()) AddRow(std::string_view(), index, head);
    if (!bad) continue;
    sink_.LetOthersRun();
    if (ClearRecord(file, position, size_seen, dump_bytes)) {
      char number[24];
      line_.assign(Decimal(index, number)).append(" Record Cleared !");
      Log(line_);
      free_slots_.push_back(index);
    }
    if (!ok()) return false;
    sink_.LetOthersRun();
  }
  return true;
}

// Zeroes the faulty record at `position` when it is still the record that
// was judged (the head in work_, dumped whole in dump_) and the file size is
// unchanged. Of a partial record at the end only its bytes are zeroed; it
// goes with the partial step, logged as a cut of the tail, as a faulty
// record is. False when it was not zeroed (an agent changed
// it, or a call failed: see ok()).
bool DataFileScan::ClearRecord(TQvFile& file, int64_t position, int64_t size_seen, int32_t dump_bytes) {
  if (std::memcmp(dump_.data(), work_.data(), kHeadSize) != 0) return false;
  int64_t size = 0;
  if (!SizeOf(file, &size) || size != size_seen) return false;
  int32_t got = 0;
  if (!ReadAt(file, check_, position, true, &got) || got != dump_bytes ||
      std::memcmp(check_.data(), dump_.data(), kRecordSize) != 0) {
    return false;
  }
  // Only the bytes judged: a partial record stays partial (the partial step
  // cuts it), so the file never grows here under an agent's append.
  if (!WriteAt(file, position, kZeroRecord.data(), dump_bytes)) return Failed(kWrite);
  if (dump_bytes < kRecordSize) cleared_partial_at_ = position;
  return true;
}

// Plans what goes from the end of the file (steps 2, 3 and 5), then makes
// the one cut.
void DataFileScan::RepairLayout(TQvFile& file) {
  steps_.clear();
  int64_t size = 0;
  if (!SizeOf(file, &size)) return;
  int64_t cut = size;  // the lowest planned cut point

  const int64_t partial = size % kRecordSize;
  if (partial != 0) {
    // The partial record as it stands now; it goes only while it stays so.
    // A file left unaligned gets no other cut or move.
    int32_t got = 0;
    if (!ReadAt(file, work_, size - partial, true, &got) || got != partial) return;
    partial_.assign(work_.begin(), work_.begin() + partial);
    cut -= partial;
    steps_.push_back(Step{Step::kPartial, cut, 0});
  }

  // Tail: empty or faulty last records go while a whole record remains.
  bool unchanged = true;  // no agent changed the file meanwhile
  while (cut >= kRecordSize) {
    int32_t got = 0;
    if (!ReadAt(file, work_, cut - kRecordSize, true, &got) || got != kRecordSize) {
      unchanged = false;
      break;
    }
    if (CheckRecord(work_).empty()) break;
    cut -= kRecordSize;
    steps_.push_back(Step{Step::kTail, cut, 0});
    sink_.LetOthersRun();
    int64_t now = 0;
    unchanged = SizeOf(file, &now) && now == size;
    if (!unchanged) break;
  }

  if (unchanged) {
    while (!free_slots_.empty() && free_slots_.back() * kRecordSize > cut) free_slots_.pop_back();
    try {
      PlanCompaction(file, size, &cut);
    } catch (...) {
      // Stopped between two steps: nothing of the plan takes effect.
      UndoSteps(file, 0);
      throw;
    }
  }
  size = CutPlanned(file, size, cut);
  // What stays is what the next compaction may use: slots inside the file.
  while (!free_slots_.empty() && free_slots_.back() * kRecordSize >= size) free_slots_.pop_back();
}

// Plans the compaction below `*cut`, which it lowers: a valid last record is
// copied into the lowest free slot below it, an empty or faulty one goes.
// Ends at an agent's change of the file (its size no longer `size`).
void DataFileScan::PlanCompaction(TQvFile& file, int64_t size, int64_t* cut) {
  if (*cut < kRecordSize) return;
  int64_t position = *cut - kRecordSize;  // always the last record left
  int32_t got = 0;
  bool good = ReadAt(file, work_, position, true, &got) && got == kRecordSize;
  while (position > 0 && good) {
    if (free_slots_.empty()) return;
    AddRow(kMoveCaption, position, work_);
    while (!free_slots_.empty() && free_slots_.front() * kRecordSize >= *cut) free_slots_.pop_front();
    if (free_slots_.empty()) return;

    if (CheckRecord(work_).empty()) {
      const int64_t slot = free_slots_.front() * kRecordSize;
      if (slot >= position) return;  // a record never moves upwards
      if (!CopyRecord(file, position, slot)) return;
      free_slots_.pop_front();
      steps_.push_back(Step{Step::kMove, position, slot});
    } else {
      steps_.push_back(Step{Step::kTail, position, 0});
    }
    *cut = position;
    sink_.LetOthersRun();
    int64_t now = 0;
    if (!SizeOf(file, &now) || now != size) return;  // an agent changed the file meanwhile

    position -= kRecordSize;
    good = ReadAt(file, work_, position, true, &got) && got == kRecordSize;
  }
}

// Makes the planned cut; returns the size it leaves. Under a lock on the
// bytes from `cut` on, the size must still be `size`; the steps are checked
// from the top down and the file is cut behind the lowest one that still
// holds, with the size read again right before the truncation. The steps
// below it are undone, and their log lines never written.
int64_t DataFileScan::CutPlanned(TQvFile& file, int64_t size, int64_t cut) {
  size_t done = 0;
  int64_t left = size;
  if (!steps_.empty() && ok()) {
    if (!LockToEnd(file, cut)) {
      const int error = IOResult();
      if (!HeldByAnother(error)) Failed(kLock, error);
    } else {
      int64_t now = 0;
      if (SizeOf(file, &now) && now == size) done = StepsStillHolding(file, size);
      // The last look at the size, with no other call before the cut.
      if (done > 0 && (!SizeOf(file, &now) || now != size)) done = 0;
      if (done > 0) {
        left = steps_[done - 1].at;
        if (!CutAt(file, left)) {
          Failed(kCut);
          done = 0;
          left = size;
        }
      }
      UnlockToEnd(file, cut);  // else released when the file closes
      IOResult();
    }
  }
  for (size_t i = 0; i < done; ++i) {
    const Step& step = steps_[i];
    // A partial record the record pass cleared went as a faulty tail record.
    const bool cleared = step.kind == Step::kPartial && step.at == cleared_partial_at_ &&
                         std::all_of(partial_.begin(), partial_.end(), [](uint8_t byte) { return byte == 0; });
    Log(step.kind == Step::kMove ? kMovedLine : step.kind == Step::kPartial && !cleared ? kPartialCutLine : kTailCutLine);
  }
  UndoSteps(file, done);
  steps_.clear();
  return left;
}

// How many steps, from the top down, still hold what they were planned by:
// the partial record byte for byte, an empty or faulty record still not
// valid, a moved record whole and equal to its copy.
size_t DataFileScan::StepsStillHolding(TQvFile& file, int64_t size) {
  size_t holding = 0;
  for (const Step& step : steps_) {
    int32_t got = 0;
    if (step.kind == Step::kPartial) {
      if (!ReadAt(file, check_, step.at, true, &got)) return 0;
      if (got != size - step.at || std::memcmp(check_.data(), partial_.data(), partial_.size()) != 0) break;
    } else if (step.kind == Step::kTail) {
      if (!ReadAt(file, check_, step.at, true, &got)) return 0;
      if (got != kRecordSize || CheckRecord(check_).empty()) break;
    } else {
      int32_t copied = 0;
      if (!ReadAt(file, check_, step.at, true, &got) || !ReadAt(file, dump_, step.to, true, &copied)) return 0;
      if (got != kRecordSize || copied != kRecordSize || check_ != dump_) break;
    }
    ++holding;
  }
  return holding;
}

// Undoes the copies of the moves planned from step `from_step` on, whose
// originals stay; their slots are free again.
void DataFileScan::UndoSteps(TQvFile& file, size_t from_step) {
  for (size_t i = steps_.size(); i-- > from_step;) {
    const Step& step = steps_[i];
    if (step.kind != Step::kMove) continue;
    if (UndoCopy(file, step.at, step.to, true)) free_slots_.push_front(step.to / kRecordSize);
  }
  steps_.resize(std::min(steps_.size(), from_step));
}

// Copies the last record (work_, at `from`) into the empty slot at `to` and
// reads the copy back. False when the record or the slot changed, or a call
// failed; a copy not completed is undone.
bool DataFileScan::CopyRecord(TQvFile& file, int64_t from, int64_t to) {
  bool same = false;
  if (!SameAsWork(file, from, &same) || !same) return false;
  int32_t got = 0;
  if (!ReadAt(file, check_, to, false, &got)) return false;
  if (got != kHeadSize || !IsEmptySlot(RecordBytes(check_.data(), kHeadSize))) return false;  // an agent took the slot
  if (!WriteAt(file, to, work_.data())) {
    Failed(kWrite);
    UndoCopy(file, from, to, false);  // part of it may have been stored
    return false;
  }
  // A copy stored whole that reads back different was overwritten since:
  // by an agent, whose record stays.
  return SameAsWork(file, to, &same) && same;
}

// Zeroes the copy at `to` of the record at `from` while the original still
// stands whole in its place: equal to the copy (`copy_whole`), or to work_
// for a copy whose write failed. A record left twice beats one lost; an
// original that cannot be read back may be gone. True when zeroed.
//
// The check and the zeroing run under a byte-range lock on the original's
// record. Another cleaner that planned the same move holds its lock from
// its cut point on, which covers that record, from its last check of the
// copy until after its cut behind it: while it does, this lock is refused
// and the copy stays, the only one once the other has cut; while this lock
// is held, the other's is refused and it cuts nothing. A process killed in
// between loses its locks with the original still standing, and a cutter
// cuts behind it only when it finds the copy whole and equal to it.
bool DataFileScan::UndoCopy(TQvFile& file, int64_t from, int64_t to, bool copy_whole) {
  if (!LockBytes(file, from, kRecordSize)) {
    const int error = IOResult();
    if (!HeldByAnother(error)) Failed(kLock, error);
    return false;
  }
  int32_t got = 0;
  int32_t copied = 0;
  const bool original_stands =
      ReadAt(file, check_, from, true, &got) && got == kRecordSize &&
      (copy_whole ? ReadAt(file, dump_, to, true, &copied) && copied == kRecordSize && check_ == dump_
                  : check_ == work_);
  const bool zeroed = original_stands && (WriteAt(file, to, kZeroRecord.data()) || Failed(kWrite));
  UnlockBytes(file, from, kRecordSize);  // else released when the file closes
  IOResult();
  return zeroed;
}

// `*same`: the record at `position` still equals work_. False when the
// read failed.
bool DataFileScan::SameAsWork(TQvFile& file, int64_t position, bool* same) {
  int32_t got = 0;
  *same = false;
  if (!ReadAt(file, check_, position, true, &got)) return false;
  *same = got == kRecordSize && check_ == work_;
  return true;
}

void DataFileScan::AddRow(std::string_view caption, int64_t location, RecordBytes record) {
  char caption_text[24];
  char location_text[24];
  if (caption.empty()) caption = Decimal(sink_.RowCount() + 1, caption_text);
  const std::string version = AgentVersionColumnText(AgentVersion(record));
  sink_.AddRow(RecordRow{caption, Decimal(location, location_text), ComputerName(record),
                         UserName(record), IPAddress(record), version});
}

}  // namespace app
