#include "app/data_file_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "app/agent_record_file.h"
#include "app/open_failure.h"
#include "app/path_guard.h"
#include "platform/clock.h"

namespace app {

namespace {

constexpr std::string_view kDumpRule = "------------------------------------\r";
constexpr std::string_view kMoveCaption = "---------";
constexpr std::array<uint8_t, kRecordSize> kZeroRecord{};

// Decimal text of `value` in `buffer`, valid while `buffer` lives.
std::string_view Decimal(int64_t value, char (&buffer)[24]) {
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

bool WriteAt(TQvFile& file, int64_t position, const uint8_t* bytes) {
  return Seek(file, position) && BlockWrite(file, bytes, kRecordSize);
}

bool CutAt(TQvFile& file, int64_t position) { return Seek(file, position) && Truncate(file); }

}  // namespace

DataFileScan::DataFileScan(ScanSink& sink, FreeSlots& free_slots, TickSource ticks, int32_t chunk_bytes)
    : sink_(sink),
      free_slots_(free_slots),
      ticks_(ticks != nullptr ? ticks : &platform::TickCount),
      chunk_(static_cast<size_t>(std::max(chunk_bytes, kHeadSize))) {}

void DataFileScan::Log(std::string_view line) { sink_.LogLine(line); }

void DataFileScan::ScanDatFile(std::string_view dir) {
  const uint32_t start = ticks_();
  std::string path(dir);
  path += "TolmData.dat";

  PathGuard guard(path);
  TQvFile file;
  bool opened = false;
  if (guard.held()) {
    SetFileMode(kCleanerFileMode);
    AssignFile(file, path);
    opened = Reset(file, 1);
  }
  const int error = IOResult();  // also leaves no stale result behind
  if (!opened) {
    Log("! Cannot open " + path);
    Log(OpenFailureReason(path, error, !guard.held()));
    return;
  }

  free_slots_.clear();
  Log("Scanning " + path);
  RecordPass(file);
  RepairLayout(file);

  char text[64];
  std::snprintf(text, sizeof text, "Scan Finished (%u sec).", (ticks_() - start) / 1000u);
  Log(text);
  CloseFile(file);
  IOResult();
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
// agent rewrote since is left alone.
void DataFileScan::RecordPass(TQvFile& file) {
  chunk_length_ = 0;  // nothing of this file read yet
  int64_t size = FileSize(file);
  bool grown_checked = false;
  for (int64_t index = 0;; ++index) {
    const int64_t position = index * kRecordSize;
    if (position >= size) {
      // Once at the end, records the agents appended meanwhile are taken too.
      if (grown_checked) break;
      grown_checked = true;
      size = FileSize(file);
      if (position >= size) break;
    }
    int32_t got = 0;
    if (!LoadHead(file, position, &got)) break;  // unreadable: judge nothing
    if (got < kHeadSize) {
      // The end of the file, or the file shrank under us.
      size = FileSize(file);
      if (position >= size) break;
    }
    const RecordBytes head(work_.data(), kHeadSize);
    const bool bad = CheckRecordHead(head, index, true, free_slots_, sink_);

    int64_t size_seen = 0;
    int32_t dump_bytes = -1;
    if (bad) {
      size_seen = FileSize(file);
      if (!ReadRecordAt(file, dump_, position, true, &dump_bytes)) dump_bytes = -1;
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
    sink_.LetOthersRun();
  }
}

// Zeroes the faulty record at `position` when it is still the record that
// was judged (the head in work_, dumped whole in dump_) and the file size is
// unchanged. A partial record at the end becomes a whole zero record, which
// the tail step then cuts.
bool DataFileScan::ClearRecord(TQvFile& file, int64_t position, int64_t size_seen,
                               int32_t dump_bytes) {
  if (dump_bytes < 0 || std::memcmp(dump_.data(), work_.data(), kHeadSize) != 0) return false;
  if (FileSize(file) != size_seen) return false;
  int32_t got = 0;
  if (!ReadRecordAt(file, check_, position, true, &got) || got != dump_bytes ||
      std::memcmp(check_.data(), dump_.data(), kRecordSize) != 0) {
    return false;
  }
  return WriteAt(file, position, kZeroRecord.data());
}

void DataFileScan::RepairLayout(TQvFile& file) {
  int64_t size = FileSize(file);
  if (size < 0) return;

  const int64_t partial = size % kRecordSize;
  if (partial != 0) {
    // The partial record as it stands now; it is cut only while it stays so.
    // A file left unaligned gets no other cut or move.
    int32_t got = 0;
    if (!ReadRecordAt(file, work_, size - partial, true, &got) || got != partial) return;
    if (!CutUnchangedTail(file, size - partial, size)) return;
    Log("File size does not fit Records size!");
    size -= partial;
  }

  // Tail: cut empty or faulty last records while a whole record remains.
  while (size >= kRecordSize) {
    int32_t got = 0;
    if (!ReadRecordAt(file, work_, size - kRecordSize, true, &got) || got != kRecordSize) return;
    if (CheckRecord(work_).empty()) break;
    if (!CutLastRecord(file, size)) return;
    size -= kRecordSize;
    Log("File truncated by 1 record");
    sink_.LetOthersRun();
    if (FileSize(file) != size) return;  // an agent changed the file meanwhile
  }

  while (!free_slots_.empty() && free_slots_.back() * kRecordSize > size) free_slots_.pop_back();
  size = Compact(file, size);
  // What stays is what the next compaction may use: slots inside the file.
  while (!free_slots_.empty() && free_slots_.back() * kRecordSize >= size) free_slots_.pop_back();
}

// Returns the file size it leaves.
int64_t DataFileScan::Compact(TQvFile& file, int64_t size) {
  if (size < kRecordSize) return size;
  int64_t position = size - kRecordSize;  // always the last record
  int32_t got = 0;
  bool good = ReadRecordAt(file, work_, position, true, &got) && got == kRecordSize;
  while (position > 0 && good) {
    if (free_slots_.empty()) return size;
    AddRow(kMoveCaption, position, work_);
    while (!free_slots_.empty() && free_slots_.front() * kRecordSize >= size) free_slots_.pop_front();
    if (free_slots_.empty()) return size;

    if (CheckRecord(work_).empty()) {
      const int64_t slot = free_slots_.front() * kRecordSize;
      if (slot >= position) return size;  // a record never moves upwards
      if (!MoveRecord(file, position, slot, size)) return size;
      free_slots_.pop_front();
      Log("File compressed by 1 Records!");
    } else {
      // An empty or faulty record became the last one: cut it as the tail does.
      if (!CutLastRecord(file, size)) return size;
      Log("File truncated by 1 record");
    }
    size = position;
    sink_.LetOthersRun();
    if (FileSize(file) != size) return size;  // an agent changed the file meanwhile

    position -= kRecordSize;
    good = ReadRecordAt(file, work_, position, true, &got) && got == kRecordSize;
  }
  return size;
}

// True when the record at `position` still equals work_.
bool DataFileScan::SameAsWork(TQvFile& file, int64_t position) {
  int32_t got = 0;
  return ReadRecordAt(file, check_, position, true, &got) && got == kRecordSize &&
         std::memcmp(check_.data(), work_.data(), kRecordSize) == 0;
}

// Cuts the file at `at`, where its last record starts, when that record
// still holds the bytes it was judged by (work_, `size - at` of them: a whole
// record or a partial one) and the file still has `size` bytes. Both are read
// again right before the cut, the record first and the size last, with no
// other call (no flush either) between the size and the truncation: agents
// add records by appending, and a size unchanged after the record was read
// back means nothing came in behind it. Only a write landing between that
// size check and the truncation itself stays unseen; a lock the agents take
// would be needed to close that.
bool DataFileScan::CutUnchangedTail(TQvFile& file, int64_t at, int64_t size) {
  const int64_t length = size - at;
  int32_t got = 0;
  if (!ReadRecordAt(file, check_, at, true, &got) || got != length ||
      std::memcmp(check_.data(), work_.data(), static_cast<size_t>(length)) != 0) {
    return false;
  }
  if (FileSize(file) != size) return false;
  return CutAt(file, at);
}

// Cuts the last record (held in work_) when the file still has `size` bytes
// and still ends in that record.
bool DataFileScan::CutLastRecord(TQvFile& file, int64_t size) {
  return CutUnchangedTail(file, size - kRecordSize, size);
}

// Moves the last record (work_, at `from`) into the empty slot at `to` and
// cuts the file at `from`. The copy is undone when anything fails before the
// cut, and when the file changed while the copy was made (an agent appended
// a record, which the cut would take away); the record is never lost and
// never left twice when that can be helped.
bool DataFileScan::MoveRecord(TQvFile& file, int64_t from, int64_t to, int64_t size) {
  if (FileSize(file) != size || !SameAsWork(file, from)) return false;
  int32_t got = 0;
  if (!ReadRecordAt(file, check_, to, false, &got) || got != kHeadSize ||
      !IsEmptySlot(RecordBytes(check_.data(), kHeadSize))) {
    return false;  // an agent took the slot
  }
  // Writing, flushing and reading back the copy takes round trips on a
  // share; the file is judged again after them, right before the cut.
  const bool copied = WriteAt(file, to, work_.data()) && SameAsWork(file, to);
  if (copied && CutUnchangedTail(file, from, size)) return true;
  // Undo the copy only while the original is still whole in its place: a
  // cut can take effect and fail afterwards (its flush), and an original
  // that cannot be read back may be gone. A record left twice beats one lost.
  if (SameAsWork(file, from)) WriteAt(file, to, kZeroRecord.data());
  return false;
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
